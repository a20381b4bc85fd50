#include "platform/morInput.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/morContainer.h"
#include "platform/morInit.h"
#include "platform/morMessage.h"

namespace {

constexpr float kDeadZone = 0.2f;
constexpr float kFull = 0.9f;
constexpr float kScale = 1.4285715f;  // 1 / (0.9 - 0.2) as a single-precision constant

morMswInput* newInput() {
    auto* input = static_cast<morMswInput*>(morMemCheck(std::calloc(1, sizeof(morMswInput))));
    return input;
}

// 1 + the highest logical button whose code is not 0.
uint32_t buttonCountOf(const uint32_t* codes) {
    uint32_t count = 0;
    for (uint32_t i = 0; i < MOR_INPUT_BUTTONS; ++i) {
        if (codes[i] != 0) count = i + 1;
    }
    return count;
}

morMswInputButton mapCode(uint32_t code, uint32_t analog) {
    morMswInputButton button{MOR_INPUT_NONE, 0, analog & 1u};
    if (code >= MOR_INPUT_CODE_AXIS && code < MOR_INPUT_CODE_POV) {
        button.kind = MOR_INPUT_AXIS;
        button.index = code - MOR_INPUT_CODE_AXIS;
    } else if (code >= MOR_INPUT_CODE_POV && code < MOR_INPUT_CODE_BUTTON) {
        button.kind = MOR_INPUT_POV;
        button.index = code - MOR_INPUT_CODE_POV;
    } else if (code >= MOR_INPUT_CODE_BUTTON && code < MOR_INPUT_CODE_END) {
        button.kind = MOR_INPUT_BUTTON;
        button.index = code - MOR_INPUT_CODE_BUTTON;
    }
    return button;
}

// The reading of axis direction d (lX, lY, lZ, lRx, lRy, lRz by d / 2).
int32_t axisReading(const DIJOYSTATE& state, uint32_t direction) {
    const LONG readings[6] = {state.lX, state.lY, state.lZ, state.lRx, state.lRy, state.lRz};
    return readings[direction / 2];
}

void pollKeyboard(morMswInput* input) {
    IDirectInputDevice8W* device = input->keyboard;
    uint8_t keys[MOR_INPUT_KEY_STATE];
    if (FAILED(device->Acquire()) || FAILED(device->Poll()) ||
        FAILED(device->GetDeviceState(sizeof(keys), keys))) {
        return;
    }
    for (uint32_t i = 0; i < input->buttonCount; ++i) {
        const uint32_t code = input->keys[i];
        // Codes come from the INI and from scripts: only codes inside the state count.
        if (code == 0 || code >= MOR_INPUT_KEY_STATE) continue;
        if (keys[code] & 0x80) input->values[i] = 1.0f;
    }
}

void pollPad(morMswInput* input) {
    IDirectInputDevice8W* device = input->pad;
    DIJOYSTATE state;
    if (FAILED(device->Acquire()) || FAILED(device->Poll()) ||
        FAILED(device->GetDeviceState(sizeof(state), &state))) {
        return;
    }
    for (uint32_t i = 0; i < input->buttonCount; ++i) {
        const morMswInputButton& button = input->buttons[i];
        float c = 0.0f;
        switch (button.kind) {
            case MOR_INPUT_BUTTON: c = (state.rgbButtons[button.index] & 0x80) ? 1.0f : 0.0f; break;
            case MOR_INPUT_AXIS:
                c = mor_detail::morMswInputAxisValue(axisReading(state, button.index),
                                                     input->axes[button.index],
                                                     (button.index & 1u) != 0);
                break;
            case MOR_INPUT_POV:
                c = mor_detail::morMswInputPovValue(state.rgdwPOV[button.index / 4],
                                                    button.index % 4);
                break;
            default: continue;
        }
        if (!button.analog) c = c > 0.5f ? 1.0f : 0.0f;
        input->values[i] = std::max(input->values[i], c);
    }
}

morMswInput* failKeyboard(morMswInput* input) {
    morMessagePrint(MOR_LEVEL_INFORMATION, u"キーボードの作成に失敗しました。");
    _morMswInputDestroy(input);
    return nullptr;
}

morMswInput* failPad(morMswInput* input, uint32_t slot) {
    morMessagePrint(MOR_LEVEL_INFORMATION, u"%d番目の入力デバイスの作成に失敗しました。",
                    static_cast<int32_t>(slot + 1));
    _morMswInputDestroy(input);
    return nullptr;
}

}  // namespace

