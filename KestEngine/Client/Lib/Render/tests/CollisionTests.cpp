#include "Collision/CollisionManager.h"
#include "CompileThread.h"
#include "GeometryTestSupport.h"
#include "OpcodeManager.h"

#include <OgreEntity.h>
#include <OgreException.h>
#include <OgreManualObject.h>
#include <OgreMaterialManager.h>
#include <OgreMeshManager.h>
#include <OgreRoot.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <thread>

using Kest::CompileThread;
using Kest::MergeableMesh;
using Kest::OpcodeManager;
using Result = OpcodeManager::CollisionResult;

namespace {

// A closed box from lo to hi, two triangles per face, wound outwards.
boost::shared_ptr<MergeableMesh> box(const std::string& name, const Ogre::Vector3& lo,
                                     const Ogre::Vector3& hi)
{
    boost::shared_ptr<MergeableMesh> mesh(new MergeableMesh());
    mesh->m_Name = name;
    for (int i = 0; i < 8; ++i) {
        const Ogre::Vector3 p(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
        mesh->m_Vertices.push_back({p, Ogre::Vector3::UNIT_Y});
    }
    mesh->m_Indices = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                       2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    return mesh;
}

// A flat square at height y, from -half to half on x and z.
boost::shared_ptr<MergeableMesh> ground(const std::string& name, float y, float half)
{
    boost::shared_ptr<MergeableMesh> mesh(new MergeableMesh());
    mesh->m_Name = name;
    for (const auto& [x, z] : {std::pair{-half, -half}, {half, -half}, {half, half}, {-half, half}}) {
        mesh->m_Vertices.push_back({Ogre::Vector3(x, y, z), Ogre::Vector3::UNIT_Y});
    }
    mesh->m_Indices = {0, 2, 1, 0, 3, 2};
    return mesh;
}

Ogre::Vector3 rebuild(const Result& result)
{
    const Ogre::Vector3& w = result.thisBarycentric;
    return result.thisTriangle[0] * w.z + result.thisTriangle[1] * w.x + result.thisTriangle[2] * w.y;
}

struct CollisionFixture : ::testing::Test {
    CollisionFixture()
    {
        // Entities need the default material, which a root without a render system lacks.
        Ogre::MaterialManager::getSingleton().initialise();
        scene = Ogre::Root::getSingleton().createSceneManager("DefaultSceneManager", "CollisionScene");
        collision.init(scene);
    }
    ~CollisionFixture() override { Ogre::Root::getSingleton().destroySceneManager(scene); }

    // A cube of 100 units centred on its node, placed at the position.
    Ogre::Entity* cube(const std::string& name, const Ogre::Vector3& position)
    {
        if (!Ogre::MeshManager::getSingleton().resourceExists("CollisionCube", "General")) {
            const boost::shared_ptr<MergeableMesh> shape =
                box("CollisionCube", {-50, -50, -50}, {50, 50, 50});
            Ogre::ManualObject maker("CollisionCubeMaker");
            maker.begin("BaseWhite");
            for (const Kest::PosNormalVB& vertex : shape->m_Vertices) {
                maker.position(vertex.position);
            }
            for (std::size_t i = 0; i < shape->m_Indices.size(); i += 3) {
                maker.triangle(shape->m_Indices[i], shape->m_Indices[i + 1], shape->m_Indices[i + 2]);
            }
            maker.end();
            maker.convertToMesh("CollisionCube", "General");
        }
        Ogre::Entity* entity = scene->createEntity(name, "CollisionCube", "General");
        scene->getRootSceneNode()->createChildSceneNode(position)->attachObject(entity);
        return entity;
    }

    std::vector<Result> ray(const Ogre::Vector3& from, const Ogre::Vector3& direction, float distance)
    {
        std::vector<Result> results(3);
        collision.rayTest(Ogre::Ray(from, direction), distance, results);
        return results;
    }

    GeometryTest::HeadlessOgre ogre;
    Ogre::SceneManager* scene = nullptr;
    OpcodeManager collision;
};

} // namespace

// Rays through a closed box, over the terrain, beyond their distance and after a clear.
TEST_F(CollisionFixture, RaysReportEveryHitNearestFirstWithPlainNames)
{
    collision.build(ground("KestSMTerra_0_0", 0, 500), {});
    collision.addStaticMesh(box("Crate_Big_01", {-1, 1, -1}, {1, 3, 1}), OpcodeManager::OCT_STATIC_OBJECT);

    struct Case {
        const char* name;
        Ogre::Vector3 from, direction;
        float distance;
        std::vector<std::pair<std::string, float>> hits;
    };
    const Case cases[] = {
        {"down through the crate to the ground",
         {0.25f, 10, 0.5f},
         {0, -1, 0},
         100,
         {{"Crate_Big_01", 7}, {"Crate_Big_01", 9}, {"KestSMTerra_0_0", 10}}},
        {"sideways through the crate",
         {-5, 2, 0.1f},
         {2, 0, 0},
         100,
         {{"Crate_Big_01", 4}, {"Crate_Big_01", 6}}},
        {"up from under the ground", {3, -1, 4}, {0, 1, 0}, 100, {{"KestSMTerra_0_0", 1}}},
        {"stopping inside the crate", {0.25f, 10, 0.5f}, {0, -1, 0}, 8, {{"Crate_Big_01", 7}}},
        {"short of everything", {0.25f, 10, 0.5f}, {0, -1, 0}, 6.9f, {}},
        {"past everything", {0.25f, 10, 0.5f}, {0, 1, 0}, 100, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Result> results = ray(c.from, c.direction, c.distance);
        ASSERT_EQ(results.size(), c.hits.size());
        for (std::size_t i = 0; i < results.size(); ++i) {
            const Result& r = results[i];
            EXPECT_EQ(r.thisName, c.hits[i].first);
            EXPECT_EQ(r.otherName, c.hits[i].first);
            EXPECT_NEAR(r.distance, c.hits[i].second, 1e-4);
            // Static meshes stand in world space, so the weights rebuild the hit itself.
            EXPECT_LT(rebuild(r).distance(c.from + c.direction.normalisedCopy() * r.distance), 1e-4);
            EXPECT_EQ(r.thisTriangle, r.otherTriangle);
            EXPECT_EQ(r.thisBarycentric, r.otherBarycentric);
            EXPECT_EQ(r.contact, Ogre::Vector3::ZERO);
            EXPECT_EQ(r.thisNormal, Ogre::Vector3::ZERO);
        }
    }
    const std::vector<Result> through = ray({0.25f, 10, 0.5f}, {0, -1, 0}, 100);
    // (0.25, 0.5) lies in the first triangle of the top face and the second of the bottom.
    EXPECT_EQ(through[0].faceIndex, 6u);
    EXPECT_EQ(through[1].faceIndex, 5u);

    collision.clear();
    EXPECT_TRUE(ray({0.25f, 10, 0.5f}, {0, -1, 0}, 100).empty());
}

// Placed entities: the hit triangle is given in the mesh's own space, and the weights
// rebuild the hit there; the name is the entity's.
TEST_F(CollisionFixture, EntitiesAreHitWhereTheirNodesStand)
{
    Ogre::Entity* entity = cube("Rock_A", {200, 0, 0});
    collision.build(ground("KestSMTerra_0_0", -50, 1000), {"Rock_A"});
    const std::vector<Result> results = ray({210, 100, 5}, {0, -1, 0}, 500);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].thisName, "Rock_A");
    EXPECT_NEAR(results[0].distance, 50, 1e-3);
    EXPECT_LT(rebuild(results[0]).distance(Ogre::Vector3(10, 50, 5)), 1e-3);
    // The rock's bottom lies on the ground: the tie goes by name.
    EXPECT_EQ(results[1].thisName, "KestSMTerra_0_0");
    EXPECT_NEAR(results[1].distance, 150, 1e-3);
    EXPECT_EQ(results[2].thisName, "Rock_A");
    EXPECT_NEAR(results[2].distance, 150, 1e-3);

