#include "SpriteSet.h"

#include <OgreCamera.h>
#include <OgreHardwareBufferManager.h>
#include <OgreLogManager.h>
#include <OgreMaterialManager.h>
#include <OgreNode.h>
#include <OgreRenderQueue.h>
#include <OgreRenderSystem.h>
#include <OgreRoot.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>
#include <OgreSphere.h>
#include <OgreStringConverter.h>

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Kest {

SpriteSet::Sorter SpriteSet::mRadixSorter;

namespace {

// Vertices per drawn sprite, and the sprites that 16-bit indices can address.
constexpr unsigned int kQuadVertices = 4;
constexpr unsigned int kQuadIndices = 6;
constexpr unsigned int kMaxSprites16BitIndices = 65536 / kQuadVertices;

// The camera counts as looking steeply down from this pitch on; a small tolerance keeps
// a camera set to exactly this pitch on the steep side despite rounding.
const Ogre::Radian kSteepPitch = Ogre::Degree(-60.0f);
const Ogre::Radian kSteepPitchTolerance = Ogre::Degree(1e-3f);

bool isSelfType(Ogre::BillboardType type)
{
    return type == Ogre::BBT_ORIENTED_SELF || type == Ogre::BBT_PERPENDICULAR_SELF;
}

// Three floats with the few operations the per-sprite work needs, written out: this runs
// for every sprite of every frame, and the rendering library's generic vector loops are
// not unrolled at our optimisation level.
struct Float3 {
    float x, y, z;
    Float3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    Float3(const Ogre::Vector3& v) : x(v.x), y(v.y), z(v.z) {}
    Ogre::Vector3 vector() const { return Ogre::Vector3(x, y, z); }
};
inline Float3 operator+(const Float3& a, const Float3& b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Float3 operator-(const Float3& a, const Float3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Float3 operator-(const Float3& a)
{
    return {-a.x, -a.y, -a.z};
}
inline Float3 operator*(float s, const Float3& a)
{
    return {s * a.x, s * a.y, s * a.z};
}
inline float dot(const Float3& a, const Float3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Float3 cross(const Float3& a, const Float3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The four corners of a quad relative to the sprite, one lane each, in the order
// left-top, right-top, left-bottom, right-bottom.
struct CornerLanes {
    __m128 x, y, z;
};

// The camera-aligned quad (top-left corner, the vectors along its top edge and down its
// left edge, all relative to the sprite) slid along the lines of sight onto the plane
// through `onPlane` with the given normal, each corner pushed a further `push` toward
// the camera and kept `nearest` in front of it, into destination's four corners.
//
// The four corners go through the same steps side by side, one lane each. Corner c at
// distance d from the camera along the unit sight s = (camera - c) / d meets the plane
// after t = n.(p - c) / n.s and moves by t + push along s; all of it is kept in units of
// d, so that the corner becomes c + (camera - c) * k.
CornerLanes slideCornersToPlane(const Float3& topLeft, const Float3& across, const Float3& down,
                                const Float3& camera, const Float3& viewDirection, const Float3& normal,
                                const Float3& onPlane, float push, float nearest)
{
    const __m128 cx =
        _mm_setr_ps(topLeft.x, topLeft.x + across.x, topLeft.x + down.x, topLeft.x + across.x + down.x);
    const __m128 cy =
        _mm_setr_ps(topLeft.y, topLeft.y + across.y, topLeft.y + down.y, topLeft.y + across.y + down.y);
    const __m128 cz =
        _mm_setr_ps(topLeft.z, topLeft.z + across.z, topLeft.z + down.z, topLeft.z + across.z + down.z);
    const __m128 sx = _mm_sub_ps(_mm_set1_ps(camera.x), cx);
    const __m128 sy = _mm_sub_ps(_mm_set1_ps(camera.y), cy);
    const __m128 sz = _mm_sub_ps(_mm_set1_ps(camera.z), cz);
    auto dotLanes = [](__m128 x, __m128 y, __m128 z, const Float3& v) {
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(v.x)), _mm_mul_ps(y, _mm_set1_ps(v.y))),
                          _mm_mul_ps(z, _mm_set1_ps(v.z)));
    };
    const __m128 squared = _mm_add_ps(_mm_add_ps(_mm_mul_ps(sx, sx), _mm_mul_ps(sy, sy)), _mm_mul_ps(sz, sz));
    const __m128 distance = _mm_sqrt_ps(squared);

    // n.(p - c) over n.(camera - c): t / d. A sight along the plane (or a plane without
    // area) gives no slide toward it. Nothing here waits for the square root.
    const __m128 toPlane = _mm_sub_ps(_mm_set1_ps(dot(normal, onPlane)), dotLanes(cx, cy, cz, normal));
    const __m128 facing = dotLanes(sx, sy, sz, normal);
    constexpr float epsilon = std::numeric_limits<float>::epsilon();
    const __m128 parallel =
        _mm_cmple_ps(_mm_mul_ps(facing, facing),
                     _mm_mul_ps(_mm_set1_ps(epsilon * epsilon * dot(normal, normal)), squared));
    const __m128 plane = _mm_andnot_ps(parallel, _mm_div_ps(toPlane, facing));
    // The push comes last (it waits for the lift): a product with the reciprocal taken
    // meanwhile ends its way sooner than a quotient would.
    const __m128 perDistance = _mm_div_ps(_mm_set1_ps(1.0f), distance);
    __m128 k = _mm_add_ps(plane, _mm_mul_ps(_mm_set1_ps(push), perDistance));

    // Ahead of the camera by (c - camera).direction = d * ahead; the slide stops at
    // d - nearest / ahead, that is k <= 1 - nearest / (d * ahead).
    const __m128 ahead = _mm_sub_ps(_mm_setzero_ps(), dotLanes(sx, sy, sz, viewDirection));
    const __m128 inFront = _mm_cmpgt_ps(ahead, _mm_setzero_ps());
    const __m128 most = _mm_sub_ps(_mm_set1_ps(1.0f), _mm_div_ps(_mm_set1_ps(nearest), ahead));
    k = _mm_or_ps(_mm_and_ps(inFront, _mm_min_ps(k, most)), _mm_andnot_ps(inFront, k));

    return {_mm_add_ps(cx, _mm_mul_ps(sx, k)), _mm_add_ps(cy, _mm_mul_ps(sy, k)),
            _mm_add_ps(cz, _mm_mul_ps(sz, k))};
}

void storeCorners(const CornerLanes& corners, Ogre::Vector3* destination)
{
    alignas(16) float x[4], y[4], z[4];
    _mm_store_ps(x, corners.x);
    _mm_store_ps(y, corners.y);
    _mm_store_ps(z, corners.z);
    for (int i = 0; i < 4; ++i) {
        destination[i] = Ogre::Vector3(x[i], y[i], z[i]);
    }
}

// What the camera gives every normal billboard of a frame, in the set's space.
struct FacingView {
    Float3 right, up, position, direction;
    // No corner is brought nearer to the camera than this.
    float nearest;
};

// A normal billboard's corners relative to its position: the quad the camera would see
// face-on, each corner slid along its line of sight onto the upright quad's plane (the
// quad spanned by the axes x and y around the origin), so the screen area is the
// camera-aligned one while the depth is the upright one's.
CornerLanes normalBillboardCorners(const FacingView& view, float width, float height, const Float3& x,
                                   const Float3& y, const Ogre::Vector2& origin, const Float3& position,
                                   float zOffset, float underGround)
{
    const Float3 left = -origin.x * x;
    const Float3 top = origin.y * y;
    const Float3 uprightTopLeft = top + left;
    const Float3& a = view.right;
    const Float3& b = view.up;
    const Float3 topLeft = origin.y * b - origin.x * a;
    // The upright quad's plane (through its top-left corner, normal (right - left) x
    // (bottom - top), which is zero for a quad without area), and the ground under the
    // sprite (the plane through (-1, 0, 0), (1, 0, 0) and (0, 0, 1)), both relative to the
    // sprite's position.
    const Float3 upright = (-width * height) * cross(x, y);
    const Float3 ground(0, -1, 0);
    const Float3 cameraFromSprite = view.position - position;

    // What reaches below the ground would be cut by the terrain: the lift brings it out,
    // by the way from the lowest point up to the ground toward the camera plus the way
    // back from there to the upright plane.
    float lift = 0;
    if (underGround > 0.0001f) {
        // Both ways run along the sight from the lowest point to the camera, one toward
        // the camera and one away from it; a way along a plane counts as 0.
        const Float3 low = -underGround * b;
        const Float3 sight = cameraFromSprite - low;
        // The instruction alone: a length is never negative, so the library's check for
        // one is only a branch in the way.
        const float distance = _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(dot(sight, sight))));
        constexpr float epsilon = std::numeric_limits<float>::epsilon();
        const float groundFacing = dot(ground, sight);
        if (groundFacing * groundFacing > epsilon * epsilon * distance * distance) {
            const float toGround = dot(ground, -low) / groundFacing * distance;
            if (toGround >= 0) {
                lift = toGround;
            }
        }
        const float uprightFacing = -dot(upright, sight);
        if (uprightFacing * uprightFacing > epsilon * epsilon * dot(upright, upright) * distance * distance) {
            const float toUpright = dot(upright, uprightTopLeft - low) / uprightFacing * distance;
            if (toUpright >= 0) {
                lift += toUpright;
            }
        }
    }
    // A camera looking along the ground sees the lowest point's way up to the ground end
    // near the camera itself: no corner is brought nearer than twice the near clip
    // distance, or the whole figure would be clipped away. Sliding along its line of sight
    // keeps the corner where the screen shows it.
    return slideCornersToPlane(topLeft, width * a, -height * b, cameraFromSprite, view.direction, upright,
                               uprightTopLeft, zOffset + lift, view.nearest);
}

struct SortByDirection {
    Float3 towardViewer;
    float operator()(Sprite* sprite) const { return dot(towardViewer, sprite->getPosition()); }
};

struct SortByDistance {
    Float3 cameraPosition;
    float operator()(Sprite* sprite) const
    {
        const Float3 away = Float3(sprite->getPosition()) - cameraPosition;
        return -dot(away, away);
    }
};

} // namespace

