// Main-thread CPU of one frame of 200 walking figures of three parts each (600 sprites in
// three sprite sets), on the engine's scene with the GL render system:
// - BM_CharacterFrame: the managers' frame start (frame time, bounds), each set queued for
//   the camera with its listeners (clocks, directions, frame steps, parts moved) and the
//   frames copied into the sprites: the whole of what the characters cost a frame;
// - BM_SpriteGeometryOnly: the same sets queued with every listener taken off: the sprite
//   sets' geometry of the same 600 sprites alone.
// The managers' own work is the difference. Also a figure built from its files (a loader
// that has read nothing yet) against one built again from the kept tables.
//   Tools/with-display.sh <build>/Bin/Rel/CharacterBench
#include "Character.h"
#include "CharacterDataSerializer.h"
#include "CharacterManager.h"
#include "CharacterRig.h"
#include "CharacterSet.h"
#include "QOREngine.h"
#include "TerraSceneManager.h"

#include <Ogre.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace Rig = QorContent::CharacterRig;

constexpr int kFigures = 200;
constexpr const char* kGroup = "CharacterBench";

struct Scene {
    std::unique_ptr<Kest::QOREngine> engine;
    std::unique_ptr<Kest::CharacterManagerRegistry> registry;
    Kest::CharacterManager* manager = nullptr;
    Ogre::Camera* camera = nullptr;

    Scene()
    {
        engine = std::make_unique<Kest::QOREngine>(false);
        engine->SetupRender(true, false, "1024 x 768", 0, false, false);
        engine->CreateGameWindow("CharacterBench", 0);
        auto& groups = Ogre::ResourceGroupManager::getSingleton();
        groups.addResourceLocation(std::string(QOR_CONTENT_DIR) + "/" + Rig::FOLDER, "FileSystem", kGroup);
        groups.initialiseResourceGroup(kGroup);
        Kest::TerraSceneManager& scene = engine->SceneManager();
        camera = scene.createCamera("BenchCamera");
        camera->setAspectRatio(1024.0f / 768.0f);
        Ogre::SceneNode* node = scene.getRootSceneNode()->createChildSceneNode(
            Ogre::Vector3(0, 600, 900), Ogre::Quaternion(Ogre::Degree(-35), Ogre::Vector3::UNIT_X));
        node->attachObject(camera);
        node->_update(true, false);
        registry = std::make_unique<Kest::CharacterManagerRegistry>();
        manager = registry->createManager("Bench", &scene);
        for (int i = 0; i < kFigures; ++i) {
            Kest::Character* figure =
                manager->loadCharacter("Figure" + std::to_string(i), kGroup, Rig::HERO_FILE,
                                       Kest::CharacterDataSerializer::kIndependent);
            figure->updateBuffer("", "", 0);
            figure->setPosition(Ogre::Vector3(float(i % 20) * 30 - 300, 0, float(i / 20) * 30 - 150));
            figure->mFacing = Ogre::Degree(float(i * 37 % 360));
            figure->playAnime("Walk", 1, "", 1.0f, -1);
        }
    }

    // The load benchmarks have registries of their own: there is one at a time.
    void releaseFigures()
    {
        registry.reset();
        manager = nullptr;
    }

    std::vector<Kest::CharacterSet*> sets() const
    {
        return {manager->getCharacterSet(Rig::BODY.setName), manager->getCharacterSet(Rig::CAP.setName),
                manager->getCharacterSet(Rig::WEAPON.setName)};
    }
};

Scene& scene()
{
    static Scene instance;
    return instance;
}

void queueSets(const std::vector<Kest::CharacterSet*>& sets, Ogre::Camera* camera, Ogre::RenderQueue& queue)
{
    for (Kest::CharacterSet* set : sets) {
        set->getSpriteSet()->_notifyCurrentCamera(camera);
        set->getSpriteSet()->_updateRenderQueue(&queue);
    }
    queue.clear();
}

unsigned int visibleSprites(const std::vector<Kest::CharacterSet*>& sets)
{
    unsigned int visible = 0;
    for (Kest::CharacterSet* set : sets) {
        visible += set->getSpriteSet()->getNumVisibleSprites();
    }
    return visible;
}

void BM_CharacterFrame(benchmark::State& state)
{
    Scene& s = scene();
    const std::vector<Kest::CharacterSet*> sets = s.sets();
    Ogre::RenderQueue queue;
    Ogre::FrameEvent event{};
    event.timeSinceLastFrame = 1.0f / 60.0f;
    event.timeSinceLastEvent = event.timeSinceLastFrame;
    for (auto _ : state) {
        s.manager->frameStarted(event);
        queueSets(sets, s.camera, queue);
        s.manager->frameRenderingQueued(event);
    }
    if (visibleSprites(sets) != 3 * kFigures) {
        state.SkipWithError("not every sprite was written");
    }
}
BENCHMARK(BM_CharacterFrame)->Unit(benchmark::kMicrosecond);

void BM_SpriteGeometryOnly(benchmark::State& state)
{
    Scene& s = scene();
    const std::vector<Kest::CharacterSet*> sets = s.sets();
    for (Kest::CharacterSet* set : sets) {
        set->getSpriteSet()->setFrameListener(nullptr);
        for (Kest::Character* character : set->getCharacters()) {
            character->getSprite()->setFrameListener(nullptr);
        }
    }
    Ogre::RenderQueue queue;
    for (auto _ : state) {
        queueSets(sets, s.camera, queue);
    }
    if (visibleSprites(sets) != 3 * kFigures) {
        state.SkipWithError("not every sprite was written");
    }
    for (Kest::CharacterSet* set : sets) {
        set->getSpriteSet()->setFrameListener(set);
        for (Kest::Character* character : set->getCharacters()) {
            if (!character->getParent()) {
                character->getSprite()->setFrameListener(character);
            }
        }
    }
}
BENCHMARK(BM_SpriteGeometryOnly)->Unit(benchmark::kMicrosecond);

// A figure built by a loader that has read nothing yet: its four files are read and run.
void BM_LoadFromFiles(benchmark::State& state)
{
    Scene& s = scene();
    s.releaseFigures();
    for (auto _ : state) {
        state.PauseTiming();
        auto registry = std::make_unique<Kest::CharacterManagerRegistry>();
        Kest::CharacterManager* manager = registry->createManager("Load", &s.engine->SceneManager());
        state.ResumeTiming();
        benchmark::DoNotOptimize(manager->loadCharacter("Loaded", kGroup, Rig::HERO_FILE,
                                                        Kest::CharacterDataSerializer::kIndependent));
        state.PauseTiming();
        registry.reset();
        state.ResumeTiming();
    }
}

// The same figure built again from the kept tables (its sets destroyed with it each time).
void BM_LoadFromKeptTables(benchmark::State& state)
{
    Scene& s = scene();
    s.releaseFigures();
    auto registry = std::make_unique<Kest::CharacterManagerRegistry>();
    Kest::CharacterManager* manager = registry->createManager("Load", &s.engine->SceneManager());
    manager->loadCharacter("Loaded", kGroup, Rig::HERO_FILE, Kest::CharacterDataSerializer::kIndependent);
    manager->destroyCharacter("Loaded");
    for (auto _ : state) {
        benchmark::DoNotOptimize(manager->loadCharacter("Loaded", kGroup, Rig::HERO_FILE,
                                                        Kest::CharacterDataSerializer::kIndependent));
        state.PauseTiming();
        manager->destroyCharacter("Loaded");
        state.ResumeTiming();
    }
}

// After the frame benchmarks: the loads take the figures down.
BENCHMARK(BM_LoadFromKeptTables)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadFromFiles)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
