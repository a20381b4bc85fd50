// DirectInput object and devices over the fake back-end: creation, the
// cooperative-level rules, controller state, ranges, identities.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compat/dinput/dinput.h"
#include "compat/dinput/dinput_backend.h"
#include "compat/dinput/dinput_fake.h"
#include "compat/win32/win32_window.h"

namespace {

IDirectInput8W* createInput() {
    void* object = nullptr;
    EXPECT_EQ(
        DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8W, &object, nullptr),
        DI_OK);
    return static_cast<IDirectInput8W*>(object);
}

struct Listed {
    GUID instance;
    GUID product;
    DWORD type;
    std::u16string name;
};

std::vector<Listed> listDevices(IDirectInput8W* input, DWORD deviceClass) {
    std::vector<Listed> list;
    EXPECT_EQ(input->EnumDevices(
                  deviceClass,
                  [](LPCDIDEVICEINSTANCEW d, LPVOID ref) -> BOOL {
                      static_cast<std::vector<Listed>*>(ref)->push_back(
                          Listed{d->guidInstance, d->guidProduct, d->dwDevType,
                                 std::u16string(d->tszProductName)});
                      return DIENUM_CONTINUE;
                  },
                  &list, DIEDFL_ATTACHEDONLY),
              DI_OK);
    return list;
}

DInputFakePad model(uint8_t id, const char* name = "Fake Pad") {
    DInputFakePad pad;
    pad.model[0] = 0x03;
    pad.model[4] = id;
    pad.name = name;
    return pad;
}

class DInputDeviceTest : public testing::Test {
protected:
    void SetUp() override {
        dinputFakeInstall();
        dinputFakeSetFocus(&window_);
        input_ = createInput();
        ASSERT_NE(input_, nullptr);
    }
    void TearDown() override {
        if (input_) input_->Release();
        EXPECT_EQ(dinputFakeOpenCount(), 0u) << "a controller was left open";
        dinputFakeRemove();
    }

    GUID padGuid(size_t index) {
        const std::vector<Listed> pads = listDevices(input_, DI8DEVCLASS_GAMECTRL);
        EXPECT_LT(index, pads.size());
        return index < pads.size() ? pads[index].instance : GUID{};
    }

    // A controller device with the joystick format, acquired.
    IDirectInputDevice8W* openPad(const GUID& instance,
                                  DWORD level = DISCL_EXCLUSIVE | DISCL_FOREGROUND) {
        IDirectInputDevice8W* device = nullptr;
        EXPECT_EQ(input_->CreateDevice(instance, &device, nullptr), DI_OK);
        if (!device) return nullptr;
        EXPECT_EQ(device->SetDataFormat(&c_dfDIJoystick), DI_OK);
        EXPECT_EQ(device->SetCooperativeLevel(&window_, level), DI_OK);
        EXPECT_EQ(device->Acquire(), DI_OK);
        return device;
    }

    DIJOYSTATE read(IDirectInputDevice8W* device) {
        DIJOYSTATE state;
        std::memset(&state, 0x5A, sizeof(state));
        EXPECT_EQ(device->Poll(), DI_OK);
        EXPECT_EQ(device->GetDeviceState(sizeof(state), &state), DI_OK);
        return state;
    }

    HWND__ window_;
    HWND__ other_;
    IDirectInput8W* input_ = nullptr;
};

