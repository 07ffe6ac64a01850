// Web pages on the engine under Xvfb with headless Chromium: one engine and one browser
// for the whole program, since starting them is the slow part.

#include "WebPage.h"
#include "Chrome.h"
#include "EngineTestSupport.h"
#include "OverlayerWebPage.h"
#include "QOREngine.h"
#include "WebPage.h"

#include "HttpServer.h"

#include <OgreHardwarePixelBuffer.h>
#include <OgreImage.h>
#include <OgreOverlay.h>
#include <OgreOverlayManager.h>
#include <OgreRenderWindow.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <OgreViewport.h>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace Kest;

namespace {

// Reads every address of the list it is opened with (the fragment) and reports what came
// back, or "failed", together with what a script call with result gives.
const char kProbePage[] =
    "<script>"
    "var list=JSON.parse(decodeURIComponent(location.hash.slice(1)));"
    "function get(u){"
    "return fetch(u).then(function(r){return r.text();}).catch(function(){return 'failed';});}"
    "Promise.all(list.map(get)).then(function(all){"
    "var call;try{call=Kest.add(20,22);}catch(e){call='none';}"
    "document.title=JSON.stringify([all, call === undefined ? 'none' : call]);});"
    "</script>";

// Records what the page's script sends to the client.
struct ScriptSink {
    // One entry for each script call, holding that call's arguments: notes[1][0] is the first
    // argument of the second call.
    std::vector<JSArray> notes;
    void note(WebView*, const JSArray& args) { notes.push_back(args); }
    // The returned value becomes the result of the call in the script, unlike note(), which gives
    // nothing back.
    JSValue add(WebView*, const JSArray& args) { return args[0].asInt() + args[1].asInt(); }
    // Asks for at least n calls, because several may arrive within one frame. Tests that care
    // about surplus calls compare the exact size afterwards.
    bool has(std::size_t n) const { return notes.size() >= n; }
};

// Shares one engine and one Chrome among the tests of the suite through static members, while
// gtest makes a new object for each test. Pages, focus and viewports therefore outlive a test
// unless it gives them back, which is why the tests end by destroying their pages by name. Browser
// work is asynchronous: a test opens content, runs frames with runUntil() until the effect shows,
// and only then compares.
class WebPages : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Set before the engine is built, so that the web core already finds the path; the last
        // argument replaces a value inherited from the environment.
        setenv("QOR_WEBENGINE", QOR_WEBENGINE_PATH, 1);
        fixture = new EngineTest::EngineFixture(false);
        // An installation of its own: root/cache/web/ is the web cache.
        root = fs::path(fixture->scratch.path()) / "game";
        fs::create_directories(root / "cache" / "web");
        fs::create_directories(root / "assets");
        std::ofstream(root / "inside.txt") << "inside the installation";
        // Lies beside the root, three folders above cache/web, so "__x/__x/__x/secret.txt" points
        // exactly at it.
        std::ofstream(fs::path(fixture->scratch.path()) / "secret.txt") << "outside";
        std::ofstream(root / "assets" / "qor_web_asset.txt") << "from the resource system";
        std::ofstream(root / "assets" / "qor_cookie.html") << "<script>Kest.note(document.cookie);</script>";
        std::ofstream(root / "assets" / "qor_probe.html") << kProbePage;
        // The player's files, as the client lays them out, and one "__x/" asset of the game.
        fs::create_directories(root / "dump");
        fs::create_directories(root / "cache" / "Realm" / "Role");
        fs::create_directories(root / "cache" / "images");
        std::ofstream(root / "config.qor") << "DP:settings";
        std::ofstream(root / "crash.qor") << "DP:upload";
        std::ofstream(root / "Kest.log") << "the log";
        std::ofstream(root / "dump" / "1234.dmp") << "a dump";
        std::ofstream(root / "cache" / "Realm" / "Role" / "config.qor") << "DP:role";
        std::ofstream(root / "cache" / "images" / "icon.txt") << "a cached picture";
        // The name ends in .txt and says nothing of the settings file behind it; a check of the
        // requested name alone would let it pass.
        fs::create_symlink(root / "config.qor", root / "cache" / "web" / "linked.txt");
        // Ogre lists a location's files when the location is added, so the assets have to be
        // written before this call.
        Ogre::ResourceGroupManager::getSingleton().addResourceLocation((root / "assets").string(), "FileSystem",
                                                                       "WebTest");
        Ogre::ResourceGroupManager::getSingleton().initialiseResourceGroup("WebTest");
        // The engine owns the web core; the test starts it as the client does.
        chrome = Chrome::getSingletonPtr();
        // A failed ASSERT only leaves this function, so SetUp() checks the pointer again before
        // calling through it.
        ASSERT_NE(chrome, nullptr);
        chrome->init("QorGame", "en-US", (root / "cache" / "web").string() + "/", AString());
    }
    static void TearDownTestSuite()
    {
        // Only forgotten, not deleted: the object goes away with the engine in the fixture, and
        // the pointer must not outlast it.
        chrome = nullptr;
        delete fixture;
        fixture = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(chrome, nullptr) << "the engine made no web core";
        // A machine where the browser cannot start skips the tests and names the reason, instead
        // of reporting each of them as failed.
        if (!chrome->_getCore()->isRunning()) {
            GTEST_SKIP() << "no browser: " << chrome->_getCore()->failureReason();
        }
    }

    // Runs frames as the game does until the condition holds.
    template <typename Pred>
    static bool runUntil(Pred done, int ms = 15000)
    {
        // A steady clock keeps the limit right even when the system time is changed during a run.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            // The condition is asked only after an update and a drawn frame, so even one that
            // holds already lets a frame pass. Tests use this with a condition that stays false to
            // wait a fixed time for things that must not happen.
            chrome->Update();
            Ogre::Root::getSingleton().renderOneFrame();
            if (done()) {
                return true;
            }
            // Leaves processor time to the browser, which works in processes of its own.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Copies the whole texture into an image for each call and reads one pixel of it, counted from
    // the top left. The tests call getMaterial() on the page before they use it.
    static Ogre::ColourValue texel(WebPage& page, int x, int y)
    {
        Ogre::Image image;
        page.getTexutre()->convertToImage(image);
        return image.getColourAt(static_cast<std::size_t>(x), static_cast<std::size_t>(y), 0);
    }

    static bool near(const Ogre::ColourValue& c, float r, float g, float b)
    {
        // Allows less than 12 steps of 255 in each channel, about 0.047, for rounding in drawing
        // and conversion: a wanted 25 accepts 14 to 36. Alpha is not compared.
        const float tolerance = 12.0f / 255.0f;
        return std::abs(c.r - r) < tolerance && std::abs(c.g - g) < tolerance && std::abs(c.b - b) < tolerance;
    }

    // Static because SetUpTestSuite() runs without a test object. Until it has run the pointers
    // are null.
    static EngineTest::EngineFixture* fixture;
    static Chrome* chrome;
    static fs::path root;
};

