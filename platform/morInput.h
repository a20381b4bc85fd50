// Input devices and button states.
//
// A keyboard or a game controller becomes an input object (morMswInput) with
// up to 16 logical buttons, each assigned to a key, a controller button, an
// axis direction or a POV direction and read as a value from 0 to 1. Any input
// source (these objects, or remote players) is turned into per-frame flags by
// the button-state filter (morInputState): press, release, held, double press
// and flick. Main thread only.
#pragma once

#include <cstdint>

#include "compat/dinput/dinput.h"
#include "compat/win32/win32_types.h"

constexpr uint32_t MOR_INPUT_BUTTONS = 16;
constexpr uint32_t MOR_INPUT_PADS = 4;
constexpr uint32_t MOR_INPUT_AXIS_DIRECTIONS = 12;
constexpr uint32_t MOR_INPUT_KEY_STATE = 256;  // bytes of the keyboard state; key codes index it

// Pad button codes: 0 none; 1..12 axis directions X-, X+, Y-, Y+, Z-, Z+, Rx-,
// Rx+, Ry-, Ry+, Rz-, Rz+; 13..28 POV directions up, down, left, right of POV
// 0, then of POVs 1, 2, 3; 29..60 buttons 0..31; 61 and above none.
constexpr uint32_t MOR_INPUT_CODE_AXIS = 1;
constexpr uint32_t MOR_INPUT_CODE_POV = 13;
constexpr uint32_t MOR_INPUT_CODE_BUTTON = 29;
constexpr uint32_t MOR_INPUT_CODE_END = 61;

// The configuration dialog's input result.
struct morMswInputSetting {
    uint32_t keyType;                     // kept in the keyboard object
    uint32_t keys[MOR_INPUT_BUTTONS];     // DIK code of each logical button; 0 none
    uint32_t padPresent[MOR_INPUT_PADS];  // bit 0: the slot is assigned
    GUID padInstance[MOR_INPUT_PADS];     // instance GUID of the slot's controller
    uint32_t padType[MOR_INPUT_PADS];     // kept in the pad object
    uint32_t padButtons[MOR_INPUT_PADS][MOR_INPUT_BUTTONS];  // pad button codes
    uint32_t padAnalog[MOR_INPUT_PADS][MOR_INPUT_BUTTONS];   // bit 0: deliver the continuous value
};

// Source kinds of a pad's logical button.
constexpr uint32_t MOR_INPUT_NONE = 0;
constexpr uint32_t MOR_INPUT_BUTTON = 1;
constexpr uint32_t MOR_INPUT_AXIS = 2;
constexpr uint32_t MOR_INPUT_POV = 3;

struct morMswInputAxis {
    float centre;
    float halfRange;  // 0 when the range could not be read
};

struct morMswInputButton {
    uint32_t kind;   // MOR_INPUT_NONE ... MOR_INPUT_POV
    uint32_t index;  // button 0..31, axis direction 0..11, POV direction 0..15
    uint32_t analog;
};

// One keyboard or one controller.
struct morMswInput {
    uint32_t type;
    uint32_t buttonCount;  // 1 + the highest logical button with a non-zero code
    float values[MOR_INPUT_BUTTONS];
    IDirectInputDevice8W* keyboard;
    uint32_t keys[MOR_INPUT_BUTTONS];
    IDirectInputDevice8W* pad;
    morMswInputAxis axes[MOR_INPUT_AXIS_DIRECTIONS];
    morMswInputButton buttons[MOR_INPUT_BUTTONS];
};

// The system keyboard bound to the window, or null (null arguments, no
// DirectInput, or a device that cannot be set up; level-3 messages).
morMswInput* _morMswKeyboardCreate(const morMswInputSetting* settings, HWND window);
// The controller of a slot 0..3, or null (null arguments, slot out of range, no
// DirectInput, slot not assigned, or a device that cannot be set up).
morMswInput* _morMswPadCreate(const morMswInputSetting* settings, HWND window, uint32_t slot);

namespace mor_detail {

// The same with a given DirectInput object instead of the platform's.
morMswInput* morMswKeyboardCreateWith(IDirectInput8W* input, const morMswInputSetting* settings,
                                      HWND window);
morMswInput* morMswPadCreateWith(IDirectInput8W* input, const morMswInputSetting* settings,
                                 HWND window, uint32_t slot);

}  // namespace mor_detail

// Releases the devices and frees the object (null: nothing).
void _morMswInputDestroy(morMswInput* input);

// The source callbacks of an input object (user = the morMswInput).
void morMswInputUpdate(void* input);
uint32_t morMswInputGetButtonCount(void* input);
bool morMswInputIsAnalog(void* input, uint32_t button);
float morMswInputGetValue(void* input, uint32_t button);  // 0 for buttons beyond the count

namespace mor_detail {

// The value of an axis direction: f = (reading - centre) / half range, then the
// dead zone 0.2 and full value from 0.9, in single precision. An axis without
// a range gives 0 at rest and full deflection in the direction of the reading.
float morMswInputAxisValue(int32_t reading, const morMswInputAxis& axis, bool positive);
// 1 when a POV reading (hundredths of a degree; low 16 bits 0xFFFF: centred)
// lies in the sector of direction 0 up, 1 down, 2 left, 3 right; else 0.
float morMswInputPovValue(uint32_t reading, uint32_t direction);

}  // namespace mor_detail

// The IDirectInput8W object that the platform's start-up holds (see
// morMswGetDirectInput): made and released by these two.
IDirectInput8W* morInputDirectInputCreate();
void morInputDirectInputRelease(IDirectInput8W* input);

// ---- input sources and the button-state filter ----

struct morInputSource {
    void* user;
    void (*update)(void* user);
    uint32_t (*getButtonCount)(void* user);
    bool (*isAnalog)(void* user, uint32_t button);
    float (*getValue)(void* user, uint32_t button);  // 0..1
};

// The source over an input object.
morInputSource morMswInputSource(morMswInput* input);

constexpr uint32_t MOR_INPUT_PRESS = 0x01;
constexpr uint32_t MOR_INPUT_RELEASE = 0x02;
constexpr uint32_t MOR_INPUT_HELD = 0x04;
constexpr uint32_t MOR_INPUT_DOUBLE = 0x08;
constexpr uint32_t MOR_INPUT_FLICK = 0x10;

struct morInputStateInfo {
    morInputSource source;
    uint32_t doubleWindow;  // frames; 0: no double presses
    uint32_t flickWindow;   // frames; 0: no flicks
};

struct morInputState {
    morInputSource source;
    uint32_t doubleWindow;
    uint32_t flickWindow;
    uint32_t buttonCount;  // asked of the source once, at creation
    float* values;
    uint32_t* flags;
    uint32_t* pressCounters;
    uint32_t* flickCounters;
};

// A new filter with zeroed arrays; allocation failure is fatal. The four arrays
// and the record come from the runtime heap.
morInputState* morInputStateCreate(const morInputStateInfo* info);
morInputState* morInputStateCreate(const morInputSource& source, uint32_t doubleWindow,
                                   uint32_t flickWindow);
// Frees the arrays, then the record (null: nothing).
void morInputStateDestroy(morInputState* state);
// Once per frame: updates the source, then each button's value and flags.
void morInputStateUpdate(morInputState* state);
