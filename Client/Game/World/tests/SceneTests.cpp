// The world scene in the real client under the test display: what the game root sets up of
// the scene (the game camera on the engine's main camera, stood in for), the sample city
// loaded by the scene through
// "KestSM", keys and the mouse through the input manager's listeners, picking of the
// ground and of a character, and a screenshot of the city through the game camera.
#include "ClientUnderTest.h"
#include "GameSceneStandIn.h"

#include "CameraControl.h"
#include "CharacterRig.h"
#include "ClickManager.h"
#include "GUICompat.h"
#include "IGameObject.h"
#include "SampleCity.h"
#include "Scene.h"
#include "WindowUtils.h"
#include "XKeys.h"

#include <CEGUI/CEGUI.h>
#include <OgreCamera.h>
#include <OgreImage.h>
#include <OgreRenderWindow.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <OgreSceneNode.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace City = QorContent::SampleCity;

const char* const kCityFile = City::FILE;

// Every event a scene or its click manager fires, in order, with its arguments.
struct EventLog : SafeSubscriber {
    EventLog()
    {
        for (const char* name :
             {"UI_ChangeMiniMap", "LMenuPressed", "LMenuReleased", "UI_OpenCharactersDlg",
              "UI_ClickInventoryButton", "UI_Show_BigMap", "UI_ClickMailButton", "UI_OpenStoreDialog",
              "UI_OpenQuestDialog", "UI_OpenArmyDialog", "UI_OpenForgeDialog", "UI_OpenRankDialog",
              "Logic_SitActionEntity", "UI_EnterChat", "UI_PerformClick", "UI_ClickEntities",
              "UI_HoverEntities", "Move", CameraControl::kChangedEvent}) {
            subscribeEvent(name, &EventLog::onEvent);
        }
    }
    int onEvent(const std::string& name, const DynamicProperty& args)
    {
        names.push_back(name);
        bags.push_back(args);
        return 0;
    }
    // The names, without the camera's announcements.
    std::vector<std::string> fired() const
    {
        std::vector<std::string> out;
        for (const std::string& name : names) {
            if (name != CameraControl::kChangedEvent) {
                out.push_back(name);
            }
        }
        return out;
    }
    const DynamicProperty* last(const std::string& name) const
    {
        for (std::size_t i = names.size(); i-- > 0;) {
            if (names[i] == name) {
                return &bags[i];
            }
        }
        return nullptr;
    }
    std::size_t count(const std::string& name) const { return std::count(names.begin(), names.end(), name); }
    void clear()
    {
        names.clear();
        bags.clear();
    }
    std::vector<std::string> names;
    std::vector<DynamicProperty> bags;
};

// The mouse at the window pixel (x, y): the devices count from the screen's corner. (An
// OIS event keeps a reference to its state, so the state lives in the caller.)
OIS::MouseState mouse(int x, int y, int relX = 0, int relY = 0, int relZ = 0)
{
    const Kest::InputManager& input = *Kest::InputManager::getSingletonPtr();
    OIS::MouseState state;
    state.X.abs = x + input.getLeft();
    state.Y.abs = y + input.getTop();
    state.X.rel = relX;
    state.Y.rel = relY;
    state.Z.rel = relZ;
    return state;
}

OIS::KeyEvent key(OIS::KeyCode code)
{
    return OIS::KeyEvent(nullptr, code, 0);
}

