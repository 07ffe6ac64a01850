// The talent chart's view in the character dialog's skill tab: the cell grid and the cell of
// a point, icons and line windows placed and turned by the chart's formulas, the fog by
// level, the drag with its limits and the culling of cells, a second chart size, the points
// and the buttons, and star values that are no stars.
#include "TalentTestSupport.h"
#include "NotingMouseListener.h"

#include "TalentHelper.h"

#include <CEGUI/CentredRenderedString.h>
#include <CEGUI/RenderedStringWordWrapper.h>
#include <OISMouse.h>

#include <cmath>
#include <cstdint>

using namespace TalentTest;

namespace {

class TalentViewTest : public TalentFixture {
protected:
    static CEGUI::Rectf area(CEGUI::Window* w)
    {
        const CEGUI::URect a = w->getArea();
        return CEGUI::Rectf(a.d_min.d_x.d_offset, a.d_min.d_y.d_offset, a.d_max.d_x.d_offset,
                            a.d_max.d_y.d_offset);
    }
    // The turn of a window about the screen normal, in degrees.
    static float degrees(CEGUI::Window* w)
    {
        const CEGUI::Quaternion q = w->getRotation();
        return static_cast<float>(2.0 * std::atan2(q.d_z, q.d_w) * 180.0 / M_PI);
    }
    void size(double width, double height)
    {
        DynamicProperty args;
        args.set("width", PropertyValue(width));
        args.set("height", PropertyValue(height));
        events->fireEvent("UI_Cosmos_Size", args);
    }
    // The frame at a fixed size, so that limits and culling are known in pixels.
    void frameSize(float width, float height)
    {
        view->getFrame()->setArea(CEGUI::URect(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0), CEGUI::UDim(0, width),
                                               CEGUI::UDim(0, height)));
    }
    std::vector<std::string> shownCells() const
    {
        std::vector<std::string> out;
        for (int c = 0; c < view->getColumns(); ++c) {
            for (int r = 0; r < view->getRows(); ++r) {
                if (view->cell(c, r)->isVisible()) {
                    out.push_back(std::to_string(c) + "_" + std::to_string(r));
                }
            }
        }
        return out;
    }
};

TEST_F(TalentViewTest, PointsFallIntoCellsClampedIntoTheGrid)
{
    struct Case {
        float coordinate;
        int count;
        int cell;
    };
    // A point on a border belongs to the cell before it; points outside the grid go to its
    // first or last cell.
    for (const Case& c : {Case{768, 3, 1}, Case{768.5f, 3, 1}, Case{769, 3, 2}, Case{383.9f, 3, 0},
                          Case{384, 3, 0}, Case{385, 3, 1}, Case{0.5f, 3, 0}, Case{0, 3, 0}, Case{-40, 3, 0},
                          Case{1152, 3, 2}, Case{5000, 3, 2}, Case{std::nanf(""), 3, 0}, Case{100, 0, 0}}) {
        EXPECT_EQ(CosmosUI::cellOf(c.coordinate, c.count), c.cell) << c.coordinate << " of " << c.count;
    }
}

TEST_F(TalentViewTest, TheSizeBuildsAGridOfCells)
{
    struct Case {
        double width, height;
        int columns, rows;
    };
    for (const Case& c : {Case{1000, 800, 3, 3}, Case{768, 768, 2, 2}, Case{385, 100, 2, 1},
                          Case{3656, 3656, 10, 10}, Case{768.9, 1, 2, 1}}) {
        size(c.width, c.height);
        EXPECT_EQ(view->getColumns(), c.columns) << c.width;
        EXPECT_EQ(view->getRows(), c.rows) << c.height;
        // The GUI keeps windows on whole pixels.
        EXPECT_NEAR(view->getChart()->getPixelSize().d_width, c.width, 0.5);
        EXPECT_NEAR(view->getChart()->getPixelSize().d_height, c.height, 0.5);
        CEGUI::Window* last = view->cell(c.columns - 1, c.rows - 1);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(window(std::string(CosmosUI::kChartName) + "/" + std::to_string(c.columns - 1) + "_" +
                         std::to_string(c.rows - 1)),
                  last);
        EXPECT_EQ(area(last), CEGUI::Rectf((c.columns - 1) * 384.0f, (c.rows - 1) * 384.0f,
                                           c.columns * 384.0f, c.rows * 384.0f));
        EXPECT_TRUE(last->isMousePassThroughEnabled());
    }
    // Sizes that are none are refused and the grid stays.
    for (double bad : {0.0, -1.0, 16385.0, std::nan(""), HUGE_VAL}) {
        log.clear();
        size(bad, 500);
        size(500, bad);
        EXPECT_EQ(view->getColumns(), 2) << bad;
        EXPECT_EQ(view->getRows(), 1) << bad;
        EXPECT_EQ(log.count("chart size is no size"), 2u) << log.text();
    }
}

