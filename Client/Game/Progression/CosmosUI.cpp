/*
 * Shows the talent chart as a large window that is dragged about inside a frame of the character
 * dialog. The chart is divided into square cells holding icons and lines, so that cells out of
 * view can be hidden as a whole. A size event rebuilds the cells and must come before the stars
 * and lines, which look up their cell and stay hidden or dim until later events show and light
 * them. Star values are resolved through CosmosCtrl::starAt on each event, so no record pointers
 * are kept. Clicks go back to the controller as events.
 */
#include "CosmosUI.h"

#include "CosmosCtrl.h"
#include "EngineLog.h"
#include "GUICompat.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MsgBox.h"
#include "TalentHelper.h"
#include "TalentMessages.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <cmath>
#include <limits>

const char* const CosmosUI::kChartName = "CharacterDialog/tabSkill/CosmosFrame/Cosmos";
const char* const CosmosUI::kListenerName = "CosmosUIMouse";

namespace {

const char* const kTab = "CharacterDialog/tabSkill";
const char* const kFrame = "CharacterDialog/tabSkill/CosmosFrame";
// The index is the image number kept with each line: 1 is the plain band, 2 the highlighted one.
const char* const kLineImages[3] = {"", "set:qorDefaultSpec2 image:TalentLine",
                                    "set:qorDefaultSpec2 image:TalentLineHighlight"};
// An icon's centre lies this far right of and below its star point.
constexpr float kIconCentre = 27.0f;
constexpr float kIconSide = 54.0f;

struct FogWindow {
    const char* name;
    const char* image;
};
// The order has to match the rows of areas in onSetBrumeWindow, which pairs name and rectangle by
// index.
const FogWindow kFog[CosmosUI::kFogCount] = {
    {"BrumeLeftOne", "BrumeBlack"},    {"BrumeLeftTow", "BrumeLeft"},   {"BrumeRightTow", "BrumeRight"},
    {"BrumeRightOne", "BrumeBlack"},   {"BrumeTopOne", "BrumeBlack"},   {"BrumeTopTow", "BrumeTop"},
    {"BrumeBottomTow", "BrumeBottom"}, {"BrumeBottomOne", "BrumeBlack"}};

CEGUI::UDim px(float value)
{
    return CEGUI::UDim(0.0f, value);
}

void place(CEGUI::Window* window, float left, float top, float width, float height)
{
    window->setArea(CEGUI::URect(px(left), px(top), px(left + width), px(top + height)));
}

// Whole numbers from the chart's events: truncated, 0 for what is no number in range.
int whole(double value)
{
    return CosmosCtrl::wholeLevel(value);
}

void fire(const char* event, const DynamicProperty& args)
{
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent(event, args);
    }
}

CEGUI::Window* find(const char* name)
{
    return Kest::GUICompat::findWindow(name);
}

} // namespace

