// The processor time of one frame of 200 entities running across the sample city, each
// with its overhead marker, character and always-shown label: the entities' ticks, their
// notifications, the characters put on the ground and the labels put over them. Drawing is
// left out: the frame is the timers' part of it, driven with a 60 Hz frame time. The goal is
// 2 ms. Needs an X display and the generated content; not a test.
//   Tools/with-display.sh <build>/Bin/Rel/EntityMarkerBench
#include "CharacterManager.h"
#include "CharacterRig.h"
#include "EngineTestSupport.h"
#include "EventManager.h"
#include "GUICompat.h"
#include "GameEntity.h"
#include "GameObjectLabel.h"
#include "Map.h"
#include "QOREngine.h"
#include "SampleCity.h"
#include "TerraSceneManager.h"
#include "TimerManager.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <Ogre.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace City = QorContent::SampleCity;

constexpr int kRunners = 200;

struct World {
    World() : f(true, 1024, 768)
    {
        events = std::make_unique<EventManager>();
        timers = std::make_unique<TimerManager>(nullptr);
        sheet = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "Sheet");
        Kest::GUICompat::context().setRootWindow(sheet);
        setMainScreenRootWindowSource([this] { return sheet; });
        auto& groups = Ogre::ResourceGroupManager::getSingleton();
        const std::string content = QOR_CONTENT_DIR;
        groups.addResourceLocation(content + "/" + City::FOLDER, "FileSystem", "EntityMarkerBench");
        groups.addResourceLocation(content + "/StaticGeometry", "FileSystem", "EntityMarkerBench");
        groups.addResourceLocation(content + "/Terrain", "FileSystem", "EntityMarkerBench");
        groups.addResourceLocation(content + "/" + QorContent::CharacterRig::FOLDER, "FileSystem",
                                   "EntityMarkerBench");
        groups.initialiseResourceGroup("EntityMarkerBench");
        Kest::TerraSceneManager& scene = f.engine->SceneManager();
        scene.setWorldGeometry(City::FILE);
        registry = std::make_unique<Kest::CharacterManagerRegistry>();
        registry->createManager("Default", &scene);
        map = std::make_unique<Map>(Map::navigationFileName(City::FILE));
        // The camera over the middle of the city, looking down at it.
        Ogre::SceneNode* eye = f.engine->getCamera()->getParentSceneNode();
        eye->setPosition(1536, 1400, 2600);
        eye->lookAt(Ogre::Vector3(1536, 0, 1300), Ogre::Node::TS_WORLD);
        eye->_update(true, false);
    }
    ~World()
    {
        runners.clear();
        map.reset();
        registry.reset();
        setMainScreenRootWindowSource(nullptr);
        Kest::GUICompat::context().setRootWindow(nullptr);
        CEGUI::WindowManager::getSingleton().destroyWindow(sheet);
        timers.reset();
        events.reset();
    }

    // Each runner from a point in the south half to the north edge of the city: over 20
    // seconds at its speed, longer than any run of the benchmark.
    void start()
    {
        runners.clear();
        for (int i = 0; i < kRunners; ++i) {
            const std::int64_t id = 1000 + i;
            const float x = 600.0f + 120.0f * static_cast<float>(i % 20);
            const float z = 100.0f + 60.0f * static_cast<float>(i / 20);
            auto runner = std::make_unique<GameEntity>(id, GameObjectLabel::kBattle);
            runner->createPlayerCharacter();
            DynamicProperty props;
            props.set("CharID", PropertyValue(static_cast<double>(id)));
            props.set("Motherboard", PropertyValue(QorContent::CharacterRig::NEWBIE_MOTHERBOARD));
            props.set("Name", PropertyValue("Runner"));
            props.set("Level", PropertyValue(3));
            props.set("Type", PropertyValue("Player"));
            props.set("ForceType", PropertyValue("Self"));
            props.set("CharHP", PropertyValue("10"));
            props.set("CharMaxHP", PropertyValue("10"));
            runner->updateProperties(props);
            runner->setPosition(Ogre::Vector3(x, 0, z));
            Cortex::Path route;
            if (map->searchPath(Ogre::Vector2(x, z), Ogre::Vector2(x, 2500)) != 2) {
                map->takePath(route);
            }
            runner->runPath(route, false);
            runners.push_back(std::move(runner));
        }
    }

    EngineTest::EngineFixture f;
    std::unique_ptr<EventManager> events;
    std::unique_ptr<TimerManager> timers;
    CEGUI::Window* sheet = nullptr;
    std::unique_ptr<Kest::CharacterManagerRegistry> registry;
    std::unique_ptr<Map> map;
    std::vector<std::unique_ptr<GameEntity>> runners;
};

World& world()
{
    static World instance;
    return instance;
}

void BM_RunnersFrame(benchmark::State& state)
{
    World& w = world();
    w.start();
    Ogre::FrameEvent frame{};
    frame.timeSinceLastFrame = 1.0f / 60;
    frame.timeSinceLastEvent = 1.0f / 60;
    // The timers join at the first frame start.
    w.timers->frameStarted(frame);
    for (auto _ : state) {
        w.timers->frameStarted(frame);
        w.timers->frameRenderingQueued(frame);
        w.timers->frameEnded(frame);
    }
    int running = 0;
    for (const auto& runner : w.runners) {
        running += w.timers->isRunning(runner->getTimerName());
    }
    state.counters["running"] = running;
}
// 10 seconds of game time: every runner is still under way at the end.
BENCHMARK(BM_RunnersFrame)->Unit(benchmark::kMillisecond)->Iterations(600);

} // namespace

BENCHMARK_MAIN();
