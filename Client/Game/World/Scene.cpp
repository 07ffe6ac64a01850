/*
 * Brings one map into the engine's terrain scene and, while the object lives, turns keyboard and
 * mouse input into UI events, picks and camera moves. The constructor registers the listeners,
 * loads the terrain and creates the ray query; the destructor lets go of the camera first and then
 * undoes the rest. Mouse moves and presses go through pickAt, whose results feed the click
 * manager. The key and button handlers keep held flags and rotate bits, which mouseMoved reads to
 * choose between tilting, turning, zooming and scrolling. Each frame the observers are notified,
 * so one that follows the scene can pick up the scroll values.
 */
#include "Scene.h"

#include "CameraControl.h"
#include "EngineLog.h"
#include "GUICompat.h"
#include "MainWindow.h"
#include "QOREngine.h"
#include "TerraRaySceneQuery.h"
#include "WindowUtils.h"
#include "WorldScene.h"

#include <CEGUI/CEGUI.h>
#include <OgreCamera.h>
#include <OgreMaterialManager.h>
#include <OgreRenderWindow.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <OgreTextureManager.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

const char* const Scene::kKeyListener = "!SceneKey";
const char* const Scene::kMouseListener = "SceneMouse";

namespace {

// Cells of the walk grid are 32 units square.
constexpr float kCellScale = 0.03125f;
// The ground point is drawn back from the edge the ray met, so that it lies inside the cell.
constexpr float kEdgeNudge = 0.01f;
// The steps are per unit of relative motion, not per event: a wheel reading of 120 moves the
// camera 120 * 0.5 = 60 units, and a drag of 10 pixels turns it 5 degrees.
constexpr float kWheelStep = 0.5f;
constexpr float kDragZoomStep = 3.0f;
constexpr float kPitchStep = 0.05f;
constexpr float kYawStep = 0.5f;
// The smoothing of the game camera in a scene.
constexpr float kCameraBuff = 0.05f;
// Objects the picking ray sees.
constexpr Ogre::uint32 kPickMask = 3;
// The height kind that also counts walk cells (kinds up to 2) as ground.
constexpr Kest::TileGroup::UnMoveAbleEmun kWalkCells = 2;

// Outlives each scene, so later maps skip the initialisation. It is set after the call, so if that
// throws, the next scene tries again.
bool resourcesInitialised = false;

// Without an event manager the event is dropped silently, so the handlers need no check of their
// own.
void fire(const std::string& name, const DynamicProperty& args = DynamicProperty())
{
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent(name, args, true);
    }
}

Kest::InputManager* input()
{
    return Kest::InputManager::getSingletonPtr();
}

// The event's own device comes first; the cast gives null for a missing or different device, and
// then the input manager's keyboard is used. The result can still be null, so callers test it.
OIS::Keyboard* keyboardOf(const OIS::KeyEvent& e)
{
    if (auto* keyboard = dynamic_cast<OIS::Keyboard*>(const_cast<OIS::Object*>(e.device))) {
        return keyboard;
    }
    return input() ? input()->getKeyboard() : nullptr;
}

// While this is true the letter hot keys stay quiet, so that typing a name does not open dialogs.
// Without a main window it is false and the hot keys work.
bool imeOn()
{
    const MainWindow* window = MainWindow::getSingletonPtr();
    return window && window->imeEnabled;
}

std::int64_t whole(int value)
{
    return static_cast<std::int64_t>(value);
}

// Enter opens the chat unless a dialog is modal or a text box already takes the typing.
bool chatMayOpen()
{
    if (!CEGUI::System::getSingletonPtr()) {
        return true;
    }
    const CEGUI::GUIContext& gui = Kest::GUICompat::context();
    if (gui.getModalWindow()) {
        return false;
    }
    // The sheet answers itself when it is active and none of its children is.
    const CEGUI::Window* sheet = gui.getRootWindow();
    // An active child alone does not block the chat: the input method must be on as well, which is
    // how a text box is told from a clicked button.
    const CEGUI::Window* active = sheet ? sheet->getActiveChild() : nullptr;
    return !(active && active != sheet && imeOn());
}

