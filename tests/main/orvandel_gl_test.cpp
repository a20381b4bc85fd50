// The program as a whole: the built executable and packs copied into a game
// folder of their own, run with the settings folders in a scratch directory.

#include "tools/formats/kzo.h"
#include "tools/formats/mafc.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A parameter file: the integers, then one string (its UTF-16 units as big-endian bytes) when
// `text` is not empty, else none.
std::string Parameters(const std::vector<int32_t>& ints, const std::string& text) {
    std::string out;
    const auto u32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char(uint8_t(v >> shift)));
    };
    u32(uint32_t(ints.size()));
    for (int32_t v : ints) u32(uint32_t(v));
    u32(text.empty() ? 0 : 1);
    if (!text.empty()) {
        u32(uint32_t(text.size() / 2));
        out += text;
    }
    return out;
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
        CopyVersion();
    }
    void CopyVersion() { fs::copy_file(built_ / "ver", game_ / "ver"); }

    // The settings file of the given application sub-directory ("" for none):
    // a headless run of `frames` frames, with screenshots when a prefix is given.
    void WriteSettings(const std::string& appDir, int frames, const std::string& capture = "",
                       int span = 0) {
        const fs::path dir = appDir.empty() ? root_ / "data" : root_ / "data" / appDir;
        fs::create_directories(dir);
        std::string ini = "[debug]\nheadless=true\nframes=" + std::to_string(frames) + "\n";
        if (!capture.empty())
            ini += "capture=" + capture + "\ncaptureSpan=" + std::to_string(span) + "\n";
        WriteAll(dir / "orvandel.ini", ini);
    }

    // Runs the copy; the exit code, or -1 when it did not exit normally.
    int Run(const std::string& arguments = "", const std::string& environment = "") {
        const std::string command =
            "env " + environment + " XDG_DATA_HOME='" + (root_ / "data").string() +
            "' XDG_CONFIG_HOME='" + (root_ / "config").string() + "' ORV_MSGBOX_SINK='" +
            (root_ / "boxes.txt").string() + "' '" + (game_ / "orvandel").string() + "' " +
            arguments + " >'" + (root_ / "out.txt").string() + "' 2>'" +
            (root_ / "err.txt").string() + "'";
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
    WriteSettings("orvandel-demo", 3);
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
    // The renderer's shader archive is still needed: System builds the renderer from it.
    const std::string archive =
        ReadAll(fs::path(std::getenv("ORV_BINARY_DIR")) / "content/system/sys/renderer.csa");
    ASSERT_FALSE(archive.empty());
    WriteAll(game_ / "system.dat",
             toolfmt::MafcWrite({{u"sys/other.cnut", "x"}, {u"sys/renderer.csa", archive}}));
    CopyVersion();
    WriteSettings("", 2);
    ASSERT_EQ(Run(), 0) << Stderr();
    EXPECT_TRUE(fs::exists(root_ / "data" / "orvandel.log"));
}

