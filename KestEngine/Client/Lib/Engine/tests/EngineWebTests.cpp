// The engine and its web core together, under Xvfb with the GL render system and headless
// Chromium: the engine makes the web core, its frames keep pages current, its window events
// reach the pages, and it shuts down with pages still open.

#include "Chrome.h"
#include "EngineTestSupport.h"
#include "InputManager.h"
#include "MainFrameListener.h"
#include "OverlayerWebPage.h"
#include "QOREngine.h"
#include "WebPage.h"

#include <OgreImage.h>
#include <OgreRenderWindow.h>
#include <OgreRoot.h>
#include <OgreViewport.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace Kest;

namespace {

// Points the web core at a launcher program for the life of the object.
class EngineProgram {
public:
    explicit EngineProgram(const char* path) { setenv("QOR_WEBENGINE", path, 1); }
    ~EngineProgram() { unsetenv("QOR_WEBENGINE"); }
};

// The engine as the client brings it up, with the web core started on its cache folder.
struct WebEngine {
    explicit WebEngine(const char* program)
        : launcher(program), fixture(std::make_unique<EngineTest::EngineFixture>(false))
    {
        const fs::path cache = fs::path(fixture->scratch.path()) / "cache" / "web";
        fs::create_directories(cache);
        chrome = Chrome::getSingletonPtr();
        if (chrome) {
            chrome->init("QorGame", "en-US", cache.string() + "/", AString());
        }
    }

    bool browserRunning() const { return chrome && chrome->_getCore() && chrome->_getCore()->isRunning(); }