    EXPECT_EQ(collision.getEntityCollisionObject("Rock_A"), entity);
    EXPECT_EQ(collision.getEntityCollisionObject("KestSMTerra_0_0"), nullptr);
    EXPECT_EQ(collision.getEntityCollisionObject("Nothing"), nullptr);
    EXPECT_THROW(collision.build(nullptr, {"NoSuchEntity"}), Ogre::ItemIdentityException);
}

TEST_F(CollisionFixture, RegistrationNamesRemovalAndObjectTests)
{
    const std::int32_t id = Collision::currentThreadId();
    EXPECT_EQ(OpcodeManager::threadName("A_b"), "A_b_" + std::to_string(id));
    EXPECT_EQ(OpcodeManager::plainName("A_b_" + std::to_string(-5)), "A_b");

    // init again keeps the one world and its context.
    Collision::CollisionManager* manager = Collision::CollisionManager::getSingletonPtr();
    ASSERT_NE(manager, nullptr);
    collision.init(scene);
    EXPECT_EQ(Collision::CollisionManager::getSingletonPtr(), manager);
    EXPECT_NE(manager->getContext("Main_" + std::to_string(id)), nullptr);

    // A mesh with two parts: three objects of one class.
    boost::shared_ptr<MergeableMesh> parts = box("Wall", {-10, 0, -10}, {10, 5, 10});
    parts->m_SubMeshes = {box("Wall_Left", {-30, 0, -1}, {-20, 5, 1}),
                          box("Wall_Right", {20, 0, -1}, {30, 5, 1})};
    collision.addStaticMesh(parts, OpcodeManager::OCT_STATIC_OBJECT);
    for (const char* name : {"Wall", "Wall_Left", "Wall_Right"}) {
        EXPECT_NE(collision.getCollisionObject(name), nullptr) << name;
    }
    EXPECT_EQ(manager->getShapeCount(), 3u);

    // A probe of the test class whose bottom cuts through the three parts collides with
    // each of them; a box (always a static object) inside the right part but below the
    // probe touches only that part, and static objects ignore each other.
    Ogre::Entity* probe = cube("Probe", {0, 52.5f, 0});
    collision.addEntity(probe, OpcodeManager::OCT_TEST_OBJECT);
    collision.addBox("Crate", scene->getRootSceneNode()->createChildSceneNode(Ogre::Vector3(25, 1, 0)), 1, 1,
                     1);
    EXPECT_EQ(collision.getEntityCollisionObject("Crate"), nullptr);
    collision.collide(1);
    std::vector<Result> results(2);
    collision.objectTest("Probe", results);
    std::set<std::string> touched;
    for (const Result& r : results) {
        EXPECT_EQ(r.thisName, "Probe");
        EXPECT_LE(r.distance, 0);
        touched.insert(r.otherName);
    }
    EXPECT_EQ(touched, (std::set<std::string>{"Wall", "Wall_Left", "Wall_Right"}));
    EXPECT_EQ(results.size(), 3u);
    collision.objectTest("Crate", results);
    EXPECT_TRUE(results.empty());
    collision.objectTest("Nothing", results);
    EXPECT_TRUE(results.empty());

    collision.removeCollisionObject("Wall_Left");
    collision.removeCollisionObject("Nothing");
    EXPECT_EQ(collision.getCollisionObject("Wall_Left"), nullptr);
    EXPECT_EQ(manager->getShapeCount(), 4u); // two parts, the probe and the box
    collision.clear();
    EXPECT_EQ(manager->getShapeCount(), 0u);
    EXPECT_EQ(collision.getCollisionObject("Wall"), nullptr);
    collision.clear();
}

