#include "control/Net.h"

#include <poll.h>

#include <cstring>
#include <ctime>

#include "base/lfmMessage.h"
#include "compat/win32/win32_time.h"
#include "platform/morMessage.h"
#include "platform/morString.h"
#include "platform/morThread.h"
#include "platform/morTimer.h"

namespace {

constexpr uint32_t kDefaultTimeout = 3000;
std::atomic<uint32_t> g_timeout{kDefaultTimeout};

constexpr uint32_t kClientSendRing = 901;
constexpr uint32_t kServerReceiveRing = 901;
constexpr uint32_t kClientSendPiece = 20;
constexpr uint32_t kClientReceivePiece = 84;
constexpr uint32_t kServerReceivePiece = 200;
constexpr uint32_t kServerSendPiece = 840;
constexpr uint32_t kThreadPriority = 2;
constexpr uint32_t kThreadStack = 1u << 20;

uint32_t now() {
    return timeGetTime();
}

bool expired(uint32_t since, uint32_t limit) {
    return now() - since > limit;
}

// One step of a bounded wait: yields first, then sleeps briefly so that a
// long wait does not hold a processor.
void waitStep(uint32_t& spins) {
    if (++spins < 64)
        Sleep(0);
    else
        Sleep(1);
}

// Copies up to n bytes from the front of a byte ring without taking them.
uint32_t ringPeek(const morRing* ring, uint8_t* out, uint32_t n) {
    const uint32_t count = morRingCount(ring);
    if (n > count) n = count;
    const auto* storage = static_cast<const uint8_t*>(ring->storage);
    uint32_t at = ring->read;
    for (uint32_t i = 0; i < n; ++i) {
        out[i] = storage[at];
        at = at + 1 == ring->slots ? 0 : at + 1;
    }
    return n;
}

void ringDrop(morRing* ring, uint32_t n) {
    const uint32_t count = morRingCount(ring);
    if (n > count) n = count;
    ring->read = static_cast<uint32_t>((uint64_t(ring->read) + n) % ring->slots);
}

void ringClear(morRing* ring) {
    ring->read = ring->write = 0;
}

// A byte ring that holds `bytes` bytes.
void byteRing(morRing* ring, uint32_t bytes) {
    morRingInit(ring, 1, bytes + 1, 0);
}

void emptyFrame(uint8_t* frame, uint8_t type) {
    std::memset(frame, 0, NET_FRAME_SIZE);
    frame[0] = type;
}

// Sends what the ring holds, in pieces of at most `piece` bytes, until it is
// empty; false on a socket failure (flag set) or the time-out.
bool drainRing(morRing* ring, morSocket* socket, uint32_t piece, std::atomic<uint32_t>& errors,
               uint32_t timeout) {
    const uint32_t started = now();
    uint32_t spins = 0;
    uint8_t buffer[kServerSendPiece];
    if (piece > sizeof(buffer)) piece = sizeof(buffer);
    while (morRingCount(ring) > 0) {
        const uint32_t n = ringPeek(ring, buffer, piece);
        uint32_t sent = 0;
        if (morSocketSend(n, socket, &sent, buffer) != MOR_OK) {
            errors.fetch_or(NET_ERROR_LOST);
            return false;
        }
        ringDrop(ring, sent);
        if (sent == n && morRingCount(ring) == 0) break;
        if (expired(started, timeout)) {
            errors.fetch_or(NET_ERROR_TIMEOUT);
            return false;
        }
        if (sent == 0) waitStep(spins);
    }
    return true;
}

bool transfer(bool sending, morSocket* socket, uint8_t* bytes, uint32_t n,
              std::atomic<uint32_t>& errors, uint32_t timeout) {
    const uint32_t started = now();
    uint32_t spins = 0;
    uint32_t done = 0;
    while (done < n) {
        uint32_t moved = 0;
        const morResult r = sending ? morSocketSend(n - done, socket, &moved, bytes + done)
                                    : morSocketReceive(n - done, bytes + done, socket, &moved);
        if (r != MOR_OK) {
            errors.fetch_or(NET_ERROR_LOST);
            return false;
        }
        done += moved;
        if (done == n) break;
        if (expired(started, timeout)) {
            errors.fetch_or(NET_ERROR_TIMEOUT);
            return false;
        }
        if (moved == 0) waitStep(spins);
    }
    return true;
}

bool sendU32(morSocket* socket, uint32_t value, std::atomic<uint32_t>& errors, uint32_t timeout) {
    uint8_t b[4];
    control_detail::netStoreU32(b, value);
    return transfer(true, socket, b, 4, errors, timeout);
}

bool receiveU32(morSocket* socket, uint32_t* value, std::atomic<uint32_t>& errors,
                uint32_t timeout) {
    uint8_t b[4] = {};
    const bool ok = transfer(false, socket, b, 4, errors, timeout);
    *value = control_detail::netLoadU32(b);
    return ok;
}

// Waits up to a millisecond for the socket to become readable.
void pollReadable(morSocket* socket) {
    if (socket == nullptr || socket->socket < 0) return;
    pollfd p{socket->socket, POLLIN, 0};
    poll(&p, 1, 1);
}

}  // namespace

