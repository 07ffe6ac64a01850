#include "Web/WebHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Platform;

namespace {

struct Case {
    const char* name;
    // What the game opens; the stand-in browser reads its fragment (see ScriptedWebEngine).
    const char* url;
    bool served;
};

// The new document's fetch of a game asset reaches the host before the report that the
// document committed, as it can from a real browser under load. Only a document the game
// opened gets the asset, and only once it has really committed.
class RequestsAheadOfTheirDocument : public ::testing::TestWithParam<Case> {};

TEST_P(RequestsAheadOfTheirDocument, AreJudgedByTheDocumentThatCommits)
{
    const Case& c = GetParam();
    std::vector<std::string> log;
    int served = 0;
    WebHost host;
    host.setLogSink([&log](const std::string& line) { log.push_back(line); });
    host.setAssetHandler([&served](const std::string& assetHost, const std::string& path, std::string& body,
                                   std::string& mime) {
        EXPECT_EQ(assetHost, "kest_resource");
        EXPECT_EQ(path, "asset.txt");
        ++served;
        body = "asset";
        mime = "text/plain";
        return true;
    });
    WebHost::Options options;
    options.enginePath = SCRIPTED_WEBENGINE_PATH;
    ASSERT_TRUE(host.start(options)) << host.failureReason();
    std::unique_ptr<WebView> view = host.createView(32, 32);
    ASSERT_TRUE(view->isLive());
    view->loadURL(c.url);

    auto refused = [&log] {
        for (const std::string& line : log) {
            if (line.find("may not use the game's own addresses") != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (served == 0 && !refused() && std::chrono::steady_clock::now() < end) {
        host.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Whatever is still on its way would show now: the request is decided exactly once.
    for (int i = 0; i < 20; ++i) {
        host.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(served, c.served ? 1 : 0);
    EXPECT_EQ(refused(), !c.served);
    view.reset();
    host.shutdown();
}

INSTANTIATE_TEST_SUITE_P(
    WebHost, RequestsAheadOfTheirDocument,
    ::testing::Values(Case{"GameDataPage", "data:text/html,<p>game</p>", true},
                      Case{"GameHostPage", "https://kest_resource/page.html", true},
                      Case{"OutsidePage", "https://example.invalid/page.html", false},
                      Case{"GamePageThatCommitsAsAnOutsidePage",
                           "data:text/html,<p>game</p>#then=https://example.invalid/", false},
                      Case{"GamePageThatNeverCommits", "data:text/html,<p>game</p>#stuck", false}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

} // namespace
