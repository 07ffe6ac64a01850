// The world's two costs that fall on one frame:
// - BM_SearchPath: Map::searchPath for the longest route across the sample city's own
//   navigation map (96 x 80 cells: a sea along the west shore and beaches on the other rims,
//   two cliff-ringed plateaus and the town in the way), from the north-east corner's land to
//   the south-west shore;
// - BM_CreateCharacter: createGameObject and create for one full character (the newbie
//   motherboard and its seven parts) once their files are cached, and its teardown apart.
// Needs an X display and the generated content; not a test.
//   Tools/with-display.sh <build>/Bin/Rel/WorldBench
#include "CharacterManager.h"
#include "CharacterRig.h"
#include "EventManager.h"
#include "IGameObject.h"
#include "Map.h"
#include "QOREngine.h"
#include "SampleCity.h"
#include "TerraSceneManager.h"

#include <Ogre.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

namespace Rig = QorContent::CharacterRig;
namespace City = QorContent::SampleCity;

struct World {
    std::unique_ptr<Kest::QOREngine> engine;
    std::unique_ptr<EventManager> events;
    std::unique_ptr<Kest::CharacterManagerRegistry> registry;

    World()
    {
        engine = std::make_unique<Kest::QOREngine>(false);
        engine->SetupRender(true, false, "640 x 480", 0, false, false);
        engine->CreateGameWindow("WorldBench", 0);
        events = std::make_unique<EventManager>();
        auto& groups = Ogre::ResourceGroupManager::getSingleton();
        groups.addResourceLocation(std::string(QOR_CONTENT_DIR) + "/" + City::FOLDER, "FileSystem",
                                   Ogre::ResourceGroupManager::DEFAULT_RESOURCE_GROUP_NAME);
        groups.addResourceLocation(std::string(QOR_CONTENT_DIR) + "/" + Rig::FOLDER, "FileSystem",
                                   "WorldBench");
        groups.initialiseResourceGroup("WorldBench");
        registry = std::make_unique<Kest::CharacterManagerRegistry>();
        registry->createManager("Default", &engine->SceneManager());
    }
    ~World()
    {
        registry.reset();
        events.reset();
        engine.reset();
    }
};

World& world()
{
    static World instance;
    return instance;
}

void BM_SearchPath(benchmark::State& state)
{
    Map map(City::NAVIGATION_FILE);
    const Ogre::Vector2 start(City::LONGEST_ROUTE_START.x, City::LONGEST_ROUTE_START.z);
    const Ogre::Vector2 end(City::LONGEST_ROUTE_END.x, City::LONGEST_ROUTE_END.z);
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.searchPath(start, end));
    }
    if (map.getPath().size() < 2) {
        state.SkipWithError("no route across the city");
    }
    state.counters["points"] = static_cast<double>(map.getPath().size());
    state.counters["length"] = map.mPathLength;
}

void BM_CreateCharacter(benchmark::State& state)
{
    DynamicProperty description;
    description.set("Motherboard", PropertyValue(Rig::NEWBIE_MOTHERBOARD));
    description.set("CharID", PropertyValue(1.0));
    const char* const slots[] = {"Cap", "Hair", "Head", "Leg", "Shoes", "UpperBody", "Tail"};
    for (std::size_t i = 0; i < Rig::NEWBIE_PARTS.size(); ++i) {
        description.set(slots[i], PropertyValue(Rig::NEWBIE_PARTS[i].file));
    }
    // The first one reads the files.
    createGameObject(description)->create(description);
    for (auto _ : state) {
        GameObjectPtr object = createGameObject(description);
        object->create(description);
        benchmark::DoNotOptimize(object.get());
        state.PauseTiming();
        object.reset();
        state.ResumeTiming();
    }
}

} // namespace

int main(int argc, char** argv)
{
    world();
    BENCHMARK(BM_SearchPath)->Unit(benchmark::kMicrosecond);
    BENCHMARK(BM_CreateCharacter)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
