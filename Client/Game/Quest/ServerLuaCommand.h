#pragma once

#include <string>

class ServerScriptState;

// The "lua" commands of the server's formatted texts ("lua print(1)"), the quest texts'
// choices among them. They run only in the server scripts' own Lua state (ServerScriptState:
// the game's script API without CEGUI's bindings or lasting handlers, no io, os, package or
// debug library, no precompiled chunks, a bounded run): when the script fails or is
// stopped, the command is dropped with a log line. Commands that come from web pages must
// never be passed here. Main thread only.
namespace ServerLuaCommand {

// Whether the command is a "lua" command (matches "lua *").
bool matches(const std::string& command);

// Runs the script after the command's first 4 characters in the state. False (logged)
// when it did not run to its end.
bool run(ServerScriptState& state, const std::string& command);

} // namespace ServerLuaCommand
