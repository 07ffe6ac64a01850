// The battle stream generator: what it makes of a description (the batches as the player
// reads them, the script the test game server plays, the replay), and the descriptions it
// refuses, each with the place of the fault.
#include "BattleStream.h"
#include "Marshaling.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace QorTools::BattleStream;

// Checks the generator from both ends: a JSON description goes through parseDescription, and the
// resulting stream is packed, scripted or turned into a replay, then unpacked again and compared
// field by field. The helpers build descriptions around shared combatants and take binary tables
// apart into single messages, so that the tests see what a receiver would. Other tests rescale the
// times, swap the own role, feed in faulty text and measure a generated battle. The tests share no
// mutable state and can run in any order.
const char* const kCombatants = R"(
  "battleId": "b1",
  "ownRole": {"id": 7, "name": "Ann"},
  "combatants": {
    "101": {"force": "1", "role": 7, "roleName": "Ann", "name": "Pike", "rig": "r.c",
            "fightPower": 200, "maxHP": 1000, "hp": 900, "maxMP": 50}
  },)";

// Completes the fragment above, which has no opening brace and ends with a comma. The argument
// must therefore be one whole JSON value; it is pasted in unescaped, so a faulty value reaches the
// parser as written.
std::string description(const std::string& batches)
{
    return std::string("{") + kCombatants + "\"batches\": " + batches + "}";
}

// The bytes are binary and may hold zeros, so the length comes from the string's size and not from
// a terminator.
DynamicProperty unpack(const std::string& bytes)
{
    DynamicProperty table;
    table.unmarshalingByteArray(bytes.data(), bytes.size());
    return table;
}

// The messages of a batch table, as the player takes them apart.
std::vector<DynamicProperty> messagesOf(const DynamicProperty& table)
{
    // A table without the count is itself the one message, the form a batch written as a bare
    // object takes.
    if (!table.isExist("ReplayMsgCount")) {
        return {table};
    }
    std::vector<DynamicProperty> messages;
    // Numbering starts at "1" and reading stops at the first gap, without consulting the stored
    // count. A missing number would shorten the result, so callers compare the size before they
    // index.
    for (int n = 1; table.isExist(std::to_string(n)); ++n) {
        messages.push_back(unpack(table.get(std::to_string(n)).getString()));
    }
    return messages;
}

