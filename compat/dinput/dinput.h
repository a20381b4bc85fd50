// DirectInput 8 shaped keyboard and game-controller devices over SDL2.
//
// The system keyboard reads SDL's keyboard state through the DIK table
// (dinput_keys.h), so key codes stay DirectInput key codes. Game controllers
// are raw SDL joysticks: axes 0-5 are lX, lY, lZ, lRx, lRy, lRz, axes 6-7 the
// two sliders, hats 0-3 the POVs (hundredths of a degree clockwise from up,
// 0xFFFFFFFF when centred), buttons 0-31. Every axis has the range
// -32768..32767. Each attached controller has an instance GUID that stays the
// same while it is attached and, for one controller of a model, across runs;
// identical controllers get different GUIDs.
//
// A device with the foreground cooperative level can be acquired and read only
// while its window has the keyboard focus; losing the focus unacquires it. An
// exclusive controller can be acquired by one device object at a time.
//
// Objects are reference counted; everything here runs on the main thread.
// Tests replace SDL with the fake back-end of dinput_fake.h.
#pragma once

#include "compat/win32/win32_types.h"

#include <cstdint>

#define DIRECTINPUT_VERSION 0x0800u

// ---- results ----

#define DI_OK                        S_OK
#define DI_NOEFFECT                  S_FALSE
#define DI_NOTATTACHED               S_FALSE
#define DI_POLLEDDEVICE              (static_cast<HRESULT>(0x00000002))
#define DIERR_OLDDIRECTINPUTVERSION  (static_cast<HRESULT>(0x8007047Eu))
#define DIERR_BETADIRECTINPUTVERSION (static_cast<HRESULT>(0x80070481u))
#define DIERR_INVALIDPARAM           E_INVALIDARG
#define DIERR_NOINTERFACE            E_NOINTERFACE
#define DIERR_GENERIC                E_FAIL
#define DIERR_OUTOFMEMORY            E_OUTOFMEMORY
#define DIERR_UNSUPPORTED            E_NOTIMPL
#define DIERR_NOTINITIALIZED         (static_cast<HRESULT>(0x80070015u))
#define DIERR_DEVICENOTREG           (static_cast<HRESULT>(0x80040154u))
#define DIERR_NOAGGREGATION          (static_cast<HRESULT>(0x80040110u))
#define DIERR_OBJECTNOTFOUND         (static_cast<HRESULT>(0x80070002u))
#define DIERR_INPUTLOST              (static_cast<HRESULT>(0x8007001Eu))
#define DIERR_ACQUIRED               (static_cast<HRESULT>(0x800700AAu))
#define DIERR_NOTACQUIRED            (static_cast<HRESULT>(0x8007000Cu))
#define DIERR_OTHERAPPHASPRIO        (static_cast<HRESULT>(0x80070005u))
#define DIERR_UNPLUGGED              (static_cast<HRESULT>(0x80040209u))

// ---- cooperative levels ----

#define DISCL_EXCLUSIVE    0x00000001u
#define DISCL_NONEXCLUSIVE 0x00000002u
#define DISCL_FOREGROUND   0x00000004u
#define DISCL_BACKGROUND   0x00000008u

// ---- device classes, types and enumeration ----

#define DI8DEVCLASS_ALL      0u
#define DI8DEVCLASS_DEVICE   1u
#define DI8DEVCLASS_POINTER  2u
#define DI8DEVCLASS_KEYBOARD 3u
#define DI8DEVCLASS_GAMECTRL 4u

#define DI8DEVTYPE_KEYBOARD 0x13u
#define DI8DEVTYPE_JOYSTICK 0x14u
#define DI8DEVTYPE_GAMEPAD  0x15u

#define DIEDFL_ALLDEVICES    0x00000000u
#define DIEDFL_ATTACHEDONLY  0x00000001u
#define DIEDFL_FORCEFEEDBACK 0x00000100u

#define DIENUM_STOP     0
#define DIENUM_CONTINUE 1

#define DIDC_ATTACHED     0x00000001u
#define DIDC_POLLEDDEVICE 0x00000002u

// ---- object types ----

