// Per-player input sources and the input history.
//
// A controller holds three sets of 16 button flags (event: went down this
// frame; status: held; intr: a second, kind-specific gesture) and 16 analogue
// values. Engines call refresh once per frame; scripts read the state. Live
// and brain controllers end their refresh by appending the state to an
// optional input history, which becomes the player's track in a replay file.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct morFile;
struct morInputState;

constexpr uint32_t CONTROLLER_BUTTONS = 16;

// getKind results.
constexpr uint32_t CONTROLLER_KIND_NONE = 0;
constexpr uint32_t CONTROLLER_KIND_REPLAY = 1;
constexpr uint32_t CONTROLLER_KIND_INPUT = 2;
constexpr uint32_t CONTROLLER_KIND_BRAIN = 3;

// History and track kinds.
constexpr uint32_t INPUT_HISTORY_BUTTONS = 1;  // the frame word only
constexpr uint32_t INPUT_HISTORY_ANALOG = 2;   // the frame word and 16 analogue values

// Frames per history chunk (10 seconds at 60 frames per second).
constexpr uint32_t INPUT_HISTORY_CHUNK = 600;

// One recorded frame's buttons: bit i event[i], bit 16 + i status[i],
// bit 32 + i intr[i]; bits 48-63 are 0.
uint64_t ControllerMakeFrameWord(const bool event[], const bool status[], const bool intr[]);
void ControllerSplitFrameWord(uint64_t word, bool event[], bool status[], bool intr[]);

struct InputHistoryChunk {
    uint64_t words[INPUT_HISTORY_CHUNK];
    std::unique_ptr<float[]> analog;  // 16 values a frame; kind 2 only
};

struct InputHistory {
    uint32_t kind = INPUT_HISTORY_BUTTONS;
    std::vector<std::unique_ptr<InputHistoryChunk>> chunks;  // full, in recording order
    std::unique_ptr<InputHistoryChunk> current;              // null until the first frame
    uint32_t currentCount = 0;

    // 600 x full chunks + the frames of the current chunk.
    uint64_t frameCount() const;
};

class Controller {
public:
    bool event[CONTROLLER_BUTTONS] = {};
    bool status[CONTROLLER_BUTTONS] = {};
    bool intr[CONTROLLER_BUTTONS] = {};
    float analog[CONTROLLER_BUTTONS] = {};
    InputHistory* history = nullptr;  // owned; null: no recording

    // historyKind 1 or 2 creates an empty history of that kind; any other
    // value creates none.
    explicit Controller(uint32_t historyKind = 0);
    virtual ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // Frees what the controller owns (the history).
    virtual void release();
    virtual uint32_t getKind() const { return CONTROLLER_KIND_NONE; }
    virtual void refresh() {}

    // Appends the current state as one frame; nothing without a history.
    void recordHistory();
    // Writes the history as one replay track (big-endian kind, frame count,
    // frames); nothing without a history. A failed write is the level-0 file
    // error; false when the message returned.
    bool writeHistory(morFile* file);

    // The current buttons as a frame word.
    uint64_t frameWord() const { return ControllerMakeFrameWord(event, status, intr); }
};

// No input: the state stays all false and 0.
class ControllerNone : public Controller {
public:
    explicit ControllerNone(uint32_t historyKind = 0) : Controller(historyKind) {}
};

// Live input from one of System's input-device records (not owned).
class ControllerInput : public Controller {
public:
    morInputState* device = nullptr;

    ControllerInput(uint32_t historyKind, morInputState* device)
        : Controller(historyKind), device(device) {}

    uint32_t getKind() const override { return CONTROLLER_KIND_INPUT; }
    // Updates the device, maps its flags for the buttons below its count
    // (event: press; status: held; intr: flick for an analogue source button,
    // else double press; analog: the value) and records the frame. Buttons at
    // or above the count keep their state.
    void refresh() override;
};
