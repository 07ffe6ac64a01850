#include "Web/WebHost.h"

#include "HttpServer.h"
#include "QorTestSupport.h"

#include <gtest/gtest.h>
#include <json/writer.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable. It is handed to posix_spawnp below, so
// the child sees changes made with setenv just before the spawn, such as the browser path.
extern char** environ;

using namespace Platform;

namespace {

// Turns a view's callbacks into plain strings that tests poll and compare. Tests declare it ahead
// of the view that points at it: locals are destroyed in reverse order, so the view goes first and
// never holds a listener that is already gone.
struct Recorder : WebViewListener {
    std::vector<std::string> calls;
    std::vector<std::string> titles;
    std::vector<std::string> failures;
    bool finished = false;
    void onFinishLoading(WebView&, const std::string&) override { finished = true; }
    void onFailLoading(WebView&, const std::string& url, const std::string&) override
    {
        // Keeps the address exactly as reported, since tests compare it with the string they
        // passed to loadURL. The error text is dropped.
        failures.push_back(url);
    }
    void onTitleChanged(WebView&, const std::string& title) override { titles.push_back(title); }
    // Writes a call as one line, object and method first, then each argument as JSON after a
    // space. Kest.note('hello', 7, [1,2]) becomes: Kest.note "hello" 7 [1,2]. Strings keep their
    // quotes, so the text "42" and the number 42 stay apart.
    void onMethodCall(WebView&, const std::string& o, const std::string& m, const Json::Value& args) override
    {
        std::string line = o + "." + m;
        Json::StreamWriterBuilder compact;
        // With no indentation the writer puts arrays and objects on one line without spaces. Its
        // default would spread [1,2] over several lines and break the comparisons.
        compact["indentation"] = "";
        for (const Json::Value& a : args) {
            line += " " + Json::writeString(compact, a);
        }
        calls.push_back(line);
    }
    // Answers the calls declared with a result. Only "add" has an answer, the sum of its first two
    // arguments as integers; another name gets a JSON null. These calls are not added to the
    // recorded ones, so a page must pass the result on through a plain method to show it.
    Json::Value onMethodCallWithResult(WebView&, const std::string&, const std::string& m,
                                       const Json::Value& args) override
    {
        if (m == "add") {
            return args[0].asInt() + args[1].asInt();
        }
        return Json::Value();
    }
};

// The markup goes into the address unescaped. A '#' in it would begin the fragment and cut the
// page there, and a '%' before two hex digits would be decoded, so pages given to this helper have
// to do without them.
std::string dataUrl(const std::string& html)
{
    return "data:text/html;charset=utf-8," + html;
}

// One browser for the whole program: starting it is the slow part.
class LiveHost : public ::testing::Test {
protected:
    // The result of start is not checked here: SetUp looks at the host before each test and skips
    // with the reason, so a machine without a browser gets skipped tests instead of failed ones.
    static void SetUpTestSuite()
    {
        host = new WebHost();
        host->setLogSink([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal. If it fails, the folder name stays empty and the
        // teardown has nothing to remove.
        char pattern[] = "/tmp/qor-webhost-test-XXXXXX";
        cache = mkdtemp(pattern) ? pattern : "";
        WebHost::Options options;
        options.enginePath = QOR_WEBENGINE_PATH;
        options.cacheFolder = cache;
        host->start(options);
    }
    static void TearDownTestSuite()
    {
        // The host goes before its folder, since its browser keeps its files there while it runs.
        delete host;
        host = nullptr;
        if (!cache.empty()) {
            std::filesystem::remove_all(cache);
        }
    }
    void SetUp() override
    {
        // Asked before each test and not once for the suite, because a test may shut the shared
        // host down and start it again.
        if (!host->isRunning()) {
            GTEST_SKIP() << "no browser: " << host->failureReason();
        }
    }
    // Pumps until the condition holds, and returns false once the time is up. The condition is
    // tested right after pumping, so it sees the callbacks that this turn delivered. The shared
    // host is pumped on each turn, also when another host is being watched, so pages in both keep
    // moving. With a condition that is never true it serves as a pause that still delivers
    // callbacks; those callers ignore the result.
    template <typename Pred> static bool pumpUntil(Pred done, int ms = 20000, WebHost* other = nullptr)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            host->pump();
            if (other) {
                other->pump();
            }
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // True once the view's picture is red at (x, y).
    static bool showsRed(const WebView& view, int x, int y)
    {
        int w = 0;
        int h = 0;
        std::uint64_t serial = 0;
        view.surfaceInfo(w, h, serial);
        // Serial 0 means that there is no picture yet. The size check keeps the pixel index below
        // inside the buffer; callers pass coordinates that are not negative.
        if (serial == 0 || x >= w || y >= h) {
            return false;
        }
        // Four bytes a pixel and rows without padding, matching the row length and depth passed to
        // copySurface. The first factor is widened before multiplying, so the product is not
        // computed in int.
        std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * h * 4);
        if (!view.copySurface(pixels.data(), static_cast<std::size_t>(w) * 4, 4, w, h)) {
            return false;
        }
        // At (10, 10) in a picture 64 wide this is byte (10 * 64 + 10) * 4 = 2600. The red byte is
        // the third of the pixel. The limits leave room for slight colour differences, while white
        // and black both fail: white on its green and blue, black on its red.
        const unsigned char* p = &pixels[(static_cast<std::size_t>(y) * w + x) * 4];
        return p[2] > 200 && p[1] < 60 && p[0] < 60;
    }
    // Static because the suite's setup and teardown run outside any one test object, and each test
    // gets a fresh fixture object.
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
    // Exactly one line is wanted, so a host that repeats its complaint fails too. It is an ASSERT
    // because the next check reads the first element.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("/nonexistent/Qor_WebEngine"), std::string::npos);
    std::unique_ptr<WebView> view = host.createView(64, 32);
    ASSERT_TRUE(view);
    // None of these calls has a browser behind it. They must return quietly, so a game can go on
    // using its view without asking first whether there is a browser.
    view->loadURL("https://example.invalid/");
    view->injectMouseDown(WebMouseButton::Left);
    view->declareMethod("Kest", "f", false);
    host.pump();
    int w = -1, h = -1;
    // Starts at 1 so that the 0 expected below can only have been written by surfaceInfo.
    std::uint64_t serial = 1;
    view->surfaceInfo(w, h, serial);
    EXPECT_EQ(serial, 0u);
}

TEST(WebHostWithoutBrowser, AMissingBrowserIsNamedAsTheReason)
{
    // The engine path is good in this test, so starting gets further than in the one before and
    // fails at the browser the engine program is told to run. The variable has to be set before
    // start, because the child process takes its environment at that moment.
    setenv("QOR_CHROMIUM", "/nonexistent/chromium", 1);
    WebHost host;
    WebHost::Options options;
    options.enginePath = QOR_WEBENGINE_PATH;
    options.startTimeoutMs = 5000;
    EXPECT_FALSE(host.start(options));
    unsetenv("QOR_CHROMIUM");
    EXPECT_NE(host.failureReason().find("chromium"), std::string::npos) << host.failureReason();
}

// Started at once or launched (the answer awaited by the first call that needs it), a host
// whose browser is not there ends the same: not running, the reason named, said once.
TEST(WebHostWithoutBrowser, ALaunchedHostEndsAsAStartedOneWhenFirstAsked)
{
    // Both ways of starting go through the same checks. They differ in what the call itself
    // returns: start waits for the answer and returns false, while launch returns true before the
    // missing browser is known.
    struct Case {
        const char* how;
        bool (WebHost::*begin)(const WebHost::Options&);
        bool begun; // what the call itself returns
    };
    for (const Case& c : {Case{"start", &WebHost::start, false}, Case{"launch", &WebHost::launch, true}}) {
        SCOPED_TRACE(c.how);
        QorTest::ScopedEnv browser("QOR_CHROMIUM", "/nonexistent/chromium");
        std::vector<std::string> lines;
        WebHost host;
        host.setLogSink([&](const std::string& line) { lines.push_back(line); });
        WebHost::Options options;
        options.enginePath = QOR_WEBENGINE_PATH;
        options.startTimeoutMs = 5000;
        EXPECT_EQ((host.*c.begin)(options), c.begun);
        // For the launched host this is the first call that needs the answer, so it has to wait
        // for the engine to report and then say false. The later calls must find the same result.
        EXPECT_FALSE(host.isRunning());
        EXPECT_NE(host.failureReason().find("chromium"), std::string::npos) << host.failureReason();
        std::unique_ptr<WebView> view = host.createView(64, 32);
        ASSERT_TRUE(view);
        host.pump();
        int w = -1, h = -1;
        std::uint64_t serial = 1;
        view->surfaceInfo(w, h, serial);
        EXPECT_EQ(serial, 0u);
        // Counted after the host was asked for its state, its reason, a view and a pump, so a host
        // that logs the reason again on each question gives more than 1.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.rfind("Web pages stay blank", 0) == 0; }),
                  1);
    }
}

namespace {

// What our engine program hands the browser, read back from a stand-in browser, when the
// program runs under the given prefix (empty, or one that changes the user).
std::vector<std::string> browserArguments(const std::vector<std::string>& prefix)
{
    QorTest::TempDir folder("qor-engine-args");
    // The stand-in may run as another user: it must reach and write the folder.
    chmod(folder.path().c_str(), 0777);
    const std::string script = folder.path() + "/browser";
    {
        // The inner block closes the script before it is run. Otherwise its text might still sit
        // in the stream's buffer, and Linux can refuse to execute a file that is open for writing.
        // The script writes each argument on a line of its own to its own path plus ".args", which
        // is the file read back below.
        std::ofstream out(script);
        out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n";
    }
    // Other users need read permission as well as execute permission, because the shell opens the
    // script to read it.
    chmod(script.c_str(), 0755);
    mkdir((folder.path() + "/profile").c_str(), 0777);
    QorTest::ScopedEnv browser("QOR_CHROMIUM", script.c_str());
    std::vector<std::string> command = prefix;
    command.push_back(QOR_WEBENGINE_PATH);
    command.push_back("--profile=" + folder.path() + "/profile");
    // These pointers reach into the strings of the command list, so the list must not change until
    // the spawn is done. The null pointer added last is how the child finds the end of its
    // arguments.
    std::vector<char*> argv;
    for (std::string& a : command) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    int status = -1;
    // The order matters: waitpid runs only if a child was really started, and the status is read
    // only if that child was collected. posix_spawnp returns an error number and not -1, hence the
    // comparison with 0. Whatever goes wrong gives an empty list, which callers treat as a failed
    // run.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {};
    }
    std::vector<std::string> args;
    std::ifstream in(script + ".args");
    for (std::string line; std::getline(in, line);) {
        args.push_back(line);
    }
    return args;
}

bool hasArgument(const std::vector<std::string>& args, const char* arg)
{
    return std::find(args.begin(), args.end(), arg) != args.end();
}

} // namespace

