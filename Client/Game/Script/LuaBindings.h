#pragma once

#include "DynamicProperty.h"

#include <functional>
#include <string>

struct lua_State;

// The client's Lua API in a Lua 5.1 state, and what the LuaEvent bridge needs of it.
namespace LuaBindings {

// What the API of a state offers beyond the bags, dp_pairs, isSelfChar, Event.fireEvent
// and Event.isQuestExists.
struct Api {
    // Event.subscribe: lasting handlers of the game's events (the game's own UI scripts).
    bool subscribe = true;
    // The state becomes the LuaEvent bridge's, whose handlers run in it.
    bool bridge = true;
    // Asked before each Event.fireEvent: an empty answer lets the event go; any other is
    // the Lua error that refuses it.
    std::function<std::string()> beforeFire;
};

// Registers the API in the state (the bag type once per state; the rest anew). Throws
// std::runtime_error when the state refuses (out of memory).
void registerApi(lua_State* state, const Api& api);

// Calls the global Lua function `function` in protected mode with the event name and a new
// bag holding a copy of `args`, expecting no results. False with the Lua error's message
// when it fails. Raises nothing into Lua and lets no Lua error out.
bool callHandler(lua_State* state, const std::string& function, const std::string& eventName,
                 const DynamicProperty& args, std::string& error);

} // namespace LuaBindings
