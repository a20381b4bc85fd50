// An SDL error with non-ASCII text reaches the report hook intact.
#include "compat/d3d9/d3d9_window.h"
#include "compat/win32/win32_report.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::u16string>& seen() {
    static std::vector<std::u16string> s;
    return s;
}

TEST(D3D9Report, SdlErrorNamingANonAsciiDriverArrivesIntact) {
    win32SetReportHook([](int32_t, const char16_t* text) { seen().push_back(text); });
    // SDL names the unknown driver in its error.
    ASSERT_EQ(setenv("SDL_VIDEODRIVER", "\xE7\x94\xBB\xE9\x9D\xA2\xC3\xA9", 1), 0);
    EXPECT_EQ(d3d9CreateWindow(u"title", 0, 0, 64, 64, 0), nullptr);
    win32SetReportHook(nullptr);
    ASSERT_EQ(seen().size(), 1u);
    const std::u16string& text = seen()[0];
    EXPECT_EQ(text.rfind(u"[d3d9CreateWindow] SDL video: ", 0), 0u) << text.size();
    EXPECT_NE(text.find(u"\u753B\u9762\u00E9"), std::u16string::npos);
    EXPECT_EQ(text.find(u'?'), std::u16string::npos);
    SDL_Quit();
}

}  // namespace