CosmosUI::CosmosUI(LevelSource level) : ownLevel(std::move(level))
{
    // 1. Every mouse event passes through, whoever handled it first.
    if (Kest::InputManager* input = Kest::InputManager::getSingletonPtr()) {
        // Registered before the windows are looked up, so the destructor removes the listener
        // whether or not the chart could be made. Moves have to arrive even when a window under
        // the mouse has taken them.
        input->addMouseListener(this, kListenerName, true);
    }
    // 2.
    tab = find(kTab);
    frame = find(kFrame);
    if (!tab || !frame || !CEGUI::System::getSingletonPtr()) {
        Kest::engineLog("CosmosUI: the character dialog has no talent chart frame; the chart stays empty");
        // Both are cleared even if one was found, so the view does not work with half of its
        // windows. No chart event has been subscribed yet at this point.
        tab = nullptr;
        frame = nullptr;
        return;
    }
    if (CEGUI::Window* light = find("CharacterDialog/tabSkill/CosmosLightFrame")) {
        light->setMousePassThroughEnabled(true);
    }
    pointsLabel = find("CharacterDialog/tabSkill/labNowTalentPoint");
    okButton = find("CharacterDialog/tabSkill/btnOK");
    cancelButton = find("CharacterDialog/tabSkill/btnCancel");
    // An existing helper is shared; only when there is none does the view own one, and talents()
    // then prefers its own.
    if (!TalentHelper::getSingletonPtr()) {
        ownTalents = std::make_unique<TalentHelper>();
    }

    // 3.
    chart = Kest::GUICompat::createWindow("DefaultWindow", kChartName, frame);
    // CEGUI limits a window to its maximum size, and the chart is usually larger than the screen,
    // so the limit is raised along with the area.
    chart->setMaxSize(CEGUI::USize(px(chartWidth), px(chartHeight)));
    place(chart, 0, 0, chartWidth, chartHeight);

    // 4.
    connect(okButton, CEGUI::PushButton::EventClicked,
            [this](const CEGUI::EventArgs& a) { return onConfirmClicked(a); });
    connect(cancelButton, CEGUI::PushButton::EventClicked,
            [this](const CEGUI::EventArgs& a) { return onCancelClicked(a); });

    // 5.
    subscribeEvent("UI_Cosmos_Size", &CosmosUI::onCosmosSize);
    subscribeEvent("UI_Talent_Star", &CosmosUI::onTalentStar);
    subscribeEvent("UI_Talent_Line", &CosmosUI::onTalentLine);
    subscribeEvent("UI_Visible_Star", &CosmosUI::onVisibleStar);
    subscribeEvent("UI_Visible_Line", &CosmosUI::onVisibleLine);
    subscribeEvent("UI_HighLight_Star", &CosmosUI::onHighLightStar);
    subscribeEvent("UI_Normal_Star", &CosmosUI::onNormalStar);
    subscribeEvent("UI_HighLight_Line", &CosmosUI::onHighLightLine);
    subscribeEvent("UI_Normal_Line", &CosmosUI::onNormalLine);
    subscribeEvent("UI_Blink_Star", &CosmosUI::onBlinkStar);
    subscribeEvent("UI_Cosmos_Help", &CosmosUI::onCosmosHelp);
    subscribeEvent("UI_Talent_Point", &CosmosUI::onTalentPoint);
    subscribeEvent("UI_Cosmos_Center", &CosmosUI::onCosmosCenter);
    subscribeEvent("UI_Cosmos_SetBrumeWindow", &CosmosUI::onSetBrumeWindow);

    // 6.
    chart->setMousePassThroughEnabled(true);
    connect(frame, CEGUI::Window::EventMouseButtonDown,
            [this](const CEGUI::EventArgs& a) { return onFrameMouseDown(a); });

    // 7. and 8.
    if (CEGUI::Window* dialog = find("CharacterDialog")) {
        // Blinking runs only while the dialog is open. Returning false leaves the event unhandled
        // for others.
        connect(dialog, CEGUI::Window::EventShown, [this](const CEGUI::EventArgs&) {
            talents().startBlink();
            return false;
        });
        connect(dialog, CEGUI::Window::EventHidden, [this](const CEGUI::EventArgs&) {
            talents().stopBlink();
            return false;
        });
    }
    // The controller sends this last, after all looks are settled, so blinking starts with the
    // final set of stars.
    subscribeEvent("UI_Cosmos_DrawEnd", &CosmosUI::onDrawEnd);

    // 9.
    createHelp();

    // The dialog owns the tab; should it go first, nothing here may reach its windows.
    connect(tab, CEGUI::Window::EventDestructionStarted,
            [this](const CEGUI::EventArgs& a) { return onTabDestroyed(a); });
}

CosmosUI::~CosmosUI()
{
    if (Kest::InputManager* input = Kest::InputManager::getSingletonPtr()) {
        input->removeMouseListener(this);
    }
    // The handlers hold a bare this, so they are cut off before the windows go; destroying a
    // window can raise events of its own.
    for (CEGUI::Event::Connection& connection : connections) {
        connection->disconnect();
    }
    // What the view made goes; the tab itself is the character dialog's, which may show it
    // again to a view made later.
    if (live()) {
        CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
        // Cells, lines and fog strips hang below the chart and go with it. The help is a child of
        // the frame and needs its own removal.
        for (CEGUI::Window* made : {help, chart}) {
            if (made) {
                if (made->getParent()) {
                    made->getParent()->removeChild(made);
                }
                windows.destroyWindow(made);
            }
        }
    }
}

void CosmosUI::connect(CEGUI::Window* window, const CEGUI::String& event,
                       std::function<bool(const CEGUI::EventArgs&)> handler)
{
    if (window) {
        connections.push_back(window->subscribeEvent(event, CEGUI::Event::Subscriber(handler)));
    }
}

TalentHelper& CosmosUI::talents()
{
    return ownTalents ? *ownTalents : TalentHelper::getSingleton();
}

bool CosmosUI::onTabDestroyed(const CEGUI::EventArgs&)
{
    // The windows are destroyed by their owner, so they are only forgotten here. Event handlers
    // that arrive later find null pointers and do nothing.
    tab = frame = chart = pointsLabel = okButton = cancelButton = help = nullptr;
    std::fill(std::begin(fog), std::end(fog), nullptr);
    cells.clear();
    lines.clear();
    dragging = false;
    return false;
}

