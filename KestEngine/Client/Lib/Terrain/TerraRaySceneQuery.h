#pragma once

#include "TileGroup.h"

#include <OgreOctreeSceneQuery.h>

namespace Kest {

// The terrain scene manager's ray query: the terrain is tested first and reported as one
// world fragment with its distance, then the octree's object test runs with the same
// listener unless the listener declined the terrain hit.
class TerraRaySceneQuery : public Ogre::OctreeRaySceneQuery {
public:
    explicit TerraRaySceneQuery(Ogre::SceneManager* creator);
    ~TerraRaySceneQuery() override;
    TerraRaySceneQuery(const TerraRaySceneQuery&) = delete;
    TerraRaySceneQuery& operator=(const TerraRaySceneQuery&) = delete;

    // The height kind the terrain is tested with.
    void setCheckMoveAbleHight(TileGroup::UnMoveAbleEmun kind) { mHeightKind = kind; }

    void execute(Ogre::RaySceneQueryListener* listener) override;
    // The collecting form lists a terrain hit as a world-fragment entry.
    using Ogre::RaySceneQuery::execute;

private:
    TileGroup::UnMoveAbleEmun mHeightKind = 0;
    // Handed to every listener; its point is only valid until the next execution.
    WorldFragment mFragment;
};

} // namespace Kest
