// The determinism of the demo battle: a full round of the demo fighters, a brain on each side
// and a fixed seed, recorded with the hash log switched on. Playback gives the same log frame by
// frame, a second recording the same log and the same replay file byte for byte, and the log and
// the replay match the digests pinned in determinism_pins.txt, so that every build (the normal
// one, the sanitizer build at -O1 and the clang build) must produce the very same battle. A
// replay with one input bit flipped is reported at the frame that bit was played.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control/Controller.h"
#include "tests/battle/battle_model_util.h"
#include "tests/support/hash_log.h"
#include "tools/formats/replay.h"

namespace {

namespace fs = std::filesystem;

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new battletest::PlatformEnvironment);

constexpr uint32_t kSeed = 20261219;
constexpr int kFrameLimit = 4000;  // far beyond the demo round
constexpr const char* kPinsName = "tests/battle/determinism_pins.txt";
constexpr const char* kRegenerate = "scripts/pin-determinism.sh";

uint32_t FixedSeed() {
    return kSeed;
}

// The demo's battle folder as the test program sees it: a link beside the program, named
// relative to the program's folder, so the directories the replay records are the same in every
// build tree.
std::u16string DemoRoot() {
    return u"demo-battle/";
}

std::string BuiltDemoRoot() {
    const char* bin = std::getenv("ORV_BINARY_DIR");
    return std::string(bin ? bin : ".") + "/content/system/battle/";
}

qz::EngineParam DemoParam() {
    const std::u16string root = DemoRoot();
    qz::EngineParam p;
    p.system = root + u"sys";
    p.se = root + u"se";
    p.stage = root + u"stage";
    p.players[0] = root + u"fighter";
    // The second demo fighter when the content has one.
    const bool second = fs::is_directory(BuiltDemoRoot() + "fighter2");
    p.players[1] = root + (second ? u"fighter2" : u"fighter");
    for (int i = 0; i < 2; ++i) {
        p.playerPresent[i] = true;
        p.controllers[i].brain = root + u"brain";
    }
    p.controllers[0].brainLevel = 1;
    p.controllers[1].brainLevel = 3;
    p.drawTargets[0] = true;
    return p;
}

std::string Scratch(const std::string& name) {
    return battletest::UserData() + "/" + name;
}

// One run of the demo battle: its hash log as the switch wrote it, the replay file when it
// recorded one, and per frame how many frames player 0's history held after it.
struct DemoRun {
    std::string log;
    std::string replay;
    std::vector<uint64_t> history0;
    int frames = 0;
    int32_t life[2] = {};  // player parameter 0 at the end
};

// Records (replayFrom empty) or plays back the replay at replayFrom.
DemoRun RunDemo(const std::string& name, const std::string& replayFrom = "") {
    const std::string logPath = Scratch(name + ".hashes");
    fs::remove(logPath);
    qz_detail::setHashLogPath(logPath.c_str());
    DemoRun run;
    {
        battletest::EffectBattle b;
        qz::EngineParam p = DemoParam();
        if (replayFrom.empty())
            p.inputHistorySave = u"//<localappdata>/" + battletest::U16(name) + u".rpl";
        else
            p.inputHistoryReplay = battletest::U16(replayFrom);
        qz::Engine& e = b.Start(p);
        EXPECT_EQ(e.seed, kSeed);
        while (!e.quit && run.frames < kFrameLimit) {
            b.Frame();
            ++run.frames;
            const InputHistory* h = e.players[0]->controller->history;
            run.history0.push_back(h ? h->frameCount() : 0);
        }
        EXPECT_TRUE(e.quit) << "the round did not end";
        for (int i = 0; i < 2; ++i) run.life[i] = e.players[i]->parameters.at(0).value;
    }
    qz_detail::setHashLogPath("");
    run.log = hashlog::ReadFile(logPath);
    if (replayFrom.empty()) run.replay = hashlog::ReadFile(Scratch(name + ".rpl"));
    return run;
}

// The recording every test compares with, made once.
const DemoRun& Recorded() {
    static const DemoRun run = RunDemo("determinism-recorded");
    return run;
}

struct Pins {
    std::string hashlog, replay;  // "<bytes> <digest>"
};

std::string Pin(const std::string& bytes) {
    return std::to_string(bytes.size()) + " " + hashlog::Digest(bytes);
}

Pins ReadPins(const std::string& path) {
    Pins pins;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string key = line.substr(0, space), value = line.substr(space + 1);
        if (key == "hashlog") pins.hashlog = value;
        if (key == "replay") pins.replay = value;
    }
    return pins;
}

class DemoDeterminism : public ::testing::Test {
protected:
    void SetUp() override {
        morMessageSetFatal(&battletest::ThrowingHook);
        qz_detail::setSeedSource(&FixedSeed);
    }
    void TearDown() override {
        qz_detail::setHashLogPath(nullptr);
        qz_detail::setSeedSource(nullptr);
        morMessageSetFatal(nullptr);
    }
};

TEST_F(DemoDeterminism, TheRoundIsAFullBattle) {
    const DemoRun& r = Recorded();
    ASSERT_FALSE(HasFailure());
    std::printf("%d frames, life %d and %d\n", r.frames, r.life[0], r.life[1]);
    // The fighters fought: both were hit.
    EXPECT_LT(r.life[0], 1000);
    EXPECT_LT(r.life[1], 1000);
    std::vector<hashlog::Line> lines;
    std::string error;
    ASSERT_TRUE(hashlog::Parse(r.log, lines, error)) << error;
    // One line per frame, numbered from 1.
    ASSERT_EQ(lines.size(), size_t(r.frames));
    for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i].frame, i + 1);
    toolfmt::Replay replay;
    ASSERT_TRUE(toolfmt::ReadReplay(r.replay, replay, error)) << error;
    EXPECT_EQ(replay.seed, kSeed);
    ASSERT_EQ(replay.tracks.size(), 2u);
    for (const toolfmt::ReplayTrack& t : replay.tracks) {
        // A player's controller is not refreshed in the hit-stops the other player owns.
        EXPECT_LE(t.words.size(), size_t(r.frames));
        EXPECT_GT(t.words.size(), size_t(r.frames) / 2);
        EXPECT_GT(std::count_if(t.words.begin(), t.words.end(), [](uint64_t w) { return w; }), 0);
    }
}