SpriteSet::SpriteSet(const std::string& name, unsigned int poolSize, bool externalData)
    : Ogre::MovableObject(name), mPoolSize(poolSize), mExternalData(externalData)
{
    init();
    setPoolSize(poolSize);
}

SpriteSet::SpriteSet() : Ogre::MovableObject("")
{
    init();
    setPoolSize(0);
}

void SpriteSet::init()
{
    mAABB.setNull();
    setCastShadows(false);
    setMaterialName("BaseWhite");
    setTextureStacksAndSlices(1, 1);
    setRenderQueueGroup(60);
    mPackedColour = mPackedColourOf.getAsBYTE();
}

SpriteSet::~SpriteSet()
{
    for (Sprite* sprite : mSpritePool) {
        delete sprite;
    }
    mSpritePool.clear();
    _destroyBuffers();
}

// --- Pool -------------------------------------------------------------------------------

Sprite* SpriteSet::createSprite(const Ogre::Vector3& position, const Ogre::ColourValue& colour)
{
    if (mFreeSprites.empty()) {
        if (!mAutoExtend) {
            return nullptr;
        }
        setPoolSize(getPoolSize() * 2);
        if (mFreeSprites.empty()) {
            return nullptr;
        }
    }
    Sprite* sprite = mFreeSprites.front();
    mActiveSprites.splice(mActiveSprites.end(), mFreeSprites, mFreeSprites.begin());
    sprite->setPosition(position);
    sprite->setColour(colour);
    sprite->mDirection = Ogre::Vector3::ZERO;
    sprite->mRotation = Ogre::Radian(0);
    sprite->setTexcoordIndex(0);
    sprite->resetDimensions();
    sprite->_notifyOwner(this);

    const float reach = std::max(mDefaultWidth, mDefaultHeight);
    const Ogre::Vector3 adjust(reach, reach, reach);
    mAABB.merge(position - adjust);
    mAABB.merge(position + adjust);
    mBoundingRadius = Ogre::Math::boundingRadiusFromAABB(mAABB);
    if (mParentNode) {
        mParentNode->needUpdate();
    }
    return sprite;
}

Sprite* SpriteSet::createSprite(float x, float y, float z, const Ogre::ColourValue& colour)
{
    return createSprite(Ogre::Vector3(x, y, z), colour);
}

void SpriteSet::increasePool(size_t size)
{
    const size_t old = mSpritePool.size();
    mSpritePool.resize(size);
    for (size_t i = old; i < size; ++i) {
        mSpritePool[i] = new Sprite(Ogre::Vector3::ZERO, this);
    }
}

int SpriteSet::getNumSprites() const
{
    return static_cast<int>(mActiveSprites.size());
}

void SpriteSet::setAutoextend(bool autoextend)
{
    mAutoExtend = autoextend;
}

bool SpriteSet::getAutoextend() const
{
    return mAutoExtend;
}

void SpriteSet::setSortingEnabled(bool sortingEnabled)
{
    mSortingEnabled = sortingEnabled;
}

bool SpriteSet::getSortingEnabled() const
{
    return mSortingEnabled;
}

void SpriteSet::setPoolSize(size_t size)
{
    if (mExternalData) {
        mPoolSize = static_cast<unsigned int>(size);
        _destroyBuffers();
        return;
    }
    // The pool never shrinks: sprites handed out stay valid.
    const size_t old = mSpritePool.size();
    if (old >= size) {
        return;
    }
    increasePool(size);
    for (size_t i = old; i < size; ++i) {
        mFreeSprites.push_back(mSpritePool[i]);
    }
    mPoolSize = static_cast<unsigned int>(size);
    _destroyBuffers();
}

