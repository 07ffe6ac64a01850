// The in-game browser's window on the real skin, with the engine's web pages but no
// browser started behind them (pages stay blank): tabs by key, the close rules, the title-bar
// toggle, the stop/reload pictures and the picture each tab is shown through.
#include "UITestSupport.h"

#include "CEGUIWebPage.h"
#include "Chromate.h"
#include "Chrome.h"
#include "GlobalDefine.h"
#include "NoticeMsg.h"
#include "QorTestSupport.h"
#include "Vizizozuve.h"

using namespace UITest;

namespace {

class BrowserTest : public UIFixture {
protected:
    ~BrowserTest() override { browser.reset(); }

    CEGUI::TabControl* tabs() const { return static_cast<CEGUI::TabControl*>(window("Vizizozuve/Tabs")); }
    std::string selectedKey() const
    {
        Chromate* current = browser->getCurrentPage();
        return current ? current->getKey() : std::string("-");
    }
    static void click(const std::string& name)
    {
        CEGUI::Window* button = window(name);
        ASSERT_NE(button, nullptr) << name;
        CEGUI::WindowEventArgs args(button);
        button->fireEvent(CEGUI::PushButton::EventClicked, args, CEGUI::PushButton::EventNamespace);
    }

    std::unique_ptr<Vizizozuve> browser = std::make_unique<Vizizozuve>(Kest::AString("Vizizozuve"));
};

TEST_F(BrowserTest, ShowingTogglesOnlyWithoutForceAndOpensTheMainPageOnce)
{
    browser->createWindow();
    ASSERT_NE(browser->window, nullptr);
    EXPECT_FALSE(browser->window->isVisible());
    EXPECT_EQ(browser->window->getParent(), sheet);
    EXPECT_EQ(browser->window->getProperty("TitleWidth"),
              CEGUI::PropertyHelper<float>::toString(browser->window->getPixelSize().d_width - 50.0f));

    browser->showMainPage(false);
    EXPECT_TRUE(browser->window->isVisible());
    ASSERT_EQ(browser->pages.size(), 1u);
    EXPECT_EQ(selectedKey(), "main");
    EXPECT_EQ(str(tabs()->getTabContentsAtIndex(0)->getText()), "Home");
    // Escape finds it: once on activation, and twice more as it shows.
    EXPECT_EQ(std::count(closeWindowStack.begin(), closeWindowStack.end(), browser->window->getName()), 3);

    browser->showMainPage(true);
    EXPECT_TRUE(browser->window->isVisible());
    browser->showMainPage(false);
    EXPECT_FALSE(browser->window->isVisible());
    // Hiding keeps the tabs.
    EXPECT_EQ(browser->pages.size(), 1u);
    render();
}

// The main page is the command line's, else the root of the passport server that the
// login screen signs on at, over plain http.
TEST_F(BrowserTest, TheMainPageIsTheCommandLinesElseThePassportServersRoot)
{
    QorTest::TempDir scratch{"qor-browser-main"};
    GlobalDefine global{Kest::AString(scratch.path() + "/")};
    struct Case {
        const char* server; // the setting "PassportServer"; none when null
        std::string commandLine;
        std::string mainPage;
    };
    const Case cases[] = {
        {nullptr, "", "http://passport.qor.local/"},
        {"", "", "http://passport.qor.local/"},
        {"127.0.0.1:8443", "", "http://127.0.0.1:8443/"},
        {"pp.test", "", "http://pp.test/"},
        {"127.0.0.1:8443", "about:blank", "about:blank"},
        {nullptr, "http://127.0.0.1:1/home.html", "http://127.0.0.1:1/home.html"},
    };
    for (const Case& c : cases) {
        global.config.remove(Vizizozuve::kPassportServerSetting);
        if (c.server) {
            global.config.set(Vizizozuve::kPassportServerSetting, PropertyValue(std::string(c.server)));
        }
        global.browserMainPage = c.commandLine;
        browser->closeAll();
        browser->showMainPage(false);
        ASSERT_EQ(browser->pages.count("main"), 1u);
        EXPECT_EQ(browser->pages["main"]->getURL(), c.mainPage) << (c.server ? c.server : "no server");
        EXPECT_EQ(Vizizozuve::mainAddress(), c.mainPage);
    }
    render();
}

// The game makes its browser while the login screen's sheet is up, and that sheet goes with
// the login screen: the window shows on the sheet of the moment, and the toggle follows it.
TEST_F(BrowserTest, AWindowMadeOnASheetThatWentShowsOnTheSheetOfNow)
{
    CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
    CEGUI::Window* login = windows.createWindow("DefaultWindow", "LoginSheet");
    Kest::GUICompat::context().setRootWindow(login);
    browser->createWindow();
    ASSERT_EQ(browser->window->getParent(), login);
    Kest::GUICompat::context().setRootWindow(sheet);
    windows.destroyWindow(login);
    ASSERT_EQ(browser->window->getParent(), nullptr);

    browser->showMainPage(false);
    EXPECT_EQ(browser->window->getParent(), sheet);
    EXPECT_TRUE(browser->window->isEffectiveVisible());
    browser->showMainPage(false);
    EXPECT_FALSE(browser->window->isEffectiveVisible());
    browser->showMainPage(true);
    EXPECT_TRUE(browser->window->isEffectiveVisible());
    EXPECT_EQ(sheet->getChildCount(), 1u);
    render();
}

TEST_F(BrowserTest, ASecondAddressUnderAKeyReusesItsTabAndTheCloseRulesHold)
{
    browser->createWindow();
    browser->openPage(Kest::AString("Help"), Kest::AString("http://127.0.0.1:1/a"), false, "wiki");
    browser->openPage(Kest::AString("Other title"), Kest::AString("http://127.0.0.1:1/b"), false, "wiki");
    ASSERT_EQ(tabs()->getTabCount(), 1u);
    EXPECT_EQ(str(tabs()->getTabContentsAtIndex(0)->getText()), "Help");
    // Opening neither shows the window nor selects a tab it did not have to.
    EXPECT_FALSE(browser->window->isVisible());

    browser->openPage(Kest::AString("Store"), Kest::AString("asset://x"), true, "Other");
    browser->openPage(Kest::AString("Home"), Kest::AString("http://127.0.0.1:1/"), false, "main");
    browser->showMainPage(true);
    browser->pages["main"]->select();
    EXPECT_EQ(selectedKey(), "main");

    // Closing a tab that is not the last selects the first tab, not a neighbour.
    click("Vizizozuve/CloseTabBtn");
    EXPECT_EQ(browser->pages.count("main"), 0u);
    EXPECT_EQ(tabs()->getSelectedTabIndex(), 0u);
    EXPECT_EQ(selectedKey(), str(Kest::GUICompat::fullName(tabs()->getTabContentsAtIndex(0))).substr(21));
    // The closed tab's page no longer hears its browser, though the engine frees it later.
    Kest::WebPage* left = Kest::Chrome::getSingleton().getPage("Vizizozuve_page_main");
    ASSERT_NE(left, nullptr);
    EXPECT_TRUE(left->isDestroyMarked());
    EXPECT_EQ(left->getViewListener(), nullptr);

    EXPECT_TRUE(window("Vizizozuve/CloseTabBtn")->isVisible());
    click("Vizizozuve/CloseTabBtn");
    EXPECT_TRUE(browser->window->isVisible());
    // One tab left: its close button steps aside, leaving the frame's own as the one way to
    // close; a tab opened again brings it back.
    EXPECT_FALSE(window("Vizizozuve/CloseTabBtn")->isVisible());
    // The address reaches over the button's place.
    EXPECT_GT(window("Vizizozuve/URLBox")->getUnclippedOuterRect().get().right(),
              window("Vizizozuve/CloseTabBtn")->getUnclippedOuterRect().get().right() - 1.0f);
    browser->openPage(Kest::AString("Home"), Kest::AString("http://127.0.0.1:1/"), false, "main");
    EXPECT_TRUE(window("Vizizozuve/CloseTabBtn")->isVisible());
    EXPECT_LT(window("Vizizozuve/URLBox")->getUnclippedOuterRect().get().right(),
              window("Vizizozuve/CloseTabBtn")->getUnclippedOuterRect().get().left());
    browser->pages["main"]->select();
    click("Vizizozuve/CloseTabBtn");
    ASSERT_EQ(browser->pages.size(), 1u);
    // The last tab, put away by the code as the button did, takes the window with it; the
    // next show opens the main page again.
    browser->onCloseTab(CEGUI::EventArgs());
    EXPECT_TRUE(browser->pages.empty());
    EXPECT_FALSE(browser->window->isVisible());
    browser->onCloseTab(CEGUI::EventArgs());
    browser->showMainPage(false);
    EXPECT_EQ(selectedKey(), "main");
    // The main tab came back on the page the engine still held: it shows in the new window.
    auto* page = dynamic_cast<CEGUIWebPage*>(browser->pages["main"]->page);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->getDisplayWindow(), window("Vizizozuve/Tabs/StaticImg_main"));
    render();
}