// A bitmask bit for each button that turns the camera.
unsigned rotateBit(OIS::MouseButtonID id)
{
    // Buttons get separate bits so they can be held and released independently: the right button
    // (id 1) gives 2, the button with id 3 gives 8.
    return 1u << static_cast<unsigned>(id);
}

} // namespace

Scene::Scene(const std::string& sceneFile)
{
    // Checked before anything is registered, so this throw has nothing to undo.
    terrain = WorldScene::engineScene();
    if (!terrain || !Ogre::Root::getSingletonPtr()) {
        throw std::runtime_error("no terrain scene to load \"" + sceneFile + "\" into");
    }
    if (!resourcesInitialised) {
        Ogre::ResourceGroupManager::getSingleton().initialiseAllResourceGroups();
        resourcesInitialised = true;
    }
    // Set before the load starts, because the terrain reports its progress to this listener from
    // inside the calls below.
    terrain->mLoadListener = this;
    if (Kest::InputManager* manager = input()) {
        manager->addKeyListener(this, kKeyListener);
        manager->addMouseListener(this, kMouseListener, false);
    }
    Ogre::Root::getSingleton().addFrameListener(this);
    // A constructor that throws gets no destructor call, so the handler below must take back each
    // registration itself. Otherwise the input manager, the root and the terrain would keep
    // pointers to a scene that no longer exists.
    try {
        terrain->prepareWorldGeometry(sceneFile);
        terrain->buildWorldGeometry();
        terrain->setWorldGeometryVisiable(true);

        DynamicProperty miniMap;
        miniMap.set("filename", PropertyValue(sceneFile));
        miniMap.set("width", PropertyValue(static_cast<double>(terrain->mFloor.Width())));
        miniMap.set("height", PropertyValue(static_cast<double>(terrain->mFloor.Height())));
        fire("UI_ChangeMiniMap", miniMap);

        camera = CameraControl::getSingletonPtr();
        if (camera) {
            camera->setMoveRange(terrain->mCameraCtrl.getMoveRange());
            camera->setBuffMode(kCameraBuff);
        } else {
            Kest::engineLog("[Scene]\tno game camera: the map is shown without one");
        }
        // The ray and mask given here only serve to create the query; pickAt sets both again
        // before each execution.
        rayQuery = terrain->createRayQuery(Ogre::Ray(Ogre::Vector3::ZERO, Ogre::Vector3::NEGATIVE_UNIT_Y),
                                           0xFFFFFFFF);
        static_cast<Kest::TerraRaySceneQuery*>(rayQuery)->setCheckMoveAbleHight(kWalkCells);
        clickManager.init(this);
        resetCamera();
    } catch (...) {
        // Null when the load failed before the query was made.
        if (rayQuery) {
            terrain->destroyQuery(rayQuery);
            rayQuery = nullptr;
        }
        terrain->mLoadListener = nullptr;
        terrain->destroyWorldGeometry();
        if (Kest::InputManager* manager = input()) {
            manager->removeKeyListener(kKeyListener);
            manager->removeMouseListener(kMouseListener);
        }
        Ogre::Root::getSingleton().removeFrameListener(this);
        throw;
    }
}

Scene::~Scene()
{
    // A camera that follows the drag stops with the scene. The game may have ended its camera
    // first (the director, and with it the city, goes after it), so ask for the one alive.
    CameraControl* current = CameraControl::getSingletonPtr();
    // The cast matters: with several base classes, the Observable part can have a different
    // address from the scene itself. A camera that follows something else is left alone.
    if (current && current->getObservable() == static_cast<Cortex::Observable*>(this)) {
        current->detachEntity();
    }
    terrain->mLoadListener = nullptr;
    terrain->destroyWorldGeometry();
    // Measured after the geometry is gone, so that what only this map used is already
    // unreferenced. Materials are unloaded before textures because a loaded material can hold
    // references to its textures. Where the process status cannot be read the figure is 0 and
    // nothing is unloaded.
    if (processPrivateBytes() > kUnloadAbove) {
        Ogre::ResourceGroupManager::getSingleton().unloadUnreferencedResourcesInGroup(
            Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME, true);
        Ogre::MaterialManager::getSingleton().unloadUnreferencedResources(true);
        Ogre::TextureManager::getSingleton().unloadUnreferencedResources(true);
    }
    terrain->destroyQuery(rayQuery);
    if (Kest::InputManager* manager = input()) {
        manager->removeKeyListener(kKeyListener);
        manager->removeMouseListener(kMouseListener);
    }
    if (Ogre::Root* root = Ogre::Root::getSingletonPtr()) {
        root->removeFrameListener(this);
    }
}

