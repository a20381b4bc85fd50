// Input objects over the fake DirectInput back-end, the axis and POV rules, and
// the button-state filter frame by frame.

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "compat/dinput/dinput_fake.h"
#include "compat/dinput/dinput_keys.h"
#include "compat/win32/win32_window.h"
#include "platform/morInput.h"
#include "platform/morMessage.h"

namespace {

// ---- the button-state filter ----

// A source that plays back one row of values per frame.
struct Script {
    std::vector<std::vector<float>> frames;  // frames[f][button]
    uint32_t buttons = 1;
    int frame = -1;
    int updates = 0;
};

morInputSource scriptSource(Script* script) {
    return morInputSource{
        script,
        [](void* user) {
            auto* s = static_cast<Script*>(user);
            ++s->frame;
            ++s->updates;
        },
        [](void* user) { return static_cast<Script*>(user)->buttons; },
        [](void*, uint32_t) { return true; },
        [](void* user, uint32_t i) {
            const auto* s = static_cast<Script*>(user);
            const auto& row = s->frames[static_cast<size_t>(s->frame)];
            return i < row.size() ? row[i] : 0.0f;
        },
    };
}

// `n` frames of one value.
std::vector<float> repeat(float value, size_t n) {
    return std::vector<float>(n, value);
}

std::vector<float> join(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

constexpr uint32_t P = MOR_INPUT_PRESS;
constexpr uint32_t R = MOR_INPUT_RELEASE;
constexpr uint32_t H = MOR_INPUT_HELD;
constexpr uint32_t D = MOR_INPUT_DOUBLE;
constexpr uint32_t F = MOR_INPUT_FLICK;

// Flags of one button over the frames of `values`.
std::vector<uint32_t> run(const std::vector<float>& values, uint32_t doubleWindow,
                          uint32_t flickWindow) {
    Script script;
    for (float v : values) script.frames.push_back({v});
    morInputState* state = morInputStateCreate(scriptSource(&script), doubleWindow, flickWindow);
    std::vector<uint32_t> flags;
    for (size_t i = 0; i < values.size(); ++i) {
        morInputStateUpdate(state);
        flags.push_back(state->flags[0]);
        EXPECT_EQ(state->values[0], values[i]);
    }
    morInputStateDestroy(state);
    return flags;
}

// The flag of the last frame only.
uint32_t last(const std::vector<float>& values, uint32_t doubleWindow, uint32_t flickWindow) {
    return run(values, doubleWindow, flickWindow).back();
}

TEST(MorInputState, PressHoldAndReleaseUseTwoThresholds) {
    const std::vector<float> values = {0.0f,  0.5f, 0.45f, 0.39f, 0.45f,
                                       0.49f, 1.0f, 0.4f,  0.0f,  0.0f};
    const std::vector<uint32_t> flags = {0, P | H, H, R, 0, 0, P | H, H, R, 0};
    EXPECT_EQ(run(values, 0, 0), flags);
}

TEST(MorInputState, DoublePressesCountFramesWithoutAPress) {
    struct Case {
        const char* name;
        std::vector<float> values;
        uint32_t window;
        uint32_t lastFlags;
    };
    const Case cases[] = {
        // A second press with 20 frames without a press in between is a double
        // press; with 21 it is not.
        {"20 frames between", join({{1.0f}, repeat(0.0f, 20), {1.0f}}), 20, P | H | D},
        {"21 frames between", join({{1.0f}, repeat(0.0f, 21), {1.0f}}), 20, P | H},
        // Frames while held count as frames without a press.
        {"held in between", join({repeat(1.0f, 15), repeat(0.0f, 5), {1.0f}}), 20, P | H | D},
        {"held too long", join({repeat(1.0f, 18), repeat(0.0f, 4), {1.0f}}), 20, P | H},
        // The counters start at 0: a first press within the first 21 updates is
        // a double press.
        {"first press at update 21", join({repeat(0.0f, 20), {1.0f}}), 20, P | H | D},
        {"first press at update 22", join({repeat(0.0f, 21), {1.0f}}), 20, P | H},
        {"window 1", {1.0f, 0.0f, 1.0f}, 1, P | H | D},
        {"window 1, two frames apart", {1.0f, 0.0f, 0.0f, 1.0f}, 1, P | H},
        {"no window", {1.0f, 0.0f, 1.0f}, 0, P | H},
    };
    for (const Case& c : cases) EXPECT_EQ(last(c.values, c.window, 0), c.lastFlags) << c.name;

    // A triple press in quick succession: each press after the first is double.
    const std::vector<uint32_t> flags = run({0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f}, 20, 0);
    EXPECT_EQ(flags, (std::vector<uint32_t>{0, P | H | D, R, P | H | D, R, P | H | D}));
    // The same presses after a long pause: only the second and third.
    const std::vector<uint32_t> later = run(join({repeat(0.0f, 30), {1.0f, 0.0f, 1.0f}}), 20, 0);
    EXPECT_EQ(std::vector<uint32_t>(later.end() - 3, later.end()),
              (std::vector<uint32_t>{P | H, R, P | H | D}));
}

TEST(MorInputState, AFlickIsAFastRiseFromRest) {
    struct Case {
        const char* name;
        std::vector<float> values;
        std::vector<uint32_t> flags;
    };
    const Case cases[] = {
        {"0 -> 0.5 -> 1", {0.0f, 0.5f, 1.0f}, {0, P | H, H | F}},
        {"straight to full", {0.0f, 1.0f, 1.0f}, {0, P | H | F, H}},
        {"full from creation", {1.0f}, {P | H | F}},
        {"0.99 is full", {0.0f, 0.99f}, {0, P | H | F}},
        {"0.989 is not", {0.0f, 0.989f}, {0, P | H}},
        // Once flicked, not again until the value falls below 0.01.
        {"stays up", {0.0f, 1.0f, 0.5f, 1.0f, 0.01f, 1.0f}, {0, P | H | F, H, H, R, P | H}},
        {"back to rest", {0.0f, 1.0f, 0.005f, 1.0f}, {0, P | H | F, R, P | H | F}},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.values, 0, 10), c.flags) << c.name;

    // Frames in between: fewer than the window flick, as many do not.
    EXPECT_EQ(last(join({{0.0f}, repeat(0.5f, 9), {1.0f}}), 0, 10), H | F);
    EXPECT_EQ(last(join({{0.0f}, repeat(0.5f, 10), {1.0f}}), 0, 10), H);
    EXPECT_EQ(last(join({{0.0f}, repeat(0.3f, 9), {1.0f}}), 0, 10), P | H | F);
    // Without a window there are no flicks.
    EXPECT_EQ(run({0.0f, 1.0f}, 0, 0), (std::vector<uint32_t>{0, P | H}));
}

TEST(MorInputState, ButtonsAreFilteredIndependently) {
    Script script;
    script.buttons = 3;
    script.frames = {{0.0f, 1.0f, 0.7f}, {1.0f, 0.3f, 0.7f}, {1.0f, 0.0f, 0.2f}};
    morInputState* state = morInputStateCreate(scriptSource(&script), 20, 10);
    ASSERT_EQ(state->buttonCount, 3u);
    EXPECT_EQ(state->doubleWindow, 20u);
    EXPECT_EQ(state->flickWindow, 10u);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(state->flags[i] | state->pressCounters[i] | state->flickCounters[i], 0u);
    const std::vector<std::vector<uint32_t>> expected = {
        {0, P | H | D | F, H},
        {P | H | D | F, R, 0},
        {P | H | D, H, R},
    };
    for (size_t f = 0; f < 3; ++f) {
        morInputStateUpdate(state);
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(state->flags[i], expected[i][f]) << "button " << i << " frame " << f;
    }
    EXPECT_EQ(script.updates, 3);
    // The count was taken once, at creation.
    script.buttons = 16;
    EXPECT_EQ(state->buttonCount, 3u);
    morInputStateDestroy(state);

    // A source without buttons is updated and has nothing to filter.
    Script empty;
    empty.buttons = 0;
    empty.frames = {{}, {}};
    morInputStateInfo info{scriptSource(&empty), 20, 10};
    morInputState* none = morInputStateCreate(&info);
    EXPECT_EQ(none->buttonCount, 0u);
    morInputStateUpdate(none);
    morInputStateUpdate(none);
    EXPECT_EQ(empty.updates, 2);
    morInputStateDestroy(none);
    morInputStateDestroy(nullptr);
}

// ---- axis directions and POV sectors ----

TEST(MorInputAxis, DeadZoneAndFullValueAtTheExampleDeflections) {
    const morMswInputAxis axis{0.0f, 1000.0f};
    struct Case {
        int32_t reading;  // f = reading / 1000
        float positive;
        float negative;
    };
    const Case cases[] = {
        {0, 0.0f, 0.0f},           {100, 0.0f, 0.0f},  // inside the dead zone
        {200, 0.0f, 0.0f},         {500, 3.0f / 7.0f, 0.0f},  {600, 4.0f / 7.0f, 0.0f},
        {900, 1.0f, 0.0f},         {950, 1.0f, 0.0f},         {5000, 1.0f, 0.0f},
        {-500, 0.0f, 3.0f / 7.0f}, {-600, 0.0f, 4.0f / 7.0f}, {-950, 0.0f, 1.0f},
        {-100, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(mor_detail::morMswInputAxisValue(c.reading, axis, true), c.positive, 1e-6)
            << c.reading;
        EXPECT_NEAR(mor_detail::morMswInputAxisValue(c.reading, axis, false), c.negative, 1e-6)
            << c.reading;
    }
    // Full deflection is exactly 1, as a digital reading needs it.
    EXPECT_EQ(mor_detail::morMswInputAxisValue(950, axis, true), 1.0f);
    EXPECT_EQ(mor_detail::morMswInputAxisValue(-950, axis, false), 1.0f);
    EXPECT_EQ(mor_detail::morMswInputAxisValue(100, axis, true), 0.0f);
    // The layer's own range: centre -0.5, half range 32767.5.
    const morMswInputAxis full{-0.5f, 32767.5f};
    EXPECT_EQ(mor_detail::morMswInputAxisValue(32767, full, true), 1.0f);
    EXPECT_EQ(mor_detail::morMswInputAxisValue(-32768, full, false), 1.0f);
    EXPECT_EQ(mor_detail::morMswInputAxisValue(0, full, true), 0.0f);
    EXPECT_NEAR(mor_detail::morMswInputAxisValue(16384, full, true), 3.0f / 7.0f, 1e-4);
}

// An axis whose range could not be read never yields NaN: at rest it is 0,
// otherwise fully deflected towards the reading.
TEST(MorInputAxis, AnAxisWithoutARangeIsAllOrNothing) {
    const morMswInputAxis none{0.0f, 0.0f};
    struct Case {
        int32_t reading;
        float positive;
        float negative;
    };
    const Case cases[] = {{0, 0.0f, 0.0f},
                          {1, 1.0f, 0.0f},
                          {32767, 1.0f, 0.0f},
                          {-1, 0.0f, 1.0f},
                          {-32768, 0.0f, 1.0f}};
    for (const Case& c : cases) {
        const float p = mor_detail::morMswInputAxisValue(c.reading, none, true);
        const float n = mor_detail::morMswInputAxisValue(c.reading, none, false);
        EXPECT_FALSE(std::isnan(p));
        EXPECT_FALSE(std::isnan(n));
        EXPECT_EQ(p, c.positive) << c.reading;
        EXPECT_EQ(n, c.negative) << c.reading;
    }
}

TEST(MorInputPov, SectorsCoverDiagonals) {
    struct Case {
        uint32_t reading;
        const char* pressed;  // of "udlr"
    };
    const Case cases[] = {
        {0, "u"},     {2299, "u"},   {2300, "ur"},      {4500, "ur"},   {6800, "ur"},  {6801, "r"},
        {9000, "r"},  {11299, "r"},  {11300, "dr"},     {13500, "dr"},  {15800, "dr"}, {15801, "d"},
        {18000, "d"}, {20299, "d"},  {20300, "dl"},     {22500, "dl"},  {24800, "dl"}, {24801, "l"},
        {27000, "l"}, {29299, "l"},  {29300, "ul"},     {31500, "ul"},  {33800, "ul"}, {33801, "u"},
        {35999, "u"}, {0xFFFFu, ""}, {0xFFFFFFFFu, ""}, {0x1FFFFu, ""},
    };
    const char* names = "udlr";
    for (const Case& c : cases) {
        std::string pressed;
        for (uint32_t d = 0; d < 4; ++d) {
            const float v = mor_detail::morMswInputPovValue(c.reading, d);
            EXPECT_TRUE(v == 0.0f || v == 1.0f);
            if (v == 1.0f) pressed += names[d];
        }
        std::string expected = c.pressed;
        std::string sortedPressed = pressed;
        std::sort(expected.begin(), expected.end());
        std::sort(sortedPressed.begin(), sortedPressed.end());
        EXPECT_EQ(sortedPressed, expected) << c.reading;
    }
    EXPECT_EQ(mor_detail::morMswInputPovValue(0, 4), 0.0f);
}

// ---- input objects ----

// What the platform's start-up holds: DirectInput is present with SDL alone,
// whether or not the machine has controllers.
TEST(MorInputPresence, DirectInputIsPresent) {
    ASSERT_FALSE(dinputFakeInstalled());
    IDirectInput8W* input = morInputDirectInputCreate();
    ASSERT_NE(input, nullptr);
    IDirectInputDevice8W* keyboard = nullptr;
    EXPECT_EQ(input->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr), DI_OK);
    if (keyboard) keyboard->Release();
    morInputDirectInputRelease(input);
    morInputDirectInputRelease(nullptr);
}


std::vector<std::pair<int32_t, std::u16string>> g_messages;

void captureMessage(int32_t level, const char16_t* text) {
    g_messages.emplace_back(level, text);
}

class MorInputDeviceTest : public testing::Test {
protected:
    void SetUp() override {
        dinputFakeInstall();
        dinputFakeSetFocus(&window_);
        input_ = morInputDirectInputCreate();
        ASSERT_NE(input_, nullptr);
        std::memset(&settings_, 0, sizeof(settings_));
        g_messages.clear();
        morMessageSetOutput(&captureMessage);
    }
    void TearDown() override {
        morMessageSetOutput(nullptr);
        morInputDirectInputRelease(input_);
        EXPECT_EQ(dinputFakeOpenCount(), 0u) << "a controller was left open";
        dinputFakeRemove();
    }

