// The UTF-8 / UTF-16 codec: whole-text conversions of well-formed and bad input,
// the single steps with their lengths and statuses, and a check of the maximal
// subpart rule against an oracle built from every code point's encoding.
#include "compat/utf/utf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>

namespace {

std::string hex(std::u16string_view s) {
    std::string out;
    char buf[8];
    for (char16_t u : s) {
        std::snprintf(buf, sizeof(buf), "%04X ", unsigned(u));
        out += buf;
    }
    return out;
}

std::string hex(std::string_view s) {
    std::string out;
    char buf[8];
    for (char b : s) {
        std::snprintf(buf, sizeof(buf), "%02X ", unsigned(uint8_t(b)));
        out += buf;
    }
    return out;
}

const std::u16string R = u"\uFFFD";
const std::u16string R2 = R + R, R3 = R2 + R, R4 = R3 + R;

TEST(Utf8ToUtf16, Table) {
    struct Case {
        const char* name;
        std::string in;
        std::u16string out;
    };
    const Case cases[] = {
        // well-formed
        {"empty", "", u""},
        {"ascii", "abc", u"abc"},
        {"nul inside counted text", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"2-byte lowest", "\xC2\x80", u"\u0080"},
        {"2-byte highest", "\xDF\xBF", u"\u07FF"},
        {"3-byte lowest", "\xE0\xA0\x80", u"\u0800"},
        {"3-byte below the surrogates", "\xED\x9F\xBF", u"\uD7FF"},
        {"3-byte above the surrogates", "\xEE\x80\x80", u"\uE000"},
        {"3-byte highest", "\xEF\xBF\xBF", u"\uFFFF"},
        {"japanese", "\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"},
        {"4-byte lowest", "\xF0\x90\x80\x80", u"\U00010000"},
        {"4-byte emoji", "x\xF0\x9F\x98\x80y", u"x\U0001F600y"},
        {"4-byte highest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        // overlong forms: the lead byte cannot start them, so every byte is bad
        {"overlong slash", "\xC0\xAF\x42", R2 + u"B"},
        {"overlong 2-byte C1", "\xC1\xBF", R2},
        {"overlong 3-byte", "\xE0\x80\xAF", R3},
        {"overlong 3-byte highest", "\xE0\x9F\xBF", R3},
        {"overlong 4-byte", "\xF0\x80\x80\xAF", R4},
        {"overlong 4-byte highest", "\xF0\x8F\xBF\xBF", R4},
        // surrogates encoded in UTF-8
        {"high surrogate", "\xED\xA0\x80\x43", R3 + u"C"},
        {"low surrogate", "\xED\xBF\xBF", R3},
        {"encoded pair", "\xED\xA0\xBD\xED\xB8\x80", R3 + R3},
        // beyond U+10FFFF
        {"U+110000", "\xF4\x90\x80\x80", R4},
        {"F5 lead", "\xF5\x80\x80\x80", R4},
        {"F7 lead", "\xF7\xBF\xBF\xBF", R4},
        // bytes that never occur
        {"F5..FF alone", "\xF5\xF8\xFB\xFE\xFF", R4 + R},
        {"5-byte form", "\xF8\x88\x80\x80\x80", R4 + R},
        // truncated at the end: one replacement for what there was
        {"2-byte cut at the end", "ab\xC3", u"ab" + R},
        {"3-byte cut at the end", "ab\xE6\x97", u"ab" + R},
        {"4-byte cut at the end", "\xF0\x9F\x98", R},
        // truncated mid-string
        {"3-byte cut by ascii", "\xE6\x97x", R + u"x"},
        {"4-byte cut by a lead", "\xF0\x9F\x98\xE6\x97\xA5", R + u"\u65E5"},
        {"cut by a nul", std::string("\xE3\x81\0A", 4), R + std::u16string(u"\0A", 2)},
        {"2-byte cut by a lead", "\xC3\xC3\xA9", R + u"\u00E9"},
        // stray continuation bytes
        {"one stray", "\x80", R},
        {"two strays", "\x80\xBF", R2},
        {"stray between letters",
         "a\xBF"
         "b",
         u"a" + R + u"b"},
        {"one too many", "\xF0\x9F\x98\x80\x80", u"\U0001F600" + R},
        {"after a 2-byte character", "\xC3\xA9\xA9", u"\u00E9" + R},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string got = utf8ToUtf16(c.in);
        EXPECT_EQ(hex(got), hex(c.out));
        const bool valid = got.find(u'\uFFFD') == std::u16string::npos;
        EXPECT_EQ(utf8IsValid(c.in), valid);
        std::u16string exact = u"stale";
        EXPECT_EQ(utf8ToUtf16Exact(c.in, exact), valid);
        EXPECT_EQ(exact, valid ? c.out : u"");
        if (valid) {
            EXPECT_EQ(hex(utf16ToUtf8(got)), hex(c.in));  // and back
        }

        std::u16string appended = u"<";
        utf8ToUtf16Append(c.in, appended);
        EXPECT_EQ(appended, u"<" + c.out);
    }
    // A NUL-terminated text converts up to its terminator.
    const char* terminated = "\xC3\xA9t\xC0";
    EXPECT_EQ(utf8ToUtf16(terminated), u"\u00E9t" + R);
}

TEST(Utf16ToUtf8, Table) {
    struct Case {
        const char* name;
        std::u16string in;
        std::string out;
    };
    const char16_t hi = 0xD83D, lo = 0xDE00;
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"empty", u"", ""},
        {"ascii", u"OK", "OK"},
        {"two bytes", u"\u00E9", "\xC3\xA9"},
        {"japanese", u"\u65E5\u672C", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"full-width A", u"\uFF21", "\xEF\xBC\xA1"},
        {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"last plane", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {"lone high", std::u16string{hi, u'x'}, r + "x"},
        {"lone high at the end", std::u16string{u'x', hi}, "x" + r},
        {"lone low", std::u16string{lo}, r},
        {"reversed pair", std::u16string{lo, hi}, r + r},
        {"high before a pair", std::u16string{hi, hi, lo}, r + "\xF0\x9F\x98\x80"},
        {"embedded nul", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex(utf16ToUtf8(c.in)), hex(c.out));
        EXPECT_EQ(utf16IsValid(c.in), c.out.find(r) == std::string::npos);
        std::string appended = "<";
        utf16ToUtf8Append(c.in, appended);
        EXPECT_EQ(appended, "<" + c.out);
    }
    const char16_t terminated[] = {u'a', hi, 0, u'b'};
    EXPECT_EQ(utf16ToUtf8(terminated), "a" + r);
}

void expectStep(const UtfStep& step, char32_t codePoint, uint32_t length, UtfStatus status) {
    EXPECT_EQ(uint32_t(step.codePoint), uint32_t(codePoint));
    EXPECT_EQ(step.length, length);
    EXPECT_EQ(step.status, status);
}

TEST(UtfDecodeStep, LengthsAndStatuses) {
    using S = UtfStatus;
    struct Case {
        std::string in;
        char32_t codePoint;
        uint32_t length;
        UtfStatus status;
    };
    const Case cases[] = {
        {"", 0xFFFD, 0, S::kInvalid},
        {"Ab", U'A', 1, S::kOk},
        {std::string(1, '\0'), 0, 1, S::kOk},
        {"\xC3\xA9x", 0xE9, 2, S::kOk},
        {"\xF0\x9F\x98\x80", 0x1F600, 4, S::kOk},
        {"\xC3", 0xFFFD, 1, S::kTruncated},
        {"\xE6\x97", 0xFFFD, 2, S::kTruncated},
        {"\xF0\x9F\x98", 0xFFFD, 3, S::kTruncated},
        {"\xE6\x97x", 0xFFFD, 2, S::kInvalid},
        {"\xF0\x9F\x98x", 0xFFFD, 3, S::kInvalid},
        {"\xED\xA0", 0xFFFD, 1, S::kInvalid},  // cannot become well-formed
        {"\xF4\x90", 0xFFFD, 1, S::kInvalid},
        {"\xE0\x9F", 0xFFFD, 1, S::kInvalid},
        {"\xC0", 0xFFFD, 1, S::kInvalid},
        {"\x80", 0xFFFD, 1, S::kInvalid},
        {"\xFF", 0xFFFD, 1, S::kInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.in));
        expectStep(utf8DecodeStep(c.in.data(), c.in.size()), c.codePoint, c.length, c.status);
    }

