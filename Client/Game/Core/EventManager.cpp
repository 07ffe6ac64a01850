#include "EventManager.h"

#include "AssertionFailure.h"

#include <OgreLogManager.h>

#include <exception>
#include <iostream>

namespace {

// Names the innermost event that is firing, and restores the outer one however the
// handlers leave (a handler's exception included).
class NowFiringScope {
public:
    NowFiringScope(std::string& nowFiring, const std::string& eventName)
        : mNowFiring(nowFiring), mOuter(nowFiring)
    {
        mNowFiring = eventName;
    }
    ~NowFiringScope() { mNowFiring.swap(mOuter); }
    NowFiringScope(const NowFiringScope&) = delete;
    NowFiringScope& operator=(const NowFiringScope&) = delete;

private:
    std::string& mNowFiring;
    std::string mOuter;
};

void logToEngine(const std::string& line)
{
    if (Ogre::LogManager* log = Ogre::LogManager::getSingletonPtr()) {
        log->logMessage(line, Ogre::LML_CRITICAL);
    } else {
        std::cerr << line << '\n';
    }
}

} // namespace

EventManager::EventManager() : mErrorSink(&logToEngine) {}

EventManager::~EventManager() = default;

void EventManager::subscribe(const std::string& eventName, const MemberCallback& callback, bool ignoreErr)
{
    subscribe(eventName, callback.getObject(), callback, ignoreErr);
}

void EventManager::subscribe(const std::string& eventName, const void* owner, const MemberCallback& callback,
                             bool ignoreErr)
{
    KEST_CHECK(!callback.empty());
    SlotPtr& slot = mSubscriptions[eventName][owner];
    if (!slot) {
        slot = std::make_shared<Slot>();
    }
    // A replacement keeps the owner's slot, so a firing under way calls the owner's newest
    // callback, and removing the owner later still reaches that firing.
    slot->callback = callback;
    mOwners[owner].insert(eventName);
    rebuildCallList(eventName);

    if (!ignoreErr && mNowFiring == eventName) {
        throwAssertionFailure(
            "mNowFiring != eventName && \"you subscribe a event in a event callback, and both has "
            "same eventName, \" \"You will not receive this event in this time. if you wanna "
            "ignore this error, \" \"you must call this with ignoreErr = true.\" "
            "\"你在事件回调中订阅了同名的事件，这一次你不会收到这个事件。"
            "如果要忽略这个错误，请以 ignoreErr = true 调用。\"",
            __FILE__, __LINE__);
    }
}

void EventManager::unsubscribe(const std::string& eventName, const void* owner)
{
    auto event = mSubscriptions.find(eventName);
    if (event == mSubscriptions.end()) {
        return;
    }
    auto entry = event->second.find(owner);
    if (entry != event->second.end()) {
        entry->second->alive = false;
        event->second.erase(entry);
    }
    if (event->second.empty()) {
        mSubscriptions.erase(event);
    }
    auto names = mOwners.find(owner);
    if (names != mOwners.end()) {
        names->second.erase(eventName);
        if (names->second.empty()) {
            mOwners.erase(names);
        }
    }
    rebuildCallList(eventName);
}

bool EventManager::isSubscribed(const std::string& eventName, const void* owner) const
{
    auto event = mSubscriptions.find(eventName);
    return event != mSubscriptions.end() && event->second.count(owner) != 0;
}

void EventManager::unsubscribeAll(const void* owner)
{
    auto names = mOwners.find(owner);
    if (names == mOwners.end()) {
        return;
    }
    for (const std::string& eventName : names->second) {
        auto event = mSubscriptions.find(eventName);
        if (event != mSubscriptions.end()) {
            auto entry = event->second.find(owner);
            if (entry != event->second.end()) {
                entry->second->alive = false;
                event->second.erase(entry);
            }
            if (event->second.empty()) {
                mSubscriptions.erase(event);
            }
        }
        rebuildCallList(eventName);
    }
    mOwners.erase(names);
}

void EventManager::rebuildCallList(const std::string& eventName)
{
    auto event = mSubscriptions.find(eventName);
    if (event == mSubscriptions.end()) {
        mCallLists.erase(eventName);
        return;
    }
    auto list = std::make_shared<CallList>();
    list->reserve(event->second.size());
    for (const auto& entry : event->second) {
        list->push_back(entry.second);
    }
    mCallLists[eventName] = std::move(list);
}

int EventManager::fireEvent(const std::string& eventName, const DynamicProperty& args, bool immediate)
{
    if (!immediate) {
        std::lock_guard<std::mutex> lock(mQueueLock);
        QueuedEvent& entry = nextEntry();
        entry.name = eventName;
        entry.own = args;
        entry.shared.reset();
        ++mQueueSize;
        return 0;
    }
    auto found = mCallLists.find(eventName);
    if (found == mCallLists.end()) {
        return 0;
    }
    // Holding the list keeps every slot of this firing alive even when handlers change the
    // subscriptions; a slot removed meanwhile is marked dead and skipped.
    const std::shared_ptr<const CallList> list = found->second;
    NowFiringScope scope(mNowFiring, eventName);
    int result = 0;
    for (const SlotPtr& slot : *list) {
        if (!slot->alive) {
            continue;
        }
        // A copy: the handler may replace its own callback while it runs.
        const MemberCallback callback = slot->callback;
        result = callback(eventName, args);
        if (result < 0) {
            break;
        }
    }
    return result;
}

