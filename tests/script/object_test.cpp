// Script value handles: references, slot reads (quiet and reporting), stores, element readers,
// instance storage.
#include <functional>
#include <string>
#include <vector>

#include "script_test_util.h"

using namespace scripttest;

namespace {

int g_released = 0;
SQInteger countRelease(SQUserPointer, SQInteger) {
    ++g_released;
    return 1;
}

class ObjectTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        script = new Script(&list);
        vm = script->vm;
        g_released = 0;
    }

    // A table whose only strong references are the handles the test holds: it holds a user data
    // block that counts its own release.
    ScriptObject watchedTable() {
        ScriptObject t = ScriptObject::newTable(vm);
        int32_t top = sq_gettop(vm);
        t.push();
        sq_pushstring(vm, u"watch", -1);
        sq_newuserdata(vm, 4);
        sq_setreleasehook(vm, -1, countRelease);
        sq_rawset(vm, -3);
        sq_settop(vm, top);
        return t;
    }

    // A table {i = 2.9, n = -2.9, s = "str", b = true, one = 1, nul = null, p = <pointer>}.
    ScriptObject sample() {
        ScriptObject t = ScriptObject::newTable(vm);
        t.setSlotFloat(u"i", 2.9f);
        t.setSlotFloat(u"n", -2.9f);
        t.setSlotString(u"s", u"str");
        t.setSlotBool(u"b", true);
        t.setSlotInt(u"one", 1);
        t.setSlotUserPointer(u"p", &anchor);
        ScriptObject nul(vm);
        t.setSlotObject(u"nul", nul);
        return t;
    }

    std::u16string errorOf(const std::function<void()>& op) {
        messages().clear();
        try {
            op();
        } catch (const LExceptGame&) {
            return errors().empty() ? u"throw" : errors().front();
        }
        return u"none";
    }

    ScriptList list;
    Script* script = nullptr;
    HSQUIRRELVM vm = nullptr;
    int anchor = 0;
};

TEST_F(ObjectTest, HandlesHoldOneReferenceEach) {
    {
        ScriptObject t = watchedTable();
        {
            ScriptObject a = t;
            ScriptObject b(t);
            b = b;  // self-assignment keeps the value alive
            a = ScriptObject(vm);
            EXPECT_EQ(b.type(), OT_TABLE);
        }
        ScriptObject moved = std::move(t);
        EXPECT_TRUE(t.isNull());
        sq_collectgarbage(vm);
        EXPECT_EQ(g_released, 0);
        moved = moved;
        EXPECT_EQ(g_released, 0);
    }
    EXPECT_EQ(g_released, 1);
}

TEST_F(ObjectTest, QuietSlotReadsGiveDefaults) {
    ScriptObject t = sample();
    EXPECT_EQ(t.getSlotInt(u"i"), 2);
    EXPECT_EQ(t.getSlotInt(u"n"), -2);
    EXPECT_EQ(t.getSlotInt(u"s"), 0);
    EXPECT_EQ(t.getSlotInt(u"absent"), 0);
    EXPECT_EQ(t.getSlotFloat(u"one"), 1.0f);
    EXPECT_EQ(t.getSlotFloat(u"s"), 0.0f);
    EXPECT_TRUE(t.getSlotBool(u"b"));
    EXPECT_FALSE(t.getSlotBool(u"one"));
    EXPECT_FALSE(t.getSlotBool(u"absent"));
    EXPECT_EQ(std::u16string(t.getSlotString(u"s")), u"str");
    EXPECT_EQ(std::u16string(t.getSlotString(u"one")), u"");
    EXPECT_EQ(std::u16string(t.getSlotString(u"absent")), u"");
    EXPECT_TRUE(t.hasSlot(u"one"));
    EXPECT_FALSE(t.hasSlot(u"nul"));
    EXPECT_FALSE(t.hasSlot(u"absent"));
    EXPECT_TRUE(t.getSlot(u"absent").isNull());
    EXPECT_EQ(t.getSlotUserPointer(u"p"), &anchor);
    EXPECT_TRUE(messages().empty());
}

TEST_F(ObjectTest, PushSlotLeavesOnlyTheValue) {
    ScriptObject t = sample();
    int32_t top = sq_gettop(vm);
    ASSERT_TRUE(t.pushSlot(u"one"));
    EXPECT_EQ(sq_gettop(vm), top + 1);
    EXPECT_EQ(sq_gettype(vm, -1), OT_INTEGER);
    sq_pop(vm, 1);
    EXPECT_FALSE(t.pushSlot(u"absent"));
    EXPECT_EQ(sq_gettop(vm), top);
    // A value that holds no slots.
    ScriptObject n(vm);
    n.setInteger(3);
    EXPECT_FALSE(n.pushSlot(u"x"));
    EXPECT_EQ(sq_gettop(vm), top);
}

