// The whole game as a player meets it: the real client program, started from its update
// page, against the test game server playing the demo world (or its variant of broken
// messages), the passport over HTTPS and a site serving the world's replay, all on 127.0.0.1. Each step is
// checked three ways: the client's own windows (the window probe's file), the server's record of the client's
// requests, and a screenshot kept in the build folder whose colours are checked coarsely.
#include "ChildProcess.h"
#include "DynamicProperty.h"
#include "FocusLock.h"
#include "HttpServer.h"
#include "LoginContent.h"
#include "Passport.h"
#include "ProgramTestSupport.h"
#include "QorTestSupport.h"
#include "ServerScript.h"
#include "TestGameServer.h"

#include <gtest/gtest.h>
#include <json/reader.h>

// After the test framework: the X11 headers define names such as None.
#include "GameDriver.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using std::chrono::seconds;

namespace {

// The ticket the world script's login expects: its session key is made from it.
constexpr const char* TICKET = "ST-1-qor-demo";

// One window of the probe's file.
struct ShownWindow {
    std::string name; // the full name path
    std::string type;
    std::string text;
    int left = 0, top = 0, right = 0, bottom = 0;
    bool disabled = false;
    std::vector<std::string> items;   // a list's lines
    std::vector<std::string> columns; // the texts a row draws apart from its caption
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
// The open sea around the map's land: water, blue over green and red.
bool isOpenSea(unsigned long p)
{
    const int r = static_cast<int>((p >> 16) & 0xFF);
    const int g = static_cast<int>((p >> 8) & 0xFF);
    const int b = static_cast<int>(p & 0xFF);
    return b > r + 40 && b > g + 10;
}

// Whether the browser's address box shows `address`: whole, or where the box is narrower its
// beginning, `atLeast` of it and more, closed with an ellipsis.
bool showsAddress(const std::string& shown, const std::string& address, const std::string& atLeast)
{
    if (shown == address) {
        return true;
    }
    for (const std::string ellipsis : {"\u2026", "..."}) {
        if (shown.size() <= ellipsis.size() + atLeast.size() ||
            shown.compare(shown.size() - ellipsis.size(), ellipsis.size(), ellipsis) != 0) {
            continue;
        }
        const std::string beginning = shown.substr(0, shown.size() - ellipsis.size());
        if (address.compare(0, beginning.size(), beginning) == 0) {
            return true;
        }
    }
    return false;
}

// The window probe's findings in one of its files: each shown window whose texts do not fit
// ("overrun") or that another window spoils ("overlap"), keyed by window and kind, with the
// window's text and the reason.
std::map<std::string, std::string> probeFindings(const std::string& file, bool& read)
{
    std::map<std::string, std::string> findings;
    std::ifstream in(file, std::ios::binary);
    Json::Value document;
    Json::CharReaderBuilder builder;
    std::string errors;
    read = in && Json::parseFromStream(builder, in, &document, &errors);
    for (const Json::Value& w : document["windows"]) {
        for (const char* kind : {"overrun", "overlap"}) {
            if (w.isMember(kind)) {
                findings[w["name"].asString() + " " + kind] = w["name"].asString() + " \"" +
                                                              w["text"].asString() + "\": " + kind + ": " +
                                                              w[kind].asString();
            }
        }
    }
    return findings;
}

// Every screen a tour passes, not only those it checks by name: a finding of the probe that
// stands on some screen for a while is kept, with the screenshot taken last before it, and
// fails the tour at its end. (A screen's texts may come in a few messages: a finding gone
// within a moment does not count, a moment as long as the machine's load makes it.)
class FindingsWatch {
public:
    explicit FindingsWatch(std::string probeFile) : file(std::move(probeFile)), worker([this] { run(); }) {}
    ~FindingsWatch()
    {
        stopping = true;
        worker.join();
    }
    void atScreen(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex);
        screen = name;
    }
    std::vector<std::string> lasting() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return kept;
    }

private:
    static constexpr std::chrono::duration<double> kLasting{2.5};
    void run()
    {
        // How long each finding has stood, each second of the clock counted for its share on
        // a loaded machine.
        std::map<std::string, std::chrono::duration<double>> stood;
        std::set<std::string> reported;
        auto last = std::chrono::steady_clock::now();
        while (!stopping) {
            bool read = false;
            const std::map<std::string, std::string> findings = probeFindings(file, read);
            const auto now = std::chrono::steady_clock::now();
            const std::chrono::duration<double> passed = (now - last) / QorTest::machineStretch();
            last = now;
            if (read) {
                for (auto it = stood.begin(); it != stood.end();) {
                    it = findings.count(it->first) ? std::next(it) : stood.erase(it);
                }
                for (const auto& [key, message] : findings) {
                    const auto [at, isNew] = stood.emplace(key, std::chrono::duration<double>(0));
                    if (!isNew) {
                        at->second += passed;
                    }
                    if (at->second >= kLasting && reported.insert(key).second) {
                        std::lock_guard<std::mutex> lock(mutex);
                        kept.push_back(message + "\n    (after the screenshot " + screen + ")");
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    const std::string file;
    mutable std::mutex mutex;
    std::string screen = "(none yet)";
    std::vector<std::string> kept;
    std::atomic<bool> stopping{false};
    std::thread worker;
};

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only this run's screenshots and log: an earlier run's would pass for this one's.
        fs::remove_all(outputs);
        fs::create_directories(outputs);
        fs::create_directories(probeFolder());
        watch = std::make_unique<FindingsWatch>(probeFolder() + "/windows.json");
        install.installProgram("qor");
        install.installProgram("QorCrashReport");
        install.installProgram("QorScriptWorker");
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
        expectEveryRequestAnswered();
        expectNoLastingFindings();
    }

    // No text that does not fit nor window over another stood on any screen of the tour.
    void expectNoLastingFindings()
    {
        if (!watch) {
            return;
        }
        const std::vector<std::string> lasting = watch->lasting();
        watch.reset();
        std::string list;
        for (const std::string& finding : lasting) {
            list += "\n  " + finding;
        }
        EXPECT_TRUE(lasting.empty())
            << "texts that do not fit or windows over one another stood on the tour's "
               "screens:"
            << list;
    }

    // The world answers every request the screens made, as a real server would: none is
    // left waiting for an answer that never comes.
    void expectEveryRequestAnswered()
    {
        if (!script) {
            return;
        }
        // The last requests may still be on their way when the tour ends.
        gameServer.stop();
        const std::vector<std::string> unanswered = script->unanswered();
        std::string list;
        for (const std::string& request : unanswered) {
            list += "\n  " + request;
        }
        EXPECT_TRUE(unanswered.empty()) << "the world left requests unanswered:" << list;
    }

    std::string log() const { return install.root() + "/Kest.log"; }
    // For a failure's message: whether the client still runs, or how it ended. Asked once:
    // an ended client is reaped by the question.
    std::string clientState()
    {
        int status = 0;
        if (!qor) {
            return "no client was started";
        }
        if (!qor->wait(20, status)) {
            return "the client still runs";
        }
        if (WIFSIGNALED(status)) {
            return "the client ended on signal " + std::to_string(WTERMSIG(status));
        }
        return "the client exited with " + std::to_string(WEXITSTATUS(status));
    }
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
            for (const Json::Value& column : w["columns"]) {
                s.columns.push_back(column.asString());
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
    // The main screen's dialogs shown now (its frame windows), by name.
    std::vector<std::string> dialogsShown() const
    {
        std::vector<std::string> dialogs;
        for (const ShownWindow& w : windows()) {
            if (std::count(w.name.begin(), w.name.end(), '/') == 1 &&
                (w.type == "Skined/FrameWindow" || w.type == "Skined/BrowserFrame")) {
                dialogs.push_back(w.name);
            }
        }
        return dialogs;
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
        watch->atScreen(name);
        XGetWindowAttributes(game->d, game->window, &game->attrs);
        std::vector<unsigned long> pixels = grabWindow(game->d, game->window, game->attrs);
        if (pixels.size() == static_cast<std::size_t>(game->attrs.width) * game->attrs.height) {
            writePpm(outputs + "/" + name + ".ppm", game->attrs.width, game->attrs.height, pixels);
        }
        // The windows the probe last saw, beside the picture, to tell what is drawn where.
        std::error_code ignored;
        fs::copy_file(probeFolder() + "/windows.json", outputs + "/" + name + ".json",
                      fs::copy_options::overwrite_existing, ignored);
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

    // --- Texts that fit their windows ---------------------------------------------------

    // The shown windows the probe found with texts that do not fit or spoilt by another window,
    // each with its text and the reason (the layouts' check, run in the client on the texts it
    // has set).
    std::vector<std::string> overrunTexts() const
    {
        bool read = false;
        const std::map<std::string, std::string> findings =
            probeFindings(probeFolder() + "/windows.json", read);
        if (!read) {
            return {"the window probe's file is missing or unreadable"};
        }
        std::vector<std::string> overruns;
        for (const auto& finding : findings) {
            overruns.push_back(finding.second);
        }
        return overruns;
    }
    // The client's messages locale when a tour sets one ("zh_CN.UTF-8" plays in Chinese).
    std::string messagesLocale;
    // The language the client plays in, as its settings name it.
    std::string language() const { return messagesLocale.rfind("zh", 0) == 0 ? "CHS" : "ENG"; }
    // A text of the world, in the language the client plays in: what the world says is what
    // its screens must show.
    std::string worldText(const std::string& id) const
    {
        std::map<std::string, std::string> texts;
        std::string error;
        EXPECT_TRUE(QorTools::ServerScript::readTexts(QOR_GAME_SERVER_SCRIPTS "/world-texts.txt", language(),
                                                      texts, error))
            << error;
        const auto found = texts.find(id);
        EXPECT_NE(found, texts.end()) << id;
        return found == texts.end() ? std::string() : found->second;
    }
    // A text of the client's own table, in the language it plays in ("ID=text" lines, "\n"
    // a line break): what the client says itself, as a player reads it.
    std::string clientText(const std::string& id) const
    {
        std::ifstream in(std::string(QOR_E2E_LOCALE_DIR "/") + language() + ".txt", std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            const std::size_t equals = line.find('=');
            if (line.empty() || line[0] == '#' || equals == std::string::npos ||
                line.substr(0, equals) != id) {
                continue;
            }
            std::string text;
            for (std::size_t at = equals + 1; at < line.size(); ++at) {
                if (line[at] == '\\' && at + 1 < line.size() &&
                    std::string("nt\\").find(line[at + 1]) != std::string::npos) {
                    ++at;
                    text += line[at] == 'n' ? '\n' : line[at] == 't' ? '\t' : '\\';
                } else if (line[at] != '\r') {
                    text += line[at];
                }
            }
            return text;
        }
        ADD_FAILURE() << "no text " << id << " in the client's " << language() << " table";
        return std::string();
    }
    bool inChinese() const { return language() == "CHS"; }
    static std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
    // The text of the notice that stood unanswered as the player rode out to a battle.
    std::string noticeBeforeBattle;
    // Every caption of the screen as it stands, with its data, fits its window; a screen's
    // texts may come in a few messages, so a misfit must last a moment to count.
    void expectShownTextsFit(const std::string& screen)
    {
        std::vector<std::string> overruns;
        QorTest::waitFor(
            [&] {
                overruns = overrunTexts();
                return overruns.empty();
            },
            seconds(3));
        std::string list;
        for (const std::string& overrun : overruns) {
            list += "\n  " + overrun;
        }
        EXPECT_TRUE(overruns.empty())
            << "texts do not fit or windows lie over one another on " << screen << ":" << list;
    }

    // --- What the server heard --------------------------------------------------------

    // The latest message of that number the client sent, or an empty bag.
    DynamicProperty sent(int number) const { return QorTools::lastClientMessage(gameServer, number); }
    std::size_t sentCount(int number) const { return QorTools::clientMessages(gameServer, number).size(); }

    // The world has answered every request the client has made so far, and the client has gone
    // on for a few frames since (the window probe written anew three times): whatever those
    // answers bring, or would bring, has been handled and shows.
    void waitForTheWorldsAnswersHandled()
    {
        ASSERT_TRUE(QorTest::waitFor([&] { return script->framesTaken() >= gameServer.received().size(); },
                                     seconds(30)))
            << "the world is still answering";
        const auto written = [&] {
            struct stat info {};
            ::stat((probeFolder() + "/windows.json").c_str(), &info);
            return std::make_pair(info.st_ino, info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec);
        };
        auto last = written();
        int writes = 0;
        ASSERT_TRUE(QorTest::waitFor(
            [&] {
                const auto now = written();
                writes += now != last;
                last = now;
                return writes >= 3;
            },
            seconds(10), std::chrono::milliseconds(10)))
            << "the client stopped drawing: " << clientState();
    }

    // --- The steps ---------------------------------------------------------------------

    // The peers on 127.0.0.1 and the client started from its update page, the game server
    // playing `world` (a script of the test game server's folder); ends at the login screen
    // with the agreement shown.
    void startToLoginScreen(const std::string& world)
    {
        // The world points the client at the replay package, so its site comes first.
        replaySite.setRoot(QOR_E2E_REPLAY_DIR);
        ASSERT_TRUE(replaySite.start()) << replaySite.lastError();
        // The world's replays: each role's arena battle, in each language the world speaks.
        ASSERT_TRUE(fs::is_regular_file(std::string(QOR_E2E_REPLAY_DIR) + "/arena-5005-" + language() +
                                        ".qorreplay.7z"));
        passportSite = std::make_unique<PassportSite>(install, TICKET);
        ASSERT_TRUE(passportSite->ready) << passportSite->error;
        ASSERT_NO_FATAL_FAILURE(setTheRunsSettings());
        // The passport's home sends the game's browser on to the site's home page.
        site.setFile("Home/index.html", readFile(QOR_E2E_HOME_PAGE));
        // The world answers in the language the client plays in, as the run command starts it.
        script = std::make_unique<QorTools::ServerScript>(QorTools::ServerScript::fromFile(
            std::string(QOR_GAME_SERVER_SCRIPTS "/") + world, {{"CONTENT", QOR_CONTENT_DIR},
                                                               {"REPLAY_SITE", replaySite.url("/files")},
                                                               {"LANGUAGE", language()}}));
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
        if (!messagesLocale.empty()) {
            env["LC_ALL"] = messagesLocale;
        }
        qor = std::make_unique<QorTest::ChildProcess>(install.program("qor"), std::vector<std::string>{page},
                                                      install.root(), env);
        watchTheSplashShowTheName();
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
        expectTheNameOverTheLoginScene(pixels);
        expectShownTextsFit("the login screen");
    }

    // --- The look of the screens ----------------------------------------------------------

    static bool nearColour(unsigned long p, const QorContent::Login::Rgb& c, int tolerance)
    {
        return std::abs(static_cast<int>((p >> 16) & 0xFF) - c.r) <= tolerance &&
               std::abs(static_cast<int>((p >> 8) & 0xFF) - c.g) <= tolerance &&
               std::abs(static_cast<int>(p & 0xFF) - c.b) <= tolerance;
    }

    // The most separate runs of `colour` (give or take 40 levels) along any one row of the
    // rectangle: a word's letters stand apart, a plate of that colour is one run.
    int letterRuns(const std::vector<unsigned long>& pixels, int w, int left, int top, int right, int bottom,
                   const QorContent::Login::Rgb& colour) const
    {
        int most = 0;
        for (int y = std::max(0, top); y < bottom && y < static_cast<int>(pixels.size()) / w; ++y) {
            int runs = 0;
            bool inside = false;
            for (int x = std::max(0, left); x < std::min(w, right); ++x) {
                const bool ink = nearColour(pixels[static_cast<std::size_t>(y) * w + x], colour, 40);
                runs += ink && !inside;
                inside = ink;
            }
            most = std::max(most, runs);
        }
        return most;
    }

    // The splash between the update page and the login, watched while the client starts:
    // its backing's night blue at two corners of the window and, across the middle, the
    // game's name in gold letters, a colour the backing nowhere has. Kept as "00-splash".
    void watchTheSplashShowTheName()
    {
        namespace Splash = QorContent::Splash;
        std::unique_ptr<GameWindow> window;
        int letters = 0;
        int runs = 0;
        int w = 0;
        int h = 0;
        const bool seen = QorTest::waitFor(
            [&] {
                if (shownWindow("LoginUI/btnStart")) {
                    return true;
                }
                if (!window || !window->shown) {
                    window = std::make_unique<GameWindow>();
                    return false;
                }
                XWindowAttributes attrs{};
                if (!XGetWindowAttributes(window->d, window->window, &attrs)) {
                    return false;
                }
                w = attrs.width;
                h = attrs.height;
                const std::vector<unsigned long> pixels = grabWindow(window->d, window->window, attrs);
                if (w < 64 || h < 64 || pixels.size() != static_cast<std::size_t>(w) * h) {
                    return false;
                }
                const auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>(y) * w + x]; };
                if (!nearColour(at(20, 20), Splash::LOGO_BACK_COLOUR, 12) ||
                    !nearColour(at(w - 20, h - 20), Splash::LOGO_BACK_COLOUR, 12)) {
                    return false;
                }
                letters = 0;
                for (int y = h / 3; y < h * 2 / 3; ++y) {
                    for (int x = w / 4; x < w * 3 / 4; ++x) {
                        letters += nearColour(at(x, y), Splash::LOGO_COLOUR, 40);
                    }
                }
                runs = letterRuns(pixels, w, w / 4, h / 3, w * 3 / 4, h * 2 / 3, Splash::LOGO_COLOUR);
                if (letters > w * h / 100 && runs >= 3) {
                    writePpm(outputs + "/00-splash.ppm", w, h, pixels);
                    return true;
                }
                return false;
            },
            seconds(120), std::chrono::milliseconds(40));
        EXPECT_TRUE(seen && letters > w * h / 100 && runs >= 3)
            << "no splash with the name was seen: " << letters << " pixels of its letters, at most " << runs
            << " apart on a row, in a " << w << " x " << h << " window";
    }

    // The login scene's top right corner, where the logo page stands (or the picture it
    // stands on until it is there), placed as the scene places it for the window's size:
    // the game's name in orange-gold letters over the sky. Kept in "01-login".
    void expectTheNameOverTheLoginScene(const std::vector<unsigned long>& pixels)
    {
        const float w = static_cast<float>(width());
        const float h = static_cast<float>(height());
        const float rx = 1920.0f / w;
        const float ry = 1200.0f / h;
        const float scale = ry >= 1.0f && rx > ry ? ry : rx;
        const int left = std::max(0, static_cast<int>(0.9796875f * w - 618.0f / scale));
        const int top = static_cast<int>(0.0203125f * h);
        const int right =
            std::min(width(), static_cast<int>(0.9796875f * w - 618.0f / scale + 1024.0f / scale));
        const int bottom = top + static_cast<int>(512.0f / scale);
        const QorContent::Login::Rgb name = QorContent::Login::PICTURES[12].colour;
        const int letters =
            count(pixels, left, top, right, bottom, [&](unsigned long p) { return nearColour(p, name, 40); });
        const int area = std::max(1, (right - left) * (bottom - top));
        EXPECT_GT(letters, area / 40) << "the name's letters over the login scene in [" << left << ", " << top
                                      << ", " << right << ", " << bottom << "]";
        EXPECT_GE(letterRuns(pixels, width(), left, top, right, bottom, name), 3)
            << "the name's letters apart";
    }

    // The world reaches every edge of the view: along the screenshot's rim, wherever no
    // window of the interface stands, nothing is left black (the void past a map's edge).
    void expectWorldToTheEdges(const std::vector<unsigned long>& pixels, const std::string& screen)
    {
        const int w = width();
        const int h = height();
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(w) * h);
        std::vector<char> covered(pixels.size(), 0);
        for (const ShownWindow& shown : windows()) {
            // The screen's root windows stand over everything and draw nothing themselves.
            const long area = static_cast<long>(shown.right - shown.left) * (shown.bottom - shown.top);
            if (area * 4 >= static_cast<long>(w) * h) {
                continue;
            }
            for (int y = std::max(0, shown.top); y < std::min(h, shown.bottom); ++y) {
                for (int x = std::max(0, shown.left); x < std::min(w, shown.right); ++x) {
                    covered[static_cast<std::size_t>(y) * w + x] = 1;
                }
            }
        }
        constexpr int kRim = 6;
        int open = 0;
        int black = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * w + x;
                const bool rim = x < kRim || y < kRim || x >= w - kRim || y >= h - kRim;
                if (!rim || covered[i]) {
                    continue;
                }
                ++open;
                const unsigned long p = pixels[i];
                black += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 24;
            }
        }
        EXPECT_GT(open, (w + h) * kRim / 2) << "the interface covers the rim of " << screen;
        EXPECT_LT(black, open / 200) << black << " black pixels of " << open << " along the rim of "
                                     << screen;
    }

