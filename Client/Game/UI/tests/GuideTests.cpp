// The guide's arrow on a 1280-pixel-wide game window, and the guide script run every second
// in the GUI's Lua state, with the timers driven by frames of the test's own length.
#include "UITestSupport.h"

#include "ArrowHelper.h"
#include "GUIScriptModule.h"
#include "NewbieHelper.h"
#include "TimerManager.h"

#include <OgreResourceGroupManager.h>
#include <lua.hpp>
#include <minizip/zip.h>

#include <cmath>
#include <filesystem>

using namespace UITest;

namespace {

class GuideFixture : public UIFixture {
protected:
    GuideFixture() : UIFixture("ENG", 1280, 720) { timers = std::make_unique<TimerManager>(nullptr); }
    ~GuideFixture() override { timers.reset(); }

    // Frames of `seconds` each, as the rendering loop would give them.
    void frames(int count, float seconds)
    {
        for (int i = 0; i < count; ++i) {
            Ogre::FrameEvent evt{0.0f, seconds};
            timers->frameStarted(evt);
            timers->frameRenderingQueued(evt);
            timers->frameEnded(evt);
        }
    }
    CEGUI::Window* target(const std::string& name, float x, float y, float w, float h)
    {
        CEGUI::Window* window = Kest::GUICompat::createWindow("DefaultWindow", utf8(name), sheet);
        window->setArea(
            CEGUI::URect(CEGUI::UDim(0, x), CEGUI::UDim(0, y), CEGUI::UDim(0, x + w), CEGUI::UDim(0, y + h)));
        return window;
    }
    static void show(const std::string& win,
                     std::initializer_list<std::pair<const char*, PropertyValue>> extra = {})
    {
        DynamicProperty args;
        args.set("win", PropertyValue(win));
        for (const auto& [key, value] : extra) {
            args.set(key, value);
        }
        EventManager::getSingleton().fireEvent("UI_ShowArrowHelper", args);
    }
    static CEGUI::Rectf box(const ArrowHelper& arrow) { return arrow.root->getUnclippedOuterRect().get(); }
    static bool mirrored(const ArrowHelper& arrow)
    {
        return !(arrow.arrow->getRotation() == CEGUI::Quaternion::IDENTITY);
    }

    std::unique_ptr<TimerManager> timers;
};

using ArrowTest = GuideFixture;

TEST_F(ArrowTest, TheBoxGoesToTheSideNearerTheMiddleOrToTheOffsetAnchor)
{
    ArrowHelper arrow;
    ASSERT_EQ(arrow.root->getParent(), sheet);
    EXPECT_FALSE(arrow.root->isVisible());
    // The skin's animation plays on the arrow from the start.
    ASSERT_NE(arrow.animation, nullptr);
    EXPECT_EQ(arrow.animation->getTarget(), arrow.arrow);
    EXPECT_TRUE(arrow.animation->isRunning());
    target("Left", 100, 300, 100, 40);
    target("Right", 1000, 200, 120, 60);
    target("Middle", 590, 100, 100, 20);

    struct Case {
        const char* win;
        bool withOffsets;
        bool onlyOffsetX;
        float left, top;
        bool mirrored;
    };
    const Case cases[] = {
        // Left half: right of the target, arrow turned to point back at it.
        {"Left", false, false, 200, 320 - 27.5f, true},
        // Right half: left of the target.
        {"Right", false, false, 700, 230 - 27.5f, false},
        // Both edges equally far from the middle (640): to the left.
        {"Middle", false, false, 290, 110 - 27.5f, false},
        // (10, 5) from the top left at x = 100: from 110 to 410, y = top + 5 +- 27.5.
        {"Left", true, false, 110, 305 - 27.5f, true},
        // The anchor in the right half: the box ends at it.
        {"Right", true, false, 710, 205 - 27.5f, false},
        // Only one offset counts as none.
        {"Left", false, true, 200, 320 - 27.5f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.win) + (c.withOffsets ? " with offsets" : ""));
        if (c.withOffsets) {
            show(c.win, {{"offsetX", PropertyValue(10.0)}, {"offsetY", PropertyValue(5.0)}});
        } else if (c.onlyOffsetX) {
            show(c.win, {{"offsetX", PropertyValue(10.0)}});
        } else {
            show(c.win);
        }
        EXPECT_EQ(arrow.state, ArrowHelper::Shown);
        EXPECT_TRUE(arrow.root->isVisible());
        const CEGUI::URect area = arrow.root->getArea();
        EXPECT_FLOAT_EQ(area.d_min.d_x.d_offset, c.left);
        EXPECT_FLOAT_EQ(area.d_max.d_x.d_offset - area.d_min.d_x.d_offset, 300.0f);
        EXPECT_FLOAT_EQ(area.d_min.d_y.d_offset, c.top);
        EXPECT_FLOAT_EQ(area.d_max.d_y.d_offset - area.d_min.d_y.d_offset, 55.0f);
        const CEGUI::Rectf r = box(arrow);
        EXPECT_EQ(mirrored(arrow), c.mirrored);
        // The arrow sits at the end that touches the anchor.
        const CEGUI::Rectf a = arrow.arrow->getUnclippedOuterRect().get();
        EXPECT_FLOAT_EQ(c.mirrored ? a.d_min.d_x : a.d_max.d_x, c.mirrored ? r.d_min.d_x : r.d_max.d_x);
    }
    EXPECT_EQ(arrow.label->getProperty("HorzFormatting"), "WordWrapCentreAligned");
    render();
}

