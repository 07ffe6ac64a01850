/*
 * Runs the mail compose dialog from opening to the server's answer. The constructor finds the
 * windows, then subscribes to game events, server messages and widget events, and the handlers do
 * the rest. Text edits and drops on the item slot lead to updateSendButton, and a send click packs
 * the fields into a "UI_sendNewMail" event. An attachment involves two windows: one made for the
 * dialog's slot, and the bag's own, which is locked and remembered by name in lockedSlot. Code
 * that ends an attachment either unlocks that name through releaseLockedSlot or clears it first,
 * when the item has really left the bag.
 */
#include "NewMailUI.h"

#include "EngineLog.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "ItemData.h"
#include "ItemHelper.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MailCtrl.h"
#include "MailMessages.h"
#include "MessageFields.h"
#include "SocialRequest.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>

#include <cmath>
#include <cstdlib>

const char* const NewMailUI::kRootName = "NewMailDialog";
const char* const NewMailUI::kLayout = "NewMailDialog.layout";
// The last alternative accepts an empty box, so the player can delete the old amount before typing
// a new one; onSendClicked puts the 0 back if the box is still empty.
const char* const NewMailUI::kMoneyPattern = "^[1-9]\\d*|0|$";

namespace {

const char* const kRecipient = "NewMailDialog/txtMailTo";
const char* const kText = "NewMailDialog/txtMailContent";
const char* const kMoney = "NewMailDialog/AccessoriesFrame/txtMoney";
const char* const kItemSlot = "NewMailDialog/AccessoriesFrame/Item";
const char* const kCashOnDelivery = "NewMailDialog/AccessoriesFrame/radCOD";
const char* const kSendMoney = "NewMailDialog/AccessoriesFrame/radSendMoney";
const char* const kSendButton = "NewMailDialog/btnSendMail";
const char* const kPostage = "NewMailDialog/lblPostageNum";

// Without an event manager the event is dropped silently.
void fire(const std::string& name, const DynamicProperty& args)
{
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent(name, args);
    }
}

// The text the player typed. A multi-line box always ends its text with a line break of its
// own, which is neither the player's nor a character the send rule may count.
CEGUI::String typedText(const CEGUI::Window* window)
{
    // A window missing from the layout counts as empty text, so callers need no null checks of
    // their own.
    if (!window) {
        return CEGUI::String();
    }
    CEGUI::String text = window->getText();
    // Only one break is cut, and only from a multi-line box: "H\n" becomes one character, which
    // canSend refuses as a text, while "Hi\n" becomes two and passes.
    if (dynamic_cast<const CEGUI::MultiLineEditbox*>(window) && !text.empty() && text[text.length() - 1] == '\n') {
        text.erase(text.length() - 1);
    }
    return text;
}

std::string textOf(const CEGUI::Window* window)
{
    return ceguiStringToUtf8(typedText(window));
}

} // namespace

