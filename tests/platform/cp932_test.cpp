#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/morString.h"

namespace {

std::string hex8(const std::string& s) {
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        snprintf(buf, sizeof(buf), "%02X ", c);
        out += buf;
    }
    return out;
}

std::string hex16(const std::u16string& s) {
    std::string out;
    char buf[8];
    for (char16_t c : s) {
        snprintf(buf, sizeof(buf), "%04X ", unsigned(c));
        out += buf;
    }
    return out;
}

TEST(MorCp932, KnownCharactersBothWays) {
    struct Case {
        std::string cp932;
        std::u16string utf16;
    } cases[] = {
        {"abc\\~", u"abc\\~"},                    // 0x5C and 0x7E stay ASCII
        {"\x82\xa0\x82\xa2", u"\u3042\u3044"},    // hiragana
        {"\x93\xfa\x96\x7b", u"\u65e5\u672c"},    // kanji
        {"\xb1\xdf\xa1", u"\uFF71\uFF9F\uFF61"},  // half-width katakana
        {"\x81\x60", u"\uFF5E"},                  // Windows' wave dash
        {"\x81\x61", u"\u2225"},
        {"\x81\x7c", u"\uFF0D"},
        {"\x81\xca", u"\uFFE2"},
        {"\x87\x40", u"\u2460"},  // NEC special row
        {"\xfa\x40", u"\u2170"},  // IBM extension
        {"\xf0\x40", u"\uE000"},  // user-defined area
        {"\x80", u"\u0080"},      // single bytes Windows maps and glibc lacks
        {"\xa0", u"\uF8F0"},
        {"\xfd\xfe\xff", u"\uF8F1\uF8F2\uF8F3"},
        {"x\x80y\xa0\x82\xa0\xff", u"x\u0080y\uF8F0\u3042\uF8F3"},
        {"", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex16(morCp932Decode(c.cp932)), hex16(c.utf16)) << hex8(c.cp932);
        EXPECT_EQ(hex8(morCp932Encode(c.utf16)), hex8(c.cp932)) << hex16(c.utf16);
    }
}

TEST(MorCp932, EveryCodeDecodesToOneUnitAndEncodesToAnEquivalent) {
    // Duplicates (NEC-selected IBM rows, NEC row 13 symbols) encode to Windows'
    // preferred code; every code comes back to the same character.
    const std::vector<std::pair<std::string, std::string>> preferred = {{"\xed\x40", "\xfa\x5c"},
                                                                        {"\x87\x90", "\x81\xe0"},
                                                                        {"\xfa\x4a", "\x87\x54"},
                                                                        {"\xfa\x54", "\x81\xca"},
                                                                        {"\xee\xf9", "\x81\xca"}};
    int assigned = 0, moved = 0;
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if (!morCp932IsLead(uint8_t(lead))) continue;
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            if (trail == 0x7F) continue;
            const std::string code{char(lead), char(trail)};
            const std::u16string decoded = morCp932Decode(code);
            ASSERT_EQ(decoded.size(), 1u) << hex8(code);
            if (decoded[0] == u'?') continue;
            ++assigned;
            const std::string encoded = morCp932Encode(decoded);
            ASSERT_EQ(encoded.size(), 2u) << hex8(code);
            ASSERT_EQ(morCp932Decode(encoded), decoded) << hex8(code);
            if (encoded != code) ++moved;
        }
    }
    EXPECT_GT(assigned, 7000);
    EXPECT_GT(moved, 0);
    for (const auto& [from, to] : preferred)
        EXPECT_EQ(hex8(morCp932Encode(morCp932Decode(from))), hex8(to));
    // Every single byte but the lead bytes.
    for (int b = 0; b < 256; ++b) {
        if (morCp932IsLead(uint8_t(b))) continue;
        const std::string code(1, char(b));
        const std::u16string decoded = morCp932Decode(code);
        ASSERT_EQ(decoded.size(), 1u) << b;
        EXPECT_EQ(hex8(morCp932Encode(decoded)), hex8(code)) << b;
    }
}

