/*
 * Feeds the battle report tab from the report controller's events and answers clicks with events
 * that carry a report id. List events bring a handle, the look-ups turn it into records, and
 * addRow and fillRow copy what a row needs into its properties and user strings. From then on the
 * rows are the view's only data: removal, the refresh and the clicks read the id and delete time
 * back from the user strings. Clicks go the other way through selectedId and fireWithSelected. The
 * constructor must find the tab before anything is subscribed, and the handlers test the pointers
 * it may have left null.
 */
#include "BattleReportListUI.h"

#include "GUICompat.h"
#include "GUIManager.h"
#include "InputManager.h"
#include "LayoutLoader.h"
#include "LocalizedText.h"
#include "MailCtrl.h"
#include "MailListUI.h"
#include "MessageFields.h"
#include "WindowUtils.h"
#include "WordFilter.h"

#include <CEGUI/CEGUI.h>
#include <OIS/OISKeyboard.h>

#include <set>
#include <vector>

// addRow finds a report's row again by this start plus the id, so changing the form of the name
// would break the refilling in place.
const char* const BattleReportListUI::kRowStart = "MailDialog/lstBattleReport/list";

namespace {

const char* const kTab = "MailDialog/tabBattleReport";
const char* const kList = "MailDialog/tabBattleReport/lstBattleReport";
const char* const kReplay = "MailDialog/tabBattleReport/btnReplay";
const char* const kRead = "MailDialog/tabBattleReport/btnBattleReport";
const char* const kMerge = "MailDialog/tabBattleReport/btnViewMerge";
const char* const kNewFlag = "set:qorDefault image:NewMailFlag";
const char* const kReplayIcon = "set:qorDefault image:ReplayMailIcon";

// The arguments are dropped without a word when the event manager does not exist, so callers
// cannot tell whether anybody heard the event.
void fire(const std::string& name, const DynamicProperty& args)
{
    if (EventManager* events = EventManager::getSingletonPtr()) {
        events->fireEvent(name, args);
    }
}

// The left Ctrl key as the keyboard holds it now, not as the GUI last heard of it.
bool leftControlHeld()
{
    // Without an input manager or a keyboard the key counts as not held, and a selection then
    // takes the ordinary path of asking about the replay.
    Kest::InputManager* input = Kest::InputManager::getSingletonPtr();
    OIS::Keyboard* keyboard = input ? input->getKeyboard() : nullptr;
    return keyboard && keyboard->isKeyDown(OIS::KC_LCONTROL);
}

} // namespace

BattleReportListUI::BattleReportListUI(std::function<std::int64_t()> serverTime, Lookups given)
    : clock(std::move(serverTime)), lookups(std::move(given))
{
    // Without the tab the constructor stops here: list and replayButton stay null and no event is
    // subscribed.
    tab = Kest::GUICompat::findWindow(kTab);
    if (!tab) {
        return;
    }
    // The cast gives null for a missing window as well as for one of another type, so the handlers
    // test list before they use it.
    list = dynamic_cast<CEGUI::ItemListbox*>(Kest::GUICompat::findWindow(kList));
    replayButton = Kest::GUICompat::findWindow(kReplay);
    if (replayButton) {
        // Nothing is selected yet, so the button stays off until "UI_setReplayBtn" brings a flag
        // above zero.
        replayButton->disable();
    }
    MailListUI::keepSortedByCreateDate(list);
    using Kest::GUIManager;
    GUIManager::subscribeEventIfObjectExist(kList, CEGUI::ItemListbox::EventSelectionChanged,
                                            CEGUI::Event::Subscriber(&BattleReportListUI::onSelectionChanged, this));
    GUIManager::subscribeEventIfObjectExist(kRead, CEGUI::PushButton::EventClicked,
                                            CEGUI::Event::Subscriber(&BattleReportListUI::onReadClicked, this));
    GUIManager::subscribeEventIfObjectExist(kList, CEGUI::Window::EventMouseDoubleClick,
                                            CEGUI::Event::Subscriber(&BattleReportListUI::onListDoubleClicked, this));
    GUIManager::subscribeEventIfObjectExist(kReplay, CEGUI::PushButton::EventClicked,
                                            CEGUI::Event::Subscriber(&BattleReportListUI::onReplayClicked, this));
    GUIManager::subscribeEventIfObjectExist(kMerge, CEGUI::PushButton::EventClicked,
                                            CEGUI::Event::Subscriber(&BattleReportListUI::onMergeClicked, this));
    subscribeEvent("UI_addAllBattleReporttoList", &BattleReportListUI::onAddAll);
    subscribeEvent("UI_addBattleReporttoList", &BattleReportListUI::onAddOne);
    subscribeEvent("UI_delFromBattleReportList", &BattleReportListUI::onRemove);
    subscribeEvent("UI_setReplayBtn", &BattleReportListUI::onSetReplayButton);
}

