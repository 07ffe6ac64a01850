/*
 * Turns one marshalled report into a BattleReportRecord and tells whether its reward can still be
 * collected. Reading goes in stages: the text becomes a table, the table's keys are checked, and
 * the values fill a local record. The caller's record is assigned only after the last stage, so a
 * refused value leaves it as it was and only why tells the reason.
 */
#include "BattleReportRecord.h"

#include "MessageFields.h"

#include <cmath>
#include <exception>
#include <utility>

using MessageFields::Number;
using MessageFields::String;

bool BattleReportRecord::read(const PropertyValue& value, BattleReportRecord& out, std::string& why)
{
    if (value.type() != String) {
        why = "the report is no text";
        return false;
    }
    DynamicProperty table;
    try {
        const std::string& bytes = value.data();
        table.unmarshalingByteArray(bytes.data(), bytes.size());
    } catch (const std::exception& error) {
        why = std::string("the report is no table: ") + error.what();
        return false;
    }
    // An empty answer means the table passed, so why ends empty on success. Only "ID" lacks the
    // optional flag, which is why the other keys are looked up through isExist below.
    why = MessageFields::check(table, {{"ID", Number},
                                       {"TitleStr", String, true},
                                       {"IsRecvReward", Number, true},
                                       {"IsWin", Number, true},
                                       {"CreateDate", Number, true},
                                       {"CreateDateStr", String, true},
                                       {"DeleteDate", Number, true},
                                       {"DeleteDateStr", String, true},
                                       {"Type", String, true}});
    if (!why.empty()) {
        why = "report: " + why;
        return false;
    }
    BattleReportRecord record;
    record.ID = MessageFields::number(table, "ID");
    // Reports are kept in a map ordered by this number, and a NaN key would break that ordering.
    if (!std::isfinite(record.ID)) {
        why = "the report's ID is not finite";
        return false;
    }
    const auto number = [&](const char* key) {
        return table.isExist(key) ? MessageFields::number(table, key) : 0.0;
    };
    const auto text = [&](const char* key) {
        return table.isExist(key) ? table.get(key).getString() : std::string();
    };
    record.TitleStr = text("TitleStr");
    record.IsRecvReward = number("IsRecvReward");
    record.IsWin = number("IsWin");
    record.CreateDate = number("CreateDate");
    record.CreateDateStr = text("CreateDateStr");
    record.DeleteDate = number("DeleteDate");
    record.DeleteDateStr = text("DeleteDateStr");
    record.IsArena = table.isExist("Type") && table.get("Type").getString() == "Arena";
    out = std::move(record);
    return true;
}

// The fraction is dropped before comparing: a DeleteDate of 100.9 counts as 100, so the reward is
// pending at second 99 and no longer at 100. A NaN date makes the comparison false, so nothing is
// pending.
bool BattleReportRecord::hasPendingReward(std::int64_t serverSeconds) const
{
    // Compared as reals: a date beyond any integer (or NaN) must not overflow a conversion.
    return IsRecvReward == 0.0 && std::trunc(DeleteDate) - static_cast<double>(serverSeconds) > 0.0;
}
