#include "base/DString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using vosk::DString;

namespace {

// Restores single-byte mode after each test.
class TextTest : public ::testing::Test {
protected:
    void TearDown() override { vosk::DmbSetCodePage932(false); }
};

// Double-byte texts in code page 932. "\x83\x41" is a katakana character whose
// trail byte is the ASCII letter 'A'; "\x83\x61" is another whose trail is 'a'.
// "\x95\x5C" has the trail byte '\\'.
const char kKanaA[] = "\x83\x41";
const char kKanaSmallA[] = "\x83\x61";

TEST_F(TextTest, LeadBytesFollowTheMode) {
    EXPECT_FALSE(vosk::DmbIsCodePage932())
        << "single-byte until the platform selects code page 932";
    for (int b = 0; b < 256; ++b) EXPECT_FALSE(vosk::DmbIsLead(uint8_t(b))) << b;
    vosk::DmbSetCodePage932(true);
    const struct {
        uint8_t byte;
        bool lead;
    } table[] = {{0x00, false}, {0x40, false}, {0x7F, false}, {0x80, false}, {0x81, true},
                 {0x9F, true},  {0xA0, false}, {0xA1, false}, {0xDF, false}, {0xE0, true},
                 {0xFC, true},  {0xFD, false}, {0xFF, false}};
    for (const auto& t : table) {
        EXPECT_EQ(vosk::DmbIsLead(t.byte), t.lead) << int(t.byte);
        EXPECT_EQ(vosk::DmbIsLead932(t.byte), t.lead) << int(t.byte);
    }
}

struct CompareCase {
    const char* a;
    const char* b;
    int exact;    // _Compare
    int noCase;   // _CompareNoCase in code page 932
    int noCase1;  // _CompareNoCase in single-byte mode
};

TEST_F(TextTest, WholeTextCompares) {
    const std::string kanaA = kKanaA, kanaSmallA = kKanaSmallA;
    const std::string aKana = std::string("a") + kKanaA, AKana = std::string("A") + kKanaA;
    const CompareCase cases[] = {
        {"", "", 0, 0, 0},
        {"abc", "abc", 0, 0, 0},
        {"abc", "ABC", 1, 0, 0},
        {"abc", "abd", 1, 1, 1},
        {"abc", "ab", 1, 1, 1},
        {"ab", "abc", 1, 1, 1},
        {"a_c",
         "a\x7F"
         "c",
         1, 1, 1},  // '_' and DEL differ by 32 but are not letters
        {"@", "`", 1, 1, 1},
        {"[", "{", 1, 1, 1},
        {"Z", "z", 1, 0, 0},
        {"\xC1", "\xE1", 1, 1, 1},  // no folding outside ASCII
        {kanaA.c_str(), kanaA.c_str(), 0, 0, 0},
        // Same lead, trail bytes 'A' and 'a': different as a character, equal
        // when the bytes are read one by one.
        {kanaA.c_str(), kanaSmallA.c_str(), 1, 1, 0},
        {aKana.c_str(), AKana.c_str(), 1, 0, 0},
        {"\x83\x41x", "\x83\x41X", 1, 0, 0},
        {"\x95\x5C", "\x95\x5C", 0, 0, 0},
        {"\x95\x5C", "\x95/", 1, 1, 1},
        {"\x83\x41", "A\x41", 1, 1, 1},  // a lead against a single byte
        {"A\x41", "\x83\x41", 1, 1, 1},
        {nullptr, "", 0, 0, 0},
        {nullptr, nullptr, 0, 0, 0},
        {"", nullptr, 0, 0, 0},
        {nullptr, "a", 1, 1, 1},
    };
    for (const CompareCase& c : cases) {
        const std::string label =
            std::string(c.a ? c.a : "(null)") + " / " + (c.b ? c.b : "(null)");
        vosk::DmbSetCodePage932(true);
        EXPECT_EQ(DString::_Compare(c.a, c.b), c.exact) << label;
        EXPECT_EQ(DString::_CompareNoCase(c.a, c.b), c.noCase) << label;
        EXPECT_EQ(DString::_CompareNoCase(c.b, c.a), c.noCase) << "swapped: " << label;
        vosk::DmbSetCodePage932(false);
        EXPECT_EQ(DString::_Compare(c.a, c.b), c.exact) << label;
        EXPECT_EQ(DString::_CompareNoCase(c.a, c.b), c.noCase1) << label;
    }
}

TEST_F(TextTest, PrefixCompares) {
    vosk::DmbSetCodePage932(true);
    const struct {
        const char* a;
        uint64_t n;
        const char* b;
        int exact;
        int noCase;
    } cases[] = {
        {"ab", 5, "ab", 0, 0},    // both end at the same place
        {"ab", 5, "abc", 1, 1},   // one ends first
        {"abc", 2, "abd", 0, 0},  // only the first two bytes count
        {"abc", 0, "xyz", 0, 0},  // nothing compared
        {"ABx", 2, "aby", 1, 0},
        {"\x83\x41"
         "a",
         1,
         "\x83\x61"
         "a",
         0, 1},  // a pair is compared whole even at the edge of n
        {"\x83\x41"
         "a",
         2,
         "\x83\x41"
         "b",
         0, 0},
        {"\x83", 4, "\x83", 0, 0},  // a pair cut by the end of both texts
        {"\x83", 4, "\x83\x41", 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DString::_CompareN(c.a, c.n, c.b), c.exact) << c.a << " " << c.n;
        EXPECT_EQ(DString::_CompareNoCaseN(c.n, c.a, c.b), c.noCase) << c.a << " " << c.n;
    }
}

TEST_F(TextTest, Code16OfMixedText) {
    vosk::DmbSetCodePage932(true);
    char16_t units[8];
    const char text[] =
        "\x83\x41"
        "b";
    EXPECT_EQ(vosk::DstrToCode16(text, units), 2u);
    EXPECT_EQ(units[0], char16_t(0x8341));
    EXPECT_EQ(units[1], char16_t('b'));
    EXPECT_EQ(units[2], 0);
    char back[8];
    EXPECT_EQ(vosk::DstrFromCode16(back, units), 4u) << "three bytes and the NUL";
    EXPECT_STREQ(back, text);

    // Single-byte mode: every byte is a unit of its own.
    vosk::DmbSetCodePage932(false);
    EXPECT_EQ(vosk::DstrToCode16(text, units), 3u);
    EXPECT_EQ(units[0], char16_t(0x83));
    EXPECT_EQ(units[1], char16_t(0x41));
}

TEST_F(TextTest, Code16Limits) {
    vosk::DmbSetCodePage932(true);
    char16_t units[16];
    const struct {
        const char* text;
        size_t n;
        std::vector<char16_t> expected;
    } cases[] = {
        {"", 5, {}},
        {nullptr, 5, {}},
        {"abc", 2, {'a', 'b'}},
        {"ab", 10, {'a', 'b'}},  // stops at the NUL
        {"a\x83\x41", 3, {'a', 0x8341}},
        {"a\x83\x41", 2, {'a', 0x83}},  // the trail would lie past n: the lead stands alone
        {"\x83", 4, {0x83}},            // the trail would be the NUL
        {"\xE0\x40\xFC\xFC", 4, {0xE040, 0xFCFC}},
        {"\xA1\xDF", 2, {0xA1, 0xDF}},  // half-width kana are single bytes
    };
    for (const auto& c : cases) {
        size_t n = vosk::DstrToCode16N(c.text, units, c.n);
        ASSERT_EQ(n, c.expected.size()) << (c.text ? c.text : "(null)");
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(units[i], c.expected[i]) << i;
        EXPECT_EQ(units[n], 0) << "a 0 unit follows the last";
    }

    char bytes[16];
    const char16_t some[] = {0x8341, 'x', 0x20, 0};
    EXPECT_EQ(vosk::DstrFromCode16N(bytes, some, 2), 4u);
    EXPECT_STREQ(bytes, "\x83\x41x");
    EXPECT_EQ(vosk::DstrFromCode16N(bytes, some, 0), 1u);
    EXPECT_STREQ(bytes, "");
    EXPECT_EQ(vosk::DstrFromCode16(bytes, nullptr), 1u);
}

TEST_F(TextTest, BufferCopyAndCat) {
    char buf[32];
    vosk::DstrCopy(buf, "dir/");
    vosk::DstrCat(buf, "name");
    vosk::DstrCat(buf, nullptr);
    EXPECT_STREQ(buf, "dir/name");
    vosk::DstrCopy(buf, nullptr);
    EXPECT_STREQ(buf, "");
}

}  // namespace
