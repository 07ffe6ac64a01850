#pragma once

#include <OgreColourValue.h>
#include <OgreCommon.h>
#include <OgreMath.h>
#include <OgreMemoryAllocatorConfig.h>
#include <OgreVector.h>

namespace Kest {

class SpriteSet;

// One textured quad of a sprite set. Sprites are made only by a set's pool and live as
// long as the set; the set hands them out and takes them back.
class Sprite : public Ogre::FXAlloc {
public:
    // Told just before the sprite's vertices are made, once it passed the visibility
    // test; it may still move the sprite or change its fields then.
    class Listener {
    public:
        virtual void onSpriteRendering() = 0;
        virtual ~Listener() = default;
    };

    Sprite() = default;
    Sprite(const Ogre::Vector3& position, SpriteSet* owner,
           const Ogre::ColourValue& colour = Ogre::ColourValue::White);
    Sprite(const Sprite&) = default;
    Sprite& operator=(const Sprite&) = default;

    // The anchor in world units, x rightwards from the left edge, y downwards from the
    // top edge; the sprite's position is where this point is drawn.
    virtual void setSpriteOrigin(const Ogre::Vector2& origin) { mOrigin = origin; }
    virtual const Ogre::Vector2& getSpriteOrigin() const { return mOrigin; }
    // How far the figure reaches below the ground at its position (normal-billboard mode).
    virtual void setUnderGroundHeight(float height) { mUnderGroundHeight = height; }
    virtual float getUnderGroundHeight() const { return mUnderGroundHeight; }
    virtual ~Sprite() = default;

    void setPosition(const Ogre::Vector3& position) { mPosition = position; }
    void setPosition(float x, float y, float z) { mPosition = Ogre::Vector3(x, y, z); }
    const Ogre::Vector3& getPosition() const { return mPosition; }

    void setDimensions(float width, float height);
    void resetDimensions() { mOwnDimensions = false; }
    bool hasOwnDimensions() const { return mOwnDimensions; }
    float getOwnWidth() const { return mWidth; }
    float getOwnHeight() const { return mHeight; }

    void setColour(const Ogre::ColourValue& colour) { mColour = colour; }
    const Ogre::ColourValue& getColour() const { return mColour; }

    void setRotation(const Ogre::Radian& rotation);
    const Ogre::Radian& getRotation() const { return mRotation; }

    void setTexcoordIndex(unsigned short index);
    unsigned short getTexcoordIndex() const { return mTexcoordIndex; }
    void setTexcoordRect(const Ogre::FloatRect& rect);
    void setTexcoordRect(float left, float top, float right, float bottom);
    const Ogre::FloatRect& getTexcoordRect() const { return mTexcoordRect; }
    bool isUseTexcoordRect() const { return mOwnTexcoordRect; }

    void setZOffset(float offset) { mZOffset = offset; }
    float getZOffset() const { return mZOffset; }

    // Honoured only while the owning set culls individually.
    void setVisible(bool visible) { mVisible = visible; }
    bool visible() const { return mVisible; }

    void setFrameListener(Listener* listener) { mListener = listener; }
    Listener* getFrameListener() const { return mListener; }

    void _notifyOwner(SpriteSet* owner) { mOwner = owner; }

private:
    friend class SpriteSet;

    bool mOwnDimensions = false;
    bool mOwnTexcoordRect = false;
    unsigned short mTexcoordIndex = 0;
    Ogre::FloatRect mTexcoordRect{0, 0, 0, 0};
    float mWidth = 0;
    float mHeight = 0;
    Ogre::Vector2 mOrigin = Ogre::Vector2::ZERO;
    float mZOffset = 0;
    float mUnderGroundHeight = 0;
    bool mVisible = true;
    Listener* mListener = nullptr;
    Ogre::Vector3 mPosition = Ogre::Vector3::ZERO;
    // The sprite's own axis for the self-oriented types; the sets keep it zero.
    Ogre::Vector3 mDirection = Ogre::Vector3::ZERO;
    SpriteSet* mOwner = nullptr;
    Ogre::ColourValue mColour = Ogre::ColourValue::White;
    Ogre::Radian mRotation{0};
};

} // namespace Kest
