/*
 * Binds a family of characters to one sprite set and drives their animation from its render
 * callbacks. The manager stores the frame time; when rendering begins, the camera is remembered
 * and the characters without a parent are advanced by that time. updateDirection turns the
 * camera's yaw into a direction index, and applyFrames later writes the results to the sprites.
 * The set lists its characters without owning them, while their sprites belong to the sprite set.
 * If the scene manager destroys the sprite set first, forgetSpriteSet must run before the
 * destructor.
 */
#include "CharacterSet.h"

#include "Character.h"
#include "TerraSceneManager.h"

#include <OgreCamera.h>
#include <OgreSceneNode.h>

#include <algorithm>
#include <cmath>

namespace Kest {

namespace {

// The pool every set starts with; the sprite set grows it as characters come.
constexpr unsigned int kPoolSize = 20;

} // namespace

CharacterSet::CharacterSet(const std::string& name, const std::string& materialName,
                           TerraSceneManager* sceneManager, float defaultWidth, float defaultHeight,
                           const Ogre::FloatRect* rects, unsigned short rectCount,
                           const std::vector<Ogre::Vector2>& rectSizes, int directionCount)
    : mRectSizes(rectSizes), mDirectionCount(directionCount), mSceneManager(sceneManager), mName(name)
{
    // The sizes run parallel to the rectangles: rectangle 3 is drawn at mRectSizes[3].
    mSpriteSet = sceneManager->createSpriteSet(name, kPoolSize);
    mSpriteSet->setMaterialName(materialName);
    mSpriteSet->setDefaultDimensions(defaultWidth, defaultHeight);
    mSpriteSet->setTextureCoords(rects, rectCount);
    sceneManager->getUnitNode().attachObject(mSpriteSet);
    mSpriteSet->setCullIndividually(true);
    // Registered last, so no callback comes before the sprite set is fully set up.
    mSpriteSet->setFrameListener(this);
}

CharacterSet::~CharacterSet()
{
    // Null after forgetSpriteSet, which keeps the sprite set from being destroyed twice. The
    // listener is taken off first, so the destruction cannot call back into this object.
    if (mSpriteSet) {
        mSpriteSet->setFrameListener(nullptr);
        mSceneManager->destroySpriteSet(mSpriteSet);
    }
}

void CharacterSet::forgetSpriteSet()
{
    mSpriteSet = nullptr;
    for (Character* character : mCharacters) {
        character->forgetSprite();
    }
    // From here on the count is 0 and createCharacter returns null, as there is no sprite set to
    // draw from.
    mCharacters.clear();
}

Character* CharacterSet::createCharacter(const Ogre::Vector3& position, const std::string& animeName,
                                         const Ogre::Radian& facing, float scale, int framePosition,
                                         float time)
{
    // Everything is checked before the sprite is made, so a refusal leaves nothing behind. With 12
    // rectangle sizes, a first frame with index 11 passes and one with 12 is refused.
    const Anime* anime = getAnime(animeName);
    if (!anime || anime->frames.empty() || !mSpriteSet) {
        return nullptr;
    }
    const int rect = anime->frames.front().rectIndex;
    if (rect < 0 || static_cast<std::size_t>(rect) >= mRectSizes.size()) {
        return nullptr;
    }
    Sprite* sprite = mSpriteSet->createSprite(position, Ogre::ColourValue::White);
    if (!sprite) {
        return nullptr;
    }
    // The first frame gives the sprite its look until applyFrames writes the computed one.
    sprite->setTexcoordIndex(static_cast<unsigned short>(rect));
    sprite->setDimensions(mRectSizes[rect].x, mRectSizes[rect].y);
    // The caller takes ownership; the manager puts it into its map. The list here holds a plain
    // pointer, which removeCharacter must take out before the character is gone.
    auto* character = new Character(this, sprite, animeName, facing, scale, time, framePosition);
    mCharacters.push_back(character);
    return character;
}

// Takes back the sprite and forgets the character but does not delete it. The bounds are only
// marked, so several removals cost one recomputation.
void CharacterSet::removeCharacter(Character* character)
{
    if (mSpriteSet && character->getSprite()) {
        mSpriteSet->removeSprite(character->getSprite());
    }
    mCharacters.erase(std::remove(mCharacters.begin(), mCharacters.end(), character), mCharacters.end());
    mBoundsDirty = true;
}

// A second animation under the same name replaces the first.
void CharacterSet::addAnime(const std::string& name, const Anime& anime)
{
    mAnimes[name] = anime;
}

void CharacterSet::addNode(const std::string& name, const std::vector<NodePosition>& positions)
{
    // Unlike addAnime, this keeps the first entry under a name, since emplace does not overwrite.
    mNodes.emplace(name, positions);
}

std::vector<std::string> CharacterSet::getAnimeNames() const
{
    std::vector<std::string> names;
    names.reserve(mAnimes.size());
    for (const auto& entry : mAnimes) {
        names.push_back(entry.first);
    }
    return names;
}

// Counts the frames of all directions together: 8 directions of 4 frames give 32.
int CharacterSet::getAnimeFrameCount(const std::string& name) const
{
    const Anime* anime = getAnime(name);
    return anime ? static_cast<int>(anime->frames.size()) : 0;
}

// The pointer stays valid while the set lives, because a map does not move its entries and no
// method removes one; addAnime under the same name changes what it points to.
const Anime* CharacterSet::getAnime(const std::string& name) const
{
    auto it = mAnimes.find(name);
    return it == mAnimes.end() ? nullptr : &it->second;
}

const NodePosition* CharacterSet::getNodePosition(const std::string& name, std::size_t rectIndex) const
{
    auto it = mNodes.find(name);
    if (it == mNodes.end() || rectIndex >= it->second.size()) {
        return nullptr;
    }
    return &it->second[rectIndex];
}

Ogre::Vector3 CharacterSet::updateDirection(Character& character)
{
    // Before the first rendering there is no camera; the character then keeps its direction index.
    if (!mCamera) {
        return Ogre::Vector3::UNIT_X;
    }
    const float yaw = mCamera->getDerivedOrientation().getYaw(true).valueDegrees();
    const float facing = character.mFacing.valueDegrees();
    // More than 360 directions would make the step 0.
    const int step = std::max(1, 360 / mDirectionCount);
    // With 8 directions the step is 45: a yaw of 100 and a facing of 0 give ceil(2.22) + 4 = 7,
    // and a yaw of 180 gives 4 + 4 = 8, which wraps to 0.
    const double turned = std::ceil(static_cast<double>(yaw - facing) / step) + mDirectionCount / 2;
    // Casting NaN or infinity to int is undefined, so such angles take direction 0.
    int index = std::isfinite(turned) ? static_cast<int>(std::fmod(turned, mDirectionCount)) : 0;
    // fmod keeps the sign: a yaw of -170 and a facing of 90 give -5 + 4 = -1, which becomes 7 of
    // 8.
    if (index < 0) {
        index += mDirectionCount;
    }
    character.setDirectionIndex(index);
    // A quarter turn from the facing, flat on the ground: facing 0 gives (-1, 0, 0) and facing 90
    // gives (0, 0, 1).
    const Ogre::Radian phi = character.mFacing - Ogre::Degree(90);
    return Ogre::Vector3(Ogre::Math::Sin(phi), 0, Ogre::Math::Cos(phi));
}

void CharacterSet::onBeginRender(Ogre::Camera* camera)
{
    // Stored before time passes, because updateDirection reads the camera.
    mCamera = camera;
    addTime(mFrameTime);
}

void CharacterSet::addTime(float seconds)
{
    for (Character* character : mCharacters) {
        // A paused root is skipped, so its parts get no time from here either.
        if (!character->getParent() && !character->mPaused) {
            character->addTime(seconds);
        }
    }
}

void CharacterSet::applyFrames()
{
    for (Character* character : mCharacters) {
        Sprite* sprite = character->getSprite();
        if (!sprite) {
            continue;
        }
        // Keeps the low 16 bits, the range of the sprite's index: -1 would become 65535.
        sprite->setTexcoordIndex(static_cast<unsigned short>(character->getRectIndex() & 0xFFFF));
        sprite->setDimensions(character->getWidth(), character->getHeight());
        sprite->setSpriteOrigin(character->getAnchor());
        sprite->setZOffset(character->getZOffset());
        sprite->setUnderGroundHeight(character->getUnderGroundHeight());
    }
}

void CharacterSet::updateCharacters()
{
    // An update may report an error but never adds or removes characters.
    for (Character* character : mCharacters) {
        // Parts are skipped as in addTime, but paused characters are included, so a forced update
        // refreshes them too.
        if (!character->getParent()) {
            character->update(-1, 0, false);
        }
    }
}

} // namespace Kest
