// The embedding API seen from a host: scripts compiled from source, suspend and wake-up,
// native closures with free variables, non-raw gets, class user data and the object layout.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/squirrel/sq_test_util.h"

namespace {

static_assert(sizeof(SQObjectType) == 4, "the type tag is 32 bits");
static_assert(sizeof(SQObjectValue) == sizeof(void*), "the payload holds a pointer");
static_assert(sizeof(SQInteger) == 4 && sizeof(SQFloat) == 4 && sizeof(SQChar) == 2);

void SetGlobal(HSQUIRRELVM v, const char16_t* name, SQFUNCTION f) {
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    sq_newclosure(v, f, 0);
    sq_createslot(v, -3);
    sq_pop(v, 1);
}

// Compiles and runs a source with the root table as 'this'; the stack is restored after.
bool RunSource(sqtest::Vm& vm, const char16_t* src, std::string* err = nullptr) {
    SQInteger top = sq_gettop(vm.v);
    bool ok = SQ_SUCCEEDED(sq_compilebuffer(vm.v, src, -1, u"test", SQTrue));
    if (ok) {
        sq_pushroottable(vm.v);
        ok = SQ_SUCCEEDED(sq_call(vm.v, 1, SQFalse, SQTrue));
    }
    if (!ok && err) *err = vm.LastError();
    sq_settop(vm.v, top);
    return ok;
}

// Text of the value at the top; pops it.
std::string PopText(HSQUIRRELVM v) {
    sq_tostring(v, -1);
    const SQChar* s = u"";
    sq_getstring(v, -1, &s);
    std::string r = sqtest::ToUtf8(s);
    sq_pop(v, 2);
    return r;
}

// --------------------------------------------------------------------------------------
// Suspend and wake-up

SQInteger CallArgument(HSQUIRRELVM v) {
    sq_push(v, 2);
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, SQTrue, SQTrue))) return SQ_ERROR;
    return 1;
}

struct LifecycleCase {
    const char* name;
    const char16_t* source;
    const char16_t* entry;  // nullptr: the compiled top level itself is called
    int arg;
    std::vector<std::string> suspends;  // values handed to suspend, in order
    std::string result;                 // the final return value's text
    std::string error;                  // non-empty: the first call fails with this text
};

TEST(ApiSuspend, Lifecycle) {
    const std::vector<LifecycleCase> cases = {
        {"top level", u"suspend(5); suspend(\"x\"); return 7;", nullptr, 0, {"5", "x"}, "7", ""},
        {"work zero times",
         u"function work(n) { for (local i = 0; i < n; i++) suspend(i); return \"done\"; }",
         u"work",
         0,
         {},
         "done",
         ""},
        {"work four times",
         u"function work(n) { for (local i = 0; i < n; i++) suspend(i * 10); return \"done\"; }",
         u"work",
         4,
         {"0", "10", "20", "30"},
         "done",
         ""},
        {"nested helper",
         u"function wait(n) { for (local i = 0; i < n; i++) suspend(\"w\" + i); return n; }\n"
         u"function step(n) { return wait(n) + wait(1); }\n"
         u"function work(n) { local t = step(n); return t * 100; }",
         u"work",
         2,
         {"w0", "w1", "w0"},
         "300",
         ""},
        {"suspend returns null on wake-up",
         u"function work(n) { local r = suspend(n); return r == null ? \"null\" : \"set\"; }",
         u"work",
         3,
         {"3"},
         "null",
         ""},
        {"locals survive a suspension",
         u"function work(n) { local a = [n]; local t = {k = n + 1}; suspend(0);\n"
         u"  a.append(t.k); return a[0] + a[1]; }",
         u"work",
         20,
         {"0"},
         "41",
         ""},
        {"through a native",
         u"function work(n) { return callnative(function() { suspend(1); return 2; }); }",
         u"work",
         0,
         {},
         "",
         "cannot suspend through native calls/metamethods"},
    };
    for (const LifecycleCase& c : cases) {
        SCOPED_TRACE(c.name);
        sqtest::Vm vm;
        SetGlobal(vm.v, u"callnative", CallArgument);
        SQInteger base = sq_gettop(vm.v);
        int nargs;
        if (c.entry) {
            ASSERT_TRUE(RunSource(vm, c.source));
            sq_pushroottable(vm.v);
            sq_pushstring(vm.v, c.entry, -1);
            ASSERT_TRUE(SQ_SUCCEEDED(sq_get(vm.v, -2)));
            sq_remove(vm.v, -2);
            sq_pushroottable(vm.v);
            sq_pushinteger(vm.v, c.arg);
            nargs = 2;
        } else {
            ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(vm.v, c.source, -1, u"test", SQTrue)));
            sq_pushroottable(vm.v);
            nargs = 1;
        }
        SQRESULT r = sq_call(vm.v, nargs, SQTrue, SQFalse);
        if (!c.error.empty()) {
            EXPECT_TRUE(SQ_FAILED(r));
            EXPECT_EQ(vm.LastError(), c.error);
            EXPECT_EQ(sq_getvmstate(vm.v), SQ_VMSTATE_IDLE);
            // The VM stays usable after the refusal.
            EXPECT_TRUE(RunSource(vm, u"local x = 1 + 1;"));
            continue;
        }
        ASSERT_TRUE(SQ_SUCCEEDED(r)) << vm.LastError();
        std::vector<std::string> seen;
        while (sq_getvmstate(vm.v) == SQ_VMSTATE_SUSPENDED) {
            // Closure and arguments stay below the suspended frames and the value handed out.
            EXPECT_GE(sq_gettop(vm.v), base + 1 + nargs + 1);
            seen.push_back(PopText(vm.v));
            ASSERT_LE(seen.size(), 10u);
            ASSERT_TRUE(SQ_SUCCEEDED(sq_wakeupvm(vm.v, SQFalse, SQTrue, SQFalse)))
                << vm.LastError();
        }
        EXPECT_EQ(sq_getvmstate(vm.v), SQ_VMSTATE_IDLE);
        EXPECT_EQ(seen, c.suspends);
        // The finished frame took its arguments; the closure stays below the result.
        EXPECT_EQ(sq_gettop(vm.v), base + 2);
        EXPECT_EQ(sq_gettype(vm.v, base + 1), OT_CLOSURE);
        EXPECT_EQ(PopText(vm.v), c.result);
        // Waking an idle VM is refused.
        EXPECT_TRUE(SQ_FAILED(sq_wakeupvm(vm.v, SQFalse, SQTrue, SQFalse)));
    }
}

