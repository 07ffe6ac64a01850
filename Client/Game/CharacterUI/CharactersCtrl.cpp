/*
 * Turns server messages about characters into record changes and dialog events, and user actions
 * into requests to the server. Character data is first merged into records, then announced one
 * character at a time; the own dialog and the one for another player listen on separate event
 * names, so one dialog class serves both. The ID taken from UI_CharacterChanged is kept here and
 * goes into the later use and unequip requests. Dialog subscriptions hold raw pointers under the
 * dialog as owner, so they must be dropped before the dialog is destroyed.
 */
#include "CharactersCtrl.h"

#include "CharacterMessages.h"
#include "CharactersDlg.h"
#include "DescHelper.h"
#include "ItemHelper.h"
#include "LocalizedText.h"
#include "MessageFields.h"
#include "MessageProcessor.h"
#include "ProfileGenerator.h"

#include <utility>

using MessageFields::Int;
using MessageFields::Number;
using MessageFields::String;

CharactersCtrl* CharactersCtrl::instance = nullptr;

namespace {

// Message 202 arrives as the event "_p_202".
std::string messageEvent(int number)
{
    return "_p_" + std::to_string(number);
}

void fire(const std::string& eventName, const DynamicProperty& args)
{
    EventManager::getSingleton().fireEvent(eventName, args);
}

// Without a connection the request is lost, as every request of the client is.
void send(int number, std::initializer_list<std::pair<const char*, PropertyValue>> fields)
{
    DynamicProperty request;
    // Key "0" carries the message number, so the fields of a request are numbered from "1".
    request.set("0", PropertyValue(number));
    for (const auto& field : fields) {
        request.set(field.first, field.second);
    }
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(request);
    }
}

// The portrait of a character whose data arrives is drawn afresh when next asked for.
void resetPortraitEntry(double id)
{
    if (ProfileGenerator* generator = ProfileGenerator::current()) {
        generator->keptCharacterIds[id] = std::string();
    }
}

} // namespace

// The dialogs are built from the member `services`, since the argument has been moved from; this
// relies on the header declaring `services` before both dialogs. The other dialog exists from the
// start, so getOtherDialog has something to return, but it is subscribed to nothing until the
// first view of another player.
CharactersCtrl::CharactersCtrl(CharacterDialogServices givenServices,
                               std::function<double()> givenStateTarget)
    : services(std::move(givenServices)), stateTarget(std::move(givenStateTarget)),
      ownDialog(std::make_unique<CharactersDlg>("", services)),
      otherDialog(std::make_unique<CharactersDlg>("Other", services))
{
    subscribeEvent(messageEvent(CharacterMessages::kCharacterData), &CharactersCtrl::onCharacterData);
    subscribeEvent(messageEvent(CharacterMessages::kEquipChanged), &CharactersCtrl::onEquipChanged);
    subscribeEvent(messageEvent(CharacterMessages::kCharacterRemoved), &CharactersCtrl::onCharacterRemoved);
    subscribeEvent(messageEvent(CharacterMessages::kCharacterDetail), &CharactersCtrl::onCharacterDetail);
    subscribeEvent("UI_EquipItemToChar", &CharactersCtrl::onEquipItemToChar);
    subscribeEvent("UI_CharacterChanged", &CharactersCtrl::onCharacterChanged);
    subscribeEvent("UI_ItemDoubleClick", &CharactersCtrl::onItemDoubleClick);
    subscribeEvent("UI_Drag_EquippedItem-InventoryItem", &CharactersCtrl::onDragEquippedToInventory);
    subscribeEvent("UI_Drag_EquippedItem-Ground", &CharactersCtrl::onDragEquippedToGround);
    subscribeOwnDialog();
}

// Both dialogs leave the event bus before they are destroyed, as their subscriptions point into
// them.
CharactersCtrl::~CharactersCtrl()
{
    EventManager& events = *getEventManager();
    events.unsubscribeAll(ownDialog.get());
    events.unsubscribeAll(otherDialog.get());
    otherDialog.reset();
    records.clear();
    ownDialog.reset();
}

