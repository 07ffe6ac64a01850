// The interface sounds with CEGUI on its null renderer, driven by injected mouse input, and
// the audio manager on OpenAL Soft's null output. Which sounds played is read from the
// resources the audio manager opened.
#include "UISound.h"

#include "AudioManager.h"
#include "AudioTestSupport.h"
#include "GUICompat.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Null/Renderer.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

typedef std::vector<std::string> Names;

// CEGUI, its logger and the Ogre environment are static and last for the whole suite; the event
// manager, audio manager, UISound and window sheet are new for each test. A test builds windows
// with addWindow, injects the mouse, then compares env->opened() with the expected names.
class UISoundTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static AudioFixtures::TempDir config;
        AudioFixtures::configureOpenAl(config, "");
        env = new OgreAudioEnvironment(standardSounds());
        // The GUI library's log goes to the temp folder, not the working folder.
        logger = new CEGUI::DefaultLogger();
        logger->setLogFilename(env->dir().file("CEGUI.log"));
        // Comes after the logger, since CEGUI's System creates a default logger of its own if it
        // finds none.
        CEGUI::NullRenderer::bootstrapSystem();
        // The null renderer starts with an empty display, and the mouse cursor keeps to it.
        CEGUI::System::getSingleton().notifyDisplaySizeChanged(CEGUI::Sizef(800, 600));
        const CEGUI::Rectf screen(0, 0, 800, 600);
        CEGUI::System::getSingleton().getDefaultGUIContext().getMouseCursor().setConstraintArea(&screen);
    }
    static void TearDownTestSuite()
    {
        CEGUI::NullRenderer::destroySystem();
        // The system does not own a logger it did not create, and it still writes to it while
        // shutting down, so the logger is deleted second.
        delete logger;
        logger = nullptr;
        delete env;
        env = nullptr;
    }

    void SetUp() override
    {
        // UISound is built last and destroyed first in TearDown, so the event manager outlives it.
        events = std::make_unique<EventManager>();
        audio = std::make_unique<Kest::AudioManager>();
        ASSERT_TRUE(audio->init(0));
        sounds = std::make_unique<UISound>();
        CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
        sheet = windows.createWindow("DefaultWindow", "Sheet");
        sheet->setArea(
            CEGUI::URect(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0), CEGUI::UDim(1, 0), CEGUI::UDim(1, 0)));
        CEGUI::System::getSingleton().getDefaultGUIContext().setRootWindow(sheet);
        // Forgets whatever the setup opened, so a test sees only its own sounds.
        env->clearOpened();
    }

    void TearDown() override
    {
        sounds.reset();
        CEGUI::System::getSingleton().getDefaultGUIContext().setRootWindow(nullptr);
        Kest::GUICompat::clearRegistry();
        CEGUI::WindowManager::getSingleton().destroyWindow(sheet);
        // destroyWindow only moves windows to CEGUI's dead pool; this frees them before the next
        // test.
        CEGUI::WindowManager::getSingleton().cleanDeadPool();
        audio.reset();
        events.reset();
    }

    // A layout under the sheet: windows named by `path` ("Root/Panel/button"), the last of
    // `type` at (x, y), the others covering the screen and letting the mouse through; the
    // names are registered as a loaded layout's would be.
    CEGUI::Window* addWindow(const char* type, const std::string& path, float x, float y)
    {
        CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
        std::vector<std::string> names;
        // For "Shop/btBuy" (10 characters) the first slash is at 4, giving "Shop"; start becomes
        // 5, no slash is left, end is capped at 10, giving "btBuy"; start 11 then ends the loop.
        for (std::size_t start = 0, end; start <= path.size(); start = end + 1) {
            end = std::min(path.find('/', start), path.size());
            names.push_back(path.substr(start, end - start));
        }
        CEGUI::Window* parent = sheet;
        CEGUI::Window* layoutRoot = nullptr;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const bool last = i + 1 == names.size();
            // Paths with a common beginning share their windows: btInventory and btMail end up
            // under one SystemControlBar. If the last name already exists, that window is returned
            // as it is, and type, x and y are ignored.
            CEGUI::Window* window = parent->isChild(names[i]) ? parent->getChild(names[i]) : nullptr;
            if (!window) {
                window = windows.createWindow(last ? type : "DefaultWindow", names[i]);
                if (last) {
                    // Scale 0 makes these plain pixels: a 40 by 20 window, so one placed at (10,
                    // 10) is hit by a click at (20, 15).
                    window->setArea(CEGUI::URect(CEGUI::UDim(0, x), CEGUI::UDim(0, y), CEGUI::UDim(0, x + 40),
                                                 CEGUI::UDim(0, y + 20)));
                } else {
                    window->setArea(CEGUI::URect(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0), CEGUI::UDim(1, 0),
                                                 CEGUI::UDim(1, 0)));
                    // Each layout's containers cover the whole screen, so without this the one on
                    // top would take the clicks meant for another layout's button.
                    window->setMousePassThroughEnabled(true);
                }
                parent->addChild(window);
            }
            if (!layoutRoot)
                layoutRoot = window;
            parent = window;
        }
        Kest::GUICompat::registerWindowTree(layoutRoot);
        return parent;
    }

    static void click(float x, float y)
    {
        CEGUI::GUIContext& context = CEGUI::System::getSingleton().getDefaultGUIContext();
        // The position goes first, because the context sends the button press to the window under
        // the cursor.
        context.injectMousePosition(x, y);
        context.injectMouseButtonDown(CEGUI::LeftButton);
        context.injectMouseButtonUp(CEGUI::LeftButton);
    }

    static void drag(float x, float y)
    {
        CEGUI::GUIContext& context = CEGUI::System::getSingleton().getDefaultGUIContext();
        context.injectMousePosition(x, y);
        context.injectMouseButtonDown(CEGUI::LeftButton);
        // The move happens while the button is held and is long enough to pass the drag
        // container's threshold; a shorter one would count as a click and start no drag.
        context.injectMousePosition(x + 30, y + 30);
        context.injectMouseButtonUp(CEGUI::LeftButton);
    }

    static OgreAudioEnvironment* env;
    static CEGUI::DefaultLogger* logger;
    std::unique_ptr<EventManager> events;
    std::unique_ptr<Kest::AudioManager> audio;
    std::unique_ptr<UISound> sounds;
    CEGUI::Window* sheet = nullptr;
};

