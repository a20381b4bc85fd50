// The DirectInput object, the system keyboard and the game controllers.

#include "compat/dinput/dinput.h"
#include "compat/dinput/dinput_backend.h"
#include "compat/dinput/dinput_keys.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr DWORD kKeyboardType = DI8DEVTYPE_KEYBOARD | (4u << 8);  // enhanced PC keyboard
constexpr DWORD kGamepadType = DI8DEVTYPE_GAMEPAD | (2u << 8);    // standard gamepad
constexpr LONG kAxisMin = -32768;
constexpr LONG kAxisMax = 32767;

bool headerIs(const DIPROPHEADER* header, DWORD size) {
    return header && header->dwSize == size && header->dwHeaderSize == sizeof(DIPROPHEADER);
}

bool levelValid(DWORD flags) {
    const DWORD mode = flags & (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE);
    const DWORD place = flags & (DISCL_FOREGROUND | DISCL_BACKGROUND);
    const DWORD known = DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_BACKGROUND;
    return (flags & ~known) == 0 && (mode == DISCL_EXCLUSIVE || mode == DISCL_NONEXCLUSIVE) &&
           (place == DISCL_FOREGROUND || place == DISCL_BACKGROUND);
}

void copyAscii(const char* text, WCHAR* out, size_t capacity) {
    dinputCopyName(text, out, capacity);
}

// What both kinds of device share: counting, the cooperative level, acquiring
// and the focus rule.
class DeviceBase : public IDirectInputDevice8W {
public:
    explicit DeviceBase(std::shared_ptr<DInputBackend> backend) : backend_(std::move(backend)) {}

    HRESULT QueryInterface(REFIID, void** object) override {
        if (object) *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        const uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

    HRESULT SetProperty(REFGUID, LPCDIPROPHEADER header) override {
        return header ? DIERR_UNSUPPORTED : DIERR_INVALIDPARAM;
    }

    HRESULT SetCooperativeLevel(HWND window, DWORD flags) override {
        if (!levelValid(flags)) return DIERR_INVALIDPARAM;
        if ((flags & DISCL_FOREGROUND) && !window) return DIERR_INVALIDPARAM;
        if (acquired_) return DIERR_ACQUIRED;
        window_ = window;
        level_ = flags;
        return DI_OK;
    }

    HRESULT Acquire() override {
        if (!formatSet_) return DIERR_INVALIDPARAM;
        if (acquired_) return DI_NOEFFECT;
        if (foreground() && !backend_->hasFocus(window_)) return DIERR_OTHERAPPHASPRIO;
        const HRESULT result = claim();
        if (FAILED(result)) return result;
        acquired_ = true;
        return DI_OK;
    }

    HRESULT Unacquire() override {
        if (!acquired_) return DI_NOEFFECT;
        unclaim();
        acquired_ = false;
        return DI_OK;
    }

protected:
    ~DeviceBase() override = default;

    bool foreground() const { return (level_ & DISCL_FOREGROUND) != 0; }
    bool exclusive() const { return (level_ & DISCL_EXCLUSIVE) != 0; }

    // Before every read: acquired, and still in the foreground when it must be.
    HRESULT readable() {
        if (!acquired_) return DIERR_NOTACQUIRED;
        if (foreground() && !backend_->hasFocus(window_)) {
            Unacquire();
            return DIERR_INPUTLOST;
        }
        return DI_OK;
    }

    HRESULT setFormat(LPCDIDATAFORMAT format, const DIDATAFORMAT& accepted) {
        if (acquired_) return DIERR_ACQUIRED;
        if (format != &accepted) return DIERR_INVALIDPARAM;
        formatSet_ = true;
        return DI_OK;
    }

    virtual HRESULT claim() { return DI_OK; }
    virtual void unclaim() {}

    std::shared_ptr<DInputBackend> backend_;
    bool formatSet_ = false;
    bool acquired_ = false;

private:
    std::atomic<uint32_t> references_{1};
    HWND window_ = nullptr;
    DWORD level_ = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
};

class Keyboard final : public DeviceBase {
public:
    using DeviceBase::DeviceBase;

