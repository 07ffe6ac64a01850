/*
 * Runs the trade dialog and links it to the server. TradeUI turns drops, clicks and typed money
 * into "UI_" events; TradeCtrl forwards these as numbered requests, and the "_p_" messages it
 * receives call back into TradeUI. An own item is thus handled in two steps: a drop reserves a
 * slot and locks the source window, and message 606 makes the item appear. The slots are the
 * shared state, where an id of 0 means free. The dialog must be built by open before items can be
 * shown, and close empties it for the next trade.
 */
#include "TradeCtrl.h"

#include "EngineLog.h"
#include "GUICompat.h"
#include "ItemData.h"
#include "ItemHelper.h"
#include "LayoutLoader.h"
#include "Marshaling.h"
#include "MessageFields.h"
#include "MessageProcessor.h"
#include "Role.h"
#include "TradeMessages.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

TradeCtrl* TradeCtrl::instance = nullptr;

namespace {

const char* const kMyGrid = "TradeDialog/My/TradeItems";
const char* const kPartnerGrid = "TradeDialog/Buyer/TradeItems";
const char* const kMoneyBox = "TradeDialog/My/txtMoney";
const char* const kMyMark = "TradeDialog/My/FrameBrush";
const char* const kPartnerMoney = "TradeDialog/Buyer/labMoney";
const char* const kPartnerMark = "TradeDialog/Buyer/FrameBrush";
const char* const kAgree = "TradeDialog/chkAgree";
// The three alternatives are a number without a leading zero, a single "0" and the empty text. The
// empty case lets the player clear the box, after which onMoneyTextChanged puts "0" back.
const char* const kMoneyPattern = "^[1-9]\\d*|0|$";

// Without an event manager the event is dropped, so callers need no check of their own.
void fire(const std::string& name, const DynamicProperty& args = DynamicProperty())
{
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent(name, args);
    }
}

void send(int message, const DynamicProperty& args = DynamicProperty())
{
    // The arguments are copied so that the message number can be added under key "0". The
    // request's own arguments start at "1".
    DynamicProperty request = args;
    request.set("0", PropertyValue(message));
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(request);
    }
}

CEGUI::Window* findWindow(const CEGUI::String& name)
{
    return Kest::GUICompat::findWindow(name);
}

void showWindow(const char* name, bool shown)
{
    if (CEGUI::Window* window = findWindow(name)) {
        window->setVisible(shown);
    }
}

} // namespace

TradeUI::TradeUI(ItemData& items, Role& role) : mItems(items), mRole(role) {}

TradeUI::~TradeUI()
{
    // The dialog is a child of the main screen and may already have been destroyed with it, which
    // would leave mRoot dangling. The window manager is asked before the pointer is used.
    if (mRoot && CEGUI::WindowManager::getSingleton().isAlive(mRoot)) {
        CEGUI::WindowManager::getSingleton().destroyWindow(mRoot);
    }
}

// Gates most handlers: a dialog that is not built or is hidden takes no input and fires no trade
// events.
bool TradeUI::shown() const
{
    return mRoot && mRoot->isVisible();
}

// Fills the map with the keys 0 to kCells - 1, so later lookups by index double as range checks.
// The prefix keeps the window names of the two grids apart, for example "myItem0" and "tarItem0".
void TradeUI::buildGrid(const CEGUI::String& parent, const std::string& prefix,
                        std::map<int, TradeSlot>& slots, bool takesDrops)
{
    CEGUI::Window* holder = Kest::GUICompat::getWindow(parent);
    auto* grid = static_cast<CEGUI::GridLayoutContainer*>(
        Kest::GUICompat::createWindow("GridLayoutContainer", parent + "/Container", holder));
    grid->setGridDimensions(kGridSide, kGridSide);
    for (int i = 0; i < kCells; ++i) {
        CEGUI::Window* cell = loadLayout("ItemSlot.layout", utf8ToCEGUIString(prefix + std::to_string(i)));
        grid->addChild(cell);
        slots[i].mSlotWindow = cell;
        if (takesDrops) {
            cell->subscribeEvent(CEGUI::Window::EventDragDropItemDropped,
                                 CEGUI::Event::Subscriber(&TradeUI::onItemDropped, this));
        }
    }
    grid->layout();
}

