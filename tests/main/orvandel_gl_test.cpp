// The program as a whole: the built executable and packs copied into a game
// folder of their own, run with the settings folders in a scratch directory.

#include "tools/formats/mafc.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class Orvandel : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bin = std::getenv("ORV_BINARY_DIR");
        ASSERT_NE(bin, nullptr);
        built_ = fs::path(bin) / "main";
        ASSERT_TRUE(fs::exists(built_ / "orvandel"));
        const char* tmp = std::getenv("TMPDIR");
        root_ = fs::path(tmp && *tmp ? tmp : "/tmp") /
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root_);
        game_ = root_ / "game";
        fs::create_directories(game_);
        fs::create_directories(root_ / "data");
        fs::create_directories(root_ / "config");
        fs::copy_file(built_ / "orvandel", game_ / "orvandel");
    }

    void CopySystemPack() {
        ASSERT_TRUE(fs::exists(built_ / "system.dat"));
        fs::copy_file(built_ / "system.dat", game_ / "system.dat");
    }

    // Runs the copy; the exit code, or -1 when it did not exit normally.
    int Run(const std::string& arguments = "") {
        const std::string command =
            "env XDG_DATA_HOME='" + (root_ / "data").string() + "' XDG_CONFIG_HOME='" +
            (root_ / "config").string() + "' ORV_MSGBOX_SINK='" + (root_ / "boxes.txt").string() +
            "' '" + (game_ / "orvandel").string() + "' " + arguments + " >'" +
            (root_ / "out.txt").string() + "' 2>'" + (root_ / "err.txt").string() + "'";
        const int status = std::system(command.c_str());
        if (status == -1 || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }

    std::string Stderr() const { return ReadAll(root_ / "err.txt"); }
    std::string Boxes() const { return ReadAll(root_ / "boxes.txt"); }

    fs::path built_, root_, game_;
};

TEST_F(Orvandel, StartsOnTheDemoFolderAndEndsWithZero) {
    CopySystemPack();
    ASSERT_EQ(Run("--some argument"), 0) << Stderr();
    // "sys/base" ran: the settings folders and the log are under its sub-directory.
    const fs::path log = root_ / "data" / "orvandel-demo" / "orvandel.log";
    ASSERT_TRUE(fs::exists(log)) << Stderr();
    const std::string text = ReadAll(log);
    EXPECT_EQ(text.find("[Err]"), std::string::npos);
    // The log says the game started and how it ended.
    const size_t started = text.find("Message: [AppInit] the game started");
    const size_t ended = text.find("Message: [AppMain] the game ended (exit code 0)");
    EXPECT_NE(started, std::string::npos) << text;
    EXPECT_NE(ended, std::string::npos) << text;
    EXPECT_LT(started, ended) << text;
    EXPECT_TRUE(fs::is_directory(root_ / "config" / "orvandel-demo"));
    EXPECT_FALSE(fs::exists(root_ / "data" / "orvandel.log"));
    EXPECT_EQ(Boxes(), "");
    EXPECT_NE(Stderr().find("load resource \"system.dat\""), std::string::npos) << Stderr();
}

TEST_F(Orvandel, WithoutTheSystemPackEndsWithOneAndSaysSoInTheLog) {
    ASSERT_EQ(Run(), 1);
    EXPECT_NE(Stderr().find("Message: [_loadResource] resource \"system.dat\" is not exist."),
              std::string::npos)
        << Stderr();
    // No start-up script named a sub-directory, so the log is at the top.
    const fs::path log = root_ / "data" / "orvandel.log";
    ASSERT_TRUE(fs::exists(log));
    const std::string text = ReadAll(log);
    EXPECT_NE(
        text.find("[Err] Error: [AppInit] リソースファイル\"system.dat\"を開けませんでした。\r\n"),
        std::string::npos)
        << text;
    EXPECT_NE(Boxes().find("リソースファイル\"system.dat\"を開けませんでした。"), std::string::npos)
        << Boxes();
}

TEST_F(Orvandel, ADamagedSystemPackEndsWithOneBeforeAnyLogExists) {
    WriteAll(game_ / "system.dat", "not an archive");
    ASSERT_EQ(Run(), 1);
    EXPECT_NE(
        Stderr().find("Error: [_loadResource] リソースファイル\"system.dat\"を開けませんでした。"),
        std::string::npos)
        << Stderr();
    EXPECT_FALSE(fs::exists(root_ / "data" / "orvandel.log"));
}

TEST_F(Orvandel, ASystemPackWithoutTheStartUpScriptStillStarts) {
    WriteAll(game_ / "system.dat", toolfmt::MafcWrite({{u"sys/other.cnut", "x"}}));
    ASSERT_EQ(Run(), 0) << Stderr();
    EXPECT_TRUE(fs::exists(root_ / "data" / "orvandel.log"));
}

// A start-up script that fails ends the program before the log is opened.
TEST_F(Orvandel, AFailingStartUpScriptEndsWithOne) {
    const std::string cnut =
        ReadAll(fs::path(std::getenv("ORV_BINARY_DIR")) / "tests/app/scripts/broken/sys/base.cnut");
    ASSERT_FALSE(cnut.empty());
    WriteAll(game_ / "system.dat", toolfmt::MafcWrite({{u"sys/base.cnut", cnut}}));
    ASSERT_EQ(Run(), 1);
    EXPECT_NE(Stderr().find("Script Error"), std::string::npos) << Stderr();
    EXPECT_FALSE(fs::exists(root_ / "data" / "before-the-error" / "orvandel.log"));
}

}  // namespace
