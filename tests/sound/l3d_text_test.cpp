// The code page 932 tokenizer: blanks, tokens, key=value items, unquoting, and
// the bounds at line ends and full buffers.
#include "sound/l3dText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Text with room after its NUL filled with a marker, so that a walk past the
// end reads the marker instead of stopping.
struct Text {
    explicit Text(const std::string& s) : bytes(s) { bytes.append(1, '\0').append(16, 'X'); }
    const char* c_str() const { return bytes.data(); }
    size_t Offset(const char* p) const { return size_t(p - bytes.data()); }
    std::string bytes;
};

TEST(L3dText, SkipBlankAndSkipLine) {
    struct Case {
        const char* text;
        size_t blank;  // where SkipBlank stops
        size_t line;   // where SkipLine stops
    };
    const Case cases[] = {
        {"  \tab", 3, 5},
        {"\x81\x40\x81\x40x\r\n\r\ny", 4, 9},  // full-width blanks; blank lines skipped
        {"\x81\x41 a", 0, 4},                  // 0x81 0x41 is no blank
        {"\x81", 0, 1},                        // a lead byte before the NUL stands alone
        {" \x81\nz", 1, 3},                    // ... and before a line end
        {"\x82\r\r\n\nq", 0, 5},
        {"", 0, 0},
        {"\ra", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        Text t(c.text);
        const char* p = t.c_str();
        l3dTextSkipBlank(p);
        EXPECT_EQ(t.Offset(p), c.blank);
        p = t.c_str();
        l3dTextSkipLine(p);
        EXPECT_EQ(t.Offset(p), c.line);
    }
}

TEST(L3dText, GetTokenCopiesWhatFitsAndStaysOnTheEnd) {
    struct Case {
        const char* text;
        uint32_t size;
        const char* token;
        size_t start;
        size_t cursor;
        bool cut;
    };
    const Case cases[] = {
        {"  abc def", 16, "abc", 2, 5, false},
        {"abc\r\ndef", 16, "abc", 0, 3, false},
        {"\x81\x40name\x81\x40", 16, "name", 2, 6, false},
        {"abcdef", 4, "abc", 0, 6, true},                          // the rest is passed over
        {"ab\x83\x41z", 4, "ab", 0, 5, true},                      // a pair whole or not at all
        {"ab\x83\x41z", 5, "ab\x83\x41", 0, 5, true},              // then z no longer fits
        {"\x83\x5c\x83\x5c", 8, "\x83\x5c\x83\x5c", 0, 4, false},  // trail 0x5C is no backslash
        {"a\x81", 8, "a\x81", 0, 2, false},
        {"", 8, "", 0, 0, false},
        {"   \n", 8, "", 3, 3, false},
        {"abc", 1, "", 0, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)) + " size " +
                     std::to_string(c.size));
        Text t(c.text);
        const char* p = t.c_str();
        std::vector<char> buffer(c.size + 4, '#');
        bool cut = false;
        const char* start = l3dTextGetToken(p, buffer.data(), c.size, &cut);
        EXPECT_STREQ(buffer.data(), c.token);
        EXPECT_EQ(buffer[c.size], '#');  // nothing written past the buffer
        EXPECT_EQ(t.Offset(start), c.start);
        EXPECT_EQ(t.Offset(p), c.cursor);
        EXPECT_EQ(cut, c.cut);
    }
}

struct Item {
    std::string key;
    std::string value;  // raw; "<none>" when there was no value
};

// Every item of the first line, and where the cursor ended.
std::vector<Item> Items(const Text& t, size_t* stop) {
    std::vector<Item> out;
    const char* p = t.c_str();
    bool end = false;
    for (int guard = 0; !end && guard < 100; ++guard) {
        const char* k = reinterpret_cast<const char*>(1);
        const char* v = reinterpret_cast<const char*>(1);
        uint32_t kn = 7, vn = 7;
        l3dTextGetKeyValue(p, k, kn, v, vn, end);
        if (!k) {
            EXPECT_EQ(kn, 0u);
        }
        if (!v) {
            EXPECT_EQ(vn, 0u);
        }
        if (end && kn == 0 && !v) break;
        out.push_back({k ? std::string(k, kn) : "", v ? std::string(v, vn) : "<none>"});
    }
    *stop = t.Offset(p);
    return out;
}

