// The lobby start-up against a peer played by the test over loopback: the
// record, listen and connect, the check word, version and latency exchange,
// the error table, cancelling; and the drain of the lobby's records during play.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Config.h"
#include "app/Lounge.h"
#include "base/DDebug.h"
#include "base/DExcept.h"
#include "base/lfmMessage.h"
#include "control/Net.h"
#include "platform/morSocket.h"
#include "platform/morString.h"
#include "tests/app/app_test_util.h"
#include "tests/support/net_relay.h"

namespace {

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new apptest::PlatformEnvironment);

std::mutex g_logMutex;
std::string g_log;

std::string Log() {
    std::lock_guard<std::mutex> g(g_logMutex);
    return g_log;
}

std::vector<uint8_t> Record(uint32_t type, const std::string& host = std::string()) {
    std::vector<uint8_t> r(LOUNGE_RECORD_SIZE, 0);
    for (int i = 0; i < 4; ++i) r[i] = uint8_t(type >> (8 * i));
    std::memcpy(r.data() + LOUNGE_HOST_OFFSET, host.data(), host.size());
    return r;
}

TEST(LoungeTables, MeanLatencyRoundsUp) {
    const struct {
        uint64_t sum;
        uint32_t latency;
    } cases[] = {{0, 0}, {1, 1}, {128, 1}, {1536, 12}, {1575, 13}, {1537, 13}, {128 * 1000, 1000}};
    for (const auto& c : cases) EXPECT_EQ(LoungeMeanLatency(c.sum), c.latency) << c.sum;
}

TEST(LoungeTables, HostTextStopsAtTheNulOrAtOneHundredBytes) {
    std::vector<uint8_t> r = Record(2, "127.0.0.1");
    EXPECT_EQ(LoungeHostText(r.data()), u"127.0.0.1");
    std::fill(r.begin() + LOUNGE_HOST_OFFSET, r.end(), 'a');  // no NUL in the record
    EXPECT_EQ(LoungeHostText(r.data()), std::u16string(100, u'a'));
    r = Record(2, "\x83\x65\x83\x58\x83\x67");  // code page 932
    EXPECT_EQ(LoungeHostText(r.data()), u"テスト");
}

TEST(LoungeTables, ErrorCodesHaveTheirMessages) {
    EXPECT_EQ(LoungeErrorMessage(0), nullptr);
    EXPECT_EQ(LoungeErrorMessage(1), nullptr);
    EXPECT_STREQ(LoungeErrorMessage(2), "ソケットの作成に失敗しました");
    EXPECT_STREQ(LoungeErrorMessage(3), "対戦相手の待ち受けに失敗しました");
    EXPECT_STREQ(LoungeErrorMessage(4), "対戦相手への接続に失敗しました");
    EXPECT_STREQ(LoungeErrorMessage(5), "ネットワークが切断されました");
    EXPECT_STREQ(LoungeErrorMessage(6), "メモリ不足です");
    EXPECT_STREQ(LoungeErrorMessage(7), "不正な接続です");
    EXPECT_STREQ(LoungeErrorMessage(8), "バージョンが違います");
    EXPECT_STREQ(LoungeErrorMessage(9), "エラーが発生しました");
}

// A free loopback port (bound once and released).
uint16_t FreePort() {
    const int fd = nettest::ListenLoopback();
    const uint16_t p = nettest::BoundPort(fd);
    close(fd);
    return p;
}

void Put32(int fd, uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    ASSERT_EQ(send(fd, b, 4, MSG_NOSIGNAL), 4);
}

bool Get(int fd, uint8_t* b, size_t n) {
    size_t done = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (done < n && std::chrono::steady_clock::now() < end) {
        const ssize_t r = recv(fd, b + done, n - done, 0);
        if (r <= 0) return false;
        done += size_t(r);
    }
    return done == n;
}

uint32_t Get32(int fd) {
    uint8_t b[4] = {};
    if (!Get(fd, b, 4)) return 0xFFFFFFFF;
    return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
}

// What the test's peer does.
struct PeerScript {
    uint32_t check = LOUNGE_CHECK_WORD;
    uint32_t version = 7;
    uint32_t claimedLatency = 37;  // sent by a fake client
    uint32_t echoDelayMs = 0;      // a fake host's delay per echoed byte
    bool silent = false;           // connects and says nothing
};

