#pragma once

#include "DynamicProperty.h"

#include <array>
#include <map>
#include <string>

// The forge's rules that need no window: the composite recipes of message 775, the tree's
// categories, and the texts of counts and names in the recipe tree and panel.
namespace ForgeRecipes {

constexpr int kSlots = 6;
// Counts shown and composite counts offered stop here.
constexpr long long kMaxCount = 999;

// One recipe of message 775. An unused slot has an empty material, an empty icon and 0.
struct CompositeRecipe {
    std::string luaFile;
    std::string name;
    double level = 0.0;
    double colour = 0.0;
    std::string icon;
    double fee = 0.0;
    std::array<std::string, kSlots> materials;
    std::array<std::string, kSlots> materialIcons;
    std::array<double, kSlots> materialNumbers{};
};

typedef std::map<double, CompositeRecipe> RecipeTable;

// Decodes one entry's value (a bag in the binary form). False, with the reason, for a value
// that is not "str", does not decode, lacks a field or holds one of another type, or has a
// used slot without its icon or number or needing less than one unit.
bool parseRecipe(const PropertyValue& value, CompositeRecipe& recipe, std::string& reason);

// Every valid entry of a message 775, by recipe id (the entry's key, a positive number);
// each entry at fault is logged and skipped, the others are kept.
RecipeTable parseRecipeList(const DynamicProperty& message);

// The tree's branches: 0 weapons, 1 armour, 2 trinkets, 3 materials (the composite recipes).
constexpr int kCategories = 4;
constexpr int kMaterialCategory = 3;
// Item class of a blueprint's "Type" to its branch; classes not in it get no leaf.
const std::map<std::string, int>& categoryTable();
// The branch names' text ids, in branch order.
const std::array<const char*, kCategories>& categoryTextIds();

// The colour markup of a quality 1 to 6 ("[colour='FF9696FF']"); grey for any other value.
std::string qualityColour(double colour);

// The width the name takes in the tree's columns: 2 for an East Asian wide character, 1 for
// any other (counted per character, never per UTF-8 byte). Invalid UTF-8 counts 1 a byte.
int displayWidth(const std::string& utf8);
// The name followed by ideographic spaces (U+3000) up to five double-width places.
std::string padName(const std::string& utf8);

// How many times `need` units can be taken from `have`, by whole parts, at most 999; 0 when
// the whole part of `need` is below one.
long long makeable(double have, double need);

// The largest count the recipe allows with the held counts of its materials: the smallest
// makeable count over its used slots, at most 999; 999 for a recipe without used slots.
long long compositeMaximum(const CompositeRecipe& recipe, const std::array<double, kSlots>& held);

// A material slot's label: the held count ("*" above 999) and "/" and the needed number,
// red when more is needed than held.
std::string haveNeedText(double have, double need);

} // namespace ForgeRecipes
