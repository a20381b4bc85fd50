#include "platform/morConfigModel.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "compat/win32/win32_messagebox.h"
#include "compat/win32/win32_profile.h"
#include "platform/morMessage.h"

namespace {

const char16_t kSection[] = u"Config";
const char16_t kPadCaption[] = u"Controller setting";

std::u16string num(int64_t v) {
    std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

std::u16string ascii(const std::string& s) {
    std::u16string out;
    for (unsigned char c : s) out.push_back(c < 0x80 ? c : u'?');
    return out;
}

std::u16string hex(uint32_t v) {
    static const char digits[] = "0123456789abcdef";
    std::u16string out;
    do {
        out.insert(out.begin(), static_cast<char16_t>(digits[v & 15]));
        v >>= 4;
    } while (v != 0);
    return out;
}

std::u16string readString(const char16_t* ini, const std::u16string& key) {
    char16_t buf[128];
    GetPrivateProfileStringW(kSection, key.c_str(), u"", buf, 128, ini);
    return buf;
}

uint32_t readInt(const char16_t* ini, const std::u16string& key, int32_t def) {
    return GetPrivateProfileIntW(kSection, key.c_str(), def, ini);
}

void writeString(const char16_t* ini, const std::u16string& key, const std::u16string& value) {
    WritePrivateProfileStringW(kSection, key.c_str(), value.c_str(), ini);
}

std::u16string idx(const char16_t* prefix, uint32_t i, const char16_t* suffix = u"") {
    return std::u16string(prefix) + num(i) + suffix;
}

bool isRequired(const morMswInputButtonEntry& b) {
    return (b.flags & MOR_BUTTON_OPTIONAL) == 0;
}

}  // namespace

std::u16string morConfigGuidText(const GUID& guid) {
    uint32_t w[4];
    std::memcpy(w, &guid, sizeof w);
    return hex(w[0]) + u"_" + hex(w[1]) + u"_" + hex(w[2]) + u"_" + hex(w[3]);
}

bool morConfigParseGuid(const std::u16string& text, GUID* out) {
    uint32_t w[4] = {};
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != u'_') return false;
            ++pos;
        }
        size_t start = pos;
        uint64_t v = 0;
        while (pos < text.size() && pos - start < 9) {
            char16_t c = text[pos];
            uint32_t d;
            if (c >= u'0' && c <= u'9')
                d = c - u'0';
            else if (c >= u'a' && c <= u'f')
                d = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                d = c - u'A' + 10;
            else
                break;
            v = v * 16 + d;
            ++pos;
        }
        if (pos == start || v > 0xFFFFFFFFu) return false;
        w[i] = static_cast<uint32_t>(v);
    }
    std::memcpy(out, w, sizeof w);
    return true;
}

// ---- controllers ----

void morConfigPadSetObjects(morConfigPad* pad, uint32_t axisMask, uint32_t povs, uint32_t buttons) {
    *pad = morConfigPad{pad->instance, pad->product};
    for (uint32_t a = 0; a < 6; ++a)
        if (axisMask & (1u << a)) pad->axis[a * 2] = pad->axis[a * 2 + 1] = true;
    for (uint32_t p = 0; p < povs && p < 4; ++p)
        for (uint32_t d = 0; d < 4; ++d) pad->pov[p * 4 + d] = true;
    for (uint32_t b = 0; b < buttons && b < 32; ++b) pad->button[b] = true;
    for (bool v : pad->axis) pad->axisCount += v;
    for (bool v : pad->pov) pad->povCount += v;
    for (bool v : pad->button) pad->buttonCount += v;
    pad->usable = pad->axisCount + pad->povCount + pad->buttonCount;
}

void morConfigPadSetRange(morConfigPad* pad, uint32_t axis, int32_t min, int32_t max) {
    if (axis >= 6) return;
    int64_t q = (static_cast<int64_t>(max) - min) / 4;
    for (uint32_t d = axis * 2; d < axis * 2 + 2; ++d) {
        pad->lower[d] = static_cast<int32_t>(min + q);
        pad->upper[d] = static_cast<int32_t>(max - q);
    }
}

// ---- video ----

uint32_t morConfigBitsPerPixel(int32_t color) {
    return color == 0 ? 32 : color == 1 ? 16 : 0;
}

std::u16string morConfigModeText(const morMswConfigMode& m) {
    if (m.color != 0 && m.color != 1) return u"Window " + num(m.width) + u"x" + num(m.height);
    return u"Fullscreen " + num(morConfigBitsPerPixel(m.color)) + u"bpp " + num(m.width) + u"x" +
           num(m.height);
}

std::vector<uint32_t> morConfigValidModes(const morConfigVideoSystem& video, uint32_t adapter,
                                          const morMswConfigInfo& request) {
    std::vector<uint32_t> out;
    if (adapter >= video.adapters.size() || request.modes == nullptr) return out;
    const morConfigAdapter& a = video.adapters[adapter];
    if (!a.capsOk) return out;
    if (request.textureSize != 0 && a.maxTextureSize < request.textureSize) return out;
    for (uint32_t n = 0; n < request.modeCount; ++n) {
        const morMswConfigMode& m = request.modes[n];
        if (m.color < 0 || m.color > 2 || !a.colorUsable[m.color]) continue;
        if (m.color < 2) {
            bool found = false;
            for (const auto& s : a.sizes[m.color])
                found = found || (s.first == m.width && s.second == m.height);
            if (!found) continue;
        }
        out.push_back(n);
    }
    return out;
}