EventManager::QueuedEvent& EventManager::nextEntry()
{
    if (mQueueSize == mQueue.size()) {
        mQueue.emplace_back();
    }
    return mQueue[mQueueSize];
}

void EventManager::queueEvent(std::string eventName, DynamicProperty args)
{
    std::lock_guard<std::mutex> lock(mQueueLock);
    QueuedEvent& entry = nextEntry();
    entry.name.swap(eventName);
    // The spent bag goes back with `args` and is freed after the lock is released.
    std::swap(entry.own, args);
    entry.shared.reset();
    ++mQueueSize;
}

void EventManager::queueEvent(std::string eventName, SharedArgs args)
{
    if (!args) {
        queueEvent(std::move(eventName), DynamicProperty());
        return;
    }
    std::lock_guard<std::mutex> lock(mQueueLock);
    QueuedEvent& entry = nextEntry();
    entry.name.swap(eventName);
    entry.shared = std::move(args);
    ++mQueueSize;
}

void EventManager::queueEvents(std::initializer_list<std::string> eventNames, SharedArgs args)
{
    if (!args) {
        args = std::make_shared<const DynamicProperty>();
    }
    std::lock_guard<std::mutex> lock(mQueueLock);
    for (const std::string& eventName : eventNames) {
        QueuedEvent& entry = nextEntry();
        entry.name = eventName;
        entry.shared = args;
        ++mQueueSize;
    }
}

std::size_t EventManager::queuedCount() const
{
    std::lock_guard<std::mutex> lock(mQueueLock);
    return mQueueSize;
}

void EventManager::dispatchQueued()
{
    // Take what is queued now and let the lock go: the network thread keeps queueing while
    // the handlers run, and a handler that queues never waits on itself. The queue goes on
    // with the entries spent by the last dispatch.
    Queue batch;
    batch.swap(mSpare);
    std::size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(mQueueLock);
        mQueue.swap(batch);
        count = mQueueSize;
        mQueueSize = 0;
    }
    for (std::size_t i = 0; i < count; ++i) {
        QueuedEvent& event = batch[i];
        // A server message comes as "_p_N" followed by "PacketReceived" with the same bag
        // (the connection's own events are "_p_N" alone). One that no part of the client
        // takes would otherwise vanish without a trace; the log names it.
        if (event.shared && i + 1 < count && batch[i + 1].shared == event.shared &&
            batch[i + 1].name == "PacketReceived" && event.name.compare(0, 3, "_p_") == 0) {
            const auto list = mCallLists.find(event.name);
            if (list == mCallLists.end() || !list->second || list->second->empty()) {
                logToEngine("unhandled message " + event.name.substr(3) + ": no part of the client takes it");
            }
        }
        try {
            fireEvent(event.name, event.args(), true);
        } catch (const std::exception& e) {
            reportDropped(event.name, event.args(), e.what());
        } catch (...) {
            reportDropped(event.name, event.args(), "unknown exception");
        }
        // A shared bag goes with its last event, while it is still in the cache.
        event.shared.reset();
    }
    // Keep as many spent entries as this dispatch fired, so what is kept follows the
    // traffic down after a burst; a burst beyond the limit is not kept at all.
    if (count > kMaxSpareEvents) {
        Queue().swap(batch);
    } else if (batch.size() > count) {
        batch.erase(batch.begin() + static_cast<std::ptrdiff_t>(count), batch.end());
    }
    mSpare.swap(batch);
}

void EventManager::setErrorSink(ErrorSink sink)
{
    mErrorSink = sink ? std::move(sink) : ErrorSink(&logToEngine);
}

void EventManager::reportDropped(const std::string& eventName, const DynamicProperty& args,
                                 const std::string& reason)
{
    // Queued events are server messages: name them by their number (key "0"), or by the
    // event name when the bag has none.
    std::string number = eventName;
    if (args.isExist("0") && args.get("0").type() == 1) {
        number = std::to_string(args.get("0").getInteger());
    }
    const std::string line = "dropped message " + number + ": " + reason;
    try {
        mErrorSink(line);
    } catch (...) {
        // Reporting must never stop the dispatch.
    }
}

SafeSubscriber::SafeSubscriber() : mEventManager(EventManager::getSingletonPtr()) {}

SafeSubscriber::~SafeSubscriber()
{
    // The manager outlives its subscribers; should one be left over at shutdown, it must
    // not reach into a manager that is gone.
    if (mOwnerKey && mEventManager && EventManager::getSingletonPtr() == mEventManager) {
        mEventManager->unsubscribeAll(mOwnerKey);
    }
}

void SafeSubscriber::subscribeCallback(const std::string& eventName, const MemberCallback& callback)
{
    KEST_CHECK(mEventManager != nullptr);
    KEST_CHECK(!callback.empty());
    if (!mOwnerKey) {
        mOwnerKey = callback.getObject();
    }
    mEventManager->subscribe(eventName, mOwnerKey, callback, false);
}

void SafeSubscriber::unsubscribeEvent(const std::string& eventName)
{
    if (mOwnerKey && mEventManager) {
        mEventManager->unsubscribe(eventName, mOwnerKey);
    }
}

bool SafeSubscriber::isSubscribedEvent(const std::string& eventName) const
{
    return mOwnerKey && mEventManager && mEventManager->isSubscribed(eventName, mOwnerKey);
}