EngineTest::EngineFixture* WebPages::fixture = nullptr;
Chrome* WebPages::chrome = nullptr;
fs::path WebPages::root;

const char kColours[] =
    "<body style='margin:0;background:#fff'>"
    "<div style='position:absolute;left:0;top:0;width:100px;height:100px;background:#ff0000'></div>"
    "<div style='position:absolute;left:100px;top:0;width:100px;height:100px;background:#0000ff'></div>"
    "</body>";

} // namespace

TEST_F(WebPages, ALocalPageShowsItsColoursInThePageTexture)
{
    // The registry takes over the new page under this name. The test gives it back with
    // destroyPage() and does not delete it.
    WebPage* page = chrome->createPage("colours", new WebPage("colours", 200, 100));
    ASSERT_NE(page, nullptr);
    page->getMaterial();
    EXPECT_EQ(page->getTexutre()->getName(), "Chrome/colours/Texture");
    EXPECT_TRUE(near(texel(*page, 10, 10), 0.5f, 0.5f, 0.5f)) << "a fresh texture is mid grey";
    // Returns before anything is drawn; the colours turn up in the texture only while runUntil()
    // runs frames.
    page->openHTML(kColours);
    // The browser may hand over a frame it drew only in part: both boxes are awaited.
    EXPECT_TRUE(
        runUntil([&] { return near(texel(*page, 50, 50), 1, 0, 0) && near(texel(*page, 150, 50), 0, 0, 1); }));
    chrome->destroyPage("colours");
}

TEST_F(WebPages, ScrollBarsWearTheGameStyleUnlessThePageStylesThem)
{
    WebPage* page = chrome->createPage("scroll", new WebPage("scroll", 200, 100));
    page->getMaterial();
    page->openHTML("<body style='margin:0;background:#fff'><div style='height:20000px'></div></body>");
    // On a page 200 wide, x = 192 is 8 pixels from the right edge and so on the bar. With 100 of
    // 20000 pixels in view and nothing scrolled, the thumb is short and sits at the top, which
    // leaves the track at y = 70.
    EXPECT_TRUE(runUntil([&] { return near(texel(*page, 192, 70), 0x19 / 255.0f, 0x55 / 255.0f, 0x51 / 255.0f); }))
        << "the track";
    // The page's own track is green, far from the game's colour, so a match can only come from the
    // page's rule winning.
    page->openHTML("<style>::-webkit-scrollbar-track{background-color:#00ff00}</style>"
                   "<body style='margin:0;background:#fff'><div style='height:20000px'></div></body>");
    EXPECT_TRUE(runUntil([&] { return near(texel(*page, 192, 70), 0, 1, 0); })) << "the page's own track";
    chrome->destroyPage("scroll");
}

TEST_F(WebPages, AClickAtAPositionReachesThePageScript)
{
    ScriptSink sink;
    WebPage* page = chrome->createPage("click", new WebPage("click", 200, 100));
    page->getMaterial();
    // The delegate keeps the address of sink, so sink has to live as long as calls can reach it.
    page->bind("Kest", "note", makeDelegate(&sink, &ScriptSink::note));
    page->openHTML("<body style='margin:0'><script>"
                   "document.addEventListener('mousedown',function(e){Kest.note('down',e.clientX,e.clientY,e.button);});"
                   "document.addEventListener('mouseup',function(e){Kest.note('up',e.clientX,e.clientY,e.button);});"
                   "Kest.note('ready');</script></body>");
    // The note 'ready' comes last in the script, after both event listeners are in place. Clicking
    // earlier could be lost.
    ASSERT_TRUE(runUntil([&] { return sink.has(1); }));
    page->focus();
    OIS::MouseState state;
    state.width = 640;
    state.height = 480;
    state.X.abs = 30;
    state.Y.abs = 40;
    Chrome::ChromeInputListener& input = chrome->_getInputListener();
    // The page lies at the window's origin, so window position (30, 40) is also the page position
    // the script should report.
    EXPECT_EQ(input.mouseMoved(OIS::MouseEvent(nullptr, state)), InputResult::Handled);
    EXPECT_EQ(input.mousePressed(OIS::MouseEvent(nullptr, state), OIS::MB_Right), InputResult::Handled);
    // Released outside the page: the page still gets the release.
    state.X.abs = 400;
    // At x = 400 the pointer is outside the 200 wide page. The release is still handled because
    // the press inside captured the mouse.
    EXPECT_EQ(input.mouseReleased(OIS::MouseEvent(nullptr, state), OIS::MB_Right), InputResult::Handled);
    // Three notes are due: 'ready', 'down' and 'up', in that order.
    ASSERT_TRUE(runUntil([&] { return sink.has(3); }));
    EXPECT_EQ(sink.notes[1][0].asString(), "down");
    EXPECT_EQ(sink.notes[1][1].asInt(), 30);
    EXPECT_EQ(sink.notes[1][2].asInt(), 40);
    // Browsers number the right button 2 in mouse events, with 1 for the middle one, so the OIS
    // button has to be translated on the way.
    EXPECT_EQ(sink.notes[1][3].asInt(), 2) << "the right button";
    EXPECT_EQ(sink.notes[2][0].asString(), "up");
    page->unfocus();
    chrome->destroyPage("click");
}

