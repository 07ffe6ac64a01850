// The battle's text log in the real client under the test display (gui): the battle's
// combatants are entities of a real entity manager on the sample city's navigation map, the
// texts come from the built English language library, the switch is the one the battle
// controller hands the record (the running game's, here the fixture's), and the day's file is
// written under an installation root in the test's scratch folder.
#include "ClientUnderTest.h"

#include "BattleRecord.h"
#include "GameEntity.h"
#include "GameEntityManager.h"
#include "GameSceneStandIn.h"
#include "Map.h"
#include "PathDefine.h"
#include "QorTestSupport.h"
#include "SampleCity.h"
#include "WordFilter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

// The chat's view of the log: every "LOGIC_BattleRecordMsg" in order.
struct ChatLines : SafeSubscriber {
    // Subscribing in the constructor means a battle's lines are recorded from the moment the
    // fixture makes this object, so the prompts that come with a battle's first line are caught
    // too.
    ChatLines() { subscribeEvent("LOGIC_BattleRecordMsg", &ChatLines::onLine); }
    int onLine(const std::string&, const DynamicProperty& args)
    {
        // An event without a "type" is stored as "(none)", so a test can tell a missing key from
        // an empty one. The size of the argument bag is kept as well, which shows whether an event
        // carried keys beyond the two read here.
        messages.push_back(args.get("message").getString());
        types.push_back(args.isExist("type") ? args.get("type").getString() : std::string("(none)"));
        keys.push_back(args.size());
        return 0;
    }
    void clear()
    {
        messages.clear();
        types.clear();
        keys.clear();
    }
    // The three lists run in parallel: index i in each belongs to the same event. onLine and clear
    // therefore have to treat them together.
    std::vector<std::string> messages;
    std::vector<std::string> types;
    std::vector<std::size_t> keys;
};

// The base of a report: the "1" key and the kind under "EventType", with no combatants. It serves
// as it stands for "end", and the overload below adds fields to it.
DynamicProperty report(const std::string& type)
{
    DynamicProperty bag;
    bag.set("1", PropertyValue("brp"));
    bag.set("EventType", PropertyValue(type));
    return bag;
}

// A report of the kind with the given keys, in the types the server sends.
struct Field {
    const char* key;
    // The type of the literal decides the type stored: 11.0 goes in as a floating-point number, 3
    // as an integer and "Bob" as text. The cases about wrong or integer types depend on this.
    PropertyValue value;
};
DynamicProperty report(const std::string& type, std::initializer_list<Field> fields)
{
    DynamicProperty bag = report(type);
    for (const Field& field : fields) {
        bag.set(field.key, field.value);
    }
    return bag;
}

std::string today()
{
    // The date is in local time and is worked out again on each call. The same function gives the
    // expected file name and the date that unstamped accepts, and the ten characters with their
    // terminator fit the 16 bytes.
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char out[16];
    std::strftime(out, sizeof out, "%Y-%m-%d", &parts);
    return out;
}

std::string text(const char* id)
{
    // The lookup goes through the language in use at the time of the call, so after setLanguage
    // the expected texts change along with those of the record.
    return getText(id).getString();
}

// The file split at CR LF; a lone LF (no CR before it) fails the test.
std::vector<std::string> fileLines(const std::string& content)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Empty content gives an empty list, and a final line end adds no extra line: "a", CR, LF
    // gives just "a". A bare CR LF gives an empty string, which is how the blank lines after the
    // closing text show up.
    while (start < content.size()) {
        const std::size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "the file does not end with a line end";
            lines.push_back(content.substr(start));
            break;
        }
        // The test for end > start comes first so that an LF at the very start of a line does not
        // look at the character before it, which belongs to the previous line or lies before the
        // content.
        EXPECT_TRUE(end > start && content[end - 1] == '\r')
            << "a line without CR: " << content.substr(start, end - start);
        // The length leaves out the CR. When the LF is the first character the length is 0,
        // because end - start - 1 would wrap round to a huge unsigned value.
        lines.push_back(content.substr(start, end > start ? end - start - 1 : 0));
        start = end + 1;
    }
    return lines;
}

// The text of a time-stamped file line ("YYYY-MM-DD HH:MM:SS  text"); the line itself when it
// has no stamp of today.
std::string unstamped(const std::string& line)
{
    // The pattern wants exactly two spaces between time and text, and is built once for all calls.
    // A well-formed stamp with another date also ends in "(no stamp)", so a test fails visibly
    // instead of comparing only the text.
    static const std::regex stamp("^(\\d{4}-\\d{2}-\\d{2}) \\d{2}:\\d{2}:\\d{2}  (.*)$");
    std::smatch found;
    if (std::regex_match(line, found, stamp) && found[1] == today()) {
        return found[2];
    }
    return "(no stamp) " + line;
}