TEST_F(Orvandel, WithoutTheRendererArchiveEndsWithOneAndNamesIt) {
    WriteAll(game_ / "system.dat", toolfmt::MafcWrite({{u"sys/other.cnut", "x"}}));
    CopyVersion();
    WriteSettings("", 2);
    ASSERT_EQ(Run(), 1);
    const std::string log = ReadAll(root_ / "data" / "orvandel.log");
    EXPECT_NE((log + Stderr() + Boxes()).find("sys/renderer.csa"), std::string::npos)
        << log << Stderr() << Boxes();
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

// A headless run of the demo: the title screen's sprites are drawn every
// frame, a screenshot is saved every second frame and the parameters are
// written at the end.
TEST_F(Orvandel, RunsTheFirstSceneHeadlessAndSavesScreenshots) {
    CopySystemPack();
    WriteSettings("orvandel-demo", 5, (root_ / "shot").string(), 1);
    ASSERT_EQ(Run(), 0) << Stderr();
    // Frames 1, 3 and 5 are saved.
    for (int i = 0; i < 3; ++i) {
        const std::string bmp = ReadAll(root_ / ("shot" + std::to_string(i) + ".bmp"));
        ASSERT_GT(bmp.size(), 54u) << i;
        ASSERT_EQ(bmp.substr(0, 2), "BM");
        const auto u32 = [&](size_t at) {
            return uint32_t(uint8_t(bmp[at])) | uint32_t(uint8_t(bmp[at + 1])) << 8 |
                   uint32_t(uint8_t(bmp[at + 2])) << 16 | uint32_t(uint8_t(bmp[at + 3])) << 24;
        };
        const uint32_t offset = u32(10), width = u32(18), height = u32(22);
        const uint32_t bits = uint8_t(bmp[28]) | uint8_t(bmp[29]) << 8;
        ASSERT_EQ(bits, 24u);
        const size_t stride = (width * 3 + 3) & ~size_t{3};
        ASSERT_EQ(bmp.size(), offset + stride * height);
        // The title screen's background (32, 40, 80) at the corners and at
        // the right edge beside the menu, where no text is.
        for (auto [x, y] : {std::pair<uint32_t, uint32_t>{0, 0},
                            {width - 1, height - 1},
                            {width * 15 / 16, height / 2}}) {
            const size_t at = offset + y * stride + x * 3;
            EXPECT_EQ(uint8_t(bmp[at]), 80) << x << "," << y;
            EXPECT_EQ(uint8_t(bmp[at + 1]), 40) << x << "," << y;
            EXPECT_EQ(uint8_t(bmp[at + 2]), 32) << x << "," << y;
        }
        // The title's text, drawn in (255, 217, 102) at canvas (96, 80).
        bool title = false;
        for (uint32_t y = height * 80 / 480; y < height * 130 / 480 && !title; ++y)
            for (uint32_t x = width * 96 / 640; x < width / 2 && !title; ++x) {
                const size_t at = offset + (height - 1 - y) * stride + x * 3;
                title = uint8_t(bmp[at + 2]) > 240 && uint8_t(bmp[at + 1]) > 200 &&
                        uint8_t(bmp[at]) < 120;
            }
        EXPECT_TRUE(title) << i;
    }
    EXPECT_FALSE(fs::exists(root_ / "shot3.bmp"));
    // The title screen's first run wrote the demo's default settings: 15 integers (layout mark
    // 1, round 30 s, computer level 2, fighters 0 and 1, music on, the rest 0), no strings.
    EXPECT_EQ(ReadAll(root_ / "data" / "orvandel-demo" / "orvandel.prm"),
              Parameters({1, 30, 2, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ""));
    EXPECT_EQ(Boxes(), "");
}

TEST_F(Orvandel, KeepsTheParametersBetweenRuns) {
    CopySystemPack();
    WriteSettings("orvandel-demo", 1);
    // The demo's settings changed from their defaults, and a string the demo does not use.
    const std::string prm =
        Parameters({1, 99, 3, 1, 0, 0, 4, 5940, 2, 1, 1, 1800, 2, 0, 1, int32_t(0xfffffffe)},
                   std::string("\0a\x30\x42", 4));
    WriteAll(root_ / "data" / "orvandel-demo" / "orvandel.prm", prm);
    ASSERT_EQ(Run(), 0) << Stderr();
    EXPECT_EQ(ReadAll(root_ / "data" / "orvandel-demo" / "orvandel.prm"), prm);
    // Written beside it and renamed: no temporary file is left.
    EXPECT_FALSE(fs::exists(root_ / "data" / "orvandel-demo" / "orvandel.prm.tmp"));
}

TEST_F(Orvandel, ADamagedParameterFileEndsWithOneAndIsKept) {
    CopySystemPack();
    WriteSettings("orvandel-demo", 1);
    const std::string prm("\0\0\0\x09\0\0\0\1", 8);  // nine integers announced, one there
    WriteAll(root_ / "data" / "orvandel-demo" / "orvandel.prm", prm);
    ASSERT_EQ(Run(), 1);
    const std::string log = ReadAll(root_ / "data" / "orvandel-demo" / "orvandel.log");
    EXPECT_NE(log.find("Error: [File::readI32] ファイル操作でエラーが発生しました。"),
              std::string::npos)
        << log;
    EXPECT_EQ(ReadAll(root_ / "data" / "orvandel-demo" / "orvandel.prm"), prm);
}

TEST_F(Orvandel, AMissingOrShortVersionFileEndsWithOne) {
    const struct {
        const char* what;
        bool write;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"missing", false, "", "Error: [File::create] \"ver\"を開けません。"},
        {"short", true, std::string("\0\1", 2),
         "Error: [File::readU32] ファイル操作でエラーが発生しました。"},
    };
    ASSERT_TRUE(fs::exists(built_ / "system.dat"));
    fs::copy_file(built_ / "system.dat", game_ / "system.dat");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(game_ / "ver");
        if (c.write) WriteAll(game_ / "ver", c.bytes);
        WriteSettings("orvandel-demo", 1);
        fs::remove(root_ / "data" / "orvandel-demo" / "orvandel.log");
        ASSERT_EQ(Run(), 1);
        const std::string log = ReadAll(root_ / "data" / "orvandel-demo" / "orvandel.log");
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_EQ(log.find("[Err]"), log.rfind("[Err]")) << log;  // one error
        EXPECT_FALSE(fs::exists(root_ / "data" / "orvandel-demo" / "orvandel.prm"));
    }
}

// A lobby start without both pipe handles quits before the version is read.
TEST_F(Orvandel, ALobbyStartWithOneHandleQuitsQuietly) {
    CopySystemPack();
    WriteSettings("orvandel-demo", 1);
    ASSERT_EQ(Run("--lounge 12"), 1);
    const std::string log = ReadAll(root_ / "data" / "orvandel-demo" / "orvandel.log");
    EXPECT_EQ(log.find("game version"), std::string::npos) << log;
    EXPECT_EQ(log.find("[Err]"), std::string::npos) << log;
    EXPECT_EQ(Boxes(), "");
}