// A page that lost the focus (a game window over it) saw none of the moves since: the click
// that gives it the focus back presses where the pointer is, not on what was clicked before.
TEST_F(WebPages, AClickAfterTheFocusCameBackPressesWhereThePointerIs)
{
    ScriptSink sink;
    WebPage* page = chrome->createPage("refocus", new WebPage("refocus", 200, 100));
    page->getMaterial();
    page->bind("Kest", "note", makeDelegate(&sink, &ScriptSink::note));
    page->openHTML(
        "<body style='margin:0'><button style='width:60px;height:40px' "
        "onclick='Kest.note(\"buy\")'>Buy</button><script>"
        "document.addEventListener('mousedown',function(e){Kest.note('down',e.clientX,e.clientY);});"
        "Kest.note('ready');</script></body>");
    ASSERT_TRUE(runUntil([&] { return sink.has(1); }));
    Chrome::ChromeInputListener& input = chrome->_getInputListener();
    OIS::MouseState state;
    state.width = 640;
    state.height = 480;
    // Moves before pressing, as a real mouse does. The press further down leaves this move out on
    // purpose.
    const auto click = [&](int x, int y) {
        state.X.abs = x;
        state.Y.abs = y;
        input.mouseMoved(OIS::MouseEvent(nullptr, state));
        input.mousePressed(OIS::MouseEvent(nullptr, state), OIS::MB_Left);
        input.mouseReleased(OIS::MouseEvent(nullptr, state), OIS::MB_Left);
    };
    page->focus();
    click(20, 20);
    // Position (20, 20) is inside the 60 by 40 button. The notes are 'ready', 'down' at the press
    // and 'buy' after the release, since a click is complete only then.
    ASSERT_TRUE(runUntil([&] { return sink.has(3); }));
    EXPECT_EQ(sink.notes[2][0].asString(), "buy");
    // A question box takes the focus; the pointer goes to the page's empty right part.
    page->unfocus();
    state.X.abs = 150;
    state.Y.abs = 70;
    // Without the focus the move does not go to the page, so the last position it was told is
    // still the one over the button.
    EXPECT_EQ(input.mouseMoved(OIS::MouseEvent(nullptr, state)), InputResult::NotHandled);
    // The box gone, the press on the page gives it the focus (the GUI hears the press first).
    page->focus();
    // No move comes between the focus and this press, so the position (150, 70) must be taken from
    // the press event itself.
    EXPECT_EQ(input.mousePressed(OIS::MouseEvent(nullptr, state), OIS::MB_Left), InputResult::Handled);
    input.mouseReleased(OIS::MouseEvent(nullptr, state), OIS::MB_Left);
    ASSERT_TRUE(runUntil([&] { return sink.has(4); }));
    // Waits the full 300 ms, because a wrong 'buy' would arrive after 'down', when the wait above
    // is already over.
    runUntil([] { return false; }, 300);
    ASSERT_EQ(sink.notes.size(), 4u) << "the press clicked the button again";
    EXPECT_EQ(sink.notes[3][0].asString(), "down");
    EXPECT_EQ(sink.notes[3][1].asInt(), 150);
    EXPECT_EQ(sink.notes[3][2].asInt(), 70);
    page->unfocus();
    chrome->destroyPage("refocus");
}

TEST_F(WebPages, ScriptCallsOfABoundObjectReachTheDelegateWithTheirArguments)
{
    ScriptSink sink;
    WebPage* page = chrome->createPage("bound", new WebPage("bound", 64, 64));
    page->bind("Qor", "note", makeDelegate(&sink, &ScriptSink::note));
    page->bind("Qor", "add", makeDelegate(&sink, &ScriptSink::add));
    // One call carries a value of each JSON kind. The second call passes on the result of add(),
    // so the answer has to be there while the script is still running.
    page->openHTML("<script>Qor.note('text', 1.5, -7, true, null, [1, 'two'], {k: 'v'});"
                   "Qor.note(Qor.add(20, 22));</script>");
    ASSERT_TRUE(runUntil([&] { return sink.has(2); }));
    Json::Value expected(Json::arrayValue);
    expected.append("text");
    expected.append(1.5);
    expected.append(-7);
    expected.append(true);
    // A default Json::Value is null, matching the null in the script.
    expected.append(Json::Value());
    Json::Value list(Json::arrayValue);
    list.append(1);
    list.append("two");
    expected.append(list);
    Json::Value object(Json::objectValue);
    object["k"] = "v";
    expected.append(object);
    // JsonCpp compares types as well as contents, so -7 must arrive as an integer and true as a
    // boolean, not as text.
    EXPECT_EQ(sink.notes[0], expected);
    EXPECT_EQ(sink.notes[1][0].asInt(), 42) << "a method with result answers the script";

    // Unbound: the script may still call it, nothing reaches the delegate.
    page->unbind("Qor", "note");
    page->bind("Qor", "done", makeDelegate(&sink, &ScriptSink::note));
    page->openHTML("<script>Qor.note('lost'); Qor.done('end');</script>");
    ASSERT_TRUE(runUntil([&] { return sink.has(3); }));
    EXPECT_EQ(sink.notes[2][0].asString(), "end");
    EXPECT_EQ(sink.notes.size(), 3u);
    chrome->destroyPage("bound");
}

