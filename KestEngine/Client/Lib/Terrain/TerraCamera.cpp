#include "TerraCamera.h"

#include "AssertionFailure.h"
#include "TerraSceneManager.h"

#include <OgreCamera.h>
#include <OgreRoot.h>
#include <OgreSceneNode.h>
#include <OgreViewport.h>

#include <cmath>

namespace Kest {

namespace {

const char* const kCameraNodeName = "CameraNode";
const char* const kPitchNodeName = "CameraPitchNode";
// Below this factor moves are immediate and the controller does not listen to frames.
constexpr float kNoBuff = 0.00001f;
// Squared distance under which easing has arrived.
constexpr float kArrived = 0.2f;
// Ranges narrower than this are clamped on one side only, by which side of left (top) +
// this margin the point lies.
constexpr float kRangeMargin = 128;

// The walk cell under world (x, z); cells are half a tile.
int cellKind(const TileFloor& floor, float x, float z)
{
    const Ogre::Vector2 tile = floor.convertWorldCoordToTile(x, z);
    const float cx = std::trunc(2 * tile.x);
    const float cy = std::trunc(2 * tile.y);
    if (cx < 0 || cy < 0 || cx > 65535 || cy > 65535) {
        return 3; // what the floor answers off its grid
    }
    return floor.getMoveAble(std::uint16_t(cx), std::uint16_t(cy)).kind;
}

// The camera keeps its distance as its own offset in the pitch node, so that the client's
// turns of the yaw and pitch nodes swing it around the target. Ogre 1.12 marks camera
// offsets as deprecated in favour of a node of their own, but still honours them.
void placeCamera(Ogre::Camera& camera, float distance)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    camera.setPosition(0, 0, distance);
#pragma GCC diagnostic pop
}

// Local space turns the node further; any other space sets an absolute angle.
void turn(Ogre::SceneNode& node, const Ogre::Vector3& axis, const Ogre::Radian& angle,
          Ogre::Node::TransformSpace space)
{
    if (space == Ogre::Node::TS_LOCAL) {
        node.rotate(axis, angle, space);
    } else {
        node.setOrientation(Ogre::Quaternion(angle, axis));
    }
}

void removeFrameListener(Ogre::FrameListener* listener)
{
    if (Ogre::Root* root = Ogre::Root::getSingletonPtr()) {
        root->removeFrameListener(listener);
    }
}

} // namespace

float calcCameraHeight(TerraSceneManager& scene, float x, float z, float previousHeight)
{
    constexpr int kSamples = 8;
    constexpr float kSpacing = 16;
    constexpr float kBowl = 256;
    const float base = cellKind(scene.mFloor, x, z) == 3 ? previousHeight : scene.getHeightAt(x, z, 2);
    float best = base;
    for (int i = -kSamples; i < kSamples; ++i) {
        for (int j = -kSamples; j < kSamples; ++j) {
            if (i == 0 && j == 0) {
                continue;
            }
            const float qx = x + kSpacing * float(i);
            const float qz = z + kSpacing * float(j);
            const float height = cellKind(scene.mFloor, qx, qz) == 3 ? base : scene.getHeightAt(qx, qz, 2);
            const float reach = kSpacing * std::sqrt(float(i * i + j * j));
            const float bar = kBowl - std::sqrt(kBowl * kBowl - reach * reach);
            if (height >= bar && height > best) {
                best = height;
            }
        }
    }
    return best;
}

TerraCameraCtrl::~TerraCameraCtrl()
{
    finalize();
}

void TerraCameraCtrl::initialize(Ogre::SceneNode* parent, Ogre::Camera* camera)
{
    KEST_CHECK(mCamera == NULL && "You already initialize once.");
    mCamera = camera;
    mCameraNode = parent->createChildSceneNode(kCameraNodeName, Ogre::Vector3::ZERO, Ogre::Quaternion::IDENTITY);
    mPitchNode = mCameraNode->createChildSceneNode(kPitchNodeName, Ogre::Vector3::ZERO, Ogre::Quaternion::IDENTITY);
    mPitchNode->attachObject(mCamera);
    mTarget = mCameraNode->getPosition();
    pitch(Ogre::Degree(-45), Ogre::Node::TS_LOCAL);
    moveFar(mFar, Ogre::Node::TS_WORLD);
    setViewRange(mViewRange, Ogre::Degree(mViewAngle));
}

void TerraCameraCtrl::finalize()
{
    if (mCamera) {
        if (mCamera->isAttached()) {
            mCamera->detachFromParent();
        }
        mCamera = nullptr;
        mCameraNode->removeAndDestroyAllChildren();
        mCameraNode->getParentSceneNode()->removeAndDestroyChild(kCameraNodeName);
        // The nodes are gone: later moves fail the node check instead of reaching them.
        mCameraNode = nullptr;
        mPitchNode = nullptr;
    }
    removeFrameListener(this);
}

