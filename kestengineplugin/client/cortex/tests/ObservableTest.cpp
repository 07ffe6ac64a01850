/*
 * Pins down how observers and observables stay linked: who is told of a change and in which order,
 * and what remains of the link when either side is destroyed, copied or misused. Most checks go
 * through a log that recorders write to during notify, so one comparison covers the receivers,
 * their order and the bits they got. The link is also read from the observer's side with
 * getObservable, as both ends must agree.
 */
#include "Observable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using Cortex::Observable;
using Cortex::Observer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

struct Watched : Observable {};

// Records the bits of each update in a shared log, tagged with its name, and can run an
// action from inside its update.
struct Recorder : Observer {
    std::string name;
    std::vector<std::string>* log = nullptr;
    std::function<void()> onUpdate;
    int refreshes = 0;

    // The entry is written before the action runs, so an observer that detaches itself or destroys
    // another still shows up in the log.
    void update(int changeBits) override
    {
        if (log) {
            log->push_back(name + ":" + std::to_string(changeBits));
        }
        if (onUpdate) {
            onUpdate();
        }
    }
    // Counted apart from the log, so a test can tell that notify calls update and not refresh.
    void refresh(int) override { ++refreshes; }
};

// The fallback text contains none of the fragments the tests look for, so an action that throws
// nothing fails the match. Exceptions of other types pass through to the test framework.
std::string assertionText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no assertion";
}

} // namespace

TEST(Observable, NotifiesEveryAttachedObserverInAddressOrder)
{
    std::vector<std::string> log;
    Recorder recorders[3];
    const char* names[] = {"low", "mid", "high"};
    Watched entity;
    // Array elements lie at rising addresses, so attaching from the last to the first makes attach
    // order the reverse of the expected order.
    for (int i = 2; i >= 0; --i) {
        recorders[i].name = names[i];
        recorders[i].log = &log;
        entity.attach(&recorders[i]);
        EXPECT_EQ(&entity, recorders[i].getObservable());
    }
    // Both bits arrive in a single update as 2 | 4 = 6.
    entity.notify(2 | 4);
    EXPECT_THAT(log, ElementsAre("low:6", "mid:6", "high:6"));
    EXPECT_EQ(0, recorders[0].refreshes);

    log.clear();
    entity.detach(&recorders[1]);
    EXPECT_EQ(nullptr, recorders[1].getObservable());
    entity.notify(32);
    EXPECT_THAT(log, ElementsAre("low:32", "high:32"));

    Watched lonely;
    lonely.notify(1); // nobody to tell
}

TEST(Observable, ObservableDestroyedFirstLeavesObserversUnattached)
{
    std::vector<std::string> log;
    auto first = std::make_unique<Recorder>();
    auto second = std::make_unique<Recorder>();
    {
        // The inner block destroys the observable while both recorders are still attached and
        // alive.
        auto entity = std::make_unique<Watched>();
        entity->attach(first.get());
        entity->attach(second.get());
    }
    EXPECT_EQ(nullptr, first->getObservable());
    EXPECT_EQ(nullptr, second->getObservable());
    // Their destructors must not touch the freed observable (AddressSanitizer watches).
    first.reset();
    second.reset();

    // A freed observer's watcher can go on to watch another.
    Recorder survivor;
    survivor.name = "survivor";
    survivor.log = &log;
    {
        Watched old;
        old.attach(&survivor);
    }
    Watched next;
    // Works only if the destruction of old cleared the survivor's link, as an observer that is
    // still attached is refused.
    next.attach(&survivor);
    next.notify(16);
    EXPECT_THAT(log, ElementsAre("survivor:16"));
}

TEST(Observable, ObserverDestroyedFirstDetachesItself)
{
    std::vector<std::string> log;
    auto entity = std::make_unique<Watched>();
    Recorder staying;
    staying.name = "staying";
    staying.log = &log;
    entity->attach(&staying);
    {
        // Destroyed at the end of the block while still attached; notify must then skip it and
        // still reach the one that stays.
        auto leaving = std::make_unique<Recorder>();
        leaving->name = "leaving";
        leaving->log = &log;
        entity->attach(leaving.get());
    }
    entity->notify(1);
    EXPECT_THAT(log, ElementsAre("staying:1"));
    // Reset by hand because staying, declared later, would otherwise be destroyed before the
    // entity.
    entity.reset();
    EXPECT_EQ(nullptr, staying.getObservable());
}