void CosmosUI::createHelp()
{
    // Made as a child of the frame in spite of its name, so it stays in the middle while the chart
    // moves beneath it. The offsets of 162 and 40 around the centre give 324 by 80 pixels.
    help = Kest::GUICompat::createWindow("Skined/Frame9", "CharacterDialog/tabSkill/CosmosFrame/Cosmos/Help",
                                         frame);
    // Room for the hint in three lines of the default font.
    help->setArea(CEGUI::URect(CEGUI::UDim(0.5f, -162), CEGUI::UDim(0.5f, -40), CEGUI::UDim(0.5f, 162),
                               CEGUI::UDim(0.5f, 40)));
    help->setProperty("AlwaysOnTop", "True");
    help->setMousePassThroughEnabled(true);
    // The label draws the hint, so the label wraps it.
    CEGUI::Window* label = Kest::GUICompat::createWindow(
        "Skined/TinyLabel", "CharacterDialog/tabSkill/CosmosFrame/Cosmos/Help/lab", help);
    label->setArea(CEGUI::URect(px(8), px(4), CEGUI::UDim(1, -8), CEGUI::UDim(1, -4)));
    label->setProperty("HorzFormatting", "WordWrapCentreAligned");
    label->setProperty("VertFormatting", "CentreAligned");
    label->setText(utf8ToCEGUIString(getText("UI_COSMOS_INFO").toUtf8()));
    label->setMousePassThroughEnabled(true);
}

const TalentStar* CosmosUI::starOf(const DynamicProperty& args, const char* key) const
{
    // Only type 1, an integer handle, is looked up. An absent, wrongly typed or outdated value is
    // logged and gives null, which the callers treat as nothing to do.
    const auto found = args.find(key);
    const TalentStar* star = found != args.end() && found->second.type() == 1
                                 ? CosmosCtrl::starAt(found->second.getInteger())
                                 : nullptr;
    if (!star) {
        Kest::engineLog(std::string("CosmosUI: \"") + key + "\" names no star of the chart");
    }
    return star;
}

CEGUI::Window* CosmosUI::cell(int column, int row) const
{
    // Tested before the casts to size_t, which would turn a negative index into a huge one.
    if (column < 0 || row < 0 || column >= getColumns() || row >= getRows()) {
        return nullptr;
    }
    return cells[static_cast<size_t>(column)][static_cast<size_t>(row)];
}

std::string CosmosUI::lineName(const std::string& from, const std::string& to)
{
    // The direction is part of the name: a line from A to B and one from B to A are two windows.
    return std::string(kChartName) + "/" + from + "to" + to;
}

// --- geometry ---

int CosmosUI::cellOf(float coordinate, int count)
{
    if (count <= 0) {
        return 0;
    }
    int index = 0;
    // Settled before the cast to int, so a coordinate far beyond the chart is never converted.
    if (coordinate >= kCellSide * static_cast<float>(count)) {
        index = count - 1;
    } else if (coordinate > 0.0f) {
        const int n = static_cast<int>(coordinate);
        index = n / static_cast<int>(kCellSide);
        // A position between 0 and 1 truncates to 0 and gets -1 here; the clamp below brings it
        // back to 0.
        if (n % static_cast<int>(kCellSide) == 0) {
            --index;
        }
    }
    // Points left of or above the first cell (and NaN) go into the first one.
    return std::clamp(index, 0, count - 1);
}

// Gives the unrotated rectangle whose middle is the midpoint of both icon centres, to be turned by
// the angle. From (100, 100) to (100, 300) the length is 200 and the angle 90 degrees, so left is
// 100 - 100 + 0 + 27 = 27 and top is 100 + 100 + 22 = 222.
CosmosUI::LineArea CosmosUI::lineArea(float ax, float ay, float bx, float by)
{
    const float dx = bx - ax;
    const float dy = by - ay;
    const float length = std::sqrt(dx * dx + dy * dy);
    // Two stars on the same spot would divide by 0, so they get angle 0. The clamp catches
    // rounding that would push the quotient past 1 and make acos return NaN.
    float angle = length > 0.0f ? std::acos(std::clamp(dx / length, -1.0f, 1.0f)) : 0.0f;
    // acos gives only 0 to 180 degrees; a line that rises from its anchor needs the negative
    // angle.
    if (by < ay) {
        angle = -angle;
    }
    LineArea area;
    area.left = ax - length / 2 + (length / 2) * std::cos(angle) + kIconCentre;
    area.top = ay + (length / 2) * std::sin(angle) + 22.0f;
    area.width = length;
    area.height = 11.0f;
    area.degrees = angle * 180.0f / static_cast<float>(M_PI);
    return area;
}

