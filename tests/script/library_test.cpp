// The library every context receives: the math natives in degrees, the Vec3 class and its
// metamethods, "sysRun", "sysError", "sysGetDebugTime".
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "math/dmath.h"
#include "script_test_util.h"

using namespace scripttest;

namespace {

const char16_t* envDir(HSQUIRRELVM vm) {
    const char16_t* dir = Script::envOf(vm)->dir;
    return dir ? dir : u"(null)";
}

// Natives of the battle kind that take and give "Vec3" values.
float vecDot(ScriptVec3 a, ScriptVec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
ScriptVec3 vecMake(int32_t n) {
    return ScriptVec3{float(n), float(n + 1), float(n + 2)};
}

class LibraryTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        script = new Script(&list);
        script->rootTable()
            .bind(u"envDir", &envDir)
            .bind(u"vecDot", &vecDot)
            .bind(u"vecMake", &vecMake);
    }

    void loadOps() {
        script->runInDir(ScriptDir(fixture("vec")), u"ops", nullptr, nullptr);
        ASSERT_TRUE(errors().empty());
    }

    static std::vector<float> components(const ScriptObject& v) {
        ScriptVec3* p = scriptGetVec3(v);
        if (!p) return {};
        return {p->x, p->y, p->z};
    }

    // Calls a root native with float or integer arguments.
    ScriptObject callNative(const char16_t* name, const std::vector<HSQOBJECT>& args) {
        HSQUIRRELVM vm = script->vm;
        int32_t top = sq_gettop(vm);
        script->rootTable().findSlot(name).push();
        sq_pushroottable(vm);
        for (const HSQOBJECT& a : args) sq_pushobject(vm, a);
        ScriptObject r(vm);
        try {
            if (SQ_SUCCEEDED(sq_call(vm, static_cast<SQInteger>(args.size()) + 1, SQTrue, SQTrue)))
                r = ScriptObject::fromStackTop(vm);
        } catch (...) {
            sq_settop(vm, top);
            throw;
        }
        sq_settop(vm, top);
        return r;
    }

    static HSQOBJECT f(float v) {
        HSQOBJECT o;
        o._type = OT_FLOAT;
        o._unVal.raw = 0;
        o._unVal.fFloat = v;
        return o;
    }
    static HSQOBJECT i(int32_t v) {
        HSQOBJECT o;
        o._type = OT_INTEGER;
        o._unVal.raw = 0;
        o._unVal.nInteger = v;
        return o;
    }

    ScriptList list;
    Script* script = nullptr;
};

// What the wrap does by its definition: repeated subtraction, then repeated addition.
float loop360(float a) {
    if (a > 360.0f)
        while (a > 360.0f) a -= 360.0f;
    while (a < 0.0f) a += 360.0f;
    return a;
}
float loop180(float a) {
    if (a > 180.0f)
        while (a > 180.0f) a -= 360.0f;
    while (a < -180.0f) a += 360.0f;
    return a;
}

uint32_t bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

TEST_F(LibraryTest, AngleWrapsGiveTheDefinedValues) {
    const std::vector<std::pair<float, float>> wrap360 = {
        {720, 360}, {360, 360}, {0, 0}, {-90, 270}, {-360, 0}, {400, 40}, {-0.5f, 359.5f}};
    for (auto [in, out] : wrap360) EXPECT_EQ(mathRoundAngle360(in), out) << in;
    const std::vector<std::pair<float, float>> wrap180 = {{190, -170}, {180, 180}, {-180, -180},
                                                          {-190, 170}, {540, 180}, {-540, -180}};
    for (auto [in, out] : wrap180) EXPECT_EQ(mathRoundAngle180(in), out) << in;
}