TEST(BattleStreamTest, NamedFieldsTravelUnderTheProtocolsKeys)
{
    const Stream stream = parseDescription(description(R"([
      [{"t": 0, "type": "cur", "start": 100, "wait": -2},
       {"t": 0, "type": "obj", "who": 101},
       {"t": 0.5, "type": "mov", "who": 101, "to": [10, 20], "stamp": 0.5, "face": [1, 2]}],
      {"t": 1, "type": "brp", "report": {"EventType": "attack", "To": 101, "hp": 250.9, "hit_type": "critical"}},
      [{"t": 2, "type": "zzz", "keys": {"3": {"int": 5}, "4": "x"}},
       {"t": 3, "type": "bf1", "who": 101, "name": "ward", "effectType": "Repeat", "targetEffect": "E"}]
    ])"));
    ASSERT_EQ(stream.batches.size(), 3u);
    // A batch written as an array is not single, even with one message; one written as a bare
    // object is.
    EXPECT_FALSE(stream.batches[0].single);
    EXPECT_TRUE(stream.batches[1].single);
    EXPECT_EQ(stream.start.get("0").getInteger(), 500);
    EXPECT_EQ(stream.start.get("4").getString(), "b1");
    EXPECT_EQ(stream.ownRole.get("RoleID").getDouble(), 7.0);

    // Through the binary form and back, as the client receives them.
    std::vector<DynamicProperty> got;
    // The batches are flattened into one list: indices 0 to 2 come from the first, 3 from the
    // second, 4 and 5 from the third.
    for (const Batch& batch : stream.batches) {
        const ByteArray bytes = pack(batchTable(batch));
        for (const DynamicProperty& m : messagesOf(unpack(std::string(bytes.begin(), bytes.end())))) {
            got.push_back(m);
        }
    }
    ASSERT_EQ(got.size(), 6u);
    const DynamicProperty& cur = got[0];
    EXPECT_EQ(cur.get("1").getString(), "cur");
    EXPECT_EQ(cur.get("3").getDouble(), 100.0);
    EXPECT_EQ(cur.get("4").getDouble(), -2.0);

    const DynamicProperty& obj = got[1];
    // An obj message carries two packed values inside it: a property table under "3" and a map
    // under "5". They need different unpackers.
    const DynamicProperty shown = unpack(obj.get("3").getString());
    EXPECT_EQ(shown.get("CharID").getDouble(), 101.0);
    EXPECT_EQ(shown.get("SelfRole").getDouble(), 7.0);
    EXPECT_EQ(shown.get("RoleName").getString(), "Ann");
    // Hit and magic points travel as text, while the ids are read as numbers. The description
    // gives hp 900 of 1000 but no mp, so the maximum of 50 is expected.
    EXPECT_EQ(shown.get("CharHP").getString(), "900");
    EXPECT_EQ(shown.get("CharMaxHP").getString(), "1000");
    EXPECT_EQ(shown.get("CharMP").getString(), "50") << "no \"mp\": full";
    std::map<PropertyValue, PropertyValue> props;
    unmarshalingMap(obj.get("5").getString(), props);
    EXPECT_EQ(props[PropertyValue("Force")].getString(), "1");
    EXPECT_EQ(props[PropertyValue("FightPower")].getDouble(), 200.0);
    EXPECT_EQ(props[PropertyValue("MaxHP")].getDouble(), 1000.0);

    const DynamicProperty& mov = got[2];
    // Pairs are split over two keys: "to" [10, 20] lands in "4" and "5", "face" [1, 2] in "8" and
    // "9".
    for (const auto& [key, value] :
         std::vector<std::pair<const char*, double>>{{"2", 0.5}, {"3", 101}, {"4", 10}, {"5", 20}, {"6", 0.5}, {"8", 1}, {"9", 2}}) {
        EXPECT_EQ(mov.get(key).getDouble(), value) << key;
    }
    // An optional field that is not given leaves its key out instead of sending a zero.
    EXPECT_FALSE(mov.isExist("7")) << "no speed given";

    // The report's fields sit in the message under their own names, and 250.9 must keep its
    // fraction.
    EXPECT_EQ(got[3].get("EventType").getString(), "attack");
    EXPECT_EQ(got[3].get("hp").getDouble(), 250.9);
    // A type with no named fields can spell out its keys: {"int": 5} forces an integer, a plain
    // string stays a string.
    EXPECT_EQ(got[4].get("3").getInteger(), 5);
    EXPECT_EQ(got[4].get("4").getString(), "x");
    EXPECT_EQ(got[5].get("5").getString(), "Repeat");
    EXPECT_EQ(got[5].get("6").getString(), "E");
}

TEST(BattleStreamTest, TheScriptSendsTheBattleAndTheReplayLeavesTheLiveClockOut)
{
    const Stream stream = parseDescription(description(R"([
      [{"t": 0, "type": "cur", "start": 0, "wait": 1}, {"t": 0, "type": "map", "scene": "A.scene"}],
      {"t": 0.5, "type": "lok"},
      [{"t": 1, "type": "dmg"}, {"t": 2, "type": "dea", "who": 101}]
    ])"));
    const std::vector<std::string> lines = scriptLines(stream, 30002, "d.json");
    std::vector<DynamicProperty> bags;
    std::vector<std::string> waits;
    for (const std::string& line : lines) {
        // Searching backwards from position 0 can match only at the start of the line. The prefix
        // is six characters long, hence the substr(6) for the payload.
        if (line.rfind("bag 1 ", 0) == 0) {
            DynamicProperty bag;
            bag.unmarshaling(line.substr(6));
            bags.push_back(bag);
        } else if (line.rfind("wait ", 0) == 0) {
            waits.push_back(line);
        } else {
            // Whatever is neither a bag nor a wait has to be a # line, so a new kind of script
            // line fails here.
            EXPECT_EQ(line.rfind("#", 0), 0u) << line;
        }
    }
    ASSERT_EQ(bags.size(), 6u);
    std::vector<long long> numbers;
    for (const DynamicProperty& bag : bags) {
        numbers.push_back(bag.get("0").getInteger());
    }
    // The start bag, 500, must precede the three batches, each sent as a 501 bag in the order
    // described.
    EXPECT_EQ(numbers, (std::vector<long long>{39, 61, 500, 501, 501, 501}));
    EXPECT_EQ(waits, (std::vector<std::string>{"wait 30002", "wait 43"}));
    // Bag 3 is the first batch, whose packed table sits under "1" and still includes the live
    // clock: cur and map make two.
    EXPECT_EQ(messagesOf(unpack(bags[3].get("1").getString())).size(), 2u);
    EXPECT_EQ(messagesOf(unpack(bags[4].get("1").getString()))[0].get("1").getString(), "lok");

    const ByteArray replay = replayBytes(stream);
    const DynamicProperty list = unpack(std::string(replay.begin(), replay.end()));
    ASSERT_TRUE(list.isExist("ReplayMsgCount"));
    std::vector<std::string> types;
    for (const DynamicProperty& m : messagesOf(list)) {
        types.push_back(m.get("1").getString());
    }
    // The replay joins all batches into one list in their order. Of the five messages described
    // only cur is dropped, so the count must be 4 as well.
    EXPECT_EQ(types, (std::vector<std::string>{"map", "lok", "dmg", "dea"}));
    EXPECT_EQ(list.get("ReplayMsgCount").getDouble(), 4.0);
}

