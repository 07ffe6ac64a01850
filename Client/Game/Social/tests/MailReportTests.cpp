// The battle report tab of the mail and friends dialog with the real battle report controller,
// fed by the test game server's "battle-report-list" script over the client's connection or
// by the server's messages fired as the connection would: rows, their colours, marks and
// order, updates, removals and expiry; selection with and without the left Ctrl key held on
// the keyboard; the buttons and the double click reaching the server; handles the controller
// does not vouch for. Input goes in through the GUI context and the game window.
#include "MailTestSupport.h"

#include "BattleReportCtrl.h"
#include "BattleReportListUI.h"
#include "BattleReportMessages.h"
#include "InputManager.h"

#include <OgreImage.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace {

using namespace MailTest;
using SocialTest::DroppedLines;
using SocialTest::EventRecorder;

const std::string kGold = "[colour='FFE2C747']Victory";
const std::string kRed = "[colour='FFC80000']Defeat";

class MailReportTest : public MailFixture {
protected:
    MailReportTest()
    {
        BattleReportCtrl::Neighbours neighbours;
        neighbours.serverTime = [this] { return nowMs; };
        neighbours.armyAbbr = [] { return std::string("IRN"); };
        neighbours.installRoot = [] { return Kest::AString(); };
        reports = std::make_unique<BattleReportCtrl>(std::move(neighbours));
        // The game's registry publishes the controller it makes; so does the test.
        BattleReportCtrl::instance = reports.get();
    }
    ~MailReportTest() override
    {
        if (Kest::InputManager::getSingleton().getKeyboard()->isKeyDown(OIS::KC_LCONTROL)) {
            holdControl(false);
        }
        reports.reset();
    }

    BattleReportListUI& tab() const { return *dialog->getBattleReportList(); }
    std::vector<std::string> reportIds() const
    {
        std::vector<std::string> ids;
        CEGUI::ItemListbox* box = tab().getList();
        for (std::size_t i = 0; i < box->getItemCount(); ++i) {
            ids.push_back(str(box->getItemFromIndex(i)->getUserString("ID")));
        }
        return ids;
    }
    static CEGUI::Window* reportRow(double id)
    {
        return window(MailListUI::rowName(BattleReportListUI::kRowStart, id));
    }
    // Opens the dialog on the battle report tab and draws it.
    void openReports()
    {
        DynamicProperty choice;
        choice.set("BattleReport", PropertyValue(1.0));
        events->fireEvent("UI_SelectedTab", choice);
        openDialog();
        render();
    }
    // The left Ctrl key held or let go on the game window, as the keyboard device reads it.
    void holdControl(bool down)
    {
        f.window.sendKey(XK_Control_L, down);
        f.window.sync();
        Kest::InputManager::getSingleton().capture();
    }
    static void doubleClick(CEGUI::Window* w, CEGUI::MouseButton button)
    {
        CEGUI::GUIContext& gui = Kest::GUICompat::context();
        const float timeout = gui.getMouseButtonMultiClickTimeout();
        gui.setMouseButtonMultiClickTimeout(1.0f);
        const CEGUI::Rectf r = w->getUnclippedOuterRect().get();
        gui.injectMousePosition(r.d_min.d_x + r.getWidth() / 2, r.d_min.d_y + r.getHeight() / 2);
        for (int i = 0; i < 2; ++i) {
            gui.injectMouseButtonDown(button);
            gui.injectMouseButtonUp(button);
        }
        gui.setMouseButtonMultiClickTimeout(timeout);
    }
    // A report as the server marshals it.
    static DynamicProperty report(double id, double deleteDate, double isWin = 0.0, double received = 0.0)
    {
        DynamicProperty bag;
        bag.set("ID", PropertyValue(id));
        bag.set("TitleStr", PropertyValue("Battle " + std::to_string(static_cast<int>(id))));
        bag.set("IsRecvReward", PropertyValue(received));
        bag.set("IsWin", PropertyValue(isWin));
        bag.set("CreateDate", PropertyValue(id));
        bag.set("DeleteDate", PropertyValue(deleteDate));
        return bag;
    }
    void reportList(const std::vector<DynamicProperty>& bags)
    {
        DynamicProperty message;
        int key = 1;
        for (const DynamicProperty& bag : bags) {
            message.set(std::to_string(key++), binary(bag));
        }
        serverSends(BattleReportMessages::kReportList, message);
    }
    void reportAdded(const DynamicProperty& bag)
    {
        DynamicProperty message;
        message.set("1", binary(bag));
        serverSends(BattleReportMessages::kReportAdded, message);
    }
    static std::vector<double> ids(const std::vector<DynamicProperty>& requests)
    {
        std::vector<double> out;
        for (const DynamicProperty& r : requests) {
            out.push_back(r.get(r.isExist("1") ? "1" : "id").getDouble());
        }
        return out;
    }
    std::vector<DynamicProperty> heard(const EventRecorder& recorder, const std::string& name) const
    {
        std::vector<DynamicProperty> out;
        for (const auto& e : recorder.fired) {
            if (e.first == name) {
                out.push_back(e.second);
            }
        }
        return out;
    }