    HRESULT GetCapabilities(DIDEVCAPS* caps) override {
        if (!caps || caps->dwSize != sizeof(DIDEVCAPS)) return DIERR_INVALIDPARAM;
        size_t keys = 0;
        dinputKeyTable(&keys);
        std::memset(caps, 0, sizeof(*caps));
        caps->dwSize = sizeof(DIDEVCAPS);
        caps->dwFlags = DIDC_ATTACHED;
        caps->dwDevType = kKeyboardType;
        caps->dwButtons = static_cast<DWORD>(keys);
        return DI_OK;
    }

    HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKW callback, LPVOID reference,
                        DWORD flags) override {
        if (!callback) return DIERR_INVALIDPARAM;
        if (flags != DIDFT_ALL && (flags & DIDFT_BUTTON) == 0) return DI_OK;
        size_t count = 0;
        const DInputKeyRow* rows = dinputKeyTable(&count);
        for (size_t i = 0; i < count; ++i) {
            DIDEVICEOBJECTINSTANCEW object;
            std::memset(&object, 0, sizeof(object));
            object.dwSize = sizeof(object);
            object.guidType = GUID_Key;
            object.dwOfs = rows[i].dik;
            object.dwType = DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(rows[i].dik);
            copyAscii(rows[i].name, object.tszName, MAX_PATH_DINPUT);
            if (callback(&object, reference) == DIENUM_STOP) break;
        }
        return DI_OK;
    }

    HRESULT GetProperty(REFGUID property, LPDIPROPHEADER header) override {
        if (property != DIPROP_KEYNAME) return header ? DIERR_UNSUPPORTED : DIERR_INVALIDPARAM;
        if (!headerIs(header, sizeof(DIPROPSTRING))) return DIERR_INVALIDPARAM;
        DWORD code = 0;
        if (header->dwHow == DIPH_BYOFFSET) {
            if (!formatSet_) return DIERR_INVALIDPARAM;
            code = header->dwObj;
        } else if (header->dwHow == DIPH_BYID &&
                   (DIDFT_GETTYPE(header->dwObj) & DIDFT_BUTTON) != 0) {
            code = DIDFT_GETINSTANCE(header->dwObj);
        } else {
            return DIERR_INVALIDPARAM;
        }
        const DInputKeyRow* row = dinputKeyRow(code);
        if (!row) return DIERR_OBJECTNOTFOUND;
        copyAscii(row->name, reinterpret_cast<DIPROPSTRING*>(header)->wsz, MAX_PATH_DINPUT);
        return DI_OK;
    }

    HRESULT GetDeviceState(DWORD size, LPVOID data) override {
        if (!data || size != c_dfDIKeyboard.dwDataSize) return DIERR_INVALIDPARAM;
        const HRESULT ready = readable();
        if (FAILED(ready)) return ready;
        uint8_t keys[kDInputScancodes];
        backend_->readKeys(keys);
        dinputKeyFillState(keys, kDInputScancodes, static_cast<uint8_t*>(data));
        return DI_OK;
    }

    HRESULT SetDataFormat(LPCDIDATAFORMAT format) override {
        return setFormat(format, c_dfDIKeyboard);
    }

    HRESULT GetDeviceInfo(DIDEVICEINSTANCEW* instance) override {
        if (!instance || instance->dwSize != sizeof(DIDEVICEINSTANCEW)) return DIERR_INVALIDPARAM;
        std::memset(instance, 0, sizeof(*instance));
        instance->dwSize = sizeof(DIDEVICEINSTANCEW);
        instance->guidInstance = GUID_SysKeyboard;
        instance->guidProduct = GUID_SysKeyboard;
        instance->dwDevType = kKeyboardType;
        copyAscii("Keyboard", instance->tszInstanceName, MAX_PATH_DINPUT);
        copyAscii("Keyboard", instance->tszProductName, MAX_PATH_DINPUT);
        return DI_OK;
    }

    HRESULT Poll() override {
        const HRESULT ready = readable();
        return FAILED(ready) ? ready : DI_NOEFFECT;
    }
};

struct AxisObject {
    const GUID* type;
    const char* name;
};

const AxisObject kAxes[kDInputMaxAxes] = {
    {&GUID_XAxis, "X Axis"},      {&GUID_YAxis, "Y Axis"},      {&GUID_ZAxis, "Z Axis"},
    {&GUID_RxAxis, "X Rotation"}, {&GUID_RyAxis, "Y Rotation"}, {&GUID_RzAxis, "Z Rotation"},
    {&GUID_Slider, "Slider"},     {&GUID_Slider, "Slider 2"},
};

