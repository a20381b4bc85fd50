// Controllers: the frame word, the chunked input history and its track, and
// live input from scripted, keyboard and joystick sources.
#include "control/Controller.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "compat/dinput/dinput_fake.h"
#include "compat/dinput/dinput_keys.h"
#include "compat/win32/win32_window.h"
#include "platform/morInput.h"
#include "tests/control/control_test_util.h"

namespace {

using namespace ctrltest;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new PlatformEnvironment);

// A controller whose state a test sets directly, as the script natives do.
class ScriptedController : public Controller {
public:
    explicit ScriptedController(uint32_t historyKind) : Controller(historyKind) {}
    void set(uint32_t frame) {
        for (uint32_t b = 0; b < CONTROLLER_BUTTONS; ++b) {
            event[b] = ((frame >> b) & 1) != 0;
            status[b] = ((frame >> (b + 3)) & 1) != 0;
            intr[b] = ((frame * 7 >> b) & 1) != 0;
            analog[b] = static_cast<float>(frame % 1000) / 1000.0f + static_cast<float>(b);
        }
    }
};

// Writes one controller's track to a fresh file and returns the bytes.
std::string WriteTrack(Controller& c, const std::string& path) {
    morFile* f = morFileOpen(MOR_FILE_MODE_WRITE, U16(path).c_str(), MOR_FILE_CREATE);
    EXPECT_NE(f, nullptr);
    if (!f) return {};
    EXPECT_TRUE(c.writeHistory(f));
    EXPECT_EQ(morFileClose(f), MOR_OK);
    return ReadAll(path);
}

