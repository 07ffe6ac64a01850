// A bag of 100 slots, all full, under the display with the GL render system and the game's
// skin: the redraw after one item changed (an item list of one item, bit 4) against the
// redraw of every item after sorting (bit 12), each with the freeing of the windows it
// replaced; and the full redraw with the frame that shows it. The goals: the single update
// at most a tenth of the full redraw, and the full redraw with its frame within 16 ms.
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

#include <memory>
#include <string>

namespace {

// The sortable fields derive from the id, so the bag holds a repeatable mix: id 50 gives class
// "Equip", colour 50 % 6 + 1 = 3 and level 50 % 40 = 10.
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

// Key "0" carries the number 71 and the items follow from key "1", each marshalled into a string
// of its own.
DynamicProperty itemList(const std::vector<DynamicProperty>& bags)
{
    DynamicProperty message;
    message.set("0", PropertyValue(71));
    int key = 1;
    for (const DynamicProperty& item : bags) {
        ByteArray bytes;
        item.marshalingByteArray(bytes);
        // The explicit size keeps zero bytes in the marshalled item.
        message.set(std::to_string(key++),
                    PropertyValue(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    }
    return message;
}

// Members are built in declaration order: the engine fixture comes first because the constructor
// body needs it, and `items` and `lastDeactivated` precede `inventory`, which holds references to
// both.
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
        items = std::make_unique<ItemData>();
        inventory = std::make_unique<InventoryUI>(*items, lastDeactivated);
        // Starts the watching of the item data, so it must come before the events below for their
        // changes to reach the dialog.
        inventory->initLayout();

        DynamicProperty capacity;
        capacity.set("0", PropertyValue(74));
        // The capacity goes out ahead of the items so that 100 slots exist when the 100 items
        // arrive; items without a slot would only wait as pending.
        capacity.set("1", PropertyValue(100.0));
        events.fireEvent("_p_74", capacity);
        events.fireEvent("UI_ClickInventoryButton", DynamicProperty());
        std::vector<DynamicProperty> bags;
        for (int id = 1; id <= 100; ++id) {
            bags.push_back(itemBag(id, 1 + id % 5));
        }
        events.fireEvent("_p_71", itemList(bags));
        // One frame during setup keeps the cost of first showing the full bag out of the measured
        // loops.
        frame();
    }
    ~World()
    {
        // The dialog goes before the item data it refers to, and the root window source is cleared
        // last because its lambda captures this object.
        inventory.reset();
        items.reset();
        setMainScreenRootWindowSource(nullptr);
    }
    void frame() { f.engine->Root().renderOneFrame(); }

    EngineTest::EngineFixture f;
    std::unique_ptr<LanguageTable> languages;
    EventManager events;
    ItemHelper itemHelper;
    CEGUI::String lastDeactivated;
    CEGUI::Window* sheet = nullptr;
    std::unique_ptr<ItemData> items;
    std::unique_ptr<InventoryUI> inventory;
};

// Built on the first call and shared by the benchmarks, which call it ahead of their timed loops.
// Changes carry over from one benchmark to the next, such as the stack of item 50.
World& world()
{
    static World w;
    return w;
}

void BM_OneChangedItem(benchmark::State& state)
{
    World& w = world();
    int n = 0;
    for (auto _ : state) {
        // The stack runs 2, 3, up to 7, then 1 and round again, so within a run each message
        // differs from the one before it. Building and marshalling the one-item list is part of
        // the measured time.
        w.events.fireEvent("_p_71", itemList({itemBag(50, 1 + (++n % 7))}));
        // CEGUI only parks destroyed windows in its dead pool. No frame is rendered in this loop,
        // so the pool is emptied here, which also counts the freeing in the result.
        CEGUI::WindowManager::getSingleton().cleanDeadPool();
    }
}
BENCHMARK(BM_OneChangedItem)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_SortAndRedrawAll(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        w.events.fireEvent("Logic_SortItems", DynamicProperty());
        CEGUI::WindowManager::getSingleton().cleanDeadPool();
    }
}
BENCHMARK(BM_SortAndRedrawAll)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_SortRedrawAllAndFrame(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        w.events.fireEvent("Logic_SortItems", DynamicProperty());
        // The frame is inside the timed loop, so the result covers both the redraw and the
        // drawing; compare it with BM_FrameAlone to see the share of the redraw.
        w.frame();
    }
}
BENCHMARK(BM_SortRedrawAllAndFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The baseline: the same full bag is drawn with no event fired between frames.
void BM_FrameAlone(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        w.frame();
    }
}
BENCHMARK(BM_FrameAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

// The world is made by whichever benchmark runs first, so a filter that selects just one still
// gets a complete setup.
BENCHMARK_MAIN();
