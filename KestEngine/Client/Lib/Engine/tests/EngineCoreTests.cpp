// The engine core under Xvfb with the GL render system: construction order, render set-up,
// the game window, frames, the screenshot and the end of the loop, window state.
#include "EngineTestSupport.h"

#include "GUICompat.h"
#include "GUIManager.h"
#include "InputManager.h"
#include "LightMapManager.h"
#include "MainFrameListener.h"
#include "OpcodeManager.h"
#include "Profiler.h"
#include "QOREngine.h"
#include "TerraSceneManager.h"
#include "Window/WindowControl.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <Ogre.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace EngineTest;

namespace {

// Gives an empty string when the file can't be opened, so a missing file shows up in the caller as
// text that is not found.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// The engine lives in an inner block, so the checks after it see what its destructor leaves
// behind. The scratch folder is declared outside that block and outlives the engine, which keeps
// the log file there for the last check.
TEST(EngineConstruction, CreatesManagersLogAndTerrainTypeThenClearsThemInReverse)
{
    ScratchFolder scratch;
    {
        Kest::QOREngine engine;
        EXPECT_EQ(Kest::QOREngine::getSingletonPtr(), &engine);
        EXPECT_NE(Kest::InputManager::getSingletonPtr(), nullptr);
        EXPECT_NE(Kest::GUIManager::getSingletonPtr(), nullptr);
        EXPECT_NE(Kest::Profiler::getSingletonPtr(), nullptr);
        EXPECT_NE(Kest::LightMapManager::getSingletonPtr(), nullptr);
        // The collision service comes with the game window.
        EXPECT_EQ(Kest::OpcodeManager::getSingletonPtr(), nullptr);
        EXPECT_EQ(Ogre::LogManager::getSingleton().getDefaultLog()->getName(), "Kest.log");
        // Registering the scene manager type does not create a scene. "KestSM" appears only with
        // the game window.
        EXPECT_TRUE(engine.Root().hasSceneManager("KestSM") == false);
        const Ogre::SceneManagerMetaData* meta =
            engine.Root().getSceneManagerMetaData("KestTerraSceneManager");
        ASSERT_NE(meta, nullptr);
        EXPECT_TRUE(meta->worldGeometrySupported);
        // Construction alone gives neither a render system nor a window: SetupRender makes the
        // engine render-ready, and CreateGameWindow supplies the handle.
        EXPECT_FALSE(engine.isRenderReady());
        EXPECT_EQ(engine.GetWindowHWND(), nullptr);
    }
    // The engine's destructor has to take down Ogre's Root and LogManager as well as its own
    // managers, because a second engine in the same process creates all of these singletons again.
    EXPECT_EQ(Kest::QOREngine::getSingletonPtr(), nullptr);
    EXPECT_EQ(Kest::InputManager::getSingletonPtr(), nullptr);
    EXPECT_EQ(Kest::GUIManager::getSingletonPtr(), nullptr);
    EXPECT_EQ(Kest::Profiler::getSingletonPtr(), nullptr);
    EXPECT_EQ(Kest::LightMapManager::getSingletonPtr(), nullptr);
    EXPECT_EQ(Ogre::Root::getSingletonPtr(), nullptr);
    EXPECT_EQ(Ogre::LogManager::getSingletonPtr(), nullptr);
    EXPECT_TRUE(std::filesystem::exists("Kest.log"));
}

// The second round starts in a process where one engine, window and GUI have already been torn
// down, so any leftover that blocks a fresh start shows up there. Both rounds use the same window
// names, "Sheet" and "Panel".
TEST(EngineConstruction, TwiceInOneProcessWithWindowAndGui)
{
    for (int round = 0; round < 2; ++round) {
        EngineFixture f;
        CEGUI::Window* sheet = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "Sheet");
        CEGUI::System::getSingleton().getDefaultGUIContext().setRootWindow(sheet);
        sheet->addChild(CEGUI::WindowManager::getSingleton().createWindow("QorLook/Panel", "Panel"));
        Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
        EXPECT_TRUE(f.engine->Root().renderOneFrame()) << "round " << round;
    }
}

// --- Render set-up ----------------------------------------------------------------------

