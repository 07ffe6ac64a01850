// The client's Lua API in the GUI's Lua state: the game's events, the quest table and the
// player's role behind the hooks of the shared API (ScriptApi).

#include "LuaEvent.h"

#include "EngineLog.h"
#include "EventManager.h"
#include "GUIScriptModule.h"
#include "LuaLimits.h"
#include "ScriptApi.h"

#include <CEGUI/ScriptModules/Lua/ScriptModule.h>
#include <CEGUI/System.h>

#include <lua.hpp>

// The event, quest and role hooks look up their singleton at each call, so the API may be
// registered before the bridge exists: without one, quests are unknown, isSelfChar is false and
// subscriptions are dropped.
void registerLuaBindings(lua_State* L)
{
    ScriptApi::Hooks hooks;
    hooks.fire = [](const std::string& eventName, const DynamicProperty& args) {
        if (EventManager* events = EventManager::getSingletonPtr()) {
            events->fireEvent(eventName, args, true);
        }
    };
    hooks.questExists = [](const std::string& quest, bool& finished) {
        const LuaEvent* bridge = LuaEvent::getSingletonPtr();
        finished = false;
        return bridge && bridge->isQuestExists(quest, finished);
    };
    hooks.selfRole = [](double& role) {
        const LuaEvent* bridge = LuaEvent::getSingletonPtr();
        // Tested before the call, since calling an empty std::function throws.
        return bridge && bridge->selfRole && bridge->selfRole(role);
    };
    hooks.subscribe = [](const std::string& eventName, const std::string& function) {
        if (LuaEvent* bridge = LuaEvent::getSingletonPtr()) {
            bridge->subscribeLua(eventName, function);
        }
    };
    // A state with limits counts what its bags hold against its memory cap.
    void* allocatorData = nullptr;
    // The allocator tells whether the data is a LuaLimits; for any other state both hooks stay
    // empty and bags go uncounted.
    if (lua_getallocf(L, &allocatorData) == &Kest::LuaLimits::allocate) {
        auto* limits = static_cast<Kest::LuaLimits*>(allocatorData);
        hooks.charge = [limits](std::size_t bytes) { return limits->charge(bytes); };
        // lua_close still collects bags, so the limits must outlive the state.
        hooks.release = [limits](std::size_t bytes) { limits->release(bytes); };
    }
    ScriptApi::registerApi(L, hooks);
    // Comes after registerApi, which throws on failure: the bridge then keeps its former state,
    // and callHandler needs the bag metatable made there.
    if (LuaEvent* bridge = LuaEvent::getSingletonPtr()) {
        bridge->setLuaState(L);
    }
}

void registerLuaBindings()
{
    CEGUI::System* system = CEGUI::System::getSingletonPtr();
    CEGUI::ScriptModule* module = system ? system->getScriptingModule() : nullptr;
    lua_State* state = nullptr;
    // A null module fails both casts, so a missing system, a missing module and one of another
    // kind all leave the state null.
    if (auto* gui = dynamic_cast<Kest::GUIScriptModule*>(module)) {
        state = gui->getLuaState();
    } else if (auto* lua = dynamic_cast<CEGUI::LuaScriptModule*>(module)) {
        state = lua->getLuaState();
    }
    if (!state) {
        Kest::engineLog("[LuaUI]\tno Lua script module: the UI scripts run without the game's bindings");
        return;
    }
    registerLuaBindings(state);
}