void TradeUI::initLayout()
{
    if (mRoot) {
        return;
    }
    mRoot = loadLayout("TradeDialog.layout");
    if (CEGUI::Window* screen = mainScreenRootWindow()) {
        screen->addChild(mRoot);
    }
    buildGrid(kMyGrid, "myItem", mMySlots, true);

    auto* money = static_cast<CEGUI::Editbox*>(Kest::GUICompat::getWindow(kMoneyBox));
    // The edit box is handed a raw pointer, so the pattern is kept in a member for as long as the
    // dialog uses it.
    mMoneyPattern = std::make_unique<TextPattern>();
    mMoneyPattern->setRegexString(kMoneyPattern);
    money->setValidator(mMoneyPattern.get());
    // Set before the subscription below, so the starting text raises no money event.
    money->setText("0");
    money->subscribeEvent(CEGUI::Window::EventTextChanged,
                          CEGUI::Event::Subscriber(&TradeUI::onMoneyTextChanged, this));
    for (const char* mark : {kMyMark, kPartnerMark}) {
        CEGUI::Window* brush = Kest::GUICompat::getWindow(mark);
        // CEGUI reads the colour as alpha, red, green, blue: 4D is 77 of 255, so this is green at
        // about 30 percent opacity and the items under the mark stay visible.
        brush->setProperty("ImageColours", "4D00FF00");
        brush->hide();
        // The mark would otherwise take the clicks meant for the windows beneath it.
        brush->setMousePassThroughEnabled(true);
    }

    // The partner's cells take no drops of their own, since their contents come from message 610.
    buildGrid(kPartnerGrid, "tarItem", mPartnerSlots, false);
    Kest::GUICompat::getWindow(kPartnerMoney)->setText("0");
    mRoot->hide();

    if (CEGUI::Window* agree = findWindow(kAgree)) {
        agree->subscribeEvent(CEGUI::Window::EventMouseClick,
                              CEGUI::Event::Subscriber(&TradeUI::onAgreeClicked, this));
    }
    if (CEGUI::Window* cancel = findWindow("TradeDialog/btCancel")) {
        cancel->subscribeEvent(CEGUI::PushButton::EventClicked,
                               CEGUI::Event::Subscriber(&TradeUI::onCancelClicked, this));
    }
    mRoot->subscribeEvent(CEGUI::FrameWindow::EventCloseClicked,
                          CEGUI::Event::Subscriber(&TradeUI::onCancelClicked, this));
    // A drop elsewhere on the dialog is handled like one on a cell. The handler picks the slot
    // itself, so the exact target does not matter.
    mRoot->subscribeEvent(CEGUI::Window::EventDragDropItemDropped,
                          CEGUI::Event::Subscriber(&TradeUI::onItemDropped, this));
    subscribeEvent("UI_ItemDelete", &TradeUI::onItemDelete);
}

// The first call builds the dialog, and later ones show the same windows again, as close hides
// them without destroying them.
void TradeUI::open()
{
    initLayout();
    mRoot->show();
    DynamicProperty args;
    args.set("ForceOpen", PropertyValue("1"));
    fire("UI_ClickInventoryButton", args);
}

void TradeUI::close()
{
    if (!mRoot) {
        return;
    }
    // Hiding comes first because clearMyItems sets the money box to "0". With the dialog hidden,
    // onMoneyTextChanged returns at once and no money request goes out for a trade that has ended.
    // For the same reason mMoney has to be reset by hand below.
    mRoot->hide();
    clearMyItems();
    clearPartnerItems();
    mMoney = 0.0;
    setPartnerMoney(0.0);
    showMyConfirmed(false);
    showPartnerConfirmed(false);
    if (auto* agree = dynamic_cast<CEGUI::ToggleButton*>(findWindow(kAgree))) {
        agree->setSelected(false);
    }
}

