// The settings of unattended runs and the recorded keyboard: its text format,
// what it plays frame by frame through a key mapping, how a bad file is
// refused, and the settings read from the INI file and the environment.
#include "app/DebugRun.h"
#include "app/InputEngine.h"
#include "app/System.h"
#include "compat/dinput/dinput_keys.h"
#include "tests/app/app_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new apptest::PlatformEnvironment);

using app_detail::InputFeed;
using app_detail::InputFeedStep;

std::vector<InputFeedStep> Parse(const std::string& text) {
    std::vector<InputFeedStep> steps;
    std::u16string error;
    EXPECT_TRUE(app_detail::inputFeedParse(text, steps, error)) << text;
    EXPECT_EQ(error, u"");
    return steps;
}

TEST(InputFeedFormat, KeysByNameOrNumberWithCommentsAndBlankLines) {
    const std::vector<InputFeedStep> steps = Parse(
        "# the title\r\n"
        "\n"
        "0\n"
        "20 down   # the cursor moves\r\n"
        "26\n"
        "40 Z x C enter\n"
        "41 UP, 0xcb 205 pagedown leftshift\n"
        "\t50\tescape return Return\n");
    const std::vector<InputFeedStep> want = {
        {0, {}},
        {20, {DIK_DOWN}},
        {26, {}},
        {40, {DIK_RETURN, DIK_Z, DIK_X, DIK_C}},
        {41, {DIK_LSHIFT, DIK_UP, DIK_LEFT, DIK_RIGHT, DIK_NEXT}},
        {50, {DIK_ESCAPE, DIK_RETURN}},  // one key named twice is held once
    };
    ASSERT_EQ(steps.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        std::vector<uint8_t> sorted = want[i].keys;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(steps[i].frame, want[i].frame) << i;
        EXPECT_EQ(steps[i].keys, sorted) << i;
    }
    ASSERT_EQ(Parse("\xEF\xBB\xBF"
                    "3 z\n")
                  .size(),
              1u);  // after a byte order mark
    EXPECT_EQ(Parse("\xEF\xBB\xBF"
                    "3 z\n")[0]
                  .frame,
              3u);
    EXPECT_TRUE(Parse("").empty());
    EXPECT_TRUE(Parse("# nothing\n\n").empty());
}

