// Native binding: argument coercion and its error texts, reading order, missing and surplus
// arguments, results, member natives on typed instance storage.
#include <functional>
#include <string>
#include <vector>

#include "script_test_util.h"

using namespace scripttest;

namespace {

int32_t echoInt(int32_t v) {
    return v;
}
float echoFloat(float v) {
    return v;
}
bool echoBool(void*, bool v) {
    return v;
}
const char16_t* echoString(HSQUIRRELVM, const char16_t* s) {
    return s;
}
void* echoPointer(void* p) {
    return p;
}
ScriptObject echoObject(HSQUIRRELVM, ScriptObject o) {
    return o;
}
int32_t sumTwo(int32_t a, int32_t b) {
    return a * 10 + b;
}
int32_t intThenString(int32_t a, const char16_t*) {
    return a;
}
int g_calls = 0;
void nothing(HSQUIRRELVM) {
    ++g_calls;
}
int32_t first() {
    return 1;
}
int32_t second() {
    return 2;
}

// Native storage of a script class of the test's own.
struct Counter {
    int32_t value;
    int32_t pad;
    int32_t add(int32_t by) { return value += by; }
};

using Pusher = std::function<void(HSQUIRRELVM)>;

Pusher pushInt(int32_t v) {
    return [v](HSQUIRRELVM vm) { sq_pushinteger(vm, v); };
}
Pusher pushFloat(float v) {
    return [v](HSQUIRRELVM vm) { sq_pushfloat(vm, v); };
}
Pusher pushBool(bool v) {
    return [v](HSQUIRRELVM vm) { sq_pushbool(vm, v); };
}
Pusher pushString(const char16_t* s) {
    return [s](HSQUIRRELVM vm) { sq_pushstring(vm, s, -1); };
}
Pusher pushPointer(void* p) {
    return [p](HSQUIRRELVM vm) { sq_pushuserpointer(vm, p); };
}
Pusher pushNull() {
    return [](HSQUIRRELVM vm) { sq_pushnull(vm); };
}

class BindingTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        script = new Script(&list);
        script->rootTable()
            .bind(u"echoInt", &echoInt)
            .bind(u"echoFloat", &echoFloat)
            .bind(u"echoBool", &echoBool)
            .bind(u"echoString", &echoString)
            .bind(u"echoPointer", &echoPointer)
            .bind(u"echoObject", &echoObject)
            .bind(u"sumTwo", &sumTwo)
            .bind(u"intThenString", &intThenString)
            .bind(u"nothing", &nothing);
        g_calls = 0;
    }

    // Calls `fn` with the root table as "this" and the pushed arguments; the result is described
    // as text, or the first error-level message when the call ended the game.
    std::string call(const ScriptObject& fn, const std::vector<Pusher>& args,
                     ScriptObject* out = nullptr) {
        HSQUIRRELVM vm = script->vm;
        int32_t top = sq_gettop(vm);
        messages().clear();
        fn.push();
        sq_pushroottable(vm);
        for (const Pusher& p : args) p(vm);
        std::string text;
        try {
            if (SQ_FAILED(sq_call(vm, static_cast<SQInteger>(args.size()) + 1, SQTrue, SQTrue))) {
                text = "failed";
            } else {
                ScriptObject r = ScriptObject::fromStackTop(vm);
                if (out) *out = r;
                text = describe(r);
            }
        } catch (const LExceptGame&) {
            text = errors().empty() ? "throw" : u8(errors().front());
        }
        sq_settop(vm, top);
        return text;
    }

    std::string call(const char16_t* name, const std::vector<Pusher>& args,
                     ScriptObject* out = nullptr) {
        return call(script->rootTable().findSlot(name), args, out);
    }

    static std::string describe(const ScriptObject& r) {
        char buf[64];
        switch (r.type()) {
            case OT_NULL: return "null";
            case OT_INTEGER: return "int " + std::to_string(r.value._unVal.nInteger);
            case OT_FLOAT:
                snprintf(buf, sizeof buf, "float %g", static_cast<double>(r.value._unVal.fFloat));
                return buf;
            case OT_BOOL: return r.value._unVal.nInteger ? "bool true" : "bool false";
            case OT_STRING: return "string " + u8(sq_objtostring(const_cast<HSQOBJECT*>(&r.value)));
            case OT_USERPOINTER:
                snprintf(buf, sizeof buf, "pointer %p", r.value._unVal.pUserPointer);
                return buf;
            case OT_USERDATA: return "userdata";
            case OT_TABLE: return "table";
            default: return "other";
        }
    }

    ScriptList list;
    Script* script = nullptr;
};

