#pragma once

#include <cstring>
#include <type_traits>
#include <utility>

// A handler bound to its object: the object pointer, adjusted to the class that declares
// the member function, and the member function itself. Two words of state plus the
// trampoline that knows the object's type; no allocation, cheap to copy and compare.
//
// The object pointer is also the callback's owner key in the event manager.
template <typename Signature> class MemberCallbackT;

template <typename R, typename... A> class MemberCallbackT<R(A...)> {
public:
    MemberCallbackT() = default;

    // The member function's own result may differ from R: with R void it is dropped,
    // otherwise it is converted.
    template <typename C, typename R2> MemberCallbackT(C* object, R2 (C::*function)(A...))
    {
        bind<C, R2 (C::*)(A...)>(object, function);
    }
    template <typename C, typename R2> MemberCallbackT(const C* object, R2 (C::*function)(A...) const)
    {
        bind<const C, R2 (C::*)(A...) const>(object, function);
    }

    // The owner key: the object pointer as given (null for an empty callback).
    const void* getObject() const { return mObject; }
    bool empty() const { return mThunk == nullptr; }
    explicit operator bool() const { return mThunk != nullptr; }

    R operator()(A... args) const { return mThunk(mObject, mFunction, std::forward<A>(args)...); }

    bool operator==(const MemberCallbackT& other) const
    {
        return mObject == other.mObject && mThunk == other.mThunk &&
               std::memcmp(mFunction, other.mFunction, sizeof mFunction) == 0;
    }
    bool operator!=(const MemberCallbackT& other) const { return !(*this == other); }

private:
    // Member-function pointers are two words on this ABI, whatever the class.
    static constexpr std::size_t kFunctionSize = 2 * sizeof(void*);
    typedef R (*Thunk)(const void* object, const unsigned char* function, A... args);

    template <typename C, typename F> void bind(C* object, F function)
    {
        static_assert(sizeof(F) <= kFunctionSize, "member-function pointer too large");
        static_assert(std::is_trivially_copyable<F>::value, "member-function pointer");
        mObject = object;
        std::memcpy(mFunction, &function, sizeof(F));
        mThunk = &invoke<C, F>;
    }

    template <typename C, typename F>
    static R invoke(const void* object, const unsigned char* function, A... args)
    {
        F f;
        std::memcpy(&f, function, sizeof(F));
        C* self = static_cast<C*>(const_cast<void*>(object));
        if constexpr (std::is_void<R>::value) {
            (self->*f)(std::forward<A>(args)...);
        } else {
            return static_cast<R>((self->*f)(std::forward<A>(args)...));
        }
    }

    const void* mObject = nullptr;
    Thunk mThunk = nullptr;
    alignas(void*) unsigned char mFunction[kFunctionSize] = {};
};

// What makeMemberCallback gives: a callback of the member function's exact signature that
// also converts to a callback of another result type (a timer ignores the result, for
// example). The object pointer is converted to the class declaring the function first.
template <typename C, typename Object, typename F> class BoundMember;

template <typename C, typename Object, typename R, typename... A>
class BoundMember<C, Object, R (C::*)(A...)> : public MemberCallbackT<R(A...)> {
public:
    BoundMember(Object* object, R (C::*function)(A...))
        : MemberCallbackT<R(A...)>(static_cast<C*>(object), function), mObject(static_cast<C*>(object)),
          mFunction(function)
    {
    }
    template <typename R2, typename = std::enable_if_t<!std::is_same<R2, R>::value>>
    operator MemberCallbackT<R2(A...)>() const
    {
        return MemberCallbackT<R2(A...)>(mObject, mFunction);
    }

private:
    C* mObject;
    R (C::*mFunction)(A...);
};

template <typename Object, typename C, typename R, typename... A>
BoundMember<C, Object, R (C::*)(A...)> makeMemberCallback(Object* object, R (C::*function)(A...))
{
    static_assert(std::is_base_of<C, Object>::value || std::is_same<C, Object>::value,
                  "the handler must belong to the object's class or one of its bases");
    return BoundMember<C, Object, R (C::*)(A...)>(object, function);
}
