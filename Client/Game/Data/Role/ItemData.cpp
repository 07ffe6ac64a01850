#include "ItemData.h"

#include "EngineLog.h"
#include "ItemHelper.h"
#include "LocalizedText.h"
#include "Marshaling.h"
#include "MessageFields.h"
#include "MessageProcessor.h"
#include "MsgBox.h"
#include "NetProtocol.h"
#include "PlayerMessages.h"
#include "TextFormat.h"
#include "WholeNumber.h"

#include <CEGUI/System.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <numeric>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using MessageFields::Float;
using MessageFields::Int;
using MessageFields::String;

const char* const kInventory = "Inventory";

const char* const kClassVocabulary[] = {"Material", "Blueprint", "Item", "Equip"};
const char* const kTypeVocabulary[] = {
    "Sword",
    "MagicSword",
    "DoublehandSword",
    "Axe",
    "DoublehandAxe",
    "Mace",
    "DoublehandMace",
    "Blade",
    "Bow",
    "Claw",
    "Knife",
    "MagicKnife",
    "Staff",
    "Weapon-Warrior",
    "Weapon-Archer",
    "Weapon-Magic",
    "Shield",
    "DoublehandStaff",
    "Off-HandWeapon",
    "StrikeShield",
    "Accessory",
    "Costume",
    "FullMetal",
    "Quest",
    "Drop",
    "Gift",
    "Store",
    "Base",
    "Monster",
    "Helmet",
    "Armor",
    "Belt",
    "Handguards",
    "Legguards",
    "Boots",
    "Necklace",
    "Ring",
};

// A slot number of an event, which carries 64 bits, kept within the slots' 32.
int slotOf(const DynamicProperty& args, const char* key)
{
    const std::int64_t value = args.get(key).getInteger();
    return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

bool isGone(const ItemRecord& record)
{
    return record.Deleted > 0.0;
}

// An item of the bag that has not gone: what the sort, the find and the find test take.
bool isLiveBagItem(const ItemRecord& record)
{
    return record.Deleted <= 0.0 && record.Location == kInventory;
}

// The yes answer of a question: the model's handler while the model lives.
void askYesNo(const std::shared_ptr<ItemData*>& self, const Kest::AString& title, const Kest::AString& text,
              void (ItemData::*answer)())
{
    if (!CEGUI::System::getSingletonPtr()) {
        return;
    }
    MsgBox* box = new MsgBox(title, text, 1);
    std::weak_ptr<ItemData*> cell = self;
    box->subscribeOK(CEGUI::SubscriberSlot([cell, answer](const CEGUI::EventArgs&) {
        if (const std::shared_ptr<ItemData*> model = cell.lock()) {
            ((*model)->*answer)();
        }
        return true;
    }));
}

} // namespace

ItemData::ItemData() : mSelf(std::make_shared<ItemData*>(this))
{
    subscribeEvent("_p_71", &ItemData::onItemList);
    subscribeEvent("_p_72", &ItemData::onItemPositions);
    subscribeEvent("_p_74", &ItemData::onCapacity);
    subscribeEvent("_p_83", &ItemData::onMergeAnswer);
    subscribeEvent("UI_InventoryChangeItemPosition", &ItemData::onChangeItemPosition);
    subscribeEvent("UI_InventoryBuySlot", &ItemData::onBuySlot);
    subscribeEvent("UI_Drag_InventoryItem-Ground", &ItemData::onDestroyItem);
    subscribeEvent("UI_Drag_InventoryItem-Store", &ItemData::onSellItem);
    subscribeEvent("Logic_SortItems", &ItemData::onSortItems);
    subscribeEvent(kArrivalEvent, &ItemData::onArrivalFrame);
    subscribeEvent("UI_FindItem", &ItemData::onFindItem);
    subscribeEvent("Logic_Find_Item", &ItemData::onFindItemLogic);
    int rank = 0;
    for (const char* itemClass : kClassVocabulary) {
        mClassRanks[itemClass] = ++rank;
    }
    rank = 0;
    for (const char* type : kTypeVocabulary) {
        mTypeRanks[type] = ++rank;
    }
}

