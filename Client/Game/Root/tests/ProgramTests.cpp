// Runs the real client program under the test display.
#include "ChildProcess.h"
#include "DynamicProperty.h"
#include "ProgramTestSupport.h"

#include "FocusLock.h"
#include "HttpServer.h"
#include "LoginContent.h"
#include "Passport.h"
#include "QorTestSupport.h"
#include "ServerScript.h"
#include "TestGameServer.h"

#include <gtest/gtest.h>

// After the test framework: the X11 headers define names such as None.
#include "GameDriver.h"
#include "X11TestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The login screen reaches the screen, not only the renderer's buffers: a screenshot of
// the window (kept beside the test's output as a PPM image) shows a drawn screen with the
// agreement panel in the middle within a few seconds.
void expectLoginScreenDrawn()
{
    GameWindow game;
    ASSERT_TRUE(game.shown);
    Display* d = game.d;
    const Window window = game.window;
    XWindowAttributes& attrs = game.attrs;
    std::vector<unsigned long> pixels;
    std::size_t drawn = 0;
    std::set<unsigned long> colours;
    bool titled = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        pixels = grabWindow(d, window, attrs);
        ASSERT_EQ(static_cast<std::size_t>(attrs.width) * attrs.height, pixels.size());
        drawn = 0;
        colours.clear();
        for (unsigned long p : pixels) {
            drawn += (p & 0xFFFFFF) != 0;
            if (colours.size() < 64) {
                colours.insert(p & 0xFFFFFF);
            }
        }
        // The agreement panel (520 x 400, centred) has its title bar across the middle
        // column just below its top edge, and nothing above that edge: the first frames can
        // still show the layout of the window's first size.
        const auto pixelAt = [&](int x, int y) {
            return pixels[static_cast<std::size_t>(y) * attrs.width + x] & 0xFFFFFF;
        };
        titled = pixelAt(attrs.width / 2, attrs.height / 2 - 188) != 0 &&
                 pixelAt(attrs.width / 2, attrs.height / 2 - 215) == 0;
        if (drawn > pixels.size() / 50 && colours.size() >= 16 && titled) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    writePpm(fs::temp_directory_path() / "qor-window.ppm", attrs.width, attrs.height, pixels);
    EXPECT_GT(drawn, pixels.size() / 50) << "the window stays black";
    EXPECT_GE(colours.size(), 16u) << "the window shows no drawn screen";
    EXPECT_TRUE(titled) << "the agreement panel is not in the middle of the window";
}

// A window of the updater's class, as the updater keeps one while the game it started runs;
// it records the launcher messages it receives.
struct UpdaterWindow {
    UpdaterWindow()
    {
        d = XOpenDisplay(nullptr);
        if (!d) {
            return;
        }
        window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
        std::string name = "launcher";
        std::string windowClass = "NEX LAUNCHER";
        XClassHint hint{};
        hint.res_name = name.data();
        hint.res_class = windowClass.data();
        XSetClassHint(d, window, &hint);
        XSync(d, False);
        messageAtom = XInternAtom(d, "_QOR_WINDOW_MESSAGE", False);
    }
    ~UpdaterWindow()
    {
        if (d) {
            XDestroyWindow(d, window);
            XCloseDisplay(d);
        }
    }
    UpdaterWindow(const UpdaterWindow&) = delete;
    UpdaterWindow& operator=(const UpdaterWindow&) = delete;
    // The wParam of each message of this number received so far.
    std::vector<long> received(long message)
    {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == ClientMessage && e.xclient.message_type == messageAtom) {
                messages.emplace_back(e.xclient.data.l[0], e.xclient.data.l[1]);
            }
        }
        std::vector<long> params;
        for (const auto& [number, param] : messages) {
            if (number == message) {
                params.push_back(param);
            }
        }
        return params;
    }

    Display* d = nullptr;
    Window window = 0;
    Atom messageAtom = 0;
    std::vector<std::pair<long, long>> messages;
};

