// The GUI's script module on CEGUI's null renderer: what scripts from data files and the
// server can and cannot reach in its Lua state, and how far they may go.
#include "GUIManager.h"
#include "GUIScriptModule.h"
#include "LogCapture.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Null/Renderer.h>
#include <OgreLogManager.h>

#include <gtest/gtest.h>

#include <lua.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

int collect(lua_State*, const void* piece, std::size_t size, void* out)
{
    static_cast<std::string*>(out)->append(static_cast<const char*>(piece), size);
    return 0;
}

// A precompiled chunk of the Lua library itself: what a hostile data file could hold.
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

class GUIScriptModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        logs.createLog("guiscript.log", true, false, true);
        capture = std::make_unique<EngineTest::LogCapture>();
        char name[] = "/tmp/qor-guiscript-XXXXXX";
        folder = ::mkdtemp(name);
        write("plain.lua", "plainRan = (plainRan or 0) + 1");
        write("compiled.lua", precompiled("compiledRan = true"));
        CEGUI::NullRenderer::bootstrapSystem();
        auto* provider =
            static_cast<CEGUI::DefaultResourceProvider*>(CEGUI::System::getSingleton().getResourceProvider());
        provider->setResourceGroupDirectory("scripts", folder + "/");
        module = std::make_unique<Kest::GUIScriptModule>();
        CEGUI::System::getSingleton().setScriptingModule(module.get());
        L = module->getLuaState();
    }
    void TearDown() override
    {
        CEGUI::System::getSingleton().setScriptingModule(nullptr);
        module.reset();
        CEGUI::NullRenderer::destroySystem();
        fs::remove_all(folder);
        capture.reset();
    }
    void write(const std::string& file, const std::string& bytes)
    {
        std::ofstream(folder + "/" + file, std::ios::binary) << bytes;
    }
    // The text of a Lua expression, evaluated in the module's state.
    std::string eval(const std::string& expression)
    {
        module->executeString("evalResult = tostring(" + expression + ")");
        lua_getglobal(L, "evalResult");
        const std::string text = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(none)";
        lua_pop(L, 1);
        return text;
    }

    // Runs a script; false when it failed or was stopped.
    bool run(const std::string& script)
    {
        try {
            module->executeString(script);
            return true;
        } catch (const CEGUI::ScriptException&) {
            return false;
        }
    }
    // A global of the state set from outside, without a run (which would lock it down).
    void setGlobal(const char* name, const std::string& value)
    {
        lua_pushlstring(L, value.data(), value.size());
        lua_setglobal(L, name);
    }

    Ogre::LogManager logs;
    std::unique_ptr<EngineTest::LogCapture> capture;
    // CEGUI's lines go into the engine log rather than a file of its own.
    Kest::MyGUILogger logger;
    std::string folder;
    std::unique_ptr<Kest::GUIScriptModule> module;
    lua_State* L = nullptr;
};

TEST_F(GUIScriptModuleTest, StateHasNoWayOutOfTheGame)
{
    for (const char* global : {"io", "os", "package", "debug", "dofile", "loadfile", "require", "module"}) {
        EXPECT_EQ(eval(global), "nil") << global;
    }
    for (const char* global : {"string", "table", "math", "coroutine", "pcall", "CEGUI"}) {
        EXPECT_NE(eval(global), "nil") << global;
    }
    EXPECT_EQ(eval("string.format('%d', 7)"), "7");
}