ItemData::~ItemData()
{
    *mSelf = nullptr;
}

void ItemData::send(int message, DynamicProperty request)
{
    request.set("0", PropertyValue(message));
    if (MessageProcessor* processor = MessageProcessor::getSingletonPtr()) {
        processor->send(request);
    }
}

bool ItemData::ensureList()
{
    if (mListRequested) {
        return true;
    }
    mItems.clear();
    send(PlayerMessages::kItemListRequest, DynamicProperty());
    mListRequested = true;
    return false;
}

double ItemData::itemAtSlot(int slot) const
{
    const auto entry = mPositions.find(slot);
    return entry == mPositions.end() ? -1.0 : entry->second;
}

bool ItemData::isFreeSlot(int slot) const
{
    const auto entry = mPositions.find(slot);
    return entry == mPositions.end() || isFreeSlot(entry);
}

bool ItemData::isFreeSlot(std::map<int, double>::const_iterator entry) const
{
    const auto item = mItems.find(entry->second);
    return item == mItems.end() || isGone(item->second) || item->second.Location == "Equipped";
}

int ItemData::findFreeSlot() const
{
    for (int slot = 0; slot < mSlotCount; ++slot) {
        if (isFreeSlot(slot)) {
            return slot;
        }
    }
    return -1;
}

int ItemData::getItemSlot(double id)
{
    return getItemSlots({id}).front();
}

std::vector<int> ItemData::getItemSlots(const std::vector<double>& ids)
{
    // Where each asked-for item lies: its slots below the count, and beyond it in
    // ascending order.
    struct Where {
        std::set<int> below;
        std::vector<int> beyond;
    };
    std::unordered_map<double, Where> where;
    where.reserve(ids.size());
    for (const double id : ids) {
        where.emplace(id, Where());
    }
    for (const auto& [slot, id] : mPositions) {
        const auto asked = where.find(id);
        if (asked == where.end()) {
            continue;
        }
        if (slot < mSlotCount) {
            asked->second.below.insert(slot);
        } else {
            asked->second.beyond.push_back(slot);
        }
    }
    // Slots below the cursor are taken. Only free slots are written to below the count, so
    // a taken slot stays taken, and the search for the next free slot goes on from where
    // the last one ended.
    int cursor = 0;
    std::vector<int> slots;
    slots.reserve(ids.size());
    for (const double id : ids) {
        Where& item = where[id];
        if (!item.below.empty()) {
            slots.push_back(*item.below.begin());
            continue;
        }
        if (!item.beyond.empty()) {
            mPositions.erase(item.beyond.back());
            item.beyond.pop_back();
        }
        // Walked with the table's own order, not looked up slot by slot: a bag of tens of
        // thousands of items is placed a share at a time, each share searching past the
        // slots the earlier ones took.
        for (auto taken = mPositions.lower_bound(cursor);
             cursor < mSlotCount && taken != mPositions.end() && taken->first == cursor && !isFreeSlot(taken);
             ++taken) {
            ++cursor;
        }
        if (cursor >= mSlotCount) {
            slots.push_back(-1);
            continue;
        }
        const auto [entry, added] = mPositions.emplace(cursor, id);
        if (!added) {
            // The slot held an item that is not in the bag; its entry is overwritten.
            const auto previous = where.find(entry->second);
            if (previous != where.end()) {
                previous->second.below.erase(cursor);
            }
            entry->second = id;
        }
        item.below.insert(cursor);
        slots.push_back(cursor);
    }
    return slots;
}

Kest::AString ItemData::getBuySlotTip() const
{
    return Kest::AString(getText("UI_MAINUI_INVENTORY_BUY_TIP").getWString() +
                         Kest::AString(ItemHelper::numberText(mSlotPrice)).getWString());
}