struct ProgramTest : ::testing::Test {
    // The client gives its window the display's input focus.
    FocusLock focusLock;
    void SetUp() override
    {
        install.installProgram("qor");
        install.installProgram("QorCrashReport");
    }
    std::string log() const { return install.root() + "/Kest.log"; }

    ScratchInstallation install;
    const std::map<std::string, std::string> env{{"QOR_NONINTERACTIVE", "1"}, {"ALSOFT_DRIVERS", "null"}};
};

} // namespace

TEST_F(ProgramTest, StartsRendersAndClosesWithSettingsSaved)
{
    QorTest::ChildProcess qor(install.program("qor"), {"about:blank"}, install.root(), env);
    ASSERT_TRUE(waitForText(log(), "First frame Ok.", 30000)) << readFile(log());
    const std::string text = readFile(log());
    // The start-up stages in their order.
    std::size_t at = 0;
    for (const char* stage : {"Kest Engine Create Ok.", "Langage Check Ok.", "Webbrowser init Ok.",
                              "Render setup Ok.", "Window Create Ok.", "GUI folders Ok.", "Audio Create Ok.",
                              "Main loop start Ok.", "First frame Ok."}) {
        const std::size_t found = text.find(stage, at);
        ASSERT_NE(std::string::npos, found) << stage;
        at = found;
    }
    // The first screen is the update screen; the login screen waits for its start button.
    EXPECT_EQ(std::string::npos, text.find("completed loading of GUI layout from 'Login.layout'")) << text;
    EXPECT_EQ(std::string::npos, text.find("First screen failed")) << text;

    // Shown at the update screen's size until the window manager's close message ends it.
    expectShownThenClosedCleanly(qor, 400, 250);
    if (HasFatalFailure()) {
        return;
    }
    const std::string end = readFile(log());
    EXPECT_NE(std::string::npos, end.find("Window Destroy Ok."));
    EXPECT_NE(std::string::npos, end.find("All clear. Start Destroy Kest Engine."));

    const std::string saved = readFile(install.root() + "/config.qor");
    ASSERT_EQ(0u, saved.find("DP:"));
    DynamicProperty config;
    config.unmarshaling(saved);
    EXPECT_EQ(20u, config.size());
    for (const char* key : {"Language",      "Fullscreen",
                            "Width",         "Height",
                            "WinStyle",      "Top",
                            "Left",          "fsaa",
                            "Skin",          "Username",
                            "LicenceAccept", "LastLoginRole",
                            "ChatWidth",     "ChatHeightPercent",
                            "Tabs",          "SoundVolume",
                            "MusicVolume",   "FontSize",
                            "Tips",          "DbgKey"}) {
        EXPECT_TRUE(config.isExist(key)) << key;
    }
    // The language that start-up fell back to became the stored choice.
    EXPECT_EQ("ENG", config.get("Language").getString());
}

TEST_F(ProgramTest, RefusedCommandLinesSayWhyThenEndBeforeAnyWindow)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* why;
    };
    const Case cases[] = {
        {"empty line",
         {},
         "The command line is empty: give a start page, or start the game with the starter."},
        {"launcher handle with three fields",
         {"12345", "a", "b"},
         "The command line names a launcher window but has 3 fields; it needs 1, 2, or at least 5."},
        {"launcher handle with four fields",
         {"12345", "a", "b", "c"},
         "The command line names a launcher window but has 4 fields; it needs 1, 2, or at least 5."},
        {"handle of no launcher window",
         {"12345", "T", "L", "H", "9000"},
         "Window 12345 named by the command line is not the updater's launcher window."},
    };
    const std::string errors = install.root() + "/stderr.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log());
        QorTest::ChildProcess qor(install.program("qor"), c.args, install.root(), env, errors);
        int status = 0;
        ASSERT_TRUE(qor.wait(20000, status));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(255, WEXITSTATUS(status)); // -1
        EXPECT_EQ(std::string("qor: ") + c.why + "\n", readFile(errors));
        // The log holds the refusal and nothing of an engine: none was created.
        const std::string text = readFile(log());
        EXPECT_NE(std::string::npos, text.find(std::string(": Command line refused: ") + c.why + "\n"))
            << text;
        EXPECT_EQ(std::string::npos, text.find("Kest Engine Create Ok.")) << text;
    }
    // The empty line returns before the settings are read; the others saved nothing either.
    EXPECT_FALSE(fs::exists(install.root() + "/config.qor"));
}

