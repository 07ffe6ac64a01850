// The server scripts' Lua state. As in the bindings, no C++ exception leaves a function that
// Lua calls, and no Lua error jumps over a C++ object that needs destroying: C++ work runs in
// functions of its own that catch, and errors are raised once they have returned.

#include "ServerScriptState.h"

#include "EngineLog.h"
#include "GUIScriptModule.h"
#include "LuaBindings.h"

#include <lua.hpp>

#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

using Kest::LuaLimits;

const LuaLimits::Budget ServerScriptState::kBudget{10'000'000, std::chrono::milliseconds(250), 16u << 20};
const char* const ServerScriptState::kLogPrefix = "[LuaServer]\t";

namespace {

// Lines print writes in one run; past them it writes one line that says so, then nothing.
const int kPrintLinesPerRun = 100;
// The longest error text a failed run logs.
const std::size_t kErrorBytes = 1024;

void logLine(const std::string& line, Ogre::LogMessageLevel level = Ogre::LML_NORMAL) noexcept
{
    try {
        Kest::engineLog(ServerScriptState::kLogPrefix + line, level);
    } catch (...) {
        // A log that fails loses the line, not the game.
    }
}

std::string cut(const char* text, std::size_t size, std::size_t most)
{
    return size <= most ? std::string(text, size) : std::string(text, most) + "...";
}

} // namespace

struct ServerScriptState::Core {
    Core();
    ~Core();
    bool run(const std::string& script);
    // Before each event a run fires (Event.fireEvent, Kest.doSelect): empty when it may go.
    std::string mayFire(const char* what);

    LuaLimits limits;
    lua_State* L = nullptr;
    std::function<void(const std::string&)> select;
    int depth = 0;
    int fired = 0;
    int printed = 0;
};