TEST(ControllerFrameWord, BitsOfEachSetAndTheirRoundTrip) {
    bool event[16] = {}, status[16] = {}, intr[16] = {};
    event[0] = true;
    event[15] = true;
    status[3] = true;
    intr[15] = true;
    EXPECT_EQ(ControllerMakeFrameWord(event, status, intr),
              (uint64_t{1} << 0) | (uint64_t{1} << 15) | (uint64_t{1} << 19) | (uint64_t{1} << 47));
    bool e[16], s[16], i[16];
    // Bits 48-63 are not part of any set.
    ControllerSplitFrameWord(0xFFFF'8000'0001'0002ull, e, s, i);
    for (uint32_t b = 0; b < 16; ++b) {
        EXPECT_EQ(e[b], b == 1) << b;
        EXPECT_EQ(s[b], b == 0) << b;
        EXPECT_EQ(i[b], b == 15) << b;
    }
}

TEST(ControllerHistory, OnlyKindsOneAndTwoRecord) {
    for (uint32_t kind : {0u, 3u, 0xFFFFFFFFu}) {
        ControllerNone c(kind);
        EXPECT_EQ(c.history, nullptr) << kind;
        c.recordHistory();  // nothing to record into
    }
    ControllerNone one(1), two(2);
    ASSERT_NE(one.history, nullptr);
    ASSERT_NE(two.history, nullptr);
    EXPECT_EQ(one.history->kind, 1u);
    EXPECT_EQ(two.history->kind, 2u);
    EXPECT_EQ(one.history->current, nullptr);  // no chunk before the first frame
    one.release();
    EXPECT_EQ(one.history, nullptr);
}

// The chunk is moved to the list by the call after the one that filled it, and
// the track lists every frame in order whatever the chunk boundaries.
TEST(ControllerHistory, TrackAtChunkBoundaries) {
    const std::string dir = Scratch();
    struct Row {
        uint32_t frames;
        size_t fullChunks;
        uint32_t inCurrent;
    };
    const Row rows[] = {{0, 0, 0},   {1, 0, 1},      {599, 0, 599}, {600, 0, 600},
                        {601, 1, 1}, {1200, 1, 600}, {1201, 2, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.frames);
        ScriptedController c(INPUT_HISTORY_BUTTONS);
        for (uint32_t f = 0; f < r.frames; ++f) {
            c.set(f);
            c.recordHistory();
        }
        EXPECT_EQ(c.history->chunks.size(), r.fullChunks);
        EXPECT_EQ(c.history->currentCount, r.inCurrent);
        EXPECT_EQ(c.history->frameCount(), r.frames);

        const std::string bytes = WriteTrack(c, dir + "/t" + std::to_string(r.frames));
        ASSERT_EQ(bytes.size(), 8 + 8 * size_t{r.frames});
        EXPECT_EQ(GetU32(bytes, 0), 1u);
        EXPECT_EQ(GetU32(bytes, 4), r.frames);
        for (uint32_t f = 0; f < r.frames; ++f) {
            c.set(f);
            ASSERT_EQ(GetU64(bytes, 8 + 8 * size_t{f}), c.frameWord()) << "frame " << f;
        }
    }
}

TEST(ControllerHistory, KindTwoTrackCarriesTheAnalogueValues) {
    const std::string dir = Scratch();
    ScriptedController c(INPUT_HISTORY_ANALOG);
    const uint32_t frames = 601;
    for (uint32_t f = 0; f < frames; ++f) {
        c.set(f);
        c.recordHistory();
    }
    const std::string bytes = WriteTrack(c, dir + "/t");
    ASSERT_EQ(bytes.size(), 8 + 72 * size_t{frames});
    EXPECT_EQ(GetU32(bytes, 0), 2u);
    EXPECT_EQ(GetU32(bytes, 4), frames);
    for (uint32_t f : {0u, 1u, 599u, 600u}) {
        c.set(f);
        const size_t at = 8 + 72 * size_t{f};
        EXPECT_EQ(GetU64(bytes, at), c.frameWord()) << f;
        for (uint32_t b = 0; b < 16; ++b) {
            uint32_t bits;
            std::memcpy(&bits, &c.analog[b], 4);
            EXPECT_EQ(GetU32(bytes, at + 8 + 4 * b), bits) << f << " " << b;
        }
    }
}

TEST(ControllerHistory, WithoutHistoryNothingIsWritten) {
    const std::string dir = Scratch();
    ControllerNone c(0);
    c.refresh();
    c.recordHistory();
    EXPECT_EQ(WriteTrack(c, dir + "/t"), "");
}

TEST(ControllerHistory, AFailedWriteIsTheFileError) {
    const std::string path = Scratch() + "/read-only";
    WriteAll(path, "x");
    MessageCapture capture;
    ScriptedController c(INPUT_HISTORY_BUTTONS);
    c.recordHistory();
    // A file open for reading refuses every write.
    morFile* f = morFileOpen(MOR_FILE_MODE_READ_DISK, U16(path).c_str(), 0);
    ASSERT_NE(f, nullptr);
    EXPECT_THROW(c.writeHistory(f), Fatal);
    EXPECT_EQ(capture.LastError(), FileError("File::writeU32"));
    // With a hook that returns, the write stops at the failure.
    morMessageSetFatal([](int32_t) {});
    EXPECT_FALSE(c.writeHistory(f));
    morFileClose(f);
}

TEST(ControllerNone, StateStaysClearAndIsRecorded) {
    ControllerNone c(INPUT_HISTORY_BUTTONS);
    EXPECT_EQ(c.getKind(), CONTROLLER_KIND_NONE);
    c.refresh();
    c.recordHistory();
    for (uint32_t b = 0; b < 16; ++b) {
        EXPECT_FALSE(c.event[b] || c.status[b] || c.intr[b]);
        EXPECT_EQ(c.analog[b], 0.0f);
    }
    EXPECT_EQ(c.history->frameCount(), 1u);
    EXPECT_EQ(c.history->current->words[0], 0u);
}

// ---- live input ----

// A source whose values a test sets; `analogue` marks buttons as analogue.
struct ScriptedSource {
    float values[16] = {};
    uint32_t count = 16;
    uint32_t analogue = 0;
    uint32_t updates = 0;

    morInputSource source() {
        morInputSource s{};
        s.user = this;
        s.update = [](void* u) { ++static_cast<ScriptedSource*>(u)->updates; };
        s.getButtonCount = [](void* u) { return static_cast<ScriptedSource*>(u)->count; };
        s.isAnalog = [](void* u, uint32_t b) {
            return ((static_cast<ScriptedSource*>(u)->analogue >> b) & 1) != 0;
        };
        s.getValue = [](void* u, uint32_t b) { return static_cast<ScriptedSource*>(u)->values[b]; };
        return s;
    }
};

struct StateDeleter {
    void operator()(morInputState* s) const { morInputStateDestroy(s); }
};
using StatePtr = std::unique_ptr<morInputState, StateDeleter>;

TEST(ControllerInput, HeldButtonGivesOneEventAndStatusUntilBelowThreshold) {
    ScriptedSource src;
    StatePtr state(morInputStateCreate(src.source(), 20, 10));
    ControllerInput c(INPUT_HISTORY_BUTTONS, state.get());
    EXPECT_EQ(c.getKind(), CONTROLLER_KIND_INPUT);
    const float values[] = {0.0f, 0.5f, 1.0f, 0.45f, 0.4f, 0.39f, 0.0f};
    const bool events[] = {false, true, false, false, false, false, false};
    const bool held[] = {false, true, true, true, true, false, false};
    for (size_t f = 0; f < std::size(values); ++f) {
        src.values[2] = values[f];
        c.refresh();
        EXPECT_EQ(c.event[2], events[f]) << f;
        EXPECT_EQ(c.status[2], held[f]) << f;
        EXPECT_EQ(c.analog[2], values[f]) << f;
    }
    EXPECT_EQ(src.updates, std::size(values));  // the device is polled by each refresh
    // Every refresh is recorded.
    ASSERT_EQ(c.history->frameCount(), std::size(values));
    EXPECT_EQ(c.history->current->words[1], (uint64_t{1} << 2) | (uint64_t{1} << 18) |
                                                (uint64_t{1} << 34));  // first press: double
    EXPECT_EQ(c.history->current->words[3], uint64_t{1} << 18);
}

// intr is the flick of an analogue button and the double press of any other.
TEST(ControllerInput, IntrIsFlickForAnalogueButtonsElseDoublePress) {
    ScriptedSource src;
    src.analogue = 1u << 1;
    StatePtr state(morInputStateCreate(src.source(), 20, 10));
    ControllerInput c(0, state.get());
    struct Frame {
        float v0, v1;
        bool intr0, intr1;
    };
    std::vector<Frame> frames = {
        {0, 0, false, false},
        {1, 1, true, true},       // the first press counts as a double; 1 flicks from rest
        {0, 1, false, false},     // a flick is reported once
        {1, 0, true, false},      // second press of 0 within 20 frames
        {0, 0.5f, false, false},  // 1 rises through the middle ...
        {0, 1, false, true},      // ... and reaches full within 10 frames
        {0, 0, false, false},
    };
    // A rise that spends 10 frames in the middle is no flick.
    for (int i = 0; i < 10; ++i) frames.push_back({0, 0.5f, false, false});
    frames.push_back({0, 1, false, false});
    for (size_t f = 0; f < frames.size(); ++f) {
        src.values[0] = frames[f].v0;
        src.values[1] = frames[f].v1;
        c.refresh();
        EXPECT_EQ(c.intr[0], frames[f].intr0) << f;
        EXPECT_EQ(c.intr[1], frames[f].intr1) << f;
    }
    EXPECT_EQ(c.history, nullptr);
}

TEST(ControllerInput, ButtonsBeyondTheDeviceCountKeepTheirState) {
    ScriptedSource src;
    src.count = 3;
    for (float& v : src.values) v = 1.0f;
    StatePtr state(morInputStateCreate(src.source(), 20, 10));
    ControllerInput c(0, state.get());
    c.refresh();
    for (uint32_t b = 0; b < 3; ++b) EXPECT_TRUE(c.status[b]) << b;
    for (uint32_t b = 3; b < 16; ++b) {
        EXPECT_FALSE(c.event[b] || c.status[b] || c.intr[b]) << b;
        EXPECT_EQ(c.analog[b], 0.0f) << b;
    }
    // A script set button 9; the device does not reach it.
    c.status[9] = true;
    c.analog[9] = 0.25f;
    c.refresh();
    EXPECT_TRUE(c.status[9]);
    EXPECT_EQ(c.analog[9], 0.25f);
}

class ControllerDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        dinputFakeInstall();
        dinputFakeSetFocus(&window_);
        input_ = morInputDirectInputCreate();
        ASSERT_NE(input_, nullptr);
        std::memset(&settings_, 0, sizeof(settings_));
    }
    void TearDown() override {
        morInputDirectInputRelease(input_);
        dinputFakeRemove();
    }
    GUID firstPad() {
        GUID guid{};
        input_->EnumDevices(
            DI8DEVCLASS_GAMECTRL,
            [](LPCDIDEVICEINSTANCEW d, LPVOID ref) -> BOOL {
                *static_cast<GUID*>(ref) = d->guidInstance;
                return DIENUM_STOP;
            },
            &guid, DIEDFL_ATTACHEDONLY);
        return guid;
    }

    MessageCapture quiet_;
    HWND__ window_;
    IDirectInput8W* input_ = nullptr;
    morMswInputSetting settings_;
};

