#pragma once

#include <OgreCommon.h>
#include <OgreFrameListener.h>
#include <OgreMath.h>
#include <OgreNode.h>
#include <OgreVector.h>

namespace Ogre {
class Camera;
class SceneNode;
} // namespace Ogre

namespace Kest {

class TerraSceneManager;

// A top-down game camera over the terrain: a yaw node that slides over the ground and a
// pitch node under it carrying the camera at a distance. Moves are kept inside a move
// range, lifted to the highest terrain around the target and, with a buff factor, eased
// over the following frames.
class TerraCameraCtrl : public Ogre::FrameListener {
public:
    TerraCameraCtrl() = default;
    TerraCameraCtrl(const TerraCameraCtrl&) = default;
    TerraCameraCtrl& operator=(const TerraCameraCtrl&) = default;
    ~TerraCameraCtrl() override;

protected:
    bool frameRenderingQueued(const Ogre::FrameEvent& event) override;
    // Called after every move of the yaw node by moveOnTerra or by easing.
    virtual void positionChanged() {}

public:
    // Re-applies the view range to the new viewport height (nothing without a camera).
    virtual void _notifyWindowsResized();
    // Builds "CameraNode" and its "CameraPitchNode" under the parent and attaches the camera;
    // once per controller until finalize.
    virtual void initialize(Ogre::SceneNode* parent, Ogre::Camera* camera);
    virtual void finalize();
    virtual void setMoveRange(const Ogre::FloatRect& range) { mMoveRange = range; }
    virtual Ogre::FloatRect getMoveRange() const { return mMoveRange; }
    // The field of view under which range world units at the view angle fill the viewport's
    // height at one unit per pixel.
    virtual void setViewRange(float range, Ogre::Degree angle);
    // f is the share of the distance left after one second; at or below 0.00001 moves are
    // immediate.
    virtual void setBuffMode(float factor);
    // Local space turns by the angle; any other space sets an absolute angle.
    virtual void yaw(const Ogre::Radian& angle, Ogre::Node::TransformSpace space);
    virtual void pitch(const Ogre::Radian& angle, Ogre::Node::TransformSpace space);
    virtual void moveOnTerra(float x, float z, Ogre::Node::TransformSpace space, float heightOffset,
                             bool immediate);
    // Local space adds to the distance; any other space sets it.
    virtual void moveFar(float distance, Ogre::Node::TransformSpace space);
    virtual Ogre::Vector3 getPosition() const;
    virtual void translate(const Ogre::Vector3& move, Ogre::Node::TransformSpace space);
    virtual void translate(float x, float y, float z, Ogre::Node::TransformSpace space);

    Ogre::Camera* getCamera() const { return mCamera; }
    Ogre::SceneNode* getCameraNode() const { return mCameraNode; }
    Ogre::Quaternion getOrientation() const;
    float getFar() const { return mFar; }

protected:
    void checkMoveRage(Ogre::Vector3& position) const;

    Ogre::Camera* mCamera = nullptr;
    Ogre::SceneNode* mCameraNode = nullptr;
    Ogre::SceneNode* mPitchNode = nullptr;
    Ogre::FloatRect mMoveRange{0, 0, 0, 0};
    float mFar = 1500;
    float mViewAngle = 15;
    float mViewRange = 600;
    float mLastHeight = 0;
    float mBuffFactor = 0;
    Ogre::Vector3 mTarget = Ogre::Vector3::ZERO;
};

// The camera height over (x, z): the highest terrain of 256 samples 16 units apart around
// it, where a sample counts only once it reaches a bar rising with its distance from the
// centre; unwalkable cells (kind 3) count as the centre's height, and an unwalkable centre
// keeps the previous height.
float calcCameraHeight(TerraSceneManager& scene, float x, float z, float previousHeight);

} // namespace Kest