TEST(ApiSuspend, ExceptionInAResumedStepThenClose) {
    struct Thrown {};
    for (bool throwFirst : {false, true}) {
        HSQUIRRELVM v = sq_open(1024);
        sq_setprintfunc(v, sqtest::CapturePrint);
        sq_pushroottable(v);
        sq_pushstring(v, u"boom", -1);
        sq_newclosure(
            v, [](HSQUIRRELVM) -> SQInteger { throw Thrown{}; }, 0);
        sq_createslot(v, -3);
        sq_pop(v, 1);
        const char16_t* src =
            throwFirst ? u"function work() { local t = {a = [1, 2]}; boom(); }"
                       : u"function work() { local t = {a = [1, 2]}; suspend(t); boom(); }";
        ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, -1, u"test", SQTrue)));
        sq_pushroottable(v);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue)));
        sq_pop(v, 1);
        sq_pushroottable(v);
        sq_pushstring(v, u"work", -1);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
        sq_pushroottable(v);
        bool caught = false;
        try {
            if (SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQTrue)) && !throwFirst) {
                EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_SUSPENDED);
                sq_wakeupvm(v, SQFalse, SQTrue, SQTrue);
            }
        } catch (const Thrown&) {
            caught = true;
        }
        EXPECT_TRUE(caught);
        sq_close(v);  // the sanitizer build checks that nothing leaks or is touched after free
    }
}

// --------------------------------------------------------------------------------------
// Error handler

struct HandlerSeen {
    int calls = 0, top = 0;
    std::string error, level1, local;
};
HandlerSeen g_seen;

SQInteger RecordingHandler(HSQUIRRELVM v) {
    g_seen.calls++;
    g_seen.top = sq_gettop(v);
    sq_push(v, 2);
    g_seen.error = PopText(v);
    SQStackInfos si;
    if (SQ_SUCCEEDED(sq_stackinfos(v, 1, &si))) g_seen.level1 = sqtest::ToUtf8(si.funcname);
    // Every local of the failing frame, as "name=value;" pairs.
    for (SQUnsignedInteger i = 0; i < 16; i++) {
        const SQChar* name = sq_getlocal(v, 1, i);
        if (!name) break;
        std::string n = sqtest::ToUtf8(name);
        std::string val = PopText(v);
        if (n != "this") g_seen.local += n + "=" + val + ";";
    }
    return 0;
}

