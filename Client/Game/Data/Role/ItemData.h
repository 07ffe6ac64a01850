#pragma once

#include "DynamicProperty.h"
#include "EventManager.h"
#include "ItemRecord.h"
#include "KestString.h"
#include "Observable.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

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
// after every fifth move and when the player quits. Main thread only.
class ItemData : public SafeSubscriber, public Cortex::Observable {
public:
    static constexpr int kFirstCapacity = 1;
    static constexpr int kCapacityChanged = 2;
    static constexpr int kItemsChanged = 4;
    static constexpr int kPositionsRenewed = 8;

    // Moves between two sends of the position table.
    static constexpr int kMovesPerSend = 5;
    // The most bag slots taken from the server, and the most items the bag takes in. The
    // bag window has one page, its whole grid, and every slot of it is windows that each
    // frame updates and draws; so the bag never grows past what that page shows on the
    // smallest game window (1000 x 700 pixels). The dialog is the grid and 44 pixels, and the
    // HUD keeps a dialog's top at least 30 pixels down: (700 - 30 - 44) / 37 gives at most 16
    // rows of 37-pixel cells. The grid has round(sqrt(cells)) rows for its cells, the slots
    // and the buy button's cell, so 16 rows hold at most 272 cells (16 x 17): 271 slots and
    // the button, in a dialog of at most 705 x 636 pixels.
    static constexpr int kMaxSlotCount = 271;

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
    // The id stored for a slot, or -1.0.
    double itemAtSlot(int slot) const;
    // The first slot below the slot count without an item that is in the bag; -1 for none.
    int findFreeSlot() const;
    // The buy button's tooltip: the localized tip followed by the price.
    Kest::AString getBuySlotTip() const;
    // Message 73 with the positions.
    void sendItemMap();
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
    // nothing; of an item list, only the entry at fault is dropped. An item list never puts
    // more than kMaxSlotCount items in the bag: the items beyond are refused (their records
    // stay as they were), and one log line counts them. Message 72 leaves out the slots at
    // and beyond kMaxSlotCount, which no bag has, with one log line.
    int onItemList(const std::string& name, const DynamicProperty& args);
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
    // Origin slot, item and target slot of a move, as both move handlers work them out.
    struct Move {
        int origin = -1;
        double id = -1.0;
        int target = -1;
    };
    // The boxes' answers reach the model through this cell, emptied when the model goes:
    // a box can outlive it.
    std::shared_ptr<ItemData*> mSelf;
};