TEST_F(ArrowTest, TheArrowFollowsItsTargetUntilClickedOrGone)
{
    ArrowHelper arrow;
    CEGUI::Window* dialog = target("Dialog", 100, 300, 100, 40);
    show("Dialog", {{"tip", PropertyValue(std::string("Open your bag"))}});
    EXPECT_EQ(str(arrow.label->getText()), "Open your bag");
    EXPECT_TRUE(arrow.background->isVisible());
    EXPECT_TRUE(timers->isRunning(ArrowHelper::kTimer));

    // It moves and hides with the target, without a new event.
    dialog->setXPosition(CEGUI::UDim(0, 150));
    frames(2, 0.06f);
    EXPECT_FLOAT_EQ(box(arrow).d_min.d_x, 250.0f);
    dialog->hide();
    frames(2, 0.06f);
    EXPECT_FALSE(arrow.root->isVisible());
    dialog->show();
    frames(2, 0.06f);
    EXPECT_TRUE(arrow.root->isVisible());

    // A click on the target hides it at once; the next tick lets go of the target.
    render();
    click(dialog);
    EXPECT_FALSE(arrow.root->isVisible());
    EXPECT_EQ(arrow.state, ArrowHelper::Hidden);
    frames(2, 0.06f);
    EXPECT_EQ(arrow.state, ArrowHelper::Idle);
    EXPECT_EQ(arrow.target, nullptr);
    EXPECT_FALSE(timers->isRunning(ArrowHelper::kTimer));

    // The tip: absent clears the text and keeps the background as it was; empty hides it.
    show("Dialog");
    EXPECT_EQ(str(arrow.label->getText()), "");
    EXPECT_TRUE(arrow.background->isVisible());
    show("Dialog", {{"tip", PropertyValue(std::string())}});
    EXPECT_FALSE(arrow.background->isVisible());

    // The target destroyed: idle within one tick.
    CEGUI::WindowManager::getSingleton().destroyWindow(dialog);
    frames(2, 0.06f);
    EXPECT_EQ(arrow.state, ArrowHelper::Idle);
    EXPECT_FALSE(arrow.root->isVisible());
    EXPECT_FALSE(timers->isRunning(ArrowHelper::kTimer));
    render();
}

