#include "compat/d3d9/d3d9_adapter.h"

#include "compat/d3d9/d3d9_format.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <tuple>

namespace {

std::mutex g_displayMutex;
std::optional<std::vector<D3D9DisplayInfo>> g_displays;

// The largest texture edge the layer offers, whatever the GL allows.
constexpr uint32_t kTextureSizeCap = 8192;

D3DFORMAT formatOfSdl(uint32_t sdlFormat) {
    switch (SDL_BITSPERPIXEL(sdlFormat)) {
        case 16: return D3DFMT_R5G6B5;
        case 15: return D3DFMT_X1R5G5B5;
        default: return D3DFMT_X8R8G8B8;
    }
}

void copyText(char* destination, size_t capacity, const std::string& text) {
    const size_t length = std::min(text.size(), capacity - 1);
    std::memcpy(destination, text.data(), length);
    destination[length] = '\0';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads up to four dot-separated decimal parts at text[i]; each is capped at
// 0xFFFF. Returns the count read.
int readVersion(const std::string& text, size_t i, uint16_t parts[4]) {
    int count = 0;
    while (count < 4 && i < text.size() && isDigit(text[i])) {
        uint32_t value = 0;
        while (i < text.size() && isDigit(text[i])) {
            value = std::min<uint32_t>(value * 10 + static_cast<uint32_t>(text[i] - '0'), 0xFFFF);
            ++i;
        }
        parts[count++] = static_cast<uint16_t>(value);
        if (i + 1 < text.size() && text[i] == '.' && isDigit(text[i + 1])) {
            ++i;
        } else {
            break;
        }
    }
    return count;
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        const size_t begin = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > begin) out.push_back(text.substr(begin, i - begin));
    }
    return out;
}

}  // namespace

bool d3d9DisplaysReplaced() {
    std::lock_guard<std::mutex> lock(g_displayMutex);
    return g_displays.has_value();
}

void d3d9SetDisplaysForTesting(const std::vector<D3D9DisplayInfo>* displays) {
    std::lock_guard<std::mutex> lock(g_displayMutex);
    if (displays) {
        g_displays = *displays;
    } else {
        g_displays.reset();
    }
}

bool d3d9ReadDisplays(std::vector<D3D9DisplayInfo>* displays) {
    {
        std::lock_guard<std::mutex> lock(g_displayMutex);
        if (g_displays) {
            *displays = *g_displays;
            return true;
        }
    }
    const int count = SDL_GetNumVideoDisplays();
    if (count < 0) return false;
    displays->clear();
    for (int i = 0; i < count; ++i) {
        D3D9DisplayInfo display;
        const char* name = SDL_GetDisplayName(i);
        display.name = name ? name : "";
        SDL_DisplayMode mode{};
        if (SDL_GetDesktopDisplayMode(i, &mode) == 0) {
            display.desktop.Width = static_cast<UINT>(std::max(mode.w, 0));
            display.desktop.Height = static_cast<UINT>(std::max(mode.h, 0));
            display.desktop.RefreshRate = static_cast<UINT>(std::max(mode.refresh_rate, 0));
            display.desktop.Format = formatOfSdl(mode.format);
        }
        const int modeCount = SDL_GetNumDisplayModes(i);
        for (int m = 0; m < modeCount; ++m) {
            if (SDL_GetDisplayMode(i, m, &mode) != 0 || mode.w <= 0 || mode.h <= 0) continue;
            display.modes.push_back({static_cast<uint32_t>(mode.w), static_cast<uint32_t>(mode.h),
                                     static_cast<uint32_t>(std::max(mode.refresh_rate, 0))});
        }
        displays->push_back(std::move(display));
    }
    return true;
}