TEST_F(ProgramTest, StoredSizesTheScreenCannotShowOpenTheDefaultWindow)
{
    DynamicProperty stored;
    stored.set("Width", PropertyValue(99999));
    stored.set("Height", PropertyValue(-20));
    std::string text;
    stored.marshaling(text);
    std::ofstream(install.root() + "/config.qor", std::ios::binary) << text;

    QorTest::ChildProcess qor(install.program("qor"), {"about:blank"}, install.root(), env);
    ASSERT_TRUE(waitForText(log(), "First frame Ok.", 30000)) << readFile(log());
    // The update screen's own size whatever the settings hold.
    expectShownThenClosedCleanly(qor, 400, 250);
    if (HasFatalFailure()) {
        return;
    }
    // The sizes that could not be shown are not written back.
    DynamicProperty saved;
    saved.unmarshaling(readFile(install.root() + "/config.qor"));
    EXPECT_EQ(1200, saved.get("Width").getInteger());
    EXPECT_EQ(750, saved.get("Height").getInteger());
}

// A stop (Ctrl+C, or the system's request to end) at any moment of start-up ends the game
// as its window's close does: the player's settings are written back and the exit code is
// that of a normal end, never the signal's.
TEST_F(ProgramTest, AStopDuringStartUpClosesAsTheWindowDoesAndKeepsTheSettings)
{
    struct Moment {
        const char* logLine; // the stop is sent once the log has it
        int signal;
    };
    const Moment moments[] = {
        {"Kest Engine Create Ok.", SIGTERM}, // the engine made, the browser not yet asked for
        {"Webbrowser init Ok.", SIGINT},     // the browser starting
        {"Window Create Ok.", SIGTERM},      // the game window made, nothing drawn
        {"Main loop start Ok.", SIGTERM},    // the first screen loading its page
    };
    for (const Moment& m : moments) {
        SCOPED_TRACE(std::string(m.logLine) + " then signal " + std::to_string(m.signal));
        fs::remove(log());
        DynamicProperty stored;
        stored.set("SoundVolume", PropertyValue(0.25));
        stored.set("Username", PropertyValue(std::string("ab")));
        std::string text;
        stored.marshaling(text);
        std::ofstream(install.root() + "/config.qor", std::ios::binary | std::ios::trunc) << text;

        QorTest::ChildProcess qor(install.program("qor"), {"about:blank"}, install.root(), env);
        ASSERT_TRUE(waitForText(log(), m.logLine, 60000)) << readFile(log());
        ASSERT_EQ(0, ::kill(qor.pid(), m.signal));
        int status = 0;
        ASSERT_TRUE(qor.wait(60000, status)) << readFile(log());
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(0, WEXITSTATUS(status));
        const std::string end = readFile(log());
        EXPECT_NE(std::string::npos, end.find("All clear. Start Destroy Kest Engine.")) << end;

        const std::string saved = readFile(install.root() + "/config.qor");
        ASSERT_EQ(0u, saved.find("DP:")) << saved;
        DynamicProperty config;
        config.unmarshaling(saved);
        EXPECT_EQ(20u, config.size());
        EXPECT_EQ(0.25, config.get("SoundVolume").getDouble());
        EXPECT_EQ("ab", config.get("Username").getString());
        EXPECT_EQ("ENG", config.get("Language").getString()) << "the settings the start-up chose are written";
    }
}

