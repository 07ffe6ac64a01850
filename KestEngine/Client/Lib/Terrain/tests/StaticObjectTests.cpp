// Static objects on the GL render system under Xvfb: names, tiles and brackets of a page's
// manager, and on the engine's own terrain scene the merged entity per page, objects that
// stand on the slope and follow height edits, and the floor's lookups.
#include "MoveableObjectGroup.h"
#include "OpcodeManager.h"
#include "QOREngine.h"
#include "TerraCamera.h"
#include "TerraPageName.h"
#include "TerraSceneManager.h"
#include "TerrainEngineTest.h"
#include "TerrainPageSupport.h"

#include <OgreCamera.h>
#include <OgreEntity.h>
#include <OgreMeshManager.h>
#include <OgreSceneNode.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Kest::StaticObjectManager;
using Kest::TerraStaticObject;

namespace {

// The one mesh all tests here place, so triangle counts and bounds can be compared between
// objects.
const char* const kMesh = "CliffRock_BBBB0.mesh";

// The text a failed bracket check raises.
std::string failure(const std::function<void()>& call)
{
    // Only std::runtime_error is caught, so any other exception escapes and fails the test by
    // itself.
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    // A call that raises nothing still gives a readable text: the callers' find() misses in it,
    // and the failed expectation prints it.
    return "(no failure)";
}

// Each test works on the one scene reached through the static environment. A test that needs pages
// calls build(), then opens the floor's update bracket, places objects with add(), closes the
// bracket so that the pages merge them, and checks names, positions, entities or pixels. TearDown
// empties the floor again.
class StaticObjects : public TerrainTest::TerrainEngineTest {
protected:
    // The scene outlives the fixture, so pages, materials or cliffs left behind would reach the
    // next test. The world geometry goes first, while the floor still has the pages it was built
    // from.
    void TearDown() override
    {
        scene().destroyWorldGeometry();
        scene().mFloor.Clear();
        scene().mFloor.ClearMaterials();
        scene().mFloor.ClearCliffs();
    }

    static Kest::TerraSceneManager& scene() { return environment->engine->SceneManager(); }

    // A 70 x 33-tile floor (3 x 2 pages) sloping up along +x over its first four tiles to 256.
    static void build()
    {
        // ASSERT_TRUE needs a function that returns void, and when it fails it leaves build(), not
        // the test that called it.
        for (const std::string& material : TerrainTest::TerrainContent::materials()) {
            ASSERT_TRUE(scene().mFloor.AddMaterial(material));
        }
        scene().mFloor.Resize(70, 33);
        scene().buildWorldGeometry();
        scene().setWorldGeometryVisiable(true);
        scene().mFloor.BeginUpdate();
        // Vertices run one past the tiles, hence <= in both loops. Heights along x are 0, 64, 128,
        // 192 and 256, then stay at 256. With tiles 64 units wide that is a 45-degree slope up to
        // x = 256 and flat ground beyond it.
        for (std::uint16_t y = 0; y <= 33; ++y) {
            for (std::uint16_t x = 0; x <= 70; ++x) {
                scene().mFloor.SetHeight(x, y, float(std::min<int>(x, 4)) * 64);
            }
        }
        scene().mFloor.EndUpdate();
    }