OgreAudioEnvironment* UISoundTest::env = nullptr;
CEGUI::DefaultLogger* UISoundTest::logger = nullptr;

} // namespace

TEST_F(UISoundTest, ButtonClicksPlayExceptInventoryAndTalents)
{
    addWindow("CEGUI/PushButton", "Shop/btBuy", 10, 10);
    addWindow("CEGUI/PushButton", "GameMainRoot/SystemControlBar/btInventory", 100, 10);
    addWindow("CEGUI/PushButton", "GameMainRoot/SystemControlBar/btMail", 300, 10);
    addWindow("CEGUI/PushButton", "TalentsCollection/talent1", 200, 10);

    click(20, 15);
    EXPECT_EQ(Names{"cl.wav"}, env->opened()) << "a plain button clicks";
    env->clearOpened();
    // Inventory button and talent icon are clicked in a row without clearing, so a sound from
    // either fails the check below.
    click(110, 15);
    click(210, 15);
    EXPECT_EQ(Names{}, env->opened()) << "inventory button and talent icons";
    click(310, 15);
    EXPECT_EQ(Names{"cl.wav"}, env->opened()) << "the bar's other buttons click";
}

TEST_F(UISoundTest, ItemIconsSoundWhenPickedUpAndDropped)
{
    addWindow("DragContainer", "ItemsCollection/item1", 10, 100);
    addWindow("DragContainer", "SkillBar/skill1", 200, 100);
    drag(20, 105);
    // The order matters: picked up first, then dropped. The extra parentheses keep the macro from
    // splitting at the comma in the braces.
    EXPECT_EQ((Names{"ipu.wav", "ipo.wav"}), env->opened());
    env->clearOpened();
    drag(210, 105);
    EXPECT_EQ(Names{}, env->opened()) << "other drag containers are silent";
}