// The side in pixels of the open square around the chart's centre; mouseMoved uses it for both
// axes to limit dragging. The steps at 3, 15 and 30 are those of CosmosCtrl::ringLimitFor.
float CosmosUI::openedWidth(int level)
{
    if (level >= 30) {
        return 3656.0f;
    }
    if (level >= 15) {
        return 2544.0f;
    }
    if (level >= 3) {
        return 1444.0f;
    }
    // Below level 1 no more is open than at level 1.
    return 744.0f;
}

// The distance from the chart's left and top edge at which the right and bottom fog begins; the
// left and top fog mirror it. From level 30 on this is not asked, as the fog is removed.
float CosmosUI::fogEdge(int level)
{
    if (level >= 15) {
        return 3000.0f;
    }
    if (level >= 3) {
        return 2450.0f;
    }
    return 2100.0f;
}

// --- the grid ---

int CosmosUI::onCosmosSize(const std::string& name, const DynamicProperty& args)
{
    if (!live()) {
        return 0;
    }
    const auto side = [&](const char* key) {
        const auto found = args.find(key);
        return found != args.end() && (found->second.type() == 2 || found->second.type() == 1)
                   ? found->second.getDouble()
                   : std::numeric_limits<double>::quiet_NaN();
    };
    const double width = side("width");
    const double height = side("height");
    if (!(width > 0 && width <= TalentMessages::kMaxChartSide && height > 0 &&
          height <= TalentMessages::kMaxChartSide)) {
        Kest::engineLog("CosmosUI: " + name + " refused: the chart size is no size of 1 to 16384 pixels");
        return 0;
    }
    chartWidth = static_cast<float>(width);
    chartHeight = static_cast<float>(height);
    chart->setMaxSize(CEGUI::USize(px(chartWidth), px(chartHeight)));
    place(chart, 0, 0, chartWidth, chartHeight);
    // The old cells go with their icons and lines before the new ones take their names;
    // the controller places every star and line again right after.
    destroyCells();
    buildCells();
    for (CEGUI::Window* strip : fog) {
        if (strip) {
            strip->setMaxSize(CEGUI::USize(px(chartWidth), px(chartHeight)));
        }
    }
    return 0;
}

void CosmosUI::destroyCells()
{
    // The line and look records go too: the lines would point to destroyed windows, and a
    // remembered look would make setLook skip a new icon.
    CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
    for (auto& column : cells) {
        for (CEGUI::Window* c : column) {
            chart->removeChild(c);
            windows.destroyWindow(c);
        }
    }
    cells.clear();
    lines.clear();
    looks.clear();
}

void CosmosUI::buildCells()
{
    // Rounded up so that a partly filled last cell still exists: one pixel more than two cells
    // gives three columns. At least one row and one column are always made, which cellOf relies
    // on.
    const int columns = static_cast<int>(std::ceil(std::trunc(chartWidth) / kCellSide));
    const int rows = static_cast<int>(std::ceil(std::trunc(chartHeight) / kCellSide));
    cells.assign(static_cast<size_t>(std::max(columns, 1)),
                 std::vector<CEGUI::Window*>(static_cast<size_t>(std::max(rows, 1))));
    for (int row = 0; row < getRows(); ++row) {
        for (int column = 0; column < getColumns(); ++column) {
            CEGUI::Window* c = Kest::GUICompat::createWindow(
                "DefaultWindow",
                std::string(kChartName) + "/" + std::to_string(column) + "_" + std::to_string(row), chart);
            place(c, column * kCellSide, row * kCellSide, kCellSide, kCellSide);
            c->setMousePassThroughEnabled(true);
            // Grown cells overlap their neighbours, so a click must not change their stacking.
            c->setZOrderingEnabled(false);
            c->moveToFront();
            cells[static_cast<size_t>(column)][static_cast<size_t>(row)] = c;
        }
    }
}

// CEGUI clips children to their parent, so a cell must reach as far as its icons and lines do. It
// only grows, since other children may need the present size; only a rebuild makes it small again.
void CosmosUI::growCell(CEGUI::Window* c, float width, float height)
{
    const CEGUI::USize size = c->getSize();
    const float w = std::max(size.d_width.d_offset, width);
    const float h = std::max(size.d_height.d_offset, height);
    if (w != size.d_width.d_offset || h != size.d_height.d_offset) {
        c->setSize(CEGUI::USize(px(w), px(h)));
    }
}

// --- stars and lines ---