float mor_detail::morMswInputAxisValue(int32_t reading, const morMswInputAxis& axis,
                                       bool positive) {
    float f;
    if (axis.halfRange == 0.0f || !std::isfinite(axis.halfRange) || !std::isfinite(axis.centre)) {
        // No usable range: 0 at rest, otherwise full deflection towards the reading.
        f = reading == 0 ? 0.0f : (reading > 0 ? 1.0f : -1.0f);
    } else {
        const float offset = static_cast<float>(reading) - axis.centre;
        f = offset / axis.halfRange;
    }
    if (positive) {
        const float clamped = std::min(std::max(f, kDeadZone), kFull);
        return (clamped - kDeadZone) * kScale;
    }
    const float clamped = std::max(std::min(f, -kDeadZone), -kFull);
    return (clamped + kDeadZone) * -kScale;
}

float mor_detail::morMswInputPovValue(uint32_t reading, uint32_t direction) {
    if ((reading & 0xFFFFu) == 0xFFFFu) return 0.0f;
    bool in = false;
    switch (direction) {
        case 0:  // up
            in = reading >= 29300 || reading <= 6800;
            break;
        case 1:  // down
            in = reading >= 11300 && reading <= 24800;
            break;
        case 2:  // left
            in = reading >= 20300 && reading <= 33800;
            break;
        case 3:  // right
            in = reading >= 2300 && reading <= 15800;
            break;
        default: break;
    }
    return in ? 1.0f : 0.0f;
}

morMswInput* mor_detail::morMswKeyboardCreateWith(IDirectInput8W* directInput,
                                                  const morMswInputSetting* settings, HWND window) {
    if (!directInput || !settings || !window) return nullptr;
    morMswInput* input = newInput();
    input->type = settings->keyType;
    std::copy(std::begin(settings->keys), std::end(settings->keys), input->keys);
    input->buttonCount = buttonCountOf(settings->keys);
    if (FAILED(directInput->CreateDevice(GUID_SysKeyboard, &input->keyboard, nullptr)) ||
        FAILED(input->keyboard->SetDataFormat(&c_dfDIKeyboard)) ||
        FAILED(
            input->keyboard->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND))) {
        return failKeyboard(input);
    }
    morMessagePrint(MOR_LEVEL_INFORMATION, u"キーボードの作成に成功しました。");
    return input;
}

morMswInput* mor_detail::morMswPadCreateWith(IDirectInput8W* directInput,
                                             const morMswInputSetting* settings, HWND window,
                                             uint32_t slot) {
    if (!directInput || !settings || !window || slot >= MOR_INPUT_PADS) return nullptr;
    if ((settings->padPresent[slot] & 1u) == 0) return nullptr;
    morMswInput* input = newInput();
    input->type = settings->padType[slot];
    if (FAILED(directInput->CreateDevice(settings->padInstance[slot], &input->pad, nullptr)) ||
        FAILED(input->pad->SetDataFormat(&c_dfDIJoystick)) ||
        FAILED(input->pad->SetCooperativeLevel(window, DISCL_EXCLUSIVE | DISCL_FOREGROUND))) {
        return failPad(input, slot);
    }
    input->buttonCount = buttonCountOf(settings->padButtons[slot]);
    for (uint32_t i = 0; i < MOR_INPUT_BUTTONS; ++i) {
        input->buttons[i] = mapCode(settings->padButtons[slot][i], settings->padAnalog[slot][i]);
    }
    input->pad->Unacquire();
    for (uint32_t d = 0; d < MOR_INPUT_AXIS_DIRECTIONS; ++d) {
        DIPROPRANGE range;
        std::memset(&range, 0, sizeof(range));
        range.diph.dwSize = sizeof(DIPROPRANGE);
        range.diph.dwHeaderSize = sizeof(DIPROPHEADER);
        range.diph.dwObj = 4 * (d / 2);
        range.diph.dwHow = DIPH_BYOFFSET;
        morMswInputAxis& axis = input->axes[d];
        axis = morMswInputAxis{0.0f, 0.0f};
        if (SUCCEEDED(input->pad->GetProperty(DIPROP_RANGE, &range.diph))) {
            axis.centre = (static_cast<float>(range.lMin) + static_cast<float>(range.lMax)) / 2.0f;
            axis.halfRange = static_cast<float>(range.lMax) - axis.centre;
        }
    }
    morMessagePrint(MOR_LEVEL_INFORMATION, u"%d番目の入力デバイスの作成に成功しました。",
                    static_cast<int32_t>(slot + 1));
    return input;
}

morMswInput* _morMswKeyboardCreate(const morMswInputSetting* settings, HWND window) {
    return mor_detail::morMswKeyboardCreateWith(morMswGetDirectInput(), settings, window);
}

morMswInput* _morMswPadCreate(const morMswInputSetting* settings, HWND window, uint32_t slot) {
    return mor_detail::morMswPadCreateWith(morMswGetDirectInput(), settings, window, slot);
}

