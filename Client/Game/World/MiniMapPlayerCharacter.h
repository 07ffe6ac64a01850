#pragma once

#include "Observable.h"

#include <OgreVector.h>

#include <functional>

// The minimap's own-character marker: reports a ground point for the minimap to centre on
// as "UI_ChangeMiniMapPos". The minimap owns one and points it at the entity it follows
// (mode 1), or at the battle scene, whose every notification reports the camera (mode 2).
// Main thread only.
class MiniMapPlayerCharacter : public Cortex::Observer {
public:
    // 1: the entity's position, on each change of it. 2: the game camera's yaw node, on
    // any notification of what it watches (an entity, or the battle's scene).
    static constexpr int kFollowEntity = 1;
    static constexpr int kFollowCamera = 2;

    MiniMapPlayerCharacter() = default;
    ~MiniMapPlayerCharacter() override;
    MiniMapPlayerCharacter(const MiniMapPlayerCharacter&) = delete;
    MiniMapPlayerCharacter& operator=(const MiniMapPlayerCharacter&) = delete;

    // Where the game camera looks on the ground, from whoever holds the camera (the game);
    // false while there is none.
    typedef std::function<bool(Ogre::Vector3& position)> CameraPosition;
    static void setCameraPosition(CameraPosition source);

    void setMode(int mode) { mMode = mode; }
    int getMode() const { return mMode; }
    void update(int changeBits) override;

private:
    int mMode = 0;
};