    // Adds inside an open floor bracket and after build(), since a floor without pages has no
    // manager to return. The default height FLT_MAX makes the object follow the ground, and the
    // default rotation ZERO makes it tilt with the ground. A real height or a real rotation,
    // IDENTITY included, switches that one off.
    static TerraStaticObject* add(float x, float z, const std::string& name, float height = FLT_MAX,
                                  const Ogre::Quaternion& rotation = Ogre::Quaternion::ZERO)
    {
        // AddObject takes no x or z: finding the manager also leaves the point there for the add
        // that follows, so the two calls belong together.
        return scene().mFloor.GetStaticObjMgr(x, z)->AddObject(kMesh, name, height, rotation,
                                                               Ogre::Vector3::UNIT_SCALE, true, "");
    }
};

// Uses a manager that belongs to no page, so naming, tile numbers and bracket checks are seen
// without any scene node or merge.
TEST_F(StaticObjects, AManagerNamesIndexesAndBracketsItsObjects)
{
    StaticObjectManager objects("P");
    EXPECT_EQ(objects.getName(), "PStatic_");
    const std::string file = "MoveableObjectGroup";
    const auto expectFailure = [&file](const std::function<void()>& call, const std::string& text) {
        const std::string message = failure(call);
        // The raised text holds the failed condition as well as the message, so the search starts
        // at m_beBegin. The second search wants the source file's name in it.
        EXPECT_NE(message.find("m_beBegin && \"" + text + " Please call BeginUpdate() first.\""), std::string::npos)
            << message;
        EXPECT_NE(message.find(file), std::string::npos) << message;
    };
    // No bracket is open yet. RemoveObject fails here even for a name nobody added, so the bracket
    // is checked before an unknown name can be passed over.
    expectFailure([&] { objects.AddObject(kMesh, "", 0, Ogre::Quaternion::IDENTITY, Ogre::Vector3::UNIT_SCALE,
                                          false, ""); },
                  "[SOM::AO]");
    expectFailure([&] { objects.RemoveObject("any"); }, "[SOM::RO]");
    expectFailure([&] { objects.EndUpdate(); }, "[SOM::EU]");

    objects.BeginUpdate();
    // Tiles are 64 units: 127.9 / 64 is 1.998, tile 1, while 128 starts tile 2 and 640 tile 10.
    // For -10 the tile is held at 0, but the position keeps -10. The z of 70 gives tile 1
    // throughout. Generated keys are the manager's name plus a running number.
    const struct {
        float x;
        const char* name;
        const char* key;
        int tileX;
    } adds[] = {
        {127.9f, "", "PStatic_0", 1},
        {128, "Named", "Named", 2},
        {-10, "", "PStatic_2", 0}, // a named add also counts
        {640, "", "PStatic_3", 10},
    };
    for (const auto& a : adds) {
        // Stands in for the floor's lookup, which otherwise gives the manager the point for the
        // next add.
        objects._SetAddPosition(a.x, 70);
        TerraStaticObject* object =
            objects.AddObject(kMesh, a.name, 5, Ogre::Quaternion::IDENTITY, Ogre::Vector3::UNIT_SCALE, false, "");
        EXPECT_EQ(object->getName(), a.key);
        EXPECT_EQ(object->getTileX(), a.tileX) << a.x;
        EXPECT_EQ(object->getTileY(), 1);
        EXPECT_EQ(object->getPos(), Ogre::Vector3(a.x, 5, 70));
        EXPECT_FALSE(object->getAutoUpdateHeight());
        EXPECT_FALSE(object->getAutoUpdateOrientation());
        EXPECT_EQ(object->getParentNode(), nullptr) << "detached";
        EXPECT_EQ(objects.GetObjectA(a.key), object);
    }
    EXPECT_EQ(objects.GetAllObjects().size(), 4u);
    // Inside a bracket an unknown name is passed over without a failure.
    objects.RemoveObject("unknown");
    EXPECT_EQ(objects.GetObjectA("unknown"), nullptr);
    objects.GetObjectA("Named")->removeSelf();
    EXPECT_EQ(objects.GetObjectA("Named"), nullptr);
    objects.EndUpdate();
    EXPECT_EQ(objects.getEntityName(), "") << "detached: nothing merged";
    EXPECT_EQ(objects.getNumOfTriangle(), 0u);
    // removeSelf asks the manager, which wants its bracket.
    expectFailure([&] { objects.GetObjectA("PStatic_0")->removeSelf(); }, "[SOM::RO]");
}

// Follows four objects on three different pages and one floor through merging, height edits,
// replacement by name, taking the geometry down and building it again, and removal.
TEST_F(StaticObjects, APageMergesItsObjectsIntoOneEntityStandingOnTheSlope)
{
    build();
    Kest::TileFloor& floor = scene().mFloor;
    floor.BeginUpdate();
    // Pages are 2048 units wide. OnSlope lies on page (0, 0), Pinned at x = 2200 on (1, 0), the
    // unnamed one at (4200, 2100) on (2, 1) and Upright at z = 2100 on (0, 1). Page (1, 1) stays
    // empty on purpose.
    TerraStaticObject* onSlope = add(160, 300, "OnSlope");
    TerraStaticObject* pinned = add(2200, 500, "Pinned", 40, Ogre::Quaternion::IDENTITY);
    TerraStaticObject* farPage = add(4200, 2100, "");
    TerraStaticObject* upright = add(160, 2100, "Upright", FLT_MAX, Ogre::Quaternion::IDENTITY);
    floor.EndUpdate();

    // On the ground and tilted like it.
    EXPECT_FLOAT_EQ(onSlope->getPos().y, 160);
    EXPECT_TRUE(onSlope->getAutoUpdateHeight());
    EXPECT_TRUE(onSlope->getAutoUpdateOrientation());
    const Ogre::Vector3 up = onSlope->getRota() * Ogre::Vector3::UNIT_Y;
    EXPECT_LT(up.distance(scene().getNromalAt(160, 300)), 1e-4f);
    // The normal of a 45-degree slope rising along +x is about (-0.71, 0.71, 0), so -0.5 leaves
    // room while still ruling out an upright object.
    EXPECT_LT(up.x, -0.5f) << "the slope rises along +x";
    EXPECT_EQ(pinned->getPos().y, 40);
    // Added without a name, it gets its page's prefix and that manager's first number, 0.
    EXPECT_EQ(farPage->getName(), "KestSMTerra_2_1Static_0");

    // One entity per page with objects, under the page's node.
    const std::string first = "KestSMTerra_0_0Static__Entity";
    ASSERT_TRUE(scene().hasEntity(first));
    Ogre::Entity* merged = scene().getEntity(first);
    EXPECT_EQ(merged->getParentSceneNode(), floor.GetMeshAsPageCoord(0, 0)->getParentSceneNode());
    EXPECT_TRUE(merged->getCastShadows());
    EXPECT_TRUE(scene().hasEntity("KestSMTerra_2_1Static__Entity"));
    EXPECT_FALSE(scene().hasEntity("KestSMTerra_1_1Static__Entity"));
    EXPECT_EQ(onSlope->getParentNode(), merged->getParentSceneNode());
    std::vector<std::string> names;
    floor.getStaticEntitys(names);
    // Six pages give two entries each, with the page's y running fastest: the merged entity of
    // page (x, y) is at 2 * (2 * x + y). Page (1, 0) is thus at 4 and page (1, 1) at 6. A page
    // without objects keeps its place with an empty name, so the positions of the others don't
    // shift.
    ASSERT_EQ(names.size(), 12u);
    EXPECT_EQ(names[0], first);
    EXPECT_EQ(names[2], "KestSMTerra_0_1Static__Entity");
    EXPECT_EQ(names[4], "KestSMTerra_1_0Static__Entity");
    EXPECT_EQ(names[6], "") << "page (1, 1) has no objects";
    EXPECT_EQ(floor.GetStaticObject("Pinned"), pinned);
    EXPECT_EQ(floor.GetStaticObject("nowhere"), nullptr);
    Kest::BaseObjectManager::Objects all;
    floor.GetAllStaticObjects(all);
    EXPECT_EQ(all.size(), 4u);
    // Kept to compare with the count after the object is replaced by name below.
    const unsigned triangles = floor.GetMeshAsPageCoord(0, 0)->getStaticObjects().getNumOfTriangle();
    EXPECT_GT(triangles, 0u);

    // A height edit at a corner of the object's tile lifts it (and the merged geometry);
    // the pinned object stays.
    Ogre::Entity* uprightEntity = scene().getEntity("KestSMTerra_0_1Static__Entity");
    // Bounds and heights are taken as copies before the edit, because the edit changes the merged
    // geometry they are compared with.
    const Ogre::AxisAlignedBox before = uprightEntity->getWorldBoundingBox(true);
    const float uprightY = upright->getPos().y;
    const float slopeTop = merged->getWorldBoundingBox(true).getMaximum().y;
    floor.BeginUpdate();
    // 160 / 64 = 2.5 and 300 / 64 = 4.7, so the object is on tile (2, 4), whose far corner is
    // vertex (3, 5).
    floor.SetHeight(3, 5, 600); // a corner of tile (2, 4), where OnSlope stands
    floor.SetHeight(35, 8, 600); // a corner of Pinned's tile (34, 7)
    floor.SetHeight(3, 33, 600); // a corner of Upright's tile (2, 32)
    floor.EndUpdate();
    EXPECT_FLOAT_EQ(onSlope->getPos().y, scene().getHeightAt(160, 300, 0));
    EXPECT_GT(onSlope->getPos().y, 160);
    EXPECT_EQ(pinned->getPos().y, 40);
    // The merged geometry of the upright object rose with it.
    const float lift = upright->getPos().y - uprightY;
    EXPECT_GT(lift, 0);
    // Looked up again by name, so the check does not rely on the entity from before the edit still
    // being there.
    uprightEntity = scene().getEntity("KestSMTerra_0_1Static__Entity");
    const Ogre::AxisAlignedBox after = uprightEntity->getWorldBoundingBox(true);
    // Upright does not tilt, so its geometry is only shifted and both ends of the box rise by the
    // same lift. OnSlope tilts with the new ground, which changes its box, so for that one only a
    // higher top is expected.
    EXPECT_NEAR(after.getMinimum().y - before.getMinimum().y, lift, 0.01f);
    EXPECT_NEAR(after.getMaximum().y - before.getMaximum().y, lift, 0.01f);
    EXPECT_GT(scene().getEntity(first)->getWorldBoundingBox(true).getMaximum().y, slopeTop);

    // A repeated name replaces the object in the merge, not beside it.
    floor.BeginUpdate();
    // The same mesh and scale under the same name: had the old object stayed in the merge, the
    // page's triangle count would have doubled and the floor would list five objects.
    add(160, 300, "OnSlope");
    floor.EndUpdate();
    EXPECT_EQ(floor.GetMeshAsPageCoord(0, 0)->getStaticObjects().getNumOfTriangle(), triangles);
    floor.GetAllStaticObjects(all);
    EXPECT_EQ(all.size(), 4u);

    // Out of the scene the objects stay with their pages; a new build shows them again.
    scene().destroyWorldGeometry();
    EXPECT_FALSE(scene().hasEntity(first));
    EXPECT_EQ(floor.GetMeshAsPageCoord(0, 0)->getStaticObjects().getEntityName(), "");
    floor.GetAllStaticObjects(all);
    EXPECT_EQ(all.size(), 4u);
    scene().buildWorldGeometry();
    EXPECT_TRUE(scene().hasEntity(first));
    EXPECT_EQ(floor.GetStaticObject("Pinned")->getParentNode(), floor.GetMeshAsPageCoord(1, 0)->getParentSceneNode());

    // Removing the last object of a page takes its entity away.
    floor.BeginUpdate();
    // The generated name is the key for removal too. Page (2, 1) held just this object.
    floor.GetMeshAsPageCoord(2, 1)->getStaticObjects().RemoveObject("KestSMTerra_2_1Static_0");
    floor.EndUpdate();
    EXPECT_FALSE(scene().hasEntity("KestSMTerra_2_1Static__Entity"));
    EXPECT_EQ(floor.GetMeshAsPageCoord(2, 1)->getStaticObjects().getEntityName(), "");
}

// A page node that lets go of all its objects in one loop, with the page listed before
// its merged entity (the entity was built after the page went up) and then after it: the
// entity outlives the loop, and attaching the page again shows the objects once more.
TEST_F(StaticObjects, APageNodeLettingGoOfEverythingKeepsTheMergedEntity)
{
    build();
    Kest::TileFloor& floor = scene().mFloor;
    floor.BeginUpdate();
    add(300, 300, "Rock");
    floor.EndUpdate();
    Kest::TilePageMesh* page = floor.GetMeshAsPageCoord(0, 0);
    Ogre::SceneNode* node = page->getParentSceneNode();
    const std::string name = "KestSMTerra_0_0Static__Entity";
    const unsigned triangles = page->getStaticObjects().getNumOfTriangle();
    ASSERT_GT(triangles, 0u);
    // The order of the node's list is what this test is about, so it is checked before the first
    // round.
    ASSERT_EQ(node->getAttachedObjects().front(), page) << "the page first, its entity after it";
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(node->numAttachedObjects(), 2u);
        // Detaches the page and its entity in one pass over the node's list. The page reacts to
        // its own detaching, and that must not destroy an entity the pass still has to visit or
        // has just visited.
        node->detachAllObjects();
        EXPECT_EQ(node->numAttachedObjects(), 0u);
        ASSERT_TRUE(scene().hasEntity(name)) << round;
        EXPECT_FALSE(scene().getEntity(name)->isAttached()) << round;
        EXPECT_EQ(page->getStaticObjects().getRootNode(), nullptr);

        // Only the page is attached by hand; it brings its entity along. The entity gets into the
        // list before the page does, which gives the second round the opposite order.
        node->attachObject(page);
        EXPECT_EQ(page->getStaticObjects().getNumOfTriangle(), triangles) << round;
        ASSERT_TRUE(scene().hasEntity(name)) << round;
        EXPECT_EQ(scene().getEntity(name)->getParentSceneNode(), node) << round;
        EXPECT_EQ(floor.GetStaticObject("Rock")->getParentNode(), node);
    }
    EXPECT_EQ(node->getAttachedObjects().back(), page) << "second round: the entity first";
}

