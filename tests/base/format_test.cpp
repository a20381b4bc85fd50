#include "base/DFormat.h"
#include "base/Dmb.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

using vosk::DstrFormat;

namespace {

std::string F(const std::function<uint32_t(char*, uint32_t)>& call, uint32_t capacity = 512) {
    std::string buf(capacity ? capacity : 1, 'X');
    uint32_t n = call(buf.data(), capacity);
    if (capacity == 0) return buf.substr(0, 1);
    EXPECT_EQ(n, std::strlen(buf.c_str()));
    return buf.c_str();
}

#define FMT(...) F([&](char* d, uint32_t c) { return DstrFormat(d, c, __VA_ARGS__); })

TEST(Format, Integers) {
    const int64_t big = -1234567890123ll;
    struct Case {
        std::string got, expected;
    };
    const Case cases[] = {
        {FMT("%d|%i", 42, -7), "42|-7"},
        {FMT("%u", -1), "4294967295"},  // 32-bit, as the argument is
        {FMT("%d", 0xFFFFFFFFu), "-1"},
        {FMT("%ld", 0xFFFFFFFFu), "-1"},     // "l" is 32-bit
        {FMT("%d", big), "-1234567890123"},  // a 64-bit argument keeps its bits
        {FMT("%lld|%I64d", int32_t(-5), int32_t(-5)), "-5|-5"},
        {FMT("%llu", uint32_t(7)), "7"},
        {FMT("%hhd|%hd", 0x1FF, 0x18000), "-1|-32768"},  // narrowed
        {FMT("%hhu|%hu", 0x1FF, 0x18000), "255|32768"},
        {FMT("%x|%X|%#x|%o", 255u, 255u, 255u, 8u), "ff|FF|0xff|10"},
        {FMT("%08.3d|%-5d|%+d|% d", 7, 7, 7, 7), "     007|7    |+7| 7"},
        {FMT("%05d|%*d|%-*d|%.*d", 42, 4, 1, -3, 2, 3, 9), "00042|   1|2  |009"},
        {FMT("%d %d", true, 'A'), "1 65"},
        {FMT("%zu|%I32u", size_t(3), 3u), "3|3"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(Format, NumbersMatchSnprintf) {
    // Integers print through our own digits and floats are padded by the
    // interpreter: both must agree with the C library in the "C" locale.
    const char* intFormats[] = {"%d",     "%i",     "%u",     "%x",     "%X",   "%o",
                                "%5d",    "%-8u|",  "%08x",   "%.3d",   "%+d",  "% d",
                                "%#x",    "%#o",    "%#.0o",  "%#.0x",  "%.0d", "%+05d",
                                "%-+6d|", "%#010X", "%0-6x|", "% 07.4d"};
    const int32_t ints[] = {0, 1, -1, 7, 255, 65536, INT32_MAX, INT32_MIN, -12345};
    for (const char* f : intFormats) {
        for (int32_t v : ints) {
            char expected[64];
            std::snprintf(expected, sizeof(expected), f, v);
            EXPECT_EQ(FMT(f, v), expected) << f << " " << v;
        }
    }
    const char* floatFormats[] = {"%f",     "%7.2f",   "%07.2f", "%-+9.1e|", "%012.4e", "%010a",
                                  "%-10g|", "% 08.3G", "%#.0f",  "%+015A",   "%020.10f"};
    const double doubles[] = {0.0, -0.0, 1.5, -3.14159, 1e-5, 123456789.0, 1.0 / 0.0, -1.0 / 0.0};
    for (const char* f : floatFormats) {
        for (double v : doubles) {
            char expected[128];
            std::snprintf(expected, sizeof(expected), f, v);
            EXPECT_EQ(FMT(f, v), expected) << f << " " << v;
        }
    }
}

TEST(Format, MostNegativeStarWidthIsCapped) {
    // Its magnitude does not fit in 64 signed bits; it is a left-justified
    // width above the cap, cut at the capacity like any other.
    EXPECT_EQ(F([](char* d, uint32_t c) { return DstrFormat(d, c, "%*d", INT64_MIN, 5); }, 8),
              "5      ");
}

TEST(Format, FloatsUseTheCLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = old ? old : "C";
    // A locale with a decimal comma, when the system has one.
    const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    EXPECT_EQ(FMT("%.2f|%e|%g|%5.1f", 1.5, 1e10, 0.5f, 2.25), "1.50|1.000000e+10|0.5|  2.2");
    EXPECT_EQ(FMT("%a", 1.0), "0x1p+0");
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!comma)
        GTEST_LOG_(INFO) << "no decimal-comma locale installed; checked in the C locale only";
}

TEST(Format, Texts) {
    vosk::DmbSetCodePage932(true);
    const char* null = nullptr;
    const std::string text = "xyz";
    vosk::DString ds("dstr");
    struct Case {
        std::string got, expected;
    };
    const Case cases[] = {
        {FMT("[%s]", "abc"), "[abc]"},
        {FMT("[%5s|%-5s]", "ab", "ab"), "[   ab|ab   ]"},
        {FMT("[%.2s]", "abc"), "[ab]"},
        {FMT("[%.2s]", "a\x82\xA0z"), "[a]"},  // a precision never splits a pair
        {FMT("[%.3s]", "a\x82\xA0z"), "[a\x82\xA0]"},
        {FMT("[%ls]", u"\u3042b"),
         "[\x82\xA0"
         "b]"},                                  // UTF-16 into code page 932
        {FMT("[%s]", u"\u8868"), "[\x95\x5C]"},  // either prefix takes either text
        {FMT("[%ls]", "narrow"), "[narrow]"},
        {FMT("[%s]", null), "[(null)]"},
        {FMT("[%s|%s]", text, ds), "[xyz|dstr]"},
        {FMT("[%c%c]", 'a', u'\u3042'), "[a\x82\xA0]"},
        {FMT("[%ls]", u"\U0001F600"), "[?]"},  // no such character in code page 932
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
    vosk::DmbSetCodePage932(false);
    EXPECT_EQ(FMT("[%ls]", u"\u3042"), "[\xE3\x81\x82]") << "outside code page 932: UTF-8";
}

TEST(Format, BadFormatsAreVisibleNotUndefined) {
    struct Case {
        std::string got, expected;
    };
    const Case cases[] = {
        {FMT("%d %d", 1), "1 (missing)"},
        {FMT("%s", 5), "(bad argument)"},
        {FMT("%d", "five"), "(bad argument)"},
        {FMT("%f", 5), "(bad argument)"},
        {FMT("%d", 2.5), "(bad argument)"},
        {FMT("100%% %n %y", 1), "100% %n %y"},  // no %n; unknown conversions stay
        {FMT("tail %"), "tail %"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
    // A huge width is capped, and the output cut at the capacity.
    EXPECT_EQ(FMT("%99999999999d|%-99999999999s", 1, "s"), std::string(511, ' '));
}

TEST(Format, CutAtTheCapacity) {
    EXPECT_EQ(F([](char* d, uint32_t c) { return DstrFormat(d, c, "%s-%d", "abcdef", 12345); }, 8),
              "abcdef-");
    EXPECT_EQ(F([](char* d, uint32_t c) { return DstrFormat(d, c, "%20d", 1); }, 5), "    ");
    EXPECT_EQ(F([](char* d, uint32_t c) { return DstrFormat(d, c, "abc"); }, 1), "");
    EXPECT_EQ(F([](char* d, uint32_t c) { return DstrFormat(d, c, "abc"); }, 0), "X")
        << "capacity 0 writes nothing";
    char buf[4];
    EXPECT_EQ(DstrFormat(buf, 4, static_cast<const char*>(nullptr)), 0u);
    EXPECT_STREQ(buf, "");
}

}  // namespace
