// The network peer over loopback: the protocol tables, a host and a client on
// two threads through a relay with delay and jitter, and peers that stall,
// disconnect, send garbage or break the exchange. Every wait is bounded by the
// peer time-out, so every scenario ends by itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/DDebug.h"
#include "base/DExcept.h"
#include "base/lfmMessage.h"
#include "control/Net.h"
#include "platform/morSocket.h"
#include "tests/control/control_test_util.h"
#include "tests/support/net_relay.h"

namespace {

// Checks the peer classes at three levels: pure functions on tables of rows, two real peers
// playing whole games on two threads, and a single peer fed hand-written bytes. Connect makes the
// socket pair, straight or through a relay, and the NetPeers fixture sets a short time-out and
// gathers message output in g_log under a mutex. Run hands each socket to a Net object, PlayGame
// drives it, and each side's frames and error flags land in a SideResult for comparison. Button
// patterns are a pure function of side and frame number, so the expected frames can be computed
// again without recording them. TearDown then checks that no socket is left open.
testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new ctrltest::PlatformEnvironment);

using nettest::Relay;

// Guards g_log: the output hooks may write it from either peer thread while the test thread clears
// or reads it.
std::mutex g_logMutex;
std::string g_log;

// Returns a copy made under the lock, so the caller can search the text while hooks go on
// appending.
std::string Log() {
    std::lock_guard<std::mutex> g(g_logMutex);
    return g_log;
}

// ---- tables ----

TEST(NetDelay, RoundsLatencyUpToFramesPlusTwo) {
    // The rows at 50, 100 and 1000 ms pin the rounding on whole multiples of 1/60 s: 50 ms is
    // three such frames, yet it counts as 4, and 4 + 2 = 6. Zero latency adds nothing and gives
    // the bare 2.
    const struct {
        uint32_t latency, delay;
    } cases[] = {{0, 2}, {1, 3}, {16, 3}, {17, 4}, {50, 6}, {100, 9}, {1000, 63}};
    for (const auto& c : cases) EXPECT_EQ(NetDelayForLatency(c.latency), c.delay) << c.latency;
}

// The rows fix the priority among flags set together. 0x100 and 0x200 both set give the resource
// message, 0x200 with 0x1 gives the protocol message, and 0x1 without 0x200 hides the buffer flags
// and gives null. Among the buffer flags, full comes before empty and the lower buffer number
// first, while 0x400 speaks only when none of the others is set.
TEST(NetErrors, FirstRowOfTheTableWins) {
    const struct {
        uint32_t flags;
        const char* message;  // null: lost connection, no box
    } cases[] = {
        {0x300 | 0x1 | 0x2, "ネットリソースが不足しています"},
        {0x200 | 0x1, "ネットプロトコルが異常です"},
        {0x200 | 0x40, "ネットプロトコルが異常です"},
        {0x1 | 0x2 | 0x400, nullptr},
        {0x2 | 0x4 | 0x20, "ネットバッファ0が一杯になりました"},
        {0x8 | 0x10, "ネットバッファ2が一杯になりました"},
        {0x10 | 0x20, "ネットバッファ3が一杯になりました"},
        {0x40 | 0x80 | 0x100, "ネットバッファ1が空になりました"},
        {0x100, "ネットバッファ3が空になりました"},
        {0x400 | 0x80, "ネットバッファ2が空になりました"},
        {0x400, "対戦相手からの応答がありません"},
        {0, nullptr},
    };
    for (const auto& c : cases) {
        const char* m = NetErrorMessage(c.flags);
        if (c.message == nullptr)
            EXPECT_EQ(m, nullptr) << std::hex << c.flags;
        else
            EXPECT_STREQ(m, c.message) << std::hex << c.flags;
    }
}