TEST(WebEngineProgram, StartsTheBrowserWithItsSandboxUnlessRunAsRoot)
{
    const std::vector<std::string> args = browserArguments({});
    ASSERT_FALSE(args.empty());
    EXPECT_TRUE(hasArgument(args, "--remote-debugging-pipe"));
    // Chromium refuses to run as root with its sandbox on, so the switch is expected exactly when
    // the test itself runs as root. For another user its presence is a failure.
    EXPECT_EQ(hasArgument(args, "--no-sandbox"), geteuid() == 0);
    // Changing to another user takes root's rights and the setpriv tool. Without either, the check
    // above already is the whole test; for a plain user it has covered the sandboxed case.
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
        return;
    }
    // Run as a plain user, the program keeps the sandbox on.
    const std::vector<std::string> asNobody =
        browserArguments({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    ASSERT_FALSE(asNobody.empty()) << "the program could not be run as user nobody";
    EXPECT_TRUE(hasArgument(asNobody, "--remote-debugging-pipe"));
    EXPECT_FALSE(hasArgument(asNobody, "--no-sandbox"));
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
    // Setting the title is the script's last step, so this also proves that the guarded call to an
    // undeclared method did not stop it. Both notes must be in before the elements below are read.
    // The second is a string because the page turns the result of 20 + 22 into text before noting
    // it.
    ASSERT_TRUE(pumpUntil([&] { return recorder.calls.size() >= 2 && !recorder.titles.empty() && recorder.titles.back() == "done"; }));
    EXPECT_EQ(recorder.calls[0], "Kest.note \"hello\" 7 [1,2] {\"a\":true}");
    EXPECT_EQ(recorder.calls[1], "Kest.note \"42\"");
}

// A page clicks only where the view saw a press: a release alone (its press went to a game
// window over the page, or was of another button) clicks nothing under the pointer.
TEST_F(LiveHost, APageClicksOnlyForAPressItSaw)
{
    // A move uses the coordinates and ignores the button; a press or release uses the button and
    // lands wherever the last move left the pointer. That is why each case begins with a move.
    struct Step {
        enum Kind { Move, Down, Up } kind;
        WebMouseButton button = WebMouseButton::Left;
        int x = 0, y = 0;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> heard;
    };
    // The button fills the page's left half; right of a gap, a marker that notes "end".
    const Step onButton{Step::Move, WebMouseButton::Left, 50, 50};
    // x = 120 lies in the gap between the button, which ends at 100, and the marker, which starts
    // at 140, so letting go here clicks neither of them.
    const Step offButton{Step::Move, WebMouseButton::Left, 120, 50};
    const Step leftDown{Step::Down};
    const Step leftUp{Step::Up};
    const Step rightDown{Step::Down, WebMouseButton::Right};
    const Step rightUp{Step::Up, WebMouseButton::Right};
    const std::vector<Case> cases = {
        {"a press and its release on the button", {onButton, leftDown, leftUp}, {"clicked"}},
        {"a release alone on the button", {onButton, leftUp}, {}},
        {"a second release after a click",
         {onButton, leftDown, leftUp, offButton, onButton, leftUp},
         {"clicked"}},
        {"the left button released after the right one was pressed",
         {onButton, rightDown, leftUp, rightUp},
         {}},
        // The pointer left the button with the button held: the release still ends the press.
        {"a press on the button released off it", {onButton, leftDown, offButton, leftUp}, {"pressed"}},
    };
    // Each case has its own view and page, so a button left held or a flag set by one case cannot
    // leak into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        std::unique_ptr<WebView> view = host->createView(200, 100);
        view->setListener(&recorder);
        view->declareMethod("Kest", "note", false);
        // The page notes "pressed" only when a press began on the button and the release landed
        // elsewhere. For a press at 50 and a release at 120, the press sets the flag, the release
        // finds another target and notes it, and the button gets no click. An ordinary click
        // releases on the button and so notes "clicked" alone. The title is set last, so "ready"
        // means that the handlers are attached before input is sent.
        view->loadURL(
            dataUrl("<body style='margin:0'>"
                    "<button id='b' style='position:absolute;left:0;top:0;width:100px;height:100px'>"
                    "Buy</button><div id='e' style='position:absolute;left:140px;top:0;width:60px;"
                    "height:100px'></div><script>var b=document.getElementById('b');"
                    "b.onclick=function(){Kest.note('clicked');};"
                    "b.onmousedown=function(){window.held=true;};"
                    "document.onmouseup=function(e){if(window.held&&e.target!==b)Kest.note('pressed');"
                    "window.held=false;};"
                    "document.getElementById('e').onclick=function(){Kest.note('end');};"
                    "document.title='ready';</script>"));
        ASSERT_TRUE(pumpUntil([&] { return !recorder.titles.empty() && recorder.titles.back() == "ready"; }));
        view->focus();
        for (const Step& step : c.steps) {
            if (step.kind == Step::Move) {
                view->injectMouseMove(step.x, step.y);
            } else if (step.kind == Step::Down) {
                view->injectMouseDown(step.button);
            } else {
                view->injectMouseUp(step.button);
            }
        }
        // A click on the marker comes through the browser's input after the steps: once it
        // is heard, every click the steps made has been heard before it.
        view->injectMouseMove(170, 50);
        view->injectMouseDown(WebMouseButton::Left);
        view->injectMouseUp(WebMouseButton::Left);
        ASSERT_TRUE(pumpUntil([&] {
            return !recorder.calls.empty() && recorder.calls.back() == "Kest.note \"end\"";
        })) << testing::PrintToString(recorder.calls);
        // The expected list ends with the marker's own note. Comparing whole lists catches an
        // extra or misplaced click as well as a missing one.
        std::vector<std::string> expected;
        for (const std::string& note : c.heard) {
            expected.push_back("Kest.note \"" + note + "\"");
        }
        expected.push_back("Kest.note \"end\"");
        EXPECT_EQ(recorder.calls, expected);
    }
}

