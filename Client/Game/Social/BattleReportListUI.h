#pragma once

#include "BattleReportRecord.h"
#include "EventManager.h"

#include <cstdint>
#include <functional>
#include <string>

namespace CEGUI {
class EventArgs;
class ItemEntry;
class ItemListbox;
class Window;
} // namespace CEGUI

// The battle report tab of the mail and friends dialog ("MailDialog/tabBattleReport"): one
// row per report, newest first, with the mark of a reward still to collect, the result in
// gold for a win and red for a loss, the time left and the title. Selecting a report asks
// the report controller whether its replay can be played (with the left Ctrl key held, it
// shares the replay in the chat instead); the buttons read it, play its replay or ask for
// the merge of the reports not received. The controller's list events carry handles, which
// only its look-ups turn into records during the event: the rows keep copies of what they
// show as user strings. Without its tab window the view is inert. Main thread only.
class BattleReportListUI : public SafeSubscriber {
public:
    // The start of row names: the report's id follows. The rows are the mail list's type.
    static const char* const kRowStart; // "MailDialog/lstBattleReport/list"

    // The report controller's look-ups, which the game hands over: the map or the record of
    // a handle from the list events, or null for anything that is not the controller's. A
    // missing look-up answers null.
    struct Lookups {
        std::function<const BattleReportMap*(std::int64_t handle)> reportMap;
        std::function<const BattleReportRecord*(std::int64_t handle)> report;
    };

    // The server's clock in milliseconds.
    BattleReportListUI(std::function<std::int64_t()> serverTime, Lookups lookups);
    ~BattleReportListUI() override;
    BattleReportListUI(const BattleReportListUI&) = delete;
    BattleReportListUI& operator=(const BattleReportListUI&) = delete;

    // The result line of a row: the gold "won" or the red "lost".
    static std::string resultLine(const BattleReportRecord& report);

    // The refresh: the time left on every row, and rows of expired reports removed. The
    // argument (seconds since the last call) is not used.
    void onBattleReportUpdate(float elapsed);

    int onAddAll(const std::string& name, const DynamicProperty& args);
    int onAddOne(const std::string& name, const DynamicProperty& args);
    int onRemove(const std::string& name, const DynamicProperty& args);
    int onSetReplayButton(const std::string& name, const DynamicProperty& args);
    bool onSelectionChanged(const CEGUI::EventArgs& args);
    bool onReadClicked(const CEGUI::EventArgs& args);
    bool onListDoubleClicked(const CEGUI::EventArgs& args);
    bool onReplayClicked(const CEGUI::EventArgs& args);
    bool onMergeClicked(const CEGUI::EventArgs& args);

    CEGUI::ItemListbox* getList() const { return list; }
    CEGUI::Window* getReplayButton() const { return replayButton; }

private:
    // A new row, or the report's row filled again; that row is sorted in when `sort`.
    void addRow(const BattleReportRecord& report, bool sort = true);
    void fillRow(CEGUI::Window* row, const BattleReportRecord& report) const;
    // The id of the list's last selected row; false without one.
    bool selectedId(double& id) const;
    void fireWithSelected(const char* eventName) const;
    std::int64_t serverSeconds() const;

    std::function<std::int64_t()> clock;
    Lookups lookups;
    CEGUI::Window* tab = nullptr;
    CEGUI::ItemListbox* list = nullptr;
    CEGUI::Window* replayButton = nullptr;
};
