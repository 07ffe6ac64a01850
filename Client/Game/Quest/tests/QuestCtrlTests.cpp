// The quest controller on a real connection: the test game server's "quests" script, the
// list under its labels, hooks subscribed while a quest uses them, the finished table of
// the Lua scripts, abandoning, and messages that do not fit the protocol.
#include "QuestTestSupport.h"

using namespace QuestTest;

namespace {

class QuestCtrlTest : public QuestFixture {
protected:
    bool hooked(const std::string& event) const { return ctrl->isSubscribedEvent(event); }
    void doubleClick() { events->fireEvent("UI_ItemDoubleClick", DynamicProperty()); }
    void abandon(const std::string& luaFile)
    {
        ctrl->ui().selectQuest(luaFile);
        press(window("QuestDialog/btDelete"));
        const std::string box = newestBox();
        ASSERT_FALSE(box.empty());
        press(window(box + "/btnOK"));
    }
};

TEST_F(QuestCtrlTest, QuestsFromTheServerListHookAbandonAndGo)
{
    ASSERT_NO_FATAL_FAILURE(connectLines(scriptPart("quests.txt", "# -- quests --")));
    ASSERT_TRUE(passUntil([&] { return ctrl->questTable().size() == 2; }));
    passUntil([] { return false; }, 200);

    // Main quests under the first label, the others under the second; the ghost deletion
    // added nothing.
    EXPECT_EQ(listOrder(),
              (std::vector<std::string>{"[Main quests]", "main_road", "[Other quests]", "side_herbs"}));
    EXPECT_EQ(ctrl->questTable().count("ghost"), 0u);
    EXPECT_EQ(str(item("main_road")->getProperty("ListImage")), "qorDefault/QuestIconMajor");
    EXPECT_EQ(str(item("side_herbs")->getProperty("ListImage")), "qorDefault/QuestIconNotComplete");
    EXPECT_EQ(str(item("side_herbs")->getText()), "Herbs for Mira");
    EXPECT_EQ(str(item("side_herbs")->getUserString("NumberID")), "31");
    EXPECT_EQ(str(item("side_herbs")->getUserString("SortValue")), "200100");
    // The first quest that arrived was selected and its details asked for, once.
    EXPECT_EQ(ctrl->ui().selectedQuest(), "side_herbs");
    ASSERT_TRUE(sentCount(QuestMessages::kRequestDetail, 1));
    EXPECT_EQ(sentQuests(QuestMessages::kRequestDetail), std::vector<std::string>{"side_herbs"});

    // Finished states for the scripts.
    EXPECT_EQ(scripts.questTable, (std::map<std::string, bool>{{"main_road", true}, {"side_herbs", false}}));
    // Both hook "use_item": one subscription, and a double click asks for both, in order.
    // The unknown hook is ignored.
    EXPECT_EQ(ctrl->hookTable().at("use_item"), (std::set<std::string>{"main_road", "side_herbs"}));
    EXPECT_EQ(ctrl->hookTable().count("no_such_hook"), 0u);
    EXPECT_TRUE(hooked("UI_ItemDoubleClick"));
    doubleClick();
    ASSERT_TRUE(sentCount(QuestMessages::kRequestDetail, 3));
    EXPECT_EQ(sentQuests(QuestMessages::kRequestDetail),
              (std::vector<std::string>{"side_herbs", "main_road", "side_herbs"}));

    // Abandoning asks first: No keeps the quest.
    ctrl->ui().selectQuest("main_road");
    press(window("QuestDialog/btDelete"));
    ASSERT_FALSE(newestBox().empty());
    EXPECT_EQ(str(window(newestBox() + "/txtMessage")->getText()),
              "Abandon this quest? Its progress will be lost.");
    press(window(newestBox() + "/btnNo"));
    EXPECT_TRUE(newestBox().empty());
    // Yes sends the request; the server's deletion takes the quest away.
    ASSERT_NO_FATAL_FAILURE(abandon("main_road"));
    ASSERT_TRUE(sentCount(QuestMessages::kAbandon, 1));
    EXPECT_EQ(sentQuests(QuestMessages::kAbandon), std::vector<std::string>{"main_road"});
    ASSERT_TRUE(passUntil([&] { return ctrl->questTable().size() == 1; }));
    EXPECT_EQ(listOrder(), (std::vector<std::string>{"[Main quests]", "[Other quests]", "side_herbs"}));
    EXPECT_EQ(scripts.questTable, (std::map<std::string, bool>{{"side_herbs", false}}));
    EXPECT_TRUE(hooked("UI_ItemDoubleClick"));
    doubleClick();
    ASSERT_TRUE(sentCount(QuestMessages::kRequestDetail, 5));
    EXPECT_EQ(sentQuests(QuestMessages::kRequestDetail).back(), "side_herbs");

    ASSERT_NO_FATAL_FAILURE(abandon("side_herbs"));
    ASSERT_TRUE(passUntil([&] { return ctrl->questTable().empty(); }));
    EXPECT_EQ(listOrder(), (std::vector<std::string>{"[Main quests]", "[Other quests]"}));
    EXPECT_TRUE(scripts.questTable.empty());
    EXPECT_FALSE(hooked("UI_ItemDoubleClick"));
    EXPECT_TRUE(ctrl->hookTable().empty());
    // (The second abandon's selection asked once more.)
    ASSERT_TRUE(sentCount(QuestMessages::kRequestDetail, 6));
    doubleClick();
    passUntil([] { return false; }, 300);
    EXPECT_EQ(sent(QuestMessages::kRequestDetail).size(), 6u);

    ASSERT_TRUE(passUntil([&] { return script->completedRuns() == 1; }));
    EXPECT_TRUE(script->failures().empty());
    EXPECT_TRUE(dropped.empty());
}

TEST_F(QuestCtrlTest, MergedMessagesKeepHooksAndTheFinishedRuleIsExactlyOne)
{
    ASSERT_NO_FATAL_FAILURE(connectQuiet());
    receive(
        quest("q1", {{"Name", "First"}, {"Hook1", "enter_map"}, {"Hook2", "npc_talk"}, {"Finished", 1.0}}));
    EXPECT_TRUE(hooked("_p_40"));
    EXPECT_TRUE(hooked("_p_91"));
    EXPECT_FALSE(hooked("_p_202"));

    struct Step {
        DynamicProperty message;
        bool finished;
    };
    // Hooks named before stay in force; "Delete" 0 is an update; only 1 finishes.
    const Step steps[] = {
        {quest("q1", {{"Finished", 2.0}}), false},
        {quest("q1", {{"Delete", 0.0}, {"Finished", 1.0}}), true},
        {quest("q1", {{"Finished", 0.0}}), false},
        {quest("q1", {{"Hook1", "char_ui_updated"}, {"Finished", 1.0}}), true},
    };
    for (const Step& step : steps) {
        receive(step.message);
        ASSERT_EQ(ctrl->questTable().count("q1"), 1u);
        EXPECT_EQ(scripts.questTable.at("q1"), step.finished);
    }
    // The merged record: "Name" from the first message, "Hook1" replaced, "Hook2" kept.
    const DynamicProperty& record = ctrl->questTable().at("q1");
    EXPECT_EQ(record.get("Name").getString(), "First");
    EXPECT_EQ(record.get("Hook1").getString(), "char_ui_updated");
    EXPECT_EQ(record.get("Hook2").getString(), "npc_talk");
    EXPECT_TRUE(hooked("_p_202"));
    EXPECT_TRUE(hooked("_p_40"));
    EXPECT_TRUE(hooked("_p_91"));

    // A hooked message asks for the quest again, by the stored LuaFile.
    ASSERT_TRUE(sentCount(QuestMessages::kRequestDetail, 1));
    events->fireEvent("_p_40", DynamicProperty());
    ASSERT_TRUE(sentCount(QuestMessages::kRequestDetail, 2));
    EXPECT_EQ(sentQuests(QuestMessages::kRequestDetail).back(), "q1");

    // The list entry keeps the name it was made with.
    receive(quest("q1", {{"Name", "Renamed"}}));
    EXPECT_EQ(str(item("q1")->getText()), "First");

    receive(quest("q1", {{"Delete", 1.0}}));
    for (const char* event : {"_p_40", "_p_91", "_p_202", "_p_71", "UI_ItemDoubleClick"}) {
        EXPECT_FALSE(hooked(event)) << event;
    }
    EXPECT_EQ(item("q1"), nullptr);
    EXPECT_EQ(scripts.questTable.count("q1"), 0u);
    // Deleting it again, or a quest never seen, makes no item.
    receive(quest("q1", {{"Delete", 1.0}}));
    receive(quest("never", {{"Delete", 5.0}, {"Name", "Never"}}));
    EXPECT_EQ(listOrder(), (std::vector<std::string>{"[Main quests]", "[Other quests]"}));
    EXPECT_TRUE(ctrl->questTable().empty());
    EXPECT_TRUE(dropped.empty());
}

TEST_F(QuestCtrlTest, MessagesThatDoNotFitTheProtocolAreDroppedWithALogLine)
{
    ASSERT_NO_FATAL_FAILURE(connectQuiet());
    receive(quest("kept", {{"Name", "Kept"}, {"Finished", 1.0}}));
    ASSERT_TRUE(sentCount(QuestMessages::kRequestDetail, 1));

    DynamicProperty noLuaFile;
    noLuaFile.set("0", PropertyValue(QuestMessages::kQuest));
    noLuaFile.set("Name", PropertyValue("Nameless"));
    struct Case {
        const char* what;
        DynamicProperty message;
        const char* reason;
    };
    const Case cases[] = {
        {"no LuaFile", noLuaFile, "LuaFile"},
        {"LuaFile a number", quest("x", {{"LuaFile", 5.0}}), "LuaFile"},
        {"Delete a text", quest("kept", {{"Delete", "1"}}), "Delete"},
        {"Finished a text", quest("kept", {{"Finished", "0"}}), "Finished"},
        {"Finished an int", quest("kept", {{"Finished", PropertyValue(0)}}), "Finished"},
        {"Hook a number", quest("kept", {{"Hook1", 3.0}}), "Hook1"},
        {"Name a number", quest("new", {{"Name", 3.0}}), "Name"},
        {"Detail a number", quest("kept", {{"Detail", 3.0}}), "Detail"},
        {"Sort a text", quest("new", {{"Sort", "5"}}), "Sort"},
    };
    for (const Case& c : cases) {
        dropped.clear();
        EXPECT_EQ(events->fireEvent("_p_280", c.message), 0) << c.what;
        ASSERT_EQ(dropped.size(), 1u) << c.what;
        EXPECT_NE(dropped[0].find("dropped message 280"), std::string::npos) << dropped[0];
        EXPECT_NE(dropped[0].find(c.reason), std::string::npos) << dropped[0];
    }
    // Nothing of them reached the quests, the list or the scripts.
    EXPECT_EQ(ctrl->questTable().size(), 1u);
    EXPECT_EQ(ctrl->questTable().at("kept").get("Name").getString(), "Kept");
    // Without a sort value of its own, a quest sorts as 1: under the first label.
    EXPECT_EQ(listOrder(), (std::vector<std::string>{"[Main quests]", "kept", "[Other quests]"}));
    EXPECT_EQ(scripts.questTable, (std::map<std::string, bool>{{"kept", true}}));
    EXPECT_TRUE(ctrl->hookTable().empty());

    // The dialog's requests without a quest name are dropped the same way.
    for (const char* event : {"UI_QUEST_REQUEST_DETAIL", "UI_QUEST_DELETE", "UI_QUEST_DOSELECT"}) {
        dropped.clear();
        DynamicProperty args;
        args.set("LuaFile", PropertyValue(1.0));
        events->fireEvent(event, args);
        EXPECT_EQ(dropped.size(), 1u) << event;
    }
    passUntil([] { return false; }, 200);
    EXPECT_EQ(sent(QuestMessages::kRequestDetail).size(), 1u);
    EXPECT_TRUE(sent(QuestMessages::kAbandon).empty());
    EXPECT_TRUE(sent(QuestMessages::kChoose).empty());
}

TEST_F(QuestCtrlTest, ANewQuestOpensTheDialogOnItAndTrackTextFillsTheTrack)
{
    ASSERT_NO_FATAL_FAILURE(connectQuiet());
    receive(quest("a", {{"Name", "A"}, {"Sort", 150.0}}));
    EXPECT_FALSE(ctrl->ui().root()->isVisible());
    receive(quest("b", {{"Name", "B"},
                        {"Sort", 160.0},
                        {"NewQuest", 1.0},
                        {"TrackDetail", "Find B <select>here|move 5 6 Town</select>"}}));
    EXPECT_TRUE(ctrl->ui().root()->isVisible());
    EXPECT_EQ(ctrl->ui().selectedQuest(), "b");
    EXPECT_EQ(closeWindowStack.back(), "QuestDialog");
    ASSERT_TRUE(sentCount(QuestMessages::kRequestDetail, 2));
    EXPECT_EQ(sentQuests(QuestMessages::kRequestDetail), (std::vector<std::string>{"a", "b"}));

    EXPECT_EQ(str(track->getChild("List")->getUserString("QuestLuaFile")), "b");
    CEGUI::Window* link = window("QuestTrack/List/KestFormated/Select/1");
    ASSERT_NE(link, nullptr);
    Recorder moves("Move");
    press(link);
    ASSERT_EQ(moves.bags.size(), 1u);
    EXPECT_EQ(moves.bags[0].get("wx").getDouble(), 5.0);
    EXPECT_EQ(moves.bags[0].get("wy").getDouble(), 6.0);

    // The track shows the latest text; a message without one leaves it.
    receive(quest("a", {{"TrackDetail", "Only A"}}));
    receive(quest("b", {{"Name", "B2"}}));
    EXPECT_EQ(str(track->getChild("List")->getText()), "Only A");
    EXPECT_EQ(window("QuestTrack/List/KestFormated/Select/1"), nullptr);
    EXPECT_EQ(str(track->getChild("List")->getUserString("QuestLuaFile")), "a");

    // The controller gone, the track's links go with its dialog.
    receive(quest("a", {{"TrackDetail", "A <select>x|give</select>"}}));
    ctrl.reset();
    EXPECT_EQ(window("QuestTrack/List/KestFormated/Select/1"), nullptr);
    EXPECT_EQ(window("QuestDialog"), nullptr);
}

} // namespace
