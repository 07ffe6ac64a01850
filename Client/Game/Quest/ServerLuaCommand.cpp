#include "ServerLuaCommand.h"

#include "EngineLog.h"
#include "KestString.h"
#include "ServerScriptState.h"

#include <exception>

namespace ServerLuaCommand {

namespace {

const std::size_t kPrefixLength = 4; // "lua "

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
    try {
        return state.run(command.substr(kPrefixLength));
    } catch (const std::exception& e) {
        logFailure(e.what());
        return false;
    }
}

} // namespace ServerLuaCommand
