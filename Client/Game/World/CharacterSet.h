#pragma once

#include "SpriteSet.h"

#include <OgreCommon.h>
#include <OgreVector.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Ogre {
class Camera;
}

namespace Kest {

class Character;
class TerraSceneManager;

// One frame of an animation as the data file gives it.
struct AnimeFrame {
    int rectIndex = 0;
    // Where the sprite is anchored, from the image's top-left corner.
    Ogre::Vector2 origin = Ogre::Vector2::ZERO;
    float directionRevision = 0;
};

// All directions' frames, direction after direction, and the time one direction's frames take.
struct Anime {
    std::vector<AnimeFrame> frames;
    float time = 0;
};

// A node's point in the image of one rectangle, and the draw order of what hangs there.
struct NodePosition {
    float x = 0;
    float y = 0;
    std::int16_t order = 0;
};

// What a family of characters shares: one sprite set with the image of all their frames,
// the rectangles cut from it, the directions, animations and nodes. It keeps its characters'
// clock and chooses their directions from the camera, as its sprite set's listener.
class CharacterSet : public SpriteSet::Listener {
public:
    CharacterSet(const std::string& name, const std::string& materialName, TerraSceneManager* sceneManager,
                 float defaultWidth, float defaultHeight, const Ogre::FloatRect* rects,
                 unsigned short rectCount, const std::vector<Ogre::Vector2>& rectSizes, int directionCount);
    ~CharacterSet() override;
    CharacterSet(const CharacterSet&) = delete;
    CharacterSet& operator=(const CharacterSet&) = delete;

    // Null when the animation is unknown or has no frames.
    Character* createCharacter(const Ogre::Vector3& position, const std::string& animeName,
                               const Ogre::Radian& facing, float scale, int framePosition, float time);
    void removeCharacter(Character* character);

    void addAnime(const std::string& name, const Anime& anime);
    void addNode(const std::string& name, const std::vector<NodePosition>& positions);
    std::vector<std::string> getAnimeNames() const;
    // 0 for an unknown animation.
    int getAnimeFrameCount(const std::string& name) const;
    const Anime* getAnime(const std::string& name) const;
    // Null when the node or the rectangle has no entry.
    const NodePosition* getNodePosition(const std::string& name, std::size_t rectIndex) const;

    // Chooses the character's direction from the camera; the result is the sideways axis
    // along which its frames' direction revisions shift it.
    Ogre::Vector3 updateDirection(Character& character);

    void onBeginRender(Ogre::Camera* camera) override;
    void onEndRender() override {}

    void addTime(float seconds);
    void applyFrames();
    void updateCharacters();

    SpriteSet* getSpriteSet() const { return mSpriteSet; }
    // The sprite set's name (the set's own), kept for messages once the sprite set is gone.
    const std::string& getName() const { return mName; }
    int getDirectionCount() const { return mDirectionCount; }
    std::size_t getRectCount() const { return mRectSizes.size(); }
    const Ogre::Vector2& getRectSize(std::size_t index) const { return mRectSizes[index]; }
    const std::vector<Character*>& getCharacters() const { return mCharacters; }
    std::size_t getNumCharacters() const { return mCharacters.size(); }

    void markBoundsDirty() { mBoundsDirty = true; }
    bool isBoundsDirty() const { return mBoundsDirty; }
    void clearBoundsDirty() { mBoundsDirty = false; }
    void setFrameTime(float seconds) { mFrameTime = seconds; }
    float getFrameTime() const { return mFrameTime; }
    void setCamera(Ogre::Camera* camera) { mCamera = camera; }

    // The scene manager destroyed the sprite set already (its manager's clear): the set
    // and its characters let go of it without touching it.
    void forgetSpriteSet();

private:
    SpriteSet* mSpriteSet = nullptr;
    std::vector<Ogre::Vector2> mRectSizes;
    int mDirectionCount = 1;
    std::map<std::string, Anime> mAnimes;
    std::vector<Character*> mCharacters;
    std::map<std::string, std::vector<NodePosition>> mNodes;
    bool mBoundsDirty = false;
    float mFrameTime = 0;
    TerraSceneManager* mSceneManager = nullptr;
    Ogre::Camera* mCamera = nullptr;
    std::string mName;
};

} // namespace Kest
