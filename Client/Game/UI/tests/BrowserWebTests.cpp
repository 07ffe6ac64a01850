// The browser's tab pages on a running browser with local pages: payment pages go to the
// player's own web browser (a recording opener on the PATH) before anything of them is
// shown; look-alikes stay in the tab.
#include "UITestSupport.h"

#include "Chromate.h"
#include "Chrome.h"
#include "DynamicProperty.h"
#include "EventManager.h"
#include "GlobalDefine.h"
#include "HttpServer.h"
#include "LocalizedText.h"
#include "QorTestSupport.h"
#include "Vizizozuve.h"

#include <OISMouse.h>
#include <OgreOverlay.h>
#include <OgreOverlayManager.h>
#include <OgrePanelOverlayElement.h>
#include <OgrePass.h>
#include <OgreTechnique.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace UITest;

namespace {

class BrowserWebTest : public UIFixture {
protected:
    BrowserWebTest()
    {
        std::filesystem::create_directories(scratch.path() + "/cache/web");
        const std::string opener = scratch.path() + "/xdg-open";
        // The script appends its first argument and a newline to a log named after itself, so each
        // handed-over address becomes one line of xdg-open.log in the scratch folder. The
        // temporary stream closes at the end of this statement, so the script is complete before
        // anything can run it.
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$0.log\"\n";
        // A file made by ofstream is not executable, and a PATH lookup would pass over it without
        // this.
        chmod(opener.c_str(), 0755);
        // Members are constructed before this body runs, so the changed PATH and QOR_WEBENGINE are
        // already in place when the engine starts.
        chrome().init("QorGame", "en-US", scratch.path() + "/cache/web/", Kest::AString());
        server.setFile("a.html", "<title>a</title><body style='background:#0000ff'></body>");
        started = server.start();
        // Makes the test server the passport, port included: its addresses under /pay count as
        // payment pages, while those under /files/ stay ordinary ones.
        global.config.set("PassportServer", PropertyValue("127.0.0.1:" + std::to_string(server.port())));
    }
    ~BrowserWebTest() override { browser.reset(); }
    void SetUp() override
    {
        // The constructor only stores the result of start(), because a fatal assertion or a skip
        // has to happen in SetUp to keep the test body from running.
        ASSERT_TRUE(started) << server.lastError();
        if (!chrome()._getCore()->isRunning()) {
            // A machine where the engine does not run skips these tests instead of failing them.
            GTEST_SKIP() << "no browser: " << chrome()._getCore()->failureReason();
        }
    }
    static Kest::Chrome& chrome() { return Kest::Chrome::getSingleton(); }
    // Each round updates the browser, renders one frame and only then asks done(), so the
    // condition sees fresh state. Returns false once ms has passed. A predicate that is never true
    // turns this into a fixed wait during which the browser keeps working.
    template <typename Pred> bool runUntil(Pred done, int ms = 15000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            chrome().Update();
            f.engine->Root().renderOneFrame();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Gives the whole log, one address per line in the order opened, or an empty string while the
    // opener has not run and the file does not exist.
    std::string opened() const
    {
        std::ifstream in(scratch.path() + "/xdg-open.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Has to stay declared before path and global, whose initialisers use its folder.
    QorTest::TempDir scratch{"qor-browser-web"};
    QorTest::ScopedEnv engine{"QOR_WEBENGINE", QOR_WEBENGINE_PATH};
    // The scratch folder comes first, so a lookup of xdg-open finds the recording script before
    // any installed one; the rest of PATH stays usable.
    QorTest::ScopedEnv path{"PATH", (scratch.path() + ":" + std::getenv("PATH")).c_str()};
    QorTest::HttpServer server;
    bool started = false;
    GlobalDefine global{Kest::AString(scratch.path())};
    std::unique_ptr<Vizizozuve> browser = std::make_unique<Vizizozuve>(Kest::AString("Vizizozuve"));
};

TEST_F(BrowserWebTest, PaymentPagesGoToThePlayersBrowserAndLookAlikesStayInTheTab)
{
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    // The query holds "://" + host + "/pay", which a plain text search would take for the payment
    // page, but the path is /files/a.html.
    const std::string lookAlike = server.url("/files/a.html?b=://" + host + "/pay");
    browser->showMainPage(true);
    browser->openPage(Kest::AString("Main"), Kest::AString(lookAlike), false, "main");
    // The test keeps this pointer across later openPage calls, so it relies on the name "main"
    // reusing the same page object.
    Chromate* tab = browser->pages["main"].get();
    ASSERT_TRUE(runUntil([&] { return tab->loaded && tab->getURL() == lookAlike; }));
    EXPECT_EQ(std::wstring(tab->getTitle()), L"a");

    const std::string payment = server.url("/pay/x");
    browser->openPage(Kest::AString("Main"), Kest::AString(payment), false, "main");
    // 22 is the length of "data:text/html;base64,". The tab ends on a generated page of its own
    // instead of the payment address.
    ASSERT_TRUE(
        runUntil([&] { return tab->getURL().compare(0, 22, "data:text/html;base64,") == 0 && tab->loaded; }));
    // The opener is a separate process, so its line may arrive after the tab has already changed.
    ASSERT_TRUE(runUntil([&] { return !opened().empty(); }, 5000));
    // Keeps pumping for half a second so that a second, unwanted hand-over would show in the exact
    // comparison below.
    runUntil([] { return false; }, 500);
    EXPECT_EQ(opened(), payment + "\n");

    // Opening it again is a new request of the player's: handed over again.
    browser->openPage(Kest::AString("Main"), Kest::AString(payment), false, "main");
    ASSERT_TRUE(runUntil([&] { return opened() == payment + "\n" + payment + "\n"; }, 5000));
}

TEST_F(BrowserWebTest, ALiveTabShowsItsPageTakesClicksAtItsCornerAndFollowsLoading)
{
    // The page paints itself blue and names in its title where the mouse went down; a
    // second page keeps loading until the test lets it finish.
    server.setFile("click.html", "<title>ready</title><body style='margin:0;background:#0000ff'><script>"
                                 "document.addEventListener('mousedown',function(e){"
                                 "document.title=e.clientX+','+e.clientY;});</script></body>");
    browser->showMainPage(true);
    browser->openPage(Kest::AString("Main"), Kest::AString(server.url("/files/click.html")), false, "main");
    Chromate* tab = browser->pages["main"].get();
    // One button serves both states; its normal image tells which, for example
    // "qorDefaultSpec/ReloadNormal" once loading is over.
    const auto stopShows = [&](const char* kind) {
        return str(browser->stopButton->getProperty("NormalImage")) ==
               std::string("qorDefaultSpec/") + kind + "Normal";
    };
    ASSERT_TRUE(runUntil([&] { return tab->loaded && tab->getTitle() == L"ready"; }));
    EXPECT_TRUE(stopShows("Reload"));

    // The page's colours inside the tab's picture window.
    CEGUI::Window* image = window("Vizizozuve/Tabs/StaticImg_main");
    ASSERT_NE(image, nullptr);
    const CEGUI::Rectf area = image->getUnclippedOuterRect().get();
    const int cx = static_cast<int>((area.left() + area.right()) / 2);
    const int cy = static_cast<int>((area.top() + area.bottom()) / 2);
    Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
    // Samples the centre pixel, with some tolerance around pure blue (0, 0, 1). It is polled
    // because a page can count as loaded before its picture reaches the screen.
    const auto blue = [&] {
        const Ogre::Image shot = screenshot("browser-tab.png");
        const Ogre::ColourValue c =
            shot.getColourAt(static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(cy), 0);
        return c.b > 0.9f && c.r < 0.1f && c.g < 0.1f;
    };
    EXPECT_TRUE(runUntil(blue, 10000));

    // A press at the picture window's top-left pixel lands on the page's (0, 0).
    tab->page->focus();
    OIS::MouseState state;
    state.X.abs = static_cast<int>(area.left());
    state.Y.abs = static_cast<int>(area.top());
    const OIS::MouseEvent at(nullptr, state);
    Kest::Chrome::ChromeInputListener& input = chrome()._getInputListener();
    input.mouseMoved(at);
    input.mousePressed(at, OIS::MB_Left);
    input.mouseReleased(at, OIS::MB_Left);
    EXPECT_TRUE(runUntil([&] { return tab->getTitle() == L"0,0"; }));

    // Loading shows stop while a picture of the page is held back by a peer that takes the
    // connection and never answers, and reload once that peer goes away.
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at zero, so the system picks a free one; getsockname reads it back for the
    // picture's address.
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Nothing ever calls accept: the system completes the connection from the backlog, and the
    // request then waits unanswered.
    ASSERT_EQ(listen(silent, 4), 0);
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    server.setFile("slow.html", "<title>slow</title><img src='http://127.0.0.1:" +
                                    std::to_string(ntohs(address.sin_port)) + "/held.png'>");
    tab->load(Kest::AString(server.url("/files/slow.html")), false);
    // The title is known before the picture arrives, so it shows that the new page is in place
    // while loading is still unfinished.
    EXPECT_TRUE(runUntil([&] { return tab->getTitle() == L"slow"; }));
    EXPECT_FALSE(tab->loaded);
    EXPECT_TRUE(stopShows("Stop"));
    // Closing the listener drops the waiting connection, so the picture fails and the page can
    // finish loading.
    close(silent);
    ASSERT_TRUE(runUntil([&] { return tab->loaded; }));
    EXPECT_TRUE(stopShows("Reload"));
}

TEST_F(BrowserWebTest, PagesHandOverOneWebDownloadAndOnlyWebPopups)
{
    server.setFile("setup.bin", "file");
    const std::string download = server.url("/files/setup.bin");
    // Two downloads of the web address and one of a data address, then three new windows of
    // which only the web one is followed.
    server.setFile("hostile.html",
                   "<title>hostile</title><script>function get(u){var a=document.createElement('a');"
                   "a.href=u;a.download='x.bin';document.body.appendChild(a);a.click();}"
                   "window.onload=function(){get('" +
                       download + "');get('" + download +
                       "');get('data:text/plain,x');"
                       "setTimeout(function(){window.open('javascript:document.title=\\'ran\\'');"
                       "window.open('data:text/html,<title>data</title>');"
                       "window.open('" +
                       server.url("/files/a.html") + "');},500);};</script>");
    browser->showMainPage(true);
    browser->openPage(Kest::AString("Main"), Kest::AString(server.url("/files/hostile.html")), false, "main");
    Chromate* tab = browser->pages["main"].get();
    // The web popup is opened last and replaces the page in this same tab. The page's 500 ms timer
    // lets the download clicks go first.
    ASSERT_TRUE(runUntil([&] { return tab->loaded && tab->getURL() == server.url("/files/a.html"); }));
    runUntil([] { return false; }, 500);
    // Two clicks on the same web download leave one line, and the data download leaves none.
    EXPECT_EQ(opened(), download + "\n");
    // Had one of the other popups taken effect, the title could read "ran" or "data".
    EXPECT_EQ(std::wstring(tab->getTitle()), L"a");
}

TEST_F(BrowserWebTest, ACrashedPageIsAnnouncedAndStaysInItsTab)
{
    // Collects the arguments of each UI_Announce event. It subscribes on construction, so it must
    // exist before the crash is provoked.
    struct Announcements : SafeSubscriber {
        Announcements() { subscribeEvent("UI_Announce", &Announcements::onAnnounce); }
        int onAnnounce(const std::string&, const DynamicProperty& args)
        {
            got.push_back(args);
            return 0;
        }
        std::vector<DynamicProperty> got;
    } announcements;
    std::vector<DynamicProperty>& announced = announcements.got;
    browser->showMainPage(true);
    browser->openPage(Kest::AString("Main"), Kest::AString(server.url("/files/a.html")), false, "main");
    Chromate* tab = browser->pages["main"].get();
    ASSERT_TRUE(runUntil([&] { return tab->loaded; }));
    // Chromium's built-in address that kills the page's renderer process; the wait above makes
    // sure a working page was there first.
    tab->load(Kest::AString("chrome://crash"), false);
    ASSERT_TRUE(runUntil([&] { return !announced.empty(); }));
    ASSERT_EQ(announced.size(), 1u);
    const DynamicProperty& a = announced[0];
    // The colour is written alpha first: FF opaque, FF red, 3C green and 3C blue, a light red.
    EXPECT_EQ(a.get("message").getString(), "[font='DroidSansFallback14'][colour='FFFF3C3C']" +
                                                getText("UI_VIZIZOZUVE_CRASHPAGE").toUtf8());
    EXPECT_EQ(a.get("type").getString(), "System");
    EXPECT_EQ(a.get("id").type(), 2);
    EXPECT_EQ(a.get("id").getDouble(), 0.0);
    EXPECT_EQ(a.get("name").getString(), "");
    EXPECT_EQ(a.get("link").getString(), "");
    // count() only looks, whereas pages["main"] would create a missing entry and hide a lost tab.
    EXPECT_EQ(browser->pages.count("main"), 1u);
}

} // namespace