morMswVideoSetting morConfigDefaultVideo(const morConfigVideoSystem& video,
                                         const morMswConfigInfo& request) {
    morMswVideoSetting s{};
    for (uint32_t a = 0; a < video.adapters.size(); ++a) {
        std::vector<uint32_t> modes = morConfigValidModes(video, a, request);
        if (modes.empty()) continue;
        s.flags = MOR_VIDEO_VALID;
        s.adapter = a;
        s.mode = request.modes[modes[0]];
        break;
    }
    return s;
}

void morConfigVideoLoad(const char16_t* ini, const morConfigVideoSystem& video,
                        const morMswConfigInfo& request, morMswVideoSetting* out) {
    *out = morMswVideoSetting{};
    if (!video.present) {
        morMessagePrint(
            MOR_LEVEL_WARNING,
            u"Warning: [%s] 使用可能なDirect3D9が見つかりません。\r\n最新のDirectXをインストールしてください。",
            "_videoLoadSetting");
        return;
    }
    std::u16string guidText = readString(ini, u"videoGuid");
    GUID guid{};
    if (!guidText.empty() && morConfigParseGuid(guidText, &guid)) {
        uint32_t skip = readInt(ini, u"videoNo", 0);
        int32_t found = -1;
        for (uint32_t a = 0; a < video.adapters.size(); ++a) {
            if (video.adapters[a].deviceId != guid) continue;
            if (skip == 0) {
                found = static_cast<int32_t>(a);
                break;
            }
            --skip;
        }
        if (found >= 0) {
            int32_t color = static_cast<int32_t>(readInt(ini, u"videoColor", 12345));
            uint32_t width = readInt(ini, u"videoWidth", 12345);
            uint32_t height = readInt(ini, u"videoHeight", 12345);
            for (uint32_t n : morConfigValidModes(video, static_cast<uint32_t>(found), request)) {
                const morMswConfigMode& m = request.modes[n];
                if (m.color != color || m.width != width || m.height != height) continue;
                out->adapter = static_cast<uint32_t>(found);
                out->mode = m;
                out->flags = MOR_VIDEO_VALID;
                if (readInt(ini, u"videoCompress", 0) != 0) out->flags |= MOR_VIDEO_COMPRESS;
                if (readInt(ini, u"videoNoFlip", 0) != 0) out->flags |= MOR_VIDEO_NOFLIP;
                if (readInt(ini, u"videoCompatible", 0) != 0) out->flags |= MOR_VIDEO_COMPATIBLE;
                return;
            }
        }
    }
    morMessagePrint(
        MOR_LEVEL_WARNING,
        u"Warning: [%s] 有効なビデオの設定が見つかりません。\r\nデフォルトの設定を使用します。",
        "_videoLoadSetting");
    *out = morConfigDefaultVideo(video, request);
}

void morConfigVideoSave(const char16_t* ini, const morConfigVideoSystem& video,
                        const morMswVideoSetting& s) {
    writeString(ini, u"videoGuid", u"");
    if ((s.flags & MOR_VIDEO_VALID) == 0 || s.adapter >= video.adapters.size()) return;
    const GUID& id = video.adapters[s.adapter].deviceId;
    uint32_t before = 0;
    for (uint32_t a = 0; a < s.adapter; ++a) before += video.adapters[a].deviceId == id;
    writeString(ini, u"videoGuid", morConfigGuidText(id));
    writeString(ini, u"videoNo", num(before));
    writeString(ini, u"videoColor", num(s.mode.color));
    writeString(ini, u"videoWidth", num(static_cast<int32_t>(s.mode.width)));
    writeString(ini, u"videoHeight", num(static_cast<int32_t>(s.mode.height)));
    writeString(ini, u"videoCompress", num((s.flags & MOR_VIDEO_COMPRESS) ? 1 : 0));
    writeString(ini, u"videoNoFlip", num((s.flags & MOR_VIDEO_NOFLIP) ? 1 : 0));
    writeString(ini, u"videoCompatible", num((s.flags & MOR_VIDEO_COMPATIBLE) ? 1 : 0));
}

// ---- input ----

void morConfigInputDefault(const morMswConfigInfo& request, morMswInputSetting* out) {
    *out = morMswInputSetting{};
    if (request.inputTypeCount == 0 || request.inputTypes == nullptr) return;
    const morMswInputTypeEntry& t = request.inputTypes[0];
    for (uint32_t i = 0; i < t.buttonCount && i < MOR_INPUT_BUTTONS; ++i)
        out->keys[i] = t.buttons[i].defaultKey;
}

int32_t morConfigFindPad(const morConfigInputSystem& input, const GUID& instance) {
    for (size_t i = 0; i < input.pads.size(); ++i)
        if (input.pads[i].instance == instance) return static_cast<int32_t>(i);
    return -1;
}