std::string ItemData::positionMapText(const std::map<int, double>& positions)
{
    std::map<PropertyValue, PropertyValue> map;
    for (const auto& [slot, id] : positions) {
        if (slot >= 0) {
            map[PropertyValue(id)] = PropertyValue(slot);
        }
    }
    std::string text;
    marshal(map, text);
    return text;
}

void ItemData::refuse(const std::string& what)
{
    Kest::engineLog("ItemData: " + what + "; the bag's positions are no longer sent to the server");
    mPositionsWithheld = true;
}

namespace {

// Message 73 with the positions, and its size as the connection sends it.
DynamicProperty positionsMessage(const std::map<int, double>& positions, std::size_t& bytes)
{
    DynamicProperty request;
    request.set("0", PropertyValue(PlayerMessages::kPositions));
    request.set("1", PropertyValue(ItemData::positionMapText(positions)));
    ByteArray packed;
    request.marshalingByteArray(packed);
    bytes = packed.size();
    return request;
}

// The fewest bytes one more position adds to message 73: an id and a slot of one digit each.
std::size_t leastBytesPerPosition()
{
    static const std::size_t least = [] {
        std::size_t none = 0;
        std::size_t one = 0;
        positionsMessage({}, none);
        positionsMessage({{0, 0.0}}, one);
        return one > none ? one - none : std::size_t{1};
    }();
    return least;
}

} // namespace

bool ItemData::positionsFitOneMessage(std::size_t count)
{
    return count <= Kest::NetProtocol::kMaxClientPayload / leastBytesPerPosition();
}

void ItemData::sendItemMap()
{
    if (mPositionsWithheld) {
        Kest::engineLog(
            "ItemData: the bag's positions are not sent: the client refused part of the server's bag");
        return;
    }
    // A message to the server is one frame, whose length field ends at 64 KiB: a longer
    // table would be refused by the connection, or worse, arrive cut. The server's own
    // table is better than a part of the client's.
    std::size_t bytes = 0;
    const DynamicProperty request = positionsMessage(mPositions, bytes);
    if (bytes > Kest::NetProtocol::kMaxClientPayload) {
        Kest::engineLog("ItemData: the bag's " + std::to_string(mPositions.size()) + " positions take " +
                        std::to_string(bytes) + " bytes, more than one message to the server carries (" +
                        std::to_string(Kest::NetProtocol::kMaxClientPayload) + "); they are not sent");
        return;
    }
    send(PlayerMessages::kPositions, request);
}

void ItemData::refuseSort(const std::string& why)
{
    Kest::engineLog("ItemData: the bag is not sorted: " + why);
    DynamicProperty notice;
    notice.set("message",
               PropertyValue("[colour='FFFF3C3C']" + getText("UI_INVENTORY_SORT_NOT_SENT").toUtf8()));
    getEventManager()->fireEvent("UI_Announce", notice);
}

int ItemData::onItemList(const std::string& name, const DynamicProperty& args)
{
    if (!ensureList()) {
        return 0;
    }
    // Kept as it came: its entries are decoded a share a frame, then checked whole (a list
    // that would take the records past their bound is refused whole, and must not have been
    // half applied), then applied a share a frame.
    StagedList list;
    list.name = name;
    for (const auto& [key, value] : args) {
        if (value.type() == String) {
            list.entries.emplace_back(key, value.getString());
        }
    }
    const bool idle = mStaged.empty() && mArriving.empty();
    mStaged.push_back(std::move(list));
    // A list behind others waits for the frames that go on with those.
    if (idle) {
        advanceArrivals();
    }
    return 0;
}

int ItemData::onArrivalFrame(const std::string&, const DynamicProperty&)
{
    advanceArrivals();
    return 0;
}

void ItemData::finishArrivals()
{
    while (!mStaged.empty() || !mArriving.empty()) {
        advanceArrivals();
    }
}

