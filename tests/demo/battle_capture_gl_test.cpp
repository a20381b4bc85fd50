// The debug settings in a battle: a game whose first engine is the demo battle, run headless
// with "capture" and "frames" and no screenshot keys of its own in the battle's parameters,
// saves its frames (the life bars show at the top) and ends at the frame limit. The test program
// runs a copy of itself beside the built game packs; the copy is the game.
#include "app/AppMain.h"
#include "app/System.h"
#include "base/DMathTable.h"
#include "battle/qzEngine.h"
#include "compat/dinput/dinput_fake.h"
#include "image/DimgYCrCb.h"
#include "main/DApplication.h"
#include "platform/morString.h"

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

// The battle's parameters are copied into its script list only at set-up: the start-up renews
// the list of the first engine after making it.
class FirstBattle : public qz::Engine {
public:
    qz::EngineParam block;
    void setupResources() override {
        qz::Engine::init(system, this, block);
        qz::Engine::setupResources();
    }
};

Engine* MakeBattle() {
    const char* bin = std::getenv("ORV_BINARY_DIR");
    const std::u16string root =
        morUtf16FromUtf8(std::string(bin ? bin : ".") + "/content/system/battle/");
    qz::EngineParam p;
    p.system = root + u"sys";
    p.se = root + u"se";
    p.stage = root + u"stage";
    for (int i = 0; i < 2; ++i) {
        p.players[i] = root + u"fighter";
        p.playerPresent[i] = true;
    }
    p.controllers[0].device = &g_system->devices[0];
    p.drawTargets[0] = true;
    auto* e = new FirstBattle();
    e->block = p;
    return e;
}

int RunGame() {
    vosk::DmathInit();
    DimgInitYCrCbTables();
    dinputFakeInstall();
    qz::installEngineFactory();
    AppSetFirstEngineFactory(&MakeBattle);
    vosk::DApplication application;
    if (!application.Init(nullptr, 10, nullptr)) return 3;
    vosk::DApplication::Publish(&application);
    const int code = AppMain();
    vosk::DApplication::Publish(nullptr);
    return code;
}

TEST(BattleCapture, TheDebugCaptureSavesBattleFramesUntilTheFrameLimit) {
    if (std::getenv("ORV_BATTLE_CAPTURE_CHILD")) std::_Exit(RunGame());
    const char* bin = std::getenv("ORV_BINARY_DIR");
    ASSERT_NE(bin, nullptr);
    const fs::path built = fs::path(bin) / "main";
    ASSERT_TRUE(fs::exists(built / "system.dat"));
    const char* tmp = std::getenv("TMPDIR");
    const fs::path root = fs::path(tmp && *tmp ? tmp : "/tmp") / "battle_capture";
    fs::remove_all(root);
    const fs::path game = root / "game";
    fs::create_directories(game);
    fs::create_directories(root / "data" / "orvandel-demo");
    fs::create_directories(root / "config");
    fs::copy_file("/proc/self/exe", game / "orvandel");
    fs::copy_file(built / "system.dat", game / "system.dat");
    fs::copy_file(built / "ver", game / "ver");
    {
        std::ofstream ini(root / "data" / "orvandel-demo" / "orvandel.ini");
        ini << "[debug]\nheadless=true\nframes=25\ncapture=" << (root / "shot").string()
            << "\ncaptureSpan=9\n";
    }
    const std::string command =
        "env ORV_BATTLE_CAPTURE_CHILD=1 XDG_DATA_HOME='" + (root / "data").string() +
        "' XDG_CONFIG_HOME='" + (root / "config").string() + "' '" + (game / "orvandel").string() +
        "' --gtest_filter=BattleCapture.* >'" + (root / "out.txt").string() + "' 2>'" +
        (root / "err.txt").string() + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    const std::string log = ReadAll(root / "data" / "orvandel-demo" / "orvandel.log");
    ASSERT_EQ(WEXITSTATUS(status), 0) << ReadAll(root / "err.txt") << log;
    EXPECT_EQ(log.find("[Err]"), std::string::npos) << log;

    // Frames 0, 10 and 20 of the 25: each shows the life bar (0.2, 0.85, 0.3) at the top left.
    for (int i = 0; i < 3; ++i) {
        const std::string bmp = ReadAll(root / ("shot" + std::to_string(i) + ".bmp"));
        ASSERT_GT(bmp.size(), 54u) << i;
        const auto u32 = [&](size_t at) {
            return uint32_t(uint8_t(bmp[at])) | uint32_t(uint8_t(bmp[at + 1])) << 8 |
                   uint32_t(uint8_t(bmp[at + 2])) << 16 | uint32_t(uint8_t(bmp[at + 3])) << 24;
        };
        const uint32_t offset = u32(10), width = u32(18), height = u32(22);
        const size_t stride = (width * 3 + 3) & ~size_t{3};
        ASSERT_EQ(bmp.size(), offset + stride * height) << i;
        // Canvas (100, 24) of 640 x 480 lies inside the bar.
        const uint32_t x = width * 100 / 640, y = height * 24 / 480;
        const size_t at = offset + (height - 1 - y) * stride + x * 3;
        EXPECT_NEAR(uint8_t(bmp[at + 2]), 51, 8) << i;
        EXPECT_NEAR(uint8_t(bmp[at + 1]), 217, 8) << i;
        EXPECT_NEAR(uint8_t(bmp[at]), 77, 8) << i;
    }
    EXPECT_FALSE(fs::exists(root / "shot3.bmp"));
}

}  // namespace