TEST_F(LibraryTest, AngleWrapsMatchRepeatedSubtractionBitForBit) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> wide(-2.0e6f, 2.0e6f);
    std::uniform_real_distribution<float> narrow(-1000.0f, 1000.0f);
    for (int n = 0; n < 3000; ++n) {
        float a = n % 2 ? wide(gen) : narrow(gen);
        ASSERT_EQ(bits(mathRoundAngle360(a)), bits(loop360(a))) << a;
        ASSERT_EQ(bits(mathRoundAngle180(a)), bits(loop180(a))) << a;
    }
    for (float a :
         {-1e-10f, 1e-10f, -360.0f, -720.0f, 360.0f * 1000, -0.0f, 180.00002f, -180.00002f}) {
        EXPECT_EQ(bits(mathRoundAngle360(a)), bits(loop360(a))) << a;
        EXPECT_EQ(bits(mathRoundAngle180(a)), bits(loop180(a))) << a;
    }
}

TEST_F(LibraryTest, AngleWrapsEndForHugeAndNonFiniteInputs) {
    const float max = std::numeric_limits<float>::max();
    for (float a : {1e30f, -1e30f, max, -max, 3.0e8f}) {
        float r = mathRoundAngle360(a);
        EXPECT_TRUE(r >= 0.0f && r <= 360.0f) << a;
        r = mathRoundAngle180(a);
        EXPECT_TRUE(r >= -180.0f && r <= 180.0f) << a;
    }
    const float inf = std::numeric_limits<float>::infinity();
    for (float a : {inf, -inf, std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_TRUE(std::isnan(mathRoundAngle360(a)));
        EXPECT_TRUE(std::isnan(mathRoundAngle180(a)));
    }
}

TEST_F(LibraryTest, MathNativesWorkInDegreesThroughTheDeterministicModule) {
    auto call1 = [&](const char16_t* name, HSQOBJECT a) { return callNative(name, {a}).toFloat(); };
    EXPECT_EQ(bits(call1(u"mathSin", f(30))), bits(dmath::sinf(30 * 0.017453292f)));
    EXPECT_NEAR(call1(u"mathSin", f(30)), 0.5f, 1e-6f);
    EXPECT_NEAR(call1(u"mathCos", i(60)), 0.5f, 1e-6f);
    EXPECT_NEAR(call1(u"mathTan", f(45)), 1.0f, 1e-6f);
    EXPECT_NEAR(call1(u"mathAsin", f(1)), 90.0f, 1e-4f);
    EXPECT_NEAR(call1(u"mathAcos", f(0)), 90.0f, 1e-4f);
    EXPECT_NEAR(call1(u"mathAtan", i(1)), 45.0f, 1e-4f);
    EXPECT_EQ(bits(call1(u"mathAtan", i(1))), bits(dmath::atanf(1.0f) * 57.29578f));
    EXPECT_NEAR(callNative(u"mathAtan2", {i(1), i(0)}).toFloat(), 90.0f, 1e-4f);
    EXPECT_NEAR(callNative(u"mathAtan2", {f(0), f(-1)}).toFloat(), 180.0f, 1e-4f);
    EXPECT_EQ(call1(u"mathSqrt", i(16)), 4.0f);
    EXPECT_EQ(call1(u"mathRcp", f(4)), 0.25f);
    EXPECT_EQ(call1(u"mathRoundAngle360", i(-90)), 270.0f);
    EXPECT_EQ(callNative(u"sysGetDebugTime", {}).type(), OT_INTEGER);
    EXPECT_EQ(callNative(u"sysGetDebugTime", {}).toInt(), 0);
}

TEST_F(LibraryTest, GetAbsoluteKeepsTheKind) {
    ScriptObject r = callNative(u"mathGetAbsolute", {i(-3)});
    EXPECT_EQ(r.type(), OT_INTEGER);
    EXPECT_EQ(r.toInt(), 3);
    r = callNative(u"mathGetAbsolute", {f(-2.5f)});
    EXPECT_EQ(r.type(), OT_FLOAT);
    EXPECT_EQ(r.toFloat(), 2.5f);
    ScriptObject text(script->vm);
    text.setString(u"str");
    r = callNative(u"mathGetAbsolute", {text.value});
    EXPECT_EQ(r.type(), OT_INTEGER);
    EXPECT_EQ(r.toInt(), 0);
    r = callNative(u"mathGetAbsolute", {i(std::numeric_limits<int32_t>::min())});
    EXPECT_EQ(r.toInt(), std::numeric_limits<int32_t>::max());
}

TEST_F(LibraryTest, NonNumericArgumentToAMathNativeIsAnError) {
    ScriptObject text(script->vm);
    text.setString(u"x");
    EXPECT_THROW(callNative(u"mathSqrt", {text.value}), LExceptGame);
    EXPECT_EQ(errors(), std::vector<std::u16string>{u"[] Script Error: get float from stack(2)"});
}

TEST_F(LibraryTest, Vec3MetamethodsAndMembers) {
    loadOps();
    struct Case {
        const char16_t* fn;
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        {u"add", {11, 22, 33}},        {u"sub", {-9, -18, -27}}, {u"mul", {2, 4, 6}},
        {u"div", {0.25f, 0.5f, 1}},    {u"unm", {-1, 2, -3}},    {u"setX", {7, 0, 9}},
        {u"ctorNone", {0, 0, 0}},      {u"ctorOne", {2, 2, 2}},  {u"ctorCopy", {1, 2, 3}},
        {u"ctorTwo", {1, 2, 3}},       {u"setThree", {3, 4, 5}}, {u"normalize", {0, 0.6f, 0.8f}},
        {u"thisUnchanged", {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.fn));
        std::vector<float> got = components(callRoot(*script, c.fn));
        ASSERT_EQ(got.size(), 3u);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], c.expected[k], 1e-6f) << k;
    }
    EXPECT_EQ(callRoot(*script, u"getX").toFloat(), 5.0f);
    ScriptObject w = callRoot(*script, u"getW");
    EXPECT_EQ(w.type(), OT_FLOAT);
    EXPECT_EQ(w.toFloat(), 0.0f);
    ScriptObject setW = callRoot(*script, u"setW");
    EXPECT_EQ(components(setW.getAt(0)), (std::vector<float>{1, 1, 1}));
    EXPECT_EQ(setW.getAt(1).toFloat(), 5.0f);
    EXPECT_TRUE(errors().empty());
}