TEST_F(ControllerDeviceTest, KeyboardKeysBecomeButtons) {
    settings_.keys[0] = DIK_Z;
    settings_.keys[4] = DIK_RETURN;
    morMswInput* keyboard = mor_detail::morMswKeyboardCreateWith(input_, &settings_, &window_);
    ASSERT_NE(keyboard, nullptr);
    StatePtr state(morInputStateCreate(morMswInputSource(keyboard), 20, 10));
    ControllerInput c(INPUT_HISTORY_BUTTONS, state.get());
    const bool z[] = {false, true, true, false, true};
    for (size_t f = 0; f < std::size(z); ++f) {
        dinputFakeSetKey(SDL_SCANCODE_Z, z[f]);
        dinputFakeSetKey(SDL_SCANCODE_RETURN, f == 2);
        c.refresh();
        EXPECT_EQ(c.status[0], z[f]) << f;
        EXPECT_EQ(c.event[0], z[f] && (f == 0 || !z[f - 1])) << f;
        // A key is never analogue: the second press within 20 frames is a double.
        EXPECT_EQ(c.intr[0], f == 1 || f == 4) << f;
        EXPECT_EQ(c.analog[0], z[f] ? 1.0f : 0.0f) << f;
        EXPECT_EQ(c.event[4], f == 2) << f;
    }
    // Keys beyond the highest assigned one are not buttons of the keyboard.
    EXPECT_EQ(state->buttonCount, 5u);
    EXPECT_EQ(c.history->frameCount(), std::size(z));
    state.reset();
    _morMswInputDestroy(keyboard);
}