// Runs inside the constructor's load, when camera and rayQuery are still null; an input handler
// reached from here has to cope with that, as pickAt does by testing both.
void Scene::onLoading(int)
{
    pumpMessages();
}

// ---- keys ---------------------------------------------------------------------------------

Kest::InputResult Scene::keyPressed(const OIS::KeyEvent& e)
{
    const bool letters = !imeOn();
    switch (e.key) {
    case OIS::KC_LCONTROL:
        leftControlHeld = true;
        break;
    case OIS::KC_LSHIFT:
        leftShiftHeld = true;
        break;
    case OIS::KC_LMENU:
        fire("LMenuPressed");
        break;
    case OIS::KC_C: {
        const OIS::Keyboard* keyboard = keyboardOf(e);
        // Either source is enough: the flag follows the key events this scene has received, while
        // the device knows the current state. Control+C therefore does not open the character
        // dialog.
        const bool control = leftControlHeld || (keyboard && keyboard->isKeyDown(OIS::KC_LCONTROL));
        if (letters && !control) {
            DynamicProperty tab;
            tab.set("Tab", PropertyValue("tabEquip"));
            fire("UI_OpenCharactersDlg", tab);
        }
        break;
    }
    case OIS::KC_T:
    case OIS::KC_O:
        if (letters) {
            DynamicProperty tab;
            tab.set("Tab", PropertyValue(e.key == OIS::KC_T ? "tabAI" : "tabSkill"));
            fire("UI_OpenCharactersDlg", tab);
        }
        break;
    case OIS::KC_B:
    case OIS::KC_M:
    case OIS::KC_F:
    case OIS::KC_S:
    case OIS::KC_Q:
    case OIS::KC_A:
    case OIS::KC_G: {
        static const std::pair<OIS::KeyCode, const char*> kDialogs[] = {
            {OIS::KC_B, "UI_ClickInventoryButton"}, {OIS::KC_M, "UI_Show_BigMap"},
            {OIS::KC_F, "UI_ClickMailButton"},      {OIS::KC_S, "UI_OpenStoreDialog"},
            {OIS::KC_Q, "UI_OpenQuestDialog"},      {OIS::KC_A, "UI_OpenArmyDialog"},
            {OIS::KC_G, "UI_OpenForgeDialog"}};
        // A key needs both a case label above and a row in this table; with a label alone it would
        // do nothing.
        for (const auto& [key, event] : kDialogs) {
            if (letters && key == e.key) {
                fire(event);
            }
        }
        break;
    }
    case OIS::KC_R:
        if (letters) {
            DynamicProperty rank;
            rank.set("type", PropertyValue("ladder1"));
            rank.set("page", PropertyValue(1.0));
            fire("UI_OpenRankDialog", rank);
        }
        break;
    case OIS::KC_ESCAPE:
        closeTopWindow();
        break;
    case OIS::KC_INSERT:
        fire("Logic_SitActionEntity");
        break;
    case OIS::KC_RETURN:
    case OIS::KC_NUMPADENTER: {
        const OIS::Keyboard* keyboard = keyboardOf(e);
        // Alt+Enter is tested first, so it switches the screen mode even while a modal dialog or
        // text box would keep the chat closed. Opening the chat is the one path that reports the
        // key as handled.
        if (keyboard && keyboard->isModifierDown(OIS::Keyboard::Alt)) {
            toggleFakeFullScreen();
        } else if (chatMayOpen()) {
            fire("UI_EnterChat");
            return Kest::InputResult::Handled;
        }
        break;
    }
    default:
        break;
    }
    return Kest::InputResult::NotHandled;
}

