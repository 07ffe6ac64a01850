/*
 * Runs named, repeating timers from Ogre's frame events. A started timer waits in mPending until
 * the next frameStarted moves it to mRunning; frameRenderingQueued then adds the frame time and
 * calls back once the interval has passed. The name map and the lists share ownership of each
 * timer, and its `running` and `joined` flags must agree with the list it is in.
 */
#include "TimerManager.h"

#include <OgreRoot.h>

#include <algorithm>

namespace {

template <typename List, typename Item> bool eraseFrom(List& list, const Item& item)
{
    auto found = std::find(list.begin(), list.end(), item);
    if (found == list.end()) {
        return false;
    }
    list.erase(found);
    return true;
}

} // namespace

TimerManager::TimerManager() : TimerManager(Ogre::Root::getSingletonPtr()) {}

TimerManager::TimerManager(Ogre::Root* root) : mRoot(root)
{
    // With no root nothing is registered, so Ogre sends no frame events and started timers stay
    // pending.
    if (mRoot) {
        mRoot->addFrameListener(this);
    }
}

TimerManager::~TimerManager()
{
    // mRoot is used only while it is still the current singleton, so a root destroyed earlier is
    // not touched.
    if (mRoot && Ogre::Root::getSingletonPtr() == mRoot) {
        mRoot->removeFrameListener(this);
    }
    for (auto& entry : mTimers) {
        entry.second->running = false;
    }
    mRunning.clear();
    mPending.clear();
    mTimers.clear();
}

void TimerManager::addTimer(const std::string& name, float interval, const Callback& callback)
{
    TimerPtr& slot = mTimers[name];
    if (slot) {
        // Unreachable by name, a running timer would call back forever, into an owner
        // that typically is gone by now (a window built again adds its timers again).
        stop(slot);
    }
    // A fresh object, not running until startTimer is called.
    slot = std::make_shared<Timer>();
    slot->interval = interval;
    slot->callback = callback;
}

void TimerManager::startTimer(const std::string& name)
{
    auto found = mTimers.find(name);
    // Starting a running timer changes nothing, not even its elapsed time; stop it first to
    // restart it.
    if (found == mTimers.end() || found->second->running) {
        return;
    }
    Timer& timer = *found->second;
    timer.running = true;
    timer.elapsed = 0.0f;
    timer.joined = false;
    mPending.push_back(found->second);
}

void TimerManager::stopTimer(const std::string& name)
{
    auto found = mTimers.find(name);
    if (found != mTimers.end()) {
        stop(found->second);
    }
}

void TimerManager::stop(const TimerPtr& timer)
{
    if (!timer->running) {
        return;
    }
    timer->running = false;
    timer->elapsed = 0.0f;
    // `joined` tells which list holds the timer. It is there only once, because startTimer refuses
    // running timers, so erasing one match is enough.
    if (timer->joined) {
        eraseFrom(mRunning, timer);
    } else {
        eraseFrom(mPending, timer);
    }
    timer->joined = false;
}

void TimerManager::removeTimer(const std::string& name)
{
    auto found = mTimers.find(name);
    if (found == mTimers.end()) {
        return;
    }
    // This copy keeps the timer alive after its map entry is erased, so stop can still use it.
    TimerPtr timer = found->second;
    mTimers.erase(found);
    stop(timer);
}

bool TimerManager::hasTimer(const std::string& name) const
{
    return mTimers.count(name) != 0;
}

bool TimerManager::isRunning(const std::string& name) const
{
    auto found = mTimers.find(name);
    return found != mTimers.end() && found->second->running;
}

bool TimerManager::frameStarted(const Ogre::FrameEvent&)
{
    for (const TimerPtr& timer : mPending) {
        timer->joined = true;
        mRunning.push_back(timer);
    }
    mPending.clear();
    return true;
}

bool TimerManager::frameRenderingQueued(const Ogre::FrameEvent& evt)
{
    // Callbacks may start, stop, add and remove timers: walk a copy, and skip a timer that
    // has left the running list by its turn (stopped, removed, or restarted and waiting
    // for the next frame start).
    const std::vector<TimerPtr> walk = mRunning;
    for (const TimerPtr& timer : walk) {
        if (!timer->running || !timer->joined) {
            continue;
        }
        timer->elapsed += evt.timeSinceLastFrame;
        // With interval 1.0 and frames of 0.4 the callback comes on the third frame and gets 1.2;
        // the extra 0.2 is not carried over.
        if (timer->elapsed > timer->interval) {
            const float elapsed = timer->elapsed;
            timer->elapsed = 0.0f;
            const Callback callback = timer->callback;
            callback(elapsed);
        }
    }
    return true;
}

bool TimerManager::frameEnded(const Ogre::FrameEvent&)
{
    return true;
}
