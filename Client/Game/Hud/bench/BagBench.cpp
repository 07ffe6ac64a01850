// The bag under the display with the GL render system and the game's skin.
//
// A bag of 100 slots, all full: the redraw after one item changed (an item list of one item,
// bit 4) against the redraw of every item after sorting (bit 12), each with the freeing of
// the windows it replaced; and the full redraw with the frame that shows it. The goals: the
// single update at most a tenth of the full redraw, and the full redraw with its frame
// within 16 ms.
//
// A bag of many pages: a frame with the bag open when the server gives 100, a page's, 1,000,
// 5,000, 10,000 or the model's most slots (and as many items); 10,000 items arriving in one
// list, with the frame that shows them; and their sort. A full bag of 5,000 slots and of the
// model's most arriving with the server's positions, turning a page, and the process's peak
// memory after each (run one size per process to read it for that size). The goals: a frame
// costs what a full page costs whatever the bag's size, and no stall lasts more than a few
// frames.
#include "EngineTestSupport.h"
#include "EventManager.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "InventoryUI.h"
#include "ItemData.h"
#include "ItemHelper.h"
#include "LocalizedText.h"
#include "QOREngine.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <OgreRoot.h>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace {

DynamicProperty itemBag(double id, double stack)
{
    DynamicProperty bag;
    bag.set("ID", PropertyValue(id));
    bag.set("Owner", PropertyValue(7.0));
    bag.set("Deleted", PropertyValue(0.0));
    bag.set("Location", PropertyValue("Inventory"));
    bag.set("LuaFile", PropertyValue("item.lua"));
    bag.set("Name", PropertyValue("Item " + std::to_string(static_cast<int>(id))));
    bag.set("Stack", PropertyValue(stack));
    bag.set("Icon", PropertyValue("ItemIcons/Gem"));
    bag.set("Class", PropertyValue(static_cast<int>(id) % 2 ? "Material" : "Equip"));
    bag.set("Type", PropertyValue("Ring"));
    bag.set("Color", PropertyValue(static_cast<double>(static_cast<int>(id) % 6 + 1)));
    bag.set("Level", PropertyValue(static_cast<double>(static_cast<int>(id) % 40)));
    bag.set("RequireLevel", PropertyValue(static_cast<double>(static_cast<int>(id) % 40)));
    return bag;
}