TEST_F(TalentViewTest, IconsAndLinesStandWhereTheFormulasPutThem)
{
    sendThirty();
    ASSERT_EQ(view->getColumns(), 10);
    struct IconCase {
        const char* star;
        int column, row;
        float x, y;
    };
    // The chart's centre is at 1828 = 4 × 384 + 292; the large root is drawn 6.75 up and left.
    for (const IconCase& c : {IconCase{"A0", 4, 4, 285.25f, 285.25f}, IconCase{"A1", 5, 4, 158, 292},
                              IconCase{"B06", 3, 3, 196, 316}, IconCase{"B14", 4, 2, 192, 360}}) {
        SCOPED_TRACE(c.star);
        CEGUI::Window* i = icon(c.star);
        ASSERT_NE(i, nullptr);
        EXPECT_EQ(i->getParent(), view->cell(c.column, c.row));
        EXPECT_NEAR(i->getPosition().d_x.d_offset, c.x, 0.01);
        EXPECT_NEAR(i->getPosition().d_y.d_offset, c.y, 0.01);
    }

    struct LineCase {
        const char* from;
        const char* to;
        int column, row; // the anchor's cell
        float left, top, length, angle;
    };
    // The band is centred on the midpoint M between the icon centres (27 right of and below
    // the star points) and turned by the angle from the anchor to the far star:
    // left = Mx − length / 2, top = My − 5, in the anchor's cell.
    const float l = std::sqrt(330.0f * 330.0f + 160.0f * 160.0f);
    const std::vector<LineCase> lines = {
        // Same row: the left star anchors, flat.
        {"A0", "A1", 4, 4, 1980 - 125 - 1536, 1855 - 5 - 1536, 250, 0},
        // Same cell: the second star (above) anchors, the band turns down by 90°.
        {"A0", "A2", 4, 4, 1855 - 125 - 1536, 1730 - 5 - 1536, 250, 90},
        // Same row, the far star higher: a negative angle.
        {"A0", "A5", 4, 4, 1955 - 125 - 1536, 1780 - 5 - 1536, 250, -36.8699f},
        // The far star's row is lower: the second star anchors in its own cell (3, 3).
        {"A6", "B06", 3, 3, 1540 - l / 2 - 1152, 1575 - 5 - 1152, l, 25.8664f},
    };
    for (const LineCase& c : lines) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to);
        CEGUI::Window* w = line(c.from, c.to);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->getParent(), view->cell(c.column, c.row));
        const CEGUI::Rectf a = area(w);
        EXPECT_NEAR(a.left(), c.left, 0.02);
        EXPECT_NEAR(a.top(), c.top, 0.02);
        EXPECT_NEAR(a.getWidth(), c.length, 0.02);
        EXPECT_NEAR(a.getHeight(), 11, 0.001);
        EXPECT_NEAR(degrees(w), c.angle, 0.01);
        EXPECT_EQ(str(w->getProperty("Image")), "qorDefaultSpec2/TalentLine");
        EXPECT_FALSE(w->isVisible());
        EXPECT_TRUE(w->isMousePassThroughEnabled());
    }
    // The anchor's cell reaches the far star's icon centre: A6's at 1678 + 27 − 1152.
    EXPECT_GE(view->cell(3, 3)->getPixelSize().d_width, 553.0f - 0.01f);

    // A second line event for the pair keeps its window.
    CEGUI::Window* before = line("A0", "A1");
    DynamicProperty again;
    again.set("star1", PropertyValue(CosmosCtrl::referenceOf(star("A0"))));
    again.set("star2", PropertyValue(CosmosCtrl::referenceOf(star("A1"))));
    again.set("width", PropertyValue(kChartSide));
    again.set("height", PropertyValue(kChartSide));
    events->fireEvent("UI_Talent_Line", again);
    EXPECT_EQ(line("A0", "A1"), before);
    EXPECT_NEAR(area(before).left(), 319, 0.02);
}