TEST_F(WebPages, PageFunctionsGetTheirArgumentsAsValuesAndNeverAsScript)
{
    ScriptSink sink;
    WebPage* page = chrome->createPage("calls", new WebPage("calls", 64, 64));
    page->bind("Kest", "note", makeDelegate(&sink, &ScriptSink::note));
    page->openHTML(
        "<script>var notAFunction=5;var Launcher={Left:0};"
        "function record(){Kest.note.apply(null,['record'].concat(Array.prototype.slice.call(arguments)));}"
        "function report(){Kest.note('report',Launcher.Left,Launcher.Top,typeof Missing);}"
        "Kest.note('ready');</script>");
    ASSERT_TRUE(runUntil([&] { return sink.has(1); }));
    // Drops 'ready', so that the first recorded call has index 0.
    sink.notes.clear();

    // Texts that would end or escape a string pasted into script text, and every kind of
    // value; each arrives as it was sent.
    JSArray args(Json::arrayValue);
    for (const char* text : {"\");Kest.note(\"injected\");(\"", "');Kest.note('injected');('", "</script>",
                             "line\nbreak\\u2028", "\xE4\xB8\xAD\xE6\x96\x87", ""}) {
        args.append(text);
    }
    args.append(50);
    args.append(79.99999);
    args.append(Json::Value());
    args.append(true);
    JSValue nested(Json::objectValue);
    nested["key"] = "Width";
    nested["list"].append(1);
    args.append(nested);
    // The name of a missing function and the name of a plain number come first, so the calls after
    // them also show that neither one blocks the page.
    page->callFunction("missing", args);
    page->callFunction("notAFunction", args);
    page->callFunction("record", args);
    page->callFunction("record");
    ASSERT_TRUE(runUntil([&] { return sink.has(2); }));
    // Gives an injected or surplus call time to show up before the count is taken as final.
    runUntil([&] { return false; }, 300);
    ASSERT_EQ(sink.notes.size(), 2u) << "no injected call, nothing from the missing functions";
    const JSArray& got = sink.notes[0];
    // record() puts its own name in front: 6 texts and 5 other values make 11 arguments, so 12
    // arrive, and argument i is found at i + 1.
    ASSERT_EQ(got.size(), args.size() + 1);
    EXPECT_EQ(got[0].asString(), "record");
    for (Json::ArrayIndex i = 0; i < args.size(); ++i) {
        EXPECT_EQ(got[i + 1], args[i]) << "argument " << i;
    }
    EXPECT_EQ(sink.notes[1].size(), 1u) << "a call without arguments passes none";

    // Properties land on an existing object; a missing object is not made.
    JSValue geometry(Json::objectValue);
    geometry["Left"] = 10;
    geometry["Top"] = -20;
    // Launcher starts with Left = 0 and no Top, so this covers both replacing a property and
    // adding one.
    page->setObjectProperties("Launcher", geometry);
    page->setObjectProperties("Missing", geometry);
    page->callFunction("report");
    ASSERT_TRUE(runUntil([&] { return sink.has(3); }));
    EXPECT_EQ(sink.notes[2][1].asInt(), 10);
    EXPECT_EQ(sink.notes[2][2].asInt(), -20);
    EXPECT_EQ(sink.notes[2][3].asString(), "undefined");
    chrome->destroyPage("calls");
    // Destroying only marks the page. The update ends it while sink, which its delegate points to,
    // still exists.
    chrome->Update();
}

TEST_F(WebPages, SeveralPageFunctionsRunInOrderInOneCallAndAThrowStopsNoneAfterIt)
{
    ScriptSink sink;
    WebPage* page = chrome->createPage("batch", new WebPage("batch", 64, 64));
    page->bind("Kest", "note", makeDelegate(&sink, &ScriptSink::note));
    page->openHTML("<script>var notAFunction=5;"
                   "function record(){Kest.note.apply(null,Array.prototype.slice.call(arguments));}"
                   "function fail(){throw new Error('x');}"
                   "Kest.note('ready');</script>");
    ASSERT_TRUE(runUntil([&] { return sink.has(1); }));
    sink.notes.clear();

    JSArray calls(Json::arrayValue);
    // Builds one entry in the form callFunctions() takes: the function's name followed by the
    // array of its arguments.
    const auto add = [&calls](const char* name, JSArray args) {
        JSArray call(Json::arrayValue);
        call.append(name);
        call.append(args);
        calls.append(call);
    };
    JSArray first(Json::arrayValue);
    first.append("');Kest.note('injected');('");
    add("record", first);
    // Three entries that cannot succeed stand between two good ones: an unknown name, a number and
    // a function that throws. The last record() shows that the rest of the list still runs.
    add("missing", JSArray(Json::arrayValue));
    add("notAFunction", JSArray(Json::arrayValue));
    add("fail", JSArray(Json::arrayValue));
    JSArray last(Json::arrayValue);
    last.append(2);
    add("record", last);
    page->callFunctions(calls);
    ASSERT_TRUE(runUntil([&] { return sink.has(2); }));
    runUntil([&] { return false; }, 300);
    // Two notes for five entries: the injected text arrived as plain text, and the entries in the
    // middle left nothing behind.
    ASSERT_EQ(sink.notes.size(), 2u);
    EXPECT_EQ(sink.notes[0][0].asString(), "');Kest.note('injected');('");
    EXPECT_EQ(sink.notes[1][0].asInt(), 2);
    chrome->destroyPage("batch");
    chrome->Update();
}

TEST_F(WebPages, AssetsComeFromTheResourceSystemAndTheCacheButNeverFromOutsideTheRoot)
{
    ScriptSink sink;
    WebPage* page = chrome->createPage("assets", new WebPage("assets", 64, 64));
    page->bind("Kest", "note", makeDelegate(&sink, &ScriptSink::note));
    // Each get() yields address, content type and text, and turns a failed fetch into an entry
    // with empty text. Promise.all keeps the order of the list, so the results can be read by
    // index.
    page->openHTML(
        "<script>"
        "function get(u){return fetch(u).then(function(r){return r.text().then(function(t){"
        "return [u, r.headers.get('content-type') || '', t];});},function(){return [u, 'failed', ''];});}"
        "Promise.all([get('https://kest_resource/qor_web_asset.txt'),"
        "get('https://web_cache/__x/__x/inside.txt'),"
        "get('https://web_cache/__x/__x/__x/secret.txt'),"
        "get('https://web_cache/..%2F..%2F..%2Fsecret.txt'),"
        "get('https://kest_resource/__x/__x/__x/secret.txt')]).then(function(all){Kest.note(all);});"
        "</script>");
    ASSERT_TRUE(runUntil([&] { return sink.has(1); }));
    // The script passes the whole list as a single argument, hence the second index.
    const Json::Value& all = sink.notes[0][0];
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0][2].asString(), "from the resource system");
    EXPECT_EQ(all[0][1].asString(), "text/plain");
    // Two steps up from cache/web give the root, which is still allowed; the next address takes
    // one step more and leaves it.
    EXPECT_EQ(all[1][2].asString(), "inside the installation");
    // Covers a third step up, parent folders with encoded slashes, and the same climb through the
    // resource host. Empty text fits both a refused fetch and an empty answer.
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(all[i][2].asString(), "") << all[i][0].asString();
    }
    chrome->destroyPage("assets");
}

