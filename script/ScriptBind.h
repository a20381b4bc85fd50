// Native binding: one register template, one dispatcher and one unpacker per native signature.
//
// A native is an ordinary function (or a member function of a class instance's native storage)
// with typed parameters; it never touches the VM stack. `ScriptObject::bind` stores the native's
// pointer, at its real size, in the user data that is the native closure's one free variable;
// `scriptDispatch<F>` is the closure's body and `scriptCall<F>` reads the arguments from the last
// to the first, calls the native and pushes its result.
//
// Parameter kinds: int32_t (a float is truncated toward zero), float (an integer is converted),
// bool (a bool only), const char16_t* (a string, borrowed for the call), any other pointer type (a
// user pointer), ScriptObject (any value), and any other trivially copyable class T (the native
// storage of an instance whose class carries scriptTypeTag<T>(), such as ScriptVec3 for "Vec3";
// anything else is "get instance up from stack(n)"). A leading HSQUIRRELVM parameter receives the
// calling VM; a ScriptArgs parameter receives the call's stack view and reads nothing. Result
// kinds: void, int32_t, float, bool, const char16_t*, pointers (user pointers), ScriptObject, and
// class types with a scriptPushResult(vm, value) overload (ScriptVec3 makes a new "Vec3").
//
// A member function `R (C::*)(...)` is called on the native storage of the instance at index 1;
// the instance's class must carry `scriptTypeTag<C>()` (sq_settypetag), so an instance of another
// class is refused with "get instance up from stack(1)" instead of being read.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "math/dmath.h"
#include "script/ScriptObject.h"

// The type tag that marks classes whose instances hold a C in their native storage.
template <typename C>
void* scriptTypeTag() {
    static const char tag = 0;
    return const_cast<char*>(&tag);
}

// Creates the class `name` in `table`, tagged with scriptTypeTag<C>() and with native storage
// for one C per instance. The result is the class, or null after the error-level report.
template <typename C>
ScriptObject scriptNewClass(const ScriptObject& table, const char16_t* name) {
    HSQUIRRELVM vm = table.vm;
    SQInteger top = sq_gettop(vm);
    table.push();
    sq_pushstring(vm, name, -1);
    if (SQ_FAILED(sq_newclass(vm, SQFalse))) {
        sq_settop(vm, top);
        scriptReportError(u"[%ls] Script Error: can't create class(%ls)", name);
        return ScriptObject(vm);
    }
    sq_settypetag(vm, -1, scriptTypeTag<C>());
    sq_setclassudsize(vm, -1, static_cast<SQInteger>(sizeof(C)));
    ScriptObject cls = ScriptObject::fromStackTop(vm);
    sq_createslot(vm, -3);
    sq_settop(vm, top);
    return cls;
}

