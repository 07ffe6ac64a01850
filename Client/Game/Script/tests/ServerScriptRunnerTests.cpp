// Scripts from the game server through the real worker process: what a script sees, what
// comes back of it and in which order, the bounds a chain of runs shares, what the kernel's
// filter lets the worker do, and answers the client must refuse whole.
#include "ServerScriptRunner.h"

#include "EventManager.h"
#include "LuaEvent.h"
#include "RootTestSupport.h"
#include "ScriptWorkerProtocol.h"
#include "ServerScriptEvents.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <seccomp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace Protocol = ScriptWorkerProtocol;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// Keeps the fraction: 1500 microseconds give 1.5. The steady clock does not jump when the system
// time is set.
double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Every event of any name that reaches the game, in order.
struct AllEvents : SafeSubscriber {
    // One handler takes all the given names, so `received` shows the order across different
    // events. An event whose name is not given here goes unnoticed: a test that expects a refusal
    // must list the refused event too, or its arrival would not be seen.
    explicit AllEvents(const std::vector<std::string>& names)
    {
        for (const std::string& name : names) {
            subscribeEvent(name, &AllEvents::record);
        }
    }
    int record(const std::string& name, const DynamicProperty& args)
    {
        // The pair holds copies, so a test can look at the bag after the firing code has let go of
        // its own.
        received.emplace_back(name, args);
        return 0;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& event : received) {
            out.push_back(event.first);
        }
        return out;
    }
    std::vector<std::pair<std::string, DynamicProperty>> received;
};

class ServerScriptRunnerTest : public ::testing::Test {
protected:
    // The program is static, shared by all runners, so each test sets it anew. This body runs
    // after the members are built: the runner already exists when its program is named.
    ServerScriptRunnerTest() { ServerScriptRunner::setProgram(QOR_SCRIPT_WORKER); }
    ~ServerScriptRunnerTest() override { ServerScriptRunner::setProgram(""); }