    std::unique_ptr<BattleReportCtrl> reports;
};

TEST_F(MailReportTest, TheServersReportsMakeRowsAndThePlayersClicksReachTheServer)
{
    DroppedLines dropped(*events);
    EventRecorder fired({"UI_TriggerReplayBtn", "Logic_TestSendBattleReplay", "UI_ReadBattleReport",
                         "UI_PlayBattleReplay", "Chat_Speak"});
    ASSERT_NO_FATAL_FAILURE(connect("battle-report-list.txt"));
    ASSERT_TRUE(passUntil([&] { return reportIds().size() == 5; }));

    // Newest first; the text that is no report cost only itself.
    EXPECT_EQ(reportIds(), (std::vector<std::string>{"205", "203", "202", "201", "204"}));
    EXPECT_EQ(str(Kest::GUICompat::fullName(tab().getList()->getItemFromIndex(0))),
              "MailDialog/lstBattleReport/list205");
    ASSERT_EQ(dropped.lines.size(), 1u);
    EXPECT_NE(dropped.lines[0].find("key \"5\""), std::string::npos) << dropped.lines[0];
    struct Row {
        double id;
        std::string text1, newImage, text2, text3;
    };
    const Row expected[] = {
        {205, kRed, "qorDefault/NewMailFlag", "3d 0h", "Arena: Gold against Iron"},
        {203, kGold, "", "2h 0min", "Arena: Blue against Red"},
        {202, kRed, "", "3d 0h", "Old Ford \\[east]"},
        {201, kGold, "qorDefault/NewMailFlag", "3d 0h", "Sandy Pass"},
        // Expired before it came: a row all the same, with no time left to show.
        {204, kRed, "qorDefault/NewMailFlag", "", "Long gone"},
    };
    for (const Row& r : expected) {
        CEGUI::Window* w = reportRow(r.id);
        ASSERT_NE(w, nullptr) << r.id;
        EXPECT_EQ(str(w->getType()), "Skined/MailListboxItem");
        EXPECT_EQ(prop(w, "Text1"), r.text1) << r.id;
        EXPECT_EQ(prop(w, "NewImage"), r.newImage) << r.id;
        EXPECT_EQ(prop(w, "ListImage"), "qorDefault/ReplayMailIcon") << r.id;
        EXPECT_EQ(prop(w, "Text2"), r.text2) << r.id;
        EXPECT_EQ(prop(w, "Text3"), r.text3) << r.id;
    }
    EXPECT_EQ(str(reportRow(203)->getUserString("DeleteDate")), "1800007200");
    EXPECT_EQ(str(reportRow(203)->getUserString("CreateDate")), "1764583400");
    EXPECT_TRUE(tab().getReplayButton()->isDisabled());

    // Opening refreshes the tab: the expired report goes at once.
    openReports();
    ASSERT_TRUE(root()->isVisible());
    EXPECT_EQ(reportIds(), (std::vector<std::string>{"205", "203", "202", "201"}));

    // Selecting asks the controller about the replay; only the arena report has one.
    click(reportRow(203));
    EXPECT_FALSE(tab().getReplayButton()->isDisabled());
    click(reportRow(202));
    EXPECT_TRUE(tab().getReplayButton()->isDisabled());
    EXPECT_EQ(ids(heard(fired, "UI_TriggerReplayBtn")), (std::vector<double>{203, 202}));

    // With the left Ctrl key held, selecting shares the replay in the chat instead.
    ASSERT_NO_FATAL_FAILURE(holdControl(true));
    ASSERT_TRUE(Kest::InputManager::getSingleton().getKeyboard()->isKeyDown(OIS::KC_LCONTROL));
    click(reportRow(205));
    ASSERT_NO_FATAL_FAILURE(holdControl(false));
    EXPECT_EQ(ids(heard(fired, "Logic_TestSendBattleReplay")), (std::vector<double>{205}));
    EXPECT_EQ(heard(fired, "UI_TriggerReplayBtn").size(), 2u);
    ASSERT_EQ(heard(fired, "Chat_Speak").size(), 1u);
    EXPECT_NE(heard(fired, "Chat_Speak")[0].get("ChatText").getString().find("205"), std::string::npos);

    // The tab on screen: the red mark of the reward to collect, the gold of the won arena
    // battle and the red of the lost one.
    render(3);
    const Ogre::Image shot = screenshot("battle-report-tab.png");
    const auto count = [&shot](CEGUI::Window* w, bool gold) {
        const CEGUI::Rectf r = w->getUnclippedInnerRect().get();
        int n = 0;
        for (float y = r.d_min.d_y; y < r.d_max.d_y; y += 1.0f) {
            for (float x = r.d_min.d_x + 40.0f; x < r.d_max.d_x; x += 1.0f) {
                const Ogre::ColourValue c =
                    shot.getColourAt(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 0);
                n += gold ? (c.r > 0.7f && c.g > 0.6f && c.b < 0.45f) : (c.r > 0.55f && c.g < 0.2f && c.b < 0.2f);
            }
        }
        return n;
    };
    const CEGUI::Rectf mark = reportRow(201)->getUnclippedOuterRect().get();
    const Ogre::ColourValue flag = shot.getColourAt(static_cast<std::uint32_t>(mark.d_min.d_x + 6),
                                                    static_cast<std::uint32_t>(mark.d_min.d_y + 8), 0);
    EXPECT_GT(flag.r, 0.7f);
    EXPECT_LT(flag.g, 0.4f);
    EXPECT_GT(count(reportRow(203), true), count(reportRow(202), true) + 10);
    EXPECT_GT(count(reportRow(202), false), count(reportRow(203), false) + 10);

    // Reading the selected report asks the server; its answer replaces 201's row in place and
    // takes 202's away.
    CEGUI::Window* sandy = reportRow(201);
    click(window("MailDialog/tabBattleReport/btnBattleReport"));
    ASSERT_TRUE(waitSent(BattleReportMessages::kReadReport));
    EXPECT_EQ(ids(sent(BattleReportMessages::kReadReport)), (std::vector<double>{205}));
    ASSERT_TRUE(passUntil([&] { return reportRow(202) == nullptr; }));
    EXPECT_EQ(reportIds(), (std::vector<std::string>{"205", "203", "201"}));
    EXPECT_EQ(reportRow(201), sandy);
    EXPECT_EQ(prop(sandy, "NewImage"), "");
    EXPECT_EQ(prop(sandy, "Text3"), "Sandy Pass, reward taken");

    // The replay of the selected arena report; a right double click reads nothing, a left one
    // reads the report under it.
    click(reportRow(203));
    ASSERT_FALSE(tab().getReplayButton()->isDisabled());
    click(tab().getReplayButton());
    ASSERT_TRUE(waitSent(BattleReportMessages::kPlayReplay));
    EXPECT_EQ(ids(sent(BattleReportMessages::kPlayReplay)), (std::vector<double>{203}));
    doubleClick(reportRow(201), CEGUI::RightButton);
    EXPECT_EQ(heard(fired, "UI_ReadBattleReport").size(), 1u);
    doubleClick(reportRow(201), CEGUI::LeftButton);
    ASSERT_TRUE(waitSent(BattleReportMessages::kReadReport, 2));
    EXPECT_EQ(ids(sent(BattleReportMessages::kReadReport)), (std::vector<double>{205, 201}));

    // The merge asks for every report not received, with no arguments.
    click(window("MailDialog/tabBattleReport/btnViewMerge"));
    ASSERT_TRUE(waitSent(BattleReportMessages::kMergeNotReceived));
    EXPECT_EQ(sent(BattleReportMessages::kMergeNotReceived)[0].size(), 1u);

    // Without a selected report the buttons do nothing.
    tab().getList()->clearAllSelections();
    click(window("MailDialog/tabBattleReport/btnBattleReport"));
    click(tab().getReplayButton());
    EXPECT_EQ(heard(fired, "UI_ReadBattleReport").size(), 2u);
    EXPECT_EQ(heard(fired, "UI_PlayBattleReplay").size(), 1u);
    ASSERT_TRUE(passUntil([&] { return script->completedRuns() == 1; }));
    EXPECT_EQ(script->failures(), std::vector<std::string>());
}