void morConfigInputLoad(const char16_t* ini, const morConfigInputSystem& input,
                        const morMswConfigInfo& request, morMswInputSetting* out) {
    morConfigInputDefault(request, out);
    if (!input.present) {
        MessageBoxW(
            nullptr,
            u"使用可能なDirectInput8が見つかりません。\r\n最新のDirectXをインストールしてください。",
            kPadCaption, MB_ICONINFORMATION);
        return;
    }
    uint32_t types = request.inputTypeCount;
    uint32_t keyType = readInt(ini, u"inputKeyType", static_cast<int32_t>(types));
    if (keyType < types) {
        const morMswInputTypeEntry& t = request.inputTypes[keyType];
        out->keyType = keyType;
        for (uint32_t i = 0; i < MOR_INPUT_BUTTONS; ++i) out->keys[i] = 0;
        for (uint32_t i = 0; i < t.buttonCount && i < MOR_INPUT_BUTTONS; ++i) {
            uint32_t def = t.buttons[i].defaultKey;
            uint32_t key = readInt(ini, idx(u"inputKey", i), static_cast<int32_t>(def));
            out->keys[i] = key > 255 ? def : key;
        }
    }
    bool missing = false;
    for (uint32_t slot = 0; slot < request.padCount && slot < MOR_INPUT_PADS; ++slot) {
        std::u16string text = readString(ini, idx(u"inputPad", slot, u"Instance"));
        if (text.empty()) continue;
        GUID guid{};
        uint32_t type = readInt(ini, idx(u"inputPad", slot, u"Type"), static_cast<int32_t>(types));
        if (!morConfigParseGuid(text, &guid) || morConfigFindPad(input, guid) < 0 ||
            type >= types) {
            missing = true;
            continue;
        }
        out->padPresent[slot] = 1;
        out->padInstance[slot] = guid;
        out->padType[slot] = type;
        const morMswInputTypeEntry& t = request.inputTypes[type];
        for (uint32_t j = 0; j < t.buttonCount && j < MOR_INPUT_BUTTONS; ++j) {
            std::u16string key = idx(u"inputPad", slot, u"Button") + num(j);
            uint32_t code = readInt(ini, key, 0);
            if (code < 1 || code > 60) code = 0;
            out->padButtons[slot][j] = code;
            if (code != 0) out->padAnalog[slot][j] = readInt(ini, key + u"Flag", 0) != 0 ? 1 : 0;
        }
    }
    if (missing)
        MessageBoxW(nullptr, u"前回使用したコントローラが見つかりませんでした。", kPadCaption,
                    MB_ICONINFORMATION);
}

void morConfigInputSave(const char16_t* ini, const morMswConfigInfo& request,
                        const morMswInputSetting& s) {
    writeString(ini, u"inputKeyType", num(s.keyType));
    for (uint32_t i = 0; i < MOR_INPUT_BUTTONS; ++i)
        writeString(ini, idx(u"inputKey", i), num(s.keys[i]));
    for (uint32_t slot = 0; slot < request.padCount && slot < MOR_INPUT_PADS; ++slot) {
        writeString(ini, idx(u"inputPad", slot, u"Instance"), u"");
        if ((s.padPresent[slot] & 1) == 0) continue;
        writeString(ini, idx(u"inputPad", slot, u"Instance"),
                    morConfigGuidText(s.padInstance[slot]));
        writeString(ini, idx(u"inputPad", slot, u"Type"), num(s.padType[slot]));
        for (uint32_t j = 0; j < MOR_INPUT_BUTTONS; ++j) {
            std::u16string key = idx(u"inputPad", slot, u"Button") + num(j);
            writeString(ini, key, num(s.padButtons[slot][j]));
            writeString(ini, key + u"Flag", num(s.padAnalog[slot][j]));
        }
    }
}

uint32_t morConfigRequiredCount(const morMswInputTypeEntry& type) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < type.buttonCount && i < MOR_INPUT_BUTTONS; ++i)
        n += isRequired(type.buttons[i]);
    return n;
}

std::u16string morConfigPadCodeText(uint32_t code, bool analog) {
    std::u16string t;
    if (code >= 1 && code <= 12)
        t = u"方向" + num(code);
    else if (code >= 13 && code <= 28)
        t = u"視点" + num(code - 12);
    else if (code >= 29 && code <= 60)
        t = u"ボタン" + num(code - 28);
    else
        t = u"なし";
    if (analog) t += u"(アナログ)";
    return t;
}

std::u16string morConfigCaptureCodeText(uint32_t code) {
    if (code >= 1 && code <= 12) return u"方向ボタン" + num(code);
    if (code >= 13 && code <= 28) return u"視点ボタン" + num(code - 12);
    if (code >= 29 && code <= 60) return u"ボタン" + num(code - 28);
    return u"なし";
}

std::u16string morConfigKeyName(const morConfigInputSystem& input, uint32_t key) {
    if (input.keyName) {
        std::u16string n = input.keyName(key);
        if (!n.empty()) return n;
    }
    return u"unknown";
}