D3DCAPS9 d3d9BuildCaps(uint32_t ordinal, const D3D9GlInfo& gl, const D3D9CapsProfile& profile) {
    D3DCAPS9 caps{};
    caps.DeviceType = D3DDEVTYPE_HAL;
    caps.AdapterOrdinal = ordinal;
    caps.PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_IMMEDIATE;

    caps.DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_EXECUTEVIDEOMEMORY |
                   D3DDEVCAPS_TLVERTEXSYSTEMMEMORY | D3DDEVCAPS_TLVERTEXVIDEOMEMORY |
                   D3DDEVCAPS_TEXTUREVIDEOMEMORY | D3DDEVCAPS_DRAWPRIMTLVERTEX |
                   D3DDEVCAPS_CANRENDERAFTERFLIP | D3DDEVCAPS_DRAWPRIMITIVES2 |
                   D3DDEVCAPS_DRAWPRIMITIVES2EX | D3DDEVCAPS_HWRASTERIZATION;
    // No D3DDEVCAPS_HWTRANSFORMANDLIGHT: there is no fixed-function transform
    // and lighting. Hardware vertex processing means the vertex shaders.

    caps.PrimitiveMiscCaps =
        D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW;
    caps.RasterCaps = D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_FOGVERTEX |
                      D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_SCISSORTEST;
    caps.ZCmpCaps = caps.AlphaCmpCaps =
        D3DPCMPCAPS_NEVER | D3DPCMPCAPS_LESS | D3DPCMPCAPS_EQUAL | D3DPCMPCAPS_LESSEQUAL |
        D3DPCMPCAPS_GREATER | D3DPCMPCAPS_NOTEQUAL | D3DPCMPCAPS_GREATEREQUAL | D3DPCMPCAPS_ALWAYS;
    caps.DestBlendCaps = D3DPBLENDCAPS_ZERO | D3DPBLENDCAPS_ONE | D3DPBLENDCAPS_SRCCOLOR |
                         D3DPBLENDCAPS_INVSRCCOLOR | D3DPBLENDCAPS_SRCALPHA |
                         D3DPBLENDCAPS_INVSRCALPHA | D3DPBLENDCAPS_DESTALPHA |
                         D3DPBLENDCAPS_INVDESTALPHA | D3DPBLENDCAPS_DESTCOLOR |
                         D3DPBLENDCAPS_INVDESTCOLOR | D3DPBLENDCAPS_BOTHSRCALPHA |
                         D3DPBLENDCAPS_BOTHINVSRCALPHA | D3DPBLENDCAPS_BLENDFACTOR;
    caps.SrcBlendCaps = caps.DestBlendCaps | D3DPBLENDCAPS_SRCALPHASAT;
    caps.ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB |
                     D3DPSHADECAPS_ALPHAGOURAUDBLEND | D3DPSHADECAPS_FOGGOURAUD;

    caps.TextureCaps = profile.noMipmaps ? 0u : D3DPTEXTURECAPS_MIPMAP;
    if (profile.pow2Textures) caps.TextureCaps |= D3DPTEXTURECAPS_POW2;
    if (profile.squareTextures) caps.TextureCaps |= D3DPTEXTURECAPS_SQUAREONLY;
    caps.TextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                             D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR |
                             D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    caps.TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR |
                              D3DPTADDRESSCAPS_CLAMP | D3DPTADDRESSCAPS_BORDER |
                              D3DPTADDRESSCAPS_INDEPENDENTUV;
    caps.LineCaps = D3DLINECAPS_TEXTURE | D3DLINECAPS_ZTEST | D3DLINECAPS_BLEND |
                    D3DLINECAPS_ALPHACMP | D3DLINECAPS_FOG;

    uint32_t maxTexture = static_cast<uint32_t>(std::max(gl.maxTextureSize, 0));
    maxTexture = std::min(maxTexture, kTextureSizeCap);
    if (profile.maxTextureSize != 0) maxTexture = std::min(maxTexture, profile.maxTextureSize);
    caps.MaxTextureWidth = caps.MaxTextureHeight = maxTexture;
    caps.MaxTextureRepeat = kTextureSizeCap;
    caps.MaxTextureAspectRatio = maxTexture;
    caps.MaxAnisotropy = 1;
    caps.MaxVertexW = 1e10f;
    caps.GuardBandLeft = caps.GuardBandTop = -32768.0f;
    caps.GuardBandRight = caps.GuardBandBottom = 32767.0f;

    caps.FVFCaps = D3DDP_MAXTEXCOORD;
    caps.TextureOpCaps = D3DTEXOPCAPS_DISABLE | D3DTEXOPCAPS_SELECTARG1 | D3DTEXOPCAPS_SELECTARG2 |
                         D3DTEXOPCAPS_MODULATE | D3DTEXOPCAPS_MODULATE2X | D3DTEXOPCAPS_MODULATE4X |
                         D3DTEXOPCAPS_ADD | D3DTEXOPCAPS_ADDSIGNED | D3DTEXOPCAPS_ADDSIGNED2X |
                         D3DTEXOPCAPS_SUBTRACT | D3DTEXOPCAPS_ADDSMOOTH |
                         D3DTEXOPCAPS_BLENDDIFFUSEALPHA | D3DTEXOPCAPS_BLENDTEXTUREALPHA |
                         D3DTEXOPCAPS_BLENDFACTORALPHA | D3DTEXOPCAPS_BLENDCURRENTALPHA;
    caps.MaxTextureBlendStages = profile.textureStages != 0 ? profile.textureStages : 8;
    caps.MaxSimultaneousTextures = profile.textureStages != 0 ? profile.textureStages : 4;

    caps.MaxPointSize = 1.0f;
    caps.MaxPrimitiveCount = 0x000FFFFF;
    caps.MaxVertexIndex = 0x00FFFFFF;
    caps.MaxStreams = 16;
    caps.MaxStreamStride = 255;
    caps.VertexShaderVersion = profile.noVertexShaders ? 0u : D3DVS_VERSION(1u, 1u);
    caps.MaxVertexShaderConst = profile.vertexShaderConsts != 0 ? profile.vertexShaderConsts : 256;
    caps.PixelShaderVersion = 0;
    caps.DevCaps2 = D3DDEVCAPS2_STREAMOFFSET;
    caps.MasterAdapterOrdinal = ordinal;
    caps.AdapterOrdinalInGroup = 0;
    caps.NumberOfAdaptersInGroup = 1;
    caps.DeclTypes = D3DDTCAPS_UBYTE4 | D3DDTCAPS_UBYTE4N | D3DDTCAPS_SHORT2N | D3DDTCAPS_SHORT4N |
                     D3DDTCAPS_USHORT2N | D3DDTCAPS_USHORT4N | D3DDTCAPS_FLOAT16_2 |
                     D3DDTCAPS_FLOAT16_4;
    caps.NumSimultaneousRTs = 1;
    caps.StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                                 D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    return caps;
}

