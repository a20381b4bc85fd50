#include "app/DDataMorva.h"
#include "app/LFmMorva.h"
#include "tests/app/app_test_util.h"

#include "base/DExcept.h"
#include "base/Dmb.h"
#include "base/lfmMessage.h"
#include "base/lfmPack.h"
#include "compat/win32/win32_messagebox.h"
#include "platform/morFile.h"
#include "tools/formats/mafc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using vosk::DFile;

namespace {

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new apptest::PlatformEnvironment);

class LFmMorvaTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = apptest::Scratch();
        vosk::DmbSetCodePage932(true);
        lfmMessageMode.store(LFM_MODE_SHOW);
        boxes_.clear();
        win32SetMessageBoxSink(
            [this](const std::u16string& caption, const std::u16string& text, UINT) {
                boxes_.push_back(caption + u"|" + text);
                return int32_t(IDOK);
            });
        descriptors_ = mor_detail::morFileOpenDescriptorCount();
    }
    void TearDown() override {
        mor_detail::morPackUnregisterAll();
        win32SetMessageBoxSink(nullptr);
        vosk::DmbSetCodePage932(false);
        EXPECT_EQ(mor_detail::morFileOpenDescriptorCount(), descriptors_);
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // The box text of an open that must end the game.
    std::u16string Refused(const std::string& path, int32_t flags) {
        boxes_.clear();
        DFile file;
        LFmMorva morva;
        EXPECT_THROW(morva.OpenData(file, path.c_str(), flags), LExceptGame)
            << path << " flags " << flags;
        EXPECT_FALSE(file.IsOpen());
        return boxes_.size() == 1
                   ? boxes_[0]
                   : u"<" + std::u16string(boxes_.size() == 0 ? u"none" : u"many") + u">";
    }

    static std::string ReadFile(DFile& file) {
        std::string out;
        char chunk[64];
        int32_t n;
        while ((n = file.Read(chunk, sizeof(chunk))) > 0) out.append(chunk, static_cast<size_t>(n));
        return out;
    }

    std::string dir_;
    std::vector<std::u16string> boxes_;
    uint32_t descriptors_ = 0;
};

TEST_F(LFmMorvaTest, ExactlyOneOfAlwaysAndNewIsRefusedWithItsText) {
    apptest::WriteAll(Path("f.bin"), "data");
    const std::u16string always = u"Code:VZ|[LFmMorva::OpenData] 未サポート(ALWAYS)";
    const std::u16string fresh = u"Code:VZ|[LFmMorva::OpenData] 未サポート(NEW)";
    struct Case {
        int32_t flags;
        const std::u16string* text;
    } cases[] = {
        {DFile::kOpenRead | DFile::kOpenAlways, &always},
        {DFile::kOpenWrite | DFile::kOpenAlways, &always},
        {DFile::kOpenAlways, &always},
        {DFile::kOpenRead | DFile::kOpenNew, &fresh},
        {DFile::kOpenWrite | DFile::kOpenNew, &fresh},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Refused(Path("f.bin"), c.flags), *c.text) << "flags " << c.flags;
}

TEST_F(LFmMorvaTest, AMissingFileIsAnErrorNamingThePath) {
    const std::string missing = Path("nothing.bin");
    EXPECT_EQ(Refused(missing, DFile::kOpenRead),
              u"Code:VZ|ファイル \"" + apptest::U16(missing) + u"\" を開けませんでした。");
    // Writing without creating needs an existing file too.
    EXPECT_EQ(Refused(missing, DFile::kOpenWrite),
              u"Code:VZ|ファイル \"" + apptest::U16(missing) + u"\" を開けませんでした。");
}

TEST_F(LFmMorvaTest, ReadsFromThePacksBeforeTheDisk) {
    apptest::WriteAll(Path("res.dat"), toolfmt::MafcWrite({{u"model/a.kzo", "from the pack"}}));
    ASSERT_EQ(morFileRegisterPack(apptest::U16(Path("res.dat")).c_str()), MOR_OK);
    LFmMorva morva;
    DFile file;
    morva.OpenData(file, "model\\A.kzo", DFile::kOpenRead);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_STREQ(file.GetName(), "model\\A.kzo");
    EXPECT_EQ(file.GetSize(), 13);
    EXPECT_EQ(ReadFile(file), "from the pack");
    EXPECT_TRUE(morva.IsExist("model/a.kzo"));
    EXPECT_TRUE(morva.IsExist("MODEL\\a.KZO"));
    EXPECT_FALSE(morva.IsExist("model/b.kzo"));
}

