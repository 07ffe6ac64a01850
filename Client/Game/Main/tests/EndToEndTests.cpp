// The whole game as a player meets it: the real client program, started from its update
// page, against the test game server playing the demo world (or its variant of broken
// messages), the passport over HTTPS and a site serving the world's replay, all on 127.0.0.1. Each step is
// checked three ways: the client's own windows (the window probe's file), the server's record of the client's
// requests, and a screenshot kept in the build folder whose colours are checked coarsely.
#include "ChildProcess.h"
#include "DynamicProperty.h"
#include "FocusLock.h"
#include "HttpServer.h"
#include "Passport.h"
#include "ProgramTestSupport.h"
#include "QorTestSupport.h"
#include "ServerScript.h"
#include "TestGameServer.h"

#include <gtest/gtest.h>
#include <json/reader.h>

// After the test framework: the X11 headers define names such as None.
#include "GameDriver.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace fs = std::filesystem;
using std::chrono::seconds;

namespace {

// The ticket the world script's login expects: its session key is made from it.
constexpr const char* TICKET = "ST-1-qor-demo";
// The demo world's replay, as the build packs it.
constexpr const char* REPLAY_PACKAGE = "demo-battle.qorreplay.7z";

// One window of the probe's file.
struct ShownWindow {
    std::string name; // the full name path
    std::string type;
    std::string text;
    int left = 0, top = 0, right = 0, bottom = 0;
    bool disabled = false;
    std::vector<std::string> items; // a list's lines
    int centreX() const { return (left + right) / 2; }
    int centreY() const { return (top + bottom) / 2; }
    bool endsWith(const std::string& tail) const
    {
        return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    }
};

// Coarse colour classes of the screens, wide enough for any renderer's shading.
bool isGreenGround(unsigned long p)
{
    const int r = static_cast<int>((p >> 16) & 0xFF);
    const int g = static_cast<int>((p >> 8) & 0xFF);
    const int b = static_cast<int>(p & 0xFF);
    return g > r + 25 && g > b + 25;
}
bool isClayGround(unsigned long p)
{
    const int r = static_cast<int>((p >> 16) & 0xFF);
    const int g = static_cast<int>((p >> 8) & 0xFF);
    const int b = static_cast<int>(p & 0xFF);
    return r > g + 30 && g > b && r > 80;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only this run's screenshots and log: an earlier run's would pass for this one's.
        fs::remove_all(outputs);
        fs::create_directories(outputs);
        fs::create_directories(probeFolder());
        install.installProgram("qor");
        install.installProgram("QorCrashReport");
        // The rest of the build's game data (the web pages among it), as installed.
        for (const fs::directory_entry& entry : fs::directory_iterator(QOR_E2E_DATA_DIR)) {
            const fs::path place = fs::path(install.root()) / "Data" / entry.path().filename();
            if (!fs::exists(fs::symlink_status(place))) {
                fs::create_symlink(entry.path(), place);
            }
        }
    }

    // The client's log is kept with the screenshots, whatever the outcome.
    void TearDown() override
    {
        std::error_code ignored;
        fs::copy_file(log(), outputs + "/Kest.log", fs::copy_options::overwrite_existing, ignored);
    }

    std::string log() const { return install.root() + "/Kest.log"; }
    std::string probeFolder() const { return install.root() + "/probe"; }

    // --- What the client shows --------------------------------------------------------

    // The windows the client shows now (empty before its first probe).
    std::vector<ShownWindow> windows() const
    {
        std::vector<ShownWindow> shown;
        std::ifstream in(probeFolder() + "/windows.json", std::ios::binary);
        Json::Value document;
        Json::CharReaderBuilder builder;
        std::string errors;
        if (!in || !Json::parseFromStream(builder, in, &document, &errors)) {
            return shown;
        }
        for (const Json::Value& w : document["windows"]) {
            ShownWindow s;
            s.name = w["name"].asString();
            s.type = w["type"].asString();
            s.text = w["text"].asString();
            s.left = w["left"].asInt();
            s.top = w["top"].asInt();
            s.right = w["right"].asInt();
            s.bottom = w["bottom"].asInt();
            s.disabled = w["disabled"].asBool();
            for (const Json::Value& item : w["items"]) {
                s.items.push_back(item.asString());
            }
            shown.push_back(s);
        }
        return shown;
    }
    // The shown window whose name path ends with `tail` (such as "/Login/btnStart").
    std::optional<ShownWindow> shownWindow(const std::string& tail) const
    {
        for (const ShownWindow& w : windows()) {
            if (w.endsWith(tail)) {
                return w;
            }
        }
        return std::nullopt;
    }
    std::optional<ShownWindow> waitForWindow(const std::string& tail, seconds limit,
                                             const std::function<bool(const ShownWindow&)>& also = nullptr)
    {
        std::optional<ShownWindow> found;
        QorTest::waitFor(
            [&] {
                found = shownWindow(tail);
                return found && (!also || also(*found));
            },
            limit);
        return found && (!also || also(*found)) ? found : std::nullopt;
    }
    // Every shown window's name and text, for failure messages.
    std::string describeWindows() const
    {
        std::string text;
        for (const ShownWindow& w : windows()) {
            text += w.name + " \"" + w.text + "\" [" + std::to_string(w.left) + ", " + std::to_string(w.top) +
                    ", " + std::to_string(w.right) + ", " + std::to_string(w.bottom) + "]\n";
        }
        return text;
    }
    // Clicks the middle of the shown window.
    void clickWindow(const ShownWindow& w) { input->click(w.centreX(), w.centreY()); }

