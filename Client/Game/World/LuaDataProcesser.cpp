#include "LuaDataProcesser.h"

#include "LuaVersion.h"

#include <OgreLog.h>
#include <OgreLogManager.h>

#include <luabind/luabind.hpp>

#include <sstream>
#include <stdexcept>

namespace Kest {

const char* const LuaDataProcesser::kPrecompiledRefused = "precompiled chunks are refused";

namespace {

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

// Every kHookInterval instructions (every instruction once a run is stopped).
void countHook(lua_State* L, lua_Debug*)
{
    void* limits = nullptr;
    lua_getallocf(L, &limits);
    const int count = lua_gethookcount(L);
    if (static_cast<LuaLimits*>(limits)->countInstructions(count)) {
        // From now on every instruction raises the stop: no pcall in the file holds it back.
        if (count != 1) {
            lua_sethook(L, &countHook, LUA_MASKCOUNT, 1);
        }
        luaL_error(L, "%s", LuaLimits::kStopped);
    }
    if (count != LuaLimits::kHookInterval) {
        lua_sethook(L, &countHook, LUA_MASKCOUNT, LuaLimits::kHookInterval);
    }
}

} // namespace

// The cap holds inside runs only: the loader's own lookups between runs allocate outside
// any protected call, while the state holds every file's table.
LuaDataProcesser::LuaDataProcesser()
    : mLimits(LuaLimits::Cap::InRuns,
              [this](const std::string& line) { logLine(mLog, "[Lua Info]" + line, Ogre::LML_CRITICAL); })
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
    lua_sethook(mState, &countHook, LUA_MASKCOUNT, LuaLimits::kHookInterval);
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