// Removes the displayed item but leaves the slot's id and its locked source alone. Callers that
// free the slot must reset those themselves.
void TradeUI::destroyItemWindow(TradeSlot& slot)
{
    if (!slot.mItemWindow) {
        return;
    }
    slot.mItemWindow->deactivate();
    slot.mSlotWindow->removeChild(slot.mItemWindow);
    CEGUI::WindowManager::getSingleton().destroyWindow(slot.mItemWindow);
    slot.mItemWindow = nullptr;
}

// Offers a bag item in the first free slot, not necessarily the cell it was dropped on: with cells
// 0 and 1 taken it goes to cell 2. When no slot is free, nothing is locked or sent. The item is
// not drawn here, because addMyItem does that once message 606 arrives.
bool TradeUI::onItemDropped(const CEGUI::EventArgs& args)
{
    if (!shown()) {
        return true;
    }
    CEGUI::Window* item = static_cast<const CEGUI::DragDropEventArgs&>(args).dragDropItem;
    // Only item windows carry an id; a drop from outside the convention is no offer.
    if (!item || !item->isUserStringDefined("ID")) {
        return true;
    }
    const double id = std::strtod(item->getUserString("ID").c_str(), nullptr);
    const auto record = mItems.mItems.find(id);
    // A record marked as deleted can still be in the map, so finding the id is not enough.
    if (record == mItems.mItems.end() || record->second.Deleted != 0) {
        return true;
    }
    CEGUI::Window* origin = item->getParent();
    // An item dragged out of an equipment slot cannot be offered; the tag on its parent window
    // gives it away.
    if (origin && origin->isUserStringDefined("DragEventName") &&
        origin->getUserString("DragEventName") == "EquippedItem") {
        return true;
    }
    for (auto& [index, slot] : mMySlots) {
        if (slot.mItemID != 0) {
            continue;
        }
        if (ItemHelper* helper = ItemHelper::getSingletonPtr()) {
            helper->lockItemWindow(item, false);
        }
        // The slot is reserved before the event goes out, because addMyItem and removeMyItem find
        // it by this id.
        slot.mItemID = id;
        // Remembered so that the same window can be unlocked when the item leaves the offer.
        slot.mLockedSource = item;
        DynamicProperty offer;
        offer.set("ItemID", PropertyValue(id));
        fire("UI_AddTradeItem", offer);
        return true;
    }
    return true;
}

// Draws an item whose slot was reserved by onItemDropped. An id that no slot holds changes
// nothing.
void TradeUI::addMyItem(double id)
{
    if (!shown()) {
        return;
    }
    for (auto& [index, slot] : mMySlots) {
        if (slot.mItemID != id) {
            continue;
        }
        const auto record = mItems.mItems.find(id);
        if (record == mItems.mItems.end() || record->second.Deleted != 0) {
            // The item vanished between the offer and its confirmation, so the reservation is
            // undone and the source window is unlocked.
            slot.mItemID = 0.0;
            if (slot.mLockedSource) {
                ItemHelper::unlockItemWindow(slot.mLockedSource);
                slot.mLockedSource = nullptr;
            }
            return;
        }
        // A second confirmation of the same item replaces the window it showed.
        destroyItemWindow(slot);
        CEGUI::Window* shownItem =
            ItemHelper::getItemWindow(record->second.Icon, false, id, record->second.Stack, -1);
        shownItem->setID(1);
        static_cast<CEGUI::DragContainer*>(shownItem)->setDraggingEnabled(false);
        slot.mSlotWindow->addChild(shownItem);
        shownItem->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 1), CEGUI::UDim(0, 1)));
        // On this window "ID" holds the slot's index, not the item's id as on the windows dropped
        // into the dialog. onTradeItemMouseDown reads it back as an index.
        shownItem->setUserString("ID", CEGUI::PropertyHelper<int>::toString(index));
        shownItem->subscribeEvent(CEGUI::Window::EventMouseButtonDown,
                                  CEGUI::Event::Subscriber(&TradeUI::onTradeItemMouseDown, this));
        slot.mItemWindow = shownItem;
    }
}

