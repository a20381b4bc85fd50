#include "tools/formats/csa.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CsaFormat, MembersAreScrambledByTheirOwnOffsets) {
    const std::string tokens("\x01\x01\xFE\xFF\xFF\xFF\x00\x00", 8);
    const std::string file = toolfmt::CsaWrite({{"a_b0", tokens}, {"b_b1", tokens}});
    std::vector<toolfmt::KpfRecord> records;
    std::string error;
    ASSERT_TRUE(toolfmt::KpfReadDirectory(file, records, error)) << error;
    ASSERT_EQ(records.size(), 2u);
    for (const auto& r : records) {
        const std::string_view stored = toolfmt::KpfMemberBytes(file, r);
        ASSERT_EQ(stored.size(), tokens.size());
        for (size_t i = 0; i < stored.size(); ++i)
            EXPECT_EQ(uint8_t(stored[i]), uint8_t(uint8_t(tokens[i]) ^ uint8_t(i))) << r.name;
    }
    std::vector<toolfmt::KpfMember> back;
    ASSERT_TRUE(toolfmt::CsaRead(file, back, error)) << error;
    EXPECT_EQ(back[1].name, "b_b1");
    EXPECT_EQ(back[1].data, tokens);
}

struct ExpandCase {
    uint32_t bones;
    const char* expected;
};

class CsaExpand : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(CsaExpand, ConditionsAndSkinBlock) {
    const std::string tpl = "head\n?rigid rigid\n?skin skin\n?b2 two+\n?b=3 three\n@skin 8\ntail\n";
    const std::string skin = "?b1 dp4 r1.x, v0, c[a0.x + $0]\n?b4 $1 $2\n";
    std::string out, error;
    ASSERT_TRUE(toolfmt::CsaExpandTemplate(tpl, skin, GetParam().bones, out, error)) << error;
    EXPECT_EQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Bones, CsaExpand,
    ::testing::Values(ExpandCase{0, "head\nrigid\ntail\n"},
                      ExpandCase{1, "head\nskin\ndp4 r1.x, v0, c[a0.x + 8]\ntail\n"},
                      ExpandCase{3, "head\nskin\ntwo+\nthree\ndp4 r1.x, v0, c[a0.x + 8]\ntail\n"},
                      ExpandCase{4, "head\nskin\ntwo+\ndp4 r1.x, v0, c[a0.x + 8]\n9 10\ntail\n"}));

TEST(CsaExpand, Refusals) {
    std::string out, error;
    EXPECT_FALSE(toolfmt::CsaExpandTemplate("?b9 x\n", "", 1, out, error));
    EXPECT_NE(error.find("line 1"), std::string::npos);
    EXPECT_FALSE(toolfmt::CsaExpandTemplate("a\n@skin\n", "", 1, out, error));
    EXPECT_NE(error.find("line 2"), std::string::npos);
    EXPECT_FALSE(toolfmt::CsaExpandTemplate("@skin 4\n", "@skin 4\n", 1, out, error));
    EXPECT_FALSE(toolfmt::CsaExpandTemplate("x\n", "", 5, out, error));
}

}  // namespace
