// The browser's tab pages on a running browser with local pages: payment pages go to the
// player's own web browser (a recording opener on the PATH) before anything of them is
// shown; look-alikes stay in the tab.
#include "UITestSupport.h"

#include "Chromate.h"
#include "Chrome.h"
#include "GlobalDefine.h"
#include "HttpServer.h"
#include "QorTestSupport.h"
#include "Vizizozuve.h"

#include <sys/stat.h>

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
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$0.log\"\n";
        chmod(opener.c_str(), 0755);
        chrome().init("QorGame", "en-US", scratch.path() + "/cache/web/", Kest::AString());
        server.setFile("a.html", "<title>a</title><body style='background:#0000ff'></body>");
        started = server.start();
        global.config.set("PassportHost", PropertyValue("127.0.0.1:" + std::to_string(server.port())));
    }
    ~BrowserWebTest() override { browser.reset(); }
    void SetUp() override
    {
        ASSERT_TRUE(started) << server.lastError();
        if (!chrome()._getCore()->isRunning()) {
            GTEST_SKIP() << "no browser: " << chrome()._getCore()->failureReason();
        }
    }
    static Kest::Chrome& chrome() { return Kest::Chrome::getSingleton(); }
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
    std::string opened() const
    {
        std::ifstream in(scratch.path() + "/xdg-open.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    QorTest::TempDir scratch{"qor-browser-web"};
    QorTest::ScopedEnv engine{"QOR_WEBENGINE", QOR_WEBENGINE_PATH};
    QorTest::ScopedEnv path{"PATH", (scratch.path() + ":" + std::getenv("PATH")).c_str()};
    QorTest::HttpServer server;
    bool started = false;
    GlobalDefine global{Kest::AString(scratch.path())};
    std::unique_ptr<Vizizozuve> browser = std::make_unique<Vizizozuve>(Kest::AString("Vizizozuve"));
};

TEST_F(BrowserWebTest, PaymentPagesGoToThePlayersBrowserAndLookAlikesStayInTheTab)
{
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const std::string lookAlike = server.url("/files/a.html?b=://" + host + "/pay");
    browser->showMainPage(true);
    browser->openPage(Kest::AString("Main"), Kest::AString(lookAlike), false, "main");
    Chromate* tab = browser->pages["main"].get();
    ASSERT_TRUE(runUntil([&] { return tab->loaded && tab->getURL() == lookAlike; }));
    EXPECT_EQ(std::wstring(tab->getTitle()), L"a");

    const std::string payment = server.url("/pay/x");
    browser->openPage(Kest::AString("Main"), Kest::AString(payment), false, "main");
    ASSERT_TRUE(
        runUntil([&] { return tab->getURL().compare(0, 22, "data:text/html;base64,") == 0 && tab->loaded; }));
    ASSERT_TRUE(runUntil([&] { return !opened().empty(); }, 5000));
    runUntil([] { return false; }, 500);
    EXPECT_EQ(opened(), payment + "\n");

    // Opening it again is a new request of the player's: handed over again.
    browser->openPage(Kest::AString("Main"), Kest::AString(payment), false, "main");
    ASSERT_TRUE(runUntil([&] { return opened() == payment + "\n" + payment + "\n"; }, 5000));
}

} // namespace