bool ItemData::decodeStaged()
{
    StagedList& list = mStaged.front();
    DynamicProperty named;
    named.set("0", PropertyValue(PlayerMessages::kItemList));
    for (std::size_t n = 0; n < kDecodesPerFrame && list.decoded < list.entries.size(); ++n) {
        const auto& [key, bytes] = list.entries[list.decoded++];
        DynamicProperty bag;
        Arrival entry;
        try {
            bag.unmarshalingByteArray(bytes.data(), bytes.size());
            entry.record = parseItem(bag);
        } catch (const std::exception& error) {
            MessageFields::logDropped(list.name, named, "entry \"" + key + "\": " + error.what());
            continue;
        } catch (const std::string& error) {
            MessageFields::logDropped(list.name, named, "entry \"" + key + "\": " + error);
            continue;
        } catch (...) {
            MessageFields::logDropped(list.name, named, "entry \"" + key + "\" does not decode");
            continue;
        }
        entry.hasClass = bag.isExist("Class");
        // Counted as they are decoded: the records held do not change meanwhile, since a list
        // is decoded only once the one before it is applied.
        if (mItems.count(entry.record.ID) == 0) {
            list.newIds.insert(entry.record.ID);
        }
        list.records.push_back(std::move(entry));
    }
    return list.decoded == list.entries.size();
}

void ItemData::takeStaged()
{
    StagedList list = std::move(mStaged.front());
    mStaged.pop_front();
    if (mItems.size() + list.newIds.size() > kMaxItems) {
        refuse("the item list brings " + std::to_string(list.newIds.size()) + " new items to the " +
               std::to_string(mItems.size()) + " held, more than the client holds (" +
               std::to_string(kMaxItems) + "); the list is refused");
        return;
    }
    if (list.records.empty()) {
        // A list of nothing (or of nothing that decodes) still tells the views.
        mChangedItems.clear();
        notify(kItemsChanged);
        getEventManager()->fireEvent("UI_ForgeCtrl_Update", DynamicProperty());
        return;
    }
    // In the order of their ids, as a list applied at once places them (the views give the
    // lowest ids the first free slots); a record sent twice keeps its order, the last one
    // counting. Nothing arrives while a list is decoded: its records become the ones arriving.
    mArriving.records = std::move(list.records);
    mArriving.order.resize(mArriving.records.size());
    std::iota(mArriving.order.begin(), mArriving.order.end(), std::uint32_t{0});
    const std::vector<Arrival>& records = mArriving.records;
    std::stable_sort(
        mArriving.order.begin(), mArriving.order.end(),
        [&records](std::uint32_t a, std::uint32_t b) { return records[a].record.ID < records[b].record.ID; });
    mArriving.next = 0;
}

void ItemData::advanceArrivals()
{
    // One frame's work: a share of the first list's entries decoded (once all are, it is
    // checked and its records join those arriving), and a share of the records applied.
    if (!mStaged.empty() && mArriving.empty() && decodeStaged()) {
        takeStaged();
    }
    applyArrivals();
    if (!mStaged.empty() || !mArriving.empty()) {
        // The rest in the next frame: queued events are fired once a frame, after it is drawn.
        getEventManager()->fireEvent(kArrivalEvent, DynamicProperty(), false);
    }
}

