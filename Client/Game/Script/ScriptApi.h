#pragma once

#include "DynamicProperty.h"

#include <cstddef>
#include <functional>
#include <string>

struct lua_State;

// The client's Lua API in a Lua 5.1 state: the "DynamicPropertys" bags with their methods,
// dp_pairs, isSelfChar and the table "Event". What the API reaches beyond the state comes
// through the hooks, so that the same API serves the GUI's state (the game's events and
// quest table) and the server scripts' worker process (which only records what a script
// asks for).
namespace ScriptApi {

struct Hooks {
    // Event.fireEvent: the event and a copy of the bag. An exception refuses the event and
    // becomes the script's Lua error. Without it the call does nothing.
    std::function<void(const std::string& event, const DynamicProperty& args)> fire;
    // Event.isQuestExists: whether the quest is known, and in `finished` whether it is done.
    std::function<bool(const std::string& quest, bool& finished)> questExists;
    // isSelfChar: the id of the player's own role, false while it is not known.
    std::function<bool(double& role)> selfRole;
    // Event.subscribe (lasting Lua handlers of the game's events); the table has no
    // "subscribe" without it.
    std::function<void(const std::string& event, const std::string& function)> subscribe;
    // What bags hold outside Lua's heap: charge answers false to refuse the bytes (the call
    // fails with a Lua error), release gives back what was charged. Without them nothing
    // is counted.
    std::function<bool(std::size_t bytes)> charge;
    std::function<void(std::size_t bytes)> release;
};

// Registers the API in the state (the bag type once per state; the rest anew, with these
// hooks). Throws std::runtime_error when the state refuses (out of memory).
void registerApi(lua_State* state, const Hooks& hooks);

// Calls the global Lua function `function` in protected mode with the event name and a new
// bag holding a copy of `args`, expecting no results. False with the Lua error's message
// when it fails. Raises nothing into Lua and lets no Lua error out.
bool callHandler(lua_State* state, const std::string& function, const std::string& eventName,
                 const DynamicProperty& args, std::string& error);

} // namespace ScriptApi
