/*
 * Exercises an event manager through its public calls: subscribing, immediate firing, queued
 * firing, error reporting and use from several threads. Small subscriber types write what they
 * receive into vectors, and the tests compare those vectors with the expected calls in order. An
 * immediate fireEvent runs the handlers before it returns, while events queued by fireEvent with
 * false, queueEvent or queueEvents wait for dispatchQueued. The fixture's tests share its manager
 * and call list; the log tests first set up an Ogre log, then make their own manager. Widget and
 * Dialog are handed no manager, yet their subscriptions appear in the fixture's, so it has to
 * exist before they subscribe.
 */
#include "EventManager.h"

#include <OgreLog.h>
#include <OgreLogManager.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A plain subscriber (not a SafeSubscriber) that records its calls and returns a set result.
struct Recorder {
    int id = 0;
    int result = 0;
    // Borrowed, and used by onEvent without a null check, so it has to be set before the first
    // event arrives.
    std::vector<std::string>* calls = nullptr;
    int onEvent(const std::string& name, const DynamicProperty&)
    {
        calls->push_back(std::to_string(id) + ":" + name);
        return result;
    }
};

// GoogleTest builds a new fixture for each test, so subscriptions and queued events do not carry
// over. Plain recorders local to a test body die before the manager does, while it may still hold
// their callbacks, so nothing may be fired after the body ends.
class EventManagerTest : public ::testing::Test {
protected:
    EventManager events;
    std::vector<std::string> calls;
};

TEST_F(EventManagerTest, FiringWithoutSubscribersCallsNothingAndReturnsZero)
{
    EXPECT_EQ(events.fireEvent("UI_Nobody", DynamicProperty()), 0);
    // Outside a firing the name is the empty string, also after a firing that found no subscriber.
    EXPECT_EQ(events.nowFiring(), "");
}

TEST_F(EventManagerTest, HandlersRunInOwnerKeyOrderAndANegativeResultStops)
{
    // Consecutive array elements have ascending addresses, so ascending owner keys.
    Recorder r[3];
    // The -1 sits in the middle so that one firing shows both sides: the handler before it runs,
    // the one after it does not.
    const int results[3] = {0, -1, 0};
    for (int i = 2; i >= 0; --i) { // subscribed in reverse order on purpose
        r[i].id = i;
        r[i].result = results[i];
        r[i].calls = &calls;
        events.subscribe("Logic_Test", makeMemberCallback(&r[i], &Recorder::onEvent));
    }
    EXPECT_EQ(events.fireEvent("Logic_Test", DynamicProperty()), -1);
    EXPECT_THAT(calls, ElementsAre("0:Logic_Test", "1:Logic_Test"));

    calls.clear();
    r[1].result = 7;
    r[2].result = 3;
    // With no negative result the firing runs to the end and returns the last handler's result: 0,
    // 7, 3 gives 3, neither the largest nor the sum.
    EXPECT_EQ(events.fireEvent("Logic_Test", DynamicProperty()), 3);
    EXPECT_EQ(calls.size(), 3u);
}

TEST_F(EventManagerTest, SubscriptionTableOperations)
{
    Recorder a{1, 0, &calls};
    Recorder b{2, 0, &calls};
    events.subscribe("E1", makeMemberCallback(&a, &Recorder::onEvent));
    events.subscribe("E2", makeMemberCallback(&a, &Recorder::onEvent));
    events.subscribe("E1", makeMemberCallback(&b, &Recorder::onEvent));
    EXPECT_TRUE(events.isSubscribed("E1", &a));
    EXPECT_TRUE(events.isSubscribed("E2", &a));
    EXPECT_FALSE(events.isSubscribed("E2", &b));
    EXPECT_FALSE(events.isSubscribed("E3", &a));

    // Unknown owners and events change nothing.
    events.unsubscribe("E1", &calls);
    events.unsubscribe("E9", &a);
    events.unsubscribeAll(&calls);
    events.fireEvent("E1", DynamicProperty());
    EXPECT_THAT(calls, ElementsAre("1:E1", "2:E1"));

    // One callback per owner and event: a second subscription replaces the first.
    Recorder a2{11, 0, &calls};
    // The owner key is given apart from the callback here: the entry belongs to a, but the object
    // called is a2. That is why 11 appears in place of 1, and why unsubscribing a below removes
    // it.
    events.subscribe("E1", &a, makeMemberCallback(&a2, &Recorder::onEvent));
    calls.clear();
    events.fireEvent("E1", DynamicProperty());
    EXPECT_THAT(calls, ElementsAre("11:E1", "2:E1"));

    // Removing one event leaves the same owner's other events alone; unsubscribeAll then takes the
    // rest.
    events.unsubscribe("E1", &a);
    EXPECT_FALSE(events.isSubscribed("E1", &a));
    EXPECT_TRUE(events.isSubscribed("E2", &a));
    events.unsubscribeAll(&a);
    EXPECT_FALSE(events.isSubscribed("E2", &a));
    calls.clear();
    events.fireEvent("E1", DynamicProperty());
    events.fireEvent("E2", DynamicProperty());
    EXPECT_THAT(calls, ElementsAre("2:E1"));
}

