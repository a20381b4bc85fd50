#include "app/loadResource.h"
#include "tests/app/app_test_util.h"

#include "platform/morFile.h"
#include "platform/morPack.h"
#include "tools/formats/mafc.h"

#include <gtest/gtest.h>

#include <string>

namespace {

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new apptest::PlatformEnvironment);

class LoadResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = apptest::Scratch();
        morMessageSetFatal(&apptest::ThrowingHook);
    }
    void TearDown() override {
        morMessageSetFatal(nullptr);
        mor_detail::morPackUnregisterAll();
    }
    void Archive(const std::string& file, const std::string& content) {
        apptest::WriteAll(
            dir_ + "/" + file,
            toolfmt::MafcWrite({{u"which.txt", content}, {apptest::U16(file) + u".txt", "x"}}));
    }
    std::u16string Name(const std::string& base) const { return apptest::U16(dir_ + "/" + base); }
    static std::string Which() {
        morFile* f = morFileOpen(MOR_FILE_MODE_READ, u"which.txt", 0);
        if (!f) return "<none>";
        char buffer[32];
        uint32_t n = 0;
        morFileRead(sizeof(buffer), buffer, f, &n);
        morFileClose(f);
        return std::string(buffer, n);
    }
    std::string dir_;
};

TEST_F(LoadResourceTest, RegistersTheContinuationsUpToTheFirstGap) {
    Archive("res.dat", "res");
    Archive("res0.dat", "res0");
    Archive("res2.dat", "res2");
    apptest::MessageCapture capture;
    EXPECT_TRUE(_loadResource(Name("res").c_str()));
    EXPECT_EQ(mor_detail::morPackCount(), 2u);
    EXPECT_EQ(Which(), "res0");  // the later archive overrides
    EXPECT_EQ(morFileExists(u"res0.dat.txt"), MOR_OK);
    EXPECT_EQ(morFileExists(u"res2.dat.txt"), MOR_ERR_NOT_FOUND);
    const std::u16string base = Name("res");
    EXPECT_EQ(capture.Texts(), (std::vector<std::u16string>{
                                   u"Message: [_loadResource] load resource \"" + base + u".dat\"",
                                   u"Message: [_loadResource] load resource \"" + base + u"0.dat\"",
                               }));
}

TEST_F(LoadResourceTest, AMissingFirstArchiveIsOnlyLogged) {
    Archive("res0.dat", "res0");  // a continuation alone counts for nothing
    apptest::MessageCapture capture;
    EXPECT_FALSE(_loadResource(Name("res").c_str()));
    EXPECT_EQ(mor_detail::morPackCount(), 0u);
    ASSERT_EQ(capture.All().size(), 1u);
    EXPECT_EQ(capture.All()[0].level, MOR_LEVEL_MESSAGE);
    EXPECT_EQ(capture.All()[0].text,
              u"Message: [_loadResource] resource \"" + Name("res") + u".dat\" is not exist.");
}

TEST_F(LoadResourceTest, AnArchiveThatDoesNotRegisterEndsTheGame) {
    struct Case {
        const char* bad;
        uint32_t registeredBefore;
    } cases[] = {{"res.dat", 0}, {"res1.dat", 2}};
    for (const Case& c : cases) {
        mor_detail::morPackUnregisterAll();
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        Archive("res.dat", "res");
        Archive("res0.dat", "res0");
        apptest::WriteAll(dir_ + "/" + c.bad, "MAFC but nothing more");
        apptest::MessageCapture capture;
        EXPECT_THROW(_loadResource(Name("res").c_str()), apptest::Fatal) << c.bad;
        EXPECT_EQ(mor_detail::morPackCount(), c.registeredBefore) << c.bad;
        ASSERT_FALSE(capture.All().empty());
        EXPECT_EQ(capture.All().back().level, MOR_LEVEL_ERROR);
        EXPECT_EQ(capture.All().back().text, u"Error: [_loadResource] リソースファイル\"" +
                                                 apptest::U16(dir_ + "/" + c.bad) +
                                                 u"\"を開けませんでした。");
    }
}

TEST_F(LoadResourceTest, ANameTooLongForItsBufferNamesNoArchive) {
    const std::string longBase = std::string(130, 'r');
    apptest::MessageCapture capture;
    EXPECT_FALSE(_loadResource(apptest::U16(longBase).c_str()));
    ASSERT_EQ(capture.All().size(), 1u);
    EXPECT_EQ(capture.All()[0].text, u"Message: [_loadResource] resource \"" +
                                         apptest::U16(longBase) + u".dat\" is not exist.");
}

}  // namespace