namespace {

ServerScriptState::Core* coreOf(lua_State* L)
{
    return static_cast<ServerScriptState::Core*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// Every kHookInterval instructions, and at every call: a C function may take long in one
// step (a sort, a long string), so the clock is looked at before each. Once a run is
// stopped, every instruction raises the stop, so that no pcall holds it back for long.
void boundsHook(lua_State* L, lua_Debug* ar)
{
    void* data = nullptr;
    lua_getallocf(L, &data);
    auto* limits = static_cast<LuaLimits*>(data);
    const int count = lua_gethookcount(L);
    bool stop = false;
    if (ar->event == LUA_HOOKCOUNT) {
        stop = limits->countInstructions(count);
    } else if (lua_getinfo(L, "S", ar) && ar->what && ar->what[0] == 'C') {
        stop = limits->checkClock();
    } else {
        stop = limits->stopped();
    }
    if (stop) {
        if (count != 1) {
            lua_sethook(L, &boundsHook, LUA_MASKCOUNT | LUA_MASKCALL, 1);
        }
        luaL_error(L, "%s", LuaLimits::kStopped);
    }
    if (count != LuaLimits::kHookInterval) {
        lua_sethook(L, &boundsHook, LUA_MASKCOUNT | LUA_MASKCALL, LuaLimits::kHookInterval);
    }
}

int onPanic(lua_State* L)
{
    const char* message = lua_tostring(L, -1);
    throw std::runtime_error(std::string("Lua error outside a protected call: ") +
                             (message ? message : "(error object is not a string)"));
}

// ---- print -------------------------------------------------------------------------------

void logPrinted(const char* text, std::size_t size, bool cutShort) noexcept
{
    try {
        logLine(std::string(text, size) + (cutShort ? "..." : ""));
    } catch (...) {
    }
}

// print(...): the arguments as tostring gives them, tab-separated, as one log line of at
// most kPrintBytes. Upvalues: the core, and Lua's own tostring.
int boundedPrint(lua_State* L)
{
    ServerScriptState::Core* core = coreOf(L);
    if (core->printed > kPrintLinesPerRun) {
        return 0;
    }
    if (++core->printed > kPrintLinesPerRun) {
        static const char kEnough[] = "print: no more lines from this run";
        logPrinted(kEnough, sizeof kEnough - 1, false);
        return 0;
    }
    const int count = lua_gettop(L);
    lua_pushliteral(L, "");
    const int line = lua_gettop(L);
    bool cutShort = false;
    for (int i = 1; i <= count && !cutShort; ++i) {
        lua_pushvalue(L, lua_upvalueindex(2));
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        std::size_t size = 0;
        const char* text = lua_tolstring(L, -1, &size);
        if (!text) {
            return luaL_error(L, "'tostring' must return a string to 'print'");
        }
        const std::size_t have = lua_objlen(L, line) + (i > 1 ? 1 : 0);
        const std::size_t room =
            have < ServerScriptState::kPrintBytes ? ServerScriptState::kPrintBytes - have : 0;
        if (size > room) {
            size = room;
            cutShort = true;
        }
        lua_pushvalue(L, line);
        lua_pushstring(L, i > 1 ? "\t" : "");
        lua_pushlstring(L, text, size);
        lua_concat(L, 3);
        lua_replace(L, line);
        lua_settop(L, line);
    }
    std::size_t size = 0;
    const char* text = lua_tolstring(L, line, &size);
    logPrinted(text, size, cutShort);
    return 0;
}

// ---- bounded string functions ------------------------------------------------------------

// string.rep with a cap on its result and on its pieces (joining a million empty strings
// takes as long as joining a million letters). Upvalue: Lua's own rep.
int boundedRep(lua_State* L)
{
    std::size_t size = 0;
    luaL_checklstring(L, 1, &size);
    const lua_Integer count = luaL_checkinteger(L, 2);
    if (count > 0) {
        const auto pieces = static_cast<std::size_t>(count);
        if (pieces > LuaLimits::kRepBytes || (size > 0 && pieces > LuaLimits::kRepBytes / size)) {
            return luaL_error(L, "string.rep: the result would pass %d bytes",
                              static_cast<int>(LuaLimits::kRepBytes));
        }
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// The kinds of pattern function, by how their pattern is read.
enum PatternCall { kFind, kMatch, kGmatch, kGsub };

// string.find, match, gmatch and gsub, refused before they start when their worst case on
// the subject could take longer than a short step of a run (LuaLimits::patternWork); Lua's
// own matcher backtracks without bound. Upvalues: Lua's own function, the kind, its name.
int boundedPattern(lua_State* L)
{
    std::size_t subject = 0;
    std::size_t size = 0;
    luaL_checklstring(L, 1, &subject);
    const char* pattern = luaL_checklstring(L, 2, &size);
    const auto kind = static_cast<PatternCall>(lua_tointeger(L, lua_upvalueindex(2)));
    double work = 0.0;
    // find looks for the text as it is when asked to, or when it holds no special
    // character; that costs at most a comparison of the text at each place.
    if (kind == kFind && (lua_toboolean(L, 4) || std::strpbrk(pattern, "^$*+?.([%-") == nullptr)) {
        work = (static_cast<double>(subject) + 1.0) * (static_cast<double>(size) + 1.0);
    } else {
        work = LuaLimits::patternWork(subject, pattern, size, kind != kGmatch);
    }
    if (work > LuaLimits::kPatternWork) {
        return luaL_error(L, "%s: the pattern could take too long on a subject of %d bytes",
                          lua_tostring(L, lua_upvalueindex(3)), static_cast<int>(subject));
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// ---- Kest.doSelect -----------------------------------------------------------------------

const std::size_t kErrorText = 512;

// Runs the command; on an exception writes its text into `message` and answers false.
bool callSelect(ServerScriptState::Core* core, const char* command, std::size_t size, char* message)
{
    try {
        // A copy: the owner may clear its function while the command runs.
        const std::function<void(const std::string&)> select = core->select;
        if (select) {
            select(std::string(command, size));
        }
        return true;
    } catch (const std::exception& e) {
        std::snprintf(message, kErrorText, "Kest.doSelect: %s", e.what());
    } catch (...) {
        std::snprintf(message, kErrorText, "Kest.doSelect: unknown exception");
    }
    return false;
}

bool checkFire(ServerScriptState::Core* core, const char* what, char* message)
{
    try {
        const std::string refused = core->mayFire(what);
        if (refused.empty()) {
            return true;
        }
        std::snprintf(message, kErrorText, "%s", refused.c_str());
    } catch (...) {
        std::snprintf(message, kErrorText, "not enough memory");
    }
    return false;
}

// Kest.doSelect(command): with exactly one string argument, the command runs for the
// selected quest (the owner's function); otherwise nothing happens. Upvalue: the core.
int doSelect(lua_State* L)
{
    if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TSTRING) {
        return 0;
    }
    ServerScriptState::Core* core = coreOf(L);
    std::size_t size = 0;
    const char* command = lua_tolstring(L, 1, &size);
    char message[kErrorText];
    if (!checkFire(core, "Kest.doSelect", message) || !callSelect(core, command, size, message)) {
        lua_pushstring(L, message);
        return lua_error(L);
    }
    return 0;
}

// ---- the state -------------------------------------------------------------------------

// Runs under lua_cpcall with the core: every Lua error comes back as a status.
int openState(lua_State* L)
{
    auto* core = static_cast<ServerScriptState::Core*>(lua_touserdata(L, 1));
    // Files, finalizers (newproxy), other functions' environments, the collector, and
    // coroutines (which the base library of 5.1 opens with it).
    Kest::GUIScriptModule::openGuardedLibraries(
        L, {"dofile", "loadfile", "newproxy", "getfenv", "setfenv", "collectgarbage", "gcinfo", "coroutine"});

    lua_pushlightuserdata(L, core);
    lua_getglobal(L, "tostring");
    lua_pushcclosure(L, &boundedPrint, 2);
    lua_setglobal(L, "print");

    lua_getglobal(L, LUA_STRLIBNAME);
    const int string = lua_gettop(L);
    lua_pushnil(L);
    lua_setfield(L, string, "dump");
    lua_getfield(L, string, "rep");
    lua_pushcclosure(L, &boundedRep, 1);
    lua_setfield(L, string, "rep");
    static const struct {
        const char* name;
        const char* fullName;
        PatternCall kind;
    } patterns[] = {{"find", "string.find", kFind},
                    {"match", "string.match", kMatch},
                    {"gmatch", "string.gmatch", kGmatch},
                    {"gsub", "string.gsub", kGsub}};
    for (const auto& pattern : patterns) {
        lua_getfield(L, string, pattern.name);
        lua_pushinteger(L, pattern.kind);
        lua_pushstring(L, pattern.fullName);
        lua_pushcclosure(L, &boundedPattern, 3);
        lua_setfield(L, string, pattern.name);
    }
    // Strings' metatable (its __index is the table above) out of getmetatable's reach.
    lua_pushliteral(L, "");
    if (lua_getmetatable(L, -1)) {
        lua_pushboolean(L, 0);
        lua_setfield(L, -2, "__metatable");
    }
    lua_settop(L, string - 1);

    lua_createtable(L, 0, 1);
    lua_pushlightuserdata(L, core);
    lua_pushcclosure(L, &doSelect, 1);
    lua_setfield(L, -2, "doSelect");
    lua_setglobal(L, "Kest");
    return 0;
}

std::string takeError(lua_State* L)
{
    std::size_t size = 0;
    const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &size) : nullptr;
    std::string message = text ? cut(text, size, kErrorBytes) : "(error object is not a string)";
    lua_pop(L, 1);
    return message;
}

} // namespace

ServerScriptState::Core::Core()
    : limits(
          LuaLimits::Cap::Always, [](const std::string& line) { logLine(line, Ogre::LML_CRITICAL); },
          ServerScriptState::kBudget)
{
    L = lua_newstate(&LuaLimits::allocate, &limits);
    if (!L) {
        throw std::runtime_error("the server scripts' Lua state could not be created");
    }
    lua_atpanic(L, &onPanic);
    lua_sethook(L, &boundsHook, LUA_MASKCOUNT | LUA_MASKCALL, LuaLimits::kHookInterval);
    std::string failure;
    if (lua_cpcall(L, &openState, this) != 0) {
        failure = takeError(L);
    } else {
        try {
            LuaBindings::Api api;
            api.subscribe = false;
            api.bridge = false;
            api.beforeFire = [this] { return mayFire("Event.fireEvent"); };
            LuaBindings::registerApi(L, api);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    if (!failure.empty()) {
        lua_close(L);
        L = nullptr;
        throw std::runtime_error("the server scripts' Lua state could not be set up: " + failure);
    }
}

ServerScriptState::Core::~Core()
{
    if (L) {
        lua_close(L);
    }
}

std::string ServerScriptState::Core::mayFire(const char* what)
{
    if (fired >= kEventsPerRun) {
        return std::string(what) + ": a server script may fire at most " + std::to_string(kEventsPerRun) +
               " events in one run";
    }
    ++fired;
    return std::string();
}

bool ServerScriptState::Core::run(const std::string& script)
{
    if (depth >= kNesting) {
        logLine("refused a script: scripts started by scripts go " + std::to_string(kNesting) +
                    " deep at most",
                Ogre::LML_CRITICAL);
        return false;
    }
    if (Kest::GUIScriptModule::isPrecompiledChunk(script.data(), script.size())) {
        logLine(std::string("refused a script: ") + Kest::GUIScriptModule::kPrecompiledRefused,
                Ogre::LML_CRITICAL);
        return false;
    }
    if (depth == 0) {
        fired = 0;
        printed = 0;
    }
    ++depth;
    limits.enter();
    int status = luaL_loadbuffer(L, script.data(), script.size(), "=server script");
    if (status == 0) {
        status = lua_pcall(L, 0, 0, 0);
    }
    limits.leave();
    --depth;
    std::string error;
    if (status != 0) {
        error = takeError(L);
    }
    // What a stopped flood left behind goes now, not at some later script's expense. The
    // string buffer that joins strings shrinks by half per collection only, so collect while
    // that still gives memory back.
    if (depth == 0 && limits.stopped()) {
        try {
            for (int pass = 0; pass < 16; ++pass) {
                const std::size_t before = limits.used();
                lua_gc(L, LUA_GCCOLLECT, 0);
                if (limits.used() >= before) {
                    break;
                }
            }
        } catch (const std::exception&) {
            // A collector error: the next allocation collects again.
        }
    }
    if (status != 0) {
        logLine("the script failed: " + error, Ogre::LML_CRITICAL);
    }
    return status == 0;
}

ServerScriptState::ServerScriptState() : core(std::make_shared<Core>()) {}

ServerScriptState::~ServerScriptState()
{
    core->select = nullptr;
}

bool ServerScriptState::run(const std::string& script)
{
    const std::shared_ptr<Core> running = core;
    return running->run(script);
}

void ServerScriptState::setSelect(std::function<void(const std::string&)> select)
{
    core->select = std::move(select);
}

lua_State* ServerScriptState::luaState() const
{
    return core->L;
}

const LuaLimits& ServerScriptState::limits() const
{
    return core->limits;
}
