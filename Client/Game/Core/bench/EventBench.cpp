// Firing an event at once to ten subscribers, and queueing events on another thread for
// the main thread's dispatch.

#include "EventManager.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Handler {
    std::int64_t sum = 0;
    int onEvent(const std::string&, const DynamicProperty& args)
    {
        sum += args.get("1").getInteger();
        return 0;
    }
};

// A bag like a small UI event's.
DynamicProperty smallBag()
{
    DynamicProperty args;
    args.set("0", PropertyValue(12));
    args.set("1", PropertyValue(3));
    args.set("name", PropertyValue("Ann"));
    return args;
}

void BM_FireToTenSubscribers(benchmark::State& state)
{
    EventManager events;
    std::vector<Handler> handlers(10);
    for (Handler& h : handlers) {
        events.subscribe("UI_SetUserInfo", makeMemberCallback(&h, &Handler::onEvent));
    }
    const DynamicProperty args = smallBag();
    const std::string name = "UI_SetUserInfo";
    for (auto _ : state) {
        benchmark::DoNotOptimize(events.fireEvent(name, args));
    }
    // Items are subscriber calls, so the time per item is the time per call.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(handlers.size()));
    benchmark::DoNotOptimize(handlers[0].sum);
}
BENCHMARK(BM_FireToTenSubscribers);

// The network thread: long-lived, it queues a batch of events whenever asked to.
class Producer {
public:
    // shared false: every event gets its own copy of the bag (fireEvent with immediate
    // false). shared true: the events go in pairs, "_p_12" and "PacketReceived", sharing
    // one bag built for the pair, as the message processor queues a server message.
    Producer(EventManager& events, int count, bool shared)
        : mEvents(events), mCount(count), mShared(shared)
    {
        mThread = std::thread([this] { run(); });
    }
    ~Producer()
    {
        {
            std::lock_guard<std::mutex> lock(mLock);
            mQuit = true;
        }
        mWake.notify_all();
        mThread.join();
    }
    // Queues one batch on the producer thread and waits until it is queued.
    void queueBatch()
    {
        std::unique_lock<std::mutex> lock(mLock);
        const int batch = ++mAsked;
        mWake.notify_all();
        mWake.wait(lock, [this, batch] { return mDone == batch; });
    }

private:
    void run()
    {
        const std::string names[2] = {"_p_12", "PacketReceived"};
        const DynamicProperty args = smallBag();
        int seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mLock);
                mWake.wait(lock, [this, seen] { return mQuit || mAsked > seen; });
                if (mQuit) {
                    return;
                }
                seen = mAsked;
            }
            if (mShared) {
                for (int i = 0; i < mCount; i += 2) {
                    mEvents.queueEvents({names[0], names[1]}, std::make_shared<const DynamicProperty>(args));
                }
            } else {
                for (int i = 0; i < mCount; ++i) {
                    mEvents.fireEvent(names[i & 1], args, false);
                }
            }
            {
                std::lock_guard<std::mutex> lock(mLock);
                mDone = seen;
            }
            mWake.notify_all();
        }
    }

    EventManager& mEvents;
    const int mCount;
    const bool mShared;
    std::mutex mLock;
    std::condition_variable mWake;
    int mAsked = 0;
    int mDone = 0;
    bool mQuit = false;
    std::thread mThread;
};

// One pass: the network thread queues 10,000 events, then the main thread dispatches them
// to their subscriber. Argument 0: a copy of the bag per event; 1: one bag per message,
// shared by its two events.
void BM_QueueThenDispatch10000(benchmark::State& state)
{
    constexpr int kEvents = 10000;
    EventManager events;
    Handler handler;
    events.subscribe("_p_12", makeMemberCallback(&handler, &Handler::onEvent));
    events.subscribe("PacketReceived", makeMemberCallback(&handler, &Handler::onEvent));
    Producer network(events, kEvents, state.range(0) != 0);
    for (auto _ : state) {
        const std::int64_t before = handler.sum;
        network.queueBatch();
        events.dispatchQueued();
        if (handler.sum - before != 3 * kEvents) {
            state.SkipWithError("events lost");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_QueueThenDispatch10000)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("sharedBag")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