// A slower battle: every message keeps its place in its batch at its time times the factor;
// the live clock's start and wait stay as described.
TEST(BattleStreamTest, ASlowerBattleSpreadsEveryMessagesTimeAndKeepsTheClock)
{
    Stream stream = parseDescription(description(R"([
      [{"t": 0, "type": "cur", "start": 0, "wait": 1}, {"t": 0, "type": "obj", "who": 101}],
      {"t": 0.125, "type": "mov", "who": 101, "to": [10, 20], "stamp": 0},
      [{"t": 1.5, "type": "dmg"}, {"t": 2.25, "type": "dea", "who": 101}]
    ])"));
    // Changes the stream in place. With factor 4, 0.125 becomes 0.5, 1.5 becomes 6 and 2.25
    // becomes 9; these are exact in binary, so the times can be compared for equality.
    slowDown(stream, 4.0);
    std::vector<std::vector<double>> times;
    for (const Batch& batch : stream.batches) {
        times.emplace_back();
        for (const DynamicProperty& m : batch.messages) {
            times.back().push_back(m.get("2").getDouble());
        }
    }
    EXPECT_EQ(times, (std::vector<std::vector<double>>{{0, 0}, {0.5}, {6, 9}}));
    const DynamicProperty& clock = stream.batches[0].messages[0];
    ASSERT_EQ(clock.get("1").getString(), "cur");
    EXPECT_EQ(clock.get("3").getDouble(), 0.0);
    // The wait is still 1, not 4: only the message's own time under "2" is scaled.
    EXPECT_EQ(clock.get("4").getDouble(), 1.0);
}

// The same battle fought as another role: the described own role's fighters become its
// own, named after it or with no role name; a role that had its id takes the described own
// role's id, so the two never share one.
TEST(BattleStreamTest, AnotherRoleFightsTheBattleAsItsOwn)
{
    // Written out in full because the shared fragment has a single fighter, and a clash of ids
    // needs a second role.
    const std::string text = R"({"battleId": "b1", "ownRole": {"id": 7, "name": "Ann"},
      "combatants": {
        "101": {"force": "1", "role": 7, "roleName": "Ann", "name": "Pike", "rig": "r.c",
                "fightPower": 200, "maxHP": 1000, "maxMP": 50},
        "201": {"force": "2", "role": 9, "roleName": "Bob", "name": "Archer", "rig": "r.c",
                "fightPower": 100, "maxHP": 500, "maxMP": 50}},
      "batches": [[{"t": 0, "type": "obj", "who": 101}, {"t": 0, "type": "obj", "who": 201}]]})";
    struct Case {
        const char* what;
        std::optional<OwnRole> as;
        double own;          // the own role's id, and Pike's
        std::string ownName; // Pike's role name, "" for none
        double other;        // Archer's role
    };
    // In the last case the own role takes id 9, which Bob holds, so Archer moves to the freed 7
    // and keeps Bob's name.
    const std::vector<Case> cases = {
        {"as described", std::nullopt, 7, "Ann", 9},
        {"as Brin", OwnRole{5002, "Brin"}, 5002, "Brin", 9},
        {"as a role with Bob's id, unnamed", OwnRole{9, ""}, 9, "", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A null pointer means the role as described; otherwise it points into the case, which
        // outlives the call.
        const Stream stream = parseDescription(text, c.as ? &*c.as : nullptr);
        EXPECT_EQ(stream.ownRole.get("RoleID").getDouble(), c.own);
        ASSERT_EQ(stream.batches.size(), 1u);
        const ByteArray bytes = pack(batchTable(stream.batches[0]));
        const std::vector<DynamicProperty> got = messagesOf(unpack(std::string(bytes.begin(), bytes.end())));
        ASSERT_EQ(got.size(), 2u);
        const DynamicProperty pike = unpack(got[0].get("3").getString());
        const DynamicProperty archer = unpack(got[1].get("3").getString());
        EXPECT_EQ(pike.get("SelfRole").getDouble(), c.own);
        // Without a name the field must be absent, not present and empty.
        EXPECT_EQ(pike.isExist("RoleName"), !c.ownName.empty());
        if (!c.ownName.empty()) {
            EXPECT_EQ(pike.get("RoleName").getString(), c.ownName);
        }
        EXPECT_EQ(archer.get("SelfRole").getDouble(), c.other);
        EXPECT_EQ(archer.get("RoleName").getString(), "Bob");
    }
}