// The real chain of screens: the update page chooses a server and starts the game, the
// splash shows its logo and, once its fade has run out, the login screen comes.
TEST_F(ProgramTest, TheUpdatePagesStartLeadsThroughTheSplashToTheLoginScreen)
{
    QorTest::HttpServer server;
    const std::string page = serveStartPage(install, server, "'127.0.0.1', 9, 'qor'");
    ASSERT_FALSE(page.empty()) << server.lastError();
    QorTest::ChildProcess qor(install.program("qor"), {page}, install.root(), env);
    // Engine start, page, lists and the resource groups come first: up to a minute on a
    // busy machine under the sanitizers.
    ASSERT_TRUE(waitForText(log(), "addMouseListener OK, SplashMouse", 60000)) << readFile(log());
    // Nine seconds of logo, then the login screen at the end of a frame.
    ASSERT_TRUE(waitForText(log(), "completed loading of GUI layout from 'Login.layout'", 30000))
        << readFile(log());
    const std::string text = readFile(log());
    const std::size_t splash = text.find("addMouseListener OK, SplashMouse");
    const std::size_t gone = text.find("removeMouseListener OK, SplashMouse");
    const std::size_t login = text.find("completed loading of GUI layout from 'Login.layout'");
    EXPECT_LT(splash, gone);
    EXPECT_LT(gone, login) << "the splash is gone before the login screen is built";
    const std::size_t skin = text.find("GUI skin qorDefault Ok.");
    EXPECT_LT(splash, skin) << "the splash loads the skin";
    EXPECT_LT(skin, gone);
    EXPECT_EQ(std::string::npos, text.find("UI load failed")) << text;

    expectLoginScreenDrawn();
    if (HasFatalFailure()) {
        return;
    }
    // The splash put the window back at the settings' size.
    expectShownThenClosedCleanly(qor, 1200, 750);
}

