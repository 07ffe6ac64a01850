// The server scripts' Lua state: what it holds and leaves out, the game's API in it, and the
// hostile scripts that must end within its bounds with the state still working.
#include "ServerScriptState.h"

#include "EventManager.h"
#include "GUIScriptModule.h"
#include "LuaEvent.h"
#include "RootTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <lua.hpp>

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;

// The process's peak resident memory so far, in KiB.
long peakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string field;
    while (status >> field) {
        if (field == "VmHWM:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return 0;
}

int collect(lua_State*, const void* piece, std::size_t size, void* out)
{
    static_cast<std::string*>(out)->append(static_cast<const char*>(piece), size);
    return 0;
}

std::string precompiled(const char* source)
{
    lua_State* L = luaL_newstate();
    std::string bytes;
    if (luaL_loadstring(L, source) == 0) {
        lua_dump(L, &collect, &bytes);
    }
    lua_close(L);
    return bytes;
}

struct Recorder : SafeSubscriber {
    explicit Recorder(const std::string& eventName) { subscribeEvent(eventName, &Recorder::record); }
    int record(const std::string&, const DynamicProperty& args)
    {
        received.push_back(args);
        return 0;
    }
    std::vector<DynamicProperty> received;
};

class ServerScriptStateTest : public ::testing::Test {
protected:
    std::string global(const char* name) const
    {
        lua_State* L = state->luaState();
        lua_getglobal(L, name);
        const char* text = lua_tostring(L, -1);
        const std::string out = text ? text : "nil";
        lua_pop(L, 1);
        return out;
    }
    std::string eval(const std::string& expression)
    {
        if (!state->run("evalResult = tostring(" + expression + ")")) {
            return "(failed)";
        }
        return global("evalResult");
    }
    std::vector<std::string> failures() const { return log.starting("[LuaServer]\tthe script failed: "); }

    TestLog log;
    EventManager events;
    LuaEvent bridge;
    std::unique_ptr<ServerScriptState> state = std::make_unique<ServerScriptState>();
};

TEST_F(ServerScriptStateTest, HoldsTheGamesScriptApiAndNothingElse)
{
    struct Case {
        const char* expression;
        const char* value;
    };
    const Case cases[] = {
        // No way out of the game, no lasting code, none of the GUI.
        {"io", "nil"},
        {"os", "nil"},
        {"package", "nil"},
        {"debug", "nil"},
        {"require", "nil"},
        {"module", "nil"},
        {"dofile", "nil"},
        {"loadfile", "nil"},
        {"newproxy", "nil"},
        {"getfenv", "nil"},
        {"setfenv", "nil"},
        {"collectgarbage", "nil"},
        {"gcinfo", "nil"},
        {"coroutine", "nil"},
        {"string.dump", "nil"},
        {"CEGUI", "nil"},
        {"Event.subscribe", "nil"},
        // No metatable to write a finalizer into.
        {"getmetatable('')", "false"},
        {"getmetatable(DynamicPropertys())", "false"},
        {"DynamicPropertys().__index", "nil"},
        {"DynamicPropertys().__gc", "nil"},
        // What scripts have.
        {"type(DynamicPropertys)", "function"},
        {"type(dp_pairs)", "function"},
        {"type(isSelfChar)", "function"},
        {"type(Event.fireEvent)", "function"},
        {"type(Event.isQuestExists)", "function"},
        {"type(Kest.doSelect)", "function"},
        {"type(loadstring)", "function"},
        {"type(pcall)", "function"},
        {"table.concat({1, 2}, '-')", "1-2"},
        {"math.floor(2.5)", "2"},
        {"('abc'):upper()", "ABC"},
        {"string.rep('ab', 3)", "ababab"},
        {"select(2, ('key=value'):match('(%w+)=(%w+)'))", "value"},
        {"select(2, string.gsub(string.rep('a b ', 500), '%s+', '_'))", "1000"},
        {"string.find('a+b', '+', 1, true)", "2"},
        {"loadstring('return 6 * 7')()", "42"},
        // xpcall as before for scripts that end: the handler sees the error, and results pass.
        {"select(2, xpcall(function() error('boom', 0) end, function(m) return 'handled ' .. m end))",
         "handled boom"},
        {"select(2, xpcall(function() return 'fine' end, print))", "fine"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eval(c.expression), c.value) << c.expression;
    }
    int words = 0;
    ASSERT_TRUE(state->run("words = 0 for w in string.gmatch('GameMainRoot/SystemControlBar/btQuestNew', "
                           "'[^/]+') do words = words + 1 end"));
    words = std::stoi(global("words"));
    EXPECT_EQ(words, 3);

    // Precompiled chunks, as the script's text or through loadstring.
    const std::string chunk = precompiled("compiledRan = true");
    EXPECT_FALSE(state->run(chunk));
    lua_pushlstring(state->luaState(), chunk.data(), chunk.size());
    lua_setglobal(state->luaState(), "chunk");
    EXPECT_EQ(eval("select(2, loadstring(chunk))"), Kest::GUIScriptModule::kPrecompiledRefused);
    EXPECT_EQ(global("compiledRan"), "nil");
}

TEST_F(ServerScriptStateTest, TheGamesApiReachesTheGame)
{
    bridge.questTable["Done quest"] = true;
    Recorder recorder("Test_FromServer");
    ASSERT_TRUE(state->run(R"lua(
local b = DynamicPropertys()
b:setInt("id", "9007199254740993")
b:setString("name", "Ann")
Event.fireEvent("Test_FromServer", b)
local keys = {}
for k, v in dp_pairs(b) do keys[#keys + 1] = k .. "=" .. v end
walked = table.concat(keys, " ")
known, finished = Event.isQuestExists("Done quest")
known, finished = tostring(known), tostring(finished)
self = tostring(isSelfChar("id", b))
)lua"));
    ASSERT_EQ(recorder.received.size(), 1u);
    EXPECT_EQ(recorder.received[0].get("id").getInteger(), 9007199254740993LL);
    EXPECT_EQ(global("walked"), "id=9007199254740993 name=Ann");
    EXPECT_EQ(global("known"), "true");
    EXPECT_EQ(global("finished"), "true");
    EXPECT_EQ(global("self"), "false");

    // print: one log line, its arguments tab-separated, cut at its bound.
    ASSERT_TRUE(state->run("print(1, 'two', nil) print(string.rep('x', 5000))"));
    const std::vector<std::string> printed = log.starting("[LuaServer]\t");
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[0], "[LuaServer]\t1\ttwo\tnil");
    EXPECT_EQ(printed[1], "[LuaServer]\t" + std::string(ServerScriptState::kPrintBytes, 'x') + "...");

    // Kest.doSelect hands one string on; the owner's commands may start scripts in turn, as
    // deep as the state allows.
    std::vector<std::string> selected;
    state->setSelect([&](const std::string& command) {
        selected.push_back(command);
        state->run(command);
    });
    ASSERT_TRUE(state->run("depth = 0 again = 'depth = depth + 1 Kest.doSelect(again)' "
                           "Kest.doSelect(again) Kest.doSelect('x', 'y') Kest.doSelect(5)"));
    EXPECT_EQ(global("depth"), std::to_string(ServerScriptState::kNesting - 1));
    EXPECT_EQ(selected.size(), static_cast<std::size_t>(ServerScriptState::kNesting));
    EXPECT_EQ(
        log.starting("[LuaServer]\trefused a script: scripts started by scripts go 4 deep at most").size(),
        1u);
}

// What a bag holds counts against the state's memory while the bag lives.
TEST_F(ServerScriptStateTest, BagsAreChargedWhileTheyLive)
{
    ASSERT_EQ(state->limits().charged(), 0u);
    ASSERT_TRUE(state->run("kept = DynamicPropertys() kept:setString('k', string.rep('x', 100000))"));
    const std::size_t one = state->limits().charged();
    EXPECT_GE(one, 100000u);
    EXPECT_LT(one, 101000u);
    // The same key again replaces; a shorter value gives back the difference.
    ASSERT_TRUE(state->run("kept:setString('k', string.rep('y', 100000)) kept:setString('k', 'short')"));
    EXPECT_LT(state->limits().charged(), 1000u);
    ASSERT_TRUE(state->run("copy = DynamicPropertys(kept:marshalingByteArray()) kept:remove('k')"));
    EXPECT_GT(state->limits().charged(), 0u);
    EXPECT_LT(state->limits().charged(), 1000u);
    ASSERT_TRUE(state->run("kept = nil copy = nil"));
    lua_gc(state->luaState(), LUA_GCCOLLECT, 0);
    EXPECT_EQ(state->limits().charged(), 0u);
}

// The owner goes while its script runs (an event the script fires ends the game): the run
// ends as it would have, and the state goes after it.
TEST_F(ServerScriptStateTest, TheOwnerMayGoWhileItsScriptRuns)
{
    struct Ender : SafeSubscriber {
        explicit Ender(std::unique_ptr<ServerScriptState>& owner) : owner(owner)
        {
            subscribeEvent("Test_EndGame", &Ender::end);
        }
        int end(const std::string&, const DynamicProperty&)
        {
            owner.reset();
            return 0;
        }
        std::unique_ptr<ServerScriptState>& owner;
    } ender(state);
    bool selected = false;
    state->setSelect([&](const std::string&) { selected = true; });
    ServerScriptState* running = state.get();
    EXPECT_TRUE(running->run("Event.fireEvent('Test_EndGame', DynamicPropertys()) "
                             "local b = DynamicPropertys() b:setString('k', 'v') Kest.doSelect('after')"));
    EXPECT_EQ(state, nullptr);
    EXPECT_FALSE(selected);
}

// Each hostile script ends within the state's bounds, says why in one line, and leaves the
// state working.
TEST_F(ServerScriptStateTest, HostileScriptsEndWithinTheirBoundsAndTheStateGoesOn)
{
    const std::string stopped = "[LuaServer]\tstopped a script: it ";
    struct Hostile {
        const char* what;
        const char* script;
        // A part of the log line that ends it.
        std::string line;
        // Another line that may end it instead: the bound met first where two are near.
        std::string orLine = {};
    };
    const Hostile hostiles[] = {
        {"a loop", "while true do end", stopped + "ran"},
        {"xpcall's handler that loops",
         "xpcall(function() while true do end end, function() while true do end end)", stopped + "ran"},
        {"a pattern that backtracks", "string.find(string.rep('a', 40), string.rep('a*', 40) .. 'b')",
         "string.find: the pattern could take too long on a subject of 40 bytes"},
        {"the same through a method", "local s = string.rep('a', 40) s:match(string.rep('a-', 40) .. 'b')",
         "string.match: the pattern could take too long on a subject of 40 bytes"},
        {"gsub over a long subject", "string.gsub(string.rep('a', 100000), '(a*)(a*)(a*)b', '')",
         "string.gsub: the pattern could take too long on a subject of 100000 bytes"},
        {"string.rep of nothing", "string.rep('', 2^31 - 1)",
         "string.rep: the result would pass 1048576 bytes"},
        {"string.rep past its bytes", "string.rep('abc', 2^20)",
         "string.rep: the result would pass 1048576 bytes"},
        {"a finalizer for bags",
         "rawset(getmetatable(DynamicPropertys()), '__gc', function() while true do end end)",
         "bad argument #1 to 'rawset' (table expected, got boolean)"},
        {"a finalizer through a bag's own fields",
         "rawset(DynamicPropertys().__index, '__gc', function() while true do end end)",
         "bad argument #1 to 'rawset' (table expected, got nil)"},
        {"a finalizer for strings", "rawset(getmetatable(''), '__gc', function() while true do end end)",
         "bad argument #1 to 'rawset' (table expected, got boolean)"},
        {"CEGUI's bindings", "CEGUI.WindowManager:getSingleton():createWindow('NoSuchType')",
         "attempt to index global 'CEGUI' (a nil value)"},
        {"a lasting handler", "function h() while true do end end Event.subscribe('PacketReceived', 'h')",
         "attempt to call field 'subscribe' (a nil value)"},
        {"a coroutine", "coroutine.wrap(function() while true do end end)()",
         "attempt to index global 'coroutine' (a nil value)"},
        // Growing a table to the cap takes about 130 ms here, most of it page faults, and over
        // 300 ms in the sanitizer's build: there the clock can stop it first.
        {"a table that grows", "local t = {} local i = 0 while true do i = i + 1 t[i] = i end",
         stopped + "asked for more memory than the 16 MiB", stopped + "ran longer than its 250 ms"},
        {"bags that hold what the heap does not",
         "local s = string.rep('x', 2^20) s = table.concat({s, s, s, s, s, s, s, s}) local t = {} "
         "for i = 1, 4 do local b = DynamicPropertys() b:setString('k', s) t[i] = b end",
         stopped + "asked for more memory than the 16 MiB"},
        {"events without end", "for i = 1, 1000 do Event.fireEvent('Test_Flood', DynamicPropertys()) end",
         "Event.fireEvent: a server script may fire at most 16 events in one run"},
        {"a loop of long library calls",
         "local t = {} for i = 1, 100000 do t[i] = (i * 7919) % 100003 end while true do table.sort(t) end",
         stopped + "ran longer than its 250 ms"},
    };
    Recorder flood("Test_Flood");
    std::cout << "| script | wall ms | state peak KiB | process peak growth KiB |\n";
    for (const Hostile& hostile : hostiles) {
        SCOPED_TRACE(hostile.what);
        log.capture->clear();
        const_cast<Kest::LuaLimits&>(state->limits()).resetPeak();
        const long residentBefore = peakResidentKiB();
        const auto start = std::chrono::steady_clock::now();
        const bool ran = state->run(hostile.script);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const long grown = peakResidentKiB() - residentBefore;
        std::cout << "| " << hostile.what << " | " << ms << " | " << (state->limits().peak() >> 10) << " | "
                  << grown << " |" << std::endl;
        EXPECT_FALSE(ran);
        EXPECT_EQ(log.capture->count(hostile.line) +
                      (hostile.orLine.empty() ? 0u : log.capture->count(hostile.orLine)),
                  1u)
            << log.capture->text();
        // Within the time budget of its thread, on a machine busy with other work too.
        EXPECT_LT(ms, 1500.0);
        EXPECT_LE(state->limits().peak(), ServerScriptState::kBudget.memory);
        // The state goes on, and what the script left is gone or given back.
        EXPECT_EQ(eval("1 + 1"), "2");
        EXPECT_LT(state->limits().used(), std::size_t{2} << 20);
    }
    EXPECT_EQ(flood.received.size(), static_cast<std::size_t>(ServerScriptState::kEventsPerRun));

    // A flood of lines: so many, then one line that says so.
    log.capture->clear();
    EXPECT_TRUE(state->run("for i = 1, 5000 do print(i) end"));
    EXPECT_EQ(log.starting("[LuaServer]\t").size(), 101u);
    EXPECT_EQ(log.capture->count("[LuaServer]\tprint: no more lines from this run"), 1u);
}

} // namespace