unsigned int SpriteSet::getPoolSize() const
{
    return mPoolSize;
}

void SpriteSet::clear()
{
    // A sprite back in the pool forgets its listener: the next user is someone else.
    for (Sprite* sprite : mActiveSprites) {
        sprite->setFrameListener(nullptr);
    }
    mFreeSprites.splice(mFreeSprites.end(), mActiveSprites);
}

namespace {

// Walks from the nearer end of the list.
SpriteSet::SpriteList::iterator spriteAt(SpriteSet::SpriteList& list, unsigned int index)
{
    if (index < list.size() / 2) {
        auto it = list.begin();
        std::advance(it, index);
        return it;
    }
    auto it = list.end();
    std::advance(it, -static_cast<long>(list.size() - index));
    return it;
}

} // namespace

Sprite* SpriteSet::getSprite(unsigned int index) const
{
    if (index >= mActiveSprites.size()) {
        return nullptr;
    }
    return *spriteAt(const_cast<SpriteList&>(mActiveSprites), index);
}

void SpriteSet::removeSprite(unsigned int index)
{
    if (index >= mActiveSprites.size()) {
        return;
    }
    auto it = spriteAt(mActiveSprites, index);
    (*it)->setFrameListener(nullptr);
    mFreeSprites.splice(mFreeSprites.end(), mActiveSprites, it);
}

void SpriteSet::removeSprite(Sprite* sprite)
{
    auto it = std::find(mActiveSprites.begin(), mActiveSprites.end(), sprite);
    if (it == mActiveSprites.end()) {
        return;
    }
    sprite->setFrameListener(nullptr);
    mFreeSprites.splice(mFreeSprites.end(), mActiveSprites, it);
}

// --- Configuration ----------------------------------------------------------------------

void SpriteSet::setBillboardRotationType(Ogre::BillboardRotationType rotationType)
{
    mRotationType = rotationType;
}

Ogre::BillboardRotationType SpriteSet::getBillboardRotationType() const
{
    return mRotationType;
}

void SpriteSet::setDefaultDimensions(float width, float height)
{
    mDefaultWidth = width;
    mDefaultHeight = height;
}

void SpriteSet::setDefaultWidth(float width)
{
    mDefaultWidth = width;
}

float SpriteSet::getDefaultWidth() const
{
    return mDefaultWidth;
}

void SpriteSet::setDefaultHeight(float height)
{
    mDefaultHeight = height;
}

float SpriteSet::getDefaultHeight() const
{
    return mDefaultHeight;
}

void SpriteSet::setMaterialName(const std::string& name)
{
    mMaterialName = name;
    mMaterial = Ogre::MaterialManager::getSingleton().getByName(
        name, Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
    if (!mMaterial) {
        OGRE_EXCEPT(Ogre::Exception::ERR_ITEM_NOT_FOUND, "Could not find material " + name,
                    "SpriteSet::setMaterialName");
    }
    mMaterial->load();
}

const std::string& SpriteSet::getMaterialName() const
{
    return mMaterialName;
}

void SpriteSet::_notifySpriteResized()
{
    mAllDefaultSize = false;
}

void SpriteSet::_notifySpriteRotated()
{
    mAllDefaultRotation = false;
}

bool SpriteSet::getCullIndividually() const
{
    return mCullIndividual;
}

void SpriteSet::setCullIndividually(bool cullIndividual)
{
    mCullIndividual = cullIndividual;
}

void SpriteSet::setBillboardType(Ogre::BillboardType type)
{
    mBillboardType = type;
}

Ogre::BillboardType SpriteSet::getBillboardType() const
{
    return mBillboardType;
}

void SpriteSet::setCommonDirection(const Ogre::Vector3& direction)
{
    mCommonDirection = direction;
}

const Ogre::Vector3& SpriteSet::getCommonDirection() const
{
    return mCommonDirection;
}

void SpriteSet::setCommonUpVector(const Ogre::Vector3& up)
{
    mCommonUpVector = up;
}

const Ogre::Vector3& SpriteSet::getCommonUpVector() const
{
    return mCommonUpVector;
}

void SpriteSet::setUseAccurateFacing(bool accurateFacing)
{
    mAccurateFacing = accurateFacing;
}

bool SpriteSet::getUseAccurateFacing() const
{
    return mAccurateFacing;
}

void SpriteSet::setSpritesInWorldSpace(bool worldSpace)
{
    mWorldSpace = worldSpace;
}

void SpriteSet::setTextureCoords(const Ogre::FloatRect* coords, unsigned short numCoords)
{
    if (!coords || numCoords == 0) {
        setTextureStacksAndSlices(1, 1);
        return;
    }
    mTextureCoords.assign(coords, coords + numCoords);
}

void SpriteSet::setTextureStacksAndSlices(unsigned char stacks, unsigned char slices)
{
    if (stacks == 0) {
        stacks = 1;
    }
    if (slices == 0) {
        slices = 1;
    }
    mTextureCoords.clear();
    mTextureCoords.reserve(static_cast<size_t>(stacks) * slices);
    for (unsigned v = 0; v < stacks; ++v) {
        for (unsigned u = 0; u < slices; ++u) {
            mTextureCoords.emplace_back(static_cast<float>(u) / slices, static_cast<float>(v) / stacks,
                                        static_cast<float>(u + 1) / slices,
                                        static_cast<float>(v + 1) / stacks);
        }
    }
}

const Ogre::FloatRect* SpriteSet::getTextureCoords(unsigned short* numCoords)
{
    *numCoords = static_cast<unsigned short>(mTextureCoords.size());
    return mTextureCoords.data();
}

void SpriteSet::setPointRenderingEnabled(bool enabled)
{
    Ogre::RenderSystem* system = Ogre::Root::getSingleton().getRenderSystem();
    if (enabled && (!system || !system->getCapabilities() ||
                    !system->getCapabilities()->hasCapability(Ogre::RSC_POINT_SPRITES))) {
        enabled = false;
    }
    if (enabled != mPointRendering) {
        mPointRendering = enabled;
        _destroyBuffers();
    }
}

bool SpriteSet::isPointRenderingEnabled() const
{
    return mPointRendering;
}

void SpriteSet::setBounds(const Ogre::AxisAlignedBox& box, float radius)
{
    mAABB = box;
    mBoundingRadius = radius;
}

void SpriteSet::_updateBounds()
{
    if (mActiveSprites.empty()) {
        mAABB.setNull();
        mBoundingRadius = 0;
    } else {
        Ogre::Vector3 low(std::numeric_limits<float>::max());
        Ogre::Vector3 high(-std::numeric_limits<float>::max());
        float largest = 0;
        const bool toLocal = mWorldSpace && getParentSceneNode();
        Ogre::Affine3 inverse = Ogre::Affine3::IDENTITY;
        if (toLocal) {
            inverse = getParentSceneNode()->_getFullTransform().inverse();
        }
        bool placed = false;
        for (const Sprite* sprite : mActiveSprites) {
            const Ogre::Vector3 position = toLocal ? inverse * sprite->getPosition() : sprite->getPosition();
            // A sprite put nowhere (a position out of a broken message, or past what a float
            // holds) is drawn nowhere, and must not turn the box inside out.
            if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z)) {
                continue;
            }
            placed = true;
            low.makeFloor(position);
            high.makeCeil(position);
            largest = std::max(largest, position.squaredLength());
        }
        const float reach = std::max(mDefaultWidth, mDefaultHeight);
        const Ogre::Vector3 adjust(reach, reach, reach);
        if (placed && std::isfinite(reach)) {
            mAABB.setExtents(low - adjust, high + adjust);
        } else {
            mAABB.setNull();
        }
        mBoundingRadius = std::sqrt(largest);
    }
    if (mParentNode) {
        mParentNode->needUpdate();
    }
}

