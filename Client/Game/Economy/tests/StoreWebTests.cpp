// The store on a running browser with its own page: the catalogue from the test game
// server's "store" script as the page shows it, purchases and gifts back to the server,
// the pay page handed to a recording opener on the PATH, new windows, the page's picture in
// the dialog, and the reload plane after a failed load.
#include "StoreTestSupport.h"

#include "GlobalDefine.h"
#include "QorTestSupport.h"
#include "WebPageTestSupport.h"

#include <sys/stat.h>

#include <fstream>

using namespace StoreTest;

namespace {

class StoreWebTest : public StoreFixture, protected WebPageTest::PageDriver {
protected:
    StoreWebTest()
    {
        const std::string opener = scratch.path() + "/xdg-open";
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$0.log\"\n";
        chmod(opener.c_str(), 0755);
        WebPageTest::startBrowser(scratch.path());
        WebPageTest::addPageGroup("StorePages", QOR_WEB_PAGES_DIR);
        global.userName = Kest::AString("ann b&c");
        global.config.set("PassportServer", PropertyValue("pay.example.test"));
        characters = {{7.0, named("Ann")}, {9.0, named("Bob")}};
    }
    void SetUp() override
    {
        const std::string missing = WebPageTest::browserMissing();
        if (!missing.empty()) {
            GTEST_SKIP() << missing;
        }
    }
    Kest::WebPage* webPage() override { return store->page(); }
    void renderFrame() override
    {
        f.engine->Root().renderOneFrame();
        events->dispatchQueued();
    }
    const std::vector<std::string>& pageTitles() override { return store->titles; }
    bool startStore()
    {
        makeStore();
        return pump([this] { return store->pageReady(); });
    }
    std::string opened() const
    {
        std::ifstream in(scratch.path() + "/xdg-open.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    QorTest::TempDir scratch{"qor-store-web"};
    QorTest::ScopedEnv engine{"QOR_WEBENGINE", QOR_WEBENGINE_PATH};
    QorTest::ScopedEnv path{"PATH", (scratch.path() + ":" + std::getenv("PATH")).c_str()};
    GlobalDefine global{Kest::AString(scratch.path())};
};

const char* const kItemKeys = "Array.from(document.querySelectorAll('#items .item'))"
                              ".map(function(e){return e.dataset.key;}).join(',')";

TEST_F(StoreWebTest, TheCatalogueArrivesInOrderAsTextAndPurchasesAndGiftsReachTheServer)
{
    ASSERT_NO_FATAL_FAILURE(connect("store.txt"));
    ASSERT_TRUE(startStore());
    // The page asks for its content once it is loaded.
    ASSERT_TRUE(pump([&] { return !sent(StoreMessages::kInitContent).empty(); }));

    // 703: the tagged item first, then the others in index order.
    EXPECT_EQ(askUntil(kItemKeys, "ring-2,sword-1,herb-3"), "ring-2,sword-1,herb-3");
    // Markup and script in the names are shown as the names' characters and run nothing.
    EXPECT_EQ(ask("Array.from(document.querySelectorAll('#items .name'))"
                  ".map(function(e){return e.textContent;}).join('|')"),
              "Jade Ring|<img src=x onerror=\"document.title='ran'\">|');document.title='ran';//");
    EXPECT_EQ(ask("document.querySelectorAll('#items img').length"), "0");
    EXPECT_EQ(ask("document.querySelector('#items .item').className"), "item limited");
    EXPECT_EQ(ask("Array.from(document.querySelectorAll('#classes .tab'))"
                  ".map(function(e){return e.textContent;}).join(',')"),
              "Weapons,Armour,Potions");
    // The characters, the own main one selected; its preview was asked for.
    EXPECT_EQ(ask("Array.from(document.querySelectorAll('#chars option'))"
                  ".map(function(o){return o.value+':'+o.textContent+':'+o.selected;}).join(',')"),
              "7:Ann:true,9:Bob:false");
    const std::vector<DynamicProperty> previews = sent(StoreMessages::kFitting);
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0].get("1").getString(), "");
    EXPECT_EQ(previews[0].get("2").getDouble(), 7.0);

    // An item's tooltip: asked for once (704), then answered (705) and kept.
    run("Store.getItemInfo('ring-2')");
    ASSERT_TRUE(pump([&] { return sent(StoreMessages::kGetItemInfo).size() == 1; }));
    EXPECT_EQ(sent(StoreMessages::kGetItemInfo)[0].get("1").getString(), "ring-2");
    ASSERT_TRUE(pump([&] { return left() == "Jade Ring"; }));
    EXPECT_FALSE(tooltip->right->isVisible());
    run("Store.hideTooltip()");
    ASSERT_TRUE(pump([&] { return !tooltip->root->isVisible(); }));
    run("Store.getItemInfo('ring-2')");
    ASSERT_TRUE(pump([&] { return tooltip->root->isVisible(); }));
    EXPECT_EQ(left(), "Jade Ring");
    // A key nobody answered yet shows "Loading..." and asks.
    run("Store.getItemInfo('sword-1')");
    ASSERT_TRUE(pump([&] { return sent(StoreMessages::kGetItemInfo).size() == 2; }));
    EXPECT_EQ(left(), "Loading...");

