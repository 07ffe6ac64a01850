#pragma once

#include <set>

namespace Cortex {

class Observer;

// Something others watch: entities, the scene, the item data. It tells its observers which
// of its aspects changed; the meaning of each change bit is its own (an entity uses 1 name,
// 2 position, 4 facing, 16 animation, 32 properties, among others).
//
// No virtual functions, so it can be a base at any position. The observers are not owned:
// destroying an observable leaves them alive and unattached. Main thread only.
class Observable {
public:
    Observable() = default;
    // A copy is a new object that nobody watches yet; assigning keeps one's own watchers.
    Observable(const Observable&) {}
    Observable& operator=(const Observable&) { return *this; }
    ~Observable();

    // Programming errors, reported by a failed assertion: attaching an observer twice,
    // attaching one that watches another observable, detaching one not attached here.
    void attach(Observer* observer);
    void detach(Observer* observer);

    // Calls update with the bits on each attached observer in address order. An observer
    // may attach or detach observers (itself included) from inside its update.
    void notify(int changeBits);

private:
    std::set<Observer*> mObserver;
};

// A watcher of one observable at a time.
class Observer {
public:
    Observer() = default;
    // A copy starts unattached; assigning keeps what one watches.
    Observer(const Observer&) {}
    Observer& operator=(const Observer&) { return *this; }
    // Detaches from the observable it watches, if any.
    virtual ~Observer();

    // Never called by Observable::notify: subclasses use it for refreshes of their own.
    virtual void refresh(int changeBits);
    virtual void update(int changeBits) = 0;

    // The observable watched now, or null.
    Observable* getObservable() const { return mObservable; }

private:
    friend class Observable;
    Observable* mObservable = nullptr;
};

} // namespace Cortex