TEST_F(BrowserTest, TheTitleBarToggleRestoresTheExactAreaAndButtonsFollowTheLoadState)
{
    browser->showMainPage(true);
    const CEGUI::URect before = browser->window->getArea();
    CEGUI::Window* titlebar = static_cast<CEGUI::FrameWindow*>(browser->window)->getTitlebar();
    CEGUI::MouseEventArgs twice(titlebar);
    titlebar->fireEvent(CEGUI::Window::EventMouseDoubleClick, twice);
    EXPECT_TRUE(browser->maximized);
    EXPECT_EQ(browser->window->getArea(), CEGUI::URect(CEGUI::UDim(0, 10), CEGUI::UDim(0, 20),
                                                       CEGUI::UDim(1, -10), CEGUI::UDim(1, -100)));
    titlebar->fireEvent(CEGUI::Window::EventMouseDoubleClick, twice);
    EXPECT_FALSE(browser->maximized);
    EXPECT_EQ(browser->window->getArea(), before);

    browser->updateStopButton(false);
    EXPECT_EQ(str(browser->stopButton->getProperty("NormalImage")), "qorDefaultSpec/StopNormal");
    EXPECT_EQ(str(browser->stopButton->getProperty("HoverImage")), "qorDefaultSpec/StopHover");
    browser->updateStopButton(true);
    EXPECT_EQ(str(browser->stopButton->getProperty("PushedImage")), "qorDefaultSpec/ReloadPushed");

    browser->setTitle(Kest::AString("Page"));
    EXPECT_EQ(str(browser->window->getText()), "Browser - Page");
    render();
}