TEST_F(LibraryTest, Vec3LengthsRotationsAndAngles) {
    loadOps();
    ScriptObject lengths = callRoot(*script, u"lengths");
    const std::vector<float> expectedLengths = {169, 13, 153, dmath::sqrtf(153), 16, 2};
    ASSERT_EQ(lengths.getSize(), 6);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(lengths.getFloatAt(k), expectedLengths[k]) << k;

    struct Rot {
        const char16_t* fn;
        std::vector<float> expected;
    };
    for (const Rot& r :
         std::vector<Rot>{{u"rotY", {1, 0, 0}}, {u"rotZ", {0, 1, 0}}, {u"rotX", {0, 0, 1}}}) {
        SCOPED_TRACE(u8(r.fn));
        std::vector<float> got = components(callRoot(*script, r.fn));
        ASSERT_EQ(got.size(), 3u);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], r.expected[k], 1e-6f);
    }
    ScriptObject angles = callRoot(*script, u"angles");
    const std::vector<float> expectedAngles = {270, 90, 90, 180};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(angles.getFloatAt(k), expectedAngles[k], 1e-4f) << k;

    std::vector<float> zero = components(callRoot(*script, u"normalizeZero"));
    ASSERT_EQ(zero.size(), 3u);
    for (float c : zero) EXPECT_FALSE(std::isfinite(c));
}

TEST_F(LibraryTest, AnotherClassInstanceIsRefusedNotRead) {
    loadOps();
    struct Case {
        const char16_t* fn;
        std::u16string error;
    };
    for (const Case& c : std::vector<Case>{
             {u"addOther", u"[] Script Error: can't get instance up"},
             {u"addNumber", u"[] Script Error: can't get instance up"},
             {u"ctorOther", u"[] Script Error: get instance up from stack(2)"},
         }) {
        SCOPED_TRACE(u8(c.fn));
        messages().clear();
        EXPECT_THROW(callRoot(*script, c.fn), LExceptGame);
        ASSERT_FALSE(errors().empty());
        EXPECT_EQ(errors().front(), c.error);
    }
}

