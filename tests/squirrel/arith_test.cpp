// Arithmetic, bitwise, comparison and conversion results, including the inputs where the
// original build overflowed or crashed.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/squirrel/sq_test_util.h"

using namespace sqasm;

namespace {

// Runs `return a <op> b` (ARITH, BITW or CMP) and gives the result as text, or "error: ...".
std::string Binary(uint8_t opcode, int sub, const Lit& a, const Lit& b) {
    Fn f;
    f.stacksize = 4;
    f.Emit(LOAD, 1, f.K(a));
    f.Emit(LOAD, 2, f.K(b));
    f.Emit(opcode, 3, 2, 1, sub);
    f.Emit(RETURN, 1, 3);
    sqtest::Vm vm;
    EXPECT_TRUE(vm.Load(Assemble(f)));
    sq_pushroottable(vm.v);
    if (SQ_FAILED(sq_call(vm.v, 1, SQTrue, SQFalse))) return "error: " + vm.LastError();
    std::string type = sqtest::ToUtf8(IdType2Name(sq_gettype(vm.v, -1)));
    sq_tostring(vm.v, -1);
    const SQChar* s;
    sq_getstring(vm.v, -1, &s);
    return type + " " + sqtest::ToUtf8(s);
}

// Runs `return value.<method>()`.
std::string Method(const Lit& value, const char16_t* method) {
    Fn f;
    f.stacksize = 4;
    f.Emit(LOAD, 1, f.K(value));
    f.Emit(PREPCALLK, 2, f.K(method), 1, 3);
    f.Emit(CALL, 2, 2, 3, 1);
    f.Emit(RETURN, 1, 2);
    sqtest::Vm vm;
    EXPECT_TRUE(vm.Load(Assemble(f)));
    sq_pushroottable(vm.v);
    if (SQ_FAILED(sq_call(vm.v, 1, SQTrue, SQFalse))) return "error: " + vm.LastError();
    std::string type = sqtest::ToUtf8(IdType2Name(sq_gettype(vm.v, -1)));
    sq_tostring(vm.v, -1);
    const SQChar* s;
    sq_getstring(vm.v, -1, &s);
    return type + " " + sqtest::ToUtf8(s);
}

struct BinCase {
    int sub;
    Lit a, b;
    const char* expected;
};

TEST(Arithmetic, IsDefinedForEveryInput) {
    const BinCase cases[] = {
        {'+', Int(0x7FFFFFFF), Int(1), "integer -2147483648"},
        {'-', Int(INT32_MIN), Int(1), "integer 2147483647"},
        {'*', Int(0x10000), Int(0x10000), "integer 0"},
        {'*', Int(-3), Int(0x40000001), "integer 1073741821"},
        {'/', Int(7), Int(2), "integer 3"},
        {'/', Int(-7), Int(2), "integer -3"},
        {'%', Int(-7), Int(2), "integer -1"},
        {'%', Int(7), Int(-2), "integer 1"},
        {'/', Int(1), Int(0), "error: division by zero"},
        {'%', Int(1), Int(0), "error: modulo by zero"},
        {'/', Int(INT32_MIN), Int(-1), "error: integer overflow"},
        {'%', Int(INT32_MIN), Int(-1), "error: integer overflow"},
        {'/', Int(INT32_MIN), Int(1), "integer -2147483648"},
        {'/', Flt(1.0f), Int(0), "float inf"},
        {'/', Int(17), Flt(2.0f), "float 8.5"},
        {'%', Flt(5.5f), Int(2), "float 1.5"},
        {'-', Flt(0.1f), Flt(0.3f), "float -0.2"},
        {'+', Str(u"a"), Int(1), "string a1"},
        {'+', Int(1), Str(u"a"), "string 1a"},
        {'+', Flt(1.5f), Str(u""), "string 1.5"},
        {'+', Lit(), Str(u"x"), "string (null : 0x00000000)x"},
        {'+', Flt(12345678.0f), Str(u""), "string 1.23457e+07"},
        {'-', Str(u"a"), Int(1), "error: arith op - on between 'string' and 'integer'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Binary(ARITH, c.sub, c.a, c.b), c.expected) << (char)c.sub;
}

TEST(Arithmetic, ShiftsUseTheLowFiveBits) {
    const BinCase cases[] = {
        {4, Int(1), Int(33), "integer 2"},
        {4, Int(1), Int(-1), "integer -2147483648"},
        {4, Int(3), Int(32), "integer 3"},
        {5, Int(-8), Int(1), "integer -4"},
        {5, Int(-1), Int(31), "integer -1"},
        {6, Int(-1), Int(28), "integer 15"},
        {6, Int(-1), Int(32), "integer -1"},
        {6, Int(INT32_MIN), Int(31), "integer 1"},
        {0, Int(12), Int(10), "integer 8"},
        {2, Int(12), Int(3), "integer 15"},
        {3, Int(12), Int(10), "integer 6"},
        {0, Flt(1.0f), Int(1), "error: bitwise op between 'float' and 'integer'"},
    };
    for (const auto& c : cases) EXPECT_EQ(Binary(BITW, c.sub, c.a, c.b), c.expected) << c.sub;
}

TEST(Arithmetic, Comparisons) {
    const BinCase cases[] = {
        {3, Int(INT32_MIN), Int(1), "bool true"},  // no subtraction overflow
        {0, Int(INT32_MAX), Int(-1), "bool true"},
        {3, Int(1), Flt(1.5f), "bool true"},
        {4, Flt(2.0f), Int(2), "bool true"},
        {0, Flt(NAN), Int(1), "bool true"},
        {3, Str(u"abc"), Str(u"abd"), "bool true"},
        {2, Str(u"b"), Str(u"abc"), "bool true"},
        {3, Lit(), Int(1), "bool true"},
        {0, Int(1), Lit(), "bool true"},
        {3, Int(1), Str(u"a"), "error: comparsion between '1' and 'a'"},
    };
    for (const auto& c : cases) EXPECT_EQ(Binary(CMP, c.sub, c.a, c.b), c.expected) << c.sub;
    EXPECT_EQ(Binary(EQ, 0, Int(17), Flt(17.0f)), "bool true");
    EXPECT_EQ(Binary(NE, 0, Str(u"a"), Str(u"a")), "bool false");
    EXPECT_EQ(Binary(EQ, 0, Lit(), Int(0)), "bool false");
}

TEST(Arithmetic, Conversions) {
    struct Case {
        Lit value;
        const char16_t* method;
        const char* expected;
    };
    const Case cases[] = {
        {Flt(NAN), u"tointeger", "integer -2147483648"},
        {Flt(3e9f), u"tointeger", "integer -2147483648"},
        {Flt(-3e9f), u"tointeger", "integer -2147483648"},
        {Flt(-2.5f), u"tointeger", "integer -2"},
        {Flt(7.9f), u"tointeger", "integer 7"},
        {Int(7), u"tofloat", "float 7"},
        {Int(65), u"tochar", "string A"},
        {Str(u"  42"), u"tointeger", "integer 42"},
        {Str(u"99999999999"), u"tointeger", "integer 2147483647"},
        {Str(u"2.5"), u"tofloat", "float 2.5"},
        {Str(u"2.5"), u"tointeger", "integer 2"},
        {Str(u"x"), u"tointeger", "error: cannot convert the string"},
        {Str(u"Grüße"), u"len", "integer 5"},
        {Str(u"MiXeD ä"), u"toupper", "string MIXED ä"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Method(c.value, c.method), c.expected) << sqtest::ToUtf8(c.method);
}

TEST(Arithmetic, NegationWrapsAndRefusesOtherTypes) {
    for (auto [value, expected] : std::vector<std::pair<Lit, std::string>>{
             {Int(INT32_MIN), "integer -2147483648"},
             {Int(5), "integer -5"},
             {Flt(0.5f), "float -0.5"},
             {Str(u"a"), "error: attempt to negate a string"}}) {
        Fn f;
        f.stacksize = 3;
        f.Emit(LOAD, 1, f.K(value));
        f.Emit(NEG, 2, 1);
        f.Emit(RETURN, 1, 2);
        sqtest::Vm vm;
        ASSERT_TRUE(vm.Load(Assemble(f)));
        sq_pushroottable(vm.v);
        std::string got;
        if (SQ_FAILED(sq_call(vm.v, 1, SQTrue, SQFalse))) {
            got = "error: " + vm.LastError();
        } else {
            got = sqtest::ToUtf8(IdType2Name(sq_gettype(vm.v, -1)));
            sq_tostring(vm.v, -1);
            const SQChar* s;
            sq_getstring(vm.v, -1, &s);
            got += " " + sqtest::ToUtf8(s);
        }
        EXPECT_EQ(got, expected);
    }
}

}  // namespace