class BattleRecordTest : public ::testing::Test, protected ClientUnderTest {
protected:
    void SetUp() override
    {
        // A fatal failure inside startClient would only leave that function. The wrapper makes it
        // end SetUp too, before anything is built on a client that did not start.
        ASSERT_NO_FATAL_FAILURE(
            startClient({"Qor battle log test", 640, 400, "GUI/lua_scripts", "lua_scripts"}));
        addWorldContent(QOR_CONTENT_DIR);
        // The installation as the client finds it: the program in "Bin/Rel" under the root.
        installRoot = root + "/install";
        // mkdir makes one level at a time, so parents come before children. "Replay" is not made
        // here: the tests rely on the record to create it when it first opens a file.
        for (const std::string& folder : {installRoot, installRoot + "/Bin", installRoot + "/Bin/Rel"}) {
            ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755)) << folder;
        }
        // The path of the program is passed, not the root. The log is expected in "Replay"
        // directly under the root, two folders above the program, so this depth and logFolder
        // belong together.
        paths = std::make_unique<PathDefine>(installRoot + "/Bin/Rel/qor");
        standIn = std::make_unique<GameSceneStandIn>();
        map = std::make_unique<Map>(QorContent::SampleCity::NAVIGATION_FILE);
        // The manager is given a bare pointer to the map, so the map is made before it and
        // released after it.
        entities = std::make_unique<GameEntityManager>(map.get(), 1);
        appear(11, "Alice");
        appear(12, "Bob");
        appear(13, "Carol");
        appear(14, "[colour='FFFF0000']Eve");
        chat = std::make_unique<ChatLines>();
    }
    void TearDown() override
    {
        // The members go in the reverse order of their making, and before the client stops. Google
        // Test runs TearDown even when SetUp failed half way, and resetting an empty unique_ptr
        // does nothing.
        chat.reset();
        entities.reset();
        map.reset();
        standIn.reset();
        paths.reset();
        stopClient();
    }

    // The id is passed as a floating-point number, like most ids in the reports, and read back as
    // an integer to prove the entity exists. Calling this again with a known id gives the
    // combatant the new name, which the Chinese test uses.
    void appear(double id, const std::string& name)
    {
        DynamicProperty shown;
        shown.set("CharID", PropertyValue(id));
        shown.set("Name", PropertyValue(name));
        shown.set("ForceType", PropertyValue(1.0));
        entities->onEntityAppear("_p_51", shown);
        ASSERT_NE(nullptr, entities->getGameEntity(static_cast<std::int64_t>(id)));
    }
    std::unique_ptr<BattleRecord> newBattle()
    {
        // The record gets a function instead of a value, and the function reads the fixture's
        // battleLog when called. That lets a test flip the switch in the middle of a battle. It
        // captures the fixture, so the record must not outlive it.
        auto record = std::make_unique<BattleRecord>([this] { return battleLog; });
        record->setEntityManager(entities.get());
        return record;
    }
    std::string logFolder() const { return installRoot + "/Replay"; }
    // The name holds the day but nothing of the battle, so battles of one day write to the same
    // file.
    std::string logFile() const { return logFolder() + "/BattleLog" + today() + ".log"; }
    std::vector<std::string> fileTexts() const
    {
        std::vector<std::string> out;
        for (const std::string& line : fileLines(QorTest::readText(logFile()))) {
            // Blank lines are passed through as they are; unstamped would turn them into "(no
            // stamp) " and hide the two empty lines that follow the closing text.
            out.push_back(line.empty() ? line : unstamped(line));
        }
        return out;
    }
    // The expected text carries the "(no stamp) " mark on purpose: the opening and closing texts
    // are written without date and time, and a stamp on them would fail the comparison.
    std::string saveBegin() const { return "(no stamp) " + text("BATTLELOG_PROMPT_SAVE_BEGIN"); }
    std::string saveEnd() const { return "(no stamp) " + text("BATTLELOG_PROMPT_SAVE_END"); }
    std::string pathPrompt() const
    {
        // The prompt names the file without its folder. The three bytes at the end are the
        // ideographic full stop in UTF-8, which is used in the English text as well.
        return text("BATTLELOG_PROMPT_FILE_PATH") + "BattleLog" + today() + ".log\xE3\x80\x82";
    }

    std::string installRoot;
    std::unique_ptr<PathDefine> paths;
    // What the game root sets up of the scene, and the battle log's switch, which the
    // running game keeps and the battle controller hands the record.
    std::unique_ptr<GameSceneStandIn> standIn;
    // Off at the start of each test, since Google Test makes a new fixture for each. Tests that
    // expect a file set it before the line that should open it.
    bool battleLog = false;
    std::unique_ptr<Map> map;
    std::unique_ptr<GameEntityManager> entities;
    std::unique_ptr<ChatLines> chat;
};

