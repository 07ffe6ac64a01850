// Start-up of the real client program under the display: the time from starting the
// process to its first rendered frame, and its resident memory after 100 frames; the time
// from starting it to the login screen through the update screen and the splash.
#include "ChildProcess.h"
#include "HttpServer.h"
#include "ProgramTestSupport.h"

#include <benchmark/benchmark.h>

// After the benchmark library: the X11 headers define names such as None.
#include "X11TestSupport.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

long residentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Frames as fast as the client can draw them: the default pace would hold it at 60 a second
// between the moments these benchmarks measure. The settings file's text form, written out.
void drawUnpaced(const ScratchInstallation& install)
{
    std::ofstream(install.root() + "/config.qor", std::ios::binary) << "DP:MaxFPS|5|int:0|";
}

void waitForLine(const std::string& log, const std::string& text)
{
    while (readFile(log).find(text) == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

void ProgramStartToFirstFrame(benchmark::State& state)
{
    ScratchInstallation install;
    install.installProgram("qor");
    drawUnpaced(install);
    const std::string log = install.root() + "/Kest.log";
    double rss = 0;
    for (auto _ : state) {
        std::remove(log.c_str());
        const auto start = std::chrono::steady_clock::now();
        // Argument 1: OpenAL's null output; 0: whatever audio output the machine has (on a
        // machine without sound, OpenAL's device search takes its time).
        std::map<std::string, std::string> env{{"QOR_NONINTERACTIVE", "1"}};
        if (state.range(0) == 1) {
            env["ALSOFT_DRIVERS"] = "null";
        }
        QorTest::ChildProcess qor(install.program("qor"), {"about:blank"}, install.root(), env);
        waitForLine(log, "First frame Ok.");
        const auto first = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(first - start).count());
        waitForLine(log, "100 frames Ok.");
        rss = static_cast<double>(residentKb(qor.pid()));
        ::kill(qor.pid(), SIGINT);
        int status = 0;
        qor.wait(20000, status);
    }
    state.counters["rss_kB_after_100_frames"] = rss;
}
BENCHMARK(ProgramStartToFirstFrame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(5);

// The engine's log as it grows, with the moment each awaited line first appeared.
class LogWatch {
public:
    explicit LogWatch(std::string path) : path(std::move(path)) {}
    // Waits up to a minute for the line; false when it did not come, else the moment it was
    // first seen in `at`.
    bool waitFor(const std::string& text, std::chrono::steady_clock::time_point& at,
                 const std::function<void()>& meanwhile = {})
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (;;) {
            const std::size_t found = seen.find(text);
            if (found != std::string::npos) {
                at = moments[found];
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            if (meanwhile) {
                meanwhile();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            poll();
        }
    }

private:
    void poll()
    {
        std::ifstream in(path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(seen.size()));
        std::string more((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto now = std::chrono::steady_clock::now();
        seen += more;
        moments.resize(seen.size(), now);
    }
    std::string path;
    std::string seen;
    std::vector<std::chrono::steady_clock::time_point> moments;
};

double msBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The whole way in: the game's update page from a local server with current lists presses
// start as soon as the client offers it, and the splash is clicked as soon as it listens.
// Counters: the update screen (start to the splash), the skin with its fonts inside the
// splash, the rest of the splash, and the login screen's construction.
void ProgramStartToLoginScreen(benchmark::State& state)
{
    ScratchInstallation install;
    install.installProgram("qor");
    install.installProgram("Qor_WebEngine");
    drawUnpaced(install);
    QorTest::HttpServer site;
    site.setRoot(QOR_SITE_DIR);
    if (!site.start()) {
        state.SkipWithError(("no update site: " + site.lastError()).c_str());
        return;
    }
    const std::string page =
        site.url("/files/GameLauncher/index.html?autostart=1&server=127.0.0.1:9:qor&list=") +
        site.url("/files/lists/main.idx.7z") + "&res=" + site.url("/files/res");
    const std::string log = install.root() + "/Kest.log";
    TestX11::Connection x;
    if (!x.get()) {
        state.SkipWithError("no display");
        return;
    }
    double updateMs = 0;
    double skinMs = 0;
    double splashMs = 0;
    double loginMs = 0;
    for (auto _ : state) {
        std::remove(log.c_str());
        LogWatch watch(log);
        const auto start = std::chrono::steady_clock::now();
        QorTest::ChildProcess qor(install.program("qor"), {page}, install.root(),
                         {{"QOR_NONINTERACTIVE", "1"}, {"ALSOFT_DRIVERS", "null"}});
        std::chrono::steady_clock::time_point splash;
        std::chrono::steady_clock::time_point skin;
        std::chrono::steady_clock::time_point gone;
        std::chrono::steady_clock::time_point login;
        // The splash hears the pointer on the engine's window inside the game window.
        auto lastClick = std::chrono::steady_clock::time_point();
        const auto click = [&] {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastClick < std::chrono::milliseconds(20)) {
                return;
            }
            lastClick = now;
            if (Window top = TestX11::findShownWindowOfClass(x.get(), "QorWin32")) {
                TestX11::sendClick(x.get(), top, 10, 10);
                Window root = 0;
                Window parent = 0;
                Window* children = nullptr;
                unsigned int count = 0;
                if (XQueryTree(x.get(), top, &root, &parent, &children, &count)) {
                    for (unsigned int i = 0; i < count; ++i) {
                        TestX11::sendClick(x.get(), children[i], 10, 10);
                    }
                    XFree(children);
                }
            }
        };
        if (!watch.waitFor("addMouseListener OK, SplashMouse", splash) || !watch.waitFor("GUI skin ", skin) ||
            !watch.waitFor("removeMouseListener OK, SplashMouse", gone, click) ||
            !watch.waitFor("completed loading of GUI layout from 'Login.layout'", login)) {
            state.SkipWithError(("no login screen; the log: " + log).c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(login - start).count());
        updateMs += msBetween(start, splash);
        skinMs += msBetween(splash, skin);
        splashMs += msBetween(skin, gone);
        loginMs += msBetween(gone, login);
        ::kill(qor.pid(), SIGINT);
        int status = 0;
        qor.wait(20000, status);
    }
    const double n = static_cast<double>(state.iterations());
    if (n == 0 || state.error_occurred()) {
        return;
    }
    state.counters["update_screen_ms"] = updateMs / n;
    state.counters["skin_and_fonts_ms"] = skinMs / n;
    state.counters["rest_of_splash_ms"] = splashMs / n;
    state.counters["login_screen_ms"] = loginMs / n;
    state.counters["skin_share"] = skinMs / (updateMs + skinMs + splashMs + loginMs);
}
BENCHMARK(ProgramStartToLoginScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