void CharactersCtrl::subscribeOwnDialog()
{
    EventManager& events = *getEventManager();
    CharactersDlg* dialog = ownDialog.get();
    events.subscribe("UI_OpenCharactersDlg", dialog,
                     MemberCallback(dialog, &CharactersDlg::onOpenCharactersDlg));
    events.subscribe("UI_UpdateCharData", dialog, MemberCallback(dialog, &CharactersDlg::onUpdateCharData));
    events.subscribe("UI_SetCharPos", dialog, MemberCallback(dialog, &CharactersDlg::onSetCharPos));
    events.subscribe("UI_RemoveChar", dialog, MemberCallback(dialog, &CharactersDlg::onRemoveChar));
    events.subscribe("UI_CharMoreDetail", dialog, MemberCallback(dialog, &CharactersDlg::onCharMoreDetail));
}

// Called for each rebuilt dialog, because the subscriptions of the one before went with it.
// Position, removal and detail events are left to the own dialog.
void CharactersCtrl::subscribeOtherDialog()
{
    EventManager& events = *getEventManager();
    CharactersDlg* dialog = otherDialog.get();
    events.subscribe("UI_OpenOtherCharactersDlg", dialog,
                     MemberCallback(dialog, &CharactersDlg::onOpenCharactersDlg));
    events.subscribe("UI_UpdateOtherCharData", dialog,
                     MemberCallback(dialog, &CharactersDlg::onUpdateCharData));
}

// Leaves `otherDialog` null, so the caller must put a new dialog there before getOtherDialog is
// used again.
void CharactersCtrl::dropOtherDialog()
{
    getEventManager()->unsubscribeAll(otherDialog.get());
    otherDialog.reset();
}

// An absent "Other" and an "Other" of 0 both mean the role's own characters; a different number
// rebuilds the second dialog, so nothing of the previous view stays in it. SelfCharID is announced
// before the characters themselves.
int CharactersCtrl::onCharacterData(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"Other", Number, true}, {"SelfCharID", Number, true}})) {
        return 0;
    }
    const double other = args.isExist("Other") ? MessageFields::number(args, "Other") : 0.0;
    if (args.isExist("SelfCharID")) {
        DynamicProperty self;
        self.set("SelfCharID", PropertyValue(MessageFields::number(args, "SelfCharID")));
        fire("LOGIC_SetSelfCharID", self);
    }
    if (other == 0.0) {
        updateOwnCharacters(name, args);
        return 0;
    }
    dropOtherDialog();
    otherDialog = std::make_unique<CharactersDlg>("Other", services);
    subscribeOtherDialog();
    showOtherCharacters(name, args);
    return 0;
}

void CharactersCtrl::updateOwnCharacters(const std::string& name, const DynamicProperty& args)
{
    // The set is complete before the first update event fires, so a listener gets finished
    // records. Two blobs with the same ID give one event, and the events go out in ascending ID.
    for (double id : CharacterRecords::mergeBlobs(name, args, records, &resetPortraitEntry)) {
        fire("UI_UpdateCharData", records[id]);
    }
    if (!args.isExist("AppearanceChars")) {
        return;
    }
    if (!MessageFields::accept(name, args, {{"AppearanceChars", String}})) {
        return;
    }
    const std::string list = args.get("AppearanceChars").getString();
    std::vector<PropertyValue> order;
    try {
        // Computed after the merge, so characters that came in this very message are placed too,
        // even if the list leaves them out.
        order = CharacterRecords::displayOrder(list, records);
    } catch (const std::exception& e) {
        // The characters are kept; only their order is not known.
        MessageFields::logDropped(name, args,
                                  std::string("\"AppearanceChars\" is no list (") + e.what() + ")");
        return;
    }
    DynamicProperty appearance;
    appearance.set("AppearanceChars", PropertyValue(list));
    // Fired once the list has parsed, so a broken list is not passed on.
    fire("LOGIC_SetAppearanceCharID", appearance);
    // Positions count from 0: a list of 7 and 9 with records 7, 8 and 9 sends 7 at 0, 9 at 1 and 8
    // at 2.
    double index = 0.0;
    for (const PropertyValue& id : order) {
        DynamicProperty position;
        position.set("CharID", id);
        position.set("Index", PropertyValue(index));
        fire("UI_SetCharPos", position);
        index += 1.0;
    }
}

// The data events are fired before the open event, so the new dialog is given its characters
// before it is asked to show.
void CharactersCtrl::showOtherCharacters(const std::string& name, const DynamicProperty& args)
{
    // Another player's characters are shown, never kept.
    CharacterRecords::Records shown;
    for (double id : CharacterRecords::mergeBlobs(name, args, shown, &resetPortraitEntry)) {
        fire("UI_UpdateOtherCharData", shown[id]);
    }
    fire("UI_OpenOtherCharactersDlg", DynamicProperty());
}