// Without its root window the object stays inert: nothing is subscribed and onShowNewMail returns
// at once. The other windows may each be missing, which is why the handlers test them one by one.
NewMailUI::NewMailUI(const ItemData* itemData) : items(itemData)
{
    root = findOrLoadDialog(kRootName, kLayout, "NewMailUI");
    if (!root) {
        return;
    }
    root->hide();
    recipient = Kest::GUICompat::findWindow(kRecipient);
    text = Kest::GUICompat::findWindow(kText);
    money = Kest::GUICompat::findWindow(kMoney);
    itemSlot = Kest::GUICompat::findWindow(kItemSlot);
    sendButton = Kest::GUICompat::findWindow(kSendButton);
    postage = Kest::GUICompat::findWindow(kPostage);
    if (auto* moneyBox = dynamic_cast<CEGUI::Editbox*>(money)) {
        // The edit box is handed a plain pointer, so the pattern is kept as a member for as long
        // as the box uses it, and the destructor takes it off the box again.
        moneyPattern = std::make_unique<TextPattern>(kMoneyPattern);
        moneyBox->setValidator(moneyPattern.get());
        moneyBox->setMaxTextLength(kMoneyDigits);
    }
    // The starting texts are set before the subscriptions below, so they do not run onTextChanged
    // on a half-built dialog.
    if (recipient) {
        recipient->setText("");
    }
    if (text) {
        text->setText("");
    }
    if (money) {
        money->setText("0");
    }

    using Kest::GUIManager;
    typedef CEGUI::Event::Subscriber Subscriber;
    subscribeEvent("UI_showNewMail", &NewMailUI::onShowNewMail);
    subscribeEvent("UI_showSelectMail", &NewMailUI::onShowSelectMail);
    subscribeEvent("UI_ItemDelete", &NewMailUI::onItemDelete);
    subscribeEvent(SocialRequest::messageEvent(MailMessages::kMailSent), &NewMailUI::onMailSent);
    subscribeEvent(SocialRequest::messageEvent(MailMessages::kMailRefused), &NewMailUI::onMailRefused);
    subscribeEvent(SocialRequest::messageEvent(MailMessages::kPostage), &NewMailUI::onPostage);
    GUIManager::subscribeEventIfObjectExist(kRootName, CEGUI::FrameWindow::EventCloseClicked,
                                            Subscriber(&NewMailUI::onCloseClicked, this));
    // Both radio buttons share one handler, because it asks the group which button is selected
    // instead of relying on the one that reported the change.
    for (const char* radio : {kCashOnDelivery, kSendMoney}) {
        GUIManager::subscribeEventIfObjectExist(radio, CEGUI::RadioButton::EventSelectStateChanged,
                                                Subscriber(&NewMailUI::onMoneyKindChanged, this));
    }
    // The edit boxes take drops as well, so an item released over a text field is attached just as
    // one released on the dialog itself.
    for (const char* box : {kRecipient, kText, kMoney}) {
        GUIManager::subscribeEventIfObjectExist(box, CEGUI::Window::EventTextChanged,
                                                Subscriber(&NewMailUI::onTextChanged, this));
        GUIManager::subscribeEventIfObjectExist(box, CEGUI::Window::EventDragDropItemDropped,
                                                Subscriber(&NewMailUI::onItemDropped, this));
    }
    GUIManager::subscribeEventIfObjectExist(kItemSlot, CEGUI::Window::EventDragDropItemDropped,
                                            Subscriber(&NewMailUI::onItemDroppedOnSlot, this));
    GUIManager::subscribeEventIfObjectExist(kRootName, CEGUI::Window::EventDragDropItemDropped,
                                            Subscriber(&NewMailUI::onItemDropped, this));
    GUIManager::subscribeEventIfObjectExist(kSendButton, CEGUI::PushButton::EventClicked,
                                            Subscriber(&NewMailUI::onSendClicked, this));
    GUIManager::subscribeEventIfObjectExist(kRootName, CEGUI::Window::EventActivated,
                                            Subscriber(&NewMailUI::onActivated, this));
}

NewMailUI::~NewMailUI()
{
    // The dialog goes with the game; an item still attached goes back to the bag's look.
    releaseLockedSlot();
    CEGUI::WindowManager* windows = CEGUI::WindowManager::getSingletonPtr();
    // The window manager may already be gone or have destroyed the dialog at shutdown, so the
    // pointer is used only after isAlive confirms it.
    if (root && windows && windows->isAlive(root)) {
        if (auto* moneyBox = dynamic_cast<CEGUI::Editbox*>(money)) {
            // moneyPattern is destroyed after this body, so the box must let go of it first.
            moneyBox->setValidator(nullptr);
        }
        windows->destroyWindow(root);
    }
}

// The amount is compared as text: "" and "0" both mean no money. With the recipient "Ann", one
// character, "0" and no item the result is false; changing the amount to "5" makes it true. An
// empty recipient refuses everything.
bool NewMailUI::canSend(const std::string& to, std::size_t textCharacters, const std::string& amount,
                        bool itemAttached)
{
    return !to.empty() && (textCharacters > 1 || (amount != "0" && !amount.empty()) || itemAttached);
}

CEGUI::Window* NewMailUI::attachedItem() const
{
    if (!itemSlot) {
        return nullptr;
    }
    for (std::size_t i = 0; i < itemSlot->getChildCount(); ++i) {
        CEGUI::Window* child = itemSlot->getChildAtIdx(i);
        // attach gives the item's window the ID 1, which tells it apart from the slot's other
        // children; auto windows are parts that the slot's own look creates.
        if (child->getID() == 1 && !child->isAutoWindow()) {
            return child;
        }
    }
    return nullptr;
}

void NewMailUI::updateSendButton()
{
    if (!sendButton) {
        return;
    }
    // The length is taken from the CEGUI string and not from its UTF-8 form, so a letter of
    // several bytes still counts as one character.
    const std::size_t characters = typedText(text).length();
    sendButton->setEnabled(canSend(textOf(recipient), characters, textOf(money), attachedItem() != nullptr));
}

// Safe to call repeatedly: an empty name ends it at once, and the name is cleared even if the bag
// no longer has a window under it.
void NewMailUI::releaseLockedSlot()
{
    if (lockedSlot.empty()) {
        return;
    }
    const auto& live = ItemHelper::registry();
    const auto it = live.find(lockedSlot);
    if (it != live.end()) {
        ItemHelper::unlockItemWindow(it->second);
    }
    lockedSlot.clear();
}