TEST_F(LFmMorvaTest, BackslashesNameTheSameFileOnDisk) {
    std::filesystem::create_directories(Path("sub"));
    apptest::WriteAll(Path("sub/file.txt"), "on disk");
    std::string backslashed = Path("sub/file.txt");
    for (char& c : backslashed)
        if (c == '/') c = '\\';
    LFmMorva morva;
    EXPECT_TRUE(morva.IsExist(backslashed.c_str()));
    DFile file;
    morva.OpenData(file, backslashed.c_str(), DFile::kOpenRead);
    EXPECT_EQ(ReadFile(file), "on disk");
}

// Trail bytes of code page 932 may be '\'; only real separators become '/'.
TEST_F(LFmMorvaTest, DoubleByteNamesConvertWhole) {
    std::filesystem::create_directories(Path("表"));
    apptest::WriteAll(Path("表/ソ.txt"), "cp932");
    // "表" is 95 5C and "ソ" is 83 5C in code page 932.
    const std::string narrow = dir_ + "\\\x95\x5C\\\x83\x5C.txt";
    LFmMorva morva;
    EXPECT_TRUE(morva.IsExist(narrow.c_str()));
    DFile file;
    morva.OpenData(file, narrow.c_str(), DFile::kOpenRead);
    EXPECT_EQ(ReadFile(file), "cp932");
}

TEST_F(LFmMorvaTest, AlwaysAndNewTogetherCreateOrTruncate) {
    const std::string path = Path("out.bin");
    LFmMorva morva;
    for (const char* text : {"a longer first text", "second"}) {
        DFile file;
        morva.OpenData(file, path.c_str(),
                       DFile::kOpenWrite | DFile::kOpenAlways | DFile::kOpenNew);
        ASSERT_TRUE(file.IsOpen());
        EXPECT_EQ(file.Write(text, static_cast<uint32_t>(std::strlen(text))),
                  static_cast<int32_t>(std::strlen(text)));
        file.Close();
        EXPECT_EQ(apptest::ReadAll(path), text);
    }
    // Without the creation bits an existing file is written over from its start.
    DFile file;
    morva.OpenData(file, path.c_str(), DFile::kOpenWrite);
    EXPECT_EQ(file.Write("S", 1), 1);
    file.Close();
    EXPECT_EQ(apptest::ReadAll(path), "Second");
}

TEST_F(LFmMorvaTest, ADestinationThatDoesNotTakeTheStreamFailsAndClosesTheFile) {
    apptest::WriteAll(Path("a.bin"), "a");
    apptest::WriteAll(Path("b.bin"), "b");
    LFmMorva morva;
    DFile file;
    morva.OpenData(file, Path("a.bin").c_str(), DFile::kOpenRead);
    ASSERT_TRUE(file.IsOpen());
    const uint32_t open = mor_detail::morFileOpenDescriptorCount();
    boxes_.clear();
    EXPECT_THROW(morva.OpenData(file, Path("b.bin").c_str(), DFile::kOpenRead), LExceptGame);
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(mor_detail::morFileOpenDescriptorCount(), open);
    EXPECT_EQ(ReadFile(file), "a");  // the file it had is untouched
}

TEST_F(LFmMorvaTest, OverLongNamesNameNothing) {
    const std::string longName(300, 'n');
    LFmMorva morva;
    EXPECT_FALSE(morva.IsExist(longName.c_str()));
    EXPECT_EQ(Refused(longName, DFile::kOpenRead).substr(0, 13), u"Code:VZ|ファイル ");
    std::u16string out;
    EXPECT_TRUE(LFmMorva::_ToPlatformPath(std::string(263, 'n').c_str(), out));
    EXPECT_FALSE(LFmMorva::_ToPlatformPath(std::string(264, 'n').c_str(), out));
}

// Once registered, the lfm functions open through it.
TEST_F(LFmMorvaTest, RoutesTheLfmOpens) {
    apptest::WriteAll(Path("sys.dat"), toolfmt::MafcWrite({{u"sys/renderer.csa", "csa"}}));
    ASSERT_EQ(morFileRegisterPack(apptest::U16(Path("sys.dat")).c_str()), MOR_OK);
    lfmReleasePacks();
    const int32_t pack = lfmRegistPack("");
    vosk::rcptr<LFmMorva> morva;
    morva.New();
    lfmRegistOverride(vosk::rcptr<LFmOverride>(morva));
    EXPECT_TRUE(lfmIsPackDataExist(pack, "sys/renderer.csa"));
    DFile file;
    lfmOpenPackData(pack, file, "sys/renderer.csa");
    EXPECT_EQ(ReadFile(file), "csa");
    file.Close();
    lfmReleasePacks();
}

}  // namespace
