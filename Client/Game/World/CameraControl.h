#pragma once

#include "KestSingleton.h"
#include "Observable.h"
#include "TerraCamera.h"

#include <OgreMatrix4.h>
#include <OgreQuaternion.h>
#include <OgreVector.h>
#include <OgreWindowEventUtilities.h>

#include <functional>

class Scene;

// The game camera: the terrain camera controller that announces each change of the view as
// "MainCameraChanged", follows a character or the scene's drag scrolling, and keeps the
// sound listener where the camera is. The game holds the one instance from its start to its
// end; scenes find it as the singleton. Main thread only.
class CameraControl : public Kest::TerraCameraCtrl,
                      public Cortex::Observer,
                      public OgreBites::WindowEventListener,
                      public Kest::Singleton<CameraControl> {
public:
    // What to follow: 0 nothing, 1 a character, 2 the scene's drag.
    enum FollowMode { FollowNone = 0, FollowEntity = 1, FollowScene = 2 };

    // Where a followed character stands (x, z on the ground) and how high above the ground
    // to aim: half the height of its figure's click rectangle, 0 while it has no figure.
    struct FollowPoint {
        Ogre::Vector3 position = Ogre::Vector3::ZERO;
        float heightOffset = 0.0f;
    };
    // Asked on every position change of the followed character; the character fills it.
    typedef std::function<FollowPoint()> PositionSource;

    // Announces a change of the view, with an empty bag: the main camera is the view.
    static const char* const kChangedEvent; // "MainCameraChanged"

    CameraControl();
    ~CameraControl() override;
    CameraControl(const CameraControl&) = delete;
    CameraControl& operator=(const CameraControl&) = delete;

    // Follows the character: its changes of position (bit 2) move the camera target. Mode 1
    // puts the camera over it at once. Detach first when something else is followed.
    void attachEntity(Cortex::Observable& entity, PositionSource source, int mode = FollowEntity);
    // Follows the scene's drag scrolling (mode 2), applied on each of its frames.
    void attachEntity(Scene& scene);
    // Only while something is followed.
    void detachEntity();
    int getFollowMode() const { return followMode; }

    // Announces the camera's change: at once, or queued for after the frame.
    void notifyCameraChanged(bool immediate);

    void yaw(const Ogre::Radian& angle, Ogre::Node::TransformSpace space) override;
    void pitch(const Ogre::Radian& angle, Ogre::Node::TransformSpace space) override;

    void update(int changeBits) override;
    void windowResized(Ogre::RenderWindow* rw) override;

    // Where the sound listener was put last, and the way it faces.
    const Ogre::Vector3& getListenerPosition() const { return listenerPosition; }
    const Ogre::Vector3& getListenerDirection() const { return listenerDirection; }

protected:
    void positionChanged() override;

private:
    void placeListener(const Ogre::Vector3* position, const Ogre::Vector3* direction);

    int followMode = FollowNone;
    PositionSource followSource;
    Scene* followedScene = nullptr;
    Ogre::Vector3 listenerPosition = Ogre::Vector3::ZERO;
    Ogre::Vector3 listenerDirection = Ogre::Vector3::NEGATIVE_UNIT_Z;
};