// --- Frame ------------------------------------------------------------------------------

const Ogre::String& SpriteSet::getMovableType() const
{
    return SpriteSetFactory::FACTORY_TYPE_NAME;
}

void SpriteSet::_notifyCurrentCamera(Ogre::Camera* camera)
{
    Ogre::MovableObject::_notifyCurrentCamera(camera);
    mCurrentCamera = camera;
    mCamQ = camera->getDerivedOrientation();
    mCamPos = camera->getDerivedPosition();
    if (!mWorldSpace && mParentNode) {
        const Ogre::Quaternion parentInverse = mParentNode->_getDerivedOrientation().Inverse();
        mCamQ = parentInverse * mCamQ;
        mCamPos = (parentInverse * (mCamPos - mParentNode->_getDerivedPosition())) /
                  mParentNode->_getDerivedScale();
    }
    mCamDir = mCamQ * Ogre::Vector3::NEGATIVE_UNIT_Z;
    mCamRight = mCamQ * Ogre::Vector3::UNIT_X;
    mCamUp = mCamQ * Ogre::Vector3::UNIT_Y;
}

void SpriteSet::_updateRenderQueue(Ogre::RenderQueue* queue)
{
    if (mListener) {
        mListener->onBeginRender(mCurrentCamera);
    }
    if (!mExternalData) {
        if (mSortingEnabled) {
            _sortSprites(mCurrentCamera);
        }
        beginSprites(static_cast<unsigned int>(mActiveSprites.size()));
        for (Sprite* sprite : mActiveSprites) {
            injectSprite(*sprite);
        }
        endSprites();
    }
    // Without buffers (an empty pool, or external data never injected) there is nothing
    // the renderer could draw from.
    if (mVertexData) {
        if (mRenderQueueIDSet) {
            queue->addRenderable(this, mRenderQueueID);
        } else {
            queue->addRenderable(this);
        }
    }
    if (mListener) {
        mListener->onEndRender();
    }
}

Ogre::SortMode SpriteSet::_getSortMode() const
{
    if (mAccurateFacing || mBillboardType == Ogre::BBT_PERPENDICULAR_COMMON ||
        mBillboardType == Ogre::BBT_PERPENDICULAR_SELF) {
        return Ogre::SM_DISTANCE;
    }
    return Ogre::SM_DIRECTION;
}

template <typename Key> void SpriteSet::Sorter::sort(SpriteList& list, Key key)
{
    mKeys.clear();
    bool inOrder = true;
    for (Sprite* sprite : list) {
        const float value = key(sprite);
        if (!mKeys.empty() && value < mKeys.back()) {
            inOrder = false;
        }
        mKeys.push_back(value);
    }
    if (inOrder) {
        return;
    }
    // Each key as an unsigned number in the same order (negative floats flipped whole,
    // the others above them), entries with non-negative keys in list order and those with
    // negative keys after them in reverse: a stable sort by that number then gives the
    // radix sorter's order, ties included.
    const auto ordered = [](float value) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
    };
    mEntries.clear();
    auto sprite = list.begin();
    for (float value : mKeys) {
        if (!std::signbit(value)) {
            mEntries.emplace_back(ordered(value), *sprite);
        }
        ++sprite;
    }
    auto back = list.end();
    for (auto value = mKeys.rbegin(); value != mKeys.rend(); ++value) {
        --back;
        if (std::signbit(*value)) {
            mEntries.emplace_back(ordered(*value), *back);
        }
    }
    // Least significant byte first, a pass skipped where every entry shares its byte.
    mScratch.resize(mEntries.size());
    for (int shift = 0; shift < 32; shift += 8) {
        std::size_t counts[257] = {};
        for (const auto& entry : mEntries) {
            ++counts[((entry.first >> shift) & 0xFF) + 1];
        }
        if (std::find(std::begin(counts) + 1, std::end(counts), mEntries.size()) != std::end(counts)) {
            continue;
        }
        for (int i = 1; i < 257; ++i) {
            counts[i] += counts[i - 1];
        }
        for (const auto& entry : mEntries) {
            mScratch[counts[(entry.first >> shift) & 0xFF]++] = entry;
        }
        mEntries.swap(mScratch);
    }
    auto out = list.begin();
    for (const auto& entry : mEntries) {
        *out++ = entry.second;
    }
}

void SpriteSet::_sortSprites(Ogre::Camera*)
{
    if (_getSortMode() == Ogre::SM_DISTANCE) {
        mRadixSorter.sort(mActiveSprites, SortByDistance{mCamPos});
    } else {
        mRadixSorter.sort(mActiveSprites, SortByDirection{-mCamDir});
    }
}

void SpriteSet::beginSprites(unsigned int numSprites)
{
    if (!mBuffersCreated) {
        _createBuffers();
    }
    if (!mPointRendering && !isSelfType(mBillboardType) &&
        !(mAccurateFacing && !mNormalBillboard && mBillboardType != Ogre::BBT_PERPENDICULAR_COMMON)) {
        genSpriteAxes(&mCamX, &mCamY, nullptr);
        genVertOffsets(mDefaultWidth, mDefaultHeight, mCamX, mCamY, mDefaultOffsets, nullptr);
    }
    flushPendingBillboards();
    mNearClip = mCurrentCamera ? mCurrentCamera->getNearClipDistance() : 0.0f;
    mNumVisible = 0;
    mLockedSprites = 0;
    mLockPtr = nullptr;
    if (!mMainBuf) {
        return;
    }
    if (numSprites == 0) {
        mLockPtr = static_cast<float*>(mMainBuf->lock(Ogre::HardwareBuffer::HBL_DISCARD));
        mLockedSprites = mPoolSize;
    } else {
        mLockedSprites = std::min(numSprites, mPoolSize);
        const size_t perSprite = mMainBuf->getVertexSize() * (mPointRendering ? 1 : kQuadVertices);
        mLockPtr = static_cast<float*>(
            mMainBuf->lock(0, mLockedSprites * perSprite, Ogre::HardwareBuffer::HBL_DISCARD));
    }
}