const PropertyValue kNaN(std::numeric_limits<double>::quiet_NaN());

TEST_F(BattleRecordTest, EachKindOfReportMakesItsLine)
{
    struct Case {
        const char* what;
        DynamicProperty report;
        // The line without its colours; "" for none.
        std::string line;
    };
    // Amounts lose their fraction: 37.9 gives 37, 120.5 gives 120 and 20.7 gives 20. An attack,
    // heal or mana loss of exactly 0 drops the amount part, yet a NaN, which is not equal to 0,
    // keeps it and shows "0 damage". Mana gained shows its 0. In the heal's miss, "%s" stays
    // visible because the inserted hit text is not used as a format itself.
    const std::vector<Case> cases = {
        {"a critical attack, 37.9 shown as 37",
         report("attack", {{"From", 11.0}, {"To", 12.0}, {"skill_name", "Fireball"},
                           {"hit_type", "critical"}, {"hp", 37.9}}),
         "Alice used Fireball: a critical hit on Bob, 37 damage."},
        {"an attack of 0 ends with the full stop",
         report("attack", {{"From", 11.0}, {"To", 12.0}, {"skill_name", "Fireball"}, {"hit_type", "hit"},
                           {"hp", 0.0}}),
         "Alice used Fireball: a hit on Bob\xE3\x80\x82"},
        {"an attack without an amount is an attack of 0",
         report("attack", {{"From", 11.0}, {"To", 12.0}, {"skill_name", "Fireball"}, {"hit_type", "hit"}}),
         "Alice used Fireball: a hit on Bob\xE3\x80\x82"},
        {"a miss has no damage part, whatever hp says",
         report("attack", {{"From", 11.0}, {"To", 12.0}, {"skill_name", "Fireball"}, {"hit_type", "miss"},
                           {"hp", 50.0}}),
         "Alice used Fireball: but Bob dodged."},
        {"through a third combatant",
         report("attack", {{"From", 11.0}, {"To", 12.0}, {"Through", 13.0}, {"skill_name", "Chain"},
                           {"hit_type", "hit"}, {"hp", 5.0}}),
         "Alice, through Carol, used Chain: a hit on Bob, 5 damage."},
        {"through a combatant the battle does not know",
         report("attack", {{"From", 11.0}, {"To", 12.0}, {"Through", 99.0}, {"skill_name", "Chain"},
                           {"hit_type", "hit"}, {"hp", 5.0}}),
         "Alice, through #99, used Chain: a hit on Bob, 5 damage."},
        {"an acting id of 0 (the battlefield itself)",
         report("attack", {{"From", 0.0}, {"To", 12.0}, {"skill_name", "Meteor"}, {"hit_type", "hit"},
                           {"hp", 8.0}}),
         "#0 used Meteor: a hit on Bob, 8 damage."},
        {"an amount beyond the 32-bit range is held at its end",
         report("attack", {{"From", 11.0}, {"To", 12.0}, {"skill_name", "Nova"}, {"hit_type", "hit"},
                           {"hp", 1e12}}),
         "Alice used Nova: a hit on Bob, 2147483647 damage."},
        {"and below it",
         report("attack", {{"From", 11.0}, {"To", 12.0}, {"skill_name", "Nova"}, {"hit_type", "hit"},
                           {"hp", -1e12}}),
         "Alice used Nova: a hit on Bob, -2147483648 damage."},
        {"an amount that is no number shows as 0",
         report("attack", {{"From", 11.0}, {"To", 12.0}, {"skill_name", "Nova"}, {"hit_type", "hit"},
                           {"hp", kNaN}}),
         "Alice used Nova: a hit on Bob, 0 damage."},
        {"ids the server sends as integers",
         report("attack", {{"From", PropertyValue(std::int64_t(11))}, {"To", PropertyValue(12)},
                           {"skill_name", "Fireball"}, {"hit_type", "hit"}, {"hp", PropertyValue(3)}}),
         "Alice used Fireball: a hit on Bob, 3 damage."},
        {"a critical heal",
         report("heal", {{"From", 13.0}, {"To", 11.0}, {"skill_name", "Mend"}, {"hit_type", "critical"},
                         {"hp", 120.5}}),
         "Carol used Mend: a critical hit that heals Alice by 120 HP."},
        {"a heal of 0",
         report("heal", {{"From", 13.0}, {"To", 11.0}, {"skill_name", "Mend"}, {"hit_type", "hit"},
                         {"hp", 0.0}}),
         "Carol used Mend: a hit that heals Alice\xE3\x80\x82"},
        {"a heal's miss is no special case, and its text is not expanded again",
         report("heal", {{"From", 13.0}, {"To", 11.0}, {"skill_name", "Mend"}, {"hit_type", "miss"},
                         {"hp", 10.0}}),
         "Carol used Mend: but %s dodged. that heals Alice by 10 HP."},
        {"mana lost",
         report("mpdown", {{"From", 11.0}, {"To", 12.0}, {"skill_name", "Drain"}, {"hit_type", "hit"},
                           {"mp", 20.7}}),
         "Alice used Drain: a hit on Bob, 20 MP lost."},
        {"mana lost on a miss",
         report("mpdown", {{"From", 11.0}, {"To", 12.0}, {"skill_name", "Drain"}, {"hit_type", "miss"},
                           {"mp", 20.0}}),
         "Alice used Drain: but Bob dodged."},
        {"mana lost of 0",
         report("mpdown", {{"From", 11.0}, {"To", 12.0}, {"skill_name", "Drain"}, {"hit_type", "hit"}}),
         "Alice used Drain: a hit on Bob\xE3\x80\x82"},
        {"mana gained",
         report("mpgain", {{"From", 11.0}, {"To", 12.0}, {"skill_name", "Focus"}, {"mp", 30.0}}),
         "Alice used Focus: Bob gains 30 MP."},
        {"mana gained of 0 still has its amount",
         report("mpgain", {{"From", 11.0}, {"To", 12.0}, {"skill_name", "Focus"}}),
         "Alice used Focus: Bob gains 0 MP."},
        {"a buff of one stack names the target first",
         report("buff", {{"From", 11.0}, {"To", 12.0}, {"skill_name", "Poison"}, {"status", "start"},
                         {"count", 1.0}}),
         "Bob is under Alice's Poison."},
        {"a debuff of three stacks",
         report("debuff", {{"From", 11.0}, {"To", 12.0}, {"skill_name", "Poison"}, {"status", "start"},
                           {"count", 3.0}}),
         "Bob is under Alice's Poison (x3)."},
        {"a buff without a count",
         report("buff", {{"From", 11.0}, {"To", 12.0}, {"skill_name", "Poison"}, {"status", "start"}}),
         "Bob is under Alice's Poison."},
        {"a buff's end names the acting combatant first",
         report("buff", {{"From", 11.0}, {"To", 12.0}, {"skill_name", "Poison"}, {"status", "end"}}),
         "Alice's Poison on Bob has ended."},
        {"a buff of another status",
         report("buff", {{"From", 11.0}, {"To", 12.0}, {"skill_name", "Poison"}, {"status", "tick"}}), ""},
        {"a death", report("dead", {{"To", 12.0}}), "Bob has fallen."},
        {"the end", report("end"), "The battle is over."},
        {"kinds are matched exactly", report("Attack", {{"From", 11.0}, {"To", 12.0}, {"skill_name", "X"},
                                                        {"hit_type", "hit"}}), ""},
        {"an unlisted kind", report("status", {{"To", 12.0}}), ""},
        {"no kind", [] { DynamicProperty bag; bag.set("To", PropertyValue(12.0)); return bag; }(), ""},
        {"a kind that is no text",
         [] {
             // Built by hand because report() takes the kind as a string and so cannot store a
             // number under "EventType".
             DynamicProperty bag;
             bag.set("EventType", PropertyValue(3));
             return bag;
         }(),
         ""},
        {"an attack without its target",
         report("attack", {{"From", 11.0}, {"skill_name", "Fireball"}, {"hit_type", "hit"},
                           {"hp", 5.0}}), ""},
        {"a skill name that is no text",
         report("attack", {{"From", 11.0}, {"To", 12.0}, {"skill_name", 7.0}, {"hit_type", "hit"},
                           {"hp", 5.0}}), ""},
        {"an id that is no number", report("dead", {{"To", "Bob"}}), ""},
        {"an id out of every range", report("dead", {{"To", 1e300}}), "#1e+300 has fallen."},
        {"a name that carries markup shows it as written",
         report("dead", {{"To", 14.0}}), "[colour='FFFF0000']Eve has fallen."},
    };
    // One record serves the whole table, so the rows also show that a report without a line does
    // not disturb the ones after it.
    std::unique_ptr<BattleRecord> record = newBattle();
    for (const Case& c : cases) {
        const std::string line = record->buildLine(c.report);
        // Colours are stripped before comparing, so this table checks wording only; the next test
        // compares the markup itself. The case's description is printed on failure, as many rows
        // share nearly the same text.
        EXPECT_EQ(c.line, BattleRecord::stripMarkup(line)) << c.what;
    }
    // A report refused for a missing field leaves a log entry naming the kind and the field. This
    // one comes from the row that has no "To".
    EXPECT_TRUE(log->contains("[battle log]\tattack\tno line: field \"To\" is missing"));
    EXPECT_TRUE(chat->messages.empty()) << "building a line tells nobody";
}