TEST_F(LiveHost, PagesGetNoLocalFiles)
{
    Recorder recorder;
    std::unique_ptr<WebView> view = host->createView(200, 100);
    view->setListener(&recorder);
    view->declareMethod("Kest", "note", false);
    // Neither a local file nor a script address is opened: the script would run in the
    // document the view shows.
    const std::vector<std::string> refused = {"file:///etc/hostname", " JavaScript:document.title='ran'"};
    for (const std::string& address : refused) {
        view->loadURL(address);
    }
    // Checked without pumping, so the refusal must be reported before loadURL returns. The second
    // address has a leading space and capitals, which URL parsers drop or ignore; a check on the
    // raw beginning of the string would let it by.
    EXPECT_EQ(recorder.failures, refused);
    // A page that is allowed to load now tries to read the file itself. Both outcomes of the fetch
    // send a note, so the wait ends either way and the text tells which one happened.
    view->loadURL(dataUrl("<script>"
                          "fetch('file:///etc/hostname').then(function(r){return r.text();})"
                          ".then(function(t){Kest.note('read '+t.length);},function(){Kest.note('refused');});"
                          "</script>"));
    ASSERT_TRUE(pumpUntil([&] { return !recorder.calls.empty(); }));
    EXPECT_EQ(recorder.calls[0], "Kest.note \"refused\"");
}