inline Ogre::uint32 SpriteSet::packedColour(const Sprite& sprite)
{
    // Most sprites of a set share their colour: it is packed again only when it changes.
    if (!(sprite.mColour == mPackedColourOf)) {
        mPackedColourOf = sprite.mColour;
        mPackedColour = sprite.mColour.getAsBYTE();
    }
    return mPackedColour;
}

inline const Ogre::FloatRect& SpriteSet::textureRect(const Sprite& sprite)
{
    if (sprite.mOwnTexcoordRect) {
        return sprite.mTexcoordRect;
    }
    const size_t index = sprite.mTexcoordIndex;
    if (index >= mTextureCoords.size()) {
        reportBadTexcoord(index);
        return mTextureCoords[0];
    }
    return mTextureCoords[index];
}

void SpriteSet::reportBadTexcoord(size_t index)
{
    if (!mReportedBadTexcoord) {
        mReportedBadTexcoord = true;
        Ogre::LogManager::getSingleton().logMessage(
            "SpriteSet " + mName + ": texture coordinate index " + std::to_string(index) + " is beyond its " +
            std::to_string(mTextureCoords.size()) + " rectangles; rectangle 0 is drawn instead.");
    }
}

void SpriteSet::injectSprite(Sprite& sprite)
{
    // Never more than the locked part of the buffer holds.
    if (!mLockPtr || mNumVisible >= mLockedSprites) {
        return;
    }
    if (!spriteVisible(mCurrentCamera, sprite)) {
        return;
    }
    if (sprite.mListener) {
        sprite.mListener->onSpriteRendering();
    }
    const bool selfType = isSelfType(mBillboardType);
    const bool accurateCommon = mAccurateFacing && mBillboardType != Ogre::BBT_PERPENDICULAR_COMMON;
    if (!mPointRendering && (selfType || (accurateCommon && !mNormalBillboard))) {
        genSpriteAxes(&mCamX, &mCamY, &sprite);
    }

    // A normal billboard drawn unturned goes from the corners' lanes straight into the
    // vertex buffer, the same sums as through the offsets, without storing and reading
    // them back.
    const bool ownSize = !mAllDefaultSize && sprite.mOwnDimensions;
    if (mNormalBillboard && !mPointRendering && (selfType || accurateCommon || ownSize) &&
        (mAllDefaultRotation || sprite.mRotation == Ogre::Radian(0))) {
        PendingBillboard& pending = mPending[mPendingCount++];
        std::memcpy(pending.position, sprite.mPosition.ptr(), sizeof(pending.position));
        std::memcpy(pending.origin, sprite.mOrigin.ptr(), sizeof(pending.origin));
        std::memcpy(pending.axisX, mCamX.ptr(), sizeof(pending.axisX));
        std::memcpy(pending.axisY, mCamY.ptr(), sizeof(pending.axisY));
        pending.width = ownSize ? sprite.mWidth : mDefaultWidth;
        pending.height = ownSize ? sprite.mHeight : mDefaultHeight;
        pending.zOffset = sprite.mZOffset;
        pending.underGround = sprite.mUnderGroundHeight;
        pending.colour = packedColour(sprite);
        pending.rect = textureRect(sprite);
        pending.out = mLockPtr;
        mLockPtr += 4 * 6;
        ++mNumVisible;
        if (mPendingCount == 4) {
            flushPendingBillboards();
        }
        return;
    }

    const Ogre::Vector3* offsets = mDefaultOffsets;
    Ogre::Vector3 ownOffsets[4];
    if (mAllDefaultSize) {
        if (!mPointRendering && (selfType || accurateCommon)) {
            genVertOffsets(mDefaultWidth, mDefaultHeight, mCamX, mCamY, mDefaultOffsets, &sprite);
        }
    } else if (!mPointRendering && (selfType || sprite.mOwnDimensions || accurateCommon)) {
        const float width = sprite.mOwnDimensions ? sprite.mWidth : mDefaultWidth;
        const float height = sprite.mOwnDimensions ? sprite.mHeight : mDefaultHeight;
        genVertOffsets(width, height, mCamX, mCamY, ownOffsets, &sprite);
        offsets = ownOffsets;
    }
    genVertices(offsets, sprite);
    ++mNumVisible;
}

