// The options dialog in the real client in the sample city, with the audio manager on
// OpenAL Soft's null output playing real music: the sliders act on the audio while they
// move, OK keeps the values in the settings, Cancel goes back to them.
#include "CityClient.h"

#include "AudioFixtures.h"
#include "AudioManager.h"
#include "WindowUtils.h"

#include <OgreResourceGroupManager.h>

using namespace MainScreenTest;

namespace {

// Fixture for the options dialog tests. SetUp starts the client and stores known values but does
// not enter the city, so a test can still change settings before it calls enterCity. Tests then
// drive the dialog through events and clicks, and compare three places: the settings, the audio
// manager and the events recorded in heard.
class OptionsTest : public CityClient {
protected:
    // Runs once, before the first test of the suite. The directory is a static local, so it stays
    // alive until the program ends and every test's audio manager can use it.
    static void SetUpTestSuite()
    {
        static AudioFixtures::TempDir config;
        AudioFixtures::configureOpenAl(config, "");
    }
    void SetUp() override
    {
        // An ASSERT inside a helper returns only from that helper; this wrapper stops SetUp too.
        ASSERT_NO_FATAL_FAILURE(startInCity("Qor options test"));
        audio = std::make_unique<Kest::AudioManager>();
        ASSERT_TRUE(audio->init(0));
        // Full volume differs from both stored values, so a later reading of 0.3 or 0.7 shows that
        // the stored value was applied.
        audio->setSoundVolume(1.0f);
        audio->setMusicVolume(1.0f);
        settings->config.set("SoundVolume", PropertyValue(0.3));
        settings->config.set("MusicVolume", PropertyValue(0.7));
        settings->config.set("FontSize", PropertyValue("14"));
        // Listening begins before any test calls enterCity, so the events fired at start-up are
        // recorded as well.
        heard = std::make_unique<Heard>(std::initializer_list<const char*>{
            "UI_Sound_Volume", "UI_Music_Volume", "UI_FontSizeChange", "Logout"});
    }
    void TearDown() override
    {
        // The music reads through the rendering library: it ends before the engine does.
        delete Game::getSingletonPtr();
        // Both are released here because members are destroyed only after TearDown has returned,
        // which would be after CityClient::TearDown.
        heard.reset();
        audio.reset();
        CityClient::TearDown();
    }

    // Real music on the device: five seconds of a tone.
    void playMusic()
    {
        // The file is written before its directory is added below, since Ogre lists a location's
        // files when the location is added.
        sounds.write(
            "OptionsTheme.ogg",
            AudioFixtures::makeOgg(AudioFixtures::makeTones({{440.0, 44100 * 5}}, 44100), 44100, {}));
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        groups.addResourceLocation(sounds.path(), "FileSystem", "OptionsMusic");
        groups.initialiseResourceGroup("OptionsMusic");
        audio->playMusic("OptionsTheme.ogg", "OptionsMusic");
        ASSERT_NE(audio->getMusicSource(), nullptr);
    }

    // The event toggles: fired while the dialog is shown, it closes it.
    void open() { events->fireEvent("UI_OpenOption", DynamicProperty()); }

    // Collects the volumes of one event in the order they were fired, empty if there were none.
    // Comparing the result with a one-element vector therefore checks the value and also that the
    // event came exactly once. The cast makes a stored double 0.3 equal to 0.3f.
    static std::vector<float> volumes(const Heard& heard, const std::string& event)
    {
        std::vector<float> out;
        for (const auto& e : heard.events) {
            if (e.first == event) {
                out.push_back(static_cast<float>(e.second.get("Volume").getDouble()));
            }
        }
        return out;
    }

