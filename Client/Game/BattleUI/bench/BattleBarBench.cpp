// The battle strip's frames on the real skin with both sides and five players each shown:
// one frame with the force bar's two animations running, against one with them stopped.
// Goal: the animations add no window per frame (the "windows_made" counter stays 0) and
// little time to a 16 ms frame.
#include "BattleFieldInfoCtrl.h"
#include "EngineTestSupport.h"
#include "GuiBenchWorld.h"
#include "EventManager.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "LocalizedText.h"
#include "QOREngine.h"
#include "TimerManager.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <OgreRoot.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

struct World : GuiBenchWorld {
    World() : GuiBenchWorld(1024, 768)
    {
        Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
        setMainScreenRootWindowSource([this] { return sheet; });
        CEGUI::AnimationManager& animations = CEGUI::AnimationManager::getSingleton();
        if (!animations.isAnimationPresent("BattleBarLeft")) {
            animations.loadAnimationsFromXML("Skined.anims", "looknfeels");
        }
        timers = std::make_unique<TimerManager>(nullptr);
        strip = std::make_unique<BattleFieldInfoCtrl>();
        events->fireEvent("UI_BattleFieldInfoUIShow", DynamicProperty());
        DynamicProperty pos;
        pos.set("pos", PropertyValue(42.0));
        events->fireEvent("UI_BattleFieldInfoSetBattleFieldBar", pos);
        for (const char* side : {"UI_BattleFieldInfoAlliesData", "UI_BattleFieldInfoEnemiesData"}) {
            DynamicProperty players;
            for (int i = 1; i <= 5; ++i) {
                players.set("PlayerName" + std::to_string(i), PropertyValue("Player " + std::to_string(i)));
                players.set("PlayerID" + std::to_string(i), PropertyValue(static_cast<double>(i)));
            }
            events->fireEvent(side, players);
        }
    }
    static std::size_t windowCount()
    {
        std::size_t count = 0;
        for (CEGUI::WindowManager::WindowIterator it = CEGUI::WindowManager::getSingleton().getIterator();
             !it.isAtEnd(); ++it) {
            ++count;
        }
        return count;
    }

    std::unique_ptr<TimerManager> timers;
    std::unique_ptr<BattleFieldInfoCtrl> strip;
};

World& world()
{
    static World w;
    return w;
}

void frames(benchmark::State& state, bool animated)
{
    World& w = world();
    BattleFieldInfoUI& ui = w.strip->getUI();
    for (CEGUI::AnimationInstance* animation : {ui.getLeftAnimation(), ui.getRightAnimation()}) {
        if (animation) {
            animated ? animation->start() : animation->stop();
        }
    }
    const std::size_t before = World::windowCount();
    for (auto _ : state) {
        w.f.engine->Root().renderOneFrame(0.016f);
    }
    state.counters["windows_made"] = static_cast<double>(World::windowCount()) - static_cast<double>(before);
    state.counters["animating"] = ui.getLeftAnimation() && ui.getLeftAnimation()->isRunning() ? 1.0 : 0.0;
    // Where the left bar's shimmer stands (0 to its 1.6 s): it moves only when frames step it.
    state.counters["shimmer_at"] = ui.getLeftAnimation() ? ui.getLeftAnimation()->getPosition() : -1.0;
}

void BM_BattleStripFrameAnimated(benchmark::State& state)
{
    frames(state, true);
}
BENCHMARK(BM_BattleStripFrameAnimated)->Unit(benchmark::kMillisecond);

void BM_BattleStripFrameStill(benchmark::State& state)
{
    frames(state, false);
}
BENCHMARK(BM_BattleStripFrameStill)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
