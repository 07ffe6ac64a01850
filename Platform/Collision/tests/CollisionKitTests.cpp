/*
 * Checks the collision kit with small meshes and boxes whose hit distances can be worked out by
 * hand. The fixture builds a manager with three classes, two colliding pairs and one context; its
 * helpers place a shape, attach it to an object and cast rays. The ray tests compare counts and
 * distances, and another test pushes a box into the cube and reads the contacts. The registry test
 * does without the fixture, because it has to start with no manager alive.
 */
#include "Collision/CollisionManager.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <thread>
#include <vector>

using namespace Collision;

namespace {

// A closed cube from -1 to 1, two triangles per face, wound outwards.
struct Cube {
    std::vector<float> vertices{-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1,
                                -1, -1, 1,  1, -1, 1,  1, 1, 1,  -1, 1, 1};
    // Triangle 0, 2, 1 runs from (-1, -1, -1) over (1, 1, -1) to (1, -1, -1), so its normal points
    // to -z, away from the cube. The culling test depends on this winding.
    std::vector<std::uint32_t> indices{0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                       3, 6, 2, 3, 7, 6, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};
};

struct KitFixture : ::testing::Test {
    KitFixture()
    {
        // The order fixes the numbers: Terra is 0, StaticObject 1, TestObject 2.
        manager.addCollClass("Terra");
        manager.addCollClass("StaticObject");
        manager.addCollClass("TestObject");
        // Pairs left out, among them Terra with TestObject and each class with itself, are
        // ignored.
        manager.addCollType("Terra", "StaticObject", COLLTYPE_EXACT);
        manager.addCollType("TestObject", "StaticObject", COLLTYPE_EXACT);
        context = manager.createContext("World");
        // Without culling a ray also meets the faces it leaves by, which the entry and exit counts
        // rely on.
        context->setRayCulling(false);
    }

    CollisionObject* addMesh(const std::string& name, const std::vector<float>& vertices,
                             const std::vector<std::uint32_t>& indices, const std::string& collClass,
                             const Ogre::Vector3& position = Ogre::Vector3::ZERO,
                             const Ogre::Quaternion& orientation = Ogre::Quaternion::IDENTITY,
                             const Ogre::Vector3& scale = Ogre::Vector3::UNIT_SCALE)
    {
        MeshCollisionShape* shape = manager.createMeshCollisionShape(name);
        // The transform comes before the load, so load has to apply the stored scale itself. The
        // result of load is dropped: a refused mesh goes on as an empty shape.
        shape->setTransform(position, orientation, scale);
        shape->load(vertices.size(), indices.size(), vertices.data(), indices.data());
        return attach(name, shape, collClass);
    }

    CollisionObject* attach(const std::string& name, CollisionShape* shape, const std::string& collClass)
    {
        CollisionObject* object = context->createObject(name);
        object->setCollClass(manager.getCollClass(collClass));
        object->setShape(shape);
        context->addObject(object);
        return object;
    }

    std::vector<CollisionPair> ray(const Ogre::Vector3& from, const Ogre::Vector3& direction, float distance)
    {
        std::vector<CollisionPair> pairs;
        context->rayCheck(Ogre::Ray(from, direction), distance, COLLTYPE_EXACT, QUERY_EXACT, pairs);
        return pairs;
    }

    CollisionManager manager;
    CollisionContext* context = nullptr;
};

Ogre::Vector3 rebuild(const ContactRecord& record)
{
    // The weights come as (u, v, w), so z belongs to the first corner, x to the second and y to
    // the third. The result is in shape space.
    const Ogre::Vector3& w = record.thisBarycentric;
    return record.thisTriangle[0] * w.z + record.thisTriangle[1] * w.x + record.thisTriangle[2] * w.y;
}

} // namespace