TEST_F(MailReportTest, OnlyTheControllersOwnHandlesMakeRowsAndTheReplayButtonNeedsAFlag)
{
    DroppedLines dropped(*events);
    EventRecorder fired({"UI_addBattleReporttoList", "UI_addAllBattleReporttoList"});
    reportList({report(1, kExpiry, 1.0), report(2, kExpiry)});
    reportAdded(report(3, kExpiry));
    ASSERT_EQ(reportIds(), (std::vector<std::string>{"3", "2", "1"}));
    const std::int64_t map = fired.fired[0].second.get("map").getInteger();
    const std::int64_t record = fired.fired[1].second.get("battleReport").getInteger();
    dropped.lines.clear();

    // Handles beside the real ones, the map as a record, a record as the map, a number of
    // the wrong type, and a record the controller has let go since: no row changes.
    struct Forged {
        const char* event;
        const char* key;
        PropertyValue value;
    };
    DynamicProperty gone;
    gone.set("1", PropertyValue(3.0));
    serverSends(BattleReportMessages::kReportRemoved, gone);
    ASSERT_EQ(reportIds(), (std::vector<std::string>{"2", "1"}));
    const Forged forged[] = {
        {"UI_addAllBattleReporttoList", "map", PropertyValue(static_cast<Integer>(map + 8))},
        {"UI_addAllBattleReporttoList", "map", PropertyValue(static_cast<Integer>(record))},
        {"UI_addAllBattleReporttoList", "map", PropertyValue(static_cast<double>(map))},
        {"UI_addBattleReporttoList", "battleReport", PropertyValue(static_cast<Integer>(map))},
        {"UI_addBattleReporttoList", "battleReport", PropertyValue(static_cast<Integer>(record))},
        {"UI_addBattleReporttoList", "battleReport", PropertyValue(static_cast<Integer>(12345))},
        {"UI_addBattleReporttoList", "battleReport", PropertyValue("3")},
    };
    for (const Forged& f : forged) {
        DynamicProperty args;
        args.set(f.key, f.value);
        events->fireEvent(f.event, args);
        EXPECT_EQ(reportIds(), (std::vector<std::string>{"2", "1"})) << f.event;
    }
    EXPECT_EQ(dropped.lines.size(), std::size(forged));

    // The replay button follows "flag"; without a number there is nothing to replay.
    struct Flag {
        bool present;
        PropertyValue value;
        bool enabled;
    };
    const Flag flags[] = {{true, PropertyValue(1.0), true},   {false, PropertyValue(), false},
                          {true, PropertyValue(1.0), true},   {true, PropertyValue("1"), false},
                          {true, PropertyValue(0.5), true},   {true, PropertyValue(0.0), false},
                          {true, PropertyValue(-1.0), false}, {true, PropertyValue(1.0), true}};
    for (const Flag& f : flags) {
        DynamicProperty args;
        if (f.present) {
            args.set("flag", f.value);
        }
        events->fireEvent("UI_setReplayBtn", args);
        EXPECT_EQ(!tab().getReplayButton()->isDisabled(), f.enabled) << args.marshaling2HumanRead();
    }

    // The last rows go; the button is left as it was.
    for (double id : {1.0, 2.0}) {
        DynamicProperty removed;
        removed.set("1", PropertyValue(id));
        serverSends(BattleReportMessages::kReportRemoved, removed);
    }
    EXPECT_TRUE(reportIds().empty());
    EXPECT_FALSE(tab().getReplayButton()->isDisabled());
}

