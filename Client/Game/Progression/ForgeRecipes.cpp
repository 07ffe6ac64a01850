/*
 * Turns the composite recipe message into a table of checked recipes, and works out the counts and
 * texts that the forge tree and panel show. parseRecipeList() walks the message and hands each
 * entry with a positive number as key to parseRecipe(), which writes to the caller's recipe only
 * after all of its checks have passed. The count functions share whole() as their rounding rule,
 * so a leaf's count and the maximum offered agree. The rest is table lookup and width arithmetic,
 * and nothing but constant tables lasts between calls.
 */
#include "ForgeRecipes.h"

#include "EngineLog.h"
#include "ItemHelper.h"
#include "MessageFields.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ForgeRecipes {

namespace {

const char* const kRed = "[colour='FFFF3C3C']";

bool isWide(char32_t c)
{
    // What the game's double-byte code page wrote in two bytes: the East Asian scripts,
    // their punctuation and the full-width forms.
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Whole part of a count, kept inside 64 bits.
long long whole(double value)
{
    // NaN and the infinities end up here along with zero and negatives, so the cast below only
    // meets finite positive values.
    if (!std::isfinite(value) || value <= 0) {
        return 0;
    }
    // Casting a double that does not fit is undefined behaviour; the ceiling sits just under the
    // 64-bit limit of about 9.22e18.
    return value >= 9.0e18 ? 9000000000000000000LL : static_cast<long long>(value);
}

} // namespace

bool parseRecipe(const PropertyValue& value, CompositeRecipe& recipe, std::string& reason)
{
    using MessageFields::Float;
    using MessageFields::String;
    if (std::string(value.tag()) != "str") {
        reason = std::string("its value is ") + value.tag() + ", not str";
        return false;
    }
    DynamicProperty bag;
    try {
        const std::string& bytes = value.getString();
        bag.unmarshalingByteArray(bytes.data(), bytes.size());
    } catch (const std::exception& e) {
        reason = std::string("its value does not decode: ") + e.what();
        return false;
    }
    reason = MessageFields::check(bag, {{"LuaFile", String},
                                        {"Name", String},
                                        {"Level", Float},
                                        {"Color", Float},
                                        {"Icon", String},
                                        {"TargetFee", Float}});
    if (!reason.empty()) {
        return false;
    }
    // Filled as a local and moved out at the end, so a fault in a later slot leaves the caller's
    // recipe as it was.
    CompositeRecipe out;
    out.luaFile = bag.get("LuaFile").getString();
    out.name = bag.get("Name").getString();
    out.level = bag.get("Level").getDouble();
    out.colour = bag.get("Color").getDouble();
    out.icon = bag.get("Icon").getString();
    out.fee = bag.get("TargetFee").getDouble();
    for (int i = 0; i < kSlots; ++i) {
        const std::string slot = std::to_string(i + 1);
        const std::string model = "Model" + slot;
        // The model alone decides whether a slot is used, and gaps are allowed: with Model1 and
        // Model3 present, indexes 0 and 2 are filled and index 1 keeps its empty defaults.
        if (!bag.isExist(model)) {
            continue;
        }
        const std::string icon = "ModelIcon" + slot;
        const std::string number = "ModelNumber" + slot;
        // Icon and number are demanded only once the model is there.
        reason = MessageFields::check(
            bag, {{model.c_str(), String}, {icon.c_str(), String}, {number.c_str(), Float}});
        if (!reason.empty()) {
            return false;
        }
        // Testing !(need >= 1.0) instead of need < 1.0 also refuses NaN, for which both
        // comparisons are false. A need of 2.5 passes and is stored uncut.
        const double need = bag.get(number).getDouble();
        // A slot that needs no whole unit would make any count of the recipe, out of nothing.
        if (!(need >= 1.0) || !std::isfinite(need)) {
            reason = "slot " + slot + " needs " + ItemHelper::numberText(need) + " units";
            return false;
        }
        out.materials[i] = bag.get(model).getString();
        out.materialIcons[i] = bag.get(icon).getString();
        out.materialNumbers[i] = need;
    }
    recipe = std::move(out);
    return true;
}

RecipeTable parseRecipeList(const DynamicProperty& message)
{
    RecipeTable table;
    for (const auto& [key, value] : message) {
        double id = 0.0;
        if (key == "0" || !MessageFields::parseNumber(key, id)) {
            // The message number and the receive stamps are no recipes.
            continue;
        }
        std::string reason;
        CompositeRecipe recipe;
        // The forge tree stores a composite recipe under its negated id and uses 0 for "no
        // recipe", so only positive ids can be told apart there.
        if (id <= 0) {
            reason = "its id is not positive";
        } else if (parseRecipe(value, recipe, reason)) {
            // Keys that parse to the same number share one entry, and the later one replaces the
            // earlier.
            table[id] = std::move(recipe);
            continue;
        }
        Kest::engineLog("Forge: composite recipe " + key + " skipped: " + reason);
    }
    return table;
}

const std::map<std::string, int>& categoryTable()
{
    static const std::map<std::string, int> table = {
        {"Sword", 0},
        {"MagicSword", 0},
        {"DoublehandSword", 0},
        {"Axe", 0},
        {"DoublehandAxe", 0},
        {"Mace", 0},
        {"DoublehandMace", 0},
        {"Blade", 0},
        {"Bow", 0},
        {"Claw", 0},
        {"Knife", 0},
        {"MagicKnife", 0},
        {"Staff", 0},
        {"Weapon-Warrior", 0},
        {"Weapon-Archer", 0},
        {"Weapon-Magic", 0},
        {"Shield", 0},
        {"DoublehandStaff", 0},
        {"Off-HandWeapon", 0},
        {"StrikeShield", 0},
        {"Accessory", 0},
        {"Helmet", 1},
        {"Armor", 1},
        {"Legguards", 1},
        {"Boots", 1},
        {"Belt", 2},
        {"Handguards", 2},
        {"Necklace", 2},
        {"Ring", 2},
    };
    return table;
}

const std::array<const char*, kCategories>& categoryTextIds()
{
    static const std::array<const char*, kCategories> ids = {
        "UI_FORGE_LIST_WEAPON", "UI_FORGE_LIST_ARMOR", "UI_FORGE_LIST_TRINKET", "UI_FORGE_LIST_MATERIAL"};
    return ids;
}

std::string qualityColour(double colour)
{
    static const char* const colours[] = {"[colour='FF7F7F7F']", "[colour='FF7F7F7F']", "[colour='FFFFFFFF']",
                                          "[colour='FF9696FF']", "[colour='FFFF96FF']", "[colour='FF00FF00']",
                                          "[colour='FFFF7F00']"};
    // Only an exact whole grade matches: 3 gives colours[3], while 2.5, 7 or NaN falls through to
    // the grey at index 0.
    for (int grade = 1; grade <= 6; ++grade) {
        if (colour == grade) {
            return colours[grade];
        }
    }
    return colours[0];
}

int displayWidth(const std::string& utf8)
{
    int width = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte tells the length of the sequence. A stray continuation byte (0x80 to 0xBF)
        // or a byte from 0xF8 up gets 0 and is treated as invalid.
        int length = lead < 0x80           ? 1
                     : (lead >> 5) == 0x6  ? 2
                     : (lead >> 4) == 0xE  ? 3
                     : (lead >> 3) == 0x1E ? 4
                                           : 0;
        // Keeps the lead's payload bits, to which each continuation byte adds six. E4 B8 AD gives
        // 0x4, then 0x138, then 0x4E2D, which is wide and counts 2.
        char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length > 0 && i + length <= utf8.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        if (!valid) {
            // Steps over one byte only, so a good character right after a broken sequence is still
            // read whole.
            ++width;
            ++i;
            continue;
        }
        width += isWide(c) ? 2 : 1;
        i += static_cast<std::size_t>(length);
    }
    return width;
}