int CosmosUI::onTalentStar(const std::string&, const DynamicProperty& args)
{
    // Without cells no size has arrived yet, and there is nowhere to put an icon.
    const TalentStar* star = live() && !cells.empty() ? starOf(args, "star") : nullptr;
    if (!star) {
        return 0;
    }
    CEGUI::Window* icon = talents().createTalentIcon(*star);
    // The record holds fractions of the chart, so 0.25 on a chart 4000 wide is pixel 1000. The
    // cell's own corner is then subtracted, because a child is placed relative to its parent.
    const float pxl = star->x * chartWidth;
    const float pyl = star->y * chartHeight;
    const int column = cellOf(pxl, getColumns());
    const int row = cellOf(pyl, getRows());
    CEGUI::Window* c = cell(column, row);
    const float lx = pxl - column * kCellSide;
    const float ly = pyl - row * kCellSide;
    // The helper may hand back an icon that already sits in some window, which has to release it
    // before the cell takes it.
    if (icon->getParent() != c) {
        if (icon->getParent()) {
            icon->getParent()->removeChild(icon);
        }
        c->addChild(icon);
    }
    growCell(c, lx + kIconSide, ly + kIconSide);
    // Icons of kind 2 are moved 6.75 pixels left and up from the star point.
    const float shift = TalentHelper::kindOf(star->type) == 2 ? 6.75f : 0.0f;
    icon->setPosition(CEGUI::UVector2(px(lx - shift), px(ly - shift)));
    talents().setIconDisabled(star->name);
    // Written together with the disabled icon, so that setLook and onBlinkStar compare against
    // what is really shown.
    looks[star->name] = Look();
    return 0;
}

int CosmosUI::onTalentLine(const std::string&, const DynamicProperty& args)
{
    if (!live() || cells.empty()) {
        return 0;
    }
    const TalentStar* first = starOf(args, "star1");
    // Looked up only after the first star was found, so a bad event is logged once.
    const TalentStar* second = first ? starOf(args, "star2") : nullptr;
    if (!second) {
        return 0;
    }
    const std::string name = lineName(first->name, second->name);
    auto known = lines.find(name);
    CEGUI::Window* line = known != lines.end() ? known->second.window : nullptr;
    if (!line) {
        // The window may exist without a record here; it is reused, because CEGUI refuses a second
        // sibling of the same name.
        line = Kest::GUICompat::findWindow(utf8ToCEGUIString(name));
    }
    const float x1 = first->x * chartWidth, y1 = first->y * chartHeight;
    const float x2 = second->x * chartWidth, y2 = second->y * chartHeight;
    const int c1 = cellOf(x1, getColumns()), r1 = cellOf(y1, getRows());
    const int c2 = cellOf(x2, getColumns()), r2 = cellOf(y2, getRows());
    // The anchor: the star in the upper row of cells, on one row the left one, in one cell
    // the second star.
    const bool firstAnchors = r1 < r2 || (r1 == r2 && c1 < c2);
    const float ax = firstAnchors ? x1 : x2, ay = firstAnchors ? y1 : y2;
    const float bx = firstAnchors ? x2 : x1, by = firstAnchors ? y2 : y1;
    const int column = firstAnchors ? c1 : c2, row = firstAnchors ? r1 : r2;
    CEGUI::Window* c = cell(column, row);
    if (!line) {
        line = Kest::GUICompat::createWindow("Skined/StaticImage", utf8ToCEGUIString(name), c);
    } else if (line->getParent() != c) {
        if (line->getParent()) {
            line->getParent()->removeChild(line);
        }
        c->addChild(line);
    }
    const LineArea area = lineArea(ax, ay, bx, by);
    const float left = area.left - column * kCellSide;
    const float top = area.top - row * kCellSide;
    place(line, left, top, area.width, area.height);
    line->setRotation(CEGUI::Quaternion::eulerAnglesDegrees(0.0f, 0.0f, area.degrees));
    // The cell has to reach the far star, or the band would be cut off at the cell's edge.
    growCell(c, bx - column * kCellSide + kIconCentre, by - row * kCellSide + kIconCentre);
    growCell(c, left, top);
    line->setProperty("FrameEnabled", "False");
    // Only the image: the skin's backdrop would cover the chart under the band.
    line->setProperty("BackgroundEnabled", "False");
    setImageProperty(line, "Image", kLineImages[1]);
    line->setMousePassThroughEnabled(true);
    // Within the cell the icons have to lie above the band.
    line->moveToBack();
    // Hidden until onVisibleLine finds both of its stars visible.
    line->hide();
    // Image 1 matches the property just set; setLineImage skips a change by comparing with this
    // number.
    lines[name] = Line{line, 1};
    return 0;
}

