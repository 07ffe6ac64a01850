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
    // The camera's yaw node belongs to the game's camera control, which the game does not
    // hold yet: a marker following the camera reports nothing until it does. What it
    // watches then is the scene, not an entity.
    if (mMode != kFollowEntity || !(changeBits & GameEntity::PositionChanged) || !getObservable()) {
        return;
    }
    const auto* entity = static_cast<const GameEntity*>(getObservable());
    DynamicProperty args;
    args.set("x", PropertyValue(static_cast<double>(entity->getPosition().x)));
    args.set("y", PropertyValue(static_cast<double>(entity->getPosition().z)));
    EventManager::getSingleton().fireEvent("UI_ChangeMiniMapPos", args);
}
