#pragma once

#include "DynamicProperty.h"
#include "KestString.h"

#include <cstddef>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

class GameEntityManager;

// The battle's text log: one readable line per battle report, to the chat always and, while
// the player has the battle log on, to the day's file "Replay/BattleLog<date>.log" under the
// client's root. One per battle player. Main thread only.
class BattleRecord {
public:
    // The switch of the battle log's file ("/battlelog on"), which the running game keeps;
    // without it the file stays closed.
    explicit BattleRecord(std::function<bool()> logSwitch = {}) : mLogSwitch(std::move(logSwitch)) {}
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

    // A line holds at most this many UTF-16 units (a buffer of 500 with its terminator).
    static constexpr std::size_t kMaxLineUnits = 499;
    // The day's file name, "BattleLog<YYYY-MM-DD>.log", by the local date.
    static std::string logFileName();
    // The line as the file shows it: "[...]" markup gone, the escapes "\[" and "\\" kept as
    // the "[" and "\" they show.
    static std::string stripMarkup(const std::string& line);

private:
    // The builders of buildLine; each throws std::runtime_error when a key the line needs
    // is missing or of another type.
    std::wstring attackLine(const DynamicProperty& report) const;
    std::wstring healLine(const DynamicProperty& report) const;
    std::wstring mpGainLine(const DynamicProperty& report) const;
    std::wstring mpDownLine(const DynamicProperty& report) const;
    std::wstring buffLine(const DynamicProperty& report) const;
    std::wstring deadLine(const DynamicProperty& report) const;
    std::wstring endLine(const DynamicProperty& report) const;
    // "BRP_FROM_SKILL" with the acting name, the intermediary text and the skill name.
    std::wstring head(const DynamicProperty& report) const;
    // The attack and mana-loss lines, which differ in the amount's key and text.
    std::wstring damageLine(const DynamicProperty& report, const char* amountKey,
                            const Kest::AString& amountText) const;
    // The name of the combatant whose id stands under the key, escaped for markup; "#<id>"
    // when the battle has no such combatant.
    std::wstring nameOf(const DynamicProperty& report, const char* key) const;
    // The switch; off without one.
    bool logEnabled() const;
    void openLogFile();
    void closeLogFile();

    std::function<bool()> mLogSwitch;
    GameEntityManager* mEntityManager = nullptr;
    bool mPromptShown = false;
    std::ofstream mLogFile;
};
