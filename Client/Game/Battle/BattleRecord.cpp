/*
 * Turns battle reports into single lines of text, fires each line as a chat event and, while the
 * switch is on, appends it to a dated file. recordReport calls buildLine, which picks a builder by
 * EventType, and hands a non-empty result to writeLog and then to the chat. The builders check the
 * report's fields first and throw on a bad one; buildLine catches that, so a bad report costs one
 * line and nothing more. Lines are wide strings while being put together and become UTF-8 once
 * they are cut to length. Between lines, mPromptShown and the open mLogFile are the state that
 * writeLog relies on.
 */
#include "BattleRecord.h"

#include "EngineLog.h"
#include "EventManager.h"
#include "GameEntity.h"
#include "GameEntityManager.h"
#include "KestUtil.h"
#include "LocalizedText.h"
#include "MessageFields.h"
#include "PathDefine.h"
#include "TextFormat.h"
#include "WordFilter.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

using MessageFields::Number;
using MessageFields::String;

const char* const kChatEvent = "LOGIC_BattleRecordMsg";
const char* const kLineEnd = "\r\n";
// The ideographic full stop that ends a line without an amount.
const std::wstring kFullStop(1, wchar_t(0x3002));

std::wstring format(const Kest::AString& pattern, const std::vector<FormatArg>& args)
{
    // The limit holds for this one piece of text only. Builders join several pieces, so the whole
    // line can still exceed it and goes through boundLine at the end.
    return formatTextWide(pattern.getWString(), args, BattleRecord::kMaxLineUnits);
}

// The checks of a builder: a report the line cannot be made from makes none.
void require(const DynamicProperty& report, std::initializer_list<MessageFields::Rule> rules)
{
    // check returns an empty string when every rule holds; otherwise its text becomes the
    // exception message that buildLine writes to the engine log.
    const std::string fault = MessageFields::check(report, rules);
    if (!fault.empty()) {
        throw std::runtime_error(fault);
    }
}

double optionalNumber(const DynamicProperty& report, const char* key)
{
    // A missing key reads as 0, so the damage and heal lines cannot tell it from an amount sent as
    // 0.
    return report.isExist(key) ? MessageFields::number(report, key) : 0.0;
}

// A shown amount: toward zero, held inside the 32-bit range (NaN shows as 0).
int displayNumber(double value)
{
    // NaN and values outside the range must be handled before the cast, which is undefined for
    // them. For example 3e9 shows as 2147483647 and -7.9 as -7.
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<int>(value);
}

std::wstring wide(const std::string& utf8)
{
    return Kest::AString(utf8).getWString();
}

std::string utf8(const std::wstring& units)
{
    return Kest::AString(units).getString();
}

bool isHighSurrogate(wchar_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// Cuts the line to the buffer: never between the halves of a surrogate pair, never inside a
// tag the cut would leave open, and never after half an escape.
void boundLine(std::wstring& line)
{
    if (line.size() <= BattleRecord::kMaxLineUnits) {
        return;
    }
    line.resize(BattleRecord::kMaxLineUnits);
    // With 600 units the last one kept is at index 498. If that is a high surrogate, its other
    // half at index 499 has just been cut off, so it goes too and 498 units remain.
    if (!line.empty() && isHighSurrogate(line.back())) {
        line.pop_back();
    }
    trimCutMarkup(line);
}

// The local date ("%Y-%m-%d"), or the date and the time of day ("%Y-%m-%d %X").
std::string localTime(bool withTimeOfDay)
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    // localtime_r fills the caller's own struct instead of the static buffer that localtime
    // shares.
    localtime_r(&now, &parts);
    char out[64];
    const std::size_t length = withTimeOfDay ? std::strftime(out, sizeof out, "%Y-%m-%d %X", &parts)
                                             : std::strftime(out, sizeof out, "%Y-%m-%d", &parts);
    return std::string(out, length);
}