TEST_F(WebPages, PagesOfOtherOriginsAndGamePagesCannotReadThePlayersFiles)
{
    // Each of the player's files over both hosts, written in several ways.
    std::vector<std::string> privateFiles;
    // Ten paths and one resource name for each of the two hosts make 22 addresses. With the 3
    // assets that follow, the probe returns 25 results in this order.
    for (const char* host : {"https://web_cache/", "https://kest_resource/"}) {
        for (const char* path :
             {"__x/__x/crash.qor", "__x/__x/config.qor", "__x/__x/dump/1234.dmp", "__x/__x/Kest.log",
              "__x/Realm/Role/config.qor", "__x//__x/config.qor", "__x%2F__x%2FKest.log",
              "__x/__x/cache/web/__x/__x/crash.qor", "linked.txt", "__x/web/profile/Local%20State"}) {
            privateFiles.push_back(std::string(host) + path);
        }
        // A folder of the resource system that holds the player's files.
        privateFiles.push_back(std::string(host) + "1234.dmp");
    }
    // Makes "1234.dmp" a plain resource name without any folder in it, so the refusal has to look
    // at where the file really lies.
    Ogre::ResourceGroupManager::getSingleton().addResourceLocation((root / "dump").string(), "FileSystem",
                                                                   "WebTestDump");
    Ogre::ResourceGroupManager::getSingleton().initialiseResourceGroup("WebTestDump");
    const std::vector<std::string> gameAssets = {"https://kest_resource/qor_web_asset.txt",
                                                 "https://web_cache/__x/images/icon.txt",
                                                 "https://kest_resource/__x/images/icon.txt"};
    Json::Value list(Json::arrayValue);
    for (const std::string& url : privateFiles) {
        list.append(url);
    }
    for (const std::string& url : gameAssets) {
        list.append(url);
    }
    Json::StreamWriterBuilder compact;
    // No indentation puts the JSON on a single line, without line breaks that would have to travel
    // in the address.
    compact["indentation"] = "";
    std::string fragment;
    // The unsigned type keeps std::isalnum within its allowed range and c >> 4 between 0 and 15.
    // '/' becomes %2F, and the '%' in an already encoded address becomes %25, so "__x%2F" travels
    // as "__x%252F" and reaches fetch() in its encoded form after one decoding.
    for (unsigned char c : Json::writeString(compact, list)) {
        static const char hex[] = "0123456789ABCDEF";
        if (std::isalnum(c) || c == '_' || c == '.' || c == '-') {
            fragment.push_back(static_cast<char>(c));
        } else {
            fragment += {'%', hex[c >> 4], hex[c & 15]};
        }
    }
    // The file has to exist, or an empty answer for it would prove nothing.
    ASSERT_TRUE(fs::exists(root / "cache" / "web" / "profile" / "Local State")) << "the browser's profile";

    QorTest::HttpServer server;
    ASSERT_TRUE(server.start()) << server.lastError();
    server.setFile("probe.html", kProbePage);

    // The same probe, once from a page of another origin and once as a page of the game.
    const struct {
        const char* what;
        std::string url;
    } pages[] = {{"another origin", server.url("/files/probe.html#" + fragment)},
                 {"the game", "asset://kest_resource/qor_probe.html#" + fragment}};
    for (const auto& probe : pages) {
        SCOPED_TRACE(probe.what);
        // The probe reports through its title: a page of another origin may not call the game.
        struct Report : WebPage::ChromeViewListener {
            void OnChangeTitle(WebView*, const std::string& title) override
            {
                // Takes only the probe's JSON array; other titles may be reported before the
                // script sets its own.
                if (!title.empty() && title[0] == '[') {
                    std::istringstream in(title);
                    in >> value;
                }
            }
            // Stays null until the result is parsed, which is what the wait below tests with
            // isArray().
            Json::Value value;
        } report;
        ScriptSink sink;
        WebPage* page = chrome->createPage("probe", new WebPage("probe", 64, 64));
        page->setViewListener(&report);
        page->bind("Kest", "add", makeDelegate(&sink, &ScriptSink::add));
        page->openURL(AString(probe.url));
        ASSERT_TRUE(runUntil([&] { return report.value.isArray(); }));
        const Json::Value& results = report.value[0];
        ASSERT_EQ(results.size(), privateFiles.size() + gameAssets.size());
        // Tells the two runs apart by the address: the local test server uses http, the game's
        // page the asset scheme.
        const bool foreign = probe.url.compare(0, 7, "http://") == 0;
        for (Json::ArrayIndex i = 0; i < privateFiles.size(); ++i) {
            // The game's pages get the empty answer; other pages do not reach the hosts.
            EXPECT_EQ(results[i].asString(), foreign ? "failed" : "") << privateFiles[i];
        }
        for (Json::ArrayIndex i = 0; i < gameAssets.size(); ++i) {
            // The asset results follow the private ones, so asset i is at 22 + i.
            const Json::Value& got = results[static_cast<Json::ArrayIndex>(privateFiles.size()) + i];
            if (foreign) {
                EXPECT_EQ(got.asString(), "failed") << gameAssets[i];
            } else {
                EXPECT_NE(got.asString(), "") << gameAssets[i];
                EXPECT_NE(got.asString(), "failed") << gameAssets[i];
            }
        }
        // Script calls with result answer the game's pages only.
        EXPECT_EQ(report.value[1], foreign ? Json::Value("none") : Json::Value(42));
        // The listener lives only in this round of the loop, so the page must let go of it first.
        // The update then frees the name "probe" for the next round.
        page->setViewListener(nullptr);
        chrome->destroyPage("probe");
        chrome->Update();
    }
    // One request in all: the second run took its copy of the probe from the resource system.
    EXPECT_EQ(server.requestCount("/files/probe.html"), 1u);
}

