// The entities' share of a frame: 200 entities running across the sample city, each tick
// walking its route over the floor's walk cells and notifying an observer, as the timer
// manager drives them from the rendering loop (drawing excluded). A run that ends starts
// back the other way, so every entity runs in every frame.
// Needs an X display and the generated content; not a test.
//   Tools/with-display.sh <build>/Bin/Rel/EntityBench
#include "EventManager.h"
#include "GameEntity.h"
#include "MergeableMeshDatabase.h"
#include "QOREngine.h"
#include "SampleCity.h"
#include "TerraSceneManager.h"
#include "TimerManager.h"

#include <Ogre.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

namespace City = QorContent::SampleCity;

// Counts what it is told, as the markers would read it.
class Watcher : public Cortex::Observer {
public:
    void update(int changeBits) override
    {
        ++notifications;
        if (changeBits & GameEntity::PositionChanged) {
            Ogre::Vector3 position = static_cast<const GameEntity*>(getObservable())->getPosition();
            benchmark::DoNotOptimize(position);
        }
    }
    long notifications = 0;
};

// Runs its entity between two points, turning back at each end. Only the own character
// (report set) sends position reports.
class Runner {
public:
    Runner(std::int64_t id, const Cortex::Vector2D& a, const Cortex::Vector2D& b, bool report)
        : entity(id, 0), from(a), to(b), reporting(report)
    {
        entity.attach(&watcher);
        entity.setPosition(Ogre::Vector3(static_cast<float>(a.x), 0.0f, static_cast<float>(a.y)));
        entity.runPath(Cortex::Path{from, to}, reporting);
    }

    void turn()
    {
        std::swap(from, to);
        entity.runPath(Cortex::Path{from, to}, reporting);
    }

    Watcher watcher;
    GameEntity entity;
    Cortex::Vector2D from;
    Cortex::Vector2D to;
    bool reporting;
};

struct World {
    std::unique_ptr<Kest::QOREngine> engine;
    std::unique_ptr<Kest::MergeableMeshDatabase> meshes;

    World()
    {
        engine = std::make_unique<Kest::QOREngine>(false);
        engine->SetupRender(true, false, "640 x 480", 0, false, false);
        engine->CreateGameWindow("EntityBench", 0);
        auto& groups = Ogre::ResourceGroupManager::getSingleton();
        groups.addResourceLocation(std::string(QOR_CONTENT_DIR) + "/" + City::FOLDER, "FileSystem",
                                   "EntityBench");
        groups.addResourceLocation(std::string(QOR_CONTENT_DIR) + "/StaticGeometry", "FileSystem",
                                   "EntityBench");
        groups.initialiseResourceGroup("EntityBench");
        // The ground and cliff materials, where the terrain looks for them.
        groups.addResourceLocation(std::string(QOR_CONTENT_DIR) + "/Terrain", "FileSystem", "General");
        groups.initialiseResourceGroup("General");
        if (!Kest::MergeableMeshDatabase::getSingletonPtr()) {
            meshes = std::make_unique<Kest::MergeableMeshDatabase>();
        }
        engine->SceneManager().setWorldGeometry(City::FILE);
    }
};

World& world()
{
    static World instance;
    return instance;
}

void frame(TimerManager& timers, float seconds)
{
    Ogre::FrameEvent evt;
    evt.timeSinceLastEvent = seconds;
    evt.timeSinceLastFrame = seconds;
    timers.frameStarted(evt);
    timers.frameRenderingQueued(evt);
    timers.frameEnded(evt);
}

void BM_RunningEntities(benchmark::State& state)
{
    world();
    EventManager events;
    TimerManager timers(nullptr);
    const int count = static_cast<int>(state.range(0));

    // Runs along rows of the city's dry land, east of the shore.
    std::mt19937 random(7);
    const double west = (City::SHORE + 2) * 64.0;
    const double east = (City::WIDTH - 2) * 64.0;
    std::uniform_real_distribution<double> x(west, east);
    std::uniform_real_distribution<double> z(64.0, (City::HEIGHT - 2) * 64.0);
    std::vector<std::unique_ptr<Runner>> runners;
    for (int i = 0; i < count; ++i) {
        const double row = z(random);
        runners.push_back(std::make_unique<Runner>(i + 1, Cortex::Vector2D(x(random), row),
                                                   Cortex::Vector2D(x(random), row), i == 0));
    }
    // Turns a runner back when its run is over.
    struct Turner : SafeSubscriber {
        std::vector<std::unique_ptr<Runner>>* runners = nullptr;
        std::vector<Runner*> done;
        int onStopped(const std::string&, const DynamicProperty& args)
        {
            done.push_back((*runners)[static_cast<std::size_t>(args.get("ID").getInteger() - 1)].get());
            return 0;
        }
    } turner;
    turner.runners = &runners;
    turner.subscribeEvent("Logic_Entity_Stoped", &Turner::onStopped);

    for (auto _ : state) {
        frame(timers, 1.0f / 60.0f);
        for (Runner* runner : turner.done) {
            runner->turn();
        }
        turner.done.clear();
    }
    long notifications = 0;
    long running = 0;
    for (const auto& runner : runners) {
        notifications += runner->watcher.notifications;
        running += timers.isRunning(runner->entity.getTimerName());
    }
    state.counters["notifications/frame"] =
        static_cast<double>(notifications) / static_cast<double>(state.iterations());
    state.counters["running"] = static_cast<double>(running);
}

} // namespace

int main(int argc, char** argv)
{
    world();
    BENCHMARK(BM_RunningEntities)->Arg(200)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
