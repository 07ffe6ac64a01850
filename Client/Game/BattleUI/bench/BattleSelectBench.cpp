// Opening the battle screens: message 300 with 20 battlefields on a selecter of 20 windows,
// and the appearance grid with 50 candidates, each handled and drawn in one frame on the
// real skin. Goal: each within one 16 ms frame.
#include "BattlefieldSelectDlg.h"
#include "EngineTestSupport.h"
#include "GuiBenchWorld.h"
#include "EventManager.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "LocalizedText.h"
#include "QOREngine.h"
#include "SelectAppearanceCharCtrl.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <OgreRoot.h>
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>

namespace {

// Both the layout's windows and the list's records are made with this count, so every record has
// its window. The grid below has room for exactly 20: window 20 would start at y 1.0, under the
// container's lower edge.
constexpr int kBattlefields = 20;
constexpr int kCandidates = 50;

// Packs a bag into a string of its marshalled bytes, so that one bag can travel as a value inside
// another. It is used twice over: each level's bag goes into its battlefield's record, and each
// record into the list.
std::string binary(const DynamicProperty& bag)
{
    ByteArray bytes;
    bag.marshalingByteArray(bytes);
    // The size is passed because the bytes may hold zeros, at which a string made from the pointer
    // alone would end.
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

struct World : GuiBenchWorld {
    World() : GuiBenchWorld(1280, 960)
    {
        // The lambda keeps this World's address and reads sheet at each call, so it must not
        // outlive the World; the destructor takes it back.
        setMainScreenRootWindowSource([this] { return sheet; });
        Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
        // Written before its folder is added as a resource path, so the layout is already there
        // when the folder is registered.
        writeSelecter();
        f.engine->AddGameResourcePath(f.scratch.path(), "FileSystem", "layouts", false);
        dialog = std::make_unique<BattlefieldSelectDlg>();
        appearance = std::make_unique<SelectAppearanceCharCtrl>();

        // Filled once here and fired unchanged in every iteration, which keeps the packing of the
        // records out of the measured time.
        list.set("0", PropertyValue(300));
        list.set("2", PropertyValue("BenchSelecter.layout"));
        for (int i = 0; i < kBattlefields; ++i) {
            DynamicProperty record;
            record.set("BattleFieldMinLevelFlag", PropertyValue(1.0));
            record.set("BattleFieldLevelFlag", PropertyValue(5.0));
            // All five levels are filled, matching the flags 1 to 5 above. Level 3, for example,
            // reads "Level 30" and has a MaxBattleCount of 3.
            for (int level = 1; level <= 5; ++level) {
                DynamicProperty bag;
                bag.set("Name", PropertyValue("Field " + std::to_string(i)));
                bag.set("Desc", PropertyValue("A battlefield of the bench, level " + std::to_string(level)));
                bag.set("Level", PropertyValue("Level " + std::to_string(level * 10)));
                bag.set("Image", PropertyValue("set:qorBattleGeneral image:BattlefieldPlains"));
                bag.set("MaxBattleCount", PropertyValue(static_cast<double>(level)));
                record.set("Level" + std::to_string(level), PropertyValue(binary(bag)));
            }
            // The key is the window's path in the layout, as in
            // BenchSelecter/SelectContainer/Field7, so it must change together with the names in
            // writeSelecter.
            list.set("BenchSelecter/SelectContainer/Field" + std::to_string(i),
                     PropertyValue(binary(record)));
        }
        // Candidates are sent one event each during setup, so the benchmarks time only the
        // window's building and drawing.
        for (int id = 1; id <= kCandidates; ++id) {
            DynamicProperty info;
            info.set("CharId", PropertyValue(static_cast<double>(id)));
            info.set("Name", PropertyValue("Hero " + std::to_string(id)));
            info.set("Level", PropertyValue(static_cast<double>(id)));
            info.set("Avatar", PropertyValue(std::string("set:qorBattleGeneral image:FaceRed")));
            info.set("Detail", PropertyValue("Hero " + std::to_string(id)));
            events->fireEvent("LOGIC_UpdateAppearanceCharInfo", info);
        }
        DynamicProperty chosen;
        // Names the ids 1, 2 and 3, which are among the candidates just sent.
        chosen.set("AppearanceChars", PropertyValue("VEC:5|flt:1|5|flt:2|5|flt:3|"));
        events->fireEvent("LOGIC_SetAppearanceCharID", chosen);
    }
    // Runs before the members and the base are destroyed, so the source is gone while this object
    // is still whole.
    ~World() { setMainScreenRootWindowSource(nullptr); }

    // A selecter of 20 battlefields in a grid of five by four.
    void writeSelecter()
    {
        // The stream is local: leaving the function flushes and closes the file, so it is complete
        // before anything loads it.
        std::ofstream out(f.scratch.path() + "/BenchSelecter.layout");
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GUILayout version=\"4\">\n"
            << "<Window type=\"Skined/StaticImage\" name=\"BenchSelecter\">\n"
            << "<Property name=\"Area\" value=\"{{0,0},{0,0},{1,0},{1,0}}\" />\n"
            << "<Property name=\"Image\" value=\"qorBattleGeneral/SelecterBack\" />\n"
            << "<Window type=\"DefaultWindow\" name=\"SelectContainer\">\n"
            << "<Property name=\"Area\" value=\"{{0,0},{0,0},{1,0},{1,0}}\" />\n";
        // Window 7 is in column 2 of row 1 (7 / 5 is whole-number division), so x is 0.4 and y
        // 0.25. With the margin of 0.02 on each side it covers 0.42 to 0.58 across and 0.27 to
        // 0.48 down.
        for (int i = 0; i < kBattlefields; ++i) {
            const double x = 0.2 * (i % 5);
            const double y = 0.25 * (i / 5);
            out << "<Window type=\"Skined/StaticImage\" name=\"Field" << i << "\">\n"
                << "<Property name=\"Area\" value=\"{{" << x + 0.02 << ",0},{" << y + 0.02 << ",0},{"
                << x + 0.18 << ",0},{" << y + 0.23 << ",0}}\" />\n"
                << "<Property name=\"Image\" value=\"qorBattleGeneral/BattlefieldForest\" />\n"
                << "</Window>\n";
        }
        out << "</Window>\n</Window>\n</GUILayout>\n";
    }

    std::unique_ptr<BattlefieldSelectDlg> dialog;
    std::unique_ptr<SelectAppearanceCharCtrl> appearance;
    DynamicProperty list;
};

// Built on the first call, which each benchmark makes before its timed loop, then shared by all of
// them. A benchmark must therefore hide what it showed, or the next one's frames would draw it
// too.
World& world()
{
    static World w;
    return w;
}

// The server's list handled (the old selecter goes, the new one is loaded and bound) and the
// dialog drawn.
void BM_BattlefieldList20Shown(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        w.events->fireEvent("_p_300", w.list);
        w.f.engine->Root().renderOneFrame();
    }
    // Read after the loop, so it costs no measured time; a value other than 20 means the timing is
    // not for the full list.
    state.counters["battlefields"] = static_cast<double>(w.dialog->getBattlefields().size());
    w.dialog->getRootWindow()->hide();
}
BENCHMARK(BM_BattlefieldList20Shown)->Unit(benchmark::kMillisecond);

// The appearance window built again from the candidates (the old slots go) and drawn.
void BM_AppearanceGrid50Shown(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        w.events->fireEvent("UI_ShowSelectAppearanceCharUI", DynamicProperty());
        w.f.engine->Root().renderOneFrame();
    }
    // Counted before the window is hidden, as a check that the grid timed was a filled one.
    state.counters["slots"] = static_cast<double>(w.appearance->getView().getGrid()->getChildCount());
    w.events->fireEvent("UI_ForceHideSelectAppearanceCharUI", DynamicProperty());
}
BENCHMARK(BM_AppearanceGrid50Shown)->Unit(benchmark::kMillisecond);

// The same without drawing: the part of the frame the window's building takes.
void BM_AppearanceGrid50Built(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        w.events->fireEvent("UI_ShowSelectAppearanceCharUI", DynamicProperty());
    }
    w.events->fireEvent("UI_ForceHideSelectAppearanceCharUI", DynamicProperty());
    // The loop draws nothing, so whatever the rebuilding left for a frame to do is done here,
    // outside the timing and before the next benchmark.
    w.f.engine->Root().renderOneFrame();
}
BENCHMARK(BM_AppearanceGrid50Built)->Unit(benchmark::kMillisecond);

// One frame with the appearance window standing: the drawing alone.
void BM_AppearanceGrid50Drawn(benchmark::State& state)
{
    World& w = world();
    // Shown once, before timing starts; only the first frame of the loop can still carry work left
    // over from the building.
    w.events->fireEvent("UI_ShowSelectAppearanceCharUI", DynamicProperty());
    for (auto _ : state) {
        w.f.engine->Root().renderOneFrame();
    }
    w.events->fireEvent("UI_ForceHideSelectAppearanceCharUI", DynamicProperty());
}
BENCHMARK(BM_AppearanceGrid50Drawn)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