TEST_F(ControllerDeviceTest, JoystickAxisFlicksAndButtonsDoublePress) {
    const uint64_t id = dinputFakeAddPad(DInputFakePad());
    settings_.padPresent[0] = 1;
    settings_.padInstance[0] = firstPad();
    settings_.padButtons[0][0] = 2;   // X+
    settings_.padAnalog[0][0] = 1;    // delivered as a continuous value
    settings_.padButtons[0][1] = 29;  // button 0
    morMswInput* pad = mor_detail::morMswPadCreateWith(input_, &settings_, &window_, 0);
    ASSERT_NE(pad, nullptr);
    StatePtr state(morInputStateCreate(morMswInputSource(pad), 20, 10));
    ControllerInput c(0, state.get());

    struct Frame {
        int32_t x;
        bool button;
        bool status0, intr0, intr1;
    };
    const Frame frames[] = {
        {0, false, false, false, false},
        {32767, true, true, true, true},     // full right at once: flick; first press
        {32767, false, true, false, false},  // a flick is reported once
        {0, true, false, false, true},       // second press within the window
        {16384, false, false, false, false},
    };
    for (size_t f = 0; f < std::size(frames); ++f) {
        dinputFakeSetAxis(id, 0, frames[f].x);
        dinputFakeSetButton(id, 0, frames[f].button);
        c.refresh();
        EXPECT_EQ(c.status[0], frames[f].status0) << f;
        EXPECT_EQ(c.intr[0], frames[f].intr0) << f;
        EXPECT_EQ(c.intr[1], frames[f].intr1) << f;
        EXPECT_EQ(c.status[1], frames[f].button) << f;
    }
    // The half deflection is an analogue value between the thresholds.
    EXPECT_GT(c.analog[0], 0.0f);
    EXPECT_LT(c.analog[0], 0.5f);
    state.reset();
    _morMswInputDestroy(pad);
}

}  // namespace