// A thread that never ran init has no world: its calls find nothing and make nothing.
TEST_F(CollisionFixture, AThreadWithoutInitHasNoWorld)
{
    collision.addStaticMesh(ground("Floor", 0, 10), OpcodeManager::OCT_TERRA);
    std::thread stranger([this] {
        collision.addStaticMesh(ground("Floor", 0, 10), OpcodeManager::OCT_TERRA);
        std::vector<Result> results(1);
        collision.rayTest(Ogre::Ray({0, 5, 0}, {0, -1, 0}), 10, results);
        EXPECT_TRUE(results.empty());
        EXPECT_EQ(collision.getCollisionObject("Floor"), nullptr);
        collision.clear();
        EXPECT_EQ(Collision::CollisionManager::getSingletonPtr(), nullptr);
    });
    stranger.join();
    EXPECT_EQ(Collision::CollisionManager::getSingletonMap().size(), 1u);
    EXPECT_NE(collision.getCollisionObject("Floor"), nullptr);
}

namespace {

// Casts the same rays as the main thread on a worker's own world and hands the slot back.
struct RayStorm : CompileThread::Func {
    void operator()() override
    {
        for (const Ogre::Ray& ray : *rays) {
            std::vector<Result> hits;
            OpcodeManager::getSingleton().rayTest(ray, 2000, hits);
            results.push_back(hits);
        }
        objectSeen = OpcodeManager::getSingleton().getCollisionObject("MainOnly") != nullptr;
        OpcodeManager::getSingleton().objectTest("MainOnly", probe);
        CompileThread::finish(slot);
    }
    int slot = 0;
    const std::vector<Ogre::Ray>* rays = nullptr;
    std::vector<std::vector<Result>> results;
    bool objectSeen = true;
    std::vector<Result> probe{Result()};
};

bool same(const std::vector<std::vector<Result>>& a, const std::vector<std::vector<Result>>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size()) {
            return false;
        }
        for (std::size_t k = 0; k < a[i].size(); ++k) {
            if (a[i][k].thisName != b[i][k].thisName || a[i][k].distance != b[i][k].distance ||
                a[i][k].faceIndex != b[i][k].faceIndex ||
                a[i][k].thisBarycentric != b[i][k].thisBarycentric) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

// Four workers build their worlds one after another from what the main thread built, then
// cast at once: every thread sees the main thread's hits, and none sees an object that
// only the main thread registered.
TEST_F(CollisionFixture, FourWorkersCastTheMainThreadsRaysInWorldsOfTheirOwn)
{
    cube("Tower", {0, 50, 0});
    cube("Hut", {300, 50, -200});
    const boost::shared_ptr<MergeableMesh> terrain = ground("KestSMTerra_0_0", 0, 1000);
    terrain->m_SubMeshes.push_back(ground("KestSMTerra_1_0", -20, 2000));
    const std::vector<std::string> entities{"Tower", "", "Hut"};
    collision.build(terrain, entities);
    collision.addStaticMesh(box("MainOnly", {-5, 500, -5}, {5, 510, 5}), OpcodeManager::OCT_TEST_OBJECT);
    collision.collide(1);

    std::vector<Ogre::Ray> rays;
    for (int i = 0; i < 400; ++i) {
        const float x = float(i % 20) * 20 - 60;
        const float z = float(i / 20) * 20 - 260;
        rays.emplace_back(Ogre::Vector3(x, 400, z), Ogre::Vector3(0.1f * float(i % 3), -1, 0.05f));
    }
    RayStorm reference;
    reference.rays = &rays;
    for (const Ogre::Ray& ray : rays) {
        std::vector<Result> hits;
        collision.rayTest(ray, 2000, hits);
        reference.results.push_back(hits);
    }
    std::size_t entityHits = 0;
    for (const auto& hits : reference.results) {
        entityHits += std::count_if(hits.begin(), hits.end(), [](const Result& r) {
            return r.thisName == "Tower" || r.thisName == "Hut";
        });
    }
    ASSERT_GT(entityHits, 20u);

    std::vector<std::unique_ptr<CompileThread>> workers;
    for (int slot = 0; slot < CompileThread::kSlots; ++slot) {
        workers.push_back(std::make_unique<CompileThread>(slot, scene, terrain, entities));
        workers.back()->start();
        EXPECT_EQ(CompileThread::s_readyFlags[std::size_t(slot)].load(), 1);
    }
    EXPECT_EQ(Collision::CollisionManager::getSingletonMap().size(), 5u);
    std::array<RayStorm, CompileThread::kSlots> storms;
    for (int slot = 0; slot < CompileThread::kSlots; ++slot) {
        storms[std::size_t(slot)].slot = slot;
        storms[std::size_t(slot)].rays = &rays;
        CompileThread::post(slot, &storms[std::size_t(slot)]);
    }
    for (int slot = 0; slot < CompileThread::kSlots; ++slot) {
        CompileThread::waitIdle(slot);
    }
    for (const RayStorm& storm : storms) {
        EXPECT_TRUE(same(storm.results, reference.results)) << storm.slot;
        EXPECT_FALSE(storm.objectSeen);
        EXPECT_TRUE(storm.probe.empty());
    }
    for (auto& worker : workers) {
        worker->requestQuit();
    }
    for (auto& worker : workers) {
        worker->join();
    }
    // The workers cleared their worlds as they ended; the worlds stay until the manager goes.
    EXPECT_EQ(Collision::CollisionManager::getSingletonMap().size(), 5u);
    for (const auto& [thread, manager] : Collision::CollisionManager::getSingletonMap()) {
        EXPECT_EQ(manager->getShapeCount(), thread == Collision::currentThreadId() ? 5u : 0u);
    }
}

namespace {

struct Failing : CompileThread::Func {
    void operator()() override { throw std::runtime_error("broken task"); }
};

} // namespace

// A worker whose world cannot be built, or whose task throws, reports and goes on: the
// compile waiting on it is never left hanging.
TEST_F(CollisionFixture, AWorkersFailuresAreCaughtAndTheSlotComesBack)
{
    CompileThread worker(2, scene, nullptr, {"NoSuchEntity"});
    worker.start();
    EXPECT_EQ(CompileThread::s_readyFlags[2].load(), 1);
    Failing failing;
    CompileThread::post(2, &failing);
    CompileThread::waitIdle(2);
    worker.requestQuit();
    worker.join();
}
