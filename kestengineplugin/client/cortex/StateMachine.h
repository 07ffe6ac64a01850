#pragma once

#include <string>

namespace Cortex {

// One state of an owner's state machine. States hold no data of their own: one instance
// serves every owner, and everything that differs per owner lives in the owner.
template <typename Owner> class State {
public:
    virtual ~State() = default;
    virtual void enter(Owner* owner) = 0;
    virtual void execute(Owner* owner) = 0;
    virtual void exit(Owner* owner) = 0;
    // The class name itself, which callers compare ("StandActionState").
    virtual const char* name() const = 0;
};

// The current, previous and global state of one owner. The machine owns none of them.
// Main thread only.
template <typename Owner> class StateMachine {
public:
    StateMachine(Owner* owner, State<Owner>* current) : mOwner(owner), mCurrentState(current) {}
    virtual ~StateMachine() = default;
    StateMachine(const StateMachine&) = delete;
    StateMachine& operator=(const StateMachine&) = delete;

    // Leaves the current state and enters the new one, also when they are the same: a
    // change to the current state runs its exit and enter again.
    void changeState(State<Owner>* newState)
    {
        mPreviousState = mCurrentState;
        if (mCurrentState) {
            mCurrentState->exit(mOwner);
        }
        mCurrentState = newState;
        if (mCurrentState) {
            mCurrentState->enter(mOwner);
        }
    }

    void update()
    {
        if (mGlobalState) {
            mGlobalState->execute(mOwner);
        }
        if (mCurrentState) {
            mCurrentState->execute(mOwner);
        }
    }

    std::string currentStateName() const { return mCurrentState ? mCurrentState->name() : std::string(); }

    State<Owner>* getCurrentState() const { return mCurrentState; }
    State<Owner>* getPreviousState() const { return mPreviousState; }
    State<Owner>* getGlobalState() const { return mGlobalState; }
    void setGlobalState(State<Owner>* state) { mGlobalState = state; }

private:
    Owner* mOwner;
    State<Owner>* mCurrentState;
    State<Owner>* mPreviousState = nullptr;
    State<Owner>* mGlobalState = nullptr;
};

} // namespace Cortex
