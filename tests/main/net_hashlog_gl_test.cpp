// The game itself in network play: two copies of the built game (headless),
// each started by the lobby stand-in with the hash log switched on (the host
// through ORV_HASHLOG, the client through hashLog in section [debug] of its
// settings) and a recorded keyboard of its own (ORV_INPUT), play the demo battle in lockstep over 127.0.0.1.
// Both write the same hash log, one line per battle frame, and the same
// replay file, in which both players' keys show. The start scene is a test
// one that starts the network battle by itself (a continuation pack over the
// game's).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/hash_log.h"
#include "tests/support/net_relay.h"
#include "tools/formats/mafc.h"
#include "tools/formats/replay.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using hashlog::ReadFile;
using nettest::FreePort;
using nettest::Listening;

void WriteAll(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Side {
    fs::path root;
    int exitCode = -2;
    fs::path Log() const { return root / "data" / "orvandel-demo" / "orvandel.log"; }
    fs::path Replay() const { return root / "data" / "orvandel-demo" / "replay.rpl"; }
    fs::path Hashes() const { return root / "hashes.txt"; }
    fs::path Err() const { return root / "err.txt"; }
    fs::path Input() const { return root / "input.txt"; }
};

// A recorded keyboard: every few frames another set of the demo's keys (arrows, Z, X, C),
// different per side, over the whole round.
std::string Keyboard(uint32_t side) {
    static const char* const keys[] = {"left", "right", "up", "down", "z", "x", "c"};
    std::string text = "# frame keys\n";
    for (uint32_t f = 20; f < 2000; f += 9) {
        uint32_t x = (f / 9 + 1) * 2654435761u ^ (side + 1) * 40503u;
        x ^= x >> 15;
        text += std::to_string(f);
        for (uint32_t k = 0; k < 7; ++k)
            if ((x >> (3 * k)) % 3 == 0) text += std::string(" ") + keys[k];
        text += "\n";
    }
    return text;
}

class NetHashLog : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bin = std::getenv("ORV_BINARY_DIR");
        ASSERT_NE(bin, nullptr);
        bin_ = bin;
        const char* tmp = std::getenv("TMPDIR");
        root_ = fs::path(tmp && *tmp ? tmp : "/tmp") / "net_hashlog";
        fs::remove_all(root_);
        const std::string start =
            ReadFile((bin_ / "tests/main/scripts/netstart/main.cnut").string());
        ASSERT_FALSE(start.empty());
        for (Side* s : {&host_, &client_}) {
            s->root = root_ / (s == &host_ ? "host" : "client");
            for (const char* d : {"game", "data", "config"}) fs::create_directories(s->root / d);
            for (const char* f : {"orvandel", "system.dat", "ver"})
                fs::copy_file(bin_ / "main" / f, s->root / "game" / f);
            // The continuation pack is searched before system.dat.
            WriteAll(s->root / "game/system0.dat",
                     toolfmt::MafcWrite({{u"start/main.cnut", start}}));
            WriteAll(s->Input(), Keyboard(s == &host_ ? 0 : 1));
        }
        fs::create_directories(client_.root / "data/orvandel-demo");
        WriteAll(client_.root / "data/orvandel-demo/orvandel.ini",
                 "[debug]\nhashLog=" + client_.Hashes().string() + "\n");
    }

    std::string Command(const Side& s, const std::string& lobby, uint16_t port) const {
        auto q = [](const fs::path& p) { return "'" + p.string() + "'"; };
        return "timeout -s KILL 150 env ORV_HEADLESS=1 XDG_DATA_HOME=" + q(s.root / "data") +
               " XDG_CONFIG_HOME=" + q(s.root / "config") +
               " ORV_MSGBOX_SINK=" + q(s.root / "boxes.txt") +
               (&s == &host_ ? " ORV_HASHLOG=" + q(s.Hashes()) : std::string()) +
               " ORV_INPUT=" + q(s.Input()) + " " + q(bin_ / "tools/orvtool/orvtool") + " lobby " +
               lobby + " --game " + q(s.root / "game/orvandel") + " --port " +
               std::to_string(port) + " >" + q(s.root / "out.txt") + " 2>" + q(s.Err());
    }

    static void RunSide(const std::string& command, Side& s) {
        const int status = std::system(command.c_str());
        s.exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path bin_, root_;
    Side host_, client_;
};

TEST_F(NetHashLog, BothSidesWriteTheSameHashLogAndReplay) {
    const uint16_t port = FreePort();
    std::thread h(&RunSide, Command(host_, "host", port), std::ref(host_));
    const auto limit = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < limit && !Listening(port))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::thread c(&RunSide, Command(client_, "join 127.0.0.1", port), std::ref(client_));
    h.join();
    c.join();
    ASSERT_EQ(host_.exitCode, 0) << ReadFile(host_.Err()) << ReadFile(host_.Log().string());
    ASSERT_EQ(client_.exitCode, 0) << ReadFile(client_.Err()) << ReadFile(client_.Log().string());
    const std::string hostLog = ReadFile(host_.Hashes());
    const std::string clientLog = ReadFile(client_.Hashes());
    std::vector<hashlog::Line> lines;
    std::string error;
    ASSERT_TRUE(hashlog::Parse(hostLog, lines, error)) << error;
    // The demo round runs to its clock: one line per frame.
    ASSERT_GT(lines.size(), 600u) << ReadFile(host_.Err()) << ReadFile(host_.Log().string());
    EXPECT_EQ(lines.back().frame, lines.size());
    const hashlog::Difference d = hashlog::Compare(hostLog, clientLog);
    EXPECT_TRUE(d.same()) << "the peers part at frame " << d.frame << ": " << d.what;
    const std::string replay = ReadFile(host_.Replay());
    EXPECT_GT(replay.size(), 16u);
    EXPECT_TRUE(replay == ReadFile(client_.Replay())) << "the replay files differ";
    // Each side's keys crossed the wire: both tracks hold pressed frames.
    toolfmt::Replay tracks;
    ASSERT_TRUE(toolfmt::ReadReplay(replay, tracks, error)) << error;
    ASSERT_EQ(tracks.tracks.size(), 2u);
    for (const toolfmt::ReplayTrack& t : tracks.tracks)
        EXPECT_GT(std::count_if(t.words.begin(), t.words.end(), [](uint64_t w) { return w != 0; }),
                  t.words.size() / 4);
    for (const Side* s : {&host_, &client_})
        EXPECT_EQ(ReadFile(s->Log().string()).find("[Err]"), std::string::npos)
            << ReadFile(s->Log().string());
}

}  // namespace