void ItemData::applyArrivals()
{
    if (mArriving.empty()) {
        return;
    }
    mChangedItems.clear();
    for (std::size_t n = 0; n < kArrivalsPerFrame && !mArriving.empty(); ++n) {
        const Arrival& entry = mArriving.records[mArriving.order[mArriving.next++]];
        const ItemRecord& record = entry.record;
        const auto known = mItems.find(record.ID);
        const bool gone = isGone(record) || record.Location != kInventory;
        const bool removed = gone && known != mItems.end();
        const bool arrived = record.Location == kInventory && known == mItems.end() && entry.hasClass;
        DynamicProperty removal;
        if (removed) {
            removal.set("ItemID", PropertyValue(record.ID));
            removal.set("ItemClass", PropertyValue(known->second.Class));
        }
        mItems[record.ID] = record;
        mChangedItems[record.ID] = record;
        if (removed) {
            getEventManager()->fireEvent("Logic_ItemRemoveFromBag", removal);
        }
        if (arrived) {
            DynamicProperty arrival;
            arrival.set("ItemID", PropertyValue(record.ID));
            arrival.set("ItemClass", PropertyValue(record.Class));
            getEventManager()->fireEvent("Logic_ItemAddToBag", arrival);
        }
    }
    if (mArriving.empty()) {
        mArriving = Arriving();
    }
    notify(kItemsChanged);
    if (mArriving.empty() && mStaged.empty()) {
        getEventManager()->fireEvent("UI_ForgeCtrl_Update", DynamicProperty());
    }
}

int ItemData::onItemPositions(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", String}})) {
        return 0;
    }
    const std::string text = args.get("1").getString();
    if (text.empty()) {
        mPositions.clear();
        return 0;
    }
    std::map<PropertyValue, PropertyValue> map;
    try {
        unmarshalingMap(text, map);
    } catch (...) {
        mPositions.clear();
        MessageFields::logDropped(name, args, "the positions do not decode");
        return 0;
    }
    if (map.size() > kMaxPositions) {
        refuse("the server places " + std::to_string(map.size()) + " items, more than the client holds (" +
               std::to_string(kMaxPositions) + "); the positions are refused");
        return 0;
    }
    std::map<int, double> positions;
    for (const auto& [id, slot] : map) {
        if (id.type() != Float || slot.type() != Int) {
            MessageFields::logDropped(name, args, "a position is not an item id and a slot");
            continue;
        }
        const std::int64_t index = slot.getInteger();
        if (index > INT_MAX) {
            // The slots are 32-bit: the entry could neither be kept nor sent back.
            refuse("the server places item " + ItemHelper::numberText(id.getDouble()) + " at slot " +
                   std::to_string(index) + ", beyond 32 bits; the positions are refused");
            return 0;
        }
        if (index >= 0) {
            positions[static_cast<int>(index)] = id.getDouble();
        }
    }
    mPositions.swap(positions);
    // The views placed the bag's items where they were before (an item that just arrived
    // in the first free slot): every bag item is placed again where the server put it.
    mChangedItems.clear();
    for (const auto& [id, record] : mItems) {
        if (record.Location == kInventory && record.Deleted < 1.0) {
            mChangedItems[id] = record;
        }
    }
    if (!mChangedItems.empty()) {
        notify(kPositionsRenewed | kItemsChanged);
    }
    return 0;
}

int ItemData::onCapacity(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"1", Float}, {"2", Float, true}})) {
        return 0;
    }
    if (args.isExist("2") && !MessageFields::accept(name, args, {{"3", Float}})) {
        return 0;
    }
    const double count = args.get("1").getDouble();
    if (!std::isfinite(count) || count != std::trunc(count) || count < 0.0) {
        MessageFields::logDropped(name, args, "the slot count is not a whole number of slots");
        return 0;
    }
    if (count > kMaxSlots) {
        refuse("the server gives the bag " + ItemHelper::numberText(count) +
               " slots, more than the client holds (" + std::to_string(kMaxSlots) +
               "); the capacity is refused");
        return 0;
    }
    const bool first = mSlotCount == 0;
    mSlotCount = static_cast<int>(count);
    if (args.isExist("2")) {
        mSlotsOffered = args.get("2").getDouble();
        mSlotPrice = args.get("3").getDouble();
    } else {
        mSlotsOffered = 0.0;
        mSlotPrice = 0.0;
    }
    notify(first ? kFirstCapacity | kCapacityChanged : kCapacityChanged);
    return 0;
}