// Rays through the closed cube meet both faces they cross, entry first, and every hit
// carries a triangle and weights that put the hit back where it was, in the shape's own
// space, however the shape is placed.
TEST_F(KitFixture, RaysThroughAClosedMeshReportEntryAndExit)
{
    struct Case {
        const char* name;
        Ogre::Vector3 position;
        Ogre::Quaternion orientation;
        Ogre::Vector3 scale;
        Ogre::Vector3 from, direction;
        float entry, exit;
    };
    const Ogre::Quaternion quarter(Ogre::Degree(90), Ogre::Vector3::UNIT_Y);
    // From x = -5 the faces at -1 and 1 are 4 and 6 away. From y = 10 they are 9 and 11 away,
    // although the direction is three units long: distances are in world units. In the last case
    // the quarter turn lays the doubled x axis along z, so the cube spans z from -2 to 2 and a
    // start at -10 gives 8 and 12. The rays avoid the faces' diagonals, where two triangles share
    // an edge.
    const Case cases[] = {
        {"along x",
         Ogre::Vector3::ZERO,
         Ogre::Quaternion::IDENTITY,
         Ogre::Vector3::UNIT_SCALE,
         {-5, 0.3f, 0.2f},
         {1, 0, 0},
         4,
         6},
        {"down y, unnormalised",
         Ogre::Vector3::ZERO,
         Ogre::Quaternion::IDENTITY,
         Ogre::Vector3::UNIT_SCALE,
         {0.5f, 10, -0.25f},
         {0, -3, 0},
         9,
         11},
        {"placed, turned, scaled", {10, 0, 0}, quarter, {2, 1, 1}, {10.3f, 0.1f, -10}, {0, 0, 1}, 8, 12},
    };
    Cube cube;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CollisionObject* object =
            addMesh("Box", cube.vertices, cube.indices, "StaticObject", c.position, c.orientation, c.scale);
        const std::vector<CollisionPair> pairs = ray(c.from, c.direction, 100);
        ASSERT_EQ(pairs.size(), 2u);
        EXPECT_NEAR(pairs[0].distance, c.entry, 1e-4);
        EXPECT_NEAR(pairs[1].distance, c.exit, 1e-4);
        for (const CollisionPair& pair : pairs) {
            EXPECT_EQ(pair.thisObject, object);
            // A ray has no object of its own, so both sides of the pair name the one it hit.
            EXPECT_EQ(pair.otherObject, object);
            ASSERT_EQ(pair.contactCount, 1u);
            const ContactRecord& record = pair.record;
            std::array<Ogre::Vector3, 3> corners;
            ASSERT_TRUE(object->shape->getTriangle(record.faceIndex, corners));
            EXPECT_EQ(corners, record.thisTriangle);
            const Ogre::Vector3 hit = c.from + c.direction.normalisedCopy() * pair.distance;
            EXPECT_LT(object->shape->toWorld(rebuild(record)).distance(hit), 1e-4);
            EXPECT_GE(record.thisBarycentric.x, -1e-5);
            EXPECT_GE(record.thisBarycentric.y, -1e-5);
            EXPECT_GE(record.thisBarycentric.z, -1e-5);
        }
        EXPECT_NE(pairs[0].record.faceIndex, pairs[1].record.faceIndex);
        // The object goes first because it points at the shape. The shape must go as well, since
        // the next round creates "Box" again and a taken name throws.
        CollisionShape* shape = object->shape;
        context->destroyObject(object);
        manager.destroyShape(shape);
    }
}

// The cube is entered at 4 and left at 6. A length of 3.9 falls short and 5 reaches only the
// entry; the ray turned away and the one at y = 5 miss. With culling on, the face at 6 is seen
// from behind and drops out.
TEST_F(KitFixture, RaysStopAtTheirDistanceAndSkipBackFacesOnlyWithCulling)
{
    Cube cube;
    addMesh("Box", cube.vertices, cube.indices, "StaticObject");
    EXPECT_EQ(ray({-5, 0, 0.5f}, {1, 0, 0}, 3.9f).size(), 0u);
    EXPECT_EQ(ray({-5, 0, 0.5f}, {1, 0, 0}, 5).size(), 1u);
    EXPECT_EQ(ray({-5, 0, 0.5f}, {-1, 0, 0}, 100).size(), 0u);
    EXPECT_EQ(ray({-5, 5, 0.5f}, {1, 0, 0}, 100).size(), 0u);

    context->setRayCulling(true);
    const std::vector<CollisionPair> culled = ray({-5, 0, 0.5f}, {1, 0, 0}, 100);
    ASSERT_EQ(culled.size(), 1u);
    EXPECT_NEAR(culled[0].distance, 4, 1e-4);
}

// Three hundred stacked squares: the kit hands out the 256 nearest, in order.
TEST_F(KitFixture, AQueryHandsOutTheNearestPairsOnly)
{
    std::vector<float> vertices;
    std::vector<std::uint32_t> indices;
    for (std::uint32_t layer = 0; layer < 300; ++layer) {
        const float y = float(layer);
        const std::uint32_t base = std::uint32_t(vertices.size() / 3);
        for (float corner : {-1.0f, 1.0f}) {
            vertices.insert(vertices.end(), {corner, y, -1, corner, y, 1});
        }
        indices.insert(indices.end(), {base, base + 1, base + 2, base + 1, base + 3, base + 2});
    }
    addMesh("Stack", vertices, indices, "Terra");
    const std::vector<CollisionPair> pairs = ray({0.3f, 400, 0.1f}, {0, -1, 0}, 1000);
    // The top square is at y = 299, so the first pair is at 400 - 299 = 101, and pair 255, the
    // last, is at 356, on layer 44. The ray is long enough for layer 0, so the pair limit cuts the
    // list, not the length.
    ASSERT_EQ(pairs.size(), CollisionContext::kMaxPairs);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_NEAR(pairs[i].distance, 101 + float(i), 1e-3) << i;
    }
}

