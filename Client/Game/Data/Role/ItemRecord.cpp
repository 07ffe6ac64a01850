// The decoding of item records, their quality colours and their sort key. The operations
// belong to ItemData (the records' readers reach them there) but stand apart from the
// model's message handling.
#include "ItemRecord.h"
#include "ItemData.h"

#include "MessageFields.h"

#include <cmath>
#include <stdexcept>

double wholeItemId(double value)
{
    // 2^63: the first double beyond the 64-bit range.
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(value) || value >= kLimit || value < -kLimit) {
        return -1.0;
    }
    return static_cast<double>(static_cast<std::int64_t>(value));
}

namespace {

using MessageFields::Float;
using MessageFields::String;

// The fields read without a test first; a bag without one of them (or with one of another
// type) makes no record.
void require(const DynamicProperty& bag, std::initializer_list<MessageFields::Rule> rules)
{
    const std::string reason = MessageFields::check(bag, rules);
    if (!reason.empty()) {
        throw std::runtime_error("item bag: " + reason);
    }
}

double flt(const DynamicProperty& bag, const std::string& key)
{
    return bag.get(key).getDouble();
}

std::string str(const DynamicProperty& bag, const std::string& key)
{
    return bag.get(key).getString();
}

} // namespace

ItemRecord ItemData::parseItem(const DynamicProperty& bag)
{
    require(bag, {{"ID", Float}, {"Owner", Float}, {"Deleted", Float}, {"Location", String}});
    ItemRecord record;
    record.ID = flt(bag, "ID");
    record.Owner = flt(bag, "Owner");
    record.Deleted = flt(bag, "Deleted");
    record.Location = str(bag, "Location");
    if (record.Deleted != 0.0) {
        // A gone item is known by these four alone.
        return record;
    }
    require(bag, {{"LuaFile", String},
                  {"Name", String},
                  {"Stack", Float},
                  {"Icon", String},
                  {"Class", String},
                  {"Type", String},
                  {"Color", Float},
                  {"Level", Float},
                  {"RequireLevel", Float, true}});
    record.LuaFile = str(bag, "LuaFile");
    record.Name = str(bag, "Name");
    record.Stack = flt(bag, "Stack");
    record.Icon = str(bag, "Icon");
    record.Class = str(bag, "Class");
    record.Type = str(bag, "Type");
    record.Color = flt(bag, "Color");
    record.Level = flt(bag, "Level");
    if (bag.isExist("RequireLevel")) {
        record.RequireLevel = flt(bag, "RequireLevel");
        record.Level = record.RequireLevel;
    } else {
        record.RequireLevel = -1.0;
    }
    if (!bag.isExist("TargetName")) {
        record.TargetLevel = -1.0;
        return record;
    }
    require(bag, {{"TargetFee", Float},
                  {"TargetName", String},
                  {"TargetLuaFile", String},
                  {"TargetLevel", Float},
                  {"TargetColor", Float},
                  {"TargetIcon", String}});
    // The models are checked whole before any is taken, so that a bad one makes no record.
    for (int i = 1; i <= ItemRecord::kTargetModelCount; ++i) {
        const std::string n = std::to_string(i);
        const std::string model = "TargetModel" + n;
        const std::string icon = "TargetModelIcon" + n;
        const std::string number = "TargetModelNumber" + n;
        require(bag, {{model.c_str(), String, true}});
        if (bag.isExist(model)) {
            require(bag, {{icon.c_str(), String}, {number.c_str(), Float}});
        }
    }
    record.TargetFee = flt(bag, "TargetFee");
    record.TargetName = str(bag, "TargetName");
    record.TargetLuaFile = str(bag, "TargetLuaFile");
    record.TargetLevel = flt(bag, "TargetLevel");
    record.TargetColor = flt(bag, "TargetColor");
    record.TargetIcon = str(bag, "TargetIcon");
    for (int i = 1; i <= ItemRecord::kTargetModelCount; ++i) {
        const std::string n = std::to_string(i);
        if (bag.isExist("TargetModel" + n)) {
            record.TargetModels.push_back(str(bag, "TargetModel" + n));
            record.TargetModelIcons.push_back(str(bag, "TargetModelIcon" + n));
            record.TargetModelNumbers.push_back(flt(bag, "TargetModelNumber" + n));
        } else {
            record.TargetModels.emplace_back();
            record.TargetModelIcons.emplace_back();
            record.TargetModelNumbers.push_back(0.0);
        }
    }
    return record;
}

Kest::AString ItemData::getQualityColour(const ItemRecord& record)
{
    static const char* const kColours[] = {
        "[colour='FF7F7F7F']", "[colour='FFFFFFFF']", "[colour='FF9696FF']",
        "[colour='FFFF96FF']", "[colour='FF00FF00']", "[colour='FFFF7F00']",
    };
    for (int grade = 1; grade <= 6; ++grade) {
        if (record.Color == grade) {
            return Kest::AString(kColours[grade - 1]);
        }
    }
    return Kest::AString(kColours[0]);
}

namespace {

// A number of the record truncated toward zero; kept within 32 bits so that the key's
// arithmetic stays defined whatever the server sends.
std::int64_t truncated(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= 2147483647.0) {
        return 2147483647;
    }
    if (value <= -2147483648.0) {
        return -2147483648LL;
    }
    return static_cast<std::int64_t>(value);
}

} // namespace

std::int64_t ItemData::sortKey(const ItemRecord& record) const
{
    // 64-bit: levels and grades far outside their ranges would overflow 32 bits; within
    // them the order is the same.
    std::int64_t key = 0;
    const auto classRank = mClassRanks.find(record.Class);
    if (classRank != mClassRanks.end()) {
        key = static_cast<std::int64_t>(classRank->second) * 100000000;
    }
    key += (1000 - truncated(record.Level)) * 10000;
    const auto typeRank = mTypeRanks.find(record.Type);
    if (typeRank != mTypeRanks.end()) {
        key += typeRank->second;
    }
    key += (100 - truncated(record.Color)) * 100;
    return key;
}