Kest::InputResult Scene::keyReleased(const OIS::KeyEvent& e)
{
    if (e.key == OIS::KC_LCONTROL) {
        leftControlHeld = false;
    } else if (e.key == OIS::KC_LSHIFT) {
        leftShiftHeld = false;
    } else if (e.key == OIS::KC_LMENU) {
        fire("LMenuReleased");
    }
    return Kest::InputResult::NotHandled;
}

// ---- mouse --------------------------------------------------------------------------------

bool Scene::overOpaqueWindow()
{
    if (!CEGUI::System::getSingletonPtr()) {
        return false;
    }
    // Windows that pass the mouse through count as open scene, and so does having no GUI or no
    // window under the cursor.
    const CEGUI::Window* under = Kest::GUICompat::context().getWindowContainingMouse();
    return under && !under->isMousePassThroughEnabled();
}

// Casts a ray from the camera through the pixel, keeps everything it met in hitList and derives
// the ground point and cell from the nearest terrain hit. If the camera, query, engine or window
// size is missing, the old hit list stays too; if the ray merely misses the terrain, the hit list
// is already the new one.
bool Scene::pickAt(int x, int y, bool moveAbleCheck)
{
    Kest::QOREngine* engine = Kest::QOREngine::getSingletonPtr();
    if (!camera || !camera->getCamera() || !rayQuery || !engine) {
        return false;
    }
    const Ogre::RenderWindow& window = engine->GetWindow();
    if (window.getWidth() == 0 || window.getHeight() == 0) {
        return false;
    }
    // The camera wants fractions of the viewport, so pixel 512 in a window 1024 wide becomes 0.5.
    // The casts avoid an integer division, which would give 0.
    const Ogre::Ray ray = camera->getCamera()->getCameraToViewportRay(
        static_cast<float>(x) / static_cast<float>(window.getWidth()),
        static_cast<float>(y) / static_cast<float>(window.getHeight()));
    rayQuery->setRay(ray);
    static_cast<Kest::TerraRaySceneQuery*>(rayQuery)->setCheckMoveAbleHight(moveAbleCheck ? kWalkCells : 0);
    // Sorting makes the first world fragment in the list the nearest one, which the loop below
    // relies on; the limit of 0 means no limit on results.
    rayQuery->setSortByDistance(true, 0);
    rayQuery->setQueryMask(kPickMask);
    hitList = rayQuery->execute();

    const Ogre::SceneQuery::WorldFragment* ground = nullptr;
    for (const Ogre::RaySceneQueryResultEntry& hit : hitList) {
        if (hit.worldFragment) {
            ground = hit.worldFragment;
            break;
        }
    }
    if (!ground) {
        return false;
    }
    const Ogre::Vector3& p = ground->singleIntersection;
    // Usually takes off 0.02 in two steps, the second only while the value stays above 0.01. A hit
    // at exactly 64 becomes 63.98 and falls in cell 1 instead of cell 2.
    auto nudge = [](float v) {
        v -= kEdgeNudge;
        return v > kEdgeNudge ? v - kEdgeNudge : v;
    };
    groundPoint = Ogre::Vector3(nudge(p.x), p.y, nudge(p.z));
    auto cell = [](float v, float tiles) {
        const float c = std::floor(v * kCellScale);
        // A hit at 0 is nudged to -0.01, which floors to -1, so the lower bound brings it back to
        // cell 0.
        return c < 0.0f ? 0.0f : (c >= tiles ? tiles : c);
    };
    cellX = cell(groundPoint.x, static_cast<float>(terrain->mFloor.Width()));
    cellZ = cell(groundPoint.z, static_cast<float>(terrain->mFloor.Height()));
    return true;
}

// Callers make sure there is a camera and clamp the distance beforehand; neither is checked here.
void Scene::zoomTo(float distance)
{
    camera->moveFar(distance, Ogre::Node::TS_WORLD);
    camera->notifyCameraChanged(false);
}

