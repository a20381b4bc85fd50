// The reference programs compiled by our compiler: each prints exactly what the reference
// build printed, from source and from the stream we write (reloaded through the verifier),
// and the functions we emit have the shape of the reference build's.
#include <gtest/gtest.h>

#include "tests/squirrel/sqc_test_util.h"

namespace {

const char* const kPrograms[] = {"arith",      "classes", "closures", "control",
                                 "coroutines", "tables",  "text"};

std::string Slurp(const std::string& path) {
    auto b = sqtest::ReadFile(path);
    return std::string(b.begin(), b.end());
}

class CompiledGolden : public ::testing::TestWithParam<const char*> {
protected:
    std::string Source() { return Slurp(sqtest::FixtureDir() + GetParam() + ".nut"); }
    std::string Expected() { return Slurp(sqtest::FixtureDir() + GetParam() + ".expected"); }
    std::u16string Name() { return Utf8ToUtf16(std::string(GetParam()) + ".nut"); }
};

TEST_P(CompiledGolden, PrintsTheExpectedOutputFromSource) {
    std::string src = Source();
    ASSERT_FALSE(src.empty()) << "missing fixture " << GetParam();
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "with debug info" : "without debug info");
        EXPECT_EQ(sqctest::RunSource(src, debug), Expected());
    }
}

TEST_P(CompiledGolden, PrintsTheExpectedOutputFromItsStream) {
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "with debug info" : "without debug info");
        std::string err;
        std::u16string name = Name();
        auto bytes = sqctest::CompileToStream(Source(), debug, &err, name.c_str());
        ASSERT_FALSE(bytes.empty()) << err;
        EXPECT_EQ(sqctest::RunStream(bytes), Expected());
    }
}

TEST_P(CompiledGolden, StreamsAreDeterministicAndRoundTrip) {
    std::u16string name = Name();
    auto a = sqctest::CompileToStream(Source(), false, nullptr, name.c_str());
    auto b = sqctest::CompileToStream(Source(), false, nullptr, name.c_str());
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    sqtest::Vm vm;
    std::string err;
    ASSERT_TRUE(sqtest::LoadMem(vm.v, a, &err)) << err;
    std::vector<uint8_t> again;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(vm.v, sqtest::WriteVec, &again)));
    EXPECT_EQ(again, a);
}

// The function tree: names, parameters, defaults, free variables and flags.
std::string Shape(SQFunctionProto* f) {
    std::string s = "(";
    s += sqtype(f->_name) == OT_STRING ? sqtest::ToUtf8(_stringval(f->_name)) : "null";
    s += sqtype(f->_sourcename) == OT_STRING ? " src=" + sqtest::ToUtf8(_stringval(f->_sourcename))
                                             : "";
    s += " params=";
    for (auto& p : f->_parameters) s += sqtest::ToUtf8(_stringval(p)) + ",";
    s += " defaults=" + std::to_string(f->_defaultparams.size());
    s += " outers=";
    for (auto& o : f->_outervalues)
        s += std::to_string((int)o._type) + ":" + sqtest::ToUtf8(_stringval(o._name)) + ",";
    s += f->_bgenerator ? " generator" : "";
    s += f->_varparams ? " varargs" : "";
    for (auto& child : f->_functions) s += " " + Shape(_funcproto(child));
    return s + ")";
}

std::string ShapeOf(HSQUIRRELVM v, const std::vector<uint8_t>& bytes) {
    std::string err;
    if (!sqtest::LoadMem(v, bytes, &err)) return "load: " + err;
    HSQOBJECT o;
    sq_getstackobj(v, -1, &o);
    std::string s = Shape(_funcproto(_closure(o)->_function));
    sq_pop(v, 1);
    return s;
}

TEST_P(CompiledGolden, FunctionsHaveTheReferenceShape) {
    std::u16string name = Name();
    auto ours = sqctest::CompileToStream(Source(), false, nullptr, name.c_str());
    auto ref = sqtest::ReadFile(sqtest::FixtureDir() + GetParam() + ".cnut");
    sqtest::Vm vm;
    EXPECT_EQ(ShapeOf(vm.v, ours), ShapeOf(vm.v, ref));
}

INSTANTIATE_TEST_SUITE_P(Programs, CompiledGolden, ::testing::ValuesIn(kPrograms));

TEST(CompiledGoldenAll, OneVmRunsEveryProgramInTurn) {
    // Compiling several scripts into one VM shares its constant table and root table.
    sqtest::Vm vm;
    std::string expected;
    for (const char* p : kPrograms) {
        std::string err;
        ASSERT_TRUE(sqctest::Compile(vm.v, Slurp(sqtest::FixtureDir() + p + ".nut"), &err))
            << p << ": " << err;
        ASSERT_TRUE(sqctest::CallTop(vm.v)) << p << ": " << vm.Output();
        expected += Slurp(sqtest::FixtureDir() + p + ".expected");
    }
    EXPECT_EQ(vm.Output(), expected);
    EXPECT_EQ(sq_gettop(vm.v), 0);
}

}  // namespace
