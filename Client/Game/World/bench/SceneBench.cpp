// One hover pick of the world scene, as every mouse move makes it: the terrain ray query
// through the cursor, the hit list, and "UI_HoverEntities" with the characters' ids, in the
// sample city with 100 characters standing around the camera's target. The game camera is
// made and put on the engine's main camera as the game does.
// The characters are the city's entity manager's, so the events include its hit tests.
// - BM_HoverPick: the cursor stays over one character; a sink counts the ids.
// - BM_HoverPickOnAndOff: the cursor moves on and off one character, so every pick hovers
//   or leaves it, puts up or takes down its selection ring and sets the cursor style.
//   Tools/with-display.sh <build>/Bin/Rel/SceneBench
#include "CameraControl.h"
#include "CharacterManager.h"
#include "CharacterRig.h"
#include "EventManager.h"
#include "GameEntity.h"
#include "GameEntityManager.h"
#include "IGameObject.h"
#include "InputManager.h"
#include "Map.h"
#include "QOREngine.h"
#include "SampleCity.h"
#include "Scene.h"
#include "TimerManager.h"

#include <Ogre.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kCharacters = 100;
constexpr const char* kGroup = "SceneBench";

// Takes the hover events, as the entity manager will.
struct HoverSink : SafeSubscriber {
    HoverSink() { subscribeEvent("UI_HoverEntities", &HoverSink::onHover); }
    int onHover(const std::string&, const DynamicProperty& args)
    {
        std::vector<std::int64_t> ids;
        ClickManager::entityIds(args, ids);
        found += ids.size();
        return 0;
    }
    std::size_t found = 0;
};

const Ogre::Vector3 kTarget(40.5f * 64, 0, 30.5f * 64);

// Ten rows of ten, 40 units apart, around the camera's target.
Ogre::Vector3 standing(int i)
{
    return kTarget + Ogre::Vector3(float(i % 10 - 5) * 40, 0, float(i / 10 - 5) * 40);
}

struct City {
    // The characters are the entity manager's, shown and placed as the server's messages
    // 51 and 55 do.
    City()
    {
        engine = std::make_unique<Kest::QOREngine>(false);
        engine->SetupRender(true, false, "1024 x 768", 0, false, false);
        engine->CreateGameWindow("SceneBench", 0);
        auto& groups = Ogre::ResourceGroupManager::getSingleton();
        for (const char* folder : {"/Maps", "/Terrain", "/StaticGeometry", "/Characters"}) {
            groups.addResourceLocation(std::string(QOR_CONTENT_DIR) + folder, "FileSystem", kGroup);
        }
        // The selection rings' templates.
        groups.addResourceLocation(QOR_MEDIA_DIR "/Particles", "FileSystem", kGroup);
        groups.initialiseResourceGroup(kGroup);
        registry = std::make_unique<Kest::CharacterManagerRegistry>();
        registry->createManager("Default", &engine->SceneManager());
        camera = std::make_unique<CameraControl>();
        Ogre::Camera* main = engine->getCamera();
        main->detachFromParent();
        camera->initialize(engine->SceneManager().getRootSceneNode(), main);
        scene = std::make_unique<Scene>(QorContent::SampleCity::FILE);
        camera->setBuffMode(0.0f);
        camera->moveOnTerra(kTarget.x, kTarget.z, Ogre::Node::TS_WORLD, 0, true);
        map = std::make_unique<Map>(Map::navigationFileName(QorContent::SampleCity::FILE));
        manager = std::make_unique<GameEntityManager>(map.get(), 0);
        for (int i = 0; i < kCharacters; ++i) {
            DynamicProperty description;
            description.set("Motherboard", PropertyValue(QorContent::CharacterRig::NEWBIE_MOTHERBOARD));
            description.set("CharID", PropertyValue(double(i + 1)));
            events.fireEvent("_p_51", description, true);
            DynamicProperty placed;
            placed.set("1", PropertyValue(double(i + 1)));
            placed.set("2", PropertyValue(double(standing(i).x)));
            placed.set("3", PropertyValue(double(standing(i).z)));
            placed.set("4", PropertyValue(0.0));
            events.fireEvent("_p_55", placed, true);
            figures.push_back(manager->getGameEntity(i + 1)->getGameObject());
        }
        engine->Root().renderOneFrame(0.01f);
    }
    ~City()
    {
        figures.clear();
        manager.reset();
        map.reset();
        scene.reset();
        camera.reset();
        registry.reset();
    }

    // The cursor over the figure, a little above its feet.
    OIS::MouseState cursorOver(int figure) const
    {
        const Ogre::Vector3 middle = figures[figure]->getPosition() + Ogre::Vector3(0, 24, 0);
        const Ogre::Vector2 at = worldToScreen(camera->getCamera(), middle);
        OIS::MouseState cursor;
        cursor.X.abs = int(at.x);
        cursor.Y.abs = int(at.y);
        return cursor;
    }

    std::unique_ptr<Kest::QOREngine> engine;
    EventManager events;
    TimerManager timers{nullptr};
    std::unique_ptr<Kest::CharacterManagerRegistry> registry;
    std::unique_ptr<CameraControl> camera;
    std::unique_ptr<Scene> scene;
    std::unique_ptr<Map> map;
    std::unique_ptr<GameEntityManager> manager;
    std::vector<GameObjectPtr> figures;
};

// One engine per process: the benchmarks share the city, made on first use.
std::unique_ptr<City> theCity;

City& city()
{
    if (!theCity) {
        theCity = std::make_unique<City>();
    }
    return *theCity;
}

void BM_HoverPick(benchmark::State& state)
{
    // The event holds the state by reference.
    const OIS::MouseState over = city().cursorOver(55);
    const OIS::MouseEvent move(nullptr, over);
    HoverSink sink;
    for (auto _ : state) {
        city().scene->mouseMoved(move);
    }
    state.counters["hits"] = double(city().scene->getHitList().size());
    state.counters["characters"] = double(sink.found) / double(state.iterations());
    state.counters["hovered"] = double(city().manager->getHoveredId());
}
BENCHMARK(BM_HoverPick)->Unit(benchmark::kMicrosecond);

void BM_HoverPickOnAndOff(benchmark::State& state)
{
    // Over the figure in the middle, then the window's corner, where no character stands.
    OIS::MouseState corner;
    corner.X.abs = 4;
    corner.Y.abs = 4;
    const OIS::MouseState over = city().cursorOver(55);
    const OIS::MouseEvent moves[] = {OIS::MouseEvent(nullptr, over), OIS::MouseEvent(nullptr, corner)};
    std::int64_t changes = 0;
    std::int64_t last = city().manager->getHoveredId();
    std::size_t turn = 0;
    for (auto _ : state) {
        city().scene->mouseMoved(moves[turn++ % 2]);
        const std::int64_t hovered = city().manager->getHoveredId();
        changes += hovered != last;
        last = hovered;
    }
    // 1 when every move hovered or left a character.
    state.counters["changes"] = double(changes) / double(state.iterations());
}
BENCHMARK(BM_HoverPickOnAndOff)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    theCity.reset();
    return 0;
}