TEST_F(LiveHost, ASecondHostInTheSameFolderRendersWithAPrivateProfileItRemoves)
{
    // The second client's private profile goes into a folder of the test's own.
    QorTest::TempDir temp("qor-second-client");
    std::vector<std::string> lines;
    WebHost::Options options;
    options.enginePath = QOR_WEBENGINE_PATH;
    options.cacheFolder = cache;
    {
        // Must be set before the second host starts, as that is when the private profile's place
        // is chosen. It is declared ahead of the host, so it is undone after the host is gone.
        QorTest::ScopedEnv tmp("TMPDIR", temp.path().c_str());
        WebHost second;
        second.setLogSink([&](const std::string& line) { lines.push_back(line); });
        ASSERT_TRUE(second.start(options)) << second.failureReason();
        const auto said = [&](const char* text) {
            return std::any_of(lines.begin(), lines.end(),
                               [&](const std::string& l) { return l.find(text) != std::string::npos; });
        };
        EXPECT_TRUE(said("already running in this folder"));

        std::unique_ptr<WebView> theirs = host->createView(64, 32);
        std::unique_ptr<WebView> ours = second.createView(64, 32);
        const std::string red = dataUrl("<body style='margin:0;background:red'></body>");
        theirs->loadURL(red);
        ours->loadURL(red);
        EXPECT_TRUE(
            pumpUntil([&] { return showsRed(*ours, 10, 10) && showsRed(*theirs, 10, 10); }, 15000, &second))
            << "both clients show their pages: " << showsRed(*ours, 10, 10) << showsRed(*theirs, 10, 10);
        // Shows that the private profile really went into this folder. Without this, the check for
        // an empty folder after the shutdown would also pass if the profile had been put
        // elsewhere.
        EXPECT_FALSE(std::filesystem::is_empty(temp.path()));
        ours.reset();
        second.shutdown();
    }
    EXPECT_TRUE(std::filesystem::is_empty(temp.path())) << "the private profile is gone";

    // With the first one gone, the folder's own profile is free again.
    host->shutdown();
    // The third host logs into the same list, and a line left from the second one about its
    // private profile would fail the loop below.
    lines.clear();
    WebHost third;
    third.setLogSink([&](const std::string& line) { lines.push_back(line); });
    ASSERT_TRUE(third.start(options)) << third.failureReason();
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("private"), std::string::npos) << line;
    }
    third.shutdown();
    // Gives the following tests their shared host back. The third host has to be shut down first,
    // or this one would find the folder in use again.
    host->start(options);
}

