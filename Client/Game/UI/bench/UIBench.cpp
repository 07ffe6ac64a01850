// The UI toolkit's costs on the main thread, under the display with the GL render system and
// the game's skin: opening a message box, and an NPC text of 2 labels, 10 choices and 3
// inputs made into windows, against the same text set plain. The goal for each is 2 ms, an
// eighth of a frame at 60 frames a second.
#include "EngineTestSupport.h"
#include "EventManager.h"
#include "FormattedText.h"
#include "GUICompat.h"
#include "LocalizedText.h"
#include "MsgBox.h"

#include <CEGUI/CEGUI.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

struct World {
    World() : f(true, 1024, 768)
    {
        languages = std::make_unique<LanguageTable>(Kest::AString(QOR_INSTALL_ROOT "/"));
        languages->setLanguage("ENG");
        events = std::make_unique<EventManager>();
        sheet = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "Sheet");
        Kest::GUICompat::context().setRootWindow(sheet);
        Kest::GUICompat::context().setDefaultFont("DroidSansFallback12");
        host = CEGUI::WindowManager::getSingleton().createWindow("Skined/TinyLabel", "NpcText");
        host->setArea(
            CEGUI::URect(CEGUI::UDim(0, 100), CEGUI::UDim(0, 100), CEGUI::UDim(0, 600), CEGUI::UDim(0, 600)));
        host->setProperty("HorzFormatting", "WordWrapLeftAligned");
        sheet->addChild(host);
    }
    EngineTest::EngineFixture f;
    std::unique_ptr<LanguageTable> languages;
    std::unique_ptr<EventManager> events;
    CEGUI::Window* sheet = nullptr;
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

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    world();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