    const char16_t hi = 0xD83D, lo = 0xDE00;
    struct Case16 {
        std::u16string in;
        char32_t codePoint;
        uint32_t length;
        UtfStatus status;
    };
    const Case16 cases16[] = {
        {u"", 0xFFFD, 0, S::kInvalid},
        {u"A", U'A', 1, S::kOk},
        {std::u16string(1, u'\0'), 0, 1, S::kOk},
        {u"\uFFFF", 0xFFFF, 1, S::kOk},
        {std::u16string{hi, lo}, 0x1F600, 2, S::kOk},
        {std::u16string{hi}, 0xFFFD, 1, S::kTruncated},
        {std::u16string{hi, u'A'}, 0xFFFD, 1, S::kInvalid},
        {std::u16string{hi, hi}, 0xFFFD, 1, S::kInvalid},
        {std::u16string{lo, lo}, 0xFFFD, 1, S::kInvalid},
    };
    for (const Case16& c : cases16) {
        SCOPED_TRACE(hex(c.in));
        expectStep(utf16DecodeStep(c.in.data(), c.in.size()), c.codePoint, c.length, c.status);
    }
}

TEST(UtfEncodeStep, Table) {
    struct Case {
        char32_t in;
        std::string utf8;
        std::u16string utf16;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {0, std::string(1, '\0'), std::u16string(1, u'\0')},
        {0x7F, "\x7F", u"\x7F"},
        {0x80, "\xC2\x80", u"\u0080"},
        {0x7FF, "\xDF\xBF", u"\u07FF"},
        {0x800, "\xE0\xA0\x80", u"\u0800"},
        {0xD7FF, "\xED\x9F\xBF", u"\uD7FF"},
        {0xD800, r, u"\uFFFD"},  // surrogates are no characters
        {0xDBFF, r, u"\uFFFD"},
        {0xDC00, r, u"\uFFFD"},
        {0xDFFF, r, u"\uFFFD"},
        {0xFFFF, "\xEF\xBF\xBF", u"\uFFFF"},
        {0x10000, "\xF0\x90\x80\x80", u"\U00010000"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {0x110000, r, u"\uFFFD"},
        {0xFFFFFFFF, r, u"\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(uint32_t(c.in));
        uint8_t bytes[4];
        const uint32_t n = utf8EncodeStep(c.in, bytes);
        EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(bytes), n)), hex(c.utf8));
        char16_t units[2];
        const uint32_t m = utf16EncodeStep(c.in, units);
        EXPECT_EQ(hex(std::u16string(units, m)), hex(c.utf16));
    }
}