// Subscribes a late-comer from inside a handler.
struct Subscribing {
    EventManager* events = nullptr;
    Recorder* late = nullptr;
    std::string target;
    bool ignoreErr = false;
    std::string error;
    int onEvent(const std::string&, const DynamicProperty&)
    {
        // Caught here, inside the handler, because an immediate firing would pass the exception on
        // to the test and end the firing. The text is kept for checking afterwards.
        try {
            events->subscribe(target, makeMemberCallback(late, &Recorder::onEvent), ignoreErr);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        return 0;
    }
};

TEST_F(EventManagerTest, SubscribingToTheFiringEvent)
{
    Recorder late{9, 0, &calls};
    Subscribing s{&events, &late, "UI_Open", false, ""};
    events.subscribe("UI_Open", makeMemberCallback(&s, &Subscribing::onEvent));

    events.fireEvent("UI_Open", DynamicProperty());
    // The message quotes the failed condition as source text, which is why a quotation mark
    // appears in the middle of it.
    EXPECT_THAT(s.error, HasSubstr("mNowFiring != eventName && \"you subscribe a event in a event "
                                   "callback, and both has same eventName, "));
    EXPECT_THAT(s.error, HasSubstr("ignoreErr = true"));
    // The callback stays registered even so, and is not called in this firing.
    EXPECT_TRUE(events.isSubscribed("UI_Open", &late));
    EXPECT_TRUE(calls.empty());

    // The first firing left the late subscriber registered. It has to go first, or the next firing
    // would find it in the table from the start and the empty call list would say nothing about
    // subscribing during a firing.
    events.unsubscribe("UI_Open", &late);
    s.ignoreErr = true;
    s.error.clear();
    events.fireEvent("UI_Open", DynamicProperty());
    EXPECT_EQ(s.error, "");
    EXPECT_TRUE(calls.empty());
    // The late subscriber takes part from the firing after the one that added it. The handler
    // subscribes it again here, under the same key, and it is still called once, not twice.
    events.fireEvent("UI_Open", DynamicProperty());
    EXPECT_THAT(calls, ElementsAre("9:UI_Open"));
}

TEST_F(EventManagerTest, SubscribingToAnotherEventWhileFiringIsAllowed)
{
    Recorder late{9, 0, &calls};
    Subscribing s{&events, &late, "UI_Other", false, ""};
    events.subscribe("UI_Open", makeMemberCallback(&s, &Subscribing::onEvent));
    events.fireEvent("UI_Open", DynamicProperty());
    // The check compares the target with the event now firing, so UI_Other may be subscribed from
    // within UI_Open without ignoreErr.
    EXPECT_EQ(s.error, "");
    events.fireEvent("UI_Other", DynamicProperty());
    EXPECT_THAT(calls, ElementsAre("9:UI_Other"));
}

// Fires an inner event at once and notes what the manager says is firing.
struct Nesting {
    EventManager* events = nullptr;
    std::vector<std::string> seen;
    bool throwInInner = false;
    // Notes the name before and after the inner firing, so a manager that forgot to restore the
    // outer name would show in the third entry.
    int onOuter(const std::string&, const DynamicProperty&)
    {
        seen.push_back(events->nowFiring());
        events->fireEvent("Inner", DynamicProperty());
        seen.push_back(events->nowFiring());
        return 0;
    }
    int onInner(const std::string&, const DynamicProperty&)
    {
        seen.push_back(events->nowFiring());
        if (throwInInner) {
            throw std::runtime_error("inner failed");
        }
        return 0;
    }
};

TEST_F(EventManagerTest, NestedFiringNamesTheInnermostEventAndRestoresOnExceptions)
{
    Nesting n{&events, {}, false};
    events.subscribe("Outer", makeMemberCallback(&n, &Nesting::onOuter));
    events.subscribe("Inner", makeMemberCallback(&n, &Nesting::onInner));
    events.fireEvent("Outer", DynamicProperty());
    EXPECT_THAT(n.seen, ElementsAre("Outer", "Inner", "Outer"));
    EXPECT_EQ(events.nowFiring(), "");

    // An immediate firing lets a handler's exception through to the caller.
    n.throwInInner = true;
    // The exception leaves two nested firings, Inner and then Outer, and both have to put back the
    // name they replaced. If either did not, nowFiring would keep a stale name and later
    // subscriptions to that event would be refused.
    EXPECT_THROW(events.fireEvent("Outer", DynamicProperty()), std::runtime_error);
    EXPECT_EQ(events.nowFiring(), "");
}

// Queues a follow-up event from inside a queued event's handler.
struct Queueing {
    EventManager* events = nullptr;
    std::vector<std::string> seen;
    int onEvent(const std::string& name, const DynamicProperty& args)
    {
        seen.push_back(name + "=" + std::to_string(args.get("1").getInteger()));
        // Queues from inside a dispatch, to show which dispatch the new event belongs to.
        if (name == "_p_5") {
            DynamicProperty next;
            next.set("1", PropertyValue(6));
            events->fireEvent("_p_6", next, false);
        }
        return 0;
    }
};

TEST_F(EventManagerTest, DispatchFiresExactlyWhatWasQueuedOldestFirst)
{
    Queueing q{&events, {}};
    for (int i = 1; i <= 6; ++i) {
        events.subscribe("_p_" + std::to_string(i), makeMemberCallback(&q, &Queueing::onEvent));
    }
    DynamicProperty args;
    for (int i = 1; i <= 5; ++i) {
        args.set("1", PropertyValue(i));
        // A queued firing returns 0 because no handler has run yet, so there is no result to pass
        // on.
        EXPECT_EQ(events.fireEvent("_p_" + std::to_string(i), args, false), 0);
    }
    // The queue holds copies: changing the caller's bag changes nothing queued.
    args.set("1", PropertyValue(99));
    EXPECT_TRUE(q.seen.empty());
    EXPECT_EQ(events.queuedCount(), 5u);

    events.dispatchQueued();
    EXPECT_THAT(q.seen, ElementsAre("_p_1=1", "_p_2=2", "_p_3=3", "_p_4=4", "_p_5=5"));
    // A dispatch takes what was queued before it began. The five events fire, and _p_6, queued by
    // the handler of _p_5, is the one left for the next call. An event that queues itself again
    // therefore cannot keep a single dispatch running without end.
    EXPECT_EQ(events.queuedCount(), 1u);
    events.dispatchQueued();
    EXPECT_EQ(q.seen.back(), "_p_6=6");
    EXPECT_EQ(events.queuedCount(), 0u);
}

struct Throwing {
    int calls = 0;
    int onEvent(const std::string&, const DynamicProperty& args)
    {
        // Counted before the throw, so failed calls count too; the test uses this to see that a
        // failed event is not tried again.
        ++calls;
        if (args.isExist("fail")) {
            throw std::runtime_error(args.get("fail").getString());
        }
        return 0;
    }
    // Throws an int, which a handler for std::exception does not catch, so the dispatch needs a
    // catch-all and has no text to report.
    int onUnknown(const std::string&, const DynamicProperty&) { throw 42; }
};

TEST_F(EventManagerTest, AFailingQueuedEventIsLoggedAndTheRestStillFire)
{
    std::vector<std::string> log;
    events.setErrorSink([&log](const std::string& line) { log.push_back(line); });
    Throwing t;
    Recorder after{2, 0, &calls};
    events.subscribe("_p_12", makeMemberCallback(&t, &Throwing::onEvent));
    events.subscribe("PacketReceived", makeMemberCallback(&after, &Recorder::onEvent));
    events.subscribe("Logic_Odd", makeMemberCallback(&t, &Throwing::onUnknown));

    DynamicProperty bad;
    bad.set("0", PropertyValue(12));
    bad.set("fail", PropertyValue("missing key \"3\""));
    events.fireEvent("_p_12", bad, false);
    events.fireEvent("PacketReceived", bad, false);
    events.fireEvent("Logic_Odd", DynamicProperty(), false);
    events.fireEvent("PacketReceived", DynamicProperty(), false);

    events.dispatchQueued();
    // A server message is reported by its number, _p_12 as 12, while another event such as
    // Logic_Odd keeps its full name. An exception that is not a std::exception is reported as
    // unknown.
    EXPECT_THAT(log, ElementsAre("dropped message 12: missing key \"3\"",
                                 "dropped message Logic_Odd: unknown exception"));
    EXPECT_THAT(calls, ElementsAre("2:PacketReceived", "2:PacketReceived"));
    EXPECT_EQ(events.nowFiring(), "");

    // Nothing is left behind to fire again, and the queue still takes events.
    events.dispatchQueued();
    // The second dispatch finds an empty queue: the failed event was used up by its one attempt.
    // The next _p_12 carries no "fail" key, so the count rises to 2 while the log stays at two
    // lines.
    EXPECT_EQ(t.calls, 1);
    events.fireEvent("_p_12", DynamicProperty(), false);
    events.dispatchQueued();
    EXPECT_EQ(t.calls, 2);
    EXPECT_EQ(log.size(), 2u);
}

// Records each event as its name and the whole bag it carried.
struct BagRecorder {
    int result = 0;
    std::vector<std::string> seen;
    // Writes the bag in iteration order, so one string comparison shows missing, extra and changed
    // keys alike. A bag with "0" set to 7 under _p_7 becomes "_p_7{0=7;}". Values of type 3 are
    // read as strings and the others as integers, so a bag given to this recorder should hold just
    // those two kinds.
    int onEvent(const std::string& name, const DynamicProperty& args)
    {
        std::string text = name + "{";
        for (const auto& entry : args) {
            const PropertyValue& value = entry.second;
            text += entry.first + "=" +
                    (value.type() == 3 ? value.getString() : std::to_string(value.getInteger())) + ";";
        }
        seen.push_back(text + "}");
        return result;
    }
};

// Lets a test write a bag as a braced list; integers and C strings convert to PropertyValue on the
// way in.
DynamicProperty bagOf(std::initializer_list<std::pair<const char*, PropertyValue>> entries)
{
    DynamicProperty bag;
    for (const auto& entry : entries) {
        bag.set(entry.first, entry.second);
    }
    return bag;
}

// Every way of queueing, round after round, so later rounds fill entries spent by the first
// with smaller bags: an event must see exactly its own bag, never keys left from an
// earlier one.
TEST_F(EventManagerTest, EveryQueueingFormDeliversExactlyItsBagInOrder)
{
    BagRecorder first;
    for (const char* name : {"_p_12", "_p_7", "_p_3", "_p_9", "PacketReceived"}) {
        events.subscribe(name, makeMemberCallback(&first, &BagRecorder::onEvent));
    }
    const std::string longText(100, 'x'); // beyond the short-string buffer
    // The queue alternates between two sets of entries: the third round reuses the first's.
    for (int round = 0; round < 3; ++round) {
        // Only the first round's bags carry "~old" (it sorts after every other key).
        auto bag = [round](std::initializer_list<std::pair<const char*, PropertyValue>> entries) {
            DynamicProperty args = bagOf(entries);
            if (round == 0) {
                args.set("~old", PropertyValue(1));
            }
            return args;
        };
        // Expected in the first round's text and empty later, so a key left in a reused entry
        // would make the second or third round fail.
        const std::string old = round == 0 ? "~old=1;" : "";
        first.seen.clear();
        events.fireEvent("_p_12", bag({{"0", 12}, {"a", 1}, {"b", longText.c_str()}, {"z", 3}}), false);
        events.queueEvents({"_p_12", "PacketReceived"},
                           std::make_shared<const DynamicProperty>(bag({{"0", 12}, {"c", 2}})));
        events.queueEvents({"_p_7", "PacketReceived"},
                           std::make_shared<const DynamicProperty>(bag({{"0", 7}})));
        events.queueEvent("_p_3", bag({{"0", 3}, {"msg", "connection reset"}}));
        // A default-made SharedArgs reaches the handler as an empty bag, even where the queue's
        // entry carried keys in an earlier round.
        events.queueEvent("_p_9", EventManager::SharedArgs());
        events.queueEvents({"PacketReceived"}, EventManager::SharedArgs());
        // A group counts by its events, not as one entry: 1 + 2 + 2 + 1 + 1 + 1 = 8.
        EXPECT_EQ(events.queuedCount(), 8u);
        events.dispatchQueued();
        EXPECT_THAT(first.seen,
                    ElementsAre("_p_12{0=12;a=1;b=" + longText + ";z=3;" + old + "}",
                                "_p_12{0=12;c=2;" + old + "}", "PacketReceived{0=12;c=2;" + old + "}",
                                "_p_7{0=7;" + old + "}", "PacketReceived{0=7;" + old + "}",
                                "_p_3{0=3;msg=connection reset;" + old + "}", "_p_9{}", "PacketReceived{}"))
            << "round " << round;
        EXPECT_EQ(events.queuedCount(), 0u);
    }
}

// The events of one queued group are separate firings: a handler that stops one event, or
// fails on it, leaves the group's other events to fire with the same bag.
TEST_F(EventManagerTest, EachEventOfAQueuedGroupFiresOnItsOwn)
{
    std::vector<std::string> log;
    events.setErrorSink([&log](const std::string& line) { log.push_back(line); });
    // Consecutive array elements have ascending owner keys: pair[0] runs first and stops.
    BagRecorder pair[2];
    pair[0].result = -1;
    events.subscribe("_p_12", makeMemberCallback(&pair[0], &BagRecorder::onEvent));
    events.subscribe("_p_12", makeMemberCallback(&pair[1], &BagRecorder::onEvent));
    events.subscribe("PacketReceived", makeMemberCallback(&pair[0], &BagRecorder::onEvent));
    events.subscribe("PacketReceived", makeMemberCallback(&pair[1], &BagRecorder::onEvent));
    Throwing t;
    events.subscribe("_p_40", makeMemberCallback(&t, &Throwing::onEvent));

    events.queueEvents({"_p_12", "PacketReceived"},
                       std::make_shared<const DynamicProperty>(bagOf({{"0", 12}})));
    events.queueEvents({"_p_40", "PacketReceived"},
                       std::make_shared<const DynamicProperty>(bagOf({{"0", 40}, {"fail", "bad"}})));
    events.dispatchQueued();
    // In the first group pair[0] answers -1 to _p_12, which ends that firing, yet PacketReceived
    // then starts afresh with pair[0]. In the second group _p_40 throws, and its PacketReceived
    // still arrives with the full bag. Since pair[0] stops each firing it is in, pair[1] sees
    // nothing.
    EXPECT_THAT(pair[0].seen, ElementsAre("_p_12{0=12;}", "PacketReceived{0=12;}",
                                          "PacketReceived{0=40;fail=bad;}"));
    EXPECT_TRUE(pair[1].seen.empty()) << "a negative result ends only its own firing";
    EXPECT_THAT(log, ElementsAre("dropped message 40: bad"));
}

// Collects what Ogre writes to the log it listens to; a message and its level share the same index
// in the two vectors.
class CaptureLog : public Ogre::LogListener {
public:
    void messageLogged(const Ogre::String& message, Ogre::LogMessageLevel level, bool, const Ogre::String&,
                       bool&) override
    {
        lines.push_back(message);
        levels.push_back(level);
    }
    std::vector<std::string> lines;
    std::vector<Ogre::LogMessageLevel> levels;
};

TEST(EventManagerLog, DroppedMessagesGoToTheEngineLog)
{
    Ogre::LogManager logManager;
    CaptureLog capture;
    // Makes this the default log, with no debugger output and no file written, so the listener is
    // where the test reads the messages.
    logManager.createLog("EventManagerTest.log", true, false, true)->addListener(&capture);

    // No error sink is set on this manager, which is what sends its dropped messages to the engine
    // log.
    EventManager events;
    Throwing t;
    events.subscribe("_p_40", makeMemberCallback(&t, &Throwing::onEvent));
    DynamicProperty bad;
    bad.set("0", PropertyValue(40));
    bad.set("fail", PropertyValue("bad map"));
    events.fireEvent("_p_40", bad, false);
    events.dispatchQueued();
    // An assertion that ends the test, because the lines below index the first element and would
    // read past an empty vector.
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0], "dropped message 40: bad map");
    EXPECT_EQ(capture.levels[0], Ogre::LML_CRITICAL);
}

