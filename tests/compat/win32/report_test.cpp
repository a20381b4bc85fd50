// The report entry for UTF-8 texts: what reaches the platform's hook.
#include "compat/win32/win32_report.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Seen {
    int32_t level;
    std::u16string text;
};

std::vector<Seen>& seen() {
    static std::vector<Seen> s;
    return s;
}

class ReportUtf8 : public testing::Test {
protected:
    void SetUp() override {
        seen().clear();
        win32SetReportHook([](int32_t level, const char16_t* text) {
            seen().push_back({level, text});
        });
    }
    void TearDown() override { win32SetReportHook(nullptr); }
};

TEST_F(ReportUtf8, ArrivesAsUtf16WithReplacementsForBadBytes) {
    struct Case {
        std::string utf8;
        std::u16string expected;
    };
    const Case cases[] = {
        {"", u""},
        {"[Direct3DCreate9] plain", u"[Direct3DCreate9] plain"},
        {"\xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9 \xF0\x9F\x8E\xAE", u"\u65E5\u672C \u00E9 \U0001F3AE"},
        {"a\xC0\xAF\x42", u"a\uFFFD\uFFFDB"},
        {"\xED\xA0\x80\x43", u"\uFFFD\uFFFD\uFFFDC"},
        {"cut \xE6\x97", u"cut \uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        seen().clear();
        win32ReportUtf8(1, c.utf8);
        ASSERT_EQ(seen().size(), 1u);
        EXPECT_EQ(seen()[0].level, 1);
        EXPECT_EQ(seen()[0].text, c.expected);
    }
}

TEST_F(ReportUtf8, NonAsciiSdlErrorTextArrivesIntact) {
    SDL_SetError("%s",
                 "\xE3\x82\xB8\xE3\x83\xA7\xE3\x82\xA4: \xC3\xA9"
                 "chec \xF0\x9F\x8E\xAE");
    win32ReportUtf8(2, std::string("[DirectInput8Create] SDL joysticks: ") + SDL_GetError());
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].level, 2);
    EXPECT_EQ(seen()[0].text,
              u"[DirectInput8Create] SDL joysticks: \u30B8\u30E7\u30A4: \u00E9chec \U0001F3AE");
}

}  // namespace
