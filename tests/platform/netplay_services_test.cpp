// What network play needs of the platform, end to end on loopback: a host
// thread that owns its socket, a frame queue in a ring shared under a lock,
// remote buttons through the button-state filter, and the frames written to
// and read back from a big-endian file.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compat/win32/win32_sync.h"
#include "compat/win32/win32_time.h"
#include "platform/morContainer.h"
#include "platform/morFile.h"
#include "platform/morInit.h"
#include "platform/morInput.h"
#include "platform/morSocket.h"
#include "platform/morString.h"
#include "platform/morThread.h"

namespace {

constexpr uint32_t kLimitMs = 10000;

class PlatformEnvironment : public testing::Environment {
public:
    void SetUp() override {
        morInit();
        morSocketInit();
    }
    void TearDown() override {
        morSocketTerm();
        morTerm();
    }
};

testing::Environment* const g_env = testing::AddGlobalTestEnvironment(new PlatformEnvironment);

// The queue between the host thread and the main thread.
struct FrameQueue {
    CRITICAL_SECTION section;
    morLock lock;
    morRing ring;

    FrameQueue() {
        morCriticalSectionInit(&section);
        morRingInit(&ring, sizeof(uint32_t), 4, 4);  // grows as frames arrive
    }
    ~FrameQueue() {
        morRingTerm(&ring);
        DeleteCriticalSection(&section);
    }
    void push(uint32_t frame) {
        EnterCriticalSection(&section);
        morLockEnter(&lock);
        EXPECT_EQ(morRingWrite(&ring, &frame, 1), 1u);
        morLockLeave(&lock);
        LeaveCriticalSection(&section);
    }
    std::vector<uint32_t> drain() {
        std::vector<uint32_t> frames;
        EnterCriticalSection(&section);
        morLockEnter(&lock);
        uint32_t frame = 0;
        while (morRingRead(&ring, &frame, 1) == 1) frames.push_back(frame);
        morLockLeave(&lock);
        LeaveCriticalSection(&section);
        return frames;
    }
};

struct Host {
    morSocket* listener = nullptr;
    FrameQueue* queue = nullptr;
    uint32_t frames = 0;  // to receive
};

uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The host's worker: accepts one peer and owns that socket until it ends.
// Receives big-endian frames, queues them and answers with their count.
// Exit code 0 on success, else the step that failed.
uint32_t hostThread(void* argument) {
    Host* host = static_cast<Host*>(argument);
    morSocket* peer = nullptr;
    const uint32_t start = timeGetTime();
    morResult r = MOR_ERR_BUSY;
    while ((r = morSocketAccept(host->listener, &peer)) == MOR_ERR_BUSY) {
        if (timeGetTime() - start > kLimitMs) return 1;
        Sleep(1);
    }
    if (r != MOR_OK) return 2;
    std::vector<uint8_t> pending;
    uint32_t received = 0;
    while (received < host->frames) {
        uint8_t buffer[64];
        uint32_t n = 0;
        if (morSocketReceive(sizeof(buffer), buffer, peer, &n) != MOR_OK) {
            morSocketClose(peer);
            return 3;
        }
        pending.insert(pending.end(), buffer, buffer + n);
        while (pending.size() >= 4) {
            host->queue->push(be32(pending.data()));
            pending.erase(pending.begin(), pending.begin() + 4);
            ++received;
        }
        if (n == 0) {
            if (timeGetTime() - start > kLimitMs) {
                morSocketClose(peer);
                return 4;
            }
            Sleep(1);
        }
    }
    const uint8_t count[4] = {static_cast<uint8_t>(received >> 24),
                              static_cast<uint8_t>(received >> 16),
                              static_cast<uint8_t>(received >> 8), static_cast<uint8_t>(received)};
    uint32_t sent = 0;
    uint32_t total = 0;
    while (total < 4) {
        if (morSocketSend(4 - total, peer, &sent, count + total) != MOR_OK) {
            morSocketClose(peer);
            return 5;
        }
        total += sent;
        if (sent == 0) Sleep(1);
    }
    morSocketClose(peer);
    return 0;
}

// A remote player as the game sees one: 16 digital buttons, one mask per frame.
struct Remote {
    std::vector<uint32_t> frames;
    size_t next = 0;
    uint32_t mask = 0;
};

morInputSource remoteSource(Remote* remote) {
    return morInputSource{
        remote,
        [](void* user) {
            auto* r = static_cast<Remote*>(user);
            r->mask = r->next < r->frames.size() ? r->frames[r->next++] : 0;
        },
        [](void*) { return 16u; },
        [](void*, uint32_t) { return false; },
        [](void* user, uint32_t i) {
            return (static_cast<Remote*>(user)->mask >> i) & 1u ? 1.0f : 0.0f;
        },
    };
}

std::string tempPath(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + name;
}

TEST(NetplayServices, FramesTravelFromPeerToFilterAndFile) {
    const std::vector<uint32_t> frames = {0x0001, 0x0001, 0x0000,    0x0001,
                                          0x8002, 0x0000, 0xDEADBEEF};

    // The host listens; its worker owns the connection it accepts.
    mor_detail::morSocketSetPortForTesting(0);
    Host host;
    FrameQueue queue;
    host.queue = &queue;
    host.frames = static_cast<uint32_t>(frames.size());
    ASSERT_EQ(morSocketListen(&host.listener), MOR_OK);
    sockaddr_in bound;
    socklen_t length = sizeof(bound);
    ASSERT_EQ(getsockname(host.listener->socket, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    mor_detail::morSocketSetPortForTesting(ntohs(bound.sin_port));
    HANDLE worker = nullptr;
    ASSERT_EQ(morThreadCreate(&worker, &hostThread, &host, 2, 0), MOR_OK);

    // The client connects and sends the frames big-endian.
    morSocket* client = nullptr;
    ASSERT_EQ(morSocketConnect(u"127.0.0.1", &client), MOR_OK);
    const uint32_t start = timeGetTime();
    morResult r = MOR_ERR_BUSY;
    while ((r = morSocketPollConnect(client)) == MOR_ERR_BUSY && timeGetTime() - start < kLimitMs)
        Sleep(1);
    ASSERT_EQ(r, MOR_OK);
    std::vector<uint8_t> wire;
    for (uint32_t f : frames) {
        for (int shift = 24; shift >= 0; shift -= 8)
            wire.push_back(static_cast<uint8_t>(f >> shift));
    }
    size_t sent = 0;
    while (sent < wire.size() && timeGetTime() - start < kLimitMs) {
        uint32_t n = 0;
        ASSERT_EQ(morSocketSend(static_cast<uint32_t>(wire.size() - sent), client, &n,
                                wire.data() + sent),
                  MOR_OK);
        sent += n;
    }
    ASSERT_EQ(sent, wire.size());
    std::vector<uint8_t> answer;
    while (answer.size() < 4 && timeGetTime() - start < kLimitMs) {
        uint8_t buffer[4];
        uint32_t n = 0;
        ASSERT_EQ(morSocketReceive(static_cast<uint32_t>(4 - answer.size()), buffer, client, &n),
                  MOR_OK);
        answer.insert(answer.end(), buffer, buffer + n);
        if (n == 0) Sleep(1);
    }
    ASSERT_EQ(answer.size(), 4u);
    EXPECT_EQ(be32(answer.data()), frames.size());
    EXPECT_EQ(morThreadJoin(worker), 0u);
    morSocketClose(client);
    morSocketClose(host.listener);
    mor_detail::morSocketSetPortForTesting(-1);

    // The main thread takes the frames out of the queue in order.
    Remote remote;
    remote.frames = queue.drain();
    ASSERT_EQ(remote.frames, frames);

    // ... and plays them as a remote player through the filter.
    morInputState* state = morInputStateCreate(remoteSource(&remote), 20, 10);
    ASSERT_EQ(state->buttonCount, 16u);
    constexpr uint32_t P = MOR_INPUT_PRESS, R = MOR_INPUT_RELEASE, H = MOR_INPUT_HELD,
                       D = MOR_INPUT_DOUBLE, F = MOR_INPUT_FLICK;
    const uint32_t button0[] = {P | H | D | F, H, R, P | H | D | F, R, 0, P | H | D | F};
    const uint32_t button1[] = {0, 0, 0, 0, P | H | D | F, R, P | H | D | F};
    const uint32_t button15[] = {0, 0, 0, 0, P | H | D | F, R, P | H | D | F};
    for (size_t f = 0; f < frames.size(); ++f) {
        morInputStateUpdate(state);
        EXPECT_EQ(state->flags[0], button0[f]) << f;
        EXPECT_EQ(state->flags[1], button1[f]) << f;
        EXPECT_EQ(state->flags[15], button15[f]) << f;
    }
    morInputStateDestroy(state);

    // The history goes to a file as big-endian values and comes back unchanged.
    const std::string path = tempPath("netplay_history.bin");
    const std::u16string upath = morUtf16FromUtf8(path);
    morFile* out = morFileOpen(MOR_FILE_MODE_WRITE, upath.c_str(), MOR_FILE_CREATE);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(morFileWriteU32(static_cast<uint32_t>(frames.size()), out), MOR_OK);
    for (uint32_t f : frames) ASSERT_EQ(morFileWriteU32(f, out), MOR_OK);
    ASSERT_EQ(morFileClose(out), MOR_OK);

    std::ifstream raw(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(raw)),
                            std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 4 * (frames.size() + 1));
    EXPECT_EQ(bytes.substr(0, 4), std::string("\0\0\0\x07", 4));
    EXPECT_EQ(bytes.substr(bytes.size() - 4), "\xDE\xAD\xBE\xEF");

    morFile* in = morFileOpen(MOR_FILE_MODE_READ_DISK, upath.c_str(), 0);
    ASSERT_NE(in, nullptr);
    uint32_t count = 0;
    ASSERT_EQ(morFileReadU32(&count, in), MOR_OK);
    ASSERT_EQ(count, frames.size());
    std::vector<uint32_t> back(count);
    for (uint32_t& f : back) ASSERT_EQ(morFileReadU32(&f, in), MOR_OK);
    EXPECT_EQ(back, frames);
    uint32_t extra = 0;
    EXPECT_EQ(morFileReadU32(&extra, in), MOR_ERR_IO);  // nothing past the end
    morFileClose(in);
}

}  // namespace