TEST(EventManagerLog, ServerMessagesNobodyTakesAreNamedInTheEngineLog)
{
    Ogre::LogManager logManager;
    CaptureLog capture;
    logManager.createLog("EventManagerTest.log", true, false, true)->addListener(&capture);

    EventManager events;
    std::vector<std::string> calls;
    Recorder taken;
    taken.calls = &calls;
    events.subscribe("_p_40", makeMemberCallback(&taken, &Recorder::onEvent));
    events.subscribe("_p_41", makeMemberCallback(&taken, &Recorder::onEvent));
    // Number 41 had a subscriber once. It still has to be reported, so what counts is who is
    // subscribed when the event is dispatched.
    events.unsubscribe("_p_41", &taken);
    // Server messages come in groups with "PacketReceived": unknown, taken, no longer
    // taken. The connection's own events and local events come alone.
    for (int number : {9999, 40, 41}) {
        auto bag = std::make_shared<DynamicProperty>();
        bag->set("0", PropertyValue(number));
        events.queueEvents({"_p_" + std::to_string(number), "PacketReceived"}, bag);
    }
    DynamicProperty local;
    local.set("0", PropertyValue(1));
    events.fireEvent("_p_1", local, false);
    events.fireEvent("UI_Nothing", local, false);
    events.dispatchQueued();
    // Of the three groups, 9999 and 41 are reported and 40 is taken. PacketReceived has no
    // subscriber either but is not reported, and neither are _p_1 and UI_Nothing, which were
    // queued alone.
    EXPECT_EQ(capture.lines,
              (std::vector<std::string>{"unhandled message 9999: no part of the client takes it",
                                        "unhandled message 41: no part of the client takes it"}));
    EXPECT_EQ(calls, std::vector<std::string>{"0:_p_40"});
}

