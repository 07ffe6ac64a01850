// The forge's recipe tree rebuilt as a whole, as each refresh does: 150 blueprints in the
// three equipment branches and 50 composite recipes, each leaf with its text and counts, on
// the real skin with the dialog shown. Goal: under 2 ms a rebuild, on the main thread.
#include "EngineTestSupport.h"
#include "GuiBenchWorld.h"
#include "EventManager.h"
#include "ForgeCtrl.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "ItemData.h"
#include "LocalizedText.h"
#include "QOREngine.h"
#include "Role.h"
#include "TimerManager.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <OgreRoot.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

// Members go in reverse order of declaration, so the forge is destroyed first, while the items and
// the role it was given still exist.
struct World : GuiBenchWorld {
    World() : GuiBenchWorld(1024, 768)
    {
        Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
        timers = std::make_unique<TimerManager>(nullptr);
        role = std::make_unique<Role>();
        items = std::make_unique<ItemData>();
        // The bag is filled before the forge is built and opened, so the first tree already has
        // its blueprints and material counts.
        fill();
        forge = std::make_unique<ForgeCtrl>(*items, *role);
        // Key "0" carries the message number; the keys "1" to "50" are the recipe ids, which have
        // to be positive numbers.
        DynamicProperty recipes;
        recipes.set("0", PropertyValue(775));
        for (int i = 1; i <= 50; ++i) {
            recipes.set(std::to_string(i), PropertyValue(recipe(i)));
        }
        events->fireEvent("_p_775", recipes);
        events->fireEvent("UI_OpenForgeDialog", DynamicProperty());
    }
    // 150 blueprints and 30 kinds of material held.
    void fill()
    {
        static const char* const classes[] = {"Sword", "Helmet", "Ring", "Bow", "Boots", "Belt"};
        for (int i = 0; i < 180; ++i) {
            ItemRecord r;
            r.ID = 1000 + i;
            r.Location = "Inventory";
            // Blueprints are single items. Materials 0 to 29 come from i = 150 to 179 and so have
            // stacks of 157 to 186.
            r.Stack = i < 150 ? 1 : 7 + i;
            r.Color = 1 + i % 6;
            if (i < 150) {
                r.Class = "Blueprint";
                r.Type = classes[i % 6];
                r.LuaFile = "plan_" + std::to_string(i) + ".lua";
                r.TargetName = "Made thing " + std::to_string(i);
                r.TargetLevel = i % 60;
                r.Icon = "set:ItemIcons image:Plan";
            } else {
                r.Class = "Material";
                r.LuaFile = "material_" + std::to_string(i - 150) + ".lua";
            }
            items->mItems[r.ID] = r;
        }
    }
    static std::string recipe(int i)
    {
        DynamicProperty bag;
        bag.set("LuaFile", PropertyValue("made_" + std::to_string(i) + ".lua"));
        // Odd recipes get a nine-column ASCII name, even ones two CJK characters of four columns
        // in six bytes, so the padding by display width runs for both: one wide space and three.
        bag.set("Name",
                PropertyValue(i % 2 ? std::string("Steel Bar") : std::string("\xE7\xB2\xBE\xE9\x92\xA2")));
        // Numbers go in as doubles, because a recipe with a field of another type is skipped.
        bag.set("Level", PropertyValue(1.0));
        bag.set("Color", PropertyValue(static_cast<double>(1 + i % 6)));
        bag.set("Icon", PropertyValue("set:ItemIcons image:Gem"));
        bag.set("TargetFee", PropertyValue(10.0));
        // Slots 4 to 6 stay unused. Recipe 1 needs 1, 2 and 3 units of materials 2, 3 and 4; with
        // 159, 160 and 161 held that allows 159, 80 and 53, so 53 can be made.
        for (int slot = 1; slot <= 3; ++slot) {
            const std::string n = std::to_string(slot);
            bag.set("Model" + n, PropertyValue("material_" + std::to_string((i + slot) % 30) + ".lua"));
            bag.set("ModelIcon" + n, PropertyValue("set:ItemIcons image:Ore"));
            bag.set("ModelNumber" + n, PropertyValue(static_cast<double>(slot)));
        }
        ByteArray bytes;
        bag.marshalingByteArray(bytes);
        // The length is passed along because the encoded doubles contain zero bytes.
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    std::unique_ptr<TimerManager> timers;
    std::unique_ptr<Role> role;
    std::unique_ptr<ItemData> items;
    std::unique_ptr<ForgeCtrl> forge;
};

World& world()
{
    // Built on the first call and kept until exit, so repeated runs of the benchmark share one
    // setup.
    static World w;
    return w;
}

void BM_ForgeTreeRebuild200Leaves(benchmark::State& state)
{
    World& w = world();
    ForgeUI& dialog = w.forge->getDialog();
    for (auto _ : state) {
        dialog.refreshTree();
    }
    // Counted after the timed loop as a check on the data: 150 blueprints and 50 recipes should
    // give 200, and a lower figure means entries were skipped.
    std::size_t leaves = 0;
    for (CEGUI::TreeItem* category : dialog.getCategoryItems()) {
        leaves += category->getItemCount();
    }
    state.counters["leaves"] = static_cast<double>(leaves);
    w.f.engine->Root().renderOneFrame();
}
BENCHMARK(BM_ForgeTreeRebuild200Leaves)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