namespace script_detail {

inline bool readable(const ScriptArgs& args, int32_t index) {
    return index >= 1 && index <= args.top;
}

template <typename T, typename = void>
struct ArgReader;

template <>
struct ArgReader<int32_t> {
    static int32_t read(const ScriptArgs& args, int32_t index) {
        HSQOBJECT o;
        if (readable(args, index) && SQ_SUCCEEDED(sq_getstackobj(args.vm, index, &o)) &&
            sq_isnumeric(o))
            return o._type == OT_INTEGER ? o._unVal.nInteger : dmath::itrunc(o._unVal.fFloat);
        scriptReportError(u"[%ls] Script Error: get integer from stack(%d)", index);
        return 0;
    }
};

template <>
struct ArgReader<float> {
    static float read(const ScriptArgs& args, int32_t index) {
        HSQOBJECT o;
        if (readable(args, index) && SQ_SUCCEEDED(sq_getstackobj(args.vm, index, &o)) &&
            sq_isnumeric(o))
            return o._type == OT_FLOAT ? o._unVal.fFloat : static_cast<float>(o._unVal.nInteger);
        scriptReportError(u"[%ls] Script Error: get float from stack(%d)", index);
        return 0.0f;
    }
};

template <>
struct ArgReader<bool> {
    static bool read(const ScriptArgs& args, int32_t index) {
        HSQOBJECT o;
        if (readable(args, index) && SQ_SUCCEEDED(sq_getstackobj(args.vm, index, &o)) &&
            o._type == OT_BOOL)
            return o._unVal.nInteger == 1;
        scriptReportError(u"[%ls] Script Error: get bool from stack(%d)", index);
        return false;
    }
};

template <>
struct ArgReader<const char16_t*> {
    static const char16_t* read(const ScriptArgs& args, int32_t index) {
        const SQChar* s = nullptr;
        if (readable(args, index) && SQ_SUCCEEDED(sq_getstring(args.vm, index, &s)) && s) return s;
        scriptReportError(u"[%ls] Script Error: get string from stack(%d)", index);
        return u"";
    }
};

template <typename P>
struct ArgReader<P*, std::enable_if_t<!std::is_same_v<std::remove_cv_t<P>, char16_t>>> {
    static P* read(const ScriptArgs& args, int32_t index) {
        SQUserPointer p = nullptr;
        if (readable(args, index) && sq_gettype(args.vm, index) == OT_USERPOINTER &&
            SQ_SUCCEEDED(sq_getuserpointer(args.vm, index, &p)))
            return static_cast<P*>(p);
        scriptReportError(u"[%ls] Script Error: get user pointer from stack(%d)", index);
        return nullptr;
    }
};

// Any other class type is the native storage of an instance whose class carries
// scriptTypeTag<T>(), read by value (a "Vec3" argument as ScriptVec3).
template <typename T>
struct ArgReader<T, std::enable_if_t<std::is_class_v<T> && std::is_trivially_copyable_v<T> &&
                                     !std::is_same_v<T, ScriptArgs>>> {
    static T read(const ScriptArgs& args, int32_t index) {
        if (void* p = scriptGetInstanceUp(args, index, scriptTypeTag<T>())) {
            T value;
            std::memcpy(static_cast<void*>(&value), p, sizeof(T));
            return value;
        }
        return T{};
    }
};

template <>
struct ArgReader<ScriptObject> {
    static ScriptObject read(const ScriptArgs& args, int32_t index) {
        return ScriptObject::fromStack(args, index);
    }
};

template <>
struct ArgReader<ScriptArgs> {
    static ScriptArgs read(const ScriptArgs& args, int32_t) { return args; }
};

template <typename T>
using Plain = std::remove_cv_t<std::remove_reference_t<T>>;

// How many stack slots a parameter kind consumes (ScriptArgs consumes none).
template <typename T>
constexpr int32_t slots() {
    return std::is_same_v<Plain<T>, ScriptArgs> ? 0 : 1;
}

// Stack index of parameter I: parameters start at 2, each consuming its slots.
template <typename... A, size_t... I>
constexpr auto indices(std::index_sequence<I...>) {
    constexpr int32_t width[] = {slots<A>()..., 0};
    std::array<int32_t, sizeof...(A) + 1> out{};
    int32_t at = 2;
    for (size_t i = 0; i < sizeof...(A); ++i) {
        out[i] = at;
        at += width[i];
    }
    return out;
}

// Reads every parameter, from the last to the first, into a tuple.
template <typename... A>
std::tuple<Plain<A>...> readArgs(const ScriptArgs& args) {
    std::tuple<Plain<A>...> values;
    if constexpr (sizeof...(A) > 0) {
        constexpr auto at = indices<A...>(std::index_sequence_for<A...>{});
        [&]<size_t... I>(std::index_sequence<I...>) {
            constexpr size_t n = sizeof...(A);
            ((std::get<n - 1 - I>(values) =
                  ArgReader<std::tuple_element_t<n - 1 - I, std::tuple<Plain<A>...>>>::read(
                      args, at[n - 1 - I])),
             ...);
        }
        (std::index_sequence_for<A...>{});
    }
    return values;
}

inline void pushResult(HSQUIRRELVM vm, int32_t v) {
    sq_pushinteger(vm, v);
}
inline void pushResult(HSQUIRRELVM vm, float v) {
    sq_pushfloat(vm, v);
}
inline void pushResult(HSQUIRRELVM vm, bool v) {
    sq_pushbool(vm, v ? SQTrue : SQFalse);
}
inline void pushResult(HSQUIRRELVM vm, const char16_t* s) {
    if (s)
        sq_pushstring(vm, s, -1);
    else
        sq_pushnull(vm);
}
inline void pushResult(HSQUIRRELVM vm, const ScriptObject& o) {
    sq_pushobject(vm, o.value);
}
template <typename P>
std::enable_if_t<!std::is_same_v<std::remove_cv_t<P>, char16_t>> pushResult(HSQUIRRELVM vm, P* p) {
    sq_pushuserpointer(vm, const_cast<std::remove_cv_t<P>*>(p));
}
// Other class results are pushed by a scriptPushResult(vm, value) found next to the type (a
// ScriptVec3 result becomes a new "Vec3" instance).
template <typename T>
std::enable_if_t<std::is_class_v<T> && !std::is_same_v<T, ScriptObject>> pushResult(HSQUIRRELVM vm,
                                                                                    const T& v) {
    scriptPushResult(vm, v);
}

// Signature traits: what the native takes and whether the VM comes first.
template <typename F>
struct Sig;

template <typename R, typename... A>
struct Sig<R (*)(A...)> {
    using Result = R;
    using Class = void;
    static constexpr bool takesVm = false;
    static auto read(const ScriptArgs& args) { return readArgs<A...>(args); }
};
template <typename R, typename... A>
struct Sig<R (*)(HSQUIRRELVM, A...)> {
    using Result = R;
    using Class = void;
    static constexpr bool takesVm = true;
    static auto read(const ScriptArgs& args) { return readArgs<A...>(args); }
};
template <typename R, typename C, typename... A>
struct Sig<R (C::*)(A...)> {
    using Result = R;
    using Class = C;
    static constexpr bool takesVm = false;
    static auto read(const ScriptArgs& args) { return readArgs<A...>(args); }
};
template <typename R, typename C, typename... A>
struct Sig<R (C::*)(HSQUIRRELVM, A...)> {
    using Result = R;
    using Class = C;
    static constexpr bool takesVm = true;
    static auto read(const ScriptArgs& args) { return readArgs<A...>(args); }
};
template <typename R, typename C, typename... A>
struct Sig<R (C::*)(A...) const> : Sig<R (C::*)(A...)> {};
template <typename R, typename C, typename... A>
struct Sig<R (C::*)(HSQUIRRELVM, A...) const> : Sig<R (C::*)(HSQUIRRELVM, A...)> {};
// noexcept is part of a function's type; such natives bind like the others.
template <typename R, typename... A>
struct Sig<R (*)(A...) noexcept> : Sig<R (*)(A...)> {};
template <typename R, typename C, typename... A>
struct Sig<R (C::*)(A...) noexcept> : Sig<R (C::*)(A...)> {};
template <typename R, typename C, typename... A>
struct Sig<R (C::*)(A...) const noexcept> : Sig<R (C::*)(A...)> {};

template <typename F, typename Tuple>
decltype(auto) invoke(const ScriptArgs& args, void* self, F native, Tuple&& values) {
    using S = Sig<F>;
    return std::apply(
        [&](auto&&... a) -> decltype(auto) {
            if constexpr (std::is_void_v<typename S::Class>) {
                if constexpr (S::takesVm)
                    return native(args.vm, std::move(a)...);
                else
                    return native(std::move(a)...);
            } else {
                auto* object = static_cast<typename S::Class*>(self);
                if constexpr (S::takesVm)
                    return (object->*native)(args.vm, std::move(a)...);
                else
                    return (object->*native)(std::move(a)...);
            }
        },
        std::forward<Tuple>(values));
}

}  // namespace script_detail