// A view-like subscriber. Destroying it must remove every subscription it made.
class Widget : public SafeSubscriber {
public:
    explicit Widget(std::vector<std::string>* log, int id) : mLog(log), mId(id) {}
    void listen(const std::string& name) { subscribeEvent(name, &Widget::onEvent); }
    // The order matters: the log entry is written first because it needs the members, the victim
    // goes next, and the widget itself last. After deleting itself it may touch no member, so just
    // the constant result follows. A widget with deleteSelf set, or named as a victim, must come
    // from new.
    int onEvent(const std::string& name, const DynamicProperty&)
    {
        mLog->push_back(std::to_string(mId) + ":" + name);
        if (victim) {
            Widget* doomed = victim;
            // Cleared before the delete, so a later event cannot delete the same widget twice.
            victim = nullptr;
            delete doomed;
        }
        if (deleteSelf) {
            delete this;
        }
        return 0;
    }
    Widget* victim = nullptr;
    bool deleteSelf = false;

private:
    std::vector<std::string>* mLog;
    int mId;
};

TEST_F(EventManagerTest, SafeSubscriberRemovesEverySubscriptionWhenDestroyed)
{
    // Outlives the widget on purpose: after the block it serves as a plain address to look up, and
    // the test does not read through it.
    const void* key = nullptr;
    {
        Widget w(&calls, 1);
        w.listen("UI_A");
        w.listen("UI_B");
        w.listen("_p_7");
        key = w.getOwnerKey();
        EXPECT_EQ(key, static_cast<const void*>(&w));
        EXPECT_TRUE(w.isSubscribedEvent("UI_B"));
        w.unsubscribeEvent("UI_B");
        EXPECT_FALSE(w.isSubscribedEvent("UI_B"));
        events.fireEvent("UI_A", DynamicProperty());
        EXPECT_THAT(calls, ElementsAre("1:UI_A"));
    }
    for (const char* name : {"UI_A", "UI_B", "_p_7"}) {
        EXPECT_FALSE(events.isSubscribed(name, key)) << name;
        EXPECT_EQ(events.fireEvent(name, DynamicProperty()), 0);
    }
    EXPECT_EQ(calls.size(), 1u);

    // One that never subscribed leaves the manager alone.
    Recorder other{3, 0, &calls};
    events.subscribe("UI_A", makeMemberCallback(&other, &Recorder::onEvent));
    {
        // Destroyed without having subscribed; its destructor must leave the other owner's
        // subscription to UI_A in place.
        Widget idle(&calls, 2);
    }
    EXPECT_TRUE(events.isSubscribed("UI_A", &other));
}