// The tab may already be gone, destroyed with its dialog or with the whole GUI, so the window
// manager is asked first whether the pointer still names a live window. Destroying it twice would
// touch freed memory.
BattleReportListUI::~BattleReportListUI()
{
    CEGUI::WindowManager* windows = CEGUI::WindowManager::getSingletonPtr();
    if (tab && windows && windows->isAlive(tab)) {
        windows->destroyWindow(tab);
    }
}

std::string BattleReportListUI::resultLine(const BattleReportRecord& report)
{
    // The field is a number, not a bool: anything but zero counts as a win. The colour tag holds
    // alpha, red, green and blue, two hex digits each.
    if (report.IsWin != 0.0) {
        return "[colour='FFE2C747']" + getText("UI_BATTLE_REPORT_WIN").toUtf8();
    }
    return "[colour='FFC80000']" + getText("UI_BATTLE_REPORT_LOSE").toUtf8();
}

std::int64_t BattleReportListUI::serverSeconds() const
{
    // The division drops the fraction: 940500 ms gives 940. Without a clock the time is 0, so any
    // report with a positive delete time counts as not yet expired.
    return clock ? clock() / 1000 : 0;
}

void BattleReportListUI::fillRow(CEGUI::Window* row, const BattleReportRecord& report) const
{
    // The property is written in both cases because the row may be an old one being filled again,
    // which still shows the mark from before the reward was collected.
    setImageProperty(row, "NewImage", report.IsRecvReward == 0.0 ? kNewFlag : "");
    setImageProperty(row, "ListImage", kReplayIcon);
    row->setProperty("Text1", utf8ToCEGUIString(resultLine(report)));
    // Written even when the report has expired already: the next refresh takes the row.
    const std::int64_t left = MailListUI::wholeSeconds(report.DeleteDate) - serverSeconds();
    row->setProperty("Text2", toCEGUIString(formatTimeSpan(left)));
    // Titles name the players who fought: their brackets show as text, not as markup.
    row->setProperty("Text3", utf8ToCEGUIString(escapeChatText(report.TitleStr)));
    // These strings are the row's memory once the record is gone. onRemove and onAddAll compare
    // "ID" as text, so both sides must be made by mailNumberText; selectedId parses it back into a
    // number, and the refresh reads "DeleteDate".
    row->setUserString("ID", mailNumberText(report.ID));
    row->setUserString("CreateDate", mailNumberText(report.CreateDate));
    row->setUserString("DeleteDate", mailNumberText(report.DeleteDate));
    // The double click is subscribed on the list, not on the rows, so a row has to pass its mouse
    // input on to its parent.
    row->setMouseInputPropagationEnabled(true);
}

void BattleReportListUI::addRow(const BattleReportRecord& report, bool sort)
{
    // The id in the name makes this look-up the guard against duplicates: a report sent twice
    // fills its first row again and gets no second one.
    const std::string name = MailListUI::rowName(kRowStart, report.ID);
    if (CEGUI::Window* existing = Kest::GUICompat::findWindow(utf8ToCEGUIString(name))) {
        fillRow(existing, report);
        // A refilled row does not pass through addItem, so a changed creation date would leave it
        // in its old place without this sort. onAddAll passes false because ending the
        // initialisation sorts once for all rows.
        if (sort) {
            list->sortList();
        }
        return;
    }
    CEGUI::Window* row = Kest::GUICompat::createWindow(MailListUI::kRowType, utf8ToCEGUIString(name));
    // The row is filled before it joins the list, since joining sorts it and the sort needs its
    // creation date. The cast below is unchecked: kRowType has to name a kind of ItemEntry.
    fillRow(row, report);
    list->addItem(static_cast<CEGUI::ItemEntry*>(row));
}

