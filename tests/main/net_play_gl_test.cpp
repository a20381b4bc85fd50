// Two copies of the game (headless) started by the lobby stand-in against each
// other over 127.0.0.1 through a relay of the test: lockstep through delay and
// jitter gives identical per-frame state hashes and replay files on both
// sides; a stalled, cut or garbled connection ends both games by themselves
// with their messages. Every process runs under a kill time-out, so nothing
// is left running whatever happens.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/net_relay.h"
#include "tools/formats/replay.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using nettest::FreePort;
using nettest::Listening;
using nettest::Relay;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One copy of the game in a folder of its own, with its own settings folders.
struct Side {
    fs::path root;
    int exitCode = -2;
    Clock::time_point endedAt{};

    fs::path Log() const { return root / "data" / "orvandel-demo" / "orvandel.log"; }
    fs::path Replay() const { return root / "data" / "orvandel-demo" / "net.rpl"; }
    fs::path Hashes() const { return root / "hashes.txt"; }
    fs::path Err() const { return root / "err.txt"; }
};

class NetPlay : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bin = std::getenv("ORV_BINARY_DIR");
        ASSERT_NE(bin, nullptr);
        bin_ = bin;
        const char* tmp = std::getenv("TMPDIR");
        root_ = fs::path(tmp && *tmp ? tmp : "/tmp") /
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root_);
        for (Side* s : {&host_, &client_}) {
            s->root = root_ / (s == &host_ ? "host" : "client");
            fs::create_directories(s->root / "game");
            fs::create_directories(s->root / "data");
            fs::create_directories(s->root / "config");
            // Named as the game, so its settings and log are the game's.
            fs::copy_file(bin_ / "tests/main/net_peer_game", s->root / "game/orvandel");
            fs::copy_file(bin_ / "main/system.dat", s->root / "game/system.dat");
            fs::copy_file(bin_ / "main/ver", s->root / "game/ver");
        }
    }

    std::string Command(const Side& s, const std::string& lobby, uint16_t port,
                        uint32_t frames) const {
        auto q = [](const fs::path& p) { return "'" + p.string() + "'"; };
        return "timeout -s KILL 150 env ORV_HEADLESS=1 XDG_DATA_HOME=" + q(s.root / "data") +
               " XDG_CONFIG_HOME=" + q(s.root / "config") +
               " ORV_MSGBOX_SINK=" + q(s.root / "boxes.txt") + " ORV_HASHLOG=" + q(s.Hashes()) +
               " ORV_TEST_FRAMES=" + std::to_string(frames) + " " +
               q(bin_ / "tools/orvtool/orvtool") + " lobby " + lobby + " --game " +
               q(s.root / "game/orvandel") + " --port " + std::to_string(port) + " >" +
               q(s.root / "out.txt") + " 2>" + q(s.Err());
    }

    static void RunSide(const std::string& command, Side& s) {
        const int status = std::system(command.c_str());
        s.endedAt = Clock::now();
        s.exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Starts the host, waits until it listens, then starts the client against
    // the relay; returns when both have ended.
    void Play(const Relay::Options& base, uint32_t frames, std::unique_ptr<Relay>& relay) {
        const uint16_t hostPort = FreePort();
        Relay::Options o = base;
        o.target = hostPort;
        relay = std::make_unique<Relay>(o);
        std::thread h(&RunSide, Command(host_, "host", hostPort, frames), std::ref(host_));
        const auto limit = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < limit && !Listening(hostPort))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::thread c(&RunSide, Command(client_, "join 127.0.0.1", relay->port(), frames),
                      std::ref(client_));
        h.join();
        c.join();
    }

    fs::path bin_, root_;
    Side host_, client_;
};

