// The reference programs: each stream loads, prints exactly what the reference build printed,
// writes back to the same bytes, and every truncation of it is refused cleanly.
#include <gtest/gtest.h>

#include "tests/squirrel/sq_test_util.h"

namespace {

const char* const kPrograms[] = {"arith",      "classes", "closures", "control",
                                 "coroutines", "tables",  "text"};

class Golden : public ::testing::TestWithParam<const char*> {
protected:
    std::vector<uint8_t> Stream() {
        return sqtest::ReadFile(sqtest::FixtureDir() + GetParam() + ".cnut");
    }
    std::string Expected() {
        auto b = sqtest::ReadFile(sqtest::FixtureDir() + GetParam() + ".expected");
        return std::string(b.begin(), b.end());
    }
};

TEST_P(Golden, PrintsTheExpectedOutput) {
    auto bytes = Stream();
    ASSERT_FALSE(bytes.empty()) << "missing fixture " << GetParam();
    sqtest::Vm vm;
    std::string err;
    ASSERT_TRUE(vm.Run(bytes, &err)) << err;
    EXPECT_EQ(vm.Output(), Expected());
    EXPECT_EQ(sq_gettop(vm.v), 0);
}

TEST_P(Golden, WritesBackTheSameBytes) {
    auto bytes = Stream();
    sqtest::Vm vm;
    std::string err;
    ASSERT_TRUE(vm.Load(bytes, &err)) << err;
    std::vector<uint8_t> out;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(vm.v, sqtest::WriteVec, &out)));
    EXPECT_EQ(out, bytes);
}

TEST_P(Golden, RunsTwiceInOneVm) {
    // Globals defined by the first run are replaced by the second; the output repeats.
    auto bytes = Stream();
    sqtest::Vm vm;
    ASSERT_TRUE(vm.Run(bytes));
    ASSERT_TRUE(vm.Run(bytes));
    EXPECT_EQ(vm.Output(), Expected() + Expected());
}

TEST_P(Golden, EveryTruncationIsRefused) {
    auto bytes = Stream();
    sqtest::Vm vm;
    for (size_t len = 0; len < bytes.size(); len++) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + (std::ptrdiff_t)len);
        std::string err;
        ASSERT_FALSE(vm.Load(cut, &err)) << "prefix of " << len << " bytes was accepted";
        ASSERT_FALSE(err.empty());
        ASSERT_EQ(sq_gettop(vm.v), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, Golden, ::testing::ValuesIn(kPrograms));

TEST(GoldenGc, CollectingAfterARunFreesTheCycles) {
    // classes.nut leaves instances whose classes point back through the root table.
    auto bytes = sqtest::ReadFile(sqtest::FixtureDir() + "classes.cnut");
    sqtest::Vm vm;
    ASSERT_TRUE(vm.Run(bytes));
    sq_collectgarbage(vm.v);
    EXPECT_EQ(sq_collectgarbage(vm.v), 0);
}

}  // namespace