TEST(BattleStreamTest, FaultyDescriptionsAreRefusedWithTheirPlace)
{
    // Each row pairs a description with a piece of the expected error. Messages are counted from 1
    // within their batch, so a fault in the second one reads "message 2 (mov)".
    const struct {
        std::string text;
        const char* says;
    } cases[] = {
        {"{", "not JSON"},
        {"[]", "one object"},
        {description("[]"), "\"batches\""},
        {description(R"([[{"t": 0, "type": "obj", "who": 5}]])"), "message 1 (obj): \"who\" names no combatant"},
        {description(R"([[{"t": 0, "type": "mov", "who": 101, "stamp": 0}]])"), "message 1 (mov): \"to\" is missing"},
        {description(R"([[{"type": "dmg"}]])"), "message 1: \"t\" is missing"},
        {description(R"([[{"t": 0, "type": "dmg"}, {"t": 1, "type": "mov", "who": 101, "to": [1], "stamp": 0}]])"),
         "message 2 (mov): \"to\" must be a pair of numbers"},
        {description(R"([[{"t": "soon", "type": "dmg"}]])"), "\"t\" must be a number"},
        {description(R"([[{"t": 0, "type": "brp", "report": {"To": [1]}}]])"), "a value must be"},
        {std::string("{") + R"("battleId": "b", "ownRole": {"id": 7, "name": "A"},
            "combatants": {"x": {}}, "batches": [[]]})", "combatant x: the key is the combatant's id"},
    };
    for (const auto& c : cases) {
        try {
            parseDescription(c.text);
            // Reached only when parsing succeeds. It records the failure without throwing, so the
            // remaining rows still run.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const DescriptionError& e) {
            // Only a DescriptionError counts as a refusal; another type of exception escapes this
            // handler and fails the test.
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what() << "\nnot: " << c.says;
        }
    }
}

TEST(BattleStreamTest, TheMadeUpBattleHasItsCombatantsAndMessages)
{
    const Stream stream = syntheticBattle(20, 5000, 50.0, 50);
    std::size_t objects = 0;
    std::size_t queued = 0;
    // Declared outside both loops so that the order of time is checked across batch borders too.
    double last = 0.0;
    for (std::size_t b = 0; b < stream.batches.size(); ++b) {
        for (const DynamicProperty& m : stream.batches[b].messages) {
            const double t = m.get("2").getDouble();
            // The first batch sets the scene: its messages all stand at time 0, and only the obj
            // ones are counted. Messages of later batches count as queued.
            if (b == 0) {
                objects += m.get("1").getString() == "obj";
                EXPECT_EQ(t, 0.0);
            } else {
                ++queued;
                // Equal times are allowed; only a step back fails.
                EXPECT_GE(t, last) << "in order of time";
                EXPECT_LE(t, 50.0);
                last = t;
            }
        }
    }
    EXPECT_EQ(objects, 20u);
    EXPECT_EQ(queued, 5000u);
}

} // namespace
