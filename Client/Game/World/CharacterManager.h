#pragma once

#include "KestString.h"

#include <OgreCommon.h>
#include <OgreFrameListener.h>
#include <OgreMath.h>
#include <OgreVector.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Ogre {
class Root;
}

namespace Kest {

class Character;
class CharacterDataSerializer;
class CharacterManager;
class CharacterSet;
class TerraSceneManager;

// The client's character managers by name, and the one loader of character data that all
// of them share. Start-up creates it before the game and deletes it after the game.
class CharacterManagerRegistry {
public:
    CharacterManagerRegistry();
    ~CharacterManagerRegistry();
    CharacterManagerRegistry(const CharacterManagerRegistry&) = delete;
    CharacterManagerRegistry& operator=(const CharacterManagerRegistry&) = delete;

    // The one registry while it exists, else null.
    static CharacterManagerRegistry* getSingletonPtr();

    // Null when the name is taken.
    CharacterManager* createManager(const AString& name, TerraSceneManager* sceneManager);
    CharacterManager* getManager(const AString& name) const;
    void destroyManager(const AString& name);
    void destroyManager(CharacterManager* manager);

    CharacterDataSerializer& getSerializer() { return *mSerializer; }

    // Errors found while characters animate or load: logged at once, and shown in the
    // "Game Error" box by showPendingErrors, which runs outside the rendering of a frame.
    void reportError(const std::string& text);
    void showPendingErrors();
    // Where the boxes go (Kest::showErrorBox unless replaced).
    void setErrorBoxHandler(std::function<void(const AString&)> handler);

private:
    std::map<std::string, std::unique_ptr<CharacterManager>> mManagers;
    std::unique_ptr<CharacterDataSerializer> mSerializer;
    std::vector<std::string> mPendingErrors;
    std::function<void(const AString&)> mErrorBox;
};

// The characters and character sets of one scene manager, by name, with the per-frame work
// of its sets as a frame listener of the rendering library.
class CharacterManager : public Ogre::FrameListener {
public:
    CharacterManager(Ogre::Root* root, TerraSceneManager* sceneManager, const std::string& name);
    ~CharacterManager() override;
    CharacterManager(const CharacterManager&) = delete;
    CharacterManager& operator=(const CharacterManager&) = delete;

    std::string getName() const { return mName; }
    TerraSceneManager* getSceneManager() const { return mSceneManager; }

    CharacterSet* createCharacterSet(const std::string& name, const std::string& materialName,
                                     float defaultWidth, float defaultHeight, const Ogre::FloatRect* rects,
                                     unsigned short rectCount, const std::vector<Ogre::Vector2>& rectSizes,
                                     int directionCount);
    CharacterSet* getCharacterSet(const std::string& name) const;
    void destroyCharacterSet(const std::string& name);

    Character* createCharacter(const std::string& name, const std::string& setName,
                               const Ogre::Vector3& position, const std::string& animeName,
                               const Ogre::Radian& facing, float scale, int framePosition, float time);
    Character* createCharacterFromFile(const std::string& name, const std::string& group,
                                       const std::string& setFile, const Ogre::Vector3& position,
                                       const std::string& animeName, const Ogre::Radian& facing, float scale,
                                       int framePosition, float time);
    Character* loadCharacter(const AString& name, const AString& group, const AString& file,
                             const AString& parentName);
    Character* getCharacter(const std::string& name) const;
    void destroyCharacter(const std::string& name);
    void destroyCharacter(Character* character);
    void destroyAllCharacters();

    // Lets go of every set and character without the teardown that would touch the sprite
    // sets, after the scene manager destroyed all of its sprite sets.
    void clear();
    // The current frame of every character at once, without time passing (for scenes
    // rendered outside the main loop).
    void forceUpdate();

    // The set declared by a character-set file, once the file was loaded for this manager.
    std::string getSetNameOfFile(const std::string& file) const;
    std::size_t getNumCharacters() const { return mCharacters.size(); }
    std::size_t getNumCharacterSets() const { return mCharacterSets.size(); }

    bool frameStarted(const Ogre::FrameEvent& evt) override;
    bool frameRenderingQueued(const Ogre::FrameEvent& evt) override;

private:
    void updateDirtyBounds();

    std::map<std::string, std::unique_ptr<CharacterSet>> mCharacterSets;
    std::map<std::string, std::unique_ptr<Character>> mCharacters;
    std::map<std::string, std::string> mSetFiles;
    Ogre::Root* mRoot = nullptr;
    TerraSceneManager* mSceneManager = nullptr;
    std::string mName;
};

} // namespace Kest