// Takes the item out of the slot and unlocks the bag's window. A caller whose item has left the
// bag must clear lockedSlot beforehand, as onItemDelete does, or the bag's window would be
// unlocked.
void NewMailUI::removeAttachment()
{
    if (CEGUI::Window* item = attachedItem()) {
        item->deactivate();
        itemSlot->removeChild(item);
        CEGUI::WindowManager::getSingleton().destroyWindow(item);
    }
    releaseLockedSlot();
}

void NewMailUI::hide()
{
    if (root) {
        root->hide();
    }
}

// Opens an empty letter to "ToName". What an earlier letter left behind is reset here and not on
// closing, since hide leaves the fields and the slot's window in place.
int NewMailUI::onShowNewMail(const std::string& name, const DynamicProperty& args)
{
    if (!root || !MessageFields::accept(name, args, {{"ToName", MessageFields::String}})) {
        return 0;
    }
    if (recipient) {
        recipient->setText(utf8ToCEGUIString(args.get("ToName").getString()));
    }
    if (text) {
        text->setText("");
    }
    if (money) {
        money->setText("0");
    }
    if (auto* sendMoney = dynamic_cast<CEGUI::RadioButton*>(Kest::GUICompat::findWindow(kSendMoney))) {
        sendMoney->setSelected(true);
    }
    // Set directly as well, because selecting a button that is already selected need not report a
    // change to onMoneyKindChanged.
    moneySign = 1;
    removeAttachment();
    if (sendButton) {
        // The text changes above already ran updateSendButton, possibly while an old item was
        // still attached, so the button is disabled once everything is empty.
        sendButton->disable();
    }
    CEGUI::Window* sheet = Kest::GUICompat::activeSheet();
    // The dialog moves to the active sheet only when that differs from the last one; attachedSheet
    // is kept just for this comparison.
    if (sheet && sheet != attachedSheet) {
        sheet->addChild(root);
        attachedSheet = sheet;
    }
    root->show();
    root->activate();
    if (recipient) {
        recipient->activate();
    }
    closeWindowStack.push_back(kRootName);
    return 0;
}

int NewMailUI::onShowSelectMail(const std::string&, const DynamicProperty&)
{
    hide();
    releaseLockedSlot();
    return 0;
}

// Reacts only if the deleted item is the attached one: the "ID" string of the slot's window is
// parsed and compared with "ItemID" as numbers, so differences in how they are written do not
// matter.
int NewMailUI::onItemDelete(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"ItemID", MessageFields::Float}})) {
        return 0;
    }
    CEGUI::Window* item = attachedItem();
    if (!item || !item->isUserStringDefined("ID")) {
        return 0;
    }
    double id = 0.0;
    if (!MessageFields::parseNumber(ceguiStringToUtf8(item->getUserString("ID")), id) ||
        id != args.get("ItemID").getDouble()) {
        return 0;
    }
    // The item left the bag: its window there is gone, nothing to release.
    lockedSlot.clear();
    removeAttachment();
    // The item may have been all that made the letter sendable.
    updateSendButton();
    return 0;
}

int NewMailUI::onMailSent(const std::string&, const DynamicProperty&)
{
    hide();
    // The item went with the mail: its window in the bag is not given back.
    lockedSlot.clear();
    DynamicProperty line;
    line.set("text", PropertyValue(getText("UI_MAIL_SENDOK").toUtf8()));
    fire("ClientSystemMsg", line);
    return 0;
}

// The fields and the attachment stay as they were, so the player can correct the letter and send
// it again.
int NewMailUI::onMailRefused(const std::string&, const DynamicProperty&)
{
    if (sendButton) {
        sendButton->enable();
    }
    return 0;
}

int NewMailUI::onPostage(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", MessageFields::Float}})) {
        return 0;
    }
    const double value = args.get("1").getDouble();
    // Only a whole amount is a postage the label can show.
    if (!std::isfinite(value) || value != std::trunc(value) || std::fabs(value) >= 1e17) {
        MessageFields::logDropped(name, args, "the postage is not a whole number");
        return 0;
    }
    if (postage) {
        postage->setText(mailNumberText(value));
    }
    return 0;
}

bool NewMailUI::onCloseClicked(const CEGUI::EventArgs&)
{
    hide();
    releaseLockedSlot();
    return true;
}

