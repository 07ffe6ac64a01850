#pragma once

// The Lua of the character data: the one the installed binding library (luabind) was built
// for. Debian builds luabind against Lua 5.2; the GUI's Lua 5.1 lives in the same process,
// and the two keep apart through their versioned symbols as long as this library is built
// against 5.2's headers alone.
#include <lua.hpp>

static_assert(LUA_VERSION_NUM == 502, "the character data is built against the Lua of luabind (5.2)");