TEST_F(TalentViewTest, VisibilityAndLookFollowTheController)
{
    sendThirty();
    level = 1;
    showCharacter(7, 1, {"A0", "A1"});
    // Level 1 opens rings up to 4: the root and the nine around it, and the lines among them.
    EXPECT_EQ(shownStars().size(), 10u);
    EXPECT_TRUE(line("A0", "A1")->isVisible());
    EXPECT_FALSE(line("A1", "B01")->isVisible());
    EXPECT_EQ(str(line("A0", "A1")->getProperty("Image")), "qorDefaultSpec2/TalentLineHighlight");
    EXPECT_EQ(str(line("A0", "A2")->getProperty("Image")), "qorDefaultSpec2/TalentLine");
    // Learned stars draw at full colour, the rest greyed; the followers blink.
    EXPECT_EQ(str(window("TalentsCollection/A1/Icon")->getProperty("ImageColours")).substr(0, 11),
              "tl:FFFFFFFF");
    EXPECT_EQ(str(window("TalentsCollection/A2/Icon")->getProperty("ImageColours")).substr(0, 11),
              "tl:FF7F7F7F");
    EXPECT_TRUE(window("TalentsCollection/A2/Blink")->isVisible());
    EXPECT_FALSE(window("TalentsCollection/A1/Blink")->isVisible());

    // The followers blink once the refresh ends, while the character dialog is shown: A2 to A9
    // after A0, B01 and B13 after A1 (whose icons wait hidden for their ring).
    const auto running = [] {
        int count = 0;
        for (const auto& entry : TalentHelper::getSingleton().getAnimations()) {
            count += entry.second->isRunning() ? 1 : 0;
        }
        return count;
    };
    EXPECT_EQ(running(), 10);
    dialog->hide();
    EXPECT_EQ(running(), 0);
    dialog->show();
    EXPECT_EQ(running(), 10);

    // Unlearned again: the line goes back to the plain image.
    showCharacter(7, 1, {"A0"});
    EXPECT_EQ(str(line("A0", "A1")->getProperty("Image")), "qorDefaultSpec2/TalentLine");
}

TEST_F(TalentViewTest, TheFogCoversTheClosedRingsByLevel)
{
    size(3656, 3656);
    struct Case {
        double level;
        float r;
    };
    for (const Case& c :
         {Case{1, 2100}, Case{2, 2100}, Case{5, 2450}, Case{14, 2450}, Case{20, 3000}, Case{0, 2100}}) {
        SCOPED_TRACE(c.level);
        DynamicProperty fog;
        fog.set("Level", PropertyValue(c.level));
        events->fireEvent("UI_Cosmos_SetBrumeWindow", fog);
        const float w = 3656, h = 3656, r = c.r;
        struct Strip {
            const char* name;
            const char* image;
            CEGUI::Rectf area;
        };
        const std::vector<Strip> strips = {{"BrumeLeftOne", "BrumeBlack", {0, 0, w - r - 80, h}},
                                           {"BrumeLeftTow", "BrumeLeft", {w - r - 80, 0, w - r + 20, h}},
                                           {"BrumeRightTow", "BrumeRight", {r, 0, r + 100, h}},
                                           {"BrumeRightOne", "BrumeBlack", {r + 100, 0, w, h}},
                                           {"BrumeTopOne", "BrumeBlack", {0, 0, w, h - r - 80}},
                                           {"BrumeTopTow", "BrumeTop", {0, h - r - 80, w, h - r + 20}},
                                           {"BrumeBottomTow", "BrumeBottom", {0, r, w, r + 100}},
                                           {"BrumeBottomOne", "BrumeBlack", {0, r + 100, w, h}}};
        for (const Strip& s : strips) {
            CEGUI::Window* strip = window(std::string(CosmosUI::kChartName) + "/" + s.name);
            ASSERT_NE(strip, nullptr) << s.name;
            EXPECT_EQ(strip->getParent(), view->getChart());
            EXPECT_EQ(area(strip), s.area) << s.name;
            EXPECT_EQ(str(strip->getProperty("Image")), std::string("qorDefaultSpec3/") + s.image);
            EXPECT_TRUE(strip->isMousePassThroughEnabled());
        }
    }
    // From level 30 the whole chart is open: the fog goes.
    DynamicProperty open;
    open.set("Level", PropertyValue(30.0));
    events->fireEvent("UI_Cosmos_SetBrumeWindow", open);
    EXPECT_EQ(window(std::string(CosmosUI::kChartName) + "/BrumeLeftOne"), nullptr);
    EXPECT_EQ(window(std::string(CosmosUI::kChartName) + "/BrumeBottomTow"), nullptr);
}