void morConfigAssignKey(morMswInputSetting* s, const morMswInputTypeEntry& type, uint32_t button,
                        uint32_t key) {
    if (button >= MOR_INPUT_BUTTONS) return;
    uint32_t previous = s->keys[button];
    for (uint32_t i = 0; i < type.buttonCount && i < MOR_INPUT_BUTTONS; ++i)
        if (i != button && s->keys[i] == key) s->keys[i] = previous;
    s->keys[button] = key;
}

void morConfigRefillRequired(morMswInputSetting* s, const morMswInputTypeEntry& type, uint32_t slot,
                             uint32_t edited) {
    if (slot >= MOR_INPUT_PADS) return;
    uint32_t count = type.buttonCount < MOR_INPUT_BUTTONS ? type.buttonCount : MOR_INPUT_BUTTONS;
    uint32_t* codes = s->padButtons[slot];
    for (;;) {
        int32_t need = -1;
        for (int32_t i = static_cast<int32_t>(count) - 1; i >= 0 && need < 0; --i)
            if (isRequired(type.buttons[i]) && codes[i] == 0) need = i;
        if (need < 0) return;
        int32_t give = -1;
        for (int32_t i = static_cast<int32_t>(count) - 1; i >= 0 && give < 0; --i)
            if (!isRequired(type.buttons[i]) && codes[i] != 0 && static_cast<uint32_t>(i) != edited)
                give = i;
        if (give < 0) return;
        codes[need] = codes[give];
        codes[give] = 0;
        s->padAnalog[slot][give] = 0;
    }
}

void morConfigAssignPadButton(morMswInputSetting* s, const morMswInputTypeEntry& type,
                              uint32_t slot, uint32_t button, uint32_t code, bool analog) {
    if (slot >= MOR_INPUT_PADS || button >= MOR_INPUT_BUTTONS) return;
    uint32_t previous = s->padButtons[slot][button];
    uint32_t previousFlag = s->padAnalog[slot][button];
    if (code != 0) {
        for (uint32_t i = 0; i < MOR_INPUT_BUTTONS; ++i) {
            if (i == button || s->padButtons[slot][i] != code) continue;
            s->padButtons[slot][i] = previous;
            s->padAnalog[slot][i] = previous != 0 ? previousFlag : 0;
        }
    }
    s->padButtons[slot][button] = code;
    s->padAnalog[slot][button] = code != 0 && analog ? 1 : 0;
    morConfigRefillRequired(s, type, slot, button);
}

void morConfigAutoAssign(morMswInputSetting* s, const morMswInputTypeEntry& type, uint32_t slot,
                         const morConfigPad& pad) {
    if (slot >= MOR_INPUT_PADS) return;
    bool used[MOR_INPUT_CODE_END] = {};
    auto take = [&](uint32_t first, uint32_t count, const bool* present) -> uint32_t {
        for (uint32_t i = 0; i < count; ++i)
            if (present[i] && !used[first + i]) {
                used[first + i] = true;
                return first + i;
            }
        return 0;
    };
    auto axis = [&] { return take(MOR_INPUT_CODE_AXIS, 12, pad.axis); };
    auto pov = [&] { return take(MOR_INPUT_CODE_POV, 16, pad.pov); };
    auto button = [&] { return take(MOR_INPUT_CODE_BUTTON, 32, pad.button); };
    uint32_t count = type.buttonCount < MOR_INPUT_BUTTONS ? type.buttonCount : MOR_INPUT_BUTTONS;
    uint32_t* codes = s->padButtons[slot];
    for (int step = 0; step < 4; ++step) {
        for (uint32_t i = 0; i < count; ++i) {
            if (codes[i] != 0) continue;
            uint32_t f = type.buttons[i].flags;
            bool required = (f & MOR_BUTTON_OPTIONAL) == 0;
            bool direction = (f & MOR_BUTTON_DIRECTION) != 0;
            uint32_t c = 0;
            if (step == 0 && required && direction) {
                c = axis();
                if (c == 0) c = pov();
                if (c == 0) c = button();
            } else if (step == 1 && required) {
                c = button();
                if (c == 0) c = pov();
                if (c == 0) c = axis();
            } else if (step == 2 && direction) {
                c = axis();
                if (c == 0) c = pov();
                if (c == 0) c = button();
            } else if (step == 3) {
                c = button();
                if (c == 0) c = pov();
                if (c == 0) c = axis();
            }
            codes[i] = c;
        }
    }
}

bool morConfigPadFits(const morConfigPad& pad, const morMswInputTypeEntry& type) {
    return pad.usable >= morConfigRequiredCount(type);
}

void morConfigChoosePad(morMswInputSetting* s, const morMswConfigInfo& request, uint32_t slot,
                        const morConfigInputSystem& input, int32_t pad) {
    if (slot >= MOR_INPUT_PADS) return;
    uint32_t type = s->padType[slot];
    auto unassign = [&](uint32_t k) {
        s->padPresent[k] = 0;
        s->padInstance[k] = GUID{};
        for (uint32_t j = 0; j < MOR_INPUT_BUTTONS; ++j)
            s->padButtons[k][j] = s->padAnalog[k][j] = 0;
    };
    if (pad < 0 || static_cast<size_t>(pad) >= input.pads.size() ||
        type >= request.inputTypeCount ||
        !morConfigPadFits(input.pads[pad], request.inputTypes[type])) {
        unassign(slot);
        return;
    }
    const morConfigPad& p = input.pads[pad];
    for (uint32_t k = 0; k < MOR_INPUT_PADS; ++k)
        if (k != slot && (s->padPresent[k] & 1) && s->padInstance[k] == p.instance) unassign(k);
    unassign(slot);
    s->padPresent[slot] = 1;
    s->padInstance[slot] = p.instance;
    morConfigAutoAssign(s, request.inputTypes[type], slot, p);
    morConfigRefillRequired(s, request.inputTypes[type], slot, MOR_INPUT_BUTTONS);
}

