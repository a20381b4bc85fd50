#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/morString.h"

namespace {

template <typename... A>
std::u16string F(const char16_t* format, const A&... args) {
    char16_t buffer[512];
    morStringFormat(buffer, 512, format, args...);
    return buffer;
}

std::string utf8(const std::u16string& s) {
    return morUtf8From(s);
}

struct Case {
    std::u16string got;
    std::u16string expected;
    int line;
};
#define CASE(expected, ...)                \
    Case {                                 \
        F(__VA_ARGS__), expected, __LINE__ \
    }

void check(const std::vector<Case>& cases) {
    for (const Case& c : cases)
        EXPECT_EQ(utf8(c.got), utf8(c.expected)) << "case at line " << c.line;
}

TEST(MorStringFormat, IntegersWidthsPrecisionsAndFlags) {
    check({
        CASE(u"42", u"%d", 42),
        CASE(u"-42", u"%i", -42),
        CASE(u"[   42]", u"[%5d]", 42),
        CASE(u"[42   ]", u"[%-5d]", 42),
        CASE(u"[00042]", u"[%05d]", 42),
        CASE(u"[-0042]", u"[%05d]", -42),
        CASE(u"[  042]", u"[%5.3d]", 42),
        CASE(u"[  042]", u"[%05.3d]", 42),  // '0' is ignored with a precision
        CASE(u"[+42]", u"[%+d]", 42),
        CASE(u"[ 42]", u"[% d]", 42),
        CASE(u"[]", u"[%.0d]", 0),
        CASE(u"07", u"%02d", 7),
        CASE(u"4294967295", u"%u", 0xFFFFFFFFu),
        CASE(u"4294967295", u"%u", -1),  // a 32-bit argument stays 32-bit
        CASE(u"ffffffff", u"%x", -1),
        CASE(u"FFFFFFFF", u"%lX", -1),  // l is 32-bit
        CASE(u"4294967295", u"%lu", uint32_t(0xFFFFFFFFu)),
        CASE(u"ffffffffffffffff", u"%llx", -1),  // ll widens a signed argument
        CASE(u"18446744073709551615", u"%llu", UINT64_MAX),
        CASE(u"-9223372036854775808", u"%lld", INT64_MIN),
        CASE(u"-9223372036854775808", u"%d", INT64_MIN),  // a 64-bit argument keeps its bits
        CASE(u"12345678901", u"%I64d", int64_t(12345678901)),
        CASE(u"-1", u"%hd", 0xFFFF),
        CASE(u"65535", u"%hu", -1),
        CASE(u"-56", u"%hhd", 200),
        CASE(u"0x1f", u"%#x", 31),
        CASE(u"0X1F", u"%#X", 31),
        CASE(u"0", u"%#x", 0),
        CASE(u"017", u"%#o", 15),
        CASE(u"0", u"%#.0o", 0),
        CASE(u"[0x001f]", u"[%#06x]", 31),
        CASE(u"[   7]", u"[%*d]", 4, 7),
        CASE(u"[7   ]", u"[%*d]", -4, 7),
        CASE(u"[  007]", u"[%5.*d]", 3, 7),
        CASE(u"[7]", u"[%.*d]", -2, 7),  // a negative precision is none
        CASE(u"1 0", u"%d %d", true, false),
        CASE(u"65 a", u"%d %c", 'A', 'a'),
        CASE(u"12", u"%zu", size_t(12)),
    });
}

TEST(MorStringFormat, StringsAndCharacters) {
    const char16_t wide[] = u"\u65e5\u672c\u8a9e";
    const char narrow[] = "\x93\xfa\x96\x7b\x8c\xea";  // the same three characters in CP932
    const char16_t pair[] = u"a\U0001F600b";
    check({
        CASE(u"[abc]", u"[%ls]", u"abc"),
        CASE(u"[\u65e5\u672c\u8a9e]", u"[%ls]", wide),
        CASE(u"[  abc]", u"[%5ls]", u"abc"),
        CASE(u"[abc  ]", u"[%-5ls]", u"abc"),
        CASE(u"[ab]", u"[%.2ls]", u"abc"),
        CASE(u"[a]", u"[%.2ls]", pair),  // never half a surrogate pair
        CASE(u"[a\U0001F600]", u"[%.3ls]", pair),
        CASE(u"[\u65e5\u672c\u8a9e]", u"[%s]", narrow),
        CASE(u"[\u65e5]", u"[%.3s]", narrow),  // bytes, never half a character
        CASE(u"[\u65e5\u672c]", u"[%.4s]", narrow),
        CASE(u"[  \u65e5\u672c\u8a9e]", u"[%8s]", narrow),  // width in bytes too
        CASE(u"[\uFF71\uFF72]", u"[%s]", "\xB1\xB2"),       // half-width katakana
        CASE(u"[x]", u"[%s]", std::string("x")),
        CASE(u"[yz]", u"[%ls]", std::u16string(u"yz")),
        CASE(u"[abc]", u"[%s]", u"abc"),  // the argument's type decides
        CASE(u"[abc]", u"[%ls]", "abc"),
        CASE(u"[(null)]", u"[%s]", static_cast<const char*>(nullptr)),
        CASE(u"[(null)]", u"[%ls]", static_cast<const char16_t*>(nullptr)),
        CASE(u"[\u3042]", u"[%c]", u'\u3042'),
        CASE(u"[\u3042]", u"[%lc]", 0x3042),
        CASE(u"[  x]", u"[%3c]", 'x'),
        CASE(u"[\uFF71]", u"[%c]", '\xB1'),  // a char is a CP932 byte
        CASE(u"100%", u"%d%%", 100),
        CASE(u"\u30a8\u30e9\u30fc: [load] 3", u"\u30a8\u30e9\u30fc: [%s] %u", "load", 3u),
    });
}

TEST(MorStringFormat, FloatsMatchSnprintf) {
    const char* formats[] = {"%f",  "%.2f",  "%7.2f",   "%07.2f", "%-+7.1f", "%e",    "%E",
                             "%g",  "%G",    "%.17g",   "%a",     "%A",      "%010a", "%#.0f",
                             "% f", "%+.3e", "%012.4e", "%-10g|", "%.0e"};
    const double values[] = {0.0,  -0.0, 1.5,         -1.5,      3.14159,
                             1e10, 1e-5, 123456789.0, 1.0 / 0.0, -1.0 / 0.0};
    for (const char* f : formats) {
        const std::u16string wf = morUtf16FromUtf8(f);
        for (double v : values) {
            char expected[128];
            std::snprintf(expected, sizeof(expected), f, v);
            EXPECT_EQ(utf8(F(wf.c_str(), v)), expected) << f << " " << v;
        }
    }
    EXPECT_EQ(F(u"%.2f", 3.14159f), u"3.14");  // float arguments print as double
    char large[400];
    std::snprintf(large, sizeof(large), "%.300f", 1.0 / 3.0);
    EXPECT_EQ(utf8(F(u"%.300f", 1.0 / 3.0)), large);
}

TEST(MorStringFormat, Pointers) {
    int object = 0;
    char expected[32];
    std::snprintf(expected, sizeof(expected), "%p", static_cast<void*>(&object));
    EXPECT_EQ(utf8(F(u"%p", static_cast<const void*>(&object))), expected);
    EXPECT_EQ(utf8(F(u"%p", &object)), expected);
    EXPECT_EQ(F(u"%p", nullptr), u"(nil)");
}

TEST(MorStringFormat, WrongOrMissingArgumentsAreVisibleNotUndefined) {
    check({
        CASE(u"[(missing)]", u"[%d]"),
        CASE(u"1 (missing)", u"%d %d", 1),
        CASE(u"(bad argument)", u"%d", u"text"),
        CASE(u"(bad argument)", u"%s", 5),
        CASE(u"(bad argument)", u"%f", 5),
        CASE(u"(bad argument)", u"%d", 2.5),
        CASE(u"(bad argument) 9", u"%*d %d", "w", 8, 9),  // a bad '*' still consumes its conversion
        CASE(u"1", u"%d", 1, 2, 3),                       // extra arguments are ignored
        CASE(u"%n%y %", u"%n%y %", 1),                    // no %n; unknown ones stand as written
        CASE(u"a%-5", u"a%-5"),
    });
}

TEST(MorStringFormat, AResultThatDoesNotFitLeavesTheDestinationEmpty) {
    struct Case {
        uint32_t capacity;
        std::u16string expected;
    } cases[] = {
        {7, u"abc123"},  // exactly n units with the terminator
        {6, u""},        // one unit short
        {1, u""},
        {100, u"abc123"},
    };
    for (const Case& c : cases) {
        std::vector<char16_t> dst(c.capacity + 2, u'#');
        const int32_t full = morStringFormat(dst.data(), c.capacity, u"abc%d", 123);
        EXPECT_EQ(std::u16string(dst.data()), c.expected) << "capacity " << c.capacity;
        EXPECT_EQ(full, 6);
        EXPECT_EQ(dst[c.capacity], u'#') << "wrote past the capacity";
    }
    char16_t untouched = u'#';
    EXPECT_EQ(morStringFormat(&untouched, 0, u"abc"), 0);
    EXPECT_EQ(untouched, u'#');
    // A huge width cannot fit either, and is not materialised.
    char16_t small[16];
    morStringFormat(small, 16, u"%2000000000d", 1);
    EXPECT_EQ(small[0], 0);
}

TEST(MorStringFormat, ArgumentsMayOverlapTheDestination) {
    char16_t buffer[32] = u"name";
    morStringFormat(buffer, 32, u"<%ls|%ls>", buffer, buffer + 1);
    EXPECT_EQ(std::u16string(buffer), u"<name|ame>");
}

TEST(MorStringFormat, ThreadsFormatIndependently) {
    std::vector<std::thread> threads;
    std::vector<int> errors(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &errors] {
            for (int i = 0; i < 2000; ++i) {
                char16_t out[64];
                morStringFormat(out, 64, u"%d:%ls:%s", t * 100000 + i, u"w", "n");
                const std::u16string expected =
                    morUtf16FromUtf8(std::to_string(t * 100000 + i) + ":w:n");
                if (expected != out) ++errors[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int e : errors) EXPECT_EQ(e, 0);
}

TEST(MorStringFormat, StringFormsHaveNoLimit) {
    const std::u16string long16(3000, u'x');
    const std::u16string s = morStringFormatString(u"%ls-%d", long16, 5);
    EXPECT_EQ(s.size(), 3002u);
    EXPECT_EQ(s.substr(2998), u"xx-5");
    std::u16string appended = u">";
    const morFormatArg arg = mor_detail::makeArg(7);
    morStringFormatAppendV(appended, u"%03d", morFormatArgs{&arg, 1});
    EXPECT_EQ(appended, u">007");
}

TEST(MorStringFormat, MatchesSnprintfOnTheProgramsNumericFormats) {
    const char* formats[] = {"%d",   "%u",   "%x",  "%X",  "%5d", "%-8u|",
                             "%08x", "%.3d", "%+d", "%#x", "%o"};
    const int32_t values[] = {0, 1, -1, 7, 255, 65536, INT32_MAX, INT32_MIN, -12345};
    for (const char* f : formats) {
        const std::u16string wf = morUtf16FromUtf8(f);
        for (int32_t v : values) {
            char expected[64];
            std::snprintf(expected, sizeof(expected), f, v);
            EXPECT_EQ(utf8(F(wf.c_str(), v)), expected) << f << " " << v;
        }
    }
}

}  // namespace
