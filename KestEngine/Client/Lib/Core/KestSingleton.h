#pragma once

#include <cassert>

namespace Kest {

// Base of the engine's and the client's long-lived managers. The object registers itself
// when constructed and clears the registration when destroyed; creation and destruction
// order is the owner's business, never static initialisation.
template <typename T> class Singleton {
public:
    // While this constructor runs, the T around it is not built yet: converting `this` to
    // T* here would name a T that does not exist so far. The base is registered instead,
    // and the conversion to T happens when the object is asked for, once T is built.
    Singleton()
    {
        assert(!ms_Singleton && "a second instance of a singleton");
        ms_Singleton = this;
    }
    ~Singleton() { ms_Singleton = nullptr; }
    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

    // Only while the T object exists (its own constructor and destructor included).
    static T& getSingleton()
    {
        assert(ms_Singleton);
        return static_cast<T&>(*ms_Singleton);
    }
    static T* getSingletonPtr() { return static_cast<T*>(ms_Singleton); }

protected:
    static inline Singleton* ms_Singleton = nullptr;
};

} // namespace Kest