int ItemData::onMergeAnswer(const std::string&, const DynamicProperty&)
{
    return 0;
}

void ItemData::moveItem(const DynamicProperty& args)
{
    int origin = slotOf(args, "Origin");
    int target = slotOf(args, "Target");
    double id;
    if (origin >= 0) {
        id = itemAtSlot(origin);
    } else {
        id = wholeItemId(args.get("OriginItem").getDouble());
        origin = getItemSlot(id);
    }
    // Without a slot of its own (a full bag) the item cannot move, nor take another's place.
    if (id < 0.0 || origin < 0) {
        return;
    }
    if (target < 0) {
        target = getItemSlot(id);
    }
    const double targetId = itemAtSlot(target);
    mPositions[target] = id;
    if (targetId >= 0.0) {
        mPositions[origin] = targetId;
    } else {
        mPositions.erase(origin);
    }
    if (++mMoveCount >= kMovesPerSend) {
        mMoveCount = 0;
        sendItemMap();
    }
}

int ItemData::onChangeItemPosition(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"Origin", Int}, {"Target", Int}})) {
        return 0;
    }
    const int origin = slotOf(args, "Origin");
    if (origin < 0 && !MessageFields::accept(name, args, {{"OriginItem", Float}})) {
        return 0;
    }
    const double id = origin >= 0 ? itemAtSlot(origin) : wholeItemId(args.get("OriginItem").getDouble());
    if (id < 0.0) {
        return 0;
    }
    int target = slotOf(args, "Target");
    if (target < 0) {
        // Where the local move will put it; asking may give the item a slot, as the move would.
        target = getItemSlot(id);
    }
    const double targetId = itemAtSlot(target);
    if (targetId >= 0.0 && targetId != id) {
        DynamicProperty request;
        request.set("1", PropertyValue(id));
        request.set("2", PropertyValue(targetId));
        send(PlayerMessages::kItemsMeet, request);
    }
    moveItem(args);
    return 0;
}

int ItemData::onBuySlot(const std::string&, const DynamicProperty&)
{
    const Kest::AString text = formatText(getText("UI_MAINUI_INVENTORY_BUY_SURE"), wholeNumber(mSlotsOffered),
                                          wholeNumber(mSlotPrice));
    askYesNo(mSelf, getText("UI_MSGBOX_SELECTTILE"), text, &ItemData::onBuySlotConfirmed);
    return 0;
}

void ItemData::onBuySlotConfirmed()
{
    DynamicProperty request;
    request.set("1", PropertyValue(mSlotsOffered));
    send(PlayerMessages::kBuySlots, request);
}

int ItemData::onDestroyItem(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"OrgItemID", Float}})) {
        return 0;
    }
    mPendingDestroy = args.get("OrgItemID").getDouble();
    askYesNo(mSelf, getText("UI_MSGBOX_WARNING"), getText("UI_SURE_DESTROY_ITEM"),
             &ItemData::onDestroyConfirmed);
    return 0;
}

void ItemData::onDestroyConfirmed()
{
    if (mPendingDestroy != 0.0) {
        DynamicProperty request;
        request.set("1", PropertyValue(mPendingDestroy));
        send(PlayerMessages::kDestroyItem, request);
        mPendingDestroy = 0.0;
    }
}

int ItemData::onSellItem(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"OrgItemID", Float}, {"Mode", Float, true}})) {
        return 0;
    }
    mPendingSale = args.get("OrgItemID").getDouble();
    const auto item = mItems.find(mPendingSale);
    if (item == mItems.end()) {
        return 0;
    }
    const ItemRecord& record = item->second;
    if (args.isExist("Mode") && args.get("Mode").getDouble() == 1.0 && record.Location != kInventory) {
        return 0;
    }
    const Kest::AString text = formatText(getText("UI_SURE_SELL_ITEM"), getQualityColour(record),
                                          Kest::AString(record.Name), wholeNumber(record.Stack));
    askYesNo(mSelf, getText("UI_MSGBOX_WARNING"), text, &ItemData::onSellConfirmed);
    return 0;
}