void fireChat(const std::string& message, const char* type)
{
    EventManager* events = EventManager::getSingletonPtr();
    if (!events) {
        return;
    }
    DynamicProperty args;
    args.set("message", PropertyValue(message));
    // A null type leaves the key out of the event altogether. The prompts of writeLog are fired
    // that way, while battle lines carry "BattleLog".
    if (type) {
        args.set("type", PropertyValue(type));
    }
    events->fireEvent(kChatEvent, args);
}

} // namespace

std::string BattleRecord::logFileName()
{
    return "BattleLog" + localTime(false) + ".log";
}

std::string BattleRecord::stripMarkup(const std::string& line)
{
    std::string out;
    out.reserve(line.size());
    bool inMarkup = false;
    // Escaped "[" written so far whose "]" has not come: that "]" is text as well.
    std::size_t literalOpen = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Only outside a tag does a backslash make the bracket text; inside one, both characters
        // are dropped with the tag.
        if (!inMarkup && c == '\\' && i + 1 < line.size() && line[i + 1] == '[') {
            out.push_back('[');
            ++literalOpen;
            ++i;
        } else if (c == '\\' && i + 1 < line.size() && line[i + 1] == '\\') {
            // An escaped backslash is one backslash on screen; in a tag it is the tag's.
            if (!inMarkup) {
                out.push_back('\\');
            }
            ++i;
        } else if (c == '[') {
            inMarkup = true;
        } else if (c == ']') {
            // A "]" that neither ends a tag nor matches an escaped "[" is dropped.
            if (!inMarkup && literalOpen > 0) {
                out.push_back(']');
                --literalOpen;
            }
            inMarkup = false;
        } else if (!inMarkup) {
            out.push_back(c);
        }
    }
    return out;
}

bool BattleRecord::logEnabled() const
{
    // Testing the function first matters, since calling an empty std::function throws. The switch
    // is asked again for each line, so a change takes effect with the next one.
    return mLogSwitch && mLogSwitch();
}

std::wstring BattleRecord::nameOf(const DynamicProperty& report, const char* key) const
{
    const double value = MessageFields::number(report, key);
    std::int64_t id = 0;
    if (!GameEntityManager::toEntityId(value, id)) {
        // A value that is no entity id is still written out, so the line is kept and shows what
        // the report held.
        return L"#" + wide(formatTextNarrow("%g", {FormatArg(value)}));
    }
    if (mEntityManager) {
        if (const GameEntity* entity = mEntityManager->getGameEntity(id)) {
            // Escaping keeps brackets in a name from being read as markup, both in the chat and in
            // stripMarkup.
            return wide(escapeChatText(entity->getName()));
        }
    }
    return L"#" + wide(std::to_string(id));
}

std::wstring BattleRecord::head(const DynamicProperty& report) const
{
    // The pattern takes three arguments in either case: without an intermediary the second is an
    // empty string, so the skill stays third. Callers run require on these keys first.
    const std::wstring through = report.isExist("Through")
                                     ? format(getText("BRP_THROUGH"), {FormatArg(nameOf(report, "Through"))})
                                     : std::wstring();
    const std::wstring skill = wide(escapeChatText(report.get("skill_name").getString()));
    return format(getText("BRP_FROM_SKILL"),
                  {FormatArg(nameOf(report, "From")), FormatArg(through), FormatArg(skill)});
}

std::wstring BattleRecord::damageLine(const DynamicProperty& report, const char* amountKey,
                                      const Kest::AString& amountText) const
{
    require(report, {{"From", Number},
                     {"To", Number},
                     {"Through", Number, true},
                     {"skill_name", String},
                     {"hit_type", String},
                     {amountKey, Number, true}});
    const std::string hitType = report.get("hit_type").getString();
    // The id is made from server data: the text layer looks it up in its table, nothing else.
    const Kest::AString hitText = getText("BRP_" + hitType);
    const std::wstring target = nameOf(report, "To");
    // A miss returns before the amount is read, so an amount in the report is ignored.
    if (hitType == "miss") {
        return head(report) + format(hitText, {FormatArg(target)});
    }
    const double amount = optionalNumber(report, amountKey);
    // The test uses the untruncated value: 0.4 is not zero, so it takes the amount text and shows
    // as 0, while an exact 0 or a missing key ends the line with the full stop.
    const std::wstring tail =
        amount != 0.0 ? format(amountText, {FormatArg(displayNumber(amount))}) : kFullStop;
    return head(report) + format(getText("BRP_ATKTYPE_TO"), {FormatArg(hitText), FormatArg(target)}) + tail;
}

