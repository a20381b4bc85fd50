#include "app/DDataMorva.h"
#include "app/DDataMorvaLog.h"
#include "tests/app/app_test_util.h"

#include "base/DDebug.h"
#include "base/Dmb.h"
#include "platform/morFile.h"
#include "platform/morMessage.h"

#include <gtest/gtest.h>

#include <string>

using vosk::DFile;

namespace {

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new apptest::PlatformEnvironment);

class DDataMorvaTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = apptest::Scratch(); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    morFile* Open(const std::string& name, uint32_t mode, uint32_t flags = 0) {
        return morFileOpen(mode, apptest::U16(Path(name)).c_str(), flags);
    }
    std::string dir_;
};

TEST_F(DDataMorvaTest, SeekMapsTheBaseLibraryOrigins) {
    apptest::WriteAll(Path("ten.bin"), "0123456789");
    morFile* f = Open("ten.bin", MOR_FILE_MODE_READ);
    ASSERT_NE(f, nullptr);
    DDataMorva data(f);
    struct Case {
        int32_t position, whence, expected;
    } cases[] = {
        {3, DFile::kSeekBegin, 3},
        {-2, DFile::kSeekEnd, 8},
        {-5, DFile::kSeekCurrent, 3},  // negative distances are sign-extended
        {2, 0, 5},                     // any other origin counts from the current position
        {1, 3, 6},
        {0, DFile::kSeekEnd, 10},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(data.Seek(c.position, c.whence)) << c.position << " from " << c.whence;
        EXPECT_EQ(data.Tell(), c.expected) << c.position << " from " << c.whence;
    }
    EXPECT_FALSE(data.Seek(11, DFile::kSeekBegin));
    EXPECT_EQ(data.Size(), 10);
    EXPECT_TRUE(data.Seek(7, DFile::kSeekBegin));
    char buffer[8] = {};
    EXPECT_EQ(data.Read(buffer, 8), 3);
    EXPECT_STREQ(buffer, "789");
    EXPECT_EQ(data.Read(buffer, 8), 0);
    EXPECT_EQ(data.Read(buffer, -1), -1);
    EXPECT_EQ(data.Write("x", 1), -1);  // open for reading
}

TEST_F(DDataMorvaTest, WritingCountsBufferedBytesAndReportsEveryResult) {
    morFile* f = Open("out.bin", MOR_FILE_MODE_WRITE, MOR_FILE_CREATE);
    ASSERT_NE(f, nullptr);
    {
        DDataMorva data(f);
        EXPECT_EQ(data.Write("abcdef", 6), 6);
        EXPECT_EQ(data.Tell(), 6);  // still in the write buffer
        EXPECT_EQ(data.Size(), 0);  // the length on disk
        EXPECT_TRUE(data.Flush());
        EXPECT_EQ(data.Size(), 6);
        EXPECT_TRUE(data.Seek(2, DFile::kSeekBegin));
        EXPECT_TRUE(data.Truncate());
        EXPECT_EQ(data.Size(), 2);
        char c;
        EXPECT_EQ(data.Read(&c, 1), -1);  // open for writing
        EXPECT_EQ(data.Write("x", -3), -1);
    }  // closes the platform file
    EXPECT_EQ(apptest::ReadAll(Path("out.bin")), "ab");
}

TEST_F(DDataMorvaTest, BehindADFileItReadsAndWrites) {
    morFile* f = Open("via.bin", MOR_FILE_MODE_WRITE, MOR_FILE_CREATE);
    ASSERT_NE(f, nullptr);
    vosk::rcptr<DDataMorva> data;
    data.New(f);
    DFile file;
    ASSERT_TRUE(file.OpenOverride("via.bin", vosk::rcptr<vosk::DDataOverride>(data)));
    data.Reset();
    EXPECT_EQ(file.Write("hello", 5), 5);
    EXPECT_EQ(file.Tell(), 5);
    file.Close();
    EXPECT_EQ(apptest::ReadAll(Path("via.bin")), "hello");
}

class DDataMorvaLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = apptest::Scratch();
        log_ = dir_ + "/game.log";
        ASSERT_EQ(morLogOpen(log_.c_str()), MOR_OK);
    }
    void TearDown() override {
        morLogClose();
        vosk::DmbSetCodePage932(false);
    }
    std::string Logged() {
        morLogClose();
        const std::string text = apptest::ReadAll(log_);
        return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
    }
    std::string dir_, log_;
};

TEST_F(DDataMorvaLogTest, CutsEachWriteAt768Bytes) {
    DDataMorvaLog stream;
    const std::string text(1000, 'a');
    EXPECT_EQ(stream.Write(text.data(), 1000), 1000);
    EXPECT_EQ(stream.Write("b", 1), 1);
    EXPECT_EQ(Logged(), std::string(768, 'a') + "b");
}

TEST_F(DDataMorvaLogTest, ConvertsCodePage932AndKeepsLineEnds) {
    vosk::DmbSetCodePage932(true);
    morLogSetThreshold(MOR_LEVEL_ERROR);  // the threshold does not apply
    DDataMorvaLog stream;
    const char text[] = "\x83\x8D\x83O\r\n";  // "ログ" CR LF
    EXPECT_EQ(stream.Write(text, 6), 6);
    morLogSetThreshold(MOR_LEVEL_MESSAGE);
    EXPECT_EQ(Logged(), "ログ\r\n");
}

TEST_F(DDataMorvaLogTest, WithoutALogItStillReportsEverythingWritten) {
    morLogClose();
    DDataMorvaLog stream;
    EXPECT_EQ(stream.Write("lost", 4), 4);
    char buffer[4];
    EXPECT_EQ(stream.Read(buffer, 4), 0);
    EXPECT_TRUE(stream.Seek(10, DFile::kSeekBegin));
    EXPECT_EQ(stream.Tell(), 0);
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_TRUE(stream.Truncate());
    EXPECT_TRUE(stream.Flush());
}

// The game's route: DDebug writes into a view of the log stream.
TEST_F(DDataMorvaLogTest, TheNarrowLogReachesThePlatformLog) {
    vosk::DFile& file = AppLogFile();
    ASSERT_TRUE(
        file.OpenOverride(nullptr, vosk::rcptr<vosk::DDataOverride>::Unowned(&AppLogStream())));
    EXPECT_STREQ(file.GetName(), "(override)");
    ASSERT_TRUE(vosk::DDebug::Open(file));
    vosk::DDebug::SetEnabled(true);
    vosk::DDebug::Write("narrow line\n");
    vosk::DDebug::SetEnabled(false);
    vosk::DDebug::Close();
    file.Close();
    EXPECT_EQ(Logged(), "narrow line\r\n");
}

}  // namespace
