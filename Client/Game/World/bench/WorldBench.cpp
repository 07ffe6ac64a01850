// The world's two costs that fall on one frame:
// - BM_SearchPath: Map::searchPath for the longest route across a map the size of the
//   sample city (96 x 80 cells: a sea along the west shore, two walled plateaus in the way),
//   from the north-east corner to the south-west shore;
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
#include "TerraSceneManager.h"

#include <Ogre.h>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace Rig = QorContent::CharacterRig;

constexpr int kWidth = 96;
constexpr int kHeight = 80;

bool blocked(int column, int row)
{
    const bool sea = column < 14;
    const bool plateauA = column >= 30 && column < 50 && row >= 10 && row < 70;
    const bool plateauB = column >= 60 && column < 80 && row >= 0 && row < 60;
    return sea || plateauA || plateauB;
}

std::string cityMap()
{
    std::string nodes;
    int count = 0;
    for (int row = 0; row < kHeight; ++row) {
        for (int column = 0; column < kWidth; ++column) {
            if (!blocked(column, row)) {
                nodes += "n " + std::to_string(row * kWidth + column) + " x " +
                         std::to_string(column * 32 + 16) + " y " + std::to_string(row * 32 + 16) + "\n";
                ++count;
            }
        }
    }
    std::string edges;
    int edgeCount = 0;
    for (int row = 0; row < kHeight; ++row) {
        for (int column = 0; column < kWidth; ++column) {
            const int index = row * kWidth + column;
            if (blocked(column, row)) {
                continue;
            }
            if (column + 1 < kWidth && !blocked(column + 1, row)) {
                edges += "e " + std::to_string(index) + " t " + std::to_string(index + 1) + " c 32\n";
                ++edgeCount;
            }
            if (row + 1 < kHeight && !blocked(column, row + 1)) {
                edges += "e " + std::to_string(index) + " t " + std::to_string(index + kWidth) + " c 32\n";
                ++edgeCount;
            }
        }
    }
    return std::to_string(kWidth) + " " + std::to_string(kHeight) + " " + std::to_string(kWidth * kHeight) +
           " " + std::to_string(count) + "\n" + nodes + std::to_string(edgeCount) + "\n" + edges;
}

struct World {
    std::unique_ptr<Kest::QOREngine> engine;
    std::unique_ptr<EventManager> events;
    std::unique_ptr<Kest::CharacterManagerRegistry> registry;
    std::string folder;

    World()
    {
        engine = std::make_unique<Kest::QOREngine>(false);
        engine->SetupRender(true, false, "640 x 480", 0, false, false);
        engine->CreateGameWindow("WorldBench", 0);
        events = std::make_unique<EventManager>();
        folder = std::filesystem::temp_directory_path() / ("WorldBench" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/BenchCity.smap") << cityMap();
        auto& groups = Ogre::ResourceGroupManager::getSingleton();
        groups.addResourceLocation(folder, "FileSystem",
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
        std::filesystem::remove_all(folder);
    }
};

World& world()
{
    static World instance;
    return instance;
}

void BM_SearchPath(benchmark::State& state)
{
    Map map("BenchCity.smap");
    const Ogre::Vector2 start(kWidth * 32 - 16, 16);
    const Ogre::Vector2 end(14 * 32 + 16, kHeight * 32 - 16);
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.searchPath(start, end));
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
