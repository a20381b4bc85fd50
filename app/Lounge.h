// The lobby start-up: the lobby ("lounge") starts the game with "--lounge"
// and two inherited descriptors and tells it, in one 272-byte record on the
// first, whether to host or to join. Before any window exists the game makes
// the one TCP connection, proves that the peer is the same game of the same
// version and measures the latency that sizes the lockstep delay. A small
// window shows what is happening and lets the user cancel; headless runs log
// the texts instead and cancel on SIGINT or SIGTERM.
#pragma once

#include <cstdint>
#include <string>

struct morSocket;
class Config;

constexpr uint32_t LOUNGE_RECORD_SIZE = 272;
constexpr uint32_t LOUNGE_HOST_OFFSET = 16;
constexpr uint32_t LOUNGE_HOST_LENGTH = 100;

constexpr uint32_t LOUNGE_END = 0;
constexpr uint32_t LOUNGE_HOST = 1;
constexpr uint32_t LOUNGE_JOIN = 2;

// The check word of the lobby exchange.
constexpr uint32_t LOUNGE_CHECK_WORD = 0x4F524C47u;
// Latency samples of the measurement.
constexpr uint32_t LOUNGE_LATENCY_SAMPLES = 128;

// What the start-up leaves for the system and the network peer.
extern uint32_t loungeMode;      // 0 no network play, 1 host, 2 client
extern uint32_t loungeLatency;   // ms
extern morSocket* loungeSocket;  // connected; taken over by the network peer
extern uint32_t loungeError;

// The message of a start-up error code; null for 0 and 1 (1 ends silently).
const char* LoungeErrorMessage(uint32_t error);

// The host text of a join record as UTF-16: at most 100 bytes of code page
// 932 up to the first NUL inside the record.
std::u16string LoungeHostText(const uint8_t* record);

// ceil(sum / 128) for the summed round-trip times.
uint32_t LoungeMeanLatency(uint64_t sumMs);

// Runs the start-up for the configuration's read descriptor. Returns the
// mode, or ends the game through the error table.
uint32_t LoungeConnect(const Config* config);

// Drains the lobby's descriptor during play: every whole record is read, and
// true comes back when one of them was the end of game. A failing descriptor
// is the lfm error "ラウンジとの通信エラー".
bool LoungePollEnd(int32_t descriptor);

namespace app_detail {

// The waiting window of the start-up. With `cancel` it has the cancel
// button. Null in headless runs and when no window can be made.
class LoungeDialog;
LoungeDialog* loungeDialogCreate(const char16_t* text, bool cancel);
// One frame of the window: false when the user closed it or pressed cancel.
bool loungeDialogFrame(LoungeDialog* dialog);
void loungeDialogDestroy(LoungeDialog* dialog);

// Tests: the time-out of the first lobby record and of each peer step (ms);
// 0 restores the defaults.
void loungeSetTimeoutsForTesting(uint32_t recordMs, uint32_t peerMs);

}  // namespace app_detail