// Brings the dialog up before choosing the character and the first tab, and only then tells the
// listeners of Logic_EquipChanged.
int CharactersCtrl::onEquipChanged(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", Number}})) {
        return 0;
    }
    const double id = MessageFields::number(args, "1");
    ownDialog->show();
    ownDialog->selectCharacter(id);
    ownDialog->selectTab(0);
    DynamicProperty changed;
    changed.set("CharID", PropertyValue(id));
    fire("Logic_EquipChanged", changed);
    return 0;
}

int CharactersCtrl::onCharacterRemoved(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", Number}})) {
        return 0;
    }
    const double id = MessageFields::number(args, "1");
    records.erase(id);
    DynamicProperty removed;
    removed.set("ID", PropertyValue(id));
    fire("UI_RemoveChar", removed);
    return 0;
}

int CharactersCtrl::onCharacterDetail(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", Number}, {"2", String}})) {
        return 0;
    }
    DynamicProperty detail;
    detail.set("CharID", PropertyValue(MessageFields::number(args, "1")));
    detail.set("Detail", args.get("2"));
    fire("UI_CharMoreDetail", detail);
    return 0;
}

int CharactersCtrl::onCharacterChanged(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"CharID", Number}})) {
        return 0;
    }
    // Starts at 0 and is read by the use and unequip requests, which take no character from their
    // own event.
    currentCharId = MessageFields::number(args, "CharID");
    // Item descriptions asked for from now on name this character.
    if (DescHelper* descriptions = DescHelper::getSingletonPtr()) {
        descriptions->selectedCharacterId = currentCharId;
    }
    return 0;
}

// The character comes from the event here, not from `currentCharId`, so the request equips the one
// the event names.
int CharactersCtrl::onEquipItemToChar(const std::string& name, const DynamicProperty& args)
{
    if (MessageFields::accept(name, args, {{"ItemID", Number}, {"CharID", Number}})) {
        send(CharacterMessages::kEquipItem, {{"1", PropertyValue(MessageFields::number(args, "ItemID"))},
                                             {"2", PropertyValue(MessageFields::number(args, "CharID"))}});
    }
    return 0;
}

// A missing or dead window only means that nothing is locked; the request is sent either way.
int CharactersCtrl::onItemDoubleClick(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"ItemID", Number}, {"Window", Int, true}})) {
        return 0;
    }
    // The slot stays greyed until its item window goes: the use is not sent twice. The value
    // travels through the event bus, which scripts reach too: only a live item window counts.
    CEGUI::Window* window = args.isExist("Window") ? ItemHelper::liveItemWindow(args.get("Window")) : nullptr;
    ItemHelper* items = ItemHelper::getSingletonPtr();
    if (window && items) {
        items->lockItemWindow(window, false);
    } else if (args.isExist("Window")) {
        MessageFields::logDropped(name, args, "\"Window\" names no item window; nothing is locked");
    }
    // The third field is the target of the use; it is 0 when no function for it was given.
    send(CharacterMessages::kUseItem, {{"1", PropertyValue(MessageFields::number(args, "ItemID"))},
                                       {"2", PropertyValue(currentCharId)},
                                       {"3", PropertyValue(stateTarget ? stateTarget() : 0.0)}});
    return 0;
}

// Sends the slot name with the current character, then fires the bag's position event. No record
// is touched here: records change only when the server's character data or removal message
// arrives.
int CharactersCtrl::onDragEquippedToInventory(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"OrgSlotName", String}, {"OrgItemID", Number}})) {
        return 0;
    }
    send(CharacterMessages::kUnequipItem,
         {{"1", PropertyValue(currentCharId)}, {"2", PropertyValue(args.get("OrgSlotName").getString())}});
    DynamicProperty dragEnd;
    dragEnd.set("Origin", PropertyValue(-1));
    dragEnd.set("OriginItem", PropertyValue(MessageFields::number(args, "OrgItemID")));
    dragEnd.set("Target", PropertyValue(-1));
    fire("UI_InventoryChangeItemPosition", dragEnd);
    return 0;
}

// No request leaves here: the drop is answered with an announcement and nothing is unequipped.
int CharactersCtrl::onDragEquippedToGround(const std::string&, const DynamicProperty&)
{
    DynamicProperty announce;
    announce.set("message", PropertyValue("[colour='FFFF3C3C'][font='DroidSansFallback14']" +
                                          getText("UI_CANT_DESTROY_EQUIPED_ITEM").toUtf8()));
    fire("UI_Announce", announce);
    return 0;
}