TEST(DInputCreate, ChecksVersionInterfaceAndArguments) {
    dinputFakeInstall();
    struct Case {
        const char* name;
        DWORD version;
        const GUID* iid;
        bool out;
        bool outer;
        HRESULT result;
    };
    IUnknown* someOuter = reinterpret_cast<IUnknown*>(0x10);
    const Case cases[] = {
        {"valid", 0x0800, &IID_IDirectInput8W, true, false, DI_OK},
        {"old version", 0x0700, &IID_IDirectInput8W, true, false, DIERR_OLDDIRECTINPUTVERSION},
        {"newer version", 0x0900, &IID_IDirectInput8W, true, false, DIERR_BETADIRECTINPUTVERSION},
        {"other interface", 0x0800, &GUID_SysKeyboard, true, false, DIERR_NOINTERFACE},
        {"no out pointer", 0x0800, &IID_IDirectInput8W, false, false, DIERR_INVALIDPARAM},
        {"aggregation", 0x0800, &IID_IDirectInput8W, true, true, DIERR_NOAGGREGATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* object = reinterpret_cast<void*>(0x1);
        const HRESULT r = DirectInput8Create(nullptr, c.version, *c.iid, c.out ? &object : nullptr,
                                             c.outer ? someOuter : nullptr);
        EXPECT_EQ(r, c.result);
        if (c.out) {
            EXPECT_EQ(object != nullptr, SUCCEEDED(r));
            if (object) static_cast<IDirectInput8W*>(object)->Release();
        }
    }
    EXPECT_TRUE(dinputAvailable());
    dinputFakeRemove();
}

TEST_F(DInputDeviceTest, EnumeratesTheKeyboardAndTheControllers) {
    dinputFakeAddPad(model(1, "Pad One"));
    dinputFakeAddPad(model(2, "Pad \xE2\x91\xA1"));  // a non-ASCII product name
    const std::vector<Listed> all = listDevices(input_, DI8DEVCLASS_ALL);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].instance, GUID_SysKeyboard);
    EXPECT_EQ(all[0].type & 0xFF, DI8DEVTYPE_KEYBOARD);
    EXPECT_EQ(all[1].name, u"Pad One");
    EXPECT_EQ(all[2].name, u"Pad \u2461");
    EXPECT_EQ(all[1].type & 0xFF, DI8DEVTYPE_GAMEPAD);
    EXPECT_NE(all[1].product, all[2].product);
    EXPECT_EQ(listDevices(input_, DI8DEVCLASS_KEYBOARD).size(), 1u);
    EXPECT_EQ(listDevices(input_, DI8DEVCLASS_GAMECTRL).size(), 2u);
    EXPECT_EQ(listDevices(input_, DI8DEVCLASS_POINTER).size(), 0u);

    // The callback can stop the enumeration.
    int calls = 0;
    EXPECT_EQ(input_->EnumDevices(
                  DI8DEVCLASS_ALL,
                  [](LPCDIDEVICEINSTANCEW, LPVOID ref) -> BOOL {
                      ++*static_cast<int*>(ref);
                      return DIENUM_STOP;
                  },
                  &calls, 0),
              DI_OK);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(input_->EnumDevices(DI8DEVCLASS_ALL, nullptr, nullptr, 0), DIERR_INVALIDPARAM);
    int forceFeedback = 0;
    EXPECT_EQ(input_->EnumDevices(
                  DI8DEVCLASS_GAMECTRL,
                  [](LPCDIDEVICEINSTANCEW, LPVOID ref) -> BOOL {
                      ++*static_cast<int*>(ref);
                      return DIENUM_CONTINUE;
                  },
                  &forceFeedback, DIEDFL_ATTACHEDONLY | DIEDFL_FORCEFEEDBACK),
              DI_OK);
    EXPECT_EQ(forceFeedback, 0);

    EXPECT_EQ(input_->GetDeviceStatus(GUID_SysKeyboard), DI_OK);
    EXPECT_EQ(input_->GetDeviceStatus(all[1].instance), DI_OK);
    EXPECT_EQ(input_->GetDeviceStatus(GUID_XAxis), DI_NOTATTACHED);
    IDirectInputDevice8W* device = reinterpret_cast<IDirectInputDevice8W*>(0x1);
    EXPECT_EQ(input_->CreateDevice(GUID_XAxis, &device, nullptr), DIERR_DEVICENOTREG);
    EXPECT_EQ(device, nullptr);
}

// Identical controllers differ; the same controllers give the same GUIDs in
// another run; a controller keeps its GUID while it stays attached.
TEST_F(DInputDeviceTest, InstanceGuidsAreStableAndTellIdenticalPadsApart) {
    dinputFakeAddPad(model(7));
    dinputFakeAddPad(model(7));
    const GUID a = padGuid(0);
    const GUID b = padGuid(1);
    EXPECT_NE(a, b);
    EXPECT_EQ(padGuid(0), a);  // enumerating again changes nothing

    // A fresh back-end (another run) with the same controllers.
    input_->Release();
    dinputFakeInstall();
    dinputFakeSetFocus(&window_);
    input_ = createInput();
    const uint64_t again = dinputFakeAddPad(model(7));
    dinputFakeAddPad(model(7));
    EXPECT_EQ(padGuid(0), a);
    EXPECT_EQ(padGuid(1), b);

    // Unplugging the first leaves the second's GUID alone; a controller plugged in
    // afterwards takes the free place.
    dinputFakeRemovePad(again);
    ASSERT_EQ(listDevices(input_, DI8DEVCLASS_GAMECTRL).size(), 1u);
    EXPECT_EQ(padGuid(0), b);
    dinputFakeAddPad(model(7));
    std::vector<Listed> pads = listDevices(input_, DI8DEVCLASS_GAMECTRL);
    ASSERT_EQ(pads.size(), 2u);
    EXPECT_EQ(pads[0].instance, b);
    EXPECT_EQ(pads[1].instance, a);

    // A serial number makes a controller's GUID independent of the others.
    DInputFakePad withSerial = model(7);
    withSerial.serial = "SN-1";
    dinputFakeAddPad(withSerial);
    pads = listDevices(input_, DI8DEVCLASS_GAMECTRL);
    ASSERT_EQ(pads.size(), 3u);
    EXPECT_NE(pads[2].instance, a);
    EXPECT_NE(pads[2].instance, b);
    DInputPadInfo info;
    info.model[0] = 0x03;
    info.model[4] = 7;
    info.serial = "SN-1";
    EXPECT_EQ(pads[2].instance, dinputPadInstanceGuid(info, 0));
}

