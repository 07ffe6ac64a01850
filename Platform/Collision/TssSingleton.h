#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>

namespace Collision {

// The calling thread's operating-system id, as the registries key it.
std::int32_t currentThreadId();

// A registry of one object of T per thread. The object enters itself under a thread id
// when it is built and leaves when it is destroyed; every call of the kit finds the
// calling thread's T through it. The map is guarded: a thread that registers while others
// look up their own entries is safe.
template <typename T> class TssSingleton {
public:
    using Map = std::map<std::int32_t, T*>;

    // Thread id 0 means the calling thread; an earlier entry of the same id is replaced.
    explicit TssSingleton(std::int32_t threadId = 0) : mThreadId(threadId == 0 ? currentThreadId() : threadId)
    {
        std::unique_lock lock(mutex());
        // The base is entered: T is not built yet while this runs.
        entries()[mThreadId] = this;
    }
    ~TssSingleton()
    {
        std::unique_lock lock(mutex());
        auto found = entries().find(mThreadId);
        if (found != entries().end() && found->second == this) {
            entries().erase(found);
        }
    }
    TssSingleton(const TssSingleton&) = delete;
    TssSingleton& operator=(const TssSingleton&) = delete;

    // Never inserts.
    static T* getSingletonPtr(std::int32_t threadId = 0)
    {
        const std::int32_t id = threadId == 0 ? currentThreadId() : threadId;
        std::shared_lock lock(mutex());
        auto found = entries().find(id);
        return found == entries().end() ? nullptr : static_cast<T*>(found->second);
    }
    // The thread must have one.
    static T& getSingleton(std::int32_t threadId = 0) { return *getSingletonPtr(threadId); }
    // A copy: the registry itself changes under the lock only.
    static Map getSingletonMap()
    {
        std::shared_lock lock(mutex());
        Map copy;
        for (const auto& [id, entry] : entries()) {
            copy.emplace(id, static_cast<T*>(entry));
        }
        return copy;
    }

    std::int32_t threadId() const { return mThreadId; }

private:
    static std::map<std::int32_t, TssSingleton*>& entries()
    {
        static std::map<std::int32_t, TssSingleton*> instances;
        return instances;
    }
    static std::shared_mutex& mutex()
    {
        static std::shared_mutex guard;
        return guard;
    }

    std::int32_t mThreadId;
};

} // namespace Collision