TEST_F(WebPages, AnOverlayPageAppearsOnlyInItsOwnViewport)
{
    Ogre::RenderWindow& window = fixture->engine->GetWindow();
    Ogre::Viewport* left = window.getViewport(0);
    // The window is split into halves with the same camera in both, so that only the overlay can
    // differ between them. The black background gives the right half a known colour to compare
    // with.
    left->setDimensions(0, 0, 0.5f, 1);
    Ogre::Viewport* right = window.addViewport(left->getCamera(), 5, 0.5f, 0, 0.5f, 1);
    right->setBackgroundColour(Ogre::ColourValue(0, 0, 0, 1));

    OverlayerWebPage* page = chrome->createPageWithOverlayer("overlay", left);
    ASSERT_NE(page, nullptr);
    page->resize(200, 100);
    page->show();
    Ogre::Overlay* overlay = page->getOverlay();
    Ogre::PanelOverlayElement* panel = page->getPanel();
    // Called twice on purpose: the overlay and the panel must be the ones made the first time.
    page->show();
    EXPECT_EQ(page->getOverlay(), overlay) << "a second show makes no second overlay";
    EXPECT_EQ(page->getPanel(), panel);
    EXPECT_EQ(Ogre::OverlayManager::getSingleton().getByName("Chrome/overlay"), overlay);
    page->openHTML(kColours);

    const std::size_t w = window.getWidth();
    const std::size_t h = window.getHeight();
    // Four bytes for each pixel in the order red, green, blue, alpha, row after row, which is how
    // pixel() finds its offset.
    std::vector<unsigned char> pixels(w * h * 4);
    Ogre::PixelBox box(static_cast<Ogre::uint32>(w), static_cast<Ogre::uint32>(h), 1, Ogre::PF_BYTE_RGBA, pixels.data());
    auto pixel = [&](std::size_t x, std::size_t y) {
        const unsigned char* p = &pixels[(y * w + x) * 4];
        return Ogre::ColourValue(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f);
    };
    const bool shown = runUntil([&] {
        // Reads the finished window instead of the page texture, because the viewport an overlay
        // appears in shows only there.
        window.copyContentsToMemory(box, box);
        // Both boxes: the browser may hand over a frame it drew only in part.
        return near(pixel(50, 50), 1, 0, 0) && near(pixel(150, 50), 0, 0, 1);
    });
    EXPECT_TRUE(shown) << "the page is drawn in its viewport";
    // The place in the right half that matches (50, 50) in the left one. An overlay drawn in both
    // viewports would show the red box here.
    const std::size_t rightX = w / 2 + 50;
    EXPECT_TRUE(near(pixel(rightX, 50), 0, 0, 0)) << "and not in the other one";

    // Page coordinates follow the panel and the viewport.
    page->setPosition(100, 50);
    // With the panel at (100, 50) in a viewport that starts at 0, screen x 110 gives 110 - 100 =
    // 10 and screen y 60 gives 60 - 50 = 10.
    EXPECT_EQ(page->convertScreenXToPage(110), 10);
    EXPECT_EQ(page->convertScreenYToPage(60), 10);

    chrome->destroyPage("overlay");
    chrome->Update();
    // The added viewport is removed by its Z order 5, and the first gets the full window back,
    // since later tests share this window.
    window.removeViewport(5);
    left->setDimensions(0, 0, 1, 1);
}

TEST_F(WebPages, DestroyedPagesLiveUntilTheNextUpdateAndCanBeTakenUpAgain)
{
    // Without a page passed in, createPage() makes one itself, with a width of 256.
    WebPage* first = chrome->createPage("registry");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width(), 256u);
    EXPECT_EQ(chrome->getPageName(first->_getWebView()), "registry");

    // A live name keeps its page; a page passed in for it is deleted.
    EXPECT_EQ(chrome->createPage("registry", new WebPage("registry-dup", 8, 8)), first);

    chrome->destroyPage("registry");
    EXPECT_TRUE(first->isDestroyMarked());
    // Asking for the name before the next update returns the same object and takes the mark off,
    // so pointers to it stay valid.
    EXPECT_EQ(chrome->createPage("registry"), first);
    EXPECT_FALSE(first->isDestroyMarked());

    chrome->destroyPage("registry");
    // The marked page is a plain one, so it cannot be handed out as an overlay page. The refusal
    // must not revive it either: after the update the name is gone.
    EXPECT_EQ(chrome->createPageWithOverlayer("registry"), nullptr) << "not an overlay page";
    chrome->Update();
    EXPECT_EQ(chrome->getPage("registry"), nullptr);
    // The name is no longer registered; destroying it again must pass without effect.
    chrome->destroyPage("registry");
}

