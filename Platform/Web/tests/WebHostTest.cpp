#include "Web/WebHost.h"

#include <gtest/gtest.h>
#include <json/writer.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace Platform;

namespace {

struct Recorder : WebViewListener {
    std::vector<std::string> calls;
    std::vector<std::string> titles;
    std::vector<std::string> failures;
    bool finished = false;
    void onFinishLoading(WebView&, const std::string&) override { finished = true; }
    void onFailLoading(WebView&, const std::string& url, const std::string&) override
    {
        failures.push_back(url);
    }
    void onTitleChanged(WebView&, const std::string& title) override { titles.push_back(title); }
    void onMethodCall(WebView&, const std::string& o, const std::string& m, const Json::Value& args) override
    {
        std::string line = o + "." + m;
        Json::StreamWriterBuilder compact;
        compact["indentation"] = "";
        for (const Json::Value& a : args) {
            line += " " + Json::writeString(compact, a);
        }
        calls.push_back(line);
    }
    Json::Value onMethodCallWithResult(WebView&, const std::string&, const std::string& m,
                                       const Json::Value& args) override
    {
        if (m == "add") {
            return args[0].asInt() + args[1].asInt();
        }
        return Json::Value();
    }
};

std::string dataUrl(const std::string& html)
{
    return "data:text/html;charset=utf-8," + html;
}

// One browser for the whole program: starting it is the slow part.
class LiveHost : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        host = new WebHost();
        host->setLogSink([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
        char pattern[] = "/tmp/qor-webhost-test-XXXXXX";
        cache = mkdtemp(pattern) ? pattern : "";
        WebHost::Options options;
        options.enginePath = QOR_WEBENGINE_PATH;
        options.cacheFolder = cache;
        host->start(options);
    }
    static void TearDownTestSuite()
    {
        delete host;
        host = nullptr;
        if (!cache.empty()) {
            std::filesystem::remove_all(cache);
        }
    }
    void SetUp() override
    {
        if (!host->isRunning()) {
            GTEST_SKIP() << "no browser: " << host->failureReason();
        }
    }
    template <typename Pred>
    bool pumpUntil(Pred done, int ms = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            host->pump();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    static WebHost* host;
    static std::string cache;
};

WebHost* LiveHost::host = nullptr;
std::string LiveHost::cache;

} // namespace

TEST(WebHostWithoutBrowser, ViewsStayBlankAndTheReasonIsLogged)
{
    WebHost host;
    std::vector<std::string> lines;
    host.setLogSink([&](const std::string& line) { lines.push_back(line); });
    WebHost::Options options;
    options.enginePath = "/nonexistent/Qor_WebEngine";
    EXPECT_FALSE(host.start(options));
    EXPECT_FALSE(host.isRunning());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("/nonexistent/Qor_WebEngine"), std::string::npos);
    std::unique_ptr<WebView> view = host.createView(64, 32);
    ASSERT_TRUE(view);
    view->loadURL("https://example.invalid/");
    view->injectMouseDown(WebMouseButton::Left);
    view->declareMethod("Kest", "f", false);
    host.pump();
    int w = -1, h = -1;
    std::uint64_t serial = 1;
    view->surfaceInfo(w, h, serial);
    EXPECT_EQ(serial, 0u);
}

TEST(WebHostWithoutBrowser, AMissingBrowserIsNamedAsTheReason)
{
    setenv("QOR_CHROMIUM", "/nonexistent/chromium", 1);
    WebHost host;
    WebHost::Options options;
    options.enginePath = QOR_WEBENGINE_PATH;
    options.startTimeoutMs = 5000;
    EXPECT_FALSE(host.start(options));
    unsetenv("QOR_CHROMIUM");
    EXPECT_NE(host.failureReason().find("chromium"), std::string::npos) << host.failureReason();
}

TEST_F(LiveHost, ScriptCallsReachTheListenerWithArgumentsAndResults)
{
    Recorder recorder;
    std::unique_ptr<WebView> view = host->createView(200, 100);
    view->setListener(&recorder);
    view->declareMethod("Kest", "note", false);
    view->declareMethod("Kest", "add", true);
    view->loadURL(dataUrl("<title>start</title><script>"
                          "Kest.note('hello', 7, [1,2], {a:true});"
                          "Kest.note(String(Kest.add(20, 22)));"
                          "Kest.undeclared && Kest.undeclared();"
                          "document.title='done';</script>"));
    ASSERT_TRUE(pumpUntil([&] { return recorder.calls.size() >= 2 && !recorder.titles.empty() && recorder.titles.back() == "done"; }));
    EXPECT_EQ(recorder.calls[0], "Kest.note \"hello\" 7 [1,2] {\"a\":true}");
    EXPECT_EQ(recorder.calls[1], "Kest.note \"42\"");
}

TEST_F(LiveHost, PagesGetNoLocalFiles)
{
    Recorder recorder;
    std::unique_ptr<WebView> view = host->createView(200, 100);
    view->setListener(&recorder);
    view->declareMethod("Kest", "note", false);
    view->loadURL("file:///etc/hostname");
    EXPECT_EQ(recorder.failures, std::vector<std::string>{"file:///etc/hostname"});
    view->loadURL(dataUrl("<script>"
                          "fetch('file:///etc/hostname').then(function(r){return r.text();})"
                          ".then(function(t){Kest.note('read '+t.length);},function(){Kest.note('refused');});"
                          "</script>"));
    ASSERT_TRUE(pumpUntil([&] { return !recorder.calls.empty(); }));
    EXPECT_EQ(recorder.calls[0], "Kest.note \"refused\"");
}
