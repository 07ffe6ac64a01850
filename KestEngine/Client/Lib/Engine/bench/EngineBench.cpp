// Engine start-up (construction to the first rendered frame, GUI included) and one empty
// frame with the GUI drawing, on the GL render system. Run under an X display:
//   Tools/with-display.sh <build>/Bin/Rel/EngineBench
#include "GUICompat.h"
#include "GUIManager.h"
#include "QOREngine.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <Ogre.h>
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// The client's game window: a mapped top-level X window.
class GameWindow {
public:
    GameWindow()
    {
        display = XOpenDisplay(nullptr);
        if (!display) {
            std::abort();
        }
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1024, 768, 0, 0, 0);
        XMapRaised(display, window);
        XSync(display, False);
    }
    ~GameWindow()
    {
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    GameWindow(const GameWindow&) = delete;
    GameWindow& operator=(const GameWindow&) = delete;
    void* handle() const { return reinterpret_cast<void*>(window); }

private:
    Display* display = nullptr;
    Window window = 0;
};

void addGuiResources(Kest::QOREngine& engine)
{
    const std::string media = QOR_MEDIA_DIR "/GUI/";
    const std::string stock = QOR_CEGUI_DATA_DIR "/";
    engine.AddGameResourcePath(media + "schemes", "FileSystem", "schemes", false);
    engine.AddGameResourcePath(media + "imagesets", "FileSystem", "imagesets", false);
    engine.AddGameResourcePath(media + "looknfeels", "FileSystem", "looknfeels", false);
    engine.AddGameResourcePath(media + "fonts", "FileSystem", "fonts", false);
    engine.AddGameResourcePath(stock + "imagesets", "FileSystem", "imagesets", false);
    engine.AddGameResourcePath(stock + "looknfeel", "FileSystem", "looknfeels", false);
    engine.AddGameResourcePath(stock + "fonts", "FileSystem", "fonts", false);
}

// Everything from the engine's construction to its first frame with the GUI drawing.
std::unique_ptr<Kest::QOREngine> startEngine(GameWindow& window, bool loadScheme)
{
    auto engine = std::make_unique<Kest::QOREngine>(true);
    engine->SetupRender(true, false, "1024 x 768", 0, false, false);
    engine->CreateGameWindow(window.handle(), window.handle());
    CEGUI::Window* sheet = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "Sheet");
    Kest::GUICompat::context().setRootWindow(sheet);
    if (loadScheme) {
        addGuiResources(*engine);
        CEGUI::SchemeManager::getSingleton().createFromFile("QorLook.scheme");
    }
    Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
    engine->Root().renderOneFrame();
    return engine;
}

void BM_EngineStartup(benchmark::State& state)
{
    GameWindow window;
    for (auto _ : state) {
        auto engine = startEngine(window, state.range(0) != 0);
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EngineStartup)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("scheme")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void BM_EmptyFrame(benchmark::State& state)
{
    GameWindow window;
    auto engine = startEngine(window, true);
    if (state.range(0) != 0) {
        // The GUI has something to draw: a full-screen panel with a label.
        CEGUI::Window* panel = CEGUI::WindowManager::getSingleton().createWindow("QorLook/Panel", "Panel");
        panel->setArea(
            CEGUI::URect(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0), CEGUI::UDim(0.5f, 0), CEGUI::UDim(0.5f, 0)));
        Kest::GUICompat::activeSheet()->addChild(panel);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine->Root().renderOneFrame());
    }
}
// CPU of the main thread, then of the whole process (Mesa's software rasteriser draws on
// threads of its own).
BENCHMARK(BM_EmptyFrame)->Arg(0)->Arg(1)->ArgName("panel")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EmptyFrame)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("panel")
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

} // namespace

int main(int argc, char** argv)
{
    // The engine writes its log into the current folder.
    const auto folder = std::filesystem::temp_directory_path() / "qor-engine-bench";
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
