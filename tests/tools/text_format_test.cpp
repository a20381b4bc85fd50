// The tools' UTF-8 reading refuses ill-formed names instead of replacing them.
#include <gtest/gtest.h>

#include "tools/formats/text.h"

namespace {

TEST(ToolText, RefusesIllFormedUtf8) {
    struct Case {
        std::string utf8;
        bool ok;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"data/a.txt", true, u"data/a.txt"},
        {"\xE6\x97\xA5/\xF0\x9F\x98\x80", true, u"\u65E5/\U0001F600"},
        {"\xC0\xAF\x42", false, u""},      // overlong '/'
        {"\xED\xA0\x80\x43", false, u""},  // an encoded surrogate
        {"cut\xE6\x97", false, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        std::u16string out = u"stale";
        EXPECT_EQ(toolfmt::Utf8ToUtf16(c.utf8, out), c.ok);
        EXPECT_EQ(out, c.utf16);
        if (c.ok) {
            EXPECT_EQ(toolfmt::Utf16ToUtf8(out), c.utf8);
        }
    }
}

}  // namespace
