// The network peer: two machines run the same deterministic game in lockstep.
// Every frame each side contributes the button mask of its local device; the
// host combines its own and the client's into one frame message, and both feed
// the same frame messages to the same frame of their engines.
//
// The host runs one worker thread per network game that moves bytes and builds
// frames; it shares the local-mask ring and the frame ring with the main thread
// under one lock each, never both. Every wait on the peer is bounded by the
// peer time-out; everything read from the peer is checked before it is used.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "compat/win32/win32_types.h"
#include "platform/morContainer.h"
#include "platform/morInput.h"
#include "platform/morSocket.h"

class System;

// Error flags, reported by Net::checkError in this order of priority.
constexpr uint32_t NET_ERROR_LOST = 0x1;
constexpr uint32_t NET_ERROR_FULL0 = 0x2;
constexpr uint32_t NET_ERROR_FULL1 = 0x4;
constexpr uint32_t NET_ERROR_FULL2 = 0x8;
constexpr uint32_t NET_ERROR_FULL3 = 0x10;
constexpr uint32_t NET_ERROR_EMPTY0 = 0x20;
constexpr uint32_t NET_ERROR_EMPTY1 = 0x40;
constexpr uint32_t NET_ERROR_EMPTY2 = 0x80;
constexpr uint32_t NET_ERROR_EMPTY3 = 0x100;
constexpr uint32_t NET_ERROR_PROTOCOL = 0x200;
constexpr uint32_t NET_ERROR_RESOURCE = 0x300;
// The peer said nothing for longer than the peer time-out.
constexpr uint32_t NET_ERROR_TIMEOUT = 0x400;

// Peer flags.
constexpr uint32_t NET_FLAG_RUNNING = 1;
constexpr uint32_t NET_FLAG_HELD = 2;

// Frame types.
constexpr uint8_t NET_FRAME_NORMAL = 0x34;  // '4'
constexpr uint8_t NET_FRAME_FASTER = 0x47;  // 'G': normal, and the client should run faster
constexpr uint8_t NET_FRAME_END = 0x87;
constexpr uint8_t NET_INPUT_MESSAGE = 0xAB;
constexpr uint8_t NET_END_MESSAGE = 0xE3;
constexpr uint32_t NET_FRAME_SIZE = 9;
constexpr uint32_t NET_INPUT_SIZE = 5;

// The four check words of the protocol.
constexpr uint32_t NET_WORD_CLIENT_CHECK = 0x4F52434Cu;
constexpr uint32_t NET_WORD_HOST_CHECK = 0x4F524853u;
constexpr uint32_t NET_WORD_START = 0x4F525354u;
constexpr uint32_t NET_WORD_END = 0x4F52454Eu;

// The largest latency the peers accept (ms) and the delay it gives; a start
// wait above kNetMaxWait is refused.
constexpr uint32_t NET_MAX_LATENCY = 1000;
constexpr uint32_t NET_MIN_DELAY = 2;
constexpr uint32_t NET_MAX_DELAY = 63;
constexpr uint32_t NET_MAX_WAIT = 1000;

// delay := 2 + ceil(latency × 60 × 0.001) in single precision.
uint32_t NetDelayForLatency(uint32_t latencyMs);

// The message of the first error flag set, in table order; null for none and
// for a lost connection (which ends the game without a box).
const char* NetErrorMessage(uint32_t errors);

class Net;

// The record behind one of the peer's per-player input sources.
struct NetSource {
    Net* net = nullptr;
    uint32_t player = 0;
    const morInputSource* local = nullptr;  // player 0 only
};

class Net {
public:
    System* system = nullptr;
    std::atomic<int32_t> syncState{0};
    std::atomic<uint32_t> flags{0};
    morInputSource local{};
    uint32_t localButtons = 0;

    Net() = default;
    Net(const Net&) = delete;
    Net& operator=(const Net&) = delete;
    virtual ~Net() = default;

    virtual void close() {}
    virtual int32_t getSyncDelay() { return -1; }
    virtual int32_t getPlayerIndex() { return -1; }
    virtual uint32_t getSeed() { return 0; }
    virtual void handshake() {}
    virtual void pause() {}
    virtual void start() {}
    virtual void stop() {}
    virtual void update() {}
    virtual bool getInputDevice(morInputSource* source, uint32_t index);

    // The error flags seen so far.
    virtual uint32_t errorFlags() const { return 0; }
    // Ends the game on any error flag: a lost connection through LExceptGame
    // (logged, no box), the others through their lfm error.
    void checkError();

