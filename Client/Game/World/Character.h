#pragma once

#include "Sprite.h"

#include <OgreColourValue.h>
#include <OgreMath.h>
#include <OgreVector.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Kest {

class CharacterSet;

// One precomputed frame of a character: what the set copies into its sprite.
struct BufferFrame {
    std::uint32_t rectIndex = 0;
    float zOffset = 0;
    Ogre::Vector2 size = Ogre::Vector2::ZERO;
    Ogre::Vector2 anchor = Ogre::Vector2::ZERO;
    // Draw-order key of this character within its tree for the frame.
    std::int64_t drawOrder = 0;
    float directionRevision = 0;
    float underGroundHeight = 0;
};

// One animation's frames, a list per direction, and the time one frame shows.
struct BufferAnime {
    std::vector<std::vector<BufferFrame>> directions;
    float frameTime = 0;
};

// One 2D figure, or one part of a figure bound at a node of its parent, drawn as one sprite
// of its set. A root picks its direction from the camera and runs the clock; its parts show
// the frame it hands down.
class Character : public Sprite::Listener {
public:
    // Made only by CharacterSet::createCharacter.
    Character(CharacterSet* set, Sprite* sprite, const std::string& animeName, const Ogre::Radian& facing,
              float scale, float time, int framePosition);
    ~Character() override;
    Character(const Character&) = delete;
    Character& operator=(const Character&) = delete;

    // Sprite::Listener: the sprite passed the visibility test this frame.
    void onSpriteRendering() override;

    // Binds a part at a node; raises std::runtime_error when the two sets do not match, and
    // when the binding would break the tree: a part bound to itself, a part that is bound
    // already, or one that is this character's own root.
    void addChild(const std::string& parentNode, Character* child, const std::string& childNode);
    // Unbinds the part from every node it is bound at.
    void removeChild(Character* child);
    Character* getChild(const std::string& node) const;

    void playAnime(const std::string& name, int mode, const std::string& next, float frameTimeFactor,
                   int direction);
    void update(int frame, int direction, bool changed);

    void setPosition(const Ogre::Vector3& position);
    const Ogre::Vector3& getPosition() const { return mPosition; }
    void setVisible(bool visible);
    void setColour(const Ogre::ColourValue& colour);

    // Rebuilds the frame records of this character and its parts: ("", "", 0) on a root.
    void updateBuffer(const std::string& parentNode, const std::string& childNode, int depth);

    bool hasAnime(const std::string& name) const;
    // -1 for an unknown name; never enters one.
    int getAnimeIndex(const std::string& name) const;
    Character* getRoot();
    Character* getParent() const { return mParent; }
    void collectDescendants(std::set<Character*>& out) const;

    CharacterSet* getSet() const { return mSet; }
    Sprite* getSprite() const { return mSprite; }
    int getFramePosition() const { return mFramePosition; }
    float getTimeAccumulator() const { return mTimeAccumulator; }
    void addTime(float seconds) { mTimeAccumulator += seconds; }
    const std::string& getAnimeName() const { return mAnimeName; }
    const std::string& getNextAnimeName() const { return mNextAnimeName; }
    int getPlayMode() const { return mPlayMode; }
    int getDirectionIndex() const { return mDirectionIndex; }
    void setDirectionIndex(int index) { mDirectionIndex = index; }
    int getNowAnime() const { return mBufferNowAnime; }
    const std::vector<BufferAnime>& getBufferAnimes() const { return mBufferAnimes; }
    float getScale() const { return mScale; }

    // The frame state the set copies into the sprite.
    std::uint32_t getRectIndex() const { return mRectIndex; }
    float getWidth() const { return mWidth; }
    float getHeight() const { return mHeight; }
    const Ogre::Vector2& getAnchor() const { return mAnchor; }
    float getZOffset() const { return mZOffset; }
    float getUnderGroundHeight() const { return mUnderGroundHeight; }

    // The click rectangle as (left, top, right, bottom).
    void setClickRect(int left, int right, int top, int bottom);
    void getClickRect(int& left, int& top, int& right, int& bottom) const;

    // Written directly by the game object that drives the character.
    Ogre::Radian mFacing;
    float mFrameTimeFactor = 1.0f;
    bool mPaused = false;

    // The sprite set is gone already (the manager's clear): forget the sprite and the set,
    // so that the destructor touches neither.
    void forgetSprite();

private:
    using Bindings = std::map<std::string, std::vector<std::pair<Character*, std::string>>>;

    // Every part bound to this character, node by node in name order, each node's parts in
    // the order they were bound.
    template <typename Visit> void forEachPart(Visit visit)
    {
        for (auto& node : mBindings) {
            for (auto& part : node.second) {
                visit(*part.first);
            }
        }
    }
    // Shows an update error: the first time as the error box (after the frame), then in
    // the log only.
    void reportUpdateError(const std::string& text);
    void showFrame(const BufferFrame& frame, bool withUnderGround);
    void buildBufferAnime(const std::string& name, std::size_t index, const std::string& parentNode,
                          const std::string& childNode, int depth);
    void collectDrawOrder(std::size_t anime, std::size_t direction, std::size_t frame,
                          std::map<std::int64_t, Character*>& order);
    void assignDrawOrder();
    void setFrameZOffset(std::size_t anime, std::size_t direction, std::size_t frame, float z);
    const BufferFrame* frameAt(int anime, int direction, int frame) const;
    BufferFrame* mutableFrameAt(int anime, int direction, int frame);

    CharacterSet* mSet = nullptr;
    int mFramePosition = 0;
    float mTimeAccumulator = 0;
    std::string mAnimeName;
    std::string mNextAnimeName;
    int mDirectionIndex = 0;
    float mScale = 1.0f;
    Ogre::Vector3 mPosition = Ogre::Vector3::ZERO;
    Sprite* mSprite = nullptr;
    // The character's parts by parent node, each with its own node, in the order they were bound.
    Bindings mBindings;
    Character* mParent = nullptr;
    std::vector<BufferAnime> mBufferAnimes;
    std::map<std::string, int> mAnimeIndex;
    int mBufferNowAnime = 0;
    std::uint32_t mRectIndex = 0;
    float mWidth = 0;
    float mHeight = 0;
    Ogre::Vector2 mAnchor = Ogre::Vector2::ZERO;
    float mZOffset = 0;
    float mUnderGroundHeight = 0;
    int mClickLeft = 0;
    int mClickRight = 0;
    int mClickTop = 0;
    int mClickBottom = 0;
    int mPlayMode = 1;
    int mNextAnimeIndex = -1;
    bool mErrorShown = false;
};

} // namespace Kest