int CosmosUI::onVisibleStar(const std::string&, const DynamicProperty& args)
{
    const TalentStar* star = live() ? starOf(args, "star") : nullptr;
    // Shows but never hides: an event for a star whose ring is still closed is passed over.
    if (star && star->visible == 1) {
        if (CEGUI::Window* icon =
                Kest::GUICompat::findWindow(utf8ToCEGUIString("TalentsCollection/" + star->name))) {
            icon->show();
        }
    }
    return 0;
}

int CosmosUI::onVisibleLine(const std::string&, const DynamicProperty& args)
{
    const TalentStar* first = live() ? starOf(args, "star1") : nullptr;
    const TalentStar* second = first ? starOf(args, "star2") : nullptr;
    // A line needs both ends open, so none leads into a closed ring.
    if (second && first->visible == 1 && second->visible == 1) {
        const auto line = lines.find(lineName(first->name, second->name));
        if (line != lines.end()) {
            line->second.window->show();
        }
    }
    return 0;
}

int CosmosUI::onHighLightStar(const std::string&, const DynamicProperty& args)
{
    if (const TalentStar* star = live() ? starOf(args, "star") : nullptr) {
        setLook(*star, true);
    }
    return 0;
}

int CosmosUI::onNormalStar(const std::string&, const DynamicProperty& args)
{
    if (const TalentStar* star = live() ? starOf(args, "star") : nullptr) {
        setLook(*star, false);
    }
    return 0;
}

void CosmosUI::setLook(const TalentStar& star, bool lit)
{
    const auto known = looks.find(star.name);
    // The controller resets and relights the whole chart on every talent message; skipping icons
    // that already look right saves that work. A blinking icon is never skipped, because its look
    // has to be ended.
    if (known != looks.end() && known->second.lit == lit && !known->second.blinking) {
        return;
    }
    if (lit) {
        talents().setIconNormal(star.name);
    } else {
        talents().setIconDisabled(star.name);
    }
    // Either look ends the blinking.
    if (known != looks.end()) {
        known->second = Look{lit, false};
    }
}

int CosmosUI::onBlinkStar(const std::string&, const DynamicProperty& args)
{
    const TalentStar* star = live() ? starOf(args, "star") : nullptr;
    if (!star) {
        return 0;
    }
    const auto known = looks.find(star->name);
    // A star that follows several learned ones gets this event once for each of them; only the
    // first one enables it.
    if (known == looks.end() || !known->second.blinking) {
        talents().enableTalent(star->name);
        if (known != looks.end()) {
            known->second.blinking = true;
        }
    }
    return 0;
}

int CosmosUI::onHighLightLine(const std::string&, const DynamicProperty& args)
{
    setLineImage(args, 2);
    return 0;
}

int CosmosUI::onNormalLine(const std::string&, const DynamicProperty& args)
{
    setLineImage(args, 1);
    return 0;
}

void CosmosUI::setLineImage(const DynamicProperty& args, int image)
{
    const TalentStar* first = live() ? starOf(args, "star1") : nullptr;
    const TalentStar* second = first ? starOf(args, "star2") : nullptr;
    // Lines with a closed end are not touched and keep their image until both stars are visible.
    if (!second || first->visible != 1 || second->visible != 1) {
        return;
    }
    const auto line = lines.find(lineName(first->name, second->name));
    if (line != lines.end() && line->second.image != image) {
        setImageProperty(line->second.window, "Image", kLineImages[image]);
        line->second.image = image;
    }
}

// --- help, points, buttons ---

int CosmosUI::onCosmosHelp(const std::string&, const DynamicProperty& args)
{
    if (help) {
        const auto found = args.find("visible");
        // Only the text "true" shows the help; an absent field or another type hides it.
        help->setVisible(found != args.end() && found->second.type() == 3 &&
                         found->second.getString() == "true");
    }
    return 0;
}

int CosmosUI::onTalentPoint(const std::string&, const DynamicProperty& args)
{
    if (!live()) {
        return 0;
    }
    const auto found = args.find("SkillLeftPoint");
    // Both number types are accepted and anything else counts as 0. A value of 3.7 shows as 3.
    const int points = found != args.end() && (found->second.type() == 1 || found->second.type() == 2)
                           ? whole(found->second.getDouble())
                           : 0;
    if (pointsLabel) {
        pointsLabel->setText(
            utf8ToCEGUIString(getText("UI_NOW_TALENT_POINT").toUtf8() + std::to_string(points)));
        // Stored as a bare number too, so that it can be read without picking it out of the
        // translated label.
        pointsLabel->setUserString("SkillLeftPoint", std::to_string(points));
    }
    // Confirm and cancel appear only while the controller passes "Fake" along, and go with the
    // next event without it.
    const bool pending = args.isExist("Fake");
    for (CEGUI::Window* button : {okButton, cancelButton}) {
        if (button) {
            button->setVisible(pending);
        }
    }
    return 0;
}