    // A screenshot of the game window, kept in the build folder as "<name>.ppm".
    std::vector<unsigned long> screenshot(const std::string& name)
    {
        XGetWindowAttributes(game->d, game->window, &game->attrs);
        std::vector<unsigned long> pixels = grabWindow(game->d, game->window, game->attrs);
        if (pixels.size() == static_cast<std::size_t>(game->attrs.width) * game->attrs.height) {
            writePpm(outputs + "/" + name + ".ppm", game->attrs.width, game->attrs.height, pixels);
        }
        return pixels;
    }
    int width() const { return game->attrs.width; }
    int height() const { return game->attrs.height; }
    // Pixels inside the rectangle that pass `test`.
    int count(const std::vector<unsigned long>& pixels, int left, int top, int right, int bottom,
              const std::function<bool(unsigned long)>& test) const
    {
        int n = 0;
        left = std::max(left, 0);
        top = std::max(top, 0);
        right = std::min(right, width());
        bottom = std::min(bottom, height());
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) {
                n += test(pixels[static_cast<std::size_t>(y) * width() + x] & 0xFFFFFF);
            }
        }
        return n;
    }

    // --- What the server heard --------------------------------------------------------

    // The latest message of that number the client sent, or an empty bag.
    DynamicProperty sent(int number) const { return QorTools::lastClientMessage(gameServer, number); }
    std::size_t sentCount(int number) const { return QorTools::clientMessages(gameServer, number).size(); }

    // --- The steps ---------------------------------------------------------------------

    // The peers on 127.0.0.1 and the client started from its update page, the game server
    // playing `world` (a script of the test game server's folder); ends at the login screen
    // with the agreement shown.
    void startToLoginScreen(const std::string& world)
    {
        // The world points the client at the replay package, so its site comes first.
        replaySite.setRoot(QOR_E2E_REPLAY_DIR);
        ASSERT_TRUE(replaySite.start()) << replaySite.lastError();
        ASSERT_TRUE(fs::is_regular_file(std::string(QOR_E2E_REPLAY_DIR) + "/" + REPLAY_PACKAGE));
        passportSite = std::make_unique<PassportSite>(install, TICKET);
        ASSERT_TRUE(passportSite->ready) << passportSite->error;
        // The passport's home sends the game's browser on to the site's home page.
        site.setFile("Home/index.html", readFile(QOR_E2E_HOME_PAGE));
        script = std::make_unique<QorTools::ServerScript>(QorTools::ServerScript::fromFile(
            std::string(QOR_GAME_SERVER_SCRIPTS "/") + world,
            {{"CONTENT", QOR_CONTENT_DIR},
             {"REPLAY_URL", replaySite.url(std::string("/files/") + REPLAY_PACKAGE)}}));
        ASSERT_EQ(std::vector<std::string>{}, script->problems());
        script->playOn(gameServer);
        ASSERT_NE(0, gameServer.start());

        // The build's content and agreement, as in the run command's installation.
        fs::create_symlink(QOR_CONTENT_DIR, install.root() + "/Content");
        fs::copy_file(fs::path(QOR_CONTENT_DIR).parent_path() / "Licence.txt",
                      install.root() + "/Licence.txt");

        const std::string page = serveStartPage(
            install, site, "'127.0.0.1', " + std::to_string(gameServer.port()) + ", 'https://127.0.0.1/qor'");
        ASSERT_FALSE(page.empty()) << site.lastError();
        passportSite->passport->setHome(site.url("/files/Home/index.html"));
        std::map<std::string, std::string> env{
            {"QOR_NONINTERACTIVE", "1"}, {"ALSOFT_DRIVERS", "null"}, {"QOR_UI_PROBE", probeFolder()}};
        qor = std::make_unique<QorTest::ChildProcess>(install.program("qor"), std::vector<std::string>{page},
                                                      install.root(), env);
        // The update page, the lists, then nine seconds of logo: up to a minute and a half
        // on a busy machine under the sanitizers.
        const auto accept = waitForWindow("/Licence/btAccept", seconds(120));
        ASSERT_TRUE(accept) << describeWindows() << readFile(log());
        ASSERT_TRUE(shownWindow("LoginUI/btnStart")) << describeWindows();
        game = std::make_unique<GameWindow>();
        ASSERT_TRUE(game->shown);
        // The window takes the settings' size after the update screen's small one; the
        // probe's rectangles are in that size once the agreement stands in its middle.
        ASSERT_TRUE(QorTest::waitFor(
            [&] {
                XGetWindowAttributes(game->d, game->window, &game->attrs);
                const auto panel = shownWindow("/ScreenSpace/Licence");
                return panel && game->attrs.width >= 520 &&
                       std::abs(panel->centreX() - game->attrs.width / 2) <= 2 &&
                       std::abs(panel->centreY() - game->attrs.height / 2) <= 2;
            },
            seconds(30)))
            << describeWindows();
        input = std::make_unique<FakeInput>(game->d, game->window);
        // The agreement panel is drawn where the probe places it: a lit title bar across its
        // top over the black of its text box, none of the login scene's colours showing.
        const auto panel = shownWindow("/ScreenSpace/Licence");
        const auto box = shownWindow("/Licence/LicenceText");
        ASSERT_TRUE(panel && box);
        std::vector<unsigned long> pixels;
        int title = 0;
        int black = 0;
        const bool drawn = QorTest::waitFor(
            [&] {
                pixels = screenshot("01-login");
                title = count(pixels, panel->left + 8, panel->top + 4, panel->right - 40, panel->top + 20,
                              [](unsigned long p) { return p != 0; });
                black = count(pixels, box->left + 2, box->top + 2, box->right - 2, box->bottom - 2,
                              [](unsigned long p) { return p == 0; });
                return title > (panel->right - panel->left - 48) * 16 * 3 / 4 &&
                       black > (box->right - box->left) * (box->bottom - box->top) / 2;
            },
            seconds(20));
        EXPECT_TRUE(drawn) << "the agreement panel is not drawn: " << title << " pixels of its title bar, "
                           << black << " black ones in its text box";
    }

    // --- The game's browser ---------------------------------------------------------------

    // A page's colour as the game draws it: the page's picture goes through the GPU's colour
    // conversion, which may move a channel by one or two.
    static bool near(unsigned long p, unsigned long colour)
    {
        for (int shift = 0; shift < 24; shift += 8) {
            const long a = static_cast<long>((p >> shift) & 0xFF);
            const long b = static_cast<long>((colour >> shift) & 0xFF);
            if (a - b > 2 || b - a > 2) {
                return false;
            }
        }
        return true;
    }
    // The passport's colours: its pages' title band and the body of its forms.
    static bool isPassportBand(unsigned long p) { return near(p, 0x26425e); }
    static bool isPassportBody(unsigned long p) { return near(p, 0xf2f0e8); }

    // The browser's frame once shown with its one tab "main", and the page's picture in it.
    struct Browser {
        ShownWindow frame;
        ShownWindow picture;
    };
    std::optional<Browser> waitForBrowser(const std::function<bool(const ShownWindow&)>& frameTest = nullptr)
    {
        const auto frame = waitForWindow("/Vizizozuve", seconds(15), frameTest);
        // The tab's windows carry their full names with dots for slashes.
        const auto picture = shownWindow("Tabs.StaticImg_main");
        if (!frame || !picture) {
            return std::nullopt;
        }
        return Browser{*frame, *picture};
    }
    // Pixels of the page's picture that pass `test`, once at least `least` do (or the time is
    // up); the screenshot is kept as `name`.
    int waitForPagePixels(const std::string& name, const ShownWindow& picture, int least,
                          const std::function<bool(unsigned long)>& test)
    {
        int n = 0;
        QorTest::waitFor(
            [&] {
                n = count(screenshot(name), picture.left, picture.top, picture.right, picture.bottom, test);
                return n >= least;
            },
            seconds(20), std::chrono::milliseconds(250));
        return n;
    }
    // The tab's close button on the browser's one tab, which closes the frame as its own
    // close button does; then the browser is gone from the screen. (The frame's close button
    // is ten pixels wide, too small a target for the pointer the display's test extension
    // moves, which the game sees a few pixels off.)
    void closeTheBrowser()
    {
        const auto close = shownWindow("/Vizizozuve/CloseTabBtn");
        ASSERT_TRUE(close) << describeWindows();
        clickWindow(*close);
        ASSERT_TRUE(QorTest::waitFor([&] { return !shownWindow("/Vizizozuve"); }, seconds(10)))
            << describeWindows();
    }

    // The login screen's own browser: Register opens the passport's registration page in
    // the main tab, and the agreement steps aside until the browser's close button brings
    // it back; with the agreement accepted, "Forgot your password?" opens password recovery,
    // which the passport serves over plain http and the tab draws.
    void openThePassportPages()
    {
        const std::string passport = "127.0.0.1:" + std::to_string(passportSite->https->port());
        const auto registration = shownWindow("LoginUI/btnRegister");
        ASSERT_TRUE(registration) << describeWindows();
        clickWindow(*registration);
        const auto shown = waitForBrowser();
        ASSERT_TRUE(shown) << describeWindows();
        EXPECT_FALSE(shownWindow("/ScreenSpace/Licence")) << "the agreement stays over the browser";
        EXPECT_TRUE(shownWindow("Tabs.page_main")) << describeWindows();
        const std::string address = "https://" + passport + "/cas/login?service=http%3A%2F%2F127.0.0.1%3A" +
                                    std::to_string(passportSite->https->port()) + "%2F&openreg=1";
        EXPECT_TRUE(waitForWindow("/Vizizozuve/URLBox", seconds(15), [&](const ShownWindow& w) {
            return w.text == address;
        })) << describeWindows();
        screenshot("01-register");
        ASSERT_NO_FATAL_FAILURE(closeTheBrowser());
        ASSERT_TRUE(waitForWindow("/ScreenSpace/Licence", seconds(10))) << describeWindows();

        const auto accept = shownWindow("/Licence/btAccept");
        ASSERT_TRUE(accept);
        clickWindow(*accept);
        const auto forgotten = waitForWindow("/Login/ForgetPass", seconds(10));
        ASSERT_TRUE(forgotten) << describeWindows();
        clickWindow(*forgotten);
        const auto recovery = waitForBrowser(
            [](const ShownWindow& w) { return w.text.find("Find your password") != std::string::npos; });
        ASSERT_TRUE(recovery) << describeWindows() << readFile(log());
        const std::vector<QorTest::Passport::Visit> visits = passportSite->passport->visits();
        ASSERT_FALSE(visits.empty());
        EXPECT_EQ("/users/find_pass", visits.back().path);
        EXPECT_FALSE(visits.back().secure);
        const ShownWindow& picture = recovery->picture;
        const int area = (picture.right - picture.left) * (picture.bottom - picture.top);
        EXPECT_GT(waitForPagePixels("01-find-password", picture, area / 3, isPassportBody), area / 3)
            << "the recovery page is not drawn in its tab";
        EXPECT_GT(count(screenshot("01-find-password"), picture.left, picture.top, picture.right,
                        picture.bottom, isPassportBand),
                  (picture.right - picture.left) * 20)
            << "no title band on the recovery page";
        ASSERT_NO_FATAL_FAILURE(closeTheBrowser());
    }

    // The agreement accepted (unless it was), the account and password typed, Start: the
    // passport's login and the ticket sent to the game server; ends at the role list.
    void signOn()
    {
        if (const auto accept = shownWindow("/Licence/btAccept")) {
            clickWindow(*accept);
        }
        ASSERT_TRUE(QorTest::waitFor([&] { return !shownWindow("/ScreenSpace/Licence"); }, seconds(10)))
            << describeWindows();
        const auto account = shownWindow("/Login/ID");
        ASSERT_TRUE(account) << describeWindows();
        clickWindow(*account);
        input->type("ab\t");
        input->type("secret");
        ASSERT_TRUE(waitForWindow("/Login/ID", seconds(5), [](const ShownWindow& w) {
            return w.text == "ab";
        })) << describeWindows();
        // The password box has all six characters and never shows them.
        ASSERT_TRUE(waitForWindow("/Login/Pass", seconds(5), [](const ShownWindow& w) { return w.text.size() == 6; }))
            << describeWindows();
        const auto password = shownWindow("/Login/Pass");
        ASSERT_TRUE(password);
        EXPECT_EQ("******", password->text);
        const auto start = shownWindow("LoginUI/btnStart");
        ASSERT_TRUE(start);
        clickWindow(*start);

        ASSERT_TRUE(QorTest::waitFor([&] { return sent(110).isExist("1"); }, seconds(30)))
            << describeWindows() << readFile(log());
        EXPECT_EQ(TICKET, sent(110).get("1").getString());
        const std::vector<QorTest::Passport::Attempt> attempts = passportSite->passport->attempts();
        ASSERT_EQ(1u, attempts.size());
        EXPECT_EQ("ab", attempts[0].username);
        EXPECT_EQ("secret", attempts[0].password);
    }

    // Create: the creation panel offers a name; OK asks the server for the role (31) with
    // it, and the list comes back with the new role in the third slot, which can be joined.
    void createARole()
    {
        const auto create =
            waitForWindow("/btnCreate", seconds(30), [](const ShownWindow& w) { return !w.disabled; });
        ASSERT_TRUE(create) << describeWindows() << readFile(log());
        EXPECT_TRUE(shownWindow("/btnJoinGame2") && shownWindow("/btnJoinGame2")->disabled)
            << describeWindows();
        clickWindow(*create);
        const auto name =
            waitForWindow("/RoleName", seconds(20), [](const ShownWindow& w) { return !w.text.empty(); });
        ASSERT_TRUE(name) << describeWindows();
        // The panel's OK stands beside the name box under the same parent.
        const std::string panel = name->name.substr(0, name->name.size() - std::string("RoleName").size());
        const auto ok = shownWindow(panel + "btnOK");
        ASSERT_TRUE(ok) << describeWindows();
        ASSERT_TRUE(waitUntilDrawn("02-create", *ok, seconds(20)));
        clickWindow(*ok);
        ASSERT_TRUE(QorTest::waitFor([&] { return sent(31).isExist("1"); }, seconds(15)))
            << describeWindows();
        EXPECT_EQ(name->text, sent(31).get("1").getString());
        createdName = name->text;
        EXPECT_TRUE(
            waitForWindow("/btnJoinGame2", seconds(20), [](const ShownWindow& w) { return !w.disabled; }))
            << describeWindows() << readFile(log());
        EXPECT_FALSE(shownWindow(panel + "btnOK")) << describeWindows();
    }

    // The role list with both roles by name and their characters drawn in their slots;
    // the Join of the slot enters the game with that slot's role, whose number is given.
    void chooseRole(int slot, int number)
    {
        // Away from the role slots, so that each shows its snapshot.
        input->moveTo(width() - 16, 4);
        const auto first =
            waitForWindow("/lblRole0Name", seconds(30), [](const ShownWindow& w) { return !w.text.empty(); });
        ASSERT_TRUE(first) << describeWindows() << readFile(log());
        const auto second = shownWindow("/lblRole1Name");
        ASSERT_TRUE(second);
        // Role2 (Brin) is listed before Role5 (Aster).
        EXPECT_EQ("Brin", first->text);
        EXPECT_EQ("Aster", second->text);
        const auto picture0 = shownWindow("/imgRole0Role");
        const auto picture1 = shownWindow("/imgRole1Role");
        ASSERT_TRUE(picture0 && picture1) << describeWindows();
        std::vector<unsigned long> pixels;
        int figure0 = 0;
        int figure1 = 0;
        const bool drawn = QorTest::waitFor(
            [&] {
                pixels = screenshot("03-roles");
                figure0 = rigPixels(pixels, width(), picture0->left, picture0->top, picture0->right,
                                    picture0->bottom);
                figure1 = rigPixels(pixels, width(), picture1->left, picture1->top, picture1->right,
                                    picture1->bottom);
                return figure0 > 200 && figure1 > 200;
            },
            seconds(30));
        EXPECT_TRUE(drawn) << figure0 << " and " << figure1 << " pixels of the roles' characters";

        const auto join = shownWindow("/btnJoinGame" + std::to_string(slot));
        ASSERT_TRUE(join) << describeWindows();
        clickWindow(*join);
        ASSERT_TRUE(QorTest::waitFor([&] { return sent(33).isExist("1"); }, seconds(15)))
            << describeWindows();
        EXPECT_EQ(number, sent(33).get("1").getInteger());
    }

    // The admission, the own role and the sample city: the HUD names the joined role and
    // its gold, the client asks for the bag's items and reports its scene ready; the
    // screenshot shows the ground, the city's people and the HUD's bar.
    void enterCity(const std::string& role)
    {
        ASSERT_TRUE(QorTest::waitFor([&] { return script->completedRuns() == 1; }, seconds(120)))
            << testing::PrintToString(script->failures()) << describeWindows() << readFile(log());
        EXPECT_GE(sentCount(70), 1u);
        EXPECT_GE(sentCount(43), 1u);
        const auto name = waitForWindow("/UserInfo/labName", seconds(20), [&](const ShownWindow& w) {
            return w.text.find(role) != std::string::npos;
        });
        EXPECT_TRUE(name) << role << "\n" << describeWindows();
        const auto gold = shownWindow("/labGold");
        ASSERT_TRUE(gold) << describeWindows();
        EXPECT_NE(std::string::npos, gold->text.find("500")) << gold->text;
        const auto title = shownWindow("GameMainRoot/Title");
        ASSERT_TRUE(title) << describeWindows();

        std::vector<unsigned long> pixels;
        int people = 0;
        int ground = 0;
        int hud = 0;
        const bool drawn = QorTest::waitFor(
            [&] {
                pixels = screenshot("04-city");
                const int w = width();
                const int h = height();
                people = rigPixels(pixels, w, 0, h / 8, w, h * 7 / 8);
                ground = count(pixels, 0, h / 8, w, h * 7 / 8,
                               [](unsigned long p) { return isGreenGround(p) || isClayGround(p); });
                // The HUD's bar is drawn where the probe places it and shows none of the
                // ground's colours.
                hud = count(pixels, title->left, title->top, title->right, title->bottom,
                            [](unsigned long p) { return p != 0 && !isGreenGround(p) && !isClayGround(p); });
                const int barArea = std::max(1, (title->right - title->left) * (title->bottom - title->top));
                return people > 600 && ground > w * h / 10 && hud > barArea / 2;
            },
            seconds(30));
        EXPECT_TRUE(drawn) << people << " pixels of people, " << ground << " of ground, " << hud
                           << " of the HUD";
    }

    // The first visit's guide over the city says what to do; a click anywhere puts it away.
    void readTheCityGuide()
    {
        const auto guide = waitForWindow("Guide/CityGuide", seconds(15),
                                         [](const ShownWindow& w) { return !w.text.empty(); });
        ASSERT_TRUE(guide) << describeWindows();
        EXPECT_NE(std::string::npos, guide->text.find("Welcome to the city")) << guide->text;
        screenshot("05-guide");
        input->click(guide->centreX(), guide->centreY());
        ASSERT_TRUE(QorTest::waitFor([&] { return !shownWindow("Guide/CityGuide"); }, seconds(10)))
            << describeWindows();
        // The click that put the guide away did not walk.
        EXPECT_EQ(0u, sentCount(53));
    }

    // A click on the keeper (entity -3) asks the server to talk (90); the talk window shows
    // the keeper's greeting. The keeper stands 128 units before the own character along the
    // city's x axis and Runner as far after it; the city's camera shows x growing towards the
    // lower right, so the keeper is the figure up and left of the own one in the middle.
    void talkToTheKeeper()
    {
        const std::vector<unsigned long> pixels = screenshot("06-keeper");
        const int w = width();
        const int h = height();
        long sumX = 0;
        long sumY = 0;
        long n = 0;
        for (int y = h / 2 - h / 3; y < h / 2 - 20; ++y) {
            for (int x = w / 2 - w / 4; x < w / 2 - 40; ++x) {
                if (rigPixels(pixels, w, x, y, x + 1, y + 1)) {
                    sumX += x;
                    sumY += y;
                    ++n;
                }
            }
        }
        ASSERT_GT(n, 300) << "no figure up and left of the own character";
        input->click(static_cast<int>(sumX / n), static_cast<int>(sumY / n));
        ASSERT_TRUE(QorTest::waitFor([&] { return sent(90).isExist("1"); }, seconds(15)))
            << describeWindows() << readFile(log());
        EXPECT_EQ(-3.0, sent(90).get("1").getDouble());
        // The click shows the keeper in the state panel as the world describes it.
        const auto health = waitForWindow("CharState/Info/labHP", seconds(15), [](const ShownWindow& t) {
            return t.text.find("850") != std::string::npos && t.text.find("1000") != std::string::npos;
        });
        EXPECT_TRUE(health) << describeWindows();
        for (const auto& [label, text] :
             std::vector<std::pair<std::string, std::string>>{{"CharState/Info/labName", "Keeper"},
                                                              {"CharState/Info/labUnion", "Town"},
                                                              {"CharState/Info/labArmy", "City Watch"},
                                                              {"CharState/labRank", "Veteran"},
                                                              {"CharState/GearSource/labGSSpd", "1800"}}) {
            const auto shown = shownWindow(label);
            EXPECT_TRUE(shown && shown->text.find(text) != std::string::npos) << label << "\n"
                                                                              << describeWindows();
        }
        const auto greeting = waitForWindow("/txtDetail", seconds(15), [](const ShownWindow& t) {
            return t.text.find("Welcome to Town, traveller.") != std::string::npos;
        });
        ASSERT_TRUE(greeting) << describeWindows();
        const auto title = shownWindow("/NpcTalkWindow");
        ASSERT_TRUE(title);
        EXPECT_EQ("Keeper", title->text);
        // The window is drawn where the probe places it: none of the ground shows through.
        ASSERT_TRUE(waitUntilDrawn("07-keeper-talk", *greeting, seconds(20)));
    }

    // Waits until the window's rectangle shows none of the ground and has stopped changing
    // (a window fades in, its texts are laid out over a few frames): only then does a
    // pointer's move over it show as the pointer's own picture, and a player clicks what
    // is seen. The screenshot is kept as "<name>.ppm".
    ::testing::AssertionResult waitUntilDrawn(const std::string& name, const ShownWindow& w, seconds limit)
    {
        const int area = std::max(1, (w.right - w.left) * (w.bottom - w.top));
        int ground = 0;
        std::vector<unsigned long> before;
        const bool drawn = QorTest::waitFor(
            [&] {
                const std::vector<unsigned long> shown = screenshot(name);
                ground = count(shown, w.left, w.top, w.right, w.bottom, isGreenGround);
                std::vector<unsigned long> inside =
                    grabArea(game->d, game->window, w.left, w.top, w.right - w.left, w.bottom - w.top);
                const bool still = !inside.empty() && inside == before;
                before = std::move(inside);
                return ground < area / 10 && still;
            },
            limit, std::chrono::milliseconds(250));
        if (drawn) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << w.name << " is not drawn still: " << ground << " pixels of ground where it stands";
    }

    // The keeper's choice whose text is `choice` (its greeting's window open).
    std::optional<ShownWindow> keeperChoice(const std::string& choice) const
    {
        for (const ShownWindow& w : windows()) {
            if (w.name.find("/NpcTalkWindow/txtDetail/") != std::string::npos && w.text == choice) {
                return w;
            }
        }
        return std::nullopt;
    }

    // "Goodbye" closes the talk without asking the server anything more.
    void sayGoodbyeToTheKeeper()
    {
        const auto goodbye = keeperChoice("Goodbye");
        ASSERT_TRUE(goodbye) << describeWindows();
        clickWindow(*goodbye);
        ASSERT_TRUE(QorTest::waitFor([&] { return !shownWindow("/NpcTalkWindow"); }, seconds(10)))
            << sentCount(90) << " talks asked for\n"
            << describeWindows();
        EXPECT_EQ(0u, sentCount(92));
        // The click that closed the talk did not reach the keeper behind it.
        EXPECT_EQ(1u, sentCount(90));
    }

    // A click on open ground: the client finds a path and asks the server to move there
    // (the request's end lies in the clicked direction), and the character walks: the mini
    // map, which keeps the character in its middle, scrolls the opposite way, and the
    // picture of the city changes as the camera follows.
    void walkOnTheGround()
    {
        const std::vector<unsigned long> before = screenshot("08-before-walk");
        const auto mapBefore = shownWindow("MiniMap/frameMap/imgMap");
        ASSERT_TRUE(mapBefore) << describeWindows();
        const std::size_t asked = sentCount(53);
        // Right of and below the middle, where the own character stands.
        const int x = width() / 2 + width() / 5;
        const int y = height() / 2 + height() / 8;
        input->click(x, y);
        ASSERT_TRUE(QorTest::waitFor([&] { return sentCount(53) > asked; }, seconds(10)))
            << "no move request; " << describeWindows();
        const DynamicProperty move = sent(53);
        // The own character stood at (2592, 1952) of the city.
        const double stepX = move.get("2").getDouble() - 2592.0;
        const double stepY = move.get("3").getDouble() - 1952.0;
        ASSERT_GT(std::hypot(stepX, stepY), 32.0) << stepX << ", " << stepY;

        // The map's picture moves against the walk along each axis the walk goes far on.
        std::optional<ShownWindow> mapAfter;
        const auto against = [](double step, int shift) {
            return std::abs(step) < 32.0 || (step > 0) == (shift < 0);
        };
        const bool walked = QorTest::waitFor(
            [&] {
                mapAfter = shownWindow("MiniMap/frameMap/imgMap");
                if (!mapAfter) {
                    return false;
                }
                const int shiftX = mapAfter->left - mapBefore->left;
                const int shiftY = mapAfter->top - mapBefore->top;
                return std::abs(shiftX) + std::abs(shiftY) >= 3 && against(stepX, shiftX) &&
                       against(stepY, shiftY);
            },
            seconds(20));
        ASSERT_TRUE(walked) << "the mini map did not follow the walk: from (" << mapBefore->left << ", "
                            << mapBefore->top << ") to ("
                            << (mapAfter
                                    ? std::to_string(mapAfter->left) + ", " + std::to_string(mapAfter->top)
                                    : std::string("none"))
                            << ") for a walk of (" << stepX << ", " << stepY << ")";
        // The camera follows the walk over some frames, however slowly the machine draws them.
        int changed = 0;
        QorTest::waitFor(
            [&] {
                const std::vector<unsigned long> after = screenshot("09-after-walk");
                changed = 0;
                for (std::size_t i = 0; i < after.size() && i < before.size(); ++i) {
                    changed += (after[i] & 0xFFFFFF) != (before[i] & 0xFFFFFF);
                }
                return changed > width() * height() / 10;
            },
            seconds(20), std::chrono::milliseconds(200));
        EXPECT_GT(changed, width() * height() / 10) << "the city's picture stayed as it was";
    }

    // The HUD's bag button opens the bag with the items the server listed, each in its
    // slot with its stack.
    void openTheBag()
    {
        const auto button = shownWindow("/btInventory");
        ASSERT_TRUE(button) << describeWindows();
        EXPECT_EQ("Bag", button->text);
        clickWindow(*button);
        const auto bag = waitForWindow("GameMainRoot/InventoryDialog", seconds(10));
        ASSERT_TRUE(bag) << describeWindows();
        // Iron ore (12), the sword plan, the iron sword, leather boots, healing herbs (5)
        // and the jade ring.
        std::map<int, std::string> stacks;
        for (const ShownWindow& w : windows()) {
            const std::size_t at = w.name.find("/ItemsCollection.");
            if (at == std::string::npos || !w.endsWith("/Stack")) {
                continue;
            }
            const std::string item =
                w.name.substr(at + 1, w.name.size() - at - 1 - std::string("/Stack").size());
            stacks[std::stoi(item.substr(item.rfind('.') + 1))] = w.text;
        }
        const std::map<int, std::string> listed{{1001, "12"}, {1002, ""},  {1003, ""},
                                                {1004, ""},   {1005, "5"}, {1006, ""}};
        EXPECT_EQ(listed, stacks) << describeWindows();
        std::vector<unsigned long> pixels = screenshot("11-bag");
        // The dialog is drawn where the probe places it: none of the ground shows through.
        const int area = std::max(1, (bag->right - bag->left) * (bag->bottom - bag->top));
        EXPECT_LT(count(pixels, bag->left, bag->top, bag->right, bag->bottom, isGreenGround), area / 10);
    }

    // The HUD's character button opens the joined role's characters: each in the bar with
    // its portrait, the first current with its detail, fight power and equipment.
    void openTheCharacters(const std::vector<std::pair<int, std::string>>& characters)
    {
        const auto button = shownWindow("/btChar");
        ASSERT_TRUE(button) << describeWindows();
        clickWindow(*button);
        const auto info = waitForWindow("/tabEquip/labInfo", seconds(10),
                                        [](const ShownWindow& w) { return !w.text.empty(); });
        ASSERT_TRUE(info) << describeWindows() << readFile(log());
        EXPECT_NE(std::string::npos, info->text.find(characters.front().second)) << info->text;
        const auto power = shownWindow("/tabEquip/labFightPower");
        ASSERT_TRUE(power) << describeWindows();
        EXPECT_FALSE(power->text.empty());
        std::vector<ShownWindow> buttons;
        for (const auto& character : characters) {
            const auto entry = shownWindow("/CharBar/rb" + std::to_string(character.first));
            ASSERT_TRUE(entry) << character.second << "\n" << describeWindows();
            buttons.push_back(*entry);
        }
        // The current character's weapon lies in its slot.
        const std::vector<ShownWindow> shown = windows();
        EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const ShownWindow& w) {
            return w.name.find("/tabEquip/Equip/slotWeapon/ItemsCollection.") != std::string::npos;
        })) << describeWindows();
        const auto figure = shownWindow("/tabEquip/Costume/imgChar");
        ASSERT_TRUE(figure) << describeWindows();
        // Each button shows its character's face, cut from the portrait the client renders,
        // and the equipment tab the current character's whole figure.
        std::vector<int> portraits(buttons.size(), 0);
        int figurePixels = 0;
        const bool portraitsDrawn = QorTest::waitFor(
            [&] {
                const std::vector<unsigned long> pixels = screenshot("12-characters");
                figurePixels =
                    rigPixels(pixels, width(), figure->left, figure->top, figure->right, figure->bottom);
                bool all = figurePixels > 100;
                for (std::size_t i = 0; i < buttons.size(); ++i) {
                    const ShownWindow& b = buttons[i];
                    portraits[i] = rigPixels(pixels, width(), b.left, b.top, b.right, b.bottom);
                    all = all && portraits[i] > 8;
                }
                return all;
            },
            seconds(30));
        EXPECT_TRUE(portraitsDrawn) << "pixels of the portraits: " << testing::PrintToString(portraits)
                                    << ", of the figure: " << figurePixels;
    }

    // The HUD's tactics button turns the dialog to the tactics tab: the current character's
    // two rows in use, each its condition and action as the catalogue describes them, and
    // an empty third row.
    void readTheTactics(const std::vector<std::string>& rowParts)
    {
        const auto button = shownWindow("/btTactics");
        ASSERT_TRUE(button) << describeWindows();
        clickWindow(*button);
        ASSERT_TRUE(waitForWindow("Tactics3TacticsItem/btAction/Text", seconds(10)))
            << describeWindows() << readFile(log());
        std::vector<std::string> texts;
        for (int row = 1; row <= 3; ++row) {
            for (const char* side : {"btCondition", "btAction"}) {
                const auto text =
                    shownWindow("Tactics" + std::to_string(row) + "TacticsItem/" + side + "/Text");
                ASSERT_TRUE(text) << describeWindows();
                texts.push_back(text->text);
            }
        }
        ASSERT_EQ(rowParts.size(), 4u);
        for (std::size_t i = 0; i < rowParts.size(); ++i) {
            EXPECT_NE(std::string::npos, texts[i].find(rowParts[i])) << i << ": " << texts[i];
        }
        EXPECT_EQ(texts[4], texts[5]);
        EXPECT_EQ(std::string::npos, texts[4].find(rowParts[0]));
        screenshot("13-tactics");
        // The same button again puts the dialog away, clearing the city for what follows.
        clickWindow(*button);
        EXPECT_TRUE(QorTest::waitFor([&] { return !shownWindow("/tabAI/spTactics"); }, seconds(10)))
            << describeWindows();
    }

    // After the broken world's arrival the client is still playing: its process runs, its
    // windows are still probed with the HUD up, and its log names each message it refused.
    void expectAliveNamingTheRefused()
    {
        // Each with what was wrong with it.
        const std::vector<std::string> refused{
            "dropped message 112: field \"6\" is missing",      // a room line without its text
            "dropped message 110: field \"1\" is flt, not str", // a room whose id is a number
            "unhandled message 9999:",
            "unhandled message 4242:",
            "dropped message 280: \"QuestID\" is not a flt",   // a quest whose number is a text
            "dropped message 62: field \"1\" is str, not flt", // the gold as texts
            "unhandled message 501:", // battle batches with no battle started to take them
        };
        std::vector<std::string> missing;
        QorTest::waitFor(
            [&] {
                const std::string text = readFile(log());
                missing.clear();
                for (const std::string& line : refused) {
                    if (text.find(line) == std::string::npos) {
                        missing.push_back(line);
                    }
                }
                return missing.empty();
            },
            seconds(30));
        EXPECT_EQ(std::vector<std::string>{}, missing) << readFile(log());

        int status = 0;
        ASSERT_FALSE(qor->wait(0, status)) << "the client ended: " << status << "\n" << readFile(log());
        const fs::path probe = probeFolder() + "/windows.json";
        const auto probed = fs::last_write_time(probe);
        EXPECT_TRUE(QorTest::waitFor([&] { return fs::last_write_time(probe) != probed; }, seconds(10)))
            << "the window probe stopped";
        // The HUD still shows the role and the gold the good messages gave.
        EXPECT_TRUE(shownWindow("GameMainRoot/Title")) << describeWindows();
        const auto gold = shownWindow("/labGold");
        ASSERT_TRUE(gold) << describeWindows();
        EXPECT_NE(std::string::npos, gold->text.find("500")) << gold->text;
        screenshot("06-alive");
    }

    // The HUD's Store button opens the store, whose web page lists the world's offer; its
    // Buy, clicked on the page through the game, asks to confirm; the purchase (710) names
    // the ring, and the world's notice comes back.
    void buyTheJadeRing()
    {
        // The bag, open from before, is put away with its button.
        const auto bag = shownWindow("/btInventory");
        ASSERT_TRUE(bag) << describeWindows();
        clickWindow(*bag);
        ASSERT_TRUE(
            QorTest::waitFor([&] { return !shownWindow("GameMainRoot/InventoryDialog"); }, seconds(10)))
            << describeWindows();
        const auto button = shownWindow("/btWishStone");
        ASSERT_TRUE(button) << describeWindows();
        EXPECT_EQ("Store", button->text);
        clickWindow(*button);
        ASSERT_TRUE(QorTest::waitFor([&] { return sentCount(700) > 0; }, seconds(30)))
            << describeWindows() << readFile(log());
        const auto page = waitForWindow("StoreDialog/Page", seconds(10));
        ASSERT_TRUE(page) << describeWindows();
        // The offer's box on the page, in the page's item green, and its first button (Buy)
        // in the box's lower part: the leftmost run of light grey columns there.
        const auto isItemGreen = [](unsigned long p) {
            const int r = static_cast<int>((p >> 16) & 0xFF);
            const int g = static_cast<int>((p >> 8) & 0xFF);
            const int b = static_cast<int>(p & 0xFF);
            return std::abs(r - 0x24) <= 8 && std::abs(g - 0x70) <= 8 && std::abs(b - 0x4b) <= 8;
        };
        const auto isButtonGrey = [](unsigned long p) {
            const int r = static_cast<int>((p >> 16) & 0xFF);
            const int g = static_cast<int>((p >> 8) & 0xFF);
            const int b = static_cast<int>(p & 0xFF);
            return r >= 190 && std::abs(r - g) <= 8 && std::abs(g - b) <= 8;
        };
        int buyX = -1;
        int buyY = -1;
        std::vector<unsigned long> pixels;
        const bool found = QorTest::waitFor(
            [&] {
                pixels = screenshot("12-store");
                // The box: the rows and columns with a long run of the item green.
                int top = -1, bottom = -1, left = page->right, right = page->left;
                for (int y = page->top + 40; y < page->bottom; ++y) {
                    int run = 0;
                    for (int x = page->left; x < page->right; ++x) {
                        const bool green = isItemGreen(pixels[static_cast<std::size_t>(y) * width() + x]);
                        run = green ? run + 1 : 0;
                        if (run >= 60) {
                            top = top < 0 ? y : top;
                            bottom = y;
                            left = std::min(left, x - run + 1);
                            right = std::max(right, x);
                        }
                    }
                }
                if (top < 0 || bottom - top < 40) {
                    return false;
                }
                int first = -1, last = -1, sumY = 0, n = 0;
                for (int x = left; x <= right + 8 && x < width(); ++x) {
                    int column = 0;
                    for (int y = top + (bottom - top) / 2; y <= bottom + 8 && y < height(); ++y) {
                        if (isButtonGrey(pixels[static_cast<std::size_t>(y) * width() + x])) {
                            ++column;
                            sumY += y;
                            ++n;
                        }
                    }
                    if (column > 4) {
                        first = first < 0 ? x : first;
                        last = x;
                    } else if (first >= 0) {
                        break;
                    }
                }
                if (first < 0 || last - first < 8 || n == 0) {
                    return false;
                }
                buyX = (first + last) / 2;
                buyY = sumY / n;
                return true;
            },
            seconds(30), std::chrono::milliseconds(250));
        ASSERT_TRUE(found) << "no offer with a Buy button on the store's page; " << describeWindows();
        // The page's balance line, above the offers: where its light text lies before the
        // purchase (the page's pictures come compressed, so the dark ground varies a little
        // from one to the next).
        const int balanceWidth = std::min(200, page->right - page->left);
        const auto balanceText = [&] {
            std::vector<bool> light;
            for (unsigned long p : grabArea(game->d, game->window, page->left, page->top, balanceWidth, 40)) {
                light.push_back(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) > 3 * 128);
            }
            return light;
        };
        const std::vector<bool> balanceBefore = balanceText();
        input->click(buyX, buyY);
        const auto confirm = waitForWindow("MessageBox/btnOK", seconds(15));
        ASSERT_TRUE(confirm) << "Buy at (" << buyX << ", " << buyY << ") asked nothing; "
                             << describeWindows();
        const auto question = shownWindow("MessageBox/txtMessage");
        ASSERT_TRUE(question);
        EXPECT_NE(std::string::npos, question->text.find("Jade Ring")) << question->text;
        // The chat's list, left of the store, before the world's notice.
        const auto chat = shownWindow("/ChatRoot.Chat.list0");
        ASSERT_TRUE(chat) << describeWindows();
        const auto storeBox = shownWindow("GameMainRoot/StoreDialog");
        ASSERT_TRUE(storeBox);
        const int chatRight = std::min(chat->right, storeBox->left);
        const std::vector<unsigned long> chatBefore = grabArea(
            game->d, game->window, chat->left, chat->top, chatRight - chat->left, chat->bottom - chat->top);
        clickWindow(*confirm);
        ASSERT_TRUE(QorTest::waitFor([&] { return sent(710).isExist("1"); }, seconds(15)))
            << describeWindows() << readFile(log());
        EXPECT_EQ("ring-2", sent(710).get("1").getString());
        EXPECT_EQ(1u, sentCount(710));
        ASSERT_TRUE(QorTest::waitFor([&] { return !shownWindow("MessageBox/btnOK"); }, seconds(10)))
            << describeWindows();
        // The notice is a new line in the chat's list.
        EXPECT_TRUE(QorTest::waitFor(
            [&] {
                return grabArea(game->d, game->window, chat->left, chat->top, chatRight - chat->left,
                                chat->bottom - chat->top) != chatBefore;
            },
            seconds(15), std::chrono::milliseconds(100)))
            << "the store's notice did not show in the chat";
        // The HUD's gold pays the ring's 250 out of the 500.
        EXPECT_TRUE(waitForWindow("/labGold", seconds(15), [](const ShownWindow& w) {
            return w.text.find("250") != std::string::npos && w.text.find("500") == std::string::npos;
        })) << describeWindows();
        // So does the page's balance line.
        EXPECT_TRUE(QorTest::waitFor([&] { return balanceText() != balanceBefore; }, seconds(15),
                                     std::chrono::milliseconds(100)))
            << "the store page's balance line kept the gold before the purchase";
        screenshot("13-bought");
    }

    // The bag lists the bought ring, a second Jade Ring (1007), in its slot 6.
    void findTheRingInTheBag()
    {
        const auto button = shownWindow("/btInventory");
        ASSERT_TRUE(button) << describeWindows();
        clickWindow(*button);
        const auto bag = waitForWindow("GameMainRoot/InventoryDialog", seconds(10));
        ASSERT_TRUE(bag) << describeWindows();
        // Each item's window lies in the slot the server's positions give it.
        std::map<int, int> slots; // item -> slot
        for (const ShownWindow& w : windows()) {
            const std::size_t slotAt = w.name.find("/ItemSlot.");
            const std::size_t itemAt = w.name.find("/ItemsCollection.");
            if (slotAt == std::string::npos || itemAt == std::string::npos || !w.endsWith("/Icon")) {
                continue;
            }
            const int slot = std::stoi(w.name.substr(slotAt + std::string("/ItemSlot.").size()));
            const std::string item = w.name.substr(0, w.name.size() - std::string("/Icon").size());
            slots[std::stoi(item.substr(item.rfind('.') + 1))] = slot;
        }
        const std::map<int, int> placed{{1001, 2}, {1002, 7}, {1003, 0}, {1004, 3},
                                        {1005, 4}, {1006, 5}, {1007, 6}};
        EXPECT_EQ(placed, slots) << describeWindows();
        // The ring's icon is drawn in its slot: the slot's picture is not the empty one's.
        const auto ring = shownWindow("/ItemSlot.6");
        const auto empty = shownWindow("/ItemSlot.1");
        ASSERT_TRUE(ring && empty) << describeWindows();
        ASSERT_TRUE(waitUntilDrawn("14-bag-with-ring", *bag, seconds(20)));
        const auto picture = [&](const ShownWindow& w) {
            return grabArea(game->d, game->window, w.left + 2, w.top + 2, w.right - w.left - 4,
                            w.bottom - w.top - 4);
        };
        EXPECT_NE(picture(*ring), picture(*empty)) << "slot 6 is drawn as an empty slot";
    }

    // The keeper's "Ride out to battle" (92) opens the battlefield selection (300); the
    // plains and the start window's OK start the battle (301), which the world plays from
    // the live battle made at build time.
    void rideOutToBattle()
    {
        const auto ride = keeperChoice("Ride out to battle");
        ASSERT_TRUE(ride) << describeWindows();
        clickWindow(*ride);
        ASSERT_TRUE(QorTest::waitFor([&] { return sent(92).isExist("Cmd"); }, seconds(15)))
            << describeWindows();
        EXPECT_EQ("battle", sent(92).get("Cmd").getString());
        EXPECT_EQ(-3.0, sent(92).get("1").getDouble());
        const auto title = waitForWindow("BattlefieldSelecter/labTitle", seconds(20));
        ASSERT_TRUE(title) << describeWindows() << readFile(log());
        EXPECT_EQ("Where do we fight today?", title->text);
        const auto plains = shownWindow("BattlefieldSelecter/SelectContainer/Plains");
        ASSERT_TRUE(plains) << describeWindows();
        ASSERT_TRUE(waitUntilDrawn("15-battlefields", *plains, seconds(20)));
        clickWindow(*plains);
        const auto ok = waitForWindow("BattleStartWindow/btnOK", seconds(15));
        ASSERT_TRUE(ok) << describeWindows();
        clickWindow(*ok);
        ASSERT_TRUE(QorTest::waitFor([&] { return sent(301).isExist("1"); }, seconds(15)))
            << describeWindows();
        EXPECT_EQ("BattlefieldSelecter/SelectContainer/Plains", sent(301).get("1").getString());
    }

    // Pixels of a fighter in the middle of the screen, where the camera puts the fighter it
    // follows: the rig's body colours, counted only where no window of the HUD lies, since its
    // bars and icons wear the same colours. A window as large as a quarter of the screen is a
    // sheet or a frame that holds the HUD or the announcements and lets the scene show
    // through. The brown body is left out: the city's wooden houses wear it too.
    // Pixels a side of the middle square; the followed fighter's figure fills a fifth of it.
    static constexpr int FOLLOWED_BOX = 120;
    int followedFighterPixels(const std::vector<unsigned long>& pixels)
    {
        const int w = width();
        const int h = height();
        std::vector<char> hud(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
        for (const ShownWindow& shown : windows()) {
            const long area = static_cast<long>(shown.right - shown.left) * (shown.bottom - shown.top);
            if (area * 4 >= static_cast<long>(w) * h) {
                continue;
            }
            for (int y = std::max(0, shown.top); y < std::min(h, shown.bottom); ++y) {
                for (int x = std::max(0, shown.left); x < std::min(w, shown.right); ++x) {
                    hud[static_cast<std::size_t>(y) * w + x] = 1;
                }
            }
        }
        int fighters = 0;
        for (int y = h / 2 - FOLLOWED_BOX / 2; y < h / 2 + FOLLOWED_BOX / 2; ++y) {
            for (int x = w / 2 - FOLLOWED_BOX / 2; x < w / 2 + FOLLOWED_BOX / 2; ++x) {
                const unsigned long p = pixels[static_cast<std::size_t>(y) * w + x];
                const bool brown = std::abs(static_cast<int>((p >> 16) & 0xFF) - 120) <= 6 &&
                                   std::abs(static_cast<int>((p >> 8) & 0xFF) - 80) <= 6 &&
                                   std::abs(static_cast<int>(p & 0xFF) - 40) <= 6;
                fighters += !hud[static_cast<std::size_t>(y) * w + x] && !brown &&
                            rigPixels(pixels, w, x, y, x + 1, y + 1);
            }
        }
        return fighters;
    }

    // The battle's bar shows the enemies' strength; the camera shows the fighters; the battle
    // ends with the result banner: the player's force wins it.
    void watchTheBattleToItsResult()
    {
        ASSERT_TRUE(waitForWindow("GameMainRoot/BattleFieldUI", seconds(60)))
            << describeWindows() << readFile(log());
        const auto enemies = waitForWindow("BattleBarInfo/labEnemiesInfo", seconds(20),
                                           [](const ShownWindow& w) { return !w.text.empty(); });
        ASSERT_TRUE(enemies) << describeWindows();
        EXPECT_EQ("100", enemies->text);
        // The battle's guide says how a battle goes; a click puts it away.
        const auto guide = waitForWindow("Guide/BattleGuide", seconds(15),
                                         [](const ShownWindow& w) { return !w.text.empty(); });
        ASSERT_TRUE(guide) << describeWindows();
        EXPECT_NE(std::string::npos, guide->text.find("A battle begins")) << guide->text;
        input->click(guide->centreX(), guide->centreY());
        ASSERT_TRUE(QorTest::waitFor([&] { return !shownWindow("Guide/BattleGuide"); }, seconds(10)))
            << describeWindows();
        // The camera has gone from where the player stood to the own role's first fighter.
        int fighter = 0;
        EXPECT_TRUE(QorTest::waitFor(
            [&] {
                fighter = followedFighterPixels(screenshot("16-battle"));
                return fighter > FOLLOWED_BOX * FOLLOWED_BOX / 12;
            },
            seconds(10), std::chrono::milliseconds(100)))
            << fighter << " pixels of a fighter in the middle of the live battle";
        const auto result = waitForWindow("BattleFinishUI/Background/labResult", seconds(90),
                                          [](const ShownWindow& w) { return !w.text.empty(); });
        ASSERT_TRUE(result) << describeWindows() << readFile(log());
        EXPECT_EQ("Victory!", result->text);
        // The banner's dark red band is drawn where the probe places it.
        const auto banner = shownWindow("BattleFinishUI/Background");
        ASSERT_TRUE(banner);
        const int area = std::max(1, (banner->right - banner->left) * (banner->bottom - banner->top));
        int band = 0;
        EXPECT_TRUE(QorTest::waitFor(
            [&] {
                const std::vector<unsigned long> pixels = screenshot("17-result");
                band = count(pixels, banner->left, banner->top, banner->right, banner->bottom,
                             [](unsigned long p) {
                                 const int r = static_cast<int>((p >> 16) & 0xFF);
                                 const int g = static_cast<int>((p >> 8) & 0xFF);
                                 const int b = static_cast<int>(p & 0xFF);
                                 return r >= 40 && r <= 140 && r > g + 30 && r > b + 30;
                             });
                return band > area / 2;
            },
            seconds(20), std::chrono::milliseconds(100)))
            << band << " dark red pixels where the result banner stands";
    }

    // A click on the finished battle leaves it (49): the world puts the player back in the
    // city, where the battle's bar and banner are gone and the scene is reported ready again.
    void leaveTheBattle()
    {
        const std::size_t ready = sentCount(43);
        const auto banner = shownWindow("BattleFinishUI/Background");
        ASSERT_TRUE(banner) << describeWindows();
        clickWindow(*banner);
        ASSERT_TRUE(QorTest::waitFor([&] { return sentCount(49) > 0; }, seconds(15))) << describeWindows();
        EXPECT_TRUE(QorTest::waitFor([&] { return sentCount(43) > ready; }, seconds(60)))
            << describeWindows() << readFile(log());
        EXPECT_TRUE(QorTest::waitFor(
            [&] {
                return !shownWindow("GameMainRoot/BattleFieldUI") &&
                       !shownWindow("BattleFinishUI/Background");
            },
            seconds(30)))
            << describeWindows();
        // The loading screen goes once the world says the scene is ready too, and the HUD is back.
        EXPECT_TRUE(waitForWindow("/btInventory", seconds(60))) << describeWindows();
        EXPECT_FALSE(shownWindow("LoadingScreenRoot")) << describeWindows();
        // The battle's reward of 300 gold joins the 500.
        EXPECT_TRUE(waitForWindow("/labGold", seconds(15), [](const ShownWindow& w) {
            return w.text.find("800") != std::string::npos;
        })) << describeWindows();
        // The city's people stand in it again.
        int people = 0;
        EXPECT_TRUE(QorTest::waitFor(
            [&] {
                const std::vector<unsigned long> pixels = screenshot("18-back-in-the-city");
                people = rigPixels(pixels, width(), 0, height() / 8, width(), height() * 7 / 8);
                return people > 600;
            },
            seconds(30)))
            << people << " pixels of people";
    }

    // A line typed into the chat and sent with Return goes to the room (102) and comes back
    // from another player in the room, shown in the chat's list.
    void sayALineInTheChat()
    {
        const auto box = shownWindow("ChatInputRoot/Input");
        ASSERT_TRUE(box) << describeWindows();
        clickWindow(*box);
        input->type("hello there\r");
        ASSERT_TRUE(QorTest::waitFor([&] { return sent(102).isExist("2"); }, seconds(15)))
            << describeWindows() << readFile(log());
        EXPECT_EQ("hello there", sent(102).get("2").getString());
        EXPECT_EQ("m1", sent(102).get("1").getString());
        const auto echoed = [&] {
            for (const ShownWindow& w : windows()) {
                for (const std::string& line : w.items) {
                    if (w.name.find("ChatRoot/Chat") != std::string::npos &&
                        line.find("Runner") != std::string::npos &&
                        line.find("hello there") != std::string::npos) {
                        return true;
                    }
                }
            }
            return false;
        };
        EXPECT_TRUE(QorTest::waitFor(echoed, seconds(15))) << describeWindows();
        EXPECT_TRUE(waitForWindow("ChatInputRoot/Input", seconds(5), [](const ShownWindow& w) {
            return w.text.empty();
        })) << "the sent line stays in the box";
        screenshot("10-chat");
    }

    // The mail dialog's battle reports list the battle's report; Replay asks the world for
    // the replay (647), the client fetches the package from the world's site and plays it:
    // the battle's strip comes back with the button that leaves the replay.
    void watchTheReplay()
    {
        const auto mail = shownWindow("/btMail");
        ASSERT_TRUE(mail) << describeWindows();
        clickWindow(*mail);
        const auto tab = waitForWindow("__auto_btntabBattleReport", seconds(15));
        ASSERT_TRUE(tab) << describeWindows();
        ASSERT_TRUE(waitUntilDrawn("19-mail", *tab, seconds(20)));
        clickWindow(*tab);
        std::optional<ShownWindow> row;
        ASSERT_TRUE(QorTest::waitFor(
            [&] {
                for (const ShownWindow& w : windows()) {
                    // The world's report 104.
                    if (w.name.find("/lstBattleReport/") != std::string::npos && w.endsWith(".list104")) {
                        row = w;
                        return true;
                    }
                }
                return false;
            },
            seconds(15)))
            << describeWindows();
        clickWindow(*row);
        const auto replay =
            waitForWindow("/btnReplay", seconds(15), [](const ShownWindow& w) { return !w.disabled; });
        ASSERT_TRUE(replay) << describeWindows();
        clickWindow(*replay);
        ASSERT_TRUE(QorTest::waitFor([&] { return sentCount(647) > 0; }, seconds(15))) << describeWindows();
        EXPECT_TRUE(QorTest::waitFor(
            [&] { return replaySite.requestCount(std::string("/files/") + REPLAY_PACKAGE) > 0; },
            seconds(30)))
            << "the replay was not fetched";
        ASSERT_TRUE(waitForWindow("BattleFieldUI/btnExitReplay", seconds(60)))
            << describeWindows() << readFile(log());
        const auto strip = shownWindow("GameMainRoot/BattleFieldUI");
        ASSERT_TRUE(strip) << describeWindows();
        // The strip's bar is drawn where the probe places it, the allies' blue share in it.
        int blue = 0;
        EXPECT_TRUE(QorTest::waitFor(
            [&] {
                const std::vector<unsigned long> pixels = screenshot("20-replay");
                // The bar's blue is lighter than any water the field may show behind it.
                blue =
                    count(pixels, strip->left, strip->top, strip->right, strip->bottom, [](unsigned long p) {
                        const int r = static_cast<int>((p >> 16) & 0xFF);
                        const int g = static_cast<int>((p >> 8) & 0xFF);
                        const int b = static_cast<int>(p & 0xFF);
                        return r < 90 && g >= 75 && g <= 140 && b > 170;
                    });
                return blue > (strip->right - strip->left) * 8;
            },
            seconds(20)))
            << blue << " blue pixels in the replay's strip";
        // The replay starts five seconds after its scene is built; then the camera follows the
        // first fighter of the force it is watched from, in the middle of the screen, where the
        // battle's guide may stand until a click puts it away.
        int fighter = 0;
        bool guideClicked = false;
        EXPECT_TRUE(QorTest::waitFor(
            [&] {
                if (const auto guide = shownWindow("Guide/BattleGuide")) {
                    if (!guideClicked && !guide->text.empty()) {
                        input->click(guide->centreX(), guide->centreY());
                        guideClicked = true;
                    }
                    return false;
                }
                fighter = followedFighterPixels(screenshot("21-replay-fight"));
                return fighter > FOLLOWED_BOX * FOLLOWED_BOX / 12;
            },
            seconds(30), std::chrono::milliseconds(100)))
            << fighter << " pixels of a fighter in the middle of the replay";
    }

    // The window manager's close message ends the game cleanly; the settings keep the
    // account and not the password.
    void closeKeepingTheSettings()
    {
        expectShownThenClosedCleanly(*qor, width(), height());
        if (HasFatalFailure()) {
            return;
        }
        DynamicProperty saved;
        saved.unmarshaling(readFile(install.root() + "/config.qor"));
        EXPECT_EQ(16u, saved.get("LicenceAccept").getString().size());
        EXPECT_EQ(std::string::npos, readFile(log()).find("secret")) << "the password is in the log";
        // The GUI parses its files with the C library's number rules.
        EXPECT_EQ(std::string::npos, readFile(log()).find("is not set to \"C\""))
            << "the GUI ran in another locale";
    }

    // The HUD's Web button shows the game's browser with its main page, the passport's home,
    // which sends it on to the game's home page on the site; the button hides it again.
    void openTheHomePage()
    {
        const auto web = shownWindow("GameMainRoot/SystemControlBar/btBrowser");
        ASSERT_TRUE(web) << describeWindows();
        clickWindow(*web);
        const auto shown =
            waitForBrowser([](const ShownWindow& w) { return w.text.find("Qor home") != std::string::npos; });
        ASSERT_TRUE(shown) << describeWindows() << readFile(log());
        const std::vector<QorTest::Passport::Visit> visits = passportSite->passport->visits();
        ASSERT_FALSE(visits.empty());
        EXPECT_EQ("/", visits.back().path);
        EXPECT_FALSE(visits.back().secure);
        EXPECT_GE(site.requestCount("/files/Home/index.html"), 1u);
        // The home page's dark blue body fills most of the tab, under its lighter header.
        const ShownWindow& picture = shown->picture;
        const int area = (picture.right - picture.left) * (picture.bottom - picture.top);
        EXPECT_GT(waitForPagePixels("14-home-page", picture, area / 2,
                                    [](unsigned long p) { return near(p, 0x0d1b2a); }),
                  area / 2)
            << "the home page is not drawn in its tab";
        clickWindow(*web);
        ASSERT_TRUE(QorTest::waitFor([&] { return !shownWindow("/Vizizozuve"); }, seconds(10)))
            << describeWindows();
    }

    // The client gives its window the display's input focus.
    FocusLock focusLock;
    ScratchInstallation install;
    const std::string outputs = std::string(QOR_E2E_OUTPUT_DIR) + "/" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::unique_ptr<PassportSite> passportSite;
    std::unique_ptr<QorTools::ServerScript> script;
    QorTools::TestGameServer gameServer;
    QorTest::HttpServer site;
    QorTest::HttpServer replaySite;
    std::unique_ptr<QorTest::ChildProcess> qor;
    std::unique_ptr<GameWindow> game;
    std::unique_ptr<FakeInput> input;
    // The name the creation panel offered and the role was created with.
    std::string createdName;
};

} // namespace

