#include "platform/morMessage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "compat/win32/win32_messagebox.h"
#include "compat/win32/win32_report.h"

namespace {

struct Captured {
    int32_t level;
    std::u16string text;
};

std::mutex g_mutex;
std::vector<Captured> g_outputs;
std::vector<int32_t> g_fatals;
std::vector<uint32_t> g_fatalThreads;

struct Box {
    std::u16string caption, text;
    UINT type;
};
std::vector<Box> g_boxes;

void captureOutput(int32_t level, const char16_t* text) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_outputs.push_back({level, text});
}

void recordFatal(int32_t level) {
    // The hook runs after the message lock has been released.
    bool lockFree = false;
    std::thread([&] {
        lockFree = morLockTryEnter(morMessageGetLock()) == MOR_OK;
        if (lockFree) morLockLeave(morMessageGetLock());
    }).join();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_fatals.push_back(lockFree ? level : -100);
    g_fatalThreads.push_back(morThreadCurrentId());
}

std::string tempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + name;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class MorMessageTest : public testing::Test {
protected:
    void SetUp() override {
        _morThreadInit();
        mor_detail::morMessageInit();
        morMessageSetFatal(&recordFatal);
        morLogClose();
        morLogSetThreshold(MOR_LEVEL_MESSAGE);
        morLogSetFlush(false);
        std::lock_guard<std::mutex> lock(g_mutex);
        g_outputs.clear();
        g_fatals.clear();
        g_fatalThreads.clear();
        g_boxes.clear();
        win32SetMessageBoxSink(
            [](const std::u16string& caption, const std::u16string& text, UINT type) {
                std::lock_guard<std::mutex> lock(g_mutex);
                g_boxes.push_back({caption, text, type});
                return int32_t(IDOK);
            });
    }
    void TearDown() override {
        morLogClose();
        win32SetMessageBoxSink(nullptr);
        morMessageSetOutput(nullptr);
        morMessageSetFatal(nullptr);
        mor_detail::morMessageTerm();
    }
};

// ---- the message function ----

TEST_F(MorMessageTest, PrintFormatsHandsTheTextToTheOutputAndThenCallsTheHook) {
    morMessageSetOutput(&captureOutput);
    morMessagePrint(MOR_LEVEL_WARNING, u"Warning: [%s] %d files, %ls", "load", 3, u"\u65e5\u672c");
    morMessageOutput(MOR_LEVEL_DEBUG, u"ready text");
    ASSERT_EQ(g_outputs.size(), 2u);
    EXPECT_EQ(g_outputs[0].level, MOR_LEVEL_WARNING);
    EXPECT_EQ(g_outputs[0].text, u"Warning: [load] 3 files, \u65e5\u672c");
    EXPECT_EQ(g_outputs[1].text, u"ready text");
    EXPECT_EQ(g_fatals, (std::vector<int32_t>{MOR_LEVEL_WARNING, MOR_LEVEL_DEBUG}));
}

TEST_F(MorMessageTest, TextsBeyond1024UnitsBecomeEmptyButStillReachOutputAndHook) {
    morMessageSetOutput(&captureOutput);
    const std::u16string fits(1024, u'x'), tooLong(1025, u'x');
    morMessagePrint(MOR_LEVEL_MESSAGE, u"%ls", fits.c_str());
    morMessagePrint(MOR_LEVEL_ERROR, u"%ls", tooLong.c_str());
    ASSERT_EQ(g_outputs.size(), 2u);
    EXPECT_EQ(g_outputs[0].text, fits);
    EXPECT_EQ(g_outputs[1].text, u"");
    EXPECT_EQ(g_fatals, (std::vector<int32_t>{MOR_LEVEL_MESSAGE, MOR_LEVEL_ERROR}));
}

TEST_F(MorMessageTest, SettingNullRestoresTheDefaults) {
    morMessageSetOutput(&captureOutput);
    EXPECT_EQ(morMessageGetOutput(), &captureOutput);
    morMessageSetOutput(nullptr);
    EXPECT_EQ(morMessageGetOutput(), &_morMessageOutputDefault);
    morMessageSetFatal(nullptr);
    EXPECT_EQ(morMessageGetFatal(), &_morMessageFatalDefault);
}

