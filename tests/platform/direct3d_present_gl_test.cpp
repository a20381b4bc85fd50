// Direct3D 9 is present once its layer starts: offscreen SDL video with GL 3.3 core.
#include <gtest/gtest.h>

#include "compat/d3d9/d3d9.h"
#include "compat/win32/win32_messagebox.h"
#include "platform/morInit.h"

namespace {

TEST(Direct3DPresence, PresentWithOffscreenVideo) {
    win32SetMessageBoxSink(
        [](const std::u16string&, const std::u16string&, UINT) { return int32_t(IDOK); });
    morInit();
    morMswInit();
    IDirect3D9* d3d = morMswGetDirect3D();
    ASSERT_NE(d3d, nullptr);
    EXPECT_GE(d3d->GetAdapterCount(), 1u);
    morMswTerm();
    EXPECT_EQ(morMswGetDirect3D(), nullptr);
    morTerm();
    win32SetMessageBoxSink(nullptr);
}

}  // namespace