TEST(SetupRender, Direct3DFallsBackToOpenGLWithThePlainVideoMode)
{
    ScratchFolder scratch;
    Kest::QOREngine engine;
    // Declared after the engine and so destroyed before it, which keeps the capture within the
    // life of Ogre's log manager.
    LogCapture log;
    // The first argument is false here and true in the tests that ask for OpenGL directly. The
    // call still succeeds, because a missing Direct3D plug-in leads to OpenGL rather than to a
    // failure.
    ASSERT_TRUE(engine.SetupRender(false, false, "640 x 480", 0, true, false));
    EXPECT_TRUE(engine.IsOpenGL());
    EXPECT_TRUE(engine.isRenderReady());
    Ogre::RenderSystem* system = engine.Root().getRenderSystem();
    ASSERT_NE(system, nullptr);
    EXPECT_NE(system->getName().find("GL"), std::string::npos);
    const Ogre::ConfigOptionMap& options = system->getConfigOptions();
    // The mode is the bare width and height, with no colour depth after it. The map's at() throws
    // for an unknown option, so a renamed option fails the test instead of reading as empty.
    EXPECT_EQ(options.at("Video Mode").currentValue, "640 x 480");
    EXPECT_EQ(options.at("Full Screen").currentValue, "No");
    EXPECT_EQ(options.at("FSAA").currentValue, "0");
    EXPECT_TRUE(log.contains("RenderSystem_Direct3D9 is not installed, using OpenGL."));
    EXPECT_NE(log.find("Plug-in Plugin_CgProgramManager is not installed"), nullptr);
    EXPECT_NE(log.find("Installing plugin: ParticleFX"), nullptr);
}

// The second call differs from the first in all arguments but the first one, so a setting that
// slipped through would show: FSAA would read 4 instead of 0. Only the NVPerfHud flag may change
// although the call returns false.
TEST(SetupRender, SecondCallFailsButStillTakesTheNVPerfHudFlag)
{
    ScratchFolder scratch;
    Kest::QOREngine engine;
    ASSERT_TRUE(engine.SetupRender(true, false, "640 x 480", 0, false, false));
    EXPECT_FALSE(engine.isNVPerfHudAllowed());
    EXPECT_FALSE(engine.SetupRender(true, true, "800 x 600", 4, true, true));
    EXPECT_TRUE(engine.isNVPerfHudAllowed());
    // Nothing else changed.
    EXPECT_FALSE(engine.isVSync());
    EXPECT_EQ(engine.getFSAA(), 0);
    EXPECT_EQ(engine.Root().getRenderSystem()->getConfigOptions().at("Full Screen").currentValue, "No");
}

// --- Resource locations -----------------------------------------------------------------

TEST(ResourcePaths, GroupAsDirAddsEachSubFolderInItsOwnOrTheDefaultGroup)
{
    ScratchFolder scratch;
    std::filesystem::create_directories("data/gui");
    std::filesystem::create_directories("data/maps");
    // A plain file beside the sub-folders, so the scan also meets an entry that is not a folder.
    std::ofstream("data/top.txt") << "not a folder";
    const std::string base = scratch.path() + "/data";

    for (bool perFolder : {true, false}) {
        // A new engine for each pass, so the groups made by the first pass are gone. Otherwise
        // "gui" would still exist in the second pass, which expects it not to.
        Kest::QOREngine engine;
        engine.AddGameResourcePathGroupAsDir(base, "FileSystem", false, perFolder);
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        if (perFolder) {
            EXPECT_TRUE(Kest::OgreHelper::groupExists("gui"));
            EXPECT_TRUE(Kest::OgreHelper::groupExists("maps"));
            EXPECT_TRUE(groups.resourceLocationExists(base + "/gui", "gui"));
            EXPECT_TRUE(groups.resourceLocationExists(base + "/maps", "maps"));
        } else {
            EXPECT_FALSE(Kest::OgreHelper::groupExists("gui"));
            const std::string def = Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME;
            EXPECT_TRUE(groups.resourceLocationExists(base + "/gui", def));
            EXPECT_TRUE(groups.resourceLocationExists(base + "/maps", def));
        }
        // The sub-folders become locations, not the folder that holds them. In the second pass
        // there is no "gui" group at all, and the query has to answer false then too rather than
        // raise an error.
        EXPECT_FALSE(groups.resourceLocationExists(base, "gui"));
    }
}