TEST_F(MorMessageTest, AnOutputThatPrintsDoesNotDeadlock) {
    static int depth;
    depth = 0;
    morMessageSetOutput([](int32_t level, const char16_t* text) {
        if (depth++ == 0) morMessagePrint(level, u"inner %ls", text);
        captureOutput(level, text);
    });
    morMessagePrint(MOR_LEVEL_MESSAGE, u"outer");
    ASSERT_EQ(g_outputs.size(), 2u);
    EXPECT_EQ(g_outputs[0].text, u"inner outer");
    EXPECT_EQ(g_outputs[1].text, u"outer");
}

TEST_F(MorMessageTest, Win32ReportsArriveAsMessages) {
    morMessageSetOutput(&captureOutput);
    win32Report(MOR_LEVEL_WARNING, u"Warning: [CreateThread] %d stays literal");
    ASSERT_EQ(g_outputs.size(), 1u);
    EXPECT_EQ(g_outputs[0].level, MOR_LEVEL_WARNING);
    EXPECT_EQ(g_outputs[0].text, u"Warning: [CreateThread] %d stays literal");
    mor_detail::morMessageTerm();
    EXPECT_NE(win32GetReportHook(), nullptr);
    testing::internal::CaptureStderr();
    win32Report(MOR_LEVEL_WARNING, u"after term");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("after term"), std::string::npos);
    EXPECT_EQ(g_outputs.size(), 1u);
}

// ---- level 0 away from the main thread ----

TEST_F(MorMessageTest, Level0OnAPlatformThreadEndsThatThreadAndDefersTheHook) {
    morMessageSetOutput(&captureOutput);
    static std::atomic<bool> continued;
    continued = false;
    HANDLE handle;
    ASSERT_EQ(morThreadCreate(
                  &handle,
                  [](void*) -> uint32_t {
                      morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] lost", "worker");
                      continued = true;
                      return 0;
                  },
                  nullptr, 2, 0),
              MOR_OK);
    EXPECT_EQ(morThreadJoin(handle), MOR_THREAD_EXIT_FATAL);
    EXPECT_FALSE(continued.load());
    ASSERT_EQ(g_outputs.size(), 1u);
    EXPECT_EQ(g_outputs[0].text, u"Error: [worker] lost");
    EXPECT_TRUE(g_fatals.empty());
    EXPECT_TRUE(morMessageFatalPending());
    // Only the main thread runs the deferred hook, and only once.
    std::thread([] { morMessageCheckFatal(); }).join();
    EXPECT_TRUE(g_fatals.empty());
    morMessageCheckFatal();
    morMessageCheckFatal();
    EXPECT_EQ(g_fatals, std::vector<int32_t>{MOR_LEVEL_ERROR});
    EXPECT_EQ(g_fatalThreads, std::vector<uint32_t>{morThreadCurrentId()});
    EXPECT_FALSE(morMessageFatalPending());
}

TEST_F(MorMessageTest, Level0OnAForeignThreadReturnsAndDefersTheHook) {
    morMessageSetOutput(&captureOutput);
    bool returned = false;
    std::thread([&] {
        morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] foreign", "audio");
        returned = true;
    }).join();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(g_fatals.empty());
    EXPECT_TRUE(morMessageFatalPending());
    morMessageCheckFatal();
    EXPECT_EQ(g_fatals, std::vector<int32_t>{MOR_LEVEL_ERROR});
}

TEST_F(MorMessageTest, OtherLevelsOnOtherThreadsRunTheHookThere) {
    morMessageSetOutput(&captureOutput);
    uint32_t id = 0;
    std::thread([&] {
        id = morThreadCurrentId();
        morMessagePrint(MOR_LEVEL_WARNING, u"w");
    }).join();
    EXPECT_EQ(g_fatals, std::vector<int32_t>{MOR_LEVEL_WARNING});
    EXPECT_EQ(g_fatalThreads, std::vector<uint32_t>{id});
    EXPECT_FALSE(morMessageFatalPending());
}

// ---- the log output ----

class MorLogTest : public MorMessageTest {
protected:
    void SetUp() override {
        MorMessageTest::SetUp();
        path_ = tempPath("mor_log_test.log");
        ASSERT_EQ(morLogOpen(path_.c_str()), MOR_OK);
        morMessageSetOutput(&_morMswMessageOutput);
    }
    std::string log() {
        _morLogFlush();
        return readFile(path_);
    }
    std::string path_;
};