TEST_F(BattleRecordTest, TheLineKeepsItsColoursAndEscapesTheNamesMarkup)
{
    std::unique_ptr<BattleRecord> record = newBattle();
    // Acting combatant, skill and amount each open a colour and return to 'FFFFFFFF' afterwards,
    // while the target has no colour of its own. In the names checked further down, a bracket
    // gains one backslash and a backslash is doubled, so a backslash and bracket become three
    // backslashes and a bracket.
    EXPECT_EQ(
        "[colour='FFFFD700']Alice[colour='FFFFFFFF'] used [colour='FF7FD4FF']Fireball[colour='FFFFFFFF']: "
        "a critical hit on Bob, [colour='FFFF5050']37[colour='FFFFFFFF'] damage.",
        record->buildLine(report("attack", {{"From", 11.0},
                                            {"To", 12.0},
                                            {"skill_name", "Fireball"},
                                            {"hit_type", "critical"},
                                            {"hp", 37.9}})));
    // A player's name and a skill's name cannot start a tag of their own.
    EXPECT_EQ(
        "[colour='FFFFD700']\\[colour='FFFF0000']Eve[colour='FFFFFFFF'] used "
        "[colour='FF7FD4FF']\\[window='x'][colour='FFFFFFFF']: a hit on Bob\xE3\x80\x82",
        record->buildLine(report(
            "attack", {{"From", 14.0}, {"To", 12.0}, {"skill_name", "[window='x']"}, {"hit_type", "hit"}})));
    // Nor with a backslash of their own before the bracket.
    EXPECT_EQ("[colour='FFFFD700']\\[colour='FFFF0000']Eve[colour='FFFFFFFF'] used "
              "[colour='FF7FD4FF']\\\\\\[colour='FFFFFF00']Boom[colour='FFFFFFFF']: a hit on Bob\xE3\x80\x82",
              record->buildLine(report("attack", {{"From", 14.0},
                                                  {"To", 12.0},
                                                  {"skill_name", "\\[colour='FFFFFF00']Boom"},
                                                  {"hit_type", "hit"}})));
    // Unknown hit types are a lookup in the text table and nothing else.
    EXPECT_EQ("Alice used Fireball: {ERROR_NO_TEXT} on Bob, 5 damage.",
              BattleRecord::stripMarkup(record->buildLine(report("attack", {{"From", 11.0},
                                                                            {"To", 12.0},
                                                                            {"skill_name", "Fireball"},
                                                                            {"hit_type", "../../x"},
                                                                            {"hp", 5.0}}))));
}