// The main thread's collision world built from the floor: a ray down through an object
// meets its page's merged entity, then the page by its terrain name; after the floor's
// Finalize the world is empty.
TEST_F(StaticObjects, TheCollisionWorldBuiltFromTheFloorHoldsPagesAndObjects)
{
    build();
    Kest::TileFloor& floor = scene().mFloor;
    floor.BeginUpdate();
    // x = 4250 lies on page 2 and beyond the slope. With IDENTITY and unit scale the world centre
    // is simply the position plus the centre of the mesh's bounds.
    TerraStaticObject* rock = add(4250, 1000, "Rock", FLT_MAX, Ogre::Quaternion::IDENTITY);
    floor.EndUpdate();
    const Ogre::Vector3 centre =
        rock->getPos() +
        Ogre::MeshManager::getSingleton().load(kMesh, TerrainTest::kGroup)->getBounds().getCenter();

    ASSERT_EQ(scene().getHeightAt(centre.x, centre.z, 0), 256) << "over the flat part of the floor";

    Kest::OpcodeManager& collision = Kest::OpcodeManager::getSingleton();
    // build() without arguments takes its geometry from the scene the manager is bound to, so that
    // binding is checked first.
    ASSERT_EQ(collision.getSceneManager(), &scene());
    collision.build();
    const Ogre::Ray down(Ogre::Vector3(centre.x, 2000, centre.z), Ogre::Vector3::NEGATIVE_UNIT_Y);
    std::vector<Kest::OpcodeManager::CollisionResult> results;
    collision.rayTest(down, 5000, results);
    // A lower bound, as only the nearest and the farthest hit matter: the object in front, the
    // ground behind it.
    ASSERT_GE(results.size(), 2u);
    EXPECT_EQ(results.front().thisName, "KestSMTerra_2_0Static__Entity");
    EXPECT_FALSE(Kest::isTerrainPageName(results.front().thisName));
    EXPECT_NE(collision.getEntityCollisionObject("KestSMTerra_2_0Static__Entity"), nullptr);
    const Kest::OpcodeManager::CollisionResult& ground = results.back();
    EXPECT_EQ(ground.thisName, Kest::terrainPageName(floor.getName(), 2, 0));
    EXPECT_TRUE(Kest::isTerrainPageName(ground.thisName));
    // The ray starts at 2000 and the ground is at 256, so the distance is about 1744.
    EXPECT_NEAR(ground.distance, 2000 - scene().getHeightAt(centre.x, centre.z, 0), 0.01f);
    // A page without objects: only its ground.
    collision.rayTest(Ogre::Ray(Ogre::Vector3(3000, 2000, 2080), Ogre::Vector3::NEGATIVE_UNIT_Y), 5000,
                      results);
    // The vector still held the hits of the ray before, so a count of one also shows that rayTest
    // starts it afresh.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].thisName, "KestSMTerra_1_1");

    floor.Finalize();
    collision.rayTest(down, 5000, results);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(collision.getCollisionObject("KestSMTerra_2_0"), nullptr);
}