TEST_F(UISoundTest, TalentIconsPlayOnlyWhenEnabled)
{
    CEGUI::Window* on = addWindow("CEGUI/PushButton", "TalentsCollection/on", 10, 200);
    CEGUI::Window* off = addWindow("CEGUI/PushButton", "TalentsCollection/off", 100, 200);
    CEGUI::Window* unset = addWindow("CEGUI/PushButton", "TalentsCollection/unset", 200, 200);
    on->setUserString("TalentEnable", "True");
    off->setUserString("TalentEnable", "False");
    // The handler is connected by hand to all three icons, so only the TalentEnable string,
    // "True", "False" or absent, decides whether sk1.wav plays.
    for (CEGUI::Window* icon : {on, off, unset})
        icon->subscribeEvent(CEGUI::PushButton::EventClicked,
                             CEGUI::Event::Subscriber(&UISound::onTalentClicked, sounds.get()));
    click(20, 205);
    EXPECT_EQ(Names{"sk1.wav"}, env->opened());
    env->clearOpened();
    click(110, 205);
    click(210, 205);
    EXPECT_EQ(Names{}, env->opened());
}

TEST_F(UISoundTest, EventsAndServerMessagePlayTheirSounds)
{
    // "_p_21" plays the file named by its property "1"; with that property absent or holding the
    // number 7 it opens nothing, and "_p_22" with a valid name is silent too. fireEvent returns 0
    // in the silent cases as well.
    const struct {
        const char* event;
        DynamicProperty args;
        Names expected;
    } cases[] = {
        {"Sound_InventoryShow", {}, {"io.wav"}},
        {"Sound_InventoryClose", {}, {"ic.wav"}},
        {"Logic_EquipChanged", {}, {"eqo.wav"}},
        {"_p_21",
         [] {
             DynamicProperty p;
             p.set("1", "cl.wav");
             return p;
         }(),
         {"cl.wav"}},
        {"_p_21", {}, {}},
        {"_p_21",
         [] {
             DynamicProperty p;
             p.set("1", 7);
             return p;
         }(),
         {}},
        {"_p_22",
         [] {
             DynamicProperty p;
             p.set("1", "cl.wav");
             return p;
         }(),
         {}},
    };
    for (const auto& c : cases) {
        env->clearOpened();
        EXPECT_EQ(0, events->fireEvent(c.event, c.args)) << c.event;
        EXPECT_EQ(c.expected, env->opened()) << c.event;
    }
}

TEST_F(UISoundTest, MouseOnAnEnabledButtonIsAnnouncedAsAButtonEvent)
{
    int announced = 0;
    // CEGUI fires this mouse event under the Window namespace, so the button form subscribed to
    // here is heard only when something fires it again under the button's name.
    CEGUI::Event::Connection listener = CEGUI::GlobalEventSet::getSingleton().subscribeEvent(
        CEGUI::PushButton::EventNamespace + "/" + CEGUI::Window::EventMouseEntersSurface,
        CEGUI::Event::Subscriber([&](const CEGUI::EventArgs&) {
            ++announced;
            return true;
        }));
    addWindow("CEGUI/PushButton", "A/enabled", 10, 300);
    addWindow("CEGUI/PushButton", "B/disabled", 100, 300)->setEnabled(false);
    addWindow("DefaultWindow", "C/plain", 200, 300);
    CEGUI::GUIContext& context = CEGUI::System::getSingleton().getDefaultGUIContext();
    // Starts on empty space, so that the next move really enters the button.
    context.injectMousePosition(400, 400);
    context.injectMousePosition(20, 305);
    EXPECT_EQ(1, announced);
    context.injectMousePosition(110, 305);
    context.injectMousePosition(210, 305);
    EXPECT_EQ(1, announced) << "disabled buttons and other windows are not announced";
    // The lambda refers to the local counter, while the global event set outlives this test.
    listener->disconnect();
    EXPECT_EQ(Names{}, env->opened());
}

TEST_F(UISoundTest, NothingAfterItIsGoneOrWithoutDevice)
{
    addWindow("CEGUI/PushButton", "Shop/btBuy", 10, 10);
    sounds.reset();
    // The button and the event manager still exist here and still get their input; only the
    // UISound that answered them is gone.
    click(20, 15);
    events->fireEvent("Sound_InventoryShow", DynamicProperty());
    EXPECT_EQ(Names{}, env->opened());

    // Without an open device the handlers run and play nothing.
    sounds = std::make_unique<UISound>();
    // Reset first, because assigning directly would construct the new manager while the old one
    // still exists. The new one is never given init, so it has no device.
    audio.reset();
    audio = std::make_unique<Kest::AudioManager>();
    click(20, 15);
    events->fireEvent("Sound_InventoryShow", DynamicProperty());
    EXPECT_EQ(Names{}, env->opened());
}
