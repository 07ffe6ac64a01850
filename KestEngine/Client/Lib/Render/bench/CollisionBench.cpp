// Rays through a 100,352-triangle scene: the collision service's all-hits ray test against
// Bullet's own all-hits ray test on an equal world, and the service on one and on four
// threads, each thread in its own world.
#include "Collision/CollisionManager.h"
#include "MergeableMesh.h"
#include "OpcodeManager.h"

#include <benchmark/benchmark.h>
#include <btBulletCollisionCommon.h>

#include <memory>
#include <mutex>
#include <random>

namespace {

constexpr int kCells = 224; // 2 * 224 * 224 = 100,352 triangles
constexpr float kCell = 8;

// Rolling ground: heights from a few waves, so rays cross it at every angle.
boost::shared_ptr<Kest::MergeableMesh> ground()
{
    // The mesh is built once, on the first call, and shared from then on, so the service's worlds
    // and Bullet's world hold the same triangles.
    static const boost::shared_ptr<Kest::MergeableMesh> mesh = [] {
        boost::shared_ptr<Kest::MergeableMesh> made(new Kest::MergeableMesh());
        made->m_Name = "KestSMTerra_0_0";
        for (int row = 0; row <= kCells; ++row) {
            for (int column = 0; column <= kCells; ++column) {
                const float x = float(column) * kCell;
                const float z = float(row) * kCell;
                // The waves add up to at most 20 + 15 + 5 = 40 either way, so the ground stays
                // between -40 and 40, below the rays' start at 200.
                const float y = 20 * std::sin(x * 0.01f) + 15 * std::cos(z * 0.013f) + 5 * std::sin((x + z) * 0.05f);
                made->m_Vertices.push_back({Ogre::Vector3(x, y, z), Ogre::Vector3::UNIT_Y});
            }
        }
        for (int row = 0; row < kCells; ++row) {
            for (int column = 0; column < kCells; ++column) {
                // Vertices lie row by row, 225 to a row: at(1, 2) is 2 * 225 + 1 = 451. Both
                // triangles of a cell are wound to face up.
                const auto at = [](int c, int r) { return std::uint32_t(r * (kCells + 1) + c); };
                made->m_Indices.insert(made->m_Indices.end(), {at(column, row), at(column, row + 1),
                                                               at(column + 1, row + 1), at(column, row),
                                                               at(column + 1, row + 1), at(column + 1, row)});
            }
        }
        return made;
    }();
    return mesh;
}

std::vector<Ogre::Ray> rays()
{
    // The fixed seed gives the same 4,096 rays on each call, so both benchmarks cast the same set.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> spot(50, kCells * kCell - 50);
    // Leaning at most 0.5 per axis keeps a ray within about 35 degrees of straight down, so over
    // 1000 units it drops at least 816 and gets below the lowest ground. One starting near the
    // edge can still drift past the mesh.
    std::uniform_real_distribution<float> lean(-0.5f, 0.5f);
    std::vector<Ogre::Ray> made;
    for (int i = 0; i < 4096; ++i) {
        made.emplace_back(Ogre::Vector3(spot(random), 200, spot(random)),
                          Ogre::Vector3(lean(random), -1, lean(random)).normalisedCopy());
    }
    return made;
}

Kest::OpcodeManager& service()
{
    static Kest::OpcodeManager manager;
    return manager;
}

// Worlds are built one thread after another, as the compile workers do.
void buildWorld()
{
    static std::mutex building;
    std::lock_guard lock(building);
    // The pointer belongs to the calling thread and is null until that thread has run init, so a
    // repeated run keeps the world it has. init must come before build, which finds no world to
    // fill otherwise.
    if (!Collision::CollisionManager::getSingletonPtr()) {
        service().init(nullptr);
        service().build(ground(), {});
    }
}

void BM_ServiceRayTest(benchmark::State& state)
{
    buildWorld();
    const std::vector<Ogre::Ray> all = rays();
    std::vector<Kest::OpcodeManager::CollisionResult> results;
    // Threads start 97 rays apart (0, 97, 194, 291), so they don't cast the same ray in step.
    std::size_t i = std::size_t(state.thread_index()) * 97;
    for (auto _ : state) {
        service().rayTest(all[i++ % all.size()], 1000, results);
        benchmark::DoNotOptimize(results.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServiceRayTest)->Threads(1)->Threads(4)->UseRealTime();

void BM_BulletAllHits(benchmark::State& state)
{
    const boost::shared_ptr<Kest::MergeableMesh> mesh = ground();
    std::vector<float> vertices;
    for (const Kest::PosNormalVB& v : mesh->m_Vertices) {
        vertices.insert(vertices.end(), {v.position.x, v.position.y, v.position.z});
    }
    // Bullet keeps pointers to both arrays instead of copying them, so the mesh and the packed
    // positions must outlive the shape.
    btTriangleIndexVertexArray arrays(int(mesh->m_Indices.size() / 3), reinterpret_cast<int*>(mesh->m_Indices.data()),
                                      3 * sizeof(std::uint32_t), int(mesh->m_Vertices.size()), vertices.data(),
                                      3 * sizeof(float));
    btBvhTriangleMeshShape shape(&arrays, true, true);
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher(&configuration);
    btDbvtBroadphase broadphase;
    btCollisionWorld world(&dispatcher, &broadphase, &configuration);
    btCollisionObject object;
    object.setCollisionShape(&shape);
    world.addCollisionObject(&object);

    const std::vector<Ogre::Ray> all = rays();
    std::size_t i = 0;
    for (auto _ : state) {
        const Ogre::Ray& ray = all[i++ % all.size()];
        // The direction has unit length, so this end point gives the same reach as the service's
        // distance of 1000.
        const Ogre::Vector3 to = ray.getPoint(1000);
        const btVector3 from(ray.getOrigin().x, ray.getOrigin().y, ray.getOrigin().z);
        // The callback gathers hits, so a reused one would carry them from ray to ray.
        btCollisionWorld::AllHitsRayResultCallback callback(from, btVector3(to.x, to.y, to.z));
        world.rayTest(from, btVector3(to.x, to.y, to.z), callback);
        benchmark::DoNotOptimize(callback.m_hitFractions.size());
    }
    // The object is destroyed before the world, which must not still list it by then.
    world.removeCollisionObject(&object);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BulletAllHits);

} // namespace

BENCHMARK_MAIN();
