#pragma once

#include "DynamicProperty.h"

#include <fstream>
#include <string>

class GameEntityManager;

// The battle's text log: one readable line per battle report, to the chat always and, while
// the player has the battle log on, to the day's file "Replay/BattleLog<date>.log" under the
// client's root. One per battle player. Main thread only.
class BattleRecord {
public:
    BattleRecord() = default;
    virtual ~BattleRecord() = default;
    BattleRecord(const BattleRecord&) = delete;
    BattleRecord& operator=(const BattleRecord&) = delete;

    // The battle's entities, which name the combatants; set by the battle's map message.
    void setEntityManager(GameEntityManager* manager) { mEntityManager = manager; }

    // One played report: its line to the file (when on) and to the chat.
    void recordReport(const DynamicProperty& report);
    // The report's line, UTF-8 with markup; empty for reports that make none.
    std::string buildLine(const DynamicProperty& report) const;
    // The battle's first prompts, then the file.
    void writeLog(std::string line);

private:
    GameEntityManager* mEntityManager = nullptr;
    bool mPromptShown = false;
    std::ofstream mLogFile;
};
