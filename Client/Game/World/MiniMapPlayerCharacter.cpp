#include "MiniMapPlayerCharacter.h"

#include "CameraControl.h"
#include "EventManager.h"
#include "GameEntity.h"

#include <OgreSceneNode.h>

MiniMapPlayerCharacter::~MiniMapPlayerCharacter()
{
    if (Cortex::Observable* watched = getObservable()) {
        watched->detach(this);
    }
}

void MiniMapPlayerCharacter::update(int changeBits)
{
    Ogre::Vector3 at;
    if (mMode == kFollowEntity) {
        // Mode 1 watches an entity; the battle's scene is only ever followed in mode 2.
        const auto* entity = static_cast<const GameEntity*>(getObservable());
        if (!entity || !(changeBits & GameEntity::PositionChanged)) {
            return;
        }
        at = entity->getPosition();
    } else if (mMode == kFollowCamera) {
        // Whatever changed, the minimap shows where the game camera's yaw node stands.
        const CameraControl* camera = CameraControl::getSingletonPtr();
        const Ogre::SceneNode* node = camera ? camera->getCameraNode() : nullptr;
        if (!getObservable() || !node) {
            return;
        }
        at = node->getPosition();
    } else {
        return;
    }
    DynamicProperty args;
    args.set("x", PropertyValue(static_cast<double>(at.x)));
    args.set("y", PropertyValue(static_cast<double>(at.z)));
    EventManager::getSingleton().fireEvent("UI_ChangeMiniMapPos", args);
}
