#include "TimerManager.h"

#include <OgreLogManager.h>
#include <OgreRoot.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;

// A timer owner that records each call and can act on the manager from inside it.
struct Ticker {
    TimerManager* timers = nullptr;
    std::string name;
    std::vector<std::string>* log = nullptr;
    std::vector<float> calls;
    std::string stopOnCall;   // timer to stop from inside the callback
    std::string removeOnCall; // timer to remove from inside the callback
    std::string restartOnCall;
    int tick(float elapsed)
    {
        calls.push_back(elapsed);
        if (log) {
            log->push_back(name);
        }
        if (!stopOnCall.empty()) {
            timers->stopTimer(stopOnCall);
        }
        if (!removeOnCall.empty()) {
            timers->removeTimer(removeOnCall);
        }
        if (!restartOnCall.empty()) {
            timers->stopTimer(restartOnCall);
            timers->startTimer(restartOnCall);
        }
        return 1; // ignored
    }
};

class TimerManagerTest : public ::testing::Test {
protected:
    // Drives one frame the way the rendering loop does.
    void frame(float seconds)
    {
        Ogre::FrameEvent evt;
        evt.timeSinceLastEvent = seconds;
        evt.timeSinceLastFrame = seconds;
        EXPECT_TRUE(timers.frameStarted(evt));
        EXPECT_TRUE(timers.frameRenderingQueued(evt));
        EXPECT_TRUE(timers.frameEnded(evt));
    }
    void add(Ticker& t, const std::string& name, float interval)
    {
        t.timers = &timers;
        t.name = name;
        t.log = &order;
        timers.addTimer(name, interval, makeMemberCallback(&t, &Ticker::tick));
    }

    TimerManager timers{nullptr};
    std::vector<std::string> order;
};

TEST_F(TimerManagerTest, CallsWhenMoreThanTheIntervalHasPassedWithoutCarryingTheOvershoot)
{
    Ticker t;
    add(t, "ArrowHelperTick", 1.0f);
    EXPECT_FALSE(timers.isRunning("ArrowHelperTick"));
    timers.startTimer("ArrowHelperTick");
    EXPECT_TRUE(timers.isRunning("ArrowHelperTick"));
    for (int i = 0; i < 6; ++i) {
        frame(0.4f);
        EXPECT_EQ(t.calls.size(), static_cast<std::size_t>((i + 1) / 3)) << "frame " << i + 1;
    }
    EXPECT_THAT(t.calls, ElementsAre(FloatNear(1.2f, 1e-5f), FloatNear(1.2f, 1e-5f)));
}

TEST_F(TimerManagerTest, ReachingTheIntervalExactlyIsNotEnough)
{
    Ticker t;
    add(t, "Exact", 0.5f);
    timers.startTimer("Exact");
    frame(0.25f);
    frame(0.25f); // elapsed is exactly 0.5
    EXPECT_TRUE(t.calls.empty());
    frame(0.25f);
    EXPECT_THAT(t.calls, ElementsAre(0.75f));

    // Interval 0: every frame with time in it.
    Ticker each;
    add(each, "GameEntity_7_tick", 0.0f);
    timers.startTimer("GameEntity_7_tick");
    frame(0.016f);
    frame(0.0f);
    frame(0.016f);
    EXPECT_EQ(each.calls.size(), 2u);
}

