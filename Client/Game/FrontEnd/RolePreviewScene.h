#pragma once

#include "IGameObject.h"

#include <OgreTexture.h>
#include <OgreVector.h>

#include <string>

namespace Ogre {
class Camera;
class RenderTexture;
} // namespace Ogre

namespace Kest {
class Character;
class CharacterManager;
class TerraSceneManager;
} // namespace Kest

// One off-screen scene of the role screen: a terrain scene of its own, a character manager
// registered under the scene's manager name, one light, the camera "RoleView" and a
// 512 x 512 render texture that the camera draws into every frame, cleared to transparent
// black, so that a GUI window shows the characters over whatever lies behind it.
class RolePreviewScene {
public:
    static constexpr int kSize = 512;

    // Throws the rendering library's error (a name taken, no render texture) or
    // std::runtime_error (no character registry, the manager's name taken); whatever was
    // made by then is gone again.
    RolePreviewScene(const std::string& sceneName, const std::string& managerName,
                     const std::string& textureName, const Ogre::Vector3& lookAt);
    ~RolePreviewScene();
    RolePreviewScene(const RolePreviewScene&) = delete;
    RolePreviewScene& operator=(const RolePreviewScene&) = delete;

    // The target drawn once, buffers swapped.
    void render();
    // Drawn, every character brought to its current frame at once, drawn again: the
    // target then shows the characters as they stand now.
    void renderCharacters();
    // The characters and sprite sets of the manager let go; scene, camera and texture stay.
    void clearCharacters();

    // The vertical field of view that shows 512 pixels of a viewport as 15 degrees.
    static Ogre::Radian fieldOfView(float viewportHeight);
    // Where both cameras stand: 780 units from the origin, 60 degrees above the horizon.
    static Ogre::Vector3 cameraPosition();

    const std::string managerName;
    const std::string textureName;
    Kest::TerraSceneManager* scene = nullptr;
    Ogre::Camera* camera = nullptr;
    Ogre::TexturePtr texture;
    Ogre::RenderTexture* target = nullptr;
    Kest::CharacterManager* characters = nullptr;

private:
    void destroy();
};

// The character at the top of an object's character tree; null for an object without one.
Kest::Character* topCharacter(const GameObjectPtr& object);
