// The quest dialog on the game's skin: opening with and without quests, the forms of the
// quest text, its choices (walks, scripts, answers to the server with the typed fields),
// the award, and the quest page built from the template.
#include "QuestTestSupport.h"

#include "GUIScriptModule.h"
#include "ServerScriptState.h"

#include <OgreResourceGroupManager.h>
#include <lua.hpp>

#include <cstdio>
#include <fstream>
#include <unistd.h>

using namespace QuestTest;

namespace {

class QuestDialogTest : public QuestFixture {
protected:
    QuestDialogTest()
    {
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        if (!groups.resourceGroupExists("QuestPages")) {
            groups.createResourceGroup("QuestPages");
            groups.addResourceLocation(QOR_WEB_PAGES_DIR, "FileSystem", "QuestPages");
            groups.initialiseResourceGroup("QuestPages");
        }
    }
    void open(const char* key = nullptr)
    {
        DynamicProperty args;
        if (key) {
            args.set(key, PropertyValue(1.0));
        }
        events->fireEvent("UI_OpenQuestDialog", args);
    }
    static CEGUI::Window* textInfo() { return window("QuestDialog/textInfo"); }
    static CEGUI::Window* webInfo() { return window("QuestDialog/webInfo"); }
    static CEGUI::Window* link(int n)
    {
        return window("QuestDialog/textInfo/KestFormated/Select/" + std::to_string(n));
    }
    // A global of the server scripts' state, or of the GUI's.
    static std::string globalIn(lua_State* L, const char* name)
    {
        if (!L) {
            return "<no state>";
        }
        lua_getglobal(L, name);
        const char* value = lua_tostring(L, -1);
        const std::string text = value ? value : "<nil>";
        lua_pop(L, 1);
        return text;
    }
    std::string luaGlobal(const char* name) const
    {
        const ServerScriptState* state = ctrl->ui().serverScripts();
        return globalIn(state ? state->luaState() : nullptr, name);
    }
    static std::string guiGlobal(const char* name)
    {
        return globalIn(Kest::GUIManager::getSingleton().getScriptModule()->getLuaState(), name);
    }
};

TEST_F(QuestDialogTest, WithoutQuestsARedNoticeShowsInsteadOfTheDialog)
{
    Recorder notices("UI_Announce");
    open();
    ASSERT_EQ(notices.bags.size(), 1u);
    const DynamicProperty& notice = notices.bags[0];
    EXPECT_EQ(notice.get("message").getString(),
              "[font='DroidSansFallback14'][colour='FFFF3C3C']You have no quest.");
    EXPECT_EQ(notice.get("name").getString(), "");
    EXPECT_EQ(notice.get("link").getString(), "");
    EXPECT_EQ(notice.get("id").getDouble(), 0.0);
    EXPECT_EQ(notice.get("type").getString(), "System");
    ASSERT_NE(ctrl->ui().root(), nullptr);
    EXPECT_FALSE(ctrl->ui().root()->isVisible());
    EXPECT_TRUE(closeWindowStack.empty());
    // The dialog's own texts are the language's.
    EXPECT_EQ(str(ctrl->ui().root()->getText()), "Quests");
    EXPECT_EQ(str(window("QuestDialog/btDelete")->getText()), "Abandon quest");
    EXPECT_EQ(str(window("QuestDialog/labAward")->getText()), "Reward");

    // With a quest: the toggle opens, closes, and a forced close of a closed dialog stays.
    receive(quest("q", {{"Name", "Q"}}));
    struct Step {
        const char* key;
        bool visible;
    };
    const Step steps[] = {{nullptr, true},     {nullptr, false},    {"ForceClose", false},
                          {"ForceOpen", true}, {"ForceOpen", true}, {"ForceClose", false}};
    for (const Step& step : steps) {
        open(step.key);
        EXPECT_EQ(ctrl->ui().root()->isVisible(), step.visible) << (step.key ? step.key : "toggle");
    }
    EXPECT_EQ(notices.bags.size(), 1u);
    // Visible but not active: brought back, unless it was the window deactivated last.
    open("ForceOpen");
    ctrl->ui().root()->deactivate();
    open();
    EXPECT_TRUE(ctrl->ui().root()->isVisible());
    ctrl->ui().root()->deactivate();
    lastDeactivated = "QuestDialog";
    open();
    EXPECT_FALSE(ctrl->ui().root()->isVisible());
}

TEST_F(QuestDialogTest, ChoicesWalkRunScriptsOrAnswerTheServerWithTheTypedFields)
{
    ASSERT_NO_FATAL_FAILURE(connectLines(scriptPart("quests.txt", "# -- quests --")));
    ASSERT_TRUE(passUntil([&] { return ctrl->questTable().size() == 2; }));
    ASSERT_EQ(ctrl->ui().selectedQuest(), "side_herbs");
    EXPECT_TRUE(textInfo()->isVisible());
    EXPECT_FALSE(webInfo()->isVisible());
    EXPECT_EQ(str(window("QuestDialog/textAward")->getText()), "50 gold");

    // Typed into the field, then the server's choice: 284 with the quest, the command and
    // the field under its own key.
    CEGUI::Window* field = window("QuestDialog/textInfo/KestFormated/Input/1");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(str(field->getText()), "five");
    field->setText("seven");
    press(link(1));
    ASSERT_TRUE(sentCount(QuestMessages::kChoose, 1));
    const DynamicProperty answer = sent(QuestMessages::kChoose)[0];
    EXPECT_EQ(answer.get("1").getString(), "side_herbs");
    EXPECT_EQ(answer.get("Cmd").getString(), "give herbs");
    EXPECT_EQ(answer.get("answer").getString(), "seven");
    EXPECT_FALSE(answer.isExist("LuaFile"));
    EXPECT_EQ(answer.size(), 4u);

    // A refreshed quest with the same text keeps what was typed.
    receive(quest("side_herbs", {{"Award", "60 gold"}}));
    EXPECT_EQ(window("QuestDialog/textInfo/KestFormated/Input/1"), field);
    EXPECT_EQ(str(field->getText()), "seven");
    EXPECT_EQ(str(window("QuestDialog/textAward")->getText()), "60 gold");

    // The walk.
    Recorder moves("Move");
    press(link(2));
    ASSERT_EQ(moves.bags.size(), 1u);
    EXPECT_EQ(moves.bags[0].get("wx").getDouble(), 1200.0);
    EXPECT_EQ(moves.bags[0].get("wy").getDouble(), 3400.0);
    EXPECT_EQ(moves.bags[0].size(), 2u);

    // The forms of the other commands, in a new text of the same quest.
    receive(
        quest("side_herbs",
              {{"Detail", "<select>a|lua questProbe = 'ran ' .. 1</select><select>b|lua os.exit()</select>"
                          "<select>c|lua io.open('/tmp/x', 'w')</select><select>d|lua \x1bLua</select>"
                          "<select>e|move 1200 3400 </select><select>f|move 1200</select>"
                          "<select>g|move x y Town</select>"}}));
    press(link(1));
    EXPECT_EQ(luaGlobal("questProbe"), "ran 1");
    // In the server scripts' own state, not the GUI's.
    EXPECT_EQ(guiGlobal("questProbe"), "<nil>");
    for (int n : {2, 3, 4}) {
        log.clear();
        press(link(n));
        EXPECT_TRUE(log.count("the quest's script failed") > 0) << n;
    }
    EXPECT_TRUE(log.count("precompiled chunks are refused") > 0);
    press(link(5));
    press(link(7));
    EXPECT_TRUE(log.count("ignored a move to a place that is no position: move x y Town") > 0);
    EXPECT_EQ(moves.bags.size(), 1u);
    press(link(6));
    ASSERT_TRUE(sentCount(QuestMessages::kChoose, 2));
    EXPECT_EQ(sent(QuestMessages::kChoose)[1].get("Cmd").getString(), "move 1200");
    // The client is still here to say so.
    EXPECT_NE(ctrl->ui().root(), nullptr);
}

// A quest text's script reaches none of CEGUI's bindings (so no file), and one that loops is
// stopped while the game goes on.
TEST_F(QuestDialogTest, ScriptChoicesWriteNoFileAndLoopsAreStopped)
{
    ASSERT_NO_FATAL_FAILURE(connectLines(scriptPart("quests.txt", "# -- quests --")));
    ASSERT_TRUE(passUntil([&] { return ctrl->questTable().size() == 2; }));
    const std::string target = "/tmp/qor-quest-saved-layout-" + std::to_string(::getpid()) + ".txt";
    std::remove(target.c_str());
    receive(quest("side_herbs",
                  {{"Detail", "<select>a|lua local w = CEGUI.System:getSingleton():getDefaultGUIContext()"
                              ":getRootWindow() CEGUI.WindowManager:getSingleton():saveLayoutToFile(w, '" +
                                  target +
                                  "')</select><select>b|lua while true do end</select>"
                                  "<select>c|lua questProbe = 'after'</select>"}}));
    log.clear();
    press(link(1));
    EXPECT_FALSE(std::ifstream(target).good()) << target;
    EXPECT_TRUE(log.count("the quest's script failed") > 0);
    EXPECT_TRUE(log.count("attempt to index global 'CEGUI' (a nil value)") > 0) << log.text();
    log.clear();
    press(link(2));
    EXPECT_EQ(log.count("[LuaServer]\tstopped a script: it ran "), 1u) << log.text();
    EXPECT_TRUE(log.count("the quest's script failed") > 0);
    press(link(3));
    EXPECT_EQ(luaGlobal("questProbe"), "after");
    EXPECT_NE(ctrl->ui().root(), nullptr);
}

// What a quest's script has of the game: print to the log, and Kest.doSelect running a
// command for the selected quest (an answer to the server, or a script of its own, as deep
// as the state allows).
TEST_F(QuestDialogTest, ServerScriptsPrintAndSelectThroughTheirOwnState)
{
    ASSERT_NO_FATAL_FAILURE(connectLines(scriptPart("quests.txt", "# -- quests --")));
    ASSERT_TRUE(passUntil([&] { return ctrl->questTable().size() == 2; }));
    ASSERT_EQ(ctrl->ui().selectedQuest(), "side_herbs");
    receive(quest("side_herbs", {{"Detail", "<select>a|lua print(1)</select>"
                                            "<select>b|lua Kest.doSelect('give herbs')</select>"
                                            "<select>c|lua Kest.doSelect('lua nested = 1 + 1')</select>"
                                            "<select>d|lua depth = 0 function again() depth = depth + 1 "
                                            "Kest.doSelect('lua again()') end again()</select>"
                                            "<select>e|lua Kest.doSelect('give herbs', 'twice') "
                                            "Kest.doSelect() Kest.doSelect(5) done = 'yes'</select>"}}));
    log.clear();
    press(link(1));
    EXPECT_EQ(log.count("[LuaServer]\t1"), 1u) << log.text();

    press(link(2));
    ASSERT_TRUE(sentCount(QuestMessages::kChoose, 1));
    EXPECT_EQ(sent(QuestMessages::kChoose)[0].get("1").getString(), "side_herbs");
    EXPECT_EQ(sent(QuestMessages::kChoose)[0].get("Cmd").getString(), "give herbs");

    press(link(3));
    EXPECT_EQ(luaGlobal("nested"), "2");

    // A script that selects itself again runs as deep as the state allows, then is refused.
    log.clear();
    press(link(4));
    EXPECT_EQ(luaGlobal("depth"), std::to_string(ServerScriptState::kNesting));
    EXPECT_EQ(log.count("refused a script: scripts started by scripts go 4 deep at most"), 1u) << log.text();

    // Anything but one string argument does nothing.
    press(link(5));
    EXPECT_EQ(luaGlobal("done"), "yes");
    EXPECT_TRUE(sentCount(QuestMessages::kChoose, 1));

    // Without a selected quest, nothing either.
    receive(quest("side_herbs", {{"Delete", 1.0}}));
    receive(quest("main_road", {{"Delete", 1.0}}));
    ASSERT_EQ(ctrl->ui().selectedQuest(), "");
    ASSERT_TRUE(ctrl->ui().serverScripts()->run("Kest.doSelect('give herbs') after = 'ran'"));
    EXPECT_EQ(luaGlobal("after"), "ran");
    EXPECT_TRUE(sentCount(QuestMessages::kChoose, 1));
}

TEST_F(QuestDialogTest, DetailsShowAsTextPageOrAddressAndLocalFilesAreRefused)
{
    receive(quest("q", {{"Name", "Q"}}));
    ASSERT_EQ(ctrl->ui().selectedQuest(), "q");
    // Without a text yet: loading.
    EXPECT_EQ(str(textInfo()->getText()), "Loading...");

    receive(quest("q", {{"Detail", "[html]Main|The Road|<button class=\"small_btn\">Go</button>"}}));
    EXPECT_FALSE(textInfo()->isVisible());
    EXPECT_TRUE(webInfo()->isVisible());
    const std::string& page = ctrl->ui().shownHtml();
    EXPECT_EQ(page.compare(0, 3, "\xEF\xBB\xBF"), 0);
    EXPECT_NE(page.find("<span class=\"qtype\" id=\"qtype\">Main</span>"), std::string::npos);
    EXPECT_NE(page.find("<span class=\"qname\" id=\"qname\">The Road</span>"), std::string::npos);
    EXPECT_NE(page.find("<div class=\"info\" id=\"info\"><button class=\"small_btn\">Go</button></div>"),
              std::string::npos);
    EXPECT_EQ(page.find("<!--QUEST_"), std::string::npos);

    log.clear();
    receive(quest("q", {{"Detail", "file:///etc/passwd"}}));
    EXPECT_TRUE(log.count("refused to show the local address file:///etc/passwd") > 0);
    EXPECT_TRUE(textInfo()->isVisible());
    EXPECT_FALSE(webInfo()->isVisible());
    EXPECT_EQ(str(textInfo()->getText()), "");

    receive(quest("q", {{"Detail", "http://127.0.0.1:1/quest.html"}}));
    EXPECT_FALSE(textInfo()->isVisible());
    EXPECT_TRUE(webInfo()->isVisible());

    receive(quest("q", {{"Detail", "Plain [colour='FFFF0000']words"}}));
    EXPECT_TRUE(textInfo()->isVisible());
    EXPECT_FALSE(webInfo()->isVisible());
    EXPECT_EQ(str(textInfo()->getText()), "Plain [colour='FFFF0000']words");

    // A second quest, and the shown one deleted: its text goes, the other stays listed.
    receive(quest("r", {{"Name", "R"}, {"Detail", "R's text"}}));
    EXPECT_EQ(ctrl->ui().selectedQuest(), "q");
    receive(quest("q", {{"Delete", 1.0}}));
    EXPECT_EQ(ctrl->ui().selectedQuest(), "");
    EXPECT_EQ(str(textInfo()->getText()), "");
    ASSERT_NE(item("r"), nullptr);
    item("r")->setSelected(true);
    EXPECT_EQ(str(textInfo()->getText()), "R's text");
}

} // namespace
