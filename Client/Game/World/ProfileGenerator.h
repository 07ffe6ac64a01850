#pragma once

#include "DynamicProperty.h"
#include "PortraitCache.h"

#include <OgreTexture.h>

#include <cstddef>
#include <map>
#include <string>

namespace CEGUI {
class Texture;
}
namespace Ogre {
class Camera;
class SceneManager;
} // namespace Ogre
namespace Kest {
class CharacterManager;
}

// Portraits of characters for the interface: the character built from its description in a
// scene of its own, rendered off screen once per appearance and kept as an image set with a
// half-body portrait ("_prof"), a square icon ("_prof_icon") and a face ("_prof_face"), or
// handed out as a PNG data address for web pages. The game owns the one generator. Main
// thread only; every request renders synchronously.
class ProfileGenerator {
public:
    static const char* const kSceneName;   // "ProfileGeneratorScene"
    static const char* const kManagerName; // "ProfileGeneratorCharacterManager"
    static const char* const kCameraName;  // "ProfileGeneratorCamera"
    static const char* const kLightName;   // "ProfileGeneratorLight"
    static constexpr unsigned kRenderSize = 256;
    static constexpr unsigned kWidth = 128;
    static constexpr unsigned kHeight = 256;

    // Needs the rendering library's root and the character manager registry.
    explicit ProfileGenerator(std::size_t capacity = 100);
    ~ProfileGenerator();
    ProfileGenerator(const ProfileGenerator&) = delete;
    ProfileGenerator& operator=(const ProfileGenerator&) = delete;

    // The "Image" property text of the character's portrait: "set:" key "_profset image:"
    // key "_prof". The description needs "Motherboard" and "CharID" (the bag's missing-key
    // error otherwise, before anything is drawn). Append "_icon" or "_face" for the others.
    std::string getPortrait(const DynamicProperty& description, bool includeWeapons);
    // The generator made last and still alive (the game's), for the parts of the world that
    // show portraits without holding the game; null when there is none.
    static ProfileGenerator* current() { return latest; }
    // "data:image/png;base64," and the whole 128 x 256 portrait with weapons, encoded once.
    std::string getPortraitDataUri(const DynamicProperty& description);
    static std::string makePortraitKey(const DynamicProperty& description, DynamicProperty& bag,
                                       bool includeWeapons);

    bool hasPortrait(const std::string& key) const { return entries.count(key) != 0; }
    std::size_t portraitCount() const { return entries.size(); }
    Ogre::SceneManager* getSceneManager() const { return sceneManager; }
    Ogre::Camera* getCamera() const { return camera; }

    // The "CharID"s whose portraits stay while others can go: the character controllers
    // add the characters they load (values unused).
    std::map<double, std::string> keptCharacterIds;

private:
    static inline ProfileGenerator* latest = nullptr;

    struct PortraitEntry {
        CEGUI::Texture* guiTexture = nullptr;
        Ogre::TexturePtr texture;
        std::string key;
        std::string imagesetName;
        std::string dataUri;
    };

    bool isKept(const DynamicProperty& description) const;
    // Draws the character into a new portrait texture named key + "_prof_copy".
    Ogre::TexturePtr render(const std::string& key, const DynamicProperty& description,
                            const DynamicProperty& bag);
    void release(const std::string& key);
    // True while a window's "Image" shows one of the portrait's images.
    bool isShown(const std::string& key) const;
    // Windows let go of every portrait image before the generator goes.
    void unshowAll() const;

    Ogre::SceneManager* sceneManager = nullptr;
    Kest::CharacterManager* characterManager = nullptr;
    Ogre::Camera* camera = nullptr;
    std::map<std::string, PortraitEntry> entries;
    // After the entries: it lets go of them when it is cleared.
    Portrait::Cache cache;
};
