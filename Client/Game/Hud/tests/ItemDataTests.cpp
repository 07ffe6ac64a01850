// The item model on the client's event manager, without a connection (its requests are
// dropped) and without the GUI (its questions are not asked): item lists, positions,
// capacity, moves, the sort and the find, with broken messages among them.
#include "EventManager.h"
#include "ItemData.h"
#include "Marshaling.h"
#include "PlayerTestSupport.h"

#include <OgreLogManager.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

DynamicProperty item(double id, const char* name, const char* itemClass, const char* location = "Inventory",
                     double deleted = 0.0)
{
    DynamicProperty bag;
    bag.set("ID", PropertyValue(id));
    bag.set("Owner", PropertyValue(7.0));
    bag.set("Deleted", PropertyValue(deleted));
    bag.set("Location", PropertyValue(location));
    if (deleted != 0.0) {
        return bag;
    }
    bag.set("LuaFile", PropertyValue("item.lua"));
    bag.set("Name", PropertyValue(name));
    bag.set("Stack", PropertyValue(1.0));
    bag.set("Icon", PropertyValue("ItemIcons/Ore"));
    bag.set("Class", PropertyValue(itemClass));
    bag.set("Type", PropertyValue("Drop"));
    bag.set("Color", PropertyValue(1.0));
    bag.set("Level", PropertyValue(1.0));
    return bag;
}

std::string binary(const DynamicProperty& bag)
{
    ByteArray bytes;
    bag.marshalingByteArray(bytes);
    return std::string(bytes.begin(), bytes.end());
}

// Message 71 with one entry per bag, under "1", "2", ...
DynamicProperty itemList(const std::vector<std::string>& entries)
{
    DynamicProperty message;
    message.set("0", PropertyValue(71));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        message.set(std::to_string(i + 1), PropertyValue(entries[i]));
    }
    return message;
}

DynamicProperty with(std::initializer_list<std::pair<const char*, PropertyValue>> fields)
{
    DynamicProperty bag;
    for (const auto& [key, value] : fields) {
        bag.set(key, value);
    }
    return bag;
}

struct Bits : Cortex::Observer {
    void update(int changeBits) override { seen.push_back(changeBits); }
    std::vector<int> seen;
};

using PlayerTest::Heard;

class ItemModel : public ::testing::Test {
protected:
    ItemModel()
    {
        events.setErrorSink([this](const std::string& line) { dropped.push_back(line); });
        data.attach(&bits);
    }
    // The model past its first list request, as once the bag has opened.
    void open()
    {
        data.ensureList();
        bits.seen.clear();
    }
    void fire(const std::string& name, const DynamicProperty& args) { events.fireEvent(name, args); }
    void capacity(double slots) { fire("_p_74", with({{"0", 74}, {"1", slots}})); }
    void positions(const std::map<int, double>& slots)
    {
        fire("_p_72", with({{"0", 72}, {"1", ItemData::positionMapText(slots)}}));
    }
    void move(int origin, int target, double originItem = 0.0)
    {
        fire("UI_InventoryChangeItemPosition", with({{"Origin", PropertyValue(origin)},
                                                     {"Target", PropertyValue(target)},
                                                     {"OriginItem", originItem}}));
    }

    EventManager events;
    std::vector<std::string> dropped;
    Bits bits;
    ItemData data;
};

TEST_F(ItemModel, AListBeforeTheBagOpensIsDroppedAndTheNextOneApplied)
{
    Heard forge({"UI_ForgeCtrl_Update"});
    fire("_p_71", itemList({binary(item(1, "Ore", "Material"))}));
    EXPECT_TRUE(data.mListRequested);
    EXPECT_TRUE(data.mItems.empty());
    EXPECT_TRUE(bits.seen.empty());
    EXPECT_TRUE(forge.events.empty());

    fire("_p_71", itemList({binary(item(1, "Ore", "Material"))}));
    ASSERT_EQ(data.mItems.count(1.0), 1u);
    EXPECT_EQ(data.mItems.at(1.0).Name, "Ore");
    EXPECT_EQ(bits.seen, std::vector<int>{ItemData::kItemsChanged});
    EXPECT_EQ(forge.events.size(), 1u);
}