// A frame is a kind byte and two little-endian 32-bit masks, player 0 first. In the row with byte
// 3 set to 1, bit 16 of player 0's mask is on, and 0x80 in byte 8 is bit 31 of player 1's; both
// lie outside the 16 buttons. Kind 0x87 must carry empty masks.
TEST(NetFrames, OnlyKnownTypesWithSixteenButtonMasksPass) {
    const struct {
        uint8_t bytes[NET_FRAME_SIZE];
        bool ok;
    } cases[] = {
        {{0x34, 0xFF, 0xFF, 0, 0, 0x01, 0, 0, 0}, true}, {{0x47, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {{0x87, 0, 0, 0, 0, 0, 0, 0, 0}, true},          {{0x87, 1, 0, 0, 0, 0, 0, 0, 0}, false},
        {{0x35, 0, 0, 0, 0, 0, 0, 0, 0}, false},         {{0x34, 0, 0, 1, 0, 0, 0, 0, 0}, false},
        {{0x34, 0, 0, 0, 0, 0, 0, 0, 0x80}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(control_detail::netCheckFrame(c.bytes, 2) == 0, c.ok) << int(c.bytes[0]);
    // One player's input is a kind byte 0xAB and a little-endian mask, here 0x1234. The 2 in byte
    // 3 of wideMask is bit 17, beyond the last button.
    const uint8_t good[NET_INPUT_SIZE] = {0xAB, 0x34, 0x12, 0, 0};
    const uint8_t wrongKind[NET_INPUT_SIZE] = {0xAC, 0, 0, 0, 0};
    const uint8_t wideMask[NET_INPUT_SIZE] = {0xAB, 0, 0, 2, 0};
    EXPECT_EQ(control_detail::netCheckInput(good), 0u);
    EXPECT_EQ(control_detail::netCheckInput(wrongKind), NET_ERROR_PROTOCOL);
    EXPECT_EQ(control_detail::netCheckInput(wideMask), NET_ERROR_PROTOCOL);
}

// ---- peers on two threads ----

// A local device whose buttons follow a fixed pattern per side and frame.
struct ScriptedSource {
    uint32_t side = 0;
    uint32_t frame = 0;
    static uint32_t Pattern(uint32_t side, uint32_t frame) {
        // Unsigned arithmetic wraps, so the result is defined for any frame number. The shift
        // below folds high bits into the low 16 that are kept.
        uint32_t x = (frame + 1) * 2654435761u ^ (side + 1) * 40503u;
        x ^= x >> 13;
        return x & 0xFFFF;
    }
    // Counts before the value is read, so the first input taken after an update from a fresh
    // source is Pattern(side, 1), not Pattern(side, 0).
    static void Update(void* u) { ++static_cast<ScriptedSource*>(u)->frame; }
    static uint32_t Count(void*) { return 16; }
    static bool Analog(void*, uint32_t) { return false; }
    static float Value(void* u, uint32_t i) {
        auto* s = static_cast<ScriptedSource*>(u);
        return (Pattern(s->side, s->frame) >> i) & 1 ? 1.0f : 0.0f;
    }
    // The callbacks keep a pointer to this object, so it must outlive the peer that was opened
    // with the source.
    morInputSource Source() { return {this, &Update, &Count, &Analog, &Value}; }
};

// What one side saw.
struct SideResult {
    std::vector<uint64_t> frames;  // player 1 mask << 16 | player 0 mask, per frame
    bool ended = false;            // LExceptGame came out
    uint32_t errors = 0;
    uint32_t seed = 0;
    // Stays -1 when the game ended before start returned.
    int32_t syncDelay = -1;
    std::chrono::steady_clock::time_point endedAt{};
};

// Reads both players through the peer's own sources, never from the ScriptedSource, so the word
// shows what the peer delivered for its current frame. Buttons 0 to 15 of player 0 fill the low
// half and those of player 1 the half above.
uint64_t FrameOf(Net& net) {
    morInputSource s0{}, s1{};
    net.getInputDevice(&s0, 0);
    net.getInputDevice(&s1, 1);
    uint64_t a = 0, b = 0;
    for (uint32_t i = 0; i < 16; ++i) {
        if (s0.getValue(s0.user, i) != 0.0f) a |= 1u << i;
        if (s1.getValue(s1.user, i) != 0.0f) b |= 1u << i;
    }
    return b << 16 | a;
}

// One game of `frames` frames in the order the engine loop uses: seed,
// handshake, pause, start, the frames, stop.
void PlayGame(Net& net, uint32_t frames, SideResult& out) {
    // The results go straight into out, so what was seen before an exception is kept. Over several
    // games seed and syncDelay hold the last game's values, while frames grows from game to game.
    out.seed = net.getSeed();
    net.handshake();
    net.pause();
    net.start();
    out.syncDelay = net.getSyncDelay();
    for (uint32_t f = 0; f < frames; ++f) {
        net.update();
        out.frames.push_back(FrameOf(net));
    }
    net.stop();
}

// Two ends of one connection, both null when Connect failed. An end given to a Net's open is
// closed by that Net; an end played by hand must be closed by the test.
struct Pair {
    morSocket* host = nullptr;
    morSocket* client = nullptr;
};

// Connects a client socket to a host socket through a relay (or directly when
// relayPort is 0 and the host's own port is used).
Pair Connect(const std::function<uint16_t(uint16_t)>& relayFor) {
    Pair p;
    // Port 0 lets the system choose a free port, which is read back from the listening socket
    // below.
    mor_detail::morSocketSetPortForTesting(0);
    morSocket* listener = nullptr;
    if (morSocketListen(&listener) != MOR_OK) return p;
    const uint16_t hostPort = nettest::BoundPort(listener->socket);
    // The callback runs once the listener is bound, because a relay needs the host's port as its
    // target. Returning the same port connects the two ends directly.
    const uint16_t port = relayFor(hostPort);
    mor_detail::morSocketSetPortForTesting(port);
    if (morSocketConnect(u"127.0.0.1", &p.client) != MOR_OK) {
        morSocketClose(listener);
        return p;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool connected = false;
    // Connect and accept are polled in turns on this one thread, since neither side may block
    // while the other still has work to do. MOR_ERR_IO ends the wait at once; other results are
    // tried again until ten seconds have passed.
    while (std::chrono::steady_clock::now() < end && (!connected || p.host == nullptr)) {
        if (!connected) {
            const morResult r = morSocketPollConnect(p.client);
            connected = r == MOR_OK;
            if (r == MOR_ERR_IO) break;
        }
        if (p.host == nullptr) morSocketAccept(listener, &p.host);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    morSocketClose(listener);
    mor_detail::morSocketSetPortForTesting(-1);
    // Half a connection counts as none: the caller gets an empty Pair, which its null checks turn
    // into a test failure.
    if (!connected || p.host == nullptr) {
        morSocketClose(p.client);
        morSocketClose(p.host);
        p = Pair{};
    }
    return p;
}

class NetPeers : public ::testing::Test {
protected:
    void SetUp() override {
        if (!morSocketInitDone()) morSocketInit();
        lfmMessageMode = 0;
        {
            std::lock_guard<std::mutex> g(g_logMutex);
            g_log.clear();
        }
        // The hooks append to the global log instead of a fixture member, as the lambda captures
        // nothing. Both hooks store UTF-8, so the tests can search for the Japanese texts as
        // literals.
        vosk::DDebug::SetOutput([](const char* text) {
            std::lock_guard<std::mutex> g(g_logMutex);
            // The lfm texts are code page 932.
            if (text) g_log += morUtf8From(morCp932Decode(text));
        });
        morMessageSetOutput([](int32_t, const char16_t* text) {
            std::lock_guard<std::mutex> g(g_logMutex);
            std::string utf8;
            morUtf16ToUtf8(text, std::char_traits<char16_t>::length(text), utf8);
            g_log += utf8;
        });
        // In milliseconds. It bounds how long the stall and silent-host tests take, and
        // SilentHostEndsTheClientAfterTheTimeOut compares against this same 1500.
        control_detail::netSetTimeoutForTesting(1500);
    }
    void TearDown() override {
        control_detail::netSetTimeoutForTesting(0);
        morMessageSetOutput(nullptr);
        vosk::DDebug::SetOutput(nullptr);
        lfmMessageMode = LFM_MODE_SHOW;
        // Locals of the test body are destroyed by now, so a count above zero means that an end of
        // a pair was neither closed by hand nor by its Net.
        EXPECT_EQ(mor_detail::morSocketOpenCount(), 0u);
    }

    // Runs a host and a client of `frames` frames on two threads; latency is
    // what the lobby would have measured.
    void Run(Pair pair, uint32_t latency, uint32_t frames, SideResult& host, SideResult& client,
             uint32_t games = 1) {
        // A failed assertion returns from Run only; the caller goes on with untouched results.
        ASSERT_NE(pair.host, nullptr);
        ASSERT_NE(pair.client, nullptr);
        // Both sources live until the joins below, as the peers hold pointers into them.
        ScriptedSource hostInput{0}, clientInput{1};
        auto side = [&](bool isHost, SideResult& out) {
            // Declared outside the try block so that the error flags can still be read after an
            // exception has left open or the game.
            std::unique_ptr<Net> net;
            try {
                if (isHost) {
                    auto* s = new NetServer();
                    // The pointer takes the object before open is called: if open throws, the peer
                    // is still owned and its flags can be read.
                    net.reset(s);
                    s->open(nullptr, pair.host, hostInput.Source(), latency);
                } else {
                    auto* c = new NetClient();
                    net.reset(c);
                    c->open(nullptr, pair.client, clientInput.Source());
                }
                // Further games run on the same object and connection, so they also check that a
                // peer can start again after stop.
                for (uint32_t g = 0; g < games; ++g) PlayGame(*net, frames, out);
            } catch (const LExceptGame&) {
                // Other exception types are not caught and would end the program from this thread.
                out.ended = true;
                out.endedAt = std::chrono::steady_clock::now();
            }
            out.errors = net ? net->errorFlags() : 0;
            net.reset();  // close: the socket goes, so the peer sees the end
        };
        // Each side needs its own thread because a peer waits inside its calls for data from the
        // other one.
        std::thread h([&] { side(true, host); });
        std::thread c([&] { side(false, client); });
        // After both joins the caller can read the plain fields of the results without a lock.
        h.join();
        c.join();
    }
};

TEST_F(NetPeers, LockstepThroughAJitteryRelayGivesBothSidesTheSameFrames) {
    Relay::Options o;
    o.delayMs = 100;
    o.jitterMs = 30;
    std::unique_ptr<Relay> relay;
    Pair pair = Connect([&](uint16_t hostPort) {
        // The relay is built inside the callback, because only then is the host's port known.
        o.target = hostPort;
        relay = std::make_unique<Relay>(o);
        return relay->port();
    });
    SideResult host, client;
    const uint32_t frames = 240;
    Run(pair, 230, frames, host, client, 2);
    relay.reset();
    ASSERT_FALSE(host.ended) << Log();
    ASSERT_FALSE(client.ended) << Log();
    EXPECT_EQ(host.seed, client.seed);
    const uint32_t delay = NetDelayForLatency(230);
    EXPECT_EQ(host.syncDelay, int32_t(delay) - 2);
    EXPECT_EQ(client.syncDelay, int32_t(delay) - 2);
    ASSERT_EQ(host.frames.size(), 2u * frames);
    // Equality of the two records is the lockstep promise itself; the loop below can therefore
    // check the host's frames alone.
    EXPECT_EQ(host.frames, client.frames);
    // Each game: delay empty frames, then frame n carries both sides' input of
    // frame n - delay.
    for (uint32_t g = 0; g < 2; ++g)
        for (uint32_t f = 0; f < frames; ++f) {
            // The source counts on across games. With 240 frames a game, game 1 at f == delay
            // expects Pattern(side, 241), so the last delay inputs of game 0 are never played. An
            // extra or missing update of a local source would shift the rest of the record.
            const uint64_t want =
                f < delay ? 0
                          : uint64_t(ScriptedSource::Pattern(1, g * frames + f - delay + 1)) << 16 |
                                ScriptedSource::Pattern(0, g * frames + f - delay + 1);
            ASSERT_EQ(host.frames[g * frames + f], want) << g << " " << f;
        }
}

// The flags are tested as a mask, so a side may have further flags set as well.
struct FaultCase {
    const char* name;
    Relay::Fault fault;
    uint32_t hostErrors;    // a flag the host must have
    uint32_t clientErrors;  // a flag the client must have
};

class NetFaults : public NetPeers, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(NetFaults, EndBothSidesWithTheirMessage) {
    const FaultCase& c = GetParam();
    Relay::Options o;
    o.delayMs = 20;
    o.jitterMs = 5;
    o.fault = c.fault;
    o.faultAfterMs = 600;
    std::unique_ptr<Relay> relay;
    Pair pair = Connect([&](uint16_t hostPort) {
        o.target = hostPort;
        relay = std::make_unique<Relay>(o);
        return relay->port();
    });
    SideResult host, client;
    const auto begin = std::chrono::steady_clock::now();
    // Far more frames than fit before the fault: the game must end early.
    Run(pair, 40, 100000, host, client);
    // Without this check a game that ended for some other reason could pass as the effect of the
    // fault.
    EXPECT_TRUE(relay->faulted());
    relay.reset();
    EXPECT_TRUE(host.ended);
    EXPECT_TRUE(client.ended);
    EXPECT_NE(host.errors & c.hostErrors, 0u) << std::hex << host.errors;
    EXPECT_NE(client.errors & c.clientErrors, 0u) << std::hex << client.errors;
    const std::string log = Log();
    for (const SideResult* s : {&host, &client}) {
        // Null stands for a lost connection, which has no row text; the log must then hold the
        // disconnect line instead.
        const char* m = NetErrorMessage(s->errors);
        if (m)
            EXPECT_NE(log.find(m), std::string::npos) << log;
        else
            EXPECT_NE(log.find("ネットワークが切断されました"), std::string::npos) << log;
    }
    using ms = std::chrono::milliseconds;
    // Printed for information only, with no limit checked. The times mean something only for a
    // side that ended.
    std::printf(
        "%s: host ended after %lld ms, client after %lld ms\n", c.name,
        static_cast<long long>(std::chrono::duration_cast<ms>(host.endedAt - begin).count()),
        static_cast<long long>(std::chrono::duration_cast<ms>(client.endedAt - begin).count()));
}

// Garbage is a protocol error only for the side that receives it. That side closes its socket, and
// the other one sees a lost connection. The names become part of the test names, so they must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Peers, NetFaults,
    ::testing::Values(FaultCase{"stall", Relay::Fault::Stall, NET_ERROR_TIMEOUT, NET_ERROR_TIMEOUT},
                      FaultCase{"cut", Relay::Fault::Cut, NET_ERROR_LOST, NET_ERROR_LOST},
                      FaultCase{"garbageToClient", Relay::Fault::GarbageToClient, NET_ERROR_LOST,
                                NET_ERROR_PROTOCOL},
                      FaultCase{"garbageToHost", Relay::Fault::GarbageToHost, NET_ERROR_PROTOCOL,
                                NET_ERROR_LOST}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- one side played by hand ----

int RawPeer(morSocket* s) {
    // The descriptor is only borrowed; morSocketClose on the owner still has to release it.
    return s->socket;
}

void SendRaw(int fd, const std::vector<uint8_t>& bytes) {
    // MSG_NOSIGNAL makes a closed peer show up as a failed send rather than a SIGPIPE that would
    // kill the test program. A short send also counts as a failure.
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
}

std::vector<uint8_t> U32(uint32_t v) {
    // Low byte first, whatever the machine's own order: 1001 is 0x3E9 and becomes E9 03 00 00.
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

TEST_F(NetPeers, WrongCheckWordEndsTheHostWithTheProtocolMessage) {
    Pair pair = Connect([](uint16_t p) { return p; });
    ASSERT_NE(pair.host, nullptr);
    ScriptedSource input{0};
    NetServer host;
    bool ended = false;
    std::thread fake([&] {
        SendRaw(RawPeer(pair.client), U32(0x12345678));  // not the client check word
    });
    // The test does not depend on which of the three calls reads the word and throws.
    try {
        host.open(nullptr, pair.host, input.Source(), 0);
        host.getSeed();
        host.handshake();
    } catch (const LExceptGame&) {
        ended = true;
    }
    // The thread uses pair.client, so it must be done before that socket is closed below.
    fake.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(host.errorFlags() & NET_ERROR_PROTOCOL, NET_ERROR_PROTOCOL);
    EXPECT_NE(Log().find("ネットプロトコルが異常です"), std::string::npos);
    host.close();
    morSocketClose(pair.client);
}

TEST_F(NetPeers, ClientRefusesWhatNoHostSends) {
    // Each row breaks one value and keeps the others valid. A delay below 2 or of 64 and more is
    // refused, where 2 is what NetDelayForLatency gives for no latency and 63 for 1000 ms. The
    // index must be 1, and a start wait of 1001 is too long.
    const struct {
        uint32_t delay, index, wait;
    } cases[] = {{0, 1, 0}, {1, 1, 0}, {64, 1, 0},  {0xFFFFFFFF, 1, 0},
                 {4, 0, 0}, {4, 2, 0}, {4, 1, 1001}};
    for (const auto& c : cases) {
        // A refused client is finished, so each row gets a fresh connection.
        Pair pair = Connect([](uint16_t p) { return p; });
        ASSERT_NE(pair.host, nullptr);
        std::vector<uint8_t> bytes = U32(c.delay);
        const std::vector<uint8_t> index = U32(c.index);
        bytes.insert(bytes.end(), index.begin(), index.end());
        // Sent before open because both ends run on this thread; the socket buffer holds the bytes
        // until the client reads them.
        SendRaw(RawPeer(pair.host), bytes);
        ScriptedSource input{1};
        NetClient client;
        bool ended = false;
        try {
            client.open(nullptr, pair.client, input.Source());
            // Only the start wait is left to refuse.
            SendRaw(RawPeer(pair.host), U32(c.wait));
            client.start();
        } catch (const LExceptGame&) {
            ended = true;
        }
        EXPECT_TRUE(ended) << c.delay << " " << c.index << " " << c.wait;
        // Compared for equality, not as a mask: a refusal must leave no other flag behind.
        EXPECT_EQ(client.errorFlags(), NET_ERROR_PROTOCOL);
        client.close();
        morSocketClose(pair.host);
    }
}

TEST_F(NetPeers, ClientSyncStateFollowsItsBufferAndTheHostsRequest) {
    Pair pair = Connect([](uint16_t p) { return p; });
    ASSERT_NE(pair.host, nullptr);
    const int host = RawPeer(pair.host);
    // All twelve bytes go out at once. The delay of 2 also gives the client two empty frames to
    // play before it needs one from the host.
    SendRaw(host, {2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});  // delay 2, index 1, start wait 0
    ScriptedSource input{1};
    NetClient client;
    client.open(nullptr, pair.client, input.Source());
    client.pause();
    client.start();
    client.update();  // the first prefilled frame; the second still waits
    EXPECT_EQ(client.syncState.load(), 0);
    client.update();  // the last prefilled frame: nothing behind it
    EXPECT_EQ(client.syncState.load(), -2);
    // Masks 3 and 4: buttons 0 and 1 for player 0, button 2 for player 1. Nothing is buffered
    // behind this frame, yet the state becomes 2 and not -2, so the 0x47 kind outweighs the empty
    // buffer.
    SendRaw(host, {0x47, 3, 0, 0, 0, 4, 0, 0, 0});
    client.update();
    EXPECT_EQ(client.syncState.load(), 2);
    morInputSource s0{}, s1{};
    client.getInputDevice(&s0, 0);
    client.getInputDevice(&s1, 1);
    EXPECT_EQ(s0.getValue(s0.user, 0), 1.0f);
    EXPECT_EQ(s0.getValue(s0.user, 1), 1.0f);
    EXPECT_EQ(s1.getValue(s1.user, 2), 1.0f);
    EXPECT_EQ(s1.getValue(s1.user, 0), 0.0f);
    SendRaw(host, {0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0x34, 0, 0, 0, 0, 0, 0, 0, 0});
    // Both frames may come in one read: one left behind keeps the rate.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end) std::this_thread::yield();
    client.update();
    EXPECT_EQ(client.syncState.load(), 0);
    client.close();
    morSocketClose(pair.host);
}

TEST_F(NetPeers, SilentHostEndsTheClientAfterTheTimeOut) {
    Pair pair = Connect([](uint16_t p) { return p; });
    ASSERT_NE(pair.host, nullptr);
    // Delay 4 and index 1 are valid, so open succeeds and the wait happens in getSeed.
    SendRaw(RawPeer(pair.host), {4, 0, 0, 0, 1, 0, 0, 0});
    ScriptedSource input{1};
    NetClient client;
    bool ended = false;
    // Taken before open, so the measured span includes the whole time-out and the lower bound
    // below holds.
    const auto begin = std::chrono::steady_clock::now();
    try {
        client.open(nullptr, pair.client, input.Source());
        client.getSeed();  // never comes
    } catch (const LExceptGame&) {
        ended = true;
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(client.errorFlags(), NET_ERROR_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1500));
    client.close();
    morSocketClose(pair.host);
}

TEST_F(NetPeers, SourcesFollowLocalInputBeforeStartAndReadZeroAfterPause) {
    Pair pair = Connect([](uint16_t p) { return p; });
    ASSERT_NE(pair.host, nullptr);
    ScriptedSource input{0};
    // A start value other than 0 shows that the source reads the live local state.
    input.frame = 7;
    NetServer host;
    host.open(nullptr, pair.host, input.Source(), 0);
    morInputSource s0{}, s1{}, s2{};
    ASSERT_TRUE(host.getInputDevice(&s0, 0));
    ASSERT_TRUE(host.getInputDevice(&s1, 1));
    EXPECT_FALSE(host.getInputDevice(&s2, 2));
    EXPECT_EQ(s0.getButtonCount(s0.user), 16u);
    const uint32_t pattern = ScriptedSource::Pattern(0, 7);
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(s0.getValue(s0.user, i), (pattern >> i) & 1 ? 1.0f : 0.0f) << i;
        // Player 1 is the remote side for the host and has no input yet.
        EXPECT_EQ(s1.getValue(s1.user, i), 0.0f);
    }
    s0.update(s0.user);
    EXPECT_EQ(input.frame, 8u);  // passed on before play
    // s0 was fetched before this call and is not fetched again: the same handle must change from
    // passing through to holding back, so it looks at the peer's state on each call.
    host.pause();
    s0.update(s0.user);
    EXPECT_EQ(input.frame, 8u);  // held: the peer updates the local source itself
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(s0.getValue(s0.user, i), 0.0f);
    host.close();
    morSocketClose(pair.client);
}

TEST_F(NetPeers, CloseWhileRunningEndsTheHostThread) {
    Pair pair = Connect([](uint16_t p) { return p; });
    ASSERT_NE(pair.host, nullptr);
    ScriptedSource hostInput{0}, clientInput{1};
    NetServer host;
    NetClient client;
    // The client stops after its 20 frames without stop or close; it stays open until the host's
    // close has been checked.
    std::thread c([&] {
        try {
            client.open(nullptr, pair.client, clientInput.Source());
            client.getSeed();
            client.handshake();
            client.pause();
            client.start();
            for (int f = 0; f < 20; ++f) client.update();
        } catch (const LExceptGame&) {}
    });
    host.open(nullptr, pair.host, hostInput.Source(), 0);
    host.getSeed();
    host.handshake();
    host.pause();
    host.start();
    for (int f = 0; f < 20; ++f) host.update();
    c.join();
    // Makes sure that close meets a host still in play, otherwise the check of the thread below
    // would prove nothing.
    EXPECT_EQ(host.flags.load() & NET_FLAG_RUNNING, NET_FLAG_RUNNING);
    // The path taken when the game ends by an exception: no stop, only close.
    host.close();
    EXPECT_EQ(host.thread, nullptr);
    client.close();
}

}  // namespace