class SceneTest : public ::testing::Test, protected ClientUnderTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startClient({"Qor scene test", 1000, 700, "GUI/lua_scripts", "lua_scripts"}));
        addWorldContent(QOR_CONTENT_DIR);
        standIn = std::make_unique<GameSceneStandIn>();
        events = std::make_unique<EventLog>();
    }
    void TearDown() override
    {
        events.reset();
        scene.reset();
        if (ownSheet) {
            Kest::GUICompat::context().setRootWindow(nullptr);
            CEGUI::WindowManager::getSingleton().destroyWindow(ownSheet);
        }
        standIn.reset();
        stopClient();
    }

    void loadCity()
    {
        scene = std::make_unique<Scene>(kCityFile);
        ASSERT_TRUE(standIn->camera);
        camera().setBuffMode(0.0f); // moves land at once in these tests
        events->clear();
    }

    // Mouse input through the input manager, at window pixels.
    static void move(int x, int y, int relX = 0, int relY = 0, int relZ = 0)
    {
        const OIS::MouseState state = mouse(x, y, relX, relY, relZ);
        Kest::InputManager::getSingleton().mouseMoved(OIS::MouseEvent(nullptr, state));
    }
    static void press(int x, int y, OIS::MouseButtonID id)
    {
        const OIS::MouseState state = mouse(x, y);
        Kest::InputManager::getSingleton().mousePressed(OIS::MouseEvent(nullptr, state), id);
    }
    static void release(int x, int y, OIS::MouseButtonID id)
    {
        const OIS::MouseState state = mouse(x, y);
        Kest::InputManager::getSingleton().mouseReleased(OIS::MouseEvent(nullptr, state), id);
    }

    // The GUI sheet, made when the game has not put one up.
    CEGUI::Window* sheet()
    {
        CEGUI::GUIContext& gui = Kest::GUICompat::context();
        if (!gui.getRootWindow()) {
            ownSheet = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "SceneTestSheet");
            gui.setRootWindow(ownSheet);
        }
        return gui.getRootWindow();
    }
    CEGUI::Window* ownSheet = nullptr;
    CameraControl& camera() { return *standIn->camera; }
    Kest::TerraSceneManager& terrain() { return engine->SceneManager(); }

    // One pass of the main loop.
    void pass()
    {
        engine->Root().renderOneFrame(0.01f);
        window->pumpMessages();
        ClientUnderTest::events->dispatchQueued();
    }

    // The window pixel that shows the ground point.
    Ogre::Vector2 screenOf(const Ogre::Vector3& world)
    {
        Ogre::Camera& cam = *camera().getCamera();
        const Ogre::Vector3 p = cam.getProjectionMatrix() * (cam.getViewMatrix() * world);
        const Ogre::RenderWindow& rw = engine->GetWindow();
        return {(p.x * 0.5f + 0.5f) * float(rw.getWidth()), (0.5f - p.y * 0.5f) * float(rw.getHeight())};
    }

    std::unique_ptr<GameSceneStandIn> standIn;
    std::unique_ptr<EventLog> events;
    std::unique_ptr<Scene> scene;
};

TEST_F(SceneTest, TheCityLoadsIntoTheEnginesSceneAndSetsTheGameCamera)
{
    // The scene is the terrain's load listener while it stands.
    scene = std::make_unique<Scene>(kCityFile);
    EXPECT_EQ(scene.get(), terrain().mLoadListener);
    EXPECT_TRUE(terrain().mFloor.isInitialized());
    EXPECT_EQ(City::WIDTH, terrain().mFloor.Width());

    ASSERT_EQ((std::vector<std::string>{"UI_ChangeMiniMap"}), events->fired());
    const DynamicProperty& miniMap = *events->last("UI_ChangeMiniMap");
    EXPECT_EQ(kCityFile, miniMap.get("filename").getString());
    EXPECT_EQ(double(City::WIDTH), miniMap.get("width").getDouble());
    EXPECT_EQ(double(City::HEIGHT), miniMap.get("height").getDouble());

    // The game camera stands on the engine's main camera, with the map's move range, at the
    // home view.
    EXPECT_EQ(engine->getCamera(), camera().getCamera());
    EXPECT_EQ(terrain().mCameraCtrl.getMoveRange(), camera().getMoveRange());
    EXPECT_FLOAT_EQ(Scene::kHomeDistance, camera().getFar());
    EXPECT_FLOAT_EQ(-45.0f, scene->getPitch());
    EXPECT_FLOAT_EQ(45.0f, scene->getYaw());
    const Ogre::Vector3 look = camera().getCamera()->getDerivedDirection();
    EXPECT_NEAR(-std::sqrt(0.5f), look.y, 1e-4f) << "45 degrees down";
    EXPECT_NEAR(look.x, look.z, 1e-4f) << "turned 45 degrees";

    // A scene that cannot load leaves nothing registered behind.
    std::unique_ptr<Scene> failed;
    EXPECT_THROW(failed = std::make_unique<Scene>("NoSuchCity.scene"), std::exception);
    Kest::InputManager& input = *Kest::InputManager::getSingletonPtr();
    scene.reset();
    EXPECT_EQ(nullptr, terrain().mLoadListener);
    EXPECT_FALSE(terrain().mFloor.isInitialized());
    // Both names are free again: a listener registered under them now is the only one.
    struct Quiet : Kest::KeyListener {
        Kest::InputResult keyPressed(const OIS::KeyEvent&) override
        {
            ++calls;
            return Kest::InputResult::NotHandled;
        }
        Kest::InputResult keyReleased(const OIS::KeyEvent&) override { return Kest::InputResult::NotHandled; }
        int calls = 0;
    } quiet;
    input.addKeyListener(&quiet, Scene::kKeyListener);
    input.keyPressed(key(OIS::KC_B));
    input.removeKeyListener(Scene::kKeyListener);
    EXPECT_EQ(1, quiet.calls);
    EXPECT_EQ(0u, events->count("UI_ClickInventoryButton"));
}