#define DIDFT_ALL             0x00000000u
#define DIDFT_RELAXIS         0x00000001u
#define DIDFT_ABSAXIS         0x00000002u
#define DIDFT_AXIS            0x00000003u
#define DIDFT_PSHBUTTON       0x00000004u
#define DIDFT_TGLBUTTON       0x00000008u
#define DIDFT_BUTTON          0x0000000Cu
#define DIDFT_POV             0x00000010u
#define DIDFT_MAKEINSTANCE(n) ((static_cast<DWORD>(n) & 0xFFFFu) << 8)
#define DIDFT_GETINSTANCE(t)  ((static_cast<DWORD>(t) >> 8) & 0xFFFFu)
#define DIDFT_GETTYPE(t)      (static_cast<DWORD>(t) & 0xFFu)

// ---- property headers ----

#define DIPH_DEVICE   0u
#define DIPH_BYOFFSET 1u
#define DIPH_BYID     2u

struct DIPROPHEADER {
    DWORD dwSize;
    DWORD dwHeaderSize;
    DWORD dwObj;
    DWORD dwHow;
};
typedef DIPROPHEADER* LPDIPROPHEADER;
typedef const DIPROPHEADER* LPCDIPROPHEADER;

struct DIPROPRANGE {
    DIPROPHEADER diph;
    LONG lMin;
    LONG lMax;
};

#define MAX_PATH_DINPUT 260u

struct DIPROPSTRING {
    DIPROPHEADER diph;
    WCHAR wsz[MAX_PATH_DINPUT];
};

// Properties are named by GUID objects of this layer (see the constants below).
extern const GUID DIPROP_RANGE;
extern const GUID DIPROP_KEYNAME;

// ---- state records ----

struct DIJOYSTATE {
    LONG lX;
    LONG lY;
    LONG lZ;
    LONG lRx;
    LONG lRy;
    LONG lRz;
    LONG rglSlider[2];
    DWORD rgdwPOV[4];
    BYTE rgbButtons[32];
};
static_assert(sizeof(DIJOYSTATE) == 80, "DIJOYSTATE is 80 bytes");

#define DIJOFS_X         0u
#define DIJOFS_Y         4u
#define DIJOFS_Z         8u
#define DIJOFS_RX        12u
#define DIJOFS_RY        16u
#define DIJOFS_RZ        20u
#define DIJOFS_SLIDER(n) (24u + 4u * static_cast<DWORD>(n))
#define DIJOFS_POV(n)    (32u + 4u * static_cast<DWORD>(n))
#define DIJOFS_BUTTON(n) (48u + static_cast<DWORD>(n))

// Data formats: only the two records below are accepted by SetDataFormat, and
// each only by its own kind of device.
struct DIDATAFORMAT {
    DWORD dwSize;
    DWORD dwObjSize;
    DWORD dwFlags;
    DWORD dwDataSize;
    DWORD dwNumObjs;
    const void* rgodf;
};
typedef const DIDATAFORMAT* LPCDIDATAFORMAT;

extern const DIDATAFORMAT c_dfDIKeyboard;  // 256 key bytes, bit 7 set while down
extern const DIDATAFORMAT c_dfDIJoystick;  // DIJOYSTATE

// ---- descriptions ----

struct DIDEVCAPS {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwDevType;
    DWORD dwAxes;
    DWORD dwButtons;
    DWORD dwPOVs;
    DWORD dwFFSamplePeriod;
    DWORD dwFFMinTimeResolution;
    DWORD dwFirmwareRevision;
    DWORD dwHardwareRevision;
    DWORD dwFFDriverVersion;
};

struct DIDEVICEINSTANCEW {
    DWORD dwSize;
    GUID guidInstance;
    GUID guidProduct;
    DWORD dwDevType;
    WCHAR tszInstanceName[MAX_PATH_DINPUT];
    WCHAR tszProductName[MAX_PATH_DINPUT];
    GUID guidFFDriver;
    WORD wUsagePage;
    WORD wUsage;
};
typedef const DIDEVICEINSTANCEW* LPCDIDEVICEINSTANCEW;

