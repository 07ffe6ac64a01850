// The card choice list with 200 owned cards in five classes (40 each, eight rows a tab), on
// the real skin: the first opening, which builds the tab pages, panes, grids and cells, against
// a reopening, which keeps them and makes only the card buttons anew. Goals: a reopening at
// most a tenth of the first opening, and the first opening within 100 ms on the main thread.
#include "CardData.h"
#include "CardSelectDlg.h"
#include "EngineTestSupport.h"
#include "GuiBenchWorld.h"
#include "EventManager.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "LocalizedText.h"
#include "QOREngine.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <OgreRoot.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Packs one card the way the server sends a catalogue entry, as a marshalled bag inside a string.
// The description texts are set even though they are empty, because a card that lacks a field is
// skipped.
std::string cardBag(const std::string& id, const std::string& cardClass)
{
    DynamicProperty bag;
    for (const char* key : {"Setting", "LogicDescPre", "LogicDescMid", "LogicDescEnd"}) {
        bag.set(key, PropertyValue(""));
    }
    bag.set("ID", PropertyValue(id));
    bag.set("Name", PropertyValue(id));
    bag.set("Icon", PropertyValue("CardIcons/Sword"));
    bag.set("Type", PropertyValue("Action"));
    bag.set("Class", PropertyValue(cardClass));
    ByteArray bytes;
    bag.marshalingByteArray(bytes);
    return std::string(bytes.begin(), bytes.end());
}

struct World : GuiBenchWorld {
    World() : GuiBenchWorld(1024, 768)
    {
        Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
        // The source reads the sheet through this World, so the World has to live as long as the
        // dialogs that ask for it; the static in world() sees to that.
        setMainScreenRootWindowSource([this] { return sheet; });
        cards = std::make_unique<CardData>();
        static const char* const classes[] = {"Attack", "Buff", "Debuff", "Heal", "Move"};
        DynamicProperty catalogue;
        DynamicProperty owned;
        for (int i = 0; i < 200; ++i) {
            const std::string id = "Card" + std::to_string(1000 + i);
            // Card i goes to class i % 5, which spreads the cards evenly: Card1000 is an Attack,
            // Card1004 a Move, Card1005 an Attack again.
            catalogue.set(std::to_string(i + 1), PropertyValue(cardBag(id, classes[i % 5])));
            owned.set(std::to_string(i + 1), PropertyValue(id));
        }
        // The catalogue has to come first: an owned id that is not yet described adds nothing, and
        // the list would stay empty.
        events->fireEvent("_p_214", catalogue);
        events->fireEvent("_p_215", owned);
        open.set("Type", PropertyValue("Action"));
        open.set("X", PropertyValue(300.0));
        open.set("Y", PropertyValue(200.0));
    }
    std::unique_ptr<CardData> cards;
    DynamicProperty open;
};

World& world()
{
    // Made at the first call and shared by both benchmarks. Each calls it before its loop, so the
    // setup is not timed.
    static World w;
    return w;
}

// Counts the card buttons by probing their names on each page, from index 0 to the first one
// missing. The counter in the results shows whether the timed openings really built the list.
void countButtons(benchmark::State& state)
{
    int buttons = 0;
    for (int n = 1; n <= 5; ++n) {
        for (int k = 0;; ++k) {
            if (!Kest::GUICompat::findWindow(CardSelectDlg::pageName(n) + "/ScrollablePane/CardContainer/Card_" +
                                             std::to_string(n) + "_" + std::to_string(k))) {
                break;
            }
            ++buttons;
        }
    }
    state.counters["buttons"] = buttons;
}

void BM_CardListFirstOpen200Cards(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        // Making the dialog is kept out of the time; only the handling of the show event is
        // measured.
        state.PauseTiming();
        auto dialog = std::make_unique<CardSelectDlg>();
        state.ResumeTiming();
        w.events->fireEvent("UI_Show_Card_Select", w.open);
        state.PauseTiming();
        // The buttons are found by name, so they are counted while the dialog still exists.
        countButtons(state);
        dialog.reset();
        // CEGUI puts destroyed windows in a dead pool and frees them later. Emptying it here, with
        // the clock stopped, keeps one round's windows from burdening the next.
        CEGUI::WindowManager::getSingleton().cleanDeadPool();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CardListFirstOpen200Cards)->Unit(benchmark::kMillisecond);

void BM_CardListReopen200Cards(benchmark::State& state)
{
    World& w = world();
    CardSelectDlg dialog;
    // This untimed opening builds the parts the dialog keeps, so even the first timed round is a
    // reopening.
    w.events->fireEvent("UI_Show_Card_Select", w.open);
    for (auto _ : state) {
        w.events->fireEvent("UI_Show_Card_Select", w.open);
        state.PauseTiming();
        // Frees the buttons that this reopening replaced, outside the measured time.
        CEGUI::WindowManager::getSingleton().cleanDeadPool();
        state.ResumeTiming();
    }
    countButtons(state);
}
BENCHMARK(BM_CardListReopen200Cards)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