TEST_F(SceneTest, HotKeysFollowTheTableAndTheTextInputRule)
{
    ASSERT_NO_FATAL_FAILURE(loadCity());
    struct Case {
        OIS::KeyCode code;
        bool ime;
        const char* event; // null: nothing
        const char* tab;
    } cases[] = {
        {OIS::KC_C, false, "UI_OpenCharactersDlg", "tabEquip"},
        {OIS::KC_T, false, "UI_OpenCharactersDlg", "tabAI"},
        {OIS::KC_O, false, "UI_OpenCharactersDlg", "tabSkill"},
        {OIS::KC_B, false, "UI_ClickInventoryButton", nullptr},
        {OIS::KC_M, false, "UI_Show_BigMap", nullptr},
        {OIS::KC_F, false, "UI_ClickMailButton", nullptr},
        {OIS::KC_S, false, "UI_OpenStoreDialog", nullptr},
        {OIS::KC_Q, false, "UI_OpenQuestDialog", nullptr},
        {OIS::KC_A, false, "UI_OpenArmyDialog", nullptr},
        {OIS::KC_G, false, "UI_OpenForgeDialog", nullptr},
        {OIS::KC_R, false, "UI_OpenRankDialog", nullptr},
        {OIS::KC_Z, false, nullptr, nullptr},
        {OIS::KC_C, true, nullptr, nullptr},
        {OIS::KC_R, true, nullptr, nullptr},
        {OIS::KC_INSERT, true, "Logic_SitActionEntity", nullptr},
        {OIS::KC_INSERT, false, "Logic_SitActionEntity", nullptr},
    };
    Kest::InputManager& input = *Kest::InputManager::getSingletonPtr();
    for (const Case& c : cases) {
        events->clear();
        window->imeEnabled = c.ime;
        input.keyPressed(key(c.code));
        input.keyReleased(key(c.code));
        const std::string what = std::to_string(c.code) + (c.ime ? " with text input" : "");
        if (!c.event) {
            EXPECT_TRUE(events->fired().empty()) << what;
            continue;
        }
        ASSERT_EQ(std::vector<std::string>{c.event}, events->fired()) << what;
        if (c.tab) {
            EXPECT_EQ(c.tab, events->last(c.event)->get("Tab").getString()) << what;
        }
    }
    window->imeEnabled = false;
    const DynamicProperty* rank = nullptr;
    events->clear();
    input.keyPressed(key(OIS::KC_R));
    ASSERT_NE(nullptr, rank = events->last("UI_OpenRankDialog"));
    EXPECT_EQ("ladder1", rank->get("type").getString());
    EXPECT_EQ(1.0, rank->get("page").getDouble());

    // Left Ctrl held: C opens nothing, the other letters ignore it.
    events->clear();
    input.keyPressed(key(OIS::KC_LCONTROL));
    input.keyPressed(key(OIS::KC_C));
    input.keyPressed(key(OIS::KC_T));
    input.keyReleased(key(OIS::KC_LCONTROL));
    input.keyPressed(key(OIS::KC_C));
    ASSERT_EQ(2u, events->fired().size());
    EXPECT_EQ("tabAI", events->bags[0].get("Tab").getString());
    EXPECT_EQ("tabEquip", events->bags[1].get("Tab").getString());

    // Left Alt, pressed and released.
    events->clear();
    input.keyPressed(key(OIS::KC_LMENU));
    input.keyReleased(key(OIS::KC_LMENU));
    EXPECT_EQ((std::vector<std::string>{"LMenuPressed", "LMenuReleased"}), events->fired());
}

TEST_F(SceneTest, EscapeClosesTheTopDialogEvenWhileTextIsTyped)
{
    ASSERT_NO_FATAL_FAILURE(loadCity());
    CEGUI::Window* dialog = Kest::GUICompat::createWindow("DefaultWindow", "SceneTestDialog", sheet());
    ASSERT_NE(nullptr, dialog);
    int closed = 0;
    dialog->subscribeEvent(CEGUI::FrameWindow::EventCloseClicked, [&closed](const CEGUI::EventArgs&) {
        ++closed;
        return true;
    });
    closeWindowStack.push_back("SceneTestDialog");
    window->imeEnabled = true;
    Kest::InputManager::getSingletonPtr()->keyPressed(key(OIS::KC_ESCAPE));
    EXPECT_EQ(1, closed);
    window->imeEnabled = false;
    closeWindowStack.clear();
    CEGUI::WindowManager::getSingleton().destroyWindow(dialog);
}