GUID d3d9AdapterGuid(const std::string& renderer, uint32_t displayIndex) {
    // 128-bit FNV-1a over the renderer text, a zero byte and the index (little
    // endian), then eight zero bytes so that the last bytes reach the high half;
    // laid out as an RFC 9562 version-8 (custom) UUID.
    using u128 = unsigned __int128;
    const u128 prime = (static_cast<u128>(1) << 88) | 0x13Bu;
    u128 hash = (static_cast<u128>(0x6C62272E07BB0142ull) << 64) | 0x62B821756295C58Dull;
    const auto feed = [&](uint8_t byte) {
        hash ^= byte;
        hash *= prime;
    };
    for (char c : renderer) feed(static_cast<uint8_t>(c));
    feed(0);
    for (int shift = 0; shift < 32; shift += 8) feed(static_cast<uint8_t>(displayIndex >> shift));
    for (int i = 0; i < 8; ++i) feed(0);

    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(hash >> (8 * (15 - i)));
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x80);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);

    GUID guid{};
    guid.Data1 = (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
                 (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
    guid.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    guid.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    std::memcpy(guid.Data4, bytes + 8, 8);
    return guid;
}

void d3d9ParseDriver(const D3D9GlInfo& gl, std::string* name, uint16_t version[4]) {
    for (int i = 0; i < 4; ++i) version[i] = 0;
    name->clear();

    // GL_VERSION: "<major>.<minor>[.<release>][ <vendor-specific information>]".
    const std::string& text = gl.version;
    size_t i = 0;
    while (i < text.size() && text[i] != ' ') ++i;
    std::string tail = text.substr(i);
    // Drop parenthesised notes such as "(Core Profile)".
    std::string plain;
    int depth = 0;
    for (char c : tail) {
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth > 0) --depth;
        } else if (depth == 0) {
            plain.push_back(c);
        }
    }

    std::string driver;
    bool found = false;
    for (const std::string& word : words(plain)) {
        if (isDigit(word[0])) {
            found = readVersion(word, 0, version) > 0;
            break;
        }
        if (!driver.empty()) driver.push_back(' ');
        driver += word;
    }
    if (!found) {
        for (int k = 0; k < 4; ++k) version[k] = 0;
        readVersion(text, 0, version);
    }
    *name = !driver.empty() ? driver : gl.vendor;
}

