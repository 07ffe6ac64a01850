#include "Observable.h"

#include "AssertionFailure.h"

namespace Cortex {

Observable::~Observable()
{
    for (Observer* observer : mObserver) {
        observer->mObservable = nullptr;
    }
}

void Observable::attach(Observer* observer)
{
    KEST_CHECK(mObserver.count(observer) == 0);
    // Watching two at once would leave a dangling pointer in the first set once the
    // observer is gone.
    KEST_CHECK(observer->mObservable == nullptr);
    observer->mObservable = this;
    mObserver.insert(observer);
}

void Observable::detach(Observer* observer)
{
    KEST_CHECK(mObserver.count(observer) != 0);
    observer->mObservable = nullptr;
    mObserver.erase(observer);
}

void Observable::notify(int changeBits)
{
    // Resume after the last observer called rather than from an iterator, which an update
    // that detaches that observer would invalidate.
    auto it = mObserver.begin();
    while (it != mObserver.end()) {
        Observer* observer = *it;
        observer->update(changeBits);
        it = mObserver.upper_bound(observer);
    }
}

Observer::~Observer()
{
    if (mObservable) {
        mObservable->detach(this);
    }
}

void Observer::refresh(int) {}

} // namespace Cortex
