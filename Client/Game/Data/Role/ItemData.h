#pragma once

#include "DynamicProperty.h"
#include "EventManager.h"
#include "ItemRecord.h"
#include "KestString.h"
#include "Observable.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

// The client's model of the player's items: every item record the server sent, which item
// lies in which bag slot, the number of slots and the offer to buy more. It applies the
// server's item messages, carries out the bag actions that views ask for by event (move,
// sort, sell, destroy, buy slots, find), sends the matching requests and tells its
// observers what changed:
//   3 (kFirstCapacity | kCapacityChanged)  the first capacity message;
//   2 (kCapacityChanged)                   a later one;
//   4 (kItemsChanged)                      the records in mChangedItems changed;
//   12 (kPositionsRenewed | kItemsChanged) a sort gave every bag item a new slot.
// The client owns the bag's layout: it sends the whole position table back after a sort,
// after every fifth move and when the player quits. A sort whose order could not be sent
// (a bag past what one message to the server carries, or one the client holds only in
// part) changes nothing, and the player is told why. An item list is applied over frames, a
// share in each (kArrivalsPerFrame), in the order the lists came. Main thread only.
class ItemData : public SafeSubscriber, public Cortex::Observable {
public:
    static constexpr int kFirstCapacity = 1;
    static constexpr int kCapacityChanged = 2;
    static constexpr int kItemsChanged = 4;
    static constexpr int kPositionsRenewed = 8;

    // Moves between two sends of the position table.
    static constexpr int kMovesPerSend = 5;
    // What the model takes from the server, generous beside any bag a player has: the bag's
    // slots, the entries of its position table and the item records (gone ones included).
    // A slot costs the model no more than a map entry, and the bag draws only the page it
    // shows, so these bound memory, not frames. A message that would take the model past
    // one is refused whole, with a log line; the position table is then never sent again
    // (message 73), since what the client holds is no longer the server's whole bag and
    // sending it would overwrite the server's.
    static constexpr int kMaxSlots = 65536;
    static constexpr std::size_t kMaxPositions = 65536;
    static constexpr std::size_t kMaxItems = 65536;
    // An item list's work in one frame: its entries are decoded this many a frame, checked
    // whole once all are, then applied this many records a frame, each share drawn as it
    // lands. A list of 65,536 items once held one frame for a second and a half.
    static constexpr std::size_t kDecodesPerFrame = 2048;
    static constexpr std::size_t kArrivalsPerFrame = 1024;
    // Queued by the model for itself while records wait: the next frame's share.
    static constexpr const char* kArrivalEvent = "Logic_ItemListArriving";

    ItemData();
    ~ItemData() override;
    ItemData(const ItemData&) = delete;
    ItemData& operator=(const ItemData&) = delete;

    // True when the full item list was asked for before; otherwise empties the records,
    // asks for the list (message 70) and returns false. The bag calls it when it first opens.
    bool ensureList();
    // The bag slot of an item, given one when it has none below the slot count; -1 when
    // the bag has no free slot.
    int getItemSlot(double id);
    // The slots of many items, as getItemSlot gives them one after the other and with the
    // same changes to the positions, but in one walk of the positions rather than one per
    // item: a bag of thousands of items is placed in milliseconds.
    std::vector<int> getItemSlots(const std::vector<double>& ids);
    // The id stored for a slot, or -1.0.
    double itemAtSlot(int slot) const;
    // The first slot below the slot count without an item that is in the bag; -1 for none.
    int findFreeSlot() const;
    // The buy button's tooltip: the localized tip followed by the price.
    Kest::AString getBuySlotTip() const;
    // Message 73 with the positions: every one of them, or none. Nothing is sent once a
    // message was refused for a bound, nor when the table is longer than one message to the
    // server can carry; a log line says so, and the server keeps its own table.
    void sendItemMap();
    // Whether a position table of that many entries could fit one message to the server at
    // all (each entry takes at least an id and a slot of a digit each).
    static bool positionsFitOneMessage(std::size_t count);
    // Moves an item locally: "Origin" and "Target" slots (int, negative for none) and,
    // without an origin, "OriginItem" (flt). Two items meeting swap places.
    void moveItem(const DynamicProperty& args);

    // Decodes one item bag. A bag that lacks a field the decoding needs, or holds one of
    // another type, gives no record: throws std::runtime_error naming the field.
    static ItemRecord parseItem(const DynamicProperty& bag);
    // The label markup of the record's quality colour ("[colour='FF9696FF']").
    static Kest::AString getQualityColour(const ItemRecord& record);
    // The bag's sort key: class rank, then falling level, type rank, falling quality.
    std::int64_t sortKey(const ItemRecord& record) const;
    // The "MAP:" text of message 73: item id ("flt") to slot ("int"); of an id in several
    // slots the highest slot wins; negative slots are left out.
    static std::string positionMapText(const std::map<int, double>& positions);