void TerraCameraCtrl::_notifyWindowsResized()
{
    if (mCamera) {
        setViewRange(mViewRange, Ogre::Degree(mViewAngle));
    }
}

void TerraCameraCtrl::setViewRange(float range, Ogre::Degree angle)
{
    mViewAngle = angle.valueDegrees();
    mViewRange = range;
    // A camera not yet shown in a viewport has no height to fit: it keeps its field of view
    // until the next call (the window's resize notice makes one).
    if (!mCamera || !mCamera->getViewport()) {
        return;
    }
    const double distance = (range / 2.0) / std::tan(angle.valueRadians() / 2.0);
    const double pixels = mCamera->getViewport()->getActualHeight();
    mCamera->setFOVy(Ogre::Radian(Ogre::Real(2 * std::atan(pixels / (2 * distance)))));
}

void TerraCameraCtrl::setBuffMode(float factor)
{
    mBuffFactor = factor;
    if (factor > kNoBuff) {
        Ogre::Root::getSingleton().addFrameListener(this);
    } else {
        removeFrameListener(this);
    }
}

void TerraCameraCtrl::yaw(const Ogre::Radian& angle, Ogre::Node::TransformSpace space)
{
    KEST_CHECK(mCameraNode);
    turn(*mCameraNode, Ogre::Vector3::UNIT_Y, angle, space);
}

void TerraCameraCtrl::pitch(const Ogre::Radian& angle, Ogre::Node::TransformSpace space)
{
    KEST_CHECK(mPitchNode);
    turn(*mPitchNode, Ogre::Vector3::UNIT_X, angle, space);
}

void TerraCameraCtrl::moveOnTerra(float x, float z, Ogre::Node::TransformSpace space, float heightOffset,
                                  bool immediate)
{
    KEST_CHECK(mCameraNode);
    Ogre::Vector3 position(x, 0, z);
    if (space == Ogre::Node::TS_LOCAL) {
        position = mTarget + mCameraNode->getOrientation() * position;
        position.y = 0;
    }
    checkMoveRage(position);
    if (auto* terra = dynamic_cast<TerraSceneManager*>(mCameraNode->getCreator())) {
        mLastHeight = calcCameraHeight(*terra, position.x, position.z, mLastHeight);
        position.y = mLastHeight + heightOffset;
    }
    mTarget = position;
    if (mBuffFactor <= kNoBuff || immediate) {
        mCameraNode->setPosition(position);
        positionChanged();
    }
}

void TerraCameraCtrl::checkMoveRage(Ogre::Vector3& position) const
{
    position.x = position.x < mMoveRange.left + kRangeMargin ? std::max(position.x, mMoveRange.left)
                                                              : std::min(position.x, mMoveRange.right);
    position.z = position.z < mMoveRange.top + kRangeMargin ? std::max(position.z, mMoveRange.top)
                                                             : std::min(position.z, mMoveRange.bottom);
}

bool TerraCameraCtrl::frameRenderingQueued(const Ogre::FrameEvent& event)
{
    if (!mCameraNode) {
        return true;
    }
    const Ogre::Vector3 current = mCameraNode->getPosition();
    const Ogre::Vector3 left = mTarget - current;
    if (left.squaredLength() <= kArrived) {
        return true;
    }
    const double length = left.length();
    const double step = length - std::pow(double(mBuffFactor), double(event.timeSinceLastFrame)) * length;
    mCameraNode->setPosition(current + left / Ogre::Real(length) * Ogre::Real(step));
    positionChanged();
    return true;
}

void TerraCameraCtrl::moveFar(float distance, Ogre::Node::TransformSpace space)
{
    mFar = space == Ogre::Node::TS_LOCAL ? mFar + distance : distance;
    if (mCamera) {
        placeCamera(*mCamera, mFar);
    }
}

Ogre::Vector3 TerraCameraCtrl::getPosition() const
{
    KEST_CHECK(mCameraNode);
    return mCameraNode->getPosition();
}

Ogre::Quaternion TerraCameraCtrl::getOrientation() const
{
    KEST_CHECK(mCameraNode);
    return mCameraNode->getOrientation();
}

void TerraCameraCtrl::translate(const Ogre::Vector3& move, Ogre::Node::TransformSpace space)
{
    KEST_CHECK(mCameraNode);
    mCameraNode->translate(move, space);
}

void TerraCameraCtrl::translate(float x, float y, float z, Ogre::Node::TransformSpace space)
{
    translate(Ogre::Vector3(x, y, z), space);
}

} // namespace Kest
