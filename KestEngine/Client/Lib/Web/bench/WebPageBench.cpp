// One 1024x768 page with a running animation, kept current in its texture while the game
// loop renders at about 60 frames a second. Reports the page frames that reached the
// texture per second, and the CPU time of the client and of the browser per second; the
// run with argument 0 shows the same loop with a blank page, for comparison.
#include "Chrome.h"
#include "QOREngine.h"
#include "WebPage.h"

#include <Ogre.h>
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

const char kAnimatedPage[] =
    "<html><body style='margin:0;width:1024px;height:768px;overflow:hidden;background:#202840'>"
    "<div id='box' style='position:absolute;width:200px;height:200px;background:#e0a020'></div>"
    "<div id='text' style='position:absolute;left:20px;top:700px;font:32px sans-serif;color:#fff'></div>"
    "<script>var n=0;function step(t){n++;var b=document.getElementById('box');"
    "b.style.left=(412+400*Math.sin(t/700))+'px';b.style.top=(284+250*Math.cos(t/500))+'px';"
    "b.style.transform='rotate('+(t/10%360)+'deg)';document.getElementById('text').textContent='frame '+n;"
    "document.body.style.background='hsl('+(t/20%360)+',40%,25%)';requestAnimationFrame(step);}"
    "requestAnimationFrame(step);</script></body></html>";

double cpuSecondsOf(int pid)
{
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) {
        return 0;
    }
    char buffer[1024];
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = 0;
    const char* p = std::strrchr(buffer, ')');
    unsigned long utime = 0;
    unsigned long stime = 0;
    // Fields after the name: state ppid pgrp session tty tpgid flags minflt cminflt majflt
    // cmajflt utime stime.
    if (!p || std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) {
        return 0;
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double browserCpuSeconds(const Platform::WebHost& host)
{
    double total = 0;
    for (int pid : host.processIds()) {
        total += cpuSecondsOf(pid);
    }
    return total;
}

double clientCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_AnimatedPageInTexture(benchmark::State& state)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        state.SkipWithError("no X display");
        return;
    }
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1024, 768, 0, 0, 0);
    XMapRaised(display, window);
    XSync(display, False);
    const std::string folder = (std::filesystem::temp_directory_path() / ("qor-webbench-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(folder + "/cache/web");
    std::filesystem::current_path(folder);
    {
        auto engine = std::make_unique<Kest::QOREngine>(false);
        engine->SetupRender(true, false, "1024 x 768", 0, false, false);
        engine->CreateGameWindow(reinterpret_cast<void*>(window), reinterpret_cast<void*>(window));
        // The engine owns the web core and updates it at the start of every frame.
        Kest::Chrome* chrome = Kest::Chrome::getSingletonPtr();
        chrome->init("QorGame", "en-US", folder + "/cache/web/", Kest::AString());
        if (!chrome->_getCore()->isRunning()) {
            state.SkipWithError("no browser");
        } else {
            // With argument 0 the same loop runs without a page: the engine's own share.
            const bool withPage = state.range(0) != 0;
            Kest::WebPage* page = chrome->createPage("bench", new Kest::WebPage("bench", 1024, 768));
            page->getMaterial();
            if (withPage) {
                page->openHTML(kAnimatedPage);
            } else {
                page->setUpdateable(false);
            }
            Ogre::Root& root = Ogre::Root::getSingleton();
            // Let the page load and the animation start.
            for (int i = 0; i < 120; ++i) {
                root.renderOneFrame();
                std::this_thread::sleep_for(std::chrono::milliseconds(16));
            }
            int w = 0;
            int h = 0;
            std::uint64_t firstSerial = 0;
            page->_getWebView()->surfaceInfo(w, h, firstSerial);
            const double clientStart = clientCpuSeconds();
            const double browserStart = browserCpuSeconds(*chrome->_getCore());
            const auto wallStart = std::chrono::steady_clock::now();
            for (auto _ : state) {
                const auto frameStart = std::chrono::steady_clock::now();
                root.renderOneFrame();
                std::this_thread::sleep_until(frameStart + std::chrono::microseconds(16667));
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
            std::uint64_t lastSerial = 0;
            page->_getWebView()->surfaceInfo(w, h, lastSerial);
            state.counters["page_fps"] = static_cast<double>(lastSerial - firstSerial) / seconds;
            state.counters["client_cpu_pct"] = 100.0 * (clientCpuSeconds() - clientStart) / seconds;
            state.counters["browser_cpu_pct"] = 100.0 * (browserCpuSeconds(*chrome->_getCore()) - browserStart) / seconds;
            state.counters["frame_w"] = w;
            state.counters["frame_h"] = h;
        }
        engine.reset();
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    std::filesystem::current_path("/");
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_AnimatedPageInTexture)->Arg(0)->Arg(1)->Iterations(600)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
