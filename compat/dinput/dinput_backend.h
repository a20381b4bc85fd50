// Where the devices get their input: SDL, or the fake of dinput_fake.h.
#pragma once

#include "compat/win32/win32_types.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

constexpr uint32_t kDInputMaxAxes = 8;  // X, Y, Z, Rx, Ry, Rz, two sliders
constexpr uint32_t kDInputMaxPovs = 4;
constexpr uint32_t kDInputMaxButtons = 32;
constexpr size_t kDInputScancodes = 512;  // SDL_NUM_SCANCODES

// One attached controller as the back-end sees it.
struct DInputPadInfo {
    uint64_t id = 0;         // back-end handle, unique while attached
    uint8_t model[16] = {};  // SDL joystick GUID: equal for identical models
    std::string name;
    std::string path;    // device path, may be empty
    std::string serial;  // may be empty
    uint32_t axes = 0;
    uint32_t hats = 0;
    uint32_t buttons = 0;
    uint32_t rangeMask = 0;  // bit i: the range of axis i can be read
};

struct DInputPadState {
    int32_t axes[kDInputMaxAxes] = {};
    uint8_t hats[kDInputMaxPovs] = {};  // SDL hat bits: 1 up, 2 right, 4 down, 8 left
    uint8_t buttons[kDInputMaxButtons] = {};
};

// Instance identities of one back-end's controllers. A controller keeps its
// ordinal among those of its model and serial while it stays attached; a new
// one takes the lowest free ordinal (new ones in order of path, then handle).
class DInputIdentities {
public:
    // The instance GUID of each controller of the list, in list order; forgets
    // controllers that are not in the list.
    std::vector<GUID> assign(const std::vector<DInputPadInfo>& pads);

private:
    struct Entry {
        std::string key;  // model bytes and serial
        uint32_t ordinal;
    };
    std::mutex mutex_;
    std::map<uint64_t, Entry> byId_;
};

class DInputBackend {
public:
    virtual ~DInputBackend() = default;
    // True when the window has the keyboard focus.
    virtual bool hasFocus(HWND window) = 0;
    // Copies the SDL key state (kDInputScancodes bytes, non-zero while down).
    virtual void readKeys(uint8_t* keys) = 0;
    virtual std::vector<DInputPadInfo> listPads() = 0;
    // Holds the controller open until the matching closePad; false when it is gone.
    virtual bool openPad(uint64_t id) = 0;
    virtual void closePad(uint64_t id) = 0;
    // Brings the controllers' state up to date (the device's Poll).
    virtual void update() = 0;
    // False when the controller is no longer attached.
    virtual bool readPad(uint64_t id, DInputPadState* state) = 0;

    DInputIdentities identities;
};

// The SDL back-end, one per process while anybody holds it; it starts SDL's
// joystick subsystem and stops it when the last holder lets go. *joysticks is false when the subsystem could not start (the
// back-end then lists no controllers).
std::shared_ptr<DInputBackend> dinputSdlBackend(bool* joysticks);
// The installed fake, or null.
std::shared_ptr<DInputBackend> dinputFakeBackend();

// SDL hat bits as a POV angle in hundredths of a degree, 0xFFFFFFFF centred.
// Opposite bits cancel each other.
DWORD dinputHatToPov(uint8_t hat);

// The instance GUID of a controller: a hash of its model, its serial and its
// ordinal among the attached controllers of that model and serial.
GUID dinputPadInstanceGuid(const DInputPadInfo& pad, uint32_t ordinal);
// The product GUID: the model bytes.
GUID dinputPadProductGuid(const DInputPadInfo& pad);

// Copies UTF-8 text as UTF-16 into a buffer of `capacity` units, NUL-terminated
// and cut at a whole character; malformed bytes become U+FFFD.
void dinputCopyName(const std::string& utf8, WCHAR* out, size_t capacity);


// Exclusive acquisition of controllers, by back-end handle, across all objects.
bool dinputClaimExclusive(const DInputBackend* backend, uint64_t id, const void* owner);
void dinputReleaseExclusive(const DInputBackend* backend, uint64_t id, const void* owner);