TEST_F(TalentViewTest, TheDragStopsWhereTheOpenedPartWouldLeaveTheFrame)
{
    size(3656, 3656);
    frameSize(400, 300);
    events->fireEvent("UI_Cosmos_Center", DynamicProperty());
    EXPECT_EQ(view->getOffsetX(), 200 - 1828);
    EXPECT_EQ(view->getOffsetY(), 150 - 1828);
    // Centred, the frame sees chart pixels 1628 to 2028 across and 1678 to 1978 down: columns
    // and rows 4 (1536 to 1920) and 5 (from 1920).
    EXPECT_EQ(shownCells(), (std::vector<std::string>{"4_4", "4_5", "5_4", "5_5"}));

    struct Case {
        double level;
        float frameWidth, frameHeight;
        float opened; // the width of the chart the level opens
    };
    for (const Case& c : {Case{5, 400, 300, 1444}, Case{1, 400, 300, 744}, Case{30, 400, 300, 3656},
                          Case{0, 400, 300, 744}, Case{1, 900, 600, 744}}) {
        SCOPED_TRACE(c.level);
        level = c.level;
        frameSize(c.frameWidth, c.frameHeight);
        pressFrameAt(5, 5);
        EXPECT_TRUE(view->isDragging());
        EXPECT_FALSE(view->getHelp()->isVisible());
        // The opened part, centred on the chart's centre, keeps its far edge 100 pixels inside
        // the frame; a frame larger than it counts as the opened part, so that the chart's
        // centre stays within 100 pixels of the frame's.
        const float spanX = std::max(c.opened, c.frameWidth), spanY = std::max(c.opened, c.frameHeight);
        moveBy(6000, 6000);
        EXPECT_NEAR(view->getOffsetX() + 1828 - spanX / 2, 100, 0.01);
        EXPECT_NEAR(view->getOffsetY() + 1828 - spanY / 2, 100, 0.01);
        EXPECT_EQ(view->getChart()->getPosition().d_x.d_offset, view->getOffsetX());
        moveBy(-12000, -12000);
        EXPECT_NEAR(view->getOffsetX() + 1828 + spanX / 2, c.frameWidth - 100, 0.01);
        EXPECT_NEAR(view->getOffsetY() + 1828 + spanY / 2, c.frameHeight - 100, 0.01);
        release();
        EXPECT_FALSE(view->isDragging());
        // Released, the mouse moves nothing.
        const float x = view->getOffsetX();
        moveBy(50, 0);
        EXPECT_EQ(view->getOffsetX(), x);
    }

    // Cells are shown exactly when they overlap the frame's view, touching edges counting.
    level = 30;
    frameSize(400, 300);
    events->fireEvent("UI_Cosmos_Center", DynamicProperty());
    pressFrameAt(5, 5);
    moveBy(-292, 0);
    release();
    EXPECT_EQ(view->getOffsetX(), -1920);
    // The view now spans 1920 to 2320 across: column 4 ends at 1920, column 6 starts at 2304.
    EXPECT_EQ(shownCells(), (std::vector<std::string>{"4_4", "4_5", "5_4", "5_5", "6_4", "6_5"}));

    // The character dialog's arrows keep the offset but cull again.
    frameSize(800, 300);
    DynamicProperty arrows;
    arrows.set("whoCall", PropertyValue("checkLeftRightButton_Call"));
    events->fireEvent("UI_Cosmos_Center", arrows);
    EXPECT_EQ(view->getOffsetX(), -1920);
    EXPECT_EQ(shownCells(),
              (std::vector<std::string>{"4_4", "4_5", "5_4", "5_5", "6_4", "6_5", "7_4", "7_5"}));
}

