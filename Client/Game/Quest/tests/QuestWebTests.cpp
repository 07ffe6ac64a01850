// The quest page on a running browser: the page built from the template shows the quest's
// type, name and body, its buttons answer the server through "Kest"."doSelect", a page
// never runs a script in the client, and the page shows in the dialog.
#include "QuestTestSupport.h"

#include "GlobalDefine.h"
#include "HttpServer.h"
#include "QorTestSupport.h"
#include "WebPageTestSupport.h"

#include <cmath>

using namespace QuestTest;

namespace {

class QuestWebTest : public QuestFixture, protected WebPageTest::PageDriver {
protected:
    QuestWebTest()
    {
        WebPageTest::startBrowser(scratch.path());
        WebPageTest::addPageGroup("QuestPages", QOR_WEB_PAGES_DIR);
        // Each question waits 3 s for the probe rather than 10 s for a title, so fewer of them.
        askAttempts = 20;
        global.resourceBaseUrl = "http://127.0.0.1:9/res";
    }
    void SetUp() override
    {
        const std::string missing = WebPageTest::browserMissing();
        if (!missing.empty()) {
            GTEST_SKIP() << missing;
        }
    }
    Kest::WebPage* webPage() override { return ctrl->ui().page(); }
    void renderFrame() override
    {
        f.engine->Root().renderOneFrame();
        events->dispatchQueued();
    }
    // The value of a script expression, handed back through a method of the test's own.
    std::string ask(const std::string& expression) override
    {
        notes.clear();
        run("Probe.note(String(" + expression + "));");
        pump([&] { return !notes.empty(); }, 3000);
        return notes.empty() ? "<no answer>" : notes.back();
    }
    // A quest whose text is the quest page: the dialog and its page are made by the first
    // message, the probe bound, then the page loaded.
    void showPage(const std::string& body)
    {
        receive(quest("q", {{"Name", "Q"}}));
        ASSERT_NE(ctrl->ui().page(), nullptr);
        ctrl->ui().page()->bind(Kest::AString("Probe"), Kest::AString("note"),
                                Kest::JSDelegate([this](Kest::WebView*, const Kest::JSArray& args) {
                                    notes.push_back(args.isArray() && args.size() == 1 && args[0].isString()
                                                        ? args[0].asString()
                                                        : "<bad note>");
                                }));
        receive(quest("q", {{"Detail", "[html]Main|The Old Road|" + body}}));
    }

