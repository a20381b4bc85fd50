// The configuration dialog's model: video adapters and modes, the INI keys of
// section "Config", the controller list, the settings and capture state
// machines, automatic assignment and the system report. No toolkit: the view
// drives these, and the hidden start (show flag 0) runs them alone.
//
// Adapters and controllers are described by plain records (morConfigAdapter,
// morConfigPad) that the probes fill from Direct3D 9 and DirectInput; tests
// fill them by hand. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "compat/win32/win32_types.h"
#include "platform/morInput.h"

// ---- request and results ----

struct morMswConfigMode {
    int32_t color;  // 0 full screen 32 bpp, 1 full screen 16 bpp, 2 window
    uint32_t width;
    uint32_t height;
    uint32_t extra;  // carried unchanged into the setting
};

constexpr uint32_t MOR_VIDEO_VALID = 1;
constexpr uint32_t MOR_VIDEO_COMPRESS = 2;
constexpr uint32_t MOR_VIDEO_NOFLIP = 4;
constexpr uint32_t MOR_VIDEO_COMPATIBLE = 8;

struct morMswVideoSetting {
    uint32_t flags;
    uint32_t adapter;
    morMswConfigMode mode;
};

constexpr uint32_t MOR_BUTTON_OPTIONAL = 1;
constexpr uint32_t MOR_BUTTON_DIRECTION = 2;
constexpr uint32_t MOR_BUTTON_ANALOG = 4;

struct morMswInputButtonEntry {
    const char16_t* name;
    uint32_t flags;
    uint32_t defaultKey;  // DIK code
};

struct morMswInputTypeEntry {
    const char16_t* name;
    const morMswInputButtonEntry* buttons;
    uint32_t buttonCount;  // at most 16
};

struct morMswConfigInfo {
    uint16_t icon;
    const char16_t* title;
    const char16_t* reportText;  // null: none
    morMswVideoSetting* video;   // null: no video tab
    const morMswConfigMode* modes;
    uint32_t modeCount;
    uint32_t textureSize;       // 0: no requirement
    morMswInputSetting* input;  // null: no controller tab
    const morMswInputTypeEntry* inputTypes;
    uint32_t inputTypeCount;
    uint32_t padCount;  // 0..4
};

constexpr uint32_t MOR_CONFIG_STARTED = 1;
constexpr uint32_t MOR_CONFIG_CANCELLED = 0x8000000Bu;
constexpr uint32_t MOR_CONFIG_NO_WINDOW = 0x80000004u;

// ---- what the probes report ----

// One graphics adapter, reduced to what the dialog asks of it.
struct morConfigAdapter {
    std::string description;
    GUID deviceId{};
    uint16_t driverVersion[4]{};
    bool capsOk = false;          // HAL caps with the draw, raster and cull bits
    uint32_t maxTextureSize = 0;  // min of MaxTextureWidth/Height
    bool colorUsable[3]{};        // colour mode has display, texture and alpha texture formats
    uint32_t displayFormat[3]{};  // D3DFORMAT of each colour mode (0 none)
    bool compression[3]{};        // DXT1 or DXT5 on that display format
    std::vector<std::pair<uint32_t, uint32_t>> sizes[2];  // modes of colour modes 0 and 1
    bool vertexShaders = false;
    bool pixelShaders = false;
};

struct morConfigVideoSystem {
    bool present = false;  // Direct3D 9 available
    std::vector<morConfigAdapter> adapters;
};

// One attached game controller.
struct morConfigPad {
    GUID instance{};
    std::u16string product;
    bool axis[MOR_INPUT_AXIS_DIRECTIONS]{};
    bool pov[16]{};
    bool button[32]{};
    uint32_t axisCount = 0, povCount = 0, buttonCount = 0;
    uint32_t usable = 0;  // sum of the three
    int32_t lower[MOR_INPUT_AXIS_DIRECTIONS]{};
    int32_t upper[MOR_INPUT_AXIS_DIRECTIONS]{};
};

// Marks axes (0..5 = X, Y, Z, Rx, Ry, Rz), POVs and buttons present and sets the
// counts; ranges give the thresholds: q = (max - min) / 4.
void morConfigPadSetObjects(morConfigPad* pad, uint32_t axisMask, uint32_t povs, uint32_t buttons);
void morConfigPadSetRange(morConfigPad* pad, uint32_t axis, int32_t min, int32_t max);

struct morConfigInputSystem {
    bool present = false;  // DirectInput available
    std::vector<morConfigPad> pads;
    std::function<std::u16string(uint32_t key)> keyName;  // empty, or an empty name: "unknown"
};

