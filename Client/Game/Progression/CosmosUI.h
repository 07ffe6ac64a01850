#pragma once

#include "EventManager.h"
#include "InputManager.h"
#include "View.h"

#include <CEGUI/Event.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace CEGUI {
class EventArgs;
class Window;
} // namespace CEGUI

class TalentHelper;
struct TalentStar;

// The talent chart in the character dialog's skill tab: one icon per star, one rotated
// image per line, the fog over the rings not open yet, the help panel, the points and the
// confirm and cancel buttons. The chart is larger than its frame; the player drags it, and
// only the cells of it that overlap the frame are shown. What is visible, lit or blinking
// comes from the chart controller's events; the view only places, shows and restyles.
// Made with the other main-screen views once the character dialog's layout is loaded;
// without the skill tab it stays inert. Main thread only.
class CosmosUI : public View, public SafeSubscriber, public Kest::MouseListener {
public:
    // The level of the player's own main character: it bounds the drag.
    typedef std::function<double()> LevelSource;

    static constexpr float kCellSide = 384.0f;
    static constexpr int kFogCount = 8;
    static const char* const kChartName;    // "CharacterDialog/tabSkill/CosmosFrame/Cosmos"
    static const char* const kListenerName; // "CosmosUIMouse"

    explicit CosmosUI(LevelSource ownLevel);
    ~CosmosUI() override;
    CosmosUI(const CosmosUI&) = delete;
    CosmosUI& operator=(const CosmosUI&) = delete;

    CEGUI::Window* getRootWindow() override { return tab; }

    Kest::InputResult mouseMoved(const OIS::MouseEvent& e) override;
    Kest::InputResult mousePressed(const OIS::MouseEvent& e, OIS::MouseButtonID id) override;
    Kest::InputResult mouseReleased(const OIS::MouseEvent& e, OIS::MouseButtonID id) override;
    Kest::InputResult mouseDoubleClicked(const OIS::MouseEvent& e, OIS::MouseButtonID id) override;

    int onCosmosSize(const std::string& name, const DynamicProperty& args);
    int onTalentStar(const std::string& name, const DynamicProperty& args);
    int onTalentLine(const std::string& name, const DynamicProperty& args);
    int onVisibleStar(const std::string& name, const DynamicProperty& args);
    int onVisibleLine(const std::string& name, const DynamicProperty& args);
    int onHighLightStar(const std::string& name, const DynamicProperty& args);
    int onNormalStar(const std::string& name, const DynamicProperty& args);
    int onHighLightLine(const std::string& name, const DynamicProperty& args);
    int onNormalLine(const std::string& name, const DynamicProperty& args);
    int onBlinkStar(const std::string& name, const DynamicProperty& args);
    int onCosmosHelp(const std::string& name, const DynamicProperty& args);
    int onTalentPoint(const std::string& name, const DynamicProperty& args);
    int onCosmosCenter(const std::string& name, const DynamicProperty& args);
    int onSetBrumeWindow(const std::string& name, const DynamicProperty& args);
    int onDrawEnd(const std::string& name, const DynamicProperty& args);

    // The cell of a chart coordinate: on its integer part n, n / 384, but the cell before
    // when n is a multiple of 384 (a point on a border belongs to the cell before it);
    // kept inside the grid's `count` cells.
    static int cellOf(float coordinate, int count);

    // A line's window in chart pixels before it is put into its cell: an 11-pixel band of
    // the length between the icon centres of the anchor A and the far star B, turned by
    // `degrees` about its centre.
    struct LineArea {
        float left, top, width, height, degrees;
    };
    static LineArea lineArea(float ax, float ay, float bx, float by);

    // The drag limit: the width of the chart opened at a level.
    static float openedWidth(int level);
    // The fog's opening edge at a level.
    static float fogEdge(int level);

    CEGUI::Window* getChart() const { return chart; }
    CEGUI::Window* getFrame() const { return frame; }
    CEGUI::Window* getHelp() const { return help; }
    CEGUI::Window* cell(int column, int row) const;
    int getColumns() const { return static_cast<int>(cells.size()); }
    int getRows() const { return cells.empty() ? 0 : static_cast<int>(cells.front().size()); }
    float getOffsetX() const { return offsetX; }
    float getOffsetY() const { return offsetY; }
    bool isDragging() const { return dragging; }
    static std::string lineName(const std::string& from, const std::string& to);

private:
    bool live() const { return chart != nullptr; }
    // The star of an event's key, or null (with a log line) when the value is no star.
    const TalentStar* starOf(const DynamicProperty& args, const char* key) const;
    void destroyCells();
    void buildCells();
    // Grows a cell to at least the size given, never shrinks it.
    static void growCell(CEGUI::Window* cell, float width, float height);
    void setLineImage(const DynamicProperty& args, int image);
    void moveChart();
    void cull();
    void createHelp();
    bool onFrameMouseDown(const CEGUI::EventArgs& args);
    bool onConfirmClicked(const CEGUI::EventArgs& args);
    bool onCancelClicked(const CEGUI::EventArgs& args);
    bool onTabDestroyed(const CEGUI::EventArgs& args);
    void connect(CEGUI::Window* window, const CEGUI::String& event,
                 std::function<bool(const CEGUI::EventArgs&)> handler);
    TalentHelper& talents();

    LevelSource ownLevel;
    std::unique_ptr<TalentHelper> ownTalents;
    CEGUI::Window* tab = nullptr;
    CEGUI::Window* frame = nullptr;
    CEGUI::Window* chart = nullptr;
    CEGUI::Window* pointsLabel = nullptr;
    CEGUI::Window* okButton = nullptr;
    CEGUI::Window* cancelButton = nullptr;
    CEGUI::Window* help = nullptr;
    CEGUI::Window* fog[kFogCount] = {};
    std::vector<std::vector<CEGUI::Window*>> cells;
    // The line windows by name, so that restyling a refresh needs no name lookups.
    struct Line {
        CEGUI::Window* window;
        // The image set last: 0 none yet, 1 plain, 2 lit.
        int image;
    };
    std::map<std::string, Line> lines;
    // The look each icon was given last, so that a refresh restyles only the icons whose
    // look changes: a refresh resets every star before it lights the learned ones.
    struct Look {
        bool lit = false;
        bool blinking = false;
    };
    std::map<std::string, Look> looks;
    void setLook(const TalentStar& star, bool lit);
    std::vector<CEGUI::Event::Connection> connections;
    bool dragging = false;
    float lastMouseX = 0.0f;
    float lastMouseY = 0.0f;
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    float chartWidth = 1024.0f;
    float chartHeight = 1024.0f;
};