class Joystick final : public DeviceBase {
public:
    Joystick(std::shared_ptr<DInputBackend> backend, const DInputPadInfo& info,
             const GUID& instance)
        : DeviceBase(std::move(backend)), info_(info), instance_(instance) {}

    HRESULT GetCapabilities(DIDEVCAPS* caps) override {
        if (!caps || caps->dwSize != sizeof(DIDEVCAPS)) return DIERR_INVALIDPARAM;
        DInputPadState state;
        const bool attached = backend_->readPad(info_.id, &state);
        std::memset(caps, 0, sizeof(*caps));
        caps->dwSize = sizeof(DIDEVCAPS);
        caps->dwFlags = DIDC_POLLEDDEVICE | (attached ? DIDC_ATTACHED : 0u);
        caps->dwDevType = kGamepadType;
        caps->dwAxes = axes();
        caps->dwButtons = buttons();
        caps->dwPOVs = povs();
        return DI_OK;
    }

    HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKW callback, LPVOID reference,
                        DWORD flags) override {
        if (!callback) return DIERR_INVALIDPARAM;
        const bool all = flags == DIDFT_ALL;
        std::vector<DIDEVICEOBJECTINSTANCEW> objects;
        const auto add = [&](const GUID& type, DWORD offset, DWORD kind, uint32_t instance,
                             const std::string& name) {
            DIDEVICEOBJECTINSTANCEW object;
            std::memset(&object, 0, sizeof(object));
            object.dwSize = sizeof(object);
            object.guidType = type;
            object.dwOfs = offset;
            object.dwType = kind | DIDFT_MAKEINSTANCE(instance);
            dinputCopyName(name, object.tszName, MAX_PATH_DINPUT);
            objects.push_back(object);
        };
        if (all || (flags & DIDFT_AXIS)) {
            for (uint32_t i = 0; i < axes(); ++i)
                add(*kAxes[i].type, 4 * i, DIDFT_ABSAXIS, i, kAxes[i].name);
        }
        if (all || (flags & DIDFT_POV)) {
            for (uint32_t i = 0; i < povs(); ++i)
                add(GUID_POV, DIJOFS_POV(i), DIDFT_POV, i, "POV " + std::to_string(i + 1));
        }
        if (all || (flags & DIDFT_BUTTON)) {
            for (uint32_t i = 0; i < buttons(); ++i) {
                add(GUID_Button, DIJOFS_BUTTON(i), DIDFT_PSHBUTTON, i,
                    "Button " + std::to_string(i + 1));
            }
        }
        for (const DIDEVICEOBJECTINSTANCEW& object : objects) {
            if (callback(&object, reference) == DIENUM_STOP) break;
        }
        return DI_OK;
    }

    HRESULT GetProperty(REFGUID property, LPDIPROPHEADER header) override {
        if (property != DIPROP_RANGE) return header ? DIERR_UNSUPPORTED : DIERR_INVALIDPARAM;
        if (!headerIs(header, sizeof(DIPROPRANGE))) return DIERR_INVALIDPARAM;
        uint32_t axis = 0;
        if (header->dwHow == DIPH_BYOFFSET) {
            if (!formatSet_) return DIERR_INVALIDPARAM;
            if (header->dwObj % 4 != 0 || header->dwObj >= 4 * kDInputMaxAxes)
                return DIERR_OBJECTNOTFOUND;
            axis = header->dwObj / 4;
        } else if (header->dwHow == DIPH_BYID) {
            if ((DIDFT_GETTYPE(header->dwObj) & DIDFT_AXIS) == 0) return DIERR_OBJECTNOTFOUND;
            axis = DIDFT_GETINSTANCE(header->dwObj);
        } else {
            return DIERR_UNSUPPORTED;
        }
        if (axis >= axes() || (info_.rangeMask & (1u << axis)) == 0) return DIERR_OBJECTNOTFOUND;
        auto* range = reinterpret_cast<DIPROPRANGE*>(header);
        range->lMin = kAxisMin;
        range->lMax = kAxisMax;
        return DI_OK;
    }

    HRESULT GetDeviceState(DWORD size, LPVOID data) override {
        if (!data || size != c_dfDIJoystick.dwDataSize) return DIERR_INVALIDPARAM;
        const HRESULT ready = readable();
        if (FAILED(ready)) return ready;
        DInputPadState state;
        if (!backend_->readPad(info_.id, &state)) {
            Unacquire();
            return DIERR_INPUTLOST;
        }
        DIJOYSTATE out;
        std::memset(&out, 0, sizeof(out));
        LONG* axisFields[kDInputMaxAxes] = {&out.lX,           &out.lY,          &out.lZ,
                                            &out.lRx,          &out.lRy,         &out.lRz,
                                            &out.rglSlider[0], &out.rglSlider[1]};
        for (uint32_t i = 0; i < axes(); ++i) *axisFields[i] = state.axes[i];
        // POVs the controller lacks read as centred, so that nothing assigned to
        // them is ever held.
        for (uint32_t i = 0; i < kDInputMaxPovs; ++i) {
            out.rgdwPOV[i] = i < povs() ? dinputHatToPov(state.hats[i]) : 0xFFFFFFFFu;
        }
        for (uint32_t i = 0; i < buttons(); ++i) out.rgbButtons[i] = state.buttons[i] ? 0x80 : 0;
        std::memcpy(data, &out, sizeof(out));
        return DI_OK;
    }

    HRESULT SetDataFormat(LPCDIDATAFORMAT format) override {
        return setFormat(format, c_dfDIJoystick);
    }

    HRESULT GetDeviceInfo(DIDEVICEINSTANCEW* instance) override {
        if (!instance || instance->dwSize != sizeof(DIDEVICEINSTANCEW)) return DIERR_INVALIDPARAM;
        std::memset(instance, 0, sizeof(*instance));
        instance->dwSize = sizeof(DIDEVICEINSTANCEW);
        instance->guidInstance = instance_;
        instance->guidProduct = dinputPadProductGuid(info_);
        instance->dwDevType = kGamepadType;
        dinputCopyName(info_.name, instance->tszInstanceName, MAX_PATH_DINPUT);
        dinputCopyName(info_.name, instance->tszProductName, MAX_PATH_DINPUT);
        return DI_OK;
    }

    HRESULT Poll() override {
        const HRESULT ready = readable();
        if (FAILED(ready)) return ready;
        backend_->update();
        DInputPadState state;
        if (!backend_->readPad(info_.id, &state)) {
            Unacquire();
            return DIERR_INPUTLOST;
        }
        return DI_OK;
    }

