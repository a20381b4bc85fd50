// Sockets on loopback: connecting by address and by name, refused connects,
// accepting, transfers and the send cap, peers that close, and resolutions that
// are cancelled. Every wait is bounded.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compat/win32/win32_time.h"
#include "platform/morSocket.h"

namespace {

constexpr uint32_t kLimitMs = 10000;  // the bound of every wait

// Polls `done` every millisecond until it holds or the bound has passed.
template <typename F>
bool waitFor(F done, uint32_t limit = kLimitMs) {
    const uint32_t start = timeGetTime();
    for (;;) {
        if (done()) return true;
        if (timeGetTime() - start >= limit) return false;
        Sleep(1);
    }
}

uint16_t localPort(const morSocket* s) {
    sockaddr_in address;
    socklen_t length = sizeof(address);
    EXPECT_EQ(getsockname(s->socket, reinterpret_cast<sockaddr*>(&address), &length), 0);
    return ntohs(address.sin_port);
}

std::string pattern(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

class MorSocketTest : public testing::Test {
protected:
    void SetUp() override {
        morSocketInit();
        ASSERT_TRUE(morSocketInitDone());
    }
    void TearDown() override {
        morSocketTerm();
        EXPECT_FALSE(morSocketInitDone());
        mor_detail::morSocketSetPortForTesting(-1);
        mor_detail::morSocketSetResolverForTesting(nullptr);
    }

    // A listening socket on a port the system picks; later connects use it.
    morSocket* listenAnywhere() {
        mor_detail::morSocketSetPortForTesting(0);
        morSocket* listener = nullptr;
        EXPECT_EQ(morSocketListen(&listener), MOR_OK);
        if (!listener) return nullptr;
        EXPECT_EQ(listener->state, MOR_SOCKET_LISTENING);
        mor_detail::morSocketSetPortForTesting(localPort(listener));
        return listener;
    }

    // Connects to the host and accepts the connection: both ends connected.
    void pair(const char16_t* host, morSocket* listener, morSocket** client, morSocket** server) {
        *client = nullptr;
        *server = nullptr;
        ASSERT_EQ(morSocketConnect(host, client), MOR_OK);
        ASSERT_NE(*client, nullptr);
        morResult r = MOR_ERR_BUSY;
        ASSERT_TRUE(waitFor([&] { return (r = morSocketPollConnect(*client)) != MOR_ERR_BUSY; }));
        ASSERT_EQ(r, MOR_OK);
        EXPECT_EQ((*client)->state, MOR_SOCKET_CONNECTED);
        ASSERT_TRUE(
            waitFor([&] { return (r = morSocketAccept(listener, server)) != MOR_ERR_BUSY; }));
        ASSERT_EQ(r, MOR_OK);
        ASSERT_NE(*server, nullptr);
        EXPECT_EQ((*server)->state, MOR_SOCKET_CONNECTED);
    }

    // Sends all of `data`, a slice at a time, while the other end receives it.
    static void transfer(morSocket* from, morSocket* to, const std::string& data) {
        std::string got;
        size_t sent = 0;
        ASSERT_TRUE(waitFor([&] {
            if (sent < data.size()) {
                uint32_t n = 0;
                EXPECT_EQ(morSocketSend(static_cast<uint32_t>(data.size() - sent), from, &n,
                                        data.data() + sent),
                          MOR_OK);
                sent += n;
            }
            char buffer[4096];
            uint32_t n = 0;
            EXPECT_EQ(morSocketReceive(sizeof(buffer), buffer, to, &n), MOR_OK);
            got.append(buffer, n);
            return got.size() >= data.size();
        }));
        EXPECT_EQ(got, data);
    }
};

TEST_F(MorSocketTest, ConnectsByAddressAndAccepts) {
    morSocket* listener = listenAnywhere();
    ASSERT_NE(listener, nullptr);
    morSocket* client = nullptr;
    morSocket* server = nullptr;
    pair(u"127.0.0.1", listener, &client, &server);
    EXPECT_EQ(mor_detail::morSocketResolverCount(), 0u);  // a numeric address needs no resolver
    EXPECT_EQ(ntohs(client->port), localPort(listener));
    EXPECT_EQ(server->port, 0);
    EXPECT_EQ(morSocketPollConnect(client), MOR_OK);  // stays connected
    EXPECT_EQ(mor_detail::morSocketOpenCount(), 3u);

    transfer(client, server, "hello");
    transfer(server, client, pattern(200000, 7));
    transfer(client, server, pattern(70000, 9));

    // Nobody else is waiting.
    morSocket* none = reinterpret_cast<morSocket*>(0x1);
    EXPECT_EQ(morSocketAccept(listener, &none), MOR_ERR_BUSY);
    EXPECT_EQ(none, nullptr);

    morSocketClose(client);
    morSocketClose(server);
    morSocketClose(listener);
    EXPECT_EQ(mor_detail::morSocketOpenCount(), 0u);
}

TEST_F(MorSocketTest, ConnectsByNameOnAReusedResolver) {
    morSocket* listener = listenAnywhere();
    ASSERT_NE(listener, nullptr);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        morSocket* client = nullptr;
        ASSERT_EQ(morSocketConnect(u"localhost", &client), MOR_OK);
        EXPECT_EQ(client->state, MOR_SOCKET_RESOLVING);
        EXPECT_EQ(mor_detail::morSocketResolverCount(), 1u);
        morResult r = MOR_ERR_BUSY;
        ASSERT_TRUE(waitFor([&] { return (r = morSocketPollConnect(client)) != MOR_ERR_BUSY; }));
        ASSERT_EQ(r, MOR_OK);
        EXPECT_EQ(client->resolver, nullptr);
        EXPECT_EQ(mor_detail::morSocketResolverIdleCount(), 1u);
        morSocket* server = nullptr;
        ASSERT_TRUE(
            waitFor([&] { return (r = morSocketAccept(listener, &server)) != MOR_ERR_BUSY; }));
        ASSERT_EQ(r, MOR_OK);
        transfer(server, client, "by name");
        morSocketClose(client);
        morSocketClose(server);
    }
    EXPECT_EQ(mor_detail::morSocketResolverCount(), 1u);  // one thread served every round
    morSocketClose(listener);
}

// Linux reports a refused connect as writable; it must end as a failure, never
// as a connection.
TEST_F(MorSocketTest, ARefusedConnectFails) {
    morSocket* listener = listenAnywhere();
    ASSERT_NE(listener, nullptr);
    morSocketClose(listener);  // nobody listens on that port any more
    for (int attempt = 0; attempt < 5; ++attempt) {
        morSocket* client = nullptr;
        const morResult opened = morSocketConnect(u"127.0.0.1", &client);
        if (opened == MOR_ERR_CREATE) {  // refused at once
            EXPECT_EQ(client, nullptr);
            continue;
        }
        ASSERT_EQ(opened, MOR_OK);
        morResult r = MOR_ERR_BUSY;
        ASSERT_TRUE(waitFor([&] { return (r = morSocketPollConnect(client)) != MOR_ERR_BUSY; }));
        EXPECT_EQ(r, MOR_ERR_IO);
        EXPECT_EQ(client->state, MOR_SOCKET_CLOSED);
        EXPECT_EQ(morSocketPollConnect(client), MOR_ERR_IO);
        uint32_t n = 7;
        EXPECT_EQ(morSocketSend(1, client, &n, "x"), MOR_ERR_IO);
        EXPECT_EQ(n, 0u);
        morSocketClose(client);
    }
}

TEST_F(MorSocketTest, APeerThatClosesEndsTheConnection) {
    morSocket* listener = listenAnywhere();
    ASSERT_NE(listener, nullptr);
    for (bool serverCloses : {true, false}) {
        SCOPED_TRACE(serverCloses ? "server closes" : "client closes");
        morSocket* client = nullptr;
        morSocket* server = nullptr;
        pair(u"127.0.0.1", listener, &client, &server);
        morSocket* closing = serverCloses ? server : client;
        morSocket* staying = serverCloses ? client : server;
        transfer(closing, staying, "last words");
        morSocketClose(closing);
        morResult r = MOR_OK;
        ASSERT_TRUE(waitFor([&] {
            char buffer[16];
            uint32_t n = 0;
            r = morSocketReceive(sizeof(buffer), buffer, staying, &n);
            return r != MOR_OK;
        }));
        EXPECT_EQ(r, MOR_ERR_IO);
        EXPECT_EQ(staying->state, MOR_SOCKET_CLOSED);
        uint32_t n = 5;
        EXPECT_EQ(morSocketSend(4, staying, &n, "more"), MOR_ERR_IO);
        EXPECT_EQ(n, 0u);
        morSocketClose(staying);
    }
    morSocketClose(listener);
}

// Writing into a connection the peer has reset fails with a result, not with
// SIGPIPE ending the process.
TEST_F(MorSocketTest, SendingToAClosedPeerFailsQuietly) {
    morSocket* listener = listenAnywhere();
    ASSERT_NE(listener, nullptr);
    morSocket* client = nullptr;
    morSocket* server = nullptr;
    pair(u"127.0.0.1", listener, &client, &server);
    morSocketClose(server);
    const std::string data = pattern(4096, 3);
    morResult r = MOR_OK;
    ASSERT_TRUE(waitFor([&] {
        uint32_t n = 0;
        r = morSocketSend(static_cast<uint32_t>(data.size()), client, &n, data.data());
        return r != MOR_OK;
    }));
    EXPECT_EQ(r, MOR_ERR_IO);
    EXPECT_EQ(client->state, MOR_SOCKET_CLOSED);
    morSocketClose(client);
    morSocketClose(listener);
}

TEST_F(MorSocketTest, SendsStopAtTheCap) {
    morSocket* listener = listenAnywhere();
    ASSERT_NE(listener, nullptr);
    morSocket* client = nullptr;
    morSocket* server = nullptr;
    pair(u"127.0.0.1", listener, &client, &server);
    int size = 0;
    socklen_t length = sizeof(size);
    ASSERT_EQ(getsockopt(client->socket, SOL_SOCKET, SO_SNDBUF, &size, &length), 0);
    // The cap is the send buffer as read at set-up; Linux may grow the buffer
    // once the connection runs.
    EXPECT_GT(client->sendCap, 0u);
    EXPECT_LE(client->sendCap, static_cast<uint32_t>(size));

    const std::string data = pattern(100000, 5);
    struct Case {
        uint32_t cap;
        uint32_t bytes;
        uint32_t most;
    };
    const Case cases[] = {{8192, 100000, 8192}, {8192, 100, 100}, {1, 100000, 1}};
    for (const Case& c : cases) {
        client->sendCap = c.cap;
        uint32_t sent = 0;
        ASSERT_EQ(morSocketSend(c.bytes, client, &sent, data.data()), MOR_OK);
        EXPECT_GT(sent, 0u);
        EXPECT_LE(sent, c.most) << c.cap << " " << c.bytes;
        std::string got;
        ASSERT_TRUE(waitFor([&] {
            char buffer[8192];
            uint32_t n = 0;
            EXPECT_EQ(morSocketReceive(sizeof(buffer), buffer, server, &n), MOR_OK);
            got.append(buffer, n);
            return got.size() >= sent;
        }));
        EXPECT_EQ(got, data.substr(0, sent));
    }
    // Without a cap the whole request may go at once.
    client->sendCap = 0;
    uint32_t sent = 0;
    ASSERT_EQ(morSocketSend(100000, client, &sent, data.data()), MOR_OK);
    EXPECT_GT(sent, 8192u);

    uint32_t n = 9;
    EXPECT_EQ(morSocketSend(0, client, &n, nullptr), MOR_OK);
    EXPECT_EQ(n, 0u);
    morSocketClose(client);
    morSocketClose(server);
    morSocketClose(listener);
}

TEST_F(MorSocketTest, ArgumentsAndStatesAreChecked) {
    morSocket* slot = reinterpret_cast<morSocket*>(0x1);
    EXPECT_EQ(morSocketConnect(u"", &slot), MOR_ERR_ARGUMENT);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(morSocketConnect(nullptr, &slot), MOR_ERR_ARGUMENT);
    EXPECT_EQ(morSocketConnect(u"127.0.0.1", nullptr), MOR_ERR_ARGUMENT);
    EXPECT_EQ(morSocketListen(nullptr), MOR_ERR_ARGUMENT);
    EXPECT_EQ(morSocketPollConnect(nullptr), MOR_ERR_IO);
    morSocketClose(nullptr);

    morSocket* listener = listenAnywhere();
    ASSERT_NE(listener, nullptr);
    // A second listener on the same port cannot bind.
    morSocket* second = reinterpret_cast<morSocket*>(0x1);
    EXPECT_EQ(morSocketListen(&second), MOR_ERR_CREATE);
    EXPECT_EQ(second, nullptr);
    // A listening socket neither connects nor transfers.
    char buffer[4];
    uint32_t n = 3;
    EXPECT_EQ(morSocketPollConnect(listener), MOR_ERR_IO);
    EXPECT_EQ(morSocketReceive(sizeof(buffer), buffer, listener, &n), MOR_ERR_IO);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(morSocketSend(1, listener, &n, "x"), MOR_ERR_IO);
    EXPECT_EQ(listener->state, MOR_SOCKET_LISTENING);

    morSocket* client = nullptr;
    morSocket* server = nullptr;
    pair(u"127.0.0.1", listener, &client, &server);
    EXPECT_EQ(morSocketAccept(client, &slot), MOR_ERR_IO);  // not listening
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(morSocketAccept(nullptr, &slot), MOR_ERR_IO);
    EXPECT_EQ(morSocketAccept(listener, nullptr), MOR_ERR_ARGUMENT);
    // Receiving at most 0 bytes touches nothing.
    n = 5;
    EXPECT_EQ(morSocketReceive(0, nullptr, client, &n), MOR_OK);
    EXPECT_EQ(n, 0u);
    // Nothing has arrived yet.
    EXPECT_EQ(morSocketReceive(sizeof(buffer), buffer, client, &n), MOR_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(morSocketReceive(sizeof(buffer), nullptr, client, &n), MOR_ERR_ARGUMENT);
    EXPECT_EQ(client->state, MOR_SOCKET_CONNECTED);
    morSocketClose(client);
    morSocketClose(server);
    morSocketClose(listener);
}

// ---- resolutions under the test's control ----

struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int entered = 0;
    int finished = 0;
};
Gate* g_gate = nullptr;
std::atomic<uint32_t> g_answer{0};

// Waits (bounded) until the test opens the gate, then answers.
uint32_t gatedResolve(const char* name) {
    std::unique_lock<std::mutex> lock(g_gate->mutex);
    ++g_gate->entered;
    g_gate->changed.notify_all();
    g_gate->changed.wait_for(lock, std::chrono::milliseconds(kLimitMs),
                             [] { return g_gate->open; });
    ++g_gate->finished;
    g_gate->changed.notify_all();
    return std::strcmp(name, "unknown.test") == 0 ? 0xFFFFFFFFu : g_answer.load();
}

class MorSocketResolveTest : public MorSocketTest {
protected:
    void SetUp() override {
        MorSocketTest::SetUp();
        g_gate = &gate_;
        g_answer = htonl(INADDR_LOOPBACK);
        mor_detail::morSocketSetResolverForTesting(&gatedResolve);
    }
    void TearDown() override {
        openGate();
        MorSocketTest::TearDown();
        g_gate = nullptr;
    }
    void openGate() {
        std::lock_guard<std::mutex> lock(gate_.mutex);
        gate_.open = true;
        gate_.changed.notify_all();
    }
    bool waitEntered(int n) {
        std::unique_lock<std::mutex> lock(gate_.mutex);
        return gate_.changed.wait_for(lock, std::chrono::milliseconds(kLimitMs),
                                      [&] { return gate_.entered >= n; });
    }
    Gate gate_;
};

TEST_F(MorSocketResolveTest, ClosingDuringAResolutionDropsItsResult) {
    morSocket* listener = listenAnywhere();
    ASSERT_NE(listener, nullptr);
    morSocket* client = nullptr;
    ASSERT_EQ(morSocketConnect(u"slow.test", &client), MOR_OK);
    ASSERT_TRUE(waitEntered(1));
    EXPECT_EQ(morSocketPollConnect(client), MOR_ERR_BUSY);  // the lookup is still running
    EXPECT_EQ(mor_detail::morSocketResolverIdleCount(), 0u);
    morSocketClose(client);  // cancels it
    openGate();
    ASSERT_TRUE(waitFor([] { return mor_detail::morSocketResolverIdleCount() == 1; }));
    EXPECT_EQ(mor_detail::morSocketResolverCount(), 1u);

    // The late result went nowhere: the next request gets its own answer on the
    // same thread.
    ASSERT_EQ(morSocketConnect(u"fast.test", &client), MOR_OK);
    EXPECT_EQ(mor_detail::morSocketResolverCount(), 1u);
    morResult r = MOR_ERR_BUSY;
    ASSERT_TRUE(waitFor([&] { return (r = morSocketPollConnect(client)) != MOR_ERR_BUSY; }));
    EXPECT_EQ(r, MOR_OK);
    morSocket* server = nullptr;
    ASSERT_TRUE(waitFor([&] { return (r = morSocketAccept(listener, &server)) != MOR_ERR_BUSY; }));
    EXPECT_EQ(r, MOR_OK);
    {
        std::lock_guard<std::mutex> lock(gate_.mutex);
        EXPECT_EQ(gate_.finished, 2);
    }
    morSocketClose(client);
    morSocketClose(server);
    morSocketClose(listener);
}

TEST_F(MorSocketResolveTest, AnUnknownNameFailsAtThePoll) {
    openGate();
    morSocket* client = nullptr;
    ASSERT_EQ(morSocketConnect(u"unknown.test", &client), MOR_OK);
    morResult r = MOR_ERR_BUSY;
    ASSERT_TRUE(waitFor([&] { return (r = morSocketPollConnect(client)) != MOR_ERR_BUSY; }));
    EXPECT_EQ(r, MOR_ERR_IO);
    EXPECT_EQ(client->state, MOR_SOCKET_CLOSED);
    EXPECT_EQ(mor_detail::morSocketResolverIdleCount(), 1u);
    morSocketClose(client);
}

// Two names resolving at once need two threads; both stay for later use.
TEST_F(MorSocketResolveTest, ConcurrentResolutionsUseSeparateThreads) {
    morSocket* a = nullptr;
    morSocket* b = nullptr;
    ASSERT_EQ(morSocketConnect(u"a.test", &a), MOR_OK);
    ASSERT_EQ(morSocketConnect(u"b.test", &b), MOR_OK);
    ASSERT_TRUE(waitEntered(2));
    EXPECT_EQ(mor_detail::morSocketResolverCount(), 2u);
    EXPECT_EQ(mor_detail::morSocketResolverIdleCount(), 0u);
    openGate();
    for (morSocket* s : {a, b}) {
        ASSERT_TRUE(waitFor([&] { return morSocketPollConnect(s) != MOR_ERR_BUSY; }));
        morSocketClose(s);
    }
    EXPECT_EQ(mor_detail::morSocketResolverIdleCount(), 2u);
}

// Shutting down waits for a lookup in progress instead of freeing what its
// thread still uses.
TEST_F(MorSocketResolveTest, TermWaitsForALookupInProgress) {
    morSocket* client = nullptr;
    ASSERT_EQ(morSocketConnect(u"slow.test", &client), MOR_OK);
    ASSERT_TRUE(waitEntered(1));
    const uint32_t before = timeGetTime();
    std::thread opener([this] {
        Sleep(30);
        openGate();
    });
    morSocketTerm();  // also closes the socket still open
    EXPECT_GE(timeGetTime() - before, 29u);
    opener.join();
    {
        std::lock_guard<std::mutex> lock(gate_.mutex);
        EXPECT_EQ(gate_.finished, 1);
    }
    EXPECT_EQ(mor_detail::morSocketResolverCount(), 0u);
    morSocketInit();  // for the fixture's term
}

TEST(MorSocketLifecycle, NothingOpensBeforeInit) {
    ASSERT_FALSE(morSocketInitDone());
    morSocket* slot = reinterpret_cast<morSocket*>(0x1);
    EXPECT_EQ(morSocketListen(&slot), MOR_ERR_CREATE);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(morSocketConnect(u"127.0.0.1", &slot), MOR_ERR_CREATE);
    EXPECT_EQ(mor_detail::morSocketResolverCount(), 0u);
    morSocketTerm();  // without init: nothing
    morSocketInit();
    morSocketInit();  // once
    EXPECT_TRUE(morSocketInitDone());
    morSocketTerm();
    EXPECT_FALSE(morSocketInitDone());
}

}  // namespace