TEST_F(DInputDeviceTest, AcquiringFollowsTheFormatAndTheFocus) {
    IDirectInputDevice8W* keyboard = nullptr;
    ASSERT_EQ(input_->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr), DI_OK);
    uint8_t keys[256];
    EXPECT_EQ(keyboard->Acquire(), DIERR_INVALIDPARAM);  // no data format yet
    EXPECT_EQ(keyboard->SetDataFormat(&c_dfDIJoystick), DIERR_INVALIDPARAM);
    ASSERT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DI_OK);
    EXPECT_EQ(keyboard->SetCooperativeLevel(&window_, DISCL_FOREGROUND), DIERR_INVALIDPARAM);
    EXPECT_EQ(keyboard->SetCooperativeLevel(
                  &window_, DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE | DISCL_FOREGROUND),
              DIERR_INVALIDPARAM);
    EXPECT_EQ(keyboard->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND),
              DIERR_INVALIDPARAM);
    ASSERT_EQ(keyboard->SetCooperativeLevel(&window_, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND),
              DI_OK);
    EXPECT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DIERR_NOTACQUIRED);
    EXPECT_EQ(keyboard->Poll(), DIERR_NOTACQUIRED);

    dinputFakeSetFocus(&other_);
    EXPECT_EQ(keyboard->Acquire(), DIERR_OTHERAPPHASPRIO);
    dinputFakeSetFocus(&window_);
    EXPECT_EQ(keyboard->Acquire(), DI_OK);
    EXPECT_EQ(keyboard->Acquire(), DI_NOEFFECT);
    EXPECT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DIERR_ACQUIRED);
    EXPECT_EQ(keyboard->Poll(), DI_NOEFFECT);
    EXPECT_EQ(keyboard->GetDeviceState(255, keys), DIERR_INVALIDPARAM);
    EXPECT_EQ(keyboard->GetDeviceState(sizeof(keys), nullptr), DIERR_INVALIDPARAM);
    dinputFakeSetKey(SDL_SCANCODE_X, true);
    ASSERT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DI_OK);
    EXPECT_EQ(keys[0x2D], 0x80);  // DIK_X

    // Losing the focus loses the device until it is acquired again.
    dinputFakeSetFocus(nullptr);
    EXPECT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DIERR_INPUTLOST);
    dinputFakeSetFocus(&window_);
    EXPECT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DIERR_NOTACQUIRED);
    EXPECT_EQ(keyboard->Acquire(), DI_OK);
    EXPECT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DI_OK);

    // In the background the focus does not matter.
    EXPECT_EQ(keyboard->Unacquire(), DI_OK);
    EXPECT_EQ(keyboard->Unacquire(), DI_NOEFFECT);
    ASSERT_EQ(keyboard->SetCooperativeLevel(&window_, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND),
              DI_OK);
    dinputFakeSetFocus(&other_);
    EXPECT_EQ(keyboard->Acquire(), DI_OK);
    EXPECT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DI_OK);
    EXPECT_EQ(keys[0x2D], 0x80);
    keyboard->Release();
}

