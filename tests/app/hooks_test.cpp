#include "app/AppMain.h"
#include "tests/app/app_test_util.h"

#include "base/DExcept.h"
#include "platform/morMessage.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstring>

namespace {

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new apptest::PlatformEnvironment);

TEST(AppErrorHook, OnlyTheErrorLevelEndsTheGame) {
    EXPECT_THROW(AppErrorHook(MOR_LEVEL_ERROR), LExceptGame);
    for (int32_t level : {1, 2, 3, 4, 5, -1}) EXPECT_NO_THROW(AppErrorHook(level)) << level;
}

TEST(AppErrorHook, InstalledItThrowsOutOfAnErrorMessage) {
    apptest::MessageCapture capture;
    morMessageSetFatal(&AppErrorHook);
    EXPECT_NO_THROW(morMessagePrint(MOR_LEVEL_WARNING, u"Warning: [%s] goes on", "test"));
    EXPECT_THROW(morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] ends", "test"), LExceptGame);
    morMessageSetFatal(nullptr);
    ASSERT_EQ(capture.All().size(), 2u);
    EXPECT_EQ(capture.All()[1].text, u"Error: [test] ends");
}

float Denormal() {
    const uint32_t bits = 0x00000400u;  // a subnormal float
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

TEST(AppSetFloatControl, RestoresRoundToNearestWithDenormals) {
    // Flush-to-zero, denormals-are-zero, round toward zero, an unmasked exception.
    _mm_setcsr(0x8000u | 0x0040u | 0x6000u | (0x1F80u & ~0x0200u));
    AppSetFloatControl();
    EXPECT_EQ(_mm_getcsr() & ~0x3Fu, kAppMxcsr);  // status flags aside
    volatile float d = Denormal();
    volatile float two = 2.0f;
    const float twice = d * two;
    uint32_t bits;
    std::memcpy(&bits, &twice, 4);
    EXPECT_EQ(bits, 0x00000800u);
    volatile float one = 1.0f, three = 3.0f;
    const float third = one / three;  // rounds to nearest: ...AAAB, not ...AAAA
    std::memcpy(&bits, &third, 4);
    EXPECT_EQ(bits, 0x3EAAAAABu);
}

TEST(AppGetPackNumber, IsUnsetOutsideTheGame) {
    EXPECT_EQ(AppGetPackNumber(), -1);
}

}  // namespace