TEST_F(Orvandel, WithoutADisplayEndsWithOneAndSaysSo) {
    CopySystemPack();
    ASSERT_EQ(Run("", "-u SDL_VIDEODRIVER -u DISPLAY -u WAYLAND_DISPLAY"), 1);
    EXPECT_NE((Boxes() + Stderr()).find("no display"), std::string::npos) << Boxes() << Stderr();
}

}  // namespace

namespace {

// A recorded keyboard alone lifts the headless limit of the first scene: the
// title screen runs past frame 600 until the recording chooses "Exit" (up from
// the first item wraps round to it), and the game then ends by itself.
TEST_F(Orvandel, ARecordedKeyboardRunsTheGameUntilItEnds) {
    CopySystemPack();
    fs::create_directories(root_ / "data" / "orvandel-demo");
    WriteAll(root_ / "keys.txt", "# the title screen waits\n640 up\n646\n660 z\n666\n");
    WriteAll(root_ / "data" / "orvandel-demo" / "orvandel.ini",
             "[debug]\nheadless=true\ninput=" + (root_ / "keys.txt").string() +
                 "\ncapture=" + (root_ / "shot").string() + "\ncaptureSpan=99\n");
    ASSERT_EQ(Run(), 0) << Stderr();
    const std::string log = ReadAll(root_ / "data" / "orvandel-demo" / "orvandel.log");
    EXPECT_NE(log.find("recorded input \"" + (root_ / "keys.txt").string() + "\": 4 lines"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("[Err]"), std::string::npos) << log;
    // Frames 0, 100, ..., 600 were saved, and no frame after the end.
    EXPECT_TRUE(fs::exists(root_ / "shot6.bmp"));
    EXPECT_FALSE(fs::exists(root_ / "shot8.bmp"));
}

// A recording that cannot be used is named in a warning and the game goes on;
// ORV_INPUT names the file before the settings do.
TEST_F(Orvandel, ABadRecordingIsNamedInTheLogAndTheGameGoesOn) {
    CopySystemPack();
    WriteAll(root_ / "bad.txt", "0 z\n10 jump\n");
    WriteSettings("orvandel-demo", 3);
    {
        std::ofstream ini(root_ / "data" / "orvandel-demo" / "orvandel.ini", std::ios::app);
        ini << "input=" << (root_ / "bad.txt").string() << "\n";
    }
    const struct {
        std::string environment;
        std::string warning;
    } cases[] = {
        {"", "Warning: [System::init] recorded input \"" + (root_ / "bad.txt").string() +
                 "\" is not used: line 2: unknown key \"jump\""},
        {"ORV_INPUT='" + (root_ / "none.txt").string() + "'",
         "Warning: [System::init] recorded input \"" + (root_ / "none.txt").string() +
             "\" is not used: the file cannot be opened"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment);
        fs::remove(root_ / "data" / "orvandel-demo" / "orvandel.log");
        ASSERT_EQ(Run("", c.environment), 0) << Stderr();
        const std::string log = ReadAll(root_ / "data" / "orvandel-demo" / "orvandel.log");
        EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        EXPECT_NE(log.find("the game ended (exit code 0)"), std::string::npos) << log;
        EXPECT_EQ(Boxes(), "");
    }
}

}  // namespace

namespace {

// A fatal message of the engine, raised when the battle loads its stage, reaches
// the game's log and the debugger output (standard error) as the readable text
// its source wrote. Headless runs show no boxes; the log holds the warnings.
TEST_F(Orvandel, AStageModelOfAnUnsupportedVersionEndsWithOneAndSaysSoReadably) {
    std::vector<toolfmt::MafcEntry> entries;
    std::string error;
    ASSERT_TRUE(toolfmt::MafcRead(ReadAll(built_ / "system.dat"), entries, error)) << error;
    toolfmt::kzo::Model stage = toolfmt::kzo::GenerateStage(true);
    stage.version = 14;
    bool replaced = false;
    for (toolfmt::MafcEntry& e : entries)
        if (e.name == u"battle/stage/main.kzo") {
            e.data = toolfmt::kzo::Write(stage);
            replaced = true;
        }
    ASSERT_TRUE(replaced);
    WriteAll(game_ / "system.dat", toolfmt::MafcWrite(entries));
    CopyVersion();
    fs::create_directories(root_ / "data" / "orvandel-demo");
    WriteAll(root_ / "keys.txt", "20 z\n24\n");
    WriteAll(root_ / "data" / "orvandel-demo" / "orvandel.ini",
             "[debug]\nheadless=true\nframes=400\ninput=" + (root_ / "keys.txt").string() + "\n");
    ASSERT_EQ(Run("", "ORV_DEBUG_OUTPUT=1"), 1) << Stderr();
    const std::string expected = "[L3DObjectData::Load] サポートしていないバージョン(14)";
    const std::string log = ReadAll(root_ / "data" / "orvandel-demo" / "orvandel.log");
    EXPECT_NE(log.find("\r\n" + expected + "\r\n"), std::string::npos) << log;
    EXPECT_NE(Stderr().find(expected + "\n"), std::string::npos) << Stderr();
}

}  // namespace