int BattleReportListUI::onAddAll(const std::string& name, const DynamicProperty& args)
{
    if (!list || !MessageFields::accept(name, args, {{"map", MessageFields::Int}})) {
        return 0;
    }
    // The handle is only passed to the look-up, never used as an address here, so a stale or
    // foreign number ends as a dropped event.
    const BattleReportMap* reports =
        lookups.reportMap ? lookups.reportMap(args.get("map").getInteger()) : nullptr;
    if (!reports) {
        MessageFields::logDropped(name, args, "the table is not the battle report controller's");
        return 0;
    }
    // The list ends up as if emptied and filled again, one row per report, but the rows of
    // reports still there are filled again in place: making a row costs far more than
    // filling one, and the server sends the whole list again after every merge. As after an
    // emptied list, nothing stays selected.
    list->clearAllSelections();
    // With rows for reports 3 and 5 and a new map of 5 and 7, kept holds "5" and "7": row 3 is
    // removed, row 5 is filled again and row 7 is made. This relies on each map key being its
    // record's own ID, because kept is built from the keys while addRow names rows by the record.
    std::set<CEGUI::String> kept;
    for (const auto& entry : *reports) {
        kept.insert(mailNumberText(entry.first));
    }
    // The rows are collected first and removed later: taking one out while counting by index would
    // move the next into its place and skip it.
    std::vector<CEGUI::ItemEntry*> gone;
    for (std::size_t i = 0; i < list->getItemCount(); ++i) {
        CEGUI::ItemEntry* row = list->getItemFromIndex(i);
        // A row without an id belongs to no report and goes too.
        if (!row->isUserStringDefined("ID") || kept.count(row->getUserString("ID")) == 0) {
            gone.push_back(row);
        }
    }
    // Every row added or removed lays the whole list out again and sorts it: while the list
    // is being initialised it does neither, and does both once at the end.
    list->beginInitialisation();
    // The list must leave its initialising state even when a row cannot be made, or it would no
    // longer lay out or sort later changes. The exception then goes on to the caller.
    try {
        for (CEGUI::ItemEntry* row : gone) {
            list->removeItem(row);
        }
        for (const auto& entry : *reports) {
            addRow(entry.second, false);
        }
    } catch (...) {
        list->endInitialisation();
        throw;
    }
    list->endInitialisation();
    return 0;
}

int BattleReportListUI::onAddOne(const std::string& name, const DynamicProperty& args)
{
    if (!list || !MessageFields::accept(name, args, {{"battleReport", MessageFields::Int}})) {
        return 0;
    }
    const std::int64_t handle = args.get("battleReport").getInteger();
    const BattleReportRecord* report = lookups.report ? lookups.report(handle) : nullptr;
    if (!report) {
        MessageFields::logDropped(name, args, "the record is not the battle report controller's");
        return 0;
    }
    // The record lives until the controller's map changes next: the row keeps a copy.
    const BattleReportRecord copy = *report;
    addRow(copy);
    return 0;
}

int BattleReportListUI::onRemove(const std::string& name, const DynamicProperty& args)
{
    if (!list || !MessageFields::accept(name, args, {{"id", MessageFields::Number}})) {
        return 0;
    }
    // The number is turned into text the same way as in fillRow, so equal ids give equal strings.
    const CEGUI::String id = mailNumberText(MessageFields::number(args, "id"));
    for (std::size_t i = 0; i < list->getItemCount(); ++i) {
        CEGUI::ItemEntry* row = list->getItemFromIndex(i);
        if (row->isUserStringDefined("ID") && row->getUserString("ID") == id) {
            // The list destroys the rows it takes out.
            list->removeItem(row);
            // Rows are unique per report, so the search can end here; row now points to a
            // destroyed window.
            break;
        }
    }
    return 0;
}