TEST_F(ItemModel, ItemsComingAndGoingTellTheBag)
{
    open();
    fire("_p_71", itemList({binary(item(1, "Ore", "Material")), binary(item(2, "Ring", "Equip"))}));
    struct Case {
        const char* what;
        DynamicProperty bag;
        std::vector<std::pair<std::string, double>> fired; // event, ItemID
        std::string itemClass;
    };
    const Case cases[] = {
        {"a new bag item arrives", item(3, "Herb", "Item"), {{"Logic_ItemAddToBag", 3}}, "Item"},
        {"a known item put on leaves with its class so far",
         item(2, "Ring", "Relic", "Equipped"),
         {{"Logic_ItemRemoveFromBag", 2}},
         "Equip"},
        {"an unknown gone item fires nothing", item(4, "", "", "Inventory", 1.0), {}, ""},
        {"a known gone item leaves",
         item(1, "", "", "Inventory", 1.0),
         {{"Logic_ItemRemoveFromBag", 1}},
         "Material"},
        {"a known bag item again fires nothing", item(3, "Herb", "Item"), {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Heard heard({"Logic_ItemAddToBag", "Logic_ItemRemoveFromBag"});
        const double id = c.bag.get("ID").getDouble();
        fire("_p_71", itemList({binary(c.bag)}));
        ASSERT_EQ(heard.events.size(), c.fired.size());
        for (std::size_t i = 0; i < c.fired.size(); ++i) {
            EXPECT_EQ(heard.events[i].first, c.fired[i].first);
            EXPECT_EQ(heard.events[i].second.get("ItemID").getDouble(), c.fired[i].second);
            EXPECT_EQ(heard.events[i].second.get("ItemClass").getString(), c.itemClass);
        }
        // The record is replaced by the new one, gone ones kept; the changed table holds it alone.
        EXPECT_EQ(data.mItems.at(id).Deleted, c.bag.get("Deleted").getDouble());
        EXPECT_EQ(data.mChangedItems.size(), 1u);
        EXPECT_EQ(data.mChangedItems.count(id), 1u);
    }
    EXPECT_EQ(data.mItems.size(), 4u);
}

TEST_F(ItemModel, BrokenEntriesOfAListAreDroppedAndTheRestKept)
{
    open();
    DynamicProperty nameless = item(5, "x", "Item");
    nameless.remove("Name");
    DynamicProperty message = itemList({binary(item(1, "Ore", "Material")), "", "not a bag", binary(nameless),
                                        binary(item(2, "Herb", "Item"))});
    message.set("9", PropertyValue(3.0)); // no bag: passed over without a word
    fire("_p_71", message);
    EXPECT_EQ(data.mItems.size(), 2u);
    EXPECT_EQ(data.mItems.count(1.0) + data.mItems.count(2.0), 2u);
    EXPECT_EQ(bits.seen, std::vector<int>{ItemData::kItemsChanged});
    ASSERT_EQ(dropped.size(), 3u) << testing::PrintToString(dropped);
    EXPECT_NE(dropped[0].find("dropped message 71: entry \"2\""), std::string::npos) << dropped[0];
    EXPECT_NE(dropped[1].find("dropped message 71: entry \"3\""), std::string::npos) << dropped[1];
    EXPECT_EQ(dropped[2], "dropped message 71: entry \"4\": item bag: field \"Name\" is missing");
}

TEST_F(ItemModel, PositionsAreReplacedByEachMessage)
{
    struct Case {
        const char* what;
        DynamicProperty message;
        std::map<int, double> positions;
        std::size_t logLines;
    };
    std::map<PropertyValue, PropertyValue> mixed{{PropertyValue(5.0), PropertyValue(1)},
                                                 {PropertyValue("6"), PropertyValue(2)},
                                                 {PropertyValue(7.0), PropertyValue(-3)},
                                                 {PropertyValue(8.0), PropertyValue(4.0)}};
    std::string mixedText;
    marshal(mixed, mixedText);
    const std::map<int, double> before{{0, 1.0}, {9, 2.0}};
    const Case cases[] = {
        {"a slot map",
         with({{"0", 72}, {"1", ItemData::positionMapText({{3, 12345.0}, {1, 4294967297.0}})}}),
         {{1, 4294967297.0}, {3, 12345.0}},
         0},
        {"an empty text empties the bag", with({{"0", 72}, {"1", ""}}), {}, 0},
        {"a text that does not decode empties it", with({{"0", 72}, {"1", "MAP:9|flt:1"}}), {}, 1},
        {"entries that are no id and slot, and negative slots, are left out",
         with({{"0", 72}, {"1", mixedText}}),
         {{1, 5.0}},
         2},
        {"without the text nothing changes", with({{"0", 72}}), before, 1},
        {"a text of another type changes nothing", with({{"0", 72}, {"1", 4.0}}), before, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        data.mPositions = before;
        dropped.clear();
        fire("_p_72", c.message);
        EXPECT_EQ(data.mPositions, c.positions);
        EXPECT_EQ(dropped.size(), c.logLines) << testing::PrintToString(dropped);
    }
}

TEST_F(ItemModel, CapacityTellsTheFirstTimeApartAndIsBounded)
{
    struct Case {
        DynamicProperty message;
        int slots;
        double offered, price;
        std::vector<int> bits;
        bool logged;
    };
    const Case cases[] = {
        {with({{"0", 74}, {"1", 20.0}, {"2", 5.0}, {"3", 100.0}}), 20, 5, 100, {3}, false},
        {with({{"0", 74}, {"1", 24.0}}), 24, 0, 0, {2}, false},
        {with({{"0", 74}, {"1", 30.0}, {"2", 5.0}}), 24, 0, 0, {}, true},
        {with({{"0", 74}, {"1", 2.5}}), 24, 0, 0, {}, true},
        {with({{"0", 74}, {"1", -4.0}}), 24, 0, 0, {}, true},
        {with({{"0", 74}, {"1", 30}}), 24, 0, 0, {}, true},
        // The model's most slots are taken; more is refused whole, and changes nothing.
        {with({{"0", 74}, {"1", double(ItemData::kMaxSlots)}, {"2", 5.0}, {"3", 9.0}}),
         ItemData::kMaxSlots,
         5,
         9,
         {2},
         false},
        {with({{"0", 74}, {"1", ItemData::kMaxSlots + 1.0}}), ItemData::kMaxSlots, 5, 9, {}, false},
        {with({{"0", 74}, {"1", 1e9}, {"2", 1.0}, {"3", 1.0}}), ItemData::kMaxSlots, 5, 9, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.message.marshaling2HumanRead()));
        bits.seen.clear();
        dropped.clear();
        fire("_p_74", c.message);
        EXPECT_EQ(data.mSlotCount, c.slots);
        EXPECT_EQ(data.mSlotsOffered, c.offered);
        EXPECT_EQ(data.mSlotPrice, c.price);
        EXPECT_EQ(bits.seen, c.bits);
        EXPECT_EQ(!dropped.empty(), c.logged);
    }
}

TEST_F(ItemModel, FreeSlotsAndTheSlotOfAnItem)
{
    open();
    fire("_p_71", itemList({binary(item(1, "Ore", "Material")), binary(item(2, "Ring", "Equip", "Equipped")),
                            binary(item(3, "", "", "Inventory", 1.0)), binary(item(4, "Herb", "Item")),
                            binary(item(5, "Plan", "Blueprint")), binary(item(6, "Gem", "Material"))}));
    capacity(4);
    // Slot 0 holds a bag item; 1 an equipped one, 2 a gone one and 3 an unknown id: all free.
    positions({{0, 1.0}, {1, 2.0}, {2, 3.0}, {3, 99.0}, {12, 4.0}});
    EXPECT_EQ(data.findFreeSlot(), 1);
    EXPECT_EQ(data.itemAtSlot(12), 4.0);
    EXPECT_EQ(data.itemAtSlot(5), -1.0);
    // An item known only beyond the slot count loses that entry for the lowest free slot.
    EXPECT_EQ(data.getItemSlot(4.0), 1);
    EXPECT_EQ(data.mPositions, (std::map<int, double>{{0, 1.0}, {1, 4.0}, {2, 3.0}, {3, 99.0}}));
    EXPECT_EQ(data.getItemSlot(1.0), 0);
    EXPECT_EQ(data.getItemSlot(5.0), 2);
    EXPECT_EQ(data.getItemSlot(6.0), 3);
    EXPECT_EQ(data.getItemSlot(7.0), -1);
    capacity(0);
    EXPECT_EQ(data.findFreeSlot(), -1);
}

TEST_F(ItemModel, MovesSwapOrEmptyAndCountTowardsTheNextSend)
{
    open();
    const double ring = 4294967297.0; // beyond 32 bits
    fire("_p_71", itemList({binary(item(12345, "Ore", "Material")), binary(item(ring, "Ring", "Equip")),
                            binary(item(8589934593.0, "Plan", "Blueprint"))}));
    capacity(10);
    positions({{2, 12345.0}, {7, ring}});
    struct Case {
        const char* what;
        int origin, target;
        double originItem;
        std::map<int, double> after;
        int count;
    };
    const Case cases[] = {
        {"onto another item: the two swap", 2, 7, 0, {{2, ring}, {7, 12345.0}}, 1},
        {"onto an empty slot: the origin empties", 7, 4, 0, {{2, ring}, {4, 12345.0}}, 2},
        {"onto itself: nothing moves, but it counts", 4, 4, 0, {{2, ring}, {4, 12345.0}}, 3},
        {"from an empty slot: nothing at all", 6, 1, 0, {{2, ring}, {4, 12345.0}}, 3},
        {"an item off a character keeps its slot", -1, -1, ring, {{2, ring}, {4, 12345.0}}, 4},
        {"a new one off a character takes the lowest free slot",
         -1,
         -1,
         8589934593.9,
         {{0, 8589934593.0}, {2, ring}, {4, 12345.0}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        move(c.origin, c.target, c.originItem);
        EXPECT_EQ(data.mPositions, c.after);
        EXPECT_EQ(data.mMoveCount, c.count);
    }
    dropped.clear();
    fire("UI_InventoryChangeItemPosition", with({{"Origin", -1}, {"Target", 3}}));
    fire("UI_InventoryChangeItemPosition", with({{"Origin", 2.0}, {"Target", 3}}));
    EXPECT_EQ(dropped.size(), 2u);
    EXPECT_EQ(data.mMoveCount, 0);

    // A full bag has no slot for another item taken off a character: nothing moves.
    capacity(1);
    const std::map<int, double> full = data.mPositions;
    move(-1, 4, 5555);
    move(-1, -1, 5555);
    EXPECT_EQ(data.mPositions, full);
    EXPECT_EQ(data.mMoveCount, 0);
}

TEST_F(ItemModel, TheSortPacksBagItemsByKeyThenName)
{
    open();
    auto levelled = [](double id, const char* name, const char* itemClass, double level, double colour) {
        DynamicProperty bag = item(id, name, itemClass);
        bag.set("Level", PropertyValue(level));
        bag.set("Color", PropertyValue(colour));
        return binary(bag);
    };
    fire("_p_71", itemList({
                      levelled(1, "Sword", "Equip", 10, 3),
                      levelled(2, "Boots", "Equip", 10, 3),
                      levelled(3, "Ore", "Material", 1, 1),
                      levelled(4, "Relic", "Oddity", 50, 1),
                      levelled(5, "Helm", "Equip", 20, 3),
                      levelled(6, "Amulet", "Equip", 10, 5),
                      binary(item(7, "Worn", "Equip", "Equipped")),
                      binary(item(8, "", "", "Inventory", 1.0)),
                      levelled(9, "Plan", "Blueprint", 1, 1),
                      levelled(10, "Herb", "Item", 1, 1),
                      levelled(11, "Ore", "Material", 1, 1),
                      levelled(12, "Axe", "Equip", 10, 3),
                      levelled(13, "Gem", "Material", 5, 1),
                      levelled(14, "Bow", "Equip", 10, 3),
                  }));
    capacity(10);
    bits.seen.clear();
    fire("Logic_SortItems", DynamicProperty());
    // Unknown classes first, then Material, Blueprint, Item, Equip; higher levels and grades
    // first; names break ties byte-wise; equal names keep id order. Twelve items fill slots
    // 0 to 11 whatever the slot count.
    const std::map<int, double> sorted{{0, 4}, {1, 13}, {2, 3},  {3, 11}, {4, 9},   {5, 10},
                                       {6, 5}, {7, 6},  {8, 12}, {9, 2},  {10, 14}, {11, 1}};
    EXPECT_EQ(data.mPositions, sorted);
    EXPECT_EQ(bits.seen, std::vector<int>{ItemData::kPositionsRenewed | ItemData::kItemsChanged});
    EXPECT_EQ(data.mChangedItems.size(), 12u);
    EXPECT_EQ(data.mChangedItems.count(7.0) + data.mChangedItems.count(8.0), 0u);
}

// An item that arrives lies in the first free slot until the server's positions say
// where it goes; the views are told to place every bag item again, the gone and the
// put-on ones left out. Positions before any item tell nothing.
TEST_F(ItemModel, TheServersPositionsPlaceTheBagItemsAgain)
{
    open();
    positions({{0, 1.0}});
    EXPECT_TRUE(bits.seen.empty());
    fire("_p_71",
         itemList({binary(item(1, "Ore", "Material")), binary(item(2, "Ring", "Equip")),
                   binary(item(3, "Worn", "Equip", "Equipped")), binary(item(4, "", "", "Inventory", 1.0))}));
    capacity(8);
    bits.seen.clear();
    positions({{0, 1.0}, {6, 2.0}});
    EXPECT_EQ(data.itemAtSlot(6), 2.0);
    EXPECT_EQ(bits.seen, std::vector<int>{ItemData::kPositionsRenewed | ItemData::kItemsChanged});
    EXPECT_EQ(data.mChangedItems.size(), 2u);
    EXPECT_EQ(data.mChangedItems.count(1.0) + data.mChangedItems.count(2.0), 2u);
}

TEST_F(ItemModel, NothingToSortBeforeTheListOrWithoutItems)
{
    fire("Logic_SortItems", DynamicProperty());
    EXPECT_TRUE(data.mListRequested);
    EXPECT_TRUE(bits.seen.empty());
    fire("Logic_SortItems", DynamicProperty());
    EXPECT_TRUE(bits.seen.empty());
}

TEST(ItemPositions, TravelAsAMapOfIdToSlot)
{
    const std::pair<std::map<int, double>, const char*> cases[] = {
        {{{3, 12345.0}}, "MAP:9|flt:12345|5|int:3|"},
        {{}, "MAP:"},
        {{{-1, 5.0}, {0, 4294967297.0}}, "MAP:14|flt:4294967297|5|int:0|"},
        // An id in two slots: the higher slot wins.
        {{{1, 7.0}, {6, 7.0}, {2, 8.0}}, "MAP:5|flt:7|5|int:6|5|flt:8|5|int:2|"},
    };
    for (const auto& [slots, text] : cases) {
        EXPECT_EQ(ItemData::positionMapText(slots), text);
    }
}

TEST_F(ItemModel, FindingAnItemPointsAtEachOfItsSlots)
{
    open();
    fire("_p_71", itemList({binary(item(1, "Ore", "Material")), binary(item(2, "Ring", "Equip", "Equipped")),
                            binary(item(3, "Herb", "Item"))}));
    // One item in two slots comes from local moves only: the server's map holds each id once.
    data.mPositions = {{1, 1.0}, {4, 1.0}, {2, 3.0}, {5, 2.0}};
    Heard heard({"UI_ArrowItem", "LOGIC_HAVE_ITEM"});
    fire("UI_FindItem", with({{"ItemName", "Ore"}, {"tip", "Here"}}));
    fire("UI_FindItem", with({{"ItemName", "Ring"}, {"tip", "Worn"}}));
    fire("UI_FindItem", with({{"ItemName", "Ore"}}));
    ASSERT_EQ(heard.events.size(), 2u);
    EXPECT_EQ(heard.events[0].second.get("pos").getDouble(), 1.0);
    EXPECT_EQ(heard.events[1].second.get("pos").getDouble(), 4.0);
    EXPECT_EQ(heard.events[1].second.get("tip").getString(), "Here");
    EXPECT_EQ(dropped.size(), 1u);

    heard.events.clear();
    for (const char* name : {"Herb", "Ring", "Gem"}) {
        fire("Logic_Find_Item", with({{"ItemName", name}}));
    }
    ASSERT_EQ(heard.events.size(), 3u);
    EXPECT_EQ(heard.events[0].second.get("haveItem").getDouble(), 1.0);
    EXPECT_EQ(heard.events[1].second.get("haveItem").getDouble(), 0.0);
    EXPECT_EQ(heard.events[2].second.get("haveItem").getDouble(), 0.0);
}

// The lines written to the engine's log (Ogre's default log, made here without a file when
// there is none) while it exists.
class EngineLogLines : public Ogre::LogListener {
public:
    EngineLogLines()
    {
        if (!Ogre::LogManager::getSingletonPtr()) {
            owned = std::make_unique<Ogre::LogManager>();
            owned->createLog("ItemDataTests.log", true, false, true);
        }
        Ogre::LogManager::getSingleton().getDefaultLog()->addListener(this);
    }
    ~EngineLogLines() override { Ogre::LogManager::getSingleton().getDefaultLog()->removeListener(this); }
    void messageLogged(const Ogre::String& message, Ogre::LogMessageLevel, bool, const Ogre::String&,
                       bool&) override
    {
        lines.push_back(message);
    }
    std::size_t count(const std::string& part) const
    {
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(),
                          [&part](const std::string& line) { return line.find(part) != std::string::npos; }));
    }
    std::vector<std::string> lines;

private:
    std::unique_ptr<Ogre::LogManager> owned;
};

// A model beside the fixture's, fed the same messages: the same state, for comparing two
// ways of reaching one result.
TEST_F(ItemModel, ManySlotsAskedAtOnceAreTheSlotsAskedOneAfterTheOther)
{
    ItemData twin;
    open();
    twin.ensureList();
    // Bag items, an equipped, a gone and an elsewhere item; ids 90 and up are never sent.
    std::vector<std::string> entries;
    for (int id = 1; id <= 40; ++id) {
        const char* location = id % 7 == 0 ? "Equipped" : id % 11 == 0 ? "Mail" : "Inventory";
        entries.push_back(binary(item(id, "Ore", "Material", location, id % 5 == 0 ? 1.0 : 0.0)));
    }
    fire("_p_71", itemList(entries));
    struct Case {
        const char* what;
        int slots;
        std::map<int, double> positions;
        std::vector<double> asked;
        std::vector<int> given;
        std::map<int, double> after;
    };
    const Case cases[] = {
        {"items in their slots",
         10,
         {{0, 1.0}, {3, 2.0}, {9, 3.0}},
         {3, 1, 2},
         {9, 0, 3},
         {{0, 1}, {3, 2}, {9, 3}}},
        {"new items take the free slots in turn, until there are none",
         6,
         {{1, 1.0}, {2, 2.0}},
         {3, 4, 6, 8, 9},
         {0, 3, 4, 5, -1},
         {{0, 3}, {1, 1}, {2, 2}, {3, 4}, {4, 6}, {5, 8}}},
        {"slots of equipped, gone and unknown items are free and overwritten; one elsewhere is not",
         8,
         {{0, 7.0}, {1, 5.0}, {2, 11.0}, {3, 95.0}, {4, 1.0}},
         {2, 3, 4, 6, 1, 8},
         {0, 1, 3, 5, 4, 6},
         {{0, 2}, {1, 3}, {2, 11}, {3, 4}, {4, 1}, {5, 6}, {6, 8}}},
        {"an item beyond the count loses its highest entry beyond",
         4,
         {{0, 1.0}, {6, 2.0}, {9, 2.0}, {12, 3.0}},
         {2, 3, 4, 2},
         {1, 2, 3, 1},
         {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {6, 2}}},
        {"an item both below and beyond keeps its slot below",
         5,
         {{2, 1.0}, {8, 1.0}},
         {1, 2},
         {2, 0},
         {{0, 2}, {2, 1}, {8, 1}}},
        {"a full bag gives none, yet the entry beyond goes",
         2,
         {{0, 1.0}, {1, 2.0}, {7, 3.0}},
         {3, 4, 1},
         {-1, -1, 0},
         {{0, 1}, {1, 2}}},
        {"an overwritten item no longer has that slot",
         3,
         {{0, 7.0}},
         {7, 2, 7, 3},
         {0, 0, 1, 1},
         {{0, 2}, {1, 3}}},
        {"a gone item asked first leaves its slot free for the next",
         3,
         {},
         {5, 10, 1, 2, 3},
         {0, 0, 0, 1, 2},
         {{0, 1}, {1, 2}, {2, 3}}},
        {"the same item asked twice has one slot",
         6,
         {{4, 9.0}},
         {1, 1, 2},
         {0, 0, 1},
         {{0, 1}, {1, 2}, {4, 9}}},
        {"no slots at all", 0, {{0, 1.0}}, {1, 2}, {-1, -1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        capacity(c.slots);
        data.mPositions = c.positions;
        twin.mPositions = c.positions;
        std::vector<int> one;
        for (const double id : c.asked) {
            one.push_back(twin.getItemSlot(id));
        }
        EXPECT_EQ(one, c.given);
        EXPECT_EQ(twin.mPositions, c.after);
        EXPECT_EQ(data.getItemSlots(c.asked), c.given);
        EXPECT_EQ(data.mPositions, c.after);
    }
    // A bag of many slots, items and positions of every kind, asked in id order as the bag
    // asks: the same, slot by slot.
    capacity(30);
    std::map<int, double> mixed;
    for (int slot = 0; slot < 45; slot += 2) {
        mixed[slot] = static_cast<double>((slot * 17) % 50 + 1);
    }
    data.mPositions = mixed;
    twin.mPositions = mixed;
    std::vector<double> all;
    std::vector<int> one;
    for (int id = 1; id <= 50; ++id) {
        all.push_back(id);
        one.push_back(twin.getItemSlot(id));
    }
    EXPECT_EQ(data.getItemSlots(all), one);
    EXPECT_EQ(data.mPositions, twin.mPositions);
}

TEST_F(ItemModel, TenThousandItemsInABagOfTenThousandSlotsAreKeptWhole)
{
    EngineLogLines log;
    open();
    capacity(10000);
    EXPECT_EQ(data.mSlotCount, 10000);
    Heard arrivals({"Logic_ItemAddToBag"});
    std::vector<std::string> entries = {binary(item(1, "Ring", "Equip", "Equipped"))};
    for (int id = 100; id < 10100; ++id) {
        entries.push_back(binary(item(id, "Ore", "Material")));
    }
    fire("_p_71", itemList(entries));
    // Decoded a share a frame (the queued events of each frame), then applied a share a
    // frame, each share told to the views as it lands.
    EXPECT_TRUE(data.mItems.empty());
    int frames = 0;
    std::size_t most = 0;
    while (data.arrivingItems() > 0 && frames < 100) {
        const std::size_t before = data.mItems.size();
        events.dispatchQueued();
        most = std::max(most, data.mItems.size() - before);
        ++frames;
    }
    const int decoding =
        static_cast<int>((10001 + ItemData::kDecodesPerFrame - 1) / ItemData::kDecodesPerFrame);
    EXPECT_EQ(frames, decoding - 1 + static_cast<int>(10001 / ItemData::kArrivalsPerFrame));
    EXPECT_EQ(most, ItemData::kArrivalsPerFrame);
    EXPECT_EQ(data.mItems.size(), 10001u);
    EXPECT_EQ(data.mChangedItems.size(), 10001u % ItemData::kArrivalsPerFrame);
    EXPECT_EQ(arrivals.events.size(), 10000u);
    // The server's arrangement, over every slot and one far beyond them: kept as it came.
    std::map<int, double> server;
    for (int i = 0; i < 9999; ++i) {
        server[9998 - i] = 100.0 + i;
    }
    server[INT_MAX] = 10099.0;
    positions(server);
    EXPECT_EQ(data.mPositions, server);
    EXPECT_EQ(ItemData::positionMapText(data.mPositions), ItemData::positionMapText(server));
    // Placing every item at once leaves each where the server put it; the one beyond the
    // slots takes the one free slot (which the equipped ring, asked first, was given and left
    // free).
    std::vector<double> ids;
    for (const auto& entry : data.mItems) {
        ids.push_back(entry.first);
    }
    const std::vector<int> slots = data.getItemSlots(ids);
    ASSERT_EQ(slots.size(), ids.size());
    EXPECT_EQ(slots.front(), 9999);
    for (std::size_t i = 1; i < ids.size(); ++i) {
        ASSERT_EQ(slots[i], i < ids.size() - 1 ? 9998 - static_cast<int>(i - 1) : 9999) << ids[i];
    }
    EXPECT_EQ(data.itemAtSlot(9999), 10099.0);
    EXPECT_EQ(data.mPositions.count(INT_MAX), 0u);
    // The order of ten thousand items could not reach the server in one message: the sort
    // leaves the bag as the server has it, and says why.
    const std::map<int, double> before = data.mPositions;
    Heard notices({"UI_Announce"});
    fire("Logic_SortItems", DynamicProperty());
    EXPECT_EQ(data.mPositions, before);
    EXPECT_EQ(notices.events.size(), 1u);
    EXPECT_EQ(log.count("the bag is not sorted"), 1u) << testing::PrintToString(log.lines);
    EXPECT_TRUE(dropped.empty()) << testing::PrintToString(dropped);
    EXPECT_FALSE(data.mPositionsWithheld);
    EXPECT_EQ(log.count("refused"), 0u) << testing::PrintToString(log.lines);
}

TEST_F(ItemModel, PlacingTheMostItemsTheModelHoldsIsNotAWalkOfThePositionsPerItem)
{
    // The most bag items, none with a slot, and every slot but the last held by an item the
    // model does not know, so that each asked item searches for a free slot: the work of one
    // walk per item would be 65,536 walks of 65,535 entries.
    capacity(ItemData::kMaxSlots);
    for (int slot = 0; slot + 1 < ItemData::kMaxSlots; ++slot) {
        data.mPositions.emplace_hint(data.mPositions.end(), slot, 1e9 + slot);
    }
    std::vector<double> ids;
    for (std::size_t id = 1; id <= ItemData::kMaxItems; ++id) {
        ItemRecord& record = data.mItems[static_cast<double>(id)];
        record.ID = static_cast<double>(id);
        record.Location = "Inventory";
        ids.push_back(record.ID);
    }
    const auto start = std::chrono::steady_clock::now();
    const std::vector<int> slots = data.getItemSlots(ids);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The unknown items' slots are free: the asked ones take them in turn.
    ASSERT_EQ(slots.size(), ids.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        ASSERT_EQ(slots[i], static_cast<int>(i)) << i;
    }
    EXPECT_LT(seconds, 5.0);
}

TEST_F(ItemModel, AMessageBeyondTheModelsBoundsIsRefusedWholeAndThePositionsWithheld)
{
    EngineLogLines log;
    open();
    capacity(100);
    fire("_p_71", itemList({binary(item(1, "Ore", "Material")), binary(item(2, "Herb", "Item"))}));
    const std::map<int, double> kept{{0, 1.0}, {70, 2.0}};
    positions(kept);
    bits.seen.clear();

    // Positions of one entry too many, or one slot beyond 32 bits: the positions stay.
    std::map<int, double> tooMany;
    for (std::size_t i = 0; i <= ItemData::kMaxPositions; ++i) {
        tooMany[static_cast<int>(i)] = 1000.0 + static_cast<double>(i);
    }
    positions(tooMany);
    EXPECT_EQ(data.mPositions, kept);
    EXPECT_EQ(log.count("places " + std::to_string(ItemData::kMaxPositions + 1) +
                        " items, more than the client holds"),
              1u)
        << testing::PrintToString(log.lines);
    EXPECT_TRUE(data.mPositionsWithheld);
    std::map<PropertyValue, PropertyValue> far{{PropertyValue(1.0), PropertyValue(0)},
                                               {PropertyValue(2.0), PropertyValue(std::int64_t(1) << 31)}};
    std::string farText;
    marshal(far, farText);
    fire("_p_72", with({{"0", 72}, {"1", farText}}));
    EXPECT_EQ(data.mPositions, kept);
    EXPECT_EQ(log.count("at slot 2147483648, beyond 32 bits"), 1u) << testing::PrintToString(log.lines);

    // An item list that would hold one record more than the most: nothing of it is kept.
    std::vector<std::string> entries = {binary(item(1, "Ore", "Material", "Equipped"))};
    for (std::size_t id = 3; id < ItemData::kMaxItems + 2; ++id) {
        entries.push_back(binary(item(static_cast<double>(id), "Gem", "Material")));
    }
    Heard heard({"Logic_ItemAddToBag", "Logic_ItemRemoveFromBag", "UI_ForgeCtrl_Update"});
    fire("_p_71", itemList(entries));
    // Decoded over frames, then checked whole.
    while (data.arrivingItems() > 0) {
        events.dispatchQueued();
    }
    EXPECT_EQ(data.mItems.size(), 2u);
    EXPECT_EQ(data.mItems.at(1.0).Location, "Inventory");
    EXPECT_TRUE(heard.events.empty());
    EXPECT_TRUE(bits.seen.empty());
    EXPECT_EQ(log.count("the item list brings " + std::to_string(ItemData::kMaxItems - 1) +
                        " new items to the 2 held, more than the client holds"),
              1u)
        << testing::PrintToString(log.lines);
    // One less fits: the model holds the most it holds, a share a frame.
    entries.pop_back();
    fire("_p_71", itemList(entries));
    while (data.arrivingItems() > 0) {
        events.dispatchQueued();
    }
    EXPECT_EQ(data.mItems.size(), ItemData::kMaxItems);
    EXPECT_EQ(data.mItems.at(1.0).Location, "Equipped");
    EXPECT_EQ(bits.seen,
              std::vector<int>(ItemData::kMaxItems / ItemData::kArrivalsPerFrame, ItemData::kItemsChanged));

    // A capacity beyond the bound changes nothing either; every refusal is a line, and
    // none is silent about the positions.
    capacity(ItemData::kMaxSlots + 1.0);
    EXPECT_EQ(data.mSlotCount, 100);
    EXPECT_EQ(log.count("no longer sent to the server"), 4u) << testing::PrintToString(log.lines);
    EXPECT_TRUE(dropped.empty()) << testing::PrintToString(dropped);
    // A sort would show an order the server never learns: the bag stays as it is, and the
    // player is told why.
    const std::map<int, double> before = data.mPositions;
    fire("Logic_SortItems", DynamicProperty());
    EXPECT_EQ(data.mPositions, before);
    EXPECT_EQ(log.count("the bag is not sorted: the client holds only part of the server's bag"), 1u)
        << testing::PrintToString(log.lines);
}

TEST_F(ItemModel, PositionsLongerThanOneMessageAreNotSentInPart)
{
    EngineLogLines log;
    open();
    capacity(10000);
    // Two thousand positions fit one message; ten thousand do not.
    std::map<int, double> fits;
    for (int slot = 0; slot < 10000; slot += 5) {
        fits[slot] = 1.0 + slot;
    }
    data.mPositions = fits;
    data.sendItemMap();
    EXPECT_EQ(log.count("not sent"), 0u) << testing::PrintToString(log.lines);
    std::map<int, double> full;
    for (int slot = 0; slot < 10000; ++slot) {
        full[slot] = 1.0 + slot;
    }
    data.mPositions = full;
    data.sendItemMap();
    ASSERT_EQ(log.count("they are not sent"), 1u) << testing::PrintToString(log.lines);
    EXPECT_EQ(log.count("the bag's 10000 positions take "), 1u) << testing::PrintToString(log.lines);
    EXPECT_EQ(data.mPositions, full);
}

} // namespace