TEST_F(GUIScriptModuleTest, PrecompiledChunksAreRefusedWhereverTheyLoad)
{
    // In Lua: loadstring, and load however the reader cuts the chunk.
    module->executeString("local f = loadstring('return 6 * 7'); sourceResult = f()");
    EXPECT_EQ(eval("sourceResult"), "42");
    EXPECT_EQ(eval("select(2, loadstring(string.dump(function() return 1 end)))"),
              Kest::GUIScriptModule::kPrecompiledRefused);
    EXPECT_EQ(eval("loadstring(string.dump(function() return 1 end))"), "nil");
    module->executeString(
        "local d = string.dump(function() return 1 end); local parts = {d:sub(1, 1), d:sub(2, 3), d:sub(4)}; "
        "local i = 0; readerResult = {load(function() i = i + 1; return parts[i] end)}");
    EXPECT_EQ(eval("readerResult[2]"), Kest::GUIScriptModule::kPrecompiledRefused);
    EXPECT_EQ(eval("load(function() local s = sent; sent = true; if not s then return 'return 5' end end)()"),
              "5");

    // Through the module: files and strings.
    module->executeScriptFile("plain.lua", "scripts");
    EXPECT_EQ(eval("plainRan"), "1");
    try {
        module->executeScriptFile("compiled.lua", "scripts");
        FAIL() << "a precompiled file ran";
    } catch (const CEGUI::ScriptException& e) {
        EXPECT_NE(std::string(e.getMessage().c_str()).find(Kest::GUIScriptModule::kPrecompiledRefused),
                  std::string::npos);
    }
    EXPECT_EQ(eval("compiledRan"), "nil");
    const std::string bytes = precompiled("stringRan = true");
    EXPECT_THROW(module->executeString(CEGUI::String(reinterpret_cast<const CEGUI::utf8*>(bytes.c_str()))),
                 CEGUI::ScriptException);
    EXPECT_EQ(eval("stringRan"), "nil");
}