TEST(UtfSteps, EveryScalarValueRoundTrips) {
    for (char32_t c = 0; c <= kUtfMaximum; ++c) {
        if (utfIsSurrogate(c)) continue;
        uint8_t bytes[4];
        const uint32_t n = utf8EncodeStep(c, bytes);
        ASSERT_EQ(n, c < 0x80 ? 1u : c < 0x800 ? 2u : c < 0x10000 ? 3u : 4u) << uint32_t(c);
        char16_t units[2];
        const uint32_t m = utf16EncodeStep(c, units);
        const UtfStep steps[] = {utf8DecodeStep(bytes, n), utf16DecodeStep(units, m)};
        const uint32_t lengths[] = {n, m};
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(steps[k].status, UtfStatus::kOk) << uint32_t(c) << " " << k;
            ASSERT_EQ(steps[k].codePoint, c);
            ASSERT_EQ(steps[k].length, lengths[k]);
        }
    }
}

// The maximal subpart rule stated directly: at each position take the longest
// run of bytes that is the start of some scalar value's encoding; a whole
// encoding is its character, anything shorter (at least one byte) one U+FFFD.
// The prefixes come from encoding every scalar value, which the round trip above
// checks.
class Oracle {
public:
    Oracle() {
        for (char32_t c = 0; c <= kUtfMaximum; ++c) {
            if (utfIsSurrogate(c)) continue;
            uint8_t bytes[4];
            const uint32_t n = utf8EncodeStep(c, bytes);
            const std::string s(reinterpret_cast<char*>(bytes), n);
            for (uint32_t k = 1; k < n; ++k) prefixes_.emplace(s.substr(0, k), kPrefix);
            prefixes_[s] = c;
        }
    }
    std::u16string decode(const std::string& in) const {
        std::u16string out;
        for (size_t i = 0; i < in.size();) {
            size_t best = 1;
            char32_t value = kUtfReplacement;
            for (size_t k = 1; k <= 4 && i + k <= in.size(); ++k) {
                const auto it = prefixes_.find(in.substr(i, k));
                if (it == prefixes_.end()) break;
                best = k;
                value = it->second == kPrefix ? kUtfReplacement : it->second;
            }
            char16_t units[2];
            out.append(units, utf16EncodeStep(value, units));
            i += best;
        }
        return out;
    }

private:
    static constexpr char32_t kPrefix = 0xFFFFFFFF;
    std::unordered_map<std::string, char32_t> prefixes_;
};

TEST(Utf8ToUtf16, AgreesWithTheMaximalSubpartOracleOnRandomBytes) {
    const Oracle oracle;
    std::mt19937 random(26);
    // Mostly bytes from the interesting top half, with a few ASCII ones.
    const uint8_t pool[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                            0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                            0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF};
    for (int round = 0; round < 200000; ++round) {
        std::string in(1 + random() % 8, '\0');
        for (char& b : in) b = char(pool[random() % sizeof(pool)]);
        ASSERT_EQ(hex(utf8ToUtf16(in)), hex(oracle.decode(in))) << hex(in);
    }
}

}  // namespace