TEST_F(BattleRecordTest, ALongLineIsCutAtTheBufferWithoutSplittingACharacterOrATag)
{
    std::unique_ptr<BattleRecord> record = newBattle();
    // Only the skill name varies. It stands near the front of the line, so a long one pushes the
    // rest past the limit and its length decides what the cut hits.
    const auto attack = [&](const std::string& skill) {
        return record->buildLine(
            report("attack",
                   {{"From", 11.0}, {"To", 12.0}, {"skill_name", skill}, {"hit_type", "hit"}, {"hp", 5.0}}));
    };
    // Length is measured in units of the wide form, as kMaxLineUnits is, and not in UTF-8 bytes: a
    // four-byte face would otherwise count as four.
    const auto units = [](const std::string& utf8) { return Kest::AString(utf8).getWString().size(); };

    // Plain letters: exactly the buffer.
    const std::string letters = attack(std::string(600, 'x'));
    // The head and 600 letters exceed the limit. Where each character is one unit and no tag or
    // escape is in the way, nothing is given up and the limit is filled exactly.
    EXPECT_EQ(BattleRecord::kMaxLineUnits, units(letters));

    // Characters of two UTF-16 units: the cut falls between characters, and the UTF-8 is
    // whole (every four-byte character survives the round trip).
    std::string faces;
    for (int i = 0; i < 300; ++i) {
        faces += "\xF0\x9F\x98\x80";
    }
    const std::string cut = attack(faces);
    EXPECT_LE(units(cut), BattleRecord::kMaxLineUnits);
    // One unit may stay unused: when a single unit is left and the next character needs two, that
    // character is left out whole.
    EXPECT_GE(units(cut), BattleRecord::kMaxLineUnits - 1);
    // Half a surrogate pair could not survive the way to the wide form and back, so equality shows
    // that the cut did not split one. The next check looks for U+FFFD, which converters commonly
    // write in place of a broken half.
    EXPECT_EQ(cut, Kest::AString(Kest::AString(cut).getWString()).getString());
    EXPECT_EQ(std::string::npos, cut.find("\xEF\xBF\xBD")) << "no replacement character";
    EXPECT_EQ(0, cut.compare(cut.size() - 4, 4, "\xF0\x9F\x98\x80")) << "ends on a whole character";

    // The head before the skill name is 68 units; a skill name of 425 puts the colour tag
    // behind it across the cut, and the cut leaves no half tag.
    const std::string tagged = attack(std::string(425, 'y'));
    // The 68 are three colour tags of 19 units each, "Alice" with 5 and " used " with 6. The next
    // tag would run from 493 to 512, across the cut, so it is dropped entirely and the line stops
    // after the last 'y'.
    EXPECT_EQ(68u + 425u, units(tagged));
    EXPECT_EQ('y', tagged.back());
    // A skill name of backslashes, each escaped as two: the cut falls inside an escape and
    // leaves no half of one, which would turn the next character into text.
    const std::string slashes = attack(std::string(216, '\\'));
    // Escaped, the 216 backslashes take 432 units and would end at 500. The result of 498 holds
    // 430 of them, which is 215 whole pairs.
    EXPECT_EQ(68u + 430u, units(slashes));
    const std::string shown = BattleRecord::stripMarkup(slashes);
    // Stripping turns each pair back into one backslash. A leftover half would make the count
    // differ from 215. The search finds the start of the skill name, since nothing before it
    // contains a backslash.
    EXPECT_EQ(std::string(215, '\\'), shown.substr(shown.find('\\')));
}

