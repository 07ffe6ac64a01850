// One hover pick of the world scene, as every mouse move makes it: the terrain ray query
// through the cursor, the hit list, and "UI_HoverEntities" with the characters' ids, in the
// sample city with 100 characters standing around the camera's target, the cursor over one
// of them. The game camera is made and put on the engine's main camera as the game does.
//   Tools/with-display.sh <build>/Bin/Rel/SceneBench
#include "CameraControl.h"
#include "CharacterManager.h"
#include "CharacterRig.h"
#include "EventManager.h"
#include "IGameObject.h"
#include "InputManager.h"
#include "QOREngine.h"
#include "SampleCity.h"
#include "Scene.h"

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

struct City {
    City()
    {
        engine = std::make_unique<Kest::QOREngine>(false);
        engine->SetupRender(true, false, "1024 x 768", 0, false, false);
        engine->CreateGameWindow("SceneBench", 0);
        auto& groups = Ogre::ResourceGroupManager::getSingleton();
        for (const char* folder : {"/Maps", "/Terrain", "/StaticGeometry", "/Characters"}) {
            groups.addResourceLocation(std::string(QOR_CONTENT_DIR) + folder, "FileSystem", kGroup);
        }
        groups.initialiseResourceGroup(kGroup);
        registry = std::make_unique<Kest::CharacterManagerRegistry>();
        registry->createManager("Default", &engine->SceneManager());
        camera = std::make_unique<CameraControl>();
        Ogre::Camera* main = engine->getCamera();
        main->detachFromParent();
        camera->initialize(engine->SceneManager().getRootSceneNode(), main);
        scene = std::make_unique<Scene>(QorContent::SampleCity::FILE);
        camera->setBuffMode(0.0f);
        const Ogre::Vector3 centre(40.5f * 64, 0, 30.5f * 64);
        camera->moveOnTerra(centre.x, centre.z, Ogre::Node::TS_WORLD, 0, true);
        // Ten rows of ten, 40 units apart, around the target.
        for (int i = 0; i < kCharacters; ++i) {
            DynamicProperty description;
            description.set("Motherboard", PropertyValue(QorContent::CharacterRig::NEWBIE_MOTHERBOARD));
            description.set("CharID", PropertyValue(double(i + 1)));
            GameObjectPtr figure = createGameObject(description);
            figure->create(description);
            figure->setPosition(centre + Ogre::Vector3(float(i % 10 - 5) * 40, 0, float(i / 10 - 5) * 40),
                                true);
            figure->setVisible(true);
            figures.push_back(figure);
        }
        engine->Root().renderOneFrame(0.01f);
        // The cursor over the figure at the target.
        Ogre::Camera& cam = *camera->getCamera();
        const Ogre::Vector3 middle = figures[55]->getPosition() + Ogre::Vector3(0, 24, 0);
        const Ogre::Vector3 p = cam.getProjectionMatrix() * (cam.getViewMatrix() * middle);
        const Ogre::RenderWindow& window = engine->GetWindow();
        cursor.X.abs = int((p.x * 0.5f + 0.5f) * float(window.getWidth()));
        cursor.Y.abs = int((0.5f - p.y * 0.5f) * float(window.getHeight()));
    }
    ~City()
    {
        figures.clear();
        scene.reset();
        camera.reset();
        registry.reset();
    }
    std::unique_ptr<Kest::QOREngine> engine;
    EventManager events;
    std::unique_ptr<Kest::CharacterManagerRegistry> registry;
    std::unique_ptr<CameraControl> camera;
    std::unique_ptr<Scene> scene;
    std::vector<GameObjectPtr> figures;
    OIS::MouseState cursor;
};

void BM_HoverPick(benchmark::State& state)
{
    City city;
    HoverSink sink;
    const OIS::MouseEvent move(nullptr, city.cursor);
    for (auto _ : state) {
        city.scene->mouseMoved(move);
    }
    state.counters["hits"] = double(city.scene->getHitList().size());
    state.counters["characters"] = double(sink.found) / double(state.iterations());
}
BENCHMARK(BM_HoverPick)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
