#pragma once

#include "DynamicProperty.h"
#include "KestSingleton.h"
#include "MemberCallback.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// An event handler: int handler(const std::string& eventName, const DynamicProperty& args).
// A negative result stops the handlers after it.
typedef MemberCallbackT<int(const std::string&, const DynamicProperty&)> MemberCallback;

// The client's one event bus. Events are named strings carrying a property bag.
//
// Subscribing, unsubscribing and immediate firing belong to the main thread. Queueing
// (fireEvent with immediate false, or queueEvent) may be called from any thread; the main
// loop fires the queue once per pass with dispatchQueued.
class EventManager : public Kest::Singleton<EventManager> {
public:
    // Receives the text of a queued event that a handler failed on; the default writes it
    // to the engine log (stderr when there is none).
    typedef std::function<void(const std::string& line)> ErrorSink;

    EventManager();
    ~EventManager();
    EventManager(const EventManager&) = delete;
    EventManager& operator=(const EventManager&) = delete;

    // Registers the callback under its object pointer as owner key; a second callback of
    // the same owner for the same event replaces the first. Subscribing to the event that
    // is firing right now throws (the new callback stays registered but is first called
    // at the next firing) unless ignoreErr is true.
    void subscribe(const std::string& eventName, const MemberCallback& callback, bool ignoreErr = false);
    // The same under an explicit owner key, for objects whose handlers are declared in
    // several base classes (their adjusted object pointers differ).
    void subscribe(const std::string& eventName, const void* owner, const MemberCallback& callback,
                   bool ignoreErr = false);
    void unsubscribe(const std::string& eventName, const void* owner);
    bool isSubscribed(const std::string& eventName, const void* owner) const;
    void unsubscribeAll(const void* owner);

    // immediate true: calls the event's handlers now, in ascending owner-key order, stops
    // after the first negative result and returns the last result (0 when none ran). A
    // handler's exception passes to the caller. An owner removed while the event fires
    // is not called afterwards in that firing; an owner added is not called in it; an
    // owner that replaces its callback gets the new one called.
    // immediate false: queues a copy of the bag for the main thread and returns 0.
    int fireEvent(const std::string& eventName, const DynamicProperty& args, bool immediate = true);

    // A bag that several queued events share; nobody may change it once it is queued.
    typedef std::shared_ptr<const DynamicProperty> SharedArgs;
    // Queues an event, taking the bag over (for the network thread's hot path).
    void queueEvent(std::string eventName, DynamicProperty args);
    // Queues an event with a shared bag (null stands for an empty bag).
    void queueEvent(std::string eventName, SharedArgs args);
    // Queues the events one after the other under one lock, all with the same bag, so that
    // one server message is neither copied per event nor split by another thread's events.
    void queueEvents(std::initializer_list<std::string> eventNames, SharedArgs args);
    // Fires the events queued before this call, oldest first. Each runs outside the queue
    // lock and inside a guard: a failing handler is logged as "dropped message N: reason"
    // and the next event fires. A server message ("_p_N" queued with "PacketReceived" in
    // one group) that nobody subscribes to is logged to the engine log as "unhandled
    // message N: ...". Events queued meanwhile wait for the next call.
    void dispatchQueued();
    // Number of events waiting in the queue.
    std::size_t queuedCount() const;

    const std::string& nowFiring() const { return mNowFiring; }
    void setErrorSink(ErrorSink sink);
    // Writes "dropped message N: reason" to the error sink, N being the message's number
    // (key "0") or the event name when the bag has none. The dispatch reports failing
    // handlers so; handlers that drop a message themselves report it so too.
    void reportDropped(const std::string& eventName, const DynamicProperty& args, const std::string& reason);

    void rebuildCallList(const std::string& eventName);

private:
    // One subscription. The call list shares it, so a firing can see that it was removed
    // (alive false) after the firing took its copy of the list.
    struct Slot {
        MemberCallback callback;
        bool alive = true;
    };
    typedef std::shared_ptr<Slot> SlotPtr;
    typedef std::vector<SlotPtr> CallList;

    std::map<std::string, std::map<const void*, SlotPtr>> mSubscriptions;
    // Rebuilt (never edited in place) after every change of its event, so a firing keeps
    // walking the list it started with.
    std::map<std::string, std::shared_ptr<const CallList>> mCallLists;
    std::map<const void*, std::set<std::string>> mOwners;
    std::string mNowFiring;

    // A queued event holds its own bag, or a share of one that other events hold too
    // (`shared` set).
    struct QueuedEvent {
        const DynamicProperty& args() const { return shared ? *shared : own; }

        std::string name;
        DynamicProperty own;
        SharedArgs shared;
    };
    typedef std::vector<QueuedEvent> Queue;
    static constexpr std::size_t kMaxSpareEvents = 65536;

    // The entry that the next queued event fills: a spent one when the queue has one,
    // otherwise a new one. Called with the queue lock held; counts nothing.
    QueuedEvent& nextEntry();

    mutable std::mutex mQueueLock;
    // The first mQueueSize entries are queued. The entries after them are spent ones kept
    // with their bags: copying a bag into a spent bag reuses its nodes, so a steady stream
    // of queued copies neither allocates on the queueing thread nor frees on the main
    // thread.
    Queue mQueue;
    std::size_t mQueueSize = 0;
    // The entries of the last dispatch, kept (bags and all) for the queue to reuse after
    // the next one. Main thread only.
    Queue mSpare;

    ErrorSink mErrorSink;
};

// Base of every object that subscribes to events: all of its subscriptions go when it is
// destroyed. Subclasses subscribe in their constructors.
class SafeSubscriber {
public:
    SafeSubscriber();
    virtual ~SafeSubscriber();
    SafeSubscriber(const SafeSubscriber&) = delete;
    SafeSubscriber& operator=(const SafeSubscriber&) = delete;

    // Subscribes one of this object's member functions. Every subscription of the object
    // is held under one owner key (the object pointer of its first subscription).
    template <typename C>
    void subscribeEvent(const std::string& eventName,
                        int (C::*memberFunction)(const std::string&, const DynamicProperty&))
    {
        C* self;
        if constexpr (std::is_base_of<SafeSubscriber, C>::value) {
            self = static_cast<C*>(this);
        } else {
            // A handler declared in a sibling base of the subscribing class.
            self = dynamic_cast<C*>(this);
        }
        subscribeCallback(eventName, self ? MemberCallback(self, memberFunction) : MemberCallback());
    }
    void unsubscribeEvent(const std::string& eventName);
    bool isSubscribedEvent(const std::string& eventName) const;

    const void* getOwnerKey() const { return mOwnerKey; }
    EventManager* getEventManager() const { return mEventManager; }

protected:
    void subscribeCallback(const std::string& eventName, const MemberCallback& callback);

private:
    EventManager* mEventManager;
    const void* mOwnerKey = nullptr;
};