void SpriteSet::flushPendingBillboards()
{
    const unsigned int count = mPendingCount;
    if (count == 0) {
        return;
    }
    mPendingCount = 0;
    // Lanes without a sprite repeat the first one; what they make is dropped.
    for (unsigned int j = count; j < 4; ++j) {
        mPending[j] = mPending[0];
    }
    // Straight from the four records into a register: a register loaded from four
    // separate stores just made would wait for all of them.
    const auto lanes = [this](auto field) {
        return _mm_setr_ps(field(mPending[0]), field(mPending[1]), field(mPending[2]), field(mPending[3]));
    };
    const auto splat = [](float value) { return _mm_set1_ps(value); };
    const auto add = [](__m128 a, __m128 b) { return _mm_add_ps(a, b); };
    const auto sub = [](__m128 a, __m128 b) { return _mm_sub_ps(a, b); };
    const auto mul = [](__m128 a, __m128 b) { return _mm_mul_ps(a, b); };
    const auto select = [](__m128 mask, __m128 yes, __m128 no) {
        return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
    };
    struct Lanes3 {
        __m128 x, y, z;
    };
    // The same operations, in the same order, as normalBillboardCorners and
    // slideCornersToPlane do for one sprite: lane j gives sprite j the same floats.
    const auto dot3 = [&](const Lanes3& a, const Lanes3& b) {
        return add(add(mul(a.x, b.x), mul(a.y, b.y)), mul(a.z, b.z));
    };
    const auto scale = [&](__m128 s, const Lanes3& v) {
        return Lanes3{mul(s, v.x), mul(s, v.y), mul(s, v.z)};
    };
    const auto plus = [&](const Lanes3& a, const Lanes3& b) {
        return Lanes3{add(a.x, b.x), add(a.y, b.y), add(a.z, b.z)};
    };
    const auto minus = [&](const Lanes3& a, const Lanes3& b) {
        return Lanes3{sub(a.x, b.x), sub(a.y, b.y), sub(a.z, b.z)};
    };
    const auto broadcast = [&](const Ogre::Vector3& v) { return Lanes3{splat(v.x), splat(v.y), splat(v.z)}; };

    const __m128 ox = lanes([](const PendingBillboard& p) { return p.origin[0]; });
    const __m128 oy = lanes([](const PendingBillboard& p) { return p.origin[1]; });
    const __m128 width = lanes([](const PendingBillboard& p) { return p.width; });
    const __m128 height = lanes([](const PendingBillboard& p) { return p.height; });
    const __m128 zOffset = lanes([](const PendingBillboard& p) { return p.zOffset; });
    const __m128 underGround = lanes([](const PendingBillboard& p) { return p.underGround; });
    const Lanes3 position{lanes([](const PendingBillboard& p) { return p.position[0]; }),
                          lanes([](const PendingBillboard& p) { return p.position[1]; }),
                          lanes([](const PendingBillboard& p) { return p.position[2]; })};
    const Lanes3 x{lanes([](const PendingBillboard& p) { return p.axisX[0]; }),
                   lanes([](const PendingBillboard& p) { return p.axisX[1]; }),
                   lanes([](const PendingBillboard& p) { return p.axisX[2]; })};
    const Lanes3 y{lanes([](const PendingBillboard& p) { return p.axisY[0]; }),
                   lanes([](const PendingBillboard& p) { return p.axisY[1]; }),
                   lanes([](const PendingBillboard& p) { return p.axisY[2]; })};
    const __m128 zero = _mm_setzero_ps();
    const __m128 negativeZero = splat(-0.0f);
    const auto negate = [&](__m128 v) { return _mm_xor_ps(v, negativeZero); };

    const Lanes3 a = broadcast(mCamRight);
    const Lanes3 b = broadcast(mCamUp);
    const Lanes3 left = scale(negate(ox), x);
    const Lanes3 top = scale(oy, y);
    const Lanes3 uprightTopLeft = plus(top, left);
    const Lanes3 topLeft = minus(scale(oy, b), scale(ox, a));
    const Lanes3 crossed{sub(mul(x.y, y.z), mul(x.z, y.y)), sub(mul(x.z, y.x), mul(x.x, y.z)),
                         sub(mul(x.x, y.y), mul(x.y, y.x))};
    const Lanes3 upright = scale(mul(negate(width), height), crossed);
    const Lanes3 ground{zero, splat(-1.0f), zero};
    const Lanes3 cameraFromSprite = minus(broadcast(mCamPos), position);

    constexpr float epsilon = std::numeric_limits<float>::epsilon();
    const __m128 epsilonSquared = splat(epsilon * epsilon);
    const __m128 uprightSquared = dot3(upright, upright);
    __m128 lift = zero;
    const __m128 reachesBelow = _mm_cmpgt_ps(underGround, splat(0.0001f));
    if (_mm_movemask_ps(reachesBelow) != 0) {
        const Lanes3 low = scale(negate(underGround), b);
        const Lanes3 sight = minus(cameraFromSprite, low);
        const __m128 lowDistance = _mm_sqrt_ps(dot3(sight, sight));
        const __m128 groundFacing = dot3(ground, sight);
        const __m128 groundCounts =
            _mm_cmpgt_ps(mul(groundFacing, groundFacing), mul(mul(epsilonSquared, lowDistance), lowDistance));
        const Lanes3 lowUp{negate(low.x), negate(low.y), negate(low.z)};
        const __m128 toGround = mul(_mm_div_ps(dot3(ground, lowUp), groundFacing), lowDistance);
        lift = select(_mm_and_ps(groundCounts, _mm_cmpge_ps(toGround, zero)), toGround, zero);
        const __m128 uprightFacing = negate(dot3(upright, sight));
        const __m128 uprightCounts =
            _mm_cmpgt_ps(mul(uprightFacing, uprightFacing),
                         mul(mul(mul(epsilonSquared, uprightSquared), lowDistance), lowDistance));
        const __m128 toUpright =
            mul(_mm_div_ps(dot3(upright, minus(uprightTopLeft, low)), uprightFacing), lowDistance);
        lift = select(_mm_and_ps(uprightCounts, _mm_cmpge_ps(toUpright, zero)), add(lift, toUpright), lift);
        lift = select(reachesBelow, lift, zero);
    }
    const __m128 push = add(zOffset, lift);

    // The slide of each corner onto the upright plane, one corner after another.
    const Lanes3 across = scale(width, a);
    const Lanes3 down = scale(negate(height), b);
    const Lanes3 corners[4] = {topLeft, plus(topLeft, across), plus(topLeft, down),
                               plus(plus(topLeft, across), down)};
    const Lanes3 viewDirection = broadcast(mCamDir);
    const __m128 onPlane = dot3(upright, uprightTopLeft);
    const __m128 parallelBound = mul(epsilonSquared, uprightSquared);
    const __m128 nearest = splat(2 * mNearClip);
    const __m128 one = splat(1.0f);
    // Where each sprite's vertices go and what they carry besides the position, read once:
    // the stores below could otherwise be taken to change the records.
    const __m128 colours = _mm_castsi128_ps(
        _mm_setr_epi32(static_cast<int>(mPending[0].colour), static_cast<int>(mPending[1].colour),
                       static_cast<int>(mPending[2].colour), static_cast<int>(mPending[3].colour)));
    float* outs[4];
    float uvs[4][4][2];
    for (unsigned int j = 0; j < 4; ++j) {
        const PendingBillboard& p = mPending[j];
        outs[j] = p.out;
        const float u[2] = {p.rect.left, p.rect.right};
        const float v[2] = {p.rect.top, p.rect.bottom};
        for (int c = 0; c < 4; ++c) {
            uvs[j][c][0] = u[c & 1];
            uvs[j][c][1] = v[(c & 2) >> 1];
        }
    }
    for (int c = 0; c < 4; ++c) {
        const Lanes3& corner = corners[c];
        const Lanes3 s = minus(cameraFromSprite, corner);
        const __m128 squared = dot3(s, s);
        const __m128 distance = _mm_sqrt_ps(squared);
        const __m128 toPlane = sub(onPlane, dot3(corner, upright));
        const __m128 facing = dot3(s, upright);
        const __m128 parallel = _mm_cmple_ps(mul(facing, facing), mul(parallelBound, squared));
        const __m128 plane = _mm_andnot_ps(parallel, _mm_div_ps(toPlane, facing));
        const __m128 perDistance = _mm_div_ps(one, distance);
        __m128 k = add(plane, mul(push, perDistance));
        const __m128 ahead = sub(zero, dot3(s, viewDirection));
        const __m128 inFront = _mm_cmpgt_ps(ahead, zero);
        const __m128 most = sub(one, _mm_div_ps(nearest, ahead));
        k = select(inFront, _mm_min_ps(k, most), k);
        const Lanes3 slid = plus(corner, scale(k, s));
        // The vertex: the sprite's position plus the corner, then its colour, one vertex a
        // register after the transpose.
        __m128 vx = add(position.x, slid.x);
        __m128 vy = add(position.y, slid.y);
        __m128 vz = add(position.z, slid.z);
        __m128 vc = colours;
        _MM_TRANSPOSE4_PS(vx, vy, vz, vc);
        const __m128 vertices[4] = {vx, vy, vz, vc};
        for (unsigned int j = 0; j < count; ++j) {
            float* out = outs[j] + c * 6;
            _mm_storeu_ps(out, vertices[j]);
            std::memcpy(out + 4, uvs[j][c], sizeof(uvs[j][c]));
        }
    }
}

