#include "platform/morString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string hex(const std::u16string& s) {
    std::string out;
    char buf[8];
    for (char16_t c : s) {
        snprintf(buf, sizeof(buf), "%04X ", unsigned(c));
        out += buf;
    }
    return out;
}

// ---- copy and append ----

TEST(MorStringCopy, CopiesWithinTheCapacityAndReportsWhereItStopped) {
    const char16_t* source = u"0123456789";
    struct Case {
        uint32_t capacity;
        std::u16string written;
        size_t stoppedAt;
    } cases[] = {
        {1, u"", 0},
        {2, u"0", 1},
        {5, u"0123", 4},
        {10, u"012345678", 9},
        {11, u"0123456789", 10},
        {50, u"0123456789", 10},
    };
    for (const Case& c : cases) {
        char16_t dst[64];
        std::fill(std::begin(dst), std::end(dst), u'#');
        const char16_t* stop = morStringCopy(source, c.capacity, dst);
        EXPECT_EQ(std::u16string(dst), c.written) << "capacity " << c.capacity;
        EXPECT_EQ(size_t(stop - source), c.stoppedAt) << "capacity " << c.capacity;
        EXPECT_EQ(dst[c.capacity], u'#') << "wrote past the capacity " << c.capacity;
    }
    char16_t untouched = u'#';
    EXPECT_EQ(morStringCopy(source, 0, &untouched), source);
    EXPECT_EQ(untouched, u'#');
}

TEST(MorStringAppend, AppendsWithinTheSameCapacity) {
    struct Case {
        std::u16string start;
        const char16_t* tail;
        uint32_t capacity;
        std::u16string result;
        size_t full;
    } cases[] = {
        {u"ab", u"cd", 10, u"abcd", 4}, {u"ab", u"cdef", 5, u"abcd", 6},
        {u"abcd", u"x", 5, u"abcd", 5},  // already full
        {u"", u"xyz", 3, u"xy", 3},     {u"abc", u"", 8, u"abc", 3},
    };
    for (const Case& c : cases) {
        std::vector<char16_t> dst(c.capacity + 4, u'#');
        std::copy(c.start.begin(), c.start.end(), dst.begin());
        dst[c.start.size()] = 0;
        EXPECT_EQ(morStringAppend(c.capacity, dst.data(), c.tail), c.full);
        EXPECT_EQ(std::u16string(dst.data()), c.result);
        EXPECT_EQ(dst[c.capacity], u'#');
    }
    // No terminator inside the capacity: nothing is read or written past it.
    char16_t unterminated[4] = {u'a', u'b', u'c', u'd'};
    morStringAppend(4, unterminated, u"zz");
    EXPECT_EQ(std::u16string(unterminated, 4), u"abcd");
}

// ---- comparison ----

TEST(MorStringCompare, ExactAndFoldingComparisons) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        uint32_t n;
        bool equal;
        bool equalNoCase;
    } cases[] = {
        {u"abc", u"abc", MOR_STRING_ALL, true, true},
        {u"abc", u"abcd", MOR_STRING_ALL, false, false},
        {u"ABC", u"abc", MOR_STRING_ALL, false, true},
        {u"\uFF21\uFF22\uFF23", u"\uFF41\uFF42\uFF43", MOR_STRING_ALL, false, true},  // full-width
        {u"\u00C4", u"\u00E4", MOR_STRING_ALL, false, false},  // A/a diaeresis
        {u"[", u"{", MOR_STRING_ALL, false, false},            // 0x5B vs 0x7B: outside A-Z
        {u"@", u"`", MOR_STRING_ALL, false, false},
        {u"<TMP>xyz", u"<tmp>/", 5, false, true},
        {u"<TMP>xyz", u"<tmp>/", 6, false, false},
        {u"ab", u"AB", 5, false, true},  // both end before n
        {u"ab", u"ABC", 5, false, false},
        {u"", u"", MOR_STRING_ALL, true, true},
    };
    for (const Case& c : cases) {
        if (c.n == MOR_STRING_ALL) {
            EXPECT_EQ(morStringEqual(c.a, c.b), c.equal) << hex(c.a) << "| " << hex(c.b);
        }
        EXPECT_EQ(morStringEqualNoCase(c.a, c.b, c.n), c.equalNoCase)
            << hex(c.a) << "| " << hex(c.b) << " n " << c.n;
    }
    const char16_t* same = u"x";
    EXPECT_TRUE(morStringEqual(same, same));
    EXPECT_TRUE(morStringEqualNoCase(same, same, 1));
    EXPECT_FALSE(morStringEqual(same, nullptr));
}