// Once an object is merged into a page, a change to it alters shared geometry, so its setters want
// the floor's bracket too.
TEST_F(StaticObjects, AttachedObjectsChangeOnlyInsideABracket)
{
    build();
    Kest::TileFloor& floor = scene().mFloor;
    floor.BeginUpdate();
    TerraStaticObject* object = add(1000, 1000, "Changing", 10, Ogre::Quaternion::IDENTITY);
    floor.EndUpdate();
    const std::string message = failure([object] { object->setHeight(20); });
    EXPECT_NE(message.find("[SOM::_ROFS] Please call BeginUpdate() first."), std::string::npos) << message;

    floor.BeginUpdate();
    object->setHeight(FLT_MAX);
    EXPECT_TRUE(object->getAutoUpdateHeight());
    // The ground height is there at once, before EndUpdate.
    EXPECT_FLOAT_EQ(object->getPos().y, 256);
    // ZERO is no rotation but the switch for following the ground's tilt; the real rotation two
    // lines on turns it off again.
    object->setRotate(Ogre::Quaternion::ZERO);
    EXPECT_TRUE(object->getAutoUpdateOrientation());
    object->setRotate(Ogre::Quaternion(Ogre::Degree(90), Ogre::Vector3::UNIT_Y));
    EXPECT_FALSE(object->getAutoUpdateOrientation());
    object->setScale(Ogre::Vector3(2, 2, 2));
    EXPECT_EQ(object->getScale(), Ogre::Vector3(2, 2, 2));
    floor.EndUpdate();
}