TEST(Observable, MisuseFailsAnAssertionAndChangesNothing)
{
    Watched entity;
    Watched other;
    Recorder recorder;
    // The expected text quotes the asserted condition, so rewording that condition means changing
    // this string too.
    EXPECT_THAT(assertionText([&] { entity.detach(&recorder); }),
                HasSubstr(": failed assertion mObserver.count(observer) != 0"));
    entity.attach(&recorder);
    EXPECT_THAT(assertionText([&] { entity.attach(&recorder); }),
                HasSubstr(": failed assertion mObserver.count(observer) == 0"));
    // One observable at a time: the first must let go before a second takes it.
    EXPECT_THAT(assertionText([&] { other.attach(&recorder); }), HasSubstr(": failed assertion "));
    EXPECT_EQ(&entity, recorder.getObservable());

    std::vector<std::string> log;
    recorder.log = &log;
    other.notify(1);
    entity.notify(2);
    // The recorder has no name, hence the bare ":2". An entry ":1" would mean the refused attach
    // had still registered it with other.
    EXPECT_THAT(log, ElementsAre(":2"));
}

TEST(Observable, UpdatesMayDetachAndAttachDuringNotify)
{
    std::vector<std::string> log;
    Recorder recorders[4];
    Watched entity;
    for (int i = 0; i < 4; ++i) {
        recorders[i].name = std::to_string(i);
        recorders[i].log = &log;
    }
    entity.attach(&recorders[0]);
    entity.attach(&recorders[1]);
    entity.attach(&recorders[2]);
    // 0 detaches itself, 1 detaches the next one and attaches the last.
    recorders[0].onUpdate = [&] { entity.detach(&recorders[0]); };
    // Runs while notify is under way: recorder 2 is removed before its turn, and recorder 3, at a
    // higher address, still lies ahead and is reached in the same pass.
    recorders[1].onUpdate = [&] {
        entity.detach(&recorders[2]);
        entity.attach(&recorders[3]);
    };
    entity.notify(4);
    EXPECT_THAT(log, ElementsAre("0:4", "1:4", "3:4"));

    // An observer destroyed by an earlier one's update is not reached either.
    log.clear();
    // An optional holds its object in place, so pair[0] is notified before pair[1], and reset
    // destroys the second without moving anything.
    std::optional<Recorder> pair[2];
    pair[0].emplace();
    pair[1].emplace();
    Watched other;
    pair[0]->name = "killer";
    pair[0]->log = &log;
    pair[0]->onUpdate = [&] { pair[1].reset(); };
    pair[1]->name = "doomed";
    pair[1]->log = &log;
    other.attach(&*pair[0]);
    other.attach(&*pair[1]);
    other.notify(8);
    EXPECT_THAT(log, ElementsAre("killer:8"));
    EXPECT_FALSE(pair[1].has_value());
}

TEST(Observable, CopiesStartUnattached)
{
    std::vector<std::string> log;
    Watched entity;
    Recorder recorder;
    recorder.name = "r";
    recorder.log = &log;
    entity.attach(&recorder);

    // The copy shares the log pointer and the name but not the link.
    Recorder copy(recorder);
    EXPECT_EQ(nullptr, copy.getObservable());
    {
        Watched copied(entity);
        // The copies send 1 and the original later sends 2, so a stray entry would show which one
        // it came from.
        copied.notify(1);
        Watched assigned;
        assigned = entity;
        assigned.notify(1);
    }
    EXPECT_TRUE(log.empty());
    // The copies have been destroyed by now, which must not have detached the recorder from the
    // original.
    EXPECT_EQ(&entity, recorder.getObservable());
    entity.notify(2);
    EXPECT_THAT(log, ElementsAre("r:2"));
}