TEST(MorCp932, MalformedBytesBecomeQuestionMarks) {
    struct Case {
        std::string cp932;
        std::u16string utf16;
    } cases[] = {
        {"\x82", u"?"},  // lead byte at the end
        {"a\x82", u"a?"},
        {"\x82 b", u"? b"},  // invalid trail: the lead is lost, the trail is read alone
        {"\x82\x7f", u"?\u007F"},
        {"\x85\x40\x82\xa0", u"?\u3042"},  // unassigned pair, then a good one
        {"\x82\xa0\x85\x40\x82\xa2", u"\u3042?\u3044"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hex16(morCp932Decode(c.cp932)), hex16(c.utf16)) << hex8(c.cp932);
}

TEST(MorCp932, OneCharacterAtATimeMatchesTheWholeText) {
    struct Case {
        std::string cp932;
        uint32_t used;
        char16_t unit;
    } cases[] = {
        {std::string(1, '\0'), 1, 0},  // NUL is a character, not a lost one
        {"A", 1, u'A'},
        {"\xa0", 1, 0xF8F0},
        {"\x82\xa0", 2, 0x3042},
        {"\x85\x40", 2, u'?'},  // unassigned pair
        {"\x82", 1, u'?'},      // lead byte at the end
        {"\x82 ", 1, u'?'},     // invalid trail, read on its own afterwards
    };
    for (const Case& c : cases) {
        char16_t unit = 1;
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.cp932.data());
        EXPECT_EQ(morCp932DecodeChar(bytes, c.cp932.size(), &unit), c.used) << hex8(c.cp932);
        EXPECT_EQ(unsigned(unit), unsigned(c.unit)) << hex8(c.cp932);
        EXPECT_EQ(morCp932Decode(c.cp932.substr(0, c.used)), std::u16string(1, c.unit))
            << hex8(c.cp932);
    }
    char16_t unit = 1;
    EXPECT_EQ(morCp932DecodeChar(reinterpret_cast<const uint8_t*>("A"), 0, &unit), 0u);
    EXPECT_EQ(unit, 1);  // nothing read, nothing written
}

TEST(MorCp932, UnmappableUnitsBecomeOneQuestionMarkEach) {
    struct Case {
        std::u16string utf16;
        std::string cp932;
    } cases[] = {
        {u"\u0100", "?"},
        {u"a\U0001F600b", "a?b"},  // a pair is one character
        {std::u16string{u'a', char16_t(0xD800), u'b'}, "a?b"},
        {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "??"},
        {u"\u3042\u00e9\u3044", "\x82\xa0?\x82\xa2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hex8(morCp932Encode(c.utf16)), hex8(c.cp932)) << hex16(c.utf16);
}

TEST(MorCp932, LongMixedTextRoundTrips) {
    std::u16string text;
    for (int i = 0; i < 2000; ++i) {
        text += u"\u65e5\u672c\u8a9e";
        text += char16_t(u'a' + i % 26);
        text += u"\uFF71\u2460";
    }
    const std::string bytes = morCp932Encode(text);
    EXPECT_EQ(bytes.size(), 2000u * (6 + 1 + 1 + 2));
    EXPECT_EQ(morCp932Decode(bytes), text);
}

TEST(MorCp932, ConvertsOnSeveralThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::vector<int> errors(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &errors] {
            const std::u16string text =
                u"\u30c6\u30b9\u30c8" + std::u16string(1, char16_t(u'0' + t));
            for (int i = 0; i < 3000; ++i)
                if (morCp932Decode(morCp932Encode(text)) != text) ++errors[t];
        });
    }
    for (auto& th : threads) th.join();
    for (int e : errors) EXPECT_EQ(e, 0);
}

}  // namespace
