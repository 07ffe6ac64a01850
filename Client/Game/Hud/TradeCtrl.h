#pragma once

#include "EventManager.h"

#include <CEGUI/RegexMatcher.h>
#include <CEGUI/String.h>

#include <map>
#include <memory>
#include <string>

namespace CEGUI {
class EventArgs;
class Window;
} // namespace CEGUI

class ItemData;
class Role;

// One cell of a trade offer.
struct TradeSlot {
    // 0 while the cell is free.
    double mItemID = 0.0;
    // The cell's window (a copy of the slot skin).
    CEGUI::Window* mSlotWindow = nullptr;
    // The player's offer only: the bag's item window, locked while its item is offered.
    CEGUI::Window* mLockedSource = nullptr;
    // The item window shown in the cell.
    CEGUI::Window* mItemWindow = nullptr;
};

// The trade dialog: the player's offer and the partner's, 25 cells each, the player's gold
// field, the partner's gold, the agree box and a green mark for each side that agreed. The
// server runs the trade: the dialog only asks (by events that TradeCtrl sends on) and shows
// what the server reports. Its windows are built when the first trade opens. Main thread
// only.
class TradeUI : public SafeSubscriber {
public:
    static constexpr int kCells = 25;
    static constexpr int kGridSide = 5;

    TradeUI(ItemData& items, Role& role);
    ~TradeUI() override;
    TradeUI(const TradeUI&) = delete;
    TradeUI& operator=(const TradeUI&) = delete;

    void initLayout();
    // Shows the dialog, and the bag beside it.
    void open();
    // Hides the dialog and clears both offers, the gold and the marks.
    void close();
    // The server took the item into the player's offer: the cell reserved for it shows it.
    void addMyItem(double id);
    // The item left the player's offer: its cell is freed and the bag's item unlocked.
    void removeMyItem(double id);
    void clearMyItems();
    void clearPartnerItems();
    void setPartnerItem(int index, const std::string& icon, double id, double stack);
    void setPartnerMoney(double money);
    void showMyConfirmed(bool shown);
    void showPartnerConfirmed(bool shown);
    // Unticks the agree box (and hides the player's mark) without asking the server.
    void resetMyConfirmation();

    bool onItemDropped(const CEGUI::EventArgs& args);
    bool onMoneyTextChanged(const CEGUI::EventArgs& args);
    bool onTradeItemMouseDown(const CEGUI::EventArgs& args);
    bool onAgreeClicked(const CEGUI::EventArgs& args);
    bool onCancelClicked(const CEGUI::EventArgs& args);
    int onItemDelete(const std::string& name, const DynamicProperty& args);

    CEGUI::Window* root() const { return mRoot; }
    const std::map<int, TradeSlot>& mySlots() const { return mMySlots; }
    const std::map<int, TradeSlot>& partnerSlots() const { return mPartnerSlots; }

private:
    bool shown() const;
    void buildGrid(const CEGUI::String& parent, const std::string& prefix, std::map<int, TradeSlot>& slots,
                   bool takesDrops);
    // Takes the cell's item window out and destroys it.
    static void destroyItemWindow(TradeSlot& slot);

    ItemData& mItems;
    Role& mRole;
    CEGUI::Window* mRoot = nullptr;
    std::map<int, TradeSlot> mMySlots;
    std::map<int, TradeSlot> mPartnerSlots;
    double mMoney = 0.0;
    // The gold field takes plain whole numbers only ("", "0" or no leading zero).
    std::unique_ptr<CEGUI::RegexMatcher> mMoneyPattern;
};

// Turns the trade dialog's requests into messages to the server and the server's trade
// messages into changes of the dialog. The registry of feature controllers makes the one
// instance with the game.
class TradeCtrl : public SafeSubscriber {
public:
    static TradeCtrl* instance;

    TradeCtrl(ItemData& items, Role& role);
    ~TradeCtrl() override;

    int onTradePlayer(const std::string& name, const DynamicProperty& args);
    int onAddTradeItem(const std::string& name, const DynamicProperty& args);
    int onCancelTradeItem(const std::string& name, const DynamicProperty& args);
    int onChangeTradeMoney(const std::string& name, const DynamicProperty& args);
    int onConfirmedTrade(const std::string& name, const DynamicProperty& args);
    int onCancelConfirmed(const std::string& name, const DynamicProperty& args);
    int onExitTrade(const std::string& name, const DynamicProperty& args);

    int onMsg603(const std::string& name, const DynamicProperty& args);
    int onMsg606(const std::string& name, const DynamicProperty& args);
    int onMsg607(const std::string& name, const DynamicProperty& args);
    int onMsg610(const std::string& name, const DynamicProperty& args);
    int onMsg612(const std::string& name, const DynamicProperty& args);
    int onMsg615(const std::string& name, const DynamicProperty& args);
    int onMsg616(const std::string& name, const DynamicProperty& args);
    int onMsg620(const std::string& name, const DynamicProperty& args);
    int onMsg625(const std::string& name, const DynamicProperty& args);

    TradeUI& ui() { return mUI; }

private:
    // An item the server took into the player's offer or out of it: the change, and the
    // player's agreement is undone on screen.
    int changeMyOffer(const std::string& name, const DynamicProperty& args, void (TradeUI::*change)(double));

    TradeUI mUI;
};