// Handlers declared in two bases sit at different object addresses; the subscriber keeps
// them under one owner key so that its destruction removes both.
struct ClickHandlers {
    virtual ~ClickHandlers() = default;
    std::vector<std::string>* log = nullptr;
    int onClick(const std::string& name, const DynamicProperty&)
    {
        log->push_back("click:" + name);
        return 0;
    }
};
class Dialog : public SafeSubscriber, public ClickHandlers {
public:
    explicit Dialog(std::vector<std::string>* calls)
    {
        // Set before subscribing, since both handlers write through this pointer and an event
        // could reach them once they are registered.
        log = calls;
        subscribeEvent("UI_Show", &Dialog::onShow);
        // The handler belongs to the second base, so the call needs that base's address, while the
        // subscription is filed under the owner key of the SafeSubscriber part.
        subscribeEvent("UI_Click", &ClickHandlers::onClick);
    }
    int onShow(const std::string& name, const DynamicProperty&)
    {
        log->push_back("show:" + name);
        return 0;
    }
};

TEST_F(EventManagerTest, SafeSubscriberWithHandlersInSeveralBases)
{
    {
        Dialog d(&calls);
        // Checks the test's own premise. If both bases had the same address, one key would cover
        // both handlers by accident and the checks below would prove nothing.
        EXPECT_NE(static_cast<const void*>(static_cast<ClickHandlers*>(&d)),
                  static_cast<const void*>(static_cast<SafeSubscriber*>(&d)));
        EXPECT_TRUE(d.isSubscribedEvent("UI_Show"));
        EXPECT_TRUE(d.isSubscribedEvent("UI_Click"));
        events.fireEvent("UI_Show", DynamicProperty());
        events.fireEvent("UI_Click", DynamicProperty());
        EXPECT_THAT(calls, ElementsAre("show:UI_Show", "click:UI_Click"));
    }
    calls.clear();
    events.fireEvent("UI_Show", DynamicProperty());
    events.fireEvent("UI_Click", DynamicProperty());
    EXPECT_TRUE(calls.empty());
}

