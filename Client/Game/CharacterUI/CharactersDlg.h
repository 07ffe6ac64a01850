#pragma once

#include "CharacterBar.h"
#include "DynamicProperty.h"
#include "EventManager.h"

#include <CEGUI/Event.h>
#include <CEGUI/Rect.h>
#include <CEGUI/String.h>
#include <CEGUI/UDim.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace CEGUI {
class EventArgs;
class MouseEventArgs;
class TabControl;
class Window;
} // namespace CEGUI

class CardData;
class CopyableEventSubscriber;
class ItemData;

// What a character dialog uses of the game besides its events, handed to it by its
// controller, which the game's registry hands them. Any of them may be absent (a dialog on a
// screen without the game): drops are refused then, the toggle sees no deactivated window
// and the own characters are kept nowhere. The figure is drawn by the portrait generator of
// the moment (ProfileGenerator::current()), which the game makes after its controllers.
struct CharacterDialogServices {
    ItemData* items = nullptr;
    const CEGUI::String* lastDeactivated = nullptr;
    // The tactics cards the tactics tab describes; without them the rows show the empty card.
    CardData* cards = nullptr;
    // Keeps the own character's bar entry ("CharId", "Name", "Level", "Avatar", "Detail") in
    // the player's role, whose characters the store's pages read.
    std::function<void(double id, const DynamicProperty& entry)> keepOwnCharacter;
};

// The window of the role's characters: the character bar over the equipment, tactics and
// skills tabs of the current character, and the detail panel beside it. The own dialog has
// the empty prefix; another player's has "Other" on its window names and most of its event
// names and shows the equipment tab only, so one layout serves both. The characters
// controller owns the dialogs and subscribes their handlers; the dialog owns its two window
// trees (the frame and the detail panel). Main thread only.
class CharactersDlg : public SafeSubscriber {
public:
    static const char* const kLayout;       // "CharacterDialog.layout"
    static const char* const kDetailLayout; // "CharacterDetail.layout"
    static const char* const kOtherPrefix;  // "Other"
    // The equipment tab's slots: costume, then equipment.
    static const char* const kCostumeSlots[10];
    static const char* const kEquipSlots[10];
    // The detail panel's fixed width.
    static constexpr float kDetailWidth = 250.0f;

    // Builds both window trees, hidden and attached to nothing. CEGUI's exceptions (a missing
    // layout) reach the caller.
    CharactersDlg(const std::string& prefix, const CharacterDialogServices& services);
    ~CharactersDlg() override;
    CharactersDlg(const CharactersDlg&) = delete;
    CharactersDlg& operator=(const CharactersDlg&) = delete;

    // "UI_OpenCharactersDlg" ("UI_OpenOtherCharactersDlg"): {"Tab" str, "Position" flt,
    // "ForceOpen", "ForceClose"}, every key optional.
    int onOpenCharactersDlg(const std::string& name, const DynamicProperty& args);
    // "UI_CharMoreDetail" {"CharID" flt, "Detail" str}.
    int onCharMoreDetail(const std::string& name, const DynamicProperty& args);
    // The bar's events.
    int onUpdateCharData(const std::string& name, const DynamicProperty& args)
    {
        return bar->onUpdateCharData(name, args);
    }
    int onSetCharPos(const std::string& name, const DynamicProperty& args)
    {
        return bar->onSetCharPos(name, args);
    }
    int onRemoveChar(const std::string& name, const DynamicProperty& args)
    {
        return bar->onRemoveChar(name, args);
    }

    // Runs the open handling with no keys, then shows the frame in front whatever it decided.
    void show();
    // Hides the frame and the detail panel and tells the tactics tab.
    void hide();
    void selectCharacter(double id) { bar->selectCharacter(id); }
    // Selects the tab of that index.
    void selectTab(std::size_t index);

    // Shows the detail panel with "Loading..." beside the frame and asks the server for the
    // current character's detail (message 740).
    void showDetail();
    // Beside the frame when the screen has room, else flush with the screen's right edge.
    void placeDetail();

    // The tabs follow the current character: equipment, then (own dialog) tactics, battle
    // skills and talents.
    void refreshCurrentCharacter();
    void refreshEquipment();
    // Rebuilds the tactics rows from the current character's bag, keeping the scroll position.
    void refreshTactics();
    void refreshBattleSkills();
    void refreshTalent();