TEST_F(MailReportTest, AWholeListAgainLeavesExactlyItsReportsFilledAgainAndNothingSelected)
{
    reportList({report(1, kExpiry), report(2, kExpiry), report(3, kExpiry)});
    openReports();
    CEGUI::Window* second = reportRow(2);
    click(second);
    ASSERT_NE(tab().getList()->getLastSelectedItem(), nullptr);

    // 1 goes, 2 comes with its reward taken and a new title, 4 is new; 3 stays as it was.
    DynamicProperty changed = report(2, kExpiry, 1.0, 1.0);
    changed.set("TitleStr", PropertyValue("Renamed"));
    reportList({report(4, kExpiry), changed, report(3, kExpiry)});
    EXPECT_EQ(reportIds(), (std::vector<std::string>{"4", "3", "2"}));
    EXPECT_EQ(reportRow(1), nullptr);
    EXPECT_EQ(reportRow(2), second);
    EXPECT_EQ(prop(second, "Text3"), "Renamed");
    EXPECT_EQ(prop(second, "Text1"), kGold);
    EXPECT_EQ(prop(second, "NewImage"), "");
    EXPECT_EQ(tab().getList()->getLastSelectedItem(), nullptr);
    EXPECT_FALSE(second->getProperty<bool>("Selected"));

    // An empty list empties the tab.
    reportList({});
    EXPECT_TRUE(reportIds().empty());
}

