// The network peer's readers on arbitrary bytes from the other side, over a
// real loopback connection. Byte 0 picks the side under test: low bits 7, a
// host reading a client's input messages (a host waits out its start budget,
// so it gets the smaller share); anything else, a client reading a host's
// stream (the bytes after a valid opening are its frames). The fake peer writes the
// bytes and closes, so every run ends: either the peer refuses the bytes (a
// level-0 message or LExceptGame) or it sees the connection end. Never a
// crash, a hang or an allocation sized by the bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/DExcept.h"
#include "base/lfmMessage.h"
#include "control/Net.h"
#include "platform/morInit.h"
#include "platform/morMessage.h"
#include "platform/morSocket.h"

namespace {

struct Fatal {};

void quiet(int32_t, const char16_t*) {}
void throwing(int32_t level) {
    if (level == MOR_LEVEL_ERROR) throw Fatal{};
}

void setUp() {
    morInit();
    morSocketInit();
    morMessageSetOutput(&quiet);
    morMessageSetFatal(&throwing);
    lfmMessageMode = 0;
    lfmLogThreshold = 0;
    control_detail::netSetTimeoutForTesting(200);
}

uint32_t g_frame = 0;
void update(void*) {
    ++g_frame;
}
uint32_t count(void*) {
    return 16;
}
bool analog(void*, uint32_t) {
    return false;
}
float value(void*, uint32_t i) {
    return ((g_frame * 40503u) >> i) & 1 ? 1.0f : 0.0f;
}

bool connectPair(morSocket** host, morSocket** client) {
    *host = *client = nullptr;
    mor_detail::morSocketSetPortForTesting(0);
    morSocket* listener = nullptr;
    if (morSocketListen(&listener) != MOR_OK) return false;
    sockaddr_in a{};
    socklen_t n = sizeof(a);
    getsockname(listener->socket, reinterpret_cast<sockaddr*>(&a), &n);
    mor_detail::morSocketSetPortForTesting(ntohs(a.sin_port));
    bool connected = false;
    if (morSocketConnect(u"127.0.0.1", client) == MOR_OK) {
        for (int i = 0; i < 2000 && (!connected || *host == nullptr); ++i) {
            if (!connected) connected = morSocketPollConnect(*client) == MOR_OK;
            if (*host == nullptr) morSocketAccept(listener, host);
            if (!connected || *host == nullptr) usleep(100);
        }
    }
    morSocketClose(listener);
    mor_detail::morSocketSetPortForTesting(-1);
    if (connected && *host) return true;
    morSocketClose(*host);
    morSocketClose(*client);
    *host = *client = nullptr;
    return false;
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Writes everything and closes the writing side; the reader's own sends are
// drained and dropped.
void feed(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    for (int tries = 0; done < bytes.size() && tries < 100000; ++tries) {
        const ssize_t w = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (w > 0) done += size_t(w);
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
        if (w <= 0) usleep(50);
    }
    shutdown(fd, SHUT_WR);
}

template <class F>
void guarded(F&& f) {
    try {
        f();
    } catch (const LExceptGame&) {
    } catch (const Fatal&) {}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (setUp(), true);
    (void)ready;
    if (size < 2 || size > 16384) return 0;
    morSocket* host = nullptr;
    morSocket* client = nullptr;
    if (!connectPair(&host, &client)) return 0;
    const morInputSource local{nullptr, &update, &count, &analog, &value};
    const uint32_t frames = data[1];
    std::vector<uint8_t> stream;
    if ((data[0] & 7) != 7) {
        // A client against a host's stream: the opening, then the fuzz bytes.
        put32(stream, NET_MIN_DELAY + data[0] / 2 % 8);
        put32(stream, 1);
        put32(stream, 7);  // seed
        put32(stream, NET_WORD_HOST_CHECK);
        put32(stream, 0);  // start wait
        stream.insert(stream.end(), data + 2, data + size);
        feed(host->socket, stream);
        NetClient net;
        guarded([&] {
            net.open(nullptr, client, local);
            net.getSeed();
            net.handshake();
            net.pause();
            net.start();
            for (uint32_t f = 0; f < frames; ++f) net.update();
            net.stop();
        });
        net.close();
        morSocketClose(host);
    } else {
        // A host against a client's stream: the check and start words, then
        // the fuzz bytes as input messages.
        put32(stream, NET_WORD_CLIENT_CHECK);
        put32(stream, NET_WORD_START);
        stream.insert(stream.end(), data + 2, data + size);
        feed(client->socket, stream);
        NetServer net;
        guarded([&] {
            net.open(nullptr, host, local, 0);
            net.getSeed();
            net.handshake();
            net.pause();
            net.start();
            for (uint32_t f = 0; f < frames; ++f) net.update();
            net.stop();
        });
        net.close();
        morSocketClose(client);
    }
    return 0;
}