// Frees the slot and unlocks the source window. It does not check that the dialog is visible, so
// an answer that arrives after the player pressed cancel still releases the item.
void TradeUI::removeMyItem(double id)
{
    for (auto& [index, slot] : mMySlots) {
        if (slot.mItemID != id) {
            continue;
        }
        slot.mItemID = 0.0;
        destroyItemWindow(slot);
        if (slot.mLockedSource) {
            ItemHelper::unlockItemWindow(slot.mLockedSource);
            slot.mLockedSource = nullptr;
        }
    }
}

// Differs from removeMyItem in dropping the source pointer without unlocking it, since unlocking
// would touch a destroyed window. No cancel event is fired.
int TradeUI::onItemDelete(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"ItemID", MessageFields::Float}})) {
        return 0;
    }
    const double id = args.get("ItemID").getDouble();
    for (auto& [index, slot] : mMySlots) {
        if (slot.mItemID == id) {
            slot.mItemID = 0.0;
            destroyItemWindow(slot);
            // The bag's window is already gone with the item.
            slot.mLockedSource = nullptr;
        }
    }
    return 0;
}

// Asks for the item to be taken back but leaves the slot as it is. The item disappears when
// message 612 reaches removeMyItem, so the dialog keeps showing what the server has accepted.
bool TradeUI::onTradeItemMouseDown(const CEGUI::EventArgs& args)
{
    if (!shown()) {
        return true;
    }
    const CEGUI::Window* window = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    const int index = std::atoi(window->getUserString("ID").c_str());
    const auto slot = mMySlots.find(index);
    if (slot == mMySlots.end()) {
        return true;
    }
    DynamicProperty cancel;
    cancel.set("ItemID", PropertyValue(slot->second.mItemID));
    fire("UI_CancelTradeItem", cancel);
    return true;
}

// Keeps the typed amount within the player's gold and reports changes. Correcting the text
// re-enters this handler, so the outer call returns right after setText and leaves the reporting
// to the inner one.
bool TradeUI::onMoneyTextChanged(const CEGUI::EventArgs&)
{
    if (!shown()) {
        return true;
    }
    CEGUI::Window* box = Kest::GUICompat::getWindow(kMoneyBox);
    if (box->getText().empty()) {
        // Setting the text calls here again with "0".
        box->setText("0");
        return true;
    }
    const double value = std::strtod(box->getText().c_str(), nullptr);
    // Gold the server reports below zero offers nothing.
    const double gold = std::fmax(mRole.UnboundGold, 0.0);
    // With 500 gold, typing 700 changes the text to "500". The nested call finds 500 < 500 false
    // and goes on to report 500.
    if (gold < value) {
        // The largest double printed without decimals has 309 digits, so any finite value fits.
        char text[400];
        std::snprintf(text, sizeof(text), "%.0f", gold);
        // Setting the text calls here again with the gold, which is then offered.
        box->setText(text);
        return true;
    }
    // Text that changes without changing the amount sends no new request.
    if (value != mMoney) {
        mMoney = value;
        DynamicProperty money;
        money.set("Money", PropertyValue(value));
        fire("UI_ChangeTradeMoney", money);
    }
    return true;
}

// Frees the own side without firing cancel events. The money box is reset even when no item was
// offered.
void TradeUI::clearMyItems()
{
    for (auto& [index, slot] : mMySlots) {
        if (slot.mItemID == 0) {
            continue;
        }
        slot.mItemID = 0.0;
        destroyItemWindow(slot);
        if (slot.mLockedSource) {
            ItemHelper::unlockItemWindow(slot.mLockedSource);
            slot.mLockedSource = nullptr;
        }
    }
    if (CEGUI::Window* box = findWindow(kMoneyBox)) {
        box->setText("0");
    }
}