// A launched browser is not waited for until a page needs it; then pages draw as with a
// started one.
TEST_F(LiveHost, ALaunchedBrowserAnswersTheFirstPage)
{
    // A folder of its own, because the shared host is already running in the other one.
    QorTest::TempDir folder("qor-launched-host");
    WebHost::Options options;
    options.enginePath = QOR_WEBENGINE_PATH;
    options.cacheFolder = folder.path();
    std::vector<std::string> lines;
    const auto started = [&] {
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.rfind("Web engine started", 0) == 0; });
    };
    WebHost launched;
    launched.setLogSink([&](const std::string& line) { lines.push_back(line); });
    ASSERT_TRUE(launched.launch(options));
    EXPECT_EQ(started(), 0) << "the launch waited for the browser";
    // Creating the view is the first call that needs the browser, so the line about the start must
    // have been logged by the time it returns, with no pumping in between.
    std::unique_ptr<WebView> view = launched.createView(64, 32);
    EXPECT_EQ(started(), 1);
    ASSERT_TRUE(launched.isRunning()) << launched.failureReason();
    view->loadURL(dataUrl("<body style='margin:0;background:red'></body>"));
    EXPECT_TRUE(pumpUntil([&] { return showsRed(*view, 10, 10); }, 20000, &launched));
    view.reset();
    launched.shutdown();
    // Still 1 after drawing and closing: neither the view nor the shutdown may start the browser a
    // second time.
    EXPECT_EQ(started(), 1);
}

// A browser that does not close in time is killed: none of its processes may stay, and nothing
// of it may stay in the private profile's place, not even the files it would remove itself.
TEST_F(LiveHost, AHungBrowserIsKilledAndLeavesNothingBehind)
{
    QorTest::TempDir temp("qor-hung-client");
    WebHost::Options options;
    options.enginePath = QOR_WEBENGINE_PATH;
    // The shared host occupies this folder, so the new one falls back to a private profile under
    // TMPDIR. That is what lets the end of the test look for leftovers there.
    options.cacheFolder = cache;
    QorTest::ScopedEnv tmp("TMPDIR", temp.path().c_str());
    WebHost hung;
    ASSERT_TRUE(hung.start(options)) << hung.failureReason();
    std::unique_ptr<WebView> view = hung.createView(64, 32);
    view->loadURL(dataUrl("<body style='margin:0;background:red'></body>"));
    ASSERT_TRUE(pumpUntil([&] { return showsRed(*view, 10, 10); }, 15000, &hung));
    // Taken while the browser still runs, since the ids are needed after the shutdown to see
    // whether the processes are gone. The page has been drawn by now, so its helper processes
    // exist.
    const std::vector<int> tree = hung.processIds();
    ASSERT_GT(tree.size(), 1u) << "the browser runs helpers";

    // A stopped process cannot act on a request to close, so the shutdown has to run out of
    // patience and kill it. SIGKILL works on a stopped process too.
    kill(tree.front(), SIGSTOP);
    view.reset();
    hung.shutdown();

    // Reads the state letter from /proc. The process name stands in parentheses and may itself
    // hold spaces or a ')', so the search goes from the end: in "12 (a) b) S 1" the last ')' is at
    // 8 and the state at 10. A missing file gives an empty text and counts as ended, and so does a
    // zombie, which no longer runs and merely waits to be collected.
    const auto running = [](int pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
    };
    // A killed process ends as soon as it is scheduled, which a loaded machine may delay.
    for (int pid : tree) {
        EXPECT_TRUE(QorTest::waitFor([&] { return !running(pid); }, std::chrono::milliseconds(5000)))
            << "browser process " << pid << " outlived the shutdown";
    }
    for (const auto& left : std::filesystem::recursive_directory_iterator(temp.path())) {
        ADD_FAILURE() << "left behind: " << left.path();
    }
}

TEST_F(LiveHost, OnlyTheGamesOwnDocumentsReachTheAssetHosts)
{
    struct Answer {
        std::vector<std::string> asked;
    } answer;
    // Writes down each request that gets through, so the test can tell a request that never
    // reached the game from one whose answer was withheld from the page. The handler refers to
    // this test's locals and is therefore cleared at the end.
    host->setAssetHandler([&](const std::string& h, const std::string& path, std::string& body,
                              std::string& mime) {
        answer.asked.push_back(h + "/" + path);
        body = path == "page.html" ? "<script>fetch('https://kest_resource/data.txt').then(function(r){"
                                     "return r.text().then(function(t){Kest.note(t,"
                                     "String(r.headers.get('Access-Control-Allow-Origin')));});});</script>"
                                   : "asset " + path;
        mime = path == "page.html" ? "text/html" : "text/plain";
        return true;
    });
    QorTest::HttpServer server;
    ASSERT_TRUE(server.start()) << server.lastError();
    // The page reports through its title: it may not call the game.
    server.setFile(
        "other.html",
        "<script>function get(u){return fetch(u).then(function(r){return r.text();},function(){return "
        "'failed';});}"
        "Promise.all([get('https://kest_resource/a.txt'),get('https://web_cache/b.txt')]).then(function(r){"
        "var call;try{call=Kest.add(1,2);}catch(e){}document.title=[r[0],r[1],String(call)].join(' ');});"
        "var f=document.createElement('iframe');f.src='https://web_cache/framed.txt';"
        "document.body.appendChild(f);</script>");
    Recorder recorder;
    std::unique_ptr<WebView> view = host->createView(200, 100);
    view->setListener(&recorder);
    view->declareMethod("Kest", "note", false);
    view->declareMethod("Kest", "add", true);
    view->loadURL(server.url("/files/other.html"));
    ASSERT_TRUE(pumpUntil(
        [&] { return !recorder.titles.empty() && recorder.titles.back().find(' ') != std::string::npos; }));
    // The two fetches must both be rejected, and the call to the game must leave its variable
    // unset, whether by throwing or by returning nothing.
    EXPECT_EQ(recorder.titles.back(), "failed failed undefined");
    // The page does not wait for its frame before it sets the title, so the frame's request gets
    // another half second to show up.
    pumpUntil([] { return false; }, 500);
    // The message is built only when the check fails, and then the list has a first element to
    // print.
    EXPECT_TRUE(answer.asked.empty()) << answer.asked[0];

    // A page of the game reads its assets; the answer names no origin for all to read.
    recorder.calls.clear();
    view->loadURL("asset://kest_resource/page.html");
    ASSERT_TRUE(pumpUntil([&] { return !recorder.calls.empty(); }));
    // The "null" is a missing header turned into text by the page.
    EXPECT_EQ(recorder.calls[0], "Kest.note \"asset data.txt\" \"null\"");
    host->setAssetHandler(nullptr);
}

