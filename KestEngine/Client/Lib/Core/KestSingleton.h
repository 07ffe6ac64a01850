#pragma once

#include <cassert>

namespace Kest {

// Base of the engine's and the client's long-lived managers. The object registers itself
// when constructed and clears the registration when destroyed; creation and destruction
// order is the owner's business, never static initialisation.
template <typename T>
class Singleton {
public:
    // The derived object is still being built when its address is taken; the pointer
    // adjustment is sound, but the sanitizer's dynamic-type check would stop on it.
    __attribute__((no_sanitize_undefined)) Singleton()
    {
        assert(!ms_Singleton && "a second instance of a singleton");
        ms_Singleton = static_cast<T*>(this);
    }
    ~Singleton() { ms_Singleton = nullptr; }
    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

    static T& getSingleton()
    {
        assert(ms_Singleton);
        return *ms_Singleton;
    }
    static T* getSingletonPtr() { return ms_Singleton; }

protected:
    static inline T* ms_Singleton = nullptr;
};

} // namespace Kest