// No unlocking is needed here, because setPartnerItem leaves the partner's slots without a source
// window.
void TradeUI::clearPartnerItems()
{
    for (auto& [index, slot] : mPartnerSlots) {
        if (slot.mItemID != 0) {
            slot.mItemID = 0.0;
            destroyItemWindow(slot);
        }
    }
}

// The index starts at 0. An occupied cell keeps its item, so a new offer shows up correctly only
// after clearPartnerItems, which onMsg610 calls first.
void TradeUI::setPartnerItem(int index, const std::string& icon, double id, double stack)
{
    const auto cell = mPartnerSlots.find(index);
    if (!shown() || cell == mPartnerSlots.end() || cell->second.mItemID != 0) {
        return;
    }
    TradeSlot& slot = cell->second;
    CEGUI::Window* item = ItemHelper::getItemWindow(icon, false, id, stack, -1);
    item->setID(1);
    // The partner's items are for viewing, so they cannot be dragged away.
    static_cast<CEGUI::DragContainer*>(item)->setDraggingEnabled(false);
    slot.mItemID = id;
    slot.mSlotWindow->addChild(item);
    item->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 1), CEGUI::UDim(0, 1)));
    slot.mLockedSource = nullptr;
    slot.mItemWindow = item;
}

void TradeUI::setPartnerMoney(double money)
{
    if (CEGUI::Window* label = findWindow(kPartnerMoney)) {
        label->setText(utf8ToCEGUIString(ItemHelper::numberText(money)));
    }
}

void TradeUI::showMyConfirmed(bool shownMark)
{
    showWindow(kMyMark, shownMark);
}

void TradeUI::showPartnerConfirmed(bool shownMark)
{
    showWindow(kPartnerMark, shownMark);
}

// Withdraws the player's agreement when the offer changes. The dialog listens for mouse clicks on
// the checkbox, so unticking it from code does not run onAgreeClicked and sends no withdrawal to
// the server.
void TradeUI::resetMyConfirmation()
{
    auto* agree = dynamic_cast<CEGUI::ToggleButton*>(findWindow(kAgree));
    if (shown() && agree && agree->isSelected()) {
        showMyConfirmed(false);
        agree->setSelected(false);
    }
}

// Serves both directions: a ticked box shows the mark and fires the confirmation, an unticked one
// hides it and fires the withdrawal. If the window is missing or is no toggle button, nothing is
// sent.
bool TradeUI::onAgreeClicked(const CEGUI::EventArgs&)
{
    auto* agree = dynamic_cast<CEGUI::ToggleButton*>(findWindow(kAgree));
    if (!shown() || !agree) {
        return true;
    }
    showMyConfirmed(agree->isSelected());
    fire(agree->isSelected() ? "UI_ConfirmedTrade" : "UI_CancelConfirmed");
    return true;
}

// Hides the dialog at once, so a second click does nothing. The slots stay filled and their source
// windows locked until message 625 runs close.
bool TradeUI::onCancelClicked(const CEGUI::EventArgs&)
{
    if (!shown()) {
        return true;
    }
    fire("UI_ExitTrade");
    mRoot->hide();
    return true;
}