    // A list with an item lacking a text is dropped with a log line; the page keeps its
    // list. The reload (713) after it has the page ask for items (702).
    ASSERT_TRUE(pump([&] { return !sent(StoreMessages::kGetItems).empty(); }));
    EXPECT_TRUE(log.count("dropped message 703") > 0);
    EXPECT_TRUE(log.count("ld2") > 0);
    EXPECT_EQ(ask(kItemKeys), "ring-2,sword-1,herb-3");

    // A purchase: the name is shown as written, its "%s" and markup included. No sends
    // nothing; Yes of the next box sends the next item.
    run("Store.buyItem('ring-2', 2, false, '%s%n[colour=\\'FFFF0000\\']Ring')");
    ASSERT_TRUE(pump([&] { return !newestBox("MessageBox").empty(); }));
    std::string box = newestBox("MessageBox");
    EXPECT_EQ(str(window(box + "/txtMessage")->getText()), "Buy %s%n\\[colour='FFFF0000']Ring?");
    press(box + "/btnNo");
    run("Store.buyItem('herb-3', 4, false, 'Herb')");
    ASSERT_TRUE(pump([&] { return !newestBox("MessageBox").empty(); }));
    box = newestBox("MessageBox");
    press(box + "/btnOK");
    ASSERT_TRUE(pump([&] { return sent(StoreMessages::kBuy).size() == 1; }));
    const DynamicProperty bought = sent(StoreMessages::kBuy)[0];
    EXPECT_EQ(bought.get("1").getString(), "herb-3");
    EXPECT_EQ(bought.get("2").getDouble(), 4.0);
    EXPECT_EQ(bought.get("3").type(), 3);
    EXPECT_EQ(bought.get("3").getString(), "");

    // A gift: the receiver's name is typed into the input box.
    run("Store.buyItem('sword-1', 3, true, 'Sword')");
    ASSERT_TRUE(pump([&] { return !newestBox("InputBox").empty(); }));
    box = newestBox("InputBox");
    window(box + "/txtInput")->setText("Bob");
    press(box + "/btnOK");
    ASSERT_TRUE(pump([&] { return sent(StoreMessages::kBuy).size() == 2; }));
    const DynamicProperty gift = sent(StoreMessages::kBuy)[1];
    EXPECT_EQ(gift.get("1").getString(), "sword-1");
    EXPECT_EQ(gift.get("2").getDouble(), 3.0);
    EXPECT_EQ(gift.get("3").getString(), "Bob");

    // The gold the server answers a purchase with (62, through the role data) reaches the
    // page's balance line; a change of one kind keeps the others.
    DynamicProperty gold;
    gold.set("UnboundGold", PropertyValue(250.0));
    gold.set("BoundGold", PropertyValue(40.0));
    events->fireEvent("UI_SetUserInfo", gold);
    const char* const balance = "['unbound','bound','points'].map(function(id)"
                                "{return document.getElementById(id).textContent;}).join(',')";
    EXPECT_EQ(askUntil(balance, "250,40,0"), "250,40,0");
    DynamicProperty point;
    point.set("Point", PropertyValue(7.0));
    events->fireEvent("UI_SetUserInfo", point);
    EXPECT_EQ(askUntil(balance, "250,40,7"), "250,40,7");