std::string padName(const std::string& utf8)
{
    std::string padded = utf8;
    // An odd width is rounded down: width 7 counts as 3 places and gets 2 spaces, width 10 or more
    // gets none.
    for (int count = 5 - displayWidth(utf8) / 2; count > 0; --count) {
        padded += "\xE3\x80\x80";
    }
    return padded;
}

long long makeable(double have, double need)
{
    // Both sides are cut to whole units before dividing: 7.8 held and 2.9 needed is 7 / 2, so 3.
    // The test below also keeps zero out of the division.
    const long long units = whole(need);
    if (units < 1) {
        return 0;
    }
    return std::min(whole(have) / units, kMaxCount);
}

long long compositeMaximum(const CompositeRecipe& recipe, const std::array<double, kSlots>& held)
{
    // Starts at the cap and only goes down: 10 held of 3 needed allows 3, 8 held of 4 needed
    // allows 2, so the result is 2.
    long long maximum = kMaxCount;
    for (int i = 0; i < kSlots; ++i) {
        if (!recipe.materials[i].empty()) {
            maximum = std::min(maximum, makeable(held[i], recipe.materialNumbers[i]));
        }
    }
    return maximum;
}

std::string haveNeedText(double have, double need)
{
    // 999 is still written out and 1000 becomes "*". The red test below compares the uncut values,
    // so 2.2 held of 2.5 needed is red.
    const std::string text = (have > kMaxCount ? std::string("*") : std::to_string(whole(have))) + "/" +
                             ItemHelper::numberText(need);
    return need > have ? kRed + text : text;
}

} // namespace ForgeRecipes