TEST_F(BattleRecordTest, WithTheLogOffTheFirstLineBringsThePromptsAndNoFile)
{
    std::unique_ptr<BattleRecord> record = newBattle();
    // The prompts come with the first line and not when the record is made. The two reports after
    // this one give no line and so leave nothing in the chat, which makes four messages from four
    // reports.
    record->recordReport(report("dead", {{"To", 12.0}}));
    record->recordReport(
        report("buff", {{"From", 11.0}, {"To", 12.0}, {"skill_name", "Poison"}, {"status", "tick"}}));
    record->recordReport(DynamicProperty());
    record->recordReport(report("end"));

    EXPECT_EQ((std::vector<std::string>{text("BATTLELOG_PROMPT_OFF"), pathPrompt(),
                                        "[colour='FFFF5050']Bob has fallen.[colour='FFFFFFFF']",
                                        "The battle is over."}),
              chat->messages);
    EXPECT_EQ((std::vector<std::string>{"(none)", "(none)", "BattleLog", "BattleLog"}), chat->types);
    // Prompts have one key, the message, and battle lines have two, the message and the type
    // "BattleLog". A receiver can tell them apart by that.
    EXPECT_EQ((std::vector<std::size_t>{1, 1, 2, 2}), chat->keys) << "the prompts carry the message alone";
    // With the switch off even the folder is not created.
    EXPECT_FALSE(QorTest::fileExists(logFolder()));
    // The expectations above take their texts from the same table as the record, so a table that
    // failed to load could give equal placeholders on both sides. Finding "off" rules that out.
    EXPECT_NE(std::string::npos, text("BATTLELOG_PROMPT_OFF").find("off")) << "the English text is loaded";
}

TEST_F(BattleRecordTest, SwitchedOnInTheBattleTheNextLineOpensTheDaysFile)
{
    std::unique_ptr<BattleRecord> record = newBattle();
    record->recordReport(report("dead", {{"To", 12.0}}));
    // Drops the two prompts and Bob's line, so what follows counts only what the switch brings.
    // The prompts do not come again in the same battle.
    chat->clear();

    battleLog = true;
    record->recordReport(report(
        "attack",
        {{"From", 11.0}, {"To", 12.0}, {"skill_name", "Fireball"}, {"hit_type", "critical"}, {"hp", 37.9}}));
    // Eve's name begins with something that looks like a tag. It is escaped in the line, so
    // stripping for the file removes the line's colours but leaves the name whole.
    record->recordReport(report("dead", {{"To", 14.0}}));

    // The chat: the lines alone, colours kept.
    ASSERT_EQ(2u, chat->messages.size());
    EXPECT_NE(std::string::npos, chat->messages[0].find("[colour='FFFF5050']37"));
    // The file: the opening text, then each line stamped, without its colours.
    EXPECT_EQ((std::vector<std::string>{saveBegin(), "Alice used Fireball: a critical hit on Bob, 37 damage.",
                                        "[colour='FFFF0000']Eve has fallen."}),
              fileTexts());
}

TEST_F(BattleRecordTest, SwitchedOffInTheBattleTheFileClosesAndTheLineGoesToTheChatOnly)
{
    battleLog = true;
    std::unique_ptr<BattleRecord> record = newBattle();
    record->recordReport(report("dead", {{"To", 12.0}}));
    // Nothing happens at the switch itself; the record notices it at the next line. Carol's line
    // therefore writes the closing text and two blank lines, and goes to the chat alone. Alice's
    // finds the file closed already and adds no second closing text.
    battleLog = false;
    record->recordReport(report("dead", {{"To", 13.0}}));
    record->recordReport(report("dead", {{"To", 11.0}}));

    EXPECT_EQ((std::vector<std::string>{text("BATTLELOG_PROMPT_ON"), pathPrompt(),
                                        "[colour='FFFF5050']Bob has fallen.[colour='FFFFFFFF']",
                                        "[colour='FFFF5050']Carol has fallen.[colour='FFFFFFFF']",
                                        "[colour='FFFF5050']Alice has fallen.[colour='FFFFFFFF']"}),
              chat->messages);
    EXPECT_EQ((std::vector<std::string>{saveBegin(), "Bob has fallen.", saveEnd(), "", ""}), fileTexts());
}