#define STEP(call)                                                                                           \
    do {                                                                                                     \
        SCOPED_TRACE(#call);                                                                                 \
        call;                                                                                                \
        if (HasFatalFailure()) {                                                                             \
            return;                                                                                          \
        }                                                                                                    \
    } while (false)

// From the update page to the city: the passport's pages at the login, login, a role
// created, the role list, the city with its HUD and first guide, a talk with the keeper, a
// walk, a chat line that comes back, the bag and a purchase, the home page in the game's
// browser, then a clean close.
TEST_F(EndToEnd, APlayerCreatesARoleThenTalksWalksChatsAndBuysInTheCity)
{
    STEP(startToLoginScreen("demo-world.txt"));
    STEP(openThePassportPages());
    STEP(signOn());
    STEP(createARole());
    // The created role, listed last, as the player named it.
    STEP(chooseRole(2, 9));
    STEP(enterCity(createdName));
    STEP(readTheCityGuide());
    STEP(talkToTheKeeper());
    STEP(sayGoodbyeToTheKeeper());
    STEP(walkOnTheGround());
    STEP(sayALineInTheChat());
    STEP(openTheBag());
    STEP(buyTheJadeRing());
    STEP(findTheRingInTheBag());
    STEP(openTheHomePage());
    STEP(closeKeepingTheSettings());
}

// The keeper's way to a battle: the battlefield selection, the start, the battle played to
// its result banner, back to the city, and the battle's replay fetched and played.
TEST_F(EndToEnd, APlayerRidesOutToABattleSeesItsResultAndWatchesItsReplay)
{
    STEP(startToLoginScreen("demo-world.txt"));
    STEP(signOn());
    STEP(chooseRole(1, 5));
    STEP(enterCity("Aster"));
    STEP(readTheCityGuide());
    STEP(openTheCharacters({{101, "Ayla"}, {102, "Bron"}, {103, "Cyra"}}));
    STEP(readTheTactics({"35", "Fireball", "near", "nearest"}));
    STEP(talkToTheKeeper());
    STEP(rideOutToBattle());
    STEP(watchTheBattleToItsResult());
    STEP(leaveTheBattle());
    STEP(watchTheReplay());
    STEP(closeKeepingTheSettings());
}

// The demo world with broken messages mixed in: the client refuses each by name in its
// log, keeps its city and HUD, and still closes cleanly with the settings kept.
TEST_F(EndToEnd, TheBrokenWorldsMessagesAreRefusedByNameAndTheGameGoesOn)
{
    STEP(startToLoginScreen("demo-world-bad.txt"));
    STEP(signOn());
    STEP(chooseRole(0, 2));
    STEP(enterCity("Brin"));
    STEP(expectAliveNamingTheRefused());
    STEP(closeKeepingTheSettings());
}
