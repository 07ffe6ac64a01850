// The ranking page on a running browser with its own page: the server's rows as the page's
// table read back from its document, markup in names shown as text, flags and avatars only
// from safe addresses, a ladder tab clicked in the page asking the server, the social mode
// that runs through the game server, the messages that cannot be shown, and the page's
// picture in the dialog at each size.
#include "ArenaTestSupport.h"

#include "Chrome.h"
#include "GlobalDefine.h"
#include "QorTestSupport.h"
#include "WebPageTestSupport.h"

#include <OIS/OISMouse.h>

#include <cstdlib>

using namespace ArenaTest;

namespace {

class RankWebTest : public ArenaFixture, protected WebPageTest::PageDriver {
protected:
    RankWebTest()
    {
        WebPageTest::startBrowser(scratch.path());
        WebPageTest::addPageGroup("RankPages", QOR_WEB_PAGES_DIR);
    }
    void SetUp() override
    {
        const std::string missing = WebPageTest::browserMissing();
        if (!missing.empty()) {
            GTEST_SKIP() << missing;
        }
    }
    Kest::WebPage* webPage() override { return rank->page(); }
    void renderFrame() override
    {
        f.engine->Root().renderOneFrame();
        events->dispatchQueued();
    }
    const std::vector<std::string>& pageTitles() override { return rank->titles; }
    bool startRank()
    {
        rank = std::make_unique<TitledRank>(&lastDeactivated);
        return rank->page() && askUntil("typeof window.insertColumn", "function") == "function";
    }
    // Whether the dialog's picture of the page shows the marked row's colour inside its
    // first cell, left of the cell's text.
    bool markedRowShows()
    {
        const std::string box = "document.querySelector('tr.marked td').getBoundingClientRect()";
        const int x = std::atoi(ask("Math.round(" + box + ".left+2)").c_str());
        const int y = std::atoi(ask("Math.round(" + box + ".top+" + box + ".height/2)").c_str());
        render(1);
        const CEGUI::Rectf area = rank->pagePane()->getUnclippedOuterRect().get();
        const Ogre::Image shot = screenshot("rank-table.png");
        const Ogre::ColourValue c = shot.getColourAt(static_cast<std::uint32_t>(area.left() + x),
                                                     static_cast<std::uint32_t>(area.top() + y), 0);
        return x > 0 && std::abs(c.r * 255 - 0x80) < 12 && std::abs(c.g * 255 - 0x60) < 12 &&
               std::abs(c.b * 255 - 0x20) < 12;
    }
    bool ran() const
    {
        for (const std::string& title : rank->titles) {
            if (title == "ran" || title.find(":ran") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    QorTest::TempDir scratch{"qor-rank-web"};
    QorTest::ScopedEnv engine{"QOR_WEBENGINE", QOR_WEBENGINE_PATH};
    GlobalDefine global{Kest::AString(scratch.path())};
};

// Each row's cells as the page shows them: a cell's text, or its picture as
// [class src] with src empty while the picture has no address yet.
const char* const kRows = "Array.from(document.querySelectorAll('#rows tr')).map(function(tr){"
                          "return Array.from(tr.cells).map(function(td){"
                          "var i=td.querySelector('img');"
                          "return i?'['+i.className+' '+(i.getAttribute('src')||'')+']':td.textContent;"
                          "}).join('|');}).join('/')";
const char* const kMarked = "Array.from(document.querySelectorAll('#rows tr'))"
                            ".map(function(tr){return tr.className;}).join(',')";

TEST_F(RankWebTest, TheServersRowsBecomeThePagesTableAsTextAndTheLadderTabsAskTheServer)
{
    ASSERT_TRUE(startRank());
    ASSERT_NO_FATAL_FAILURE(
        connectLines(scriptPart("arena.txt", "# -- ranking --", "# -- end of ranking --")));
    openRank("ladder1", 0.0);
    ASSERT_TRUE(pump([&] { return sent(ArenaMessages::kRankRequest).size() == 1; }));
    EXPECT_EQ(sent(ArenaMessages::kRankRequest)[0].get("1").getString(), "ladder1");
    EXPECT_EQ(sent(ArenaMessages::kRankRequest)[0].get("2").getDouble(), 0.0);
    EXPECT_TRUE(rank->root()->isVisible());

    // Flags and the avatars' addresses (after convert_avatar); the flag with a script address
    // and the names that are markup show as their characters.
    EXPECT_EQ(askUntil("document.querySelectorAll('#rows tr').length", "3"), "3");
    EXPECT_EQ(ask(kRows), "1|[flag data:image/png;base64,iVBORw0KGgo=]|Iron Wolves|"
                          "[avatar https://avatars.qor.test/ann.png]|1520/"
                          "2|<img class=\"flag\" src=\"javascript:document.title='ran'\">|"
                          "<img src=x onerror=\"document.title='ran'\">|"
                          "[avatar https://avatars.qor.test/ann.png]|1400/"
                          "3||<b>Bold</b>||900");
    EXPECT_EQ(ask(kMarked), ",marked,");
    EXPECT_EQ(ask("Array.from(document.querySelectorAll('#titles th'))"
                  ".map(function(e){return e.textContent;}).join(',')"),
              "#,Flag,Group,Leader,Score");
    EXPECT_EQ(ask("document.querySelectorAll('#rows b, #rows script').length"), "0");
    EXPECT_EQ(ask("document.querySelector('.tab.selected').dataset.type"), "ladder1");
    // The table shows inside the dialog: the marked row's colour where the page puts it.
    EXPECT_TRUE(pump([&] { return markedRowShows(); }, 10000));

    // The social service through the game server: flags and avatars reach the page empty and
    // the page is not asked to convert avatars.
    global.config.set("SNSMODULE", PropertyValue("GS"));
    run("window.convertCalls=0;window.convert_avatar=(function(o){return function(){"
        "++window.convertCalls;return o.apply(this,arguments);};})(window.convert_avatar);");
    ASSERT_NO_FATAL_FAILURE(clickInPage(".tab[data-type=ladder2]"));
    ASSERT_TRUE(pump([&] { return sent(ArenaMessages::kRankRequest).size() == 2; }));
    const DynamicProperty second = sent(ArenaMessages::kRankRequest)[1];
    EXPECT_EQ(second.get("1").getString(), "ladder2");
    EXPECT_EQ(second.get("2").type(), MessageFields::Float);
    EXPECT_EQ(second.get("2").getDouble(), 0.0);
    EXPECT_EQ(askUntil(kRows, "1||Iron Wolves||40/2||Brave Few||12"), "1||Iron Wolves||40/2||Brave Few||12");
    EXPECT_EQ(ask(kMarked), "marked,");
    EXPECT_EQ(ask("window.convertCalls"), "0");
    EXPECT_EQ(ask("document.querySelector('.tab.selected').dataset.type"), "ladder2");

    // Tables without "type" or "page" are dropped; the page keeps its table.
    ASSERT_TRUE(pump([&] { return log.count("dropped message 721") == 2; }));
    EXPECT_EQ(ask(kRows), "1||Iron Wolves||40/2||Brave Few||12");
    EXPECT_FALSE(ran());
    ping();
    ASSERT_TRUE(pump([&] { return script->completedRuns() == 1; }));
    EXPECT_TRUE(script->failures().empty());
}

TEST_F(RankWebTest, ThePageAsksWithALadderAndAPageNumberAsItsScriptWouldConvertThem)
{
    ASSERT_TRUE(startRank());
    ASSERT_NO_FATAL_FAILURE(connectLines({"wait 10"}));
    // Each call, in order; those without a readable ladder or page send nothing.
    run("Rank.getClass('ladder2');"
        "Rank.getClass('ladder2', 'x');"
        "Rank.getClass({}, 1);"
        "Rank.getClass('ladder2', true);"
        "Rank.getClass('ladder2', 3);"
        "Rank.getClass(5, 2);"
        "Rank.getClass('level', '4');");
    ASSERT_TRUE(pump([&] { return sent(ArenaMessages::kRankRequest).size() == 3; }));
    ping();
    ASSERT_TRUE(pump([&] { return script->completedRuns() == 1; }));
    const std::vector<DynamicProperty> requests = sent(ArenaMessages::kRankRequest);
    ASSERT_EQ(requests.size(), 3u);
    const std::pair<const char*, double> expected[] = {{"ladder2", 3.0}, {"5", 2.0}, {"level", 4.0}};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].get("1").getString(), expected[i].first);
        EXPECT_EQ(requests[i].get("2").type(), MessageFields::Float);
        EXPECT_EQ(requests[i].get("2").getDouble(), expected[i].second);
    }
    EXPECT_EQ(log.count("ignored the page's call of getClass"), 4u);
}

// The engine hands the mouse to the focused page wherever the page's rectangle lies: the page
// keeps the focus only while its dialog is the active one. A dialog opened over it (the mail
// dialog, say) takes the clicks on its own windows, even where the page's ladder tab lies
// under them; the ranking brought to the front again takes them back.
TEST_F(RankWebTest, ThePageTakesTheMouseOnlyWhileItsDialogIsInFront)
{
    ASSERT_TRUE(startRank());
    ASSERT_NO_FATAL_FAILURE(connectLines({"wait 10"}));
    openRank("ladder1", 0.0);
    ASSERT_TRUE(pump([&] { return sent(ArenaMessages::kRankRequest).size() == 1; }));
    Kest::Chrome& chrome = Kest::Chrome::getSingleton();
    EXPECT_EQ(chrome._getActive(), rank->page());

    const std::string box = "document.querySelector('.tab[data-type=ladder2]').getBoundingClientRect()";
    const int x = std::atoi(ask("Math.round(" + box + ".left+" + box + ".width/2)").c_str());
    const int y = std::atoi(ask("Math.round(" + box + ".top+" + box + ".height/2)").c_str());
    ASSERT_GT(x, 0);
    ASSERT_GT(y, 0);
    const CEGUI::Rectf pane = rank->pagePane()->getUnclippedOuterRect().get();
    OIS::MouseState state;
    state.width = 800;
    state.height = 600;
    state.X.abs = static_cast<int>(pane.left()) + x;
    state.Y.abs = static_cast<int>(pane.top()) + y;
    const OIS::MouseEvent onTab(nullptr, state);
    Kest::Chrome::ChromeInputListener& mouse = chrome._getInputListener();
    const auto clickTab = [&] {
        mouse.mouseMoved(onTab);
        const Kest::InputResult pressed = mouse.mousePressed(onTab, OIS::MB_Left);
        mouse.mouseReleased(onTab, OIS::MB_Left);
        return pressed;
    };

    // Another dialog over the page, in front and active.
    CEGUI::Window* other = Kest::GUICompat::createWindow("Skined/FrameWindow", "MailStandIn", sheet);
    other->setArea(CEGUI::URect(CEGUI::UDim(0, pane.left()), CEGUI::UDim(0, pane.top()),
                                CEGUI::UDim(0, pane.right()), CEGUI::UDim(0, pane.bottom())));
    other->show();
    other->activate();
    EXPECT_FALSE(rank->root()->isActive());
    EXPECT_NE(chrome._getActive(), rank->page());
    EXPECT_EQ(clickTab(), Kest::InputResult::NotHandled);
    // The page would have asked at once; it has not, a second later.
    pump([] { return false; }, 1000);
    EXPECT_EQ(sent(ArenaMessages::kRankRequest).size(), 1u);

    // The ranking in front again: the same click turns the ladder.
    rank->root()->activate();
    EXPECT_EQ(chrome._getActive(), rank->page());
    EXPECT_EQ(clickTab(), Kest::InputResult::Handled);
    ASSERT_TRUE(pump([&] { return sent(ArenaMessages::kRankRequest).size() == 2; }));
    EXPECT_EQ(sent(ArenaMessages::kRankRequest)[1].get("1").getString(), "ladder2");

    // Closed, it gives up the focus.
    rank->onClose(CEGUI::EventArgs());
    EXPECT_NE(chrome._getActive(), rank->page());
    CEGUI::WindowManager::getSingleton().destroyWindow(other);
    ping();
    ASSERT_TRUE(pump([&] { return script->completedRuns() == 1; }));
}

TEST_F(RankWebTest, ThePageShowsInTheDialogAtEachSize)
{
    ASSERT_TRUE(startRank());
    openRank("ladder1", 0.0, "ForceOpen");
    ASSERT_TRUE(rank->root()->isVisible());
    CEGUI::Window* pane = rank->pagePane();
    Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
    // The page's own background, near the pane's bottom-right corner where no control stands.
    const auto pageShows = [&] {
        const CEGUI::Rectf area = pane->getUnclippedOuterRect().get();
        const Ogre::Image shot = screenshot("rank-page.png");
        const Ogre::ColourValue c = shot.getColourAt(static_cast<std::uint32_t>(area.right() - 20),
                                                     static_cast<std::uint32_t>(area.bottom() - 12), 0);
        return std::abs(c.r * 255 - 0x2a) < 12 && std::abs(c.g * 255 - 0x22) < 12 &&
               std::abs(c.b * 255 - 0x38) < 12;
    };
    EXPECT_TRUE(pump(pageShows, 10000));

    rank->root()->setSize(CEGUI::USize(CEGUI::UDim(0, 520), CEGUI::UDim(0, 380)));
    const CEGUI::Sizef size = pane->getPixelSize();
    EXPECT_EQ(rank->page()->width(), static_cast<unsigned>(size.d_width));
    EXPECT_EQ(rank->page()->height(), static_cast<unsigned>(size.d_height));
    EXPECT_TRUE(pump([&] {
        int w = 0;
        int h = 0;
        std::uint64_t serial = 0;
        rank->page()->_getWebView()->surfaceInfo(w, h, serial);
        return w == static_cast<int>(size.d_width) && h == static_cast<int>(size.d_height);
    }));
    EXPECT_EQ(rank->page()->getTexutre()->getWidth(), static_cast<std::uint32_t>(size.d_width));
    EXPECT_EQ(str(pane->getProperty("Image")), "Rank/Page/Imageset/webpage");
    EXPECT_TRUE(pump(pageShows, 10000));
}

} // namespace