TEST_F(ArrowTest, ARebuiltDialogIsFollowedAndAnAttachedArrowRidesOnIt)
{
    ArrowHelper arrow;
    CEGUI::Window* first = target("Bag", 900, 100, 100, 40);
    show("Bag", {{"attach", PropertyValue(1.0)}});
    // Attached: a child of the target, placed in its coordinates. The side is chosen in
    // them too: the target's own right edge (100) is nearer the middle than its left (0).
    EXPECT_EQ(arrow.root->getParent(), first);
    EXPECT_FLOAT_EQ(arrow.root->getArea().d_min.d_x.d_offset, 100.0f);
    EXPECT_FLOAT_EQ(arrow.root->getArea().d_min.d_y.d_offset, 20.0f - 27.5f);
    EXPECT_FLOAT_EQ(box(arrow).d_min.d_x, 1000.0f);
    EXPECT_TRUE(mirrored(arrow));

    // The dialog is built again under the same name: the arrow moves on to the new window,
    // whose click now hides it.
    CEGUI::WindowManager::getSingleton().destroyWindow(first);
    CEGUI::WindowManager::getSingleton().cleanDeadPool();
    CEGUI::Window* second = target("Bag", 300, 100, 100, 40);
    frames(2, 0.06f);
    EXPECT_EQ(arrow.target, second);
    EXPECT_EQ(arrow.root->getParent(), second);
    EXPECT_EQ(arrow.state, ArrowHelper::Shown);
    render();
    click(second);
    EXPECT_EQ(arrow.state, ArrowHelper::Hidden);

    // Shown unattached again, it goes back to the main screen's root.
    show("Bag");
    EXPECT_EQ(arrow.root->getParent(), sheet);
}

TEST_F(ArrowTest, AWindowThatDoesNotExistIsTheSendersErrorAndClearsAShownArrow)
{
    ArrowHelper arrow;
    target("Bag", 100, 100, 100, 40);
    show("Bag");
    ASSERT_EQ(arrow.state, ArrowHelper::Shown);
    // The event manager reports the handler's failure; the arrow goes at the next tick.
    EXPECT_ANY_THROW(show("NoSuchWindow"));
    frames(2, 0.06f);
    EXPECT_EQ(arrow.state, ArrowHelper::Idle);
    EXPECT_FALSE(arrow.root->isVisible());
}

// The guide script in a folder of the installed resources, or in an archive.
class NewbieTest : public GuideFixture {
protected:
    NewbieTest()
    {
        folder = f.scratch.path() + "/guide";
        std::filesystem::create_directories(folder);
        // The installed sample guide sits with the GUI's scripts; each test here says where
        // its own script is, if anywhere.
        Ogre::ResourceGroupManager::getSingleton().removeResourceLocation(QOR_MEDIA_DIR "/GUI/lua_scripts",
                                                                          "lua_scripts");
    }
    ~NewbieTest() override
    {
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        for (const std::string& location : added) {
            groups.removeResourceLocation(location, "General");
        }
    }
    void installScript(const std::string& text, const std::string& type = "FileSystem")
    {
        std::string location = folder;
        if (type == "FileSystem") {
            std::ofstream(folder + "/" + NewbieHelper::kScript, std::ios::binary) << text;
        } else {
            location = folder + "/guide.zip";
            zipFile zip = zipOpen(location.c_str(), APPEND_STATUS_CREATE);
            ASSERT_NE(zip, nullptr);
            ASSERT_EQ(zipOpenNewFileInZip(zip, NewbieHelper::kScript, nullptr, nullptr, 0, nullptr, 0,
                                          nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION),
                      ZIP_OK);
            ASSERT_EQ(zipWriteInFileInZip(zip, text.data(), static_cast<unsigned>(text.size())), ZIP_OK);
            zipCloseFileInZip(zip);
            zipClose(zip, nullptr);
        }
        Ogre::ResourceGroupManager::getSingleton().addResourceLocation(location, type, "General");
        added.push_back(location);
    }
    static double luaNumber(const char* global)
    {
        auto* module =
            dynamic_cast<Kest::GUIScriptModule*>(CEGUI::System::getSingleton().getScriptingModule());
        if (!module) {
            ADD_FAILURE() << "the GUI has no script module of the engine";
            return -1;
        }
        lua_State* state = module->getLuaState();
        lua_getglobal(state, global);
        const double value = lua_isnumber(state, -1) ? lua_tonumber(state, -1) : -1;
        lua_pop(state, 1);
        return value;
    }
    std::size_t guideErrors() const
    {
        std::size_t n = 0;
        for (const auto& line : f.log->lines()) {
            n += line.text.rfind("[LuaUI]\twhen read NewbieHelper.lua\t", 0) == 0 ? 1 : 0;
        }
        return n;
    }