void _morMswInputDestroy(morMswInput* input) {
    if (!input) return;
    if (input->keyboard) {
        input->keyboard->Unacquire();
        input->keyboard->Release();
    }
    if (input->pad) {
        input->pad->Unacquire();
        input->pad->Release();
    }
    std::free(input);
}

void morMswInputUpdate(void* object) {
    auto* input = static_cast<morMswInput*>(object);
    std::fill(std::begin(input->values), std::end(input->values), 0.0f);
    if (input->keyboard) pollKeyboard(input);
    if (input->pad) pollPad(input);
}

uint32_t morMswInputGetButtonCount(void* object) {
    return static_cast<morMswInput*>(object)->buttonCount;
}

bool morMswInputIsAnalog(void* object, uint32_t button) {
    const auto* input = static_cast<morMswInput*>(object);
    if (input->keyboard || button >= MOR_INPUT_BUTTONS) return false;
    return input->buttons[button].analog != 0;
}

float morMswInputGetValue(void* object, uint32_t button) {
    const auto* input = static_cast<morMswInput*>(object);
    return button < input->buttonCount ? input->values[button] : 0.0f;
}

IDirectInput8W* morInputDirectInputCreate() {
    void* object = nullptr;
    if (FAILED(
            DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8W, &object, nullptr)))
        return nullptr;
    return static_cast<IDirectInput8W*>(object);
}

void morInputDirectInputRelease(IDirectInput8W* input) {
    if (input) input->Release();
}

// ---- the button-state filter ----

morInputSource morMswInputSource(morMswInput* input) {
    return morInputSource{input, &morMswInputUpdate, &morMswInputGetButtonCount,
                          &morMswInputIsAnalog, &morMswInputGetValue};
}

morInputState* morInputStateCreate(const morInputStateInfo* info) {
    auto* state = static_cast<morInputState*>(morMemCheck(std::calloc(1, sizeof(morInputState))));
    state->source = info->source;
    state->doubleWindow = info->doubleWindow;
    state->flickWindow = info->flickWindow;
    state->buttonCount = state->source.getButtonCount(state->source.user);
    // At least one element each, so that a source without buttons still gets
    // valid (unused) arrays.
    const size_t n = std::max<size_t>(state->buttonCount, 1);
    state->values = static_cast<float*>(morMemCheck(std::calloc(n, sizeof(float))));
    state->flags = static_cast<uint32_t*>(morMemCheck(std::calloc(n, sizeof(uint32_t))));
    state->pressCounters = static_cast<uint32_t*>(morMemCheck(std::calloc(n, sizeof(uint32_t))));
    state->flickCounters = static_cast<uint32_t*>(morMemCheck(std::calloc(n, sizeof(uint32_t))));
    return state;
}

morInputState* morInputStateCreate(const morInputSource& source, uint32_t doubleWindow,
                                   uint32_t flickWindow) {
    const morInputStateInfo info{source, doubleWindow, flickWindow};
    return morInputStateCreate(&info);
}

void morInputStateDestroy(morInputState* state) {
    if (!state) return;
    std::free(state->values);
    std::free(state->flags);
    std::free(state->pressCounters);
    std::free(state->flickCounters);
    std::free(state);
}

void morInputStateUpdate(morInputState* state) {
    const morInputSource& source = state->source;
    source.update(source.user);
    for (uint32_t i = 0; i < state->buttonCount; ++i) {
        const float value = source.getValue(source.user, i);
        state->values[i] = value;
        uint32_t flags = state->flags[i] & MOR_INPUT_HELD;
        if (flags & MOR_INPUT_HELD) {
            if (value < 0.4f) flags = MOR_INPUT_RELEASE;
        } else if (value >= 0.5f) {
            flags = MOR_INPUT_PRESS | MOR_INPUT_HELD;
        }
        if (state->doubleWindow != 0) {
            uint32_t& counter = state->pressCounters[i];
            if (flags & MOR_INPUT_PRESS) {
                if (counter <= state->doubleWindow) flags |= MOR_INPUT_DOUBLE;
                counter = 0;
            } else if (counter != UINT32_MAX) {
                ++counter;
            }
        }
        if (state->flickWindow != 0) {
            uint32_t& counter = state->flickCounters[i];
            if (value < 0.01f) {
                counter = 0;
            } else if (value >= 0.99f) {
                if (counter < state->flickWindow) {
                    flags |= MOR_INPUT_FLICK;
                    counter = UINT32_MAX;
                }
            } else if (counter != UINT32_MAX) {
                ++counter;
            }
        }
        state->flags[i] = flags;
    }
}
