#include "app/runBaseScript.h"
#include "tests/app/app_test_util.h"

#include "base/DExcept.h"
#include "platform/morPack.h"
#include "platform/morPath.h"
#include "tools/formats/mafc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new apptest::PlatformEnvironment);

class BaseScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = apptest::Scratch();
        morPathSetAppDir(nullptr);
        morMessageSetFatal(&apptest::ThrowingHook);
    }
    void TearDown() override {
        morMessageSetFatal(nullptr);
        mor_detail::morPackUnregisterAll();
        morPathSetAppDir(nullptr);
    }
    // A "system" archive holding the compiled "sys/base" of one test script.
    void SystemPackWith(const std::string& variant) {
        const char* bin = std::getenv("ORV_BINARY_DIR");
        ASSERT_NE(bin, nullptr);
        const std::string cnut =
            apptest::ReadAll(std::string(bin) + "/tests/app/scripts/" + variant + "/sys/base.cnut");
        ASSERT_FALSE(cnut.empty()) << variant;
        apptest::WriteAll(dir_ + "/system.dat", toolfmt::MafcWrite({{u"sys/base.cnut", cnut}}));
        ASSERT_EQ(morFileRegisterPack(apptest::U16(dir_ + "/system.dat").c_str()), MOR_OK);
    }
    std::string dir_;
};

TEST_F(BaseScriptTest, SetsTheApplicationSubDirectory) {
    SystemPackWith("good");
    runBaseScript();
    EXPECT_EQ(morPathGetAppDir(), u"from-base-script/");
}

TEST_F(BaseScriptTest, AMissingScriptRunsNothing) {
    apptest::MessageCapture capture;
    runBaseScript();
    EXPECT_EQ(morPathGetAppDir(), u"");
    for (const apptest::Message& m : capture.All())
        EXPECT_GT(m.level, MOR_LEVEL_WARNING) << std::string(m.text.begin(), m.text.end());
}

TEST_F(BaseScriptTest, ADirectoryOutsideTheFoldersIsRefused) {
    SystemPackWith("escape");
    apptest::MessageCapture capture;
    runBaseScript();
    EXPECT_EQ(morPathGetAppDir(), u"");
    bool warned = false;
    for (const apptest::Message& m : capture.All())
        warned = warned || (m.level == MOR_LEVEL_WARNING &&
                            m.text.find(u"../outside") != std::u16string::npos);
    EXPECT_TRUE(warned);
}

// A script error is an error-level message; the script and its list are
// still destroyed on the way out.
TEST_F(BaseScriptTest, AScriptErrorEndsTheGame) {
    SystemPackWith("broken");
    apptest::MessageCapture capture;
    EXPECT_THROW(runBaseScript(), apptest::Fatal);
    EXPECT_EQ(morPathGetAppDir(), u"before-the-error/");
    ASSERT_FALSE(capture.All().empty());
    EXPECT_EQ(capture.All().back().level, MOR_LEVEL_ERROR);
}

TEST(SetAppDir, IsThePlatformsApplicationSubDirectory) {
    setAppDir(u"game/sub");
    EXPECT_EQ(morPathGetAppDir(), u"game/sub/");
    setAppDir(u"");
    EXPECT_EQ(morPathGetAppDir(), u"");
}

}  // namespace