// ---- settings window ----

morConfigSettings::morConfigSettings(const morMswConfigInfo& r, int32_t s) : request(&r), slot(s) {
    copy = r.input != nullptr ? *r.input : morMswInputSetting{};
}

const morMswInputTypeEntry& morConfigSettings::type() const {
    uint32_t t = slot < 0 ? copy.keyType : copy.padType[slot];
    return request->inputTypes[t < request->inputTypeCount ? t : 0];
}

void morConfigSettings::chooseType(uint32_t t) {
    if (t >= request->inputTypeCount) return;
    if (slot < 0) {
        copy.keyType = t;
        for (uint32_t i = 0; i < MOR_INPUT_BUTTONS; ++i)
            copy.keys[i] = i < request->inputTypes[t].buttonCount
                               ? request->inputTypes[t].buttons[i].defaultKey
                               : 0;
        return;
    }
    copy.padPresent[slot] = 0;
    copy.padInstance[slot] = GUID{};
    copy.padType[slot] = t;
    for (uint32_t j = 0; j < MOR_INPUT_BUTTONS; ++j)
        copy.padButtons[slot][j] = copy.padAnalog[slot][j] = 0;
}

bool morConfigSettings::rowEnabled(const morConfigInputSystem& input, uint32_t row) const {
    const morMswInputTypeEntry& t = type();
    if (row >= t.buttonCount) return false;
    if (slot < 0) return input.present;
    if ((copy.padPresent[slot] & 1) == 0) return false;
    int32_t p = morConfigFindPad(input, copy.padInstance[slot]);
    if (p < 0) return false;
    if (isRequired(t.buttons[row])) return true;
    return morConfigRequiredCount(t) < input.pads[p].usable;
}

void morConfigSettings::ok() {
    const morMswInputTypeEntry& t = type();
    for (uint32_t i = t.buttonCount; i < MOR_INPUT_BUTTONS; ++i) {
        if (slot < 0) {
            copy.keys[i] = 0;
        } else {
            copy.padButtons[slot][i] = 0;
            copy.padAnalog[slot][i] = 0;
        }
    }
    if (request->input != nullptr) *request->input = copy;
}

// ---- capture ----

void morConfigKeyCapture::start(const uint8_t state[256]) {
    std::memcpy(reference, state, 256);
}

bool morConfigKeyCapture::tick(const uint8_t state[256]) {
    int32_t found = -1;
    for (int32_t k = 255; k >= 0 && found < 0; --k)
        if ((state[k] & 0x80) && !(reference[k] & 0x80)) found = k;
    std::memcpy(reference, state, 256);
    if (found < 0) return false;
    choice = static_cast<uint32_t>(found);
    return true;
}

uint32_t morConfigPadChange(const morConfigPad& pad, const morConfigPadReading& before,
                            const morConfigPadReading& after) {
    uint32_t best = 0;
    for (uint32_t d = 0; d < 12; ++d) {
        if (!pad.axis[d]) continue;
        int32_t b = before.axes[d / 2], a = after.axes[d / 2];
        bool hit = (d % 2 == 0) ? (b > pad.lower[d] && a <= pad.lower[d])
                                : (b < pad.upper[d] && a >= pad.upper[d]);
        if (hit) best = MOR_INPUT_CODE_AXIS + d;
    }
    for (uint32_t d = 0; d < 16; ++d) {
        if (!pad.pov[d]) continue;
        uint32_t b = before.pov[d / 4], a = after.pov[d / 4];
        if ((b & 0xFFFF) == 0xFFFF && mor_detail::morMswInputPovValue(a, d % 4) > 0.5f)
            best = MOR_INPUT_CODE_POV + d;
    }
    for (uint32_t i = 0; i < 32; ++i)
        if (pad.button[i] && !(before.buttons[i] & 0x80) && (after.buttons[i] & 0x80))
            best = MOR_INPUT_CODE_BUTTON + i;
    return best;
}

void morConfigPadCapture::start(const morConfigPadReading& reading) {
    reference = reading;
}

bool morConfigPadCapture::tick(const morConfigPad& pad, const morConfigPadReading& reading) {
    uint32_t c = morConfigPadChange(pad, reference, reading);
    reference = reading;
    if (c == 0) return false;
    choice = c;
    return true;
}

void morConfigChoiceCapture::start(const std::vector<morConfigPadReading>& readings) {
    reference = readings;
}