TEST_F(StaticObjects, TheFloorFindsTheManagerOfAPoint)
{
    EXPECT_EQ(scene().mFloor.GetStaticObjMgr(100, 100), nullptr) << "a floor without pages";
    build();
    // The floor is 70 * 64 = 4480 by 33 * 64 = 2112 units, and points outside are pulled to 0.001
    // inside its edge. So z = 3000 becomes 2111.999 on page row 1, and x = 99999 becomes 4479.999
    // on page column 2. 2048.5 is just past the first page border on both axes and stays as it is.
    const struct {
        float x, z;
        const char* manager;
        float addX, addZ;
    } cases[] = {
        {100, 100, "KestSMTerra_0_0Static_", 100, 100},
        {-50, 3000, "KestSMTerra_0_1Static_", 0.001f, 2112 - 0.001f},
        {99999, -1, "KestSMTerra_2_0Static_", 4480 - 0.001f, 0.001f},
        {2048.5f, 2048.5f, "KestSMTerra_1_1Static_", 2048.5f, 2048.5f},
    };
    scene().mFloor.BeginUpdate();
    for (const auto& c : cases) {
        StaticObjectManager* manager = scene().mFloor.GetStaticObjMgr(c.x, c.z);
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(manager->getName(), c.manager) << c.x << "," << c.z;
        // The position is not passed here, so it shows the point the lookup stored, after it was
        // pulled inside.
        const Ogre::Vector3 at =
            manager->AddObject(kMesh, "", 0, Ogre::Quaternion::IDENTITY, Ogre::Vector3::UNIT_SCALE, false, "")
                ->getPos();
        EXPECT_FLOAT_EQ(at.x, c.addX);
        EXPECT_FLOAT_EQ(at.z, c.addZ);
    }
    scene().mFloor.EndUpdate();
}

