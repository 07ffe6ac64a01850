/*
 * Ties the terrain camera to the thing it follows and to the sound listener. Attaching registers
 * this object as an observer; from then on update() turns the subject's reports into moves on the
 * terrain and then sets the listener's place, while yaw() and pitch() set its direction. A change
 * of position goes out through positionChanged() as a queued event. Without a camera and its node,
 * update() and the announcement do nothing.
 */
#include "CameraControl.h"

#include "AudioManager.h"
#include "EventManager.h"
#include "MainWindow.h"
#include "Scene.h"

#include <OgreCamera.h>
#include <OgreSceneNode.h>

const char* const CameraControl::kChangedEvent = "MainCameraChanged";

namespace {

// Bit of a character's position change.
constexpr int kPositionChanged = 2;
// At this distance a drag of one pixel moves the target two units; nearer, less.
constexpr float kDragDistance = 1800.0f;
constexpr float kDragScale = 2.0f;
// The ear sits above the target, higher as the camera draws back.
constexpr float kListenerLift = 50.0f;

} // namespace

CameraControl::CameraControl()
{
    if (MainWindow* window = MainWindow::getSingletonPtr()) {
        window->addWindowListener(this);
    }
}

CameraControl::~CameraControl()
{
    if (MainWindow* window = MainWindow::getSingletonPtr()) {
        window->removeWindowListener(this);
    }
    // Leaving the subject here keeps it from reporting to an observer that is being destroyed.
    if (getObservable()) {
        detachEntity();
    }
    // The base finalizes; by then this class's overrides are gone, which is what it expects.
}

void CameraControl::attachEntity(Cortex::Observable& entity, PositionSource source, int mode)
{
    followMode = mode;
    followSource = std::move(source);
    followedScene = nullptr;
    entity.attach(this);
    // This first jump uses height offset 0; the update() below repeats the move with the figure's
    // real offset and places the listener. In another mode neither move happens.
    if (mode == FollowEntity && followSource && mCamera) {
        const FollowPoint point = followSource();
        moveOnTerra(point.position.x, point.position.z, Ogre::Node::TS_WORLD, 0.0f, true);
    }
    update(kPositionChanged);
}

void CameraControl::attachEntity(Scene& scene)
{
    followMode = FollowScene;
    followSource = nullptr;
    followedScene = &scene;
    scene.attach(this);
    update(kPositionChanged);
}

void CameraControl::detachEntity()
{
    if (Cortex::Observable* subject = getObservable()) {
        subject->detach(this);
    }
    followMode = FollowNone;
    followSource = nullptr;
    followedScene = nullptr;
}

void CameraControl::notifyCameraChanged(bool immediate)
{
    if (!mCamera || !mCameraNode) {
        return;
    }
    // The node's derived transform must be current before the event, or a handler reading the
    // camera at once would still see the old view.
    mCameraNode->_update(true, false);
    // The announcement carries no camera: whoever follows the view reads the main camera
    // when it is told, and no event ever carries an address for a handler to follow.
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent(kChangedEvent, DynamicProperty(), immediate);
    }
}

void CameraControl::yaw(const Ogre::Radian& angle, Ogre::Node::TransformSpace space)
{
    TerraCameraCtrl::yaw(angle, space);
    if (mCamera) {
        // Read after the base has turned the camera, so the listener gets the new direction; the
        // null position leaves it where it is.
        const Ogre::Vector3 direction = mCamera->getDerivedDirection();
        placeListener(nullptr, &direction);
    }
}

void CameraControl::pitch(const Ogre::Radian& angle, Ogre::Node::TransformSpace space)
{
    TerraCameraCtrl::pitch(angle, space);
    if (mCamera) {
        const Ogre::Vector3 direction = mCamera->getDerivedDirection();
        placeListener(nullptr, &direction);
    }
}

void CameraControl::update(int changeBits)
{
    if (!mCamera || !mCameraNode) {
        return;
    }
    if (followMode == FollowEntity && (changeBits & kPositionChanged) && followSource) {
        const FollowPoint point = followSource();
        moveOnTerra(point.position.x, point.position.z, Ogre::Node::TS_WORLD, point.heightOffset, false);
    } else if (followMode == FollowScene && followedScene) {
        // The factor grows with the camera distance: at 900 it is 900 / 1800 * 2 = 1, so a scroll
        // of 10 moves the target 10 units.
        const float factor = getFar() / kDragDistance * kDragScale;
        const MainWindow* window = MainWindow::getSingletonPtr();
        Scene& scene = *followedScene;
        // While the window is inactive the scroll amounts stay in the scene and are applied by the
        // first update after it is active again.
        if (window && window->active && (scene.scrollX != 0 || scene.scrollZ != 0)) {
            moveOnTerra(float(scene.scrollX) * factor, float(scene.scrollZ) * factor, Ogre::Node::TS_LOCAL,
                        0.0f, false);
            // The drag is used up here; left standing, it would move the camera again on the next
            // update.
            scene.scrollX = 0;
            scene.scrollZ = 0;
        }
    }
    // Runs even when nothing moved. At a distance of 1800 the listener sits 1800 / 50 = 36 units
    // above the camera node.
    const Ogre::Vector3 position = mCameraNode->getPosition() + Ogre::Vector3(0, getFar() / kListenerLift, 0);
    placeListener(&position, nullptr);
}

void CameraControl::windowResized(Ogre::RenderWindow*)
{
    _notifyWindowsResized();
}

void CameraControl::positionChanged()
{
    notifyCameraChanged(false);
}

void CameraControl::placeListener(const Ogre::Vector3* position, const Ogre::Vector3* direction)
{
    // A null argument keeps the last value, because the audio manager is given both together.
    if (position) {
        listenerPosition = *position;
    }
    if (direction) {
        listenerDirection = *direction;
    }
    if (Kest::AudioManager* audio = Kest::AudioManager::getSingletonPtr()) {
        audio->setListener(listenerPosition, listenerDirection);
    }
}