D3DADAPTER_IDENTIFIER9 d3d9BuildIdentifier(uint32_t ordinal, const std::string& displayName,
                                           const D3D9GlInfo& gl) {
    D3DADAPTER_IDENTIFIER9 id{};
    std::string driver;
    uint16_t version[4];
    d3d9ParseDriver(gl, &driver, version);
    copyText(id.Driver, sizeof(id.Driver), driver);
    copyText(id.Description, sizeof(id.Description), gl.renderer);
    copyText(id.DeviceName, sizeof(id.DeviceName), displayName);
    id.DriverVersion.u.HighPart =
        static_cast<LONG>((static_cast<uint32_t>(version[0]) << 16) | version[1]);
    id.DriverVersion.u.LowPart = (static_cast<uint32_t>(version[2]) << 16) | version[3];
    id.DeviceIdentifier = d3d9AdapterGuid(gl.renderer, ordinal);
    return id;
}

D3D9Adapter d3d9BuildAdapter(uint32_t ordinal, const D3D9DisplayInfo& display, const D3D9GlInfo& gl,
                             const D3D9CapsProfile& profile) {
    D3D9Adapter adapter;
    adapter.display.name = display.name;
    adapter.display.desktop = display.desktop;
    D3DDISPLAYMODE& desktop = adapter.display.desktop;
    if (!d3d9IsDisplayFormat(desktop.Format)) desktop.Format = D3DFMT_X8R8G8B8;
    if (profile.desktop16) desktop.Format = D3DFMT_R5G6B5;

    std::vector<D3D9ModeSize> modes;
    for (const D3D9ModeSize& mode : display.modes) {
        if (mode.width != 0 && mode.height != 0) modes.push_back(mode);
    }
    if (desktop.Width != 0 && desktop.Height != 0) {
        modes.push_back({desktop.Width, desktop.Height, desktop.RefreshRate});
    }
    const auto key = [](const D3D9ModeSize& m) {
        return std::make_tuple(m.width, m.height, m.refreshRate);
    };
    std::sort(modes.begin(), modes.end(),
              [&](const D3D9ModeSize& a, const D3D9ModeSize& b) { return key(a) < key(b); });
    modes.erase(
        std::unique(modes.begin(), modes.end(),
                    [&](const D3D9ModeSize& a, const D3D9ModeSize& b) { return key(a) == key(b); }),
        modes.end());
    adapter.display.modes = std::move(modes);

    adapter.caps = d3d9BuildCaps(ordinal, gl, profile);
    adapter.identifier = d3d9BuildIdentifier(ordinal, display.name, gl);
    return adapter;
}
