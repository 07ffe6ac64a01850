#include "TerraRaySceneQuery.h"

#include "TerraSceneManager.h"

namespace Kest {

namespace {

// How far a slanted ray is followed: past any terrain the floor can hold.
constexpr float kRayReach = 100000;

} // namespace

TerraRaySceneQuery::TerraRaySceneQuery(Ogre::SceneManager* creator) : Ogre::OctreeRaySceneQuery(creator)
{
    mSupportedWorldFragments.insert(SceneQuery::WFT_SINGLE_INTERSECTION);
    // The terrain pages are world geometry: they are answered by the terrain test, so the
    // object test must not report their boxes as well.
    mQueryTypeMask &= ~Ogre::SceneManager::WORLD_GEOMETRY_TYPE_MASK;
    mFragment.fragmentType = SceneQuery::WFT_SINGLE_INTERSECTION;
    mFragment.geometry = nullptr;
    mFragment.renderOp = nullptr;
    mFragment.planes = nullptr;
}

TerraRaySceneQuery::~TerraRaySceneQuery() = default;

void TerraRaySceneQuery::execute(Ogre::RaySceneQueryListener* listener)
{
    mFragment.fragmentType = SceneQuery::WFT_SINGLE_INTERSECTION;
    auto& terra = static_cast<TerraSceneManager&>(*mParentSceneMgr);
    const Ogre::Vector3& origin = mRay.getOrigin();
    const Ogre::Vector3& direction = mRay.getDirection();

    bool hit = false;
    Ogre::Vector3 point;
    if (direction == Ogre::Vector3::UNIT_Y || direction == Ogre::Vector3::NEGATIVE_UNIT_Y) {
        const float height = terra.getHeightAt(origin.x, origin.z, mHeightKind);
        hit = height != -1.0f && ((origin.y >= height && direction.y < 0) || (origin.y <= height && direction.y > 0));
        point = Ogre::Vector3(origin.x, height, origin.z);
    } else {
        hit = terra.intersectSegment(origin, origin + kRayReach * direction, &point, mHeightKind);
    }
    if (hit) {
        mFragment.singleIntersection = point;
        if (!listener->queryResult(&mFragment, (point - origin).length())) {
            return;
        }
    }
    Ogre::OctreeRaySceneQuery::execute(listener);
}

} // namespace Kest
