// The engine's messages as the game sets them up (code page 932 texts, the
// narrow log behind the platform log): every output shows the text the source
// wrote, with code page 932 arguments beside it.

#include "app/DDataMorvaLog.h"
#include "tests/app/app_test_util.h"

#include "base/DDebug.h"
#include "base/Dmb.h"
#include "base/lfmMessage.h"
#include "compat/win32/win32_messagebox.h"
#include "platform/morMessage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The debugger output goes to standard error only when asked before its first use.
const bool g_debugOutput = [] {
    setenv("ORV_DEBUG_OUTPUT", "1", 1);
    return true;
}();

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new apptest::PlatformEnvironment);

std::mutex g_boxMutex;
std::vector<std::u16string> g_boxes;

std::vector<std::u16string> TakeBoxes() {
    std::lock_guard<std::mutex> g(g_boxMutex);
    std::vector<std::u16string> out;
    out.swap(g_boxes);
    return out;
}

class LfmText : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_debugOutput);
        log_ = apptest::Scratch() + "/game.log";
        ASSERT_EQ(morLogOpen(log_.c_str()), MOR_OK);
        vosk::DmbSetCodePage932(true);
        lfmTerm();
        lfmMessageMode = LFM_MODE_SHOW | LFM_MODE_QUEUE;
        lfmLogThreshold = 0;
        vosk::DFile& file = AppLogFile();
        ASSERT_TRUE(
            file.OpenOverride(nullptr, vosk::rcptr<vosk::DDataOverride>::Unowned(&AppLogStream())));
        ASSERT_TRUE(vosk::DDebug::Open(file));
        vosk::DDebug::SetEnabled(true);
        TakeBoxes();
        win32SetMessageBoxSink([](const std::u16string&, const std::u16string& text, UINT) {
            std::lock_guard<std::mutex> g(g_boxMutex);
            g_boxes.push_back(text);
            return int32_t(IDOK);
        });
    }
    void TearDown() override {
        win32SetMessageBoxSink(nullptr);
        vosk::DDebug::Close();
        AppLogFile().Close();
        lfmTerm();
        lfmMessageMode = LFM_MODE_SHOW;
        lfmLogThreshold = 2;
        vosk::DmbSetCodePage932(false);
        morLogClose();
    }
    // The platform log so far, without its byte order mark.
    std::string Logged() {
        EXPECT_EQ(_morLogFlush(), MOR_OK);
        const std::string text = apptest::ReadAll(log_);
        return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
    }
    std::string log_;
};

// "パック" and "表" in code page 932: member names as packs store them ("表" ends
// in the byte of '\').
constexpr const char* kPack932 = "\x83\x70\x83\x62\x83\x4E";
constexpr const char* kTable932 = "\x95\x5C";

TEST_F(LfmText, EveryOutputShowsTheWrittenText) {
    struct Case {
        const char* what;
        std::function<void()> raise;
        std::string shown;  // UTF-8
    };
    const std::string member = std::string(kPack932) + "/" + kTable932 + ".kzo";
    const Case cases[] = {
        {"ASCII", [] { lfmWarning("[Test] plain %d", 7); }, "[Test] plain 7"},
        {"a Japanese literal",
         [] { lfmWarning("[L3DPartData::_Load] サポートしていないバージョン(%d)", 14); },
         "[L3DPartData::_Load] サポートしていないバージョン(14)"},
        {"a code page 932 argument",
         [&] { lfmWarning("ファイル \"%s\" を読み込めませんでした。", member.c_str()); },
         "ファイル \"パック/表.kzo\" を読み込めませんでした。"},
        {"characters without a code page 932 form",
         [] { lfmWarning("[Test] caf\u00E9 \u2603 \U0001F600 %s", "x"); }, "[Test] caf? ? ? x"},
        {"runtime text passed as an argument keeps its percent signs",
         [] { lfmWarning("%s", "100%d %s"); }, "100%d %s"},
        {"a fatal error",
         [] { EXPECT_THROW(lfmError("[Test] 致命的(%s)", kPack932), LExceptGame); },
         "[Test] 致命的(パック)"},
        {"a fatal error naming a pack member",
         [&] {
             EXPECT_THROW(
                 lfmErrorPackFile(member.c_str(),
                                  "[l3dLoadTextureImage] カラー画像(%s)を読み込めません", 0),
                 LExceptGame);
         },
         "[l3dLoadTextureImage] カラー画像(パック/表.kzo)を読み込めません"},
        {"a log line", [] { lfmLog(0, "[Test] ログ %s", kTable932); }, "[Test] ログ 表"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string box = apptest::U16(c.shown);
        const bool boxed = std::string(c.what) != "a log line";
        const size_t logStart = Logged().size();
        testing::internal::CaptureStderr();
        c.raise();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.shown + "\n"), std::string::npos) << err;
        EXPECT_EQ(Logged().substr(logStart), c.shown + "\r\n");
        EXPECT_EQ(TakeBoxes(),
                  boxed ? std::vector<std::u16string>{box} : std::vector<std::u16string>{});
        lfmShowDeferredWarnings();
        EXPECT_EQ(TakeBoxes(),
                  boxed ? std::vector<std::u16string>{box} : std::vector<std::u16string>{})
            << "the deferred queue";
    }
}

// A text cut by the format buffer inside a double-byte character ends in a
// replacement, never in a broken sequence.
TEST_F(LfmText, ATextCutInsideACharacterEndsCleanly) {
    const std::string long932 = std::string(kLfmFormatSize - 2, 'a') + kPack932;
    testing::internal::CaptureStderr();
    lfmWarning("%s", long932.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string kept(kLfmFormatSize - 2, 'a');
    const std::string logged = Logged();
    ASSERT_GE(logged.size(), kept.size());
    EXPECT_EQ(logged.substr(0, kept.size()), kept);
    const std::string tail = logged.substr(kept.size());
    EXPECT_TRUE(tail == "\r\n" || tail == "\xEF\xBF\xBD\r\n") << tail;
    const std::vector<std::u16string> boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    const std::u16string boxTail = boxes[0].substr(kept.size());
    EXPECT_TRUE(boxTail.empty() || boxTail == u"\uFFFD");
    EXPECT_NE(err.find(kept), std::string::npos);
}

}  // namespace