bool morConfigChoiceCapture::tick(const morConfigInputSystem& input,
                                  const std::vector<morConfigPadReading>& r) {
    int32_t found = -1;
    for (size_t i = 0; i < input.pads.size() && i < r.size() && i < reference.size(); ++i)
        if (morConfigPadChange(input.pads[i], reference[i], r[i]) != 0)
            found = static_cast<int32_t>(i);
    reference = r;
    if (found < 0) return false;
    choice = found;
    return true;
}

// ---- report ----

morConfigSystemFacts morConfigGetSystemFacts() {
    morConfigSystemFacts f;
    struct utsname u {};
    std::string arch;
    if (uname(&u) == 0) {
        std::string release = u.release;
        size_t cut = release.find('.');
        if (cut != std::string::npos) cut = release.find_first_not_of("0123456789", cut + 1);
        f.os = ascii(std::string(u.sysname) + " " + release.substr(0, cut));
        arch = u.machine;
        f.rawVer =
            ascii(std::string(u.sysname) + "/" + u.release + "/[" + u.version + "]/" + u.machine);
    } else {
        f.os = u"Linux";
    }
    if (arch == "x86_64" || arch == "aarch64")
        f.os += u", 64bit";
    else if (arch == "i386" || arch == "i686")
        f.os += u", 32bit";
    else
        f.os += u", " + ascii(arch.empty() ? std::string("unknown-arch") : arch);
    struct sysinfo si {};
    if (sysinfo(&si) == 0) {
        f.memFree = static_cast<uint64_t>(si.freeram) * si.mem_unit;
        f.memTotal = static_cast<uint64_t>(si.totalram) * si.mem_unit;
    }
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    if (__get_cpuid(0, &a, &b, &c, &d)) {
        f.vendor[0] = b;
        f.vendor[1] = d;
        f.vendor[2] = c;
    }
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        f.leaf1[0] = a;
        f.leaf1[1] = b;
        f.leaf1[2] = d;
        f.leaf1[3] = c;
        f.sse2 = (d & (1u << 26)) != 0;
    }
#endif
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    f.processors = n > 0 ? static_cast<uint32_t>(n) : 1;
    return f;
}

std::u16string morConfigReport(const char16_t* header, const morMswConfigInfo& request,
                               const morConfigSystemFacts& f, const morConfigVideoSystem& video,
                               const morConfigInputSystem& input) {
    std::u16string t;
    if (header != nullptr) t += header;
    if (request.reportText != nullptr) t += request.reportText;
    std::u16string vendor;
    for (uint32_t w : f.vendor)
        for (int i = 0; i < 4; ++i) {
            char16_t ch = static_cast<char16_t>((w >> (8 * i)) & 0xFF);
            vendor.push_back(ch >= 0x20 && ch < 0x7F ? ch : u' ');
        }
    t += u"-----\r\nPlatform\r\n  OS: " + f.os + u"\r\n  RawVer: " + f.rawVer +
         u"\r\n  Memory: Free " + num(static_cast<int64_t>(f.memFree)) + u", Total " +
         num(static_cast<int64_t>(f.memTotal)) + u"\r\n  Processor: Vendor(" + vendor +
         u") Features(" + hex(f.leaf1[0]) + u"/" + hex(f.leaf1[1]) + u"/" + hex(f.leaf1[2]) + u"/" +
         hex(f.leaf1[3]) + u")\r\n  Processor Count: " + num(f.processors) +
         u"\r\n  Processor Features: " + (f.sse2 ? u"SSE2" : u"") + u"\r\n\r\n";
    if (request.video != nullptr) {
        const morMswVideoSetting& v = *request.video;
        t += u"-----\r\nVideo Setting\r\n";
        if ((v.flags & MOR_VIDEO_VALID) && v.adapter < video.adapters.size()) {
            const morConfigAdapter& a = video.adapters[v.adapter];
            bool full = v.mode.color == 0 || v.mode.color == 1;
            uint32_t c =
                v.mode.color >= 0 && v.mode.color <= 2 ? static_cast<uint32_t>(v.mode.color) : 2;
            auto yes = [](bool b) { return std::u16string(b ? u"Yes" : u"No"); };
            auto avail = [](bool b) { return std::u16string(b ? u"Available" : u"Not available"); };
            t += u"  Adaptor: " + ascii(a.description) + u"(" + num(a.driverVersion[0]) + u"." +
                 num(a.driverVersion[1]) + u"." + num(a.driverVersion[2]) + u"." +
                 num(a.driverVersion[3]) + u")\r\n  Color: " +
                 num(morConfigBitsPerPixel(v.mode.color)) + u"(" +
                 (full ? u"Fullscreen" : u"Windowed") + u")\r\n  Res: " +
                 num(static_cast<int32_t>(v.mode.width)) + u" x " +
                 num(static_cast<int32_t>(v.mode.height)) + u"\r\n  Compress: " +
                 yes(v.flags & MOR_VIDEO_COMPRESS) + u"(" + avail(a.compression[c]) +
                 u")\r\n  NoFlip: " + yes(v.flags & MOR_VIDEO_NOFLIP) + u"\r\n  Vshader: " +
                 avail(a.vertexShaders) + u"\r\n  Pshader: " + avail(a.pixelShaders) +
                 u"\r\n  Compatible: " + yes(v.flags & MOR_VIDEO_COMPATIBLE) + u"\r\n\r\n";
        } else if (video.present) {
            t += u"  有効なグラフィックチップが見つかりません。\r\n\r\n";
        } else {
            t += u"  Direct3D9が見つかりません。\r\n\r\n";
        }
    }
    if (request.input != nullptr) {
        const morMswInputSetting& s = *request.input;
        auto typeLines = [&](uint32_t type) -> const morMswInputTypeEntry* {
            if (type >= request.inputTypeCount) {
                t += u"    Type: Invalid\r\n";
                return nullptr;
            }
            t += u"    Type: " + std::u16string(request.inputTypes[type].name) + u"\r\n";
            return &request.inputTypes[type];
        };
        t += u"-----\r\nController Setting\r\n  Keyboard: \r\n";
        if (const morMswInputTypeEntry* ty = typeLines(s.keyType))
            for (uint32_t i = 0; i < ty->buttonCount && i < MOR_INPUT_BUTTONS; ++i)
                t += u"    " + std::u16string(ty->buttons[i].name) + u": " +
                     morConfigKeyName(input, s.keys[i]) + u"\r\n";
        for (uint32_t slot = 0; slot < request.padCount && slot < MOR_INPUT_PADS; ++slot) {
            t += u"  Controller" + num(slot + 1) + u": \r\n";
            int32_t p =
                (s.padPresent[slot] & 1) ? morConfigFindPad(input, s.padInstance[slot]) : -1;
            if (p < 0) {
                t += u"    Invalid.\r\n";
                continue;
            }
            const morMswInputTypeEntry* ty = typeLines(s.padType[slot]);
            t += u"    Device: " + input.pads[p].product + u"\r\n";
            if (ty != nullptr)
                for (uint32_t j = 0; j < ty->buttonCount && j < MOR_INPUT_BUTTONS; ++j)
                    t += u"    " + std::u16string(ty->buttons[j].name) + u": " +
                         morConfigPadCodeText(s.padButtons[slot][j], s.padAnalog[slot][j] & 1) +
                         u"\r\n";
        }
        t += u"\r\n";
    }
    if (t.size() > 4095) t.resize(4095);
    return t;
}