bool CosmosUI::onConfirmClicked(const CEGUI::EventArgs&)
{
    MsgBox* box = new MsgBox(getText("UI_TALENT_MSG_TITLE"), getText("UI_TALENT_MSG_CONTENT"), 1);
    // The answer reaches the controller by event: the box may outlive this view.
    box->subscribeOK(CEGUI::SubscriberSlot([](const CEGUI::EventArgs&) {
        DynamicProperty confirm;
        confirm.set("1", PropertyValue(1.0));
        fire("UI_PROCESS_TALENT_BTN", confirm);
        return true;
    }));
    DynamicProperty shown;
    // Announces the full name of the box's OK button, so that a listener can find it.
    shown.set("MsgBox", PropertyValue(ceguiStringToUtf8(Kest::GUICompat::fullName(box->root)) + "/btnOK"));
    fire("UI_SHOW_COSMOS_MSGBOX", shown);
    return true;
}

bool CosmosUI::onCancelClicked(const CEGUI::EventArgs&)
{
    // Cancelling asks no question: it sends 0 at once, where the message box sends 1.
    DynamicProperty cancel;
    cancel.set("1", PropertyValue(0.0));
    fire("UI_PROCESS_TALENT_BTN", cancel);
    return true;
}

// --- fog ---

int CosmosUI::onSetBrumeWindow(const std::string&, const DynamicProperty& args)
{
    if (!live()) {
        return 0;
    }
    const auto found = args.find("Level");
    const int level = found != args.end() && (found->second.type() == 1 || found->second.type() == 2)
                          ? whole(found->second.getDouble())
                          : 0;
    CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
    if (level >= 30) {
        // Taken by reference, so the slots become null and the strips are made anew should a lower
        // level follow.
        for (CEGUI::Window*& strip : fog) {
            if (strip) {
                chart->removeChild(strip);
                windows.destroyWindow(strip);
                strip = nullptr;
            }
        }
        return 0;
    }
    const float w = chartWidth, h = chartHeight, r = fogEdge(level);
    // A chart smaller than the rings has no fog outside them: no strip is narrower than 0.
    const auto pos = [](float v) { return std::max(v, 0.0f); };
    // On a chart 3600 wide at level 1, r is 2100: black covers 0 to 1420, the soft edge 1420 to
    // 1520, the other edge 2100 to 2200 and black the rest to 3600. The columns from 1520 to 2100
    // stay clear; the rows work the same way.
    const float areas[kFogCount][4] = {{0, 0, pos(w - r - 80), h},
                                       {w - r - 80, 0, 100, h},
                                       {r, 0, 100, h},
                                       {r + 100, 0, pos(w - r - 100), h},
                                       {0, 0, w, pos(h - r - 80)},
                                       {0, h - r - 80, w, 100},
                                       {0, r, w, 100},
                                       {0, r + 100, w, pos(h - r - 100)}};
    for (int i = 0; i < kFogCount; ++i) {
        // Strips are made once and afterwards only placed again, as the open area grows.
        if (!fog[i]) {
            fog[i] = Kest::GUICompat::createWindow("Skined/StaticImage",
                                                   std::string(kChartName) + "/" + kFog[i].name, chart);
            fog[i]->setProperty("FrameEnabled", "False");
            fog[i]->setProperty("BackgroundEnabled", "False");
            fog[i]->setMousePassThroughEnabled(true);
            setImageProperty(fog[i], "Image", std::string("set:qorDefaultSpec3 image:") + kFog[i].image);
        }
        fog[i]->setMaxSize(CEGUI::USize(px(w), px(h)));
        place(fog[i], areas[i][0], areas[i][1], areas[i][2], areas[i][3]);
    }
    return 0;
}

int CosmosUI::onDrawEnd(const std::string&, const DynamicProperty&)
{
    if (live()) {
        talents().startBlink();
    }
    return 0;
}

// --- dragging, centring, culling ---

bool CosmosUI::onFrameMouseDown(const CEGUI::EventArgs& args)
{
    const auto& mouse = static_cast<const CEGUI::MouseEventArgs&>(args);
    dragging = true;
    // The start comes from CEGUI and the later positions from OIS; the first step of a drag is
    // right only if both count the same pixels.
    lastMouseX = mouse.position.d_x;
    lastMouseY = mouse.position.d_y;
    if (help) {
        help->hide();
    }
    return true;
}