    // The settings the run command writes beside the passport's: the passport's host serves
    // the game's wiki pages too, and the settings name it the wiki host; the friends come
    // over the game server, as the demo world relays them.
    void setTheRunsSettings()
    {
        passportSite->https->setPages("/index.php/", QOR_E2E_WIKI_DIR);
        DynamicProperty settings;
        settings.unmarshaling(readFile(install.root() + "/config.qor"));
        settings.set("WikiHost", PropertyValue("127.0.0.1:" + std::to_string(passportSite->https->port())));
        settings.set("SNSMODULE", PropertyValue(std::string("GS")));
        std::string text;
        settings.marshaling(text);
        std::ofstream(install.root() + "/config.qor", std::ios::binary) << text;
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
    // A passport page drawn in the browser's tab: its form body over a third of the tab and
    // its title band. The browser can send the page's picture in more than one piece, so the
    // band may come a frame after the body.
    void expectPassportPageDrawn(const std::string& name, const ShownWindow& picture, const std::string& page)
    {
        const int area = (picture.right - picture.left) * (picture.bottom - picture.top);
        EXPECT_GT(waitForPagePixels(name, picture, area / 3 + 1, isPassportBody), area / 3)
            << "the " << page << " is not drawn in its tab";
        const int band = (picture.right - picture.left) * 20;
        EXPECT_GT(waitForPagePixels(name, picture, band + 1, isPassportBand), band)
            << "no title band on the " << page;
    }
    // The frame's close button, the only one while the browser holds one tab (the tab's own
    // shows only beside other tabs); then the browser is gone from the screen. (The button
    // is ten pixels wide; its edges have a check of their own: hitTheBrowsersSmallCloseButton.)
    void closeTheBrowser()
    {
        EXPECT_FALSE(shownWindow("/Vizizozuve/CloseTabBtn")) << describeWindows();
        const auto close = shownWindow("/Vizizozuve/__auto_closebutton__");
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
        // The box shows the address whole, or its beginning (the host and the path at least)
        // closed with an ellipsis where the box is narrower.
        EXPECT_TRUE(waitForWindow("/Vizizozuve/URLBox", seconds(15), [&](const ShownWindow& w) {
            return showsAddress(w.text, address, "https://" + passport + "/cas/login");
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
        expectPassportPageDrawn("01-find-password", recovery->picture, "recovery page");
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
        ASSERT_TRUE(waitForWindow("/Login/Pass", seconds(5), [](const ShownWindow& w) {
            return w.text.size() == 6;
        })) << describeWindows();
        const auto password = shownWindow("/Login/Pass");
        ASSERT_TRUE(password);
        EXPECT_EQ("******", password->text);
        const auto start = shownWindow("LoginUI/btnStart");
        ASSERT_TRUE(start);
        // Right after the typing, as a player's hand: the pointer gone again at once.
        input->playerClick(start->centreX(), start->centreY(), 4, 4);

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
        ASSERT_NO_FATAL_FAILURE(expectThePreviewFollowsTheRace(panel));
        expectShownTextsFit("the role creation");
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
        expectShownTextsFit("the role list");

        const auto join = shownWindow("/btnJoinGame" + std::to_string(slot));
        ASSERT_TRUE(join) << describeWindows();
        // From the far corner and back there at once, as a player's hand clicks.
        input->playerClick(join->centreX(), join->centreY(), width() - 16, 4);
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
            << testing::PrintToString(script->failures()) << "\n"
            << clientState() << "\n"
            << describeWindows() << readFile(log());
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
                // The first visit's guide stands over the people in the middle: they are
                // counted once it is put away (readTheCityGuide).
                guideOverPeople = shownWindow("Guide/CityGuide").has_value();
                return (people > 600 || guideOverPeople) && ground > w * h / 10 && hud > barArea / 2;
            },
            seconds(30));
        EXPECT_TRUE(drawn) << people << " pixels of people, " << ground << " of ground, " << hud
                           << " of the HUD";
        expectWorldToTheEdges(pixels, "the city");
        expectShownTextsFit("the city");
    }

    // A player's quick clicks, each coming from a far corner of the window and the pointer
    // leaving for the opposite one at once, whatever frame the client reads them in: the bag
    // and the options opened by their HUD buttons and closed by their frames' close buttons,
    // four times each, and no click is lost (each is checked once; none is tried again).
    void clickTheHudLikeAPlayer()
    {
        const std::pair<int, int> corners[] = {
            {16, 16}, {width() - 24, 16}, {width() - 24, height() - 24}, {16, height() - 24}};
        int n = 0;
        const auto click = [&](const ShownWindow& target) {
            const auto& from = corners[n % 4];
            const auto& to = corners[(n + 2) % 4];
            input->moveTo(from.first, from.second);
            input->playerClick(target.centreX(), target.centreY(), to.first, to.second);
            ++n;
        };
        for (int round = 0; round < 4; ++round) {
            for (const auto& [button, dialog] :
                 {std::pair{"/btInventory", "InventoryDialog"}, std::pair{"/btOption", "OptionsDialog"}}) {
                SCOPED_TRACE(std::string(dialog) + ", round " + std::to_string(round));
                const auto opener = shownWindow(button);
                ASSERT_TRUE(opener) << describeWindows();
                click(*opener);
                const auto close = waitForWindow(std::string(dialog) + "/__auto_closebutton__", seconds(10));
                ASSERT_TRUE(close) << "the click on " << button << " was lost\n" << describeWindows();
                click(*close);
                ASSERT_TRUE(QorTest::waitFor([&] { return !shownWindow(dialog); }, seconds(10)))
                    << "the click on the close button was lost\n"
                    << describeWindows();
            }
        }
    }

    // The first visit's guide over the city says what to do; a click anywhere puts it away.
    void readTheCityGuide()
    {
        const auto guide = waitForWindow("Guide/CityGuide", seconds(15),
                                         [](const ShownWindow& w) { return !w.text.empty(); });
        ASSERT_TRUE(guide) << describeWindows();
        EXPECT_NE(std::string::npos, guide->text.find(firstLine(clientText("UI_GUIDE_CITY")))) << guide->text;
        screenshot("05-guide");
        expectShownTextsFit("the city's guide");
        const std::size_t walks = sentCount(53);
        input->click(guide->centreX(), guide->centreY());
        ASSERT_TRUE(QorTest::waitFor([&] { return !shownWindow("Guide/CityGuide"); }, seconds(10)))
            << describeWindows();
        // The click that put the guide away did not walk.
        EXPECT_EQ(walks, sentCount(53));
        expectThePeopleShow("05-city-people");
    }

    // The city's people in the middle of the view, in their figures' colours, once nothing
    // stands over them.
    void expectThePeopleShow(const std::string& name)
    {
        int people = 0;
        EXPECT_TRUE(QorTest::waitFor(
            [&] {
                const std::vector<unsigned long> pixels = screenshot(name);
                people = rigPixels(pixels, width(), 0, height() / 8, width(), height() * 7 / 8);
                return people > 600;
            },
            seconds(20)))
            << people << " pixels of people";
        guideOverPeople = false;
    }

    // A click on the keeper (entity -3) asks the server to talk (90); the talk window shows
    // the keeper's greeting. The keeper stands 256 units before the own character along the
    // city's x axis and 128 along z, Runner 320 after it along x; the city's camera shows x
    // growing towards the lower right and z towards the lower left, so the keeper is the figure
    // up and a little left of the own one in the middle, below the HUD's top bar. He walks
    // slowly along z, down and to the left on the screen, for about four minutes, and then
    // stands up and left of the own one, above the chat, however long the tour runs.
    void talkToTheKeeper()
    {
        const std::vector<unsigned long> pixels = screenshot("06-keeper");
        const int w = width();
        const int h = height();
        long sumX = 0;
        long sumY = 0;
        long n = 0;
        for (int y = 40; y < h * 2 / 3; ++y) {
            for (int x = 20; x < w / 2 - 40; ++x) {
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
        // In the client's language, as the world says it.
        for (const auto& [label, text] : std::vector<std::pair<std::string, std::string>>{
                 {"CharState/Info/labName", worldText("KEEPER")},
                 {"CharState/Info/labUnion", worldText("UNION_TOWN")},
                 {"CharState/Info/labArmy", worldText("ARMY_CITY_WATCH")},
                 {"CharState/labRank", worldText("ARENA_VETERAN")},
                 {"CharState/GearSource/labGSSpd", "1800"}}) {
            const auto shown = shownWindow(label);
            EXPECT_TRUE(shown && shown->text.find(text) != std::string::npos) << label << "\n"
                                                                              << describeWindows();
        }
        // The level ends with its number, with no point after it.
        const auto level = shownWindow("CharState/Info/labLv");
        EXPECT_TRUE(level && level->text.size() >= 3 &&
                    level->text.compare(level->text.size() - 3, 3, "]40") == 0)
            << describeWindows();
        // Its portrait, rendered from the keeper's figure.
        const auto portrait = shownWindow("CharState/imgChar");
        ASSERT_TRUE(portrait) << describeWindows();
        int figure = 0;
        EXPECT_TRUE(QorTest::waitFor(
            [&] {
                figure = rigPixels(screenshot("07-keeper-state"), width(), portrait->left, portrait->top,
                                   portrait->right, portrait->bottom);
                return figure > 64;
            },
            seconds(15)))
            << figure << " pixels of the keeper's figure in the state panel's portrait";
        // The keeper's own figure, in the city watch's steel helmet (the rig's cap colour), not
        // the bare one every player's role wears.
        int helmet = 0;
        EXPECT_TRUE(QorTest::waitFor(
            [&] {
                helmet = count(screenshot("07-keeper-state"), portrait->left, portrait->top, portrait->right,
                               portrait->bottom, [](unsigned long p) { return closeTo(p, 0xC4CAD4, 6); });
                return helmet > 100;
            },
            seconds(15)))
            << helmet << " pixels of the keeper's helmet in the state panel's portrait";
        // The greeting's first words, before its choices.
        const std::string talk = worldText("KEEPER_TALK");
        const std::string welcome = talk.substr(0, talk.find_first_of(".\xE3"));
        const auto greeting = waitForWindow("/txtDetail", seconds(15), [&](const ShownWindow& t) {
            return t.text.find(welcome) != std::string::npos;
        });
        ASSERT_TRUE(greeting) << welcome << "\n" << describeWindows();
        const auto title = shownWindow("/NpcTalkWindow");
        ASSERT_TRUE(title);
        EXPECT_EQ(worldText("KEEPER"), title->text);
        // The window is drawn where the probe places it: none of the ground shows through.
        ASSERT_TRUE(waitUntilDrawn("07-keeper-talk", *greeting, seconds(20)));
        expectShownTextsFit("the keeper's talk");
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

    // The words of the keeper's choice `n` (from 1) as the world's talk names them.
    std::string keeperChoiceText(int n) const
    {
        std::string talk = worldText("KEEPER_TALK");
        std::size_t at = 0;
        for (int i = 0; i < n; ++i) {
            at = talk.find("<select>", at);
            if (at == std::string::npos) {
                return std::string();
            }
            at += std::string("<select>").size();
        }
        return talk.substr(at, talk.find('|', at) - at);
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
        const auto goodbye = keeperChoice(keeperChoiceText(3));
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
        expectWorldToTheEdges(screenshot("09-after-walk"), "the city after the walk");
    }

    // The HUD's bag button opens the bag with the items the server listed, each in its
    // slot with its stack.
    void openTheBag()
    {
        const auto button = shownWindow("/btInventory");
        ASSERT_TRUE(button) << describeWindows();
        EXPECT_EQ(clientText("UI_MAINUI_BTN_INVENTORY"), button->text);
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
        expectShownTextsFit("the bag");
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
        expectShownTextsFit("the characters");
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
        // A part may start the row's sentence or stand inside it ("Near", "an enemy is near").
        const auto lower = [](std::string text) {
            std::transform(text.begin(), text.end(), text.begin(),
                           [](unsigned char c) { return c < 0x80 ? std::tolower(c) : c; });
            return text;
        };
        for (std::size_t i = 0; i < rowParts.size(); ++i) {
            EXPECT_NE(std::string::npos, lower(texts[i]).find(lower(rowParts[i]))) << i << ": " << texts[i];
        }
        EXPECT_EQ(texts[4], texts[5]);
        EXPECT_EQ(std::string::npos, texts[4].find(rowParts[0]));
        screenshot("13-tactics");
        expectShownTextsFit("the tactics");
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
        expectShownTextsFit("the city of the broken world");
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
        EXPECT_EQ(clientText("UI_MAINUI_BTN_WISHSTONE"), button->text);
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
        storeBuy = {buyX, buyY};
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
        EXPECT_NE(std::string::npos, question->text.find(worldText("ITEM_JADE_RING"))) << question->text;
        expectShownTextsFit("the store's question");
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
        expectShownTextsFit("the store after the purchase");
    }

    // The bag lists the bought ring, a second Jade Ring (1007), where the client put it: its
    // lowest free slot, 1; the others lie where the world's arrangement put them.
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
                                        {1005, 4}, {1006, 5}, {1007, 1}};
        EXPECT_EQ(placed, slots) << describeWindows();
        // The ring's icon is drawn in its slot: the slot's picture is not the empty one's.
        const auto ring = shownWindow("/ItemSlot.1");
        const auto empty = shownWindow("/ItemSlot.6");
        ASSERT_TRUE(ring && empty) << describeWindows();
        ASSERT_TRUE(waitUntilDrawn("14-bag-with-ring", *bag, seconds(20)));
        expectShownTextsFit("the bag with the ring");
        const auto picture = [&](const ShownWindow& w) {
            return grabArea(game->d, game->window, w.left + 2, w.top + 2, w.right - w.left - 4,
                            w.bottom - w.top - 4);
        };
        EXPECT_NE(picture(*ring), picture(*empty)) << "slot 1 is drawn as an empty slot";
    }

    // --- The city's HUD and its dialogs ---------------------------------------------------

    // Each channel of the pixel within `tolerance` of the colour's.
    static bool closeTo(unsigned long p, unsigned long colour, long tolerance)
    {
        for (int shift = 0; shift < 24; shift += 8) {
            const long a = static_cast<long>((p >> shift) & 0xFF);
            const long b = static_cast<long>((colour >> shift) & 0xFF);
            if (std::abs(a - b) > tolerance) {
                return false;
            }
        }
        return true;
    }

    // The HUD's stamina figures stand clear of the strip's bar, whose bright band would strike
    // them out.
    void expectTheHudsFiguresClearOfTheirBar()
    {
        const auto figures =
            waitForWindow("/ExpBar/imgExpBarStripValue", seconds(10), [](const ShownWindow& w) {
                return w.text.find('/') != std::string::npos && w.text != "0/0";
            });
        const auto strip = shownWindow("/ExpBar/imgExpBarStripBox");
        ASSERT_TRUE(figures && strip) << describeWindows();
        EXPECT_LE(figures->bottom, strip->top)
            << "\"" << figures->text << "\" [" << figures->top << ", " << figures->bottom
            << "] is drawn over the strip [" << strip->top << ", " << strip->bottom << "]";
    }

    // The minimap's "M" opens the big map: the own character's marker bears the role's name
    // and the keeper has his. Its close button puts it away.
    void readTheBigMap(const std::string& ownName)
    {
        const auto button = shownWindow("MiniMap/btGPS");
        ASSERT_TRUE(button) << describeWindows();
        clickWindow(*button);
        std::vector<ShownWindow> names;
        const auto named = [&](const std::string& name) {
            return std::any_of(names.begin(), names.end(),
                               [&](const ShownWindow& w) { return w.text.find(name) != std::string::npos; });
        };
        const std::string keeper = worldText("KEEPER");
        const bool found = QorTest::waitFor(
            [&] {
                names.clear();
                for (const ShownWindow& w : windows()) {
                    if (w.endsWith("BigMapCharacterContainer/Name")) {
                        names.push_back(w);
                    }
                }
                return named(ownName) && named(keeper);
            },
            seconds(10));
        EXPECT_TRUE(found) << "the big map does not name \"" << ownName << "\" and the keeper; "
                           << describeWindows();
        EXPECT_FALSE(named("Walker")) << describeWindows();
        screenshot("09-big-map");
        expectShownTextsFit("the big map");
        const auto close = shownWindow("BigMapRoot/__auto_closebutton__");
        ASSERT_TRUE(close) << describeWindows();
        clickWindow(*close);
        EXPECT_TRUE(QorTest::waitFor(
            [&] {
                const std::vector<ShownWindow> shown = windows();
                return std::none_of(shown.begin(), shown.end(), [](const ShownWindow& w) {
                    return w.endsWith("BigMapCharacterContainer/Name");
                });
            },
            seconds(10)))
            << describeWindows();
    }

    // The minimap's "-" folds it up into the bar with its buttons: where the map was, the city
    // shows, not an empty frame. "+" brings the map back.
    void foldAndUnfoldTheMinimap()
    {
        const auto fold = shownWindow("MiniMap/btClose");
        const auto sea = shownWindow("MiniMap/frameMap/imgSea");
        ASSERT_TRUE(fold && sea) << describeWindows();
        EXPECT_EQ("-", fold->text);
        // Pressed near its left edge, so that the press on "+" can be far enough from this one
        // not to make the second of a double click, however soon it follows.
        const int foldX = fold->left + 3;
        input->click(foldX, fold->centreY());
        ASSERT_TRUE(QorTest::waitFor([&] { return !shownWindow("MiniMap/frameMap/imgMap"); }, seconds(10)))
            << describeWindows();
        const auto bar = shownWindow("MiniMap/FrameHide");
        ASSERT_TRUE(bar) << describeWindows();
        EXPECT_LE(bar->bottom - bar->top, 24);
        for (const ShownWindow& w : windows()) {
            if (w.name.find("MiniMap/") != std::string::npos) {
                EXPECT_LE(w.bottom, bar->bottom) << w.name << " stays below the folded minimap's bar";
            }
        }
        // The frame's browns do not fill where the map was.
        const auto isFrameBrown = [](unsigned long p) {
            return closeTo(p, 0x302418, 8) || closeTo(p, 0x181410, 8);
        };
        int brown = 0;
        const int top = std::max(sea->top, bar->bottom + 2);
        const int area = (sea->right - sea->left) * std::max(1, sea->bottom - top);
        QorTest::waitFor(
            [&] {
                brown = count(screenshot("09-minimap-folded"), sea->left, top, sea->right, sea->bottom,
                              isFrameBrown);
                return brown < area / 10;
            },
            seconds(5), std::chrono::milliseconds(200));
        EXPECT_LT(brown, area / 10) << "an empty frame stays where the folded minimap was";
        const auto unfold = shownWindow("MiniMap/btClose");
        ASSERT_TRUE(unfold) << describeWindows();
        EXPECT_EQ("+", unfold->text);
        // A press within a few pixels of the last one and soon after it is the second of a
        // double click, which a button does not take for a click: "+" is pressed near its
        // right edge, out of that reach (the GUI's is 6 pixels either way).
        const int unfoldX = unfold->right - 3;
        ASSERT_GT(std::abs(unfoldX - foldX), 6) << describeWindows();
        input->click(unfoldX, unfold->centreY());
        EXPECT_TRUE(waitForWindow("MiniMap/frameMap/imgMap", seconds(10))) << describeWindows();
    }

    // After the purchase, a click on the store page's empty space asks to buy nothing. The page
    // takes its clicks in their order: once a later click on Buy has brought its question, the
    // click on the empty space has had its turn. The one question is the ring's, and cancelled,
    // it buys nothing.
    void clickTheStoresEmptyPage()
    {
        const auto page = shownWindow("StoreDialog/Page");
        ASSERT_TRUE(page) << describeWindows();
        ASSERT_GE(storeBuy.first, 0) << "the store's Buy was not found before";
        const std::size_t bought = sentCount(710);
        input->click(page->left + 12, page->bottom - 12);
        input->click(storeBuy.first, storeBuy.second);
        ASSERT_TRUE(waitForWindow("MessageBox/btnNo", seconds(15))) << describeWindows();
        const auto question = shownWindow("MessageBox/txtMessage");
        ASSERT_TRUE(question) << describeWindows();
        EXPECT_NE(std::string::npos, question->text.find(worldText("ITEM_JADE_RING")))
            << "a click on the store's empty page asked: " << question->text;
        clickWindow(*shownWindow("MessageBox/btnNo"));
        ASSERT_TRUE(QorTest::waitFor([&] { return !shownWindow("MessageBox/btnNo"); }, seconds(10)))
            << describeWindows();
        ASSERT_NO_FATAL_FAILURE(waitForTheWorldsAnswersHandled());
        const auto another = shownWindow("MessageBox/txtMessage");
        EXPECT_FALSE(another) << "a second question after the store's: " << another->text;
        EXPECT_EQ(bought, sentCount(710));
    }

    // The ring's tooltip over the bag is opaque: where no letter is, its ground is the
    // tooltip's own colour, not the slots and icons behind it.
    void readTheRingsTooltip()
    {
        const auto ring = shownWindow("/ItemSlot.1");
        ASSERT_TRUE(ring) << describeWindows();
        input->moveTo(ring->centreX(), ring->centreY());
        const auto tip = waitForWindow("ItemTooltip", seconds(10));
        ASSERT_TRUE(tip) << describeWindows();
        // The ground shades from FF202A38 at the top to FF161C26 at the bottom; the edge's
        // frame and the letters with their soft rims are left out.
        const auto ground = [&](const std::vector<unsigned long>& pixels) {
            const auto at = [&](int x, int y) {
                return pixels[static_cast<std::size_t>(y) * width() + x] & 0xFFFFFF;
            };
            const auto light = [](unsigned long p) {
                return ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) > 3 * 0x50;
            };
            int plain = 0;
            int all = 0;
            const int height = std::max(1, tip->bottom - tip->top);
            for (int y = tip->top + 8; y < tip->bottom - 8; ++y) {
                const double f = static_cast<double>(y - tip->top) / height;
                const auto shade = [&](int a, int b) {
                    return static_cast<unsigned long>(a + (b - a) * f + 0.5);
                };
                const unsigned long expected =
                    (shade(0x20, 0x16) << 16) | (shade(0x2A, 0x1C) << 8) | shade(0x38, 0x26);
                for (int x = tip->left + 8; x < tip->right - 8; ++x) {
                    bool letter = false;
                    for (int dy = -2; dy <= 2 && !letter; ++dy) {
                        for (int dx = -2; dx <= 2 && !letter; ++dx) {
                            letter = light(at(x + dx, y + dy));
                        }
                    }
                    if (!letter) {
                        ++all;
                        plain += closeTo(at(x, y), expected, 6);
                    }
                }
            }
            return std::make_pair(plain, all);
        };
        std::pair<int, int> seen{0, 1};
        QorTest::waitFor(
            [&] {
                seen = ground(screenshot("15-ring-tooltip"));
                return seen.second > 0 && seen.first >= seen.second * 98 / 100;
            },
            seconds(10), std::chrono::milliseconds(200));
        EXPECT_GE(seen.first, seen.second * 98 / 100)
            << "of the tooltip's " << seen.second << " ground pixels only " << seen.first
            << " are its own colour: the bag shows through";
        expectShownTextsFit("the ring's tooltip");
        input->moveTo(width() / 2, height() / 2);
    }

    // Mail's Send: the mail goes (153) to whom it was written, the dialog gives way and the
    // chat says it went.
    void sendAMail()
    {
        const auto mail = shownWindow("/btMail");
        ASSERT_TRUE(mail) << describeWindows();
        clickWindow(*mail);
        const auto write = waitForWindow("/tabMail/btnNewMail", seconds(15));
        ASSERT_TRUE(write) << describeWindows();
        ASSERT_TRUE(waitUntilDrawn("16-mail", *write, seconds(20)));
        clickWindow(*write);
        const auto to = waitForWindow("NewMailDialog/txtMailTo", seconds(10));
        const auto content = shownWindow("NewMailDialog/txtMailContent");
        ASSERT_TRUE(to && content) << describeWindows();
        clickWindow(*to);
        // The typing has no shift key.
        input->type("ann");
        clickWindow(*content);
        input->type("see you at the gate");
        const auto send = waitForWindow("NewMailDialog/btnSendMail", seconds(10),
                                        [](const ShownWindow& w) { return !w.disabled; });
        ASSERT_TRUE(send) << describeWindows();
        screenshot("16-new-mail");
        expectShownTextsFit("the new mail");
        clickWindow(*send);
        ASSERT_TRUE(QorTest::waitFor([&] { return sent(153).isExist("1"); }, seconds(15)))
            << describeWindows() << readFile(log());
        EXPECT_EQ("ann", sent(153).get("1").getString());
        EXPECT_EQ("see you at the gate", sent(153).get("2").getString());
        EXPECT_TRUE(QorTest::waitFor([&] { return !shownWindow("NewMailDialog/btnSendMail"); }, seconds(10)))
            << "the new mail stays open after it went; " << describeWindows();
        // In the player's language.
        const std::string wentLine = clientText("UI_MAIL_SENDOK");
        const auto told = [&] {
            for (const ShownWindow& w : windows()) {
                for (const std::string& line : w.items) {
                    if (w.name.find("ChatRoot/Chat") != std::string::npos &&
                        line.find(wentLine) != std::string::npos) {
                        return true;
                    }
                }
            }
            return false;
        };
        EXPECT_TRUE(QorTest::waitFor(told, seconds(10)))
            << "the chat does not say the mail went; " << describeWindows();
        screenshot("17-mail-sent");
        const auto close = shownWindow("MailDialog/__auto_closebutton__");
        ASSERT_TRUE(close) << describeWindows();
        clickWindow(*close);
        EXPECT_TRUE(QorTest::waitFor([&] { return !shownWindow("/tabMail/btnNewMail"); }, seconds(10)))
            << describeWindows();
    }

    // The battle the player rides out to, as the world fights it: the role's name, the
    // fighters of its line-up and the hero it hired, with their fight powers, against the
    // foe of the battlefield chosen.
    struct Fight {
        std::string role;
        std::vector<std::pair<std::string, int>> fighters; // name, fight power
        std::string foes;                                  // the foe's side, a world text's id
        int foePower = 1250;
        std::string report; // the report's title, a world text's id
        int ownShare() const
        {
            int own = 0;
            for (const auto& fighter : fighters) {
                own += fighter.second;
            }
            return own * 100 / (own + foePower);
        }
    };
    // Aster's line-up on the Green Plains, and Brin's, before any hero is hired.
    static Fight astersFight()
    {
        return {
            "Aster", {{"Ayla", 1000}, {"Bron", 1250}, {"Cyra", 1500}}, "FOES_BANDITS", 1250, "REPORT_PLAINS"};
    }
    static Fight brinsFight()
    {
        return {
            "Brin", {{"Dorn", 1750}, {"Elin", 2000}, {"Fenn", 2250}}, "FOES_BANDITS", 1250, "REPORT_PLAINS"};
    }

    // The keeper's "Ride out to battle" (92) opens the battlefield selection (300); the
    // plains and the start window's OK start the battle (301), which the world plays from
    // the live battle made at build time.
    // With the fight given, the battle's first frame is watched from the click that starts it.
    void rideOutToBattle(const Fight* fight = nullptr)
    {
        const auto ride = keeperChoice(keeperChoiceText(1));
        ASSERT_TRUE(ride) << describeWindows();
        clickWindow(*ride);
        ASSERT_TRUE(QorTest::waitFor([&] { return sent(92).isExist("Cmd"); }, seconds(15)))
            << describeWindows();
        EXPECT_EQ("battle", sent(92).get("Cmd").getString());
        EXPECT_EQ(-3.0, sent(92).get("1").getDouble());
        const auto title = waitForWindow("BattlefieldSelecter/labTitle", seconds(20));
        ASSERT_TRUE(title) << describeWindows() << readFile(log());
        // The world's title, in the client's language.
        EXPECT_EQ(worldText("BATTLEFIELD_TITLE"), title->text);
        const auto plains = shownWindow("BattlefieldSelecter/SelectContainer/Plains");
        ASSERT_TRUE(plains) << describeWindows();
        ASSERT_TRUE(waitUntilDrawn("15-battlefields", *plains, seconds(20)));
        expectShownTextsFit("the battlefield selection");
        expectEachBattlefieldNamed();
        clickWindow(*plains);
        const auto ok = waitForWindow("BattleStartWindow/btnOK", seconds(15));
        ASSERT_TRUE(ok) << describeWindows();
        if (const auto notice = shownWindow("NoticeMsg/btnMsg")) {
            noticeBeforeBattle = notice->text;
        }
        clickWindow(*ok);
        if (fight) {
            ASSERT_NO_FATAL_FAILURE(expectTheBattlesFirstFrameToShowTheField(*fight));
        }
        ASSERT_TRUE(QorTest::waitFor([&] { return sent(301).isExist("1"); }, seconds(15)))
            << describeWindows();
        EXPECT_EQ("BattlefieldSelecter/SelectContainer/Plains", sent(301).get("1").getString());
    }

    // --- The battle's screens ------------------------------------------------------------

    // Each battlefield of the selection carries its name in a band across its picture.
    void expectEachBattlefieldNamed()
    {
        for (const char* field : {"Plains", "Forest", "Fortress"}) {
            const std::string picture = std::string("BattlefieldSelecter/SelectContainer/") + field;
            const auto shown = shownWindow(picture);
            const auto name = shownWindow(picture + "/labName");
            ASSERT_TRUE(shown && name) << field << "\n" << describeWindows();
            EXPECT_FALSE(name->text.empty()) << field;
            EXPECT_TRUE(name->left >= shown->left && name->right <= shown->right && name->top >= shown->top &&
                        name->bottom <= shown->bottom)
                << field << "'s name lies outside its picture";
        }
    }

    // The selection stands in front of the HUD's bars: a click on the foot of Leave, where
    // the button bar lies behind it, closes the selection.
    void leaveTheBattlefieldsByTheFootOfLeave()
    {
        const auto ride = keeperChoice(keeperChoiceText(1));
        ASSERT_TRUE(ride) << describeWindows();
        clickWindow(*ride);
        ASSERT_TRUE(waitForWindow("BattlefieldSelecter/labTitle", seconds(20))) << describeWindows();
        const auto leave = shownWindow("BattlefieldSelect/btnExit");
        const auto bar = shownWindow("GameMainRoot/SystemControlBar");
        ASSERT_TRUE(leave && bar) << describeWindows();
        ASSERT_GT(leave->bottom, bar->top + 8) << "the bar no longer lies behind the foot of Leave";
        ASSERT_TRUE(waitUntilDrawn("15-battlefields-leave", *leave, seconds(20)));
        input->click(leave->centreX(), leave->bottom - 4);
        EXPECT_TRUE(
            QorTest::waitFor([&] { return !shownWindow("BattlefieldSelecter/labTitle"); }, seconds(10)))
            << "a click on the foot of Leave did not leave:\n"
            << describeWindows();
    }

    // The strip names the sides that fight: the role on the player's side, the foes of the
    // battlefield on the other, in the client's language.
    void expectTheStripToName(const Fight& fight)
    {
        for (const auto& [side, name] : std::vector<std::pair<std::string, std::string>>{
                 {"lstAllies", fight.role}, {"lstEnemies", worldText(fight.foes)}}) {
            const auto list = waitForWindow("BattleFieldUI/PlayerList/" + side, seconds(10),
                                            [](const ShownWindow& w) { return !w.items.empty(); });
            ASSERT_TRUE(list) << describeWindows();
            EXPECT_TRUE(
                std::any_of(list->items.begin(), list->items.end(),
                            [&](const std::string& item) { return item.find(name) != std::string::npos; }))
                << side << " does not name " << name << ": " << testing::PrintToString(list->items);
        }
    }

    // The strip's lists show each player's name whole: no list needs its scroll bar.
    void expectTheStripsNamesWhole()
    {
        for (const char* side : {"lstAllies", "lstEnemies"}) {
            const std::string list = std::string("BattleFieldUI/PlayerList/") + side;
            const auto shown =
                waitForWindow(list, seconds(10), [](const ShownWindow& w) { return !w.items.empty(); });
            ASSERT_TRUE(shown) << describeWindows();
            EXPECT_GE(shown->bottom - shown->top, 20 * static_cast<int>(shown->items.size()) + 5) << side;
            EXPECT_FALSE(shownWindow(list + "/__auto_vscrollbar__")) << side << "'s rows do not fit it:\n"
                                                                     << describeWindows();
        }
    }

    // The battle's guide stands beside the fight: the fighter the camera follows shows in the
    // middle of the screen while the guide is still up.
    void expectTheFightInViewBesideTheGuide(const ShownWindow& guide)
    {
        const int w = width();
        const int h = height();
        EXPECT_TRUE(guide.right <= w / 2 - FOLLOWED_BOX / 2 || guide.left >= w / 2 + FOLLOWED_BOX / 2 ||
                    guide.bottom <= h / 2 - FOLLOWED_BOX / 2 || guide.top >= h / 2 + FOLLOWED_BOX / 2)
            << "the guide covers the middle of the fight: " << guide.left << ", " << guide.top << ", "
            << guide.right << ", " << guide.bottom;
        int fighter = 0;
        EXPECT_TRUE(QorTest::waitFor(
            [&] {
                fighter = followedFighterPixels(screenshot("16-battle-guide"));
                return fighter > FOLLOWED_FIGHTER || !shownWindow("Guide/BattleGuide");
            },
            seconds(15), std::chrono::milliseconds(100)))
            << fighter << " pixels of a fighter beside the guide";
        EXPECT_TRUE(shownWindow("Guide/BattleGuide")) << "the guide went before the fighter was seen";
    }

    // The ladder over the city, then the mail dialog over the ladder: the click on its Friends
    // tab, where the ladder's tabs lie behind it, asks the world for no other table. The mail
    // goes; the ladder stays for the battle to come.
    void readTheLadderThenTheMailsFriends()
    {
        const auto ranks = shownWindow("/btRole");
        ASSERT_TRUE(ranks) << describeWindows();
        const std::size_t asked = sentCount(720);
        clickWindow(*ranks);
        ASSERT_TRUE(QorTest::waitFor([&] { return sentCount(720) > asked; }, seconds(10)))
            << describeWindows();
        const auto page = waitForWindow("RankDialog/Page", seconds(10));
        ASSERT_TRUE(page) << describeWindows();
        // The page has drawn its tabs: the chosen one's colour shows (the arena dialog the
        // world opens with the ladder covers most of the page).
        ASSERT_GE(
            waitForPagePixels("22-ladder", *page, 60, [](unsigned long p) { return near(p, 0x7a5fa6); }), 60)
            << "the ladder's page is not drawn";
        const std::size_t tables = sentCount(720);
        const auto mail = shownWindow("/btMail");
        ASSERT_TRUE(mail) << describeWindows();
        clickWindow(*mail);
        const auto friends = waitForWindow("__auto_btntabFriend", seconds(15));
        ASSERT_TRUE(friends) << describeWindows();
        ASSERT_TRUE(waitUntilDrawn("22-mail-over-ladder", *friends, seconds(20)));
        clickWindow(*friends);
        // The page would have asked at once, in the frame that took the click: once the world has
        // answered all there was to answer and the client has drawn frames since, no table was
        // asked for.
        ASSERT_NO_FATAL_FAILURE(waitForTheWorldsAnswersHandled());
        EXPECT_EQ(tables, sentCount(720))
            << "the click on Friends turned the ladder: " << sent(720).get("1").getString() << ", page "
            << sent(720).get("2").getDouble();
        screenshot("22-mail-friends");
        // The mail opened again (the first time was the report's): Hero's log-in was told once,
        // with the city, not again with each friend list.
        // In each of the chat's lists (a line may show in more than one tab).
        int logins = 0;
        const std::string heroOnline = "Hero" + clientText("UI_FRIEND_LOGIN_MSG");
        for (const ShownWindow& w : windows()) {
            if (w.name.find("ChatRoot/Chat") != std::string::npos) {
                logins = std::max(logins, static_cast<int>(std::count_if(
                                              w.items.begin(), w.items.end(), [&](const std::string& line) {
                                                  return line.find(heroOnline) != std::string::npos;
                                              })));
            }
        }
        EXPECT_EQ(1, logins) << describeWindows();
        clickWindow(*mail);
        EXPECT_TRUE(QorTest::waitFor([&] { return !shownWindow("__auto_btntabFriend"); }, seconds(10)))
            << describeWindows();
        EXPECT_TRUE(shownWindow("RankDialog/Page")) << describeWindows();
    }

    // The ladder and the arena dialog were closed with the city's windows.
    void expectNoLadderOverTheReplay()
    {
        EXPECT_FALSE(shownWindow("RankDialog/Page")) << describeWindows();
        EXPECT_FALSE(shownWindow("/NameContainer/Name")) << describeWindows();
    }

    // Pixels of a fighter in the middle of the screen, where the camera puts the fighter it
    // follows: the rig's body colours, counted only where no window of the HUD lies, since its
    // bars and icons wear the same colours. A window as large as a quarter of the screen is a
    // sheet or a frame that holds the HUD or the announcements and lets the scene show
    // through. The brown body is left out: the city's wooden houses wear it too.
    // Pixels a side of the middle square; the followed fighter's hood, cloak and sleeves (some
    // 600 of its figure's 32 x 48 pixels) fill a fifteenth of it, and still about a sixtieth
    // under the glow of a spell laid on it. Where no fighter stands the square holds none of
    // the rig's colours.
    static constexpr int FOLLOWED_BOX = 120;
    static constexpr int FOLLOWED_FIGHTER = FOLLOWED_BOX * FOLLOWED_BOX / 80;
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

    // The first frame the battle shows, once the loading screen over its scene has gone: the
    // followed fighter in the middle, standing on the field, the field around it rather than
    // open sea; the strip, as the window probe first sees it, with the sides' figures and
    // names apart. Screenshots follow one another as fast as they come from the ride out on: a
    // loading screen is told by the window probe's file, written after the screenshot with the
    // loading screen listed, and any later screenshot that shows the same picture is the
    // loading screen too; the first that does not is the battle's first frame.
    void expectTheBattlesFirstFrameToShowTheField(const Fight& fight)
    {
        using Clock = std::chrono::system_clock;
        const auto probeWritten = [&] {
            struct stat info {};
            ::stat((probeFolder() + "/windows.json").c_str(), &info);
            return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
                seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
        };
        const auto listsLoading = [](const std::vector<ShownWindow>& shown) {
            return std::any_of(shown.begin(), shown.end(), [](const ShownWindow& w) {
                return w.name.rfind("LoadingScreenRoot", 0) == 0;
            });
        };
        const auto same = [](const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
            if (a.size() != b.size() || a.empty()) {
                return false;
            }
            std::size_t equal = 0;
            for (std::size_t i = 0; i < a.size(); ++i) {
                equal += (a[i] & 0xFFFFFF) == (b[i] & 0xFFFFFF);
            }
            return equal * 100 >= a.size() * 95;
        };
        std::vector<unsigned long> loading;
        std::vector<unsigned long> first;
        std::vector<ShownWindow> firstListing;
        const bool shown = QorTest::waitFor(
            [&] {
                const Clock::time_point grabbed = Clock::now();
                XGetWindowAttributes(game->d, game->window, &game->attrs);
                std::vector<unsigned long> pixels = grabWindow(game->d, game->window, game->attrs);
                const std::vector<ShownWindow> listed = windows();
                if (pixels.size() != static_cast<std::size_t>(width()) * height()) {
                    return false;
                }
                if (listsLoading(listed) && probeWritten() > grabbed) {
                    loading = std::move(pixels);
                    return false;
                }
                if (loading.empty() || same(pixels, loading)) {
                    return false;
                }
                if (first.empty()) {
                    first = std::move(pixels);
                }
                // The probe's first listing of the battle, written after that frame.
                if (!listsLoading(listed) && probeWritten() > grabbed &&
                    std::any_of(listed.begin(), listed.end(), [](const ShownWindow& w) {
                        return w.endsWith("BattleBarInfo/labAlliesInfo");
                    })) {
                    firstListing = listed;
                    return true;
                }
                return false;
            },
            seconds(60), std::chrono::milliseconds(1));
        ASSERT_TRUE(shown) << (loading.empty() ? "no loading screen was seen"
                                               : "no battle followed the loading")
                           << "\n"
                           << describeWindows() << readFile(log());
        writePpm(outputs + "/16-battle-first-frame.ppm", width(), height(), first);
        // The fighter the camera follows stands in the middle on the field's ground.
        const int fighter = followedFighterPixels(first);
        EXPECT_GT(fighter, FOLLOWED_FIGHTER)
            << fighter << " pixels of a fighter in the middle of the first frame";
        const int sea = count(first, 0, 0, width(), height(), isOpenSea);
        EXPECT_LT(sea, width() * height() / 4) << sea << " pixels of open sea in the battle's first frame";
        // The strip's figures and names as the battle has them, from the first.
        std::string allies;
        std::string enemies;
        std::vector<std::string> alliesRows;
        std::vector<std::string> enemiesRows;
        for (const ShownWindow& w : firstListing) {
            if (w.endsWith("BattleBarInfo/labAlliesInfo")) {
                allies = w.text;
            } else if (w.endsWith("BattleBarInfo/labEnemiesInfo")) {
                enemies = w.text;
            } else if (w.endsWith("PlayerList/lstAllies")) {
                alliesRows = w.items;
            } else if (w.endsWith("PlayerList/lstEnemies")) {
                enemiesRows = w.items;
            }
        }
        EXPECT_EQ(std::to_string(fight.ownShare()), allies);
        EXPECT_EQ(std::to_string(100 - fight.ownShare()), enemies);
        const auto names = [](const std::vector<std::string>& rows, const std::string& name) {
            return rows.size() == 1 && rows[0].find(name) != std::string::npos;
        };
        EXPECT_TRUE(names(alliesRows, fight.role)) << testing::PrintToString(alliesRows);
        EXPECT_TRUE(names(enemiesRows, worldText(fight.foes))) << testing::PrintToString(enemiesRows);
    }

    // The battle's bar shows the two forces' strengths; the camera shows the fighters; the
    // battle ends with the result banner: the player's force wins it.
    void watchTheBattleToItsResult(const Fight& fight)
    {
        ASSERT_TRUE(waitForWindow("GameMainRoot/BattleFieldUI", seconds(60)))
            << describeWindows() << readFile(log());
        // Before the start the own force is not known yet and the bar gives the enemies all;
        // from the start until the first hit (over a second of the battle's clock) it shows the
        // fight powers of the role's fighters against the foe's.
        const std::string ownShare = std::to_string(fight.ownShare());
        std::string enemiesShare;
        std::string alliesShare;
        EXPECT_TRUE(QorTest::waitFor(
            [&] {
                // Both labels from one reading of the windows, so that they show one moment.
                enemiesShare.clear();
                alliesShare.clear();
                for (const ShownWindow& w : windows()) {
                    if (w.endsWith("BattleBarInfo/labEnemiesInfo")) {
                        enemiesShare = w.text;
                    } else if (w.endsWith("BattleBarInfo/labAlliesInfo")) {
                        alliesShare = w.text;
                    }
                }
                return alliesShare == ownShare;
            },
            seconds(20), std::chrono::milliseconds(50)))
            << "the allies' share read last: \"" << alliesShare << "\", not " << ownShare << "\n"
            << describeWindows();
        EXPECT_EQ(std::to_string(100 - fight.ownShare()), enemiesShare);
        expectTheStripsNamesWhole();
        expectTheStripToName(fight);
        expectShownTextsFit("the battle");
        // The battle's guide says how a battle goes; a click puts it away.
        const auto guide = waitForWindow("Guide/BattleGuide", seconds(15),
                                         [](const ShownWindow& w) { return !w.text.empty(); });
        ASSERT_TRUE(guide) << describeWindows();
        EXPECT_NE(std::string::npos, guide->text.find(firstLine(clientText("UI_GUIDE_BATTLE"))))
            << guide->text;
        expectTheFightInViewBesideTheGuide(*guide);
        input->click(guide->centreX(), guide->centreY());
        ASSERT_TRUE(QorTest::waitFor([&] { return !shownWindow("Guide/BattleGuide"); }, seconds(10)))
            << describeWindows();
        // The camera has gone from where the player stood to the own role's first fighter.
        int fighter = 0;
        EXPECT_TRUE(QorTest::waitFor(
            [&] {
                fighter = followedFighterPixels(screenshot("16-battle"));
                return fighter > FOLLOWED_FIGHTER;
            },
            seconds(10), std::chrono::milliseconds(100)))
            << fighter << " pixels of a fighter in the middle of the live battle";
        // Nothing left open in the city stands over the field.
        EXPECT_EQ(std::vector<std::string>{}, dialogsShown());
        const auto result = waitForWindow("BattleFinishUI/Background/labResult", seconds(90),
                                          [](const ShownWindow& w) { return !w.text.empty(); });
        ASSERT_TRUE(result) << describeWindows() << readFile(log());
        EXPECT_EQ(clientText("UI_BATTLE_WIN"), result->text);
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
        EXPECT_EQ(std::vector<std::string>{}, dialogsShown());
        expectShownTextsFit("the battle's result");
    }

    // A click on the finished battle leaves it (49): the world puts the player back in the
    // city, where the battle's bar and banner are gone and the scene is reported ready again,
    // and pays the battle's reward of 300 gold: the gold shows `gold`.
    void leaveTheBattle(const std::string& gold)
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
        EXPECT_TRUE(
            waitForWindow("/labGold", seconds(15),
                          [&](const ShownWindow& w) { return w.text.find(gold) != std::string::npos; }))
            << gold << "\n"
            << describeWindows();
        // A notice left unanswered when the battle came up is there again.
        if (!noticeBeforeBattle.empty()) {
            EXPECT_TRUE(waitForWindow("NoticeMsg/btnMsg", seconds(10), [&](const ShownWindow& w) {
                return w.text == noticeBeforeBattle;
            })) << describeWindows();
        }
        // The city's people stand in it again (unless the city's guide stands over them).
        int people = 0;
        EXPECT_TRUE(QorTest::waitFor(
            [&] {
                const std::vector<unsigned long> pixels = screenshot("18-back-in-the-city");
                people = rigPixels(pixels, width(), 0, height() / 8, width(), height() * 7 / 8);
                return people > 600 || shownWindow("Guide/CityGuide");
            },
            seconds(30)))
            << people << " pixels of people";
        expectShownTextsFit("the city after the battle");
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
        expectShownTextsFit("the chat");
    }

    // The mail dialog's battle reports list the role's arena battle; Replay asks the world for
    // its replay (647), the client fetches the package of the role and the client's language
    // from the world's site and plays it: the battle's strip comes back with the button that
    // leaves the replay. (A battle on a battlefield is no arena battle: it has no replay.)
    void watchTheReplay()
    {
        const auto mail = shownWindow("/btMail");
        ASSERT_TRUE(mail) << describeWindows();
        clickWindow(*mail);
        const auto tab = waitForWindow("__auto_btntabBattleReport", seconds(15));
        ASSERT_TRUE(tab) << describeWindows();
        ASSERT_TRUE(waitUntilDrawn("19-mail", *tab, seconds(20)));
        expectShownTextsFit("the mail");
        clickWindow(*tab);
        std::optional<ShownWindow> row;
        ASSERT_TRUE(QorTest::waitFor(
            [&] {
                for (const ShownWindow& w : windows()) {
                    // The role's arena report, 100.
                    if (w.name.find("/lstBattleReport/") != std::string::npos && w.endsWith(".list100")) {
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
        const std::string package = "/files/arena-5005-" + language() + ".qorreplay.7z";
        EXPECT_TRUE(QorTest::waitFor([&] { return replaySite.requestCount(package) > 0; }, seconds(30)))
            << "the replay " << package << " was not fetched";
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
                return fighter > FOLLOWED_FIGHTER;
            },
            seconds(30), std::chrono::milliseconds(100)))
            << fighter << " pixels of a fighter in the middle of the replay";
        expectShownTextsFit("the replay");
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

    // --- The front end's look and the pointer ------------------------------------------------

    // The passport's registration page is drawn in the browser's tab over the run's https:
    // its title band and form body, no privacy error in its place.
    void expectTheRegisterPageDrawn()
    {
        const auto shown = waitForBrowser();
        ASSERT_TRUE(shown) << describeWindows();
        EXPECT_EQ(std::string::npos, shown->frame.text.find("Privacy")) << shown->frame.text;
        expectPassportPageDrawn("01-register-page", shown->picture, "registration page");
        const std::vector<QorTest::Passport::Visit> visits = passportSite->passport->visits();
        ASSERT_FALSE(visits.empty());
        EXPECT_EQ("/cas/login", visits.back().path);
        EXPECT_TRUE(visits.back().secure);
    }

    // The browser frame's close button is ten pixels wide: a click on its middle and on its
    // corner pixels closes the browser, a click one pixel beside it does not. Register opens
    // the browser again after each close.
    void hitTheBrowsersSmallCloseButton()
    {
        const auto openBrowser = [&] {
            const auto registration = shownWindow("LoginUI/btnRegister");
            ASSERT_TRUE(registration) << describeWindows();
            clickWindow(*registration);
            ASSERT_TRUE(waitForBrowser()) << describeWindows();
        };
        ASSERT_NO_FATAL_FAILURE(openBrowser());
        ASSERT_NO_FATAL_FAILURE(expectTheRegisterPageDrawn());
        const auto button = waitForWindow("/Vizizozuve/__auto_closebutton__", seconds(10));
        ASSERT_TRUE(button) << describeWindows();
        const ShownWindow b = *button;
        ASSERT_GE(b.right - b.left, 8) << describeWindows();
        ASSERT_TRUE(waitUntilDrawn("01-close-button", b, seconds(10)));
        struct Point {
            const char* where;
            int x, y;
            bool closes;
        };
        const Point points[] = {
            {"left of it", b.left - 1, b.centreY(), false},
            {"right of it", b.right, b.centreY(), false},
            {"above it", b.centreX(), b.top - 1, false},
            {"below it", b.centreX(), b.bottom, false},
            {"its middle", b.centreX(), b.centreY(), true},
            {"its top left pixel", b.left, b.top, true},
            {"its bottom right pixel", b.right - 1, b.bottom - 1, true},
        };
        for (const Point& p : points) {
            SCOPED_TRACE(std::string("a click ") + p.where);
            if (!shownWindow("/Vizizozuve")) {
                ASSERT_NO_FATAL_FAILURE(openBrowser());
                ASSERT_TRUE(waitForWindow("/Vizizozuve/__auto_closebutton__", seconds(10),
                                          [&](const ShownWindow& w) {
                                              return w.left == b.left && w.top == b.top &&
                                                     w.right == b.right && w.bottom == b.bottom;
                                          }))
                    << describeWindows();
            }
            input->click(p.x, p.y);
            if (p.closes) {
                EXPECT_TRUE(QorTest::waitFor([&] { return !shownWindow("/Vizizozuve"); }, seconds(10)))
                    << describeWindows();
            } else {
                // The click has had its frame when the client has drawn a few more since.
                ASSERT_NO_FATAL_FAILURE(waitForTheWorldsAnswersHandled());
                EXPECT_TRUE(shownWindow("/Vizizozuve")) << describeWindows();
            }
        }
        if (shownWindow("/Vizizozuve")) {
            ASSERT_NO_FATAL_FAILURE(closeTheBrowser());
        }
    }

    // Every filled slot of the role list reads: its name and level are drawn in white on a
    // bar of their own that is no white, whether the slot is the chosen one or not; the same
    // with the pointer over the first slot, which marks it.
    void expectTheRoleNamesReadable()
    {
        ASSERT_TRUE(waitForWindow("/lblRole0Name", seconds(30), [](const ShownWindow& w) {
            return !w.text.empty();
        })) << describeWindows();
        const auto nearWhite = [](unsigned long p) {
            return ((p >> 16) & 0xFF) > 215 && ((p >> 8) & 0xFF) > 215 && (p & 0xFF) > 215;
        };
        // Each shown name and level: drawn (some text pixels), and on no white of its own
        // (text pixels a small part of the label).
        const auto check = [&](const std::string& state) {
            SCOPED_TRACE(state);
            std::vector<std::string> faults;
            // The labels are drawn over the next frames.
            QorTest::waitFor(
                [&] {
                    faults.clear();
                    const std::vector<unsigned long> pixels = screenshot("03-role-names");
                    for (int slot = 0; slot < 3; ++slot) {
                        for (const char* part : {"Name", "Level"}) {
                            const auto label = shownWindow("/lblRole" + std::to_string(slot) + part);
                            if (!label || label->text.empty()) {
                                continue;
                            }
                            const int area = (label->right - label->left) * (label->bottom - label->top);
                            const int text = count(pixels, label->left, label->top, label->right,
                                                   label->bottom, nearWhite);
                            if (text <= 15 || text * 4 >= area) {
                                faults.push_back(label->name + " \"" + label->text +
                                                 "\": " + std::to_string(text) + " text pixels of " +
                                                 std::to_string(area));
                            }
                        }
                    }
                    return faults.empty();
                },
                seconds(10), std::chrono::milliseconds(250));
            EXPECT_EQ(std::vector<std::string>{}, faults) << "names or levels that do not read";
        };
        check("as the list came");
        const auto frame = shownWindow("/imgRole0Frame");
        ASSERT_TRUE(frame) << describeWindows();
        input->moveTo(frame->centreX(), frame->top + 10);
        check("with the pointer over the first slot");
        input->moveTo(width() - 16, 4);
    }

    // The creation's preview shows the choice: the other race's figure is another picture,
    // and choosing the first race again brings the first picture back.
    void expectThePreviewFollowsTheRace(const std::string& panel)
    {
        const auto preview = shownWindow(panel + "imgRole");
        const auto first = shownWindow(panel + "SelectRaceBack/Race1");
        const auto second = shownWindow(panel + "SelectRaceBack/Race2");
        ASSERT_TRUE(preview && first && second) << describeWindows();
        // The preview once drawn and still: alike over a few frames (a picture grabbed while the
        // figure is still being drawn is no race's).
        const auto picture = [&] {
            const auto grab = [&] {
                return grabArea(game->d, game->window, preview->left, preview->top,
                                preview->right - preview->left, preview->bottom - preview->top);
            };
            std::vector<unsigned long> now = grab();
            std::vector<unsigned long> before;
            QorTest::waitFor(
                [&] {
                    before = now;
                    input->waitForFrames(3);
                    now = grab();
                    return now == before;
                },
                seconds(10));
            return now;
        };
        const auto description = [&] {
            const auto text = shownWindow(panel + "RaceText");
            return text ? text->text : std::string();
        };
        // The panel may open on the other race's description: the first race's comes once the
        // click is handled, unless it was chosen already.
        const std::string before = description();
        clickWindow(*first);
        QorTest::waitFor(
            [&] {
                const std::string now = description();
                return !now.empty() && now != before;
            },
            seconds(5));
        ASSERT_FALSE(description().empty()) << describeWindows();
        const std::string firstText = description();
        const std::vector<unsigned long> firstRace = picture();
        clickWindow(*second);
        ASSERT_TRUE(QorTest::waitFor([&] { return description() != firstText; }, seconds(5)))
            << describeWindows();
        std::vector<unsigned long> secondRace;
        EXPECT_TRUE(QorTest::waitFor(
            [&] {
                secondRace = picture();
                return secondRace != firstRace;
            },
            seconds(5)))
            << "the preview shows the same figure for both races";
        screenshot("02-create-other-race");
        clickWindow(*first);
        EXPECT_TRUE(QorTest::waitFor([&] { return picture() == firstRace; }, seconds(5)))
            << "the first race's figure does not come back";
    }

    // --- The world's answers, as a fair server gives them ------------------------------------

    // A shown window whose text holds `part` (a notice in the banner over the screen).
    std::optional<ShownWindow> windowSaying(const std::string& part) const
    {
        for (const ShownWindow& w : windows()) {
            if (w.text.find(part) != std::string::npos) {
                return w;
            }
        }
        return std::nullopt;
    }

    // The game's browser open on a page of the wiki host the settings name: the run's own
    // passport host, over its https, at the page's fixed path.
    void expectTheWikiPage(const std::string& encodedPage)
    {
        const std::string pages =
            "https://127.0.0.1:" + std::to_string(passportSite->https->port()) + "/index.php/";
        const std::string address = pages + encodedPage;
        // The help has a tab of its own, "wiki".
        ASSERT_TRUE(waitForWindow("/Vizizozuve", seconds(15))) << describeWindows();
        ASSERT_TRUE(waitForWindow("Tabs.StaticImg_wiki", seconds(15))) << describeWindows();
        EXPECT_TRUE(waitForWindow("/Vizizozuve/URLBox", seconds(15),
                                  [&](const ShownWindow& w) { return showsAddress(w.text, address, pages); }))
            << address << "\n"
            << describeWindows();
        EXPECT_EQ(std::string::npos, readFile(log()).find("no usable wiki host"))
            << "the wiki host is not set";
        screenshot("wiki-" + encodedPage.substr(0, 12));
        ASSERT_NO_FATAL_FAILURE(closeTheBrowser());
    }

    // The equipment tab's "More" asks the world for the current character's detail, which
    // the detail panel shows instead of "Loading...".
    void readTheCharactersDetail(const std::string& character)
    {
        // The world's line of the first character ends with its link: "<select>More|...".
        const std::string line = worldText("CHAR_101_DETAIL");
        const std::size_t link = line.find("<select>") + 8;
        const std::string moreText = line.substr(link, line.find('|', link) - link);
        std::optional<ShownWindow> more;
        for (const ShownWindow& w : windows()) {
            if (w.name.find("/tabEquip/labInfo/") != std::string::npos && w.text == moreText) {
                more = w;
            }
        }
        ASSERT_TRUE(more) << describeWindows();
        clickWindow(*more);
        ASSERT_TRUE(QorTest::waitFor([&] { return sent(740).isExist("1"); }, seconds(10)))
            << describeWindows();
        EXPECT_TRUE(waitForWindow("CharacterDeatil/Detail", seconds(15),
                                  [&, detail = firstLine(worldText("CHAR_101_MORE"))](const ShownWindow& w) {
                                      return w.text.find(character) != std::string::npos &&
                                             w.text.find(detail) != std::string::npos;
                                  }))
            << describeWindows();
        screenshot("12-detail");
    }

    // The tactics tab's Help opens the wiki's tactics guide.
    void openTheTacticsHelp()
    {
        const auto button = shownWindow("/btTactics");
        ASSERT_TRUE(button) << describeWindows();
        clickWindow(*button);
        const auto help = waitForWindow("tabAI/btHelp", seconds(10));
        ASSERT_TRUE(help) << describeWindows();
        clickWindow(*help);
        ASSERT_NO_FATAL_FAILURE(expectTheWikiPage("%E7%AD%96%E7%95%A5%E7%B3%BB%E7%BB%9F%E5%85%A5%E9%97%A8"));
        putAway(*button, "/tabAI/spTactics");
    }

    // The HUD's Web button brings up the game's home page whatever help was read last: the
    // help opened again, its frame closed by the frame's own button (which keeps its tab),
    // the button shows the home page's tab, not the help's.
    void openTheHomePageAfterTheHelp()
    {
        const auto button = shownWindow("/btTactics");
        ASSERT_TRUE(button) << describeWindows();
        clickWindow(*button);
        const auto help = waitForWindow("tabAI/btHelp", seconds(10));
        ASSERT_TRUE(help) << describeWindows();
        clickWindow(*help);
        ASSERT_TRUE(waitForWindow("Tabs.StaticImg_wiki", seconds(15))) << describeWindows();
        const auto close = waitForWindow("/Vizizozuve/__auto_closebutton__", seconds(10));
        ASSERT_TRUE(close) << describeWindows();
        clickWindow(*close);
        ASSERT_TRUE(QorTest::waitFor([&] { return !shownWindow("/Vizizozuve"); }, seconds(10)))
            << describeWindows();
        putAway(*button, "/tabAI/spTactics");
        ASSERT_NO_FATAL_FAILURE(openTheHomePage());
    }

    // A dialog's HUD button puts the dialog away. A dialog that another window stood over is
    // no longer the active one: the first click brings it to the front, the second puts it
    // away, as for a player.
    void putAway(const ShownWindow& button, const std::string& shown)
    {
        clickWindow(button);
        // Whether the click put the dialog away shows once the client has drawn a few frames
        // since (and the world answered what it asked).
        ASSERT_NO_FATAL_FAILURE(waitForTheWorldsAnswersHandled());
        if (shownWindow(shown)) {
            clickWindow(button);
        }
        EXPECT_TRUE(QorTest::waitFor([&] { return !shownWindow(shown); }, seconds(10))) << describeWindows();
    }

    // The store's notice in the chat names the ring bought, not the offer's key.
    void expectTheStoreNamesTheRing()
    {
        const auto named = [&](const std::string& part) {
            for (const ShownWindow& w : windows()) {
                for (const std::string& line : w.items) {
                    if (w.name.find("ChatRoot/Chat") != std::string::npos &&
                        line.find(part) != std::string::npos) {
                        return true;
                    }
                }
            }
            return false;
        };
        EXPECT_TRUE(
            QorTest::waitFor([&, ring = worldText("ITEM_JADE_RING")] { return named(ring); }, seconds(10)))
            << describeWindows();
        EXPECT_FALSE(named("ring-2")) << describeWindows();
    }

    // The battle just won is the mail dialog's report: won, its time left before the world
    // deletes it a week less the minutes since (the list's time column), the battlefield and
    // the foe it was fought against; opened, its window says Victory and names the battle, and
    // each fighter of it gains its experience, no one who did not fight. The dialog is put away
    // again.
    void readTheBattlesReport(const Fight& fight)
    {
        const auto mail = shownWindow("/btMail");
        ASSERT_TRUE(mail) << describeWindows();
        clickWindow(*mail);
        const auto tab = waitForWindow("__auto_btntabBattleReport", seconds(15));
        ASSERT_TRUE(tab) << describeWindows();
        clickWindow(*tab);
        std::optional<ShownWindow> row;
        ASSERT_TRUE(QorTest::waitFor(
            [&] {
                for (const ShownWindow& w : windows()) {
                    if (w.name.find("/lstBattleReport/") != std::string::npos && w.endsWith(".list104")) {
                        row = w;
                        return true;
                    }
                }
                return false;
            },
            seconds(15)))
            << describeWindows();
        ASSERT_EQ(3u, row->columns.size()) << describeWindows();
        EXPECT_NE(std::string::npos, row->columns[0].find(worldText("REPORT_VICTORY"))) << row->columns[0];
        // Both clocks count whole seconds: read within a second of the battle's end, the
        // client's clock can still stand a second behind the world's stamp.
        const std::string day = clientText("TIME_DAY");
        const std::string hour = clientText("TIME_HOUR");
        EXPECT_TRUE(row->columns[1].rfind("6" + day + " 23" + hour, 0) == 0 ||
                    row->columns[1] == "7" + day + " 0" + hour)
            << row->columns[1];
        EXPECT_EQ(worldText(fight.report), row->columns[2]);
        clickWindow(*row);
        const auto read = waitForWindow("tabBattleReport/btnBattleReport", seconds(10));
        ASSERT_TRUE(read) << describeWindows();
        clickWindow(*read);
        EXPECT_TRUE(
            waitForWindow("BattleReport/Title/labBattleResult", seconds(15),
                          [&](const ShownWindow& w) { return w.text == worldText("REPORT_VICTORY"); }))
            << describeWindows();
        const auto name = shownWindow("BattleReport/Title/labBattleName");
        ASSERT_TRUE(name) << describeWindows();
        EXPECT_EQ(worldText(fight.report), name->text);
        // The experience went to the fighters of the battle: each by name, and the role's other
        // characters and the battle of the description not at all.
        const auto experience = waitForWindow("ExpFrame/txtCharExpFrame", seconds(10),
                                              [](const ShownWindow& w) { return !w.text.empty(); });
        ASSERT_TRUE(experience) << describeWindows();
        for (const auto& fighter : fight.fighters) {
            EXPECT_NE(std::string::npos, experience->text.find(fighter.first)) << experience->text;
        }
        for (const char* absent : {"Pike", "Healer", "Cyra", "Wren", "Tamsin", "Oric"}) {
            const bool fought = std::any_of(fight.fighters.begin(), fight.fighters.end(),
                                            [&](const auto& fighter) { return fighter.first == absent; });
            EXPECT_EQ(fought, experience->text.find(absent) != std::string::npos)
                << absent << ": " << experience->text;
        }
        screenshot("19-report");
        expectShownTextsFit("the battle's report");
        const auto ok = shownWindow("BattleReport/btnOK");
        ASSERT_TRUE(ok) << describeWindows();
        clickWindow(*ok);
        EXPECT_TRUE(
            QorTest::waitFor([&] { return !shownWindow("BattleReport/Title/labBattleResult"); }, seconds(10)))
            << describeWindows();
        putAway(*mail, "__auto_btntabBattleReport");
    }

    // Leaving the replay puts the player back in the city and pays nothing: the gold stays
    // what the battle left, `gold` (a report and its reward come together, so neither came).
    void leaveTheReplayUnpaid(const std::string& gold)
    {
        const std::size_t left = sentCount(49);
        const auto exit = waitForWindow("BattleFieldUI/btnExitReplay", seconds(10));
        ASSERT_TRUE(exit) << describeWindows();
        clickWindow(*exit);
        ASSERT_TRUE(QorTest::waitFor([&] { return sentCount(49) > left; }, seconds(15))) << describeWindows();
        EXPECT_TRUE(waitForWindow("/btInventory", seconds(60))) << describeWindows();
        EXPECT_TRUE(QorTest::waitFor([&] { return !shownWindow("GameMainRoot/BattleFieldUI"); }, seconds(30)))
            << describeWindows();
        // Whatever the world answered, a payment that should not come among it.
        ASSERT_NO_FATAL_FAILURE(waitForTheWorldsAnswersHandled());
        const auto shown = shownWindow("/labGold");
        ASSERT_TRUE(shown) << describeWindows();
        EXPECT_NE(std::string::npos, shown->text.find(gold)) << shown->text;
        screenshot("22-after-the-replay");
    }

    // Cid's friend request, waiting since the arrival, accepted.
    void acceptCidAsAFriend()
    {
        const auto request = waitForWindow("NoticeMsg/btnMsg", seconds(10), [](const ShownWindow& w) {
            return w.text.find("Cid") != std::string::npos;
        });
        ASSERT_TRUE(request) << describeWindows();
        const auto ok = shownWindow("NoticeMsg/btnOK");
        ASSERT_TRUE(ok) << describeWindows();
        ASSERT_TRUE(waitUntilDrawn("05-friend-request", *ok, seconds(20)));
        clickWindow(*ok);
        ASSERT_TRUE(QorTest::waitFor([&] { return sent(183).isExist("2"); }, seconds(10)))
            << describeWindows() << readFile(log());
        EXPECT_EQ("accept_Friend", sent(183).get("1").getString());
        EXPECT_EQ("c-9", sent(183).get("2").getString());
    }

    // Log out from the options and sign in again: a connection of its own, whose role list
    // still names the role created before, last; its Join enters the game with it.
    void logOutAndBackIn()
    {
        const auto options = shownWindow("SystemControlBar/btOption");
        ASSERT_TRUE(options) << describeWindows();
        clickWindow(*options);
        const auto logout = waitForWindow("OptionsDialog/btLogout", seconds(10));
        ASSERT_TRUE(logout) << describeWindows();
        clickWindow(*logout);
        const auto password = waitForWindow("/Login/Pass", seconds(60));
        ASSERT_TRUE(password) << describeWindows() << readFile(log());
        const auto account = shownWindow("/Login/ID");
        ASSERT_TRUE(account) << describeWindows();
        if (account->text != "ab") {
            clickWindow(*account);
            input->type("ab");
        }
        clickWindow(*password);
        input->type("secret");
        ASSERT_TRUE(waitForWindow("/Login/Pass", seconds(5), [](const ShownWindow& w) {
            return w.text.size() == 6;
        })) << describeWindows();
        const auto start = shownWindow("LoginUI/btnStart");
        ASSERT_TRUE(start) << describeWindows();
        clickWindow(*start);
        ASSERT_TRUE(QorTest::waitFor([&] { return sentCount(110) == 2; }, seconds(30)))
            << describeWindows() << readFile(log());
        input->moveTo(width() - 16, 4);
        const auto created = waitForWindow("/lblRole2Name", seconds(30),
                                           [&](const ShownWindow& w) { return w.text == createdName; });
        ASSERT_TRUE(created) << createdName << "\n" << describeWindows();
        EXPECT_TRUE(shownWindow("/lblRole0Name") && shownWindow("/lblRole0Name")->text == "Brin");
        EXPECT_TRUE(shownWindow("/lblRole1Name") && shownWindow("/lblRole1Name")->text == "Aster");
        const auto join =
            waitForWindow("/btnJoinGame2", seconds(10), [](const ShownWindow& w) { return !w.disabled; });
        ASSERT_TRUE(join) << describeWindows();
        clickWindow(*join);
        ASSERT_TRUE(QorTest::waitFor([&] { return sentCount(33) == 2; }, seconds(15))) << describeWindows();
        EXPECT_EQ(9, sent(33).get("1").getInteger());
        ASSERT_TRUE(QorTest::waitFor([&] { return script->completedRuns() == 2; }, seconds(120)))
            << testing::PrintToString(script->failures()) << describeWindows() << readFile(log());
        EXPECT_TRUE(waitForWindow("/UserInfo/labName", seconds(20), [&](const ShownWindow& w) {
            return w.text.find(createdName) != std::string::npos;
        })) << describeWindows();
    }

    // What the role bought is the role's, whichever connection it joins on: after the log out
    // and in, the gold is what the purchase left, and the bag holds the ring where it lay when
    // the client handed the bag over on leaving.
    void findTheGoldAndTheBagKept()
    {
        EXPECT_TRUE(waitForWindow("/labGold", seconds(15), [](const ShownWindow& w) {
            return w.text.find("250") != std::string::npos && w.text.find("500") == std::string::npos;
        })) << describeWindows();
        if (!shownWindow("GameMainRoot/InventoryDialog")) {
            const auto button = shownWindow("/btInventory");
            ASSERT_TRUE(button) << describeWindows();
            clickWindow(*button);
        }
        std::map<int, int> slots; // item -> slot
        QorTest::waitFor(
            [&] {
                slots.clear();
                for (const ShownWindow& w : windows()) {
                    const std::size_t slotAt = w.name.find("/ItemSlot.");
                    const std::size_t itemAt = w.name.find("/ItemsCollection.");
                    if (slotAt == std::string::npos || itemAt == std::string::npos || !w.endsWith("/Icon")) {
                        continue;
                    }
                    const std::string item = w.name.substr(0, w.name.size() - std::string("/Icon").size());
                    slots[std::stoi(item.substr(item.rfind('.') + 1))] =
                        std::stoi(w.name.substr(slotAt + std::string("/ItemSlot.").size()));
                }
                return slots.size() == 7;
            },
            seconds(15));
        EXPECT_EQ(
            (std::map<int, int>{{1001, 2}, {1002, 7}, {1003, 0}, {1004, 3}, {1005, 4}, {1006, 5}, {1007, 1}}),
            slots)
            << describeWindows();
        screenshot("15-bag-kept");
        putAway(*shownWindow("/btInventory"), "GameMainRoot/InventoryDialog");
    }

    // The keeper's tavern: Wren, the first of its heroes, hired for 120 of the gold and kept;
    // from then on he rides out with the role's line-up.
    void hireWrenForTheBattles()
    {
        const auto tavern = keeperChoice(keeperChoiceText(2));
        ASSERT_TRUE(tavern) << describeWindows();
        clickWindow(*tavern);
        const auto hire = waitForWindow("Tavern/TavernFrame/buttonOK1", seconds(15));
        ASSERT_TRUE(hire) << describeWindows() << readFile(log());
        ASSERT_TRUE(waitUntilDrawn("14-tavern", *hire, seconds(20)));
        clickWindow(*hire);
        ASSERT_TRUE(QorTest::waitFor([&] { return sent(661).isExist("1"); }, seconds(15)))
            << describeWindows();
        EXPECT_TRUE(waitForWindow("Tavern/CharFrame/CharStatusFrame/CharStatus/labName", seconds(15),
                                  [](const ShownWindow& w) { return w.text == "Wren"; }))
            << describeWindows();
        EXPECT_TRUE(waitForWindow("/labGold", seconds(15), [](const ShownWindow& w) {
            return w.text.find("380") != std::string::npos;
        })) << describeWindows();
        const auto keep = shownWindow("Tavern/CharFrame/CharStatusFrame/btnOK");
        ASSERT_TRUE(keep) << describeWindows();
        clickWindow(*keep);
        ASSERT_TRUE(QorTest::waitFor([&] { return !shownWindow("Tavern/CharFrame"); }, seconds(10)))
            << describeWindows();
    }

    // A role in no army: the army button says so over the screen, and no army dialog opens.
    void findThereIsNoArmy()
    {
        const auto army = shownWindow("/btArmy");
        ASSERT_TRUE(army) << describeWindows();
        clickWindow(*army);
        const std::string noArmy = clientText("UI_YOU_NOT_JOIN_ARMY");
        EXPECT_TRUE(QorTest::waitFor([&] { return windowSaying(noArmy).has_value(); }, seconds(10)))
            << describeWindows();
        EXPECT_FALSE(shownWindow("/tabArmy/lstMember")) << describeWindows();
        screenshot("15-no-army");
    }

    // The friends' tab lists Cid, the friend accepted before the log out; his request does
    // not come again.
    void findCidAmongTheFriends()
    {
        const auto mail = shownWindow("/btMail");
        ASSERT_TRUE(mail) << describeWindows();
        clickWindow(*mail);
        const auto tab = waitForWindow("__auto_btntabFriend", seconds(15));
        ASSERT_TRUE(tab) << describeWindows();
        clickWindow(*tab);
        EXPECT_TRUE(waitForWindow(".listc-9", seconds(15), [](const ShownWindow& w) {
            return w.text.find("Cid") != std::string::npos;
        })) << describeWindows();
        screenshot("16-friends");
        EXPECT_FALSE(windowSaying(worldText("FRIEND_REQUEST_CID"))) << describeWindows();
        putAway(*mail, "__auto_btntabFriend");
    }

    // The client gives its window the display's input focus.
    FocusLock focusLock;
    std::unique_ptr<FindingsWatch> watch;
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
    // Whether the city's first guide hid the people when the city was entered.
    bool guideOverPeople = false;
    // Where the store's page showed the ring's Buy button.
    std::pair<int, int> storeBuy{-1, -1};
};

// A tour played in each language the client and the world speak: the test's parameter is the
// client's messages locale, and each text the tour reads is the table's in that language.
template <class Tour> class InEachLanguage : public Tour, public ::testing::WithParamInterface<const char*> {
protected:
    InEachLanguage() { this->messagesLocale = GetParam(); }
};

const auto kLanguages = ::testing::Values("", "zh_CN.UTF-8");
std::string languageName(const ::testing::TestParamInfo<const char*>& info)
{
    return std::string(info.param).empty() ? "English" : "Chinese";
}

using EndToEndTour = InEachLanguage<EndToEnd>;

} // namespace

INSTANTIATE_TEST_SUITE_P(, EndToEndTour, kLanguages, languageName);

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
// browser, a friend accepted, a log out and in that finds the role and the friend kept and
// the role in no army, then a clean close.
TEST_P(EndToEndTour, APlayerCreatesARoleThenTalksWalksChatsAndBuysInTheCity)
{
    STEP(startToLoginScreen("demo-world.txt"));
    STEP(openThePassportPages());
    STEP(hitTheBrowsersSmallCloseButton());
    STEP(signOn());
    STEP(createARole());
    STEP(expectTheRoleNamesReadable());
    // The created role, listed last, as the player named it.
    STEP(chooseRole(2, 9));
    STEP(enterCity(createdName));
    STEP(readTheCityGuide());
    STEP(clickTheHudLikeAPlayer());
    STEP(acceptCidAsAFriend());
    STEP(talkToTheKeeper());
    STEP(sayGoodbyeToTheKeeper());
    STEP(expectTheHudsFiguresClearOfTheirBar());
    STEP(walkOnTheGround());
    STEP(readTheBigMap(createdName));
    STEP(foldAndUnfoldTheMinimap());
    STEP(sayALineInTheChat());
    STEP(sendAMail());
    STEP(openTheBag());
    STEP(buyTheJadeRing());
    STEP(clickTheStoresEmptyPage());
    STEP(expectTheStoreNamesTheRing());
    STEP(findTheRingInTheBag());
    STEP(readTheRingsTooltip());
    STEP(openTheHomePage());
    STEP(logOutAndBackIn());
    STEP(findTheGoldAndTheBagKept());
    STEP(findThereIsNoArmy());
    STEP(findCidAmongTheFriends());
    STEP(closeKeepingTheSettings());
}

// The keeper's way to a battle: the battlefield selection, the start, the battle played to
// its result banner, back to the city, the battle's report as won, and the battle's replay
// fetched and played; on the way, the tactics' help on the world's wiki host.
TEST_P(EndToEndTour, APlayerRidesOutToABattleSeesItsResultAndWatchesItsReplay)
{
    STEP(startToLoginScreen("demo-world.txt"));
    STEP(signOn());
    STEP(chooseRole(1, 5));
    STEP(enterCity("Aster"));
    STEP(readTheCityGuide());
    STEP(openTheCharacters({{101, "Ayla"}, {102, "Bron"}, {103, "Cyra"}}));
    STEP(readTheCharactersDetail("Ayla"));
    STEP(readTheTactics(
        {"35", worldText("SKILL_FIREBALL"), worldText("CARD_NEAR"), worldText("CARD_STRIKE_LOGIC")}));
    STEP(openTheTacticsHelp());
    STEP(openTheHomePageAfterTheHelp());
    STEP(talkToTheKeeper());
    STEP(hireWrenForTheBattles());
    STEP(talkToTheKeeper());
    // Her three characters and the hero she hired.
    Fight fight = astersFight();
    fight.fighters.push_back({"Wren", 600});
    STEP(rideOutToBattle(&fight));
    STEP(watchTheBattleToItsResult(fight));
    STEP(leaveTheBattle("680"));
    STEP(readTheBattlesReport(fight));
    STEP(readTheLadderThenTheMailsFriends());
    STEP(watchTheReplay());
    STEP(expectNoLadderOverTheReplay());
    STEP(leaveTheReplayUnpaid("680"));
    STEP(closeKeepingTheSettings());
}

// The demo world with broken messages mixed in: the client refuses each by name in its
// log, keeps its city and HUD, and still closes cleanly with the settings kept.
TEST_P(EndToEndTour, TheBrokenWorldsMessagesAreRefusedByNameAndTheGameGoesOn)
{
    STEP(startToLoginScreen("demo-world-bad.txt"));
    STEP(signOn());
    STEP(chooseRole(0, 2));
    STEP(enterCity("Brin"));
    STEP(expectAliveNamingTheRefused());
    STEP(closeKeepingTheSettings());
}

// --- The army, the auction house, the arena and a team's trade ----------------------------

namespace {

// The screens of the player's dealings with others, each opened from the HUD as a player
// opens it and each showing what the demo world sends for Aster.
class EndToEndDealings : public EndToEnd {
protected:
    // The shown windows whose name path holds `part`.
    std::vector<ShownWindow> windowsNamed(const std::string& part) const
    {
        std::vector<ShownWindow> found;
        for (const ShownWindow& w : windows()) {
            if (w.name.find(part) != std::string::npos) {
                found.push_back(w);
            }
        }
        return found;
    }
    // The gold on the HUD, once it shows `amount`.
    void expectGold(const std::string& amount)
    {
        EXPECT_TRUE(
            waitForWindow("/labGold", seconds(15),
                          [&](const ShownWindow& w) { return w.text.find(amount) != std::string::npos; }))
            << amount << "\n"
            << describeWindows();
    }
    // Clicks the shown window, failing the step when it is not there.
    void clickShown(const std::string& tail)
    {
        const auto w = waitForWindow(tail, seconds(10), [](const ShownWindow& s) { return !s.disabled; });
        ASSERT_TRUE(w) << tail << "\n" << describeWindows();
        clickWindow(*w);
    }

    // The HUD's army button opens the Vanguard's members: four rows, the online ones (Aster,
    // Hero, and Cid, who came online after the list) marked with a dot, Ann not; the button again
    // puts the dialog away.
    void readTheArmysMembers()
    {
        clickShown("/btArmy");
        const auto list = waitForWindow("/tabArmy/lstMember", seconds(10),
                                        [](const ShownWindow& w) { return w.items.size() == 4; });
        ASSERT_TRUE(list) << describeWindows() << readFile(log());
        std::map<std::string, std::string> rows; // name -> row text
        for (const std::string& item : list->items) {
            for (const char* name : {"Aster", "Hero", "Ann", "Cid"}) {
                if (item.find(name) != std::string::npos) {
                    rows[name] = item;
                }
            }
        }
        ASSERT_EQ(4u, rows.size()) << testing::PrintToString(list->items);
        // The dot, a picture before the rank.
        const std::string mark = "[image='TaharezLook/RadioButtonMark']";
        for (const char* online : {"Aster", "Hero", "Cid"}) {
            const std::size_t at = rows[online].find(mark);
            EXPECT_TRUE(at != std::string::npos && at < rows[online].find("    ")) << rows[online];
        }
        EXPECT_EQ(std::string::npos, rows["Ann"].find(mark)) << rows["Ann"];
        for (const auto& [name, row] : rows) {
            EXPECT_EQ(std::string::npos, row.find("[]")) << row;
        }
        EXPECT_NE(std::string::npos, rows["Hero"].find(worldText("RANK_LEADER"))) << rows["Hero"];
        EXPECT_NE(std::string::npos, rows["Cid"].find("(LV18)")) << rows["Cid"];
        const auto title = shownWindow("/tabArmy/labArmyAbbr");
        ASSERT_TRUE(title) << describeWindows();
        EXPECT_NE(std::string::npos, title->text.find(worldText("ARMY_VANGUARD"))) << title->text;
        screenshot("20-army");
        expectShownTextsFit("the army");
        clickShown("/btArmy");
        EXPECT_TRUE(QorTest::waitFor([&] { return !shownWindow("/tabArmy/lstMember"); }, seconds(10)))
            << describeWindows();
    }

    // The offers of the list shown, by auction id.
    std::vector<std::string> lotsShown(const std::string& list) const
    {
        std::vector<std::string> ids;
        for (const ShownWindow& w : windowsNamed(list)) {
            const std::size_t at = w.name.rfind("item");
            if (at != std::string::npos && at + 4 < w.name.size() &&
                w.name.find('/', at) == std::string::npos &&
                std::isdigit(static_cast<unsigned char>(w.name[at + 4]))) {
                ids.push_back(w.name.substr(at + 4));
            }
        }
        return ids;
    }
    void expectLots(const std::string& list, const std::vector<std::string>& ids)
    {
        std::vector<std::string> shown;
        QorTest::waitFor(
            [&] {
                shown = lotsShown(list);
                return shown == ids;
            },
            seconds(10));
        EXPECT_EQ(ids, shown) << describeWindows();
    }
    std::optional<ShownWindow> lot(const std::string& list, const std::string& id) const
    {
        for (const ShownWindow& w : windowsNamed(list)) {
            if (w.name.size() >= id.size() + 4 &&
                w.name.compare(w.name.size() - id.size() - 4, id.size() + 4, "item" + id) == 0) {
                return w;
            }
        }
        return std::nullopt;
    }

    // The gold button opens the auction house on its weapons: three lots, page 1 of more, the
    // classes listed; the pages turn, another class lists its lots; a bid on the Iron Sword
    // holds 100 of the gold, the Old Helm bought out pays 300 and leaves the list; the ring offered from the
    // bag pays the deposit of 10 and joins the player's own offers.
    void tradeAtTheAuctionHouse()
    {
        clickShown("UserInfo/btGoldCharge");
        ASSERT_TRUE(waitForWindow("GameMainRoot/AuctionDialog", seconds(15)))
            << describeWindows() << readFile(log());
        expectLots("lstItem", {"501", "502", "503"});
        EXPECT_TRUE(waitForWindow("/pageBrowse/labPage", seconds(5), [](const ShownWindow& w) {
            return w.text == "1";
        })) << describeWindows();
        // The classes come after the first list.
        ASSERT_TRUE(QorTest::waitFor([&] { return windowsNamed("itemGem").size() == 1; }, seconds(10)))
            << describeWindows();
        EXPECT_EQ(1u, windowsNamed("itemWeapon").size());
        EXPECT_EQ(1u, windowsNamed("itemArmour").size());
        screenshot("21-auction");
        expectShownTextsFit("the auction house");

        clickShown("/pageBrowse/btNext");
        expectLots("lstItem", {"504"});
        EXPECT_TRUE(waitForWindow("/pageBrowse/labPage", seconds(5), [](const ShownWindow& w) {
            return w.text == "2";
        })) << describeWindows();
        clickShown("/pageBrowse/btPrev");
        expectLots("lstItem", {"501", "502", "503"});
        const auto armour = windowsNamed("itemArmour");
        ASSERT_EQ(1u, armour.size());
        clickWindow(armour[0]);
        expectLots("lstItem", {"601", "602"});
        const auto weapons = windowsNamed("itemWeapon");
        ASSERT_EQ(1u, weapons.size());
        clickWindow(weapons[0]);
        expectLots("lstItem", {"501", "502", "503"});

        // The sword's lowest bid stands in the bid box; Bid sends it and the gold holds it.
        const auto sword = lot("lstItem", "501");
        ASSERT_TRUE(sword) << describeWindows();
        clickWindow(*sword);
        ASSERT_TRUE(waitForWindow("/textBid", seconds(5), [](const ShownWindow& w) {
            return w.text == "100";
        })) << describeWindows();
        clickShown("/btBid");
        ASSERT_TRUE(QorTest::waitFor([&] { return sent(560).isExist("2"); }, seconds(10)))
            << describeWindows();
        EXPECT_EQ(501.0, sent(560).get("1").getDouble());
        EXPECT_EQ(100.0, sent(560).get("2").getDouble());
        expectGold("400");

        // The helm's bid is its buyout: only Buyout, confirmed, pays it.
        const auto helm = lot("lstItem", "503");
        ASSERT_TRUE(helm) << describeWindows();
        clickWindow(*helm);
        ASSERT_TRUE(waitForWindow("/btBid", seconds(5), [](const ShownWindow& w) { return w.disabled; }))
            << describeWindows();
        clickShown("/btBuyout");
        const auto question = waitForWindow("MessageBox/txtMessage", seconds(10));
        ASSERT_TRUE(question) << describeWindows();
        EXPECT_NE(std::string::npos, question->text.find(worldText("ITEM_OLD_HELM"))) << question->text;
        clickShown("MessageBox/btnOK");
        ASSERT_TRUE(QorTest::waitFor([&] { return sent(559).isExist("2"); }, seconds(10)))
            << describeWindows();
        EXPECT_EQ(503.0, sent(559).get("1").getDouble());
        EXPECT_EQ(300.0, sent(559).get("2").getDouble());
        expectGold("100");
        // The helm has left the house: the list shows the two lots left.
        expectLots("lstItem", {"501", "502"});

        // The own offers' tab lists the herbs on offer; a new offer takes the ring from the bag.
        std::optional<ShownWindow> tab;
        for (const ShownWindow& w : windowsNamed("AuctionDialog")) {
            if (w.text == clientText("UI_AUCTION_TAB_SELL")) {
                tab = w;
            }
        }
        ASSERT_TRUE(tab) << describeWindows();
        clickWindow(*tab);
        expectLots("lstSell", {"801"});
        clickShown("/NewSell");
        ASSERT_TRUE(waitForWindow("GameMainRoot/InventoryDialog", seconds(10))) << describeWindows();
        // The helm bought out lies in the bag.
        EXPECT_TRUE(waitForWindow(".9003/Icon", seconds(10), [](const ShownWindow& w) {
            return w.name.find("InventoryDialog/") != std::string::npos;
        })) << describeWindows();
        const auto slot = waitForWindow("AuctionSell/FrameItem", seconds(10));
        ASSERT_TRUE(slot) << describeWindows();
        const auto ring = waitForWindow(".1006/Icon", seconds(10), [](const ShownWindow& w) {
            return w.name.find("InventoryDialog/") != std::string::npos;
        });
        ASSERT_TRUE(ring) << describeWindows();
        input->drag(ring->centreX(), ring->centreY(), slot->centreX(), slot->centreY());
        ASSERT_TRUE(QorTest::waitFor([&] { return sent(556).isExist("1"); }, seconds(10)))
            << describeWindows() << readFile(log());
        EXPECT_EQ(1006.0, sent(556).get("1").getDouble());
        EXPECT_TRUE(waitForWindow("AuctionSell/labKeepPrice", seconds(10), [](const ShownWindow& w) {
            return w.text == "10";
        })) << describeWindows();
        const auto name = shownWindow("AuctionSell/labItemName");
        ASSERT_TRUE(name);
        EXPECT_NE(std::string::npos, name->text.find(worldText("ITEM_JADE_RING"))) << name->text;
        screenshot("22-auction-sell");
        expectShownTextsFit("the auction house's sale");
        clickShown("AuctionSell/OK");
        ASSERT_TRUE(QorTest::waitFor([&] { return sent(558).isExist("1"); }, seconds(10)))
            << describeWindows();
        EXPECT_EQ(1006.0, sent(558).get("1").getDouble());
        expectGold("90");
        expectLots("lstSell", {"801", "802"});
        // The ring went to the house: its slot in the bag is empty.
        EXPECT_TRUE(QorTest::waitFor([&] { return !shownWindow(".1006/Icon"); }, seconds(10)))
            << describeWindows();
        screenshot("23-auction-own");
        expectShownTextsFit("the auction house's own offers");
        // The bag is put away; the auction house stays open under the screens to come.
        clickShown("/btInventory");
    }

    // The own offers' Help opens the wiki's auction guide. Back on the lots, a bid the gold
    // no longer covers (the sword's 100 of the 90 left) is refused: the reason over the
    // screen and in the chat, and the gold as it was.
    void readTheGuideAndBidBeyondTheGold()
    {
        clickShown("pageSell/Help");
        ASSERT_NO_FATAL_FAILURE(expectTheWikiPage("%E6%8B%8D%E5%8D%96%E5%B1%8B%E5%85%A5%E9%97%A8"));
        std::optional<ShownWindow> browse;
        for (const ShownWindow& w : windowsNamed("AuctionDialog")) {
            if (w.text == clientText("UI_AUCTION_TAB_BROWSE")) {
                browse = w;
            }
        }
        ASSERT_TRUE(browse) << describeWindows();
        clickWindow(*browse);
        expectLots("lstItem", {"501", "502"});
        const auto sword = lot("lstItem", "501");
        ASSERT_TRUE(sword) << describeWindows();
        clickWindow(*sword);
        ASSERT_TRUE(waitForWindow("/textBid", seconds(5), [](const ShownWindow& w) {
            return w.text == "100";
        })) << describeWindows();
        clickShown("/btBid");
        ASSERT_TRUE(QorTest::waitFor([&] { return sentCount(560) == 2; }, seconds(10))) << describeWindows();
        EXPECT_TRUE(QorTest::waitFor(
            [&, refusal = worldText("REFUSED_BID_GOLD")] { return windowSaying(refusal).has_value(); },
            seconds(10)))
            << describeWindows();
        screenshot("23-bid-refused");
        EXPECT_TRUE(waitForWindow("/labGold", seconds(5), [](const ShownWindow& w) {
            return w.text.find("90") != std::string::npos;
        })) << describeWindows();
    }

    // The HUD's ranks button opens the season ladder, whose page draws the world's rows with
    // the player's group marked, and the arena dialog of that group over it: its name, rank,
    // members and results.
    void readTheArenaGroupAndTheLadder()
    {
        clickShown("/btRole");
        ASSERT_TRUE(QorTest::waitFor([&] { return sent(720).isExist("1"); }, seconds(10)))
            << describeWindows();
        EXPECT_EQ("ladder1", sent(720).get("1").getString());
        const auto name = waitForWindow("/NameContainer/Name", seconds(15));
        ASSERT_TRUE(name) << describeWindows() << readFile(log());
        EXPECT_EQ("Iron Wolves", name->text);
        const auto rank = shownWindow("/Rank/labRank");
        ASSERT_TRUE(rank);
        EXPECT_EQ("12", rank->text);
        std::vector<std::string> members;
        for (int i = 1; i <= 5; ++i) {
            if (const auto member = shownWindow("/MemberList" + std::to_string(i) + "/labMemberName")) {
                members.push_back(member->text);
            }
        }
        EXPECT_EQ((std::vector<std::string>{"Aster", "Ann", "Hero"}), members);
        const auto score = shownWindow("/LadderDetail1/labAllScore");
        ASSERT_TRUE(score);
        EXPECT_NE(std::string::npos, score->text.find("1520")) << score->text;
        const auto wins = shownWindow("/LadderDetail1/ActiveWin");
        ASSERT_TRUE(wins);
        std::string twoWins = clientText("ARENA_WIN_COUNT");
        twoWins.replace(twoWins.find("%d"), 2, "2");
        EXPECT_EQ(twoWins, wins->text);

        // The ladder's page, drawn into the dialog, shows the marked row's colour.
        const auto page = waitForWindow("RankDialog/Page", seconds(10));
        ASSERT_TRUE(page) << describeWindows();
        const int marked =
            waitForPagePixels("24-ranking", *page, 400, [](unsigned long p) { return near(p, 0x806020); });
        EXPECT_GE(marked, 400) << "no marked row on the ladder's page";
        expectShownTextsFit("the arena group and the ladder");
    }

    // Registering the arena group brings Ann's team invitation; accepted, the team panel shows
    // her team, and her trade question; yes opens her offer of a ring, herbs and 120 gold, and
    // agreeing ends the trade with her gold and goods in the player's.
    // The team's slots stand below the online gift: none over its button or its countdown.
    void expectTheTeamClearOfTheGift()
    {
        const auto time = waitForWindow("GameMainRoot/OnlineGift/labTime", seconds(10));
        const auto icon = shownWindow("GameMainRoot/OnlineGift/btIcon");
        ASSERT_TRUE(time && icon) << describeWindows();
        const std::vector<ShownWindow> slots = windowsNamed("TeamRoot/Slot");
        ASSERT_FALSE(slots.empty()) << describeWindows();
        for (const ShownWindow& slot : slots) {
            for (const ShownWindow& gift : {*time, *icon}) {
                EXPECT_TRUE(slot.bottom <= gift.top || slot.top >= gift.bottom || slot.right <= gift.left ||
                            slot.left >= gift.right)
                    << slot.name << " [" << slot.left << ", " << slot.top << ", " << slot.right << ", "
                    << slot.bottom << "] over " << gift.name << " [" << gift.left << ", " << gift.top << ", "
                    << gift.right << ", " << gift.bottom << "]";
            }
        }
    }
    void joinAnnsTeamAndTakeHerTrade()
    {
        clickShown("/DetailBack/btnRegister");
        ASSERT_TRUE(QorTest::waitFor([&] { return sentCount(402) == 1; }, seconds(10))) << describeWindows();
        const auto invitation = waitForWindow("NoticeMsg/btnMsg", seconds(10));
        ASSERT_TRUE(invitation) << describeWindows() << readFile(log());
        EXPECT_NE(std::string::npos, invitation->text.find("Ann")) << invitation->text;
        screenshot("25-invitation");
        expectShownTextsFit("the team invitation");
        clickShown("NoticeMsg/btnOK");
        ASSERT_TRUE(QorTest::waitFor([&] { return sent(241).isExist("1"); }, seconds(10)))
            << describeWindows();
        EXPECT_EQ(7002.0, sent(241).get("1").getDouble());
        EXPECT_TRUE(waitForWindow("TeamRoot/Slot3", seconds(10))) << describeWindows();
        const auto offer = waitForWindow("MessageBox/txtMessage", seconds(10));
        ASSERT_TRUE(offer) << describeWindows();
        EXPECT_NE(std::string::npos, offer->text.find(worldText("TRADE_ANN_OFFERS"))) << offer->text;
        clickShown("MessageBox/btnOK");

        ASSERT_TRUE(waitForWindow("TradeDialog/Buyer/labMoney", seconds(10),
                                  [](const ShownWindow& w) { return w.text == "120"; }))
            << describeWindows() << readFile(log());
        std::map<std::string, std::string> stacks; // partner's item -> stack shown
        for (const ShownWindow& w : windowsNamed("TradeDialog")) {
            for (const char* item : {"2001", "2002"}) {
                if (w.name.find("/ItemsCollection.") != std::string::npos &&
                    w.endsWith(std::string(".") + item + "/Stack")) {
                    stacks[item] = w.text;
                }
            }
        }
        EXPECT_EQ((std::map<std::string, std::string>{{"2001", ""}, {"2002", "7"}}), stacks)
            << describeWindows();
        screenshot("26-trade");
        expectShownTextsFit("the trade");
        clickShown("TradeDialog/chkAgree");
        ASSERT_TRUE(QorTest::waitFor([&] { return sentCount(619) == 1; }, seconds(10))) << describeWindows();
        EXPECT_TRUE(QorTest::waitFor([&] { return !shownWindow("GameMainRoot/TradeDialog"); }, seconds(10)))
            << describeWindows();
        expectGold("210");
        // Her goods lie in the bag: the ring, and the seven herbs with the five the bag held.
        std::map<std::string, std::string> bag; // item -> stack shown
        QorTest::waitFor(
            [&] {
                bag.clear();
                for (const ShownWindow& w : windowsNamed("InventoryDialog/")) {
                    for (const char* item : {"2001", "1005"}) {
                        if (w.endsWith(std::string(".") + item + "/Stack")) {
                            bag[item] = w.text;
                        }
                    }
                }
                return bag.size() == 2 && bag["1005"] == "12";
            },
            seconds(10));
        EXPECT_EQ((std::map<std::string, std::string>{{"2001", ""}, {"1005", "12"}}), bag)
            << describeWindows();
        screenshot("27-traded");
        expectShownTextsFit("the bag after the trade");
    }
};

} // namespace

// Aster's dealings with other players: her army's members, the auction house browsed, bid,
// bought and sold in, its guide read and a bid beyond her gold refused, her arena group and
// the season ladder, then Ann's team and trade; the HUD's gold follows each payment.
using EndToEndDealingsTour = InEachLanguage<EndToEndDealings>;
INSTANTIATE_TEST_SUITE_P(, EndToEndDealingsTour, kLanguages, languageName);

TEST_P(EndToEndDealingsTour, APlayerMeetsHerArmyTradesAtTheAuctionHouseAndJoinsATeamThatTrades)
{
    STEP(startToLoginScreen("demo-world.txt"));
    STEP(signOn());
    STEP(chooseRole(1, 5));
    STEP(enterCity("Aster"));
    STEP(readTheCityGuide());
    STEP(acceptCidAsAFriend());
    STEP(readTheArmysMembers());
    STEP(tradeAtTheAuctionHouse());
    STEP(readTheGuideAndBidBeyondTheGold());
    STEP(readTheArenaGroupAndTheLadder());
    STEP(joinAnnsTeamAndTakeHerTrade());
    STEP(expectTheTeamClearOfTheGift());
    STEP(closeKeepingTheSettings());
}

// -- The HUD's progression screens: the forge, the talent chart, activities and the online
// gift, the tavern --------------------------------------------------------------------------

namespace {

class EndToEndProgression : public EndToEnd {
protected:
    // The shown windows whose name has `part` and whose text has `text`.
    std::optional<ShownWindow> shownWith(const std::string& part, const std::string& text) const
    {
        for (const ShownWindow& w : windows()) {
            if (w.name.find(part) != std::string::npos && w.text.find(text) != std::string::npos) {
                return w;
            }
        }
        return std::nullopt;
    }
    // The HUD's gold, once it shows `amount`.
    ::testing::AssertionResult goldBecomes(const std::string& amount)
    {
        if (waitForWindow("/labGold", seconds(15),
                          [&](const ShownWindow& w) { return w.text.find(amount) != std::string::npos; })) {
            return ::testing::AssertionSuccess();
        }
        const auto gold = shownWindow("/labGold");
        return ::testing::AssertionFailure()
               << "the gold shows " << (gold ? gold->text : "nothing") << ", not " << amount;
    }

    // The HUD's forge button opens the forge with the world's recipes: the sword plan's Steel
    // Sword under the weapons, chosen first, with the plan, the ore and the herbs it takes and
    // its fee; the world's composites under the materials. OK forges it (86) for its fee.
    void forgeTheSwordPlan()
    {
        const auto button = shownWindow("/btForge");
        ASSERT_TRUE(button) << describeWindows();
        clickWindow(*button);
        const auto tree = waitForWindow("/Tab 1/ForgeTree", seconds(15),
                                        [](const ShownWindow& w) { return w.items.size() >= 4; });
        ASSERT_TRUE(tree) << describeWindows() << readFile(log());
        std::string rows;
        for (const std::string& row : tree->items) {
            rows += row + "\n";
        }
        for (const std::string& recipe :
             {worldText("ITEM_STEEL_SWORD"), worldText("ITEM_STEEL_BAR"), worldText("ITEM_JADE_CHARM")}) {
            EXPECT_NE(std::string::npos, rows.find(recipe)) << recipe << " is not in the tree:\n" << rows;
        }
        const auto name = waitForWindow(
            "/ForgeItemFrame/labItemName", seconds(10),
            [&, sword = worldText("ITEM_STEEL_SWORD")](const ShownWindow& w) { return w.text == sword; });
        ASSERT_TRUE(name) << describeWindows();
        // The plan itself, 12 of 5 ore and 5 of 2 herbs; a fee of 100.
        for (const auto& [label, text] :
             std::vector<std::pair<std::string, std::string>>{{"/labM1Number", "1/1"},
                                                              {"/labM2Number", "12/5"},
                                                              {"/labM3Number", "5/2"},
                                                              {"/labBoundMoney", "100"}}) {
            const auto shown = shownWindow(label);
            EXPECT_TRUE(shown && shown->text.find(text) != std::string::npos)
                << label << ": " << (shown ? shown->text : "not shown");
        }
        const auto ok = shownWindow("/ForgeItemFrame/btnOK");
        ASSERT_TRUE(ok && !ok->disabled) << describeWindows();
        ASSERT_TRUE(waitUntilDrawn("30-forge", *ok, seconds(20)));
        expectShownTextsFit("the forge");
        clickWindow(*ok);
        ASSERT_TRUE(QorTest::waitFor([&] { return sent(86).isExist("1"); }, seconds(15)))
            << describeWindows();
        EXPECT_EQ("item_1002.lua", sent(86).get("1").getString());
        EXPECT_TRUE(goldBecomes("400"));
        expectTheSwordForged();
    }

    // The bag's items by id with the stack each shows, once it has `count` of them.
    std::map<int, std::string> bagStacks(std::size_t count)
    {
        std::map<int, std::string> stacks;
        QorTest::waitFor(
            [&] {
                stacks.clear();
                for (const ShownWindow& w : windows()) {
                    const std::size_t at = w.name.find("InventoryDialog/");
                    const std::size_t item = w.name.find("/ItemsCollection.");
                    if (at == std::string::npos || item == std::string::npos || !w.endsWith("/Stack")) {
                        continue;
                    }
                    const std::string id = w.name.substr(0, w.name.size() - std::string("/Stack").size());
                    stacks[std::stoi(id.substr(id.rfind('.') + 1))] = w.text;
                }
                return stacks.size() == count;
            },
            seconds(10));
        return stacks;
    }

    // What the forge made lies in the bag, and what it took is gone from it: the Steel Sword
    // (1010) beside the iron sword, five of the twelve ores and two of the five herbs used, the
    // plan used up.
    void expectTheSwordForged()
    {
        const auto bag = shownWindow("/btInventory");
        ASSERT_TRUE(bag) << describeWindows();
        clickWindow(*bag);
        const std::map<int, std::string> expected{{1001, "7"}, {1003, ""}, {1004, ""},
                                                  {1005, "3"}, {1006, ""}, {1010, ""}};
        EXPECT_EQ(expected, bagStacks(expected.size())) << describeWindows();
        screenshot("30-forged");
        // The iron sword as it stands before its upgrade.
        expectTheSwordsTooltip(worldText("ITEM_IRON_SWORD"), "12", "30-sword-tooltip");
        putAway(*bag, "GameMainRoot/InventoryDialog");
    }

    // The bag's iron sword (1003) under the mouse: its tooltip names it `name` on its first
    // line and gives its attack, `attack`, as the world has the sword. The mouse goes away after.
    void expectTheSwordsTooltip(const std::string& name, const std::string& attack, const std::string& screen)
    {
        std::optional<ShownWindow> sword;
        ASSERT_TRUE(QorTest::waitFor(
            [&] {
                sword.reset();
                for (const ShownWindow& w : windows()) {
                    if (w.name.find("InventoryDialog/") != std::string::npos &&
                        w.name.find("/ItemsCollection.") != std::string::npos && w.endsWith(".1003")) {
                        sword = w;
                    }
                }
                return sword.has_value();
            },
            seconds(10)))
            << describeWindows();
        input->moveTo(sword->centreX(), sword->centreY());
        const std::string stat = worldText("STAT_ATTACK") + " " + attack;
        const auto tip = waitForWindow("ItemTooltip/Left", seconds(10), [&](const ShownWindow& w) {
            return firstLine(w.text) == name && w.text.find(stat) != std::string::npos;
        });
        const auto shown = shownWindow("ItemTooltip/Left");
        EXPECT_TRUE(tip) << "the sword's tooltip reads \"" << (shown ? shown->text : "nothing") << "\", not "
                         << name << " with " << stat;
        screenshot(screen);
        input->moveTo(width() / 2, height() / 2);
        EXPECT_TRUE(QorTest::waitFor([&] { return !shownWindow("ItemTooltip/Left"); }, seconds(10)))
            << describeWindows();
    }

    // After the upgrade the bag shows the sword as the world has it now: its tooltip names it
    // with its "+1" and gives the attack the upgrade added.
    void readTheUpgradedSwordInTheBag()
    {
        const auto bag = shownWindow("/btInventory");
        ASSERT_TRUE(bag) << describeWindows();
        clickWindow(*bag);
        ASSERT_TRUE(waitForWindow("GameMainRoot/InventoryDialog", seconds(10))) << describeWindows();
        expectTheSwordsTooltip(worldText("ITEM_IRON_SWORD") + " +1", "16", "31-upgraded-sword-tooltip");
        putAway(*bag, "GameMainRoot/InventoryDialog");
    }

    // The forge's upgrade tab, the bag chosen: its equipment listed; the iron sword chosen
    // asks what its upgrade takes (88) and shows the world's answer; Upgrade (87) pays 150
    // and the panel offers the next step. The forge's button puts it away again.
    void upgradeTheIronSword()
    {
        const auto tab = shownWith("btnTab 2", "");
        ASSERT_TRUE(tab) << describeWindows();
        clickWindow(*tab);
        const auto bag = waitForWindow("/Tab 2/btnBag", seconds(10));
        ASSERT_TRUE(bag) << describeWindows();
        clickWindow(*bag);
        // The bag's three pieces of equipment.
        std::optional<ShownWindow> sword;
        const std::string ironSword = worldText("ITEM_IRON_SWORD");
        const std::string boots = worldText("ITEM_LEATHER_BOOTS");
        const std::string ring = worldText("ITEM_JADE_RING");
        ASSERT_TRUE(QorTest::waitFor(
            [&] {
                sword = shownWith("/lstItems/", ironSword);
                return sword && shownWith("/lstItems/", boots) && shownWith("/lstItems/", ring);
            },
            seconds(10)))
            << describeWindows();
        // The list's rows run on past its right edge: the row is clicked where the list shows it.
        const auto list = shownWindow("/UpgradeListFrame/lstItems");
        ASSERT_TRUE(list) << describeWindows();
        input->click((sword->left + std::min(sword->right, list->right)) / 2, sword->centreY());
        ASSERT_TRUE(QorTest::waitFor([&] { return sent(88).isExist("1"); }, seconds(15)))
            << describeWindows();
        EXPECT_EQ(1003.0, sent(88).get("1").getDouble());
        const auto next = waitForWindow("/UpgradeItemFrame/labUpgradeName", seconds(15),
                                        [&](const ShownWindow& w) { return w.text == ironSword + " +1"; });
        ASSERT_TRUE(next) << describeWindows();
        const auto chance = shownWindow("/UpgradeItemFrame/labPerValue");
        const auto cost = shownWindow("/UpgradeItemFrame/labCostValue");
        ASSERT_TRUE(chance && cost) << describeWindows();
        EXPECT_EQ("80%", chance->text);
        const auto title = shownWindow("/UpgradeItemFrame/labUpTitle");
        std::string level = clientText("UI_FORGE_UPGRADE_LEVEL");
        level.replace(level.find("%s"), 2, "1");
        EXPECT_TRUE(title && title->text == level) << describeWindows();
        EXPECT_EQ("150", cost->text);
        const auto upgrade = shownWindow("/UpgradeItemFrame/btnUpgrade");
        ASSERT_TRUE(upgrade && !upgrade->disabled) << describeWindows();
        ASSERT_TRUE(waitUntilDrawn("31-forge-upgrade", *upgrade, seconds(20)));
        expectShownTextsFit("the forge's upgrade");
        clickWindow(*upgrade);
        ASSERT_TRUE(QorTest::waitFor([&] { return sent(87).isExist("1"); }, seconds(15)))
            << describeWindows();
        EXPECT_EQ(1003.0, sent(87).get("1").getDouble());
        EXPECT_EQ(0.0, sent(87).get("4").getDouble());
        EXPECT_TRUE(waitForWindow("/UpgradeItemFrame/labUpgradeName", seconds(15), [&](const ShownWindow& w) {
            return w.text == ironSword + " +2";
        })) << describeWindows();
        EXPECT_TRUE(goldBecomes("250"));
        expectTheNextUpgradeAsTheSwordStands();
        const auto button = shownWindow("/btForge");
        ASSERT_TRUE(button) << describeWindows();
        clickWindow(*button);
        EXPECT_TRUE(QorTest::waitFor([&] { return !shownWindow("ForgeDialog/Page"); }, seconds(10)))
            << describeWindows();
    }

    // The sword upgraded is one better everywhere: the upgrade tab's list names it "+1"; the
    // panel offers the next upgrade at its own price, 300 at a chance of 60; that price the
    // 250 left do not cover, so the forge refuses it with the reason over the screen, and the
    // gold and the sword stay as they were.
    void expectTheNextUpgradeAsTheSwordStands()
    {
        std::optional<ShownWindow> sword;
        const std::string ironSword = worldText("ITEM_IRON_SWORD");
        ASSERT_TRUE(QorTest::waitFor(
            [&] {
                sword = shownWith("/lstItems/", ironSword + " +1");
                return sword.has_value();
            },
            seconds(10)))
            << describeWindows();
        // The list was made again: the sword is chosen again, as a player does.
        const auto list = shownWindow("/UpgradeListFrame/lstItems");
        ASSERT_TRUE(list) << describeWindows();
        const std::size_t asked = sentCount(88);
        input->click((sword->left + std::min(sword->right, list->right)) / 2, sword->centreY());
        ASSERT_TRUE(QorTest::waitFor([&] { return sentCount(88) > asked; }, seconds(15)))
            << describeWindows();
        const auto chance = waitForWindow("/UpgradeItemFrame/labPerValue", seconds(10),
                                          [](const ShownWindow& w) { return w.text == "60%"; });
        const auto cost = shownWindow("/UpgradeItemFrame/labCostValue");
        EXPECT_TRUE(chance && cost && cost->text == "300") << describeWindows();
        const auto upgrade = waitForWindow("/UpgradeItemFrame/btnUpgrade", seconds(10),
                                           [](const ShownWindow& w) { return !w.disabled; });
        ASSERT_TRUE(upgrade) << describeWindows();
        const std::size_t upgrades = sentCount(87);
        clickWindow(*upgrade);
        ASSERT_TRUE(QorTest::waitFor([&] { return sentCount(87) > upgrades; }, seconds(15)))
            << describeWindows();
        std::string refusal = worldText("REFUSED_UPGRADE_GOLD");
        refusal.replace(refusal.find("${=COST}"), 8, "300");
        EXPECT_TRUE(QorTest::waitFor([&] { return windowSaying(refusal).has_value(); }, seconds(10)))
            << describeWindows();
        screenshot("31-upgrade-refused");
        // Whatever the world answered, a payment that should not come among it.
        ASSERT_NO_FATAL_FAILURE(waitForTheWorldsAnswersHandled());
        EXPECT_TRUE(goldBecomes("250"));
        EXPECT_TRUE(shownWith("/lstItems/", ironSword + " +1")) << describeWindows();
        EXPECT_FALSE(shownWith("/lstItems/", ironSword + " +2")) << describeWindows();
        EXPECT_TRUE(waitForWindow("/UpgradeItemFrame/labUpgradeName", seconds(10), [&](const ShownWindow& w) {
            return w.text == ironSword + " +2";
        })) << describeWindows();
    }

    // The HUD's talent button opens the character dialog's star chart for the first
    // character, whose learned stars (A0, A1, A5) are lit and whose two points left make
    // every star right after them blink, and no other.
    void readTheTalentChart()
    {
        const auto button = shownWindow("/btCosmos");
        ASSERT_TRUE(button) << describeWindows();
        clickWindow(*button);
        const std::set<std::string> learnable{"A2", "A3",  "A4",  "A6",  "A7",  "A8",
                                              "A9", "B01", "B02", "B03", "B13", "B17"};
        // The chart shows the stars near its frame; of those, each learnable one blinks and
        // no other does.
        std::set<std::string> shown;
        std::set<std::string> blinking;
        const auto expected = [&] {
            std::set<std::string> both;
            std::set_intersection(shown.begin(), shown.end(), learnable.begin(), learnable.end(),
                                  std::inserter(both, both.begin()));
            return both;
        };
        QorTest::waitFor(
            [&] {
                starsShown(shown, blinking);
                return shown.count("A0") && blinking == expected();
            },
            seconds(20));
        EXPECT_EQ(expected(), blinking) << describeWindows();
        // The root and the ring around it are shown; the learned ones among them do not blink.
        for (const char* star : {"A0", "A1", "A2", "A5", "A9"}) {
            EXPECT_EQ(1u, shown.count(star)) << star << "\n" << describeWindows();
        }
        // The chart is centred in its frame: the root star stands in the frame's middle.
        const auto chart = shownWindow("/tabSkill/CosmosFrame");
        const auto root = shownWith("TalentsCollection.A0", "");
        ASSERT_TRUE(chart && root) << describeWindows();
        EXPECT_TRUE(root->left <= chart->centreX() && chart->centreX() <= root->right &&
                    root->top <= chart->centreY() && chart->centreY() <= root->bottom)
            << "the root star at [" << root->left << ", " << root->top << ", " << root->right << ", "
            << root->bottom << "], the frame's middle at (" << chart->centreX() << ", " << chart->centreY()
            << ")";
        // The blinking stars never hold still: the picture is taken once the chart covers the
        // city behind it.
        const int area = (chart->right - chart->left) * (chart->bottom - chart->top);
        int ground = area;
        EXPECT_TRUE(QorTest::waitFor(
            [&] {
                ground = count(screenshot("32-talents"), chart->left, chart->top, chart->right, chart->bottom,
                               isGreenGround);
                return ground < area / 10;
            },
            seconds(20)))
            << ground << " pixels of ground in the chart";
        expectShownTextsFit("the talent chart");
        clickWindow(*button);
        EXPECT_TRUE(QorTest::waitFor([&] { return !shownWindow("/tabSkill/CosmosFrame"); }, seconds(10)))
            << describeWindows();
    }

    // The stars the chart shows near its frame, and those of them that blink.
    void starsShown(std::set<std::string>& shown, std::set<std::string>& blinking) const
    {
        const std::string prefix = "TalentsCollection.";
        shown.clear();
        blinking.clear();
        for (const ShownWindow& w : windows()) {
            const std::size_t at = w.name.rfind(prefix);
            if (at == std::string::npos) {
                continue;
            }
            const std::string star = w.name.substr(at + prefix.size());
            if (star.find('/') == std::string::npos) {
                shown.insert(star);
            } else if (w.endsWith("/Blink")) {
                blinking.insert(star.substr(0, star.find('/')));
            }
        }
    }

    // A star right after the root, chosen on the first character's chart (205): the world
    // takes it as an open choice, so it stops blinking, the stars after it blink for the point
    // left, and OK shows; OK, confirmed (208), keeps it: OK goes, the point left stays, and
    // the chart is as it was with the star learned.
    void learnAStar()
    {
        const auto button = shownWindow("/btCosmos");
        ASSERT_TRUE(button) << describeWindows();
        clickWindow(*button);
        // The ring around the root and the stars that follow each of its learnable stars.
        const std::map<std::string, std::set<std::string>> following{{"A2", {"B04", "B14"}},
                                                                     {"A3", {"B07", "B15"}},
                                                                     {"A4", {"B10", "B16"}},
                                                                     {"A6", {"B05", "B06", "B18"}},
                                                                     {"A7", {"B08", "B09", "B19"}},
                                                                     {"A8", {"B11", "B20"}},
                                                                     {"A9", {"B12"}}};
        // The chart is larger than its frame: the star clicked is one the frame shows whole.
        std::optional<ShownWindow> star;
        std::string name;
        QorTest::waitFor(
            [&] {
                const auto frame = shownWindow("/tabSkill/CosmosFrame");
                for (const auto& entry : following) {
                    const auto highlight = shownWindow("TalentsCollection." + entry.first + "/Highlight");
                    if (frame && highlight && frame->left <= highlight->left &&
                        highlight->right <= frame->right && frame->top <= highlight->top &&
                        highlight->bottom <= frame->bottom) {
                        star = highlight;
                        name = entry.first;
                        return true;
                    }
                }
                return false;
            },
            seconds(20));
        ASSERT_TRUE(star) << describeWindows();
        // The star blinks and never holds still: it is clicked once the chart covers the city.
        const auto chart = shownWindow("/tabSkill/CosmosFrame");
        ASSERT_TRUE(chart) << describeWindows();
        const int area = (chart->right - chart->left) * (chart->bottom - chart->top);
        ASSERT_TRUE(QorTest::waitFor(
            [&] {
                return count(screenshot("32-talent-to-learn"), chart->left, chart->top, chart->right,
                             chart->bottom, isGreenGround) < area / 10;
            },
            seconds(20)))
            << "the chart does not cover the city";
        clickWindow(*star);
        ASSERT_TRUE(QorTest::waitFor([&] { return sent(205).isExist("2"); }, seconds(15)))
            << name << "\n"
            << describeWindows();
        EXPECT_EQ(name, sent(205).get("2").getString());
        EXPECT_EQ(101.0, sent(205).get("1").getDouble());
        // Ayla's learnable stars with the star learned and a point left.
        std::set<std::string> learnable{"A2", "A3",  "A4",  "A6",  "A7",  "A8",
                                        "A9", "B01", "B02", "B03", "B13", "B17"};
        learnable.erase(name);
        learnable.insert(following.at(name).begin(), following.at(name).end());
        std::set<std::string> shown;
        std::set<std::string> blinking;
        const std::string pointLeft = clientText("UI_NOW_TALENT_POINT") + "1";
        const auto asLearned = [&] {
            starsShown(shown, blinking);
            std::set<std::string> expected;
            std::set_intersection(shown.begin(), shown.end(), learnable.begin(), learnable.end(),
                                  std::inserter(expected, expected.begin()));
            const auto points = shownWindow("/tabSkill/labNowTalentPoint");
            return shown.count(name) && blinking == expected && points && points->text == pointLeft;
        };
        ASSERT_TRUE(QorTest::waitFor(
            [&] {
                return asLearned() && shownWindow("/tabSkill/btnOK") && shownWindow("/tabSkill/btnCancel");
            },
            seconds(15)))
            << testing::PrintToString(blinking) << " blinking of " << testing::PrintToString(shown) << "\n"
            << describeWindows();
        const auto ok = shownWindow("/tabSkill/btnOK");
        ASSERT_TRUE(ok);
        ASSERT_TRUE(waitUntilDrawn("32-talent-chosen", *ok, seconds(20)));
        clickWindow(*ok);
        const auto question = waitForWindow("MessageBox/txtMessage", seconds(10));
        ASSERT_TRUE(question) << describeWindows();
        EXPECT_NE(std::string::npos, question->text.find(clientText("UI_TALENT_MSG_CONTENT")))
            << question->text;
        const auto yes = shownWindow("MessageBox/btnOK");
        ASSERT_TRUE(yes) << describeWindows();
        clickWindow(*yes);
        ASSERT_TRUE(QorTest::waitFor([&] { return sent(208).isExist("2"); }, seconds(15)))
            << describeWindows();
        EXPECT_EQ(101.0, sent(208).get("1").getDouble());
        EXPECT_EQ(1.0, sent(208).get("2").getDouble());
        EXPECT_TRUE(QorTest::waitFor(
            [&] {
                return asLearned() && !shownWindow("/tabSkill/btnOK") &&
                       !shownWindow("/tabSkill/btnCancel") && !shownWindow("MessageBox/btnOK");
            },
            seconds(15)))
            << testing::PrintToString(blinking) << " blinking of " << testing::PrintToString(shown) << "\n"
            << describeWindows();
        screenshot("32-talent-learned");
        // The dialog lost the front to the question: the HUD's button first brings it back to the
        // front, and the next click puts it away.
        for (int click = 0; click < 2 && shownWindow("/tabSkill/CosmosFrame"); ++click) {
            clickWindow(*button);
            ASSERT_NO_FATAL_FAILURE(waitForTheWorldsAnswersHandled());
        }
        EXPECT_FALSE(shownWindow("/tabSkill/CosmosFrame")) << describeWindows();
    }

    // The card set goes to the world (210: the first row, "Always"), which sends the row back;
    // the row then reads the new condition, no longer the health below 35%.
    void expectTheFirstRowToReadAlways()
    {
        ASSERT_TRUE(QorTest::waitFor([&] { return sent(210).isExist("3"); }, seconds(10)))
            << describeWindows();
        EXPECT_EQ(1.0, sent(210).get("2").getDouble());
        EXPECT_EQ("C_Always", sent(210).get("3").getString());
        const auto row = waitForWindow("Tactics1TacticsItem/btCondition/Text", seconds(10),
                                       [&, always = worldText("CARD_ALWAYS_LOGIC")](const ShownWindow& w) {
                                           return w.text.find(always) != std::string::npos;
                                       });
        ASSERT_TRUE(row) << describeWindows();
        EXPECT_EQ(std::string::npos, row->text.find("35")) << row->text;
        screenshot("39-row-always");
        expectShownTextsFit("the tactics after a card set");
    }

    // The tactics tab's first row: its condition opens the card setting; the card area there
    // opens the choice of every condition card the role owns, a tab per class ("Range" before
    // "State"); a card of the second tab chosen shows in the setting.
    void chooseAConditionCard()
    {
        const auto button = shownWindow("/btTactics");
        ASSERT_TRUE(button) << describeWindows();
        clickWindow(*button);
        const auto condition = waitForWindow("Tactics1TacticsItem/btCondition", seconds(10));
        ASSERT_TRUE(condition) << describeWindows();
        ASSERT_TRUE(waitUntilDrawn("37-tactics", *condition, seconds(20)));
        clickWindow(*condition);
        const auto area = waitForWindow("CardEdit/LeftFrame/Info", seconds(10));
        ASSERT_TRUE(area) << describeWindows() << readFile(log());
        clickWindow(*area);
        // The cards of the shown tab, by their buttons' names.
        const auto cardsShown = [&] {
            std::vector<std::string> cards;
            for (const ShownWindow& w : windows()) {
                // The buttons carry their full names with dots for slashes.
                if (w.name.find("CardContainer") != std::string::npos && w.type == "Skined/ImageButton") {
                    cards.push_back(w.name.substr(w.name.rfind('.') + 1));
                }
            }
            return cards;
        };
        std::vector<std::string> tabs;
        ASSERT_TRUE(QorTest::waitFor(
            [&] {
                tabs.clear();
                for (const ShownWindow& w : windows()) {
                    if (w.name.find("CardSelectTacticsTab") != std::string::npos &&
                        w.name.find("__auto_btn") != std::string::npos) {
                        tabs.push_back(w.text);
                    }
                }
                return tabs.size() == 2 && cardsShown().size() == 1;
            },
            seconds(10)))
            << testing::PrintToString(tabs) << "\n"
            << describeWindows();
        std::optional<ShownWindow> tab;
        for (const ShownWindow& w : windows()) {
            if (w.name.find("CardSelectTacticsTab") != std::string::npos &&
                w.name.find("__auto_btn") != std::string::npos && w.text == tabs[1]) {
                tab = w;
            }
        }
        ASSERT_TRUE(tab) << describeWindows();
        ASSERT_TRUE(waitUntilDrawn("38-card-choice", *tab, seconds(20)));
        expectShownTextsFit("the card choice");
        clickWindow(*tab);
        ASSERT_TRUE(QorTest::waitFor([&] { return cardsShown().size() == 2; }, seconds(10)))
            << testing::PrintToString(cardsShown()) << "\n"
            << describeWindows();
        const auto card = shownWith("CardContainer.Card_2_0", "");
        ASSERT_TRUE(card) << describeWindows();
        clickWindow(*card);
        // The setting shows the chosen card and what it says.
        EXPECT_TRUE(waitForWindow(".Set.Card_C_Always", seconds(10))) << describeWindows();
        EXPECT_TRUE(waitForWindow("CardEdit/RightFrame/Info", seconds(10),
                                  [&, always = worldText("CARD_ALWAYS")](const ShownWindow& w) {
                                      return w.text.find(always) != std::string::npos;
                                  }))
            << describeWindows();
        EXPECT_TRUE(QorTest::waitFor([&] { return cardsShown().empty(); }, seconds(10))) << describeWindows();
        screenshot("39-card-chosen");
        expectShownTextsFit("the card setting");
        const auto close = shownWindow("CardEdit/btnClose");
        ASSERT_TRUE(close) << describeWindows();
        clickWindow(*close);
        ASSERT_TRUE(QorTest::waitFor([&] { return !shownWindow("CardEdit/LeftFrame/Info"); }, seconds(10)))
            << describeWindows();
        expectTheFirstRowToReadAlways();
        // The character dialog lost the front to the setting: the HUD's button first brings it
        // back to the front, and the next click puts it away.
        for (int click = 0; click < 2 && shownWindow("/tabAI/spTactics"); ++click) {
            clickWindow(*button);
            ASSERT_NO_FATAL_FAILURE(waitForTheWorldsAnswersHandled());
        }
        EXPECT_FALSE(shownWindow("/tabAI/spTactics")) << describeWindows();
    }

    // A star chosen on the first character's chart and the choice cancelled (208 "2" = 0):
    // the world sends the character as it now stands, its point back, and with it the row the
    // player set before: the first row still reads "Always".
    void chooseAStarAndCancelIt()
    {
        const auto button = shownWindow("/btCosmos");
        ASSERT_TRUE(button) << describeWindows();
        clickWindow(*button);
        std::set<std::string> shown;
        std::set<std::string> blinking;
        std::optional<ShownWindow> star;
        // A blinking star the frame shows whole: one the character may still learn.
        ASSERT_TRUE(QorTest::waitFor(
            [&] {
                starsShown(shown, blinking);
                const auto frame = shownWindow("/tabSkill/CosmosFrame");
                for (const std::string& name : blinking) {
                    const auto highlight = shownWindow("TalentsCollection." + name + "/Highlight");
                    if (frame && highlight && frame->left <= highlight->left &&
                        highlight->right <= frame->right && frame->top <= highlight->top &&
                        highlight->bottom <= frame->bottom) {
                        star = highlight;
                        return true;
                    }
                }
                return false;
            },
            seconds(20)))
            << testing::PrintToString(blinking) << "\n"
            << describeWindows();
        const auto chart = shownWindow("/tabSkill/CosmosFrame");
        ASSERT_TRUE(chart) << describeWindows();
        const int area = (chart->right - chart->left) * (chart->bottom - chart->top);
        ASSERT_TRUE(QorTest::waitFor(
            [&] {
                return count(screenshot("40-talent-to-cancel"), chart->left, chart->top, chart->right,
                             chart->bottom, isGreenGround) < area / 10;
            },
            seconds(20)))
            << "the chart does not cover the city";
        const std::size_t chosen = sentCount(205);
        clickWindow(*star);
        ASSERT_TRUE(QorTest::waitFor([&] { return sentCount(205) > chosen; }, seconds(15)))
            << describeWindows();
        const auto cancel = waitForWindow("/tabSkill/btnCancel", seconds(15));
        ASSERT_TRUE(cancel) << describeWindows();
        ASSERT_TRUE(waitUntilDrawn("40-talent-chosen", *cancel, seconds(20)));
        const std::size_t answered = sentCount(208);
        clickWindow(*cancel);
        ASSERT_TRUE(QorTest::waitFor([&] { return sentCount(208) > answered; }, seconds(15)))
            << describeWindows();
        EXPECT_EQ(0.0, sent(208).get("2").getDouble());
        EXPECT_TRUE(waitForWindow("/tabSkill/labNowTalentPoint", seconds(15),
                                  [&, one = clientText("UI_NOW_TALENT_POINT") + "1"](const ShownWindow& w) {
                                      return w.text == one;
                                  }))
            << describeWindows();
        EXPECT_TRUE(QorTest::waitFor([&] { return !shownWindow("/tabSkill/btnCancel"); }, seconds(15)))
            << describeWindows();
        // The tactics tab: the row set before the cancel is as the player set it.
        const auto tactics = shownWindow("/btTactics");
        ASSERT_TRUE(tactics) << describeWindows();
        clickWindow(*tactics);
        const auto row = waitForWindow("Tactics1TacticsItem/btCondition/Text", seconds(10),
                                       [&, always = worldText("CARD_ALWAYS_LOGIC")](const ShownWindow& w) {
                                           return w.text.find(always) != std::string::npos;
                                       });
        EXPECT_TRUE(row) << describeWindows();
        screenshot("40-row-kept");
        for (int click = 0; click < 2 && shownWindow("/tabAI/spTactics"); ++click) {
            clickWindow(*tactics);
            ASSERT_NO_FATAL_FAILURE(waitForTheWorldsAnswersHandled());
        }
        EXPECT_FALSE(shownWindow("/tabAI/spTactics")) << describeWindows();
    }

    // The mini map's activity button opens the day's activities as the world lists them
    // (760): the goals done first, then the open ones, the past one last; the points of the
    // day and the week; daily reward 1 to claim, reward 2 at 60 points. Claiming reward 1
    // (762) brings its 100 gold.
    void claimTheDailyReward()
    {
        const auto button = shownWindow("MiniMap/btActive");
        ASSERT_TRUE(button) << describeWindows();
        clickWindow(*button);
        const auto goals = waitForWindow("ActiveRoot/ActiveList/listTodayActive", seconds(15),
                                         [](const ShownWindow& w) { return w.items.size() == 4; });
        ASSERT_TRUE(goals) << describeWindows() << readFile(log());
        ASSERT_EQ(1u, sentCount(760));
        const std::vector<std::string> order{worldText("GOAL_BATTLE"), worldText("GOAL_FORGE"),
                                             worldText("GOAL_CHAT"), worldText("GOAL_LOGIN")};
        for (std::size_t i = 0; i < order.size(); ++i) {
            EXPECT_NE(std::string::npos, goals->items[i].find(order[i])) << i << ": " << goals->items[i];
        }
        const auto today = shownWindow("ActiveRoot/TodayActive/labTodayActiveNumber");
        const auto week = shownWindow("ActiveRoot/FrameWeekActive/labWeekActiveNumber");
        ASSERT_TRUE(today && week) << describeWindows();
        EXPECT_EQ("30 / 100", today->text);
        EXPECT_EQ("150 / 600", week->text);
        const auto later = shownWindow("2Reward/Text");
        ASSERT_TRUE(later) << describeWindows();
        EXPECT_NE(std::string::npos, later->text.find("60")) << later->text;
        const auto claim = shownWindow("1Reward/Btn");
        ASSERT_TRUE(claim && !claim->disabled) << describeWindows();
        ASSERT_TRUE(waitUntilDrawn("33-activities", *claim, seconds(20)));
        expectShownTextsFit("the activities");
        clickWindow(*claim);
        ASSERT_TRUE(QorTest::waitFor([&] { return sent(762).isExist("1"); }, seconds(15)))
            << describeWindows();
        EXPECT_EQ(1.0, sent(762).get("1").getDouble());
        EXPECT_TRUE(goldBecomes("350"));
        EXPECT_TRUE(waitForWindow("1Reward/Btn", seconds(10), [](const ShownWindow& w) {
            return w.disabled;
        })) << describeWindows();
        clickWindow(*button);
        EXPECT_TRUE(QorTest::waitFor([&] { return !shownWindow("ActiveRoot/ActiveList"); }, seconds(10)))
            << describeWindows();
    }

    // The HUD's online gift counts down the world's 1:02:05 to the next gift; its icon
    // claims it (191): 50 gold, and the next gift half an hour away. The tour reaches the gift
    // a few minutes after its arrival, later on a loaded machine: the countdown is read for
    // what it says, not for the hour it shows.
    void claimTheOnlineGift()
    {
        // The seconds a " HH:MM:SS " countdown shows, or -1 for another text.
        const auto secondsShown = [](const std::string& text) {
            int h = 0;
            int m = 0;
            int s = 0;
            char end = 0;
            return std::sscanf(text.c_str(), " %2d:%2d:%2d%c", &h, &m, &s, &end) == 4 && end == ' '
                       ? (h * 60 + m) * 60 + s
                       : -1;
        };
        const auto time = waitForWindow("GameMainRoot/OnlineGift/labTime", seconds(15),
                                        [&](const ShownWindow& w) { return secondsShown(w.text) > 1800; });
        ASSERT_TRUE(time) << describeWindows();
        EXPECT_LT(secondsShown(time->text), 3726) << time->text;
        const auto icon = shownWindow("GameMainRoot/OnlineGift/btIcon");
        ASSERT_TRUE(icon) << describeWindows();
        clickWindow(*icon);
        ASSERT_TRUE(QorTest::waitFor([&] { return sentCount(191) > 0; }, seconds(15))) << describeWindows();
        EXPECT_TRUE(goldBecomes("400"));
        const auto next =
            waitForWindow("GameMainRoot/OnlineGift/labTime", seconds(15), [&](const ShownWindow& w) {
                const int left = secondsShown(w.text);
                return left > 0 && left <= 1800;
            });
        ASSERT_TRUE(next) << describeWindows();
        EXPECT_GT(secondsShown(next->text), 1800 - 60) << next->text;
        screenshot("34-online-gift");
        expectShownTextsFit("the online gift");
    }

    // The keeper's "Visit the tavern" opens the tavern with the world's three candidates
    // and their costs; hiring the second (661) takes its 250 gold and shows who came; OK
    // keeps the hero.
    void hireAtTheTavern()
    {
        // The keeper's state panel, shown by the click on the keeper, leaves the online gift in
        // view.
        const auto state = shownWith("/CharState/Info/labName", worldText("KEEPER"));
        const auto gift = shownWindow("GameMainRoot/OnlineGift");
        ASSERT_TRUE(state && gift) << describeWindows();
        const auto panel = shownWindow(state->name.substr(0, state->name.find("/Info/labName")));
        ASSERT_TRUE(panel) << describeWindows();
        EXPECT_TRUE(gift->right <= panel->left || panel->right <= gift->left || gift->bottom <= panel->top ||
                    panel->bottom <= gift->top)
            << "the gift [" << gift->left << ", " << gift->top << ", " << gift->right << ", " << gift->bottom
            << "] under the state panel [" << panel->left << ", " << panel->top << ", " << panel->right
            << ", " << panel->bottom << "]";
        const auto tavern = keeperChoice(keeperChoiceText(2));
        ASSERT_TRUE(tavern) << describeWindows();
        clickWindow(*tavern);
        ASSERT_TRUE(QorTest::waitFor([&] { return sent(92).isExist("Cmd"); }, seconds(15)))
            << describeWindows();
        EXPECT_EQ("tavern", sent(92).get("Cmd").getString());
        const auto cost = waitForWindow("Tavern/TavernFrame/Char1/labHireCost1", seconds(15),
                                        [](const ShownWindow& w) { return !w.text.empty(); });
        ASSERT_TRUE(cost) << describeWindows() << readFile(log());
        EXPECT_EQ(worldText("TAVERN_COST_120"), cost->text);
        const auto second = shownWindow("Tavern/TavernFrame/Char2/labHireCost2");
        const auto third = shownWindow("Tavern/TavernFrame/Char3/labHireCost3");
        ASSERT_TRUE(second && third) << describeWindows();
        EXPECT_EQ(worldText("TAVERN_COST_250"), second->text);
        EXPECT_EQ(worldText("TAVERN_COST_400"), third->text);
        const auto hire = shownWindow("Tavern/TavernFrame/buttonOK2");
        ASSERT_TRUE(hire) << describeWindows();
        ASSERT_TRUE(waitUntilDrawn("35-tavern", *hire, seconds(20)));
        expectShownTextsFit("the tavern");
        clickWindow(*hire);
        ASSERT_TRUE(QorTest::waitFor([&] { return sent(661).isExist("1"); }, seconds(15)))
            << describeWindows();
        EXPECT_EQ(2.0, sent(661).get("1").getDouble());
        const auto name = waitForWindow("Tavern/CharFrame/CharStatusFrame/CharStatus/labName", seconds(15),
                                        [](const ShownWindow& w) { return !w.text.empty(); });
        ASSERT_TRUE(name) << describeWindows();
        EXPECT_EQ("Tamsin", name->text);
        EXPECT_TRUE(goldBecomes("150"));
        const auto rank = shownWindow("Tavern/CharFrame/labVentureRank");
        ASSERT_TRUE(rank) << describeWindows();
        EXPECT_FALSE(rank->text.empty());
        // The hired hero's portrait, drawn long after the city loaded, shows the figure.
        const auto figure = shownWindow("Tavern/CharFrame/CharStatusFrame/imgChar");
        ASSERT_TRUE(figure) << describeWindows();
        int figurePixels = 0;
        EXPECT_TRUE(QorTest::waitFor(
            [&] {
                const std::vector<unsigned long> pixels = screenshot("36-tavern-hired");
                figurePixels =
                    rigPixels(pixels, width(), figure->left, figure->top, figure->right, figure->bottom);
                return figurePixels > 100;
            },
            seconds(15)))
            << "pixels of the hired hero's portrait: " << figurePixels;
        expectShownTextsFit("the hired hero");
        const auto keep = shownWindow("Tavern/CharFrame/CharStatusFrame/btnOK");
        ASSERT_TRUE(keep) << describeWindows();
        clickWindow(*keep);
        EXPECT_TRUE(QorTest::waitFor([&] { return !shownWindow("Tavern/CharFrame"); }, seconds(10)))
            << describeWindows();
        EXPECT_EQ(0u, sentCount(664));
    }
};

} // namespace

// Aster's progression through the HUD: the forge's recipe forged and an upgrade bought, the
// talent chart with learned and learnable stars, the day's activities with a reward claimed,
// the online gift claimed, and a hero hired at the tavern; the gold follows each.
using EndToEndProgressionTour = InEachLanguage<EndToEndProgression>;
INSTANTIATE_TEST_SUITE_P(, EndToEndProgressionTour, kLanguages, languageName);

TEST_P(EndToEndProgressionTour, APlayerForgesReadsTheStarsClaimsRewardsAndHiresAHero)
{
    STEP(startToLoginScreen("demo-world.txt"));
    STEP(signOn());
    STEP(chooseRole(1, 5));
    STEP(enterCity("Aster"));
    STEP(readTheCityGuide());
    STEP(forgeTheSwordPlan());
    STEP(upgradeTheIronSword());
    STEP(readTheUpgradedSwordInTheBag());
    STEP(readTheTalentChart());
    STEP(learnAStar());
    STEP(chooseAConditionCard());
    STEP(chooseAStarAndCancelIt());
    STEP(claimTheDailyReward());
    STEP(claimTheOnlineGift());
    STEP(talkToTheKeeper());
    STEP(hireAtTheTavern());
    STEP(closeKeepingTheSettings());
}

// Brin's battle: joined as a role other than the one the battle was described for, the
// player still fights it with fighters of the own role, whom the camera follows, and wins.
// Back in the city, the keeper's way to a battle again, left by the selection's Leave,
// clicked where the HUD's button bar lies behind it.
TEST_P(EndToEndTour, AnotherRoleRidesOutToABattleWithFightersOfItsOwn)
{
    STEP(startToLoginScreen("demo-world.txt"));
    STEP(signOn());
    STEP(chooseRole(0, 2));
    STEP(enterCity("Brin"));
    STEP(readTheCityGuide());
    STEP(talkToTheKeeper());
    const Fight fight = brinsFight();
    STEP(rideOutToBattle(&fight));
    STEP(watchTheBattleToItsResult(fight));
    STEP(leaveTheBattle("800"));
    // The city's guide again, as on every entry until the fifth battle's guide.
    STEP(readTheCityGuide());
    STEP(talkToTheKeeper());
    STEP(leaveTheBattlefieldsByTheFootOfLeave());
    STEP(closeKeepingTheSettings());
}

// -- The screens in Chinese --------------------------------------------------------------------

namespace {

class EndToEndInChinese : public EndToEnd {
protected:
    // The first visit's guide, whatever its language, put away with a click.
    void putTheCityGuideAway()
    {
        const auto guide = waitForWindow("Guide/CityGuide", seconds(15),
                                         [](const ShownWindow& w) { return !w.text.empty(); });
        ASSERT_TRUE(guide) << describeWindows();
        // The guide is the table's Chinese one: the client plays in the locale's language.
        EXPECT_EQ(std::string::npos, guide->text.find("Welcome to the city")) << guide->text;
        expectShownTextsFit("the city's guide");
        input->click(guide->centreX(), guide->centreY());
        ASSERT_TRUE(QorTest::waitFor([&] { return !shownWindow("Guide/CityGuide"); }, seconds(10)))
            << describeWindows();
    }
    // The battle in Chinese: the strip's names whole, the guide's Chinese text beside the
    // fight, and the result banner in Chinese.
    void fightInChinese()
    {
        ASSERT_TRUE(waitForWindow("GameMainRoot/BattleFieldUI", seconds(60)))
            << describeWindows() << readFile(log());
        ASSERT_NO_FATAL_FAILURE(expectTheStripsNamesWhole());
        const auto guide = waitForWindow("Guide/BattleGuide", seconds(15),
                                         [](const ShownWindow& w) { return !w.text.empty(); });
        ASSERT_TRUE(guide) << describeWindows();
        EXPECT_EQ(std::string::npos, guide->text.find("A battle begins")) << guide->text;
        expectShownTextsFit("the battle in Chinese");
        expectTheFightInViewBesideTheGuide(*guide);
        input->click(guide->centreX(), guide->centreY());
        ASSERT_TRUE(QorTest::waitFor([&] { return !shownWindow("Guide/BattleGuide"); }, seconds(10)))
            << describeWindows();
        const auto result = waitForWindow("BattleFinishUI/Background/labResult", seconds(90),
                                          [](const ShownWindow& w) { return !w.text.empty(); });
        ASSERT_TRUE(result) << describeWindows() << readFile(log());
        EXPECT_NE("Victory!", result->text);
        screenshot("17-result-chinese");
        expectShownTextsFit("the battle's result in Chinese");
    }
    // The HUD's character button again puts the characters away, clearing the city.
    void putTheCharactersAway()
    {
        const auto button = shownWindow("/btChar");
        ASSERT_TRUE(button) << describeWindows();
        clickWindow(*button);
        ASSERT_TRUE(QorTest::waitFor([&] { return !shownWindow("/tabEquip/labInfo"); }, seconds(10)))
            << describeWindows();
    }
};

} // namespace

// The client in the player's Chinese locale: the login screen, the role list, the city with its
// HUD, the characters, the big map, the folded minimap, a mail sent, the keeper's talk with his
// state panel, the battlefield selection and a battle to its result show the world's data in
// windows that hold it, in the Chinese table's texts and fonts.
TEST_F(EndToEndInChinese, TheScreensWithTheWorldsDataFitTheirWindowsInChinese)
{
    messagesLocale = "zh_CN.UTF-8";
    STEP(startToLoginScreen("demo-world.txt"));
    STEP(hitTheBrowsersSmallCloseButton());
    STEP(signOn());
    STEP(expectTheRoleNamesReadable());
    STEP(chooseRole(1, 5));
    STEP(enterCity("Aster"));
    STEP(putTheCityGuideAway());
    STEP(openTheCharacters({{101, "Ayla"}, {102, "Bron"}, {103, "Cyra"}}));
    STEP(putTheCharactersAway());
    STEP(expectTheHudsFiguresClearOfTheirBar());
    STEP(readTheBigMap("Aster"));
    STEP(foldAndUnfoldTheMinimap());
    STEP(sendAMail());
    STEP(talkToTheKeeper());
    STEP(rideOutToBattle());
    STEP(fightInChinese());
    STEP(closeKeepingTheSettings());
}

// -- Every dialog of the HUD, in each language ---------------------------------------------------

namespace {

class EndToEndDialogs : public EndToEnd {
protected:
    // The first visit's guide, in whatever language, put away with a click.
    void putTheGuideAway()
    {
        const auto guide = waitForWindow("Guide/CityGuide", seconds(15),
                                         [](const ShownWindow& w) { return !w.text.empty(); });
        ASSERT_TRUE(guide) << describeWindows();
        input->click(guide->centreX(), guide->centreY());
        ASSERT_TRUE(QorTest::waitFor([&] { return !shownWindow("Guide/CityGuide"); }, seconds(10)))
            << describeWindows();
    }
    // The shown window `opener` clicked brings up `shown`, whose screen is kept as `screen` and
    // whose texts are whole, no window spoilt by another.
    void lookAt(const std::string& opener, const std::string& shown, const std::string& screen)
    {
        clickShown(opener);
        ASSERT_TRUE(waitForWindow(shown, seconds(15))) << opener << "\n"
                                                       << describeWindows() << readFile(log());
        // The screen's data comes in a few messages, each an answer to what it asked.
        ASSERT_NO_FATAL_FAILURE(waitForTheWorldsAnswersHandled());
        screenshot(screen);
        expectShownTextsFit(screen);
    }
    void clickShown(const std::string& tail)
    {
        const auto w = waitForWindow(tail, seconds(10), [](const ShownWindow& s) { return !s.disabled; });
        ASSERT_TRUE(w) << tail << "\n" << describeWindows();
        clickWindow(*w);
    }
    // `closer` clicked puts `shown` away (a HUD button clicked while its dialog shows another
    // tab than its own turns the dialog to its tab first).
    void putAway(const std::string& closer, const std::string& shown)
    {
        clickShown(closer);
        // The click has had its frame (and whatever it asked, its answer) before the dialog is
        // looked for: one still shown was turned to the button's tab.
        ASSERT_NO_FATAL_FAILURE(waitForTheWorldsAnswersHandled());
        if (shownWindow(shown)) {
            clickShown(closer);
        }
        ASSERT_TRUE(QorTest::waitFor([&] { return !shownWindow(shown); }, seconds(10))) << closer << "\n"
                                                                                        << describeWindows();
    }
    // A dialog opened by its HUD button, each of its tabs looked at, and put away by the button.
    void lookThrough(const std::string& button, const std::string& shown, const std::string& screen,
                     const std::vector<std::string>& tabs = {})
    {
        ASSERT_NO_FATAL_FAILURE(lookAt(button, shown, screen));
        for (const std::string& tab : tabs) {
            ASSERT_NO_FATAL_FAILURE(lookAt(tab, tab, screen + "-" + tab.substr(tab.rfind("btn") + 3)));
        }
        putAway(button, shown);
    }

    // Each dialog the HUD opens: the characters with their tactics, tactics sets and talents,
    // the forge's two tabs, the options, the store, the army, the quests with the
    // first one read, the browser, the bag, the mail's four tabs, the day's activities, the
    // big map, the auction house and the rankings.
    void lookThroughEveryDialog()
    {
        ASSERT_NO_FATAL_FAILURE(lookAt("/btChar", "/tabEquip/labInfo", "50-characters"));
        ASSERT_NO_FATAL_FAILURE(lookAt("__auto_btntabAI", "/tabAI/btSaveLoad", "50-characters-tactics"));
        ASSERT_NO_FATAL_FAILURE(lookAt("/tabAI/btSaveLoad", "TacticsSave/btClose", "50-tactics-sets"));
        ASSERT_NO_FATAL_FAILURE(putAway("TacticsSave/btClose", "TacticsSave/btClose"));
        ASSERT_NO_FATAL_FAILURE(lookAt("__auto_btntabSkill", "/tabSkill", "50-characters-talents"));
        ASSERT_NO_FATAL_FAILURE(putAway("/btChar", "CharacterDialog"));
        ASSERT_NO_FATAL_FAILURE(lookThrough("/btForge", "ForgeDialog", "51-forge", {"__auto_btnTab 2"}));
        ASSERT_NO_FATAL_FAILURE(lookThrough("/btOption", "OptionsDialog", "52-options"));
        ASSERT_NO_FATAL_FAILURE(lookThrough("/btWishStone", "StoreDialog", "53-store"));
        ASSERT_NO_FATAL_FAILURE(lookThrough("/btArmy", "ArmyDialog", "54-army"));
        ASSERT_NO_FATAL_FAILURE(lookAt("/btQuest", "QuestDialog/lstQuest", "55-quests"));
        for (const ShownWindow& w : windows()) {
            if (w.name.find("QuestDialog/lstQuest/") != std::string::npos &&
                w.name.find("/item") != std::string::npos) {
                clickWindow(w);
                break;
            }
        }
        ASSERT_NO_FATAL_FAILURE(waitForTheWorldsAnswersHandled());
        screenshot("55-quest-read");
        expectShownTextsFit("55-quest-read");
        ASSERT_NO_FATAL_FAILURE(putAway("/btQuest", "QuestDialog"));
        ASSERT_NO_FATAL_FAILURE(lookThrough("/btBrowser", "/Vizizozuve", "56-browser"));
        ASSERT_NO_FATAL_FAILURE(lookThrough("/btInventory", "InventoryDialog", "57-bag"));
        ASSERT_NO_FATAL_FAILURE(
            lookThrough("/btMail", "MailDialog", "58-mail",
                        {"__auto_btntabFriend", "__auto_btntabBattleReport", "__auto_btntabBlacklist"}));
        ASSERT_NO_FATAL_FAILURE(lookThrough("MiniMap/btActive", "ActiveRoot", "60-activities"));
        ASSERT_NO_FATAL_FAILURE(lookThrough("MiniMap/btGPS", "BigMapRoot", "61-big-map"));
        ASSERT_NO_FATAL_FAILURE(lookAt("UserInfo/btGoldCharge", "GameMainRoot/AuctionDialog", "62-auction"));
        ASSERT_NO_FATAL_FAILURE(lookAt("__auto_btnpageSell", "/pageSell/Help", "62-auction-offers"));
        // The rankings last: their button leaves them open.
        ASSERT_NO_FATAL_FAILURE(lookAt("/btRole", "RankDialog", "63-rankings"));
    }
};

} // namespace

// Aster opens every dialog of the HUD, turning each of its tabs: on each screen every text is
// whole and no window spoils another's text or click.
TEST_F(EndToEndDialogs, EveryDialogOfTheHudShowsItsTextsWhole)
{
    STEP(startToLoginScreen("demo-world.txt"));
    STEP(signOn());
    STEP(chooseRole(1, 5));
    STEP(enterCity("Aster"));
    STEP(putTheGuideAway());
    STEP(lookThroughEveryDialog());
    STEP(closeKeepingTheSettings());
}

// The same in the player's Chinese locale, in the Chinese table's texts.
TEST_F(EndToEndDialogs, EveryDialogOfTheHudShowsItsTextsWholeInChinese)
{
    messagesLocale = "zh_CN.UTF-8";
    STEP(startToLoginScreen("demo-world.txt"));
    STEP(signOn());
    STEP(chooseRole(1, 5));
    STEP(enterCity("Aster"));
    STEP(putTheGuideAway());
    STEP(lookThroughEveryDialog());
    STEP(closeKeepingTheSettings());
}