TEST(ApiErrors, HandlerRunsForUncaughtErrorsBeforeUnwinding) {
    struct Case {
        const char16_t* source;
        int calls;
        std::string error, level1, local;
    };
    const std::vector<Case> cases = {
        {u"function fails() { local answer = 42; throw \"bad\"; }\n"
         u"function outer() { fails(); }\nouter();",
         1, "bad", "fails", "answer=42;"},
        {u"function fails(x) { local k = x * 2; return k.nothing; }\nfails(4);", 1,
         "the index 'nothing' does not exist", "fails", "k=8;x=4;"},
        {u"function fails() { local answer = 42; throw \"bad\"; }\n"
         u"try { fails(); } catch (e) { print(e); }",
         0, "", "", ""},
        {u"function inner() { throw \"in\"; }\n"
         u"function fails() { local answer = 1; try { inner(); } catch (e) {} throw \"out\"; }\nfails();",
         1, "out", "fails", "answer=1;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sqtest::ToUtf8(c.source));
        sqtest::Vm vm;
        g_seen = HandlerSeen{};
        sq_newclosure(vm.v, RecordingHandler, 0);
        sq_seterrorhandler(vm.v);
        bool ok = RunSource(vm, c.source);
        EXPECT_EQ(ok, c.calls == 0);
        EXPECT_EQ(g_seen.calls, c.calls);
        if (c.calls) {
            EXPECT_EQ(g_seen.top, 2);
            EXPECT_EQ(g_seen.error, c.error);
            EXPECT_EQ(g_seen.level1, c.level1);
            EXPECT_EQ(g_seen.local, c.local);
        }
    }
}

// --------------------------------------------------------------------------------------
// Native closures

struct NativeSeen {
    int top = 0;
    SQObjectType topType = OT_NULL;
    int marker = 0;
    std::vector<SQObjectType> args;
};
NativeSeen g_native;

SQInteger RecordArgs(HSQUIRRELVM v) {
    g_native.top = sq_gettop(v);
    g_native.topType = sq_gettype(v, g_native.top);
    SQUserPointer p = nullptr, tag = nullptr;
    if (SQ_SUCCEEDED(sq_getuserdata(v, g_native.top, &p, &tag))) memcpy(&g_native.marker, p, 4);
    g_native.args.clear();
    for (int i = 2; i < g_native.top; i++) g_native.args.push_back(sq_gettype(v, i));
    sq_pushinteger(v, g_native.top);
    return 1;
}

TEST(ApiNatives, AnyArgumentCountWithTheFreeVariableOnTop) {
    struct Case {
        const char16_t* call;
        std::vector<SQObjectType> args;
    };
    const std::vector<Case> cases = {
        {u"return rec();", {}},
        {u"return rec(1);", {OT_INTEGER}},
        {u"return rec(1.5, \"s\", null, [1]);", {OT_FLOAT, OT_STRING, OT_NULL, OT_ARRAY}},
        {u"local t = {f = rec}; return t.f(true, t);", {OT_BOOL, OT_TABLE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sqtest::ToUtf8(c.call));
        sqtest::Vm vm;
        sq_pushroottable(vm.v);
        sq_pushstring(vm.v, u"rec", -1);
        void* ud = sq_newuserdata(vm.v, 4);
        int marker = 0x5eed;
        memcpy(ud, &marker, 4);
        sq_newclosure(vm.v, RecordArgs, 1);
        EXPECT_EQ(sq_gettype(vm.v, -1), OT_NATIVECLOSURE);
        sq_createslot(vm.v, -3);
        sq_pop(vm.v, 1);
        std::u16string src = std::u16string(u"function go() {") + c.call + u"}";
        ASSERT_TRUE(RunSource(vm, src.c_str())) << vm.LastError();
        sq_pushroottable(vm.v);
        sq_pushstring(vm.v, u"go", -1);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_get(vm.v, -2)));
        sq_pushroottable(vm.v);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_call(vm.v, 1, SQTrue, SQTrue))) << vm.LastError();
        SQInteger got = 0;
        sq_getinteger(vm.v, -1, &got);
        // this, the script arguments, then the free variable
        EXPECT_EQ(got, (SQInteger)c.args.size() + 2);
        EXPECT_EQ(g_native.top, (int)c.args.size() + 2);
        EXPECT_EQ(g_native.topType, OT_USERDATA);
        EXPECT_EQ(g_native.marker, 0x5eed);
        EXPECT_EQ(g_native.args, c.args);
    }
}

// --------------------------------------------------------------------------------------
// sq_get

int g_handlerCalls = 0;
SQInteger CountingHandler(HSQUIRRELVM) {
    g_handlerCalls++;
    return 0;
}

