// Item records decoded from their bags, their quality colours and their sort keys: tables of
// good and broken bags.
#include "EventManager.h"
#include "ItemData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A bag of a live item with every field the decoding reads.
DynamicProperty liveItem()
{
    // Every number is given as a double because the decoding wants the type "flt" and turns an int
    // away. Deleted at 0 marks the item as live.
    DynamicProperty bag;
    // 4294967297 is 2^32 + 1, so an id squeezed through 32 bits would come out as 1 and fail the
    // check.
    bag.set("ID", PropertyValue(4294967297.0));
    bag.set("Owner", PropertyValue(7.0));
    bag.set("Deleted", PropertyValue(0.0));
    bag.set("Location", PropertyValue("Inventory"));
    bag.set("LuaFile", PropertyValue("ring.lua"));
    bag.set("Name", PropertyValue("Jade Ring"));
    bag.set("Stack", PropertyValue(2.0));
    bag.set("Icon", PropertyValue("ItemIcons/Ring"));
    bag.set("Class", PropertyValue("Equip"));
    bag.set("Type", PropertyValue("Ring"));
    bag.set("Color", PropertyValue(5.0));
    bag.set("Level", PropertyValue(20.0));
    return bag;
}

// A live item that also names a target. Only model 2 of the five is filled in, so the tables can
// show how gaps are treated and which target fields a named target or model makes compulsory.
DynamicProperty blueprint()
{
    DynamicProperty bag = liveItem();
    bag.set("TargetFee", PropertyValue(150.0));
    bag.set("TargetName", PropertyValue("Iron Sword"));
    bag.set("TargetLuaFile", PropertyValue("sword.lua"));
    bag.set("TargetLevel", PropertyValue(8.0));
    bag.set("TargetColor", PropertyValue(3.0));
    bag.set("TargetIcon", PropertyValue("ItemIcons/Sword"));
    bag.set("TargetModel2", PropertyValue("Iron Ore"));
    bag.set("TargetModelIcon2", PropertyValue("ItemIcons/Ore"));
    bag.set("TargetModelNumber2", PropertyValue(4.0));
    return bag;
}

