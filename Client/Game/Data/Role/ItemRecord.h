#pragma once

#include <string>
#include <vector>

// The client's picture of one item, decoded from the item's property bag
// (ItemData::parseItem). A plain value: copies carry every field, the lists by content.
struct ItemRecord {
    // The forge target's model entries: none, or exactly this many.
    static constexpr int kTargetModelCount = 5;

    double ID = 0.0;
    double Owner = 0.0;
    // 0 while the item exists; the bag counts an item as gone when it is above 0.
    double Deleted = 0.0;
    std::string LuaFile;
    std::string Name;
    // "Inventory" (in the bag) or "Equipped" (worn), among others.
    std::string Location;
    std::string Class;
    std::string Type;
    // The quality grade, 1 to 6.
    double Color = 0.0;
    double Stack = 0.0;
    std::string Icon;
    // -1 when the item names none; Level then keeps its own value.
    double RequireLevel = 0.0;
    double Level = 0.0;
    // What a blueprint makes.
    std::string TargetLuaFile;
    std::string TargetName;
    double TargetLevel = 0.0;
    double TargetColor = 0.0;
    std::string TargetIcon;
    double TargetFee = 0.0;
    std::vector<std::string> TargetModels;
    std::vector<std::string> TargetModelIcons;
    std::vector<double> TargetModelNumbers;
};

// An item id as it travels in events: a double holding a whole number. Ids need more
// than 32 bits, so they are truncated to whole numbers in 64 bits, never in an int; a
// value that is no number, or lies beyond 64 bits, gives -1 (no item).
double wholeItemId(double value);
