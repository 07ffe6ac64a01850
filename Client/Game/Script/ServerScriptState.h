#pragma once

#include "LuaLimits.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

struct lua_State;

// The Lua state in which scripts from the game server run (the quest texts' "lua" commands),
// apart from the GUI's: the server controls their text, so the state holds only what such
// a script needs, and nothing that outlives its run:
// - the base library without dofile, loadfile, newproxy, getfenv, setfenv, collectgarbage and
//   gcinfo; load and loadstring refuse precompiled chunks; print writes one line to the
//   engine log ("[LuaServer]\t", cut at kPrintBytes); xpcall runs its handler after the
//   failed call has unwound, under the same bounds;
// - string (without dump; rep capped at LuaLimits::kRepBytes; find, match, gmatch and gsub
//   refused when their worst case on the subject could outlast LuaLimits::kPatternWork),
//   table and math; no coroutine, io, os, package or debug library;
// - the game's script API: property bags (DynamicPropertys, dp_pairs), isSelfChar,
//   Event.fireEvent (at most kEventsPerRun events a run; past that the call fails with a Lua
//   error) and Event.isQuestExists, and the table "Kest" with doSelect, which runs a command
//   for the selected quest (setSelect); no Event.subscribe and none of CEGUI's bindings.
// No metatable of the state can be written (the string and bag metatables are out of
// getmetatable's reach), so nothing gets a finalizer. Every run is bounded (LuaLimits, with
// kBudget): the state looks at the clock on every call of a C function as well as every
// kHookInterval instructions, and the bags' contents count against its memory cap.
// Main thread only.
class ServerScriptState {
public:
    // A quest's script is a line of the quest text: it needs a few kilobytes and a few
    // thousand instructions. The bounds keep what one click may cost to a short frame.
    static const Kest::LuaLimits::Budget kBudget;
    // Events a run may fire (doSelect's commands included); the call past them fails.
    static constexpr int kEventsPerRun = 16;
    // Scripts that a script may start in turn through Kest.doSelect, itself included.
    static constexpr int kNesting = 4;
    // The longest line print writes; the rest is cut.
    static constexpr std::size_t kPrintBytes = 1024;
    // The log prefix of the state's lines.
    static const char* const kLogPrefix; // "[LuaServer]\t"

    ServerScriptState();
    ~ServerScriptState();
    ServerScriptState(const ServerScriptState&) = delete;
    ServerScriptState& operator=(const ServerScriptState&) = delete;

    // Runs a script. False, with one log line saying why, when it did not run to its end
    // (a syntax error, an error, a stop, a refused precompiled chunk, or nesting past
    // kNesting).
    bool run(const std::string& script);

    // What Kest.doSelect(command) runs: with exactly one string argument, the command is
    // handed on; otherwise nothing happens. The owner sets it, and clears it (an empty
    // function) before it goes.
    void setSelect(std::function<void(const std::string&)> select);

    lua_State* luaState() const;
    const Kest::LuaLimits& limits() const;

    // The state and what its runs share (internal).
    struct Core;

private:
    // Shared with the runs under way: the owner may go while its script runs (an event the
    // script fires ends the game), and the state goes when the last run is over.
    std::shared_ptr<Core> core;
};