    // Handlers of server messages and client events; each returns 0. A message or event
    // with a field missing or of another type is dropped with a log line and changes
    // nothing; of an item list, only the entry at fault is dropped. An item list that would
    // hold more than kMaxItems records, positions of more than kMaxPositions entries or a
    // slot beyond 32 bits, and a capacity of more than kMaxSlots are refused whole (see
    // kMaxSlots).
    int onItemList(const std::string& name, const DynamicProperty& args);
    // Entries of lists that have arrived but are not applied yet (decoded or not).
    std::size_t arrivingItems() const
    {
        std::size_t count = mArriving.size();
        for (const StagedList& list : mStaged) {
            count += list.entries.size() - list.decoded + list.records.size();
        }
        return count;
    }
    int onItemPositions(const std::string& name, const DynamicProperty& args);
    int onCapacity(const std::string& name, const DynamicProperty& args);
    int onMergeAnswer(const std::string& name, const DynamicProperty& args);
    int onChangeItemPosition(const std::string& name, const DynamicProperty& args);
    int onBuySlot(const std::string& name, const DynamicProperty& args);
    int onDestroyItem(const std::string& name, const DynamicProperty& args);
    int onSellItem(const std::string& name, const DynamicProperty& args);
    int onSortItems(const std::string& name, const DynamicProperty& args);
    int onFindItem(const std::string& name, const DynamicProperty& args);
    int onFindItemLogic(const std::string& name, const DynamicProperty& args);

    // The Yes answers of the questions.
    void onBuySlotConfirmed();
    void onSellConfirmed();
    void onDestroyConfirmed();

    // Every item record received, gone ones included, by id.
    std::map<double, ItemRecord> mItems;
    // The records of the last item list, or every bag item after the last sort.
    std::map<double, ItemRecord> mChangedItems;
    // Bag slot (from 0) to item id; a slot without an entry is empty.
    std::map<int, double> mPositions;
    bool mListRequested = false;
    int mSlotCount = 0;
    // A message was refused for a bound: the positions are no longer sent.
    bool mPositionsWithheld = false;
    // Slots the player may buy next (0 when none are offered), and their price.
    double mSlotsOffered = 0.0;
    double mSlotPrice = 0.0;
    // Local moves since the positions were last sent after moves.
    int mMoveCount = 0;
    // The items whose destruction and sale await the player's answer.
    double mPendingDestroy = 0.0;
    double mPendingSale = 0.0;
    // The ranks of item classes and types in the sort key; 0 for any other.
    std::map<std::string, int> mClassRanks;
    std::map<std::string, int> mTypeRanks;

private:
    // Sends a request with its number in "0"; dropped when there is no connection.
    static void send(int message, DynamicProperty request);
    // Whether findFreeSlot takes the slot: no entry, or one whose item is not in the bag.
    bool isFreeSlot(int slot) const;
    bool isFreeSlot(std::map<int, double>::const_iterator entry) const;
    // The log line of a message refused for a bound; the positions are withheld from then on.
    void refuse(const std::string& what);
    // A sort whose order the server could not be told: the log line, and the player's notice
    // over the screen ("UI_Announce").
    void refuseSort(const std::string& why);
    // Origin slot, item and target slot of a move, as both move handlers work them out.
    struct Move {
        int origin = -1;
        double id = -1.0;
        int target = -1;
    };
    // A record of an item list, decoded, waiting for its frame.
    struct Arrival {
        ItemRecord record;
        bool hasClass = false;
    };
    // An item list as it came (its entries' keys and bytes), decoded a share a frame.
    struct StagedList {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
        std::size_t decoded = 0;
        std::vector<Arrival> records;
        // The ids of the records decoded so far that the model does not hold.
        std::unordered_set<double> newIds;
    };
    // One frame's share of the work (kDecodesPerFrame, kArrivalsPerFrame); queues the next
    // frame's while work is left.
    void advanceArrivals();
    // Decodes the first staged list's next share; true once it is decoded whole. A list is
    // decoded once the records of the one before it are applied.
    bool decodeStaged();
    // The first staged list, decoded whole: refused whole past the bound, or its records
    // join those arriving.
    void takeStaged();
    // Applies the next share of the arriving records, tells the observers which changed, and,
    // after the last, the forge.
    void applyArrivals();
    void finishArrivals();
    int onArrivalFrame(const std::string& name, const DynamicProperty& args);
    // The records of the list being applied, in the order of their ids (the views give the
    // lowest ids the first free slots, as a list applied at once did).
    struct Arriving {
        std::vector<Arrival> records;
        std::vector<std::uint32_t> order;
        std::size_t next = 0;
        bool empty() const { return next >= order.size(); }
        std::size_t size() const { return order.size() - next; }
    };
    std::deque<StagedList> mStaged;
    Arriving mArriving;

    // The boxes' answers reach the model through this cell, emptied when the model goes:
    // a box can outlive it.
    std::shared_ptr<ItemData*> mSelf;
};