bool NewMailUI::onMoneyKindChanged(const CEGUI::EventArgs& args)
{
    auto* button = dynamic_cast<CEGUI::RadioButton*>(static_cast<const CEGUI::WindowEventArgs&>(args).window);
    // The event also comes from the button losing its selection, so the sign follows the group's
    // selected button and both reports give the same result.
    CEGUI::RadioButton* chosen = button ? button->getSelectedButtonInGroup() : nullptr;
    if (!chosen) {
        return true;
    }
    // The layout's IDs decide the sign: 0 is cash on delivery, 1 is money sent. Another ID leaves
    // the sign unchanged.
    if (chosen->getID() == 0) {
        moneySign = -1;
    } else if (chosen->getID() == 1) {
        moneySign = 1;
    }
    return true;
}

bool NewMailUI::onTextChanged(const CEGUI::EventArgs&)
{
    updateSendButton();
    return true;
}

bool NewMailUI::onItemDropped(const CEGUI::EventArgs& args)
{
    attach(static_cast<const CEGUI::DragDropEventArgs&>(args).dragDropItem);
    return true;
}

bool NewMailUI::onItemDroppedOnSlot(const CEGUI::EventArgs& args)
{
    attach(static_cast<const CEGUI::DragDropEventArgs&>(args).dragDropItem);
    updateSendButton();
    return true;
}

void NewMailUI::attach(CEGUI::Window* dropped)
{
    if (!itemSlot || !dropped) {
        return;
    }
    // The attachment itself, dropped back onto its slot, is no new item.
    if (dropped == attachedItem()) {
        return;
    }
    // lockedSlot holds a single name, so the earlier item must be unlocked before that name is
    // overwritten below.
    removeAttachment();
    // Only the bag's item windows carry items; the registry gives the name they are found by
    // again.
    std::string droppedName;
    for (const auto& [windowName, window] : ItemHelper::registry()) {
        if (window == dropped) {
            droppedName = windowName;
        }
    }
    double id = 0.0;
    if (droppedName.empty() || !dropped->isUserStringDefined("ID") ||
        !MessageFields::parseNumber(ceguiStringToUtf8(dropped->getUserString("ID")), id) || !items) {
        return;
    }
    // The item must still be on record and not marked deleted. This is settled before anything is
    // locked, so a refused item leaves its bag window untouched.
    const auto record = items->mItems.find(id);
    if (record == items->mItems.end() || record->second.Deleted != 0.0) {
        return;
    }
    if (ItemHelper* helper = ItemHelper::getSingletonPtr()) {
        helper->lockItemWindow(dropped, false);
    }
    lockedSlot = droppedName;
    const ItemRecord& item = record->second;
    CEGUI::Window* shown = ItemHelper::getItemWindow(item.Icon, false, item.ID, item.Stack, item.RequireLevel);
    // The mark that attachedItem searches for; without it the item could be neither sent nor
    // removed.
    shown->setID(1);
    if (auto* drag = dynamic_cast<CEGUI::DragContainer*>(shown)) {
        // The shown window is not dragged out of the slot; pressing a mouse button on it removes
        // the attachment instead.
        drag->setDraggingEnabled(false);
    }
    itemSlot->addChild(shown);
    shown->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0)));
    shown->subscribeEvent(CEGUI::Window::EventMouseButtonDown,
                          CEGUI::Event::Subscriber(&NewMailUI::onAttachedItemPressed, this));
}

bool NewMailUI::onAttachedItemPressed(const CEGUI::EventArgs&)
{
    removeAttachment();
    updateSendButton();
    return true;
}

bool NewMailUI::onSendClicked(const CEGUI::EventArgs&)
{
    if (sendButton) {
        // Disabled when the request goes out; onMailRefused enables it again if the server turns
        // the letter down.
        sendButton->disable();
    }
    DynamicProperty mail;
    mail.set("To", PropertyValue(textOf(recipient)));
    mail.set("Content", PropertyValue(textOf(text)));
    if (money && money->getText().empty()) {
        money->setText("0");
    }
    const long long amount = std::strtoll(textOf(money).c_str(), nullptr, 10);
    // The sign carries the kind of payment: 1500 is sent as 1500, or as -1500 for cash on
    // delivery.
    mail.set("AttachedMoney", PropertyValue(static_cast<double>(moneySign) * static_cast<double>(amount)));
    // Stays 0 when no item is attached.
    double itemId = 0.0;
    if (CEGUI::Window* item = attachedItem()) {
        MessageFields::parseNumber(ceguiStringToUtf8(item->getUserString("ID")), itemId);
    }
    mail.set("AttachedItem", PropertyValue(itemId));
    fire("UI_sendNewMail", mail);
    return true;
}

bool NewMailUI::onActivated(const CEGUI::EventArgs&)
{
    closeWindowStack.push_back(kRootName);
    return true;
}
