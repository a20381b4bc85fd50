// The SDL back-end: DirectInput is present with or without controllers, and a
// window without the focus cannot acquire a foreground keyboard.

#include <gtest/gtest.h>

#include <SDL.h>

#include "compat/dinput/dinput.h"
#include "compat/dinput/dinput_fake.h"
#include "compat/win32/win32_window.h"

namespace {

TEST(DInputSdl, IsPresentAndReadsNothingWithoutTheFocus) {
    ASSERT_FALSE(dinputFakeInstalled());
    void* object = nullptr;
    ASSERT_EQ(
        DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8W, &object, nullptr),
        DI_OK);
    auto* input = static_cast<IDirectInput8W*>(object);
    EXPECT_NE(SDL_WasInit(SDL_INIT_JOYSTICK), 0u);

    int keyboards = 0;
    ASSERT_EQ(input->EnumDevices(
                  DI8DEVCLASS_KEYBOARD,
                  [](LPCDIDEVICEINSTANCEW d, LPVOID ref) -> BOOL {
                      EXPECT_EQ(d->guidInstance, GUID_SysKeyboard);
                      ++*static_cast<int*>(ref);
                      return DIENUM_CONTINUE;
                  },
                  &keyboards, DIEDFL_ATTACHEDONLY),
              DI_OK);
    EXPECT_EQ(keyboards, 1);
    // Controllers, if the machine has any, enumerate without failing.
    EXPECT_EQ(input->EnumDevices(
                  DI8DEVCLASS_GAMECTRL,
                  [](LPCDIDEVICEINSTANCEW, LPVOID) -> BOOL { return DIENUM_CONTINUE; }, nullptr,
                  DIEDFL_ATTACHEDONLY),
              DI_OK);

    IDirectInputDevice8W* keyboard = nullptr;
    ASSERT_EQ(input->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr), DI_OK);
    HWND__ window;  // no SDL window: never focused
    ASSERT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DI_OK);
    ASSERT_EQ(keyboard->SetCooperativeLevel(&window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DI_OK);
    EXPECT_EQ(keyboard->Acquire(), DIERR_OTHERAPPHASPRIO);
    ASSERT_EQ(keyboard->SetCooperativeLevel(&window, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DI_OK);
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    uint8_t keys[256];
    ASSERT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DI_OK);
    for (uint8_t k : keys) EXPECT_EQ(k, 0);
    keyboard->Release();

    // The joystick subsystem lives as long as the object.
    input->Release();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_JOYSTICK), 0u);
    SDL_Quit();
}

}  // namespace