TEST_F(LibraryTest, NativesTakeAndGiveVec3Values) {
    ScriptObject a = scriptNewVec3(script->vm, 1, 2, 3);
    ScriptObject b = scriptNewVec3(script->vm, 4, 5, 6);
    EXPECT_EQ(callNative(u"vecDot", {a.value, b.value}).toFloat(), 32.0f);
    EXPECT_EQ(components(callNative(u"vecMake", {i(7)})), (std::vector<float>{7, 8, 9}));
    EXPECT_THROW(callNative(u"vecDot", {a.value, i(1)}), LExceptGame);
    EXPECT_EQ(errors(),
              std::vector<std::u16string>{u"[] Script Error: get instance up from stack(3)"});
    EXPECT_EQ(sq_gettop(script->vm), 0);
}

TEST_F(LibraryTest, Vec3ResultsAreMadeDuringResumedSteps) {
    loadOps();
    ScriptObject fn = script->rootTable().findSlot(u"inResumedStep");
    script->prepare(fn.value).execute();
    ASSERT_TRUE(script->isSuspended());
    ScriptObject r = script->wakeup();
    EXPECT_EQ(components(r), (std::vector<float>{3, 3, 3}));
    EXPECT_FALSE(script->isSuspended());
    EXPECT_TRUE(errors().empty());
}

TEST_F(LibraryTest, SysRunResolvesAgainstTheRunningScriptAndRestoresTheRecord) {
    std::u16string dir = fixture("sysrun");
    ScriptObject r = script->runInDir(ScriptDir(dir), u"main", nullptr, nullptr);
    ASSERT_TRUE(errors().empty()) << u8(errors().front());
    ASSERT_EQ(r.type(), OT_ARRAY);
    std::u16string mainDir = list.internDir(dir.c_str());
    std::u16string subDir = list.internDir((dir + u"/sub").c_str());
    EXPECT_EQ(r.getStringAt(0), mainDir);
    ScriptObject child = r.getAt(1);
    ASSERT_EQ(child.type(), OT_ARRAY);
    EXPECT_EQ(child.getStringAt(0), subDir);
    // The grandchild, run from the child, resolves against the child's directory.
    EXPECT_EQ(child.getStringAt(1), subDir);
    // After the nested run the child sees its own directory again.
    EXPECT_EQ(child.getStringAt(2), subDir);
    EXPECT_EQ(r.getStringAt(2), mainDir);
    // An absent script gives null quietly.
    EXPECT_TRUE(r.getAt(3).isNull());
    EXPECT_EQ(Script::envOf(script->vm), &script->env);
    EXPECT_TRUE(script->workPending);
}

TEST_F(LibraryTest, SysRunRestoresTheRecordWhenTheGameEndsInside) {
    EXPECT_THROW(script->runInDir(ScriptDir(fixture("sysrun")), u"fails", nullptr, nullptr),
                 LExceptGame);
    EXPECT_EQ(errors(), std::vector<std::u16string>{
                            u"Error: [`anonymous-namespace'::sysError] [] from the child"});
    EXPECT_EQ(Script::envOf(script->vm), &script->env);
}

TEST_F(LibraryTest, SysRunDuringAResumedStepIsRefused) {
    script->runInDir(ScriptDir(fixture("sysrun")), u"main", nullptr, nullptr);
    script->work();
    ASSERT_TRUE(script->isSuspended());
    messages().clear();
    EXPECT_THROW(script->work(), LExceptGame);
    EXPECT_EQ(errors(), std::vector<std::u16string>{
                            u"[] Script Error: can't prepare script because vm suspends now"});
    EXPECT_EQ(Script::envOf(script->vm), &script->env);
}

}  // namespace
