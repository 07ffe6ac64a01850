#pragma once

// The talent chart under the display: the game widgets' fixture (GUI, texts, a real
// connection to the test game server), the character dialog's layout on the sheet, the
// chart's controller and view, and the chart message (207) written with the project's
// marshaling: the "MAP:" text of the chart with one binary map per star.

#include "CharacterTestSupport.h"
#include "GameWidgetTestSupport.h"

#include "CosmosCtrl.h"
#include "CosmosUI.h"
#include "LogCapture.h"
#include "Marshaling.h"
#include "TalentMessages.h"

#include <CEGUI/CEGUI.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace TalentTest {

using namespace UITest;
using CharacterTest::EventLog;

// One star as the server describes it: pixels from the chart's centre.
struct StarRow {
    std::string name;
    double x;
    double y;
    double type;
    double level;
    std::string icon;
    std::vector<std::string> next;
    std::vector<std::string> prev;
};

// The binary map form: "MAP", then per entry the key's and the value's binary forms, each
// after its 32-bit little-endian length.
inline std::string binaryMap(const std::vector<std::pair<PropertyValue, PropertyValue>>& entries)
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

inline std::string nameMap(const std::vector<std::string>& names)
{
    std::vector<std::pair<PropertyValue, PropertyValue>> entries;
    for (const std::string& name : names) {
        entries.emplace_back(PropertyValue(name), PropertyValue(1.0));
    }
    return binaryMap(entries);
}

inline std::string starMap(const StarRow& star)
{
    return binaryMap({{PropertyValue("X"), PropertyValue(star.x)},
                      {PropertyValue("Y"), PropertyValue(star.y)},
                      {PropertyValue("Talent"), PropertyValue("T_" + star.name)},
                      {PropertyValue("Icon"), PropertyValue(star.icon)},
                      {PropertyValue("Type"), PropertyValue(star.type)},
                      {PropertyValue("Level"), PropertyValue(star.level)},
                      {PropertyValue("Next"), PropertyValue(nameMap(star.next))},
                      {PropertyValue("Prev"), PropertyValue(nameMap(star.prev))}});
}

typedef std::map<PropertyValue, PropertyValue> ChartMap;

inline ChartMap chartMap(double width, double height, const std::vector<StarRow>& stars)
{
    ChartMap chart;
    chart[PropertyValue("Width")] = PropertyValue(width);
    chart[PropertyValue("Height")] = PropertyValue(height);
    for (const StarRow& star : stars) {
        chart[PropertyValue(star.name)] = PropertyValue(starMap(star));
    }
    return chart;
}

inline DynamicProperty chartMessage(const ChartMap& chart)
{
    std::string text;
    marshal(chart, text);
    DynamicProperty message;
    message.set("0", PropertyValue(TalentMessages::kChart));
    message.set("1", PropertyValue(text));
    return message;
}

constexpr double kChartSide = 3656.0;

// The chart of the tests and of the progression script: 3656 pixels square, the root "A0"
// (large, ring 1) in the centre, nine stars of ring 4 around it and twenty of ring 10
// further out, each after one star of the ring inside it.
inline const std::vector<StarRow>& thirtyStars()
{
    static const std::vector<StarRow> stars = [] {
        const char* const icons[] = {"Might",  "Guard",  "Swift", "Focus",
                                     "Vigour", "Wisdom", "Fury",  "Spirit"};
        const double inner[9][2] = {{250, 0},     {0, -250},   {-250, 0},  {0, 250},  {200, -150},
                                    {-150, -200}, {-200, 150}, {150, 200}, {200, 150}};
        // x, y and the inner star it follows.
        const double outer[20][3] = {{600, 0, 1},     {480, -360, 5},  {360, -480, 5}, {0, -600, 2},
                                     {-360, -480, 6}, {-480, -360, 6}, {-600, 0, 3},   {-480, 360, 7},
                                     {-360, 480, 7},  {0, 600, 4},     {360, 480, 8},  {480, 360, 9},
                                     {700, -100, 1},  {-100, -700, 2}, {-700, 100, 3}, {100, 700, 4},
                                     {560, -560, 5},  {-560, -560, 6}, {-560, 560, 7}, {560, 560, 8}};
        std::vector<StarRow> out;
        out.push_back({"A0", 0, 0, 2, 1, "", {}, {}});
        for (int i = 1; i <= 9; ++i) {
            out[0].next.push_back("A" + std::to_string(i));
            out.push_back({"A" + std::to_string(i), inner[i - 1][0], inner[i - 1][1], 1, 4, "", {}, {"A0"}});
        }
        for (int i = 1; i <= 20; ++i) {
            const std::string name = (i < 10 ? "B0" : "B") + std::to_string(i);
            const int after = static_cast<int>(outer[i - 1][2]);
            out[static_cast<std::size_t>(after)].next.push_back(name);
            out.push_back({name,
                           outer[i - 1][0],
                           outer[i - 1][1],
                           i > 16 ? 3.0 : 1.0,
                           10,
                           "",
                           {},
                           {"A" + std::to_string(after)}});
        }
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i].icon = std::string("set:TalentIcons image:") + icons[(i + 7) % 8];
        }
        return out;
    }();
    return stars;
}

