// Main-thread CPU of one frame of the login background, with its logo page live, against an
// empty frame of the same window in the same run, at 1920 x 1080 under the display with the
// GL render system. The goal: at most 1 ms more than the empty frame. A third case measures
// the animation step alone, which shows how much of the difference is drawing.
#include "Chrome.h"
#include "EngineTestSupport.h"
#include "LoginBack.h"
#include "LoginContent.h"
#include "QOREngine.h"

#include <OgreRenderWindow.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

namespace {

struct World {
    World() : f(false, 1920, 1080)
    {
        Ogre::ResourceGroupManager& groups = Ogre::ResourceGroupManager::getSingleton();
        groups.createResourceGroup("Login");
        groups.addResourceLocation(std::string(QOR_CONTENT_DIR) + "/" + QorContent::Login::FOLDER,
                                   "FileSystem", "Login");
        groups.addResourceLocation(QOR_WEB_PAGES_DIR, "FileSystem", "Login");
        groups.initialiseResourceGroup("Login");
        setenv("QOR_WEBENGINE", QOR_WEBENGINE_PATH, 1);
        cache = std::filesystem::temp_directory_path() / ("qor-loginback-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(cache);
        Kest::Chrome::getSingleton().init("QorGame", "en-US", cache.string() + "/", Kest::AString());
    }
    ~World() { std::filesystem::remove_all(cache); }
    void frame()
    {
        Kest::Chrome::getSingleton().Update();
        f.engine->Root().renderOneFrame();
    }
    EngineTest::EngineFixture f;
    std::filesystem::path cache;
};

World& world()
{
    static World w;
    return w;
}

void BM_EmptyFrame(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        w.frame();
    }
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_LoginBackgroundFrame(benchmark::State& state)
{
    World& w = world();
    LoginBack back;
    back.init();
    // The logo page loads before the measured frames.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!back.isLogoReady() && std::chrono::steady_clock::now() < end) {
        w.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!back.isLogoReady()) {
        state.SkipWithError("the logo page did not load (no browser?)");
        return;
    }
    for (auto _ : state) {
        w.frame();
    }
}
BENCHMARK(BM_LoginBackgroundFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The background's own share of a frame: one tick of animation, without drawing.
void BM_LoginBackgroundTick(benchmark::State& state)
{
    world();
    LoginBack back;
    back.init();
    const Ogre::FrameEvent tick{LoginBack::kTick, LoginBack::kTick};
    for (auto _ : state) {
        back.frameRenderingQueued(tick);
    }
}
BENCHMARK(BM_LoginBackgroundTick)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
