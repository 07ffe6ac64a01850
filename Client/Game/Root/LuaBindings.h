#pragma once

#include "DynamicProperty.h"

#include <string>

struct lua_State;

// What the LuaEvent bridge needs of the Lua bindings.
namespace LuaBindings {

// Calls the global Lua function `function` in protected mode with the event name and a new
// bag holding a copy of `args`, expecting no results. False with the Lua error's message
// when it fails. Raises nothing into Lua and lets no Lua error out.
bool callHandler(lua_State* state, const std::string& function, const std::string& eventName,
                 const DynamicProperty& args, std::string& error);

} // namespace LuaBindings
