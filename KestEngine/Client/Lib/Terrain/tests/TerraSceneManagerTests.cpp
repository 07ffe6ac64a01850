// The terrain scene manager on the GL render system under Xvfb: made by its factory type,
// an octree scene manager carrying the floor; its height, normal and segment queries before
// and after a build; the world-geometry states and the "DynamicObjects" tree.
#include "LogCapture.h"
#include "Particles/ParticleSystemManager.h"
#include "QOREngine.h"
#include "TerraLight.h"
#include "TerraRaySceneQuery.h"
#include "TerraSceneManager.h"
#include "TerrainEngineTest.h"
#include "TerrainPageSupport.h"

#include <OgreCamera.h>
#include <OgreEntity.h>
#include <OgreRoot.h>
#include <OgreSceneNode.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using Kest::TerraSceneManager;

namespace {

// intersectSegment writes this point when nothing is hit, and Reports starts from it, so a query
// that met no terrain still holds it.
const Ogre::Vector3 kMiss(-1, -1, -1);

// Each test gets its own scene manager with an empty floor. Tests that need ground call build()
// themselves, so the state before a build can be tested too.
class TerraScene : public TerrainTest::TerrainEngineTest {
protected:
    void SetUp() override
    {
        // gtest makes a new fixture object for each test, so a member would restart at 0. The
        // static counter gives each manager its own name: TerraTest0, TerraTest1 and so on.
        static int made = 0;
        // Root returns the base type. The cast is unchecked and relies on the factory type name to
        // yield a TerraSceneManager.
        scene = static_cast<TerraSceneManager*>(Ogre::Root::getSingleton().createSceneManager(
            Kest::TerraSceneManagerFactory::FACTORY_TYPE_NAME, "TerraTest" + std::to_string(made++)));
    }
    // Root made the manager and must destroy it. Whatever a test puts on the scene from its own
    // stack, such as a view or a listener, has to be gone or unhooked by now.
    void TearDown() override { Ogre::Root::getSingleton().destroySceneManager(scene); }

    // A 40 x 33-tile floor (2 x 2 pages): flat at 0 but for a hill of 300 at vertex (10, 10)
    // and a raised border column at x = 32.
    void build()
    {
        // A failing ASSERT leaves only build(), not the test that called it, so later failures in
        // that test may stem from here.
        for (const std::string& material : TerrainTest::TerrainContent::materials()) {
            ASSERT_TRUE(scene->mFloor.AddMaterial(material));
        }
        // A tile is 64 world units and a page 32 tiles, so 40 x 33 tiles need two pages each way,
        // the second ones only partly filled. The floor spans 2560 x 2112 units.
        scene->mFloor.Resize(40, 33);
        scene->buildWorldGeometry();
        scene->mFloor.BeginUpdate();
        scene->mFloor.SetHeight(10, 10, 300);
        // 33 tiles have 34 vertices down a column, hence the inclusive bound. Column 32 lies at
        // world x = 2048, where the first and second page columns meet.
        for (std::uint16_t y = 0; y <= 33; ++y) {
            scene->mFloor.SetHeight(32, y, 64);
        }
        scene->mFloor.EndUpdate();
    }

