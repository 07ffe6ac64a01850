/*
 * Keeps the names of global Lua functions by event and calls them when an event fires.
 * subscribeLua adds a name and hooks onEvent to the event; onEvent runs the names in the state
 * given by setLuaState, and does nothing before there is one. Quest lookups read only questTable.
 */
#include "LuaEvent.h"

#include "EngineLog.h"
#include "ScriptApi.h"

#include <stdexcept>

// The deleter does nothing: the pointer owns no memory and just expires with the bridge.
LuaEvent::LuaEvent() : mLifetime(this, [](const LuaEvent*) {}) {}

LuaEvent::~LuaEvent() = default;

void LuaEvent::subscribeLua(const std::string& eventName, const std::string& functionName)
{
    mLuaHandlers[eventName].push_back(functionName);
    subscribeEvent(eventName, &LuaEvent::onEvent);
}

int LuaEvent::onEvent(const std::string& eventName, const DynamicProperty& args)
{
    if (!mLuaState) {
        return 0;
    }
    const auto handlers = mLuaHandlers.find(eventName);
    if (handlers == mLuaHandlers.end()) {
        return 0;
    }
    const std::weak_ptr<const LuaEvent> alive = mLifetime;
    // Functions that the handlers add are called from the next firing on.
    const std::size_t count = handlers->second.size();
    for (std::size_t i = 0; i < count; ++i) {
        // Copied, since a handler that subscribes to this same event may reallocate the vector.
        const std::string function = handlers->second[i];
        std::string error;
        if (!ScriptApi::callHandler(mLuaState, function, eventName, args, error)) {
            Kest::engineLog("[lua][LuaUI]" + error, Ogre::LML_CRITICAL);
            throw std::runtime_error(error);
        }
        if (alive.expired()) {
            return 0;
        }
    }
    return 0;
}

bool LuaEvent::isQuestExists(const std::string& quest, bool& finished) const
{
    const auto found = questTable.find(quest);
    finished = found != questTable.end() && found->second;
    return found != questTable.end();
}
