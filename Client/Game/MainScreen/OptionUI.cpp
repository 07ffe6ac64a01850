/*
 * Keeps three views of the same options in step: the dialog's controls, the settings bag and the
 * running audio and chat. Construction loads the window, wires its events, copies the stored
 * values into the controls and then runs the OK path once. From then on a dragged slider goes
 * straight to the audio, while the settings change only through OK. Cancel runs the other way,
 * from the settings back to the controls and from there to the audio. The controls must therefore
 * be filled before OK first reads them.
 */
#include "OptionUI.h"

#include "AudioManager.h"
#include "GUICompat.h"
#include "GlobalDefine.h"
#include "LayoutLoader.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>

const char* const OptionUI::kLayout = "OptionsDialog.layout";
// The sizes stay text all the way: the box shows them, and the chosen one is sent to the chat and
// stored as the same string.
const std::array<const char*, 5> OptionUI::kFontSizes = {"10", "12", "14", "16", "18"};

namespace {

DynamicProperty& settings()
{
    return GlobalDefine::getSingleton().config;
}

void fireVolume(const char* event, float volume)
{
    DynamicProperty args;
    args.set("Volume", PropertyValue(static_cast<double>(volume)));
    EventManager::getSingleton().fireEvent(event, args);
}

// A slider moved by the player: the audio follows at once, in the same frame.
void followSlider(const CEGUI::Scrollbar* slider, const char* event, void (Kest::AudioManager::*set)(float))
{
    // The scroll position is used as the volume without any scaling, here and in ok() and
    // cancel().
    const float volume = slider->getScrollPosition();
    fireVolume(event, volume);
    // Without an audio manager the event is still fired; only the direct call is left out. The
    // same holds in applyVolumes().
    if (Kest::AudioManager* audio = Kest::AudioManager::getSingletonPtr()) {
        (audio->*set)(volume);
    }
}

// Moves a slider without its move event: a restored position is no drag.
void placeSlider(CEGUI::Scrollbar* slider, float position)
{
    // The earlier muted state is put back rather than simply cleared, so a slider that was already
    // muted stays muted.
    const bool muted = slider->isMuted();
    slider->setMutedState(true);
    slider->setScrollPosition(position);
    slider->setMutedState(muted);
}

} // namespace

OptionUI::OptionUI()
{
    initLayout();
}

OptionUI::~OptionUI()
{
    // The root was taken out of its parent's destruction in initLayout(), so it has to be
    // destroyed here.
    if (mRoot) {
        mWindows->destroyWindow(mRoot);
    }
}

void OptionUI::initLayout()
{
    mWindows = &CEGUI::WindowManager::getSingleton();
    // A window of that name that already exists is used again; only a freshly loaded one has to be
    // hidden first.
    CEGUI::Window* root = Kest::GUICompat::findWindow("OptionsDialog");
    if (!root) {
        root = loadLayout(kLayout);
        root->hide();
    }
    mRoot = root;
    // onOpenOption() hangs the dialog under whichever sheet is active. Without this line,
    // destroying that sheet would destroy the dialog too and leave mRoot and the control pointers
    // dangling.
    mRoot->setDestroyedByParent(false);
    mRoot->subscribeEvent(CEGUI::Window::EventActivated,
                          CEGUI::Event::Subscriber(&OptionUI::onActivated, this));
    mFontSize =
        static_cast<CEGUI::Combobox*>(Kest::GUICompat::getWindow("OptionsDialog/Chat/comboxFontSize"));
    mSoundSlider = static_cast<CEGUI::Scrollbar*>(Kest::GUICompat::getWindow("OptionsDialog/SliderSound"));
    mMusicSlider = static_cast<CEGUI::Scrollbar*>(Kest::GUICompat::getWindow("OptionsDialog/SliderMusic"));

    for (const char* size : kFontSizes) {
        // The box takes ownership of the items and deletes them itself, so no pointer is kept.
        auto* item = new CEGUI::ListboxTextItem(size);
        item->setSelectionBrushImage("qorDefault/ComboboxSelectionBrush");
        mFontSize->addItem(item);
    }
    // The player can pick a listed size but not type one, so ok() need not check the text for
    // typed input.
    mFontSize->setReadOnly(true);

    // The close button shares the handler of Cancel, so closing the dialog this way also drops
    // unsaved changes.
    mRoot->subscribeEvent(CEGUI::FrameWindow::EventCloseClicked,
                          CEGUI::Event::Subscriber(&OptionUI::onCancelClicked, this));
    Kest::GUICompat::getWindow("OptionsDialog/btCancel")
        ->subscribeEvent(CEGUI::PushButton::EventClicked,
                         CEGUI::Event::Subscriber(&OptionUI::onCancelClicked, this));
    Kest::GUICompat::getWindow("OptionsDialog/btOk")
        ->subscribeEvent(CEGUI::PushButton::EventClicked,
                         CEGUI::Event::Subscriber(&OptionUI::onOkClicked, this));
    // The sliders are live from here on, which is why restoreControls() below has to place them
    // muted.
    mSoundSlider->subscribeEvent(CEGUI::Scrollbar::EventScrollPositionChanged,
                                 CEGUI::Event::Subscriber(&OptionUI::onSoundMoved, this));
    mMusicSlider->subscribeEvent(CEGUI::Scrollbar::EventScrollPositionChanged,
                                 CEGUI::Event::Subscriber(&OptionUI::onMusicMoved, this));
    CEGUI::Window* logout = Kest::GUICompat::getWindow("OptionsDialog/btLogout");
    if (GlobalDefine::getSingleton().launcherWindow != 0) {
        // The launcher's page owns the session: leaving the game goes through it.
        logout->hide();
    } else {
        logout->subscribeEvent(CEGUI::PushButton::EventClicked,
                               CEGUI::Event::Subscriber(&OptionUI::onLogoutClicked, this));
    }
    subscribeEvent("UI_OpenOption", &OptionUI::onOpenOption);

    // ok() reads its values from the controls, so they must hold the stored settings first;
    // otherwise the layout's own positions would overwrite the settings.
    restoreControls();
    // The stored values reach the audio and the chat as the main screen starts.
    ok();
}