// A listener after the scene, to see whether a key reached it.
struct Later : Kest::KeyListener {
    Kest::InputResult keyPressed(const OIS::KeyEvent& e) override
    {
        keys.push_back(e.key);
        return Kest::InputResult::NotHandled;
    }
    Kest::InputResult keyReleased(const OIS::KeyEvent&) override { return Kest::InputResult::NotHandled; }
    std::vector<int> keys;
};

TEST_F(SceneTest, EnterOpensTheChatUnlessADialogIsModalOrATextBoxTypes)
{
    ASSERT_NO_FATAL_FAILURE(loadCity());
    Kest::InputManager& input = *Kest::InputManager::getSingletonPtr();
    Later later;
    input.addKeyListener(&later, "ZLater");
    CEGUI::Window* box = Kest::GUICompat::createWindow("DefaultWindow", "SceneTestBox", sheet());

    // Plain: the chat opens and nobody after the scene sees the key. The game's chat then
    // takes the focus for typing; once it lets go, the keypad's Enter opens it again.
    input.keyPressed(key(OIS::KC_RETURN));
    CEGUI::Window* root = Kest::GUICompat::context().getRootWindow();
    if (CEGUI::Window* typing = root ? root->getActiveChild() : nullptr) {
        typing->deactivate();
    }
    window->imeEnabled = false;
    input.keyPressed(key(OIS::KC_NUMPADENTER));
    EXPECT_EQ((std::vector<std::string>{"UI_EnterChat", "UI_EnterChat"}), events->fired());
    EXPECT_TRUE(later.keys.empty());

    // A modal dialog: passed on.
    events->clear();
    box->setModalState(true);
    input.keyPressed(key(OIS::KC_RETURN));
    box->setModalState(false);
    // A text box typing (an active child of the sheet and text input on): passed on.
    box->activate();
    window->imeEnabled = true;
    input.keyPressed(key(OIS::KC_RETURN));
    // Text input on but nothing active: the chat opens.
    box->deactivate();
    input.keyPressed(key(OIS::KC_RETURN));
    window->imeEnabled = false;
    EXPECT_EQ((std::vector<std::string>{"UI_EnterChat"}), events->fired());
    EXPECT_EQ((std::vector<int>{OIS::KC_RETURN, OIS::KC_RETURN}), later.keys);

    input.removeKeyListener("ZLater");
    CEGUI::WindowManager::getSingleton().destroyWindow(box);
}

TEST_F(SceneTest, AltEnterTogglesFakeFullScreenOnlyWithoutTheUpdatersWindow)
{
    ASSERT_NO_FATAL_FAILURE(loadCity());
    Kest::InputManager& input = *Kest::InputManager::getSingletonPtr();
    // Alt comes from the keyboard device, so these keys go through the X server.
    using XKeys::KeyName;
    auto altEnter = [&] {
        ASSERT_TRUE(XKeys::sendKeys(window->hwnd, {{KeyName::LeftAlt, true},
                                                   {KeyName::Enter, true},
                                                   {KeyName::Enter, false},
                                                   {KeyName::LeftAlt, false}}));
        input.capture();
    };
    settings->config.set("Fullscreen", PropertyValue(0));
    altEnter();
    EXPECT_EQ(1, settings->config.get("Fullscreen").getInteger());
    altEnter();
    EXPECT_EQ(0, settings->config.get("Fullscreen").getInteger());
    EXPECT_EQ((std::vector<std::string>{"LMenuPressed", "LMenuReleased", "LMenuPressed", "LMenuReleased"}),
              events->fired())
        << "no chat opens on Alt+Enter";

    settings->launcherWindow = 42;
    altEnter();
    settings->launcherWindow = 0;
    EXPECT_EQ(0, settings->config.get("Fullscreen").getInteger());
}

TEST_F(SceneTest, TheWheelZoomsInStepsBetweenItsBounds)
{
    ASSERT_NO_FATAL_FAILURE(loadCity());
    auto wheel = [this](int z, int steps) {
        std::vector<float> distances;
        for (int i = 0; i < steps; ++i) {
            move(500, 350, 0, 0, z);
            distances.push_back(camera().getFar());
        }
        return distances;
    };
    EXPECT_EQ((std::vector<float>{1440, 1380, 1320, 1260, 1200, 1200}), wheel(120, 6));
    press(500, 350, OIS::MB_Middle);
    EXPECT_EQ((std::vector<float>{1560, 1620, 1680, 1740, 1740}), wheel(-120, 5));
    // Each change is announced after the frame; a wheel sends no hover.
    EXPECT_EQ(0u, events->count("UI_HoverEntities"));
    events->clear();
    pass();
    EXPECT_GE(events->count(CameraControl::kChangedEvent), 1u);
}

