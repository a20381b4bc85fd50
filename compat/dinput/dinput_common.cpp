// Constants, identities and helpers shared by the DirectInput layer.

#include "compat/dinput/dinput.h"
#include "compat/dinput/dinput_backend.h"
#include "compat/utf/utf.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

namespace {

constexpr GUID makeGuid(uint32_t a, uint16_t b, uint16_t c, uint8_t d0, uint8_t d1, uint8_t d2,
                        uint8_t d3, uint8_t d4, uint8_t d5, uint8_t d6, uint8_t d7) {
    return GUID{a, b, c, {d0, d1, d2, d3, d4, d5, d6, d7}};
}

// The object-type GUIDs share their last eight bytes.
constexpr GUID objectGuid(uint32_t a, uint16_t b, uint16_t c) {
    return makeGuid(a, b, c, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
}

// 64-bit FNV-1a over a byte string, continuing from `hash`.
uint64_t fnv(uint64_t hash, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001B3ull;
    }
    return hash;
}

uint64_t fnvString(uint64_t hash, const std::string& text) {
    const uint32_t length = static_cast<uint32_t>(text.size());
    hash = fnv(hash, &length, sizeof(length));
    return fnv(hash, text.data(), text.size());
}

}  // namespace

// Properties are this layer's own GUID objects; they only need to differ.
const GUID DIPROP_RANGE =
    makeGuid(0x6D696E70, 0x0001, 0x0000, 'o', 'r', 'v', 'p', 'r', 'o', 'p', 4);
const GUID DIPROP_KEYNAME =
    makeGuid(0x6D696E70, 0x0001, 0x0000, 'o', 'r', 'v', 'p', 'r', 'o', 'p', 20);

const GUID IID_IDirectInput8W =
    makeGuid(0xBF798031, 0x483A, 0x4DA2, 0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00);
const GUID GUID_SysKeyboard = objectGuid(0x6F1D2B61, 0xD5A0, 0x11CF);
const GUID GUID_XAxis = objectGuid(0xA36D02E0, 0xC9F3, 0x11CF);
const GUID GUID_YAxis = objectGuid(0xA36D02E1, 0xC9F3, 0x11CF);
const GUID GUID_ZAxis = objectGuid(0xA36D02E2, 0xC9F3, 0x11CF);
const GUID GUID_RxAxis = objectGuid(0xA36D02F4, 0xC9F3, 0x11CF);
const GUID GUID_RyAxis = objectGuid(0xA36D02F5, 0xC9F3, 0x11CF);
const GUID GUID_RzAxis = objectGuid(0xA36D02E3, 0xC9F3, 0x11CF);
const GUID GUID_Slider = objectGuid(0xA36D02E4, 0xC9F3, 0x11CF);
const GUID GUID_Button = objectGuid(0xA36D02F0, 0xC9F3, 0x11CF);
const GUID GUID_Key = objectGuid(0x55728220, 0xD33C, 0x11CF);
const GUID GUID_POV = objectGuid(0xA36D02F2, 0xC9F3, 0x11CF);

const DIDATAFORMAT c_dfDIKeyboard = {
    sizeof(DIDATAFORMAT), 24, 0x2 /* relative axes */, 256, 0, nullptr};
const DIDATAFORMAT c_dfDIJoystick = {sizeof(DIDATAFORMAT), 24, 0x1 /* absolute axes */,
                                     sizeof(DIJOYSTATE),   0,  nullptr};

DWORD dinputHatToPov(uint8_t hat) {
    int32_t x = 0;
    int32_t y = 0;
    if (hat & 0x1) y += 1;  // up
    if (hat & 0x4) y -= 1;  // down
    if (hat & 0x2) x += 1;  // right
    if (hat & 0x8) x -= 1;  // left
    static const DWORD kAngle[3][3] = {
        // x = -1, 0, +1
        {22500, 18000, 13500},       // y = -1
        {27000, 0xFFFFFFFFu, 9000},  // y = 0
        {31500, 0, 4500},            // y = +1
    };
    return kAngle[y + 1][x + 1];
}