TradeCtrl::TradeCtrl(ItemData& items, Role& role) : mUI(items, role)
{
    // The "UI_" events come from the interface and lead to requests, while the "_p_" events
    // further down carry the server's messages and change the dialog.
    subscribeEvent("UI_TradePlayer", &TradeCtrl::onTradePlayer);
    subscribeEvent("UI_AddTradeItem", &TradeCtrl::onAddTradeItem);
    subscribeEvent("UI_CancelTradeItem", &TradeCtrl::onCancelTradeItem);
    subscribeEvent("UI_ChangeTradeMoney", &TradeCtrl::onChangeTradeMoney);
    subscribeEvent("UI_ConfirmedTrade", &TradeCtrl::onConfirmedTrade);
    subscribeEvent("UI_CancelConfirmed", &TradeCtrl::onCancelConfirmed);
    subscribeEvent("UI_ExitTrade", &TradeCtrl::onExitTrade);
    subscribeEvent("_p_603", &TradeCtrl::onMsg603);
    subscribeEvent("_p_606", &TradeCtrl::onMsg606);
    subscribeEvent("_p_607", &TradeCtrl::onMsg607);
    subscribeEvent("_p_610", &TradeCtrl::onMsg610);
    subscribeEvent("_p_612", &TradeCtrl::onMsg612);
    subscribeEvent("_p_615", &TradeCtrl::onMsg615);
    subscribeEvent("_p_616", &TradeCtrl::onMsg616);
    subscribeEvent("_p_620", &TradeCtrl::onMsg620);
    subscribeEvent("_p_625", &TradeCtrl::onMsg625);
}

TradeCtrl::~TradeCtrl() = default;

namespace {

// A request of one argument, "1", copied from the event's key of the given type.
int forward(const std::string& name, const DynamicProperty& args, const char* key, MessageFields::Type type,
            int message)
{
    // An event whose field is missing or of the wrong type sends nothing. The result is 0 in both
    // cases.
    if (MessageFields::accept(name, args, {{key, type}})) {
        DynamicProperty request;
        request.set("1", args.get(key));
        send(message, request);
    }
    return 0;
}

} // namespace

int TradeCtrl::onTradePlayer(const std::string& name, const DynamicProperty& args)
{
    return forward(name, args, "TargetName", MessageFields::String, TradeMessages::kAskTrade);
}

int TradeCtrl::onAddTradeItem(const std::string& name, const DynamicProperty& args)
{
    return forward(name, args, "ItemID", MessageFields::Float, TradeMessages::kAddItem);
}

int TradeCtrl::onCancelTradeItem(const std::string& name, const DynamicProperty& args)
{
    return forward(name, args, "ItemID", MessageFields::Float, TradeMessages::kCancelItem);
}

int TradeCtrl::onChangeTradeMoney(const std::string& name, const DynamicProperty& args)
{
    // New terms void both agreements, so the marks go before the request is sent. Item changes are
    // different: they wait for message 606 or 612 before the player's own mark is reset.
    mUI.resetMyConfirmation();
    mUI.showPartnerConfirmed(false);
    return forward(name, args, "Money", MessageFields::Float, TradeMessages::kSetMoney);
}

int TradeCtrl::onConfirmedTrade(const std::string&, const DynamicProperty&)
{
    send(TradeMessages::kConfirm);
    return 0;
}

int TradeCtrl::onCancelConfirmed(const std::string&, const DynamicProperty&)
{
    send(TradeMessages::kWithdraw);
    return 0;
}

int TradeCtrl::onExitTrade(const std::string&, const DynamicProperty&)
{
    send(TradeMessages::kLeave);
    return 0;
}

int TradeCtrl::onMsg603(const std::string&, const DynamicProperty&)
{
    mUI.open();
    return 0;
}

int TradeCtrl::onMsg606(const std::string& name, const DynamicProperty& args)
{
    return changeMyOffer(name, args, &TradeUI::addMyItem);
}

// Takes an item back out of the offer and announces the accompanying text. Unlike messages 606 and
// 612 it leaves the player's confirmation alone. The text is optional, and without it the
// announcement holds just the colour and font tags.
int TradeCtrl::onMsg607(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args,
                               {{"1", MessageFields::Float}, {"2", MessageFields::String, true}})) {
        return 0;
    }
    mUI.removeMyItem(args.get("1").getDouble());
    DynamicProperty announce;
    announce.set("message", PropertyValue("[colour='FFFF3C3C'][font='DroidSansFallback14']" +
                                          (args.isExist("2") ? args.get("2").getString() : std::string())));
    fire("UI_Announce", announce);
    return 0;
}