TEST_F(WebPages, InputRoutingFollowsTheFocusCaptureAndKeyRules)
{
    // Records what reaches a page instead of sending it on.
    struct Recording : WebPage {
        // The overrides write to the log in place of the browser, so the order of routed events
        // can be compared exactly and at once, without running frames.
        Recording() : WebPage("routing", 100, 100) {}
        void injectMouseMove(int x, int y, int, int) override { log.push_back("move " + std::to_string(x) + "," + std::to_string(y)); }
        void injectMouseDown(MouseButton b) override { log.push_back("down " + std::to_string(static_cast<int>(b))); }
        void injectMouseUp(MouseButton b) override { log.push_back("up " + std::to_string(static_cast<int>(b))); }
        void injectMouseWheel(int v) override { log.push_back("wheel " + std::to_string(v)); }
        void injectKeyboardEvent(const WebKeyboardEvent& e) override
        {
            log.push_back("key " + std::to_string(e.type) + " " + std::to_string(e.virtualKeyCode) + " " +
                          std::to_string(e.modifiers));
        }
        std::vector<std::string> log;
    };
    Chrome::ChromeInputListener& input = chrome->_getInputListener();
    // The cast holds because the name is new and createPage() returns the page passed in. For a
    // live name it would return the older page and delete this one.
    auto* page = static_cast<Recording*>(chrome->createPage("routing", new Recording()));
    OIS::MouseState state;
    state.X.abs = 10;
    state.Y.abs = 10;
    EXPECT_EQ(input.mousePressed(OIS::MouseEvent(nullptr, state), OIS::MB_Left), InputResult::NotHandled)
        << "no focused page";
    page->focus();

    // The wheel reaches the focused page even with the pointer outside it at x = 500. A step of
    // 120 arrives as 60, and -1 is halved to 0 by integer division.
    state.Z.rel = 120;
    state.X.abs = 500;
    EXPECT_EQ(input.mouseMoved(OIS::MouseEvent(nullptr, state)), InputResult::Handled);
    state.Z.rel = -1;
    input.mouseMoved(OIS::MouseEvent(nullptr, state));
    state.Z.rel = 0;
    EXPECT_EQ(input.mouseMoved(OIS::MouseEvent(nullptr, state)), InputResult::NotHandled) << "outside the page";
    state.X.abs = 20;
    // No move came before this press, yet the log shows "move 20,10" ahead of "down 1": the press
    // first tells the page where the pointer is.
    input.mousePressed(OIS::MouseEvent(nullptr, state), OIS::MB_Middle);
    state.X.abs = 500;
    // While the button is held, moves outside the page go on reaching it, as "move 500,10" shows;
    // the release follows as "up 1".
    EXPECT_EQ(input.mouseMoved(OIS::MouseEvent(nullptr, state)), InputResult::Handled) << "captured";
    input.mouseReleased(OIS::MouseEvent(nullptr, state), OIS::MB_Middle);

    // Without view listener every key goes to the page; Tab gives no character event.
    OIS::KeyEvent tab(nullptr, OIS::KC_TAB, 9);
    EXPECT_EQ(input.keyPressed(tab), InputResult::Handled);
    OIS::KeyEvent a(nullptr, OIS::KC_A, 'a');
    // One press gives two entries: type 0 with the virtual key 65, then type 2 with the character
    // 97. Tab above gives only its type 0 entry.
    input.keyPressed(a);
    OIS::KeyEvent noKey(nullptr, OIS::KC_UNASSIGNED, 0);
    // An unassigned key has no virtual key to send, so it stays with the game and leaves nothing
    // in the log.
    EXPECT_EQ(input.keyReleased(noKey), InputResult::NotHandled);
    const std::vector<std::string> expected = {"wheel 60",  "wheel 0",     "move 20,10",
                                               "down 1",    "move 500,10", "up 1",
                                               "key 0 9 0", "key 0 65 0",  "key 2 97 0"};
    EXPECT_EQ(page->log, expected);

    // With a view listener keys pass through until an editable element has the focus.
    WebPage::ChromeViewListener listener;
    page->setViewListener(&listener);
    page->log.clear();
    EXPECT_EQ(input.keyPressed(a), InputResult::NotHandled);
    // Reports the focus change to the listener directly, as no browser element is involved here.
    listener.OnChangeFocus(nullptr, Platform::WebFocusedElement::InputField);
    EXPECT_EQ(input.keyPressed(a), InputResult::Handled);
    // The log was emptied before the press that was passed through, so both entries, key and
    // character, belong to the second press.
    EXPECT_EQ(page->log.size(), 2u);
    page->unfocus();
    chrome->destroyPage("routing");
    // Ends the page while the local listener it points to still exists.
    chrome->Update();
}