TEST_F(LiveHost, HistoryMovesBothWaysAndStopsAtItsEndsAndReloadLoadsAgain)
{
    // A flag cannot tell a second load from the first, so this listener counts them.
    struct Loads : Recorder {
        int finishedCount = 0;
        void onFinishLoading(WebView&, const std::string&) override { ++finishedCount; }
    } recorder;
    std::unique_ptr<WebView> view = host->createView(200, 100);
    view->setListener(&recorder);
    const auto titled = [&](const char* title) {
        return pumpUntil([&] { return !recorder.titles.empty() && recorder.titles.back() == title; });
    };
    view->loadURL(dataUrl("<title>first</title>"));
    ASSERT_TRUE(titled("first"));
    view->loadURL(dataUrl("<title>second</title>"));
    ASSERT_TRUE(titled("second"));

    view->goToHistoryOffset(-1);
    ASSERT_TRUE(titled("first"));
    // Nothing lies before the first page (the view's blank start does not count).
    view->goToHistoryOffset(-1);
    // If the step back had gone on to the blank start, this step would land on the first page and
    // the wait for "second" would time out.
    view->goToHistoryOffset(1);
    ASSERT_TRUE(titled("second"));
    view->goToHistoryOffset(1);

    // Read before the reload is asked for, so the wait below needs a load that finishes after this
    // point.
    const int loadsBefore = recorder.finishedCount;
    view->reload(true);
    ASSERT_TRUE(pumpUntil([&] { return recorder.finishedCount > loadsBefore; }));
    // Leaves time for a late effect of the step past the last page; the title must still be that
    // of the second one.
    pumpUntil([] { return false; }, 300);
    EXPECT_EQ(recorder.titles.back(), "second");
}

TEST_F(LiveHost, OnlyTheGamesOwnDocumentsCallTheGame)
{
    // Each page calls Kest.note in the ways a script can, then Kest.done, which every page
    // may call: once done arrives, every note the page sent before it has been heard.
    const std::string calls =
        "<script>Kest.note('plain');"
        "try{window.__kestCall(JSON.stringify({o:'Kest',m:'note',a:['raw']}));}catch(e){}"
        "Kest.done(location.protocol);</script>";
    QorTest::HttpServer server;
    ASSERT_TRUE(server.start()) << server.lastError();
    server.setFile("remote.html", calls);
    // The frame's address is a data URL inside a page of the game. Its script calls both methods,
    // so the missing "frame" note in the expected list is the point of that case.
    host->setAssetHandler([&](const std::string&, const std::string& path, std::string& body,
                              std::string& mime) {
        // A frame of a document the game did not write, in the game page's own process.
        body = path == "framed.html" ? "<script>Kest.note('host');</script><iframe src=\"data:text/html,"
                                       "<script>Kest.note('frame');Kest.done('frame');</script>\"></iframe>"
                                     : calls;
        mime = "text/html";
        return true;
    });
    struct Case {
        std::string url;
        std::vector<std::string> heard;
    };
    const std::vector<Case> cases = {
        {server.url("/files/remote.html"), {"Kest.done \"http:\""}},
        {"asset://kest_resource/calls.html",
         {"Kest.note \"plain\"", "Kest.note \"raw\"", "Kest.done \"https:\""}},
        {dataUrl(calls), {"Kest.note \"plain\"", "Kest.note \"raw\"", "Kest.done \"data:\""}},
        // A stranger's frame inside the game's page stays a stranger.
        {"asset://kest_resource/framed.html", {"Kest.note \"host\"", "Kest.done \"frame\""}},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        std::unique_ptr<WebView> view = host->createView(200, 100);
        view->setListener(&recorder);
        view->declareMethod("Kest", "note", false);
        // Open to each page, so that a stranger can also say it has finished. The note method
        // keeps the default callers, which is what the test is about.
        view->declareMethod("Kest", "done", false, WebCallers::AnyPage);
        view->loadURL(c.url);
        EXPECT_TRUE(pumpUntil([&] {
            return std::any_of(recorder.calls.begin(), recorder.calls.end(),
                               [](const std::string& call) { return call.rfind("Kest.done", 0) == 0; });
        })) << c.url;
        // Both lists are sorted because the frame and the page around it are separate documents,
        // and the order of their calls is not part of the check.
        std::vector<std::string> heard = recorder.calls;
        std::sort(heard.begin(), heard.end());
        std::vector<std::string> expected = c.heard;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(heard, expected) << c.url;
    }
    host->setAssetHandler(nullptr);
}

