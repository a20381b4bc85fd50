/*
 * LoungeConnect takes one record from the lobby's descriptor, opens or accepts the peer
 * connection, runs the exchange over it and returns the mode. The helpers report trouble by
 * storing a code in loungeError and returning early; LoungeConnect looks at that code between the
 * stages and turns it into an exception or an lfm error at the end. The waiting loops call pump,
 * which keeps the dialog going and notices a cancel by signal, window or SDL quit. LoungePollEnd
 * works apart from this, reading later records without waiting.
 */
#include "app/Lounge.h"

#include <SDL.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "app/Config.h"
#include "base/lfmMessage.h"
#include "compat/win32/win32_time.h"
#include "control/Net.h"
#include "platform/morMessage.h"
#include "platform/morSocket.h"
#include "platform/morString.h"

uint32_t loungeMode = 0;
uint32_t loungeLatency = 0;
morSocket* loungeSocket = nullptr;
uint32_t loungeError = 0;

namespace {

constexpr uint32_t kRecordTimeout = 30000;
constexpr uint32_t kPeerTimeout = 10000;
// Milliseconds, so two minutes for the other player to appear; unlike the two time-outs above it
// has no variable behind it and tests cannot shorten it.
constexpr uint32_t kWaitForPeer = 120000;
std::atomic<uint32_t> g_recordTimeout{kRecordTimeout};
std::atomic<uint32_t> g_peerTimeout{kPeerTimeout};

constexpr const char* kPipeError = "ラウンジとの通信エラー";

// The lfm texts are code page 932.
std::string cp932(const char* utf8) {
    return morCp932Encode(morUtf16FromUtf8(utf8));
}

// The callers rely on this not coming back: none of them has a path for going on with a failed
// descriptor.
[[noreturn]] void pipeError() {
    lfmError("%s", cp932(kPipeError).c_str());
}

std::atomic<bool> g_cancelSignal{false};

// The handler does nothing but set an atomic flag, because very little else is allowed inside a
// signal handler; pump reads the flag later on the normal path.
void onSignal(int) {
    g_cancelSignal.store(true);
}

// SIGINT and SIGTERM cancel while the start-up runs.
class SignalScope {
public:
    SignalScope() {
        // Clears a signal left over from an earlier scope, which would otherwise cancel this
        // start-up at its first pump.
        g_cancelSignal.store(false);
        struct sigaction a {};
        // Value initialisation leaves sa_flags at 0, so SA_RESTART is off and an interrupted read
        // comes back with EINTR, which readRecord tolerates.
        a.sa_handler = &onSignal;
        sigemptyset(&a.sa_mask);
        sigaction(SIGINT, &a, &oldInt_);
        sigaction(SIGTERM, &a, &oldTerm_);
    }
    ~SignalScope() {
        // As a destructor this also runs when LoungeConnect is left by an exception, so the
        // earlier handlers come back on that way too.
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

app_detail::LoungeDialog* g_dialog = nullptr;

// Keeps the window alive (or the event queue drained) and sleeps ms; false
// when the user cancelled.
bool pump(uint32_t ms) {
    if (g_cancelSignal.load()) {
        // Code 1 stands for a cancel. Callers that see false return without storing a code of
        // their own, so LoungeConnect can still tell a cancel from a failure.
        loungeError = 1;
        return false;
    }
    if (g_dialog != nullptr) {
        if (!app_detail::loungeDialogFrame(g_dialog)) {
            loungeError = 1;
            return false;
        }
    } else if (SDL_WasInit(SDL_INIT_EVENTS) != 0) {
        // Without a dialog the queue is emptied here and events other than SDL_QUIT are dropped.
        SDL_Event e;
        while (SDL_PollEvent(&e))
            if (e.type == SDL_QUIT) {
                loungeError = 1;
                return false;
            }
    }
    Sleep(ms);
    return true;
}

void showDialog(const char16_t* text, bool cancel) {
    morMessagePrint(MOR_LEVEL_MESSAGE, u"Message: [%s] %ls", "System::connectLounge", text);
    // Headless runs leave here with g_dialog still null, so that a null from loungeDialogCreate
    // below can be taken as a failure and become code 6.
    if (ConfigIsHeadless()) return;
    g_dialog = app_detail::loungeDialogCreate(text, cancel);
    if (g_dialog == nullptr) loungeError = 6;
}

void closeDialog() {
    app_detail::loungeDialogDestroy(g_dialog);
    // pump decides by this pointer whether there is a window to draw, so it must not keep pointing
    // at the deleted dialog.
    g_dialog = nullptr;
}

// Moves exactly n bytes through loungeSocket in either direction, as many calls as it takes. A
// call that succeeds but moves nothing counts as not ready yet and is repeated after a pump.
bool loungeTransfer(bool sending, uint8_t* bytes, uint32_t n, uint32_t ms) {
    const uint32_t started = timeGetTime();
    uint32_t done = 0;
    while (done < n) {
        uint32_t moved = 0;
        const morResult r = sending
                                ? morSocketSend(n - done, loungeSocket, &moved, bytes + done)
                                : morSocketReceive(n - done, bytes + done, loungeSocket, &moved);
        // The limit covers the whole transfer, not one call. The unsigned difference stays right
        // when timeGetTime wraps around.
        if (r != MOR_OK || timeGetTime() - started > g_peerTimeout.load()) {
            loungeError = 5;
            return false;
        }
        done += moved;
        // With ms 0 a transfer that completes at once skips pump, so drawing the dialog does not
        // add to the latency samples. An unfinished one pumps in any case, to stay cancellable.
        if (done < n || ms != 0) {
            if (!pump(ms)) return false;
        }
    }
    return true;
}

bool sendU32(uint32_t v, uint32_t ms) {
    uint8_t b[4];
    control_detail::netStoreU32(b, v);
    return loungeTransfer(true, b, 4, ms);
}

bool receiveU32(uint32_t* v, uint32_t ms) {
    // Zeroed because a failed transfer still decodes the buffer into v; callers must test the
    // result before using the value.
    uint8_t b[4] = {};
    const bool ok = loungeTransfer(false, b, 4, ms);
    *v = control_detail::netLoadU32(b);
    return ok;
}

// One whole record from the descriptor; false on a failure, an end of file
// or the time-out.
bool readRecord(int fd, uint8_t* record) {
    const uint32_t started = timeGetTime();
    uint32_t done = 0;
    while (done < LOUNGE_RECORD_SIZE) {
        pollfd p{fd, POLLIN, 0};
        // Waits at most 10 ms at a time, so the time-out and a cancel are looked at while the
        // descriptor is silent.
        const int ready = poll(&p, 1, 10);
        // An interrupted poll is no failure: it falls through to pump, which finds the flag set by
        // onSignal.
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0) {
            const ssize_t n = read(fd, record + done, LOUNGE_RECORD_SIZE - done);
            // Zero bytes from a ready descriptor is the end of file, which means the lobby closed
            // it before a whole record came.
            if (n == 0) return false;
            if (n < 0 && errno != EINTR && errno != EAGAIN) return false;
            if (n > 0) done += static_cast<uint32_t>(n);
            continue;
        }
        if (timeGetTime() - started > g_recordTimeout.load()) return false;
        if (!pump(0)) return false;
    }
    return true;
}

uint16_t portFromEnvironment() {
    const char* v = std::getenv("ORV_LOUNGE_PORT");
    if (v == nullptr || *v == 0) return 0;
    char* end = nullptr;
    const unsigned long p = std::strtoul(v, &end, 10);
    // The whole text must be a decimal number from 1 to 65535. Both "8080x" and "70000" give 0,
    // which the caller takes as no override.
    return end && *end == 0 && p > 0 && p < 65536 ? static_cast<uint16_t>(p) : 0;
}

// Ends with the connection made or with loungeError set, so the caller has to look at loungeError.
// The host gets loungeSocket from the accept; the joining side polls the socket that LoungeConnect
// has already opened.
void waitForPeer(bool host, morSocket* listener) {
    const uint32_t started = timeGetTime();
    for (;;) {
        if (!pump(10)) return;
        const morResult r =
            host ? morSocketAccept(listener, &loungeSocket) : morSocketPollConnect(loungeSocket);
        if (r == MOR_OK) return;
        // MOR_ERR_BUSY means the peer is not there yet and keeps the loop going until kWaitForPeer
        // has passed; another result fails at once.
        if (r != MOR_ERR_BUSY || timeGetTime() - started > kWaitForPeer) {
            loungeError = host ? 3 : 4;
            return;
        }
    }
}

// Both sides run this at the same time and must keep the same order of messages. A return without
// a code stored here means loungeTransfer or pump has already set one.
void exchange(uint32_t version) {
    uint32_t word = 0;
    // Each side sends before it reads. Were both to read first, they would wait for each other
    // until the time-out.
    if (!sendU32(LOUNGE_CHECK_WORD, 10) || !receiveU32(&word, 10)) return;
    if (word != LOUNGE_CHECK_WORD) {
        loungeError = 7;
        return;
    }
    if (!sendU32(version, 10) || !receiveU32(&word, 10)) return;
    if (word != version) {
        loungeError = 8;
        return;
    }
    if (loungeMode == LOUNGE_JOIN) {
        uint64_t sum = 0;
        for (uint32_t i = 0; i < LOUNGE_LATENCY_SAMPLES; ++i) {
            const uint32_t t = timeGetTime();
            uint8_t b = 0;
            // The joining side sends the first byte and the host answers it, so this loop and the
            // host's loop below must have opposite orders and the same number of rounds.
            if (!loungeTransfer(true, &b, 1, 0) || !loungeTransfer(false, &b, 1, 0)) return;
            sum += timeGetTime() - t;
        }
        loungeLatency = LoungeMeanLatency(sum);
        // The measured value is sent across, so both sides work with the same latency instead of
        // two separate measurements.
        if (!sendU32(loungeLatency, 0)) return;
    } else {
        for (uint32_t i = 0; i < LOUNGE_LATENCY_SAMPLES; ++i) {
            uint8_t b = 0;
            if (!loungeTransfer(false, &b, 1, 0) || !loungeTransfer(true, &b, 1, 0)) return;
        }
        if (!receiveU32(&loungeLatency, 0)) return;
    }
    // The latency sizes the delay and the start wait: a peer that claims more
    // than any playable link is refused.
    if (loungeLatency > NET_MAX_LATENCY) loungeError = 7;
}

}  // namespace

// The texts are UTF-8 here and LoungeConnect converts them with cp932 before passing them on. A
// null result lets it skip the error call and finish normally.
const char* LoungeErrorMessage(uint32_t error) {
    switch (error) {
        case 0:
        case 1: return nullptr;
        case 2: return "ソケットの作成に失敗しました";
        case 3: return "対戦相手の待ち受けに失敗しました";
        case 4: return "対戦相手への接続に失敗しました";
        case 5: return "ネットワークが切断されました";
        case 6: return "メモリ不足です";
        case 7: return "不正な接続です";
        case 8: return "バージョンが違います";
        default: return "エラーが発生しました";
    }
}

std::u16string LoungeHostText(const uint8_t* record) {
    const char* text = reinterpret_cast<const char*>(record + LOUNGE_HOST_OFFSET);
    // The length is tested before the byte is read, so a text without a NUL stops after 100 bytes,
    // at offset 116 of the record.
    size_t n = 0;
    while (n < LOUNGE_HOST_LENGTH && text[n] != 0) ++n;
    std::u16string out;
    morCp932ToUtf16(text, n, out);
    return out;
}

uint32_t LoungeMeanLatency(uint64_t sumMs) {
    // The mean rounded up: the addition is done in double so that an exact
    // integer mean stays where it is.
    const float mean = static_cast<float>(sumMs) * (1.0f / 128.0f);
    // The cast cuts off the fraction, so adding just under 1 rounds up. A sum of 128 gives
    // 1.99999994 and so 1, a sum of 129 gives about 2.008 and so 2, and 0 stays 0.
    return static_cast<uint32_t>(static_cast<double>(mean) + 0.99999994);
}

uint32_t LoungeConnect(const Config* config) {
    loungeMode = 0;
    loungeLatency = 0;
    loungeError = 0;
    if (config == nullptr || !config->lounge) return 0;
    SignalScope signals;
    uint8_t record[LOUNGE_RECORD_SIZE] = {};
    if (!readRecord(static_cast<int>(config->pipe), record)) {
        if (loungeError == 1) lfmThrowExceptGame();
        pipeError();
    }
    const uint32_t type = control_detail::netLoadU32(record);
    // LOUNGE_END is refused as well: as a first record it names no side to play.
    if (type != LOUNGE_HOST && type != LOUNGE_JOIN) pipeError();
    loungeMode = type;

    const uint16_t port = portFromEnvironment();
    // The override is in place just for the connect or listen call below and is set to -1 straight
    // after it.
    if (port != 0) mor_detail::morSocketSetPortForTesting(port);
    if (!morSocketInitDone()) morSocketInit();
    morSocket* listener = nullptr;
    if (type == LOUNGE_JOIN) {
        const std::u16string host = LoungeHostText(record);
        if (host.empty() || morSocketConnect(host.c_str(), &loungeSocket) != MOR_OK)
            loungeError = 4;
    } else if (morSocketListen(&listener) != MOR_OK) {
        loungeError = 2;
    }
    if (port != 0) mor_detail::morSocketSetPortForTesting(-1);

    if (loungeError == 0) {
        showDialog(type == LOUNGE_HOST ? u"対戦相手が接続してくるのを待っています"
                                       : u"対戦相手へ接続しています",
                   true);
        // Tested again because showDialog may have stored code 6.
        if (loungeError == 0) waitForPeer(type == LOUNGE_HOST, listener);
        closeDialog();
    }
    // The host needs one peer, so the listener is closed as soon as the wait is over, whether it
    // succeeded or not.
    morSocketClose(listener);
    if (loungeError == 0) {
        // This stage has no cancel button, but a signal or SDL_QUIT still cancels it through pump.
        showDialog(u"対戦相手との接続状況をチェック中", false);
        if (loungeError == 0) exchange(config->version);
        closeDialog();
    }
    if (loungeError != 0) {
        // Done before the error calls below, which may not return. Afterwards loungeSocket is null
        // whenever loungeError is set.
        morSocketClose(loungeSocket);
        loungeSocket = nullptr;
    }
    if (loungeError == 1) lfmThrowExceptGame();
    if (const char* m = LoungeErrorMessage(loungeError)) lfmError("%s", cp932(m).c_str());
    morMessagePrint(MOR_LEVEL_MESSAGE, u"Message: [%s] mode %u, latency %u ms",
                    "System::connectLounge", loungeMode, loungeLatency);
    return loungeMode;
}

// Polls with a time-out of 0, so a call during play does not wait for the lobby.
bool LoungePollEnd(int32_t fd) {
    bool end = false;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, 0);
        if (ready < 0) {
            if (errno == EINTR) continue;
            pipeError();
        }
        int available = 0;
        if (ready > 0 && ioctl(fd, FIONREAD, &available) != 0) pipeError();
        // A lobby that went away leaves a hung-up descriptor with nothing in it.
        if (ready > 0 && available == 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
            pipeError();
        // A partial record is left in the descriptor for a later call. With 300 bytes waiting, one
        // record of 272 is read and the other 28 stay.
        if (available < static_cast<int>(LOUNGE_RECORD_SIZE)) return end;
        uint8_t record[LOUNGE_RECORD_SIZE];
        uint32_t done = 0;
        while (done < LOUNGE_RECORD_SIZE) {
            const ssize_t n = read(fd, record + done, LOUNGE_RECORD_SIZE - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) pipeError();
            done += static_cast<uint32_t>(n);
        }
        // The loop goes on after an end record, so records queued behind it are taken out too and
        // do not clear the result.
        if (control_detail::netLoadU32(record) == LOUNGE_END) end = true;
    }
}

void app_detail::loungeSetTimeoutsForTesting(uint32_t recordMs, uint32_t peerMs) {
    g_recordTimeout.store(recordMs ? recordMs : kRecordTimeout);
    g_peerTimeout.store(peerMs ? peerMs : kPeerTimeout);
}
