#pragma once

#include "KestSingleton.h"
#include "MemberCallback.h"

#include <OgreFrameListener.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Ogre {
class Root;
}

// Named, repeating timers driven by the rendering loop. A running timer adds each frame's
// time; once that is more than its interval it calls back with the time gathered and
// starts again from 0. Main thread only.
class TimerManager : public Ogre::FrameListener, public Kest::Singleton<TimerManager> {
public:
    // Called with the seconds gathered since the timer started or last called; a member
    // function's own result is ignored.
    typedef MemberCallbackT<void(float)> Callback;

    // Registers with the rendering library's root when there is one.
    TimerManager();
    // Registers with the given root (none when null).
    explicit TimerManager(Ogre::Root* root);
    ~TimerManager() override;
    TimerManager(const TimerManager&) = delete;
    TimerManager& operator=(const TimerManager&) = delete;

    // Creates a stopped timer. A timer already under that name is stopped and removed
    // first, so its callback is never called again.
    void addTimer(const std::string& name, float interval, const Callback& callback);
    void addTimer(const std::string& name, const Callback& callback, float interval)
    {
        addTimer(name, interval, callback);
    }
    template <typename Object, typename C, typename R>
    void addTimer(const std::string& name, float interval, Object* owner, R (C::*function)(float))
    {
        addTimer(name, interval, Callback(static_cast<C*>(owner), function));
    }

    // A stopped timer starts with elapsed 0 and runs from the next frame start; a running
    // one is left as it is. Unknown names do nothing.
    void startTimer(const std::string& name);
    // A running timer stops with elapsed 0. Unknown names do nothing.
    void stopTimer(const std::string& name);
    void removeTimer(const std::string& name);

    bool hasTimer(const std::string& name) const;
    bool isRunning(const std::string& name) const;

    bool frameStarted(const Ogre::FrameEvent& evt) override;
    bool frameRenderingQueued(const Ogre::FrameEvent& evt) override;
    bool frameEnded(const Ogre::FrameEvent& evt) override;

private:
    struct Timer {
        float interval = 0.0f;
        float elapsed = 0.0f;
        Callback callback;
        bool running = false;
        // In the running list (not still waiting for the next frame start).
        bool joined = false;
    };
    typedef std::shared_ptr<Timer> TimerPtr;

    void stop(const TimerPtr& timer);

    Ogre::Root* mRoot = nullptr;
    // Shared pointers: a callback may remove timers while the frame walk holds them.
    std::vector<TimerPtr> mRunning;
    std::vector<TimerPtr> mPending;
    std::map<std::string, TimerPtr> mTimers;
};