    std::string folder;
    std::vector<std::string> added;
};

TEST_F(NewbieTest, TheScriptRunsOnceASecondAndKeepsItsGlobals)
{
    installScript("guideRuns = (guideRuns or 0) + 1\n");
    {
        NewbieHelper guide;
        EXPECT_EQ(NewbieHelper::getSingletonPtr(), &guide);
        ASSERT_TRUE(guide.scriptFound);
        EXPECT_TRUE(timers->isRunning(NewbieHelper::kTimer));
        // Not at once: the first run is a second after the guide is made.
        frames(9, 0.1f);
        EXPECT_EQ(luaNumber("guideRuns"), -1);
        frames(2, 0.1f);
        EXPECT_EQ(luaNumber("guideRuns"), 1);
        frames(10, 0.1f);
        EXPECT_EQ(luaNumber("guideRuns"), 2);
        frames(10, 0.1f);
        EXPECT_EQ(luaNumber("guideRuns"), 3);

        // The guide's arrow answers the events the script fires.
        target("Bag", 100, 100, 100, 40);
        EXPECT_EQ(guide.arrowHelper.state, ArrowHelper::Idle);
        show("Bag");
        EXPECT_EQ(guide.arrowHelper.state, ArrowHelper::Shown);
    }
    EXPECT_EQ(NewbieHelper::getSingletonPtr(), nullptr);
    EXPECT_FALSE(timers->hasTimer(NewbieHelper::kTimer));
    EXPECT_FALSE(timers->hasTimer(ArrowHelper::kTimer));
    lua_State* state =
        dynamic_cast<Kest::GUIScriptModule*>(CEGUI::System::getSingleton().getScriptingModule())
            ->getLuaState();
    lua_pushnil(state);
    lua_setglobal(state, "guideRuns");
}

TEST_F(NewbieTest, AFailingScriptCostsOneLineASecondAndTheGuideGoesOn)
{
    installScript("this is not Lua\n");
    NewbieHelper guide;
    ASSERT_TRUE(guide.scriptFound);
    f.log->clear();
    frames(11, 0.1f);
    EXPECT_EQ(guideErrors(), 1u);
    // Mended on disk, it runs at the next second.
    std::ofstream(folder + "/" + NewbieHelper::kScript, std::ios::binary | std::ios::trunc)
        << "guideMended = 7\n";
    frames(10, 0.1f);
    EXPECT_EQ(guideErrors(), 1u);
    EXPECT_EQ(luaNumber("guideMended"), 7);
}

TEST_F(NewbieTest, AScriptOnlyInAnArchiveOrNowhereIsNeverRun)
{
    for (const char* where : {"nowhere", "Zip"}) {
        SCOPED_TRACE(where);
        if (std::string(where) == "Zip") {
            installScript("guideFromArchive = 1\n", "Zip");
            ASSERT_TRUE(
                Ogre::ResourceGroupManager::getSingleton().resourceExistsInAnyGroup(NewbieHelper::kScript));
        }
        NewbieHelper guide;
        EXPECT_FALSE(guide.scriptFound);
        EXPECT_FALSE(timers->hasTimer(NewbieHelper::kTimer));
        frames(25, 0.1f);
        EXPECT_EQ(luaNumber("guideFromArchive"), -1);
        // The arrow answers its events all the same.
        target(std::string("Bag") + where, 100, 100, 100, 40);
        show(std::string("Bag") + where);
        EXPECT_EQ(guide.arrowHelper.state, ArrowHelper::Shown);
    }
}

} // namespace