TEST(ResourcePaths, GroupExistsIsCaseSensitive)
{
    ScratchFolder scratch;
    Kest::QOREngine engine;
    Ogre::ResourceGroupManager::getSingleton().createResourceGroup("GuiData");
    EXPECT_TRUE(Kest::OgreHelper::groupExists("GuiData"));
    EXPECT_FALSE(Kest::OgreHelper::groupExists("guidata"));
    // One letter short of the real name, so a match on the beginning of the name would be caught
    // as well.
    EXPECT_FALSE(Kest::OgreHelper::groupExists("GuiDat"));
}

// --- Game window and frames -------------------------------------------------------------

TEST(GameWindow, HandleFormSetsUpSceneCameraViewportInputAndGui)
{
    EngineFixture f(false);
    Kest::QOREngine& engine = *f.engine;
    EXPECT_EQ(engine.GetWindowHWND(), f.window.handle());
    ASSERT_NE(engine.getSceneManagerPtr(), nullptr);
    EXPECT_EQ(engine.SceneManager().getName(), "KestSM");
    EXPECT_EQ(engine.SceneManager().getTypeName(), "KestTerraSceneManager");
    Ogre::Camera* camera = engine.getCamera();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->getName(), "MainViewCamera");
    // Derived values are in world space, so they include any parent node's transform. The camera
    // stands 500 units out on the Z axis and looks back along negative Z towards the origin.
    EXPECT_EQ(camera->getDerivedPosition(), Ogre::Vector3(0, 0, 500));
    EXPECT_TRUE(camera->getDerivedDirection().positionEquals(Ogre::Vector3(0, 0, -1)));
    EXPECT_FLOAT_EQ(camera->getNearClipDistance(), 5.0f);
    Ogre::RenderWindow& window = engine.GetWindow();
    EXPECT_EQ(window.getWidth(), 640u);
    EXPECT_EQ(window.getHeight(), 480u);
    ASSERT_EQ(window.getNumViewports(), 1u);
    EXPECT_EQ(window.getViewport(0)->getBackgroundColour(), Ogre::ColourValue(0, 0, 0, 1));
    EXPECT_FLOAT_EQ(camera->getAspectRatio(), 640.0f / 480.0f);
    EXPECT_EQ(Ogre::TextureManager::getSingleton().getDefaultNumMipmaps(), 5u);
    EXPECT_TRUE(window.isDeactivatedOnFocusChange() == false);
    // Input is open on the window and the GUI is bootstrapped with drawing off.
    Kest::InputManager& input = Kest::InputManager::getSingleton();
    EXPECT_NE(input.getKeyboard(), nullptr);
    EXPECT_NE(input.getMouse(), nullptr);
    EXPECT_EQ(input.getWindowHandle(), f.window.id());
    // An assertion rather than an expectation, because the next line dereferences the renderer.
    ASSERT_NE(Kest::GUIManager::getSingleton().getRenderer(), nullptr);
    EXPECT_FALSE(Kest::GUIManager::getSingleton().getRenderer()->isRenderingEnabled());
    for (const char* group :
         {"imagesets", "fonts", "schemes", "looknfeels", "layouts", "lua_scripts", "schemas"}) {
        // The group name is streamed into the failure message, as the line number alone would not
        // tell which of the names is missing.
        EXPECT_TRUE(Kest::OgreHelper::groupExists(group)) << group;
    }
    EXPECT_EQ(CEGUI::Font::getDefaultResourceGroup(), "fonts");
    EXPECT_EQ(CEGUI::WindowManager::getDefaultResourceGroup(), "layouts");
    EXPECT_NE(CEGUI::System::getSingleton().getScriptingModule(), nullptr);
    EXPECT_GT(engine.GetMaxTextureWidth(), 0);
    // The light map limit is the smaller of the card's texture limit and 1024: a card that allows
    // 4096 gives 1024, one that allows 512 gives 512.
    EXPECT_EQ(Kest::LightMapManager::getSingleton().getTextureMaxSize(),
              unsigned(std::min<long>(engine.GetMaxTextureWidth(), 1024)));
    // The main thread's collision world exists, on the engine's scene, and is empty.
    ASSERT_NE(Kest::OpcodeManager::getSingletonPtr(), nullptr);
    EXPECT_EQ(Kest::OpcodeManager::getSingleton().getSceneManager(), engine.getSceneManagerPtr());
    std::vector<Kest::OpcodeManager::CollisionResult> hits;
    // The ray starts at height 100 and points straight down for 1000 units, so it would cross
    // anything at the origin.
    Kest::OpcodeManager::getSingleton().rayTest(Ogre::Ray({0, 100, 0}, {0, -1, 0}), 1000, hits);
    EXPECT_TRUE(hits.empty());
    // Without a window manager the work area is the whole screen.
    int screenWidth = 0;
    int screenHeight = 0;
    // The expected size comes from the platform layer and not from fixed numbers, so the test
    // holds for a virtual screen of any size.
    ASSERT_TRUE(Platform::getScreenSize(f.window.id(), screenWidth, screenHeight));
    EXPECT_EQ(engine.getScreenWidth(), screenWidth);
    EXPECT_EQ(engine.getScreenHeight(), screenHeight);
}