    std::unique_ptr<Kest::AudioManager> audio;
    AudioFixtures::TempDir sounds;
    std::unique_ptr<Heard> heard;
};

// The cast is unchecked, so the name must belong to a scrollbar, and the dialog must exist, which
// it does after enterCity.
CEGUI::Scrollbar* slider(const char* name)
{
    return static_cast<CEGUI::Scrollbar*>(gui(std::string("OptionsDialog/") + name));
}

TEST_F(OptionsTest, StartUpAppliesTheStoredValuesOnceAndLeavesTheDialogHidden)
{
    enterCity("enter-city.txt");
    CEGUI::Window* dialog = gui("OptionsDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(volumes(*heard, "UI_Sound_Volume"), std::vector<float>{0.3f});
    EXPECT_EQ(volumes(*heard, "UI_Music_Volume"), std::vector<float>{0.7f});
    // Fatal, because the next line reads back(). That line also requires the font size to be the
    // last event heard.
    ASSERT_EQ(count(*heard, "UI_FontSizeChange"), 1u);
    EXPECT_EQ(heard->events.back().second.get("size").getString(), "14");
    EXPECT_FLOAT_EQ(audio->getSoundVolume(), 0.3f);
    EXPECT_FLOAT_EQ(audio->getMusicVolume(), 0.7f);
    EXPECT_FLOAT_EQ(slider("SliderSound")->getScrollPosition(), 0.3f);
    EXPECT_FLOAT_EQ(slider("SliderMusic")->getScrollPosition(), 0.7f);

    // The box offers exactly the five sizes and takes no typing.
    auto* box = static_cast<CEGUI::Combobox*>(gui("OptionsDialog/Chat/comboxFontSize"));
    std::vector<std::string> sizes;
    for (std::size_t i = 0; i < box->getItemCount(); ++i) {
        sizes.push_back(str(box->getListboxItemFromIndex(i)->getText()));
    }
    EXPECT_EQ(sizes, (std::vector<std::string>{"10", "12", "14", "16", "18"}));
    EXPECT_TRUE(box->isReadOnly());
    EXPECT_EQ(str(box->getText()), "14");
    open();
    // The box needs the input focus for the character to reach it, so the dialog is opened first;
    // the unchanged text then shows that typing was refused.
    box->getEditbox()->activate();
    Kest::GUICompat::context().injectChar('9');
    EXPECT_EQ(str(box->getText()), "14");

    // Not started by the launcher: Logout is there and fires "Logout".
    CEGUI::Window* logout = gui("OptionsDialog/btLogout");
    EXPECT_TRUE(logout->isVisible());
    EXPECT_EQ(count(*heard, "Logout"), 0u);
    CEGUI::WindowEventArgs args(logout);
    logout->fireEvent(CEGUI::PushButton::EventClicked, args);
    EXPECT_EQ(count(*heard, "Logout"), 1u);
}

TEST_F(OptionsTest, OpensAndClosesOnItsEvent)
{
    enterCity("enter-city.txt");
    CEGUI::Window* dialog = gui("OptionsDialog");
    ASSERT_NE(dialog, nullptr);
    // Drops what was on the stack before, so the comparison below sees only what open() adds.
    closeWindowStack.clear();
    open();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->getParent(), Kest::GUICompat::activeSheet());
    // Shown, and activated: both put it on top of the Escape stack.
    EXPECT_EQ(closeWindowStack, (std::vector<CEGUI::String>{"OptionsDialog", "OptionsDialog"}));
    open();
    EXPECT_FALSE(dialog->isVisible());

    DynamicProperty forceClose;
    forceClose.set("ForceClose", PropertyValue(1));
    events->fireEvent("UI_OpenOption", forceClose);
    EXPECT_FALSE(dialog->isVisible()) << "ForceClose leaves a closed dialog closed";
    open();
    events->fireEvent("UI_OpenOption", forceClose);
    EXPECT_FALSE(dialog->isVisible());

    // Escape closes it through its close button, which cancels.
    open();
    closeTopWindow();
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(OptionsTest, SlidersActWhileTheyMoveAndCancelRestores)
{
    enterCity("enter-city.txt");
    // The checks on getMusicSource() need music that is playing.
    ASSERT_NO_FATAL_FAILURE(playMusic());
    open();
    heard->events.clear();

    // A drag of the music slider's thumb to the left: the music follows each step of it,
    // before the button is let go.
    CEGUI::Scrollbar* music = slider("SliderMusic");
    CEGUI::Window* thumb = music->getThumb();
    const CEGUI::Vector2f from = centre(thumb);
    CEGUI::GUIContext& context = Kest::GUICompat::context();
    // The press must land on the thumb before the move, or there is no drag. The button stays down
    // until all checks on the dragged value are done.
    context.injectMousePosition(from.d_x, from.d_y);
    context.injectMouseButtonDown(CEGUI::LeftButton);
    context.injectMousePosition(from.d_x - 60, from.d_y);
    const float dragged = music->getScrollPosition();
    // The slider started at 0.7, so this proves the thumb really moved; without it the equalities
    // below could hold with no drag at all.
    EXPECT_LT(dragged, 0.65f);
    EXPECT_FLOAT_EQ(audio->getMusicVolume(), dragged);
    EXPECT_FLOAT_EQ(audio->getMusicSource()->getVolume(), dragged);
    ASSERT_FALSE(volumes(*heard, "UI_Music_Volume").empty());
    EXPECT_FLOAT_EQ(volumes(*heard, "UI_Music_Volume").back(), dragged);
    context.injectMouseButtonUp(CEGUI::LeftButton);

    // Setting the position from code reaches the audio just as the drag did.
    music->setScrollPosition(0.2f);
    EXPECT_FLOAT_EQ(audio->getMusicSource()->getVolume(), 0.2f);
    slider("SliderSound")->setScrollPosition(0.9f);
    EXPECT_FLOAT_EQ(audio->getSoundVolume(), 0.9f);

    // Cancel: the stored volumes back in the audio and on the sliders; the settings as they
    // were.
    heard->events.clear();
    click(gui("OptionsDialog/btCancel"));
    EXPECT_FALSE(gui("OptionsDialog")->isVisible());
    EXPECT_FLOAT_EQ(music->getScrollPosition(), 0.7f);
    EXPECT_FLOAT_EQ(slider("SliderSound")->getScrollPosition(), 0.3f);
    EXPECT_FLOAT_EQ(audio->getMusicVolume(), 0.7f);
    EXPECT_FLOAT_EQ(audio->getMusicSource()->getVolume(), 0.7f);
    EXPECT_FLOAT_EQ(audio->getSoundVolume(), 0.3f);
    // One event for each volume, although both sliders jump back too: sound from 0.9 to 0.3, music
    // from 0.2 to 0.7.
    EXPECT_EQ(volumes(*heard, "UI_Sound_Volume"), std::vector<float>{0.3f});
    EXPECT_EQ(volumes(*heard, "UI_Music_Volume"), std::vector<float>{0.7f});
    EXPECT_EQ(count(*heard, "UI_FontSizeChange"), 0u);
    EXPECT_FLOAT_EQ(static_cast<float>(settings->config.get("MusicVolume").getDouble()), 0.7f);
}

TEST_F(OptionsTest, OkKeepsTheValuesInTheSettings)
{
    enterCity("enter-city.txt");
    open();
    slider("SliderSound")->setScrollPosition(0.9f);
    slider("SliderMusic")->setScrollPosition(0.25f);
    auto* box = static_cast<CEGUI::Combobox*>(gui("OptionsDialog/Chat/comboxFontSize"));
    // Index 4 is the fifth entry, "18".
    box->setItemSelectState(static_cast<std::size_t>(4), true);
    box->setText(box->getSelectedItem()->getText());
    // Moving the sliders has already fired volume events; clearing them leaves only those OK
    // fires.
    heard->events.clear();

    click(gui("OptionsDialog/btOk"));
    EXPECT_FALSE(gui("OptionsDialog")->isVisible());
    const PropertyValue& sound = settings->config.get("SoundVolume");
    const PropertyValue& music = settings->config.get("MusicVolume");
    const PropertyValue& size = settings->config.get("FontSize");
    // Types 2 and 3 are those read below with getDouble and getString: the volumes stay numbers
    // and the size stays text, as SetUp stored them.
    EXPECT_EQ(sound.type(), 2);
    EXPECT_EQ(music.type(), 2);
    EXPECT_EQ(size.type(), 3);
    EXPECT_FLOAT_EQ(static_cast<float>(sound.getDouble()), 0.9f);
    EXPECT_FLOAT_EQ(static_cast<float>(music.getDouble()), 0.25f);
    EXPECT_EQ(size.getString(), "18");
    std::vector<std::string> fired;
    for (const auto& e : heard->events) {
        fired.push_back(e.first);
    }
    // Compares the whole list, so an extra event, a missing one or another order fails.
    EXPECT_EQ(fired, (std::vector<std::string>{"UI_Sound_Volume", "UI_Music_Volume", "UI_FontSizeChange"}));
    EXPECT_EQ(heard->events.back().second.get("size").getString(), "18");
    EXPECT_FLOAT_EQ(audio->getSoundVolume(), 0.9f);
    EXPECT_FLOAT_EQ(audio->getMusicVolume(), 0.25f);

    // Cancel after OK goes back to what OK kept.
    open();
    // Cancel must return to 0.9, not to the 0.3 from SetUp: OK has moved the point that Cancel
    // goes back to.
    slider("SliderSound")->setScrollPosition(0.1f);
    click(gui("OptionsDialog/btCancel"));
    EXPECT_FLOAT_EQ(slider("SliderSound")->getScrollPosition(), 0.9f);
    EXPECT_FLOAT_EQ(audio->getSoundVolume(), 0.9f);
}

TEST_F(OptionsTest, StartedByTheLauncherTheDialogHasNoLogout)
{
    // Set before enterCity, because the dialog already exists once that returns.
    settings->launcherWindow = 4242;
    enterCity("enter-city.txt");
    open();
    // The button is hidden, not removed, so looking it up by name still works.
    ASSERT_NE(gui("OptionsDialog/btLogout"), nullptr);
    EXPECT_FALSE(gui("OptionsDialog/btLogout")->isVisible());
    EXPECT_TRUE(gui("OptionsDialog/btOk")->isVisible());
}

} // namespace
