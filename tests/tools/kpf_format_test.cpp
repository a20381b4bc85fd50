// The tools' container writer against the documented byte layout.
#include <gtest/gtest.h>

#include "tools/formats/kpf.h"

namespace {

TEST(KpfWriter, LayoutOfTwoMembers) {
    std::string file = toolfmt::KpfWrite({{"spec", "AB"}, {"raw", "C"}});
    const std::string expect =
        std::string("KPF \x02\0\0\0", 8) +                                                //
        std::string("\x04\0\0\0", 4) + "spec" + std::string("\x27\0\0\0\x02\0\0\0", 8) +  //
        std::string("\x03\0\0\0", 4) + "raw" + std::string("\x29\0\0\0\x01\0\0\0", 8) +   //
        "ABC";
    EXPECT_EQ(file, expect);
}

TEST(KpfReader, RoundTripAndDamage) {
    std::vector<toolfmt::KpfMember> out;
    std::string error;
    ASSERT_TRUE(toolfmt::KpfRead(toolfmt::KpfWrite({{"a", "1"}, {"", ""}}), out, error)) << error;
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].data, "1");
    std::string good = toolfmt::KpfWrite({{"a", "1"}});
    std::string long_name = good;
    long_name[8] = '\x08';
    long_name[9] = '\x01';  // 264
    const std::string cases[] = {
        "", "KPF", "KPX \0\0\0\0", good.substr(0, 12), long_name, good.substr(0, good.size() - 1)};
    for (const std::string& c : cases) EXPECT_FALSE(toolfmt::KpfRead(c, out, error)) << c.size();
}

}  // namespace