struct DIDEVICEOBJECTINSTANCEW {
    DWORD dwSize;
    GUID guidType;
    DWORD dwOfs;
    DWORD dwType;
    DWORD dwFlags;
    WCHAR tszName[MAX_PATH_DINPUT];
    DWORD dwFFMaxForce;
    DWORD dwFFForceResolution;
    WORD wCollectionNumber;
    WORD wDesignatorIndex;
    WORD wUsagePage;
    WORD wUsage;
    DWORD dwDimension;
    WORD wExponent;
    WORD wReportId;
};
typedef const DIDEVICEOBJECTINSTANCEW* LPCDIDEVICEOBJECTINSTANCEW;

typedef BOOL(CALLBACK* LPDIENUMDEVICESCALLBACKW)(LPCDIDEVICEINSTANCEW instance, LPVOID reference);
typedef BOOL(CALLBACK* LPDIENUMDEVICEOBJECTSCALLBACKW)(LPCDIDEVICEOBJECTINSTANCEW object,
                                                       LPVOID reference);

// ---- GUIDs ----

extern const GUID IID_IDirectInput8W;
extern const GUID GUID_SysKeyboard;
extern const GUID GUID_XAxis;
extern const GUID GUID_YAxis;
extern const GUID GUID_ZAxis;
extern const GUID GUID_RxAxis;
extern const GUID GUID_RyAxis;
extern const GUID GUID_RzAxis;
extern const GUID GUID_Slider;
extern const GUID GUID_Button;
extern const GUID GUID_Key;
extern const GUID GUID_POV;

// ---- interfaces ----

struct IDirectInputDevice8W : IUnknown {
    virtual HRESULT GetCapabilities(DIDEVCAPS* caps) = 0;
    // Keys (keyboard) or axes, POVs and buttons (controller) whose type matches
    // the flags (DIDFT_ALL: all), in offset order.
    virtual HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKW callback, LPVOID reference,
                                DWORD flags) = 0;
    // DIPROP_RANGE of a controller axis (by offset or by id) and DIPROP_KEYNAME of
    // a keyboard key (by offset = DIK code, or by id). Offsets need the data
    // format set.
    virtual HRESULT GetProperty(REFGUID property, LPDIPROPHEADER header) = 0;
    // No property can be changed: DIERR_UNSUPPORTED.
    virtual HRESULT SetProperty(REFGUID property, LPCDIPROPHEADER header) = 0;
    virtual HRESULT Acquire() = 0;
    virtual HRESULT Unacquire() = 0;
    virtual HRESULT GetDeviceState(DWORD size, LPVOID data) = 0;
    virtual HRESULT SetDataFormat(LPCDIDATAFORMAT format) = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
    virtual HRESULT GetDeviceInfo(DIDEVICEINSTANCEW* instance) = 0;
    // Reads the controller (DI_OK) or does nothing for the keyboard (DI_NOEFFECT).
    virtual HRESULT Poll() = 0;
};
typedef IDirectInputDevice8W* LPDIRECTINPUTDEVICE8W;

struct IDirectInput8W : IUnknown {
    // GUID_SysKeyboard or the instance GUID of an attached controller.
    virtual HRESULT CreateDevice(REFGUID instance, LPDIRECTINPUTDEVICE8W* device,
                                 IUnknown* outer) = 0;
    virtual HRESULT EnumDevices(DWORD deviceClass, LPDIENUMDEVICESCALLBACKW callback,
                                LPVOID reference, DWORD flags) = 0;
    // DI_OK when the device is attached, DI_NOTATTACHED otherwise.
    virtual HRESULT GetDeviceStatus(REFGUID instance) = 0;
};
typedef IDirectInput8W* LPDIRECTINPUT8W;

// Creates the DirectInput object: version DIRECTINPUT_VERSION and
// IID_IDirectInput8W only; no aggregation. The module instance is ignored.
// With SDL, starts SDL's joystick subsystem for the object's lifetime; when it
// cannot start, the object has a keyboard and no controllers (reported at
// level 2).
HRESULT DirectInput8Create(void* instance, DWORD version, REFIID iid, LPVOID* out, IUnknown* outer);

// DirectInput is always present in this layer; kept for the platform's
// presence test.
bool dinputAvailable();
