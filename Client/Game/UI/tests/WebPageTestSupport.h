#pragma once

// Tests of the game's own pages on the running headless browser: the browser started with a
// scratch cache, the pages' folder as a resource group, and a driver that runs the game's
// frames until the page has done something, reads script expressions back from the page and
// clicks in it with the real mouse.

#include "Chrome.h"
#include "WebPage.h"

#include <OgreResourceGroupManager.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace WebPageTest {

inline Kest::Chrome& chrome()
{
    return Kest::Chrome::getSingleton();
}

// The browser with a cache of its own under the test's scratch folder, in the language the
// client would start it in.
inline void startBrowser(const std::string& scratch, const std::string& language = "en-US")
{
    std::filesystem::create_directories(scratch + "/cache/web");
    chrome().init("QorGame", language, scratch + "/cache/web/", Kest::AString());
}

// The game's pages as the resource group the dialogs load them from; made once a program.
inline void addPageGroup(const std::string& group, const std::string& folder)
{
    Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
    if (!groups.resourceGroupExists(group)) {
        groups.createResourceGroup(group);
        groups.addResourceLocation(folder, "FileSystem", group);
        groups.initialiseResourceGroup(group);
    }
}

// Why the tests cannot run on this machine, or empty when the browser runs.
inline std::string browserMissing()
{
    if (chrome()._getCore() && chrome()._getCore()->isRunning()) {
        return std::string();
    }
    return "no browser: " + (chrome()._getCore() ? chrome()._getCore()->failureReason() : std::string());
}

// Drives one page: a fixture gives the page, one frame of its game, and (for the default
// way of asking) the titles the page has had.
class PageDriver {
public:
    virtual ~PageDriver() = default;

protected:
    virtual Kest::WebPage* webPage() = 0;
    // One rendered frame and the events it queued.
    virtual void renderFrame() = 0;
    virtual const std::vector<std::string>& pageTitles()
    {
        static const std::vector<std::string> none;
        return none;
    }

    // Browser updates and frames until done, or false once the time is up.
    template <typename Pred> bool pump(Pred done, int ms = 15000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            chrome().Update();
            renderFrame();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    void run(const std::string& script) { webPage()->_getWebView()->executeScript(script); }
    // The value of a script expression, read back through the page's title under a mark of
    // its own, so a late answer to an earlier question is never taken for this one.
    virtual std::string ask(const std::string& expression)
    {
        const std::string mark = "Q" + std::to_string(++asked) + ":";
        run("document.title='" + mark + "'+(" + expression + ");");
        std::string answer = "<no answer>";
        pump(
            [&] {
                for (const std::string& title : pageTitles()) {
                    if (title.compare(0, mark.size(), mark) == 0) {
                        answer = title.substr(mark.size());
                        return true;
                    }
                }
                return false;
            },
            10000);
        return answer;
    }
    // Asks until the page gives the expected answer, or gives the last one after a while.
    std::string askUntil(const std::string& expression, const std::string& expected)
    {
        std::string answer;
        for (int i = 0; i < askAttempts && answer != expected; ++i) {
            answer = ask(expression);
        }
        return answer;
    }
    // A left click of the real mouse at the middle of the page's element.
    void clickInPage(const std::string& selector)
    {
        const std::string box = "document.querySelector(\"" + selector + "\").getBoundingClientRect()";
        const int x = std::atoi(ask("Math.round(" + box + ".left+" + box + ".width/2)").c_str());
        const int y = std::atoi(ask("Math.round(" + box + ".top+" + box + ".height/2)").c_str());
        ASSERT_GT(x, 0);
        ASSERT_GT(y, 0);
        webPage()->injectMouseMove(x, y, 0, 0);
        webPage()->injectMouseDown(Kest::MouseButton::Left);
        webPage()->injectMouseUp(Kest::MouseButton::Left);
    }

    int askAttempts = 50;
    int asked = 0;
};

} // namespace WebPageTest