TEST_F(TalentViewTest, TheChartDragsOnEventsThatOthersHandled)
{
    Kest::InputManager* input = Kest::InputManager::getSingletonPtr();
    ASSERT_NE(input, nullptr);
    input->setWindowExtents(1000, 700, 0, 0, 1000, 700);
    // Listeners are called in byte order of their names: this one before the chart's.
    EngineTest::NotingMouseListener first(Kest::InputResult::Handled);
    input->addMouseListener(&first, "ATakesAll", false);
    level = 30;
    size(3656, 3656);
    frameSize(400, 300);
    events->fireEvent("UI_Cosmos_Center", DynamicProperty());
    const auto drag = [&](int dx, int dy) {
        pressFrameAt(5, 5);
        OIS::MouseState state;
        state.X.abs = static_cast<int>(mouseX) + dx;
        state.Y.abs = static_cast<int>(mouseY) + dy;
        input->mouseMoved(OIS::MouseEvent(nullptr, state));
        input->mouseReleased(OIS::MouseEvent(nullptr, state), OIS::MB_Left);
    };
    // The first listener handles the move and the release: the chart still sees them (and
    // itself marks none of them handled, which the direct calls of the drag test check).
    drag(30, 20);
    EXPECT_EQ(view->getOffsetX(), 200 - 1828 + 30);
    EXPECT_EQ(view->getOffsetY(), 150 - 1828 + 20);
    EXPECT_FALSE(view->isDragging());
    EXPECT_EQ(first.got.size(), 2u);
    input->removeMouseListener(&first);
    // Once the view is gone, so is its registration: a move reaches nothing of it.
    view.reset();
    OIS::MouseState state;
    EXPECT_NO_THROW(input->mouseMoved(OIS::MouseEvent(nullptr, state)));
}

TEST_F(TalentViewTest, ASecondChartSizeReplacesTheGridAndItsWindows)
{
    sendThirty();
    level = 5;
    showCharacter(7, 2, {"A0", "A1"});
    ASSERT_TRUE(window("TalentsCollection/A2/Blink")->isVisible());
    render();
    // The same size again, then a smaller chart: the old cells go with their icons and lines
    // (and the blink of the icons) before the new cells take their names.
    EXPECT_NO_THROW(size(3656, 3656));
    EXPECT_EQ(icon("A0"), nullptr);
    EXPECT_EQ(line("A0", "A1"), nullptr);
    events->fireEvent("UI_Cosmos_DrawEnd", DynamicProperty());
    render();
    EXPECT_NO_THROW(sendChart(chartMap(2000, 2000, thirtyStars())));
    EXPECT_EQ(view->getColumns(), 6);
    EXPECT_EQ(window(std::string(CosmosUI::kChartName) + "/9_9"), nullptr);
    ASSERT_NE(icon("A0"), nullptr);
    EXPECT_EQ(icon("A0")->getParent(), view->cell(2, 2));
    ASSERT_NE(line("A0", "A1"), nullptr);
    // The redraw that follows shows the open rings and the look again.
    EXPECT_EQ(shownStars().size(), 30u);
    EXPECT_TRUE(line("A0", "A1")->isVisible());
    EXPECT_TRUE(window("TalentsCollection/A2/Blink")->isVisible());
    render();
}