TEST_F(KitFixture, MeshesWithoutWholeTrianglesOrWithStrayIndicesAreRefused)
{
    Cube cube;
    struct Case {
        const char* name;
        std::vector<float> vertices;
        std::vector<std::uint32_t> indices;
    };
    // The cube has eight vertices, so index 8 is the first one out of range. Five floats hold one
    // whole vertex, so the zero indices pass and the float count alone refuses the last mesh.
    const Case cases[] = {
        {"no vertices", {}, {0, 1, 2}},
        {"no triangle", cube.vertices, {0, 1}},
        {"index past the end", cube.vertices, {0, 1, 8}},
        {"ragged floats", {0, 0, 0, 1, 1}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshCollisionShape shape("Bad");
        EXPECT_FALSE(shape.load(c.vertices.size(), c.indices.size(), c.vertices.data(), c.indices.data()));
        EXPECT_EQ(shape.bulletShape(), nullptr);
        std::array<Ogre::Vector3, 3> corners;
        EXPECT_FALSE(shape.getTriangle(0, corners));
    }
    // An empty shape keeps its object's name but never enters the world.
    MeshCollisionShape* empty = manager.createMeshCollisionShape("Empty");
    attach("Empty", empty, "StaticObject");
    EXPECT_NO_THROW(context->getAttachedObject("Empty"));
    EXPECT_TRUE(ray({0, 5, 0}, {0, -1, 0}, 100).empty());
}

TEST_F(KitFixture, TheClassTableHoldsForBothOrdersAndQueryClassesOverrideIt)
{
    const int terra = manager.getCollClass("Terra");
    const int object = manager.getCollClass("StaticObject");
    const int test = manager.getCollClass("TestObject");
    EXPECT_EQ(manager.getCollClass("Nothing"), -1);
    EXPECT_EQ(manager.queryCollType(terra, object), COLLTYPE_EXACT);
    EXPECT_EQ(manager.queryCollType(object, terra), COLLTYPE_EXACT);
    EXPECT_EQ(manager.queryCollType(terra, test), COLLTYPE_IGNORE);
    EXPECT_EQ(manager.queryCollType(object, object), COLLTYPE_IGNORE);

    // A class query sees only what its pairs allow; -5 sees everything exactly, -1 nothing,
    // -4 the bounding box, whose entry lies on the cube's face.
    Cube cube;
    addMesh("Box", cube.vertices, cube.indices, "StaticObject");
    addMesh("Ground", {-9, -3, -9, 9, -3, -9, 9, -3, 9, -9, -3, 9}, {0, 2, 1, 0, 3, 2}, "Terra");
    std::vector<CollisionPair> pairs;
    // From y = 5 the cube is met at 4 and 6 and the ground at 8. Terra and TestObject each pair
    // with StaticObject only, so both see the cube's two faces; StaticObject does not pair with
    // itself and sees just the ground.
    EXPECT_EQ(context->rayCheck(Ogre::Ray({0.2f, 5, 0.1f}, {0, -1, 0}), 20, COLLTYPE_EXACT, terra, pairs), 2);
    EXPECT_EQ(context->rayCheck(Ogre::Ray({0.2f, 5, 0.1f}, {0, -1, 0}), 20, COLLTYPE_EXACT, test, pairs), 2);
    EXPECT_EQ(context->rayCheck(Ogre::Ray({0.2f, 5, 0.1f}, {0, -1, 0}), 20, COLLTYPE_EXACT, object, pairs),
              1);
    // Ground in first place shows that a query replaces the vector's contents: the query before it
    // left cube hits there.
    EXPECT_EQ(pairs[0].thisObject->getName(), "Ground");
    EXPECT_EQ(
        context->rayCheck(Ogre::Ray({0.2f, 5, 0.1f}, {0, -1, 0}), 20, COLLTYPE_EXACT, QUERY_EXACT, pairs), 3);
    EXPECT_EQ(
        context->rayCheck(Ogre::Ray({0.2f, 5, 0.1f}, {0, -1, 0}), 20, COLLTYPE_EXACT, QUERY_IGNORE, pairs),
        0);
    ASSERT_EQ(
        context->rayCheck(Ogre::Ray({0.2f, 5, 0.1f}, {0, -1, 0}), 20, COLLTYPE_EXACT, QUERY_BBOX, pairs), 2);
    EXPECT_NEAR(pairs[0].distance, 4, 1e-4);
    EXPECT_EQ(pairs[0].contactCount, 0u);
}

TEST(CollisionTypeNames, EveryValueHasItsText)
{
    // 0 and 6 are the values just outside the named range of 1 to 5.
    const std::pair<int, const char*> cases[] = {
        {1, "COLLTYPE_IGNORE"}, {2, "COLLTYPE_QUICK"},   {3, "COLLTYPE_CONTACT"}, {4, "COLLTYPE_BBOX"},
        {5, "COLLTYPE_EXACT"},  {0, "COLLTYPE_UNKNOWN"}, {6, "COLLTYPE_UNKNOWN"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_STREQ(collisionTypeName(value), text) << value;
    }
}

// A box moved into the cube collides with it; the same box of a class pair the table
// ignores does not; the report names the cube's triangle with weights on it.
TEST_F(KitFixture, CollideReportsContactsOfPairsTheTableAllows)
{
    Cube cube;
    CollisionObject* mesh = addMesh("Cube", cube.vertices, cube.indices, "StaticObject");
    BoxCollisionShape* probeShape = manager.createBoxCollisionShape("Probe");
    // The probe spans x from 0.9 to 1.9 and the cube ends at 1, so they overlap by 0.1 and the
    // distance is negative. The far box only begins at 29.5.
    probeShape->setTransform({1.4f, 0, 0}, Ogre::Quaternion::IDENTITY);
    probeShape->load({0.5f, 0.5f, 0.5f});
    CollisionObject* probe = attach("Probe", probeShape, "TestObject");
    BoxCollisionShape* farShape = manager.createBoxCollisionShape("Far");
    farShape->setTransform({30, 0, 0}, Ogre::Quaternion::IDENTITY);
    farShape->load({0.5f, 0.5f, 0.5f});
    attach("Far", farShape, "TestObject");

    EXPECT_EQ(context->collide(), 1);
    std::vector<const CollisionPair*> pairs;
    ASSERT_EQ(context->getCollisions(probe, pairs), 1);
    EXPECT_EQ(pairs[0]->thisObject, mesh);
    EXPECT_EQ(pairs[0]->otherObject, probe);
    EXPECT_LT(pairs[0]->distance, 0);
    ASSERT_GT(pairs[0]->contactCount, 0u);
    const ContactRecord& record = pairs[0]->record;
    EXPECT_NEAR(record.thisTriangle[0].x, 1, 1e-6);
    EXPECT_NEAR(rebuild(record).x, 1, 1e-4);
    EXPECT_EQ(context->getCollisions(&context->getAttachedObject("Far"), pairs), 0);

    // As a StaticObject the probe shares the mesh's class, and the table has no entry for that
    // pair.
    probe->setCollClass(manager.getCollClass("StaticObject"));
    EXPECT_EQ(context->collide(), 0);
    probe->setCollClass(manager.getCollClass("TestObject"));
    // Collide again so that reset has a result to clear; without it the zero below would prove
    // nothing.
    context->collide();
    context->reset();
    EXPECT_EQ(context->getCollisions(probe, pairs), 0);
    EXPECT_THROW(context->getAttachedObject("Nothing"), std::out_of_range);
}

// Each thread's manager stands under its own id; a lookup never enters anything, and a
// manager leaves the registry with its destruction.
TEST(CollisionRegistry, OneManagerPerThread)
{
    EXPECT_EQ(CollisionManager::getSingletonPtr(), nullptr);
    EXPECT_TRUE(CollisionManager::getSingletonMap().empty());
    {
        CollisionManager mine;
        EXPECT_EQ(CollisionManager::getSingletonPtr(), &mine);
        EXPECT_EQ(mine.threadId(), currentThreadId());
        // Starts non-null, so the null expected after the join can only come from the lookup in
        // the other thread.
        CollisionManager* seenThere = &mine;
        std::int32_t otherId = 0;
        std::thread other([&] {
            seenThere = CollisionManager::getSingletonPtr();
            CollisionManager theirs;
            otherId = theirs.threadId();
            EXPECT_EQ(CollisionManager::getSingletonPtr(), &theirs);
            EXPECT_EQ(CollisionManager::getSingletonMap().size(), 2u);
        });
        other.join();
        EXPECT_EQ(seenThere, nullptr);
        EXPECT_NE(otherId, mine.threadId());
        // The other manager was destroyed as the lambda ended, before join returned.
        EXPECT_EQ(CollisionManager::getSingletonPtr(otherId), nullptr);
        EXPECT_EQ(CollisionManager::getSingletonMap().size(), 1u);
    }
    EXPECT_TRUE(CollisionManager::getSingletonMap().empty());
}
