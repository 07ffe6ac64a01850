#pragma once

#include "DynamicProperty.h"

#include <string>

class GameEntity;

// What stands between the sources of actions and one entity: the entity manager for every
// character the server drives, the player's own input for the own character.
class ActionProxy {
public:
    virtual int handleAction(GameEntity* entity, const std::string& action, const DynamicProperty& args) = 0;
    virtual ~ActionProxy() = default;

    // The entity served; not owned. Set when the proxy is registered for it.
    GameEntity* entity = nullptr;
};