// The chart's controller and view on the character dialog's layout, shown on the sheet,
// with the level of the own main character set by the test.
class TalentFixture : public GameWidgetFixture {
protected:
    TalentFixture() : GameWidgetFixture(1000, 700)
    {
        dialog = Kest::GUICompat::loadLayout("CharacterDialog.layout");
        sheet->addChild(dialog);
        // The pages go into the tab control as the dialog puts them, the skill tab selected.
        auto* page = static_cast<CEGUI::TabControl*>(window("CharacterDialog/Page"));
        for (const char* tab :
             {"CharacterDialog/tabEquip", "CharacterDialog/tabAI", "CharacterDialog/tabSkill"}) {
            if (CEGUI::Window* w = window(tab)) {
                page->addTab(w);
            }
        }
        page->setSelectedTab(window("CharacterDialog/tabSkill")->getName());
        dialog->show();
        ctrl = std::make_unique<CosmosCtrl>([this] { return level; });
        view = std::make_unique<CosmosUI>([this] { return level; });
    }
    ~TalentFixture() override
    {
        view.reset();
        ctrl.reset();
    }

    // A press on the frame through the GUI, then moves as the input manager delivers them.
    void pressFrameAt(float x, float y)
    {
        const CEGUI::Rectf r = view->getFrame()->getUnclippedOuterRect().get();
        // Whole pixels, as the input manager's positions are.
        mouseX = std::round(r.d_min.d_x + x);
        mouseY = std::round(r.d_min.d_y + y);
        CEGUI::GUIContext& gui = Kest::GUICompat::context();
        gui.injectMousePosition(mouseX, mouseY);
        // Each press is one of its own, however soon it follows the one before.
        gui.setMouseButtonMultiClickTimeout(1e-6f);
        gui.injectMouseButtonDown(CEGUI::LeftButton);
        gui.injectMouseButtonUp(CEGUI::LeftButton);
    }
    void moveBy(float dx, float dy)
    {
        mouseX += dx;
        mouseY += dy;
        OIS::MouseState state;
        state.X.abs = static_cast<int>(mouseX);
        state.Y.abs = static_cast<int>(mouseY);
        EXPECT_EQ(view->mouseMoved(OIS::MouseEvent(nullptr, state)), Kest::InputResult::NotHandled);
    }
    void release()
    {
        EXPECT_EQ(view->mouseReleased(OIS::MouseEvent(nullptr, OIS::MouseState()), OIS::MB_Left),
                  Kest::InputResult::NotHandled);
    }

    void sendChart(const ChartMap& chart) { events->fireEvent("_p_207", chartMessage(chart)); }
    void sendThirty() { sendChart(chartMap(kChartSide, kChartSide, thirtyStars())); }
    // The character dialog's feed for the shown character: its id, points and learned stars.
    void showCharacter(double id, double points, const std::vector<std::string>& learned, bool fake = false)
    {
        DynamicProperty change;
        change.set("CharID", PropertyValue(id));
        change.set("SkillLeftPoint", PropertyValue(points));
        if (fake) {
            change.set("Fake", PropertyValue("Fake"));
        }
        events->fireEvent("UI_Change_NowCharID", change);
        DynamicProperty talent;
        for (const std::string& star : learned) {
            talent.set(star, PropertyValue("1"));
        }
        talent.set("SkillLeftPoint", PropertyValue(points));
        events->fireEvent("UI_NowCharTalent", talent);
    }
    const TalentStar& star(const std::string& name) const { return ctrl->getStars().at(name); }
    static CEGUI::Window* icon(const std::string& name) { return window("TalentsCollection/" + name); }
    static CEGUI::Window* line(const std::string& from, const std::string& to)
    {
        return window(CosmosUI::lineName(from, to));
    }
    // Names of the stars whose icons are shown.
    std::vector<std::string> shownStars() const
    {
        std::vector<std::string> out;
        for (const auto& entry : ctrl->getStars()) {
            CEGUI::Window* w = icon(entry.first);
            if (w && w->isVisible()) {
                out.push_back(entry.first);
            }
        }
        return out;
    }
    std::vector<DynamicProperty> sent(int message) const
    {
        std::vector<DynamicProperty> out;
        for (const DynamicProperty& bag : clientBags(server)) {
            if (bag.isExist("0") && bag.get("0").getInteger() == message) {
                out.push_back(bag);
            }
        }
        return out;
    }

    EngineTest::LogCapture log;
    double level = 0.0;
    // Where the pointer stands for the input manager, in whole pixels.
    float mouseX = 0;
    float mouseY = 0;
    CEGUI::Window* dialog = nullptr;
    std::unique_ptr<CosmosCtrl> ctrl;
    std::unique_ptr<CosmosUI> view;
};

} // namespace TalentTest