void SpriteSet::endSprites()
{
    flushPendingBillboards();
    if (mLockPtr) {
        mMainBuf->unlock();
        mLockPtr = nullptr;
    }
}

bool SpriteSet::spriteVisible(Ogre::Camera* camera, const Sprite& sprite) const
{
    if (!mCullIndividual) {
        return true;
    }
    if (!sprite.mVisible) {
        return false;
    }
    if (!camera) {
        return true;
    }
    const Ogre::Vector3& position = sprite.mPosition;
    Ogre::Vector3 centre(position.x, position.y + sprite.mOrigin.y, position.z);
    if (!mWorldSpace) {
        centre = _getParentNodeFullTransform() * centre;
    }
    const float width = sprite.mOwnDimensions ? sprite.mWidth : mDefaultWidth;
    const float height = sprite.mOwnDimensions ? sprite.mHeight : mDefaultHeight;
    return camera->isVisible(Ogre::Sphere(centre, std::max(sprite.mOrigin.x + width, height)));
}

void SpriteSet::genSpriteAxes(Ogre::Vector3* x, Ogre::Vector3* y, const Sprite* sprite)
{
    if (mAccurateFacing && !mNormalBillboard && sprite &&
        (mBillboardType == Ogre::BBT_POINT || mBillboardType == Ogre::BBT_ORIENTED_COMMON ||
         mBillboardType == Ogre::BBT_ORIENTED_SELF)) {
        mCamDir = (sprite->mPosition - mCamPos).normalisedCopy();
    }
    const Ogre::Vector3 spriteDirection = sprite ? sprite->mDirection : Ogre::Vector3::ZERO;
    switch (mBillboardType) {
    case Ogre::BBT_POINT:
        if (mAccurateFacing) {
            *y = mCamQ * Ogre::Vector3::UNIT_Y;
            *x = mCamDir.crossProduct(*y).normalisedCopy();
            *y = x->crossProduct(mCamDir);
        } else {
            *x = mCamQ * Ogre::Vector3::UNIT_X;
            *y = mCamQ * Ogre::Vector3::UNIT_Y;
        }
        break;
    case Ogre::BBT_ORIENTED_COMMON:
        *y = mCommonDirection;
        if (mNormalBillboard && mCamQ.getPitch(true) <= kSteepPitch + kSteepPitchTolerance) {
            // A camera looking steeply down would see an upright figure foreshortened to
            // a sliver; past that pitch the figure leans back to keep facing it.
            *y = (mCamQ * Ogre::Quaternion(Ogre::Degree(60.0f), Ogre::Vector3::UNIT_X)) * mCommonDirection;
        }
        *x = mCamDir.crossProduct(*y).normalisedCopy();
        break;
    case Ogre::BBT_ORIENTED_SELF:
        *y = spriteDirection;
        *x = mCamDir.crossProduct(*y).normalisedCopy();
        break;
    case Ogre::BBT_PERPENDICULAR_COMMON:
        *x = mCommonUpVector.crossProduct(mCommonDirection);
        *y = mCommonDirection.crossProduct(*x);
        break;
    case Ogre::BBT_PERPENDICULAR_SELF:
        *x = mCommonUpVector.crossProduct(spriteDirection).normalisedCopy();
        *y = spriteDirection.crossProduct(*x);
        break;
    }
}

void SpriteSet::genVertOffsets(float width, float height, const Ogre::Vector3& x, const Ogre::Vector3& y,
                               Ogre::Vector3* destination, const Sprite* sprite) const
{
    const Ogre::Vector2 origin = sprite ? sprite->mOrigin : Ogre::Vector2(0.5f * width, height);
    if (mNormalBillboard && sprite) {
        storeCorners(normalBillboardCorners(FacingView{mCamRight, mCamUp, mCamPos, mCamDir, 2 * mNearClip},
                                            width, height, x, y, origin, sprite->mPosition, sprite->mZOffset,
                                            sprite->mUnderGroundHeight),
                     destination);
        return;
    }
    const Float3 left = -origin.x * Float3(x);
    const Float3 right = (width - origin.x) * Float3(x);
    const Float3 top = origin.y * Float3(y);
    const Float3 bottom = -(height - origin.y) * Float3(y);
    destination[0] = (top + left).vector();
    destination[1] = (top + right).vector();
    destination[2] = (bottom + left).vector();
    destination[3] = (bottom + right).vector();
}

void SpriteSet::genVertices(const Ogre::Vector3* offsets, const Sprite& sprite)
{
    const Ogre::uint32 colour = packedColour(sprite);
    const Ogre::FloatRect rect = textureRect(sprite);

    float* out = mLockPtr;
    auto writeVertex = [&out, colour](const Float3& position, float u, float v, bool withUv) {
        *out++ = position.x;
        *out++ = position.y;
        *out++ = position.z;
        std::memcpy(out, &colour, sizeof(colour));
        ++out;
        if (withUv) {
            *out++ = u;
            *out++ = v;
        }
    };

    const Float3 position(sprite.mPosition);
    if (mPointRendering) {
        writeVertex(position, 0, 0, false);
        mLockPtr = out;
        return;
    }
    const Ogre::Vector2 plainUv[4] = {
        {rect.left, rect.top}, {rect.right, rect.top}, {rect.left, rect.bottom}, {rect.right, rect.bottom}};
    if (mAllDefaultRotation || sprite.mRotation == Ogre::Radian(0)) {
        for (int i = 0; i < 4; ++i) {
            writeVertex(position + offsets[i], plainUv[i].x, plainUv[i].y, true);
        }
    } else if (mRotationType == Ogre::BBR_TEXCOORD) {
        const float mu = (rect.left + rect.right) * 0.5f;
        const float mv = (rect.top + rect.bottom) * 0.5f;
        const float hu = (rect.right - rect.left) * 0.5f;
        const float hv = (rect.bottom - rect.top) * 0.5f;
        const float c = Ogre::Math::Cos(sprite.mRotation);
        const float s = Ogre::Math::Sin(sprite.mRotation);
        writeVertex(position + offsets[0], mu - c * hu + s * hv, mv - s * hu - c * hv, true);
        writeVertex(position + offsets[1], mu + c * hu + s * hv, mv + s * hu - c * hv, true);
        writeVertex(position + offsets[2], mu - c * hu - s * hv, mv - s * hu + c * hv, true);
        writeVertex(position + offsets[3], mu + c * hu - s * hv, mv + s * hu + c * hv, true);
    } else {
        const Ogre::Vector3 axis =
            (offsets[3] - offsets[0]).crossProduct(offsets[2] - offsets[1]).normalisedCopy();
        const Ogre::Quaternion turn(sprite.mRotation, axis);
        for (int i = 0; i < 4; ++i) {
            writeVertex(position + Float3(turn * offsets[i]), plainUv[i].x, plainUv[i].y, true);
        }
    }
    mLockPtr = out;
}