// The window pixel (column, row from the top) where a world point is drawn.
Ogre::Vector2 pixelOf(const Ogre::Camera& camera, const Ogre::Vector3& world, unsigned width, unsigned height)
{
    // Multiplying a Matrix4 by a Vector3 also divides by w, so p runs from -1 to 1 across the
    // view. The point has to be in front of the camera.
    const Ogre::Vector3 p = camera.getProjectionMatrix() * (camera.getViewMatrix() * world);
    // y is turned over because rows count from the top: in a 320 x 240 shot, p = (0, 0) gives
    // (160, 120) and p.y = 1 gives row 0.
    return {(p.x * 0.5f + 0.5f) * float(width), (0.5f - p.y * 0.5f) * float(height)};
}

// How much a 5 x 5 patch around the pixel differs between two shots.
int patchDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, const Ogre::Vector2& at,
                    unsigned width, unsigned height)
{
    int sum = 0;
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            const int x = int(at.x) + dx, y = int(at.y) + dy;
            // Pixels outside the shot add nothing, so a patch over the edge gives a smaller sum.
            if (x < 0 || y < 0 || x >= int(width) || y >= int(height)) {
                continue;
            }
            // Shots are four bytes a pixel without gaps between rows: at width 320, pixel (10, 2)
            // starts at byte (2 * 320 + 10) * 4 = 2600. The fourth byte is left out of the sum.
            const std::size_t i = (std::size_t(y) * width + std::size_t(x)) * 4;
            for (std::size_t c = 0; c < 3; ++c) {
                sum += std::abs(int(a[i + c]) - int(b[i + c]));
            }
        }
    }
    return sum;
}