// ---- video ----

// Indices into the request's mode table that pass on the adapter, in order.
std::vector<uint32_t> morConfigValidModes(const morConfigVideoSystem& video, uint32_t adapter,
                                          const morMswConfigInfo& request);
// The first adapter with a valid mode, its first valid mode, flags 1; flags 0
// when there is none.
morMswVideoSetting morConfigDefaultVideo(const morConfigVideoSystem& video,
                                         const morMswConfigInfo& request);
// Reads the video keys; warnings at level 1.
void morConfigVideoLoad(const char16_t* ini, const morConfigVideoSystem& video,
                        const morMswConfigInfo& request, morMswVideoSetting* out);
void morConfigVideoSave(const char16_t* ini, const morConfigVideoSystem& video,
                        const morMswVideoSetting& setting);
// 32, 16 or 0.
uint32_t morConfigBitsPerPixel(int32_t color);
// "Window %dx%d" or "Fullscreen %dbpp %dx%d".
std::u16string morConfigModeText(const morMswConfigMode& mode);

// ---- input ----

void morConfigInputDefault(const morMswConfigInfo& request, morMswInputSetting* out);
// Reads the input keys; the two notices go to MessageBoxW.
void morConfigInputLoad(const char16_t* ini, const morConfigInputSystem& input,
                        const morMswConfigInfo& request, morMswInputSetting* out);
void morConfigInputSave(const char16_t* ini, const morMswConfigInfo& request,
                        const morMswInputSetting& setting);

// Index of the listed controller with the slot's GUID, or -1.
int32_t morConfigFindPad(const morConfigInputSystem& input, const GUID& instance);
uint32_t morConfigRequiredCount(const morMswInputTypeEntry& type);
// "方向%u", "視点%u", "ボタン%u" or "なし", plus "(アナログ)".
std::u16string morConfigPadCodeText(uint32_t code, bool analog);
// "方向ボタン%u", "視点ボタン%u", "ボタン%u" or "なし" (capture window).
std::u16string morConfigCaptureCodeText(uint32_t code);
std::u16string morConfigKeyName(const morConfigInputSystem& input, uint32_t key);

// The keyboard button gets the key; another button of the type with it gets the
// button's previous key.
void morConfigAssignKey(morMswInputSetting* s, const morMswInputTypeEntry& type, uint32_t button,
                        uint32_t key);
// The slot's button gets code and analogue flag (0 when code is 0); another button
// with the code gets the previous one; then required buttons are refilled.
void morConfigAssignPadButton(morMswInputSetting* s, const morMswInputTypeEntry& type,
                              uint32_t slot, uint32_t button, uint32_t code, bool analog);
// Moves codes of optional buttons into required buttons without one.
void morConfigRefillRequired(morMswInputSetting* s, const morMswInputTypeEntry& type, uint32_t slot,
                             uint32_t edited);
// Fills the slot's empty codes from the controller's free inputs.
void morConfigAutoAssign(morMswInputSetting* s, const morMswInputTypeEntry& type, uint32_t slot,
                         const morConfigPad& pad);
// Controller choice for a slot: pad -1 or too few inputs unassigns the slot;
// otherwise other slots with the controller are unassigned and the slot is
// assigned afresh with automatic assignment.
void morConfigChoosePad(morMswInputSetting* s, const morMswConfigInfo& request, uint32_t slot,
                        const morConfigInputSystem& input, int32_t pad);
bool morConfigPadFits(const morConfigPad& pad, const morMswInputTypeEntry& type);

// The settings window of the keyboard (slot -1) or a slot: edits a copy.
struct morConfigSettings {
    const morMswConfigInfo* request;
    int32_t slot;
    morMswInputSetting copy;

    morConfigSettings(const morMswConfigInfo& request, int32_t slot);
    const morMswInputTypeEntry& type() const;
    void chooseType(uint32_t type);
    // Whether button row i can be edited given the slot's controller.
    bool rowEnabled(const morConfigInputSystem& input, uint32_t row) const;
    // Clears codes beyond the type and writes the copy to the request.
    void ok();
};

