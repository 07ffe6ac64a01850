#pragma once

#include "EventManager.h"

#include <OgreVector.h>

#include <cstdint>
#include <map>
#include <string>

// The scene's trigger areas: ground rectangles that the server marks for an entity (a
// passage out of the scene, say). The player's character walking into one counts as a click
// on that entity. Each area shows a barrier effect on the side its direction faces. Owned
// by the scene's navigation map; main thread only.
class Trigger : public SafeSubscriber {
public:
    // x1, z1, x2, z2 on the ground, x1 ≤ x2 and z1 ≤ z2.
    struct Area {
        float x1, z1, x2, z2;
    };

    Trigger();
    ~Trigger() override;

    // Message 52: adds or replaces the area of "CharID" and puts up its barrier.
    int addTriggerArea(const std::string& eventName, const DynamicProperty& args);
    // "Logic_Report_Position": fires "Logic_EntityClicked" once on entering an area
    // (never for a walk that begins inside one); the smaller id wins where areas overlap.
    int onReportPosition(const std::string& eventName, const DynamicProperty& args);

    const std::map<std::int64_t, Area>& getAreas() const { return mAreas; }
    std::int64_t getCurrentAreaId() const { return mCurrentAreaId; }

    // Where the barrier of an area stands on the ground (x, z): the middle of the side that
    // the direction (degrees about the vertical) faces.
    static Ogre::Vector2 barrierPlace(const Area& area, double degrees);

private:
    void showBarrier(std::int64_t id, const Area& area, double degrees);

    std::map<std::int64_t, Area> mAreas;
    std::int64_t mCurrentAreaId = 0;
};