// Checks the whole path from floor to screen: objects are placed, drawn through the camera
// controller, found at the projected pixel, picked by a ray through that pixel, and followed after
// a height edit.
TEST_F(StaticObjects, TheSceneThroughTheCameraShowsTheObjectsOnTheSlopeAndPicksThem)
{
    for (const auto& [prefix, material] : TerrainTest::TerrainContent::cliffDefines()) {
        ASSERT_TRUE(scene().mFloor.AddCliff(prefix, material));
    }
    build();
    Kest::TileFloor& floor = scene().mFloor;
    floor.BeginUpdate();
    floor.SetHeight(12, 3, 500); // a hill behind the slope
    for (std::uint16_t x = 14; x <= 20; ++x) {
        for (std::uint16_t y = 2; y <= 9; ++y) {
            // The ground at 100 lies under a sea level of 200, so this part of the floor is
            // covered by half-transparent water.
            floor.SetHeight(x, y, 100);
            floor.SetSea(x, y, 200, Ogre::ColourValue(0, 0.2f, 0.8f, 0.7f));
        }
    }
    floor.SetCliff(8, 9, 1, 0);
    // Both objects are on page (0, 0) and so share one merged entity; hiding it hides both.
    TerraStaticObject* onSlope = add(160, 300, "OnSlope");
    TerraStaticObject* second = add(100, 380, "Second", FLT_MAX, Ogre::Quaternion::IDENTITY);
    floor.EndUpdate();
    Ogre::Light* sun = scene().createLight("Sun");
    sun->setType(Ogre::Light::LT_DIRECTIONAL);
    scene().getRootSceneNode()->createChildSceneNode("SunNode")->attachObject(sun);
    scene().getSceneNode("SunNode")->setDirection(Ogre::Vector3(1, -2, -1), Ogre::Node::TS_WORLD);

    constexpr unsigned kWidth = 320, kHeight = 240;
    TerrainTest::OffscreenView view(scene(), kWidth, kHeight);
    Kest::TerraCameraCtrl camera;
    camera.initialize(scene().getRootSceneNode(), view.camera);
    camera.setMoveRange({0, 0, 4480, 2112});
    camera.moveOnTerra(200, 300, Ogre::Node::TS_WORLD, 0, true);
    camera.moveFar(900, Ogre::Node::TS_WORLD);
    // 100 units at 15 degrees: about 35 degrees of view over the small target.
    camera.setViewRange(100, Ogre::Degree(15));

    const Ogre::Vector3 meshCentre =
        Ogre::MeshManager::getSingleton().load(kMesh, TerrainTest::kGroup)->getBounds().getCenter();
    const auto centreOf = [&meshCentre](const TerraStaticObject& object) {
        // Scale comes first, then rotation, then position. OnSlope is tilted, so its centre is not
        // straight above the point it stands on.
        return object.getPos() + object.getRota() * (meshCentre * object.getScale());
    };
    const std::string entityName = "KestSMTerra_0_0Static__Entity";
    // Each object is drawn where the camera projects it: hiding the merged entity changes
    // those pixels.
    const auto expectDrawnAt = [&](const TerraStaticObject& object) {
        const Ogre::Vector2 at = pixelOf(*view.camera, centreOf(object), kWidth, kHeight);
        // The margin keeps the whole 5 x 5 patch inside the shot.
        EXPECT_GT(at.x, 2);
        EXPECT_LT(at.x, kWidth - 3);
        EXPECT_GT(at.y, 2);
        EXPECT_LT(at.y, kHeight - 3);
        const std::vector<unsigned char> shown = view.update();
        scene().getEntity(entityName)->setVisible(false);
        const std::vector<unsigned char> hidden = view.update();
        // Visible again before the check, so later shots and the picking ray find the entity as it
        // was.
        scene().getEntity(entityName)->setVisible(true);
        // 25 pixels of 3 channels must differ by more than 20 levels on average, a sum above 1500.
        EXPECT_GT(patchDifference(shown, hidden, at, kWidth, kHeight), 25 * 3 * 20) << object.getName() << " at " << at;
        return at;
    };
    // The terrain itself is drawn: the shot is not the background everywhere.
    const std::vector<unsigned char> shot = view.update();
    TerrainTest::saveShot(shot, kWidth, kHeight, "scene_through_camera");
    int lit = 0;
    for (std::size_t i = 0; i < shot.size(); i += 4) {
        // A pixel counts as lit when its three colours add up to more than 30, and more than half
        // of the 76800 pixels must be.
        lit += shot[i] + shot[i + 1] + shot[i + 2] > 30 ? 1 : 0;
    }
    EXPECT_GT(lit, int(kWidth * kHeight) / 2);
    const Ogre::Vector2 before = expectDrawnAt(*onSlope);
    expectDrawnAt(*second);

    // A ray through the object's pixel meets the terrain behind it first in the report,
    // then the object's merged entity.
    std::unique_ptr<Ogre::RaySceneQuery> query(scene().createRayQuery(
        view.camera->getCameraToViewportRay(before.x / float(kWidth), before.y / float(kHeight))));
    // Records names in the order of the report. Returning true lets the query go on, and point is
    // filled only by a terrain hit, so it is read after the check that there was one.
    struct Collect : Ogre::RaySceneQueryListener {
        bool queryResult(Ogre::MovableObject* object, Ogre::Real) override
        {
            names.push_back(object->getName());
            return true;
        }
        bool queryResult(Ogre::SceneQuery::WorldFragment* fragment, Ogre::Real) override
        {
            names.emplace_back("terrain");
            point = fragment->singleIntersection;
            return true;
        }
        std::vector<std::string> names;
        Ogre::Vector3 point;
    } picked;
    query->execute(&picked);
    ASSERT_FALSE(picked.names.empty());
    EXPECT_EQ(picked.names.front(), "terrain");
    EXPECT_NE(std::find(picked.names.begin(), picked.names.end(), entityName), picked.names.end());
    // The ray's direction has length one, so this is the point one unit before the hit. With the
    // hit at or below the ground and this point above it, the surface was crossed within that
    // unit.
    const Ogre::Vector3 back = picked.point - query->getRay().getDirection();
    EXPECT_LE(picked.point.y, scene().getHeightAt(picked.point.x, picked.point.z, 0));
    EXPECT_GT(back.y, scene().getHeightAt(back.x, back.z, 0)) << "within one unit of the surface";

    // A height edit under the object lifts it, and its pixels follow it up the screen.
    const float y = onSlope->getPos().y;
    floor.BeginUpdate();
    // These are the four corners of tile (2, 4). Lifting all of them by 150 keeps the slope and
    // tilt of the tile, so the object rises by exactly that, from 160 to 310. Each height is read
    // at the vertex about to be set, so the lifts don't add up.
    for (std::uint16_t vx = 2; vx <= 3; ++vx) {
        for (std::uint16_t vy = 4; vy <= 5; ++vy) {
            floor.SetHeight(vx, vy, scene().getHeightAt(float(vx) * 64, float(vy) * 64, 0) + 150);
        }
    }
    floor.EndUpdate();
    EXPECT_NEAR(onSlope->getPos().y, y + 150, 0.01f);
    const Ogre::Vector2 after = expectDrawnAt(*onSlope);
    TerrainTest::saveShot(view.update(), kWidth, kHeight, "scene_after_height_edit");
    // Rows count from the top, so higher on the screen means a smaller y.
    EXPECT_LT(after.y, before.y - 20);

    camera.finalize();
    // TearDown clears the floor, not this node, and a node left behind would keep its name taken
    // in the shared scene.
    scene().destroySceneNode("SunNode");
}

} // namespace