    // Renders frames as the game's loop does (nothing else drives the web core) until the
    // condition holds.
    template <typename Pred> bool framesUntil(Pred done, int ms = 15000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            Ogre::Root::getSingleton().renderOneFrame();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    void frames(int count)
    {
        for (int i = 0; i < count; ++i) {
            Ogre::Root::getSingleton().renderOneFrame();
        }
    }

    EngineProgram launcher;
    std::unique_ptr<EngineTest::EngineFixture> fixture;
    Chrome* chrome = nullptr;
};

Ogre::ColourValue texel(WebPage& page, int x, int y)
{
    Ogre::Image image;
    page.getTexutre()->convertToImage(image);
    return image.getColourAt(static_cast<std::size_t>(x), static_cast<std::size_t>(y), 0);
}

bool near(const Ogre::ColourValue& c, float r, float g, float b)
{
    const float tolerance = 12.0f / 255.0f;
    return std::abs(c.r - r) < tolerance && std::abs(c.g - g) < tolerance && std::abs(c.b - b) < tolerance;
}

std::string twoBoxes(const char* left, const char* right)
{
    return std::string("<body style='margin:0;background:#fff'>"
                       "<div style='position:absolute;left:0;top:0;width:100px;height:100px;background:") +
           left +
           "'></div><div style='position:absolute;left:100px;top:0;width:100px;height:100px;background:" +
           right + "'></div></body>";
}

bool processGone(int pid)
{
    return kill(pid, 0) == -1 && errno == ESRCH;
}

} // namespace

TEST(EngineWebCore, TheEngineMakesTheWebCoreAfterInputAndRemovesItWithItself)
{
    EngineTest::ScratchFolder scratch;
    {
        QOREngine engine(false);
        Chrome* chrome = Chrome::getSingletonPtr();
        ASSERT_NE(chrome, nullptr);
        EXPECT_NE(InputManager::getSingletonPtr(), nullptr) << "pages register with the input manager";
        EXPECT_EQ(chrome->_getCore(), nullptr) << "the browser waits for the client's init";
        chrome->Update();
    }
    EXPECT_EQ(Chrome::getSingletonPtr(), nullptr);
}

TEST(EngineWebCore, RenderedFramesKeepAPageCurrentAndWindowEventsReachIt)
{
    WebEngine web(QOR_WEBENGINE_PATH);
    ASSERT_NE(web.chrome, nullptr);
    if (!web.browserRunning()) {
        GTEST_SKIP() << "no browser: " << web.chrome->_getCore()->failureReason();
    }
    WebPage* page = web.chrome->createPage("colours", new WebPage("colours", 200, 100));
    ASSERT_NE(page, nullptr);
    page->getMaterial();
    // The browser may hand over a frame it drew only in part: both boxes are awaited.
    page->openHTML(twoBoxes("#ff0000", "#0000ff"));
    EXPECT_TRUE(web.framesUntil(
        [&] { return near(texel(*page, 50, 50), 1, 0, 0) && near(texel(*page, 150, 50), 0, 0, 1); }));
    // Not a one-off copy: a changed page reaches the texture on later frames.
    page->openHTML(twoBoxes("#00ff00", "#ffff00"));
    EXPECT_TRUE(web.framesUntil(
        [&] { return near(texel(*page, 50, 50), 0, 1, 0) && near(texel(*page, 150, 50), 1, 1, 0); }));

    // A resize of the game window asks every live page for a fresh copy, which the next
    // frames make.
    MainFrameListener* listener = web.fixture->engine->getFrameListener();
    Ogre::RenderWindow* window = &web.fixture->engine->GetWindow();
    WebPage* leaving = web.chrome->createPage("leaving", new WebPage("leaving", 64, 64));
    web.chrome->destroyPage("leaving");
    ASSERT_FALSE(page->needsRedraw);
    listener->windowResized(window);
    EXPECT_TRUE(page->needsRedraw);
    EXPECT_FALSE(leaving->needsRedraw) << "a page on its way out is left alone";
    EXPECT_TRUE(web.framesUntil([&] { return !page->needsRedraw; }));
    EXPECT_EQ(web.chrome->getPage("leaving"), nullptr) << "the frame's update deleted the marked page";

    // A focus change of the game window gives the focused page's view its focus back;
    // without a focused page it changes nothing.
    page->focus();
    page->_getWebView()->unfocus();
    listener->windowFocusChange(window);
    EXPECT_TRUE(page->_getWebView()->hasFocus());
    page->unfocus();
    listener->windowFocusChange(window);
    EXPECT_FALSE(page->_getWebView()->hasFocus());
    EXPECT_EQ(web.chrome->_getActive(), nullptr);
}

TEST(EngineWebCore, TheEngineShutsDownWithLivePagesAndEndsTheBrowser)
{
    WebEngine web(QOR_WEBENGINE_PATH);
    ASSERT_NE(web.chrome, nullptr);
    if (!web.browserRunning()) {
        GTEST_SKIP() << "no browser: " << web.chrome->_getCore()->failureReason();
    }
    WebPage* page = web.chrome->createPage("live", new WebPage("live", 200, 100));
    page->getMaterial();
    page->openHTML(twoBoxes("#ff0000", "#0000ff"));
    page->focus();
    // An overlay page shown in the main viewport: the window's viewports go before the web
    // core does, and the page must not keep a dangling one.
    OverlayerWebPage* overlay = web.chrome->createPageWithOverlayer("overlay");
    ASSERT_NE(overlay, nullptr);
    overlay->openHTML(twoBoxes("#00ff00", "#00ff00"));
    overlay->show();
    // Another one in a side viewport that the game removes while the page lives on.
    Ogre::RenderWindow& window = web.fixture->engine->GetWindow();
    Ogre::Viewport* side = window.addViewport(window.getViewport(0)->getCamera(), 5, 0.5f, 0, 0.5f, 1);
    OverlayerWebPage* sidePage = web.chrome->createPageWithOverlayer("side", side);
    ASSERT_NE(sidePage, nullptr);
    sidePage->show();
    EXPECT_TRUE(web.framesUntil([&] { return near(texel(*page, 50, 50), 1, 0, 0); }));
    window.removeViewport(5);
    EXPECT_EQ(sidePage->getViewport(), nullptr);
    EXPECT_EQ(overlay->getViewport(), window.getViewport(0));
    web.frames(5);
    const std::vector<int> browser = web.chrome->_getCore()->processIds();
    ASSERT_FALSE(browser.empty());

    web.fixture.reset();
    EXPECT_EQ(Chrome::getSingletonPtr(), nullptr);
    EXPECT_TRUE(processGone(browser.front())) << "the browser ends with the engine";
}

TEST(EngineWebCore, WithoutTheBrowserPagesStayBlankAndTheEngineRunsOn)
{
    WebEngine web("/nonexistent/Qor_WebEngine");
    ASSERT_NE(web.chrome, nullptr);
    EXPECT_FALSE(web.browserRunning());
    const EngineTest::LogCapture::Line* why = web.fixture->log->find("Web pages stay blank: ");
    ASSERT_NE(why, nullptr) << "the log says why pages stay blank";
    EXPECT_NE(why->text.find("/nonexistent/Qor_WebEngine"), std::string::npos) << why->text;

    WebPage* page = web.chrome->createPage("blank", new WebPage("blank", 200, 100));
    ASSERT_NE(page, nullptr);
    page->getMaterial();
    page->openHTML(twoBoxes("#ff0000", "#0000ff"));
    web.frames(20);
    EXPECT_TRUE(near(texel(*page, 50, 50), 0.5f, 0.5f, 0.5f)) << "the texture keeps its blank grey";
    web.fixture->engine->getFrameListener()->windowResized(&web.fixture->engine->GetWindow());
    web.frames(5);
    web.fixture.reset();
    EXPECT_EQ(Chrome::getSingletonPtr(), nullptr);
}