std::wstring BattleRecord::attackLine(const DynamicProperty& report) const
{
    return damageLine(report, "hp", getText("BRP_DMG_ATT"));
}

std::wstring BattleRecord::mpDownLine(const DynamicProperty& report) const
{
    return damageLine(report, "mp", getText("BRP_MP_DMG"));
}

std::wstring BattleRecord::healLine(const DynamicProperty& report) const
{
    require(report, {{"From", Number},
                     {"To", Number},
                     {"Through", Number, true},
                     {"skill_name", String},
                     {"hit_type", String},
                     {"hp", Number, true}});
    const Kest::AString hitText = getText("BRP_" + report.get("hit_type").getString());
    const double amount = optionalNumber(report, "hp");
    const std::wstring tail =
        amount != 0.0 ? format(getText("BRP_HEAL_DO"), {FormatArg(displayNumber(amount))}) : kFullStop;
    return head(report) +
           format(getText("BRP_HEAL_TO"), {FormatArg(hitText), FormatArg(nameOf(report, "To"))}) + tail;
}

std::wstring BattleRecord::mpGainLine(const DynamicProperty& report) const
{
    require(report, {{"From", Number},
                     {"To", Number},
                     {"Through", Number, true},
                     {"skill_name", String},
                     {"mp", Number, true}});
    // Unlike damage and healing, the amount is shown even when it is 0 or missing.
    const int amount = displayNumber(optionalNumber(report, "mp"));
    return head(report) +
           format(getText("BRP_MP_GAIN"), {FormatArg(nameOf(report, "To")), FormatArg(amount)});
}

std::wstring BattleRecord::buffLine(const DynamicProperty& report) const
{
    require(report, {{"From", Number},
                     {"To", Number},
                     {"skill_name", String},
                     {"status", String},
                     {"count", Number, true}});
    const std::string status = report.get("status").getString();
    if (status != "start" && status != "end") {
        // An unknown status is no error: the empty line is dropped by recordReport, and nothing
        // goes to the engine log.
        return std::wstring();
    }
    const std::wstring actor = nameOf(report, "From");
    const std::wstring target = nameOf(report, "To");
    const std::wstring skill = wide(escapeChatText(report.get("skill_name").getString()));
    if (status == "end") {
        // The argument order is actor, skill, target here but target, actor, skill for a start,
        // and the text patterns depend on it.
        return format(getText("BRP_buffEnd"), {FormatArg(actor), FormatArg(skill), FormatArg(target)});
    }
    const double count = optionalNumber(report, "count");
    // The count is mentioned only when it says something: 3 adds the count text, while 1, 0 or a
    // missing key adds nothing.
    const std::wstring countText = count != 0.0 && count != 1.0
                                       ? format(getText("BRP_buffCount"), {FormatArg(displayNumber(count))})
                                       : std::wstring();
    return format(getText("BRP_buff"), {FormatArg(target), FormatArg(actor), FormatArg(skill)}) + countText +
           getText("BRP_buffEffect").getWString();
}

std::wstring BattleRecord::deadLine(const DynamicProperty& report) const
{
    require(report, {{"To", Number}});
    return format(getText("BRP_dead"), {FormatArg(nameOf(report, "To"))});
}

std::wstring BattleRecord::endLine(const DynamicProperty&) const
{
    return getText("BRP_END").getWString();
}

