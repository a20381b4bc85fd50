#include "base/DCodePage.h"
#include "base/Dmb.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Mode {
    explicit Mode(bool cp932) { vosk::DmbSetCodePage932(cp932); }
    ~Mode() { vosk::DmbSetCodePage932(false); }
};

TEST(CodePage, DecodesTheWindowsTable) {
    struct Case {
        std::string bytes;
        uint32_t used;
        char16_t unit;  // 0: no character
    };
    const Case cases[] = {
        {"A", 1, u'A'},          {"\x5C", 1, u'\\'},
        {"\x7E", 1, u'~'},       {"\x80", 1, 0x0080},  // single bytes glibc leaves out
        {"\xA0", 1, 0xF8F0},     {"\xFD", 1, 0xF8F1},
        {"\xFF", 1, 0xF8F3},     {"\xA1", 1, 0xFF61},  // half-width katakana
        {"\xDF", 1, 0xFF9F},     {"\x82\xA0", 2, 0x3042},
        {"\x81\x5F", 2, 0xFF3C},                           // trail byte '\'
        {"\x95\x5C", 2, 0x8868}, {"\x87\x40", 2, 0x2460},  // NEC row 13
        {"\xFA\x40", 2, 0x2170},                           // IBM extension
        {"\x85\x40", 2, 0},                                // unassigned pair
        {"\x82", 1, 0},                                    // lead byte without its trail
        {"\x82\x20", 1, 0},  // a byte that cannot be a trail stands on its own
    };
    for (const Case& c : cases) {
        char16_t unit = 1;
        const uint32_t used = vosk::DcpDecode932(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                                 c.bytes.size(), &unit);
        EXPECT_EQ(used, c.used) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(uint32_t(unit), uint32_t(c.unit)) << ::testing::PrintToString(c.bytes);
    }
}

TEST(CodePage, NarrowAndUtf16BothWays) {
    Mode mode(true);
    EXPECT_EQ(vosk::DcpNarrowToUtf16("a\x82\xA0\x80\xA0\x85\x40"), u"a\u3042\u0080\uF8F0\uFFFD");
    const std::u16string wide = u"a\u3042\u0080\uF8F0\uF8F3\uFF61\U0001F600";
    EXPECT_EQ(vosk::DcpUtf16ToNarrow(wide.data(), wide.size()), "a\x82\xA0\x80\xA0\xFF\xA1?");
    EXPECT_EQ(vosk::DcpNarrowToUtf8("\x95\x5C", 2), "\xE8\xA1\xA8");

    vosk::DmbSetCodePage932(false);
    // Outside code page 932 narrow texts are UTF-8; bad bytes show as U+FFFD.
    EXPECT_EQ(vosk::DcpNarrowToUtf16("\xE3\x81\x82\xFF"), u"\u3042\uFFFD");
    EXPECT_EQ(vosk::DcpUtf16ToNarrow(u"\u3042", 1), "\xE3\x81\x82");
}

// Outside code page 932: one U+FFFD per maximal ill-formed subpart.
TEST(CodePage, IllFormedUtf8NarrowTexts) {
    struct Case {
        std::string narrow;
        std::u16string wide;
        std::string utf8;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"\xC0\xAF\x42", u"\uFFFD\uFFFDB", r + r + "B"},                // overlong '/'
        {"\xED\xA0\x80\x43", u"\uFFFD\uFFFD\uFFFDC", r + r + r + "C"},  // an encoded surrogate
        {"\xE6\x97"
         "d",
         u"\uFFFDd", r + "d"},  // cut short
        {"\xF0\x9F\x98\x80", u"\U0001F600", "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.narrow));
        EXPECT_EQ(vosk::DcpNarrowToUtf16(c.narrow.data(), c.narrow.size()), c.wide);
        EXPECT_EQ(vosk::DcpNarrowToUtf8(c.narrow.data(), c.narrow.size()), c.utf8);
    }
}