// Values given to an object reach the game's own documents before their scripts run and stay
// from document to document; a later change reaches the document shown and the ones after
// it; a stranger's page sees none of them until its origin is trusted.
TEST_F(LiveHost, ObjectValuesReachOnlyTheGamesOwnDocumentsAndStayFromPageToPage)
{
    // Builds a page that puts what it sees into its title at once, while its first script runs.
    // Values that arrived later would be missing from it. Joining turns an undefined value into
    // empty text, so a page with the object but without values shows just its name and "object".
    const auto page = [](const std::string& name) {
        return "<script>var q=window.Qor;document.title=['" + name +
               "',typeof q,q&&q.Width,q&&q.Style].join(' ');</script>";
    };
    QorTest::HttpServer server;
    ASSERT_TRUE(server.start()) << server.lastError();
    server.setFile("stranger.html", page("stranger"));
    host->setAssetHandler(
        [&](const std::string&, const std::string& path, std::string& body, std::string& mime) {
            body = page(path);
            mime = "text/html";
            return true;
        });
    Recorder recorder;
    std::unique_ptr<WebView> view = host->createView(200, 100);
    view->setListener(&recorder);
    // Declaring a method makes the object exist on a stranger's page as well, which is why that
    // case expects "object" and no values.
    view->declareMethod("Qor", "setConfig", false);
    Json::Value values(Json::objectValue);
    values["Width"] = 1200;
    // A character outside ASCII, given as its UTF-8 bytes, to show that text arrives unharmed.
    values["Style"] = "\xE4\xB8\xAD";
    view->setObjectValues("Qor", values);
    const auto shows = [&](const std::string& title) {
        return pumpUntil([&] { return !recorder.titles.empty() && recorder.titles.back() == title; });
    };

    struct Case {
        std::string url;
        std::string title;
    };
    const Case cases[] = {
        {"asset://kest_resource/one.html", "one.html object 1200 \xE4\xB8\xAD"},
        {"asset://web_cache/two.html", "two.html object 1200 \xE4\xB8\xAD"},
        {dataUrl(page("data")), "data object 1200 \xE4\xB8\xAD"},
        // The title drops the two empty values at its end.
        {server.url("/files/stranger.html"), "stranger object"},
    };
    for (const Case& c : cases) {
        view->loadURL(c.url);
        EXPECT_TRUE(shows(c.title)) << c.url << ": "
                                    << (recorder.titles.empty() ? "" : recorder.titles.back());
    }

    // Trusted, the stranger's origin is the game's own.
    const std::string base = server.baseUrl();
    view->trustOrigin(base.substr(0, base.find('/', base.find("//") + 2)));
    // The query makes this a different address from the one already loaded, so the page is fetched
    // and run anew under the new trust.
    view->loadURL(server.url("/files/stranger.html?again"));
    EXPECT_TRUE(shows("stranger object 1200 \xE4\xB8\xAD")) << recorder.titles.back();

    // Holds the width alone. The later page still shows the earlier style, so a new set of values
    // is merged into the old one and does not replace it.
    Json::Value changed(Json::objectValue);
    changed["Width"] = 800;
    view->setObjectValues("Qor", changed);
    // Runs in the document already on show, without a load between, so it must see the value
    // changed just before it.
    view->callFunction("function(){document.title='now '+Qor.Width;}", Json::Value(Json::arrayValue));
    EXPECT_TRUE(shows("now 800")) << recorder.titles.back();
    view->loadURL("asset://kest_resource/three.html");
    EXPECT_TRUE(shows("three.html object 800 \xE4\xB8\xAD")) << recorder.titles.back();
    host->setAssetHandler(nullptr);
}

TEST_F(LiveHost, DownloadsAreReportedAndNeverSaved)
{
    struct Downloads : Recorder {
        std::vector<std::string> asked;
        void onDownload(WebView&, const std::string& url, const std::string& name) override
        {
            asked.push_back(url + " " + name);
        }
    } recorder;
    QorTest::HttpServer server;
    ASSERT_TRUE(server.start()) << server.lastError();
    server.setFile("setup.bin", "not for the disk");
    const std::string remote = server.url("/files/setup.bin");
    std::unique_ptr<WebView> view = host->createView(200, 100);
    view->setListener(&recorder);
    struct Case {
        std::string href;
        std::string heard;
    };
    const std::vector<Case> cases = {
        // A stranger's file keeps its own name.
        {remote, remote + " setup.bin"},
        {"data:text/plain,hello", "data:text/plain,hello saved.bin"},
    };
    // The page clicks its own link, so no input is needed. The download attribute asks for the
    // name "saved.bin" in both cases, but browsers ignore it for a file of another origin, and the
    // first case therefore reports the name from the address.
    for (const Case& c : cases) {
        recorder.asked.clear();
        view->loadURL(dataUrl("<a id=a download='saved.bin' href='" + c.href +
                              "'>x</a><script>document.getElementById('a').click();</script>"));
        ASSERT_TRUE(pumpUntil([&] { return !recorder.asked.empty(); })) << c.href;
        EXPECT_EQ(recorder.asked, std::vector<std::string>{c.heard});
    }
    // A file could still be written after the report, so the folders are searched a little later.
    pumpUntil([] { return false; }, 300);
    // Nothing reached the profile's folders or the working folder.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(cache)) {
        EXPECT_NE(entry.path().filename(), "saved.bin") << entry.path();
    }
    EXPECT_FALSE(std::filesystem::exists("saved.bin"));
    // HOME may be unset, and then there is no folder to look in.
    if (const char* home = std::getenv("HOME")) {
        for (const char* name : {"saved.bin", "setup.bin"}) {
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(home) / "Downloads" / name)) << name;
        }
    }
}