// ---- helpers ----

uint32_t control_detail::netLoadU32(const uint8_t* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void control_detail::netStoreU32(uint8_t* b, uint32_t v) {
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
    b[2] = uint8_t(v >> 16);
    b[3] = uint8_t(v >> 24);
}

void control_detail::netSetTimeoutForTesting(uint32_t milliseconds) {
    g_timeout.store(milliseconds ? milliseconds : kDefaultTimeout);
}

uint32_t control_detail::netTimeout() {
    return g_timeout.load();
}

uint32_t control_detail::netCheckFrame(const uint8_t* frame, uint32_t players) {
    const uint8_t type = frame[0];
    if (type != NET_FRAME_NORMAL && type != NET_FRAME_FASTER && type != NET_FRAME_END)
        return NET_ERROR_PROTOCOL;
    for (uint32_t p = 0; p < players; ++p) {
        const uint32_t mask = netLoadU32(frame + 1 + 4 * p);
        // Masks carry 16 buttons; the end frame carries none.
        if ((mask >> 16) != 0 || (type == NET_FRAME_END && mask != 0)) return NET_ERROR_PROTOCOL;
    }
    return 0;
}

uint32_t control_detail::netCheckInput(const uint8_t* message) {
    if (message[0] != NET_INPUT_MESSAGE) return NET_ERROR_PROTOCOL;
    if ((netLoadU32(message + 1) >> 16) != 0) return NET_ERROR_PROTOCOL;
    return 0;
}

uint32_t NetDelayForLatency(uint32_t latencyMs) {
    volatile float product = static_cast<float>(latencyMs) * 60.0f;
    product = product * 0.001f;
    volatile float up = product + 0.99999994f;
    return 2 + static_cast<uint32_t>(up);
}

const char* NetErrorMessage(uint32_t e) {
    if ((e & NET_ERROR_RESOURCE) == NET_ERROR_RESOURCE) return "ネットリソースが不足しています";
    if (e & NET_ERROR_PROTOCOL) return "ネットプロトコルが異常です";
    if (e & NET_ERROR_LOST) return nullptr;
    if (e & NET_ERROR_FULL0) return "ネットバッファ0が一杯になりました";
    if (e & NET_ERROR_FULL1) return "ネットバッファ1が一杯になりました";
    if (e & NET_ERROR_FULL2) return "ネットバッファ2が一杯になりました";
    if (e & NET_ERROR_FULL3) return "ネットバッファ3が一杯になりました";
    if (e & NET_ERROR_EMPTY0) return "ネットバッファ0が空になりました";
    if (e & NET_ERROR_EMPTY1) return "ネットバッファ1が空になりました";
    if (e & NET_ERROR_EMPTY2) return "ネットバッファ2が空になりました";
    if (e & NET_ERROR_EMPTY3) return "ネットバッファ3が空になりました";
    if (e & NET_ERROR_TIMEOUT) return "対戦相手からの応答がありません";
    return nullptr;
}

// ---- Net ----

void Net::checkError() {
    const uint32_t e = errorFlags();
    if (e == 0) return;
    // The lfm texts are code page 932.
    if (const char* message = NetErrorMessage(e))
        lfmError("%s", morCp932Encode(morUtf16FromUtf8(message)).c_str());
    // A lost connection ends the game without a box; the log says why.
    morMessagePrint(MOR_LEVEL_MESSAGE, u"Message: [%s] ネットワークが切断されました",
                    "Net::checkError");
    lfmThrowExceptGame();
}

uint32_t Net::localMask() {
    if (local.update) local.update(local.user);
    uint32_t mask = 0;
    const uint32_t n = localButtons < 16 ? localButtons : 16;
    for (uint32_t i = 0; i < n; ++i)
        if (local.getValue && local.getValue(local.user, i) >= 0.5f) mask |= 1u << i;
    return mask;
}

void Net::setupSources() {
    for (uint32_t p = 0; p < 2; ++p) {
        sources_[p].net = this;
        sources_[p].player = p;
        sources_[p].local = p == 0 ? &local : nullptr;
    }
}

bool Net::getInputDevice(morInputSource* source, uint32_t index) {
    if (index > 1 || source == nullptr || sources_[index].net == nullptr) return false;
    source->user = &sources_[index];
    source->update = &Net::sourceUpdate;
    source->getButtonCount = &Net::sourceGetButtonCount;
    source->isAnalog = &Net::sourceIsAnalog;
    source->getValue = &Net::sourceGetValue;
    return true;
}

void Net::sourceUpdate(void* user) {
    auto* s = static_cast<NetSource*>(user);
    if ((s->net->flags.load() & (NET_FLAG_RUNNING | NET_FLAG_HELD)) == 0 && s->local &&
        s->local->update)
        s->local->update(s->local->user);
}

uint32_t Net::sourceGetButtonCount(void*) {
    return 16;
}

bool Net::sourceIsAnalog(void*, uint32_t) {
    return false;
}

float Net::sourceGetValue(void* user, uint32_t button) {
    auto* s = static_cast<NetSource*>(user);
    if (button >= 16) return 0.0f;
    const uint32_t f = s->net->flags.load();
    if (f & NET_FLAG_RUNNING) return (s->net->playerMask(s->player) >> button) & 1 ? 1.0f : 0.0f;
    if (f & NET_FLAG_HELD) return 0.0f;
    if (s->local == nullptr || s->local->getValue == nullptr || button >= s->net->localButtons)
        return 0.0f;
    return s->local->getValue(s->local->user, button) > 0.5f ? 1.0f : 0.0f;
}

// ---- client ----

NetClient::~NetClient() {
    close();
}

void NetClient::open(System* sys, morSocket* peer, const morInputSource& localSource) {
    local = localSource;
    localButtons = local.getButtonCount ? local.getButtonCount(local.user) : 0;
    socket = peer;
    system = sys;
    timeoutMs_ = control_detail::netTimeout();
    uint32_t d = 0, index = 0;
    receiveU32(socket, &d, errors, timeoutMs_);
    checkError();
    receiveU32(socket, &index, errors, timeoutMs_);
    checkError();
    // The delay sizes the rings and the player index picks a source: both are
    // refused outside what a host can send.
    if (d < NET_MIN_DELAY || d > NET_MAX_DELAY || index != 1) {
        setError(NET_ERROR_PROTOCOL);
        checkError();
    }
    delay = d;
    playerIndex = index;
    byteRing(&receiveRing, delay * NET_FRAME_SIZE + 145);
    byteRing(&sendRing, kClientSendRing);
    emptyFrame(frame_, NET_FRAME_NORMAL);
    setupSources();
    open_ = true;
}

void NetClient::close() {
    if (!open_ && socket == nullptr) return;
    morRingTerm(&receiveRing);
    morRingTerm(&sendRing);
    for (NetSource& s : sources_) s = NetSource{};
    morSocketClose(socket);
    socket = nullptr;
    open_ = false;
    flags.store(0);
    system = nullptr;
}

uint32_t NetClient::playerMask(uint32_t player) const {
    return player < 2 ? control_detail::netLoadU32(frame_ + 1 + 4 * player) : 0;
}

bool NetClient::sendAll(const void* data, uint32_t n) {
    return transfer(true, socket, static_cast<uint8_t*>(const_cast<void*>(data)), n, errors,
                    timeoutMs_);
}

bool NetClient::receiveAll(void* data, uint32_t n) {
    return transfer(false, socket, static_cast<uint8_t*>(data), n, errors, timeoutMs_);
}

uint32_t NetClient::getSeed() {
    uint32_t seed = 0;
    receiveU32(socket, &seed, errors, timeoutMs_);
    checkError();
    return seed;
}

void NetClient::handshake() {
    sendU32(socket, NET_WORD_CLIENT_CHECK, errors, timeoutMs_);
    checkError();
    uint32_t word = 0;
    receiveU32(socket, &word, errors, timeoutMs_);
    checkError();
    if (word != NET_WORD_HOST_CHECK) setError(NET_ERROR_PROTOCOL);
    checkError();
}

void NetClient::pause() {
    if (flags.load() & NET_FLAG_RUNNING) return;
    flags.fetch_or(NET_FLAG_HELD);
    syncState.store(0);
}

void NetClient::start() {
    if (flags.load() & NET_FLAG_RUNNING) return;
    sendU32(socket, NET_WORD_START, errors, timeoutMs_);
    checkError();
    syncState.store(0);
    ringClear(&receiveRing);
    ringClear(&sendRing);
    uint8_t empty[NET_FRAME_SIZE];
    emptyFrame(empty, NET_FRAME_NORMAL);
    for (uint32_t i = 0; i < delay; ++i)
        if (morRingWrite(&receiveRing, empty, NET_FRAME_SIZE) != NET_FRAME_SIZE)
            setError(NET_ERROR_FULL0);
    framesTaken_ = 0;
    inputsSent_ = 0;
    receivedBytes_ = 0;
    uint32_t wait = 0;
    receiveU32(socket, &wait, errors, timeoutMs_);
    checkError();
    if (wait > NET_MAX_WAIT) setError(NET_ERROR_PROTOCOL);
    checkError();
    morTimerWait(wait);
    flags.store(NET_FLAG_RUNNING);
}

void NetClient::pumpSend() {
    uint8_t piece[kClientSendPiece];
    for (;;) {
        const uint32_t n = ringPeek(&sendRing, piece, kClientSendPiece);
        if (n == 0) return;
        uint32_t sent = 0;
        if (morSocketSend(n, socket, &sent, piece) != MOR_OK) {
            setError(NET_ERROR_LOST);
            return;
        }
        ringDrop(&sendRing, sent);
        if (n != kClientSendPiece || sent != n) return;
    }
}

void NetClient::update() {
    if ((flags.load() & NET_FLAG_RUNNING) == 0) return;
    if ((flags.load() & NET_FLAG_HELD) == 0) {
        uint8_t message[NET_INPUT_SIZE];
        message[0] = NET_INPUT_MESSAGE;
        control_detail::netStoreU32(message + 1, localMask());
        if (morRingWrite(&sendRing, message, NET_INPUT_SIZE) != NET_INPUT_SIZE)
            setError(NET_ERROR_FULL1);
        ++inputsSent_;
    }
    checkError();

    const uint32_t started = now();
    uint32_t spins = 0;
    for (;;) {
        pumpSend();
        checkError();
        bool more = false;
        do {
            uint8_t piece[kClientReceivePiece];
            uint32_t got = 0;
            if (morSocketReceive(kClientReceivePiece, piece, socket, &got) != MOR_OK) {
                setError(NET_ERROR_LOST);
                break;
            }
            if (got > 0 && morRingWrite(&receiveRing, piece, got) != got) setError(NET_ERROR_FULL0);
            receivedBytes_ += got;
            more = got == kClientReceivePiece;
        } while (more && errors.load() == 0);
        // The host builds a frame only for an input it has: more frames than
        // inputs sent (and the end frame) is a broken peer.
        if (receivedBytes_ / NET_FRAME_SIZE > inputsSent_ + 1) setError(NET_ERROR_PROTOCOL);
        checkError();
        if (morRingCount(&receiveRing) >= NET_FRAME_SIZE) break;
        if (expired(started, timeoutMs_)) setError(NET_ERROR_TIMEOUT);
        checkError();
        if (spins < 64)
            waitStep(spins);
        else
            pollReadable(socket), ++spins;
    }

    uint8_t frame[NET_FRAME_SIZE];
    if (morRingRead(&receiveRing, frame, NET_FRAME_SIZE) != NET_FRAME_SIZE)
        setError(NET_ERROR_EMPTY0);
    checkError();
    if (const uint32_t bad = control_detail::netCheckFrame(frame, 2)) setError(bad);
    checkError();
    std::memcpy(frame_, frame, NET_FRAME_SIZE);
    ++framesTaken_;

    const uint8_t type = frame_[0];
    if (type == NET_FRAME_END) {
        // The host sends nothing after its end frame until it has our answer.
        if (morRingCount(&receiveRing) != 0) setError(NET_ERROR_PROTOCOL);
        checkError();
        const uint8_t answer[NET_INPUT_SIZE] = {NET_END_MESSAGE, 0, 0, 0, 0};
        if (morRingWrite(&sendRing, answer, NET_INPUT_SIZE) != NET_INPUT_SIZE)
            setError(NET_ERROR_FULL1);
        checkError();
        drainRing(&sendRing, socket, kClientSendPiece, errors, timeoutMs_);
        checkError();
        uint32_t word = 0;
        receiveU32(socket, &word, errors, timeoutMs_);
        checkError();
        if (word != NET_WORD_END) setError(NET_ERROR_PROTOCOL);
        checkError();
        flags.fetch_and(~NET_FLAG_RUNNING);
        std::memset(frame_ + 1, 0, NET_FRAME_SIZE - 1);
    }
    if (type == NET_FRAME_FASTER)
        syncState.store(2);
    else
        syncState.store(morRingCount(&receiveRing) >= NET_FRAME_SIZE ? 0 : -2);
}

void NetClient::stop() {
    flags.fetch_or(NET_FLAG_HELD);
    // Bounded: every update waits at most the time-out, and the host sends at
    // most a ring of frames before its end frame.
    const uint32_t started = now();
    while (flags.load() & NET_FLAG_RUNNING) {
        update();
        if (expired(started, timeoutMs_ * 2)) {
            setError(NET_ERROR_TIMEOUT);
            checkError();
        }
    }
    flags.fetch_and(~NET_FLAG_HELD);
    syncState.store(0);
}

// ---- server ----

NetServerState::NetServerState(uint32_t d, morSocket* s, uint32_t lat, uint32_t timeout)
    : delay(d), socket(s), latency(lat), timeoutMs(timeout) {
    morRingInit(&localRing, 4, delay + 17, 0);
    byteRing(&receiveRing, kServerReceiveRing);
    byteRing(&sendRing, 720 * clients + 901);
    byteRing(&frameRing, delay * NET_FRAME_SIZE + 145);
}

NetServerState::~NetServerState() {
    morRingTerm(&localRing);
    morRingTerm(&receiveRing);
    morRingTerm(&sendRing);
    morRingTerm(&frameRing);
    morSocketClose(socket);
    socket = nullptr;
}

void NetServerState::reset() {
    stopFlags.store(0);
    queuedLocal = 0;
    ringClear(&localRing);
    ringClear(&receiveRing);
    ringClear(&sendRing);
    ringClear(&frameRing);
    framesQueued = 0;
    localBuilt = 0;
    localQueued = 0;
}

NetServer::~NetServer() {
    close();
}

void NetServer::open(System* sys, morSocket* peer, const morInputSource& localSource,
                     uint32_t latency) {
    local = localSource;
    localButtons = local.getButtonCount ? local.getButtonCount(local.user) : 0;
    if (latency > NET_MAX_LATENCY) latency = NET_MAX_LATENCY;
    const uint32_t delay = NetDelayForLatency(latency);
    timeoutMs_ = control_detail::netTimeout();
    state = new NetServerState(delay, peer, latency, timeoutMs_);
    system = sys;
    emptyFrame(frame_, NET_FRAME_NORMAL);
    startWait = latency / 2 + 101;
    setupSources();
    sendU32(state->socket, delay, state->errors, timeoutMs_);
    checkError();
    sendU32(state->socket, 1, state->errors, timeoutMs_);
    checkError();
}

void NetServer::joinThread() {
    if (thread == nullptr) return;
    morThreadJoin(thread);
    thread = nullptr;
}

void NetServer::close() {
    if (state == nullptr) return;
    // Bit 0 ends the thread's loop; no end-of-play exchange on this path.
    state->stopFlags.fetch_or(1);
    joinThread();
    for (NetSource& s : sources_) s = NetSource{};
    delete state;
    state = nullptr;
    flags.store(0);
    system = nullptr;
}

uint32_t NetServer::playerMask(uint32_t player) const {
    return player < 2 ? control_detail::netLoadU32(frame_ + 1 + 4 * player) : 0;
}

uint32_t NetServer::getSeed() {
    const uint32_t seed = static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)));
    uint8_t b[4];
    control_detail::netStoreU32(b, seed);
    if (morRingWrite(&state->sendRing, b, 4) != 4) setError(NET_ERROR_FULL2);
    checkError();
    drainRing(&state->sendRing, state->socket, kServerSendPiece, state->errors, timeoutMs_);
    checkError();
    return seed;
}