// Replaces the partner's whole offer. The three fields are packed maps of ids, icons and counts
// that share their keys, the cell numbers as text starting at "1".
int TradeCtrl::onMsg610(const std::string& name, const DynamicProperty& args)
{
    const MessageFields::Type maps = MessageFields::String;
    if (!MessageFields::accept(name, args, {{"1", maps}, {"2", maps}, {"3", maps}})) {
        return 0;
    }
    std::map<PropertyValue, PropertyValue> ids, icons, stacks;
    // All three maps are unpacked before anything is cleared, so a message that cannot be read
    // leaves the previous offer on display.
    try {
        unmarshalingMap(args.get("1").getString(), ids);
        unmarshalingMap(args.get("2").getString(), icons);
        unmarshalingMap(args.get("3").getString(), stacks);
    } catch (const std::string& error) {
        MessageFields::logDropped(name, args, error);
        return 0;
    } catch (const std::exception& error) {
        MessageFields::logDropped(name, args, error.what());
        return 0;
    }
    mUI.clearPartnerItems();
    for (int n = 1; n <= TradeUI::kCells; ++n) {
        const PropertyValue key(std::to_string(n));
        const auto id = ids.find(key);
        // A cell without an id is simply empty and is passed over in silence, whereas an id with
        // incomplete data is logged below.
        if (id == ids.end()) {
            continue;
        }
        const auto icon = icons.find(key);
        const auto stack = stacks.find(key);
        // Type 2 is read as a number and type 3 as a string further down, so the types are checked
        // before the getters are called.
        if (id->second.type() != 2 || icon == icons.end() || icon->second.type() != 3 ||
            stack == stacks.end() || stack->second.type() != 2) {
            Kest::engineLog(
                "Trade: the partner's offer in cell " + std::to_string(n) +
                " lacks its id, icon or count, or has one of another type; the cell stays empty.");
            continue;
        }
        // Message cells count from 1 and slots from 0, so key "1" fills slot 0.
        mUI.setPartnerItem(n - 1, icon->second.getString(), id->second.getDouble(),
                           stack->second.getDouble());
    }
    // The player agreed to the earlier offer, so that agreement no longer holds, and the partner's
    // mark goes with it.
    mUI.resetMyConfirmation();
    showWindow(kPartnerMark, false);
    return 0;
}

int TradeCtrl::onMsg612(const std::string& name, const DynamicProperty& args)
{
    return changeMyOffer(name, args, &TradeUI::removeMyItem);
}

// Shared by messages 606 and 612, which differ just in the TradeUI method they apply to the id.
// The confirmation is reset after the change, and a malformed message does neither.
int TradeCtrl::changeMyOffer(const std::string& name, const DynamicProperty& args,
                             void (TradeUI::*change)(double))
{
    if (MessageFields::accept(name, args, {{"1", MessageFields::Float}})) {
        (mUI.*change)(args.get("1").getDouble());
        mUI.resetMyConfirmation();
    }
    return 0;
}

// A new sum from the partner withdraws both confirmations before it is shown, so neither mark
// stands beside an amount it was not given for.
int TradeCtrl::onMsg615(const std::string& name, const DynamicProperty& args)
{
    if (MessageFields::accept(name, args, {{"1", MessageFields::Float}})) {
        mUI.resetMyConfirmation();
        mUI.showPartnerConfirmed(false);
        mUI.setPartnerMoney(args.get("1").getDouble());
    }
    return 0;
}

int TradeCtrl::onMsg616(const std::string&, const DynamicProperty&)
{
    mUI.showPartnerConfirmed(false);
    return 0;
}

int TradeCtrl::onMsg620(const std::string&, const DynamicProperty&)
{
    mUI.showPartnerConfirmed(true);
    return 0;
}

// Ends the trade on this side. This is where close runs, so it also unlocks items still held after
// the player has cancelled.
int TradeCtrl::onMsg625(const std::string&, const DynamicProperty&)
{
    mUI.close();
    return 0;
}