// The stored angles are reset even without a camera. No change is announced here, so mousePressed
// does that itself after the call.
void Scene::resetCamera()
{
    pitchDegrees = kHomePitch;
    yawDegrees = kHomeYaw;
    if (!camera) {
        return;
    }
    camera->yaw(Ogre::Degree(yawDegrees), Ogre::Node::TS_WORLD);
    camera->pitch(Ogre::Degree(pitchDegrees), Ogre::Node::TS_WORLD);
    camera->moveFar(kHomeDistance, Ogre::Node::TS_WORLD);
}

Kest::InputResult Scene::mouseMoved(const OIS::MouseEvent& e)
{
    const OIS::MouseState& state = e.state;
    // A wheel event is handled alone: it neither picks nor drags.
    if (state.Z.rel != 0) {
        if (!camera) {
            return Kest::InputResult::NotHandled;
        }
        const float d = camera->getFar();
        const float wheel = static_cast<float>(state.Z.rel);
        // Scrolling forward brings the camera nearer. A reading of 120 at distance 1500 gives
        // 1440; at 1230 the result 1170 is raised to 1200.
        if (wheel > 0 && d > kNearest) {
            zoomTo(std::max(d - wheel * kWheelStep, kNearest));
        } else if (wheel < 0 && d < kWheelOutBelow) {
            zoomTo(std::min(d - wheel * kWheelStep, kFarthest));
        }
        return Kest::InputResult::NotHandled;
    }
    // The result is ignored on purpose: hovering needs the hit list, which can hold objects even
    // where the ray meets no terrain. While the left button is held, walk cells are not counted as
    // ground.
    pickAt(state.X.abs, state.Y.abs, !leftButtonHeld);
    if (overOpaqueWindow()) {
        return Kest::InputResult::NotHandled;
    }
    DynamicProperty hover;
    hover.set("screenX", PropertyValue(whole(state.X.abs)));
    hover.set("screenY", PropertyValue(whole(state.Y.abs)));
    clickManager.onHover(hitList, hover);

    // Turning takes precedence over scrolling. With Shift the drag only tilts; without it the drag
    // turns, and Control adds zoom from the vertical part of the same move.
    if (rotateButtons != 0 && camera) {
        if (leftShiftHeld) {
            const float dy = static_cast<float>(state.Y.rel);
            if ((dy > 0 && pitchDegrees >= kPitchLow) || (dy < 0 && pitchDegrees <= kPitchHigh)) {
                // Moving down by 20 takes the pitch from -45 to -46. The clamp keeps it between
                // -55 and -40 however fast the mouse moves.
                pitchDegrees = std::clamp(pitchDegrees - dy * kPitchStep, kPitchLow, kPitchHigh);
                camera->pitch(Ogre::Degree(pitchDegrees), Ogre::Node::TS_WORLD);
                camera->notifyCameraChanged(false);
            }
            return Kest::InputResult::NotHandled;
        }
        const float dx = static_cast<float>(state.X.rel);
        if (dx != 0) {
            yawDegrees -= dx * kYawStep;
            // The angle is wrapped by one full turn: at 45 degrees a move of 100 to the right
            // gives -5, stored as 355. The camera is given the whole angle, not the change.
            if (dx > 0 && yawDegrees < 0) {
                yawDegrees += 360;
            } else if (dx < 0 && yawDegrees > 360) {
                yawDegrees -= 360;
            }
            camera->yaw(Ogre::Degree(yawDegrees), Ogre::Node::TS_WORLD);
            camera->notifyCameraChanged(false);
        }
        if (leftControlHeld) {
            const float dy = static_cast<float>(state.Y.rel);
            const float d = camera->getFar();
            if (dy > 0 && d > kNearest) {
                zoomTo(std::max(d - dy * kDragZoomStep, kNearest));
            } else if (dy < 0 && d < kFarthest) {
                zoomTo(std::min(d - dy * kDragZoomStep, kFarthest));
            }
        }
    } else if (leftButtonHeld) {
        // Each move replaces the pair instead of adding to it.
        scrollX = -state.X.rel;
        scrollZ = -state.Y.rel;
    }
    return Kest::InputResult::NotHandled;
}