TEST_F(SceneTest, DragsTurnAndTiltTheCameraAndTheMiddleButtonResetsIt)
{
    ASSERT_NO_FATAL_FAILURE(loadCity());
    Kest::InputManager& input = *Kest::InputManager::getSingletonPtr();
    press(500, 350, OIS::MB_Right);
    // Yaw wraps once per step: from 45, +70 gives 10, then +40 gives -10 + 360.
    move(510, 350, 70, 0);
    EXPECT_FLOAT_EQ(10.0f, scene->getYaw());
    move(520, 350, 40, 0);
    EXPECT_FLOAT_EQ(350.0f, scene->getYaw());
    move(520, 350, -40, 0);
    EXPECT_FLOAT_EQ(10.0f, scene->getYaw());
    // Shift tilts, within -55 .. -40.
    input.keyPressed(key(OIS::KC_LSHIFT));
    move(520, 360, 0, 100);
    EXPECT_FLOAT_EQ(-50.0f, scene->getPitch());
    move(520, 370, 0, 400);
    EXPECT_FLOAT_EQ(-55.0f, scene->getPitch());
    move(520, 370, 0, 10);
    EXPECT_FLOAT_EQ(-55.0f, scene->getPitch()) << "at the bound";
    move(520, 370, 0, -1000);
    EXPECT_FLOAT_EQ(-40.0f, scene->getPitch());
    input.keyReleased(key(OIS::KC_LSHIFT));
    // Ctrl zooms with the vertical drag, three units a pixel, up to 1800.
    input.keyPressed(key(OIS::KC_LCONTROL));
    move(520, 370, 0, -50);
    EXPECT_FLOAT_EQ(1650.0f, camera().getFar());
    move(520, 370, 0, -100);
    EXPECT_FLOAT_EQ(1800.0f, camera().getFar());
    input.keyReleased(key(OIS::KC_LCONTROL));
    release(520, 370, OIS::MB_Right);
    EXPECT_FALSE(scene->isRotating());

    press(520, 370, OIS::MB_Middle);
    EXPECT_FLOAT_EQ(-45.0f, scene->getPitch());
    EXPECT_FLOAT_EQ(45.0f, scene->getYaw());
    EXPECT_FLOAT_EQ(1500.0f, camera().getFar());
    EXPECT_FALSE(scene->receiveHandled) << "the middle button does not hold the mouse";

    // A side button turns while held and stops when it is let go.
    // (Elsewhere than the last press, which would make it a double click.)
    press(600, 400, OIS::MB_Button3);
    EXPECT_TRUE(scene->receiveHandled);
    move(610, 400, 10, 0);
    EXPECT_FLOAT_EQ(40.0f, scene->getYaw());
    release(610, 400, OIS::MB_Button3);
    EXPECT_FALSE(scene->receiveHandled);
    move(540, 370, 10, 0);
    EXPECT_FLOAT_EQ(40.0f, scene->getYaw()) << "the side button's release ends the turn";
}