void ItemData::onSellConfirmed()
{
    if (mPendingSale != 0.0) {
        DynamicProperty request;
        request.set("1", PropertyValue(mPendingSale));
        send(PlayerMessages::kSellItem, request);
        mPendingSale = 0.0;
    }
}

int ItemData::onSortItems(const std::string&, const DynamicProperty&)
{
    if (!ensureList() || mItems.empty()) {
        return 0;
    }
    struct Entry {
        double id;
        std::string name;
        std::int64_t key;
    };
    // The client owns the bag's order and the server keeps what it is sent (message 73): an
    // order the server cannot be told would part the bag the player sees from the server's
    // record of it, so such a sort changes nothing, and the player is told why.
    if (mPositionsWithheld) {
        refuseSort("the client holds only part of the server's bag");
        return 0;
    }
    // The items of lists still arriving count too; a bag small enough to sort is small
    // enough to finish at once.
    std::size_t count = mArriving.size();
    for (const StagedList& list : mStaged) {
        count += list.entries.size();
    }
    for (const auto& entry : mItems) {
        count += entry.second.Location == kInventory && entry.second.Deleted < 1.0;
    }
    if (!positionsFitOneMessage(count)) {
        refuseSort("the order of " + std::to_string(count) +
                   " items is more than one message to the server carries");
        return 0;
    }
    finishArrivals();
    std::vector<Entry> list;
    std::map<double, ItemRecord> changed;
    for (const auto& [id, record] : mItems) {
        if (record.Location == kInventory && record.Deleted < 1.0) {
            list.push_back({id, record.Name, sortKey(record)});
            changed[id] = record;
        }
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const Entry& a, const Entry& b) { return a.name < b.name; });
    std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    std::map<int, double> sorted;
    for (std::size_t i = 0; i < list.size(); ++i) {
        sorted[static_cast<int>(i)] = list[i].id;
    }
    std::size_t bytes = 0;
    positionsMessage(sorted, bytes);
    if (bytes > Kest::NetProtocol::kMaxClientPayload) {
        refuseSort("the order of " + std::to_string(list.size()) + " items takes " + std::to_string(bytes) +
                   " bytes, more than one message to the server carries");
        return 0;
    }
    mChangedItems = std::move(changed);
    mPositions = std::move(sorted);
    sendItemMap();
    notify(kPositionsRenewed | kItemsChanged);
    return 0;
}

int ItemData::onFindItem(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"ItemName", String}, {"tip", String}})) {
        return 0;
    }
    const std::string itemName = args.get("ItemName").getString();
    const auto found = std::find_if(mItems.begin(), mItems.end(), [&itemName](const auto& entry) {
        return isLiveBagItem(entry.second) && entry.second.Name == itemName;
    });
    if (found == mItems.end()) {
        return 0;
    }
    // The positions can change while the arrow's handlers run; walk a copy.
    const std::map<int, double> positions = mPositions;
    for (const auto& [slot, id] : positions) {
        if (id == found->first) {
            DynamicProperty arrow;
            arrow.set("pos", PropertyValue(static_cast<double>(slot)));
            arrow.set("tip", args.get("tip"));
            getEventManager()->fireEvent("UI_ArrowItem", arrow);
        }
    }
    return 0;
}

int ItemData::onFindItemLogic(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"ItemName", String}})) {
        return 0;
    }
    const std::string itemName = args.get("ItemName").getString();
    const bool have = std::any_of(mItems.begin(), mItems.end(), [&itemName](const auto& entry) {
        return isLiveBagItem(entry.second) && entry.second.Name == itemName;
    });
    DynamicProperty answer;
    answer.set("haveItem", PropertyValue(have ? 1.0 : 0.0));
    getEventManager()->fireEvent("LOGIC_HAVE_ITEM", answer);
    return 0;
}
