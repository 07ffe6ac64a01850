#include "MiniMapPlayerCharacter.h"

#include "EventManager.h"
#include "GameEntity.h"

MiniMapPlayerCharacter::~MiniMapPlayerCharacter()
{
    if (Cortex::Observable* watched = getObservable()) {
        watched->detach(this);
    }
}

namespace {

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
        // What is watched then is the scene, not an entity: only the camera is read.
        Ogre::Vector3 camera;
        if (cameraPosition() && cameraPosition()(camera)) {
            report(camera);
        }
        return;
    }
    if (mMode != kFollowEntity || !(changeBits & GameEntity::PositionChanged)) {
        return;
    }
    report(static_cast<const GameEntity*>(getObservable())->getPosition());
}