    QorTest::TempDir scratch{"qor-quest-web"};
    QorTest::ScopedEnv engine{"QOR_WEBENGINE", QOR_WEBENGINE_PATH};
    GlobalDefine global{Kest::AString(scratch.path())};
    std::vector<std::string> notes;
};

TEST_F(QuestWebTest, ThePageHoldsTheQuestAndItsButtonsAnswerTheServer)
{
    ASSERT_NO_FATAL_FAILURE(connectQuiet());
    ASSERT_NO_FATAL_FAILURE(
        showPage("<p id=\"text\">Walk north.</p>"
                 "<img id=\"pic\" src=\"http://download.qor.test/qor/html/road.png\"/>"
                 "<button class=\"small_btn\" id=\"give\" onclick=\"Kest.doSelect('give 1')\">"
                 "Give</button>"));
    ASSERT_EQ(askUntil("document.getElementById('qtype').textContent", "Main"), "Main");
    EXPECT_EQ(ask("document.getElementById('qname').textContent"), "The Old Road");
    EXPECT_EQ(ask("document.getElementById('text').textContent"), "Walk north.");
    EXPECT_EQ(ask("document.getElementById('pic').getAttribute('src')"), "http://127.0.0.1:9/res/road.png");
    EXPECT_EQ(ask("document.characterSet"), "UTF-8");
    EXPECT_EQ(ask("getComputedStyle(document.body).backgroundColor"), "rgb(53, 100, 104)");
    EXPECT_EQ(ask("getComputedStyle(document.getElementById('give')).width"), "130px");

    // The button: 284 with the quest and the command, nothing else.
    run("document.getElementById('give').click();");
    ASSERT_TRUE(pump([&] { return sent(QuestMessages::kChoose).size() == 1; }));
    const DynamicProperty answer = sent(QuestMessages::kChoose)[0];
    EXPECT_EQ(answer.get("1").getString(), "q");
    EXPECT_EQ(answer.get("Cmd").getString(), "give 1");
    EXPECT_EQ(answer.size(), 3u);

    // A move from the page walks.
    Recorder moves("Move");
    run("Kest.doSelect('move 10 20 Town');");
    ASSERT_TRUE(pump([&] { return moves.bags.size() == 1; }));
    EXPECT_EQ(moves.bags[0].get("wx").getDouble(), 10.0);

    // A script from the page is refused with a log line; calls with other arguments do
    // nothing.
    run("Kest.doSelect('lua os.exit()'); Kest.doSelect('give', '2'); Kest.doSelect(); Kest.doSelect(5);"
        "Kest.doSelect('after');");
    ASSERT_TRUE(pump([&] { return sent(QuestMessages::kChoose).size() == 2; }));
    EXPECT_EQ(sent(QuestMessages::kChoose)[1].get("Cmd").getString(), "after");
    EXPECT_TRUE(log.count("refused a script from the quest page: lua os.exit()") > 0);
    // The client is still running its page.
    EXPECT_EQ(ask("1 + 1"), "2");
}

TEST_F(QuestWebTest, ThePageShowsInTheDialog)
{
    ASSERT_NO_FATAL_FAILURE(showPage("<p>Body</p>"));
    ASSERT_EQ(askUntil("document.getElementById('qtype').textContent", "Main"), "Main");
    events->fireEvent("UI_OpenQuestDialog", DynamicProperty());
    ASSERT_TRUE(ctrl->ui().root()->isVisible());
    Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
    CEGUI::Window* pane = window("QuestDialog/webInfo");
    ASSERT_TRUE(pane->isVisible());
    // The page's own background near the pane's bottom-left corner, under the body.
    const auto pageShows = [&] {
        const CEGUI::Rectf area = pane->getUnclippedOuterRect().get();
        const Ogre::Image shot = screenshot("quest-page.png");
        const Ogre::ColourValue c = shot.getColourAt(static_cast<std::uint32_t>(area.left() + 20),
                                                     static_cast<std::uint32_t>(area.bottom() - 20), 0);
        return std::abs(c.r * 255 - 0x35) < 12 && std::abs(c.g * 255 - 0x64) < 12 &&
               std::abs(c.b * 255 - 0x68) < 12;
    };
    EXPECT_TRUE(pump(pageShows, 10000));
}

TEST_F(QuestWebTest, AnAddressOfTheQuestResourcesAnswersAndOtherSitesCannot)
{
    ASSERT_NO_FATAL_FAILURE(connectQuiet());
    QorTest::HttpServer resources;
    QorTest::HttpServer elsewhere;
    ASSERT_TRUE(resources.start()) << resources.lastError();
    ASSERT_TRUE(elsewhere.start()) << elsewhere.lastError();
    const auto page = [](const char* command) {
        return std::string("<html><body><script>Kest.doSelect('") + command + "');</script></body></html>";
    };
    resources.setFile("quest.html", page("from resources"));
    elsewhere.setFile("quest.html", page("from elsewhere"));
    global.resourceBaseUrl = resources.url("/files/");

    receive(quest("q", {{"Name", "Q"}, {"Detail", elsewhere.url("/files/quest.html")}}));
    EXPECT_TRUE(window("QuestDialog/webInfo")->isVisible());
    ASSERT_TRUE(pump([&] { return !elsewhere.requests().empty(); }));
    pump([] { return false; }, 1500);
    EXPECT_TRUE(sent(QuestMessages::kChoose).empty());

    receive(quest("q", {{"Detail", resources.url("/files/quest.html")}}));
    ASSERT_TRUE(pump([&] { return sent(QuestMessages::kChoose).size() == 1; }));
    EXPECT_EQ(sent(QuestMessages::kChoose)[0].get("Cmd").getString(), "from resources");
    EXPECT_EQ(sent(QuestMessages::kChoose)[0].get("1").getString(), "q");
}

} // namespace