// A NUL byte inside a counted text is a character of its own in both modes.
TEST(CodePage, CountedTextsKeepTheirNulBytes) {
    for (const bool cp932 : {true, false}) {
        SCOPED_TRACE(cp932);
        Mode mode(cp932);
        const std::string bytes("a\0b\xFF", 4);
        const std::u16string wide = vosk::DcpNarrowToUtf16(bytes.data(), bytes.size());
        EXPECT_EQ(wide, (std::u16string{u'a', 0, u'b', char16_t(cp932 ? 0xF8F3 : 0xFFFD)}));
        EXPECT_EQ(vosk::DcpNarrowToUtf8(bytes.data(), bytes.size()),
                  std::string("a\0b", 3) + (cp932 ? "\xEF\xA3\xB3" : "\xEF\xBF\xBD"));
    }
}

TEST(CodePage, Cp932ConversionsIgnoreTheMode) {
    // Single-byte mode: the explicit code page 932 functions still convert it.
    Mode mode(false);
    const std::string bytes("a\x82\xA0\x85\x40\0\x82", 7);
    for (const char16_t unassigned : {u'?', char16_t(0xFFFD)}) {
        std::u16string out = u">";
        vosk::DcpCp932ToUtf16(bytes.data(), bytes.size(), out, unassigned);
        const std::u16string want{u'>', u'a', 0x3042, unassigned, 0, unassigned};
        EXPECT_EQ(out, want);  // appended; a NUL byte is no unassigned character
    }
    std::string narrow = ">";
    const std::u16string wide = u"a\u3042\u00E9\U0001F600\uFF61";
    vosk::DcpUtf16ToCp932(wide.data(), wide.size(), narrow);
    EXPECT_EQ(narrow, ">a\x82\xA0??\xA1");
}

TEST(CodePage, LongTextsWithMissingCharacters) {
    // Characters the code page lacks at every position of a long run of
    // double-byte characters, across the encoder's internal chunks.
    Mode mode(true);
    for (const size_t gap : {1u, 7u, 119u, 120u, 121u, 240u}) {
        std::u16string wide;
        std::string want;
        for (size_t i = 0; i < 600; ++i) {
            if (i % gap == gap - 1) {
                wide += u'\u00E9';
                want += '?';
            } else {
                wide += u'\u65E5';
                want += "\x93\xFA";
            }
        }
        EXPECT_EQ(vosk::DcpUtf16ToNarrow(wide.data(), wide.size()), want) << gap;
    }
}

TEST(CodePage, SourceLiteralsAsNarrowTexts) {
    struct Case {
        bool cp932;
        const char* literal;
        bool changed;
        std::string narrow;
    };
    const Case cases[] = {
        {true, "\xE6\x97\xA5 %s", true, "\x93\xFA %s"},
        {true, "\xEF\xBD\xA1\xC3\xA9\xF0\x9F\x98\x80.", true,
         "\xA1??."},  // a character above the BMP is one '?'
        {true, "plain", false, ""},
        {true, "\x93\xFA", false, ""},  // not UTF-8: already narrow
        {true, "\xC0\xAF\x42", false, ""},
        {true, "\xED\xA0\x80\x43", false, ""},
        {false, "\xE6\x97\xA5", false, ""},
    };
    for (const Case& c : cases) {
        Mode mode(c.cp932);
        std::string out = "junk";
        EXPECT_EQ(vosk::DcpLiteralToNarrow(c.literal, out), c.changed) << c.literal;
        EXPECT_EQ(out, c.narrow) << c.literal;
    }
}

TEST(CodePage, SystemPaths) {
    struct Case {
        bool cp932;
        std::string narrow;
        bool ok;
        std::string system;
    };
    const Case cases[] = {
        {true, "dir\\\x95\x5C\\f.txt", true, "dir/\xE8\xA1\xA8/f.txt"},
        {true, "a/\x81\x5F", true, "a/\xEF\xBC\xBC"},  // the full-width backslash stays a character
        {true, "bad\x85\x40", false, ""},
        {true, "cut\x82", false, ""},
        {false, "dir\\\xE8\xA1\xA8", true, "dir/\xE8\xA1\xA8"},
        {false, "raw\xFF", true, "raw\xFF"},  // the system's own bytes pass as they are
    };
    for (const Case& c : cases) {
        Mode mode(c.cp932);
        std::string out = "junk";
        EXPECT_EQ(vosk::DcpToSystemPath(c.narrow.c_str(), out), c.ok)
            << ::testing::PrintToString(c.narrow);
        EXPECT_EQ(out, c.system);
    }
}

}  // namespace