    TerraSceneManager* scene = nullptr;
};

TEST_F(TerraScene, TheFactoryMakesAnOctreeSceneManagerWithItsFloorAndNodeTree)
{
    EXPECT_EQ(scene->getTypeName(), "KestTerraSceneManager");
    EXPECT_NE(dynamic_cast<Ogre::OctreeSceneManager*>(scene), nullptr);
    EXPECT_EQ(scene->mFloor.getName(), scene->getName() + "Terra");
    EXPECT_EQ(scene->mTerraNode, nullptr);
    EXPECT_EQ(scene->mLoadListener, nullptr);
    // The channels are 90, 89 and 115 out of 255, about 0.35, 0.35 and 0.45. ColourValue compares
    // exactly, so the expected value has to come from the same divisions.
    EXPECT_EQ(scene->getAmbientLight(), Ogre::ColourValue(90.0f / 255, 89.0f / 255, 115.0f / 255, 1));
    EXPECT_EQ(scene->getDynamicRootNode().getName(), "DynamicObjects");
    EXPECT_EQ(scene->getDynamicRootNode().getParent(), scene->getRootSceneNode());
    Ogre::SceneNode& unit = scene->getUnitNode();
    // Comparing addresses shows that a second call hands back the same node and does not create
    // another.
    EXPECT_EQ(&unit, &scene->getUnitNode());
    EXPECT_EQ(unit.getParent(), &scene->getDynamicRootNode());
    EXPECT_EQ(scene->getMiscNode().getName(), "Misc");
    EXPECT_EQ(scene->getMiscNode().getParent(), &scene->getDynamicRootNode());
    // The engine's own main scene is of this type too.
    EXPECT_NE(dynamic_cast<TerraSceneManager*>(&environment->engine->SceneManager()), nullptr);
}

// With no floor size set, even the origin counts as off the floor: the height is -1 and the normal
// points straight up.
TEST_F(TerraScene, BeforeAnyBuildQueriesAnswerOffTheFloor)
{
    scene->setWorldGeometryVisiable(true); // nothing to show: no effect, no failure
    EXPECT_EQ(scene->mTerraNode, nullptr);
    for (const Ogre::Vector2& at : {Ogre::Vector2(0, 0), Ogre::Vector2(100, 200), Ogre::Vector2(-5, 9000)}) {
        EXPECT_EQ(scene->getHeightAt(at.x, at.y, 0), -1.0f);
        EXPECT_EQ(scene->getNromalAt(at.x, at.y), Ogre::Vector3::UNIT_Y);
    }
    // Seeded with a value that is neither a hit nor kMiss, so the check below proves that a miss
    // overwrites the point.
    Ogre::Vector3 hit(7, 7, 7);
    EXPECT_FALSE(scene->intersectSegment({100, 500, 100}, {200, -500, 300}, &hit, 0));
    EXPECT_EQ(hit, kMiss);
    // A null hit pointer is accepted when the caller wants only the yes or no, here with a segment
    // of no length.
    EXPECT_FALSE(scene->intersectSegment({100, 500, 100}, {100, 500, 100}, nullptr, 0));
}

TEST_F(TerraScene, ABuiltFloorIsHiddenUntilShownAndAnswersHeightsAndSegments)
{
    build();
    ASSERT_NE(scene->mTerraNode, nullptr);
    EXPECT_EQ(scene->mTerraNode->getName(), "Terra");
    EXPECT_TRUE(scene->mFloor.isInitialized());
    // Page (1, 1) is the last of the four. Its node is fetched while the floor is still hidden and
    // its parent is compared once the floor is shown.
    Ogre::SceneNode* page = scene->mFloor.GetMeshAsPageCoord(1, 1)->getParentSceneNode();
    EXPECT_FALSE(scene->mFloor.GetMeshAsPageCoord(1, 1)->isVisible());
    scene->setWorldGeometryVisiable(true);
    EXPECT_TRUE(scene->mFloor.GetMeshAsPageCoord(1, 1)->isVisible());
    EXPECT_EQ(page->getParent(), scene->mTerraNode);

    // Heights come from the page under the point, in its own coordinates.
    EXPECT_FLOAT_EQ(scene->getHeightAt(640, 640, 0), 300);
    // x = 2048 is vertex column 32, the raised border, so the height is its full 64.
    EXPECT_FLOAT_EQ(scene->getHeightAt(2048, 100, 0), 64);
    // The ground falls from 64 at x = 2048 to 0 at 2112, so 32 units in it is (64 + 0) / 2 = 32. z
    // = 2100 is past 2048 and so falls in the second page row.
    EXPECT_FLOAT_EQ(scene->getHeightAt(2048 + 32, 2100, 0), 32); // half-way down page (1, 1)'s first tile
    // The floor ends at 40 * 64 = 2560. One unit further is off it, though z is still inside.
    EXPECT_EQ(scene->getHeightAt(40 * 64 + 1, 100, 0), -1.0f);
    EXPECT_GT(scene->getNromalAt(2048 + 32, 100).x, 0.1f); // sloping down towards +x

    // The first ray has dropped to 125 at x = z = 640, below the 300 top, so it must enter the
    // hill's slope before that. The second is at 26 when it reaches x = 2048, below the 64 ridge.
    // The fourth crosses x = z = 0 at height 475 without having met ground.
    const struct {
        Ogre::Vector3 start, end;
        bool hits;
    } rays[] = {
        {{100, 800, 100}, {900, -200, 900}, true},   // slanted, down across the hill's side
        {{1900, 100, 1000}, {2100, 0, 1000}, true},  // shallow, into the border ridge's side
        {{640, 1000, 640}, {640, 0, 640}, true},     // straight down onto the hill top
        {{100, 500, 100}, {-300, 400, -300}, false}, // leaves the floor in x and z
        {{500, 50, 500}, {500, 900, 500}, false},    // straight up above the ground
        {{500, 50, 500}, {500, 50, 500}, false},     // no length, above the ground
    };
    // Hits are judged by properties, not fixed points, because where the march stops depends on
    // how its unit steps fall against the slope.
    for (const auto& ray : rays) {
        Ogre::Vector3 hit;
        ASSERT_EQ(scene->intersectSegment(ray.start, ray.end, &hit, 0), ray.hits)
            << ray.start << " " << ray.end;
        if (!ray.hits) {
            EXPECT_EQ(hit, kMiss);
            continue;
        }
        // The march steps one unit: the hit is on the line of the segment, at or under the
        // surface, and the point one unit before it was above (or the start itself).
        const Ogre::Vector3 along = (ray.end - ray.start).normalisedCopy();
        // The cross product with a unit vector has the length of the point's distance from the
        // line, so this bounds the drift of the march to 0.01.
        EXPECT_LT((hit - ray.start).crossProduct(along).length(), 0.01f) << hit;
        EXPECT_LE(hit.y, scene->getHeightAt(hit.x, hit.z, 0)) << hit;
        const Ogre::Vector3 before = hit - along;
        // The strict comparison holds because the rays that hit here start above the ground. A
        // start under the ground would fail it and is handled separately below.
        EXPECT_GT(before.y, scene->getHeightAt(before.x, before.z, 0)) << hit;
    }

    // A start under the ground is its own answer when the segment is vertical.
    Ogre::Vector3 hit;
    // The ground at (640, 640) is 300, so a start at 100 is already under it. The answer is the
    // start itself, although the segment runs upwards and out of the hill.
    EXPECT_TRUE(scene->intersectSegment({640, 100, 640}, {640, 900, 640}, &hit, 0));
    EXPECT_EQ(hit, Ogre::Vector3(640, 100, 640));
}

TEST_F(TerraScene, NodesAreTerrainNodesThatStandOnTheTerrainAndFollowItsEdits)
{
    build();
    // The two container nodes do not follow the ground themselves, while nodes created under them
    // do by default, as "Free" shows.
    EXPECT_FALSE(scene->getDynamicRootNode().getAutoUpdateHeight());
    EXPECT_FALSE(scene->getUnitNode().getAutoUpdateHeight());
    Kest::TerraNode& unit = scene->getUnitNode();
    auto* free = dynamic_cast<Kest::TerraNode*>(unit.createChildSceneNode("Free"));
    ASSERT_NE(free, nullptr);
    EXPECT_TRUE(free->getAutoUpdateHeight());
    EXPECT_EQ(scene->getTerraNode("Free"), free);

    // FLT_MAX as the height asks for the ground's own, 300 here, and leaves the automatic update
    // on. A real height such as the 5 below is taken as given and switches it off.
    free->MoveTo(640, 640, FLT_MAX);
    EXPECT_EQ(free->getPosition(), Ogre::Vector3(640, 300, 640));
    EXPECT_TRUE(free->getAutoUpdateHeight());
    auto* pinned = static_cast<Kest::TerraNode*>(unit.createChildSceneNode("Pinned"));
    pinned->MoveTo(640, 640, 5);
    EXPECT_EQ(pinned->getPosition(), Ogre::Vector3(640, 5, 640));
    EXPECT_FALSE(pinned->getAutoUpdateHeight());

    // The window is one tile around the edited vertex, bounds included.
    auto* corner = static_cast<Kest::TerraNode*>(unit.createChildSceneNode("Corner", {704, 77, 576}));
    auto* outside = static_cast<Kest::TerraNode*>(unit.createChildSceneNode("Outside", {705, 77, 640}));
    // The position is relative to "Outside". The 500 expected later is the ground at this local
    // (640, 640), not at the summed (1345, 1280), which is flat, so both window and height go by
    // the node's own coordinates.
    auto* below = static_cast<Kest::TerraNode*>(outside->createChildSceneNode("Below", {640, 0, 640}));
    auto* muted = static_cast<Kest::TerraNode*>(unit.createChildSceneNode("Muted", {640, 0, 640}));
    // This stops only the passing on to children. The node itself is still updated, as its 500
    // below shows.
    muted->setNotifyChildUpdateHeight(false);
    auto* silenced = static_cast<Kest::TerraNode*>(muted->createChildSceneNode("Silenced", {640, 0, 640}));

    scene->mFloor.BeginUpdate();
    scene->mFloor.SetHeight(10, 10, 500); // world (640, 640)
    scene->mFloor.EndUpdate();
    EXPECT_FLOAT_EQ(free->getPosition().y, 500);
    // It stands right on the edited vertex, yet keeps its 5 because MoveTo with a real height
    // turned the automatic update off.
    EXPECT_FLOAT_EQ(pinned->getPosition().y, 5);
    EXPECT_EQ(corner->getPosition().y, 0) << "put back on the ground at (704, 576)";
    EXPECT_EQ(outside->getPosition().y, 77);
    EXPECT_FLOAT_EQ(below->getPosition().y, 500) << "a node outside the window still passes the call on";
    EXPECT_FLOAT_EQ(muted->getPosition().y, 500);
    // It has the same local position as "Muted", so it would stand at 500 had the call reached it.
    EXPECT_EQ(silenced->getPosition().y, 0) << "notify children off stops the subtree";

    // A mesh child in one call, with a generated name when none is given.
    Kest::TerraNode* first = scene->getMiscNode().QuickAdd("CliffRock_BBBB0.mesh");
    Kest::TerraNode* second = scene->getMiscNode().QuickAdd("CliffRock_BBBB0.mesh");
    EXPECT_NE(first->getName(), second->getName());
    // The attached object carries the node's name, so the generated name has to be free among both
    // nodes and objects of the scene.
    EXPECT_EQ(first->getAttachedObject(0)->getName(), first->getName());
}

TEST_F(TerraScene, BuildingTellsTheLoadListenerOncePerPage)
{
    // Keeps each step value and not just a count, so both the number of calls and their argument
    // can be compared.
    struct Counter : TerraSceneManager::TerraLoadListener {
        void onLoading(int step) override { steps.push_back(step); }
        std::vector<int> steps;
    } counter;
    scene->mLoadListener = &counter;
    build();
    // The listener lives on this test's stack and the manager outlives it until TearDown, so the
    // pointer must be cleared before the test returns.
    scene->mLoadListener = nullptr;
    // Four elements of value 1: one call for each of the 2 x 2 pages, each reporting a step of 1.
    EXPECT_EQ(counter.steps, std::vector<int>(4, 1));
}

TEST_F(TerraScene, DestroyingTheWorldGeometryEmptiesMiscAndKeepsTheTree)
{
    build();
    // The references are held across the destroy, so the later address checks prove that the same
    // nodes survived and were not replaced by new ones.
    Ogre::SceneNode& misc = scene->getMiscNode();
    Ogre::SceneNode& unit = scene->getUnitNode();
    Ogre::SceneNode* placed = misc.createChildSceneNode("Placed");
    // A grandchild, so that the whole subtree under "Misc" is shown to go and not just its direct
    // children.
    placed->createChildSceneNode("PlacedChild");
    Ogre::SceneNode* walker = unit.createChildSceneNode("Walker");
    auto& particles = Particles::ParticleSystemManager::getSingleton();
    // The effect is defined from text on the spot, so the test depends on no effect file. The
    // system made from it belongs to this scene, and destroying the geometry must remove it as
    // well.
    particles.parseText("effect TerraTestSmoke\n", "TerraTest.effect");
    ASSERT_NE(particles.createParticleSystem("Smoke", "TerraTestSmoke", scene), nullptr);
    scene->destroyWorldGeometry();
    EXPECT_EQ(particles.getParticleSystem("Smoke"), nullptr);
    EXPECT_FALSE(scene->mFloor.isInitialized());
    EXPECT_EQ(misc.numChildren(), 0u);
    EXPECT_FALSE(scene->hasSceneNode("Placed"));
    EXPECT_FALSE(scene->hasSceneNode("PlacedChild"));
    EXPECT_EQ(&scene->getMiscNode(), &misc);
    // Only "Misc" is emptied. Nodes under the unit node stay where they were.
    EXPECT_EQ(walker->getParent(), &unit);
    ASSERT_NE(scene->mTerraNode, nullptr);
    EXPECT_EQ(scene->getHeightAt(640, 640, 0), 300) << "the floor's data outlives its scene objects";

    // The next build reuses "Terra" and the page nodes.
    const auto nodes = scene->mTerraNode->numChildren();
    scene->buildWorldGeometry();
    EXPECT_EQ(scene->mTerraNode->numChildren(), nodes);
    EXPECT_TRUE(scene->mFloor.isInitialized());
}

// What a ray query reports, in order: "terrain" for the world fragment, else the object's
// name. The listener declines the terrain hit when told to.
struct Reports : Ogre::RaySceneQueryListener {
    // Returning true asks Ogre for the next result, so every object on the ray is listed.
    bool queryResult(Ogre::MovableObject* object, Ogre::Real) override
    {
        seen.push_back(object->getName());
        return true;
    }
    // Copies the point and distance out, so the checks after execute() do not depend on the
    // fragment.
    bool queryResult(Ogre::SceneQuery::WorldFragment* fragment, Ogre::Real distance) override
    {
        seen.emplace_back("terrain");
        point = fragment->singleIntersection;
        // The parameter hides the member of the same name, so this-> is needed to store it.
        this->distance = distance;
        return keepGoing;
    }
    bool keepGoing = true;
    std::vector<std::string> seen;
    Ogre::Vector3 point = kMiss;
    Ogre::Real distance = -1;
};

TEST_F(TerraScene, RayQueriesReportTheTerrainFirstThenTheObjects)
{
    build();
    scene->setWorldGeometryVisiable(true);
    // A rock on the hill's side and one off the floor (x beyond 40 tiles).
    Ogre::SceneNode* onHill = scene->getMiscNode().createChildSceneNode("OnHill", {560, 0, 640});
    onHill->attachObject(scene->createEntity("HillRock", "CliffRock_BBBB0.mesh"));
    // The floor ends at x = 2560, so this rock has no terrain under it, and a ray down onto it can
    // report only the object.
    Ogre::SceneNode* offFloor = scene->getMiscNode().createChildSceneNode("OffFloor", {2700, 0, 100});
    offFloor->attachObject(scene->createEntity("OffRock", "CliffRock_BBBB0.mesh"));
    // No frame is rendered in this test, so the nodes' transforms and bounds are brought up to
    // date by hand before the queries look for them.
    onHill->_update(true, true);
    offFloor->_update(true, true);
    // The aim points come from the loaded mesh's box, so the test does not depend on the rock's
    // size.
    const Ogre::AxisAlignedBox hillBox = scene->getEntity("HillRock")->getWorldBoundingBox(true);
    // 400 above the middle of the box's top face. A ray from 300 to the side of it with direction
    // (300, -400, 0) therefore passes exactly through that middle, 500 units along.
    const Ogre::Vector3 hillTop = hillBox.getCenter() + Ogre::Vector3(0, hillBox.getHalfSize().y + 400, 0);
    const Ogre::Vector3 offTop = scene->getEntity("OffRock")->getWorldBoundingBox(true).getCenter() +
                                 Ogre::Vector3(0, 900, 0);

    // The first two cases share one ray and differ only in the listener's answer, so the missing
    // "HillRock" in the second comes from the declined terrain hit alone. The ray up from (640,
    // 100, 640) starts inside the 300 hill and reports terrain at once; the one from 400 starts
    // above it and finds nothing.
    const struct {
        const char* what;
        Ogre::Ray ray;
        bool keepGoing;
        std::vector<std::string> seen;
    } cases[] = {
        {"slanted onto the hill through the rock", Ogre::Ray(hillTop + Ogre::Vector3(-300, 0, 0),
                                                             Ogre::Vector3(300, -400, 0).normalisedCopy()),
         true, {"terrain", "HillRock"}},
        {"a declined terrain hit ends the query", Ogre::Ray(hillTop + Ogre::Vector3(-300, 0, 0),
                                                           Ogre::Vector3(300, -400, 0).normalisedCopy()),
         false, {"terrain"}},
        {"straight down onto the hill top", Ogre::Ray({640, 1000, 640}, Ogre::Vector3::NEGATIVE_UNIT_Y), true,
         {"terrain"}},
        {"straight down over no floor still finds objects", Ogre::Ray(offTop, Ogre::Vector3::NEGATIVE_UNIT_Y),
         true, {"OffRock"}},
        {"straight up from under the ground", Ogre::Ray({640, 100, 640}, Ogre::Vector3::UNIT_Y), true,
         {"terrain"}},
        {"straight up from above the ground", Ogre::Ray({640, 400, 640}, Ogre::Vector3::UNIT_Y), true, {}},
        {"away from the floor", Ogre::Ray({100, 500, 100}, Ogre::Vector3(-1, 0.2f, -1).normalisedCopy()), true,
         {}},
    };
    for (const auto& c : cases) {
        // Adds the case's name to each failure in this pass of the loop.
        SCOPED_TRACE(c.what);
        std::unique_ptr<Ogre::RaySceneQuery> query(scene->createRayQuery(c.ray));
        ASSERT_NE(dynamic_cast<Kest::TerraRaySceneQuery*>(query.get()), nullptr);
        Reports reports;
        reports.keepGoing = c.keepGoing;
        query->execute(&reports);
        EXPECT_EQ(reports.seen, c.seen);
        // Without a terrain hit the stored point is still kMiss, and the checks below would have
        // no meaning.
        if (reports.seen.empty() || reports.seen.front() != "terrain") {
            continue;
        }
        // The march steps one unit along the ray: the hit is on the ray at or under the
        // surface, and one unit back the ray was above it (or started there).
        const Ogre::Vector3 hit = reports.point;
        EXPECT_LE(hit.y, scene->getHeightAt(hit.x, hit.z, 0)) << hit;
        // Each direction in the table has length 1, so subtracting it goes back exactly one step
        // of the march.
        const Ogre::Vector3 before = hit - c.ray.getDirection();
        // An upward ray that starts under the ground hits at its start, height 100 here. One unit
        // back is 99, still under the hill, so the check makes sense only for rays going down.
        if (c.ray.getDirection().y < 0) {
            EXPECT_GT(before.y, scene->getHeightAt(before.x, before.z, 0)) << hit;
        }
        EXPECT_LT((hit - c.ray.getOrigin()).crossProduct(c.ray.getDirection()).length(), 0.01f) << hit;
        EXPECT_FLOAT_EQ(reports.distance, c.ray.getOrigin().distance(hit));
    }

    // The collecting form lists the terrain as a world-fragment entry first.
    std::unique_ptr<Ogre::RaySceneQuery> query(scene->createRayQuery(Ogre::Ray({640, 1000, 640},
                                                                                Ogre::Vector3::NEGATIVE_UNIT_Y)));
    // The reference is to the query's own result list, which later calls of execute() on this
    // query fill anew, so it is read before they run.
    const Ogre::RaySceneQueryResult& result = query->execute();
    ASSERT_EQ(result.size(), 1u);
    ASSERT_NE(result.front().worldFragment, nullptr);
    EXPECT_EQ(result.front().movable, nullptr);
    EXPECT_EQ(result.front().worldFragment->fragmentType, Ogre::SceneQuery::WFT_SINGLE_INTERSECTION);
    EXPECT_EQ(result.front().worldFragment->singleIntersection, Ogre::Vector3(640, 300, 640));
    // From 1000 down to the hill top at 300. Unit steps land on 300 exactly, which is why the
    // point above can be compared without a tolerance.
    EXPECT_FLOAT_EQ(result.front().distance, 700);

    // The picking kind reaches the terrain test: over a raised walk cell kind 2 sees the cell.
    scene->mFloor.setMoveAble(2, 2, {1, 250}); // the cell under world (80, 80)
    auto* picking = static_cast<Kest::TerraRaySceneQuery*>(query.get());
    query->setRay(Ogre::Ray({80, 1000, 80}, Ogre::Vector3::NEGATIVE_UNIT_Y));
    // Read with kind 0 as the plain terrain height, against which the picking kind must differ.
    const float ground = scene->getHeightAt(80, 80, 0);
    picking->setCheckMoveAbleHight(2);
    EXPECT_NE(query->execute().front().worldFragment->singleIntersection.y, ground);
    // The inequality above shows that the kind has an effect at all. This one ties the effect to
    // the height that getHeightAt gives for the same kind.
    EXPECT_EQ(query->execute().front().worldFragment->singleIntersection.y, scene->getHeightAt(80, 80, 2));
    // Setting the kind back on the same query restores the plain answer, so nothing of kind 2
    // lingers between runs.
    picking->setCheckMoveAbleHight(0);
    EXPECT_EQ(query->execute().front().worldFragment->singleIntersection.y, ground);
}

TEST_F(TerraScene, EveryLightIsATerrainLight)
{
    Ogre::Light* light = scene->createLight("Sun");
    ASSERT_NE(dynamic_cast<Kest::TerraLight*>(light), nullptr);
    EXPECT_EQ(light->getMovableType(), "TerraLight");
    EXPECT_EQ(static_cast<Kest::TerraLight*>(light)->getStatic(), 0);
    EXPECT_TRUE(scene->hasLight("Sun"));
    EXPECT_EQ(scene->getLight("Sun"), light);
    // The light is filed under "TerraLight". Code that asks for movables by Ogre's own light type
    // name does not find it.
    EXPECT_FALSE(scene->hasMovableObject("Sun", Ogre::LightFactory::FACTORY_TYPE_NAME));
    Ogre::Light* unnamed = scene->createLight();
    EXPECT_EQ(unnamed->getMovableType(), "TerraLight");
    // One light is destroyed by pointer and the other by name, so both ways must reach the terrain
    // lights.
    scene->destroyLight(unnamed);
    scene->destroyLight("Sun");
    EXPECT_FALSE(scene->hasLight("Sun"));

    // Destroying the world geometry takes the lights and the camera move range with it.
    scene->createLight("Lamp");
    // The range is set to something other than zero first, so the zeros expected after the destroy
    // are the work of the destroy.
    scene->mCameraCtrl.setMoveRange(Ogre::FloatRect(10, 20, 300, 400));
    scene->destroyWorldGeometry();
    EXPECT_FALSE(scene->hasLight("Lamp"));
    EXPECT_EQ(scene->mCameraCtrl.getMoveRange(), Ogre::FloatRect(0, 0, 0, 0));
}

TEST_F(TerraScene, TheFrustumRuleRunsOverTheTerrainLights)
{
    // Local to the test, so the view and its camera are gone before TearDown destroys the scene
    // manager they use.
    TerrainTest::OffscreenView view(*scene, 64, 64);
    Ogre::SceneNode* eye = scene->getRootSceneNode()->createChildSceneNode(Ogre::Vector3::ZERO);
    eye->attachObject(view.camera); // looking down -z
    Ogre::Light* sun = scene->createLight("Sun");
    sun->setType(Ogre::Light::LT_DIRECTIONAL);
    // Makes a light with a range of 100 on a node of its own. The type is left at Ogre's default,
    // a point light, whose range decides whether it reaches the view.
    const auto point = [this](const std::string& name, const Ogre::Vector3& at) {
        Ogre::Light* light = scene->createLight(name);
        light->setAttenuation(100, 1, 0, 0);
        scene->getRootSceneNode()->createChildSceneNode(at)->attachObject(light);
        return light;
    };
    Ogre::Light* ahead = point("Ahead", {0, 0, -500});
    // The camera looks down -z, so this light is 2000 units behind it, and a range of 100 cannot
    // reach into the frustum.
    point("Behind", {0, 0, 2000});
    // It stands nearer to the camera than "Ahead", so only its visibility can keep it off the
    // list.
    Ogre::Light* hidden = point("Hidden", {0, 0, -300});
    hidden->setVisible(false);
    // The list belongs to the frame last rendered, so the view is updated before it is read.
    view.update();
    const Ogre::LightList& lights = scene->_getLightsAffectingFrustum();
    // The directional light is in although it has no position: it reaches everywhere. The vector
    // comparison checks order as well as content.
    EXPECT_EQ(std::vector<Ogre::Light*>(lights.begin(), lights.end()), (std::vector<Ogre::Light*>{ahead, sun}))
        << "sorted by name in the collection; the one behind and the hidden one are left out";

    hidden->setVisible(true);
    view.update();
    // "Ahead", "Sun" and the light just shown. "Behind" stays out.
    EXPECT_EQ(scene->_getLightsAffectingFrustum().size(), 3u) << "a changed light list is rebuilt";
}

using LightParams = Ogre::NameValuePairList;

// Runs without the scene fixture: the factory is called directly with a null manager, so only the
// handling of the parameters is under test.
TEST(TerraLightFactory, ParametersSetTheLightOfTheirType)
{
    Kest::TerraLightFactory factory;
    EXPECT_EQ(factory.getType(), "TerraLight");
    // Lights go back through the factory's destroyInstance. The deleter holds the factory by
    // reference, so the factory is declared first and outlives them.
    const auto make = [&factory](const char* name, const LightParams* params) {
        return std::unique_ptr<Kest::TerraLight, std::function<void(Kest::TerraLight*)>>(
            static_cast<Kest::TerraLight*>(factory.createInstance(name, nullptr, params)),
            [&factory](Kest::TerraLight* light) { factory.destroyInstance(light); });
    };

    auto plain = make("Plain", nullptr);
    EXPECT_EQ(plain->getMovableType(), "TerraLight");
    // Compared with a fresh Ogre light and not a fixed constant, since no parameters means Ogre's
    // default type stays.
    EXPECT_EQ(plain->getType(), Ogre::Light().getType());

    // The two cone angles are given in degrees.
    const LightParams spot{{"type", "spotlight"}, {"spotlightInner", "30"}, {"spotlightOuter", "50"},
                           {"spotlightFalloff", "2"}, {"diffuseColour", "1 0.5 0 1"}};
    auto spotlight = make("Spot", &spot);
    EXPECT_EQ(spotlight->getType(), Ogre::Light::LT_SPOTLIGHT);
    EXPECT_FLOAT_EQ(spotlight->getSpotlightInnerAngle().valueDegrees(), 30);
    EXPECT_FLOAT_EQ(spotlight->getSpotlightOuterAngle().valueDegrees(), 50);
    EXPECT_FLOAT_EQ(spotlight->getSpotlightFalloff(), 2);
    EXPECT_EQ(spotlight->getDiffuseColour(), Ogre::ColourValue(1, 0.5f, 0, 1));

    // "attenuation" packs four numbers in the order range, constant, linear, quadratic. All
    // differ, so a swap would show, and each is exact in binary, so the plain comparisons below
    // hold.
    const LightParams sun{{"type", "directional"},    {"attenuation", "500 1 0.5 0.25"},
                          {"castShadows", "false"},    {"visible", "false"},
                          {"powerScale", "3"},         {"shadowFarDistance", "700"},
                          {"specularColour", "0 0 1 1"}};
    auto directional = make("Sun", &sun);
    EXPECT_EQ(directional->getType(), Ogre::Light::LT_DIRECTIONAL);
    EXPECT_EQ(directional->getAttenuationRange(), 500);
    EXPECT_EQ(directional->getAttenuationConstant(), 1);
    EXPECT_EQ(directional->getAttenuationLinear(), 0.5f);
    EXPECT_EQ(directional->getAttenuationQuadric(), 0.25f);
    EXPECT_FALSE(directional->getCastShadows());
    EXPECT_FALSE(directional->isVisible());
    EXPECT_EQ(directional->getPowerScale(), 3);
    EXPECT_EQ(directional->getShadowFarDistance(), 700);
    EXPECT_EQ(directional->getSpecularColour(), Ogre::ColourValue(0, 0, 1, 1));

    // Without a "type" entry the light keeps the default type and no exception is thrown, unlike
    // an entry with an unknown value.
    const LightParams untyped{{"diffuseColour", "0 1 0 1"}};
    EXPECT_EQ(make("Untyped", &untyped)->getType(), Ogre::Light().getType());

    // The value must match a known name in full: "Spot" is refused although "spotlight" is
    // accepted above.
    for (const char* type : {"Spot", "Point", "area", ""}) {
        const LightParams bad{{"type", type}};
        // A try block instead of EXPECT_THROW, because the description and source of the exception
        // are compared too.
        try {
            make("Bad", &bad);
            ADD_FAILURE() << type << " was accepted";
        } catch (const Ogre::InvalidParametersException& error) {
            EXPECT_EQ(error.getDescription(), std::string("Invalid light type '") + type + "'.");
            EXPECT_EQ(error.getSource(), "LightFactory::createInstance");
        }
    }
}

TEST_F(TerraScene, SceneNamesAreOpenedOnlyAsResourcesOfTheGame)
{
    build();
    // The refused forms are absolute paths with either slash or a drive letter, steps to a parent
    // directory at the front or in the middle, another ending or none, an ending without a name,
    // and a trailing slash.
    for (const char* name : {"/etc/passwd.scene", "\\server\\share.scene", "C:\\maps\\city.scene",
                             "../city.scene", "maps/../../city.scene", "maps\\..\\city.scene", "city.smap", "city",
                             ".scene", "city.scene/"}) {
        // A new capture for each name, so the single line expected below can only come from this
        // attempt.
        EngineTest::LogCapture log;
        try {
            scene->prepareWorldGeometry(name);
            ADD_FAILURE() << name << " was opened";
        } catch (const Ogre::InvalidParametersException& error) {
            // The exception's text is the same for every refused name. Only the log line says
            // which name was refused.
            EXPECT_EQ(error.getDescription(), "Cannot load geometry file  may be this is not terra geometry file.");
        }
        const std::vector<EngineTest::LogCapture::Line> lines = log.lines();
        // An ASSERT, because lines.front() below needs at least one line.
        ASSERT_EQ(lines.size(), 1u) << name << "\n" << log.text();
        EXPECT_NE(lines.front().text.find(std::string("refused the scene name '") + name + "'"),
                  std::string::npos)
            << lines.front().text;
        // This also lets one build() serve the whole loop: each name meets a floor that is still
        // up.
        EXPECT_TRUE(scene->mFloor.isInitialized()) << name << ": refused before anything was taken down";
    }
    // A sound name is looked up among the game's resources; one that is not there fails as
    // Ogre's missing files do, after the old terrain went.
    EXPECT_THROW(scene->prepareWorldGeometry("maps/NoSuchCity.scene"), Ogre::FileNotFoundException);
    EXPECT_FALSE(scene->mFloor.isInitialized());
}

} // namespace