// --- Buffers ----------------------------------------------------------------------------

void SpriteSet::_createBuffers()
{
    if (mPointRendering && mBillboardType != Ogre::BBT_POINT) {
        Ogre::LogManager::getSingleton().logMessage(
            "Warning: SpriteSet " + mName +
            " has point rendering enabled but is using a type other than BBT_POINT, this may not give you "
            "the results you expect.");
    }
    // Nothing can be drawn from an empty pool, and the renderer rejects empty buffers.
    if (mPoolSize == 0) {
        return;
    }
    mVertexData = OGRE_NEW Ogre::VertexData();
    mVertexData->vertexCount = mPointRendering ? mPoolSize : mPoolSize * kQuadVertices;
    mVertexData->vertexStart = 0;
    Ogre::VertexDeclaration* declaration = mVertexData->vertexDeclaration;
    size_t offset = 0;
    offset += declaration->addElement(0, offset, Ogre::VET_FLOAT3, Ogre::VES_POSITION).getSize();
    offset += declaration->addElement(0, offset, Ogre::VET_UBYTE4_NORM, Ogre::VES_DIFFUSE).getSize();
    if (!mPointRendering) {
        declaration->addElement(0, offset, Ogre::VET_FLOAT2, Ogre::VES_TEXTURE_COORDINATES, 0);
    }
    mMainBuf = Ogre::HardwareBufferManager::getSingleton().createVertexBuffer(
        declaration->getVertexSize(0), mVertexData->vertexCount,
        Ogre::HardwareBuffer::HBU_DYNAMIC_WRITE_ONLY_DISCARDABLE);
    mVertexData->vertexBufferBinding->setBinding(0, mMainBuf);

    if (!mPointRendering) {
        mIndexData = OGRE_NEW Ogre::IndexData();
        mIndexData->indexStart = 0;
        mIndexData->indexCount = static_cast<size_t>(mPoolSize) * kQuadIndices;
        // Past 16,384 sprites the quads' vertex numbers no longer fit in 16 bits.
        const bool wide = mPoolSize > kMaxSprites16BitIndices;
        mIndexData->indexBuffer = Ogre::HardwareBufferManager::getSingleton().createIndexBuffer(
            wide ? Ogre::HardwareIndexBuffer::IT_32BIT : Ogre::HardwareIndexBuffer::IT_16BIT,
            mIndexData->indexCount, Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY);
        Ogre::HardwareBufferLockGuard lock(mIndexData->indexBuffer, Ogre::HardwareBuffer::HBL_DISCARD);
        const Ogre::uint32 pattern[kQuadIndices] = {0, 2, 1, 1, 2, 3};
        auto* narrow = static_cast<Ogre::uint16*>(lock.pData);
        auto* broad = static_cast<Ogre::uint32*>(lock.pData);
        for (Ogre::uint32 slot = 0; slot < mPoolSize; ++slot) {
            for (unsigned i = 0; i < kQuadIndices; ++i) {
                const Ogre::uint32 index = slot * kQuadVertices + pattern[i];
                if (wide) {
                    *broad++ = index;
                } else {
                    *narrow++ = static_cast<Ogre::uint16>(index);
                }
            }
        }
    }
    mBuffersCreated = true;
}

void SpriteSet::_destroyBuffers()
{
    // Sprites waiting for their vertices would write into the buffer being let go.
    mPendingCount = 0;
    OGRE_DELETE mVertexData;
    mVertexData = nullptr;
    OGRE_DELETE mIndexData;
    mIndexData = nullptr;
    mMainBuf.reset();
    mBuffersCreated = false;
}

// --- Renderable -------------------------------------------------------------------------

const Ogre::AxisAlignedBox& SpriteSet::getBoundingBox() const
{
    return mAABB;
}

float SpriteSet::getBoundingRadius() const
{
    return mBoundingRadius;
}

Ogre::uint32 SpriteSet::getTypeFlags() const
{
    return Ogre::SceneManager::FX_TYPE_MASK;
}

void SpriteSet::visitRenderables(Ogre::Renderable::Visitor* visitor, bool)
{
    visitor->visit(this, 0, false);
}

const Ogre::MaterialPtr& SpriteSet::getMaterial() const
{
    return mMaterial;
}

void SpriteSet::getRenderOperation(Ogre::RenderOperation& op)
{
    op.vertexData = mVertexData;
    if (!mVertexData) {
        return;
    }
    op.vertexData->vertexStart = 0;
    if (mPointRendering) {
        op.operationType = Ogre::RenderOperation::OT_POINT_LIST;
        op.useIndexes = false;
        op.indexData = nullptr;
        op.vertexData->vertexCount = mNumVisible;
    } else {
        op.operationType = Ogre::RenderOperation::OT_TRIANGLE_LIST;
        op.useIndexes = true;
        op.vertexData->vertexCount = mNumVisible * kQuadVertices;
        op.indexData = mIndexData;
        op.indexData->indexCount = mNumVisible * kQuadIndices;
        op.indexData->indexStart = 0;
    }
}

void SpriteSet::getWorldTransforms(Ogre::Matrix4* xform) const
{
    if (mWorldSpace) {
        *xform = Ogre::Matrix4::IDENTITY;
    } else {
        *xform = _getParentNodeFullTransform();
    }
}

Ogre::Real SpriteSet::getSquaredViewDepth(const Ogre::Camera* camera) const
{
    return mParentNode ? mParentNode->getSquaredViewDepth(camera) : 0.0f;
}

const Ogre::LightList& SpriteSet::getLights() const
{
    return queryLights();
}

// --- Factory ----------------------------------------------------------------------------

const std::string SpriteSetFactory::FACTORY_TYPE_NAME = "SpriteSet";

Ogre::MovableObject* SpriteSetFactory::createInstanceImpl(const Ogre::String& name,
                                                          const Ogre::NameValuePairList* params)
{
    unsigned int poolSize = 0;
    bool externalData = false;
    if (params) {
        auto found = params->find("poolSize");
        if (found != params->end()) {
            poolSize = Ogre::StringConverter::parseUnsignedInt(found->second);
        }
        found = params->find("externalData");
        if (found != params->end()) {
            externalData = Ogre::StringConverter::parseBool(found->second);
        }
    }
    if (poolSize > 0) {
        return OGRE_NEW SpriteSet(name, poolSize, externalData);
    }
    return OGRE_NEW SpriteSet(name, 20, false);
}

const Ogre::String& SpriteSetFactory::getType() const
{
    return FACTORY_TYPE_NAME;
}

void SpriteSetFactory::destroyInstance(Ogre::MovableObject* object)
{
    OGRE_DELETE object;
}

} // namespace Kest
