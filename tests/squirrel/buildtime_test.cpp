// Streams that the build compiled from the reference sources with orv_squirrel_compile (see
// CMakeLists.txt): they load through the verifier, name their source like the reference
// streams do, print the reference output, and carry line instructions only when asked.
#include <gtest/gtest.h>

#include "tests/squirrel/sqc_test_util.h"

namespace {

const char* const kPrograms[] = {"arith",      "classes", "closures", "control",
                                 "coroutines", "tables",  "text"};

std::string BuildDir() {
    const char* bin = getenv("ORV_BINARY_DIR");
    return std::string(bin ? bin : ".") + "/tests/squirrel/";
}

int CountLineOps(SQFunctionProto* f) {
    int n = 0;
    for (SQInteger i = 0; i < f->NInstructions(); i++)
        n += f->_instructions[(size_t)i].op == _OP_LINE;
    for (auto& c : f->_functions) n += CountLineOps(_funcproto(c));
    return n;
}

class BuildTimeStream : public ::testing::TestWithParam<const char*> {};

TEST_P(BuildTimeStream, LoadsAndPrintsTheReferenceOutput) {
    auto expected = sqtest::ReadFile(sqtest::FixtureDir() + GetParam() + ".expected");
    auto reference = sqtest::ReadFile(sqtest::FixtureDir() + GetParam() + ".cnut");
    sqtest::Vm refvm;
    ASSERT_TRUE(sqtest::LoadMem(refvm.v, reference, nullptr));
    HSQOBJECT ref;
    sq_getstackobj(refvm.v, -1, &ref);
    for (const char* dir : {"compiled/", "compiled-debug/"}) {
        SCOPED_TRACE(dir);
        auto bytes = sqtest::ReadFile(BuildDir() + dir + GetParam() + ".cnut");
        ASSERT_FALSE(bytes.empty()) << "not built: " << BuildDir() + dir + GetParam() + ".cnut";
        sqtest::Vm vm;
        std::string err;
        ASSERT_TRUE(sqtest::LoadMem(vm.v, bytes, &err)) << err;
        HSQOBJECT o;
        sq_getstackobj(vm.v, -1, &o);
        SQFunctionProto* f = _funcproto(_closure(o)->_function);
        EXPECT_EQ(sqtest::ToUtf8(_stringval(f->_sourcename)),
                  sqtest::ToUtf8(_stringval(_funcproto(_closure(ref)->_function)->_sourcename)));
        if (std::string(dir) == "compiled/")
            EXPECT_EQ(CountLineOps(f), 0);
        else
            EXPECT_GT(CountLineOps(f), 0);
        sqctest::CallTop(vm.v);
        EXPECT_EQ(vm.Output(), std::string(expected.begin(), expected.end()));
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, BuildTimeStream, ::testing::ValuesIn(kPrograms));

}  // namespace