    // Nothing the page was given ran as script.
    for (const std::string& title : store->titles) {
        EXPECT_NE(title, "ran");
    }
    ASSERT_TRUE(pump([&] { return script->completedRuns() == 1; }));
    EXPECT_TRUE(script->failures().empty());
}

// The page's own words (its buttons) in the language the client starts the browser in; the
// names the server sends stay as sent.
const char* const kPageWords = "[document.getElementById('pay').textContent].concat("
                               "Array.from(document.querySelector('#items .item').querySelectorAll('button'))"
                               ".map(function(b){return b.textContent;})).join(',')";

class StoreWebTestInChinese : public StoreWebTest {
protected:
    StoreWebTestInChinese() { WebPageTest::startBrowser(scratch.path() + "/zh-CN", "zh-CN"); }
};

TEST_F(StoreWebTest, ThePagesOwnWordsAreInTheClientsLanguage)
{
    ASSERT_NO_FATAL_FAILURE(connect("store.txt"));
    ASSERT_TRUE(startStore());
    EXPECT_EQ(askUntil(kPageWords, "Pay,Buy,Gift,Try"), "Pay,Buy,Gift,Try");
}

TEST_F(StoreWebTestInChinese, ThePagesOwnWordsAreInTheClientsLanguage)
{
    ASSERT_NO_FATAL_FAILURE(connect("store.txt"));
    ASSERT_TRUE(startStore());
    EXPECT_EQ(askUntil(kPageWords, "充值,购买,赠送,试穿"), "充值,购买,赠送,试穿");
    EXPECT_EQ(askUntil("document.querySelector('#items .name').textContent", "Jade Ring"), "Jade Ring");
}

TEST_F(StoreWebTest, ThePayPageOpensOnlyAsAWebAddressAndLinksFollowTheResourceRoot)
{
    ASSERT_TRUE(startStore());
    global.payPageUrl = "file:///bin/sh";
    run("Store.openPay()");
    ASSERT_TRUE(pump([&] { return log.count("refused to open a pay page") > 0; }));
    global.payPageUrl.clear();
    run("Store.openPay()");
    ASSERT_TRUE(pump([&] { return !opened().empty(); }, 5000));
    pump([] { return false; }, 300);
    EXPECT_EQ(opened(), "https://pay.example.test/pay?game=qor&uid=ann%20b%26c\n");

    struct Case {
        const char* root;
        const char* link;
    };
    const Case cases[] = {
        {"http://127.0.0.1:9/res", "http://127.0.0.1:9/res/img/a.png"},
        {"http://127.0.0.1:9/res/", "http://127.0.0.1:9/res/img/a.png"},
        {"res", "resimg/a.png"},
    };
    for (const Case& c : cases) {
        global.resourceBaseUrl = c.root;
        EXPECT_EQ(ask("Store.getLink('img/a.png')"), c.link) << c.root;
    }

    // A new window of a web page opens in the browser's other tab (the browser itself never
    // lets the page ask for a local file; the store's own refusal is in the dialog tests).
    EXPECT_EQ(browser.pages.count("Other"), 0u);
    run("window.open('http://127.0.0.1:1/x');");
    ASSERT_TRUE(pump([&] { return browser.pages.count("Other") == 1; }));
    EXPECT_EQ(browser.pages["Other"]->getURL(), "http://127.0.0.1:1/x");
}

TEST_F(StoreWebTest, ThePageShowsInTheDialogAtEachSize)
{
    ASSERT_TRUE(startStore());
    open("ForceOpen");
    CEGUI::Window* pane = window("StoreDialog/Page");
    Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
    // The page's own background, near the pane's bottom-left corner where no item stands.
    Ogre::ColourValue seen;
    const auto pageShows = [&] {
        const CEGUI::Rectf area = pane->getUnclippedOuterRect().get();
        const Ogre::Image shot = screenshot("store-page.png");
        seen = shot.getColourAt(static_cast<std::uint32_t>(area.left() + 20),
                                static_cast<std::uint32_t>(area.bottom() - 20), 0);
        return std::abs(seen.r * 255 - 0x1e) < 12 && std::abs(seen.g * 255 - 0x5a) < 12 &&
               std::abs(seen.b * 255 - 0x3c) < 12;
    };
    EXPECT_TRUE(pump(pageShows, 10000)) << "colour " << seen << " in " << pane->getUnclippedOuterRect().get();

    store->root()->setSize(CEGUI::USize(CEGUI::UDim(0, 520), CEGUI::UDim(0, 380)));
    const CEGUI::Sizef size = pane->getPixelSize();
    EXPECT_EQ(store->page()->width(), static_cast<unsigned>(size.d_width));
    EXPECT_EQ(store->page()->height(), static_cast<unsigned>(size.d_height));
    EXPECT_TRUE(pump([&] {
        int w = 0;
        int h = 0;
        std::uint64_t serial = 0;
        store->page()->_getWebView()->surfaceInfo(w, h, serial);
        return w == static_cast<int>(size.d_width) && h == static_cast<int>(size.d_height);
    }));
    EXPECT_EQ(store->page()->getTexutre()->getWidth(), static_cast<std::uint32_t>(size.d_width));
    EXPECT_TRUE(pump(pageShows, 10000)) << "colour " << seen << " in " << pane->getUnclippedOuterRect().get();
}

TEST_F(StoreWebTest, ReloadOnTheReloadPlaneLoadsTheStorePageAgain)
{
    ASSERT_TRUE(startStore());
    open("ForceOpen");
    CEGUI::Window* pane = window("StoreDialog/Page");
    CEGUI::Window* plane = window("StoreDialog/ReloadPlane");
    // The browser reports the store page's main frame as failed.
    store->OnFailLoadingFrame(store->page()->_getWebView(), "https://kest_resource/store.html",
                              "net::ERR_FAILED");
    ASSERT_TRUE(plane->isVisible());
    EXPECT_FALSE(pane->isVisible());
    run("document.title='before reload'");
    ASSERT_TRUE(pump([&] { return !store->titles.empty() && store->titles.back() == "before reload"; }));
    press("StoreDialog/Page/btReload");
    // The page loads afresh (its title is its own again) and takes the plane's place.
    ASSERT_TRUE(pump([&] { return pane->isVisible() && store->titles.back() == "Store"; }));
    EXPECT_FALSE(plane->isVisible());
    EXPECT_TRUE(store->pageReady());
}

} // namespace
