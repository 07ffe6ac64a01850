#include "ServerLuaCommand.h"

#include "EngineLog.h"
#include "KestString.h"
#include "ServerScriptState.h"

#include <exception>

namespace ServerLuaCommand {

namespace {

const std::size_t kPrefixLength = 4; // "lua "
// The most of a dropped script's text that its log line quotes.
const std::size_t kLoggedBytes = 200;

void logFailure(const std::string& why)
{
    Kest::engineLog("[LuaServer]\tdropped a server lua command: " + why, Ogre::LML_CRITICAL);
}

} // namespace

bool matches(const std::string& command)
{
    return Kest::AString(command).wildcardMatch(Kest::AString("lua *"));
}

bool run(ServerScriptState& state, const std::string& command)
{
    if (!matches(command)) {
        return false;
    }
    const std::string script = command.substr(kPrefixLength);
    try {
        if (state.run(script)) {
            return true;
        }
        // The state has said why.
        logFailure(script.size() <= kLoggedBytes ? script : script.substr(0, kLoggedBytes) + "...");
    } catch (const std::exception& e) {
        logFailure(e.what());
    }
    return false;
}

} // namespace ServerLuaCommand