std::string BattleRecord::buildLine(const DynamicProperty& report) const
{
    if (!report.isExist("EventType") || report.get("EventType").type() != String) {
        return std::string();
    }
    typedef std::wstring (BattleRecord::*Builder)(const DynamicProperty&) const;
    // Each builder has the same signature, so a new event type needs only a builder and a row
    // here. "buff" and "debuff" share one.
    static const std::pair<const char*, Builder> kBuilders[] = {
        {"attack", &BattleRecord::attackLine}, {"dead", &BattleRecord::deadLine},
        {"end", &BattleRecord::endLine},       {"buff", &BattleRecord::buffLine},
        {"debuff", &BattleRecord::buffLine},   {"heal", &BattleRecord::healLine},
        {"mpgain", &BattleRecord::mpGainLine}, {"mpdown", &BattleRecord::mpDownLine},
    };
    const std::string type = report.get("EventType").getString();
    for (const auto& entry : kBuilders) {
        if (type != entry.first) {
            continue;
        }
        std::wstring line;
        try {
            line = (this->*entry.second)(report);
        } catch (const std::exception& e) {
            // The failure ends here, so callers see the same empty string as for an event type
            // without a builder.
            Kest::engineLog("[battle log]\t" + type + "\tno line: " + e.what());
            return std::string();
        }
        boundLine(line);
        return utf8(line);
    }
    return std::string();
}

void BattleRecord::recordReport(const DynamicProperty& report)
{
    const std::string line = buildLine(report);
    if (line.empty()) {
        return;
    }
    // writeLog comes first because its first call fires the prompts, which should stand in the
    // chat ahead of the first battle line. The chat gets the line whatever the switch says.
    writeLog(line);
    fireChat(line, "BattleLog");
}

void BattleRecord::openLogFile()
{
    const PathDefine* paths = PathDefine::getSingletonPtr();
    if (!paths) {
        return;
    }
    const std::string folder = Kest::joinPath(paths->rootPath, Kest::AString("Replay")).getString();
    struct stat found {};
    // EEXIST counts as success, since the folder may appear between stat and mkdir. Only the last
    // folder is created; the root has to exist.
    if (::stat(folder.c_str(), &found) != 0 && ::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        return;
    }
    mLogFile.clear();
    // Append mode lets the battles of one day share a file, and binary mode leaves the written
    // line ends as they are.
    mLogFile.open(folder + "/" + logFileName(), std::ios::out | std::ios::app | std::ios::binary);
    if (mLogFile.good()) {
        mLogFile << getText("BATTLELOG_PROMPT_SAVE_BEGIN").getString() << kLineEnd;
    }
}

void BattleRecord::closeLogFile()
{
    // The two extra line ends leave two empty lines before the next section of the file.
    mLogFile << getText("BATTLELOG_PROMPT_SAVE_END").getString() << kLineEnd << kLineEnd << kLineEnd;
    mLogFile.close();
}

void BattleRecord::writeLog(std::string line)
{
    const bool enabled = logEnabled();
    // The prompts are fired once per object, with the switch as it stands at the first line, even
    // if no file is ever opened.
    if (!mPromptShown) {
        fireChat(getText(enabled ? "BATTLELOG_PROMPT_ON" : "BATTLELOG_PROMPT_OFF").getString(), nullptr);
        fireChat(getText("BATTLELOG_PROMPT_FILE_PATH").getString() + logFileName() + utf8(kFullStop),
                 nullptr);
        mPromptShown = true;
    }
    if (!enabled) {
        // Switching the log off during a battle ends the file's section with the next line;
        // switching it on again opens a new section.
        if (mLogFile.is_open()) {
            closeLogFile();
        }
        return;
    }
    // openLogFile returns no result, so is_open tells whether it worked; after a failure the next
    // line tries again. An open file stays in use past midnight, because the name is worked out
    // only when opening.
    if (!mLogFile.is_open()) {
        openLogFile();
        if (!mLogFile.is_open()) {
            return;
        }
    }
    const std::string clean = stripMarkup(line);
    mLogFile << localTime(true) << "  " << clean << kLineEnd;
    // Flushing after each line hands it to the system at once, so a later crash does not lose it.
    mLogFile.flush();
    // The line that ends the battle is recognised by its text, compared after the markup is gone.
    // It must therefore equal the prompt text exactly, or the file stays open for further lines.
    if (clean == getText("BATTLELOG_PROMPT_BATTLE_OVER").getString()) {
        closeLogFile();
    }
}