TEST_F(DInputDeviceTest, ControllerStateCarriesAxesPovsAndButtons) {
    DInputFakePad description = model(1);
    description.axes = 8;
    description.hats = 2;
    description.buttons = 32;
    const uint64_t pad = dinputFakeAddPad(description);
    IDirectInputDevice8W* device = openPad(padGuid(0));
    ASSERT_NE(device, nullptr);

    const int32_t axes[8] = {-32768, 32767, 0, 100, -100, 5, 32767, -32768};
    for (uint32_t i = 0; i < 8; ++i) dinputFakeSetAxis(pad, i, axes[i]);
    dinputFakeSetButton(pad, 0, true);
    dinputFakeSetButton(pad, 31, true);
    dinputFakeSetHat(pad, 1, 0x2);
    DIJOYSTATE s = read(device);
    EXPECT_EQ(s.lX, -32768);
    EXPECT_EQ(s.lY, 32767);
    EXPECT_EQ(s.lZ, 0);
    EXPECT_EQ(s.lRx, 100);
    EXPECT_EQ(s.lRy, -100);
    EXPECT_EQ(s.lRz, 5);
    EXPECT_EQ(s.rglSlider[0], 32767);
    EXPECT_EQ(s.rglSlider[1], -32768);
    EXPECT_EQ(s.rgdwPOV[0], 0xFFFFFFFFu);
    EXPECT_EQ(s.rgdwPOV[1], 9000u);
    EXPECT_EQ(s.rgdwPOV[2], 0xFFFFFFFFu);  // POVs the controller lacks are centred
    EXPECT_EQ(s.rgdwPOV[3], 0xFFFFFFFFu);
    EXPECT_EQ(s.rgbButtons[0], 0x80);
    EXPECT_EQ(s.rgbButtons[1], 0);
    EXPECT_EQ(s.rgbButtons[31], 0x80);
    EXPECT_GE(dinputFakeUpdateCount(), 1u);

    // Hats as POV angles; opposite directions cancel.
    struct Hat {
        uint8_t bits;
        DWORD angle;
    };
    const Hat hats[] = {{0x0, 0xFFFFFFFFu}, {0x1, 0},           {0x3, 4500},        {0x2, 9000},
                        {0x6, 13500},       {0x4, 18000},       {0xC, 22500},       {0x8, 27000},
                        {0x9, 31500},       {0x5, 0xFFFFFFFFu}, {0xA, 0xFFFFFFFFu}, {0x7, 9000},
                        {0xF, 0xFFFFFFFFu}};
    for (const Hat& h : hats) {
        dinputFakeSetHat(pad, 0, h.bits);
        EXPECT_EQ(read(device).rgdwPOV[0], h.angle) << "bits " << int(h.bits);
    }

    // A controller with fewer objects leaves the rest at rest.
    device->Release();
    dinputFakeRemovePad(pad);
    DInputFakePad small = model(2);
    small.axes = 2;
    small.hats = 0;
    small.buttons = 4;
    const uint64_t second = dinputFakeAddPad(small);
    for (uint32_t i = 0; i < 8; ++i) dinputFakeSetAxis(second, i, 1234);
    for (uint32_t i = 0; i < 32; ++i) dinputFakeSetButton(second, i, true);
    device = openPad(padGuid(0));
    ASSERT_NE(device, nullptr);
    s = read(device);
    EXPECT_EQ(s.lX, 1234);
    EXPECT_EQ(s.lY, 1234);
    EXPECT_EQ(s.lZ, 0);
    EXPECT_EQ(s.rglSlider[1], 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s.rgdwPOV[i], 0xFFFFFFFFu);
    EXPECT_EQ(s.rgbButtons[3], 0x80);
    EXPECT_EQ(s.rgbButtons[4], 0);

    DIDEVCAPS caps{};
    caps.dwSize = sizeof(caps);
    ASSERT_EQ(device->GetCapabilities(&caps), DI_OK);
    EXPECT_EQ(caps.dwAxes, 2u);
    EXPECT_EQ(caps.dwPOVs, 0u);
    EXPECT_EQ(caps.dwButtons, 4u);
    EXPECT_TRUE(caps.dwFlags & DIDC_ATTACHED);
    device->Release();
}

TEST_F(DInputDeviceTest, AnUnpluggedControllerIsLost) {
    const uint64_t pad = dinputFakeAddPad(model(1));
    const GUID guid = padGuid(0);
    IDirectInputDevice8W* device = openPad(guid);
    ASSERT_NE(device, nullptr);
    dinputFakeRemovePad(pad);
    DIJOYSTATE s;
    EXPECT_EQ(device->Poll(), DIERR_INPUTLOST);
    EXPECT_EQ(device->GetDeviceState(sizeof(s), &s), DIERR_NOTACQUIRED);
    EXPECT_EQ(device->Acquire(), DIERR_UNPLUGGED);
    DIDEVCAPS caps{};
    caps.dwSize = sizeof(caps);
    ASSERT_EQ(device->GetCapabilities(&caps), DI_OK);
    EXPECT_FALSE(caps.dwFlags & DIDC_ATTACHED);
    EXPECT_EQ(input_->GetDeviceStatus(guid), DI_NOTATTACHED);
    IDirectInputDevice8W* again = nullptr;
    EXPECT_EQ(input_->CreateDevice(guid, &again, nullptr), DIERR_DEVICENOTREG);
    device->Release();
}