TEST_F(MorLogTest, LinesCarryPrefixesAndFollowTheThreshold) {
    struct Case {
        int32_t threshold;
        int32_t level;
        std::string line;  // empty: not logged
        bool box;
    } cases[] = {
        {2, 0, "[Err] text 0\r\n", true},
        {2, 1, "[Warn] text 1\r\n", true},
        {2, 2, "[Mes] text 2\r\n", false},
        {2, 3, "", false},
        {2, 4, "", false},
        {4, 3, "[Info] text 3\r\n", false},
        {4, 4, "[Debug] text 4\r\n", false},
        {4, 5, "", false},
        {5, 5, "text 5\r\n", false},
        {0, 1, "", true},  // boxes regardless of the threshold
        {-1, 0, "", true},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(morLogOpen(path_.c_str()), MOR_OK);
        morLogSetThreshold(c.threshold);
        g_boxes.clear();
        morMessagePrint(c.level, u"text %d", c.level);
        const std::string expected = c.line.empty() ? "" : "\xEF\xBB\xBF" + c.line;
        EXPECT_EQ(log(), expected) << "threshold " << c.threshold << " level " << c.level;
        ASSERT_EQ(g_boxes.size(), c.box ? 1u : 0u)
            << "threshold " << c.threshold << " level " << c.level;
        if (c.box) {
            EXPECT_EQ(g_boxes[0].caption, std::u16string(morMessagePrefix(c.level)));
            EXPECT_EQ(g_boxes[0].text, u"text " + std::u16string(1, char16_t(u'0' + c.level)));
            EXPECT_EQ(g_boxes[0].type, MB_OK);
        }
    }
    // The hook ran for every message, whatever was logged.
    EXPECT_EQ(g_fatals.size(), std::size(cases));
}

TEST_F(MorLogTest, TextIsUtf8WithOneByteOrderMarkAndCrlfLineEnds) {
    morMessagePrint(MOR_LEVEL_MESSAGE, u"a\nb\rc\r\nd\n\re");
    morMessagePrint(MOR_LEVEL_MESSAGE, u"\u65e5\U0001F600 %ls",
                    std::u16string{char16_t(0xD800), u'!'});
    morMessagePrint(MOR_LEVEL_MESSAGE, u"Error: Can't set up a base language.\n");
    EXPECT_EQ(log(),
              "\xEF\xBB\xBF"
              "[Mes] a\r\nb\r\nc\r\nd\r\ne\r\n"
              "[Mes] \xE6\x97\xA5\xF0\x9F\x98\x80 \xEF\xBF\xBD!\r\n"
              "[Mes] Error: Can't set up a base language.\r\n\r\n");
}

TEST_F(MorLogTest, TheApplicationsOwnLinesShareTheFile) {
    EXPECT_EQ(morLogWriteText(u"own line\nsecond", MOR_STRING_ALL), MOR_OK);
    EXPECT_EQ(morLogWriteText(u"abcdef", 3), MOR_OK);
    morMessagePrint(MOR_LEVEL_MESSAGE, u"x");
    EXPECT_EQ(log(), "\xEF\xBB\xBFown line\r\nsecondabc[Mes] x\r\n");
    morLogClose();
    EXPECT_EQ(morLogWriteText(u"closed", 6), MOR_ERR_IO);
}

TEST_F(MorLogTest, FlushFlagWritesEachLineOutAtOnce) {
    morLogSetFlush(true);
    morMessagePrint(MOR_LEVEL_MESSAGE, u"one");
    EXPECT_EQ(readFile(path_), "\xEF\xBB\xBF[Mes] one\r\n");
    morLogSetFlush(false);
    morMessagePrint(MOR_LEVEL_MESSAGE, u"two");
    morLogClose();  // closing writes the buffer out
    EXPECT_EQ(readFile(path_), "\xEF\xBB\xBF[Mes] one\r\n[Mes] two\r\n");
}

