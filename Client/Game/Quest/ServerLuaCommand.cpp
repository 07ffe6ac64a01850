#include "ServerLuaCommand.h"

#include "EngineLog.h"
#include "GUIScriptModule.h"
#include "KestString.h"

#include <CEGUI/Exceptions.h>
#include <CEGUI/System.h>

#include <exception>

namespace ServerLuaCommand {

namespace {

const std::size_t kPrefixLength = 4; // "lua "

void logFailure(const std::string& why)
{
    Kest::engineLog("[LuaUI]\tdropped a server lua command: " + why, Ogre::LML_CRITICAL);
}

} // namespace

bool matches(const std::string& command)
{
    return Kest::AString(command).wildcardMatch(Kest::AString("lua *"));
}

bool run(const std::string& command)
{
    if (!matches(command)) {
        return false;
    }
    CEGUI::System* system = CEGUI::System::getSingletonPtr();
    // Only the engine's own module is the sandbox: any other scripting module is refused.
    auto* sandbox = system ? dynamic_cast<Kest::GUIScriptModule*>(system->getScriptingModule()) : nullptr;
    if (!sandbox) {
        logFailure("there is no sandboxed Lua state");
        return false;
    }
    const std::string script = command.substr(kPrefixLength);
    try {
        sandbox->executeString(
            CEGUI::String(reinterpret_cast<const CEGUI::utf8*>(script.c_str()), script.size()));
    } catch (const CEGUI::Exception& e) {
        logFailure(e.getMessage().c_str());
        return false;
    } catch (const std::exception& e) {
        logFailure(e.what());
        return false;
    }
    return true;
}

} // namespace ServerLuaCommand
