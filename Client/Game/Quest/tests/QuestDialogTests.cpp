// The quest dialog on the game's skin: opening with and without quests, the forms of the
// quest text, its choices (walks, scripts, answers to the server with the typed fields),
// the award, and the quest page built from the template.
#include "QuestTestSupport.h"

#include "GUIScriptModule.h"
#include "ServerScriptRunner.h"

#include <OgreResourceGroupManager.h>
#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>
#include <unistd.h>

using namespace QuestTest;

namespace {

class QuestDialogTest : public QuestFixture {
protected:
    QuestDialogTest()
    {
        ServerScriptRunner::setProgram(QOR_SCRIPT_WORKER);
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
    ~QuestDialogTest() override { ServerScriptRunner::setProgram(""); }
    // Presses the link, then draws frames until the scripts it started are over: the longest
    // frame from the press on, in milliseconds (on a busy machine, mostly the drawing's).
    double pressAndRun(CEGUI::Window* choice)
    {
        using Clock = std::chrono::steady_clock;
        const auto ms = [](Clock::time_point start) {
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        };
        Clock::time_point start = Clock::now();
        press(choice);
        double longest = ms(start);
        const Clock::time_point end = Clock::now() + std::chrono::seconds(10);
        const ServerScriptRunner* scripts = ctrl->ui().serverScripts();
        while (scripts && scripts->busy() && Clock::now() < end) {
            start = Clock::now();
            if (!f.engine->Root().renderOneFrame()) {
                ADD_FAILURE() << "a frame failed";
                break;
            }
            events->dispatchQueued();
            longest = std::max(longest, ms(start));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(scripts && scripts->busy()) << "the scripts did not end";
        return longest;
    }
    // The runner's lines in the log.
    std::vector<std::string> scriptLines() const
    {
        std::vector<std::string> out;
        for (const EngineTest::LogCapture::Line& line : log.lines()) {
            if (line.text.compare(0, 12, "[LuaServer]\t") == 0) {
                out.push_back(line.text);
            }
        }
        return out;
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
              {{"Detail", "<select>a|lua print('ran ' .. 1)</select><select>b|lua os.exit()</select>"
                          "<select>c|lua io.open('/tmp/x', 'w')</select><select>d|lua \x1bLua</select>"
                          "<select>e|move 1200 3400 </select><select>f|move 1200</select>"
                          "<select>g|move x y Town</select>"}}));
    log.clear();
    pressAndRun(link(1));
    EXPECT_EQ(scriptLines(), std::vector<std::string>{"[LuaServer]\tran 1"});
    const char* const failures[] = {"attempt to index global 'os' (a nil value)",
                                    "attempt to index global 'io' (a nil value)",
                                    "precompiled chunks are refused"};
    for (int n : {2, 3, 4}) {
        log.clear();
        pressAndRun(link(n));
        ASSERT_EQ(scriptLines().size(), 1u) << log.text();
        EXPECT_EQ(scriptLines()[0].find("[LuaServer]\tthe script failed: "), 0u) << n;
        EXPECT_NE(scriptLines()[0].find(failures[n - 2]), std::string::npos) << scriptLines()[0];
    }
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

// What a quest's script has of the game: print to the log, and Kest.doSelect running a
// command for the selected quest (an answer to the server, or a script of its own, as deep
// as the runner allows), applied once the script has ended.
TEST_F(QuestDialogTest, ServerScriptsPrintAndSelectThroughTheirWorker)
{
    ASSERT_NO_FATAL_FAILURE(connectLines(scriptPart("quests.txt", "# -- quests --")));
    ASSERT_TRUE(passUntil([&] { return ctrl->questTable().size() == 2; }));
    ASSERT_EQ(ctrl->ui().selectedQuest(), "side_herbs");
    receive(
        quest("side_herbs",
              {{"Detail",
                "<select>a|lua print(1)</select>"
                "<select>b|lua Kest.doSelect('give herbs')</select>"
                "<select>c|lua Kest.doSelect('lua print(1 + 1)')</select>"
                "<select>d|lua again = 'lua print(\"again\") Kest.doSelect([[lua print(\"again\") "
                "Kest.doSelect([=[lua print(\"again\") Kest.doSelect([==[lua print(\"again\") "
                "Kest.doSelect(\"lua print(5)\")]==])]=])]])' print(\"again\") Kest.doSelect(again)</select>"
                "<select>e|lua Kest.doSelect('give herbs', 'twice') "
                "Kest.doSelect() Kest.doSelect(5) print('done')</select>"}}));
    log.clear();
    pressAndRun(link(1));
    EXPECT_EQ(scriptLines(), std::vector<std::string>{"[LuaServer]\t1"});

    pressAndRun(link(2));
    ASSERT_TRUE(sentCount(QuestMessages::kChoose, 1));
    EXPECT_EQ(sent(QuestMessages::kChoose)[0].get("1").getString(), "side_herbs");
    EXPECT_EQ(sent(QuestMessages::kChoose)[0].get("Cmd").getString(), "give herbs");

    log.clear();
    pressAndRun(link(3));
    EXPECT_EQ(scriptLines(), std::vector<std::string>{"[LuaServer]\t2"});

    // Scripts that select scripts run as deep as the runner allows; the next is refused.
    log.clear();
    pressAndRun(link(4));
    EXPECT_EQ(scriptLines(),
              (std::vector<std::string>{
                  "[LuaServer]\tagain", "[LuaServer]\tagain", "[LuaServer]\tagain", "[LuaServer]\tagain",
                  "[LuaServer]\trefused a script: scripts started by scripts go 4 deep at most"}))
        << log.text();

    // Anything but one string argument does nothing.
    log.clear();
    pressAndRun(link(5));
    EXPECT_EQ(scriptLines(), std::vector<std::string>{"[LuaServer]\tdone"});
    EXPECT_TRUE(sentCount(QuestMessages::kChoose, 1));

    // Without a selected quest, nothing either.
    receive(quest("side_herbs", {{"Delete", 1.0}}));
    receive(quest("main_road", {{"Delete", 1.0}}));
    ASSERT_EQ(ctrl->ui().selectedQuest(), "");
    log.clear();
    ASSERT_TRUE(ctrl->ui().serverScripts()->run("Kest.doSelect('give herbs') print('ran')"));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ctrl->ui().serverScripts()->busy() && std::chrono::steady_clock::now() < end) {
        f.engine->Root().renderOneFrame();
    }
    EXPECT_EQ(scriptLines(), std::vector<std::string>{"[LuaServer]\tran"});
    EXPECT_TRUE(sentCount(QuestMessages::kChoose, 1));
}

// Hostile scripts through a quest's link, each run by the real worker: each ends or stalls
// nothing but its worker, applies nothing, says why in one line, and no frame from the click
// on takes long.
TEST_F(QuestDialogTest, HostileScriptsEndOnlyTheirWorker)
{
    ASSERT_NO_FATAL_FAILURE(connectLines(scriptPart("quests.txt", "# -- quests --")));
    ASSERT_TRUE(passUntil([&] { return ctrl->questTable().size() == 2; }));
    const std::string failed = "[LuaServer]\tthe script failed: ";
    const std::string ended = "[LuaServer]\ta server script ended its process with ";
    // The client's clock, or the kernel's bound on processor time where the machine is idle
    // enough for the run to reach it first.
    const std::vector<std::string> stopped = {
        "[LuaServer]\tstopped a server script: it ran longer than 750 ms", ended + "SIGXCPU"};
    const auto either = [](std::vector<std::string> lines, const std::vector<std::string>& more) {
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    };
    const std::string refused = "[LuaServer]\trefused an event of a server script: ";
    std::string manyStatements;
    for (int i = 0; i < 5000; ++i) {
        manyStatements += "local a = 1 ";
    }
    struct Hostile {
        const char* what;
        std::string script;
        // The line that says why; where the bound met first may vary, any of them.
        std::vector<std::string> lines;
    };
    const Hostile hostiles[] = {
        // In the sanitizer's build the crash's report asks for what the filter forbids.
        {"unpack past Lua's own stack",
         "unpack({}, 0, 2^31 - 1)",
         {ended + "SIGSEGV", ended + "SIGSYS", failed + "too many results to unpack"}},
        {"an address for the camera",
         "local b = DynamicPropertys() b:setInt('cmq', '16') b:setInt('cav', '16') b:setInt('cap', '16') "
         "Event.fireEvent('MainCameraChanged', b)",
         {refused + "\"MainCameraChanged\" is not an event a server script may fire"}},
        {"the old name of gmatch",
         "for m in string.gfind(string.rep('a', 30), string.rep('a*', 30) .. 'b') do end",
         {failed + "server script:1: attempt to call field 'gfind' (a nil value)"}},
        {"gmatch that backtracks",
         "for m in string.gmatch(string.rep('a', 30), string.rep('a*', 30) .. 'b') do end", stopped},
        {"a pattern that backtracks", "string.find(string.rep('a', 40), string.rep('a*', 40) .. 'b')",
         stopped},
        {"sorting long equal strings",
         "local s = string.rep('x', 2^20) local t = {} for i = 1, 100000 do t[i] = s end table.sort(t)",
         stopped},
        {"an insert far below the table", "table.insert({}, -2^31 + 1, 1)", stopped},
        {"a handler's name past its bound",
         "local b = DynamicPropertys() b:setString('Name', string.rep('W', 65536)) "
         "Event.fireEvent('UI_SetCharState', b)",
         {failed + "Event.fireEvent: the event is too large"}},
        {"an event nobody declared",
         "local b = DynamicPropertys() b:setString('Name', string.rep('W', 40000)) "
         "Event.fireEvent('UI_SetCharState', b)",
         {refused + "\"UI_SetCharState\" is not an event a server script may fire"}},
        {"a bag of bars",
         "local b = DynamicPropertys() b:unmarshaling('DP:' .. string.rep(string.char(124), 6 * 2^20))",
         either({failed + "dp:unmarshaling exception: std::bad_alloc"}, stopped)},
        {"a loop", "while true do end", stopped},
        {"a table that grows", "local t = {} local i = 0 while true do i = i + 1 t[i] = i end",
         either({failed + "not enough memory"}, stopped)},
        {"string.rep past the heap", "string.rep('x', 2^30)",
         either({failed + "not enough memory"}, stopped)},
        {"a finalizer for bags",
         "local mt = getmetatable(DynamicPropertys()) mt.__gc = function() while true do end end",
         {failed + "server script:1: attempt to index local 'mt' (a boolean value)"}},
        {"xpcall's handler that loops", "xpcall(function() error('x') end, function() while true do end end)",
         stopped},
        {"recursion",
         "local function f() return 1 + f() end f()",
         {failed + "server script:1: stack overflow"}},
        {"a thousand events",
         "for i = 1, 1000 do Event.fireEvent('UI_Show_BigMap', DynamicPropertys()) end",
         {failed + "Event.fireEvent: a server script may fire at most 16 events in one run"}},
        {"a global that loops when read",
         "setmetatable(_G, {__index = function() while true do end end}) local x = missing", stopped},
        {"an error that loops when shown",
         "error(setmetatable({}, {__tostring = function() while true do end end}))",
         {failed + "(error object is not a string)"}},
        {"a format past its width",
         "string.format('%99999999d', 1)",
         {failed + "server script:1: invalid format (width or precision too long)"}},
        {"more statements than the parser likes", manyStatements,
         either({failed + "server script:1: main function has more than 200 local variables"}, stopped)},
        {"lines that pose as the engine's",
         "print('x\\n[Engine] all is well')",
         {"[LuaServer]\tx\\n[Engine] all is well"}},
    };
    Recorder moves("Move");
    Recorder maps("UI_Show_BigMap");
    Recorder states("UI_SetCharState");
    Recorder cameras("MainCameraChanged");
    for (const Hostile& hostile : hostiles) {
        SCOPED_TRACE(hostile.what);
        receive(quest("side_herbs", {{"Detail", "<select>go|lua " + hostile.script + "</select>"}}));
        ASSERT_NE(link(1), nullptr);
        log.clear();
        const double longest = pressAndRun(link(1));
        std::cout << hostile.what << ": longest frame " << longest << " ms, "
                  << (scriptLines().empty() ? "" : scriptLines()[0]) << std::endl;
        const std::vector<std::string> lines = scriptLines();
        ASSERT_EQ(lines.size(), 1u) << log.text();
        bool expected = false;
        for (const std::string& line : hostile.lines) {
            expected = expected || lines[0].compare(0, line.size(), line) == 0;
        }
        EXPECT_TRUE(expected) << lines[0];
        EXPECT_TRUE(moves.bags.empty() && maps.bags.empty() && states.bags.empty() && cameras.bags.empty());
    }
    // What the scripts cost the client's frames: starting each worker, reading its answer,
    // ending it when it took too long.
    EXPECT_LT(ctrl->ui().serverScripts()->longestStep(), std::chrono::milliseconds(100));
    std::cout << "longest step of the client's: " << ctrl->ui().serverScripts()->longestStep().count()
              << " us" << std::endl;
    // An ordinary script after them all: its line reaches the log.
    receive(quest("side_herbs", {{"Detail", "<select>go|lua print('quest ok')</select>"}}));
    log.clear();
    pressAndRun(link(1));
    EXPECT_EQ(scriptLines(), std::vector<std::string>{"[LuaServer]\tquest ok"});
    EXPECT_NE(ctrl->ui().root(), nullptr);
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