TEST(GameWindow, RendersClearColourAndGuiWindowIntoTheScreenshotThenStopEndsTheLoop)
{
    EngineFixture f;
    Kest::QOREngine& engine = *f.engine;
    // A distinctive clear colour, and a GUI panel in another colour over part of the window.
    engine.GetWindow().getViewport(0)->setBackgroundColour(Ogre::ColourValue(0.0f, 1.0f, 0.0f, 1.0f));
    CEGUI::Window* sheet = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "Sheet");
    CEGUI::System::getSingleton().getDefaultGUIContext().setRootWindow(sheet);
    CEGUI::Window* panel = CEGUI::WindowManager::getSingleton().createWindow("QorLook/Panel", "Panel");
    // UDim takes a scale and a pixel offset. All scales are 0, so the panel covers x from 100 to
    // 300 and y from 100 to 250 whatever the window's size. The probes at x 95 and 105 lie 5
    // pixels on either side of its left edge.
    panel->setArea(
        CEGUI::URect(CEGUI::UDim(0, 100), CEGUI::UDim(0, 100), CEGUI::UDim(0, 300), CEGUI::UDim(0, 250)));
    // The same opaque red at all four corners, so there is no gradient and every point inside the
    // panel has one expected colour.
    panel->setProperty("PanelColour", "tl:FFFF0000 tr:FFFF0000 bl:FFFF0000 br:FFFF0000");
    sheet->addChild(panel);
    Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);

    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(engine.Root().renderOneFrame());
    }
    engine.GetWindow().writeContentsToFile("screenshot.png");
    ASSERT_TRUE(std::filesystem::exists("screenshot.png"));
    Ogre::Image shot;
    std::ifstream file("screenshot.png", std::ios::binary);
    // The false keeps Ogre's stream from deleting the file object, which is a local variable here.
    // The file is declared first and so outlives the stream that reads from it.
    Ogre::DataStreamPtr stream(new Ogre::FileStreamDataStream(&file, false));
    shot.load(stream, "png");
    ASSERT_EQ(shot.getWidth(), 640u);
    ASSERT_EQ(shot.getHeight(), 480u);
    struct Probe {
        int x, y;
        Ogre::ColourValue expected;
    };
    const Probe probes[] = {
        {10, 10, Ogre::ColourValue(0, 1, 0)},   // clear colour
        {630, 470, Ogre::ColourValue(0, 1, 0)}, // clear colour
        {200, 175, Ogre::ColourValue(1, 0, 0)}, // inside the panel
        {105, 105, Ogre::ColourValue(1, 0, 0)}, // panel's corner
        {95, 175, Ogre::ColourValue(0, 1, 0)},  // just left of it
    };
    for (const Probe& p : probes) {
        const Ogre::ColourValue c = shot.getColourAt(static_cast<size_t>(p.x), static_cast<size_t>(p.y), 0);
        // The tolerance of 0.02 is about 5 steps of an 8-bit channel, enough for rounding but far
        // too small to confuse the two colours.
        EXPECT_NEAR(c.r, p.expected.r, 0.02) << p.x << "," << p.y;
        EXPECT_NEAR(c.g, p.expected.g, 0.02) << p.x << "," << p.y;
        EXPECT_NEAR(c.b, p.expected.b, 0.02) << p.x << "," << p.y;
    }

    // The listener is called directly to see its answers before and after the stop. In Ogre a
    // listener's true lets the loop go on and its false ends it.
    Kest::MainFrameListener* listener = engine.getFrameListener();
    Ogre::FrameEvent event{};
    EXPECT_TRUE(listener->frameStarted(event));
    // One call has to do three things: switch off GUI drawing, close the window and turn the
    // listener's answers to false. The last of these makes renderOneFrame return false as well.
    engine.StopGame();
    EXPECT_FALSE(Kest::GUIManager::getSingleton().getRenderer()->isRenderingEnabled());
    EXPECT_TRUE(engine.GetWindow().isClosed());
    EXPECT_FALSE(listener->frameStarted(event));
    EXPECT_FALSE(listener->frameRenderingQueued(event));
    EXPECT_FALSE(listener->frameEnded(event));
    EXPECT_FALSE(engine.Root().renderOneFrame());
}

