#include "app/AppMain.h"
#include "app/DDataMorvaLog.h"

#include "base/DDebug.h"
#include "base/lfmMessage.h"
#include "base/lfmPack.h"
#include "compat/win32/win32_messagebox.h"
#include "platform/morInit.h"
#include "platform/morMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(AppExit, ToleratesAStartThatNeverHappened) {
    ASSERT_FALSE(morInitDone());
    AppExit();
    AppExit();
    EXPECT_FALSE(morInitDone());
    EXPECT_FALSE(morMswInitDone());
    EXPECT_EQ(AppGetPackNumber(), -1);
}

TEST(AppExit, ShowsQueuedWarningsAndUndoesTheLogAndPackSetUp) {
    std::vector<std::u16string> boxes;
    win32SetMessageBoxSink([&](const std::u16string& caption, const std::u16string& text, UINT) {
        boxes.push_back(caption + u"|" + text);
        return int32_t(IDOK);
    });
    morInit();
    lfmMessageMode.store(LFM_MODE_QUEUE);
    lfmWarning("queued %d", 1);
    lfmWarning("queued %d", 2);
    EXPECT_TRUE(boxes.empty());
    ASSERT_TRUE(AppLogFile().OpenOverride(
        nullptr, vosk::rcptr<vosk::DDataOverride>::Unowned(&AppLogStream())));
    vosk::DDebug::Open(AppLogFile());
    vosk::DDebug::SetEnabled(true);
    lfmRegistPack("");
    morMessageSetFatal(&AppErrorHook);

    AppExit();

    EXPECT_EQ(boxes, (std::vector<std::u16string>{u"Code:VZ|queued 1", u"Code:VZ|queued 2"}));
    EXPECT_FALSE(vosk::DDebug::IsEnabled());
    EXPECT_FALSE(AppLogFile().IsOpen());
    EXPECT_EQ(lfmGetPackCount(), 0u);
    EXPECT_FALSE(morInitDone());
    EXPECT_NE(morMessageGetFatal(), &AppErrorHook);
    win32SetMessageBoxSink(nullptr);
}

}  // namespace
