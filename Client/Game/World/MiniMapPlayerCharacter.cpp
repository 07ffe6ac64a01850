#include "MiniMapPlayerCharacter.h"

#include "EventManager.h"
#include "GameEntity.h"
#include "TerraSceneManager.h"
#include "WorldScene.h"

#include <OgreSceneNode.h>

MiniMapPlayerCharacter::~MiniMapPlayerCharacter()
{
    if (Cortex::Observable* watched = getObservable()) {
        watched->detach(this);
    }
}

namespace {

constexpr const char* kCameraNode = "CameraNode";

MiniMapPlayerCharacter::CameraPosition& cameraPosition()
{
    static MiniMapPlayerCharacter::CameraPosition source;
    return source;
}

void report(const Ogre::Vector3& position)
{
    DynamicProperty args;
    args.set("x", PropertyValue(static_cast<double>(position.x)));
    args.set("y", PropertyValue(static_cast<double>(position.z)));
    EventManager::getSingleton().fireEvent("UI_ChangeMiniMapPos", args);
}

} // namespace

void MiniMapPlayerCharacter::setCameraPosition(CameraPosition source)
{
    cameraPosition() = std::move(source);
}

void MiniMapPlayerCharacter::update(int changeBits)
{
    if (!getObservable()) {
        return;
    }
    if (mMode == kFollowCamera) {
        // What is watched then is the scene, not an entity: whatever changed, the minimap
        // shows where the game camera stands, as the game tells it or, without one, where the
        // main scene's one "CameraNode" (the camera's yaw node) stands.
        Ogre::Vector3 camera;
        if (cameraPosition() && cameraPosition()(camera)) {
            report(camera);
            return;
        }
        Kest::TerraSceneManager* scene = WorldScene::engineScene();
        if (scene && scene->hasSceneNode(kCameraNode)) {
            report(scene->getSceneNode(kCameraNode)->getPosition());
        }
        return;
    }
    if (mMode != kFollowEntity || !(changeBits & GameEntity::PositionChanged)) {
        return;
    }
    report(static_cast<const GameEntity*>(getObservable())->getPosition());
}