DynamicProperty itemList(const std::vector<DynamicProperty>& bags)
{
    DynamicProperty message;
    message.set("0", PropertyValue(71));
    int key = 1;
    for (const DynamicProperty& item : bags) {
        ByteArray bytes;
        item.marshalingByteArray(bytes);
        message.set(std::to_string(key++),
                    PropertyValue(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    }
    return message;
}

DynamicProperty itemList(int first, int count)
{
    std::vector<DynamicProperty> bags;
    for (int id = first; id < first + count; ++id) {
        bags.push_back(itemBag(id, 1 + id % 5));
    }
    return itemList(bags);
}

// The positions of slots 0 to count - 1, item 1 + i in slot count - 1 - i: the server's
// arrangement, not the one the items would take by themselves.
DynamicProperty positions(int count)
{
    std::map<int, double> slots;
    for (int i = 0; i < count; ++i) {
        slots[count - 1 - i] = 1.0 + i;
    }
    DynamicProperty message;
    message.set("0", PropertyValue(72));
    message.set("1", PropertyValue(ItemData::positionMapText(slots)));
    return message;
}

// The process's largest resident size so far.
double peakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The display, the GUI and the event manager: one for the whole run.
struct World {
    World() : f(true, 1280, 720)
    {
        languages = std::make_unique<LanguageTable>(Kest::AString(QOR_INSTALL_ROOT "/"));
        languages->setLanguage("ENG");
        sheet = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "BenchSheet");
        Kest::GUICompat::context().setRootWindow(sheet);
        Kest::GUICompat::context().setDefaultFont("DroidSansFallback12");
        setMainScreenRootWindowSource([this] { return sheet; });
        Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
    }
    ~World()
    {
        closeBag();
        setMainScreenRootWindowSource(nullptr);
    }
    void frame() { f.engine->Root().renderOneFrame(); }

    // A bag of the given capacity, open, with the items of the given list.
    void openBag(double slots, const DynamicProperty& list)
    {
        closeBag();
        items = std::make_unique<ItemData>();
        inventory = std::make_unique<InventoryUI>(*items, lastDeactivated);
        inventory->initLayout();
        DynamicProperty capacity;
        capacity.set("0", PropertyValue(74));
        capacity.set("1", PropertyValue(slots));
        events.fireEvent("_p_74", capacity);
        events.fireEvent("UI_ClickInventoryButton", DynamicProperty());
        events.fireEvent("_p_71", list);
        frame();
    }
    void closeBag()
    {
        inventory.reset();
        items.reset();
        CEGUI::WindowManager::getSingleton().cleanDeadPool();
        shownSlots = 0;
    }

    EngineTest::EngineFixture f;
    std::unique_ptr<LanguageTable> languages;
    EventManager events;
    ItemHelper itemHelper;
    CEGUI::String lastDeactivated;
    CEGUI::Window* sheet = nullptr;
    std::unique_ptr<ItemData> items;
    std::unique_ptr<InventoryUI> inventory;
    // The capacity of the bag built last, so that a benchmark of the same size reuses it.
    double shownSlots = 0;
};

World& world()
{
    static World w;
    return w;
}

// The bag of 100 full slots of the first benchmarks.
World& hundredSlots()
{
    World& w = world();
    if (w.shownSlots != 100) {
        w.openBag(100, itemList(1, 100));
        w.shownSlots = 100;
    }
    return w;
}

void BM_OneChangedItem(benchmark::State& state)
{
    World& w = hundredSlots();
    int n = 0;
    for (auto _ : state) {
        w.events.fireEvent("_p_71", itemList({itemBag(50, 1 + (++n % 7))}));
        CEGUI::WindowManager::getSingleton().cleanDeadPool();
    }
}
BENCHMARK(BM_OneChangedItem)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_SortAndRedrawAll(benchmark::State& state)
{
    World& w = hundredSlots();
    for (auto _ : state) {
        w.events.fireEvent("Logic_SortItems", DynamicProperty());
        CEGUI::WindowManager::getSingleton().cleanDeadPool();
    }
}
BENCHMARK(BM_SortAndRedrawAll)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_SortRedrawAllAndFrame(benchmark::State& state)
{
    World& w = hundredSlots();
    for (auto _ : state) {
        w.events.fireEvent("Logic_SortItems", DynamicProperty());
        w.frame();
    }
}
BENCHMARK(BM_SortRedrawAllAndFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FrameAlone(benchmark::State& state)
{
    World& w = hundredSlots();
    for (auto _ : state) {
        w.frame();
    }
}
BENCHMARK(BM_FrameAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A frame with the bag open: the server gave it state.range(0) slots and as many items.
void BM_FrameWithOpenBag(benchmark::State& state)
{
    World& w = world();
    const double slots = static_cast<double>(state.range(0));
    if (w.shownSlots != slots) {
        w.openBag(slots, itemList(1, static_cast<int>(state.range(0))));
        w.shownSlots = slots;
    }
    for (auto _ : state) {
        w.frame();
    }
    state.counters["slots"] = static_cast<double>(w.inventory->slots().size());
    state.counters["peak_MiB"] = peakMiB();
}
BENCHMARK(BM_FrameWithOpenBag)
    ->Arg(100)
    ->Arg(InventoryUI::kPageSlots)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(ItemData::kMaxSlots)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// 10,000 items arrive in one list into an open bag of state.range(0) slots, and a frame
// shows them: the stall the player sees.
void BM_TenThousandItemsArrive(benchmark::State& state)
{
    World& w = world();
    const DynamicProperty list = itemList(1, 10000);
    for (auto _ : state) {
        state.PauseTiming();
        w.openBag(static_cast<double>(state.range(0)), itemList({}));
        w.shownSlots = 0;
        state.ResumeTiming();
        w.events.fireEvent("_p_71", list);
        w.frame();
    }
    state.counters["slots"] = static_cast<double>(w.inventory->slots().size());
}
BENCHMARK(BM_TenThousandItemsArrive)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same 10,000 items sorted into a bag of state.range(0) slots, and the frame after.
void BM_TenThousandItemsSort(benchmark::State& state)
{
    World& w = world();
    w.openBag(static_cast<double>(state.range(0)), itemList(1, 10000));
    w.shownSlots = 0;
    for (auto _ : state) {
        w.events.fireEvent("Logic_SortItems", DynamicProperty());
        w.frame();
    }
    state.counters["slots"] = static_cast<double>(w.inventory->slots().size());
}
BENCHMARK(BM_TenThousandItemsSort)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);

// A full bag of state.range(0) slots arrives into the open dialog: the item list, then the
// server's positions, and the frame that shows them. The longest of the runs is the stall.
void BM_FullBagArrives(benchmark::State& state)
{
    World& w = world();
    const int count = static_cast<int>(state.range(0));
    const DynamicProperty list = itemList(1, count);
    const DynamicProperty arrangement = positions(count);
    double longest = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        w.openBag(static_cast<double>(count), itemList({}));
        w.shownSlots = 0;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        w.events.fireEvent("_p_71", list);
        w.events.fireEvent("_p_72", arrangement);
        w.frame();
        longest = std::max(
            longest,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["longest_ms"] = longest;
    state.counters["positions"] = static_cast<double>(w.items->mPositions.size());
    state.counters["peak_MiB"] = peakMiB();
}
BENCHMARK(BM_FullBagArrives)
    ->Arg(5000)
    ->Arg(ItemData::kMaxSlots)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The next page of a full bag of state.range(0) slots, and the frame that shows it; from
// the last page back to the first.
void BM_PageTurn(benchmark::State& state)
{
    World& w = world();
    const double slots = static_cast<double>(state.range(0));
    if (w.shownSlots != slots) {
        w.openBag(slots, itemList(1, static_cast<int>(state.range(0))));
        w.shownSlots = slots;
    }
    double longest = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int page = w.inventory->page();
        w.inventory->showPage(page + 1 < w.inventory->pageCount() ? page + 1 : 0);
        w.frame();
        longest = std::max(
            longest,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["longest_ms"] = longest;
    state.counters["pages"] = static_cast<double>(w.inventory->pageCount());
    state.counters["peak_MiB"] = peakMiB();
}
BENCHMARK(BM_PageTurn)->Arg(5000)->Arg(ItemData::kMaxSlots)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