TEST_F(TimerManagerTest, StartingJoinsAtTheNextFrameStart)
{
    Ticker t;
    add(t, "T", 0.5f);
    timers.startTimer("T");
    Ogre::FrameEvent evt;
    evt.timeSinceLastFrame = 1.0f;
    timers.frameRenderingQueued(evt); // not yet in the running list
    EXPECT_TRUE(t.calls.empty());
    frame(0.3f);
    timers.startTimer("T"); // running already: elapsed keeps growing
    frame(0.3f);
    EXPECT_THAT(t.calls, ElementsAre(FloatNear(0.6f, 1e-6f)));

    // Stop and start within one frame: back to 0, rejoining at the next frame start.
    frame(0.4f);
    timers.stopTimer("T");
    timers.startTimer("T");
    frame(0.4f);
    EXPECT_EQ(t.calls.size(), 1u);
    frame(0.4f);
    EXPECT_THAT(t.calls, ElementsAre(FloatNear(0.6f, 1e-6f), FloatNear(0.8f, 1e-6f)));

    // Stopped timers do not advance; unknown names do nothing.
    timers.stopTimer("T");
    timers.stopTimer("nope");
    timers.startTimer("nope");
    timers.removeTimer("nope");
    frame(5.0f);
    EXPECT_EQ(t.calls.size(), 2u);
    EXPECT_TRUE(timers.hasTimer("T"));
    timers.removeTimer("T");
    EXPECT_FALSE(timers.hasTimer("T"));
    timers.startTimer("T");
    frame(5.0f);
    EXPECT_EQ(t.calls.size(), 2u);
}

TEST_F(TimerManagerTest, CallbacksChangingTimersDuringTheWalk)
{
    Ticker a, b, c, d;
    add(a, "A", 0.0f);
    add(b, "B", 0.0f);
    add(c, "C", 0.0f);
    add(d, "D", 0.0f);
    for (const char* name : {"A", "B", "C", "D"}) {
        timers.startTimer(name);
    }
    // A stops itself, removes C (freed while the walk holds it) and restarts D: the walk
    // still visits B, skips C and D, and A is not called again.
    a.stopOnCall = "A";
    a.removeOnCall = "C";
    a.restartOnCall = "D";
    frame(0.1f);
    EXPECT_THAT(order, ElementsAre("A", "B"));
    order.clear();
    a.stopOnCall.clear();
    a.removeOnCall.clear();
    a.restartOnCall.clear();
    frame(0.1f);
    EXPECT_THAT(order, ElementsAre("B", "D")); // D rejoined at this frame's start
    EXPECT_FALSE(timers.isRunning("A"));
    EXPECT_FALSE(timers.hasTimer("C"));

    // A callback that removes its own timer.
    b.removeOnCall = "B";
    order.clear();
    frame(0.1f);
    frame(0.1f);
    EXPECT_THAT(order, ElementsAre("B", "D", "D"));
}

TEST_F(TimerManagerTest, AddingAnExistingNameRetiresTheOldTimer)
{
    Ticker oldOwner, newOwner;
    add(oldOwner, "UI_Forge_Update", 0.0f);
    timers.startTimer("UI_Forge_Update");
    frame(0.1f);
    add(newOwner, "UI_Forge_Update", 0.0f);
    EXPECT_FALSE(timers.isRunning("UI_Forge_Update"));
    frame(0.1f);
    timers.startTimer("UI_Forge_Update");
    frame(0.1f);
    EXPECT_EQ(oldOwner.calls.size(), 1u);
    EXPECT_EQ(newOwner.calls.size(), 1u);
}

TEST(TimerManagerRoot, RegistersWithTheRootAndLeavesIt)
{
    Ogre::LogManager logs;
    logs.createLog("TimerManagerTest.log", true, false, true);
    Ogre::Root root("", "", "");
    Ticker t;
    Ogre::FrameEvent evt;
    evt.timeSinceLastEvent = evt.timeSinceLastFrame = 0.5f;
    {
        TimerManager timers;
        EXPECT_EQ(TimerManager::getSingletonPtr(), &timers);
        t.timers = &timers;
        timers.addTimer("Root", 0.1f, makeMemberCallback(&t, &Ticker::tick));
        timers.startTimer("Root");
        EXPECT_TRUE(root._fireFrameStarted(evt));
        EXPECT_TRUE(root._fireFrameRenderingQueued(evt));
        EXPECT_TRUE(root._fireFrameEnded(evt));
        EXPECT_EQ(t.calls.size(), 1u);
    }
    EXPECT_EQ(TimerManager::getSingletonPtr(), nullptr);
    root._fireFrameStarted(evt);
    root._fireFrameRenderingQueued(evt);
    EXPECT_EQ(t.calls.size(), 1u);
}

} // namespace