TEST_F(BattleRecordTest, TwoBattlesOfADayShareTheFileEachOpeningItAgain)
{
    battleLog = true;
    std::unique_ptr<BattleRecord> first = newBattle();
    first->recordReport(report("dead", {{"To", 12.0}}));
    // The battle ends with its player: no closing text.
    first.reset();
    std::unique_ptr<BattleRecord> second = newBattle();
    // The second battle adds to what the first one wrote and does not start the file afresh. It
    // also puts the opening text in again, so that text marks where a battle begins.
    second->recordReport(report("dead", {{"To", 13.0}}));
    // The "end" report is logged like other lines and does not close the file: no closing text
    // follows it in the expected content.
    second->recordReport(report("end"));

    EXPECT_EQ((std::vector<std::string>{saveBegin(), "Bob has fallen.", saveBegin(), "Carol has fallen.",
                                        "The battle is over."}),
              fileTexts());
    // Each battle told the chat once.
    EXPECT_EQ(2, std::count(chat->messages.begin(), chat->messages.end(), text("BATTLELOG_PROMPT_ON")));
    // The prompts belong to the record, not to the day: a new record sends them again even though
    // the file exists.
    EXPECT_EQ(2, std::count(chat->messages.begin(), chat->messages.end(), pathPrompt()));
}

TEST_F(BattleRecordTest, TheBattleOverTextClosesTheFileAndALaterLineOpensItAgain)
{
    battleLog = true;
    std::unique_ptr<BattleRecord> record = newBattle();
    // The battle-over text is recognised although a colour tag stands before it. It is written as
    // a stamped line first, and then the closing text and two blank lines follow.
    record->writeLog("[colour='FFFFFF00']" + text("BATTLELOG_PROMPT_BATTLE_OVER"));
    // This line covers the stripping on its way to the file. The lone bracket goes and leaves two
    // spaces, the colour tag goes, and the unclosed "[dangling" goes with its text, while the
    // space before it stays.
    record->writeLog("After ] the end [colour='FF00FF00']with a [dangling");

    EXPECT_EQ((std::vector<std::string>{saveBegin(), text("BATTLELOG_PROMPT_BATTLE_OVER"), saveEnd(), "", "",
                                        saveBegin(), "After  the end with a "}),
              fileTexts());
}

TEST_F(BattleRecordTest, AFolderThatCannotBeMadeCostsTheFileNotTheChat)
{
    battleLog = true;
    // A file where the folder should be.
    QorTest::writeText(logFolder(), "not a folder");
    std::unique_ptr<BattleRecord> record = newBattle();
    // The file cannot be opened, yet the chat gets the usual four messages, two prompts and two
    // lines, with none about the failure.
    record->recordReport(report("dead", {{"To", 12.0}}));
    record->recordReport(report("dead", {{"To", 13.0}}));
    EXPECT_EQ(4u, chat->messages.size());
    EXPECT_EQ(text("BATTLELOG_PROMPT_ON"), chat->messages[0]);
    // The file that blocks the folder must be left as it was, neither replaced nor written to.
    EXPECT_EQ("not a folder", QorTest::readText(logFolder()));

    // The next line tries again.
    ASSERT_EQ(0, std::remove(logFolder().c_str()));
    // A failed opening is not remembered as final. Once the obstacle is gone, this line makes the
    // folder and writes the opening text. Bob's and Carol's lines are not made up for, so only
    // Alice's appears.
    record->recordReport(report("dead", {{"To", 11.0}}));
    EXPECT_EQ((std::vector<std::string>{saveBegin(), "Alice has fallen."}), fileTexts());
}