Kest::InputResult CosmosUI::mouseMoved(const OIS::MouseEvent& e)
{
    if (!dragging || !live()) {
        return Kest::InputResult::NotHandled;
    }
    const float x = static_cast<float>(e.state.X.abs);
    const float y = static_cast<float>(e.state.Y.abs);
    offsetX += x - lastMouseX;
    offsetY += y - lastMouseY;
    const float opened = openedWidth(whole(ownLevel ? ownLevel() : 0.0));
    const CEGUI::Sizef frameSize = frame->getPixelSize();
    const CEGUI::Sizef chartSize = chart->getPixelSize();
    const float ex = std::max(opened, frameSize.d_width);
    const float ey = std::max(opened, frameSize.d_height);
    // The chart may move until the open square, plus 100 pixels, meets the frame's edge. With a
    // frame 800 wide, a chart 4096 wide and 3656 open, the offset stays between 800 - 2048 - 1828
    // - 100 = -3176 and 100 + 1828 - 2048 = -120, evenly around the centred offset of -1648.
    offsetX = std::min(std::max(offsetX, frameSize.d_width - chartSize.d_width / 2 - ex / 2 - 100),
                       100 + ex / 2 - chartSize.d_width / 2);
    offsetY = std::min(std::max(offsetY, frameSize.d_height - chartSize.d_height / 2 - ey / 2 - 100),
                       100 + ey / 2 - chartSize.d_height / 2);
    // Updated even when the offset hit its limit, so the chart follows at once when the mouse
    // turns back.
    lastMouseX = x;
    lastMouseY = y;
    moveChart();
    return Kest::InputResult::NotHandled;
}

Kest::InputResult CosmosUI::mousePressed(const OIS::MouseEvent&, OIS::MouseButtonID)
{
    return Kest::InputResult::NotHandled;
}

Kest::InputResult CosmosUI::mouseReleased(const OIS::MouseEvent&, OIS::MouseButtonID)
{
    // Comes from the input manager and not from the frame, so letting go outside the frame ends
    // the drag too.
    dragging = false;
    return Kest::InputResult::NotHandled;
}

Kest::InputResult CosmosUI::mouseDoubleClicked(const OIS::MouseEvent&, OIS::MouseButtonID)
{
    return Kest::InputResult::NotHandled;
}

int CosmosUI::onCosmosCenter(const std::string&, const DynamicProperty& args)
{
    if (!live() || cells.empty()) {
        return 0;
    }
    const auto who = args.find("whoCall");
    // This caller wants the scroll position kept; the chart is still placed and culled again with
    // the old offset.
    const bool keep = who != args.end() && who->second.type() == 3 &&
                      who->second.getString() == "checkLeftRightButton_Call";
    if (!keep) {
        const CEGUI::Sizef frameSize = frame->getPixelSize();
        const CEGUI::Sizef chartSize = chart->getPixelSize();
        offsetX = frameSize.d_width / 2 - chartSize.d_width / 2;
        offsetY = frameSize.d_height / 2 - chartSize.d_height / 2;
    }
    moveChart();
    return 0;
}

void CosmosUI::moveChart()
{
    chart->setPosition(CEGUI::UVector2(px(offsetX), px(offsetY)));
    // Has to follow every move, or cells scrolled into view would stay hidden.
    cull();
}

void CosmosUI::cull()
{
    const CEGUI::Sizef frameSize = frame->getPixelSize();
    // The frame in chart coordinates: with an offset of -1000 and a frame 800 wide, pixels 1000 to
    // 1800 are in view.
    const float viewLeft = -offsetX, viewTop = -offsetY;
    const float viewRight = frameSize.d_width - offsetX, viewBottom = frameSize.d_height - offsetY;
    for (int column = 0; column < getColumns(); ++column) {
        for (int row = 0; row < getRows(); ++row) {
            CEGUI::Window* c = cells[static_cast<size_t>(column)][static_cast<size_t>(row)];
            const float left = column * kCellSide, top = row * kCellSide;
            // The grown size counts, not kCellSide, so a cell stays shown while a line reaching
            // out of it may still be in view.
            const CEGUI::USize size = c->getSize();
            const bool overlaps = left <= viewRight && left + size.d_width.d_offset >= viewLeft &&
                                  top <= viewBottom && top + size.d_height.d_offset >= viewTop;
            if (c->isVisible() != overlaps) {
                c->setVisible(overlaps);
            }
        }
    }
}
