// Without a usable video driver the Direct3D 9 layer cannot start: the platform
// starts anyway and reports Direct3D as absent; DirectInput is still present.
#include <gtest/gtest.h>

#include <cstdlib>

#include "compat/win32/win32_messagebox.h"
#include "platform/morInit.h"

namespace {

TEST(Direct3DPresence, AbsentWithoutVideo) {
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    win32SetMessageBoxSink(
        [](const std::u16string&, const std::u16string&, UINT) { return int32_t(IDOK); });
    morInit();
    morMswInit();
    EXPECT_TRUE(morMswInitDone());
    EXPECT_EQ(morMswGetDirect3D(), nullptr);
    // DirectInput does not need video.
    EXPECT_NE(morMswGetDirectInput(), nullptr);
    morMswTerm();
    morTerm();
    win32SetMessageBoxSink(nullptr);
}

}  // namespace