// One reading of a controller.
struct morConfigPadReading {
    int32_t axes[6]{};
    uint32_t pov[4]{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    uint8_t buttons[32]{};
};

// Capture of a key: the highest key newly pressed in a 100 ms tick.
struct morConfigKeyCapture {
    uint8_t reference[256]{};
    uint32_t choice = 0;
    void start(const uint8_t state[256]);
    bool tick(const uint8_t state[256]);  // true when the choice changed
};

// Pad code newly reached between two readings, highest code wins; 0 none.
uint32_t morConfigPadChange(const morConfigPad& pad, const morConfigPadReading& before,
                            const morConfigPadReading& after);

struct morConfigPadCapture {
    morConfigPadReading reference;
    uint32_t choice = 0;
    void start(const morConfigPadReading& reading);
    bool tick(const morConfigPad& pad, const morConfigPadReading& reading);
};

// Controller choice: the last listed controller with any change.
struct morConfigChoiceCapture {
    std::vector<morConfigPadReading> reference;
    int32_t choice = -1;
    void start(const std::vector<morConfigPadReading>& readings);
    bool tick(const morConfigInputSystem& input, const std::vector<morConfigPadReading>& readings);
};

// ---- report and the hidden run ----

struct morConfigSystemFacts {
    std::u16string os;      // e.g. "Linux 6.1, 64bit"
    std::u16string rawVer;  // the RawVer fields
    uint64_t memFree = 0, memTotal = 0;
    uint32_t vendor[3]{};  // CPUID leaf 0 EBX, EDX, ECX
    uint32_t leaf1[4]{};   // EAX, EBX, EDX, ECX
    uint32_t processors = 0;
    bool sse2 = false;
};
morConfigSystemFacts morConfigGetSystemFacts();

// At most 4095 units.
std::u16string morConfigReport(const char16_t* header, const morMswConfigInfo& request,
                               const morConfigSystemFacts& facts, const morConfigVideoSystem& video,
                               const morConfigInputSystem& input);

// Loads ("default" not 0) or takes defaults into the request's settings.
void morConfigLoadAll(const char16_t* ini, const morMswConfigInfo& request,
                      const morConfigVideoSystem& video, const morConfigInputSystem& input);
// The start button: "default" = "1", saves, reports at level 3; returns 1.
uint32_t morConfigStart(const char16_t* ini, const morMswConfigInfo& request,
                        const morConfigVideoSystem& video, const morConfigInputSystem& input);
// The dialog run without a window (show flag 0).
uint32_t morConfigRunHidden(const char16_t* ini, const morMswConfigInfo& request,
                            const morConfigVideoSystem& video, const morConfigInputSystem& input);

// GUID as "%x_%x_%x_%x" of its four 32-bit words and back.
std::u16string morConfigGuidText(const GUID& guid);
bool morConfigParseGuid(const std::u16string& text, GUID* out);

// ---- video tab ----

struct morConfigVideoTab {
    bool enabled = false;            // false: the tab's controls are disabled
    std::vector<uint32_t> adapters;  // adapters with a valid mode (item data)
    std::vector<uint32_t> modes;     // valid mode indices of the setting's adapter
    std::vector<std::u16string> modeTexts;
    uint32_t modeSelection = 0;  // index into modes
    bool compressEnabled = false;
};

// Fills the tab from the setting (showing the tab).
morConfigVideoTab morConfigVideoTabShow(const morConfigVideoSystem& video,
                                        const morMswConfigInfo& request,
                                        const morMswVideoSetting& setting);
// Adapter selection: refills the modes; another adapter becomes the setting's
// with its first mode.
void morConfigVideoSelectAdapter(morConfigVideoTab* tab, const morConfigVideoSystem& video,
                                 const morMswConfigInfo& request, morMswVideoSetting* setting,
                                 uint32_t adapter);
// Mode selection by index into tab->modes.
void morConfigVideoSelectMode(morConfigVideoTab* tab, const morConfigVideoSystem& video,
                              const morMswConfigInfo& request, morMswVideoSetting* setting,
                              uint32_t selection);

// ---- capture window ----

enum class morConfigCaptureKind { key, padButton, controller };

struct morConfigCaptureView {
    std::u16string caption;
    std::u16string message;
    std::u16string label;
    std::u16string current;
    std::u16string clearText;  // empty: no clearing button
    bool okEnabled = true;
};

// The texts of the capture window for the keyboard button, a slot's button or
// the slot's controller, with the current choice (key, pad code, or list index
// with -1 none).
morConfigCaptureView morConfigCaptureDescribe(const morMswConfigInfo& request,
                                              const morMswInputSetting& s,
                                              const morConfigInputSystem& input,
                                              morConfigCaptureKind kind, uint32_t slot,
                                              uint32_t button, int32_t choice);
// "OK" of the capture window on the settings copy; a possibly analogue button
// given an axis direction is asked about with a Yes/No box.
void morConfigCaptureOk(const morMswConfigInfo& request, morMswInputSetting* s,
                        const morConfigInputSystem& input, morConfigCaptureKind kind, uint32_t slot,
                        uint32_t button, int32_t choice);