TEST_F(DemoDeterminism, PlaybackGivesTheSameHashLog) {
    const DemoRun& r = Recorded();
    const DemoRun played = RunDemo("determinism-played", Scratch("determinism-recorded.rpl"));
    const hashlog::Difference d = hashlog::Compare(r.log, played.log);
    EXPECT_TRUE(d.same()) << "the playback parts from the recording at frame " << d.frame << ": "
                          << d.what;
    EXPECT_EQ(played.frames, r.frames);
}

TEST_F(DemoDeterminism, ASecondRecordingIsByteIdentical) {
    const DemoRun& r = Recorded();
    const DemoRun again = RunDemo("determinism-again");
    const hashlog::Difference d = hashlog::Compare(r.log, again.log);
    EXPECT_TRUE(d.same()) << "the second recording parts at frame " << d.frame << ": " << d.what;
    ASSERT_FALSE(r.replay.empty());
    EXPECT_TRUE(again.replay == r.replay) << "the replay files differ";
}

TEST_F(DemoDeterminism, MatchesThePinnedDigests) {
    const DemoRun& r = Recorded();
    const char* src = std::getenv("ORV_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    const std::string path = std::string(src) + "/" + kPinsName;
    const Pins now{Pin(r.log), Pin(r.replay)};
    if (const char* pin = std::getenv("ORV_PIN_DETERMINISM"); pin && std::string(pin) == "1") {
        std::ofstream out(path, std::ios::trunc);
        out << "# The demo battle of battle_determinism_test (" << r.frames
            << " frames): bytes and 64-bit FNV-1a digest\n"
            << "# of its hash log and of its replay file. Every build must give these.\n"
            << "# Regenerate after a change to the demo content or the battle: " << kRegenerate
            << "\n"
            << "hashlog " << now.hashlog << "\nreplay " << now.replay << "\n";
        ASSERT_TRUE(out.good()) << path;
        GTEST_SKIP() << "pinned into " << path;
    }
    const Pins pinned = ReadPins(path);
    const std::string hint = std::string("; when the demo content or the battle changed on ") +
                             "purpose, regenerate the pins with " + kRegenerate;
    EXPECT_EQ(now.hashlog, pinned.hashlog) << "the hash log differs from the pinned one" << hint;
    EXPECT_EQ(now.replay, pinned.replay) << "the replay file differs from the pinned one" << hint;
}

// The detector: one input bit of player 0 flipped in the replay, at the track frame played in
// frame 500, parts the playback from the recording at exactly that frame.
TEST_F(DemoDeterminism, AFlippedInputBitIsReportedAtItsFrame) {
    const DemoRun& r = Recorded();
    ASSERT_GT(r.frames, 600);
    // Frame 500, or the first frame after it in which player 0's controller was refreshed.
    size_t frame = 500;
    while (frame < r.history0.size() && r.history0[frame - 1] == r.history0[frame - 2]) ++frame;
    ASSERT_LT(frame, r.history0.size());
    const uint64_t index = r.history0[frame - 2];  // the track frame played in `frame`
    toolfmt::Replay replay;
    std::string error;
    ASSERT_TRUE(toolfmt::ReadReplay(r.replay, replay, error)) << error;
    replay.tracks[0].words.at(index) ^= uint64_t(1) << (16 + 6);  // button 6 held or not
    const std::string flipped = Scratch("determinism-flipped.rpl");
    {
        std::ofstream out(flipped, std::ios::binary | std::ios::trunc);
        const std::string bytes = toolfmt::WriteReplay(replay);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const DemoRun played = RunDemo("determinism-flipped-play", flipped);
    const hashlog::Difference d = hashlog::Compare(r.log, played.log);
    EXPECT_EQ(d.frame, frame) << d.what;
}

// The comparison itself, on small logs.
TEST(HashLogCompare, ReportsTheFirstDifferingFrame) {
    const std::string base = "1 0000000000000001\n2 0000000000000002\n3 0000000000000003\n";
    struct Case {
        const char* what;
        std::string other;
        uint32_t frame;  // 0: equal
        bool parses;
    };
    const Case cases[] = {
        {"equal", base, 0, true},
        {"a hash differs", "1 0000000000000001\n2 00000000000000ff\n3 0000000000000003\n", 2, true},
        {"a frame is missing", "1 0000000000000001\n3 0000000000000003\n", 2, true},
        {"the log is cut", "1 0000000000000001\n2 0000000000000002\n", 3, true},
        {"the log is longer", base + "4 0000000000000004\n", 4, true},
        {"a line is damaged", "1 0000000000000001\n2 000000000000002\n", 0, false},
        {"no newline at the end", "1 0000000000000001\n2 0000000000000002", 0, false},
    };
    for (const Case& c : cases) {
        const hashlog::Difference d = hashlog::Compare(base, c.other);
        EXPECT_EQ(d.frame, c.frame) << c.what << ": " << d.what;
        EXPECT_EQ(d.same(), c.frame == 0 && c.parses) << c.what;
    }
}

}  // namespace