int BattleReportListUI::onSetReplayButton(const std::string& name, const DynamicProperty& args)
{
    if (!replayButton) {
        return 0;
    }
    // The controller leaves "flag" out for a report it does not know: nothing to replay.
    bool enabled = false;
    // A flag of the wrong type has the same effect as a missing one: enabled stays false and the
    // button is switched off.
    if (args.isExist("flag")) {
        if (MessageFields::accept(name, args, {{"flag", MessageFields::Number}})) {
            enabled = MessageFields::number(args, "flag") > 0.0;
        }
    }
    replayButton->setEnabled(enabled);
    return 0;
}

// Runs in two passes, first renewing the texts and noting expired rows, then removing those, so
// that the index loop never works on a shrinking list.
void BattleReportListUI::onBattleReportUpdate(float)
{
    if (!list) {
        return;
    }
    const std::int64_t now = serverSeconds();
    std::vector<CEGUI::ItemEntry*> expired;
    for (std::size_t i = 0; i < list->getItemCount(); ++i) {
        CEGUI::ItemEntry* row = list->getItemFromIndex(i);
        const std::int64_t left = MailListUI::wholeSeconds(MailListUI::rowNumber(row, "DeleteDate")) - now;
        // Zero left already counts as expired. With a delete time of 1000 s, a clock of 999999 ms
        // gives 1 second left and the row stays; at 1000000 ms nothing is left and the row goes.
        if (left > 0) {
            row->setProperty("Text2", toCEGUIString(formatTimeSpan(left)));
        } else {
            expired.push_back(row);
        }
    }
    for (CEGUI::ItemEntry* row : expired) {
        list->removeItem(row);
    }
}

bool BattleReportListUI::selectedId(double& id) const
{
    // The list may be null or have no selection; id is then left untouched and the caller has to
    // go by the result.
    CEGUI::ItemEntry* row = list ? list->getLastSelectedItem() : nullptr;
    if (!row || !row->isUserStringDefined("ID")) {
        return false;
    }
    return MessageFields::parseNumber(ceguiStringToUtf8(row->getUserString("ID")), id);
}

void BattleReportListUI::fireWithSelected(const char* eventName) const
{
    double id = 0.0;
    // Without a selected report no event goes out. This also covers selection changes that leave
    // nothing selected, such as the clearing in onAddAll.
    if (!selectedId(id)) {
        return;
    }
    DynamicProperty args;
    args.set("id", PropertyValue(id));
    fire(eventName, args);
}

bool BattleReportListUI::onSelectionChanged(const CEGUI::EventArgs&)
{
    // Only one of the two events is sent: with Ctrl held the controller is not asked about the
    // replay, so this selection does not itself bring a new button state.
    fireWithSelected(leftControlHeld() ? "Logic_TestSendBattleReplay" : "UI_TriggerReplayBtn");
    return true;
}

bool BattleReportListUI::onReadClicked(const CEGUI::EventArgs&)
{
    fireWithSelected("UI_ReadBattleReport");
    return true;
}

bool BattleReportListUI::onListDoubleClicked(const CEGUI::EventArgs& args)
{
    // The cast holds because the handler is subscribed to a mouse event only. Double clicks of
    // other buttons are taken as handled and do nothing.
    if (static_cast<const CEGUI::MouseEventArgs&>(args).button == CEGUI::LeftButton) {
        fireWithSelected("UI_ReadBattleReport");
    }
    return true;
}

bool BattleReportListUI::onReplayClicked(const CEGUI::EventArgs&)
{
    fireWithSelected("UI_PlayBattleReplay");
    return true;
}

bool BattleReportListUI::onMergeClicked(const CEGUI::EventArgs&)
{
    // No id goes along, because the merge does not depend on the selected row.
    fire("UI_MergeBattleReportNotRecv", DynamicProperty());
    return true;
}
