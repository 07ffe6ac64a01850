// A burst of 1,000 room lines handled in one frame, reaching three full chat tabs: from the
// server's message event through the chat service's formatting to the rows appended, the
// oldest reused, and the frame drawn. Against it, the same rows appended to three bare
// CEGUI lists (new row, oldest deleted) and the frame drawn. Goal: at most twice the bare
// lists and under 0.3 ms a line, on the main thread.
#include "ChatUI.h"
#include "EngineTestSupport.h"
#include "GuiBenchWorld.h"
#include "EventManager.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "ListItems.h"
#include "LocalizedText.h"
#include "QOREngine.h"
#include "WindowUtils.h"
#include "WordFilter.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <OgreRoot.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Both benchmarks send this many lines a round and scale their per-line counter by it, so their
// figures can be compared directly.
const int kBurst = 1000;

struct World : GuiBenchWorld {
    World() : GuiBenchWorld(1024, 768)
    {
        // Without rendering switched on, the frames timed below would leave out the cost of
        // drawing the GUI.
        Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
    }
    void frame() { f.engine->Root().renderOneFrame(); }
};

World& world()
{
    // Built on the first call and shared by both benchmarks, so each has to remove its own windows
    // before it returns.
    static World w;
    return w;
}

std::string said(int i)
{
    // The brackets matter: CEGUI reads an unescaped "[" as the start of a tag, so every line makes
    // the escaping do real work.
    return "line " + std::to_string(i) + ": meet at the east gate [after] the bell, bring potions and a spare sword";
}

DynamicProperty roomLine(int i)
{
    DynamicProperty line;
    line.set("0", PropertyValue(112));
    line.set("1", PropertyValue("m1"));
    line.set("2", PropertyValue("Speaker" + std::to_string(i % 7)));
    line.set("3", PropertyValue(static_cast<double>(i % 7)));
    line.set("4", PropertyValue(2.0));
    line.set("5", PropertyValue(""));
    line.set("6", PropertyValue(said(i)));
    return line;
}

void BM_ChatTabs(benchmark::State& state)
{
    World& w = world();
    setMainScreenRootWindowSource([&w] { return w.sheet; });
    auto chat = std::make_unique<ChatUI>();
    for (const char* name : {"Trade", "Friends"}) {
        ChatTabInfo info;
        info.scene = true;
        info.name = name;
        chat->addTab(info);
    }
    DynamicProperty join;
    join.set("1", PropertyValue("m1"));
    join.set("2", PropertyValue("Map"));
    join.set("3", PropertyValue("Town"));
    join.set("4", PropertyValue("Ann"));
    join.set("5", PropertyValue(1.0));
    w.events->fireEvent("_p_110", join);
    std::vector<DynamicProperty> burst;
    // This first pass is untimed. It sends 1,000 lines to lists that hold 100 rows each, so the
    // timed rounds measure full lists that reuse rows, not lists still growing.
    for (int i = 0; i < kBurst; ++i) {
        burst.push_back(roomLine(i));
        w.events->fireEvent("_p_112", burst.back());
    }
    w.frame();
    for (auto _ : state) {
        for (const DynamicProperty& line : burst) {
            w.events->fireEvent("_p_112", line);
        }
        w.frame();
    }
    std::size_t rows = 0;
    for (ChatTab* tab : chat->getTabs()) {
        rows += tab->getList()->getItemCount();
    }
    // Three tabs at 100 rows each. A tab that missed the lines would make the timing look better
    // than it is, so the run is reported as an error.
    if (rows != 300) {
        state.SkipWithError("the three scene tabs are not full");
    }
    // The rate is lines per second, and inverting it gives seconds per line: 10 rounds are 10,000
    // lines, which in 2 s make 5,000 a second, or 0.0002 s (200 us) each.
    state.counters["us_per_line"] = benchmark::Counter(static_cast<double>(kBurst) * state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The chat goes first, since destroyed CEGUI windows only wait in the dead pool until it is
    // cleaned; the root window source is cleared last.
    chat.reset();
    CEGUI::WindowManager::getSingleton().cleanDeadPool();
    setMainScreenRootWindowSource(nullptr);
}
BENCHMARK(BM_ChatTabs)->Unit(benchmark::kMillisecond);

void BM_BareLists(benchmark::State& state)
{
    World& w = world();
    CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
    std::vector<CEGUI::Listbox*> lists;
    for (int i = 0; i < 3; ++i) {
        auto* list = static_cast<CEGUI::Listbox*>(
            windows.createWindow("Skined/ChatListbox", "Bare" + CEGUI::PropertyHelper<int>::toString(i)));
        list->setArea(CEGUI::URect(CEGUI::UDim(0, 0), CEGUI::UDim(0.78f, 0), CEGUI::UDim(0, 430),
                                   CEGUI::UDim(1, -30)));
        // Only the first list is drawn; the other two still take every row.
        list->setVisible(i == 0);
        w.sheet->addChild(list);
        lists.push_back(list);
    }
    // The rows as the chat service writes them.
    std::vector<CEGUI::String> texts;
    for (int i = 0; i < kBurst; ++i) {
        // Texts are built before timing, so formatting counts only against the chat. The backslash
        // keeps "[Speaker" from being read as a tag.
        const std::string line = "[colour='FFBBBBFF']\\[Speaker" + std::to_string(i % 7) + "][colour='FFFFFFFF'] " +
                                 escapeChatText(said(i));
        // The cast picks the constructor that decodes UTF-8.
        texts.emplace_back(reinterpret_cast<const CEGUI::utf8*>(line.c_str()));
    }
    const auto append = [&lists](const CEGUI::String& text) {
        for (CEGUI::Listbox* list : lists) {
            // Removing before adding keeps a list at 100 rows: the 101st line pushes out the
            // first.
            if (list->getItemCount() >= 100) {
                list->removeItem(list->getListboxItemFromIndex(0));
            }
            CEGUI::ListboxItem* row = new CEGUI::ListboxWordWrapItem(text);
            list->addItem(row);
            list->ensureItemIsVisible(row);
        }
    };
    for (const CEGUI::String& text : texts) {
        append(text);
    }
    w.frame();
    for (auto _ : state) {
        for (const CEGUI::String& text : texts) {
            append(text);
        }
        w.frame();
    }
    state.counters["us_per_line"] = benchmark::Counter(static_cast<double>(kBurst) * state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The lists hang on the shared sheet and would otherwise outlive this run.
    for (CEGUI::Listbox* list : lists) {
        windows.destroyWindow(list);
    }
    windows.cleanDeadPool();
}
BENCHMARK(BM_BareLists)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
