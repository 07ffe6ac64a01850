#pragma once

#include "EventManager.h"
#include "KestSingleton.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct lua_State;

// The bridge from the event manager to the UI's Lua scripts: the global Lua functions
// that scripts subscribe to events with Event.subscribe, and the quest table that
// Event.isQuestExists reads. The game creates it and registers the Lua bindings when the
// player enters the world, and deletes it when the game ends. Main thread only.
class LuaEvent : public SafeSubscriber, public Kest::Singleton<LuaEvent> {
public:
    LuaEvent();
    ~LuaEvent() override;
    LuaEvent(const LuaEvent&) = delete;
    LuaEvent& operator=(const LuaEvent&) = delete;

    // Adds the function to the event's handlers (a function added twice is called twice)
    // and subscribes onEvent to the event.
    void subscribeLua(const std::string& eventName, const std::string& functionName);

    // Calls each Lua handler of the event, in the order they were added, with the event
    // name and a new bag holding a copy of the arguments. A handler that fails ends the
    // firing: its message is logged as "[lua][LuaUI]" + message and thrown on to the
    // firing code as std::runtime_error. 0 otherwise, so later handlers of the event run.
    int onEvent(const std::string& eventName, const DynamicProperty& args);

    // Whether the quest is known, and in `finished` whether it is finished.
    bool isQuestExists(const std::string& quest, bool& finished) const;

    lua_State* getLuaState() const { return mLuaState; }
    void setLuaState(lua_State* state) { mLuaState = state; }

    // Quest name to whether it is finished; kept up to date by the quest controller.
    std::map<std::string, bool> questTable;
    // The id of the player's own role, for isSelfChar; false while there is none. The game
    // that makes the bridge sets it.
    std::function<bool(double& role)> selfRole;

private:
    std::map<std::string, std::vector<std::string>> mLuaHandlers;
    lua_State* mLuaState = nullptr;
    // A handler may end the game, and this bridge with it, while onEvent is walking the
    // handler list: a weak reference to this tells it to stop.
    std::shared_ptr<const LuaEvent> mLifetime;
};

// Registers the client's Lua API (the "DynamicPropertys" bags with dp_pairs, isSelfChar
// and the table "Event") in the Lua state of the GUI's current scripting module, and gives
// that state to the LuaEvent bridge when there is one. Without a Lua scripting module it
// only logs that the scripts go without it. Throws std::runtime_error when the state
// refuses (out of memory).
void registerLuaBindings();
// The same in a Lua state of the caller's.
void registerLuaBindings(lua_State* state);
