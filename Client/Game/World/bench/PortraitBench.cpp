// The time to render a portrait nobody asked for before (the character built in the
// portrait scene, drawn off screen, cut out and made an image set), and to answer a request
// for one that is kept, on the generated newbie rig under the display with the GL render
// system.
#include "CharacterManager.h"
#include "CharacterRig.h"
#include "EngineTestSupport.h"
#include "ProfileGenerator.h"

#include <OgreResourceGroupManager.h>
#include <benchmark/benchmark.h>

#include <string>

namespace {

using QorContent::CharacterRig::NEWBIE_MOTHERBOARD;
using QorContent::CharacterRig::NEWBIE_PARTS;

struct World {
    World() : f(true, 800, 600)
    {
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        groups.addResourceLocation(std::string(QOR_CONTENT_DIR) + "/" + QorContent::CharacterRig::FOLDER,
                                   "FileSystem", "QorCharacters");
        groups.initialiseResourceGroup("QorCharacters");
    }
    EngineTest::EngineFixture f;
    Kest::CharacterManagerRegistry registry;
};

World& world()
{
    static World w;
    return w;
}

// The dressed newbie; each `look` gives another appearance key with the same figure (a cap
// that is not there is skipped), so every request renders.
DynamicProperty hero(long look)
{
    DynamicProperty d;
    d.set("Motherboard", PropertyValue(std::string(NEWBIE_MOTHERBOARD)));
    d.set("CharID", PropertyValue(static_cast<double>(look)));
    for (const auto& part : NEWBIE_PARTS) {
        const std::string file = part.file;
        d.set(file.substr(6, file.find('_', 6) - 6), PropertyValue(file));
    }
    d.set("Cloak", PropertyValue("Zazor_Cloak_" + std::to_string(look) + ".c"));
    return d;
}

void BM_NewPortrait(benchmark::State& state)
{
    world();
    ProfileGenerator generator;
    long look = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(generator.getPortrait(hero(++look), false));
    }
}
BENCHMARK(BM_NewPortrait)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_KeptPortrait(benchmark::State& state)
{
    world();
    ProfileGenerator generator;
    const DynamicProperty d = hero(1);
    generator.getPortrait(d, false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(generator.getPortrait(d, false));
    }
}
BENCHMARK(BM_KeptPortrait)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