TEST_F(BrowserTest, EachResizeShowsThePageThroughANewPictureOfTheWindowsSize)
{
    browser->showMainPage(true);
    render();
    CEGUI::Window* image = window("Vizizozuve/Tabs/StaticImg_main");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(str(image->getProperty("Image")), "Vizizozuve_page_main_imageset/webpage");

    browser->window->setSize(CEGUI::USize(CEGUI::UDim(0, 500), CEGUI::UDim(0, 400)));
    render();
    const CEGUI::Sizef size = image->getPixelSize();
    Chromate* main = browser->pages["main"].get();
    EXPECT_EQ(main->page->width(), static_cast<unsigned>(size.d_width));
    EXPECT_EQ(main->page->height(), static_cast<unsigned>(size.d_height));
    const auto& shown = static_cast<const CEGUI::BasicImage&>(
        CEGUI::ImageManager::getSingleton().get("Vizizozuve_page_main_imageset/webpage"));
    EXPECT_EQ(shown.getRenderedSize().d_width, static_cast<float>(static_cast<unsigned>(size.d_width)));
    EXPECT_EQ(shown.getRenderedSize().d_height, static_cast<float>(static_cast<unsigned>(size.d_height)));

    // A tab whose pane is not one of the browser's pages is no page.
    CEGUI::Window* foreign = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "Foreign");
    tabs()->addTab(foreign);
    tabs()->setSelectedTab("Foreign");
    EXPECT_EQ(browser->getCurrentPage(), nullptr);
    tabs()->removeTab("Foreign");
    CEGUI::WindowManager::getSingleton().destroyWindow(foreign);

    browser->closeAll();
    EXPECT_EQ(browser->window, nullptr);
    EXPECT_FALSE(CEGUI::ImageManager::getSingleton().isDefined("Vizizozuve_page_main_imageset/webpage"));
    render();
}