TEST_F(BattleRecordTest, InChineseTheFileHoldsTheSameUtf8AsTheChatLessItsColours)
{
    // The switch of language comes before the combatants are renamed and before the battle's first
    // line, so both the prompts and the lines are in Chinese.
    languages->setLanguage("CHS");
    appear(11, "\xE5\xBC\xA0\xE4\xB8\x89"); // 张三
    appear(12, "\xE6\x9D\x8E\xE5\x9B\x9B"); // 李四
    battleLog = true;
    std::unique_ptr<BattleRecord> record = newBattle();
    record->recordReport(report("attack", {{"From", 11.0},
                                           {"To", 12.0},
                                           {"skill_name", "\xE7\x81\xAB\xE7\x90\x83"}, // 火球
                                           {"hit_type", "critical"},
                                           {"hp", 37.9}}));
    // Without "hp" the amount counts as 0, so the sentence ends after the target with the full
    // stop, as in the English table.
    record->recordReport(report(
        "attack",
        {{"From", 11.0}, {"To", 12.0}, {"skill_name", "\xE7\x81\xAB\xE7\x90\x83"}, {"hit_type", "hit"}}));

    // 张三使用了火球，暴击了李四，造成37点伤害。 and 张三使用了火球，击中了李四。
    const std::string critical = "\xE5\xBC\xA0\xE4\xB8\x89\xE4\xBD\xBF\xE7\x94\xA8\xE4\xBA\x86\xE7\x81\xAB"
                                 "\xE7\x90\x83\xEF\xBC\x8C\xE6\x9A\xB4\xE5\x87\xBB\xE4\xBA\x86\xE6\x9D\x8E"
                                 "\xE5\x9B\x9B\xEF\xBC\x8C\xE9\x80\xA0\xE6\x88\x90"
                                 "37"
                                 "\xE7\x82\xB9\xE4\xBC\xA4\xE5\xAE\xB3\xE3\x80\x82";
    const std::string hit = "\xE5\xBC\xA0\xE4\xB8\x89\xE4\xBD\xBF\xE7\x94\xA8\xE4\xBA\x86\xE7\x81\xAB"
                            "\xE7\x90\x83\xEF\xBC\x8C\xE5\x87\xBB\xE4\xB8\xAD\xE4\xBA\x86\xE6\x9D\x8E"
                            "\xE5\x9B\x9B\xE3\x80\x82";
    EXPECT_EQ((std::vector<std::string>{saveBegin(), critical, hit}), fileTexts());
    ASSERT_EQ(4u, chat->messages.size());
    // The first two messages are the prompts, so index 2 is the critical hit. Its text less the
    // colours has to match the file byte for byte.
    EXPECT_EQ(critical, BattleRecord::stripMarkup(chat->messages[2]));
    EXPECT_EQ(text("BATTLELOG_PROMPT_ON"), chat->messages[0]);
    // Comparing text() with the chat would pass in any language; these bytes show that the Chinese
    // table is really the one in use.
    EXPECT_NE(std::string::npos, chat->messages[0].find("\xE5\xBC\x80\xE5\x90\xAF"))
        << "开启: the Chinese text";
}

TEST_F(BattleRecordTest, WithoutAnEntityManagerEveryCombatantIsNamedByItsId)
{
    // Made with neither a switch nor an entity manager. Building a line needs neither: a combatant
    // that cannot be looked up becomes "#" and its id, and 11.0 shows as "#11" without decimals.
    BattleRecord record;
    EXPECT_EQ(
        "#11 used Fireball: a hit on #12, 4 damage.",
        BattleRecord::stripMarkup(record.buildLine(report(
            "attack",
            {{"From", 11.0}, {"To", 12.0}, {"skill_name", "Fireball"}, {"hit_type", "hit"}, {"hp", 4.0}}))));
}

// A plain test without the fixture, because stripping and escaping work on the string alone and
// need no client, texts or entities.
TEST(BattleRecordMarkup, StrippingKeepsEscapedBracketsAndDropsTagsLoneClosersAndOpenTails)
{
    const struct {
        const char* line;
        const char* stripped;
    } cases[] = {
        {"[colour='FFFF0000']red[colour='FFFFFFFF'] white", "red white"},
        {"a ] b", "a  b"},
        {"left [open to the end", "left "},
        {"\\[colour='FF00FF00']Eve", "[colour='FF00FF00']Eve"},
        {"[font='x']\\[a]\\", "[a]\\"},
        {"a\\\\\\[b]c\\\\", "a\\[b]c\\"},
        {"[colour='FF00FF00']\\\\[colour='FFFFFF00']x", "\\x"},
        {"", ""},
    };
    // A backslash before a bracket or another backslash makes that character text, and one at the
    // very end stays. A closing bracket is kept when it follows an escaped opening one, as in the
    // Eve row, but dropped in "a ] b". Two backslashes before a tag give one backslash, and the
    // tag is still removed.
    for (const auto& c : cases) {
        EXPECT_EQ(c.stripped, BattleRecord::stripMarkup(c.line)) << c.line;
    }
    // The file shows a player's name as the player wrote it, whatever it holds.
    for (const char* name : {"[b][", "\\[colour='FFFFFF00']GM", "a\\\\b\\", "\\\\[x]"}) {
        // Escaping and then stripping must give back the same name. Doubling the backslashes makes
        // this hold for names that already contain them: left single, one before a bracket would
        // be taken for an escape and lost.
        EXPECT_EQ(name, BattleRecord::stripMarkup(escapeChatText(name))) << name;
    }
}

} // namespace