    // Runs the script and polls, as frames would, until the chain is over. The longest the
    // client's side took in one call goes to `longestCall`.
    void runToEnd(const std::string& script)
    {
        const Clock::time_point start = Clock::now();
        runner.run(script);
        longestCall = msSince(start);
        settle();
    }
    // Ends when the chain is over or after ten seconds, so a runner that hangs fails the test
    // instead of stopping the whole suite. The assertion leaves only this function; the calling
    // test goes on to its own checks. The short sleep leaves the processor to the worker.
    void settle()
    {
        const Clock::time_point start = Clock::now();
        while (runner.busy() && msSince(start) < 10000) {
            const Clock::time_point call = Clock::now();
            runner.poll();
            longestCall = std::max(longestCall, msSince(call));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(runner.busy());
    }
    // Takes the lines by their prefix alone, so refusals and failures that the runner logs under
    // it are included along with what scripts print. The counts in the tests below rely on that.
    std::vector<std::string> printed() const { return log.starting(ServerScriptRunner::kLogPrefix); }

    // Order matters: the runner is destroyed first and the log last, so the bridge, the event
    // manager and the log are still there while the runner shuts down.
    TestLog log;
    EventManager events;
    LuaEvent bridge;
    ServerScriptRunner runner;
    double longestCall = 0.0;
};

// The script goes one level down: a function in a table is listed as "math.abs", a plain global by
// its name. _G holds itself, so it is listed as a name and not walked again.
TEST_F(ServerScriptRunnerTest, AScriptSeesTheListedApiAndNothingElse)
{
    // Every global, every field of every table among them, and what strings and bags lead
    // to, one line each.
    runToEnd(R"lua(
local names = {}
for k, v in pairs(_G) do
    if type(v) == "table" and v ~= _G then
        for f in pairs(v) do names[#names + 1] = k .. "." .. f end
    else
        names[#names + 1] = k
    end
end
table.sort(names)
print(table.concat(names, " "))
print(tostring(getmetatable("")), tostring(getmetatable(DynamicPropertys())), tostring(("").dump),
      tostring(("").gfind), tostring(DynamicPropertys().__index))
)lua");
    // One line for each print call: the names, then five probes joined by tabs. The assertion
    // stops here on any other number, as both lines are indexed below.
    const std::vector<std::string> lines = printed();
    ASSERT_EQ(lines.size(), 2u) << log.capture->text();
    // The prefix is cut off first, or its words would be counted as names. The rest is split at
    // the spaces that table.concat put in.
    std::istringstream seen(lines[0].substr(std::string(ServerScriptRunner::kLogPrefix).size()));
    std::set<std::string> names{std::istream_iterator<std::string>(seen),
                                std::istream_iterator<std::string>()};
    // A set, so the order in which the names are written here does not matter; the differences
    // below need both sides sorted, and sets are.
    const std::set<std::string> allowed = {"DynamicPropertys",
                                           "Event.fireEvent",
                                           "Event.isQuestExists",
                                           "Kest.doSelect",
                                           "_G",
                                           "_VERSION",
                                           "assert",
                                           "dp_pairs",
                                           "error",
                                           "getmetatable",
                                           "ipairs",
                                           "isSelfChar",
                                           "load",
                                           "loadstring",
                                           "math.abs",
                                           "math.acos",
                                           "math.asin",
                                           "math.atan",
                                           "math.atan2",
                                           "math.ceil",
                                           "math.cos",
                                           "math.cosh",
                                           "math.deg",
                                           "math.exp",
                                           "math.floor",
                                           "math.fmod",
                                           "math.frexp",
                                           "math.huge",
                                           "math.ldexp",
                                           "math.log",
                                           "math.log10",
                                           "math.max",
                                           "math.min",
                                           "math.modf",
                                           "math.pi",
                                           "math.pow",
                                           "math.rad",
                                           "math.random",
                                           "math.randomseed",
                                           "math.sin",
                                           "math.sinh",
                                           "math.sqrt",
                                           "math.tan",
                                           "math.tanh",
                                           "next",
                                           "pairs",
                                           "pcall",
                                           "print",
                                           "rawequal",
                                           "rawget",
                                           "rawset",
                                           "select",
                                           "setmetatable",
                                           "string.byte",
                                           "string.char",
                                           "string.find",
                                           "string.format",
                                           "string.gmatch",
                                           "string.gsub",
                                           "string.len",
                                           "string.lower",
                                           "string.match",
                                           "string.rep",
                                           "string.reverse",
                                           "string.sub",
                                           "string.upper",
                                           "table.concat",
                                           "table.insert",
                                           "table.maxn",
                                           "table.remove",
                                           "table.sort",
                                           "tonumber",
                                           "tostring",
                                           "type",
                                           "unpack",
                                           "xpcall"};
    // Compared both ways: a global that appears without being listed lands in `unlisted`, one that
    // is listed but gone lands in `missing`. A change to the script API therefore has to be made
    // here as well.
    std::vector<std::string> unlisted;
    std::set_difference(names.begin(), names.end(), allowed.begin(), allowed.end(),
                        std::back_inserter(unlisted));
    std::vector<std::string> missing;
    std::set_difference(allowed.begin(), allowed.end(), names.begin(), names.end(),
                        std::back_inserter(missing));
    EXPECT_THAT(unlisted, ::testing::IsEmpty()) << "seen but not on the list";
    EXPECT_THAT(missing, ::testing::IsEmpty()) << "on the list but not seen";
    // In Lua, getmetatable gives nil for a value without a metatable, and the __metatable field
    // where there is one. "false" for the string and the bag therefore means that a metatable
    // exists and is hidden from scripts. The three nils show that string.dump, string.gfind and
    // the bag's __index cannot be reached through a value.
    EXPECT_EQ(lines[1], std::string(ServerScriptRunner::kLogPrefix) + "false\tfalse\tnil\tnil\tnil");
}

TEST_F(ServerScriptRunnerTest, PrecompiledChunksNeverRun)
{
    // A chunk that would print if it ran, made by the worker's own Lua would be refused the
    // same way; its first byte is what the loaders look at.
    const std::string chunk = "\x1bLuaQ\x00\x01\x04\x08\x04\x08\x00 print('compiled ran')";
    // A script, and the text that must stand exactly once in the log after it has run.
    struct Case {
        std::string script;
        std::string line;
    };
    // The three ways in are each tried: the script itself, loadstring, and load with a reader
    // function that hands over its text in pieces. The loaders return nil and a message instead of
    // raising, hence select(2, ...) to print the message. The doubled backslash leaves "\27" for
    // Lua to turn into the byte.
    const Case cases[] = {
        {chunk, "the script failed: precompiled chunks are refused"},
        {"print(select(2, loadstring('\\27Lua print(1)')))", "precompiled chunks are refused"},
        {"local n = 0 print(select(2, load(function() n = n + 1 if n == 1 then return '\\27Lua' end end)))",
         "precompiled chunks are refused"},
        // loadstring and load still take text.
        {"print(loadstring('return 6 * 7')(), type(load(function() return nil end)))", "42\tfunction"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // Emptied for each case, since two of them expect the same words and the counts would add
        // up.
        log.capture->clear();
        runToEnd(c.script);
        EXPECT_EQ(log.capture->count(c.line), 1u) << log.capture->text();
        EXPECT_EQ(log.capture->count("compiled ran"), 0u);
    }
}

TEST_F(ServerScriptRunnerTest, WhatAScriptDoesComesBackInItsOrder)
{
    // The flag is whether the quest is finished. The script's two results follow from it: true,
    // true for the done quest; true, false for the open one; and a first result of false for a
    // name not in the table.
    bridge.questTable["Done quest"] = true;
    bridge.questTable["Open quest"] = false;
    // 2^53 is held exactly by a double, so the bag with the id "9007199254740992" matches and the
    // one with "5" does not.
    bridge.selfRole = [](double& id) {
        id = 9007199254740992.0;
        return true;
    };
    AllEvents game({"Move", "UI_Show_BigMap"});
    std::vector<std::string> selected;
    // The select looks at the game from inside the call: exactly one event, Move, has arrived by
    // then, and UI_Show_BigMap has not. Checking only after the run could not tell this order from
    // any other.
    runner.setSelect([&](const std::string& command) {
        selected.push_back(command);
        // What the select does comes after the events before it, before those after it.
        EXPECT_EQ(game.received.size(), 1u);
    });
    // The script mixes events, selects and prints on purpose. It also calls doSelect with two
    // arguments and with a number, and prints a line break, an escape byte and a very long line;
    // the expectations below say what becomes of each.
    runToEnd(R"lua(
local b = DynamicPropertys()
b:setDouble("wx", 1200)
b:setDouble("wy", 3400)
Event.fireEvent("Move", b)
Kest.doSelect("give herbs")
Kest.doSelect("two", "arguments")
Kest.doSelect(5)
Event.fireEvent("UI_Show_BigMap", DynamicPropertys())
local known, finished = Event.isQuestExists("Done quest")
local openKnown, openFinished = Event.isQuestExists("Open quest")
local other = Event.isQuestExists("Nobody's quest")
local self, someone = DynamicPropertys(), DynamicPropertys()
self:setInt("id", "9007199254740992")
someone:setInt("id", "5")
local keys = {}
for k, v in dp_pairs(b) do keys[#keys + 1] = k .. "=" .. v end
print(known, finished, openKnown, openFinished, other, isSelfChar("id", self), isSelfChar("id", someone))
print(table.concat(keys, " "), nil)
print("a line\nthat breaks\tand \27[31mcolours")
print(string.rep("x", 5000))
)lua");
    // Fatal on a mismatch, because the entries are indexed right after it.
    ASSERT_EQ(game.names(), (std::vector<std::string>{"Move", "UI_Show_BigMap"})) << log.capture->text();
    EXPECT_EQ(game.received[0].second.get("wx").getDouble(), 1200.0);
    EXPECT_EQ(game.received[0].second.get("wy").getDouble(), 3400.0);
    // Only the call with a single string gets through: the one with two arguments and the one with
    // a number do not reach the select.
    EXPECT_THAT(selected, ElementsAre("give herbs"));
    const std::string p = ServerScriptRunner::kLogPrefix;
    // A print stays one log line: the line break is written as a backslash and an n, the escape
    // byte as \x1B, while tabs are kept. Of the 5000 characters 1024 remain, followed by three
    // dots.
    EXPECT_THAT(printed(),
                ElementsAre(p + "true\ttrue\ttrue\tfalse\tfalse\ttrue\tfalse", p + "wx=1200 wy=3400\tnil",
                            p + "a line\\nthat breaks\tand \\x1B[31mcolours",
                            p + std::string(1024, 'x') + "..."));
    // Lines past the bound: so many, then one that says so.
    log.capture->clear();
    // 5000 prints leave 101 lines: the first 100 and the notice, which comes once and not for each
    // line dropped.
    runToEnd("for i = 1, 5000 do print(i) end");
    EXPECT_EQ(printed().size(), 101u);
    EXPECT_EQ(log.capture->count(p + "print: no more lines from this run"), 1u);
}

TEST_F(ServerScriptRunnerTest, AChainOfRunsSharesItsEventsAndDepth)
{
    AllEvents game({"UI_Show_BigMap", "UI_OpenQuestDialog", "UI_ClickMailButton"});
    // Plays the part of a select that answers with another script: what follows "lua " is run from
    // inside the callback, while the first run's effects are still being applied. That counts as a
    // link of the same chain, unlike a run from outside, which is refused while the runner is
    // busy.
    runner.setSelect([&](const std::string& command) {
        if (command.compare(0, 4, "lua ") == 0) {
            runner.run(command.substr(4));
        }
    });
    // Runs started by doSelect take their place among the first run's effects.
    runToEnd("Event.fireEvent('UI_Show_BigMap', DynamicPropertys()) "
             "Kest.doSelect(\"lua Event.fireEvent('UI_OpenQuestDialog', DynamicPropertys())\") "
             "Event.fireEvent('UI_ClickMailButton', DynamicPropertys())");
    // The inner script's event stands in the middle. Had the nested run been put off until the
    // outer one was through, UI_OpenQuestDialog would come last.
    EXPECT_EQ(game.names(),
              (std::vector<std::string>{"UI_Show_BigMap", "UI_OpenQuestDialog", "UI_ClickMailButton"}))
        << log.capture->text();

    // Each run fires five and starts the next: 5 + 1, 5 + 1, then 4 left for the third,
    // which fails whole; the chain fires 10 events where runs that each had 16 would fire 20.
    game.received.clear();
    // A new chain starts with its full budget; what the chain before it used does not count.
    log.capture->clear();
    const std::string fire5 = "for i = 1, 5 do Event.fireEvent('UI_Show_BigMap', DynamicPropertys()) end ";
    const std::string third = fire5 + fire5;
    // Each level of nesting needs a Lua long bracket of its own, [[ ]] inside [=[ ]=], since the
    // inner closing bracket would otherwise end the outer string early.
    const std::string second = fire5 + "Kest.doSelect([[lua " + third + "]])";
    runToEnd(fire5 + "Kest.doSelect([=[lua " + second + "]=])");
    // The third script asks for ten events with four left, and fails at its fifth. The four it had
    // already fired are dropped with it, so the total is 5 + 5 = 10 and not 14. The message still
    // names the limit of 16, although this run's share was smaller.
    EXPECT_EQ(game.received.size(), 10u) << log.capture->text();
    EXPECT_EQ(
        log.capture->count(
            "the script failed: Event.fireEvent: a server script may fire at most 16 events in one run"),
        1u)
        << log.capture->text();

    // Runs that start runs go four deep, then one line says why the fifth does not start.
    log.capture->clear();
    // Built from the inside out: each script prints its depth and then starts the next, and the
    // fourth tries to start a fifth that would print 5.
    const std::string fourth = "print('depth 4') Kest.doSelect('lua print(5)')";
    const std::string thirdDeep = "print('depth 3') Kest.doSelect([[lua " + fourth + "]])";
    const std::string secondDeep = "print('depth 2') Kest.doSelect([=[lua " + thirdDeep + "]=])";
    runToEnd("print('depth 1') Kest.doSelect([==[lua " + secondDeep + "]==])");
    const std::string p = ServerScriptRunner::kLogPrefix;
    // No line with 5 appears: the fifth is turned away before it starts. The four above it keep
    // what they did, so a refused start is no failure of the script that asked for it.
    EXPECT_THAT(printed(), ElementsAre(p + "depth 1", p + "depth 2", p + "depth 3", p + "depth 4",
                                       p + "refused a script: scripts started by scripts go 4 deep at most"))
        << log.capture->text();

    // A precompiled chunk through doSelect is refused as the first script's would be.
    log.capture->clear();
    // Lua turns "\27" into the byte inside its own string, so the select hands on a script that
    // begins with byte 27 once "lua " is cut off.
    runToEnd("Kest.doSelect('lua \\27Lua print(1)')");
    EXPECT_EQ(log.capture->count("the script failed: precompiled chunks are refused"), 1u)
        << log.capture->text();

    // A click while a chain runs starts nothing.
    log.capture->clear();
    // Nothing polls between the two calls, so the first run is certainly still open when the
    // second is tried, however fast the worker is.
    ASSERT_TRUE(runner.run("print('first')"));
    EXPECT_FALSE(runner.run("print('second')"));
    settle();
    // The refusal comes first: it is logged inside the second call, while the first script's print
    // waits until a poll reads the answer.
    EXPECT_THAT(printed(),
                ElementsAre(p + "refused a script: another server script is still running", p + "first"));
}

// Only the declared events reach the game, each with its declared fields.
TEST_F(ServerScriptRunnerTest, OnlyDeclaredEventsWithTheirFieldsApply)
{
    // Builds a bag in one expression. The type of each value is kept, which matters here: a number
    // and a text under the same key are judged differently.
    const auto bag = [](std::initializer_list<std::pair<const char*, PropertyValue>> entries) {
        DynamicProperty out;
        for (const auto& entry : entries) {
            out.set(entry.first, entry.second);
        }
        return out;
    };
    // NaN is neither below nor above any bound, so a comparison with the limits alone can miss it;
    // hence a case apart from the one with 1e300.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* event;
        DynamicProperty args;
        const char* refusal; // empty: allowed
    };
    // The limits are tried on both sides: a message of 512 bytes passes and one of 513 does not.
    // Coordinates may be doubles or integers, and both stand in the first case. A field that is
    // absent and one that is not declared are both refused, so a bag must fit its event exactly.
    const Case cases[] = {
        {"Move", bag({{"wx", PropertyValue(1200.0)}, {"wy", PropertyValue(Integer(3400))}}), ""},
        {"UI_OpenRankDialog", bag({{"type", PropertyValue("ladder1")}, {"page", PropertyValue(1.0)}}), ""},
        {"UI_ClickInventoryButton", bag({{"ForceOpen", PropertyValue("1")}}), ""},
        {"UI_Announce", bag({{"message", PropertyValue(std::string(512, 'a'))}}), ""},
        {"UI_ForceCloseNpcTalk", DynamicProperty(), ""},
        {"MainCameraChanged",
         bag({{"cmq", PropertyValue(Integer(8))},
              {"cav", PropertyValue(Integer(8))},
              {"cap", PropertyValue(Integer(8))}}),
         "\"MainCameraChanged\" is not an event a server script may fire"},
        {"UI_SetCharState", bag({{"Name", PropertyValue("x")}}),
         "\"UI_SetCharState\" is not an event a server script may fire"},
        {"UI_ClickEntities", DynamicProperty(),
         "\"UI_ClickEntities\" is not an event a server script may fire"},
        {"Move", bag({{"wx", PropertyValue(1e300)}, {"wy", PropertyValue(0.0)}}), "\"wx\" is out of range"},
        {"Move", bag({{"wx", PropertyValue(nan)}, {"wy", PropertyValue(0.0)}}), "\"wx\" is out of range"},
        {"Move", bag({{"wx", PropertyValue("12")}, {"wy", PropertyValue(0.0)}}), "\"wx\" is not a number"},
        {"Move", bag({{"wx", PropertyValue(1.0)}}), "\"wy\" is missing"},
        {"Move",
         bag({{"wx", PropertyValue(1.0)},
              {"wy", PropertyValue(1.0)},
              {"Entities", PropertyValue(Integer(1))}}),
         "\"Entities\" is not a field of \"Move\""},
        {"UI_Announce", bag({{"message", PropertyValue(std::string(513, 'a'))}}),
         "\"message\" is longer than 512 bytes"},
        {"UI_Announce", bag({{"message", PropertyValue(5.0)}}), "\"message\" is not a text"},
        {"UI_ClickInventoryButton", bag({{"ForceOpen", PropertyValue(std::string(17, '1'))}}),
         "\"ForceOpen\" is longer than 16 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        std::string why;
        // An empty refusal means that the check must return true and leave `why` empty. `why` is
        // new for each case, so no earlier message can be taken for this one's.
        EXPECT_EQ(ServerScriptEvents::check(c.event, c.args, why), *c.refusal == 0);
        EXPECT_EQ(why, c.refusal);
    }
    // Through a run: the refused event is one line, the others apply.
    AllEvents game({"MainCameraChanged", "UI_Show_BigMap"});
    // A refused event does not stop the run: the one after it still applies. This differs from
    // going over the event budget, where the whole run is dropped.
    runToEnd("local b = DynamicPropertys() b:setInt('cmq', '8') b:setInt('cav', '8') b:setInt('cap', '8') "
             "Event.fireEvent('MainCameraChanged', b) Event.fireEvent('UI_Show_BigMap', DynamicPropertys())");
    EXPECT_EQ(game.names(), (std::vector<std::string>{"UI_Show_BigMap"}));
    EXPECT_EQ(
        log.capture->count("refused an event of a server script: \"MainCameraChanged\" is not an event"), 1u)
        << log.capture->text();
}

// Answers that do not come from a sound worker: a stand-in program writes them. None applies
// anything, each is one line, and the runner goes on.
TEST_F(ServerScriptRunnerTest, AnswersOutOfShapeApplyNothing)
{
    // Takes a plain char, so that a frame can be given a tag the protocol does not have, such as
    // 'Z'.
    const auto frame = [](char tag, const std::string& payload) {
        std::string out;
        Protocol::append(out, static_cast<Protocol::Tag>(tag), payload);
        return out;
    };
    // The length is given because the name and the bag are separated by a zero byte, at which a
    // plain C string would end: 14 for the name, 1 for the zero, 3 for "DP:".
    const std::string move = frame(Protocol::kEvent, std::string("UI_Show_BigMap\0DP:", 18));
    std::string flood;
    // One event more than a run may make, each of them good by itself, so that only their number
    // can be the reason for the refusal.
    for (int i = 0; i < Protocol::kEventsPerRun + 1; ++i) {
        flood += move;
    }
    std::string huge = frame(Protocol::kPrint, "x");
    // The bytes after the first are overwritten, so the frame announces far more than the single
    // byte it carries.
    huge[1] = huge[2] = huge[3] = '\x7F';
    struct Case {
        const char* what;
        std::string answer;
        int exitCode;
        const char* line;
    };
    // Seven of the nine answers begin with an event that is good in itself. If the runner applied
    // frames as it read them, that event would reach the game before the error was found. The last
    // case is complete to its end and is still dropped, because the exit code counts as part of
    // the answer.
    const Case cases[] = {
        {"more events than the run may", flood + frame(Protocol::kDone, ""), 0,
         "dropped a server script's answer: it made more events than the run may"},
        {"a frame past every bound", move + huge, 0,
         "dropped a server script's answer: a frame of its answer is too large"},
        {"a line with a line break", move + frame(Protocol::kPrint, "one\nline") + frame(Protocol::kDone, ""),
         0, "dropped a server script's answer: a printed line is not one line"},
        {"frames after its end", move + frame(Protocol::kDone, "") + move, 0,
         "dropped a server script's answer: its answer goes on past its end"},
        {"an unknown frame", move + frame('Z', "") + frame(Protocol::kDone, ""), 0,
         "dropped a server script's answer: it answered an unknown frame"},
        {"an event without a name",
         frame(Protocol::kEvent, std::string("\0DP:", 4)) + frame(Protocol::kDone, ""), 0,
         "dropped a server script's answer: an event has no name"},
        {"a bag that does not read",
         frame(Protocol::kEvent, std::string("UI_Show_BigMap\0DP:k|9|str:", 26)) + frame(Protocol::kDone, ""),
         0, "dropped a server script's answer: an event's bag cannot be read"},
        {"no end", move, 0, "dropped a server script's answer: it ends before its end"},
        {"an end but a failing exit", move + frame(Protocol::kDone, ""), 1,
         "dropped a server script's answer: it ends before its end"},
    };
    AllEvents game({"UI_Show_BigMap"});
    int number = 0;
    std::vector<std::string> written;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A program of its own for each answer: a worker may be started before it is used.
        const std::string program = ::testing::TempDir() + "stand-in-worker-" + std::to_string(++number);
        // Noted before the files are made, so the clean-up below covers them all.
        written.push_back(program);
        {
            // The block closes both files before the program is started: the answer must be on
            // disk by then, and Linux refuses to execute a file that is still open for writing.
            std::ofstream answer(program + ".answer", std::ios::binary);
            answer << c.answer;
            // The first cat reads the request to its end, so the runner can finish writing it;
            // only then does the program answer and exit with the chosen code.
            std::ofstream script(program);
            script << "#!/bin/sh\n/bin/cat >/dev/null\n/bin/cat '" << program << ".answer'\nexit "
                   << c.exitCode << "\n";
        }
        ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
        ServerScriptRunner::setProgram(program);
        log.capture->clear();
        runToEnd("print(1)");
        // Checked within the loop without clearing, as nothing may arrive in any of the cases.
        EXPECT_TRUE(game.received.empty());
        EXPECT_EQ(log.capture->count(c.line), 1u) << log.capture->text();
        // The refusal is the only line: in the case with a bad print frame, not even a part of the
        // printed text gets into the log.
        EXPECT_EQ(printed().size(), 1u) << log.capture->text();
    }
    for (const std::string& program : written) {
        std::remove((program + ".answer").c_str());
        std::remove(program.c_str());
    }
    // The real worker again: the runner goes on.
    ServerScriptRunner::setProgram(QOR_SCRIPT_WORKER);
    log.capture->clear();
    runToEnd("print('still here')");
    EXPECT_TRUE(log.capture->contains(std::string(ServerScriptRunner::kLogPrefix) + "still here"));
}

// The worker started by hand, as the runner starts it, with a request it reads; what it
// answers and how it ends.
struct WorkerRun {
    // The bytes as they came, not parsed, so that a test can compare them with frames it builds
    // itself.
    std::string answer;
    // As waitpid fills it in: it has to be read through WIFEXITED, WIFSIGNALED and their like, and
    // is not the exit code itself.
    int status = 0;
};

// `filterFirst`: the child puts a filter of its own on itself before it becomes the worker,
// which forbids setting another: the worker's own then cannot be set.
WorkerRun startWorker(const std::vector<std::string>& arguments, bool filterFirst = false)
{
    // The three frames that make a request: the script, the number of events it may fire, and the
    // end.
    std::string request;
    Protocol::append(request, Protocol::kScript, "print(1)");
    Protocol::append(request, Protocol::kEventBudget, "16");
    Protocol::append(request, Protocol::kEnd, "");
    int pair[2];
    // Both ends close themselves on exec. The copies that dup2 makes do not carry that flag, so
    // the worker keeps just its standard input and output.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // Filled before the fork, so the child has nothing to allocate. The pointers borrow the
    // caller's strings, which live until this function returns.
    std::vector<char*> argv{const_cast<char*>(QOR_SCRIPT_WORKER)};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pair[1], 0);
        ::dup2(pair[1], 1);
        // A filter stays in force across execve, so the worker inherits it. Both ways of setting
        // one are made to fail, the seccomp call and prctl with PR_SET_SECCOMP. Other uses of
        // prctl stay open, as the worker makes one when it starts.
        if (filterFirst) {
            scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
            seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(seccomp), 0);
            seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(prctl), 1,
                             SCMP_A0(SCMP_CMP_EQ, PR_SET_SECCOMP));
            // 99 here and 98 after a failed exec are not among the worker's own exit codes, so a
            // broken set-up cannot be taken for its answer.
            if (seccomp_load(ctx) != 0) {
                ::_exit(99);
            }
        }
        // The worker gets an empty environment and must not depend on any variable.
        char* envp[] = {nullptr};
        ::execve(argv[0], argv.data(), envp);
        ::_exit(98);
    }
    ::close(pair[1]);
    WorkerRun run;
    // The whole request goes in one write. Shutting down the writing side after it gives the
    // worker its end of input; without that it would go on waiting for more.
    EXPECT_EQ(::write(pair[0], request.data(), request.size()), static_cast<ssize_t>(request.size()));
    ::shutdown(pair[0], SHUT_WR);
    char piece[4096];
    // Reads until the worker's end is closed, which its exit does. This works because the parent
    // has closed its own copy of that end; otherwise the loop would wait for ever. The process is
    // collected only afterwards.
    for (ssize_t n; (n = ::read(pair[0], piece, sizeof piece)) > 0;) {
        run.answer.append(piece, static_cast<std::size_t>(n));
    }
    ::close(pair[0]);
    ::waitpid(pid, &run.status, 0);
    return run;
}