// Each case alters a fresh live bag, decodes it and checks the record. The cases cover the
// optional fields, the early end for gone items and the target block, which counts only when
// TargetName is there.
TEST(ItemRecords, DecodeFromTheirBags)
{
    struct Case {
        const char* what;
        std::function<void(DynamicProperty&)> change;
        std::function<void(const ItemRecord&)> check;
    };
    const Case cases[] = {
        {"a required level replaces the level",
         [](DynamicProperty& bag) { bag.set("RequireLevel", PropertyValue(15.0)); },
         [](const ItemRecord& r) {
             EXPECT_EQ(r.RequireLevel, 15.0);
             // The bag still says level 20; the 15 of RequireLevel overwrites it in the record.
             EXPECT_EQ(r.Level, 15.0);
         }},
        {"without one the level stays and the required level is -1", [](DynamicProperty&) {},
         [](const ItemRecord& r) {
             EXPECT_EQ(r.ID, 4294967297.0);
             EXPECT_EQ(r.Name, "Jade Ring");
             EXPECT_EQ(r.Stack, 2.0);
             EXPECT_EQ(r.Icon, "ItemIcons/Ring");
             EXPECT_EQ(r.RequireLevel, -1.0);
             EXPECT_EQ(r.Level, 20.0);
             // Without a target the level is -1 but the colour is 0, so the two absent values
             // differ.
             EXPECT_EQ(r.TargetLevel, -1.0);
             EXPECT_EQ(r.TargetColor, 0.0);
             EXPECT_TRUE(r.TargetModels.empty());
         }},
        {"a gone item keeps its four fields only",
         [](DynamicProperty& bag) {
             // Emptying the bag first proves that nothing beyond the four fields is read: a live
             // item without a name would throw.
             bag = DynamicProperty();
             bag.set("ID", PropertyValue(9.0));
             bag.set("Owner", PropertyValue(7.0));
             bag.set("Deleted", PropertyValue(3.0));
             bag.set("Location", PropertyValue("Inventory"));
         },
         [](const ItemRecord& r) {
             EXPECT_EQ(r.Deleted, 3.0);
             EXPECT_EQ(r.Location, "Inventory");
             EXPECT_EQ(r.Name, "");
             EXPECT_EQ(r.Class, "");
             EXPECT_EQ(r.Level, 0.0);
             // A gone item keeps 0 here, not the -1 that a live item without a required level
             // gets.
             EXPECT_EQ(r.RequireLevel, 0.0);
         }},
        {"a blueprint naming model 2 only has five entries", [](DynamicProperty& bag) { bag = blueprint(); },
         [](const ItemRecord& r) {
             EXPECT_EQ(r.TargetName, "Iron Sword");
             EXPECT_EQ(r.TargetFee, 150.0);
             EXPECT_EQ(r.TargetLevel, 8.0);
             EXPECT_EQ(r.TargetColor, 3.0);
             // Model n lands at index n - 1, so model 2 fills the second entry. Models the bag
             // doesn't name keep their place as an empty string or a 0, which holds the three
             // lists in step.
             EXPECT_EQ(r.TargetModels, (std::vector<std::string>{"", "Iron Ore", "", "", ""}));
             EXPECT_EQ(r.TargetModelIcons, (std::vector<std::string>{"", "ItemIcons/Ore", "", "", ""}));
             EXPECT_EQ(r.TargetModelNumbers, (std::vector<double>{0, 4, 0, 0, 0}));
         }},
        {"target fields without a target name are passed over",
         [](DynamicProperty& bag) {
             bag = blueprint();
             // The fee, level and model fields stay in the bag, yet none reaches the record,
             // because the name alone decides whether a target is read.
             bag.remove("TargetName");
         },
         [](const ItemRecord& r) {
             EXPECT_EQ(r.TargetFee, 0.0);
             EXPECT_EQ(r.TargetLuaFile, "");
             EXPECT_EQ(r.TargetLevel, -1.0);
             EXPECT_TRUE(r.TargetModels.empty());
             EXPECT_TRUE(r.TargetModelNumbers.empty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so no change leaks into the next one.
        DynamicProperty bag = liveItem();
        c.change(bag);
        ItemRecord record = ItemData::parseItem(bag);
        c.check(record);
        // A copy carries every field, the lists by content.
        ItemRecord copy;
        // Assigned to an existing record instead of copy-constructed, so it is the assignment
        // operator that the second check exercises.
        copy = record;
        c.check(copy);
    }
}

// Each reason is compared with the whole message after the prefix "item bag: ", so the field name
// and both type names are part of what the decoding must keep.
TEST(ItemRecords, BrokenBagsMakeNoRecordAndNameTheField)
{
    struct Case {
        std::function<void(DynamicProperty&)> change;
        const char* reason;
    };
    const Case cases[] = {
        {[](DynamicProperty& bag) { bag.remove("Owner"); }, "field \"Owner\" is missing"},
        {[](DynamicProperty& bag) { bag.set("ID", PropertyValue("12")); }, "field \"ID\" is str, not flt"},
        {[](DynamicProperty& bag) { bag.remove("Name"); }, "field \"Name\" is missing"},
        {[](DynamicProperty& bag) {
             bag.remove("Level");
             // The literal 20 makes an int where 20.0 would make a double; the decoding doesn't
             // convert between them.
             bag.set("Level", PropertyValue(20));
         },
         "field \"Level\" is int, not flt"},
        {[](DynamicProperty& bag) { bag.set("RequireLevel", PropertyValue("9")); },
         "field \"RequireLevel\" is str, not flt"},
        {[](DynamicProperty& bag) {
             bag = blueprint();
             bag.remove("TargetFee");
         },
         "field \"TargetFee\" is missing"},
        {[](DynamicProperty& bag) {
             bag = blueprint();
             // Once a model is named its number is required, while the unnamed models 1, 3, 4 and
             // 5 may lack theirs.
             bag.remove("TargetModelNumber2");
         },
         "field \"TargetModelNumber2\" is missing"},
        {[](DynamicProperty& bag) {
             bag = blueprint();
             // Models 3 and 4 are absent, so this error appears only if the decoding goes on past
             // a gap to the fifth.
             bag.set("TargetModel5", PropertyValue(5.0));
         },
         "field \"TargetModel5\" is flt, not str"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        DynamicProperty bag = liveItem();
        c.change(bag);
        try {
            ItemData::parseItem(bag);
            // Reached only when nothing was thrown; it marks the test as failed and the loop goes
            // on.
            ADD_FAILURE() << "a record was made";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), std::string("item bag: ") + c.reason);
        }
    }
    // A gone item needs no more than its four fields.
    DynamicProperty gone = liveItem();
    // With Deleted at 0, removing the name would throw as in the table above.
    gone.set("Deleted", PropertyValue(1.0));
    gone.remove("Name");
    EXPECT_NO_THROW(ItemData::parseItem(gone));
}

// Grades 1 to 6 have their own colour. Anything else, including the fraction 2.5, which is not
// rounded, falls back to the colour of grade 1.
TEST(ItemRecords, QualityColoursByGrade)
{
    const std::pair<double, const char*> cases[] = {
        {1, "[colour='FF7F7F7F']"}, {2, "[colour='FFFFFFFF']"}, {3, "[colour='FF9696FF']"},
        {4, "[colour='FFFF96FF']"}, {5, "[colour='FF00FF00']"}, {6, "[colour='FFFF7F00']"},
        {0, "[colour='FF7F7F7F']"}, {7, "[colour='FF7F7F7F']"}, {2.5, "[colour='FF7F7F7F']"},
    };
    for (const auto& [grade, markup] : cases) {
        ItemRecord record;
        record.Color = grade;
        EXPECT_EQ(ItemData::getQualityColour(record).getString(), markup) << grade;
    }
}

class SortKeys : public ::testing::Test {
protected:
    static ItemRecord record(const char* itemClass, double level, double colour, const char* type)
    {
        ItemRecord r;
        r.Class = itemClass;
        r.Level = level;
        r.Color = colour;
        r.Type = type;
        return r;
    }
    // Declared before the item data, so it is built first and destroyed last.
    EventManager events;
    ItemData data;
};

TEST_F(SortKeys, RankClassLevelTypeAndGrade)
{
    struct Case {
        ItemRecord item;
        std::int64_t key;
    };
    // The key is class rank * 100000000 + (1000 - level) * 10000 + (100 - grade) * 100 + type
    // rank. Level 10 gives 990, grade 3 gives 97 and Ring adds 37. Higher levels and grades
    // therefore sort first. Fractions are cut off (10.9 counts as 10), and the unlisted class
    // "Relic" and type "Unknown" rank 0.
    const Case cases[] = {
        {record("Equip", 10, 3, "Ring"), 4LL * 100000000 + 990 * 10000 + 37 + 97 * 100},
        {record("Relic", 10, 3, "Ring"), 990 * 10000 + 37 + 97 * 100},
        {record("Material", 0, 1, "Drop"), 100000000 + 1000 * 10000 + 25 + 99 * 100},
        {record("Blueprint", 10.9, 3.7, "Unknown"), 2LL * 100000000 + 990 * 10000 + 97 * 100},
        {record("Item", -5, 0, "Sword"), 3LL * 100000000 + 1005 * 10000 + 1 + 100 * 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(data.sortKey(c.item), c.key) << c.item.Class << " " << c.item.Level;
    }
}

TEST_F(SortKeys, LevelsFarOutsideTheirRangeKeepTheOrder)
{
    // In 32 bits these keys overflowed; a higher level still sorts first.
    const std::int64_t huge = data.sortKey(record("Equip", 1e12, 3, "Ring"));
    // Level 500000 contributes (1000 - 500000) * 10000 = -4990000000, already beyond 32 bits.
    const std::int64_t high = data.sortKey(record("Equip", 500000, 3, "Ring"));
    const std::int64_t normal = data.sortKey(record("Equip", 10, 3, "Ring"));
    const std::int64_t deep = data.sortKey(record("Equip", -1e12, 3, "Ring"));
    EXPECT_LT(huge, high);
    EXPECT_LT(high, normal);
    EXPECT_LT(normal, deep);
    // A level that is not a number counts as 0.
    EXPECT_EQ(data.sortKey(record("Equip", std::nan(""), 3, "Ring")),
              data.sortKey(record("Equip", 0, 3, "Ring")));
}

TEST(ItemIds, StayWholeIn64Bits)
{
    // Fractions are cut towards zero, so -3.5 becomes -3. A value too large for 64 bits, such as
    // 1e30, and one that is not a number both give -1.
    const std::pair<double, double> cases[] = {
        {12345, 12345}, {4294967297.0, 4294967297.0}, {8589934593.7, 8589934593.0}, {-3.5, -3},
        {1e30, -1},     {std::nan(""), -1},
    };
    for (const auto& [value, id] : cases) {
        EXPECT_EQ(wholeItemId(value), id) << value;
    }
}

} // namespace