// ---- runs ----

void morConfigLoadAll(const char16_t* ini, const morMswConfigInfo& request,
                      const morConfigVideoSystem& video, const morConfigInputSystem& input) {
    bool saved = GetPrivateProfileIntW(u"config", u"default", 0, ini) != 0;
    if (request.video != nullptr) {
        if (saved)
            morConfigVideoLoad(ini, video, request, request.video);
        else
            *request.video = morConfigDefaultVideo(video, request);
    }
    if (request.input != nullptr) {
        if (saved)
            morConfigInputLoad(ini, input, request, request.input);
        else
            morConfigInputDefault(request, request.input);
    }
}

uint32_t morConfigStart(const char16_t* ini, const morMswConfigInfo& request,
                        const morConfigVideoSystem& video, const morConfigInputSystem& input) {
    writeString(ini, u"default", u"1");
    if (request.video != nullptr) morConfigVideoSave(ini, video, *request.video);
    if (request.input != nullptr) morConfigInputSave(ini, request, *request.input);
    std::u16string report = morConfigReport(u"Configuration Lists.\r\n", request,
                                            morConfigGetSystemFacts(), video, input);
    morMessageOutput(MOR_LEVEL_INFORMATION, report.c_str());
    return MOR_CONFIG_STARTED;
}

uint32_t morConfigRunHidden(const char16_t* ini, const morMswConfigInfo& request,
                            const morConfigVideoSystem& video, const morConfigInputSystem& input) {
    morConfigLoadAll(ini, request, video, input);
    return morConfigStart(ini, request, video, input);
}

// ---- video tab ----

morConfigVideoTab morConfigVideoTabShow(const morConfigVideoSystem& video,
                                        const morMswConfigInfo& request,
                                        const morMswVideoSetting& setting) {
    morConfigVideoTab tab;
    for (uint32_t a = 0; a < video.adapters.size(); ++a)
        if (!morConfigValidModes(video, a, request).empty()) tab.adapters.push_back(a);
    tab.enabled = (setting.flags & MOR_VIDEO_VALID) != 0;
    if (!tab.enabled) return tab;
    morMswVideoSetting copy = setting;
    morConfigVideoSelectAdapter(&tab, video, request, &copy, setting.adapter);
    return tab;
}

void morConfigVideoSelectAdapter(morConfigVideoTab* tab, const morConfigVideoSystem& video,
                                 const morMswConfigInfo& request, morMswVideoSetting* setting,
                                 uint32_t adapter) {
    tab->modes = morConfigValidModes(video, adapter, request);
    tab->modeTexts.clear();
    for (uint32_t n : tab->modes) tab->modeTexts.push_back(morConfigModeText(request.modes[n]));
    uint32_t selection = 0;
    if (adapter == setting->adapter) {
        for (uint32_t i = 0; i < tab->modes.size(); ++i) {
            const morMswConfigMode& m = request.modes[tab->modes[i]];
            if (m.color == setting->mode.color && m.width == setting->mode.width &&
                m.height == setting->mode.height && m.extra == setting->mode.extra) {
                selection = i;
                break;
            }
        }
    } else {
        setting->adapter = adapter;
    }
    morConfigVideoSelectMode(tab, video, request, setting, selection);
}