TEST_F(SceneTest, TheGroundUnderTheCursorIsPickedAndALeftClickBecomesAMove)
{
    ASSERT_NO_FATAL_FAILURE(loadCity());
    // Over open meadow east of the earth plateau.
    const Ogre::Vector3 target(40.5f * 64, 0, 30.5f * 64);
    camera().moveOnTerra(target.x, target.z, Ogre::Node::TS_WORLD, 0, true);
    pass();
    const Ogre::Vector3 ground(target.x, terrain().getHeightAt(target.x, target.z, 0), target.z);
    const Ogre::Vector2 at = screenOf(ground);
    ASSERT_TRUE(scene->pickAt(int(at.x), int(at.y), true));
    EXPECT_NEAR(ground.x, scene->getGroundPoint().x, 3.0f);
    EXPECT_NEAR(ground.z, scene->getGroundPoint().z, 3.0f);
    // Cells are 32 units, clamped at the map's size in tiles (a count that only the clicks'
    // "x" and "y" carry, and nobody reads them).
    EXPECT_EQ(std::min(std::floor(scene->getGroundPoint().x / 32), float(City::WIDTH)), scene->getCellX());
    EXPECT_EQ(std::min(std::floor(scene->getGroundPoint().z / 32), float(City::HEIGHT)), scene->getCellZ());

    events->clear();
    move(int(at.x), int(at.y));
    ASSERT_EQ(std::vector<std::string>{"UI_HoverEntities"}, events->fired());
    EXPECT_EQ("", events->last("UI_HoverEntities")->get("Entities").getString()) << "bare ground";
    EXPECT_EQ(std::int64_t(at.x), events->last("UI_HoverEntities")->get("screenX").getInteger());

    events->clear();
    press(int(at.x), int(at.y), OIS::MB_Left);
    release(int(at.x), int(at.y), OIS::MB_Left);
    // "Move" is fired from inside the dispatch of "UI_PerformClick".
    ASSERT_EQ(2u, events->fired().size());
    EXPECT_EQ(1u, events->count("UI_PerformClick"));
    ASSERT_EQ(1u, events->count("Move"));
    const DynamicProperty& moveArgs = *events->last("Move");
    EXPECT_NEAR(ground.x, moveArgs.get("wx").getDouble(), 3.0);
    EXPECT_NEAR(ground.z, moveArgs.get("wy").getDouble(), 3.0);
    EXPECT_EQ(std::int64_t(scene->getCellX()), moveArgs.get("x").getInteger());
    EXPECT_EQ(std::int64_t(scene->getCellZ()), moveArgs.get("y").getInteger());
    EXPECT_EQ(0, moveArgs.get("button").getInteger());

    // The same press again at once is a double click: nothing.
    events->clear();
    press(int(at.x), int(at.y), OIS::MB_Left);
    release(int(at.x), int(at.y), OIS::MB_Left);
    EXPECT_TRUE(events->fired().empty());

    events->clear();
    press(int(at.x) + 1, int(at.y), OIS::MB_Right);
    release(int(at.x) + 1, int(at.y), OIS::MB_Right);
    EXPECT_EQ(std::vector<std::string>{"UI_PerformClick"}, events->fired()) << "a right click is no move";

    // Dragging with the left button scrolls and hovers without the walk-cell check.
    press(int(at.x) + 2, int(at.y), OIS::MB_Left);
    move(int(at.x) + 7, int(at.y) - 3, 5, -3);
    EXPECT_EQ(-5, scene->scrollX);
    EXPECT_EQ(3, scene->scrollZ);
    release(int(at.x) + 7, int(at.y) - 3, OIS::MB_Left);
    EXPECT_EQ(0, scene->scrollX);
    EXPECT_EQ(0, scene->scrollZ);

    // Over the map's corner, looking out of it: the top of the window shows no ground, so the
    // last point stays and a press there sends nothing.
    const Ogre::Vector3 look = camera().getCamera()->getDerivedDirection();
    camera().moveOnTerra(look.x < 0 ? 0.0f : City::WIDTH * 64.0f, look.z < 0 ? 0.0f : City::HEIGHT * 64.0f,
                         Ogre::Node::TS_WORLD, 0, true);
    pass();
    const Ogre::Vector3 before = scene->getGroundPoint();
    EXPECT_FALSE(scene->pickAt(500, 5, true));
    EXPECT_EQ(before, scene->getGroundPoint());
    events->clear();
    press(500, 5, OIS::MB_Left);
    release(500, 5, OIS::MB_Left);
    EXPECT_EQ(0u, events->count("UI_PerformClick"));
}

TEST_F(SceneTest, ACharacterUnderTheCursorIsClickedAndHoveredByItsId)
{
    ASSERT_NO_FATAL_FAILURE(loadCity());
    const Ogre::Vector3 target(40.5f * 64, 0, 30.5f * 64);
    camera().moveOnTerra(target.x, target.z, Ogre::Node::TS_WORLD, 0, true);
    DynamicProperty description;
    description.set("Motherboard", PropertyValue(QorContent::CharacterRig::NEWBIE_MOTHERBOARD));
    description.set("CharID", PropertyValue(7.0));
    GameObjectPtr hero = createGameObject(description);
    ASSERT_TRUE(hero);
    hero->create(description);
    ASSERT_TRUE(hero->setPosition(target, true));
    hero->setVisible(true);
    pass();

    // The ray through the figure's middle meets its picking object, then the ground.
    const Ogre::FloatRect rect = hero->getClickRect();
    const Ogre::Vector3 middle = hero->getPosition() + Ogre::Vector3(0, (rect.top - rect.bottom) * 0.5f, 0);
    const Ogre::Vector2 at = screenOf(middle);
    events->clear();
    move(int(at.x), int(at.y));
    ASSERT_NE(nullptr, events->last("UI_HoverEntities"));
    std::vector<std::int64_t> ids;
    ASSERT_TRUE(ClickManager::entityIds(*events->last("UI_HoverEntities"), ids));
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(7, ids.front());

    events->clear();
    press(int(at.x), int(at.y), OIS::MB_Left);
    release(int(at.x), int(at.y), OIS::MB_Left);
    ASSERT_EQ(std::vector<std::string>{"UI_ClickEntities"}, events->fired()) << "no move on a character";
    const DynamicProperty& click = *events->last("UI_ClickEntities");
    ASSERT_TRUE(ClickManager::entityIds(click, ids));
    EXPECT_EQ(7, ids.front());
    EXPECT_EQ(0, click.get("button").getInteger());
    EXPECT_TRUE(click.isExist("wx") && click.isExist("wy")) << "the ground behind it is picked too";
    hero.reset();
}