GUID dinputPadInstanceGuid(const DInputPadInfo& pad, uint32_t ordinal) {
    uint64_t low = fnv(0xCBF29CE484222325ull, "orv-pad-lo", 10);
    uint64_t high = fnv(0x84222325CBF29CE4ull, "orv-pad-hi", 10);
    for (uint64_t* h : {&low, &high}) {
        *h = fnv(*h, pad.model, sizeof(pad.model));
        *h = fnvString(*h, pad.serial);
        *h = fnv(*h, &ordinal, sizeof(ordinal));
    }
    GUID g{};
    g.Data1 = static_cast<uint32_t>(high >> 32);
    g.Data2 = static_cast<uint16_t>(high >> 16);
    g.Data3 = static_cast<uint16_t>((high & 0x0FFFu) | 0x8000u);  // version 8: application-defined
    for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(low >> (56 - 8 * i));
    g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3Fu) | 0x80u);  // RFC 4122 variant
    return g;
}

std::vector<GUID> DInputIdentities::assign(const std::vector<DInputPadInfo>& pads) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto keyOf = [](const DInputPadInfo& pad) {
        return std::string(reinterpret_cast<const char*>(pad.model), sizeof(pad.model)) + '\0' +
               pad.serial;
    };
    // Forget controllers that have gone.
    for (auto it = byId_.begin(); it != byId_.end();) {
        const bool present = std::any_of(pads.begin(), pads.end(), [&](const DInputPadInfo& pad) {
            return pad.id == it->first;
        });
        it = present ? std::next(it) : byId_.erase(it);
    }
    // Newcomers in a fixed order, each with the lowest ordinal free for its key.
    std::vector<size_t> fresh;
    for (size_t i = 0; i < pads.size(); ++i) {
        if (byId_.find(pads[i].id) == byId_.end()) fresh.push_back(i);
    }
    std::sort(fresh.begin(), fresh.end(), [&](size_t a, size_t b) {
        return std::make_tuple(keyOf(pads[a]), pads[a].path, pads[a].id) <
               std::make_tuple(keyOf(pads[b]), pads[b].path, pads[b].id);
    });
    for (size_t i : fresh) {
        const std::string key = keyOf(pads[i]);
        const auto taken = [&](uint32_t ordinal) {
            return std::any_of(byId_.begin(), byId_.end(), [&](const auto& entry) {
                return entry.second.key == key && entry.second.ordinal == ordinal;
            });
        };
        uint32_t ordinal = 0;
        while (taken(ordinal)) ++ordinal;
        byId_[pads[i].id] = Entry{key, ordinal};
    }
    std::vector<GUID> guids;
    guids.reserve(pads.size());
    for (const DInputPadInfo& pad : pads)
        guids.push_back(dinputPadInstanceGuid(pad, byId_[pad.id].ordinal));
    return guids;
}

GUID dinputPadProductGuid(const DInputPadInfo& pad) {
    const uint8_t* m = pad.model;
    GUID g{};
    g.Data1 = static_cast<uint32_t>(m[0]) | static_cast<uint32_t>(m[1]) << 8 |
              static_cast<uint32_t>(m[2]) << 16 | static_cast<uint32_t>(m[3]) << 24;
    g.Data2 = static_cast<uint16_t>(m[4] | m[5] << 8);
    g.Data3 = static_cast<uint16_t>(m[6] | m[7] << 8);
    for (int i = 0; i < 8; ++i) g.Data4[i] = m[8 + i];
    return g;
}

void dinputCopyName(const std::string& utf8, WCHAR* out, size_t capacity) {
    if (!out || capacity == 0) return;
    const std::u16string wide = utf8ToUtf16(utf8);
    size_t n = std::min(wide.size(), capacity - 1);
    if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] < 0xDC00)
        --n;  // keep pairs whole
    std::copy(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(n), out);
    out[n] = 0;
}

namespace {

std::mutex g_exclusiveMutex;
std::map<std::pair<const DInputBackend*, uint64_t>, const void*> g_exclusive;

}  // namespace

bool dinputClaimExclusive(const DInputBackend* backend, uint64_t id, const void* owner) {
    std::lock_guard<std::mutex> lock(g_exclusiveMutex);
    auto [it, inserted] = g_exclusive.emplace(std::make_pair(backend, id), owner);
    return inserted || it->second == owner;
}

void dinputReleaseExclusive(const DInputBackend* backend, uint64_t id, const void* owner) {
    std::lock_guard<std::mutex> lock(g_exclusiveMutex);
    auto it = g_exclusive.find(std::make_pair(backend, id));
    if (it != g_exclusive.end() && it->second == owner) g_exclusive.erase(it);
}

bool dinputAvailable() {
    return true;
}
