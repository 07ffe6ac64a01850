// The options dialog's music slider dragged with the mouse, under the display with the GL
// render system and the game's skin, the audio manager on OpenAL Soft's null output: one
// step of the drag (an injected mouse move with the button held) until the new volume is
// in the audio, on the main thread. The goal: the step reaches the audio in the same frame,
// that is inside the injected move itself, and costs a small part of a 16 ms frame.
#include "AudioFixtures.h"
#include "AudioManager.h"
#include "EngineTestSupport.h"
#include "EventManager.h"
#include "GUICompat.h"
#include "GUIManager.h"
#include "GlobalDefine.h"
#include "LocalizedText.h"
#include "OptionUI.h"
#include "QOREngine.h"
#include "QorTestSupport.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Ogre/Renderer.h>
#include <OgreRoot.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

struct World {
    World() : f(true, 1280, 720), settings(Kest::AString(scratch.path() + "/"))
    {
        AudioFixtures::configureOpenAl(openAl, "");
        audio = std::make_unique<Kest::AudioManager>();
        audio->init(0);
        settings.loadConfig();
        languages = std::make_unique<LanguageTable>(Kest::AString(QOR_INSTALL_ROOT "/"));
        languages->setLanguage("ENG");
        sheet = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "BenchSheet");
        sheet->setArea(
            CEGUI::URect(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0), CEGUI::UDim(1, 0), CEGUI::UDim(1, 0)));
        Kest::GUICompat::context().setRootWindow(sheet);
        Kest::GUIManager::getSingleton().getRenderer()->setRenderingEnabled(true);
        options = std::make_unique<OptionUI>();
        events.fireEvent("UI_OpenOption", DynamicProperty());
        frame();
    }
    ~World()
    {
        options.reset();
        audio.reset();
    }
    void frame() { f.engine->Root().renderOneFrame(); }

    QorTest::TempDir scratch;
    AudioFixtures::TempDir openAl;
    EngineTest::EngineFixture f;
    GlobalDefine settings;
    std::unique_ptr<Kest::AudioManager> audio;
    std::unique_ptr<LanguageTable> languages;
    EventManager events;
    CEGUI::Window* sheet = nullptr;
    std::unique_ptr<OptionUI> options;
};

World& world()
{
    static World w;
    return w;
}

// Holds the music slider's thumb and moves it 20 pixels left and right in turn.
void drag(benchmark::State& state, bool withFrame)
{
    World& w = world();
    CEGUI::Scrollbar* slider = w.options->musicSlider();
    CEGUI::GUIContext& context = Kest::GUICompat::context();
    // Each run starts from the middle: a drag that reached the end would move no more.
    slider->setScrollPosition(0.5f);
    const CEGUI::Rectf thumb = slider->getThumb()->getUnclippedOuterRect().get();
    const float x = thumb.left() + thumb.getWidth() / 2;
    const float y = thumb.top() + thumb.getHeight() / 2;
    // Each run's press is a press of its own, not the second of a double click.
    context.setMouseButtonMultiClickTimeout(1e-6f);
    context.injectMousePosition(x, y);
    context.injectMouseButtonDown(CEGUI::LeftButton);
    int step = 0;
    float last = slider->getScrollPosition();
    for (auto _ : state) {
        context.injectMousePosition(x + (++step % 2 ? -20.0f : 0.0f), y);
        const float position = slider->getScrollPosition();
        if (position == last || w.audio->getMusicVolume() != position) {
            state.SkipWithError("the drag step did not move the slider or did not reach the audio");
            break;
        }
        last = position;
        if (withFrame) {
            w.frame();
        }
    }
    context.injectMouseButtonUp(CEGUI::LeftButton);
}

void BM_SliderDragStepToAudio(benchmark::State& state)
{
    drag(state, false);
}
BENCHMARK(BM_SliderDragStepToAudio)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_SliderDragStepWithFrame(benchmark::State& state)
{
    drag(state, true);
}
BENCHMARK(BM_SliderDragStepWithFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