protected:
    ~Joystick() override {
        Unacquire();
        backend_->closePad(info_.id);
    }

    HRESULT claim() override {
        DInputPadState state;
        if (!backend_->readPad(info_.id, &state)) return DIERR_UNPLUGGED;
        if (exclusive() && !dinputClaimExclusive(backend_.get(), info_.id, this))
            return DIERR_OTHERAPPHASPRIO;
        return DI_OK;
    }

    void unclaim() override {
        if (exclusive()) dinputReleaseExclusive(backend_.get(), info_.id, this);
    }

private:
    uint32_t axes() const { return std::min(info_.axes, kDInputMaxAxes); }
    uint32_t povs() const { return std::min(info_.hats, kDInputMaxPovs); }
    uint32_t buttons() const { return std::min(info_.buttons, kDInputMaxButtons); }

    const DInputPadInfo info_;
    const GUID instance_;
};

void fillPadInstance(const DInputPadInfo& pad, const GUID& instance, DIDEVICEINSTANCEW* out) {
    std::memset(out, 0, sizeof(*out));
    out->dwSize = sizeof(DIDEVICEINSTANCEW);
    out->guidInstance = instance;
    out->guidProduct = dinputPadProductGuid(pad);
    out->dwDevType = kGamepadType;
    dinputCopyName(pad.name, out->tszInstanceName, MAX_PATH_DINPUT);
    dinputCopyName(pad.name, out->tszProductName, MAX_PATH_DINPUT);
}

