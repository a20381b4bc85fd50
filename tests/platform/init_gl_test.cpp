#include "platform/morInit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "compat/win32/win32_messagebox.h"
#include "file_test_util.h"
#include "platform/morFile.h"
#include "platform/morMessage.h"
#include "platform/morPack.h"
#include "platform/morPath.h"
#include "tools/formats/mafc.h"

namespace {

using filetest::fileExists;
using filetest::readFile;
using filetest::u16;
using filetest::writeFile;

struct StartupFailure {};

void throwingHook(int32_t level) {
    if (level == MOR_LEVEL_ERROR) throw StartupFailure{};
}

int g_fatalCalls = 0;
void countingHook(int32_t level) {
    if (level == MOR_LEVEL_ERROR) ++g_fatalCalls;
}

class MorInitTest : public testing::Test {
protected:
    void SetUp() override {
        root_ = filetest::scratch(testing::UnitTest::GetInstance()->current_test_info()->name());
        setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        win32SetMessageBoxSink(
            [](const std::u16string&, const std::u16string&, UINT) { return int32_t(IDOK); });
        morLogSetThreshold(MOR_LEVEL_MESSAGE);
        morLogSetFlush(false);
    }
    void TearDown() override {
        morMswTerm();
        morTerm();
        win32SetMessageBoxSink(nullptr);
        EXPECT_FALSE(morInitDone());
        EXPECT_FALSE(morMswInitDone());
    }
    std::string exeName() const { return morUtf8From(morPathGetExecutableName()); }
    std::string root_;
};

TEST_F(MorInitTest, StopsBeforeStartingDoNothing) {
    ASSERT_FALSE(morInitDone());
    morTerm();
    morMswTerm();
    EXPECT_FALSE(morInitDone());
    EXPECT_EQ(morFileOpen(MOR_FILE_MODE_READ, u"anything", 0), nullptr);  // no file layer yet
    morInit();
    EXPECT_TRUE(morInitDone());
    morTerm();
    morTerm();
    EXPECT_FALSE(morInitDone());
}

TEST_F(MorInitTest, ASecondStartDoesNothing) {
    morInit();
    writeFile(root_ + "/p.dat", toolfmt::MafcWrite({{u"entry", "data"}}));
    ASSERT_EQ(morFileRegisterPack(u16(root_ + "/p.dat").c_str()), MOR_OK);
    morInit();  // the file layer keeps its packs
    EXPECT_EQ(mor_detail::morPackCount(), 1u);
    EXPECT_EQ(morFileExists(u"entry"), MOR_OK);

    morMswInit();
    morMessagePrint(MOR_LEVEL_MESSAGE, u"Message: [%s] first", "test");
    morMswInit();  // the log is not opened (and truncated) again
    morMessagePrint(MOR_LEVEL_MESSAGE, u"Message: [%s] second", "test");
    morMswTerm();
    const std::string log = readFile(root_ + "/data/" + exeName() + ".log");
    EXPECT_EQ(log, "\xEF\xBB\xBF[Mes] Message: [test] first\r\n[Mes] Message: [test] second\r\n");
    morMswTerm();
    morTerm();
    EXPECT_EQ(mor_detail::morPackCount(), 0u);
    EXPECT_EQ(morFileExists(u"entry"), MOR_ERR_NOT_FOUND);
}

TEST_F(MorInitTest, TheDebugSectionSetsUpTheLog) {
    struct Case {
        const char* name;
        const char* ini;  // null: no INI file
        int32_t threshold;
        bool log;
        bool flush;
    } cases[] = {
        {"no INI file", nullptr, 2, true, false},
        {"level word", "[debug]\r\nlevel=Information\r\n", 3, true, false},
        {"unknown level word", "[debug]\nlevel = verbose\n", 2, true, false},
        {"section and key in any case", "[DEBUG]\nLEVEL=debug\n", 4, true, false},
        {"file off", "[debug]\nfile=0\nfileFlush=1\n", 2, false, false},
        {"flush", "[debug]\nlevel=warning\nfile=1\nfileFlush=1\n", 1, true, true},
        {"another section", "[other]\nlevel=debug\nfile=0\n", 2, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = root_ + "/data/Maker/Game";
        const std::string config = root_ + "/config/Maker/Game";
        ASSERT_EQ(std::system(("rm -rf '" + root_ + "/data' '" + root_ + "/config'").c_str()), 0);
        morLogSetThreshold(MOR_LEVEL_MESSAGE);
        morLogSetFlush(false);
        morInit();
        ASSERT_EQ(morPathSetAppDir(u"Maker/Game"), MOR_OK);
        if (c.ini) {
            ASSERT_EQ(morFileCreateDirectory(u"//<localappdata>/"), MOR_OK);
            writeFile(data + "/" + exeName() + ".ini", c.ini);
        }
        morMswInit();
        EXPECT_TRUE(fileExists(data));
        EXPECT_TRUE(fileExists(config));
        EXPECT_EQ(morLogGetThreshold(), c.threshold);
        EXPECT_EQ(morLogIsOpen(), c.log);
        const std::string logPath = data + "/" + exeName() + ".log";
        EXPECT_EQ(fileExists(logPath), c.log);
        morMessagePrint(std::min(c.threshold, MOR_LEVEL_MESSAGE), u"Message: [%s] hello", "t");
        if (c.flush) {
            EXPECT_NE(readFile(logPath).find("hello\r\n"), std::string::npos);  // written at once
        }
        EXPECT_EQ(morMessageGetOutput(), &_morMswMessageOutput);
        EXPECT_NE(morMswGetDirect3D(), nullptr);     // offscreen video: the layer starts
        EXPECT_NE(morMswGetDirectInput(), nullptr);  // the input layer starts
        morMswTerm();
        EXPECT_EQ(morMessageGetOutput(), &_morMessageOutputDefault);
        EXPECT_FALSE(morLogIsOpen());
        if (c.log) {
            EXPECT_EQ(readFile(logPath).substr(0, 3), "\xEF\xBB\xBF");
        }
        morTerm();
    }
}

TEST_F(MorInitTest, TheApplicationFilesFollowTheExecutableName) {
    morInit();
    ASSERT_EQ(morPathSetAppDir(u"Game/"), MOR_OK);
    char16_t out[512];
    const std::u16string name = morPathGetExecutableName();
    uint32_t n = morMswMakeAppFilePath(out, 512, u"prm");
    EXPECT_EQ(n, morStringLength(out));
    EXPECT_EQ(std::u16string(out), u"//<localappdata>/" + name + u".prm");
    n = _morMswGetIniPath(out, 512);
    EXPECT_EQ(n, morStringLength(out));
    EXPECT_EQ(std::u16string(out), u16(root_) + u"/data/Game/" + name + u".ini");
    char16_t small[10];
    EXPECT_EQ(morMswMakeAppFilePath(small, 10, u"log"), 17 + name.size() + 4);
    EXPECT_EQ(std::u16string(small), u"//<locala");
}

// A fatal message in the middle of the start-up leaves a state that the stop
// functions tear down without touching what never started.
TEST_F(MorInitTest, AStartUpCutShortIsTornDownSafely) {
    writeFile(root_ + "/blocker", "a file where a folder should be");
    setenv("XDG_DATA_HOME", (root_ + "/blocker/data").c_str(), 1);
    morInit();
    morMessageSetFatal(&throwingHook);
    EXPECT_THROW(morMswInit(), StartupFailure);
    EXPECT_TRUE(morMswInitDone());
    EXPECT_EQ(morMessageGetOutput(), &_morMessageOutputDefault);  // never switched
    EXPECT_FALSE(morLogIsOpen());
    morMswTerm();
    EXPECT_FALSE(morMswInitDone());
    EXPECT_EQ(morMessageGetOutput(), &_morMessageOutputDefault);

    // A hook that returns: the start-up stops there as well.
    g_fatalCalls = 0;
    morMessageSetFatal(&countingHook);
    morMswInit();
    EXPECT_EQ(g_fatalCalls, 1);
    EXPECT_FALSE(morLogIsOpen());
    morMswTerm();
    morTerm();

    // Once the folders can be made, the same process starts normally.
    setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    morInit();
    morMswInit();
    EXPECT_TRUE(morLogIsOpen());
}

}  // namespace