    // Per-player source callbacks.
    static void sourceUpdate(void* user);
    static uint32_t sourceGetButtonCount(void* user);
    static bool sourceIsAnalog(void* user, uint32_t button);
    static float sourceGetValue(void* user, uint32_t button);

protected:
    // The mask of the local source: bit i when value i is at least 0.5.
    uint32_t localMask();
    // Player p's mask inside the last frame message.
    virtual uint32_t playerMask(uint32_t player) const = 0;
    void setupSources();

    NetSource sources_[2];
    uint8_t frame_[NET_FRAME_SIZE] = {};
    uint32_t timeoutMs_ = 0;
};

class NetClient : public Net {
public:
    std::atomic<uint32_t> errors{0};
    uint32_t delay = 0;
    uint32_t remotePlayers = 1;
    morSocket* socket = nullptr;  // owned once opened
    morRing receiveRing{};
    morRing sendRing{};
    uint32_t playerIndex = 0;

    NetClient() = default;
    ~NetClient() override;

    // Receives the delay and the player index from the host. The socket is
    // owned from here on.
    void open(System* system, morSocket* peer, const morInputSource& localSource);

    void close() override;
    int32_t getSyncDelay() override { return static_cast<int32_t>(delay) - 2; }
    int32_t getPlayerIndex() override { return static_cast<int32_t>(playerIndex); }
    uint32_t getSeed() override;
    void handshake() override;
    void pause() override;
    void start() override;
    void stop() override;
    void update() override;
    uint32_t errorFlags() const override { return errors.load(); }

protected:
    uint32_t playerMask(uint32_t player) const override;

private:
    void setError(uint32_t flag) { errors.fetch_or(flag); }
    bool sendAll(const void* data, uint32_t n);
    bool receiveAll(void* data, uint32_t n);
    // One pass of sending what the send ring holds.
    void pumpSend();
    bool open_ = false;
    uint64_t framesTaken_ = 0;    // frames taken since start, the prefilled ones included
    uint64_t inputsSent_ = 0;     // input messages queued since start
    uint64_t receivedBytes_ = 0;  // bytes received since start
};

// What the main thread and the host thread share.
struct NetServerState {
    uint32_t delay = 0;
    std::atomic<uint32_t> errors{0};
    std::atomic<uint32_t> stopFlags{0};  // 1 finish, 2 finish with the end-of-play exchange
    uint32_t queuedLocal = 0;            // under lock1
    std::mutex lock1;
    morRing localRing{};  // u32 masks
    morSocket* socket = nullptr;
    uint32_t latency = 0;
    morRing receiveRing{};
    morRing sendRing{};
    uint8_t frame[NET_FRAME_SIZE] = {};
    uint32_t framesQueued = 0;  // under lock2
    std::mutex lock2;
    morRing frameRing{};
    uint32_t clients = 1;
    uint32_t timeoutMs = 0;
    uint64_t localBuilt = 0;   // local masks taken into frames since start (thread only)
    uint64_t localQueued = 0;  // local masks queued since start (under lock1)

    NetServerState(uint32_t delay, morSocket* socket, uint32_t latency, uint32_t timeoutMs);
    ~NetServerState();
    void reset();
};

class NetServer : public Net {
public:
    uint32_t startWait = 0;
    NetServerState* state = nullptr;
    HANDLE thread = nullptr;

    NetServer() = default;
    ~NetServer() override;

    // Sends the client the delay and its player index. The socket is owned
    // from here on.
    void open(System* system, morSocket* peer, const morInputSource& localSource, uint32_t latency);

    void close() override;
    int32_t getSyncDelay() override { return state ? static_cast<int32_t>(state->delay) - 2 : -1; }
    int32_t getPlayerIndex() override { return 0; }
    uint32_t getSeed() override;
    void handshake() override;
    void pause() override;
    void start() override;
    void stop() override;
    void update() override;
    uint32_t errorFlags() const override { return state ? state->errors.load() : 0; }

    static uint32_t threadProc(void* argument);

protected:
    uint32_t playerMask(uint32_t player) const override;

private:
    void setError(uint32_t flag) {
        if (state) state->errors.fetch_or(flag);
    }
    void joinThread();
};

namespace control_detail {

// The peer time-out in milliseconds (default 3000); 0 restores the default.
void netSetTimeoutForTesting(uint32_t milliseconds);
uint32_t netTimeout();

// Checks one frame message from the host. Returns 0 when it may be used,
// else the error flag it raises.
uint32_t netCheckFrame(const uint8_t* frame, uint32_t players);
// Checks one input message from the client (0 or the error flag).
uint32_t netCheckInput(const uint8_t* message);
// Little-endian u32 from 4 bytes and back.
uint32_t netLoadU32(const uint8_t* bytes);
void netStoreU32(uint8_t* bytes, uint32_t value);

}  // namespace control_detail