// The owner of a later call is destroyed by an earlier handler of the same firing (a game
// object deleting its controllers on disconnect). Under AddressSanitizer any call into the
// dead object is a heap-use-after-free report.
TEST_F(EventManagerTest, AnOwnerDestroyedByAnEarlierHandlerIsNeverCalled)
{
    Widget* a = new Widget(&calls, 1);
    Widget* b = new Widget(&calls, 2);
    a->listen("_p_3");
    b->listen("_p_3");
    a->listen("_p_4");
    b->listen("_p_4");
    // Handlers run in owner key order, and the order of two allocations does not settle which
    // address is lower. The roles are therefore given out by key, and the expected name follows.
    Widget* first = a->getOwnerKey() < b->getOwnerKey() ? a : b;
    Widget* second = first == a ? b : a;
    const std::string firstName = first == a ? "1" : "2";
    first->victim = second;
    first->deleteSelf = true; // and then itself, as the game object does

    events.fireEvent("_p_3", DynamicProperty());
    EXPECT_THAT(calls, ElementsAre(firstName + ":_p_3"));
    // Both widgets are gone, and their subscriptions to _p_4 with them, so this firing calls
    // nobody and the count stays at 1.
    events.fireEvent("_p_4", DynamicProperty());
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(EventManagerTest, AHandlerUnsubscribingALaterOneAndSubscribingANewOne)
{
    Recorder r[3];
    for (int i = 0; i < 3; ++i) {
        r[i] = Recorder{i, 0, &calls};
    }
    struct Remover {
        EventManager* events;
        Recorder* gone;
        Recorder* added;
        int onEvent(const std::string&, const DynamicProperty&)
        {
            events->unsubscribe("Logic_X", gone);
            // Logic_X is the event now firing, so without ignoreErr set to true this would throw.
            events->subscribe("Logic_X", makeMemberCallback(added, &Recorder::onEvent), true);
            return 0;
        }
    };
    // The remover runs first: it is subscribed under the lowest owner key.
    Remover remover{&events, &r[1], &r[2]};
    events.subscribe("Logic_X", nullptr, makeMemberCallback(&remover, &Remover::onEvent));
    events.subscribe("Logic_X", makeMemberCallback(&r[0], &Recorder::onEvent));
    events.subscribe("Logic_X", makeMemberCallback(&r[1], &Recorder::onEvent));
    events.fireEvent("Logic_X", DynamicProperty());
    // The removed r[1] is skipped although its turn had not come when the firing began, and r[2],
    // added during the firing, has to wait. Removals count at once, additions from the next
    // firing.
    EXPECT_THAT(calls, ElementsAre("0:Logic_X"));
    calls.clear();
    events.fireEvent("Logic_X", DynamicProperty());
    EXPECT_THAT(calls, ElementsAre("0:Logic_X", "2:Logic_X"));
}

// Counts messages per producer and checks each producer's order.
struct Counter {
    // The sequence number expected next from each producer. It has to be sized to the number of
    // producers before the first event, because onEvent indexes it directly.
    std::vector<int> next;
    int errors = 0;
    int total = 0;
    int onEvent(const std::string&, const DynamicProperty& args)
    {
        const auto producer = static_cast<std::size_t>(args.get("p").getInteger());
        const int seq = static_cast<int>(args.get("n").getInteger());
        if (seq != next[producer]) {
            ++errors;
        }
        // Follows the number received rather than counting up, so one gap is one error: expecting
        // 3 and getting 5 adds one, and 6 is expected next.
        next[producer] = seq + 1;
        ++total;
        return 0;
    }
};

TEST_F(EventManagerTest, QueueingFromOtherThreadsWhileTheMainThreadDispatches)
{
    constexpr int kProducers = 4;
    constexpr int kEach = 5000;
    Counter counter;
    counter.next.assign(kProducers, 0);
    events.subscribe("_p_100", makeMemberCallback(&counter, &Counter::onEvent));

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([this, p] {
            DynamicProperty args;
            args.set("p", PropertyValue(p));
            for (int n = 0; n < kEach; ++n) {
                // The same bag is changed for the next event while earlier ones may still be
                // queued, so the right sequence arrives only if the queue took its own copy.
                args.set("n", PropertyValue(n));
                events.fireEvent("_p_100", args, false);
            }
        });
    }
    // Bounds the wait, so a lost event makes the count check fail instead of leaving the test
    // looping for good.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The total needs no lock: the handler runs inside dispatchQueued, on this same thread.
    while (counter.total < kProducers * kEach && std::chrono::steady_clock::now() < deadline) {
        events.dispatchQueued();
    }
    for (std::thread& t : producers) {
        t.join();
    }
    // With the producers joined nothing more can be queued, so this picks up whatever remained if
    // the loop ended at its deadline. The expected total is 4 * 5000 = 20000.
    events.dispatchQueued();
    EXPECT_EQ(counter.total, kProducers * kEach);
    EXPECT_EQ(counter.errors, 0);
}