TEST_F(SceneTest, TheGameCameraShowsTheCityAndFollowsACharacterOrTheDrag)
{
    ASSERT_NO_FATAL_FAILURE(loadCity());
    // A character stands in the meadow; the camera jumps onto it when attached.
    struct Walker : Cortex::Observable {
        Ogre::Vector3 at{40.5f * 64, 0, 30.5f * 64};
        float lift = 50.0f;
    } walker;
    camera().setBuffMode(0.05f);
    camera().attachEntity(walker, [&walker] { return CameraControl::FollowPoint{walker.at, walker.lift}; });
    EXPECT_EQ(CameraControl::FollowEntity, camera().getFollowMode());
    EXPECT_NEAR(walker.at.x, camera().getCameraNode()->getPosition().x, 0.01f);
    EXPECT_NEAR(walker.at.z, camera().getCameraNode()->getPosition().z, 0.01f);
    // Later moves glide.
    walker.at.x += 200;
    walker.notify(2);
    EXPECT_LT(camera().getCameraNode()->getPosition().x, walker.at.x - 1.0f);
    for (int i = 0; i < 400 && camera().getCameraNode()->getPosition().x < walker.at.x - 0.5f; ++i) {
        engine->Root().renderOneFrame(0.05f);
    }
    EXPECT_NEAR(walker.at.x, camera().getCameraNode()->getPosition().x, 0.5f);
    const float ground = Kest::calcCameraHeight(terrain(), walker.at.x, walker.at.z, 0.0f);
    EXPECT_NEAR(ground + walker.lift, camera().getCameraNode()->getPosition().y, 0.5f)
        << "aimed above its feet";
    // The ear is above the target, higher with the distance, as of the last notification.
    walker.notify(2);
    EXPECT_EQ(camera().getCameraNode()->getPosition() + Ogre::Vector3(0, 1500.0f / 50, 0),
              camera().getListenerPosition());
    EXPECT_EQ(camera().getCamera()->getDerivedDirection(), camera().getListenerDirection());

    // The screenshot: the meadow under the camera, green at the middle of the window.
    pass();
    const std::string file = root + "/city.png";
    engine->GetWindow().writeContentsToFile(file);
    Ogre::Image shot;
    std::ifstream stream(file, std::ios::binary);
    ASSERT_TRUE(stream.good());
    Ogre::DataStreamPtr data(new Ogre::FileStreamDataStream(&stream, false));
    shot.load(data, "png");
    const Ogre::ColourValue middle = shot.getColourAt(shot.getWidth() / 2, shot.getHeight() / 2, 0);
    EXPECT_GT(middle.g, middle.r + 0.1f)
        << "meadow green: " << middle.r << " " << middle.g << " " << middle.b;
    EXPECT_GT(middle.g, middle.b + 0.1f);
    if (const char* keep = std::getenv("QOR_TEST_OUTPUT")) {
        shot.save(std::string(keep) + "/scene-city.png");
    }

    // Following the scene: a drag of -10 at distance 1800 moves the target 20 units along the
    // camera's own x, at once since the smoothing is off.
    camera().detachEntity();
    camera().setBuffMode(0.0f);
    camera().attachEntity(*scene);
    camera().moveFar(1800, Ogre::Node::TS_WORLD);
    camera().moveOnTerra(walker.at.x, walker.at.z, Ogre::Node::TS_WORLD, 0.0f, true);
    const Ogre::Vector3 from = camera().getCameraNode()->getPosition();
    window->active = true;
    scene->scrollX = -10;
    scene->scrollZ = 0;
    pass();
    const Ogre::Vector3 moved = camera().getCameraNode()->getPosition() - from;
    const Ogre::Vector3 side = camera().getCameraNode()->getOrientation() * Ogre::Vector3::UNIT_X;
    EXPECT_NEAR(-20.0f, moved.dotProduct(side), 0.05f);
    EXPECT_EQ(0, scene->scrollX) << "taken";
    // While the window is not active the drag waits.
    window->active = false;
    scene->scrollX = -10;
    pass();
    EXPECT_EQ(-10, scene->scrollX);
    window->active = true;
    camera().detachEntity();
    EXPECT_EQ(CameraControl::FollowNone, camera().getFollowMode());
}