TEST(ApiGet, DelegatesAndGetMetamethodTakePart) {
    struct Case {
        const char16_t* key;
        const char* want;  // nullptr: the get fails; "*": a native method
    };
    const std::vector<Case> cases = {
        {u"own", "1"},          // a slot of the table itself
        {u"inherited", "2"},    // found through the delegate
        {u"len", "*"},          // the default delegate still answers
        {u"missing", nullptr},  // neither the table nor its delegate
        {u"vx", "42"},          // the instance's own member
        {u"dyn", "dyn!"},       // answered by _get
    };
    sqtest::Vm vm;
    g_handlerCalls = 0;
    sq_newclosure(vm.v, CountingHandler, 0);
    sq_seterrorhandler(vm.v);
    ASSERT_TRUE(RunSource(vm, u"obj <- { own = 1 }\nproto <- { inherited = 2 }")) << vm.LastError();
    ASSERT_TRUE(
        RunSource(vm,
                  u"class C { vx = 42; function _get(k) { if (k == \"dyn\") return \"dyn!\";\n"
                  u"  throw \"none\"; } }"))
        << vm.LastError();
    ASSERT_TRUE(RunSource(vm, u"inst <- C();")) << vm.LastError();
    sq_pushroottable(vm.v);
    sq_pushstring(vm.v, u"obj", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(vm.v, -2)));
    sq_pushstring(vm.v, u"proto", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(vm.v, -3)));
    ASSERT_TRUE(SQ_SUCCEEDED(sq_setdelegate(vm.v, -2)));
    sq_settop(vm.v, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(sqtest::ToUtf8(c.key));
        const char16_t* holder = (c.key[0] == u'v' || c.key[0] == u'd') ? u"inst" : u"obj";
        sq_pushroottable(vm.v);
        sq_pushstring(vm.v, holder, -1);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_get(vm.v, -2)));
        SQInteger top = sq_gettop(vm.v);
        sq_pushstring(vm.v, c.key, -1);
        SQRESULT r = sq_get(vm.v, -2);
        if (c.want) {
            ASSERT_TRUE(SQ_SUCCEEDED(r)) << vm.LastError();
            EXPECT_EQ(sq_gettop(vm.v), top + 1);
            if (std::string(c.want) == "*")
                EXPECT_EQ(sq_gettype(vm.v, -1), OT_NATIVECLOSURE);
            else
                EXPECT_EQ(PopText(vm.v), c.want);
        } else {
            EXPECT_TRUE(SQ_FAILED(r));
            EXPECT_EQ(sq_gettop(vm.v), top);  // the key is consumed and nothing pushed
        }
        sq_settop(vm.v, 0);
    }
    EXPECT_EQ(g_handlerCalls, 0);
}

TEST(ApiGet, RawsetRefusesNonContainers) {
    sqtest::Vm vm;
    for (int kind = 0; kind < 3; kind++) {
        if (kind == 0) sq_pushinteger(vm.v, 3);
        if (kind == 1) sq_pushstring(vm.v, u"s", -1);
        if (kind == 2) sq_pushnull(vm.v);
        SQInteger top = sq_gettop(vm.v);
        sq_pushstring(vm.v, u"k", -1);
        sq_pushinteger(vm.v, 1);
        EXPECT_TRUE(SQ_FAILED(sq_rawset(vm.v, -3)));
        EXPECT_EQ(sq_gettop(vm.v), top);
        sq_settop(vm.v, 0);
    }
    sq_newtable(vm.v);
    for (int value : {1, 2}) {  // creates, then overwrites
        sq_pushstring(vm.v, u"k", -1);
        sq_pushinteger(vm.v, value);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_rawset(vm.v, -3)));
    }
    EXPECT_EQ(sq_getsize(vm.v, -1), 1);
    sq_pushstring(vm.v, u"k", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_rawget(vm.v, -2)));
    EXPECT_EQ(PopText(vm.v), "2");
}

// --------------------------------------------------------------------------------------
// Sizes, classes and the object layout

TEST(ApiObjects, SizesOfContainers) {
    sqtest::Vm vm;
    ASSERT_TRUE(
        RunSource(vm, u"t <- {a = 1, b = 2, c = 3}\na <- [1, 2]; s <- \"h\u00e9llo\"; e <- {}"));
    struct Case {
        const char16_t* name;
        SQInteger size;  // negative: refused
    };
    for (const Case& c : std::vector<Case>{{u"t", 3}, {u"a", 2}, {u"s", 5}, {u"e", 0}}) {
        sq_pushroottable(vm.v);
        sq_pushstring(vm.v, c.name, -1);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_get(vm.v, -2)));
        EXPECT_EQ(sq_getsize(vm.v, -1), c.size) << sqtest::ToUtf8(c.name);
        sq_settop(vm.v, 0);
    }
    sq_newuserdata(vm.v, 12);
    EXPECT_EQ(sq_getsize(vm.v, -1), 12);
    sq_pushinteger(vm.v, 4);
    EXPECT_TRUE(SQ_FAILED(sq_getsize(vm.v, -1)));
}

