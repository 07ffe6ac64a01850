#pragma once

#include "DynamicProperty.h"

#include <cstdint>
#include <map>
#include <string>

// One battle report as the server keeps it for the player. A new record holds zeros, empty
// texts and false.
struct BattleReportRecord {
    double ID = 0.0;
    std::string TitleStr;
    double IsRecvReward = 0.0; // not 0 once the reward was collected
    double IsWin = 0.0;
    double CreateDate = 0.0; // seconds of the server's clock
    std::string CreateDateStr;
    double DeleteDate = 0.0; // when the server deletes the report, in seconds
    std::string DeleteDateStr;
    bool IsArena = false; // "Type" is "Arena"

    // Reads a marshalled record: a text value holding a table in the binary "DP" form. A
    // value that is no such table, a table without a finite "ID", or a key of another type
    // than its field is refused with the reason; other missing keys keep their defaults.
    static bool read(const PropertyValue& value, BattleReportRecord& out, std::string& why);

    // The reward is still to collect and the report still stands at that server time.
    bool hasPendingReward(std::int64_t serverSeconds) const;
};

// The player's reports by id.
typedef std::map<double, BattleReportRecord> BattleReportMap;