void OptionUI::restoreControls()
{
    const GlobalDefine& global = GlobalDefine::getSingleton();
    placeSlider(mSoundSlider, static_cast<float>(global.floatSetting("SoundVolume")));
    placeSlider(mMusicSlider, static_cast<float>(global.floatSetting("MusicVolume")));
    mFontSize->setText(utf8ToCEGUIString(global.textSetting("FontSize")));
}

void OptionUI::applyVolumes(float sound, float music)
{
    fireVolume("UI_Sound_Volume", sound);
    fireVolume("UI_Music_Volume", music);
    if (Kest::AudioManager* audio = Kest::AudioManager::getSingletonPtr()) {
        audio->setMusicVolume(music);
        audio->setSoundVolume(sound);
    }
}

int OptionUI::onOpenOption(const std::string&, const DynamicProperty& args)
{
    CEGUI::Window* sheet = Kest::GUICompat::activeSheet();
    // The dialog moves only when the active sheet has changed since the last call; mAttachedTo
    // remembers the sheet it was last added to.
    if (sheet && sheet != mAttachedTo) {
        sheet->addChild(mRoot);
        mAttachedTo = sheet;
    }
    // The event works as a toggle. With "ForceClose" present it can only close: a visible dialog
    // is hidden and a hidden one stays hidden. Only the key's presence counts, not its value.
    if (mRoot->isVisible()) {
        mRoot->hide();
    } else if (!args.isExist("ForceClose")) {
        mRoot->show();
        mRoot->activate();
        closeWindowStack.push_back(Kest::GUICompat::fullName(mRoot));
    }
    return 0;
}

void OptionUI::ok()
{
    // All three controls are read before any event is fired, so what is announced and what is
    // stored are the same values.
    const float sound = mSoundSlider->getScrollPosition();
    const float music = mMusicSlider->getScrollPosition();
    const std::string fontSize = ceguiStringToUtf8(mFontSize->getText());
    applyVolumes(sound, music);
    DynamicProperty size;
    size.set("size", PropertyValue(fontSize));
    EventManager::getSingleton().fireEvent("UI_FontSizeChange", size);

    // Kept in the settings bag; the file is written when the settings are saved.
    DynamicProperty& config = settings();
    config.set("SoundVolume", PropertyValue(static_cast<double>(sound)));
    config.set("MusicVolume", PropertyValue(static_cast<double>(music)));
    config.set("FontSize", PropertyValue(fontSize));
    mRoot->hide();
}

void OptionUI::cancel()
{
    // The sliders are placed without their events, so the audio would keep the dragged volume if
    // applyVolumes() did not follow. With 0.5 stored and the slider dragged to 0.8, the slider
    // returns to 0.5 and then 0.5 is sent to the audio. The font size needs no such step, because
    // choosing one in the box announces nothing before OK.
    restoreControls();
    applyVolumes(mSoundSlider->getScrollPosition(), mMusicSlider->getScrollPosition());
    mRoot->hide();
}

bool OptionUI::onActivated(const CEGUI::EventArgs&)
{
    closeWindowStack.push_back(Kest::GUICompat::fullName(mRoot));
    return true;
}

bool OptionUI::onCancelClicked(const CEGUI::EventArgs&)
{
    cancel();
    return true;
}

bool OptionUI::onOkClicked(const CEGUI::EventArgs&)
{
    ok();
    return true;
}

bool OptionUI::onLogoutClicked(const CEGUI::EventArgs&)
{
    // Only the event is fired here; the dialog itself neither hides nor stores anything.
    EventManager::getSingleton().fireEvent("Logout", DynamicProperty());
    return true;
}

bool OptionUI::onSoundMoved(const CEGUI::EventArgs&)
{
    followSlider(mSoundSlider, "UI_Sound_Volume", &Kest::AudioManager::setSoundVolume);
    return true;
}

bool OptionUI::onMusicMoved(const CEGUI::EventArgs&)
{
    followSlider(mMusicSlider, "UI_Music_Volume", &Kest::AudioManager::setMusicVolume);
    return true;
}
