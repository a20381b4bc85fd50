// A TCP relay on 127.0.0.1 for network tests: it accepts one connection,
// connects it to a target port and forwards both directions with a delay and
// jitter, in order. It can stall (stop forwarding), cut both connections, or
// inject random bytes into one direction, each from a chosen moment on. All
// its loops are bounded by a stop flag and a time limit.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <deque>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace nettest {

inline uint16_t BoundPort(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

// A listening socket on 127.0.0.1 with a port the system chooses.
inline int ListenLoopback() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A loopback port free at the time of asking.
inline uint16_t FreePort() {
    const int fd = ListenLoopback();
    const uint16_t p = BoundPort(fd);
    close(fd);
    return p;
}

// True while a socket listens on the loopback or any address at the port.
inline bool Listening(uint16_t port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    char want[8];
    std::snprintf(want, sizeof(want), ":%04X", port);
    while (std::getline(in, line)) {
        // "sl local_address rem_address st ...": st 0A is LISTEN.
        const size_t local = line.find(want);
        if (local != std::string::npos && local < 40 && line.find(" 0A ") != std::string::npos)
            return true;
    }
    return false;
}

inline int ConnectLoopback(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

class Relay {
public:
    enum class Fault { None, Stall, Cut, GarbageToClient, GarbageToHost };

    struct Options {
        uint16_t target = 0;    // the host's port
        uint32_t delayMs = 0;   // one-way delay
        uint32_t jitterMs = 0;  // ± around the delay
        Fault fault = Fault::None;
        uint32_t faultAfterMs = 0;  // from the first byte forwarded
        uint32_t limitMs = 120000;  // the relay ends by itself after this
        uint32_t seed = 1;
    };

    explicit Relay(const Options& o) : o_(o) {
        listener_ = ListenLoopback();
        port_ = listener_ >= 0 ? BoundPort(listener_) : 0;
        thread_ = std::thread([this] { run(); });
    }
    ~Relay() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) close(listener_);
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    uint16_t port() const { return port_; }
    bool faulted() const { return faulted_.load(); }
    // When the fault began (valid once faulted).
    std::chrono::steady_clock::time_point faultAt() const { return faultAt_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Chunk {
        Clock::time_point due;
        std::vector<uint8_t> bytes;
    };
    struct Direction {
        int from = -1, to = -1;
        std::deque<Chunk> queue;
        Clock::time_point last{};
        bool open = true;
    };

    void run() {
        const auto end = Clock::now() + std::chrono::milliseconds(o_.limitMs);
        int a = -1;
        while (!stop_.load() && Clock::now() < end) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                a = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                break;
            }
        }
        if (a < 0) return;
        int b = -1;
        for (int i = 0; i < 200 && b < 0 && !stop_.load(); ++i) {
            b = ConnectLoopback(o_.target);
            if (b < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (b < 0) {
            close(a);
            return;
        }
        const int one = 1;
        setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        fcntl(a, F_SETFL, fcntl(a, F_GETFL) | O_NONBLOCK);
        fcntl(b, F_SETFL, fcntl(b, F_GETFL) | O_NONBLOCK);
        Direction up, down;  // client to host, host to client
        up.from = a;
        up.to = b;
        down.from = b;
        down.to = a;
        std::mt19937 rng(o_.seed);
        std::uniform_int_distribution<int> jitter(-static_cast<int>(o_.jitterMs),
                                                  static_cast<int>(o_.jitterMs));
        bool started = false;
        Clock::time_point first{};
        bool cut = false;
        while (!stop_.load() && Clock::now() < end && !cut) {
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            poll(p, 2, 1);
            const auto now = Clock::now();
            const bool faultOn = o_.fault != Fault::None && started &&
                                 now - first >= std::chrono::milliseconds(o_.faultAfterMs);
            if (faultOn && !faulted_.load()) {
                faultAt_ = now;
                faulted_.store(true);
            }
            if (faultOn && o_.fault == Fault::Cut) {
                cut = true;
                break;
            }
            for (Direction* d : {&up, &down}) {
                if (!d->open) continue;
                uint8_t buffer[4096];
                const ssize_t n = recv(d->from, buffer, sizeof(buffer), 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    d->open = false;  // pass the close on once the queue is out
                } else if (n > 0) {
                    if (!started) {
                        started = true;
                        first = now;
                    }
                    std::vector<uint8_t> bytes(buffer, buffer + n);
                    const bool garbage =
                        faultOn && ((o_.fault == Fault::GarbageToClient && d == &down) ||
                                    (o_.fault == Fault::GarbageToHost && d == &up));
                    if (garbage)
                        for (uint8_t& x : bytes) x = static_cast<uint8_t>(rng());
                    auto due =
                        now + std::chrono::milliseconds(static_cast<int>(o_.delayMs) + jitter(rng));
                    if (due < d->last) due = d->last;  // TCP keeps the order
                    d->last = due;
                    d->queue.push_back({due, std::move(bytes)});
                }
            }
            if (faultOn && o_.fault == Fault::Stall) continue;
            for (Direction* d : {&up, &down}) {
                while (!d->queue.empty() && d->queue.front().due <= now) {
                    Chunk& c = d->queue.front();
                    const ssize_t w = send(d->to, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
                    if (w <= 0) break;
                    c.bytes.erase(c.bytes.begin(), c.bytes.begin() + w);
                    if (!c.bytes.empty()) break;
                    d->queue.pop_front();
                }
                if (!d->open && d->queue.empty()) shutdown(d->to, SHUT_WR);
            }
            if (!up.open && !down.open && up.queue.empty() && down.queue.empty()) break;
        }
        // Stalled relays keep the connections open until told to stop.
        while (!cut && o_.fault == Fault::Stall && faulted_.load() && !stop_.load() &&
               Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        close(a);
        close(b);
    }

    Options o_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> faulted_{false};
    Clock::time_point faultAt_{};
};

}  // namespace nettest
