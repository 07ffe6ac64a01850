// The per-frame cost of the online gift's one-second countdown (a frame of the timers with
// the countdown running, against one without it) and of the guide's mouse listener (its call
// for a mouse movement, which it passes on).
#include "EventManager.h"
#include "GuideUI.h"
#include "InputManager.h"
#include "LoginGift.h"
#include "TimerManager.h"

#include <OgreFrameListener.h>

#include <benchmark/benchmark.h>

namespace {

// A frame of the timers at 60 frames a second; with_gift: the countdown runs.
void BM_TimerFrame(benchmark::State& state)
{
    EventManager events;
    TimerManager timers(nullptr);
    LoginGift gift;
    if (state.range(0) != 0) {
        DynamicProperty time;
        time.set("1", PropertyValue(1.0e9));
        gift.onOnlineGiftTime("_p_193", time);
    }
    Ogre::FrameEvent frame;
    frame.timeSinceLastEvent = 1.0f / 60;
    frame.timeSinceLastFrame = 1.0f / 60;
    for (auto _ : state) {
        timers.frameStarted(frame);
        timers.frameRenderingQueued(frame);
        timers.frameEnded(frame);
    }
    // The seconds the countdown took off: the frames' time when it runs, 0 when it does not.
    state.counters["counted_s"] = state.range(0) != 0 ? 1.0e9 - gift.getTimeLeft() : 0.0;
}
BENCHMARK(BM_TimerFrame)->ArgName("countdown")->Arg(0)->Arg(1);

// What the guide's listener adds to each mouse movement while it is registered: the input
// manager calls it through the listener interface (registering needs the game window's
// mouse device, which a benchmark without a display has not, so the call is made here as the
// dispatch makes it).
void BM_GuideListenerMove(benchmark::State& state)
{
    EventManager events;
    GuideUI guide;
    Kest::MouseListener* listener = &guide;
    benchmark::DoNotOptimize(listener);
    OIS::MouseState mouse;
    const OIS::MouseEvent moved(nullptr, mouse);
    long long passedOn = 0;
    for (auto _ : state) {
        passedOn += listener->mouseMoved(moved) == Kest::InputResult::NotHandled;
    }
    state.counters["passed_on"] = static_cast<double>(passedOn) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GuideListenerMove);

} // namespace

BENCHMARK_MAIN();
