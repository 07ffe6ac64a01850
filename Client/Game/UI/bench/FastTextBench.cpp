// Main-thread CPU of one frame with 100 living rising texts, against the same frame without
// them in the same run, at 1280 x 720 under the display with the GL render system and the
// game's number fonts. Texts that end are replaced at once, so every frame holds 100 at all
// stages of their life: popping, settled and fading. The goal: at most 1 ms more.
#include "EngineTestSupport.h"
#include "EventManager.h"
#include "FastTextManager.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "QOREngine.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <OgreCamera.h>
#include <OgreRoot.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

struct World {
    World() : f(true, 1280, 720)
    {
        sheet = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "BenchSheet");
        Kest::GUICompat::context().setRootWindow(sheet);
        Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
        Ogre::SceneManager* scene = f.engine->Root().createSceneManager();
        camera = scene->createCamera("BenchCamera");
        Ogre::SceneNode* node = scene->getRootSceneNode()->createChildSceneNode();
        node->attachObject(camera);
        node->setPosition(0, 0, 500);
        camera->setNearClipDistance(1);
        FastTextManager::setProjection(
            {[this] { return camera; },
             [](Ogre::Camera& c, const Ogre::Vector3& world) {
                 const Ogre::Vector3 ndc = c.getProjectionMatrix() * (c.getViewMatrix() * world);
                 return Ogre::Vector2((ndc.x + 1.0f) * 640.0f, (1.0f - ndc.y) * 360.0f);
             }});
    }
    void frame() { f.engine->Root().renderOneFrame(); }

    EngineTest::EngineFixture f;
    EventManager events;
    CEGUI::Window* sheet = nullptr;
    Ogre::Camera* camera = nullptr;
};

World& world()
{
    static World w;
    return w;
}

void BM_FrameWithoutTexts(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        w.frame();
    }
}
BENCHMARK(BM_FrameWithoutTexts)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_FrameWith100Texts(benchmark::State& state)
{
    World& w = world();
    FastTextManager texts;
    int n = 0;
    auto topUp = [&] {
        while (texts.getTexts().size() < 100) {
            ++n;
            const float x = static_cast<float>(n % 20) * 20.0f - 200.0f;
            const float y = static_cast<float>(n % 7) * 20.0f - 60.0f;
            const bool damage = n % 3 != 0;
            texts.addRiseText(Ogre::Vector3(x, y, 0), Kest::AString(std::to_string(100 + n % 900)),
                              damage ? 1.3f : 1.0f, CEGUI::ColourRect(CEGUI::Colour(1, 0.2f, 0.2f)),
                              damage ? 3.0f : 1.0f, damage ? "QOR_Num18" : "QOR_Num14");
        }
    };
    for (auto _ : state) {
        topUp();
        w.frame();
    }
}
BENCHMARK(BM_FrameWith100Texts)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