void NetServer::handshake() {
    uint32_t word = 0;
    receiveU32(state->socket, &word, state->errors, timeoutMs_);
    checkError();
    if (word != NET_WORD_CLIENT_CHECK) setError(NET_ERROR_PROTOCOL);
    uint8_t b[4];
    control_detail::netStoreU32(b, NET_WORD_HOST_CHECK);
    if (morRingWrite(&state->sendRing, b, 4) != 4) setError(NET_ERROR_FULL2);
    checkError();
    drainRing(&state->sendRing, state->socket, kServerSendPiece, state->errors, timeoutMs_);
    checkError();
}

void NetServer::pause() {
    if ((flags.load() & NET_FLAG_RUNNING) == 0) flags.fetch_or(NET_FLAG_HELD);
}

void NetServer::start() {
    if (flags.load() & NET_FLAG_RUNNING) return;
    uint32_t word = 0;
    receiveU32(state->socket, &word, state->errors, timeoutMs_);
    checkError();
    if (word != NET_WORD_START) setError(NET_ERROR_PROTOCOL);
    checkError();
    state->reset();
    uint8_t empty[NET_FRAME_SIZE];
    emptyFrame(empty, NET_FRAME_NORMAL);
    for (uint32_t i = 0; i < state->delay; ++i)
        if (morRingWrite(&state->frameRing, empty, NET_FRAME_SIZE) != NET_FRAME_SIZE)
            setError(NET_ERROR_FULL3);
    state->framesQueued = 1;
    const uint32_t wait = startWait - state->latency / 2 - 1;
    uint8_t b[4];
    control_detail::netStoreU32(b, wait);
    if (morRingWrite(&state->sendRing, b, 4) != 4) setError(NET_ERROR_FULL2);
    const uint32_t t0 = now();
    drainRing(&state->sendRing, state->socket, kServerSendPiece, state->errors, timeoutMs_);
    checkError();
    if (morThreadCreate(&thread, &NetServer::threadProc, state, kThreadPriority, kThreadStack) !=
        MOR_OK) {
        thread = nullptr;
        setError(NET_ERROR_RESOURCE);
        checkError();
    }
    const uint32_t elapsed = now() - t0;
    if (elapsed < startWait) morTimerWait(startWait - elapsed);
    flags.store(NET_FLAG_RUNNING);
}

