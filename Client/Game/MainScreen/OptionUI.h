#pragma once

#include "EventManager.h"
#include "View.h"

#include <array>

namespace CEGUI {
class Combobox;
class EventArgs;
class Scrollbar;
class Window;
class WindowManager;
} // namespace CEGUI

// The in-game options: the sound and music sliders act on the audio while they move, the
// chat font size is chosen from a box; OK keeps the values in the settings ("SoundVolume",
// "MusicVolume", "FontSize"), Cancel and the close button go back to the stored ones.
// Logout is there only when the client was not started by the launcher. "UI_OpenOption"
// opens and closes it. The main screen makes one; it applies the stored values as it is
// made. Main thread only.
class OptionUI : public View, public SafeSubscriber {
public:
    static const char* const kLayout; // "OptionsDialog.layout"
    // The font sizes the box offers, in order.
    static const std::array<const char*, 5> kFontSizes;

    OptionUI();
    ~OptionUI() override;
    OptionUI(const OptionUI&) = delete;
    OptionUI& operator=(const OptionUI&) = delete;

    CEGUI::Window* getRootWindow() override { return mRoot; }

    int onOpenOption(const std::string& name, const DynamicProperty& args);

    void ok();
    void cancel();

    CEGUI::Scrollbar* soundSlider() const { return mSoundSlider; }
    CEGUI::Scrollbar* musicSlider() const { return mMusicSlider; }
    CEGUI::Combobox* fontSizeBox() const { return mFontSize; }

private:
    void initLayout();
    // The stored values into the sliders and the box, without the sliders acting on the
    // audio as a drag would.
    void restoreControls();
    // The volumes to the audio, and "UI_Sound_Volume" and "UI_Music_Volume" fired.
    void applyVolumes(float sound, float music);

    bool onActivated(const CEGUI::EventArgs& args);
    bool onCancelClicked(const CEGUI::EventArgs& args);
    bool onOkClicked(const CEGUI::EventArgs& args);
    bool onLogoutClicked(const CEGUI::EventArgs& args);
    bool onSoundMoved(const CEGUI::EventArgs& args);
    bool onMusicMoved(const CEGUI::EventArgs& args);

    CEGUI::WindowManager* mWindows = nullptr;
    CEGUI::Window* mRoot = nullptr;
    CEGUI::Combobox* mFontSize = nullptr;
    CEGUI::Window* mAttachedTo = nullptr;
    CEGUI::Scrollbar* mSoundSlider = nullptr;
    CEGUI::Scrollbar* mMusicSlider = nullptr;
};