TEST_F(DInputDeviceTest, AxisRangesExistOnlyForReadableAxes) {
    DInputFakePad description = model(1);
    description.axes = 4;
    description.rangeMask = 0x7;  // axis 3 (Rx) has no readable range
    dinputFakeAddPad(description);
    IDirectInputDevice8W* device = nullptr;
    ASSERT_EQ(input_->CreateDevice(padGuid(0), &device, nullptr), DI_OK);
    const auto range = [&](DWORD how, DWORD obj, LONG* low, LONG* high) {
        DIPROPRANGE r{};
        r.diph.dwSize = sizeof(r);
        r.diph.dwHeaderSize = sizeof(DIPROPHEADER);
        r.diph.dwObj = obj;
        r.diph.dwHow = how;
        const HRESULT result = device->GetProperty(DIPROP_RANGE, &r.diph);
        *low = r.lMin;
        *high = r.lMax;
        return result;
    };
    LONG low = 0;
    LONG high = 0;
    EXPECT_EQ(range(DIPH_BYOFFSET, DIJOFS_X, &low, &high), DIERR_INVALIDPARAM);  // no format yet
    ASSERT_EQ(device->SetDataFormat(&c_dfDIJoystick), DI_OK);
    struct Case {
        DWORD how;
        DWORD obj;
        HRESULT result;
    };
    const Case cases[] = {
        {DIPH_BYOFFSET, DIJOFS_X, DI_OK},
        {DIPH_BYOFFSET, DIJOFS_Z, DI_OK},
        {DIPH_BYOFFSET, DIJOFS_RX, DIERR_OBJECTNOTFOUND},  // no range
        {DIPH_BYOFFSET, DIJOFS_RY, DIERR_OBJECTNOTFOUND},  // no such axis
        {DIPH_BYOFFSET, DIJOFS_SLIDER(0), DIERR_OBJECTNOTFOUND},
        {DIPH_BYOFFSET, 2, DIERR_OBJECTNOTFOUND},  // not an axis offset
        {DIPH_BYOFFSET, DIJOFS_BUTTON(0), DIERR_OBJECTNOTFOUND},
        {DIPH_BYID, DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(1), DI_OK},
        {DIPH_BYID, DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(1), DIERR_OBJECTNOTFOUND},
        {DIPH_DEVICE, 0, DIERR_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        low = high = 99;
        EXPECT_EQ(range(c.how, c.obj, &low, &high), c.result) << c.how << " " << c.obj;
        if (c.result == DI_OK) {
            EXPECT_EQ(low, -32768);
            EXPECT_EQ(high, 32767);
        }
    }
    DIPROPRANGE wrong{};
    wrong.diph.dwSize = sizeof(DIPROPHEADER);
    wrong.diph.dwHeaderSize = sizeof(DIPROPHEADER);
    wrong.diph.dwHow = DIPH_BYOFFSET;
    EXPECT_EQ(device->GetProperty(DIPROP_RANGE, &wrong.diph), DIERR_INVALIDPARAM);
    EXPECT_EQ(device->GetProperty(DIPROP_RANGE, nullptr), DIERR_INVALIDPARAM);
    EXPECT_EQ(device->SetProperty(DIPROP_RANGE, &wrong.diph), DIERR_UNSUPPORTED);
    device->Release();
}

TEST_F(DInputDeviceTest, ObjectsAreListedInOffsetOrder) {
    DInputFakePad description = model(1);
    description.axes = 7;
    description.hats = 2;
    description.buttons = 3;
    dinputFakeAddPad(description);
    IDirectInputDevice8W* device = nullptr;
    ASSERT_EQ(input_->CreateDevice(padGuid(0), &device, nullptr), DI_OK);
    struct Object {
        GUID type;
        DWORD offset;
        DWORD kind;
    };
    const auto list = [&](DWORD flags) {
        std::vector<Object> objects;
        EXPECT_EQ(device->EnumObjects(
                      [](LPCDIDEVICEOBJECTINSTANCEW o, LPVOID ref) -> BOOL {
                          static_cast<std::vector<Object>*>(ref)->push_back(
                              Object{o->guidType, o->dwOfs, DIDFT_GETTYPE(o->dwType)});
                          return DIENUM_CONTINUE;
                      },
                      &objects, flags),
                  DI_OK);
        return objects;
    };
    const std::vector<Object> all = list(DIDFT_ALL);
    const GUID* types[] = {&GUID_XAxis,  &GUID_YAxis,  &GUID_ZAxis,  &GUID_RxAxis,
                           &GUID_RyAxis, &GUID_RzAxis, &GUID_Slider, &GUID_POV,
                           &GUID_POV,    &GUID_Button, &GUID_Button, &GUID_Button};
    const DWORD offsets[] = {0, 4, 8, 12, 16, 20, 24, 32, 36, 48, 49, 50};
    ASSERT_EQ(all.size(), std::size(types));
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].type, *types[i]) << i;
        EXPECT_EQ(all[i].offset, offsets[i]) << i;
    }
    EXPECT_EQ(list(DIDFT_AXIS).size(), 7u);
    EXPECT_EQ(list(DIDFT_POV).size(), 2u);
    EXPECT_EQ(list(DIDFT_BUTTON).size(), 3u);
    EXPECT_EQ(list(DIDFT_AXIS | DIDFT_BUTTON).size(), 10u);
    device->Release();
}