TEST(MorStringToLower, FoldsOnlyLatinAndFullWidthCapitals) {
    std::u16string s = u"AZaz@[`{\uFF21\uFF3A\uFF20\uFF3B\u00C0\u0391";
    morStringToLower(s.data());
    EXPECT_EQ(s, u"azaz@[`{\uFF41\uFF5A\uFF20\uFF3B\u00C0\u0391");
}

TEST(MorPath, FindsFirstAndLastSeparatorOfEitherKind) {
    const char16_t* p = u"a\\b/c\\d";
    EXPECT_EQ(morPathFindSeparator(p), p + 1);
    EXPECT_EQ(morPathFindLastSeparator(p), p + 5);
    EXPECT_EQ(morPathFindSeparator(u"abc"), nullptr);
    EXPECT_EQ(morPathFindLastSeparator(u""), nullptr);
    // The yen sign and the full-width solidus are not separators.
    EXPECT_EQ(morPathFindSeparator(u"\u00A5\uFF0F"), nullptr);
}

// ---- character classes ----

TEST(MorCharClasses, MatchTheirDefinitions) {
    struct Range {
        char16_t first, last;
    };
    const std::vector<Range> digits = {{u'0', u'9'}, {0xFF10, 0xFF19}};
    const std::vector<Range> blanks = {{0x09, 0x09}, {0x20, 0x20}, {0x3000, 0x3000}};
    const std::vector<Range> controls = {{0x00, 0x08},     {0x0B, 0x0C},     {0x0E, 0x1F},
                                         {0x7F, 0xA0},     {0xAD, 0xAD},     {0x2000, 0x200F},
                                         {0x2011, 0x2011}, {0x2028, 0x202F}, {0x205F, 0x206F}};
    auto inside = [](const std::vector<Range>& ranges, char16_t c) {
        for (const Range& r : ranges)
            if (c >= r.first && c <= r.last) return true;
        return false;
    };
    for (uint32_t c = 0; c <= 0xFFFF; ++c) {
        const char16_t u = static_cast<char16_t>(c);
        ASSERT_EQ(morCharIsDigit(u), inside(digits, u)) << c;
        ASSERT_EQ(morCharIsBlank(u), inside(blanks, u)) << c;
        ASSERT_EQ(morCharIsControl(u), inside(controls, u)) << c;
    }
}

// ---- tokenizer ----

TEST(MorStringGetToken, QuoteAndEscapeStates) {
    struct Case {
        const char16_t* input;
        bool stopAtEquals;
        std::u16string token;
        size_t endsAt;
    } cases[] = {
        {u"  \"a b\"\\=c = d", true, u"a b=c", 10},  // stops at the blank before the '='
        {u"key=value", true, u"key", 3},
        {u"key=value", false, u"key=value", 9},
        {u"key\uFF1Dvalue", true, u"key", 3},     // full-width equals
        {u"\"x = y\"=z", true, u"x = y", 7},      // '=' inside quotes is ordinary
        {u"\u201Dq r\u201D s", true, u"q r", 5},  // the other quote mark
        {u"a\\ b c", true, u"a b", 4},            // escaped blank
        {u"a\uFFE5\"b", true, u"a\"b", 4},        // full-width yen escapes
        {u"a\\\\b", true, u"a\\b", 4},
        {u"\"q\\\"r s\" t", true, u"q\"r s", 8},  // an escape works inside quotes too
        {u"\"unterminated quote", true, u"unterminated quote", 19},
        {u"word\r\nnext", true, u"word", 4},
        {u"in\"side\nout\"", true, u"inside", 7},    // LF ends even inside quotes
        {u"end\\", true, u"end", 4},                 // escape at the end reads nothing more
        {u"esc\\\nx", true, u"esc", 4},              // an escaped LF still ends the line
        {u"\u3000\x01tok\u200Bx", true, u"tok", 5},  // ideographic space and controls
        {u"", true, u"", 0},
    };
    for (const Case& c : cases) {
        char16_t dst[64];
        const char16_t* end = morStringGetToken(c.input, dst, 64, c.stopAtEquals);
        EXPECT_EQ(std::u16string(dst), c.token) << hex(c.input);
        EXPECT_EQ(size_t(end - c.input), c.endsAt) << hex(c.input);
        // Without a destination the token ends at the same place.
        EXPECT_EQ(morStringGetToken(c.input, nullptr, 0, c.stopAtEquals), end);
    }
}

