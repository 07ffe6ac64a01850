// The main thread's cost of an NPC page: message 91 with 2 labels, 10 choices and 3 input
// fields handled from the event bus, until the talk window stands with its links, fields and
// laid-out text. The goal is 2 ms, an eighth of a frame at 60 frames a second. Under the
// display with the GL render system and the game's skin.
#include "EngineTestSupport.h"
#include "GuiBenchWorld.h"
#include "EventManager.h"
#include "GUICompat.h"
#include "LocalizedText.h"
#include "NpcTalkCtrl.h"
#include "NpcTalkDialog.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

struct World : GuiBenchWorld {
    World() : GuiBenchWorld(1024, 768)
    {
        setMainScreenRootWindowSource([this] { return sheet; });
        talk = std::make_unique<NpcTalkCtrl>([] { return std::string("Town"); });
    }
    std::unique_ptr<NpcTalkCtrl> talk;
};

World& world()
{
    static World w;
    return w;
}

DynamicProperty npcPage()
{
    std::string text =
        "<label>0|0|[colour='FFFFCC00']Elder Wu| </label>\n<label>400|0|The road north has been "
        "dangerous since the bandits came down from the hills. Will you help the village, "
        "traveller?| </label>\n";
    for (int i = 1; i <= 10; ++i) {
        text +=
            "<select>Choice number " + std::to_string(i) + "|npc_choice_" + std::to_string(i) + "</select>\n";
    }
    for (int i = 1; i <= 3; ++i) {
        text += "<input>npc_field_" + std::to_string(i) + "|value " + std::to_string(i) + "|200</input>\n";
    }
    DynamicProperty page;
    page.set("0", PropertyValue(91));
    page.set("1", PropertyValue(-5.0));
    page.set("2", PropertyValue("Elder Wu"));
    page.set("3", PropertyValue(text));
    return page;
}

void BM_OpenNpcPage(benchmark::State& state)
{
    World& w = world();
    const DynamicProperty page = npcPage();
    std::size_t children = 0;
    for (auto _ : state) {
        w.events->fireEvent("_p_91", page);
        CEGUI::Window* body = Kest::GUICompat::findWindow("NpcTalkWindow/txtDetail");
        benchmark::DoNotOptimize(body->getRenderedString().getLineCount());
        state.PauseTiming();
        children = body->getChildCount();
        // Closed as its close button would; the answer has no connection to go to.
        w.events->fireEvent("UI_ForceCloseNpcTalk", DynamicProperty());
        CEGUI::WindowManager::getSingleton().cleanDeadPool();
        state.ResumeTiming();
    }
    state.counters["windows"] = static_cast<double>(children);
}
BENCHMARK(BM_OpenNpcPage)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