    GUID firstPadGuid() {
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

    bool messaged(int32_t level, const std::u16string& text) const {
        for (const auto& m : g_messages) {
            if (m.first == level && m.second == text) return true;
        }
        return false;
    }

    HWND__ window_;
    IDirectInput8W* input_ = nullptr;
    morMswInputSetting settings_;
};

TEST_F(MorInputDeviceTest, TheKeyboardReadsItsKeysWhileFocused) {
    settings_.keyType = 2;
    settings_.keys[0] = DIK_Z;
    settings_.keys[5] = DIK_RETURN;
    morMswInput* keyboard = mor_detail::morMswKeyboardCreateWith(input_, &settings_, &window_);
    ASSERT_NE(keyboard, nullptr);
    EXPECT_TRUE(messaged(MOR_LEVEL_INFORMATION, u"キーボードの作成に成功しました。"));
    EXPECT_EQ(keyboard->type, 2u);
    EXPECT_EQ(morMswInputGetButtonCount(keyboard), 6u);
    EXPECT_FALSE(morMswInputIsAnalog(keyboard, 0));

    dinputFakeSetKey(SDL_SCANCODE_RETURN, true);
    dinputFakeSetKey(SDL_SCANCODE_X, true);  // assigned to nothing
    morMswInputUpdate(keyboard);
    const float expected[6] = {0, 0, 0, 0, 0, 1};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(morMswInputGetValue(keyboard, i), expected[i]) << i;
    EXPECT_EQ(morMswInputGetValue(keyboard, 6), 0.0f);
    EXPECT_EQ(morMswInputGetValue(keyboard, 99), 0.0f);

    dinputFakeSetKey(SDL_SCANCODE_Z, true);
    dinputFakeSetFocus(nullptr);  // in the background nothing is read
    morMswInputUpdate(keyboard);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(morMswInputGetValue(keyboard, i), 0.0f) << i;
    dinputFakeSetFocus(&window_);
    morMswInputUpdate(keyboard);
    EXPECT_EQ(morMswInputGetValue(keyboard, 0), 1.0f);
    EXPECT_EQ(morMswInputGetValue(keyboard, 5), 1.0f);
    _morMswInputDestroy(keyboard);
}

// Codes from the INI or a script may lie outside the 256-byte key state; they
// read as unpressed instead of indexing past it.
TEST_F(MorInputDeviceTest, KeyCodesOutsideTheStateAreNeverRead) {
    settings_.keys[0] = 300;
    settings_.keys[1] = 0xFFFFFFFFu;
    settings_.keys[2] = 256;
    settings_.keys[3] = DIK_A;
    morMswInput* keyboard = mor_detail::morMswKeyboardCreateWith(input_, &settings_, &window_);
    ASSERT_NE(keyboard, nullptr);
    EXPECT_EQ(morMswInputGetButtonCount(keyboard), 4u);
    for (int s = 0; s < SDL_NUM_SCANCODES; ++s)
        dinputFakeSetKey(static_cast<SDL_Scancode>(s), true);
    morMswInputUpdate(keyboard);
    EXPECT_EQ(morMswInputGetValue(keyboard, 0), 0.0f);
    EXPECT_EQ(morMswInputGetValue(keyboard, 1), 0.0f);
    EXPECT_EQ(morMswInputGetValue(keyboard, 2), 0.0f);
    EXPECT_EQ(morMswInputGetValue(keyboard, 3), 1.0f);
    _morMswInputDestroy(keyboard);
}

TEST_F(MorInputDeviceTest, CreationNeedsItsArguments) {
    settings_.keys[0] = DIK_A;
    EXPECT_EQ(mor_detail::morMswKeyboardCreateWith(nullptr, &settings_, &window_), nullptr);
    EXPECT_EQ(mor_detail::morMswKeyboardCreateWith(input_, nullptr, &window_), nullptr);
    EXPECT_EQ(mor_detail::morMswKeyboardCreateWith(input_, &settings_, nullptr), nullptr);
    // The platform's own object exists only after its start-up.
    EXPECT_EQ(_morMswKeyboardCreate(&settings_, &window_), nullptr);
    EXPECT_EQ(_morMswPadCreate(&settings_, &window_, 0), nullptr);
    EXPECT_TRUE(g_messages.empty());

    dinputFakeAddPad(DInputFakePad());
    settings_.padPresent[0] = 1;
    settings_.padInstance[0] = firstPadGuid();
    settings_.padPresent[2] = 0;
    settings_.padInstance[2] = firstPadGuid();
    EXPECT_EQ(mor_detail::morMswPadCreateWith(input_, &settings_, &window_, 4), nullptr);
    EXPECT_EQ(mor_detail::morMswPadCreateWith(input_, &settings_, &window_, 2),
              nullptr);  // not assigned
    EXPECT_EQ(mor_detail::morMswPadCreateWith(input_, &settings_, nullptr, 0), nullptr);
    EXPECT_TRUE(g_messages.empty());

    // An assigned slot whose controller is not attached.
    settings_.padPresent[1] = 1;
    settings_.padInstance[1] = GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(mor_detail::morMswPadCreateWith(input_, &settings_, &window_, 1), nullptr);
    EXPECT_TRUE(messaged(MOR_LEVEL_INFORMATION, u"2番目の入力デバイスの作成に失敗しました。"));
    morMswInput* pad = mor_detail::morMswPadCreateWith(input_, &settings_, &window_, 0);
    ASSERT_NE(pad, nullptr);
    EXPECT_TRUE(messaged(MOR_LEVEL_INFORMATION, u"1番目の入力デバイスの作成に成功しました。"));
    EXPECT_EQ(morMswInputGetButtonCount(pad), 0u);  // no codes assigned
    _morMswInputDestroy(pad);
    _morMswInputDestroy(nullptr);
}

TEST_F(MorInputDeviceTest, PadButtonsReadAxesPovsAndButtons) {
    DInputFakePad description;
    description.rangeMask = ~0x2u;  // the Y axis has no readable range
    description.buttons = 32;
    const uint64_t id = dinputFakeAddPad(description);
    settings_.padPresent[3] = 1;
    settings_.padInstance[3] = firstPadGuid();
    settings_.padType[3] = 1;
    const uint32_t codes[] = {2, 1, 13, 16, 29, 60, 61, 4, 3, 0, 0, 12};
    const uint32_t analog[] = {1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1};
    for (size_t i = 0; i < std::size(codes); ++i) {
        settings_.padButtons[3][i] = codes[i];
        settings_.padAnalog[3][i] = analog[i];
    }
    morMswInput* pad = mor_detail::morMswPadCreateWith(input_, &settings_, &window_, 3);
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(pad->type, 1u);
    EXPECT_EQ(morMswInputGetButtonCount(pad), 12u);
    EXPECT_TRUE(morMswInputIsAnalog(pad, 0));
    EXPECT_FALSE(morMswInputIsAnalog(pad, 1));
    EXPECT_FALSE(morMswInputIsAnalog(pad, 16));
    EXPECT_EQ(pad->axes[0].centre, -0.5f);
    EXPECT_EQ(pad->axes[1].halfRange, 32767.5f);
    EXPECT_EQ(pad->axes[2].halfRange, 0.0f);  // Y: no range
    EXPECT_EQ(pad->axes[3].halfRange, 0.0f);

    struct Frame {
        const char* name;
        int32_t x, y, rz;
        uint8_t hat;
        bool button0, button31;
        std::vector<float> values;  // buttons 0..11
    };
    const float a = 3.0f / 7.0f;
    const Frame frames[] = {
        {"rest", 0, 0, 0, 0, false, false, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"X half right, analogue",
         16384,
         0,
         0,
         0,
         false,
         false,
         {a, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"X full left, digital",
         -32768,
         0,
         0,
         0,
         false,
         false,
         {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"X a little left, digital",
         -16384,
         0,
         0,
         0,
         false,
         false,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"hat up-right", 0, 0, 0, 0x3, false, false, {0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"buttons 0 and 31", 0, 0, 0, 0, true, true, {0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}},
        {"Y without range, a little down",
         0,
         5,
         0,
         0,
         false,
         false,
         {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"Y without range, up", 0, -5, 0, 0, false, false, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"Rz full", 0, 0, 32767, 0, false, false, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const Frame& f : frames) {
        dinputFakeSetAxis(id, 0, f.x);
        dinputFakeSetAxis(id, 1, f.y);
        dinputFakeSetAxis(id, 5, f.rz);
        dinputFakeSetHat(id, 0, f.hat);
        dinputFakeSetButton(id, 0, f.button0);
        dinputFakeSetButton(id, 31, f.button31);
        morMswInputUpdate(pad);
        for (uint32_t i = 0; i < 12; ++i) {
            const float v = morMswInputGetValue(pad, i);
            EXPECT_FALSE(std::isnan(v));
            EXPECT_NEAR(v, f.values[i], 1e-4) << f.name << ", button " << i;
        }
    }

    // Unplugged: every value 0.
    dinputFakeSetButton(id, 0, true);
    dinputFakeRemovePad(id);
    morMswInputUpdate(pad);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(morMswInputGetValue(pad, i), 0.0f);
    _morMswInputDestroy(pad);
}

// A keyboard and a pad through their sources and filters, as the game wires
// them.
TEST_F(MorInputDeviceTest, DevicesFeedTheFilter) {
    const uint64_t id = dinputFakeAddPad(DInputFakePad());
    settings_.keys[1] = DIK_SPACE;
    settings_.padPresent[0] = 1;
    settings_.padInstance[0] = firstPadGuid();
    settings_.padButtons[0][0] = 29;  // button 0
    morMswInput* keyboard = mor_detail::morMswKeyboardCreateWith(input_, &settings_, &window_);
    morMswInput* pad = mor_detail::morMswPadCreateWith(input_, &settings_, &window_, 0);
    ASSERT_NE(keyboard, nullptr);
    ASSERT_NE(pad, nullptr);
    morInputState* keys = morInputStateCreate(morMswInputSource(keyboard), 20, 10);
    morInputState* buttons = morInputStateCreate(morMswInputSource(pad), 20, 10);
    EXPECT_EQ(keys->buttonCount, 2u);
    EXPECT_EQ(buttons->buttonCount, 1u);

    const bool down[] = {false, true, true, false, true};
    const uint32_t flags[] = {0, P | H | D | F, H, R, P | H | D | F};
    for (size_t f = 0; f < std::size(down); ++f) {
        dinputFakeSetKey(SDL_SCANCODE_SPACE, down[f]);
        dinputFakeSetButton(id, 0, down[f]);
        morInputStateUpdate(keys);
        morInputStateUpdate(buttons);
        EXPECT_EQ(keys->flags[1], flags[f]) << f;
        EXPECT_EQ(keys->flags[0], 0u) << f;
        EXPECT_EQ(buttons->flags[0], flags[f]) << f;
    }
    morInputStateDestroy(keys);
    morInputStateDestroy(buttons);
    _morMswInputDestroy(keyboard);
    _morMswInputDestroy(pad);
}

}  // namespace