TEST(MorStringGetToken, StoresAtMostCapacityMinusOneUnits) {
    char16_t dst[8];
    std::fill(std::begin(dst), std::end(dst), u'#');
    const char16_t* input = u"abcdefgh rest";
    EXPECT_EQ(morStringGetToken(input, dst, 4, true), input + 8);
    EXPECT_EQ(std::u16string(dst), u"abc");
    EXPECT_EQ(dst[4], u'#');
    char16_t one = u'#';
    morStringGetToken(input, &one, 1, true);
    EXPECT_EQ(one, 0);
}

TEST(MorStringSkipItem, SkipsWordsAndPairs) {
    struct Case {
        const char16_t* input;
        const char16_t* next;  // what follows the item
    } cases[] = {
        {u"key \uFF1D value next", u"next"},
        {u"flag next", u"next"},
        {u"a=b c", u"c"},
        {u"a = \"b c\" d", u"d"},
        {u"last", u""},
        {u"x =", u""},
    };
    for (const Case& c : cases) {
        const char16_t* p = morStringSkipItem(c.input);
        EXPECT_EQ(std::u16string(p), c.next) << hex(c.input);
    }
}

// ---- UTF-8, one unit at a time ----

TEST(MorUtf8, EncodesEachUnitOnItsOwn) {
    struct Case {
        char16_t unit;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0x0000, {0x00}},
        {0x0041, {0x41}},
        {0x007F, {0x7F}},
        {0x0080, {0xC2, 0x80}},
        {0x07FF, {0xDF, 0xBF}},
        {0x0800, {0xE0, 0xA0, 0x80}},
        {0x3042, {0xE3, 0x81, 0x82}},
        {0xD7FF, {0xED, 0x9F, 0xBF}},
        {0xD83D, {0xEF, 0xBF, 0xBD}},  // a surrogate on its own is no character: U+FFFD
        {0xDE00, {0xEF, 0xBF, 0xBD}},
        {0xE000, {0xEE, 0x80, 0x80}},
        {0xFFFF, {0xEF, 0xBF, 0xBF}},
    };
    for (const Case& c : cases) {
        uint8_t out[5] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
        const uint32_t n = _morUtf8Encode(c.unit, out);
        ASSERT_EQ(n, c.bytes.size()) << std::hex << unsigned(c.unit);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes) << std::hex << unsigned(c.unit);
        EXPECT_EQ(out[n], 0);
    }
}

TEST(MorUtf8, EveryUnitButTheSurrogatesRoundTrips) {
    for (uint32_t c = 1; c <= 0xFFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        uint8_t bytes[5];
        const uint32_t n = _morUtf8Encode(static_cast<char16_t>(c), bytes);
        char16_t unit = 0;
        uint32_t used = 0;
        ASSERT_EQ(_morUtf8Decode(bytes, n, &unit, &used), 1u) << c;
        ASSERT_EQ(unsigned(unit), c);
        ASSERT_EQ(used, n);
    }
    // Surrogates encoded one by one are ill-formed: each byte is a replacement.
    const std::vector<uint8_t> stream{0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80};
    std::u16string back;
    for (size_t i = 0; i < stream.size();) {
        char16_t u;
        uint32_t used;
        ASSERT_EQ(_morUtf8Decode(stream.data() + i, stream.size() - i, &u, &used), 1u);
        back += u;
        i += used;
    }
    EXPECT_EQ(back, std::u16string(6, u'\uFFFD'));
}

