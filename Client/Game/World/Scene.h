#pragma once

#include "ClickManager.h"
#include "EventManager.h"
#include "InputManager.h"
#include "MouseView.h"
#include "Observable.h"
#include "TerraSceneManager.h"
#include "View.h"

#include <OgreFrameListener.h>
#include <OgreSceneQuery.h>
#include <OgreVector.h>

#include <cstdint>
#include <string>

class CameraControl;

// The view of one loaded map, city or battlefield: it loads the terrain into the engine's
// scene "KestSM", takes the keys before every other listener and turns hot keys into UI
// events, picks what lies under the cursor for hovers and clicks, and steers the game
// camera with the wheel and drags. Its observers hear once per frame, which lets a camera
// that follows the scene apply the drag. One exists at a time; main thread only.
class Scene : public View,
              public Kest::KeyListener,
              public Kest::MouseListener,
              public Ogre::FrameListener,
              public SafeSubscriber,
              public Cortex::Observable,
              public Kest::TerraSceneManager::TerraLoadListener {
public:
    static const char* const kKeyListener;   // "!SceneKey": sorts before every other name
    static const char* const kMouseListener; // "SceneMouse"

    // The camera's home view and the ranges of zoom and pitch.
    static constexpr float kHomeDistance = 1500.0f;
    static constexpr float kHomePitch = -45.0f;
    static constexpr float kHomeYaw = 45.0f;
    static constexpr float kNearest = 1200.0f;
    static constexpr float kFarthest = 1800.0f;
    // The wheel zooms out only while nearer than this (and then up to kFarthest).
    static constexpr float kWheelOutBelow = 1700.0f;
    static constexpr float kPitchLow = -55.0f;
    static constexpr float kPitchHigh = -40.0f;
    // Above this many private bytes, leaving a map unloads what nothing uses any more.
    static constexpr std::uint64_t kUnloadAbove = 1024000000ULL;

    // Loads the scene file; a file that does not load raises the scene manager's error.
    // Throws std::runtime_error without the engine's scene.
    explicit Scene(const std::string& sceneFile);
    ~Scene() override;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // The scene has no window of its own.
    CEGUI::Window* getRootWindow() override { return nullptr; }

    // The terrain's progress while it loads: the window stays responsive.
    void onLoading(int step) override;

    Kest::InputResult keyPressed(const OIS::KeyEvent& e) override;
    Kest::InputResult keyReleased(const OIS::KeyEvent& e) override;
    Kest::InputResult mouseMoved(const OIS::MouseEvent& e) override;
    Kest::InputResult mousePressed(const OIS::MouseEvent& e, OIS::MouseButtonID id) override;
    Kest::InputResult mouseReleased(const OIS::MouseEvent& e, OIS::MouseButtonID id) override;
    // The second press of a double click does nothing.
    Kest::InputResult mouseDoubleClicked(const OIS::MouseEvent& e, OIS::MouseButtonID id) override;

    bool frameRenderingQueued(const Ogre::FrameEvent& evt) override;

    // Picks at the window pixel: false when the ray meets no terrain (the ground point and
    // cell keep their values). The move-able check makes walk cells count as ground.
    bool pickAt(int x, int y, bool moveAbleCheck);

    float getPitch() const { return pitchDegrees; }
    float getYaw() const { return yawDegrees; }
    const Ogre::Vector3& getGroundPoint() const { return groundPoint; }
    float getCellX() const { return cellX; }
    float getCellZ() const { return cellZ; }
    const ClickManager::HitList& getHitList() const { return hitList; }
    ClickManager& getClickManager() { return clickManager; }
    MouseView& getMouseView() { return mouseView; }
    bool isRotating() const { return rotateButtons != 0; }
    bool isLeftButtonHeld() const { return leftButtonHeld; }

    // Private bytes of the process from the text of /proc/<pid>/status: its resident
    // anonymous memory and what of it is swapped out; 0 when neither is there.
    static std::uint64_t privateBytes(const std::string& statusText);
    static std::uint64_t processPrivateBytes();

    // The negated relative motion of the last move with the left button held; the camera
    // takes and clears it.
    int scrollX = 0;
    int scrollZ = 0;

private:
    // Sets the distance and queues the announcement.
    void zoomTo(float distance);
    void resetCamera();
    // The cursor is over a GUI window that keeps the mouse to itself.
    static bool overOpaqueWindow();

    Kest::TerraSceneManager* terrain = nullptr;
    CameraControl* camera = nullptr;
    Ogre::RaySceneQuery* rayQuery = nullptr;
    ClickManager::HitList hitList;
    ClickManager clickManager;
    // The cursor's look over what the scene shows, for as long as the scene lives.
    MouseView mouseView;
    Ogre::Vector3 groundPoint = Ogre::Vector3::ZERO;
    float cellX = 0.0f;
    float cellZ = 0.0f;
    float pitchDegrees = kHomePitch;
    float yawDegrees = kHomeYaw;
    bool leftControlHeld = false;
    bool leftShiftHeld = false;
    bool leftButtonHeld = false;
    // One bit per held button that turns the camera (any but left and middle); each clears
    // on its own release, so a side button cannot leave the camera turning.
    unsigned rotateButtons = 0;
};
