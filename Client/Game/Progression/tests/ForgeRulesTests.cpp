// The forge's rules without a display: the recipes of message 775 entry by entry, the widths
// and counts of the tree's texts, the most a recipe allows and the panel's counts.
#include "ForgeRecipes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace ForgeRecipes;

namespace {

std::string bytesOf(const DynamicProperty& bag)
{
    ByteArray bytes;
    bag.marshalingByteArray(bytes);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

DynamicProperty recipeBag()
{
    DynamicProperty bag;
    bag.set("LuaFile", PropertyValue("steel.lua"));
    bag.set("Name", PropertyValue("Steel Bar"));
    bag.set("Level", PropertyValue(3.0));
    bag.set("Color", PropertyValue(3.0));
    bag.set("Icon", PropertyValue("set:ItemIcons image:Gem"));
    bag.set("TargetFee", PropertyValue(20.0));
    for (int slot : {1, 2, 4}) {
        const std::string n = std::to_string(slot);
        bag.set("Model" + n, PropertyValue("m" + n + ".lua"));
        bag.set("ModelIcon" + n, PropertyValue("icon" + n));
        bag.set("ModelNumber" + n, PropertyValue(static_cast<double>(slot)));
    }
    return bag;
}

} // namespace

TEST(ForgeRecipeList, KeepsGoodEntriesAndSkipsEachBadOne)
{
    DynamicProperty message;
    message.set("0", PropertyValue(775));
    message.set("__PacketStampClock", PropertyValue(12345));
    message.set("__PacketStampTime", PropertyValue(67890));
    message.set("7", PropertyValue(bytesOf(recipeBag())));
    // Written by hand, so that the reader is not only checked against its own writer: a bag
    // of the six fields in order, no slot used. Keys: length byte and name; values: a 32-bit
    // length (tag byte included), the tag (2 flt, 3 str) and the value.
    // clang-format off
    const unsigned char hand[] = {
        'D', 'P',
        5, 'C', 'o', 'l', 'o', 'r',                9, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0x18, 0x40, // 6.0
        4, 'I', 'c', 'o', 'n',                     3, 0, 0, 0, 3, 'I', 'c',                     // "Ic"
        5, 'L', 'e', 'v', 'e', 'l',                9, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, // 1.0
        7, 'L', 'u', 'a', 'F', 'i', 'l', 'e',      4, 0, 0, 0, 3, 'a', '.', 'l',                // "a.l"
        4, 'N', 'a', 'm', 'e',                     3, 0, 0, 0, 3, 'N', 'm',                     // "Nm"
        9, 'T', 'a', 'r', 'g', 'e', 't', 'F', 'e', 'e', 9, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0x24, 0x40, // 10.0
    };
    // clang-format on
    message.set("12", PropertyValue(std::string(reinterpret_cast<const char*>(hand), sizeof hand)));

    struct Bad {
        const char* key;
        PropertyValue value;
    };
    DynamicProperty halfUnit = recipeBag();
    halfUnit.set("ModelNumber2", PropertyValue(0.5));
    DynamicProperty noIcon = recipeBag();
    noIcon.remove("ModelIcon4");
    DynamicProperty intFee = recipeBag();
    // A value set over one of another type keeps the old type: the field goes first.
    intFee.remove("TargetFee");
    intFee.set("TargetFee", PropertyValue(20));
    DynamicProperty noName = recipeBag();
    noName.remove("Name");
    const std::vector<Bad> bad = {
        {"1", PropertyValue(5.0)},                      // not str
        {"2", PropertyValue("DPnot a bag")},            // does not decode
        {"3", PropertyValue(bytesOf(halfUnit))},        // needs less than one unit
        {"4", PropertyValue(bytesOf(noIcon))},          // a used slot without its icon
        {"5", PropertyValue(bytesOf(intFee))},          // a field of another type
        {"6", PropertyValue(bytesOf(noName))},          // a field missing
        {"-8", PropertyValue(bytesOf(recipeBag()))},    // no positive id
        {"steel", PropertyValue(bytesOf(recipeBag()))}, // no number for a key
        {" 9", PropertyValue(bytesOf(recipeBag()))},    // nor is this one
    };
    for (const Bad& b : bad) {
        message.set(b.key, b.value);
    }
    const RecipeTable table = parseRecipeList(message);
    ASSERT_EQ(table.size(), 2u);

    const CompositeRecipe& steel = table.at(7);
    EXPECT_EQ(steel.luaFile, "steel.lua");
    EXPECT_EQ(steel.name, "Steel Bar");
    EXPECT_EQ(steel.level, 3.0);
    EXPECT_EQ(steel.colour, 3.0);
    EXPECT_EQ(steel.fee, 20.0);
    // Slots 1, 2 and 4 in use, 3, 5 and 6 empty.
    const std::array<std::string, kSlots> materials = {"m1.lua", "m2.lua", "", "m4.lua", "", ""};
    const std::array<std::string, kSlots> icons = {"icon1", "icon2", "", "icon4", "", ""};
    const std::array<double, kSlots> numbers = {1, 2, 0, 4, 0, 0};
    EXPECT_EQ(steel.materials, materials);
    EXPECT_EQ(steel.materialIcons, icons);
    EXPECT_EQ(steel.materialNumbers, numbers);

    const CompositeRecipe& handMade = table.at(12);
    EXPECT_EQ(handMade.luaFile, "a.l");
    EXPECT_EQ(handMade.name, "Nm");
    EXPECT_EQ(handMade.icon, "Ic");
    EXPECT_EQ(handMade.colour, 6.0);
    EXPECT_EQ(handMade.level, 1.0);
    EXPECT_EQ(handMade.fee, 10.0);
    EXPECT_EQ(handMade.materials, (std::array<std::string, kSlots>{}));

    // Only the number and the stamps: no recipe at all.
    DynamicProperty empty;
    empty.set("0", PropertyValue(775));
    empty.set("__PacketStampClock", PropertyValue(1));
    EXPECT_TRUE(parseRecipeList(empty).empty());
}

TEST(ForgeTreeText, PadsNamesByDisplayWidthNotBytes)
{
    const std::string space = "\xE3\x80\x80";
    struct Case {
        std::string name;
        int width;
        int spaces;
    };
    const Case cases[] = {
        {"", 0, 5},
        {"Ore", 3, 4},
        {"Steel Bar", 9, 1},
        {"Steel Bars", 10, 0},
        {"Longer than ten", 15, 0},
        {"\xE7\xB2\xBE\xE9\x92\xA2\xE7\x9F\xB3", 6, 2}, // three CJK characters, nine bytes
        {"\xE7\xB2\xBE", 2, 4},                         // one, three bytes
        {"\xEA\xB0\x80\xEA\xB0\x80", 4, 3},             // Hangul
        {"caf\xC3\xA9", 4, 3},                          // an accented Latin letter is narrow
        {"\xEF\xBC\xA1", 2, 4},                         // a full-width letter is wide
        {"\xFF\xFE", 2, 4},                             // not UTF-8: one a byte
        {"\xE7\xB2", 2, 4},                             // cut short: one a byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(displayWidth(c.name), c.width);
        std::string expected = c.name;
        for (int i = 0; i < c.spaces; ++i) {
            expected += space;
        }
        EXPECT_EQ(padName(c.name), expected);
    }
}

TEST(ForgeCounts, MakeableMaximumAndLabels)
{
    struct Makeable {
        double have, need;
        long long count;
    };
    const Makeable makes[] = {
        {7, 2, 3}, {26, 5, 5}, {5000, 1, 999}, {0, 1, 0}, {9.9, 2.9, 4}, {7, 0.5, 0}, {7, 0, 0}, {-3, 1, 0},
    };
    for (const Makeable& m : makes) {
        EXPECT_EQ(makeable(m.have, m.need), m.count) << m.have << " by " << m.need;
    }

    CompositeRecipe recipe;
    recipe.materials = {"herb.lua", "", "", "", "ore.lua", ""};
    recipe.materialNumbers = {2, 0, 0, 0, 5, 0};
    // The smallest over the used slots, whichever comes last; unused slots hold nothing.
    EXPECT_EQ(compositeMaximum(recipe, {7, 0, 0, 0, 26, 0}), 3);
    EXPECT_EQ(compositeMaximum(recipe, {70, 0, 0, 0, 26, 0}), 5);
    EXPECT_EQ(compositeMaximum(recipe, {5000, 0, 0, 0, 9000, 0}), 999);
    EXPECT_EQ(compositeMaximum(recipe, {1, 0, 0, 0, 26, 0}), 0);
    EXPECT_EQ(compositeMaximum(CompositeRecipe(), {}), 999);

    struct Label {
        double have, need;
        const char* text;
    };
    const Label labels[] = {
        {26, 5, "26/5"},
        {7, 10, "[colour='FFFF3C3C']7/10"},
        {1500, 3, "*/3"},
        {999, 1000, "[colour='FFFF3C3C']999/1000"},
        {1500, 2000, "[colour='FFFF3C3C']*/2000"},
        {2.5, 2, "2/2"},
    };
    for (const Label& l : labels) {
        EXPECT_EQ(haveNeedText(l.have, l.need), l.text);
    }
}

TEST(ForgeCategories, SortTheClassesIntoFourBranches)
{
    const std::map<std::string, int> samples = {
        {"Sword", 0},  {"Shield", 0}, {"StrikeShield", 0}, {"Off-HandWeapon", 0}, {"Accessory", 0},
        {"Helmet", 1}, {"Boots", 1},  {"Belt", 2},         {"Handguards", 2},     {"Ring", 2}};
    for (const auto& [cls, branch] : samples) {
        ASSERT_EQ(categoryTable().count(cls), 1u) << cls;
        EXPECT_EQ(categoryTable().at(cls), branch) << cls;
    }
    EXPECT_EQ(categoryTable().size(), 29u);
    EXPECT_EQ(categoryTable().count("Potion"), 0u);
    EXPECT_EQ(qualityColour(4), "[colour='FFFF96FF']");
    EXPECT_EQ(qualityColour(6), "[colour='FFFF7F00']");
    EXPECT_EQ(qualityColour(7), "[colour='FF7F7F7F']");
    EXPECT_EQ(qualityColour(2.5), "[colour='FF7F7F7F']");
}