TEST_F(SceneTest, CameraChangesAreAnnouncedAfterTheFrameAndCarryNoAddress)
{
    ASSERT_NO_FATAL_FAILURE(loadCity());
    pass();
    events->clear();
    camera().moveFar(1300, Ogre::Node::TS_WORLD);
    camera().notifyCameraChanged(false);
    camera().moveFar(1700, Ogre::Node::TS_WORLD);
    camera().notifyCameraChanged(false);
    EXPECT_EQ(0u, events->count(CameraControl::kChangedEvent)) << "queued for after the frame";
    ClientUnderTest::events->dispatchQueued();
    ASSERT_EQ(2u, events->count(CameraControl::kChangedEvent));
    for (const DynamicProperty& bag : events->bags) {
        EXPECT_EQ(bag.size(), 0u);
    }
}

} // namespace

// Wherever the game camera can be (the corners and edges of its move range, turned every way,
// pitched and drawn back as far as the player can), ground or sea reaches every edge of the
// view: nothing is left black past the map.
TEST_F(SceneTest, GroundOrSeaFillsTheViewToItsEdgesEverywhereTheCameraGoes)
{
    ASSERT_NO_FATAL_FAILURE(loadCity());
    // The window's first frames are not the city's: in the game the director draws a frame as
    // it switches scenes. Only the views after it are measured.
    engine->Root().renderOneFrame(0.01f);
    const Ogre::FloatRect range = camera().getMoveRange();
    ASSERT_GT(range.width(), 0.0f);
    const float xs[] = {range.left, (range.left + range.right) / 2, range.right};
    const float zs[] = {range.top, (range.top + range.bottom) / 2, range.bottom};
    Ogre::RenderWindow& rw = engine->GetWindow();
    const std::uint32_t w = rw.getWidth(), h = rw.getHeight();
    std::vector<unsigned char> pixels(std::size_t(w) * h * 4);
    const Ogre::PixelBox box(w, h, 1, Ogre::PF_BYTE_RGBA, pixels.data());
    int views = 0;
    for (const float x : xs) {
        for (const float z : zs) {
            for (const float yaw : {0.0f, 45.0f, 135.0f, 225.0f, 315.0f}) {
                for (const float pitch : {Scene::kPitchLow, Scene::kPitchHigh}) {
                    camera().yaw(Ogre::Degree(yaw), Ogre::Node::TS_WORLD);
                    camera().pitch(Ogre::Degree(pitch), Ogre::Node::TS_WORLD);
                    camera().moveFar(Scene::kFarthest, Ogre::Node::TS_WORLD);
                    camera().moveOnTerra(x, z, Ogre::Node::TS_WORLD, 0.0f, true);
                    engine->Root().renderOneFrame(0.01f);
                    rw.copyContentsToMemory(box, box);
                    int black = 0;
                    for (std::uint32_t py = 0; py < h; ++py) {
                        for (std::uint32_t px = 0; px < w; ++px) {
                            if (px > 3 && py > 3 && px + 4 < w && py + 4 < h) {
                                continue;
                            }
                            const unsigned char* p = &pixels[(std::size_t(py) * w + px) * 4];
                            black += p[0] < 12 && p[1] < 12 && p[2] < 12;
                        }
                    }
                    ++views;
                    EXPECT_EQ(0, black)
                        << "at " << x << "," << z << " turned " << yaw << " pitched " << pitch;
                    const char* keep = std::getenv("QOR_TEST_OUTPUT");
                    if (keep && x == range.right && z == range.bottom && yaw == 45.0f &&
                        pitch == Scene::kPitchHigh) {
                        Ogre::Image edge;
                        edge.loadDynamicImage(pixels.data(), w, h, 1, Ogre::PF_BYTE_RGBA);
                        edge.save(std::string(keep) + "/scene-city-edge.png");
                    }
                }
            }
        }
    }
    EXPECT_EQ(90, views);
}