TEST_F(WebPages, ListenersHearLoadsTitlesPopupsAndAlerts)
{
    struct Journal : WebPage::ChromeViewListener {
        std::vector<std::string> events;
        void OnBeginLoadingFrame(WebView*, const std::string&) override { events.push_back("begin"); }
        void OnFinishLoadingFrame(WebView*, const std::string&) override { events.push_back("finish"); }
        void OnFailLoadingFrame(WebView*, const std::string& url, const std::string&) override
        {
            events.push_back("fail " + url);
        }
        void OnDocumentReady(WebView* view, const std::string& url) override
        {
            // The base method is called here so that its own handling of a ready document still
            // happens.
            ChromeViewListener::OnDocumentReady(view, url);
            events.push_back("ready");
        }
        void OnChangeTitle(WebView*, const std::string& title) override { events.push_back("title " + title); }
        void OnShowCreatedWebView(WebView*, const std::string& url) override { events.push_back("popup " + url); }
        void OnAlert(WebView*, const JSArray& args) override { events.push_back("alert " + args[0].asString()); }
        // Searches the whole list, as the order of the events is not fixed.
        bool has(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
    };
    Journal journal;
    WebPage* page = chrome->createPage("events", new WebPage("events", 64, 64));
    page->setViewListener(&journal);
    // The timer starts once the page has loaded and leaves 50 ms, so that the first title can be
    // reported before it is replaced.
    page->openHTML("<title>first</title><body onload=\"setTimeout(function(){document.title='second';"
                   "window.open('https://example.invalid/pop');alert('hi');},50)\"></body>");
    // The browser tells of the dialog, the new title and the popup each on its own way, so
    // they may come in any order: all of them are waited for.
    runUntil([&] {
        return journal.has("alert hi") && journal.has("title second") &&
               journal.has("popup https://example.invalid/pop");
    });
    ASSERT_TRUE(journal.has("alert hi")) << journal.events.size();
    EXPECT_TRUE(journal.has("begin"));
    EXPECT_TRUE(journal.has("ready"));
    EXPECT_TRUE(journal.has("finish"));
    EXPECT_TRUE(journal.has("title first"));
    EXPECT_TRUE(journal.has("title second"));
    EXPECT_TRUE(journal.has("popup https://example.invalid/pop"));

    // Marked for destruction, the page tells its listener nothing more.
    chrome->destroyPage("events");
    journal.events.clear();
    // The page is only marked so far, so the pointer still holds. The first update inside
    // runUntil() may delete it, and it is not used after that.
    page->openHTML("<title>unheard</title>");
    runUntil([&] { return false; }, 500);
    EXPECT_TRUE(journal.events.empty());
    chrome->Update();
}

TEST_F(WebPages, AnAlertInThePagesFirstScriptReachesTheListener)
{
    struct Alerts : WebPage::ChromeViewListener {
        std::vector<std::string> texts;
        void OnAlert(WebView*, const JSArray& args) override { texts.push_back(args[0].asString()); }
    };
    Alerts alerts;
    WebPage* page = chrome->createPage("early", new WebPage("early", 64, 64));
    page->setViewListener(&alerts);
    // Runs while the document is still loading, long before it is ready.
    page->openHTML("<script>alert('early')</script><body></body>");
    ASSERT_TRUE(runUntil([&] { return !alerts.texts.empty(); }));
    // Compares the whole list, so an alert delivered twice would fail as well.
    EXPECT_EQ(std::vector<std::string>{"early"}, alerts.texts);

    // Without a listener the page's alert goes nowhere, and nothing is called on the old one.
    page->setViewListener(nullptr);
    // A new document with another text, so a late delivery of the first alert could not be
    // mistaken for it.
    page->openHTML("<script>alert('late')</script><body></body>");
    runUntil([&] { return false; }, 500);
    EXPECT_EQ(std::vector<std::string>{"early"}, alerts.texts);
    chrome->destroyPage("early");
    chrome->Update();
}

TEST_F(WebPages, KeysReachAnInputFieldOnceItHasTheFocus)
{
    ScriptSink sink;
    WebPage::ChromeViewListener listener;
    WebPage* page = chrome->createPage("typing", new WebPage("typing", 200, 100));
    page->getMaterial();
    // The listener makes the difference: without one, a focused page would take every key.
    page->setViewListener(&listener);
    page->bind("Kest", "note", makeDelegate(&sink, &ScriptSink::note));
    page->openHTML("<body style='margin:0'><input id='f' style='position:absolute;left:0;top:0;width:200px;"
                   "height:50px' oninput='Kest.note(this.value)'><script>Kest.note('ready');</script></body>");
    ASSERT_TRUE(runUntil([&] { return sink.has(1); }));
    page->focus();
    Chrome::ChromeInputListener& input = chrome->_getInputListener();
    OIS::KeyEvent a(nullptr, OIS::KC_A, 'a');
    EXPECT_EQ(input.keyPressed(a), InputResult::NotHandled) << "no field has the focus yet";

    OIS::MouseState state;
    state.X.abs = 20;
    state.Y.abs = 20;
    // Position (20, 20) lies in the field, which covers 200 by 50 pixels, so the click gives it
    // the focus.
    input.mouseMoved(OIS::MouseEvent(nullptr, state));
    input.mousePressed(OIS::MouseEvent(nullptr, state), OIS::MB_Left);
    input.mouseReleased(OIS::MouseEvent(nullptr, state), OIS::MB_Left);
    // The focus change comes back from the browser some frames later. A key pressed before that
    // would still go to the game.
    ASSERT_TRUE(runUntil([&] { return !listener.passKeysThrough; }));
    EXPECT_EQ(input.keyPressed(a), InputResult::Handled);
    input.keyReleased(a);
    OIS::KeyEvent b(nullptr, OIS::KC_B, 'b');
    input.keyPressed(b);
    input.keyReleased(b);
    // Expects 'ready', "a" and "ab", since the input event sends the field's whole text each time.
    ASSERT_TRUE(runUntil([&] { return sink.has(3); }));
    EXPECT_EQ(sink.notes[2][0].asString(), "ab");

    // Clicking outside the field hands the keys back to the game.
    state.Y.abs = 80;
    input.mouseMoved(OIS::MouseEvent(nullptr, state));
    input.mousePressed(OIS::MouseEvent(nullptr, state), OIS::MB_Left);
    input.mouseReleased(OIS::MouseEvent(nullptr, state), OIS::MB_Left);
    EXPECT_TRUE(runUntil([&] { return listener.passKeysThrough; }));
    page->unfocus();
    chrome->destroyPage("typing");
}

TEST_F(WebPages, CookiesAreSetForAnAddressAndCleared)
{
    ScriptSink sink;
    WebPage* page = chrome->createPage("cookies", new WebPage("cookies", 64, 64));
    page->bind("Kest", "note", makeDelegate(&sink, &ScriptSink::note));
    // Both cookies are set before the page opens, because its script reads document.cookie only
    // once, while loading. They differ in the third argument, which keeps the second one out of
    // scripts.
    chrome->setCookie("https://kest_resource/", "sid=abc123; Path=/", false, true);
    chrome->setCookie("https://kest_resource/", "hidden=1; Path=/", true, true);
    // The page is opened through the asset scheme, yet it sees the cookie set for the https
    // address of the same host.
    page->openURL("asset://kest_resource/qor_cookie.html");
    ASSERT_TRUE(runUntil([&] { return sink.has(1); }));
    EXPECT_EQ(sink.notes[0][0].asString(), "sid=abc123") << "the HTTP-only cookie stays out of scripts";
    chrome->clearCookies();
    // Opened again so that the script runs once more and reads the cookies after clearing.
    page->openURL("asset://kest_resource/qor_cookie.html");
    ASSERT_TRUE(runUntil([&] { return sink.has(2); }));
    EXPECT_EQ(sink.notes[1][0].asString(), "");
    chrome->destroyPage("cookies");
}

TEST(WebKeyTable, OisCodesMapToVirtualKeys)
{
    // Each pair holds an OIS key code and the virtual key expected for it. The main and the keypad
    // Enter, 28 and 156, share 13, while left and right Ctrl, 29 and 157, stay apart as 162 and
    // 163. The last row covers codes without a mapping and -1, a value no table index may take;
    // they give 0.
    const int table[][2] = {{1, 27},    {11, 48},   {16, 81},   {28, 13},   {156, 13}, {29, 162}, {157, 163},
                            {42, 160},  {54, 161},  {56, 164},  {184, 165}, {57, 32},  {59, 112}, {87, 122},
                            {100, 124}, {83, 110},  {86, 226},  {112, 21},  {148, 25}, {181, 111}, {183, 44},
                            {197, 19},  {199, 36},  {200, 38},  {203, 37},  {211, 46}, {219, 91}, {223, 95},
                            {84, 0},    {224, 0},   {255, 0},   {-1, 0}};
    for (const auto& row : table) {
        EXPECT_EQ(oisKeyToVirtualKey(row[0]), row[1]) << row[0];
    }
}

TEST(WebMimeTypes, AreMatchedCaseSensitivelyOnTheEnding)
{
    // Only the listed endings in lower case are known: "g.PNG" and "h.jpeg" fall back to
    // text/plain, just like a real text file.
    const char* table[][2] = {{"a.gif", "image/gif"},   {"b/c.png", "image/png"}, {"d.jpg", "image/jpeg"},
                              {"e.htm", "text/html"},   {"f.html", "text/html"},  {"g.PNG", "text/plain"},
                              {"h.jpeg", "text/plain"}, {"i.txt", "text/plain"}};
    for (const auto& row : table) {
        EXPECT_STREQ(Chrome::mimeTypeOf(AString(row[0])), row[1]) << row[0];
    }
}