TEST(GameWindow, StartGameRunsUntilStopGame)
{
    EngineFixture f(false);
    // Counts completed frames and stops the engine from inside the loop. StartGame returns only
    // when the loop has ended, so the stop has to come from a callback.
    struct Stopper : Ogre::FrameListener {
        Kest::QOREngine* engine = nullptr;
        int frames = 0;
        bool frameEnded(const Ogre::FrameEvent&) override
        {
            // The test for equality calls StopGame once, at the third frame, even if more frames
            // were to follow.
            if (++frames == 3) {
                engine->StopGame();
            }
            // Still true in the frame that stops the game, so this listener never ends the loop
            // itself and the end must come from the engine.
            return true;
        }
    } stopper;
    stopper.engine = f.engine.get();
    f.engine->Root().addFrameListener(&stopper);
    f.engine->StartGame();
    // The listener is a local object that is destroyed before the fixture, so Root must not keep a
    // pointer to it.
    f.engine->Root().removeFrameListener(&stopper);
    // The frame after the stop ended the loop before any frame was completed.
    EXPECT_EQ(stopper.frames, 3);
}

TEST(GameWindow, TitleFormAdoptsTheRenderingLibrarysWindowHidden)
{
    ScratchFolder scratch;
    Kest::QOREngine engine;
    ASSERT_TRUE(engine.SetupRender(true, false, "640 x 480", 0, false, false));
    // No window is passed in here: the rendering library makes its own, and the engine takes over
    // that window's handle for its title, visibility and input.
    engine.CreateGameWindow(Kest::AString("Qor title"), 101);
    // An X window id is an integer that the engine hands out as a pointer. Turning it back into a
    // number lets it be compared with the input manager's handle.
    const unsigned long handle = reinterpret_cast<unsigned long>(engine.GetWindowHWND());
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(Platform::getWindowTitle(handle), "Qor title");
    EXPECT_FALSE(engine.isMainWindowVisible());
    EXPECT_EQ(Kest::InputManager::getSingleton().getWindowHandle(), handle);
    EXPECT_EQ(engine.SceneManager().getName(), "KestSM");
    // The adopted window stays hidden until this call, so the caller decides when it first
    // appears.
    engine.ShowMainWindow(true);
    EXPECT_TRUE(engine.isMainWindowVisible());
    EXPECT_TRUE(engine.Root().renderOneFrame());
}