// While a handler runs, another thread must be able to queue: the queue's lock is not held.
struct WaitsForAnotherThread {
    EventManager* events = nullptr;
    bool queuedMeanwhile = false;
    int onEvent(const std::string&, const DynamicProperty&)
    {
        // The async policy forces a real second thread; a deferred task would not start during
        // wait_for and could not be reported ready.
        auto done =
            std::async(std::launch::async, [this] { events->fireEvent("_p_2", DynamicProperty(), false); });
        queuedMeanwhile = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        return 0;
    }
};

TEST_F(EventManagerTest, TheQueueLockIsNotHeldWhileHandlersRun)
{
    WaitsForAnotherThread w{&events, false};
    events.subscribe("_p_1", makeMemberCallback(&w, &WaitsForAnotherThread::onEvent));
    events.fireEvent("_p_1", DynamicProperty(), false);
    events.dispatchQueued();
    EXPECT_TRUE(w.queuedMeanwhile);
    // The event queued by the other thread arrived during the dispatch, so it is still waiting
    // afterwards.
    EXPECT_EQ(events.queuedCount(), 1u);
}

TEST(MemberCallbackTest, BindsToTheDeclaringClassAndConvertsItsResult)
{
    struct Base {
        virtual ~Base() = default;
        int value = 5;
        int get(float f) { return value + static_cast<int>(f); }
    };
    struct Derived : Base {};
    Derived d;
    // Although written as a member of Derived, the function's type names Base, so the callback
    // stores the Base address of the object.
    auto exact = makeMemberCallback(&d, &Derived::get); // declared in Base
    EXPECT_EQ(exact.getObject(), static_cast<const void*>(static_cast<Base*>(&d)));
    EXPECT_EQ(exact(2.0f), 7);
    // Converting to a void signature drops the int result but keeps the same bound object.
    MemberCallbackT<void(float)> ignoring = makeMemberCallback(&d, &Derived::get);
    ignoring(1.0f);
    EXPECT_EQ(ignoring.getObject(), exact.getObject());
    EXPECT_TRUE(MemberCallbackT<void(float)>().empty());
    // Two callbacks compare equal when made from the same object and function, whichever class
    // name was used to write the function.
    EXPECT_EQ(makeMemberCallback(&d, &Base::get), exact);
}

} // namespace