TEST(L3dText, KeyValueItems) {
    struct Case {
        const char* text;
        std::vector<Item> items;
        size_t stop;
    };
    const Case cases[] = {
        {"count=3 flags=\"3d slave\" priority=2",
         {{"count", "3"}, {"flags", "\"3d slave\""}, {"priority", "2"}},
         35},
        {"flags=3d slave", {{"flags", "3d"}, {"slave", "<none>"}}, 14},
        {"  key = value  next", {{"key", "value"}, {"next", "<none>"}}, 19},
        {"a=x\\ y b=1", {{"a", "x\\ y"}, {"b", "1"}}, 10},  // escaped blank
        {"n=\"q\\\"uote\" z", {{"n", "\"q\\\"uote\""}, {"z", "<none>"}}, 13},
        {"n=ab\\\r\nnext=1", {{"n", "ab\\"}}, 5},    // backslash at the line end
        {"n=\"open\nnext=1", {{"n", "\"open"}}, 7},  // quote left open
        {"n=\"a\\\nb", {{"n", "\"a\\"}}, 5},
        {"k=\x83\x5c z", {{"k", "\x83\x5c"}, {"z", "<none>"}}, 6},  // trail 0x5C: no escape
        {"k=\x81\x40v w", {{"k", "v"}, {"w", "<none>"}}, 7},        // leading full-width blank
        {"=5", {{"", "5"}}, 2},
        {"\r\nk=1", {}, 0},
        {"", {}, 0},
        {"k=\x81", {{"k", "\x81"}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        Text t(c.text);
        size_t stop = 0;
        std::vector<Item> got = Items(t, &stop);
        ASSERT_EQ(got.size(), c.items.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].key, c.items[i].key) << i;
            EXPECT_EQ(got[i].value, c.items[i].value) << i;
        }
        EXPECT_EQ(stop, c.stop);
    }
}

TEST(L3dText, KeyValueDoesNothingOnceTheEndIsSet) {
    Text t("a=1");
    const char* p = t.c_str();
    const char* k = p;
    const char* v = p;
    uint32_t kn = 1, vn = 1;
    bool end = true;
    l3dTextGetKeyValue(p, k, kn, v, vn, end);
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(kn + vn, 0u);
    EXPECT_EQ(p, t.c_str());
}

TEST(L3dText, Unquote) {
    struct Case {
        const char* text;
        uint32_t size;
        const char* out;
    };
    const Case cases[] = {
        {"1\"2 3\"4", 64, "12 34"},
        {"x\\\"y", 64, "x\"y"},
        {"\"a\\\"b\" c", 64, "a\"b c"},
        {"back\\n", 64, "backn"},
        {"ab\\", 64, "ab"},      // a backslash before the NUL ends the copy
        {"ab\\\nzz", 64, "ab"},  // ... and before a line end
        {"\"open\r\nrest", 64, "open"},
        {"a\x81", 64, "a\x81"},            // a lead byte before the NUL stands alone
        {"\\\x83\x41x", 64, "\x83\x41x"},  // an escaped pair is copied whole
        {"\x83\x5c\"", 64, "\x83\x5c"},    // trail 0x5C escapes nothing
        {"abcdef", 4, "abc"},
        {"ab\x83\x41", 4, "ab"},
        {"", 4, ""},
        {"abc", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        Text t(c.text);
        std::vector<char> buffer(c.size + 4, '#');
        EXPECT_EQ(l3dTextUnquote(buffer.data(), c.size, t.c_str()), buffer.data());
        EXPECT_STREQ(buffer.data(), c.out);
        EXPECT_EQ(buffer[c.size], '#');
    }
    char none = '#';
    l3dTextUnquote(&none, 0, "abc");
    EXPECT_EQ(none, '#');
}

TEST(L3dText, UnquoteInPlace) {
    char text[] = "\"a b\"\\\"c\\\\d";
    EXPECT_STREQ(l3dTextUnquote(text, sizeof text, text), "a b\"c\\d");
}

}  // namespace