TEST_F(DInputDeviceTest, AnExclusiveControllerHasOneOwnerAtATime) {
    dinputFakeAddPad(model(1));
    const GUID guid = padGuid(0);
    IDirectInputDevice8W* first = openPad(guid);
    ASSERT_NE(first, nullptr);
    IDirectInputDevice8W* second = nullptr;
    ASSERT_EQ(input_->CreateDevice(guid, &second, nullptr), DI_OK);
    ASSERT_EQ(second->SetDataFormat(&c_dfDIJoystick), DI_OK);
    ASSERT_EQ(second->SetCooperativeLevel(&window_, DISCL_EXCLUSIVE | DISCL_FOREGROUND), DI_OK);
    EXPECT_EQ(second->Acquire(), DIERR_OTHERAPPHASPRIO);

    // A non-exclusive reader is not in the way.
    IDirectInputDevice8W* shared = openPad(guid, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
    ASSERT_NE(shared, nullptr);

    // Losing the focus gives the controller up, too.
    dinputFakeSetFocus(&other_);
    EXPECT_EQ(first->Poll(), DIERR_INPUTLOST);
    dinputFakeSetFocus(&window_);
    EXPECT_EQ(second->Acquire(), DI_OK);
    EXPECT_EQ(first->Acquire(), DIERR_OTHERAPPHASPRIO);
    second->Release();  // releasing unacquires
    EXPECT_EQ(first->Acquire(), DI_OK);
    first->Release();
    shared->Release();
}

TEST(DInputNames, AreCopiedAsUtf16AndCut) {
    struct Case {
        std::string utf8;
        size_t capacity;
        std::u16string expected;
    };
    const Case cases[] = {
        {"Pad", 260, u"Pad"},
        {"Pad", 3, u"Pa"},
        {"\xE3\x83\x91\xE3\x83\x83\xE3\x83\x89", 260, u"\u30D1\u30C3\u30C9"},
        {"\xF0\x9F\x8E\xAE!", 260, u"\U0001F3AE!"},
        {"\xF0\x9F\x8E\xAE!", 2, u""},  // a surrogate pair is never cut in half
        {"a\xFF"
         "b\xC3",
         260, u"a\uFFFDb\uFFFD"},
        {"\xC0\xAF", 260, u"\uFFFD\uFFFD"},  // overlong
        {"\xC0\xAF\x42", 260, u"\uFFFD\uFFFDB"},
        {"\xED\xA0\x80\x43", 260, u"\uFFFD\uFFFD\uFFFDC"},  // an encoded surrogate
        {"\xE3\x83\x91\xE3\x83", 260, u"\u30D1\uFFFD"},     // cut short
        {"", 1, u""},
    };
    for (const Case& c : cases) {
        std::vector<WCHAR> out(c.capacity + 1, u'#');
        dinputCopyName(c.utf8, out.data(), c.capacity);
        EXPECT_EQ(std::u16string(out.data()), c.expected) << c.utf8;
        EXPECT_EQ(out[c.capacity], u'#');  // nothing past the capacity
    }
}

}  // namespace