TEST(GameWindow, ResizeUpdatesCameraAspectInputExtentsAndGuiSize)
{
    EngineFixture f(false);
    f.window.resize(800, 500);
    // What the client's window procedure does when its window changes size.
    f.engine->GetWindow().windowMovedOrResized();
    f.engine->getFrameListener()->windowResized(&f.engine->GetWindow());
    EXPECT_EQ(f.engine->GetWindow().getWidth(), 800u);
    EXPECT_EQ(f.engine->GetWindow().getHeight(), 500u);
    // The aspect ratio has to move from 640 / 480, about 1.33, to 800 / 500, which is 1.6. With
    // the old value the scene would look stretched.
    EXPECT_FLOAT_EQ(f.engine->getCamera()->getAspectRatio(), 800.0f / 500.0f);
    Kest::InputManager& input = Kest::InputManager::getSingleton();
    EXPECT_EQ(input.getLeft(), 0);
    EXPECT_EQ(input.getTop(), 0);
    EXPECT_EQ(input.getWidth(), 800);
    EXPECT_EQ(input.getHeight(), 500);
    // OIS limits the pointer to the width and height in its mouse state. With the old 640 by 480
    // left there, the pointer could not reach the right and bottom parts of the larger window.
    EXPECT_EQ(input.getMouse()->getMouseState().width, 800);
    EXPECT_EQ(input.getMouse()->getMouseState().height, 500);
    const CEGUI::Sizef size = CEGUI::System::getSingleton().getRenderer()->getDisplaySize();
    EXPECT_FLOAT_EQ(size.d_width, 800.0f);
    EXPECT_FLOAT_EQ(size.d_height, 500.0f);
}

TEST(GameWindow, WindowClosedFinalizesInputOnlyForTheGameWindow)
{
    EngineFixture f(false);
    Kest::InputManager& input = Kest::InputManager::getSingleton();
    Ogre::NameValuePairList params;
    // A second window on the same Root. Closing it must leave the input devices alone, since they
    // were opened on the game window.
    Ogre::RenderWindow* other = f.engine->Root().createRenderWindow("other", 64, 64, false, &params);
    f.engine->getFrameListener()->windowClosed(other);
    EXPECT_NE(input.getKeyboard(), nullptr);
    EXPECT_NE(input.getMouse(), nullptr);
    f.engine->getFrameListener()->windowClosed(&f.engine->GetWindow());
    // Null device pointers show that the input manager was finalized. The manager itself is still
    // there, so the reference taken above remains valid.
    EXPECT_EQ(input.getKeyboard(), nullptr);
    EXPECT_EQ(input.getMouse(), nullptr);
    // The test made this window itself and destroys it through Root while the engine is still
    // alive.
    f.engine->Root().destroyRenderTarget(other);
}

TEST(GameWindow, LightsAndWireFrame)
{
    EngineFixture f(false);
    EXPECT_TRUE(f.engine->CreateLight("Sun", 1.0f, 2.0f, 3.0f));
    Ogre::Light* light = f.engine->SceneManager().getLight("Sun");
    EXPECT_EQ(light->getDerivedPosition(), Ogre::Vector3(1, 2, 3));
    // Wire frame is a setting of the main camera, so both directions are checked on its polygon
    // mode.
    f.engine->WireFrameMode(true);
    EXPECT_EQ(f.engine->getCamera()->getPolygonMode(), Ogre::PM_WIREFRAME);
    f.engine->WireFrameMode(false);
    EXPECT_EQ(f.engine->getCamera()->getPolygonMode(), Ogre::PM_SOLID);
}

// --- Window state -----------------------------------------------------------------------

TEST(WindowState, ShowAndHideAreLoggedAndVisible)
{
    EngineFixture f(false);
    f.engine->ShowMainWindow(false);
    EXPECT_FALSE(f.engine->isMainWindowVisible());
    f.engine->ShowMainWindow(true);
    EXPECT_TRUE(f.engine->isMainWindowVisible());
    // The message is matched letter for letter, "Visable" included. Changing its wording in the
    // engine breaks this test and the engine log test below.
    const LogCapture::Line* hidden = f.log->find("ShowMainWindow Visable=False.");
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->level, Ogre::LML_NORMAL);
    EXPECT_TRUE(f.log->contains("ShowMainWindow Visable=True."));
}

