#include "MiniMapPlayerCharacter.h"

#include "EventManager.h"
#include "GameEntity.h"
#include "TerraSceneManager.h"
#include "WorldScene.h"

#include <OgreSceneNode.h>

namespace {

constexpr const char* kCameraNode = "CameraNode";

} // namespace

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
        // Whatever changed, the minimap shows where the game camera's yaw node stands. The
        // camera belongs to the game; its yaw node is the main scene's one "CameraNode".
        Kest::TerraSceneManager* scene = WorldScene::engineScene();
        if (!getObservable() || !scene || !scene->hasSceneNode(kCameraNode)) {
            return;
        }
        at = scene->getSceneNode(kCameraNode)->getPosition();
    } else {
        return;
    }
    DynamicProperty args;
    args.set("x", PropertyValue(static_cast<double>(at.x)));
    args.set("y", PropertyValue(static_cast<double>(at.z)));
    EventManager::getSingleton().fireEvent("UI_ChangeMiniMapPos", args);
}