TEST_F(MorLogTest, ReopeningTruncatesAndLongLogsSurviveTheBuffer) {
    for (int i = 0; i < 200; ++i)
        morMessagePrint(MOR_LEVEL_MESSAGE, u"line %03d with some padding text", i);
    std::string content = log();
    EXPECT_EQ(content.size(),
              3u + 200u * std::string("[Mes] line 000 with some padding text\r\n").size());
    EXPECT_NE(content.find("[Mes] line 199 with some padding text\r\n"), std::string::npos);
    ASSERT_EQ(morLogOpen(path_.c_str()), MOR_OK);
    EXPECT_EQ(log(), "");
    EXPECT_EQ(morLogOpen("/nonexistent-dir/x.log"), MOR_ERR_IO);
    EXPECT_FALSE(morLogIsOpen());
}

TEST_F(MorLogTest, LinesOfDifferentThreadsNeverInterleave) {
    constexpr int kThreads = 4, kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                morMessagePrint(MOR_LEVEL_MESSAGE, u"thread %d line %d end", t, i);
        });
    }
    for (auto& th : threads) th.join();
    std::string content = log();
    ASSERT_EQ(content.compare(0, 3, "\xEF\xBB\xBF"), 0);
    std::istringstream lines(content.substr(3));
    std::string line;
    std::vector<int> next(kThreads, 0);
    int count = 0;
    while (std::getline(lines, line, '\n')) {
        int t = -1, i = -1;
        char tail[8] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "[Mes] thread %d line %d %3s", &t, &i, tail), 3)
            << line;
        ASSERT_EQ(std::string(tail), "end");
        ASSERT_EQ(line.back(), '\r');
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(i, next[t]++);  // each thread's lines in its own order
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(MorLogTest, BoxesUseTheOwnerWindow) {
    HWND__ window;
    morMessageSetBoxOwner(&window);
    EXPECT_EQ(morMessageGetBoxOwner(), &window);
    morMessagePrint(MOR_LEVEL_WARNING, u"boxed");
    morMessageSetBoxOwner(nullptr);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].caption, u"[Warn] ");
}

TEST(MorLogLevel, WordsAreMatchedIgnoringCase) {
    struct Case {
        const char16_t* word;
        int32_t level;
    } cases[] = {{u"error", 0},  {u"Warning", 1}, {u"MESSAGE", 2}, {u"Information", 3},
                 {u"debug", 4},  {u"verbose", 2}, {u"", 2},        {u"info", 2},
                 {u"errors", 2}, {nullptr, 2}};
    for (const Case& c : cases) EXPECT_EQ(morLogLevelFromWord(c.word, 2), c.level);
}

TEST(MorMessagePrefix, FiveLevelsAndNothingElse) {
    EXPECT_EQ(std::u16string(morMessagePrefix(0)), u"[Err] ");
    EXPECT_EQ(std::u16string(morMessagePrefix(1)), u"[Warn] ");
    EXPECT_EQ(std::u16string(morMessagePrefix(2)), u"[Mes] ");
    EXPECT_EQ(std::u16string(morMessagePrefix(3)), u"[Info] ");
    EXPECT_EQ(std::u16string(morMessagePrefix(4)), u"[Debug] ");
    EXPECT_EQ(std::u16string(morMessagePrefix(5)), u"");
    EXPECT_EQ(std::u16string(morMessagePrefix(-1)), u"");
}

// ---- the defaults, before the log output is installed ----

TEST(MorMessageDefaultDeathTest, Level0EndsTheProcessWithCode1) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            mor_detail::morMessageInit();
            morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] boom", "main");
        },
        testing::ExitedWithCode(1), "Error: \\[main\\] boom");
}

TEST(MorMessageDefault, OtherLevelsGoToStandardErrorAndReturn) {
    mor_detail::morMessageInit();
    testing::internal::CaptureStderr();
    morMessagePrint(MOR_LEVEL_WARNING, u"Warning: [%s] \u65e5", "x");
    morMessagePrint(7, u"odd level");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: [x] \xE6\x97\xA5\nodd level\n");
}

TEST(MorMessageDefaultDeathTest, OutOfMemoryAbortsWhenTheHookReturns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            mor_detail::morMessageInit();
            morMessageSetFatal([](int32_t) {});
            mor_detail::morOutOfMemory();
        },
        "Error: Out of memory\\.");
}

}  // namespace