Kest::InputResult Scene::mousePressed(const OIS::MouseEvent& e, OIS::MouseButtonID id)
{
    // Returns before any button state is recorded, so a middle press never starts a drag.
    if (id == OIS::MB_Middle) {
        resetCamera();
        if (camera) {
            camera->notifyCameraChanged(false);
        }
        return Kest::InputResult::NotHandled;
    }
    if (id == OIS::MB_Left) {
        leftButtonHeld = true;
    } else {
        rotateButtons |= rotateBit(id);
    }
    // Moves and the release keep coming while the button is held, over windows too.
    receiveHandled = true;
    const OIS::MouseState& state = e.state;
    // The pick comes first in the condition, so the hit list is fresh even when a window then
    // swallows the click. The button state above is kept in both cases, because the release will
    // clear it.
    if (!pickAt(state.X.abs, state.Y.abs, true) || overOpaqueWindow()) {
        return Kest::InputResult::NotHandled;
    }
    DynamicProperty click;
    click.set("screenX", PropertyValue(whole(state.X.abs)));
    click.set("screenY", PropertyValue(whole(state.Y.abs)));
    // The "y" and "wy" fields carry the scene's z axis: first the cell, then the position in world
    // units.
    click.set("x", PropertyValue(static_cast<std::int64_t>(cellX)));
    click.set("y", PropertyValue(static_cast<std::int64_t>(cellZ)));
    click.set("wx", PropertyValue(static_cast<double>(groundPoint.x)));
    click.set("wy", PropertyValue(static_cast<double>(groundPoint.z)));
    click.set("button", PropertyValue(static_cast<std::int64_t>(id)));
    clickManager.onClick(hitList, click);
    return Kest::InputResult::NotHandled;
}

Kest::InputResult Scene::mouseReleased(const OIS::MouseEvent&, OIS::MouseButtonID id)
{
    if (id == OIS::MB_Left) {
        // The middle button is left out because its press set no bit. With bits 2 and 8 held,
        // releasing the right button leaves 8 and the camera keeps turning.
        leftButtonHeld = false;
    } else if (id != OIS::MB_Middle) {
        rotateButtons &= ~rotateBit(id);
    }
    receiveHandled = false;
    scrollX = 0;
    scrollZ = 0;
    return Kest::InputResult::NotHandled;
}

Kest::InputResult Scene::mouseDoubleClicked(const OIS::MouseEvent&, OIS::MouseButtonID)
{
    return Kest::InputResult::NotHandled;
}

bool Scene::frameRenderingQueued(const Ogre::FrameEvent&)
{
    // Returning true keeps the rendering loop running; false would ask Ogre to stop it.
    notify(0);
    return true;
}

// ---- memory -------------------------------------------------------------------------------

std::uint64_t Scene::privateBytes(const std::string& statusText)
{
    std::istringstream lines(statusText);
    std::string line;
    std::uint64_t total = 0;
    while (std::getline(lines, line)) {
        for (const char* field : {"RssAnon:", "VmSwap:"}) {
            // Adds the two fields, whichever order they come in: "RssAnon: 2048 kB" and "VmSwap:
            // 512 kB" give 2560 * 1024 = 2621440 bytes. A line whose number or unit does not read
            // as expected adds nothing.
            if (line.compare(0, std::char_traits<char>::length(field), field) != 0) {
                continue;
            }
            std::istringstream value(line.substr(std::char_traits<char>::length(field)));
            std::uint64_t amount = 0;
            std::string unit;
            if (value >> amount >> unit && unit == "kB") {
                total += amount * 1024;
            }
        }
    }
    return total;
}

std::uint64_t Scene::processPrivateBytes()
{
    std::ifstream status("/proc/self/status");
    std::ostringstream text;
    // If the file cannot be opened the text stays empty and the result is 0.
    text << status.rdbuf();
    return privateBytes(text.str());
}