// Reads one argument of a native that reads its own arguments (such as the Vec3 constructor).
template <typename T>
T scriptGetArg(const ScriptArgs& args, int32_t index) {
    return script_detail::ArgReader<T>::read(args, index);
}

// Reads the arguments, calls the native, pushes its result; 1 when a result was pushed.
// `self` is the instance storage for member natives, else null.
template <typename F>
SQInteger scriptCall(const ScriptArgs& args, F native, void* self = nullptr) {
    using S = script_detail::Sig<F>;
    using R = typename S::Result;
    auto values = S::read(args);
    if constexpr (std::is_void_v<R>) {
        script_detail::invoke(args, self, native, std::move(values));
        return 0;
    } else {
        R result = script_detail::invoke(args, self, native, std::move(values));
        script_detail::pushResult(args.vm, result);
        return 1;
    }
}

// The body of every native closure of signature F.
template <typename F>
SQInteger scriptDispatch(HSQUIRRELVM vm) {
    using S = script_detail::Sig<F>;
    ScriptArgs args{vm, sq_gettop(vm)};
    void* self = nullptr;
    if constexpr (!std::is_void_v<typename S::Class>) {
        self = scriptGetInstanceUp(args, 1, scriptTypeTag<typename S::Class>());
        if (!self) return 0;
    }
    void* block = scriptGetUserData(args, args.top);
    if (!block || sq_getsize(vm, args.top) != static_cast<SQInteger>(sizeof(F))) {
        if (block) scriptReportError(u"[%ls] Script Error: get user data from stack(%d)", args.top);
        return 0;
    }
    F native;
    std::memcpy(static_cast<void*>(&native), block, sizeof(F));
    return scriptCall<F>(args, native, self);
}

// Creates (or replaces) the slot `name` of the table or class on the stack top with a native
// closure of `native`; the table stays on the stack.
template <typename F>
void scriptBindPushed(HSQUIRRELVM vm, const char16_t* name, F native) {
    sq_pushstring(vm, name, -1);
    void* block = sq_newuserdata(vm, sizeof(F));
    std::memcpy(block, static_cast<const void*>(&native), sizeof(F));
    sq_newclosure(vm, &scriptDispatch<F>, 1);
    if (SQ_FAILED(sq_createslot(vm, -3)))
        scriptReportError(u"[%ls] Script Error: can't set value(%ls)", name);
}

template <typename F>
ScriptObject& ScriptObject::bind(const char16_t* name, F native) {
    static_cast<const ScriptObject&>(*this).bind(name, native);
    return *this;
}

template <typename F>
const ScriptObject& ScriptObject::bind(const char16_t* name, F native) const {
    static_assert(std::is_pointer_v<F> || std::is_member_function_pointer_v<F>,
                  "natives are bound by function or member function pointer");
    SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, value);
    scriptBindPushed(vm, name, native);
    sq_settop(vm, top);
    return *this;
}