TEST_F(BindingTest, ArgumentsAreCoercedOrRefusedByKind) {
    int anchor = 0;
    char pbuf[64];
    snprintf(pbuf, sizeof pbuf, "pointer %p", static_cast<void*>(&anchor));
    const std::string anchorText = pbuf;
    struct Row {
        const char16_t* native;
        std::vector<Pusher> args;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {u"echoInt", {pushInt(5)}, "int 5"},
        {u"echoInt", {pushFloat(2.7f)}, "int 2"},
        {u"echoInt", {pushFloat(-2.7f)}, "int -2"},
        {u"echoInt", {pushFloat(3.0e10f)}, "int 2147483647"},
        {u"echoInt", {pushString(u"7")}, "[] Script Error: get integer from stack(2)"},
        {u"echoInt", {pushBool(true)}, "[] Script Error: get integer from stack(2)"},
        {u"echoInt", {pushNull()}, "[] Script Error: get integer from stack(2)"},
        {u"echoFloat", {pushInt(3)}, "float 3"},
        {u"echoFloat", {pushFloat(2.5f)}, "float 2.5"},
        {u"echoFloat", {pushString(u"x")}, "[] Script Error: get float from stack(2)"},
        {u"echoBool", {pushPointer(&anchor), pushBool(true)}, "bool true"},
        {u"echoBool", {pushPointer(&anchor), pushBool(false)}, "bool false"},
        {u"echoBool",
         {pushPointer(&anchor), pushInt(1)},
         "[] Script Error: get bool from stack(3)"},
        {u"echoBool",
         {pushInt(1), pushBool(true)},
         "[] Script Error: get user pointer from stack(2)"},
        {u"echoString", {pushString(u"abc")}, "string abc"},
        {u"echoString", {pushInt(5)}, "[] Script Error: get string from stack(2)"},
        {u"echoPointer", {pushPointer(&anchor)}, anchorText},
        {u"echoPointer", {pushInt(0)}, "[] Script Error: get user pointer from stack(2)"},
        {u"echoObject", {pushString(u"any")}, "string any"},
        {u"echoObject", {pushNull()}, "null"},
        // Too few: the missing last argument meets the free variable.
        {u"echoInt", {}, "[] Script Error: get integer from stack(2)"},
        {u"sumTwo", {pushInt(1)}, "[] Script Error: get integer from stack(3)"},
        {u"echoObject", {}, "userdata"},
        // Too many: the extras are ignored.
        {u"sumTwo", {pushInt(1), pushInt(2), pushInt(3), pushString(u"x")}, "int 12"},
        // Read from the last to the first: the first refusal is the last argument's.
        {u"intThenString",
         {pushString(u"x"), pushInt(5)},
         "[] Script Error: get string from stack(3)"},
        {u"nothing", {pushInt(1)}, "null"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(u8(row.native) + " -> " + row.expected);
        EXPECT_EQ(call(row.native, row.args), row.expected);
        if (row.expected.rfind("[]", 0) == 0) {
            EXPECT_EQ(errors().size(), 1u);
        }
    }
}

TEST_F(BindingTest, PointersKeepAllTheirBits) {
    void* high = reinterpret_cast<void*>(uintptr_t{0x7ffd12345678abcdu});
    ScriptObject r;
    call(u"echoPointer", {pushPointer(high)}, &r);
    ASSERT_EQ(r.type(), OT_USERPOINTER);
    EXPECT_EQ(r.value._unVal.pUserPointer, high);
}

TEST_F(BindingTest, FreeVariableHoldsTheNativeAtItsRealSize) {
    // The native closure's free variable is a user data block as large as the pointer it holds.
    ScriptObject r;
    call(u"echoObject", {}, &r);
    ASSERT_EQ(r.type(), OT_USERDATA);
    r.push();
    EXPECT_EQ(sq_getsize(script->vm, -1), static_cast<SQInteger>(sizeof(&echoObject)));
    sq_pop(script->vm, 1);

    // Member natives keep the whole member pointer.
    ScriptObject vec3 = script->rootTable().findSlot(u"Vec3");
    ScriptObject setter = vec3.findSlot(u"lengthSq");
    HSQUIRRELVM vm = script->vm;
    setter.push();
    SQUnsignedInteger nparams = 0, nfree = 0;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getclosureinfo(vm, -1, &nparams, &nfree)));
    EXPECT_EQ(nfree, 1u);
    sq_pop(vm, 1);
    static_assert(sizeof(&ScriptVec3::lengthSq) == 2 * sizeof(void*));
}