TEST_F(BrowserTest, ANoticeLinkOpensInTheNoticeTabOfTheGamesBrowser)
{
    setGameBrowserSource([this] { return browser.get(); });
    auto* notice = new NoticeMsg("friend:1", Kest::AString("Friends"), Kest::AString("Alice asks"),
                                 Kest::AString("http://127.0.0.1:1/friends"), 0.0f);
    const std::string prefix = notice->prefix;
    CEGUI::Window* text = window(prefix + "NoticeMsg/btnMsg");
    ASSERT_NE(text, nullptr);
    CEGUI::MouseEventArgs click(text);
    text->fireEvent(CEGUI::Window::EventMouseClick, click);

    ASSERT_EQ(browser->pages.count("Notice"), 1u);
    EXPECT_EQ(browser->pages["Notice"]->getURL(), "http://127.0.0.1:1/friends");
    EXPECT_EQ(str(window("Vizizozuve/Tabs/page_Notice")->getText()), "Friends");
    EXPECT_TRUE(browser->window->isVisible());
    // Shown already, the browser stays shown on the next click; the popup stays open.
    text->fireEvent(CEGUI::Window::EventMouseClick, click);
    EXPECT_TRUE(browser->window->isVisible());
    EXPECT_EQ(browser->pages.size(), 1u);
    EXPECT_NE(window(prefix + "NoticeMsg"), nullptr);
    delete notice;
    setGameBrowserSource(nullptr);
    render();
}

TEST_F(BrowserTest, AlertsShowTheirTextOneBoxAtATime)
{
    browser->openPage(Kest::AString("Home"), Kest::AString("http://127.0.0.1:1/"), false, "main");
    Chromate* tab = browser->pages["main"].get();
    const auto boxes = [this] {
        std::size_t count = 0;
        for (std::size_t i = 0; i < sheet->getChildCount(); ++i) {
            count += str(sheet->getChildAtIdx(i)->getName()).find("MessageBox") != std::string::npos;
        }
        return count;
    };
    Json::Value number(Json::arrayValue);
    number.append(7);
    tab->OnAlert(nullptr, number);
    tab->OnAlert(nullptr, Json::Value(Json::arrayValue));
    EXPECT_EQ(boxes(), 0u);

    Json::Value text(Json::arrayValue);
    text.append("[colour='FFFF0000']red");
    tab->OnAlert(nullptr, text);
    tab->OnAlert(nullptr, text);
    EXPECT_EQ(boxes(), 1u);
    CEGUI::Window* box = sheet->getChildAtIdx(sheet->getChildCount() - 1);
    // The page's brackets stay text.
    EXPECT_EQ(
        str(window(str(box->getName()).substr(0, str(box->getName()).find('_') + 1) + "MessageBox/txtMessage")
                ->getText()),
        "\\[colour='FFFF0000']red");
    render();
}

} // namespace
