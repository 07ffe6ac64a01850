/*
 * Sets a sprite's size, turn and texture choice, telling the owning set when its shortcuts for
 * uniform sprites no longer hold.
 */
#include "Sprite.h"

#include "SpriteSet.h"

namespace Kest {

Sprite::Sprite(const Ogre::Vector3& position, SpriteSet* owner, const Ogre::ColourValue& colour)
    : mPosition(position), mOwner(owner), mColour(colour)
{
}

void Sprite::setDimensions(float width, float height)
{
    mWidth = width;
    mHeight = height;
    mOwnDimensions = true;
    // Without this notice the set keeps drawing the sprite at its default size, ignoring these
    // fields.
    if (mOwner) {
        mOwner->_notifySpriteResized();
    }
}

void Sprite::setRotation(const Ogre::Radian& rotation)
{
    mRotation = rotation;
    // A zero turn draws the same on either path, so the set can keep its unrotated shortcut.
    if (mRotation != Ogre::Radian(0) && mOwner) {
        mOwner->_notifySpriteRotated();
    }
}

void Sprite::setTexcoordIndex(unsigned short index)
{
    mTexcoordIndex = index;
    // The last texcoord setter called wins; the old rectangle stays stored but unused.
    mOwnTexcoordRect = false;
}

void Sprite::setTexcoordRect(const Ogre::FloatRect& rect)
{
    mTexcoordRect = rect;
    mOwnTexcoordRect = true;
}

void Sprite::setTexcoordRect(float left, float top, float right, float bottom)
{
    setTexcoordRect(Ogre::FloatRect(left, top, right, bottom));
}

} // namespace Kest