TEST_F(BindingTest, RegisteringAnExistingNameReplacesTheSlot) {
    ScriptObject root = script->rootTable();
    root.bind(u"dup", &first);
    EXPECT_EQ(call(u"dup", {}), "int 1");
    root.bind(u"dup", &second);
    EXPECT_EQ(call(u"dup", {}), "int 2");
}

TEST_F(BindingTest, NativeWithoutResultGivesNullAndIsCalledOnce) {
    EXPECT_EQ(call(u"nothing", {}), "null");
    EXPECT_EQ(g_calls, 1);
}

TEST_F(BindingTest, MemberNativesRefuseAnythingButTheirOwnClass) {
    HSQUIRRELVM vm = script->vm;
    // A class of the test's own whose instances hold a Counter.
    int32_t top = sq_gettop(vm);
    ScriptObject counterClass = scriptNewClass<Counter>(script->rootTable(), u"Counter");
    ASSERT_FALSE(counterClass.isNull());
    counterClass.bind(u"add", &Counter::add);

    ScriptObject counter = newInstance(vm, counterClass);
    ASSERT_FALSE(counter.isNull());
    static_cast<Counter*>(counter.getInstanceUp())->value = 40;

    ScriptObject add = counterClass.findSlot(u"add");
    auto callOn = [&](const ScriptObject& self, const ScriptObject& fn, std::vector<Pusher> args) {
        messages().clear();
        fn.push();
        self.push();
        for (auto& p : args) p(vm);
        std::string text;
        try {
            if (SQ_FAILED(sq_call(vm, static_cast<SQInteger>(args.size()) + 1, SQTrue, SQTrue)))
                text = "failed";
            else
                text = describe(ScriptObject::fromStackTop(vm));
        } catch (const LExceptGame&) {
            text = errors().empty() ? "throw" : u8(errors().front());
        }
        sq_settop(vm, top);
        return text;
    };
    EXPECT_EQ(callOn(counter, add, {pushInt(2)}), "int 42");

    // A Vec3 as "this" of Counter.add, and a Counter as "this" of a Vec3 member.
    ScriptObject vec3Class = script->rootTable().findSlot(u"Vec3");
    ScriptObject vec = newInstance(vm, vec3Class);
    ASSERT_FALSE(vec.isNull());
    EXPECT_EQ(callOn(vec, add, {pushInt(2)}), "[] Script Error: get instance up from stack(1)");
    EXPECT_EQ(callOn(counter, vec3Class.findSlot(u"lengthSq"), {}),
              "[] Script Error: get instance up from stack(1)");
    // The class itself, or the root table, as "this".
    EXPECT_EQ(callOn(vec3Class, vec3Class.findSlot(u"length"), {}),
              "[] Script Error: get instance up from stack(1)");
    EXPECT_EQ(callOn(script->rootTable(), add, {pushInt(1)}),
              "[] Script Error: get instance up from stack(1)");
    EXPECT_EQ(static_cast<Counter*>(counter.getInstanceUp())->value, 42);
}

TEST_F(BindingTest, ScriptArgsReadersCheckTheirIndex) {
    HSQUIRRELVM vm = script->vm;
    sq_pushinteger(vm, 9);
    ScriptArgs args{vm, sq_gettop(vm)};
    EXPECT_EQ(scriptGetArg<int32_t>(args, args.top), 9);
    struct Case {
        std::function<void()> read;
        std::u16string error;
    };
    const std::vector<Case> cases = {
        {[&] { ScriptObject::fromStack(args, 0); }, u"[] Script Error: get stack object(0)"},
        {[&] { ScriptObject::fromStack(args, args.top + 1); },
         u"[] Script Error: get stack object(" + u16(std::to_string(args.top + 1)) + u")"},
        {[&] { scriptGetType(args, args.top + 1); },
         u"[] Script Error: get stack type(" + u16(std::to_string(args.top + 1)) + u")"},
        {[&] { scriptGetInstanceUp(args, args.top); },
         u"[] Script Error: get instance up from stack(" + u16(std::to_string(args.top)) + u")"},
        {[&] { scriptGetUserData(args, args.top); },
         u"[] Script Error: get user data from stack(" + u16(std::to_string(args.top)) + u")"},
    };
    for (const Case& c : cases) {
        messages().clear();
        EXPECT_THROW(c.read(), LExceptGame);
        EXPECT_EQ(errors(), std::vector<std::u16string>{c.error});
    }
    sq_pop(vm, 1);
}

}  // namespace
