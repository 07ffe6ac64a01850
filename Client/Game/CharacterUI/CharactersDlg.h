#pragma once

#include "DynamicProperty.h"
#include "EventManager.h"

#include <CEGUI/String.h>
#include <CEGUI/UDim.h>

#include <map>
#include <memory>
#include <string>

namespace CEGUI {
class AnimationInstance;
class EventArgs;
class TabControl;
class Window;
} // namespace CEGUI

class CopyableEventSubscriber;
class ItemData;
class ProfileGenerator;
class Role;

// What a character dialog reads of the game besides its events. Any of them may be absent
// (a dialog on a screen without the game): then drops are refused, portraits stay blank,
// the toggle never sees a deactivated window and the appearance info stays unpublished.
struct CharacterDialogServices {
    ItemData* items = nullptr;
    Role* role = nullptr;
    ProfileGenerator* portraits = nullptr;
    const CEGUI::String* lastDeactivated = nullptr;
};

// The character bar's button of one character (CharacterBar.cpp).
struct CharButtonEntry {
    CEGUI::Window* button = nullptr;
    // The own dialog's level-up sign; null in the other player's dialog.
    CEGUI::AnimationInstance* levelUpAnim = nullptr;
    CEGUI::Window* levelUpImage = nullptr;
};

// The character dialog: one character of the role at a time, chosen in the character bar,
// with its equipment and costume, its tactics and its talents; and, under the prefix
// "Other", another player's characters (equipment only). The prefix goes in front of every
// window name and of most events the dialog fires, so one layout serves both. The
// characters controller owns the dialogs and subscribes their event handlers; the dialog
// owns its two window trees (the frame and the detail panel beside it). Main thread only.
//
// The frame, the detail panel, the equipment tab and the skills feed are in
// CharactersDlg.cpp; the character bar in CharacterBar.cpp.
class CharactersDlg : public SafeSubscriber {
public:
    static const char* const kLayout;       // "CharacterDialog.layout"
    static const char* const kDetailLayout; // "CharacterDetail.layout"
    static const char* const kOtherPrefix;  // "Other"
    // The equipment tab's slots, costume first, each group in the order of its slot windows.
    static const char* const kCostumeSlots[10];
    static const char* const kEquipSlots[10];
    // The character bar's geometry: button size and step, and the width it shows.
    static constexpr float kButtonWidth = 48.0f;
    static constexpr float kButtonHeight = 36.0f;
    static constexpr float kButtonStep = 52.0f;
    static constexpr float kBarVisibleWidth = 416.0f;
    // The detail panel's fixed width.
    static constexpr float kDetailWidth = 250.0f;

    // Builds both window trees, hidden and attached to nothing. CEGUI's exceptions (a
    // missing layout) reach the caller.
    CharactersDlg(const std::string& prefix, const CharacterDialogServices& services);
    ~CharactersDlg() override;
    CharactersDlg(const CharactersDlg&) = delete;
    CharactersDlg& operator=(const CharactersDlg&) = delete;

    // --- frame: open, toggle, close, maximise, detail panel ---
    // "UI_OpenCharactersDlg" / "UI_OpenOtherCharactersDlg": {"Tab" str, "Position" flt,
    // "ForceOpen", "ForceClose"}; every key optional.
    int onOpenCharactersDlg(const std::string& name, const DynamicProperty& args);
    // "UI_CharMoreDetail" {"CharID" flt, "Detail" str}.
    int onCharMoreDetail(const std::string& name, const DynamicProperty& args);
    // Runs the open handling without keys, then shows and activates the frame whatever it
    // decided.
    void show();
    void showDetail();
    void placeDetail();
    // Hides the frame and the detail panel and tells the tactics tab.
    void hide();

    bool onCloseClicked(const CEGUI::EventArgs& args);
    bool onMax(const CEGUI::EventArgs& args);
    bool onSized(const CEGUI::EventArgs& args);
    bool onMoved(const CEGUI::EventArgs& args);
    bool onActivated(const CEGUI::EventArgs& args);
    bool onDetailCloseClicked(const CEGUI::EventArgs& args);
    bool onDetailSized(const CEGUI::EventArgs& args);
    bool onDetailLinkClicked(const CEGUI::EventArgs& args);

    // --- equipment tab and skills feed ---
    // The tabs follow the current character: equipment, then (own dialog) battle skills and
    // talents. The tactics tab, which would come between them, is not built yet.
    void refreshCurrentCharacter();
    void refreshEquipment();
    void refreshBattleSkills();
    void refreshTalent();
    bool onEquipDropped(const CEGUI::EventArgs& args);

    // --- character bar (CharacterBar.cpp) ---
    // "UI_UpdateCharData" / "UI_UpdateOtherCharData": one character's whole bag.
    int onUpdateCharData(const std::string& name, const DynamicProperty& args);
    // "UI_SetCharPos" {"CharID" flt, "Index" flt}.
    int onSetCharPos(const std::string& name, const DynamicProperty& args);
    // "UI_RemoveChar" {"ID" flt}.
    int onRemoveChar(const std::string& name, const DynamicProperty& args);
    // Selects the character's button when the bar has one.
    void selectCharacter(double charId);
    void checkLeftRightButton();
    bool onCharButtonSelected(const CEGUI::EventArgs& args);
    bool onLeftClicked(const CEGUI::EventArgs& args);
    bool onRightClicked(const CEGUI::EventArgs& args);
    bool onAppearanceClicked(const CEGUI::EventArgs& args);

    // The full name of one of the dialog's windows: the prefix and the name as the layout
    // path gives it ("CharacterDialog/tabEquip/labInfo").
    CEGUI::String windowName(const std::string& name) const;
    // An event name with the prefix in front.
    std::string eventName(const std::string& name) const;
    // The current character's bag, created empty when it has none.
    DynamicProperty& currentBag();
    bool isShown() const;

    // The frame area saved by the last maximise; both dialogs share it.
    static CEGUI::URect savedArea;

    // State, in the order the dialog keeps it. The bar's code and the tests read it.
    std::string mPrefix;
    CharacterDialogServices mServices;
    CEGUI::Window* mRoot = nullptr;
    CEGUI::Window* mInfoLabel = nullptr;
    CEGUI::Window* mFightPowerLabel = nullptr;
    CEGUI::Window* mCharBar = nullptr;
    CEGUI::Window* mSheet = nullptr;
    CEGUI::TabControl* mPage = nullptr;
    CEGUI::Window* mTacticsPane = nullptr;
    CEGUI::Window* mDetailRoot = nullptr;
    CEGUI::Window* mDetailText = nullptr;
    std::map<double, CharButtonEntry> mCharButtons;
    std::map<double, DynamicProperty> mCharData;
    double mCurrentCharID = 0.0;
    bool mIsOther = false;
    bool mMaximized = false;
    std::map<std::string, CEGUI::Window*> mSlots;

private:
    void initLayout();
    // Binds a slot of the named window when the layout has it.
    template <typename Slot> void bindIfPresent(const std::string& window, const CEGUI::String& event, Slot slot);
    void attachToSheet();
    void applyDecision(bool show);
    bool detailShown() const;
    void sendDetailRequest() const;
    void fire(const std::string& name, const DynamicProperty& args) const;

    std::unique_ptr<CopyableEventSubscriber> mDetailLink;
};