TEST_F(ObjectTest, ReportingReadsAndStoresGiveTheirTexts) {
    ScriptObject t = sample();
    ScriptObject number(vm);
    number.setInteger(5);
    ScriptObject arr = ScriptObject::newArray(vm, 2);
    struct Case {
        const char* name;
        std::function<void()> op;
        std::u16string error;
    };
    const std::vector<Case> cases = {
        {"find absent", [&] { t.findSlot(u"absent"); },
         u"[] Script Error: can't find object(absent)"},
        {"find null", [&] { t.findSlot(u"nul"); }, u"[] Script Error: can't find object(nul)"},
        {"pointer absent", [&] { t.getSlotUserPointer(u"zz"); },
         u"[] Script Error: can't find slot(zz) for user pointer"},
        {"pointer mistyped", [&] { t.getSlotUserPointer(u"one"); },
         u"[] Script Error: can't get user pointer"},
        {"set on integer", [&] { number.setSlotInt(u"k", 1); },
         u"[] Script Error: can't set value(k)"},
        {"set float on integer", [&] { number.setSlotFloat(u"k", 1); },
         u"[] Script Error: can't set value(k)"},
        {"set beyond array", [&] { arr.setIntAt(5, 1); }, u"[] Script Error: can't set value(5)"},
        {"append to table", [&] { t.appendInt(1); }, u"[] Script Error: can't set value(7)"},
        {"size of integer", [&] { number.getSize(); }, u"[] Script Error: can't get object size"},
        {"find element absent", [&] { arr.findAt(9); }, u"[] Script Error: can't find object(9)"},
        {"instance of table", [&] { t.getInstanceUp(); },
         u"[] Script Error: can't get instance up"},
        {"closure from nothing",
         [&] {
             ScriptObject c(vm);
             c.readClosure([](SQUserPointer, SQUserPointer, SQInteger) -> SQInteger { return -1; },
                           nullptr);
         },
         u"[] Script Error: can't read a closure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t top = sq_gettop(vm);
        EXPECT_EQ(errorOf(c.op), c.error);
        EXPECT_EQ(errors().size(), 1u);
        EXPECT_EQ(sq_gettop(vm), top);
    }
}

TEST_F(ObjectTest, StoresCreateAndReplaceSlots) {
    ScriptObject t = ScriptObject::newTable(vm);
    t.setSlotInt(u"k", 1);
    t.setSlotInt(u"k", 2);
    EXPECT_EQ(t.getSlotInt(u"k"), 2);
    EXPECT_EQ(t.getSize(), 1);
    ScriptObject inner = ScriptObject::newTable(vm);
    inner.setSlotFloat(u"speed", 1.5f);
    t.setSlotObject(u"step0", inner);
    EXPECT_EQ(t.getSlot(u"step0").getSlotFloat(u"speed"), 1.5f);
    EXPECT_TRUE(messages().empty());
}

TEST_F(ObjectTest, ElementReadersAndArrayStores) {
    ScriptObject arr = ScriptObject::newArray(vm);
    arr.appendInt(4);
    arr.appendFloat(-2.5f);
    ScriptObject s(vm);
    s.setString(u"name");
    arr.appendObject(s);
    EXPECT_EQ(arr.getSize(), 3);
    EXPECT_EQ(arr.getIntAt(0), 4);
    EXPECT_EQ(arr.getIntAt(1), -2);
    EXPECT_EQ(arr.getFloatAt(1), -2.5f);
    EXPECT_EQ(arr.getIntAt(2), 0);
    EXPECT_EQ(arr.getIntAt(3), 0);
    EXPECT_EQ(std::u16string(arr.getStringAt(2)), u"name");
    EXPECT_EQ(std::u16string(arr.getStringAt(0)), u"");
    EXPECT_EQ(std::u16string(arr.getStringAt(-1)), u"");
    EXPECT_TRUE(arr.getAt(3).isNull());
    ScriptObject holes = ScriptObject::newArray(vm, 2);
    EXPECT_TRUE(holes.findAt(1).isNull());  // present, holding null
    arr.setIntAt(0, 9);
    arr.setFloatAt(1, 0.5f);
    EXPECT_EQ(arr.getIntAt(0), 9);
    EXPECT_EQ(arr.getFloatAt(1), 0.5f);
    EXPECT_EQ(s.getSize(), 4);
    EXPECT_TRUE(messages().empty());
}

TEST_F(ObjectTest, SlotReadsOfAnInstanceGoThroughItsMetamethods) {
    // Vec3(1, 2, 3): "x" is no member, so the read reaches "_get".
    ScriptObject cls = script->vec3Class;
    int32_t top = sq_gettop(vm);
    cls.push();
    sq_pushroottable(vm);
    sq_pushfloat(vm, 1);
    sq_pushfloat(vm, 2);
    sq_pushfloat(vm, 3);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(vm, 4, SQTrue, SQTrue)));
    ScriptObject v = ScriptObject::fromStackTop(vm);
    sq_settop(vm, top);
    EXPECT_EQ(v.getSlotFloat(u"y"), 2.0f);
    EXPECT_EQ(v.getSlotFloat(u"other"), 0.0f);
    EXPECT_TRUE(v.hasSlot(u"length"));
    ScriptVec3* storage = scriptGetVec3(v);
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(storage->z, 3.0f);
    EXPECT_EQ(v.getInstanceUp(), storage);
}

TEST_F(ObjectTest, ValueSettersReplaceTheHeldValue) {
    ScriptObject o = watchedTable();
    o.setInteger(7);
    EXPECT_EQ(g_released, 1);
    EXPECT_EQ(o.type(), OT_INTEGER);
    EXPECT_EQ(o.toInt(), 7);
    o.setFloat(-1.75f);
    EXPECT_EQ(o.toFloat(), -1.75f);
    EXPECT_EQ(o.toInt(), -1);
    o.setBool(true);
    EXPECT_EQ(o.type(), OT_BOOL);
    o.setString(u"s");
    EXPECT_EQ(o.type(), OT_STRING);
}

}  // namespace