// Going to full screen saves the window's style, and leaving it applies what was saved. The test
// therefore calls the restore before anything is saved, then once after full screen, and then once
// more.
TEST(WindowState, FakeFullScreenCoversTheScreenAndRestoresEveryTime)
{
    EngineFixture f(false);
    const unsigned long window = f.window.id();
    // The size before any change, which the later restores are measured against.
    Platform::WindowRect before;
    ASSERT_TRUE(Platform::getWindowRect(window, before));
    // Without a saved style nothing happens.
    f.engine->FakeFullScreen(false);
    Platform::WindowRect unchanged;
    ASSERT_TRUE(Platform::getWindowRect(window, unchanged));
    EXPECT_EQ(unchanged.width, before.width);

    f.engine->FakeFullScreen(true);
    Platform::WindowRect full;
    ASSERT_TRUE(Platform::getWindowRect(window, full));
    int screenWidth = 0;
    int screenHeight = 0;
    ASSERT_TRUE(Platform::getScreenSize(window, screenWidth, screenHeight));
    EXPECT_EQ(full.x, 0);
    EXPECT_EQ(full.y, 0);
    EXPECT_EQ(full.width, screenWidth);
    EXPECT_EQ(full.height, screenHeight);
    Platform::WindowStyle style;
    ASSERT_TRUE(Platform::getWindowStyle(window, style));
    // Covering the screen is not enough: the frame has to be gone and the window marked as
    // maximized, and both must be undone on the way back.
    EXPECT_FALSE(style.decorated);
    EXPECT_TRUE(style.maximized);
    EXPECT_TRUE(f.engine->isMainWindowVisible());

    // The second pass restores a window that is already restored. The saved style has to survive
    // its first use, and the size and frame must come out the same again.
    for (int again = 0; again < 2; ++again) {
        f.engine->FakeFullScreen(false);
        Platform::WindowRect restored;
        ASSERT_TRUE(Platform::getWindowRect(window, restored));
        EXPECT_EQ(restored.width, before.width);
        EXPECT_EQ(restored.height, before.height);
        ASSERT_TRUE(Platform::getWindowStyle(window, style));
        EXPECT_TRUE(style.decorated);
        EXPECT_FALSE(style.maximized);
    }
}

TEST(WindowState, WindowFrameOffAndBackOn)
{
    EngineFixture f(false);
    const unsigned long window = f.window.id();
    Platform::WindowStyle style;
    f.engine->ShowWindowBoard(true); // nothing saved yet: nothing happens
    ASSERT_TRUE(Platform::getWindowStyle(window, style));
    EXPECT_TRUE(style.decorated);
    // Taking the frame off saves the style that the later call with true puts back. The window
    // must stay visible while its frame changes.
    f.engine->ShowWindowBoard(false);
    ASSERT_TRUE(Platform::getWindowStyle(window, style));
    EXPECT_FALSE(style.decorated);
    EXPECT_TRUE(f.engine->isMainWindowVisible());
    f.engine->ShowWindowBoard(true);
    ASSERT_TRUE(Platform::getWindowStyle(window, style));
    EXPECT_TRUE(style.decorated);
}

TEST(EngineLog, KestLogHoldsEngineAndGuiLines)
{
    std::string text;
    {
        EngineFixture f;
        // Writes the "Visable=True" line that is looked for at the end.
        f.engine->ShowMainWindow(true);
        // Read while the engine is still running, so the lines checked below must have reached the
        // file by now and not only at shutdown. The text is kept outside the block because the
        // fixture is gone when it is searched.
        text = readFile(f.scratch.path() + "/Kest.log");
        // CEGUI keeps no log file of its own.
        EXPECT_FALSE(std::filesystem::exists("CEGUI.log"));
    }
    EXPECT_NE(text.find("ShowMainWindow Visable=True."), std::string::npos);
    EXPECT_NE(text.find("InputManager::addKeyListener OK, CEGUI/KeyListener, Point: "), std::string::npos);
    // The searched text stops at "(0x" because the address that follows differs from run to run.
    // CEGUI's lines are found in Kest.log, which shows that its logger writes into the engine's
    // log.
    EXPECT_NE(text.find("(Std) \tCEGUI::Logger singleton created. (0x"), std::string::npos);
    EXPECT_NE(text.find("Crazy Eddie's GUI System - Event log"), std::string::npos);
}
