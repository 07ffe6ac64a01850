#include "LuaDataProcesser.h"

#include "LuaVersion.h"

#include <OgreLog.h>
#include <OgreLogManager.h>

#include <luabind/luabind.hpp>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace Kest {

const char* const LuaDataProcesser::kPrecompiledRefused = "precompiled chunks are refused";

namespace {

const int kHookMask = LUA_MASKCOUNT | LUA_MASKCALL;

// ---- single library calls, bounded ----------------------------------------------------
//
// The count hook looks at the budget between instructions, but one call of a library
// function in C runs whole between two looks: a pattern that backtracks, a string repeated
// two billion times, a sort comparing long strings. Each of these is refused before it
// starts, or stopped as it goes, when its work could outlast a short step of a run.

// string.rep with a cap on its result and on its pieces, separators included (joining two
// billion empty strings takes as long as joining two billion letters). Upvalue: Lua's rep.
int boundedRep(lua_State* L)
{
    std::size_t size = 0;
    std::size_t separator = 0;
    luaL_checklstring(L, 1, &size);
    const lua_Integer count = luaL_checkinteger(L, 2);
    luaL_optlstring(L, 3, "", &separator);
    if (count > 0) {
        const auto pieces = static_cast<double>(count);
        const double bytes =
            pieces * static_cast<double>(size) + (pieces - 1.0) * static_cast<double>(separator);
        if (pieces > static_cast<double>(LuaLimits::kRepBytes) ||
            bytes > static_cast<double>(LuaLimits::kRepBytes)) {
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

// The comparison of a sort without a function of its own, as Lua's "<" compares, with the
// bytes that comparing strings reads counted: two long strings compare in one step of the
// sort, and a sort of thousands of them compares for seconds in one library call.
// Upvalue: the bytes compared so far (a light count in a full userdata).
int boundedLess(lua_State* L)
{
    auto* compared = static_cast<double*>(lua_touserdata(L, lua_upvalueindex(1)));
    if (lua_type(L, 1) == LUA_TSTRING && lua_type(L, 2) == LUA_TSTRING) {
        *compared += static_cast<double>(std::min(lua_rawlen(L, 1), lua_rawlen(L, 2))) + 1.0;
        if (*compared > LuaDataProcesser::kSortBytes) {
            return luaL_error(L, "table.sort: the comparisons would read more than %d bytes",
                              static_cast<int>(LuaDataProcesser::kSortBytes));
        }
    }
    lua_pushboolean(L, lua_compare(L, 1, 2, LUA_OPLT));
    return 1;
}

// table.sort: without a function of its own, compares through boundedLess. A function of
// the file's own is Lua, which the count hook and the call hook watch. Upvalue: Lua's sort.
int boundedSort(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    if (lua_isnoneornil(L, 2)) {
        lua_settop(L, 1);
        *static_cast<double*>(lua_newuserdata(L, sizeof(double))) = 0.0;
        lua_pushcclosure(L, &boundedLess, 1);
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 0);
    return 0;
}

// Puts the bounded versions over the string and table libraries' own.
void boundLibraries(lua_State* L)
{
    lua_getglobal(L, LUA_STRLIBNAME);
    const int string = lua_gettop(L);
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
    lua_getglobal(L, LUA_TABLIBNAME);
    lua_getfield(L, -1, "sort");
    lua_pushcclosure(L, &boundedSort, 1);
    lua_setfield(L, -2, "sort");
    lua_settop(L, string - 1);
}

// Runs in protected mode: every Lua error comes back as a status.
int openSandbox(lua_State* L)
{
    static const luaL_Reg libraries[] = {
        {"_G", luaopen_base},
        {LUA_TABLIBNAME, luaopen_table},
        {LUA_STRLIBNAME, luaopen_string},
        {LUA_MATHLIBNAME, luaopen_math},
    };
    for (const luaL_Reg& library : libraries) {
        luaL_requiref(L, library.name, library.func, 1);
        lua_pop(L, 1);
    }
    // The base library's ways to load more code, from files or from text, and its way to
    // give a table a finalizer, which the collector runs with the count hook off.
    for (const char* name : {"dofile", "loadfile", "load", "loadstring", "require", "setmetatable"}) {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
    boundLibraries(L);
    return 0;
}

// Runs in protected mode, after the binding library has opened: what it adds that a data
// file could use to give something a finalizer goes (its classes' "__finalize", which the
// collector runs with the count hook off), and so does Lua's own xpcall, whose handler runs
// with the hook off.
int closeSandbox(lua_State* L)
{
    for (const char* name : {"class", "property", "super"}) {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
    if (luaL_loadstring(L, LuaLimits::kBoundedXpcall) != 0) {
        return lua_error(L);
    }
    lua_call(L, 0, 0);
    // Strings' metatable, out of getmetatable's reach.
    lua_pushliteral(L, "");
    if (lua_getmetatable(L, -1)) {
        lua_pushboolean(L, 0);
        lua_setfield(L, -2, "__metatable");
    }
    return 0;
}

void logLine(Ogre::Log* log, const std::string& text, Ogre::LogMessageLevel level)
{
    if (log) {
        log->logMessage(text, level);
    }
}

// Every kHookInterval instructions (every instruction once a run is stopped), and at every
// call: a function may take long in one step (a library call in C, or a comparison of long
// strings inside a sort's function), so the clock is looked at before each.
void countHook(lua_State* L, lua_Debug* ar)
{
    void* data = nullptr;
    lua_getallocf(L, &data);
    auto* limits = static_cast<LuaLimits*>(data);
    const int count = lua_gethookcount(L);
    const bool stop = ar->event == LUA_HOOKCOUNT ? limits->countInstructions(count) : limits->checkClock();
    if (stop) {
        // From now on every instruction raises the stop: no pcall in the file holds it back.
        if (count != 1) {
            lua_sethook(L, &countHook, kHookMask, 1);
        }
        luaL_error(L, "%s", LuaLimits::kStopped);
    }
    if (count != LuaLimits::kHookInterval) {
        lua_sethook(L, &countHook, kHookMask, LuaLimits::kHookInterval);
    }
}

} // namespace

// The cap holds inside runs only: the loader's own lookups between runs allocate outside
// any protected call, while the state holds every file's table.
LuaDataProcesser::LuaDataProcesser(const LuaLimits::Budget& budget, LuaLimits::Clock clock)
    : mLimits(
          LuaLimits::Cap::InRuns,
          [this](const std::string& line) { logLine(mLog, "[Lua Info]" + line, Ogre::LML_CRITICAL); }, budget,
          std::move(clock))
{
    startScripting();
}

LuaDataProcesser::~LuaDataProcesser()
{
    stopScripting();
}

void LuaDataProcesser::startScripting()
{
    mState = lua_newstate(&LuaLimits::allocate, &mLimits);
    if (!mState) {
        throw std::runtime_error("the character data's Lua state could not be created");
    }
    lua_atpanic(mState, &LuaDataProcesser::onPanic);
    lua_sethook(mState, &countHook, kHookMask, LuaLimits::kHookInterval);
    // A step of the set-up under a protected call; a failed one leaves no state behind.
    const auto setUp = [this](lua_CFunction step) {
        lua_pushcfunction(mState, step);
        if (lua_pcall(mState, 0, 0, 0) != 0) {
            const char* message = lua_tostring(mState, -1);
            const std::string text = message ? message : "unknown error";
            lua_close(mState);
            mState = nullptr;
            throw std::runtime_error("the character data's Lua state could not be set up: " + text);
        }
    };
    setUp(&openSandbox);
    luabind::open(mState);
    setUp(&closeSandbox);
    if (Ogre::LogManager* logs = Ogre::LogManager::getSingletonPtr()) {
        mLog = logs->getDefaultLog();
    }
    logLine(mLog, "[Lua Info]Scripting system started.", Ogre::LML_NORMAL);
}

void LuaDataProcesser::stopScripting()
{
    logLine(mLog, "[Lua Info]Shutting down scripting system.", Ogre::LML_NORMAL);
    if (mState) {
        lua_close(mState);
        mState = nullptr;
    }
}

int LuaDataProcesser::onPanic(lua_State* state)
{
    // Only reached by an error outside every protected call, which this code never makes.
    const char* message = lua_tostring(state, -1);
    throw std::string(message ? message : "unknown Lua error");
}

int LuaDataProcesser::runBuffer(const std::string& buffer, const std::string& chunkName)
{
    const int top = lua_gettop(mState);
    int status = 0;
    if (!buffer.empty() && buffer[0] == LUA_SIGNATURE[0]) {
        // A precompiled chunk can break the Lua machine's memory safety.
        lua_pushstring(mState, (chunkName + ": " + kPrecompiledRefused).c_str());
        status = LUA_ERRSYNTAX;
    } else if (buffer.size() > kMaxChunkBytes) {
        // Reading runs no instruction the count hook sees: a text is bounded by its size.
        lua_pushstring(mState, (chunkName + ": longer than the " + std::to_string(kMaxChunkBytes) +
                                " bytes a data file may have")
                                   .c_str());
        status = LUA_ERRSYNTAX;
    } else {
        // Reading the text is part of the run: a file can be large.
        mLimits.enter();
        status = luaL_loadbufferx(mState, buffer.data(), buffer.size(), chunkName.c_str(), "t");
        if (status == 0) {
            status = lua_pcall(mState, 0, LUA_MULTRET, 0);
        }
        mLimits.leave();
        endRun();
    }
    if (status != 0) {
        reportError();
    }
    lua_settop(mState, top);
    return status == 0 ? 0 : 1;
}

int LuaDataProcesser::callBounded(int arguments, int results)
{
    mLimits.enter();
    const int status = lua_pcall(mState, arguments, results, 0);
    mLimits.leave();
    endRun();
    return status;
}

void LuaDataProcesser::endRun()
{
    if (!mLimits.running() && mLimits.stopped()) {
        lua_gc(mState, LUA_GCCOLLECT, 0);
    }
}

void LuaDataProcesser::reportError()
{
    std::ostringstream text;
    const int type = lua_type(mState, -1);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
        // A copy: converting a number in place would change the value on the stack.
        lua_pushvalue(mState, -1);
        std::size_t length = 0;
        const char* message = lua_tolstring(mState, -1, &length);
        text << std::string(message, length);
        lua_pop(mState, 1);
    } else {
        text << "(error object is a " << lua_typename(mState, type) << " value)";
    }
    text << "\n";
    lua_pop(mState, 1);
    logLine(mLog, "[Lua Info]" + text.str(), Ogre::LML_CRITICAL);
}

} // namespace Kest