TEST_F(LiveHost, ACrashedPageIsReportedAndTheViewLoadsAgain)
{
    struct Crashes : Recorder {
        std::vector<std::string> statuses;
        void onCrashed(WebView&, const std::string& status) override { statuses.push_back(status); }
    } recorder;
    std::unique_ptr<WebView> view = host->createView(200, 100);
    view->setListener(&recorder);
    view->loadURL(dataUrl("<title>before</title>"));
    ASSERT_TRUE(pumpUntil([&] { return !recorder.titles.empty() && recorder.titles.back() == "before"; }));
    // Chromium crashes the page's own process on this address while the browser goes on running.
    view->loadURL("chrome://crash");
    ASSERT_TRUE(pumpUntil([&] { return !recorder.statuses.empty(); }));
    EXPECT_EQ(recorder.statuses.size(), 1u);
    EXPECT_FALSE(recorder.statuses[0].empty());

    // Uses the same view again: a crash must cost the page and not the view.
    view->loadURL(dataUrl("<title>after</title>"));
    EXPECT_TRUE(pumpUntil([&] { return !recorder.titles.empty() && recorder.titles.back() == "after"; }));
}

// A server whose key the browser is given is trusted, however unknown its authority; the
// same server is refused by a browser not given its key, and a server of another unknown
// authority is refused by both.
TEST_F(LiveHost, OnlyTheServersWhoseKeysAreGivenAreTrusted)
{
    QorTest::TempDir folder("qor-trusted-keys");
    QorTest::TestCa ours;
    QorTest::TestCa theirs;
    std::string error;
    ASSERT_TRUE(QorTest::makeTestCa(folder.path() + "/ours", ours, &error)) << error;
    ASSERT_TRUE(QorTest::makeTestCa(folder.path() + "/theirs", theirs, &error)) << error;
    // With equal digests, trusting one server would mean trusting both, and the cases below would
    // prove nothing.
    ASSERT_NE(ours.keyDigest, theirs.keyDigest);
    QorTest::HttpServer ourServer(QorTest::HttpServer::Tls{ours.certFile, ours.keyFile});
    QorTest::HttpServer theirServer(QorTest::HttpServer::Tls{theirs.certFile, theirs.keyFile});
    for (QorTest::HttpServer* server : {&ourServer, &theirServer}) {
        server->setFile("page.html", "<title>served</title><body style='margin:0;background:red'></body>");
        ASSERT_TRUE(server->start()) << server->lastError();
    }

    WebHost trusting;
    trusting.setLogSink([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    WebHost::Options options;
    options.enginePath = QOR_WEBENGINE_PATH;
    // Apart from the shared host's folder, so the two browsers neither compete for a profile nor
    // share what they remember.
    options.cacheFolder = folder.path() + "/cache";
    options.trustedKeys = {ours.keyDigest};
    ASSERT_TRUE(trusting.start(options)) << trusting.failureReason();

    struct Case {
        WebHost* browser;
        QorTest::HttpServer* server;
        bool served;
    };
    const Case cases[] = {
        {&trusting, &ourServer, true},
        {&trusting, &theirServer, false},
        {host, &ourServer, false},
    };
    for (const Case& c : cases) {
        const std::string address = c.server->url("/files/page.html");
        SCOPED_TRACE(std::string(c.browser == host ? "a browser given no key" : "the trusting browser") +
                     " opens " + (c.server == &ourServer ? "our server" : "their server"));
        // Two of the cases use our server, so the count does not start from zero in the last one.
        // What matters is whether it grows during this case.
        const std::size_t asked = c.server->requestCount("/files/page.html");
        Recorder recorder;
        std::unique_ptr<WebView> view = c.browser->createView(64, 32);
        view->setListener(&recorder);
        view->loadURL(address);
        const auto shown = [&] { return showsRed(*view, 10, 10); };
        const auto refused = [&] {
            return std::find(recorder.failures.begin(), recorder.failures.end(), address) !=
                   recorder.failures.end();
        };
        // Ends on either outcome, so a wrong one shows in the checks below and not as a timeout.
        // The shared host is not passed as the other one because pumpUntil pumps it anyway.
        ASSERT_TRUE(
            pumpUntil([&] { return shown() || refused(); }, 20000, c.browser == host ? nullptr : c.browser));
        // A moment more: a refused page must not turn up after all.
        pumpUntil([] { return false; }, 500, c.browser == host ? nullptr : c.browser);
        EXPECT_EQ(shown(), c.served);
        EXPECT_EQ(refused(), !c.served) << testing::PrintToString(recorder.failures);
        // A refused server must not even be asked for the page: the connection has to fail at its
        // certificate, before a request is sent.
        EXPECT_EQ(c.server->requestCount("/files/page.html") > asked, c.served)
            << "the page was asked for over a connection the browser should have refused";
    }
    trusting.shutdown();
}
