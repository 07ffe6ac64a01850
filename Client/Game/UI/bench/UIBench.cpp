// The UI toolkit's costs on the main thread, under the display with the GL render system and
// the game's skin: opening a message box, and an NPC text of 2 labels, 10 choices and 3
// inputs made into windows, against the same text set plain. The goal for each is 2 ms, an
// eighth of a frame at 60 frames a second. And the mouse moving over 500 item windows whose
// descriptions are cached: the goal is the tooltip shown within 0.5 ms of each enter.
#include "DescHelper.h"
#include "EngineTestSupport.h"
#include "GuiBenchWorld.h"
#include "EventManager.h"
#include "FormattedText.h"
#include "GUICompat.h"
#include "ItemHelper.h"
#include "ItemTooltip.h"
#include "LocalizedText.h"
#include "MsgBox.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

struct World : GuiBenchWorld {
    World() : GuiBenchWorld(1024, 768)
    {
        host = CEGUI::WindowManager::getSingleton().createWindow("Skined/TinyLabel", "NpcText");
        host->setArea(
            CEGUI::URect(CEGUI::UDim(0, 100), CEGUI::UDim(0, 100), CEGUI::UDim(0, 600), CEGUI::UDim(0, 600)));
        host->setProperty("HorzFormatting", "WordWrapLeftAligned");
        sheet->addChild(host);
    }
    CEGUI::Window* host = nullptr;
};

World& world()
{
    static World w;
    return w;
}

CEGUI::String utf8(const std::string& text)
{
    return CEGUI::String(reinterpret_cast<const CEGUI::utf8*>(text.c_str()), text.size());
}

const std::string kIntro = "The road north has been dangerous since the bandits came down from the hills. "
                           "Will you help the village, traveller?";

std::string npcText()
{
    std::string text =
        "<label>0|0|[colour='FFFFCC00']Elder Wu| </label>\n<label>400|0|" + kIntro + "| </label>\n";
    for (int i = 1; i <= 10; ++i) {
        text +=
            "<select>Choice number " + std::to_string(i) + "|npc_choice_" + std::to_string(i) + "</select>\n";
    }
    for (int i = 1; i <= 3; ++i) {
        text += "<input>npc_field_" + std::to_string(i) + "|value " + std::to_string(i) + "|200</input>\n";
    }
    return text;
}

std::string plainText()
{
    std::string text = "[colour='FFFFCC00']Elder Wu\n" + kIntro + "\n";
    for (int i = 1; i <= 10; ++i) {
        text += "Choice number " + std::to_string(i) + "\n";
    }
    for (int i = 1; i <= 3; ++i) {
        text += "value " + std::to_string(i) + "\n";
    }
    return text;
}

void BM_OpenMessageBox(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        auto* box = new MsgBox(Kest::AString("Warning"), Kest::AString("LNG(UI_MSGBOX_AREUSURE)"), 1);
        benchmark::DoNotOptimize(box->root);
        state.PauseTiming();
        box->onButtonClicked(CEGUI::EventArgs());
        CEGUI::WindowManager::getSingleton().cleanDeadPool();
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(w.sheet);
}
BENCHMARK(BM_OpenMessageBox)->Unit(benchmark::kMicrosecond);

// Building the windows and the text, then laying the text out as drawing would.
void BM_NpcText(benchmark::State& state)
{
    World& w = world();
    const bool formatted = state.range(0) == 1;
    const std::string source = formatted ? npcText() : plainText();
    for (auto _ : state) {
        const std::string text = formatted ? buildFormattedText(w.host, source) : source;
        w.host->setText(utf8(text));
        benchmark::DoNotOptimize(w.host->getRenderedString().getLineCount());
        state.PauseTiming();
        CEGUI::WindowManager::getSingleton().cleanDeadPool();
        state.ResumeTiming();
    }
    state.counters["windows"] = static_cast<double>(w.host->getChildCount());
}
BENCHMARK(BM_NpcText)->Arg(0)->Arg(1)->ArgName("formatted")->Unit(benchmark::kMicrosecond);

// One iteration: the mouse leaves one item window and enters the next; the tooltip shows
// the next one's cached description (the request the item window makes on each enter has
// no connection to go to).
void BM_HoverItemWindows(benchmark::State& state)
{
    World& w = world();
    CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
    setMainScreenRootWindowSource([&w] { return w.sheet; });
    ItemTooltip tooltip;
    DescHelper descriptions(&tooltip);
    ItemHelper items;
    CEGUI::Window* grid = windows.createWindow("DefaultWindow", "Grid");
    w.sheet->addChild(grid);
    std::vector<CEGUI::Vector2f> centres;
    for (int i = 0; i < 500; ++i) {
        CEGUI::Window* slot =
            windows.createWindow("DefaultWindow", "Slot" + CEGUI::PropertyHelper<int>::toString(i));
        const float x = 20.0f + 36.0f * static_cast<float>(i % 25);
        const float y = 20.0f + 36.0f * static_cast<float>(i / 25);
        slot->setArea(CEGUI::URect(CEGUI::UDim(0, x), CEGUI::UDim(0, y), CEGUI::UDim(0, x + 32),
                                   CEGUI::UDim(0, y + 32)));
        grid->addChild(slot);
        slot->addChild(ItemHelper::getItemWindow("QorLook/White", false, 1000.0 + i, 1.0 + i % 3, 0.0));
        centres.emplace_back(x + 16, y + 16);
        DynamicProperty reply;
        reply.set("0", PropertyValue(15));
        reply.set("1", PropertyValue(1000.0 + i));
        reply.set("2", PropertyValue(1.0));
        reply.set("3", PropertyValue("Item"));
        reply.set("4", PropertyValue("Item " + std::to_string(i) + "\n[colour='FF44FF44']Attack +" +
                                     std::to_string(i % 40)));
        w.events->fireEvent("_p_15", reply);
    }
    CEGUI::GUIContext& gui = Kest::GUICompat::context();
    std::size_t next = 0;
    for (auto _ : state) {
        gui.injectMousePosition(centres[next].d_x, centres[next].d_y);
        benchmark::DoNotOptimize(tooltip.target);
        next = (next + 1) % centres.size();
    }
    if (tooltip.target == nullptr || tooltip.left->getText().empty()) {
        state.SkipWithError("the tooltip was not shown");
    }
    windows.destroyWindow(grid);
    windows.cleanDeadPool();
    setMainScreenRootWindowSource(nullptr);
}
BENCHMARK(BM_HoverItemWindows)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    world();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