void morConfigVideoSelectMode(morConfigVideoTab* tab, const morConfigVideoSystem& video,
                              const morMswConfigInfo& request, morMswVideoSetting* setting,
                              uint32_t selection) {
    if (selection >= tab->modes.size()) {
        tab->compressEnabled = false;
        return;
    }
    tab->modeSelection = selection;
    setting->mode = request.modes[tab->modes[selection]];
    const morConfigAdapter& a = video.adapters[setting->adapter];
    tab->compressEnabled =
        setting->mode.color >= 0 && setting->mode.color <= 2 && a.compression[setting->mode.color];
}

// ---- capture window ----

morConfigCaptureView morConfigCaptureDescribe(const morMswConfigInfo& request,
                                              const morMswInputSetting& s,
                                              const morConfigInputSystem& input,
                                              morConfigCaptureKind kind, uint32_t slot,
                                              uint32_t button, int32_t choice) {
    morConfigCaptureView v;
    uint32_t typeIndex =
        kind == morConfigCaptureKind::key ? s.keyType : s.padType[slot < MOR_INPUT_PADS ? slot : 0];
    const morMswInputTypeEntry* type =
        typeIndex < request.inputTypeCount ? &request.inputTypes[typeIndex] : nullptr;
    std::u16string name =
        type != nullptr && button < type->buttonCount ? type->buttons[button].name : u"";
    switch (kind) {
        case morConfigCaptureKind::key:
            v.caption = u"ボタンの設定";
            v.message = u"「" + name + u"」として使用するキーボードのキーを押してください。\r\n";
            v.label = u"現在設定されているキー";
            v.current = morConfigKeyName(input, static_cast<uint32_t>(choice));
            break;
        case morConfigCaptureKind::padButton: {
            v.caption = u"ボタンの設定";
            bool optional =
                type != nullptr && button < type->buttonCount && !isRequired(type->buttons[button]);
            v.message =
                u"「" + name + u"」として使用するコントローラのボタンを押してください。\r\n";
            if (optional) {
                v.message += u"「" + name +
                             u"」を使用しない場合、「このボタンを使わない」を押してください。\r\n";
                v.clearText = u"このボタンを使わない";
            }
            v.label = u"現在設定されているボタン";
            v.current = morConfigCaptureCodeText(static_cast<uint32_t>(choice));
            break;
        }
        case morConfigCaptureKind::controller: {
            v.caption = u"コントローラの設定";
            std::u16string n = num(slot + 1);
            v.message = u"コントローラ" + n +
                        u"として使用するコントローラのボタンを押してください。\r\nコントローラ" +
                        n +
                        u"を使用しない場合、「コントローラを使わない」を押してください。\r\n"
                        u"(ボタン数が足りないコントローラなどは使用できません)\r\n";
            v.clearText = u"コントローラを使わない";
            v.label = u"現在設定されているコントローラ";
            if (choice >= 0 && static_cast<size_t>(choice) < input.pads.size()) {
                v.current = input.pads[choice].product;
                if (type != nullptr && !morConfigPadFits(input.pads[choice], *type)) {
                    v.label = u"現在設定されているコントローラ(ボタンが足りません)";
                    v.okEnabled = false;
                }
            } else {
                v.current = u"なし";
            }
            break;
        }
    }
    return v;
}

void morConfigCaptureOk(const morMswConfigInfo& request, morMswInputSetting* s,
                        const morConfigInputSystem& input, morConfigCaptureKind kind, uint32_t slot,
                        uint32_t button, int32_t choice) {
    if (kind == morConfigCaptureKind::key) {
        if (s->keyType < request.inputTypeCount && choice >= 0 && choice < 256)
            morConfigAssignKey(s, request.inputTypes[s->keyType], button,
                               static_cast<uint32_t>(choice));
        return;
    }
    if (slot >= MOR_INPUT_PADS) return;
    if (kind == morConfigCaptureKind::controller) {
        morConfigChoosePad(s, request, slot, input, choice);
        return;
    }
    if (s->padType[slot] >= request.inputTypeCount) return;
    const morMswInputTypeEntry& type = request.inputTypes[s->padType[slot]];
    uint32_t code = choice > 0 && choice < static_cast<int32_t>(MOR_INPUT_CODE_END)
                        ? static_cast<uint32_t>(choice)
                        : 0;
    bool analog = false;
    if (code >= MOR_INPUT_CODE_AXIS && code < MOR_INPUT_CODE_POV && button < type.buttonCount &&
        (type.buttons[button].flags & MOR_BUTTON_ANALOG)) {
        analog =
            MessageBoxW(
                nullptr,
                u"選んだボタンはアナログ対応ですか？\r\n\r\n(アナログ非対応のコントローラで「アナログ対応」を選択した場合、\r\n"
                u" 移動が常にダッシュになってしまうなどの不具合が発生するので注意してください)",
                u"ボタンの種類選択", MB_YESNO) == IDYES;
    }
    morConfigAssignPadButton(s, type, slot, button, code, analog);
}