TEST_F(NetPlay, LockstepThroughJitterGivesIdenticalHashesAndReplays) {
    Relay::Options o;
    o.delayMs = 100;
    o.jitterMs = 30;
    const uint32_t frames = 1500;
    std::unique_ptr<Relay> relay;
    Play(o, frames, relay);
    relay.reset();
    ASSERT_EQ(host_.exitCode, 0) << ReadAll(host_.Err()) << ReadAll(host_.Log());
    ASSERT_EQ(client_.exitCode, 0) << ReadAll(client_.Err()) << ReadAll(client_.Log());
    const std::string hostHashes = ReadAll(host_.Hashes());
    const std::string clientHashes = ReadAll(client_.Hashes());
    // The round runs to the frame limit or ends earlier by a knock-out.
    const uint32_t played = uint32_t(std::count(hostHashes.begin(), hostHashes.end(), '\n'));
    EXPECT_LE(played, frames);
    EXPECT_GT(played, frames / 2);
    EXPECT_EQ(hostHashes, clientHashes);
    const std::string hostReplay = ReadAll(host_.Replay());
    // A player's controller is not refreshed in the hit-stops its fighter waits out, so a
    // track holds at most one word per frame.
    EXPECT_GT(hostReplay.size(), 16u + 2 * 8 * (played * 3 / 4));
    EXPECT_EQ(hostReplay, ReadAll(client_.Replay()));
    // Both players' buttons crossed the wire: each track has pressed frames.
    toolfmt::Replay replay;
    std::string error;
    ASSERT_TRUE(toolfmt::ReadReplay(hostReplay, replay, error)) << error;
    ASSERT_EQ(replay.tracks.size(), 2u);
    for (const toolfmt::ReplayTrack& t : replay.tracks) {
        EXPECT_LE(t.words.size(), played);
        EXPECT_GT(t.words.size(), played * 3 / 4);
        EXPECT_GT(std::count_if(t.words.begin(), t.words.end(), [](uint64_t w) { return w != 0; }),
                  t.words.size() / 2);
    }
    // The lobby measured the relay's round trip, and the delay followed it.
    const std::string log = ReadAll(host_.Log());
    const size_t at = log.find("latency ");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_GE(std::stoul(log.substr(at + 8)), 140u) << log;
    for (const Side* s : {&host_, &client_})
        EXPECT_EQ(ReadAll(s->Log()).find("[Err]"), std::string::npos);
}

struct Fault {
    const char* name;
    Relay::Fault fault;
    const char* hostMessage;
    const char* clientMessage;
};

class NetPlayFaults : public NetPlay, public ::testing::WithParamInterface<Fault> {};

TEST_P(NetPlayFaults, EndBothGamesWithTheirMessages) {
    const Fault& f = GetParam();
    Relay::Options o;
    o.delayMs = 5;
    o.jitterMs = 2;
    o.fault = f.fault;
    o.faultAfterMs = 5000;  // the lobby exchange is over, the battle runs
    std::unique_ptr<Relay> relay;
    Play(o, 100000, relay);
    ASSERT_TRUE(relay->faulted()) << ReadAll(host_.Err()) << ReadAll(client_.Err());
    const auto faultAt = relay->faultAt();
    relay.reset();
    // Both ended by themselves (not killed by the time-out), as a failure.
    EXPECT_EQ(host_.exitCode, 1) << ReadAll(host_.Err());
    EXPECT_EQ(client_.exitCode, 1) << ReadAll(client_.Err());
    EXPECT_NE(ReadAll(host_.Log()).find(f.hostMessage), std::string::npos) << ReadAll(host_.Log());
    EXPECT_NE(ReadAll(client_.Log()).find(f.clientMessage), std::string::npos)
        << ReadAll(client_.Log());
    using ms = std::chrono::milliseconds;
    std::printf(
        "%s: the host ended %lld ms after the fault, the client %lld ms\n", f.name,
        static_cast<long long>(std::chrono::duration_cast<ms>(host_.endedAt - faultAt).count()),
        static_cast<long long>(std::chrono::duration_cast<ms>(client_.endedAt - faultAt).count()));
}

INSTANTIATE_TEST_SUITE_P(
    Relay, NetPlayFaults,
    ::testing::Values(Fault{"stall", Relay::Fault::Stall, "対戦相手からの応答がありません",
                            "対戦相手からの応答がありません"},
                      Fault{"cut", Relay::Fault::Cut, "ネットワークが切断されました",
                            "ネットワークが切断されました"},
                      Fault{"garbage", Relay::Fault::GarbageToClient,
                            "ネットワークが切断されました", "ネットプロトコルが異常です"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