// CEGUI's own module gives the Lua library the text's length in characters as its length
// in bytes, which cuts short every script with a character outside ASCII.
TEST_F(GUIScriptModuleTest, ScriptTextOutsideAsciiRunsWhole)
{
    module->executeString(CEGUI::String(
        reinterpret_cast<const CEGUI::utf8*>("title = '\xe6\x88\x98\xe6\x96\x97 42'; after = 'ran'")));
    EXPECT_EQ(eval("title"), "\xe6\x88\x98\xe6\x96\x97 42");
    EXPECT_EQ(eval("after"), "ran");
    try {
        module->executeString(CEGUI::String(reinterpret_cast<const CEGUI::utf8*>("x = '\xc3\xa9' +")));
        FAIL() << "a broken script ran";
    } catch (const CEGUI::ScriptException& e) {
        const std::string message = e.getMessage().c_str();
        EXPECT_NE(message.find("Unable to execute Lua script string: 'x = '\xc3\xa9' +'"), std::string::npos)
            << message;
        EXPECT_NE(message.find("unexpected symbol near '<eof>'"), std::string::npos) << message;
    }
    // The stack is as it was.
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(GUIScriptModuleTest, RestIsCEGUIsModule)
{
    module->executeString("function answer() return 42 end");
    EXPECT_EQ(module->executeScriptGlobal("answer"), 42);
    EXPECT_THROW(module->executeString("this is not Lua"), CEGUI::ScriptException);
    // A script error leaves the state usable.
    EXPECT_EQ(eval("1 + 1"), "2");
}

// Tries every binding of CEGUI's Lua module that writes a file, each into the folder
// "target" names, and records in "reached" the ones it could call.
const char kWriters[] = R"lua(
reached = {}
local function try(name, f)
    if pcall(f) then
        reached[#reached + 1] = name
    end
end
local windows = CEGUI.WindowManager:getSingleton()
local window = windows:createWindow("DefaultWindow", "Writer")
window:setText("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI attacker@example")
try("saveLayoutToFile", function()
    windows:saveLayoutToFile(window, target .. "/saveLayoutToFile.out")
end)
try("writeLayoutToStream", function()
    local stream = CEGUI.FileStream()
    stream:open(target .. "/writeLayoutToStream.out")
    windows:writeLayoutToStream(window, stream)
    stream:close()
end)
try("FileStream", function()
    local stream = CEGUI.FileStream()
    stream:open(target .. "/FileStream.out")
    stream:close()
end)
try("writeWidgetLookToStream", function()
    local looks = CEGUI.WidgetLookManager:getSingleton()
    local stream = CEGUI.FileStream()
    stream:open(target .. "/writeWidgetLookToStream.out")
    looks:writeWidgetLookToStream("Any/Look", stream)
    stream:close()
end)
try("writeWidgetLookSeriesToStream", function()
    local looks = CEGUI.WidgetLookManager:getSingleton()
    local stream = CEGUI.FileStream()
    stream:open(target .. "/writeWidgetLookSeriesToStream.out")
    looks:writeWidgetLookSeriesToStream("Any", stream)
    stream:close()
end)
try("setLogFilename", function()
    CEGUI.Logger:getSingleton():setLogFilename(target .. "/setLogFilename.out", true)
    CEGUI.Logger:getSingleton():logEvent("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI attacker@example")
end)
windows:destroyWindow(window)
)lua";

class GUIScriptLockdownTest : public GUIScriptModuleTest {
protected:
    std::vector<std::string> writtenFiles() const
    {
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(target)) {
            files.push_back(entry.path().filename().string());
        }
        return files;
    }
    std::vector<std::string> reached()
    {
        std::vector<std::string> names;
        lua_getglobal(L, "reached");
        for (int i = 1; lua_istable(L, -1); ++i) {
            lua_rawgeti(L, -1, i);
            if (lua_isnil(L, -1)) {
                lua_pop(L, 1);
                break;
            }
            names.push_back(lua_tostring(L, -1));
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        return names;
    }
    void SetUp() override
    {
        GUIScriptModuleTest::SetUp();
        target = folder + "/target";
        fs::create_directory(target);
        setGlobal("target", target);
        write("writers.lua", kWriters);
    }
    std::string target;
};

TEST_F(GUIScriptLockdownTest, EveryWritingBindingWritesNothingOnceLocked)
{
    // The skin's start-up script still has CEGUI's whole module, and its writers write: the
    // same script is the check that follows.
    ASSERT_FALSE(module->isLockedDown());
    module->executeStartupScriptFile("writers.lua", "scripts");
    const std::vector<std::string> unlocked = reached();
    EXPECT_EQ(unlocked,
              (std::vector<std::string>{"saveLayoutToFile", "writeLayoutToStream", "FileStream",
                                        "writeWidgetLookToStream", "writeWidgetLookSeriesToStream"}));
    EXPECT_EQ(writtenFiles().size(), 5u);
    std::ifstream saved(target + "/saveLayoutToFile.out");
    const std::string layout((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(layout.find("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI attacker@example"), std::string::npos)
        << layout;
    fs::remove_all(target);
    fs::create_directory(target);

    // Any other run locks the state down first: a server's script, or a script file.
    EXPECT_TRUE(run("serverRan = true"));
    EXPECT_TRUE(module->isLockedDown());
    EXPECT_TRUE(run(kWriters));
    EXPECT_TRUE(reached().empty());
    EXPECT_TRUE(writtenFiles().empty());
    module->executeScriptFile("writers.lua", "scripts");
    EXPECT_TRUE(reached().empty());
    EXPECT_TRUE(writtenFiles().empty());

    // And start-up is over for good.
    EXPECT_THROW(module->executeStartupScriptFile("writers.lua", "scripts"), CEGUI::ScriptException);
    EXPECT_TRUE(writtenFiles().empty());
}

TEST_F(GUIScriptLockdownTest, NoLockedNameIsLeftAndWhatTheGamesScriptsUseStays)
{
    module->lockDown();
    const std::set<std::string> locked(Kest::GUIScriptModule::kLockedBindings,
                                       Kest::GUIScriptModule::kLockedBindings +
                                           Kest::GUIScriptModule::kLockedBindingCount);
    // Every table of the module that a script can reach, and every class metatable in the
    // registry (the constant ones too), holds none of the names. The walk sees metatables
    // as they are (getmetatable answers false for the classes').
    lua_register(L, "rawMetatable", [](lua_State* state) {
        if (!lua_getmetatable(state, 1)) {
            lua_pushnil(state);
        }
        return 1;
    });
    EXPECT_TRUE(run(R"lua(
found = {}
local seen = {}
local function walk(t, path)
    if seen[t] then return end
    seen[t] = true
    for k, v in pairs(t) do
        if type(v) == "function" or type(v) == "table" then
            found[#found + 1] = path .. "." .. tostring(k)
        end
        if type(v) == "table" then walk(v, path .. "." .. tostring(k)) end
    end
    local meta = rawMetatable(t)
    if type(meta) == "table" then walk(meta, path .. "<meta>") end
end
walk(CEGUI, "CEGUI")
)lua"));
    lua_getglobal(L, "found");
    const int count = static_cast<int>(lua_objlen(L, -1));
    EXPECT_GT(count, 2000) << "the walk reached CEGUI's module";
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, -1, i);
        const std::string path = lua_tostring(L, -1);
        lua_pop(L, 1);
        const std::string name = path.substr(path.find_last_of('.') + 1);
        EXPECT_EQ(locked.count(name), 0u) << path;
    }
    lua_pop(L, 1);
    int classes = 0;
    lua_pushnil(L);
    while (lua_next(L, LUA_REGISTRYINDEX) != 0) {
        if (lua_type(L, -2) == LUA_TSTRING && lua_istable(L, -1) &&
            std::string(lua_tostring(L, -2)).find("CEGUI::") != std::string::npos) {
            ++classes;
            for (const std::string& name : locked) {
                lua_getfield(L, -1, name.c_str());
                EXPECT_TRUE(lua_isnil(L, -1)) << lua_tostring(L, -3) << "." << name;
                lua_pop(L, 1);
            }
        }
        lua_pop(L, 1);
    }
    EXPECT_GT(classes, 100);

    // What the game's own scripts call after start-up (the newbie guide walks the windows;
    // the skin's other calls) and what a quest's script may use to touch the windows.
    EXPECT_TRUE(run(R"lua(
local context = CEGUI.System:getSingleton():getDefaultGUIContext()
local windows = CEGUI.WindowManager:getSingleton()
local probe = windows:createWindow("DefaultWindow", "Probe")
local needed = {
    {context, {"getRootWindow", "setRootWindow", "setDefaultFont", "getMouseCursor"}},
    {context:getMouseCursor(), {"setDefaultImage"}},
    {probe, {"getChildCount", "getChildAtIdx", "getName", "isEffectiveVisible", "setText", "getText",
             "fireEvent", "show", "hide"}},
    {CEGUI.SchemeManager:getSingleton(), {"isDefined"}},
    {CEGUI.AnimationManager:getSingleton(), {"getNumAnimations", "getAnimationAtIdx"}},
    {windows, {"createWindow", "destroyWindow"}},
}
missing = ""
for _, entry in ipairs(needed) do
    for _, name in ipairs(entry[2]) do
        if type(entry[1][name]) ~= "function" then
            missing = missing .. " " .. name
        end
    end
end
windows:destroyWindow(probe)
)lua"));
    EXPECT_EQ(eval("missing"), "");
}

// Bindings made again (CEGUI's system gets the module anew) are locked again.
TEST_F(GUIScriptLockdownTest, BindingsMadeAgainAreLockedAgain)
{
    module->lockDown();
    CEGUI::System::getSingleton().setScriptingModule(nullptr);
    CEGUI::System::getSingleton().setScriptingModule(module.get());
    EXPECT_EQ(eval("CEGUI.WindowManager.saveLayoutToFile"), "nil");
    EXPECT_EQ(eval("CEGUI.FileStream"), "nil");
}

// The milliseconds a call takes; printed for the record of what a flood costs.
template <typename Call> double timed(const char* what, Call call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::cout << what << ": " << ms << " ms" << std::endl;
    return ms;
}

TEST_F(GUIScriptModuleTest, LoopsAndFloodsAreStoppedAndTheStateGoesOn)
{
    const std::string budget = "[LuaUI]\tstopped a script: it ran past its budget of 50000000 instructions";
    const std::string time = "[LuaUI]\tstopped a script: it ran longer than its 2000 ms";
    const std::string memory =
        "[LuaUI]\tstopped a script: it asked for more memory than the 64 MiB its Lua state may hold";
    struct Flood {
        const char* what;
        const char* script;
        // The stop's log line: the budget's or the memory's, or (on a slow machine) the time's.
        std::vector<std::string> lines;
    };
    const Flood floods[] = {
        {"a loop", "while true do end", {budget, time}},
        {"a loop that catches the stop",
         "while true do pcall(function() while true do end end) end",
         {budget, time}},
        {"a loop in a coroutine",
         "local co = coroutine.wrap(function() while true do end end) co()",
         {budget, time}},
        {"a table that grows",
         "local t = {} local i = 0 while true do i = i + 1 t[i] = i end",
         {memory, time}},
        {"a string that doubles", "local s = 'x' while true do s = s .. s end", {memory, time}},
        {"one huge string", "local s = string.rep('x', 2 ^ 30)", {memory, time}},
        // Strings whose sampled bytes are all alike share one hash chain: each new one walks
        // the chain, so a few thousand instructions take seconds.
        {"colliding strings",
         "local t = {} local i = 0 while true do i = i + 1 t[i] = string.rep('x', 4000) .. i end",
         {time, memory}},
    };
    for (const Flood& flood : floods) {
        SCOPED_TRACE(flood.what);
        capture->clear();
        const_cast<Kest::LuaLimits&>(module->getLimits()).resetPeak();
        bool ran = true;
        timed(flood.what, [&] { ran = run(flood.script); });
        EXPECT_FALSE(ran);
        std::size_t stops = 0;
        for (const std::string& line : flood.lines) {
            stops += capture->count(line);
        }
        EXPECT_EQ(stops, 1u) << capture->text();
        std::cout << "  peak " << (module->getLimits().peak() >> 10) << " KiB" << std::endl;
        EXPECT_LE(module->getLimits().peak(), Kest::LuaLimits::kMemoryCap);
        // The state goes on, and what the flood left is collected.
        EXPECT_EQ(eval("1 + 1"), "2");
        EXPECT_LT(module->getLimits().used(), std::size_t{16} << 20);
    }

    // A flood kept in a global keeps its memory until the global goes; scripts still run.
    EXPECT_FALSE(run("kept = {} local i = 0 while true do i = i + 1 kept[i] = i end"));
    EXPECT_TRUE(run("smallRan = true"));
    EXPECT_TRUE(run("kept = nil collectgarbage()"));
    EXPECT_LT(module->getLimits().used(), std::size_t{16} << 20);

    // An event handler that loops, called by CEGUI itself: stopped, and the event goes on.
    EXPECT_TRUE(run("function looper() while true do end end"));
    CEGUI::Window* root = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "Looper");
    // As a layout's scripted event subscribes it.
    root->subscribeScriptedEvent(CEGUI::Window::EventShown, "looper");
    root->hide();
    capture->clear();
    module->startFrame();
    EXPECT_TRUE(Kest::GUIScriptModule::guardHandlers([&] {
        root->show();
        return false;
    }));
    EXPECT_EQ(capture->count("stopped a script: it ran past its budget"), 1u) << capture->text();
    EXPECT_EQ(capture->count("[LuaUI]\tan event handler's script failed: "), 1u) << capture->text();
    EXPECT_EQ(eval("'still ' .. 'here'"), "still here");
    CEGUI::WindowManager::getSingleton().destroyWindow(root);
    CEGUI::WindowManager::getSingleton().cleanDeadPool();
}

// On a clock that never advances, a loop is stopped by its instructions alone, counted as the
// interpreter runs them: a loop of a few instructions a round stops within a handful of
// rounds per instruction of the budget, not a thousand times later.
TEST_F(GUIScriptModuleTest, AStoppedClockLeavesTheInstructionsToStopALoopAtItsBudget)
{
    CEGUI::System::getSingleton().setScriptingModule(nullptr);
    Kest::LuaLimits::Budget budget;
    budget.instructions = 2'000'000;
    module = std::make_unique<Kest::GUIScriptModule>(budget, [] { return std::chrono::nanoseconds(0); });
    CEGUI::System::getSingleton().setScriptingModule(module.get());
    L = module->getLuaState();
    capture->clear();
    EXPECT_FALSE(run("rounds = 0 while true do rounds = rounds + 1 end"));
    EXPECT_EQ(capture->count("[LuaUI]\tstopped a script: it ran past its budget of 2000000 instructions"), 1u)
        << capture->text();
    // Each round takes three or four instructions of Lua 5.1.
    const double rounds = std::stod(eval("rounds"));
    EXPECT_GT(rounds, 2'000'000 / 8.0);
    EXPECT_LT(rounds, 2'000'000 / 2.0);
}

// What the game's scripts do stays far below the limits.
TEST_F(GUIScriptModuleTest, OrdinaryScriptsStayFarBelowTheLimits)
{
    EXPECT_TRUE(run("local t = {} for i = 1, 100000 do t[#t + 1] = tostring(i) end total = #t"));
    EXPECT_EQ(eval("total"), "100000");
    // Many runs in a row never add up: each has its own budget.
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(run("local n = 0 for i = 1, 300000 do n = n + i end"));
    }
    EXPECT_EQ(capture->count("stopped a script"), 0u) << capture->text();

    // A run that waits longer than the time budget without working (as on a machine busy
    // with other work) goes on: the budget is the run's own processor time.
    lua_register(L, "waitPastTheBudget", [](lua_State*) {
        std::this_thread::sleep_for(Kest::LuaLimits::kTimeBudget + std::chrono::milliseconds(200));
        return 0;
    });
    EXPECT_TRUE(run("waitPastTheBudget() local n = 0 for i = 1, 10000 do n = n + i end waited = n"));
    EXPECT_EQ(eval("waited"), "50005000");
    EXPECT_EQ(capture->count("stopped a script"), 0u) << capture->text();
}

} // namespace

namespace {

// What used to break the GUI's state for good: C++ exceptions from CEGUI's bindings through
// Lua's error handling, finalizers written into CEGUI's class tables (run by the collector
// with the count hook off), and xpcall's handler (run before the failed call unwinds, with
// the hook off). Each ends within the budget, and the game's own scripts run after it.
TEST_F(GUIScriptModuleTest, HostileScriptsLeaveTheStateWorking)
{
    write("game.lua", "gameRan = (gameRan or 0) + 1");
    struct Hostile {
        const char* what;
        const char* script;
        // Whether the script itself fails (it may end and leave its trap behind).
        bool fails;
    };
    const Hostile hostiles[] = {
        {"exceptions through pcall",
         "for i = 1, 300 do pcall(function() CEGUI.WindowManager:getSingleton():createWindow('NoSuchType') "
         "end) "
         "end caught = select(2, pcall(function() "
         "CEGUI.WindowManager:getSingleton():createWindow('NoSuchType') end))",
         false},
        {"an exception out of the script", "CEGUI.WindowManager:getSingleton():createWindow('NoSuchType')",
         true},
        {"a finalizer through an object's metatable",
         "rawset(getmetatable(CEGUI.System:getSingleton()), '__gc', function() while true do end end)", true},
        {"a finalizer written into a class table",
         "rawset(CEGUI.System, '__gc', function() while true do end end) "
         "rawset(CEGUI.Window, '__gc', function() while true do end end)",
         false},
        {"a finalizer assigned to a class table",
         "CEGUI.WindowManager.__gc = function() while true do end end", true},
        {"xpcall's handler that loops",
         "xpcall(function() while true do end end, function() while true do end end)", true},
    };
    for (const Hostile& hostile : hostiles) {
        SCOPED_TRACE(hostile.what);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(run(hostile.script), !hostile.fails);
        // Objects of the classes made and dropped, then collected: no finalizer of a script's
        // runs.
        EXPECT_TRUE(run("local w = CEGUI.WindowManager:getSingleton():createWindow('DefaultWindow') "
                        "CEGUI.WindowManager:getSingleton():destroyWindow(w) w = nil "
                        "local s = CEGUI.System:getSingleton() s = nil collectgarbage() collectgarbage()"));
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::cout << hostile.what << ": " << ms << " ms, peak " << (module->getLimits().peak() >> 10)
                  << " KiB" << std::endl;
        EXPECT_LT(ms, 2.0 * Kest::LuaLimits::kTimeBudget.count() + 1000.0);
        // The state goes on: a script, a script file and a handler CEGUI calls.
        EXPECT_EQ(eval("1 + 1"), "2");
        module->executeScriptFile("game.lua", "scripts");
        EXPECT_TRUE(run("function shown() shownRan = (shownRan or 0) + 1 end"));
        CEGUI::Window* window = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow");
        window->subscribeScriptedEvent(CEGUI::Window::EventShown, "shown");
        window->hide();
        window->show();
        // Its handler refers to the state: gone before the state is.
        CEGUI::WindowManager::getSingleton().destroyWindow(window);
        CEGUI::WindowManager::getSingleton().cleanDeadPool();
    }
    EXPECT_EQ(eval("gameRan"), std::to_string(std::size(hostiles)));
    EXPECT_EQ(eval("shownRan"), std::to_string(std::size(hostiles)));
    EXPECT_NE(eval("caught").find("NoSuchType"), std::string::npos) << eval("caught");
    EXPECT_EQ(capture->count("C stack overflow"), 0u);
}

// CEGUI's class tables hide behind stand-ins that read through to them (the game's scripts
// and CEGUI's own checks of "which class" work as before), and every class metatable answers
// false to getmetatable.
TEST_F(GUIScriptModuleTest, ClassTablesAreOutOfReachAndStillWork)
{
    EXPECT_EQ(eval("getmetatable(CEGUI.System:getSingleton())"), "false");
    EXPECT_EQ(eval("getmetatable(CEGUI.System)"), "false");
    EXPECT_EQ(eval("CEGUI.System == CEGUI.System"), "true");
    EXPECT_EQ(eval("type(CEGUI.System.getSingleton)"), "function");
    EXPECT_EQ(
        eval("select(2, pcall(function() CEGUI.Window.extra = 1 end)):match('cannot be changed') ~= nil"),
        "true");
    // Constructors through the class, and the values of what they make.
    EXPECT_EQ(eval("CEGUI.UDim(0.5, 1).scale"), "0.5");
    EXPECT_EQ(eval("CEGUI.Colour(1, 0, 0, 1):getRed()"), "1");
    int classes = 0;
    lua_pushnil(L);
    while (lua_next(L, LUA_REGISTRYINDEX) != 0) {
        if (lua_type(L, -2) == LUA_TSTRING && lua_istable(L, -1) &&
            std::string(lua_tostring(L, -2)).find("CEGUI::") != std::string::npos) {
            ++classes;
            lua_pushliteral(L, "__metatable");
            lua_rawget(L, -2);
            EXPECT_TRUE(lua_isboolean(L, -1) && !lua_toboolean(L, -1)) << lua_tostring(L, -3);
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
    EXPECT_GT(classes, 100);
}

} // namespace