    bool onCloseClicked(const CEGUI::EventArgs& args);
    bool onMax(const CEGUI::EventArgs& args);
    bool onSized(const CEGUI::EventArgs& args);
    bool onMoved(const CEGUI::EventArgs& args);
    bool onActivated(const CEGUI::EventArgs& args);
    bool onDetailCloseClicked(const CEGUI::EventArgs& args);
    bool onDetailSized(const CEGUI::EventArgs& args);
    bool onDetailLinkClicked(const CEGUI::EventArgs& args);
    bool onEquipDropped(const CEGUI::EventArgs& args);

    // The tactics tab.
    bool onTacticsMouseWheel(const CEGUI::EventArgs& args);
    bool onTacticsIdClicked(const CEGUI::EventArgs& args);
    bool onConditionClicked(const CEGUI::EventArgs& args);
    bool onActionClicked(const CEGUI::EventArgs& args);
    bool onSaveLoadClicked(const CEGUI::EventArgs& args);
    bool onHelpClicked(const CEGUI::EventArgs& args);
    // "UI_Tactics_Up", "UI_Tactics_Down", "UI_Tactics_Clear" {"ID" flt: the row}.
    int onTacticsUp(const std::string& name, const DynamicProperty& args);
    int onTacticsDown(const std::string& name, const DynamicProperty& args);
    int onTacticsClear(const std::string& name, const DynamicProperty& args);
    // The row menu (up, down, clear) at the click's mouse position.
    void showTacticsMenu(const CEGUI::MouseEventArgs& args, unsigned row);
    // The help page's address on the wiki host of the setting "WikiHost"; empty without a
    // usable host.
    static std::string tacticsHelpAddress();
    // The shared tooltip goes before the rows that show it (the game takes it down first):
    // the rows let go of it.
    bool onSharedTooltipDestroyed(const CEGUI::EventArgs& args);
    CEGUI::Window* getTacticsPane() const { return mTacticsPane; }

    CharacterBar& getBar() { return *bar; }
    CEGUI::Window* getRoot() const { return mRoot; }
    CEGUI::Window* getDetailRoot() const { return mDetailRoot; }
    CEGUI::Window* getDetailText() const { return mDetailText; }
    CEGUI::TabControl* getPage() const { return mPage; }
    CEGUI::Window* getInfoLabel() const { return mInfoLabel; }
    CEGUI::Window* getFightPowerLabel() const { return mFightPowerLabel; }
    // The slot window of the slot name, null for a name that is no slot.
    CEGUI::Window* getSlot(const std::string& slotName) const;
    const std::string& getPrefix() const { return mPrefix; }
    bool isOther() const { return mIsOther; }
    bool isMaximized() const { return mMaximized; }
    // The full name of one of the dialog's windows: the prefix, then the name
    // ("CharacterDialog/tabEquip/labInfo").
    CEGUI::String windowName(const std::string& name) const;

    // The frame area saved by the last maximise; both dialogs share it.
    static CEGUI::URect savedArea;

private:
    void initLayout();
    template <typename Slot>
    void bindIfPresent(const std::string& window, const CEGUI::String& event, Slot slot);
    void attachToSheet();
    void applyDecision(bool open);
    bool detailShown() const;
    void scrollDetailToTop() const;
    void sendDetailRequest() const;
    bool onCardClicked(const CEGUI::EventArgs& args, const char* type);
    void sendRowRequest(int number, const DynamicProperty& args) const;
    double currentCharId() const { return bar ? bar->getCurrentCharId() : 0.0; }

    std::string mPrefix;
    bool mIsOther;
    CharacterDialogServices mServices;
    CEGUI::Window* mRoot = nullptr;
    CEGUI::Window* mInfoLabel = nullptr;
    CEGUI::Window* mFightPowerLabel = nullptr;
    CEGUI::Window* mSheet = nullptr;
    CEGUI::TabControl* mPage = nullptr;
    CEGUI::Window* mTacticsPane = nullptr;
    CEGUI::Window* mDetailRoot = nullptr;
    CEGUI::Window* mDetailText = nullptr;
    bool mMaximized = false;
    std::map<std::string, CEGUI::Window*> mSlots;
    std::unique_ptr<CopyableEventSubscriber> mDetailLink;
    CEGUI::Event::Connection mTooltipGone;
    const CEGUI::Window* mWatchedTooltip = nullptr;
    // The bar keeps the characters' bags and the current character.
    std::unique_ptr<CharacterBar> bar;
};