// A player's login through the real program, with the passport over HTTPS and the game
// server playing the run command's login script, both on 127.0.0.1: the agreement, the
// account and password typed, Start, the role screen with each role's character, and a
// double-click that joins with the first role.
TEST_F(ProgramTest, APlayerSignsOnSeesTheRolesCharactersAndJoins)
{
    // The login script switches to the session key made from this ticket.
    const char ticket[] = "ST-1-qor-demo";
    PassportSite site(install, ticket);
    ASSERT_TRUE(site.ready) << site.error;
    QorTest::Passport& passport = *site.passport;
    QorTools::ServerScript script = QorTools::ServerScript::fromFile(QOR_LOGIN_SCRIPT);
    ASSERT_EQ(script.problems(), std::vector<std::string>{});
    QorTools::TestGameServer gameServer;
    script.playOn(gameServer);
    ASSERT_NE(0, gameServer.start());

    // The build's content folder and sample agreement, as in the run command's
    // installation: the characters are the sample rig's.
    fs::create_symlink(QOR_CONTENT_DIR, install.root() + "/Content");
    fs::copy_file(fs::path(QOR_CONTENT_DIR).parent_path() / "Licence.txt", install.root() + "/Licence.txt");

    QorTest::HttpServer updateSite;
    const std::string page =
        serveStartPage(install, updateSite,
                       "'127.0.0.1', " + std::to_string(gameServer.port()) + ", 'https://127.0.0.1/qor'");
    ASSERT_FALSE(page.empty()) << updateSite.lastError();
    QorTest::ChildProcess qor(install.program("qor"), {page}, install.root(), env);
    // The update page, then nine seconds of logo: up to a minute and a half on a busy
    // machine under the sanitizers.
    ASSERT_TRUE(waitForText(log(), "completed loading of GUI layout from 'Login.layout'", 90000))
        << readFile(log());

    GameWindow game;
    ASSERT_TRUE(game.shown);
    Display* d = game.d;
    const Window window = game.window;
    XWindowAttributes& attrs = game.attrs;
    // The agreement panel (520 x 400, centred) drawn over the scene at the window's size:
    // its title bar shows none of the scene's colours. Until then a click could meet the
    // layout of the window's earlier size.
    const auto isScene = [](unsigned long p) {
        for (const QorContent::Login::Picture& picture : QorContent::Login::PICTURES) {
            const QorContent::Login::Rgb c = picture.colour;
            if (std::abs(static_cast<int>((p >> 16) & 0xFF) - c.r) <= 12 &&
                std::abs(static_cast<int>((p >> 8) & 0xFF) - c.g) <= 12 &&
                std::abs(static_cast<int>(p & 0xFF) - c.b) <= 12) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(QorTest::waitFor(
        [&] {
            // The update screen's small window comes first.
            if (!XGetWindowAttributes(d, window, &attrs) || attrs.width < 520 || attrs.height < 400) {
                return false;
            }
            const std::vector<unsigned long> shot = grabWindow(d, window, attrs);
            if (shot.size() != static_cast<std::size_t>(attrs.width) * attrs.height) {
                return false;
            }
            const unsigned long title =
                shot[static_cast<std::size_t>(attrs.height / 2 - 188) * attrs.width + attrs.width / 2];
            return (title & 0xFFFFFF) != 0 && !isScene(title);
        },
        std::chrono::seconds(20)))
        << "no agreement panel in the middle of the window";
    const int w = attrs.width;
    const int h = attrs.height;
    FakeInput input(d, window);
    // The agreement's Accept, then the login box (340 x 180, centred, its fields below a
    // title bar of about 26 pixels): the account with spaces around and inside it, Tab to
    // the password, the box that keeps the account for the next start, then Start below
    // the box.
    input.click(w / 2 - 70, h / 2 + 169);
    input.click(w / 2 + 45, h / 2 - 36);
    input.type(" a b ");
    input.type("\t");
    input.type("secret");
    input.click(w / 2 - 140, h / 2 + 36);
    input.click(w / 2, h / 2 + 117);
    // Away from the role slots, so that each shows its snapshot.
    input.moveTo(w - 16, 4);

    const auto sent = [&](int n) { return QorTools::lastClientMessage(gameServer, n); };
    ASSERT_TRUE(QorTest::waitFor([&] { return sent(110).isExist("1"); }, std::chrono::seconds(30)))
        << readFile(log());
    EXPECT_EQ(ticket, sent(110).get("1").getString());
    const std::vector<QorTest::Passport::Attempt> attempts = passport.attempts();
    ASSERT_EQ(1u, attempts.size());
    // The box dropped the spaces before the account went out.
    EXPECT_EQ("ab", attempts[0].username);
    EXPECT_EQ("secret", attempts[0].password);
    EXPECT_EQ("https://127.0.0.1/qor", attempts[0].service);

    // The role list: each filled slot's picture shows its role's character, the empty
    // third slot none. The image areas of the three slots, as the role screen lays them.
    const auto slotArea = [&](int slot) {
        return std::array<int, 4>{static_cast<int>(w * (0.07 + 0.31 * slot)), static_cast<int>(h * 0.10),
                                  static_cast<int>(w * (0.31 + 0.31 * slot)), static_cast<int>(h * 0.58)};
    };
    std::vector<unsigned long> pixels;
    std::array<int, 3> figures{};
    const bool drawn = QorTest::waitFor(
        [&] {
            pixels = grabWindow(d, window, attrs);
            for (int slot = 0; slot < 3; ++slot) {
                const std::array<int, 4> a = slotArea(slot);
                figures[static_cast<std::size_t>(slot)] = rigPixels(pixels, w, a[0], a[1], a[2], a[3]);
            }
            return figures[0] > 200 && figures[1] > 200;
        },
        std::chrono::seconds(30));
    writePpm(fs::temp_directory_path() / "qor-roles.ppm", attrs.width, attrs.height, pixels);
    EXPECT_TRUE(drawn) << figures[0] << " and " << figures[1] << " pixels of the characters";
    EXPECT_EQ(0, figures[2]);

    // Create shows the creation panel's character, dressed from the list's default
    // equipment and the items the server described; Cancel goes back to the roles.
    input.click(w * 95 / 100 - 175, h * 88 / 100 + 15);
    int created = 0;
    const bool dressed = QorTest::waitFor(
        [&] {
            pixels = grabWindow(d, window, attrs);
            created = rigPixels(pixels, w, w * 35 / 100, h * 8 / 100, w * 65 / 100, h * 70 / 100);
            return created > 200;
        },
        std::chrono::seconds(10));
    writePpm(fs::temp_directory_path() / "qor-create-role.ppm", attrs.width, attrs.height, pixels);
    EXPECT_TRUE(dressed) << created << " pixels of the creation character";
    input.click(w / 2 + 70, h * 85 / 100 + 17);

    // A double-click on the first slot joins with its role, Role2 (listed before Role5),
    // on one of the three channels.
    input.doubleClick(w * 19 / 100, h * 34 / 100);
    ASSERT_TRUE(QorTest::waitFor([&] { return sent(33).isExist("1"); }, std::chrono::seconds(10)));
    const DynamicProperty join = sent(33);
    EXPECT_EQ(2, join.get("1").getInteger());
    EXPECT_GE(join.get("2").getInteger(), 1);
    EXPECT_LE(join.get("2").getInteger(), 3);
    // Every frame the client sent, before and after the switch to the session key, reads
    // as a bag under the key the server used for it.
    EXPECT_EQ(gameServer.received().size(), QorTools::clientBags(gameServer).size());
    // The admission that follows enters the game, and the server puts the player into the
    // sample city: the script ends once the client has asked for the bag's items (70) and
    // its scene is ready (43). The city's three people stand on the screen with the main
    // HUD's dark title bar across the top.
    ASSERT_TRUE(QorTest::waitFor([&] { return script.completedRuns() == 1; }, std::chrono::seconds(90)))
        << testing::PrintToString(script.failures()) << readFile(log());
    int people = 0;
    int titleBar = 0;
    bool guideAway = false;
    const bool inCity = QorTest::waitFor(
        [&] {
            pixels = grabWindow(d, window, attrs);
            people = rigPixels(pixels, w, 0, h / 8, w, h * 7 / 8);
            titleBar = 0;
            for (int x = 0; x < w / 2; ++x) {
                const unsigned long p = pixels[static_cast<std::size_t>(8) * w + x];
                titleBar += ((p >> 16) & 0xFF) < 40 && ((p >> 8) & 0xFF) < 40 && (p & 0xFF) < 60;
            }
            // The first visit's guide, a black box in the middle, stands over the people: a
            // click anywhere puts it away.
            int guide = 0;
            for (int x = w / 2 - 100; x < w / 2 + 100; ++x) {
                guide += (pixels[static_cast<std::size_t>(h / 2 + 100) * w + x] & 0xFFFFFF) == 0;
            }
            if (!guideAway && titleBar > w / 4 && guide > 190) {
                input.click(w / 2, h / 2);
                guideAway = true;
            }
            return people > 600 && titleBar > w / 4;
        },
        std::chrono::seconds(30));
    writePpm(fs::temp_directory_path() / "qor-city.ppm", attrs.width, attrs.height, pixels);
    EXPECT_TRUE(inCity) << people << " pixels of the city's people, " << titleBar
                        << " of the HUD's title bar";

    expectShownThenClosedCleanly(qor, w, h);
    if (HasFatalFailure()) {
        return;
    }
    DynamicProperty saved;
    saved.unmarshaling(readFile(install.root() + "/config.qor"));
    // The account as the box showed it after Start, kept as asked.
    EXPECT_EQ("ab", saved.get("Username").getString());
    EXPECT_EQ(16u, saved.get("LicenceAccept").getString().size());
    EXPECT_EQ(0, saved.get("LastLoginRole").getInteger());
    EXPECT_EQ(std::string::npos, readFile(log()).find("secret")) << "the password is in the log";
}

// Return typed on the login screen reaches the game: in the account box it moves on to the
// password, in the password box it logs in, with no click on Start.
TEST_F(ProgramTest, ReturnMovesFromTheAccountToThePasswordAndLogsIn)
{
    PassportSite site(install, "ST-1-qor-demo");
    ASSERT_TRUE(site.ready) << site.error;
    QorTest::HttpServer updateSite;
    const std::string page = serveStartPage(install, updateSite, "'127.0.0.1', 9, 'https://127.0.0.1/qor'");
    ASSERT_FALSE(page.empty()) << updateSite.lastError();
    QorTest::ChildProcess qor(install.program("qor"), {page}, install.root(), env);
    ASSERT_TRUE(waitForText(log(), "completed loading of GUI layout from 'Login.layout'", 90000))
        << readFile(log());
    expectLoginScreenDrawn();
    if (HasFatalFailure()) {
        return;
    }
    GameWindow game;
    ASSERT_TRUE(game.shown);
    const int w = game.attrs.width;
    const int h = game.attrs.height;
    FakeInput input(game.d, game.window);
    // The agreement's Accept, then the account box (as the sign-on test clicks them).
    input.click(w / 2 - 70, h / 2 + 169);
    input.click(w / 2 + 45, h / 2 - 36);
    input.type("ab\r");
    input.type("secret\r");
    ASSERT_TRUE(
        QorTest::waitFor([&] { return !site.passport->attempts().empty(); }, std::chrono::seconds(30)))
        << readFile(log());
    const std::vector<QorTest::Passport::Attempt> attempts = site.passport->attempts();
    ASSERT_EQ(1u, attempts.size());
    EXPECT_EQ("ab", attempts[0].username);
    EXPECT_EQ("secret", attempts[0].password);
}

// Started by the updater with a ticket: the installation's page without servers brings the
// lists that came with the ticket up to date and starts the game by itself, the updater
// learns the game's window, and the login screen after the splash connects at once with that
// ticket, with no passport and nothing typed.
TEST_F(ProgramTest, ATicketFromTheUpdaterLeadsThroughThePageWithoutServersToALoginWithThatTicket)
{
    // The login script switches to the session key made from this ticket.
    const char ticket[] = "ST-1-qor-demo";
    QorTools::ServerScript script = QorTools::ServerScript::fromFile(QOR_LOGIN_SCRIPT);
    ASSERT_EQ(script.problems(), std::vector<std::string>{});
    QorTools::TestGameServer gameServer;
    script.playOn(gameServer);
    ASSERT_NE(0, gameServer.start());
    QorTest::HttpServer site;
    const std::string lists = serveTicketLists(install, site);
    ASSERT_FALSE(lists.empty()) << site.lastError();
    UpdaterWindow updater;
    ASSERT_NE(nullptr, updater.d);

    QorTest::ChildProcess qor(install.program("qor"),
                              {std::to_string(updater.window), ticket, lists, "127.0.0.1",
                               std::to_string(gameServer.port()), "https://127.0.0.1/qor",
                               "https://127.0.0.1/pay", "about:blank"},
                              install.root(), env);
    // Engine start, page, lists and the resource groups come first: up to a minute on a
    // busy machine under the sanitizers. A click then ends the splash's logo.
    ASSERT_TRUE(waitForText(log(), "addMouseListener OK, SplashMouse", 60000)) << readFile(log());
    GameWindow game;
    ASSERT_TRUE(game.shown);
    {
        FakeInput input(game.d, game.window);
        input.click(game.attrs.width / 2, game.attrs.height / 2);
    }
    ASSERT_TRUE(waitForText(log(), "completed loading of GUI layout from 'Login.layout'", 30000))
        << readFile(log());

    const auto sent = [&](int n) { return QorTools::lastClientMessage(gameServer, n); };
    ASSERT_TRUE(QorTest::waitFor([&] { return sent(110).isExist("1"); }, std::chrono::seconds(30)))
        << readFile(log());
    EXPECT_EQ(ticket, sent(110).get("1").getString());
    EXPECT_EQ(1u, site.requestCount("/files/ticket/main.idx.7z?v=1"));
    EXPECT_EQ(1u, site.requestCount("/files/ticket/resourcesub.idx.7z?v=1"));
    const std::vector<long> told = updater.received(1023);
    ASSERT_EQ(1u, told.size());
    EXPECT_EQ(static_cast<long>(game.window), told[0]);
    writePpm(fs::temp_directory_path() / "qor-ticket.ppm", game.attrs.width, game.attrs.height,
             grabWindow(game.d, game.window, game.attrs));

    // The updater places the game's window: the game keeps the size it had.
    expectShownThenClosedCleanly(qor, game.attrs.width, game.attrs.height);
}
