#include "MiniMapPlayerCharacter.h"

#include "EventManager.h"
#include "GameEntity.h"

MiniMapPlayerCharacter::~MiniMapPlayerCharacter()
{
    if (Cortex::Observable* watched = getObservable()) {
        watched->detach(this);
    }
}

void MiniMapPlayerCharacter::update(int changeBits)
{
    const auto* entity = static_cast<const GameEntity*>(getObservable());
    if (!entity) {
        return;
    }
    // The camera's yaw node belongs to the game's camera control, which the game does not
    // hold yet: a marker following the camera reports nothing until it does.
    if (mMode != kFollowEntity || !(changeBits & GameEntity::PositionChanged)) {
        return;
    }
    DynamicProperty args;
    args.set("x", PropertyValue(static_cast<double>(entity->getPosition().x)));
    args.set("y", PropertyValue(static_cast<double>(entity->getPosition().z)));
    EventManager::getSingleton().fireEvent("UI_ChangeMiniMapPos", args);
}