class DirectInput final : public IDirectInput8W {
public:
    explicit DirectInput(std::shared_ptr<DInputBackend> backend) : backend_(std::move(backend)) {}

    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IDirectInput8W) {
            AddRef();
            *object = static_cast<IDirectInput8W*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        const uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

    HRESULT CreateDevice(REFGUID instance, LPDIRECTINPUTDEVICE8W* device,
                         IUnknown* outer) override {
        if (!device) return DIERR_INVALIDPARAM;
        *device = nullptr;
        if (outer) return DIERR_NOAGGREGATION;
        if (instance == GUID_SysKeyboard) {
            *device = new Keyboard(backend_);
            return DI_OK;
        }
        const std::vector<DInputPadInfo> pads = backend_->listPads();
        const std::vector<GUID> guids = backend_->identities.assign(pads);
        for (size_t i = 0; i < pads.size(); ++i) {
            if (guids[i] != instance) continue;
            if (!backend_->openPad(pads[i].id)) return DIERR_DEVICENOTREG;
            *device = new Joystick(backend_, pads[i], guids[i]);
            return DI_OK;
        }
        return DIERR_DEVICENOTREG;
    }

    HRESULT EnumDevices(DWORD deviceClass, LPDIENUMDEVICESCALLBACKW callback, LPVOID reference,
                        DWORD flags) override {
        if (!callback || deviceClass > DI8DEVCLASS_GAMECTRL) return DIERR_INVALIDPARAM;
        if (flags & DIEDFL_FORCEFEEDBACK) return DI_OK;  // no device here has force feedback
        std::vector<DIDEVICEINSTANCEW> list;
        if (deviceClass == DI8DEVCLASS_ALL || deviceClass == DI8DEVCLASS_KEYBOARD) {
            DIDEVICEINSTANCEW keyboard;
            std::memset(&keyboard, 0, sizeof(keyboard));
            keyboard.dwSize = sizeof(keyboard);
            keyboard.guidInstance = GUID_SysKeyboard;
            keyboard.guidProduct = GUID_SysKeyboard;
            keyboard.dwDevType = kKeyboardType;
            copyAscii("Keyboard", keyboard.tszInstanceName, MAX_PATH_DINPUT);
            copyAscii("Keyboard", keyboard.tszProductName, MAX_PATH_DINPUT);
            list.push_back(keyboard);
        }
        if (deviceClass == DI8DEVCLASS_ALL || deviceClass == DI8DEVCLASS_GAMECTRL) {
            const std::vector<DInputPadInfo> pads = backend_->listPads();
            const std::vector<GUID> guids = backend_->identities.assign(pads);
            for (size_t i = 0; i < pads.size(); ++i) {
                DIDEVICEINSTANCEW pad;
                fillPadInstance(pads[i], guids[i], &pad);
                list.push_back(pad);
            }
        }
        for (const DIDEVICEINSTANCEW& instance : list) {
            if (callback(&instance, reference) == DIENUM_STOP) break;
        }
        return DI_OK;
    }

    HRESULT GetDeviceStatus(REFGUID instance) override {
        if (instance == GUID_SysKeyboard) return DI_OK;
        const std::vector<DInputPadInfo> pads = backend_->listPads();
        const std::vector<GUID> guids = backend_->identities.assign(pads);
        for (const GUID& guid : guids) {
            if (guid == instance) return DI_OK;
        }
        return DI_NOTATTACHED;
    }

private:
    ~DirectInput() override = default;

    std::atomic<uint32_t> references_{1};
    std::shared_ptr<DInputBackend> backend_;
};

}  // namespace

HRESULT DirectInput8Create(void*, DWORD version, REFIID iid, LPVOID* out, IUnknown* outer) {
    if (!out) return DIERR_INVALIDPARAM;
    *out = nullptr;
    if (version < DIRECTINPUT_VERSION) return DIERR_OLDDIRECTINPUTVERSION;
    if (version > DIRECTINPUT_VERSION) return DIERR_BETADIRECTINPUTVERSION;
    if (iid != IID_IDirectInput8W) return DIERR_NOINTERFACE;
    if (outer) return DIERR_NOAGGREGATION;
    std::shared_ptr<DInputBackend> backend = dinputFakeBackend();
    if (!backend) backend = dinputSdlBackend(nullptr);
    *out = static_cast<IDirectInput8W*>(new DirectInput(std::move(backend)));
    return DI_OK;
}
