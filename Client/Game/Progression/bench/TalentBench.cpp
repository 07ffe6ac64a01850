// The talent chart with 300 stars and 400 lines on the real skin, in the character dialog's
// skill tab: one refresh of the learned set (every star and line restyled, the learned ones
// lit, their followers blinking) and one drag step (the chart moved and its cells culled).
// Goals on the main thread: under 2 ms a refresh, under 0.5 ms a drag step.
#include "CosmosCtrl.h"
#include "CosmosUI.h"
#include "EngineTestSupport.h"
#include "GuiBenchWorld.h"
#include "EventManager.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "LocalizedText.h"
#include "Marshaling.h"
#include "QOREngine.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <OISMouse.h>
#include <OgreRoot.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// The binary map form: "MAP", then each key's and value's form after its 32-bit length.
std::string binaryMap(const std::vector<std::pair<PropertyValue, PropertyValue>>& entries)
{
    std::string out = "MAP";
    for (const auto& entry : entries) {
        for (const PropertyValue* value : {&entry.first, &entry.second}) {
            ByteArray bytes;
            value->marshalingByteArray(bytes);
            const auto size = static_cast<std::uint32_t>(bytes.size());
            for (int shift = 0; shift < 32; shift += 8) {
                out += static_cast<char>((size >> shift) & 0xFF);
            }
            out.append(bytes.begin(), bytes.end());
        }
    }
    return out;
}

std::string starName(int i)
{
    char name[8];
    std::snprintf(name, sizeof name, "S%03d", i);
    return name;
}

struct World : GuiBenchWorld {
    World() : GuiBenchWorld(1024, 768)
    {
        Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
        CEGUI::Window* dialog = Kest::GUICompat::loadLayout("CharacterDialog.layout");
        sheet->addChild(dialog);
        auto* page = static_cast<CEGUI::TabControl*>(Kest::GUICompat::findWindow("CharacterDialog/Page"));
        for (const char* tab :
             {"CharacterDialog/tabEquip", "CharacterDialog/tabAI", "CharacterDialog/tabSkill"}) {
            page->addTab(Kest::GUICompat::findWindow(tab));
        }
        page->setSelectedTab(Kest::GUICompat::findWindow("CharacterDialog/tabSkill")->getName());
        dialog->show();
        ctrl = std::make_unique<CosmosCtrl>([] { return 40.0; });
        view = std::make_unique<CosmosUI>([] { return 40.0; });
        sendChart();
        refresh();
        events->fireEvent("UI_Cosmos_Center", DynamicProperty());
    }
    // 300 stars on rings around the centre; each links to the next one on its ring and
    // every third also outwards: 400 lines.
    void sendChart()
    {
        std::map<PropertyValue, PropertyValue> chart;
        chart[PropertyValue("Width")] = PropertyValue(3656.0);
        chart[PropertyValue("Height")] = PropertyValue(3656.0);
        int lines = 0;
        for (int i = 0; i < 300; ++i) {
            const int ring = i / 30;
            const double angle = (i % 30) * 2 * M_PI / 30 + ring * 0.1;
            const double radius = 150.0 + ring * 160.0;
            std::vector<std::pair<PropertyValue, PropertyValue>> next, prev;
            if (lines < 400 && i % 30 != 29) {
                next.emplace_back(PropertyValue(starName(i + 1)), PropertyValue(1.0));
                ++lines;
            }
            if (lines < 400 && i % 3 != 2 && i + 30 < 300) {
                next.emplace_back(PropertyValue(starName(i + 30)), PropertyValue(1.0));
                ++lines;
            }
            if (i % 30 != 0) {
                prev.emplace_back(PropertyValue(starName(i - 1)), PropertyValue(1.0));
            }
            chart[PropertyValue(starName(i))] = PropertyValue(
                binaryMap({{PropertyValue("X"), PropertyValue(radius * std::cos(angle))},
                           {PropertyValue("Y"), PropertyValue(radius * std::sin(angle))},
                           {PropertyValue("Icon"), PropertyValue("set:TalentIcons image:Might")},
                           {PropertyValue("Type"), PropertyValue(i % 30 == 0 ? 2.0 : 1.0)},
                           {PropertyValue("Level"), PropertyValue(static_cast<double>(ring * 3))},
                           {PropertyValue("Next"), PropertyValue(binaryMap(next))},
                           {PropertyValue("Prev"), PropertyValue(binaryMap(prev))}}));
        }
        std::string text;
        marshal(chart, text);
        DynamicProperty message;
        message.set("0", PropertyValue(207));
        message.set("1", PropertyValue(text));
        events->fireEvent("_p_207", message);
        lineCount = lines;
    }
    // The character dialog's feed: forty stars learned, points left.
    void refresh()
    {
        DynamicProperty talent;
        for (int i = 0; i < 300; i += 30) {
            for (int k = 0; k < 4; ++k) {
                talent.set(starName(i + k), PropertyValue("1"));
            }
        }
        talent.set("SkillLeftPoint", PropertyValue(3.0));
        events->fireEvent("UI_NowCharTalent", talent);
    }

    std::unique_ptr<CosmosCtrl> ctrl;
    std::unique_ptr<CosmosUI> view;
    int lineCount = 0;
};

World& world()
{
    static World w;
    return w;
}

void BM_TalentRefresh300Stars400Lines(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        w.refresh();
    }
    state.counters["stars"] = static_cast<double>(w.ctrl->getStars().size());
    state.counters["lines"] = w.lineCount;
    w.f.engine->Root().renderOneFrame();
}
BENCHMARK(BM_TalentRefresh300Stars400Lines)->Unit(benchmark::kMillisecond);

void BM_TalentDragStep(benchmark::State& state)
{
    World& w = world();
    // A press on the frame starts the drag; the steps go back and forth across the chart.
    CEGUI::Window* frame = w.view->getFrame();
    const CEGUI::Rectf r = frame->getUnclippedOuterRect().get();
    CEGUI::GUIContext& gui = Kest::GUICompat::context();
    gui.setMouseButtonMultiClickTimeout(1e-6f);
    // A point of the frame with no star over it.
    OIS::MouseState mouse;
    for (int i = 0; i < 900 && !w.view->isDragging(); ++i) {
        const int x = 5 + (i % 30) * 13, y = 5 + (i / 30) * 13;
        mouse.X.abs = static_cast<int>(std::round(r.d_min.d_x + x));
        mouse.Y.abs = static_cast<int>(std::round(r.d_min.d_y + y));
        gui.injectMousePosition(static_cast<float>(mouse.X.abs), static_cast<float>(mouse.Y.abs));
        gui.injectMouseButtonDown(CEGUI::LeftButton);
        gui.injectMouseButtonUp(CEGUI::LeftButton);
    }
    if (!w.view->isDragging()) {
        state.SkipWithError("no press reached the chart's frame");
        return;
    }
    int step = 0;
    for (auto _ : state) {
        const int dx = (step++ / 40) % 2 ? -37 : 37;
        mouse.X.abs += dx;
        mouse.Y.abs += dx / 2;
        w.view->mouseMoved(OIS::MouseEvent(nullptr, mouse));
    }
    w.view->mouseReleased(OIS::MouseEvent(nullptr, mouse), OIS::MB_Left);
    w.f.engine->Root().renderOneFrame();
}
BENCHMARK(BM_TalentDragStep)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