TEST(ScriptWorker, AForbiddenSystemCallEndsIt)
{
    // The names are those tryForbidden knows. One it does not know would make no call and the
    // worker would exit normally, so a new case has to be added in both places.
    for (const char* call : {"open", "socket", "fork", "exec", "kill", "mmap-exec", "write-other"}) {
        SCOPED_TRACE(call);
        const WorkerRun run = startWorker({"--after-filter", call});
        // A call that got through would end in a normal exit and an answer naming it, which is why
        // the answer is shown when this fails.
        ASSERT_TRUE(WIFSIGNALED(run.status)) << run.answer;
        // SIGSYS is the signal with which the kernel ends a process for a call its filter forbids;
        // death by another signal would mean that something else went wrong.
        EXPECT_EQ(WTERMSIG(run.status), SIGSYS);
        EXPECT_EQ(run.answer, "");
    }
    // What it may do, it does.
    const WorkerRun fine = startWorker({});
    // The counterpart: a filter that forbade too much would pass all the cases above, so an
    // ordinary run under the same filter has to succeed.
    ASSERT_TRUE(WIFEXITED(fine.status));
    EXPECT_EQ(WEXITSTATUS(fine.status), 0);
    std::string expected;
    Protocol::append(expected, Protocol::kPrint, "1");
    Protocol::append(expected, Protocol::kDone, "");
    // Compared as a whole: one printed line, the end, and not a byte besides.
    EXPECT_EQ(fine.answer, expected);
}

TEST(ScriptWorker, WithoutItsFilterItRunsNoScript)
{
    const WorkerRun run = startWorker({}, true);
    ASSERT_TRUE(WIFEXITED(run.status));
    // 4 is the worker's kNoFilter. It leaves before it reads the request, so the script waiting on
    // its input is not even parsed.
    EXPECT_EQ(WEXITSTATUS(run.status), 4);
    EXPECT_THAT(run.answer, HasSubstr("the system-call filter could not be set"));
    // No print frame, so the script did not run. The search covers the failure text as well, which
    // therefore must not contain the byte used as the print tag.
    EXPECT_EQ(run.answer.find(Protocol::kPrint), std::string::npos);
}

} // namespace