TEST(InputFeedFormat, AFaultNamesItsLine) {
    struct Case {
        const char* text;
        const char16_t* error;
    };
    const Case cases[] = {
        {"0 up\nten z\n", u"line 2: \"ten\" is not a frame number"},
        {"-1 up\n", u"line 1: \"-1\" is not a frame number"},
        {"4294967296 up\n", u"line 1: \"4294967296\" is not a frame number"},
        {"5 up\n5 down\n", u"line 2: frame 5 does not follow frame 5"},
        {"9 up\n\n# later\n3 down\n", u"line 4: frame 3 does not follow frame 9"},
        {"1 up jump\n", u"line 1: unknown key \"jump\""},
        {"1 256\n", u"line 1: unknown key \"256\""},
        {"1 0\n", u"line 1: unknown key \"0\""},
        {"1 0x\n", u"line 1: unknown key \"0x\""},
    };
    for (const Case& c : cases) {
        std::vector<InputFeedStep> steps{{7, {}}};
        std::u16string error;
        EXPECT_FALSE(app_detail::inputFeedParse(c.text, steps, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(InputFeedFormat, KeyCodesOfNamesAndNumbers) {
    struct Case {
        const char* token;
        uint32_t code;
    };
    const Case cases[] = {
        {"up", DIK_UP},
        {"Down", DIK_DOWN},
        {"LEFT", DIK_LEFT},
        {"right", DIK_RIGHT},
        {"z", DIK_Z},
        {"enter", DIK_RETURN},
        {"space", DIK_SPACE},
        {"esc", DIK_ESCAPE},
        {"leftctrl", DIK_LCONTROL},
        {"44", DIK_Z},
        {"0x2C", DIK_Z},
        {"255", 255},
        {"", 0},
        {"1000", 0},
        {"0x100", 0},
        {"up!", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(app_detail::inputFeedKeyCode(c.token), c.code) << c.token;
}

// The demo's keyboard layout: up, down, left, right, Z, X, C, Enter.
const uint32_t kKeys[MOR_INPUT_BUTTONS] = {DIK_UP, DIK_DOWN, DIK_LEFT, DIK_RIGHT,
                                           DIK_Z,  DIK_X,    DIK_C,    DIK_RETURN};

// The buttons down after each update, as a string of button numbers per frame.
std::vector<std::string> Play(InputFeed& feed, uint32_t frames) {
    morInputSource s = feed.source();
    std::vector<std::string> out;
    for (uint32_t f = 0; f < frames; ++f) {
        s.update(s.user);
        std::string down;
        for (uint32_t b = 0; b < s.getButtonCount(s.user); ++b) {
            const float v = s.getValue(s.user, b);
            EXPECT_TRUE(v == 0.0f || v == 1.0f);
            if (v != 0.0f) down += std::to_string(b);
        }
        out.push_back(down);
    }
    return out;
}

TEST(InputFeedPlay, KeysAreHeldFromTheirFrameUntilTheNextLineThroughTheMapping) {
    InputFeed feed(Parse("2 down\n4 down z\n5 a\n7 x enter\n"), kKeys);
    morInputSource s = feed.source();
    EXPECT_EQ(s.getButtonCount(s.user), 8u);
    EXPECT_FALSE(s.isAnalog(s.user, 4));
    EXPECT_EQ(s.getValue(s.user, 1), 0.0f);  // nothing before the first update
    // "a" is held on frames 5 and 6 but no button has it.
    EXPECT_EQ(Play(feed, 9),
              (std::vector<std::string>{"", "", "1", "1", "14", "", "", "57", "57"}));
    EXPECT_EQ(feed.frame(), 9u);
    EXPECT_TRUE(feed.isDown(DIK_RETURN));
    EXPECT_FALSE(feed.isDown(DIK_A + 1000));
    EXPECT_EQ(s.getValue(s.user, 20), 0.0f);
}

TEST(InputFeedPlay, AnotherMappingMovesTheSameKeysToOtherButtons) {
    uint32_t keys[MOR_INPUT_BUTTONS] = {};
    keys[2] = DIK_Z;
    keys[11] = DIK_UP;
    InputFeed feed(Parse("0 z up\n1\n"), keys);
    EXPECT_EQ(Play(feed, 2), (std::vector<std::string>{"211", ""}));
    InputFeed none(Parse("0 z up\n"), nullptr);
    morInputSource s = none.source();
    s.update(s.user);
    EXPECT_EQ(s.getButtonCount(s.user), 0u);
    EXPECT_EQ(s.getValue(s.user, 0), 0.0f);
}

// Through the input bridge and the button filter, as System feeds device 0:
// a press on the line's frame, held after, a release when the next line comes.
TEST(InputFeedPlay, TheBridgeTurnsTheRecordingIntoPressesOnDeviceZero) {
    System system;
    InputEngine bridge(&system);
    InputFeed feed(Parse("3 z\n6\n"), kKeys);
    bridge.attachKeyboard(feed.source(), 0);
    morInputState* device = morInputStateCreate(bridge.logicalSource(0), 0, 0);
    std::vector<uint32_t> flags;
    for (int f = 0; f < 8; ++f) {
        bridge.update();
        morInputStateUpdate(device);
        flags.push_back(device->flags[4] & (MOR_INPUT_PRESS | MOR_INPUT_RELEASE | MOR_INPUT_HELD));
    }
    morInputStateDestroy(device);
    const uint32_t P = MOR_INPUT_PRESS, H = MOR_INPUT_HELD, R = MOR_INPUT_RELEASE;
    EXPECT_EQ(flags, (std::vector<uint32_t>{0, 0, 0, P | H, H, H, R, 0}));
}

std::vector<std::u16string> Warnings(const apptest::MessageCapture& messages) {
    std::vector<std::u16string> out;
    for (const apptest::Message& m : messages.All())
        if (m.level == MOR_LEVEL_WARNING) out.push_back(m.text);
    return out;
}

TEST(InputFeedFile, AGoodFileIsPlayed) {
    const std::string dir = apptest::Scratch();
    apptest::WriteAll(dir + "/keys.txt", "1 down\n");
    apptest::MessageCapture messages;
    std::unique_ptr<InputFeed> feed =
        app_detail::inputFeedLoad(apptest::U16(dir + "/keys.txt"), kKeys);
    ASSERT_NE(feed, nullptr);
    EXPECT_EQ(Play(*feed, 2), (std::vector<std::string>{"", "1"}));
    EXPECT_EQ(Warnings(messages), std::vector<std::u16string>{});
}

TEST(InputFeedFile, ABadOrMissingFileIsRefusedWithAWarning) {
    const std::string dir = apptest::Scratch();
    apptest::WriteAll(dir + "/bad.txt", "0 up\n1 up\n1 down\n");
    apptest::WriteAll(dir + "/huge.txt", std::string((16u << 20) + 1, '#'));
    struct Case {
        std::string path;
        std::u16string why;
    };
    const Case cases[] = {
        {dir + "/bad.txt", u"line 3: frame 1 does not follow frame 1"},
        {dir + "/missing.txt", u"the file cannot be opened"},
        {dir, u"it is not a file"},
        {dir + "/huge.txt", u"the file is larger than 16 MiB"},
    };
    for (const Case& c : cases) {
        apptest::MessageCapture messages;
        EXPECT_EQ(app_detail::inputFeedLoad(apptest::U16(c.path), kKeys), nullptr) << c.path;
        EXPECT_EQ(Warnings(messages),
                  (std::vector<std::u16string>{u"Warning: [System::init] recorded input \"" +
                                               apptest::U16(c.path) + u"\" is not used: " + c.why}))
            << c.path;
    }
}

// The settings: the INI file of the program under XDG_DATA_HOME, and ORV_INPUT.
class DebugSettings : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = apptest::Scratch();
        const char* old = std::getenv("XDG_DATA_HOME");
        if (old) oldData_ = old;
        haveOldData_ = old != nullptr;
        setenv("XDG_DATA_HOME", dir_.c_str(), 1);
        unsetenv("ORV_INPUT");
        char16_t ini[1024];
        ASSERT_GT(_morMswGetIniPath(ini, 1024), 0u);
        std::string path;
        morUtf16ToUtf8(ini, std::char_traits<char16_t>::length(ini), path);
        ini_ = path;
        std::filesystem::create_directories(std::filesystem::path(ini_).parent_path());
    }
    void TearDown() override {
        unsetenv("ORV_INPUT");
        if (haveOldData_)
            setenv("XDG_DATA_HOME", oldData_.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        app_detail::debugRun() = app_detail::DebugRun{};
    }
    std::string dir_, ini_, oldData_;
    bool haveOldData_ = false;
};

TEST_F(DebugSettings, TheIniKeysAndTheHeadlessFirstSceneLimit) {
    apptest::WriteAll(ini_,
                      "[debug]\ninput=keys.txt\nframes=1234\ncapture=/tmp/shot\ncaptureSpan=9\n");
    app_detail::debugRun().frames = 77;
    app_detail::debugRunRead();
    const app_detail::DebugRun& d = app_detail::debugRun();
    EXPECT_EQ(d.input, u"keys.txt");
    EXPECT_TRUE(d.haveFrameLimit);
    EXPECT_EQ(d.frameLimit, 1234u);
    EXPECT_EQ(d.capture, u"/tmp/shot");
    EXPECT_EQ(d.captureSpan, 9u);
    EXPECT_EQ(d.frames, 0u);          // the state starts over
    EXPECT_EQ(d.captureCounter, 9u);  // so the first frame is saved
    EXPECT_EQ(app_detail::debugRunFirstSceneLimit(true), 0u);

    // The default limit of a headless first scene needs neither "frames" nor a recording.
    struct Case {
        const char* ini;
        bool headless;
        uint32_t limit;
    };
    const Case cases[] = {
        {"[debug]\n", true, app_detail::kHeadlessFirstSceneFrames},
        {"[debug]\n", false, 0},
        {"[debug]\nframes=5\n", true, 0},
        {"[debug]\ninput=k.txt\n", true, 0},
    };
    for (const Case& c : cases) {
        apptest::WriteAll(ini_, c.ini);
        app_detail::debugRunRead();
        EXPECT_EQ(app_detail::debugRunFirstSceneLimit(c.headless), c.limit) << c.ini;
    }
}

TEST_F(DebugSettings, TheEnvironmentNamesTheRecordingBeforeTheIni) {
    apptest::WriteAll(ini_, "[debug]\ninput=from-ini.txt\n");
    setenv("ORV_INPUT", "/data/from-env.txt", 1);
    app_detail::debugRunRead();
    EXPECT_EQ(app_detail::debugRun().input, u"/data/from-env.txt");
    EXPECT_FALSE(app_detail::debugRun().haveFrameLimit);
    setenv("ORV_INPUT", "", 1);
    app_detail::debugRunRead();
    EXPECT_EQ(app_detail::debugRun().input, u"from-ini.txt");
}

}  // namespace
