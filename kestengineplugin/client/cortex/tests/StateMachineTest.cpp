/*
 * Checks the order in which a state machine calls its states, by having each state log its calls
 * as text in the owner passed to it and comparing the whole log with the expected one.
 */
#include "StateMachine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Owner {
    std::vector<std::string> calls;
};

// Writes each call into its owner's list.
class Step : public Cortex::State<Owner> {
public:
    explicit Step(const char* name) : mName(name) {}
    void enter(Owner* owner) override { owner->calls.push_back(std::string("enter ") + mName); }
    void execute(Owner* owner) override { owner->calls.push_back(std::string("execute ") + mName); }
    void exit(Owner* owner) override { owner->calls.push_back(std::string("exit ") + mName); }
    const char* name() const override { return mName; }

private:
    // Only the pointer is kept, so the text must outlive the step; the string literals used here
    // do.
    const char* mName;
};

TEST(StateMachine, AChangeLeavesThenEntersAlsoWhenItIsTheSameState)
{
    Owner owner;
    Step a("A");
    Step b("B");
    Cortex::StateMachine<Owner> machine(&owner, &a);
    // The first state is set, not entered.
    EXPECT_TRUE(owner.calls.empty());
    EXPECT_EQ("A", machine.currentStateName());
    EXPECT_EQ(nullptr, machine.getPreviousState());

    machine.changeState(&b);
    // B is already current, so this logs "exit B", "enter B" and makes B its own predecessor;
    // after the first change alone the previous state would be A.
    machine.changeState(&b);
    EXPECT_EQ((std::vector<std::string>{"exit A", "enter B", "exit B", "enter B"}), owner.calls);
    EXPECT_EQ(&b, machine.getPreviousState());
    EXPECT_EQ(&b, machine.getCurrentState());
}

TEST(StateMachine, AnUpdateRunsTheGlobalStateBeforeTheCurrentOne)
{
    Owner owner;
    Step a("A");
    Step global("G");
    Cortex::StateMachine<Owner> machine(&owner, &a);
    machine.update();
    machine.setGlobalState(&global);
    // The update before the global state was set logged one entry, "execute A"; this one adds G,
    // then A.
    machine.update();
    EXPECT_EQ((std::vector<std::string>{"execute A", "execute G", "execute A"}), owner.calls);
}

} // namespace