TEST(ApiObjects, ClassUserDataAndTypeTags) {
    static int baseTag, otherTag;
    sqtest::Vm vm;
    // Base: a native class with 12 bytes per instance and a tag; Derived extends it in script.
    sq_pushroottable(vm.v);
    sq_pushstring(vm.v, u"Base", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_newclass(vm.v, SQFalse)));
    ASSERT_TRUE(SQ_SUCCEEDED(sq_setclassudsize(vm.v, -1, 12)));
    ASSERT_TRUE(SQ_SUCCEEDED(sq_settypetag(vm.v, -1, &baseTag)));
    sq_createslot(vm.v, -3);
    sq_settop(vm.v, 0);
    ASSERT_TRUE(RunSource(vm,
                          u"class Derived extends Base { z = 1; }\n"
                          u"b <- Base(); d <- Derived(); t <- {};"))
        << vm.LastError();
    struct Case {
        const char16_t* name;
        void* tag;
        bool ok;
    };
    const std::vector<Case> cases = {
        {u"b", nullptr, true},  {u"b", &baseTag, true},   {u"b", &otherTag, false},
        {u"d", &baseTag, true}, {u"d", &otherTag, false}, {u"t", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sqtest::ToUtf8(c.name));
        sq_pushroottable(vm.v);
        sq_pushstring(vm.v, c.name, -1);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_get(vm.v, -2)));
        SQUserPointer p = nullptr;
        SQRESULT r = sq_getinstanceup(vm.v, -1, &p, c.tag);
        EXPECT_EQ(SQ_SUCCEEDED(r), c.ok);
        if (c.ok) {
            ASSERT_NE(p, nullptr);
            memset(p, 0xAB, 12);  // the whole block is the instance's own storage
        }
        sq_settop(vm.v, 0);
    }
    // Once instantiated, the size is fixed.
    sq_pushroottable(vm.v);
    sq_pushstring(vm.v, u"Base", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(vm.v, -2)));
    EXPECT_TRUE(SQ_FAILED(sq_setclassudsize(vm.v, -1, 16)));
    sq_settop(vm.v, 0);
    sq_pushinteger(vm.v, 1);
    EXPECT_TRUE(SQ_FAILED(sq_setclassudsize(vm.v, -1, 4)));
}

TEST(ApiObjects, TagsAndPayloads) {
    sqtest::Vm vm;
    struct Case {
        const char16_t* expr;
        uint32_t tag;
    };
    const std::vector<Case> cases = {
        {u"null", 0x01000001},  {u"1", 0x05000002},
        {u"1.5", 0x05000004},   {u"true", 0x01000008},
        {u"\"s\"", 0x08000010}, {u"{}", 0x0A000020},
        {u"[]", 0x08000040},    {u"function() {}", 0x08000100},
        {u"print", 0x08000200},
    };
    for (const Case& c : cases) {
        std::u16string src = std::u16string(u"v <- ") + c.expr + u";";
        ASSERT_TRUE(RunSource(vm, src.c_str())) << vm.LastError();
        sq_pushroottable(vm.v);
        sq_pushstring(vm.v, u"v", -1);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_get(vm.v, -2)));
        HSQOBJECT o;
        ASSERT_TRUE(SQ_SUCCEEDED(sq_getstackobj(vm.v, -1, &o)));
        EXPECT_EQ((uint32_t)o._type, c.tag) << sqtest::ToUtf8(c.expr);
        sq_settop(vm.v, 0);
    }
    for (SQBool b : {SQFalse, SQTrue}) {
        sq_pushbool(vm.v, b);
        HSQOBJECT o;
        sq_getstackobj(vm.v, -1, &o);
        EXPECT_EQ(o._unVal.raw, (uint64_t)b);
        sq_pop(vm.v, 1);
    }
    // A hand-built integer object pushes like any other value.
    HSQOBJECT i;
    i._type = (SQObjectType)0x05000002;
    i._unVal.raw = 0;
    i._unVal.nInteger = -7;
    sq_pushobject(vm.v, i);
    SQInteger got = 0;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getinteger(vm.v, -1, &got)));
    EXPECT_EQ(got, -7);
}

}  // namespace