TEST(MorUtf8, DecodesLeadsAndStopsAtTheEnd) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t units;
        char16_t unit;
        uint32_t used;
    } cases[] = {
        {{0xF0, 0x9F, 0x98, 0x80}, 1, u'?', 4},  // no single unit holds it
        {{0xF0, 0x9F, 0x98}, 0, 0, 3},           // cut short by the end of the bytes
        {{0xC3}, 0, 0, 1},
        {{0xC3, 0xA9}, 1, 0x00E9, 2},
        {{0xE6, 0x97, 0xA5}, 1, 0x65E5, 3},
        {{0x41, 0x42}, 1, u'A', 1},
        {{0x00, 0x42}, 1, 0, 1},
        // ill-formed: one replacement per maximal subpart
        {{0xC3, 0x00}, 1, 0xFFFD, 1},  // a zero byte is no continuation byte
        {{0xE3, 0x81, 0x00}, 1, 0xFFFD, 2},
        {{0xC3, 0x41}, 1, 0xFFFD, 1},
        {{0x80}, 1, 0xFFFD, 1},  // a stray continuation byte
        {{0xFF}, 1, 0xFFFD, 1},
        {{0xC0, 0xAF, 0x42}, 1, 0xFFFD, 1},        // overlong '/'
        {{0xED, 0xA0, 0x80, 0x43}, 1, 0xFFFD, 1},  // an encoded surrogate
        {{0xF4, 0x90, 0x80, 0x80}, 1, 0xFFFD, 1},  // above U+10FFFF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        char16_t unit = 0;
        uint32_t used = 0;
        EXPECT_EQ(_morUtf8Decode(c.bytes.data(), c.bytes.size(), &unit, &used), c.units);
        EXPECT_EQ(used, c.used);
        if (c.units) {
            EXPECT_EQ(unsigned(unit), unsigned(c.unit));
        }
    }
    char16_t unit = u'#';
    EXPECT_EQ(_morUtf8Decode(nullptr, 0, &unit, nullptr), 0u);
    EXPECT_EQ(unit, u'#');
}

// ---- whole-text UTF-8 ----

TEST(MorUtf8Text, ConvertsBothWaysWithPairsAndReplacements) {
    struct Case {
        std::u16string utf16;
        std::string utf8;
    } cases[] = {
        {u"abc", "abc"},
        {u"\u65e5\u672c\u8a9e", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {u"\U0001F600x", "\xF0\x9F\x98\x80x"},
        {std::u16string{char16_t(0xD83D), u'x'}, "\xEF\xBF\xBDx"},  // unpaired high surrogate
        {std::u16string{u'x', char16_t(0xDE00)}, "x\xEF\xBF\xBD"},  // unpaired low surrogate
    };
    for (const Case& c : cases) EXPECT_EQ(morUtf8From(c.utf16), c.utf8) << hex(c.utf16);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(morUtf16FromUtf8(cases[i].utf8), cases[i].utf16);

    struct Bad {
        std::string utf8;
        std::u16string utf16;
    } bad[] = {
        {"\xC0\xAF\x42", u"\uFFFD\uFFFDB"},                 // overlong
        {"\xED\xA0\x80\x43", u"\uFFFD\uFFFD\uFFFDC"},       // an encoded surrogate
        {"\xE6\x97", u"\uFFFD"},                            // truncated
        {"\xE6\x97x", u"\uFFFDx"},                          // broken by an ASCII byte
        {"\x80\xBF", u"\uFFFD\uFFFD"},                      // stray continuations
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const Bad& b : bad) EXPECT_EQ(hex(morUtf16FromUtf8(b.utf8)), hex(b.utf16));
}

}  // namespace