class Lounge : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ORV_HEADLESS", "1", 1);
        if (!morSocketInitDone()) morSocketInit();
        lfmMessageMode = 0;
        {
            std::lock_guard<std::mutex> g(g_logMutex);
            g_log.clear();
        }
        vosk::DDebug::SetOutput([](const char* text) {
            std::lock_guard<std::mutex> g(g_logMutex);
            // The lfm texts are code page 932.
            if (text) g_log += morUtf8From(morCp932Decode(text));
        });
        ASSERT_EQ(pipe(pipe_), 0);
        config_.lounge = true;
        config_.pipe = uint32_t(pipe_[0]);
        config_.pipe2 = 99;
        config_.version = 7;
        port_ = FreePort();
        setenv("ORV_LOUNGE_PORT", std::to_string(port_).c_str(), 1);
        app_detail::loungeSetTimeoutsForTesting(2000, 1500);
    }
    void TearDown() override {
        app_detail::loungeSetTimeoutsForTesting(0, 0);
        unsetenv("ORV_LOUNGE_PORT");
        vosk::DDebug::SetOutput(nullptr);
        lfmMessageMode = LFM_MODE_SHOW;
        if (pipe_[0] >= 0) close(pipe_[0]);
        if (pipe_[1] >= 0) close(pipe_[1]);
        morSocketClose(loungeSocket);
        loungeSocket = nullptr;
        EXPECT_EQ(mor_detail::morSocketOpenCount(), 0u);
    }

    void Write(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(write(pipe_[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    // The other side of the exchange on a raw socket.
    static void Exchange(int fd, const PeerScript& s, bool peerIsHost) {
        if (s.silent) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            return;
        }
        Put32(fd, s.check);
        if (Get32(fd) != LOUNGE_CHECK_WORD || s.check != LOUNGE_CHECK_WORD) return;
        Put32(fd, s.version);
        if (Get32(fd) != 7 || s.version != 7) return;
        if (peerIsHost) {
            for (uint32_t i = 0; i < LOUNGE_LATENCY_SAMPLES; ++i) {
                uint8_t b = 0;
                if (!Get(fd, &b, 1)) return;
                if (s.echoDelayMs)
                    std::this_thread::sleep_for(std::chrono::milliseconds(s.echoDelayMs));
                send(fd, &b, 1, MSG_NOSIGNAL);
            }
            Get32(fd);
        } else {
            for (uint32_t i = 0; i < LOUNGE_LATENCY_SAMPLES; ++i) {
                uint8_t b = 1;
                send(fd, &b, 1, MSG_NOSIGNAL);
                if (!Get(fd, &b, 1)) return;
            }
            Put32(fd, s.claimedLatency);
        }
    }

    // Runs the start-up; true when it returned, false when LExceptGame came.
    bool Connect(uint32_t* mode) {
        try {
            *mode = LoungeConnect(&config_);
            return true;
        } catch (const LExceptGame&) {
            return false;
        }
    }

    int pipe_[2] = {-1, -1};
    Config config_;
    uint16_t port_ = 0;
};

TEST_F(Lounge, JoinMeasuresTheLatencyOfTheHost) {
    const int listener = nettest::ListenLoopback();
    setenv("ORV_LOUNGE_PORT", std::to_string(nettest::BoundPort(listener)).c_str(), 1);
    PeerScript s;
    s.echoDelayMs = 3;
    std::thread peer([&] {
        const int fd = accept(listener, nullptr, nullptr);
        Exchange(fd, s, true);
        close(fd);
    });
    Write(Record(LOUNGE_JOIN, "127.0.0.1"));
    uint32_t mode = 0;
    const bool ok = Connect(&mode);
    peer.join();
    close(listener);
    ASSERT_TRUE(ok) << Log();
    EXPECT_EQ(mode, LOUNGE_JOIN);
    EXPECT_EQ(loungeMode, LOUNGE_JOIN);
    EXPECT_GE(loungeLatency, 3u);
    ASSERT_NE(loungeSocket, nullptr);
}

TEST_F(Lounge, HostTakesTheLatencyTheClientMeasured) {
    PeerScript s;
    std::thread peer([&] {
        int fd = -1;
        for (int i = 0; i < 500 && fd < 0; ++i) {
            fd = nettest::ConnectLoopback(port_);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fd >= 0) {
            Exchange(fd, s, false);
            close(fd);
        }
    });
    Write(Record(LOUNGE_HOST));
    uint32_t mode = 0;
    const bool ok = Connect(&mode);
    peer.join();
    ASSERT_TRUE(ok) << Log();
    EXPECT_EQ(mode, LOUNGE_HOST);
    EXPECT_EQ(loungeLatency, 37u);
    EXPECT_NE(loungeSocket, nullptr);
}

struct FailCase {
    const char* name;
    PeerScript script;
    const char* message;
};

class LoungeFailures : public Lounge, public ::testing::WithParamInterface<FailCase> {};

TEST_P(LoungeFailures, HostEndsWithTheMessageOfTheTable) {
    const FailCase& c = GetParam();
    std::thread peer([&] {
        int fd = -1;
        for (int i = 0; i < 500 && fd < 0; ++i) {
            fd = nettest::ConnectLoopback(port_);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fd >= 0) {
            Exchange(fd, c.script, false);
            close(fd);
        }
    });
    Write(Record(LOUNGE_HOST));
    uint32_t mode = 0;
    const bool ok = Connect(&mode);
    peer.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(loungeSocket, nullptr);
    EXPECT_NE(Log().find(c.message), std::string::npos) << Log();
}

PeerScript Script(uint32_t check, uint32_t version, uint32_t latency, bool silent) {
    PeerScript s;
    s.check = check;
    s.version = version;
    s.claimedLatency = latency;
    s.silent = silent;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Peer, LoungeFailures,
    ::testing::Values(
        FailCase{"wrongCheckWord", Script(0x1234, 7, 37, false), "不正な接続です"},
        FailCase{"otherVersion", Script(LOUNGE_CHECK_WORD, 8, 37, false), "バージョンが違います"},
        FailCase{"absurdLatency", Script(LOUNGE_CHECK_WORD, 7, 5000, false), "不正な接続です"},
        FailCase{"silentPeer", Script(LOUNGE_CHECK_WORD, 7, 37, true),
                 "ネットワークが切断されました"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lounge, BadRecordsEndWithTheLobbyError) {
    const struct {
        std::vector<uint8_t> bytes;
        bool closeAfter;
    } cases[] = {
        {Record(3), false},
        {std::vector<uint8_t>(100, 1), true},  // short, then the lobby goes away
        {{}, false},                           // nothing within the time-out
    };
    for (const auto& c : cases) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        config_.pipe = uint32_t(p[0]);
        if (!c.bytes.empty()) {
            ASSERT_EQ(write(p[1], c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
        }
        if (c.closeAfter) close(p[1]);
        {
            std::lock_guard<std::mutex> g(g_logMutex);
            g_log.clear();
        }
        uint32_t mode = 0;
        EXPECT_FALSE(Connect(&mode));
        EXPECT_NE(Log().find("ラウンジとの通信エラー"), std::string::npos) << Log();
        close(p[0]);
        if (!c.closeAfter) close(p[1]);
    }
}

TEST_F(Lounge, CancelWhileWaitingEndsWithoutAMessage) {
    Write(Record(LOUNGE_HOST));
    std::thread interrupt([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(getpid(), SIGINT);
    });
    uint32_t mode = 0;
    const bool ok = Connect(&mode);
    interrupt.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(loungeError, 1u);
    EXPECT_EQ(Log().find("Err"), std::string::npos) << Log();
    for (uint32_t e = 2; e <= 9; ++e)
        EXPECT_EQ(Log().find(LoungeErrorMessage(e)), std::string::npos) << Log();
}

TEST_F(Lounge, PlayDrainsWholeRecordsAndSeesTheEnd) {
    std::vector<uint8_t> bytes = Record(1);
    std::vector<uint8_t> partial = Record(0);
    bytes.insert(bytes.end(), partial.begin(), partial.begin() + 100);
    Write(bytes);
    EXPECT_FALSE(LoungePollEnd(pipe_[0]));  // the end record is not whole yet
    Write(std::vector<uint8_t>(partial.begin() + 100, partial.end()));
    const std::vector<uint8_t> other = Record(5);
    Write(other);
    EXPECT_TRUE(LoungePollEnd(pipe_[0]));  // both consumed in one call
    EXPECT_FALSE(LoungePollEnd(pipe_[0]));
    close(pipe_[1]);
    pipe_[1] = -1;
    EXPECT_THROW(LoungePollEnd(pipe_[0]), LExceptGame);
    EXPECT_NE(Log().find("ラウンジとの通信エラー"), std::string::npos);
}

}  // namespace