void NetServer::update() {
    if ((flags.load() & NET_FLAG_RUNNING) == 0) return;
    const uint32_t mask = localMask();
    {
        std::lock_guard<std::mutex> guard(state->lock1);
        if (morRingWrite(&state->localRing, &mask, 1) != 1) setError(NET_ERROR_FULL0);
        ++state->queuedLocal;
        ++state->localQueued;
    }
    checkError();
    const uint32_t started = now();
    uint32_t spins = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(state->lock2);
            if (state->framesQueued > 0) {
                if (morRingRead(&state->frameRing, frame_, NET_FRAME_SIZE) != NET_FRAME_SIZE)
                    setError(NET_ERROR_EMPTY3);
                --state->framesQueued;
                break;
            }
        }
        checkError();
        if (expired(started, timeoutMs_)) setError(NET_ERROR_TIMEOUT);
        checkError();
        waitStep(spins);
    }
    checkError();
}

void NetServer::stop() {
    if ((flags.load() & NET_FLAG_RUNNING) == 0) return;
    flags.fetch_or(NET_FLAG_HELD);
    state->stopFlags.store(3);
    joinThread();
    flags.store(0);
    checkError();
}

uint32_t NetServer::threadProc(void* argument) {
    auto* s = static_cast<NetServerState*>(argument);
    std::atomic<uint32_t>& errors = s->errors;
    uint32_t heard = now();
    uint64_t inputsReceived = 0;
    uint64_t receivedBytes = 0;
    while ((s->stopFlags.load() & 1) == 0) {
        bool moved = false;
        uint8_t piece[kServerReceivePiece];
        uint32_t got = 0;
        if (morSocketReceive(kServerReceivePiece, piece, s->socket, &got) != MOR_OK) {
            errors.fetch_or(NET_ERROR_LOST);
            break;
        }
        if (got > 0) {
            moved = true;
            heard = now();
            if (morRingWrite(&s->receiveRing, piece, got) != got) errors.fetch_or(NET_ERROR_FULL1);
            receivedBytes += got;
        }
        uint64_t queued;
        uint32_t waiting;
        {
            std::lock_guard<std::mutex> guard(s->lock1);
            queued = s->localQueued;
            waiting = s->queuedLocal;
        }
        // A client sends one input a frame and cannot run more than the delay
        // ahead of the host's own inputs.
        if (receivedBytes / NET_INPUT_SIZE > queued + s->delay + 1)
            errors.fetch_or(NET_ERROR_PROTOCOL);
        if (errors.load()) break;

        uint8_t out[kServerSendPiece];
        const uint32_t n = ringPeek(&s->sendRing, out, kServerSendPiece);
        if (n > 0) {
            uint32_t sent = 0;
            if (morSocketSend(n, s->socket, &sent, out) != MOR_OK) {
                errors.fetch_or(NET_ERROR_LOST);
                break;
            }
            ringDrop(&s->sendRing, sent);
            moved = moved || sent > 0;
        }

        if (waiting > 0) {
            if (morRingCount(&s->receiveRing) < NET_INPUT_SIZE) {
                if (expired(heard, s->timeoutMs)) {
                    errors.fetch_or(NET_ERROR_TIMEOUT);
                    break;
                }
                if (!moved) pollReadable(s->socket);
                continue;
            }
            uint8_t frame[NET_FRAME_SIZE];
            emptyFrame(frame, NET_FRAME_NORMAL);
            {
                std::lock_guard<std::mutex> guard(s->lock1);
                uint32_t mask = 0;
                if (morRingRead(&s->localRing, &mask, 1) != 1) errors.fetch_or(NET_ERROR_EMPTY0);
                control_detail::netStoreU32(frame + 1, mask);
                --s->queuedLocal;
            }
            uint8_t input[NET_INPUT_SIZE];
            if (morRingRead(&s->receiveRing, input, NET_INPUT_SIZE) != NET_INPUT_SIZE)
                errors.fetch_or(NET_ERROR_EMPTY1);
            if (const uint32_t bad = control_detail::netCheckInput(input)) errors.fetch_or(bad);
            if (errors.load()) break;
            ++inputsReceived;
            std::memcpy(frame + 5, input + 1, 4);
            uint32_t q;
            {
                std::lock_guard<std::mutex> guard(s->lock2);
                if (morRingWrite(&s->frameRing, frame, NET_FRAME_SIZE) != NET_FRAME_SIZE)
                    errors.fetch_or(NET_ERROR_FULL3);
                q = ++s->framesQueued;
            }
            ++s->localBuilt;
            const uint32_t pending = morRingCount(&s->receiveRing) / NET_INPUT_SIZE;
            frame[0] = q + pending < s->delay / 2 ? NET_FRAME_FASTER : NET_FRAME_NORMAL;
            if (morRingWrite(&s->sendRing, frame, NET_FRAME_SIZE) != NET_FRAME_SIZE)
                errors.fetch_or(NET_ERROR_FULL2);
            if (errors.load()) break;
            heard = now();
            moved = true;
        } else {
            heard = now();  // nothing is owed to us while the host has no input of its own
        }
        if (!moved) pollReadable(s->socket);
    }

    if (errors.load() == 0 && (s->stopFlags.load() & 2) != 0) {
        if (!drainRing(&s->sendRing, s->socket, kServerSendPiece, errors, s->timeoutMs)) return 0;
        uint8_t end[NET_FRAME_SIZE];
        emptyFrame(end, NET_FRAME_END);
        if (morRingWrite(&s->sendRing, end, NET_FRAME_SIZE) != NET_FRAME_SIZE) {
            errors.fetch_or(NET_ERROR_FULL2);
            return 0;
        }
        if (!drainRing(&s->sendRing, s->socket, kServerSendPiece, errors, s->timeoutMs)) return 0;
        // The client's answer may still be on its way: keep receiving while
        // waiting for it.
        const uint32_t started = now();
        uint32_t spins = 0;
        for (;;) {
            if (morRingCount(&s->receiveRing) >= NET_INPUT_SIZE) {
                uint8_t message[NET_INPUT_SIZE];
                morRingRead(&s->receiveRing, message, NET_INPUT_SIZE);
                if (message[0] == NET_END_MESSAGE) break;
                if (control_detail::netCheckInput(message) != 0) {
                    errors.fetch_or(NET_ERROR_PROTOCOL);
                    return 0;
                }
                continue;
            }
            uint8_t piece[kServerReceivePiece];
            uint32_t got = 0;
            if (morSocketReceive(kServerReceivePiece, piece, s->socket, &got) != MOR_OK) {
                errors.fetch_or(NET_ERROR_LOST);
                return 0;
            }
            if (got > 0 && morRingWrite(&s->receiveRing, piece, got) != got) {
                errors.fetch_or(NET_ERROR_FULL1);
                return 0;
            }
            if (got == 0) {
                if (expired(started, s->timeoutMs)) {
                    errors.fetch_or(NET_ERROR_TIMEOUT);
                    return 0;
                }
                if (spins < 64)
                    waitStep(spins);
                else
                    pollReadable(s->socket);
            }
        }
        sendU32(s->socket, NET_WORD_END, errors, s->timeoutMs);
    }
    return 0;
}