TEST_F(TalentViewTest, PointsAndTheButtonsOfAPendingChoice)
{
    EventLog fired({"UI_PROCESS_TALENT_BTN", "UI_SHOW_COSMOS_MSGBOX"});
    sendThirty();
    showCharacter(7, 3, {"A0"});
    CEGUI::Window* label = window("CharacterDialog/tabSkill/labNowTalentPoint");
    CEGUI::Window* ok = window("CharacterDialog/tabSkill/btnOK");
    CEGUI::Window* cancel = window("CharacterDialog/tabSkill/btnCancel");
    EXPECT_EQ(str(label->getText()), "Talent points: 3");
    EXPECT_EQ(str(label->getUserString("SkillLeftPoint")), "3");
    EXPECT_FALSE(ok->isVisible());
    EXPECT_FALSE(cancel->isVisible());

    showCharacter(7, 2.9, {"A0"}, true);
    EXPECT_EQ(str(label->getText()), "Talent points: 2");
    EXPECT_TRUE(ok->isVisible());
    EXPECT_TRUE(cancel->isVisible());

    click(cancel);
    ASSERT_EQ(fired.of("UI_PROCESS_TALENT_BTN").size(), 1u);
    EXPECT_EQ(fired.of("UI_PROCESS_TALENT_BTN")[0].get("1").getDouble(), 0.0);

    // Confirming asks first; only the box's OK confirms.
    click(ok);
    EXPECT_EQ(fired.of("UI_PROCESS_TALENT_BTN").size(), 1u);
    ASSERT_EQ(fired.of("UI_SHOW_COSMOS_MSGBOX").size(), 1u);
    CEGUI::Window* yes = window(fired.of("UI_SHOW_COSMOS_MSGBOX")[0].get("MsgBox").getString());
    ASSERT_NE(yes, nullptr);
    click(yes);
    ASSERT_EQ(fired.of("UI_PROCESS_TALENT_BTN").size(), 2u);
    EXPECT_EQ(fired.of("UI_PROCESS_TALENT_BTN")[1].get("1").getDouble(), 1.0);

    // The help panel follows the controller.
    EXPECT_TRUE(view->getHelp()->isVisible());
    CEGUI::Window* hint = window("CharacterDialog/tabSkill/CosmosFrame/Cosmos/Help/lab");
    EXPECT_NE(str(hint->getText()).find("Drag the star chart"), std::string::npos);
    // The whole hint shows: laid out as the label formats it, it fits the label.
    const CEGUI::Sizef room = hint->getPixelSize();
    CEGUI::Sizef shown(hint->getRenderedString().getHorizontalExtent(hint),
                       hint->getRenderedString().getVerticalExtent(hint));
    if (str(hint->getProperty("HorzFormatting")).find("WordWrap") == 0) {
        CEGUI::RenderedStringWordWrapper<CEGUI::CentredRenderedString> wrapped(hint->getRenderedString());
        wrapped.format(hint, room);
        shown = CEGUI::Sizef(wrapped.getHorizontalExtent(hint), wrapped.getVerticalExtent(hint));
    }
    EXPECT_LE(shown.d_width, room.d_width);
    EXPECT_LE(shown.d_height, room.d_height);
    showCharacter(7, 2, {"A0", "A1", "A2"});
    EXPECT_FALSE(view->getHelp()->isVisible());
}

TEST_F(TalentViewTest, StarValuesThatAreNoStarsAreIgnored)
{
    sendThirty();
    const TalentStar& real = star("A0");
    const std::size_t childrenBefore = view->cell(4, 4)->getChildCount();
    for (const PropertyValue& bogus :
         {PropertyValue(Integer(-12345)), PropertyValue(Integer(1) << 62),
          PropertyValue(static_cast<Integer>(reinterpret_cast<std::uintptr_t>(&real))), PropertyValue("A0"),
          PropertyValue(0.0)}) {
        log.clear();
        DynamicProperty args;
        args.set("star", bogus);
        args.set("star1", bogus);
        args.set("star2", PropertyValue(CosmosCtrl::referenceOf(real)));
        args.set("width", PropertyValue(3656.0));
        args.set("height", PropertyValue(3656.0));
        for (const char* event : {"UI_Talent_Star", "UI_Visible_Star", "UI_HighLight_Star", "UI_Blink_Star",
                                  "UI_Talent_Line", "UI_HighLight_Line"}) {
            EXPECT_NO_THROW(events->fireEvent(event, args)) << event;
        }
        EXPECT_EQ(log.count("names no star of the chart"), 6u) << log.text();
    }
    EXPECT_EQ(view->cell(4, 4)->getChildCount(), childrenBefore);
    // Once the controller is gone, its stars are no stars either.
    const Integer stale = CosmosCtrl::referenceOf(real);
    ctrl.reset();
    EXPECT_EQ(CosmosCtrl::starAt(stale), nullptr);
}

} // namespace