TEST_F(MailReportTest, ExpiredReportsGoAtTheNextTickWhileTheDialogIsOpen)
{
    reportList({report(1, kNowSeconds + 60.0), report(2, kNowSeconds + 7200.0), report(3, kExpiry)});
    openReports();
    ASSERT_EQ(reportIds(), (std::vector<std::string>{"3", "2", "1"}));
    EXPECT_EQ(prop(reportRow(1), "Text2"), "1min 0s");

    nowMs += 61 * 1000;
    passSeconds(4.0f);
    EXPECT_EQ(reportIds().size(), 3u);
    passSeconds(1.5f);
    EXPECT_EQ(reportIds(), (std::vector<std::string>{"3", "2"}));
    EXPECT_EQ(prop(reportRow(2), "Text2"), "1h 58min");
    // The controller keeps the report; only the list lets it go.
    EXPECT_EQ(reports->getReports().count(1.0), 1u);

    // Closed, nothing refreshes; reopening does at once.
    DynamicProperty close;
    close.set("ForceClose", PropertyValue(1.0));
    events->fireEvent("UI_ClickMailButton", close);
    nowMs += 7200 * 1000;
    passSeconds(6.0f);
    EXPECT_EQ(reportIds().size(), 2u);
    openReports();
    EXPECT_EQ(reportIds(), (std::vector<std::string>{"3"}));
}

} // namespace
