// The platform video context headless: creation with its device report,
// destruction, the creation failures where the Direct3D 9 layer refuses a
// request, and the registries' forced shutdown.
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/d3d9_testing.h"
#include "compat/d3d9/d3d9_window.h"
#include "compat/win32/win32_messagebox.h"
#include "platform/morConfigProbe.h"
#include "platform/morInit.h"
#include "platform/morMessage.h"
#include "platform/morVideo.h"

namespace {

struct Message {
    int32_t level;
    std::u16string text;
};

std::vector<Message> g_messages;

void capture(int32_t level, const char16_t* text) {
    g_messages.push_back({level, text});
}

std::u16string widen(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

std::vector<std::u16string> textsAt(int32_t level) {
    std::vector<std::u16string> out;
    for (const Message& m : g_messages)
        if (m.level == level) out.push_back(m.text);
    return out;
}

// The module's own messages (the layer reports its refusals on the same path).
std::vector<Message> moduleMessages() {
    std::vector<Message> out;
    for (const Message& m : g_messages)
        if (m.text.find(u"[morMswVideoCreate]") != std::u16string::npos ||
            m.level == MOR_LEVEL_INFORMATION)
            out.push_back(m);
    return out;
}

morMswVideoSetting windowSetting(uint32_t flags = 0) {
    morMswVideoSetting s{};
    s.flags = MOR_VIDEO_VALID | flags;
    s.adapter = 0;
    s.mode.color = 2;
    return s;
}

// A Direct3D 9 object that forwards to the layer's but refuses what a test
// names, or claims shader models the layer lacks.
struct ScriptedDirect3D final : IDirect3D9 {
    explicit ScriptedDirect3D(IDirect3D9* real) : real(real) { real->AddRef(); }

    IDirect3D9* real;
    std::atomic<uint32_t> refs{1};
    bool refuseCaps = false;
    bool refuseDepth = false;
    D3DFORMAT refuseTexture = D3DFMT_UNKNOWN;
    bool claimShaders = false;

    HRESULT QueryInterface(REFIID, void** object) override {
        if (object) *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override {
        const uint32_t left = --refs;
        if (left == 0) {
            real->Release();
            delete this;
        }
        return left;
    }
    UINT GetAdapterCount() override { return real->GetAdapterCount(); }
    HRESULT GetAdapterIdentifier(UINT a, DWORD f, D3DADAPTER_IDENTIFIER9* id) override {
        return real->GetAdapterIdentifier(a, f, id);
    }
    UINT GetAdapterModeCount(UINT a, D3DFORMAT f) override {
        return real->GetAdapterModeCount(a, f);
    }
    HRESULT EnumAdapterModes(UINT a, D3DFORMAT f, UINT m, D3DDISPLAYMODE* d) override {
        return real->EnumAdapterModes(a, f, m, d);
    }
    HRESULT GetAdapterDisplayMode(UINT a, D3DDISPLAYMODE* d) override {
        return real->GetAdapterDisplayMode(a, d);
    }
    HRESULT CheckDeviceType(UINT a, D3DDEVTYPE t, D3DFORMAT f, D3DFORMAT b, BOOL w) override {
        return real->CheckDeviceType(a, t, f, b, w);
    }
    HRESULT CheckDeviceFormat(UINT a, D3DDEVTYPE t, D3DFORMAT f, DWORD usage, D3DRESOURCETYPE r,
                              D3DFORMAT check) override {
        if (refuseDepth && usage == D3DUSAGE_DEPTHSTENCIL) return D3DERR_NOTAVAILABLE;
        if (r == D3DRTYPE_TEXTURE && check == refuseTexture) return D3DERR_NOTAVAILABLE;
        return real->CheckDeviceFormat(a, t, f, usage, r, check);
    }
    HRESULT CheckDeviceMultiSampleType(UINT a, D3DDEVTYPE t, D3DFORMAT f, BOOL w,
                                       D3DMULTISAMPLE_TYPE m, DWORD* q) override {
        return real->CheckDeviceMultiSampleType(a, t, f, w, m, q);
    }
    HRESULT CheckDepthStencilMatch(UINT a, D3DDEVTYPE t, D3DFORMAT f, D3DFORMAT rt,
                                   D3DFORMAT ds) override {
        return real->CheckDepthStencilMatch(a, t, f, rt, ds);
    }
    HRESULT GetDeviceCaps(UINT a, D3DDEVTYPE t, D3DCAPS9* caps) override {
        if (refuseCaps) return D3DERR_NOTAVAILABLE;
        const HRESULT hr = real->GetDeviceCaps(a, t, caps);
        if (SUCCEEDED(hr) && claimShaders) {
            caps->VertexShaderVersion = D3DVS_VERSION(2, 0);
            caps->PixelShaderVersion = D3DPS_VERSION(2, 0);
            caps->MaxStreams = 16;
            caps->MaxTextureBlendStages = 8;
        }
        return hr;
    }
    HRESULT CreateDevice(UINT a, D3DDEVTYPE t, HWND w, DWORD b, D3DPRESENT_PARAMETERS* p,
                         IDirect3DDevice9** d) override {
        return real->CreateDevice(a, t, w, b, p, d);
    }
};

class VideoModule : public ::testing::Test {
protected:
    void SetUp() override {
        win32SetMessageBoxSink(
            [](const std::u16string&, const std::u16string&, UINT) { return int32_t(IDOK); });
        morInit();
        morMswInit();
        morMessageSetOutput(&capture);
        g_messages.clear();
        d3d_ = morMswGetDirect3D();
        ASSERT_NE(d3d_, nullptr);
        window_ = d3d9CreateWindow(u"video", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override {
        d3d9DestroyWindow(window_);
        d3d9SetCapsProfile(nullptr);
        morMswTerm();
        morTerm();
        win32SetMessageBoxSink(nullptr);
        g_messages.clear();
    }

    // A Direct3D object under a capability profile, made after the hook is set.
    IDirect3D9* withProfile(const std::string& text) {
        D3D9CapsProfile profile;
        std::string error;
        EXPECT_TRUE(d3d9ParseCapsProfile(text, &profile, &error)) << error;
        d3d9SetCapsProfile(&profile);
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
        d3d9SetCapsProfile(nullptr);
        return d3d;
    }

    // The report a context on d3d's first adapter gives, line by line.
    std::vector<std::u16string> expectedReport(IDirect3D9* d3d, const char16_t* render,
                                               const char16_t* texture, const char16_t* alpha,
                                               const char16_t* square, const char16_t* power,
                                               const char16_t* dxt1, const char16_t* flip,
                                               const char16_t* res) {
        D3DADAPTER_IDENTIFIER9 id{};
        EXPECT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
        D3DCAPS9 caps{};
        EXPECT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
        const uint64_t v = static_cast<uint64_t>(id.DriverVersion.QuadPart);
        const auto part = [&](int shift) { return std::to_string((v >> shift) & 0xFFFF); };
        return {
            u"Direct3Dデバイスを作成しました。",
            u"Driver: \"" + widen(id.Driver) + u"\" \"" + widen(id.Description) + u"\" \"" +
                widen(id.DeviceName) + u"\" (" +
                widen(part(48) + "." + part(32) + "." + part(16) + "." + part(0)) + u")",
            std::u16string(u"Render format: ") + render,
            u"Depth format: D32",
            std::u16string(u"Res: ") + res,
            std::u16string(u"Color Texture format: ") + texture,
            std::u16string(u"Alpha Texture format: ") + alpha,
            u"Max texture size: " + widen(std::to_string(caps.MaxTextureWidth) + "x" +
                                          std::to_string(caps.MaxTextureHeight)),
            std::u16string(u"Square texture: ") + square,
            std::u16string(u"Power texture: ") + power,
            std::u16string(u"Texture compress: DXT1(") + dxt1 + u") DXT5(Disable)",
            u"Video memory: 268435456 bytes",
            std::u16string(u"Flip: ") + flip,
            u"Vertex Shader: Software",
            u"Pixel Shader: Disable",
            u"Compatible: Enable",
        };
    }

    IDirect3D9* d3d_ = nullptr;
    HWND window_ = nullptr;
};

// ---- creation and report ----

TEST_F(VideoModule, WindowModeWithoutSettingReportsLineByLine) {
    morMswVideo* v = morMswVideoCreate(window_, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->flags, MOR_VIDEO_CONTEXT_COMPATIBLE);  // no pixel shaders, no compression asked
    EXPECT_NE(v->device, nullptr);
    EXPECT_NE(v->backBuffer, nullptr);
    EXPECT_NE(v->depthSurface, nullptr);
    for (IDirect3DVertexDeclaration9* d : v->declarations) EXPECT_NE(d, nullptr);
    EXPECT_TRUE(morListEmpty(&v->shaders));  // compatible: no shaders
    EXPECT_EQ(v->presentation.BackBufferWidth, 320u);
    EXPECT_EQ(v->presentation.BackBufferHeight, 240u);
    EXPECT_EQ(v->presentation.SwapEffect, D3DSWAPEFFECT_FLIP);
    EXPECT_EQ(v->presentation.BackBufferCount, 1u);
    EXPECT_TRUE(v->presentation.Windowed);
    // The state cache starts at the device's defaults.
    EXPECT_EQ(v->state.render[D3DRS_CULLMODE], static_cast<uint32_t>(D3DCULL_CCW));
    EXPECT_EQ(v->state.render[D3DRS_ZENABLE], static_cast<uint32_t>(D3DZB_TRUE));
    EXPECT_EQ(v->state.stage[0][D3DTSS_COLOROP], static_cast<uint32_t>(D3DTOP_MODULATE));
    EXPECT_EQ(v->state.stage[1][D3DTSS_COLOROP], static_cast<uint32_t>(D3DTOP_DISABLE));
    EXPECT_EQ(v->state.sampler[0][D3DSAMP_ADDRESSU], static_cast<uint32_t>(D3DTADDRESS_WRAP));
    EXPECT_EQ(v->state.renderDirty.count, 0u);

    D3DDISPLAYMODE desktop{};
    ASSERT_EQ(d3d_->GetAdapterDisplayMode(0, &desktop), D3D_OK);
    const char16_t* render = morConfigFormatName(desktop.Format);
    const std::vector<std::u16string> expected =
        expectedReport(d3d_, render, u"A8R8G8B8", u"A8R8G8B8", u"Disable", u"Disable", u"Disable",
                       u"Default", u"320x240 (Windowed)");
    const std::vector<std::u16string> got = textsAt(MOR_LEVEL_INFORMATION);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "line " << i;
    EXPECT_TRUE(textsAt(MOR_LEVEL_WARNING).empty());

    g_messages.clear();
    morMswVideoDestroy(v);
    EXPECT_TRUE(g_messages.empty());  // nothing was left registered
}

// Capability profiles and options, each with the report lines they change.
struct ReportCase {
    const char* name;
    const char* profile;
    uint32_t flags;          // besides MOR_VIDEO_VALID
    const char16_t* render;  // null: the desktop format's name
    const char16_t* texture;
    const char16_t* alpha;
    const char16_t* square;
    const char16_t* power;
    const char16_t* flip;
    int dxt1;  // 1 Enable, 0 Disable, -1 whatever the layer offers for DXT1
};

const ReportCase kReportCases[] = {
    {"compression asked", "", MOR_VIDEO_COMPRESS, nullptr, u"A8R8G8B8", u"A8R8G8B8", u"Disable",
     u"Disable", u"Default", -1},
    {"no DXT", "nodxt", MOR_VIDEO_COMPRESS, nullptr, u"A8R8G8B8", u"A8R8G8B8", u"Disable",
     u"Disable", u"Default", 0},
    {"square textures skip compression", "square", MOR_VIDEO_COMPRESS, nullptr, u"A8R8G8B8",
     u"A8R8G8B8", u"Enable", u"Disable", u"Default", 0},
    {"power-of-two textures", "pow2", 0, nullptr, u"A8R8G8B8", u"A8R8G8B8", u"Disable", u"Enable",
     u"Default", 0},
    {"16-bit desktop", "desktop16", 0, u"R5G6B5", u"R5G6B5", u"A4R4G4B4", u"Disable", u"Disable",
     u"Default", 0},
    {"no flip", "", MOR_VIDEO_NOFLIP, nullptr, u"A8R8G8B8", u"A8R8G8B8", u"Disable", u"Disable",
     u"Immidiate", 0},
    {"compatible asked", "", MOR_VIDEO_COMPATIBLE, nullptr, u"A8R8G8B8", u"A8R8G8B8", u"Disable",
     u"Disable", u"Default", 0},
    {"small texture limit", "maxtex=512", 0, nullptr, u"A8R8G8B8", u"A8R8G8B8", u"Disable",
     u"Disable", u"Default", 0},
    {"no vertex shaders", "novs", 0, nullptr, u"A8R8G8B8", u"A8R8G8B8", u"Disable", u"Disable",
     u"Default", 0},
};

TEST_F(VideoModule, ProfilesAndOptionsShowInTheReport) {
    for (const ReportCase& c : kReportCases) {
        SCOPED_TRACE(c.name);
        IDirect3D9* d3d = withProfile(c.profile);
        ASSERT_NE(d3d, nullptr);
        D3DDISPLAYMODE desktop{};
        ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &desktop), D3D_OK);
        const char16_t* render = c.render ? c.render : morConfigFormatName(desktop.Format);
        bool dxt1 = c.dxt1 == 1;
        if (c.dxt1 < 0) {
            dxt1 = d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, desktop.Format, 0, D3DRTYPE_TEXTURE,
                                          D3DFMT_DXT1) == D3D_OK;
        }
        g_messages.clear();
        const morMswVideoSetting setting = windowSetting(c.flags);
        morMswVideo* v = mor_detail::morMswVideoCreateOn(d3d, window_, &setting);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ((v->flags & MOR_VIDEO_CONTEXT_DXT1) != 0, dxt1);
        EXPECT_EQ(v->flags & MOR_VIDEO_CONTEXT_DXT5, 0u);  // the layer has no DXT5
        const std::vector<std::u16string> expected =
            expectedReport(d3d, render, c.texture, c.alpha, c.square, c.power,
                           dxt1 ? u"Enable" : u"Disable", c.flip, u"320x240 (Windowed)");
        const std::vector<std::u16string> got = textsAt(MOR_LEVEL_INFORMATION);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "line " << i;
        morMswVideoDestroy(v);
        d3d->Release();
    }
}

TEST_F(VideoModule, FullScreenAtAnOfferedMode) {
    D3DDISPLAYMODE mode{};
    ASSERT_GT(d3d_->GetAdapterModeCount(0, D3DFMT_X8R8G8B8), 0u);
    ASSERT_EQ(d3d_->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 0, &mode), D3D_OK);
    morMswVideoSetting s = windowSetting();
    s.mode.color = 0;
    s.mode.width = mode.Width;
    s.mode.height = mode.Height;
    morMswVideo* v = morMswVideoCreate(window_, &s);
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(v->presentation.Windowed);
    EXPECT_EQ(v->presentation.BackBufferFormat, D3DFMT_X8R8G8B8);  // the layer has no A2R10G10B10
    const std::u16string res =
        u"Res: " + widen(std::to_string(mode.Width) + "x" + std::to_string(mode.Height)) +
        u" (Fullscreen)";
    const std::vector<std::u16string> got = textsAt(MOR_LEVEL_INFORMATION);
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(got[2], u"Render format: X8R8G8B8");
    EXPECT_EQ(got[4], res);
    morMswVideoDestroy(v);
}

TEST_F(VideoModule, ClaimedShaderModelsTakeTheShaderPath) {
    auto* scripted = new ScriptedDirect3D(d3d_);
    scripted->claimShaders = true;

    // Pixel shaders claimed: the shaders are made, and the layer refuses them.
    morMswVideoSetting s = windowSetting();
    morMswVideo* v = mor_detail::morMswVideoCreateOn(scripted, window_, &s);
    EXPECT_EQ(v, nullptr);
    std::vector<Message> own = moduleMessages();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].level, MOR_LEVEL_WARNING);
    EXPECT_EQ(own[0].text, u"Warning: [morMswVideoCreate] シェーダの作成に失敗しました");
    // The vertex shader passed the layer's validation: the pixel shader is what it refused.
    EXPECT_EQ(g_messages.size(), 1u);

    // Compatible rendering asked: no shaders; hardware vertex processing on a
    // pure device.
    g_messages.clear();
    s = windowSetting(MOR_VIDEO_COMPATIBLE);
    v = mor_detail::morMswVideoCreateOn(scripted, window_, &s);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->vertexShaders);
    EXPECT_TRUE(v->pixelShaders);
    EXPECT_TRUE(morListEmpty(&v->shaders));
    D3DDEVICE_CREATION_PARAMETERS created{};
    ASSERT_EQ(v->device->GetCreationParameters(&created), D3D_OK);
    EXPECT_EQ(created.BehaviorFlags, D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE);
    const std::vector<std::u16string> got = textsAt(MOR_LEVEL_INFORMATION);
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(got[13], u"Vertex Shader: Hardware");
    EXPECT_EQ(got[14], u"Pixel Shader: Enable");
    EXPECT_EQ(got[15], u"Compatible: Enable");
    morMswVideoDestroy(v);
    scripted->Release();
}

// ---- failures ----

struct FailureCase {
    const char* name;
    const char* profile;  // a Direct3D object of its own under this profile; null: morMswInit's
    int script;  // 0 none, 1 refuse caps, 2 refuse depth, 3 refuse A8R8G8B8 textures, 4 refuse A4R4G4B4
    bool noDirect3D;
    uint32_t flags;  // the setting's; MOR_VIDEO_VALID not implied
    int32_t color;
    uint32_t width, height;
    const char16_t* warning;
};

const FailureCase kFailures[] = {
    {"setting not valid", nullptr, 0, false, 0, 2, 0, 0,
     u"Warning: [morMswVideoCreate] 有効なビデオ作成情報が指定されていません"},
    {"no Direct3D", nullptr, 0, true, MOR_VIDEO_VALID, 2, 0, 0,
     u"Warning: [morMswVideoCreate] 有効なDirect3D9が見つかりません"},
    {"colour mode without a display format", nullptr, 0, false, MOR_VIDEO_VALID, 3, 640, 480,
     u"Warning: [morMswVideoCreate] 有効なレンダリングフォーマットが見つかりません"},
    {"no depth format", nullptr, 2, false, MOR_VIDEO_VALID, 2, 0, 0,
     u"Warning: [morMswVideoCreate] 有効な深度フォーマットが見つかりません"},
    {"caps refused", nullptr, 1, false, MOR_VIDEO_VALID, 2, 0, 0,
     u"Warning: [morMswVideoCreate] デバイス性能の取得に失敗しました"},
    {"no texture format", nullptr, 3, false, MOR_VIDEO_VALID, 2, 0, 0,
     u"Warning: [morMswVideoCreate] 有効なアルファなしテクスチャフォーマットが見つかりません"},
    {"no alpha texture format", "desktop16", 4, false, MOR_VIDEO_VALID, 2, 0, 0,
     u"Warning: [morMswVideoCreate] 有効なアルファありテクスチャフォーマットが見つかりません"},
    {"full screen at a mode the display lacks", nullptr, 0, false, MOR_VIDEO_VALID, 0, 12345, 777,
     u"Warning: [morMswVideoCreate] デバイスの作成に失敗しました"},
    {"back buffer above the texture limit", "maxtex=256", 0, false, MOR_VIDEO_VALID, 2, 0, 0,
     u"Warning: [morMswVideoCreate] デバイスの作成に失敗しました"},
    {"adapter that does not exist", nullptr, 0, false, MOR_VIDEO_VALID, 2, 0, 0,
     u"Warning: [morMswVideoCreate] 有効なレンダリングフォーマットが見つかりません"},
};

TEST_F(VideoModule, RefusalsWarnOnceAndLeaveNothingBehind) {
    for (const FailureCase& c : kFailures) {
        SCOPED_TRACE(c.name);
        IDirect3D9* base = c.profile ? withProfile(c.profile) : d3d_;
        ASSERT_NE(base, nullptr);
        if (!c.profile) base->AddRef();
        IDirect3D9* d3d = base;
        if (c.script != 0) {
            auto* scripted = new ScriptedDirect3D(base);
            scripted->refuseCaps = c.script == 1;
            scripted->refuseDepth = c.script == 2;
            scripted->refuseTexture = c.script == 3   ? D3DFMT_A8R8G8B8
                                      : c.script == 4 ? D3DFMT_A4R4G4B4
                                                      : D3DFMT_UNKNOWN;
            d3d = scripted;
            base->Release();
        }
        morMswVideoSetting s{};
        s.flags = c.flags;
        s.adapter = std::string(c.name) == "adapter that does not exist" ? 99u : 0u;
        s.mode.color = c.color;
        s.mode.width = c.width;
        s.mode.height = c.height;
        g_messages.clear();
        EXPECT_EQ(mor_detail::morMswVideoCreateOn(c.noDirect3D ? nullptr : d3d, window_, &s),
                  nullptr);
        const std::vector<Message> own = moduleMessages();
        ASSERT_EQ(own.size(), 1u);
        EXPECT_EQ(own[0].level, MOR_LEVEL_WARNING);
        EXPECT_EQ(own[0].text, c.warning);
        EXPECT_TRUE(textsAt(MOR_LEVEL_DEBUG).empty());
        d3d->Release();
    }
    // The window is left as it was: a context on it still comes up.
    g_messages.clear();
    morMswVideo* v = morMswVideoCreate(window_, nullptr);
    ASSERT_NE(v, nullptr);
    morMswVideoDestroy(v);
}

// ---- registries ----

TEST_F(VideoModule, DestroyForcesOutWhatIsStillRegistered) {
    morMswVideo* v = morMswVideoCreate(window_, nullptr);
    ASSERT_NE(v, nullptr);
    morMswVideoTexture* a = mor_detail::morMswVideoTextureAdd(v, u"stage/a", 64, 32, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(mor_detail::morMswVideoTextureAdd(v, u"stage/b", 16, 16, 0), nullptr);
    ASSERT_NE(mor_detail::morMswVideoTextureAdd(v, nullptr, 8, 8, 0), nullptr);
    ASSERT_NE(mor_detail::morMswVideoTextureAdd(v, u"", 8, 8, 0), nullptr);  // empty: unnamed too
    ASSERT_NE(mor_detail::morMswVideoTextureAddPart(a, 0, 0, 32, 32), nullptr);
    ASSERT_NE(mor_detail::morMswVideoTextureAddPart(a, 32, 0, 32, 32), nullptr);
    morMswVideoTexture* gone = mor_detail::morMswVideoTextureAdd(v, u"gone", 8, 8, 0);
    ASSERT_NE(gone, nullptr);
    mor_detail::morMswVideoTextureRemove(v, gone);
    EXPECT_EQ(mor_detail::morMswVideoTextureFind(v, u"gone"), nullptr);
    ASSERT_NE(mor_detail::morMswVideoWipeAdd(v, u"fade"), nullptr);
    ASSERT_NE(mor_detail::morMswVideoWipeAdd(v, nullptr), nullptr);
    for (uint32_t kind = MOR_VIDEO_BUFCACHE_COUNT; kind-- > 0;)
        ASSERT_NE(mor_detail::morMswVideoBufcacheAdd(v, kind, 256), nullptr) << kind;
    ASSERT_NE(mor_detail::morMswVideoFontAdd(v, u"IPAGothic", 16, 400), nullptr);
    // A shader record as a device with pixel shaders would hold (heap-allocated, freed by the module).
    auto* shader = static_cast<morMswVideoShader*>(std::calloc(1, sizeof(morMswVideoShader)));
    ASSERT_NE(shader, nullptr);
    morListPushBack(&v->shaders, shader);
    g_messages.clear();

    morMswVideoDestroy(v);
    const std::vector<std::u16string> expected = {
        u"Debug: [_morMswVideoShaderDestroyDevice] force destroy",
        u"Debug: [_morMswVideoBufcacheDestroyAll] force destroy vertex coord",
        u"Debug: [_morMswVideoBufcacheDestroyAll] force destroy vertex blend",
        u"Debug: [_morMswVideoBufcacheDestroyAll] force destroy vertex color",
        u"Debug: [_morMswVideoBufcacheDestroyAll] force destroy vertex texcoord",
        u"Debug: [_morMswVideoBufcacheDestroyAll] force destroy index",
        u"Debug: [_morMswVideoWipeDestroyAll] force destroy(fade)",
        u"Debug: [_morMswVideoWipeDestroyAll] force destroy(no name)",
        u"Debug: [_morMswVideoTextureDestroyAll] force destroy(stage/a)",
        u"Debug: [_morMswVideoTextureDestroyAll] force destroy(stage/b)",
        u"Debug: [_morMswVideoTextureDestroyAll] force destroy(no name)",
        u"Debug: [_morMswVideoTextureDestroyAll] force destroy(no name)",
        u"Debug: [_morMswVideoFontDestroyAll] force destroy",
    };
    ASSERT_EQ(g_messages.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(g_messages[i].level, MOR_LEVEL_DEBUG) << i;
        EXPECT_EQ(g_messages[i].text, expected[i]) << i;
    }
}

TEST_F(VideoModule, NamesAreUniqueAndBounded) {
    morMswVideo* v = morMswVideoCreate(window_, nullptr);
    ASSERT_NE(v, nullptr);
    morMswVideoTexture* t = mor_detail::morMswVideoTextureAdd(v, u"title", 8, 8, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(mor_detail::morMswVideoTextureFind(v, u"title"), t);
    EXPECT_EQ(mor_detail::morMswVideoTextureFind(v, u"Title"), nullptr);
    EXPECT_EQ(mor_detail::morMswVideoTextureAdd(v, u"title", 8, 8, 0), nullptr);
    const std::u16string longest(MOR_VIDEO_NAME_CAPACITY - 1, u'x');
    const std::u16string tooLong(MOR_VIDEO_NAME_CAPACITY, u'x');
    EXPECT_NE(mor_detail::morMswVideoTextureAdd(v, longest.c_str(), 8, 8, 0), nullptr);
    EXPECT_EQ(mor_detail::morMswVideoTextureAdd(v, tooLong.c_str(), 8, 8, 0), nullptr);
    morMswVideoWipe* w =
        mor_detail::morMswVideoWipeAdd(v, u"title");  // wipes have names of their own
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(mor_detail::morMswVideoWipeFind(v, u"title"), w);
    EXPECT_EQ(mor_detail::morMswVideoWipeAdd(v, u"title"), nullptr);
    EXPECT_EQ(mor_detail::morMswVideoWipeAdd(v, tooLong.c_str()), nullptr);
    // The layer refuses what it cannot hold; nothing is registered then.
    EXPECT_EQ(mor_detail::morMswVideoTextureAdd(v, u"huge", 1u << 20, 8, 0), nullptr);
    EXPECT_EQ(mor_detail::morMswVideoTextureFind(v, u"huge"), nullptr);
    EXPECT_EQ(mor_detail::morMswVideoBufcacheAdd(v, MOR_VIDEO_BUFCACHE_COORD, 0), nullptr);
    EXPECT_EQ(mor_detail::morMswVideoBufcacheAdd(v, MOR_VIDEO_BUFCACHE_COUNT, 64), nullptr);
    EXPECT_EQ(v->textures.count, 2u);
    EXPECT_EQ(v->bufcaches[MOR_VIDEO_BUFCACHE_COORD].count, 0u);
    morMswVideoDestroy(v);
}

TEST_F(VideoModule, RenderTargetsTheLayerRefusesAreNotRestored) {
    morMswVideo* v = morMswVideoCreate(window_, nullptr);
    ASSERT_NE(v, nullptr);
    // The layer offers no render-target textures.
    EXPECT_EQ(
        mor_detail::morMswVideoTextureAdd(v, u"target", 64, 64, MOR_VIDEO_TEXTURE_RENDER_TARGET),
        nullptr);
    morMswVideoTexture* plain = mor_detail::morMswVideoTextureAdd(v, u"plain", 64, 64, 0);
    ASSERT_NE(plain, nullptr);
    g_messages.clear();
    EXPECT_TRUE(_morMswVideoTextureOnReset(v));  // only render targets are re-created
    EXPECT_TRUE(g_messages.empty());
    EXPECT_NE(plain->texture, nullptr);

    morMswVideoTexture* target = mor_detail::morMswVideoTextureAdd(v, u"was a target", 64, 64, 0);
    ASSERT_NE(target, nullptr);
    target->flags |= MOR_VIDEO_TEXTURE_RENDER_TARGET;
    mor_detail::morMswVideoTextureOnLost(v);
    EXPECT_EQ(target->texture, nullptr);
    EXPECT_NE(plain->texture, nullptr);
    EXPECT_FALSE(_morMswVideoTextureOnReset(v));
    // The layer reports its refusal as a warning; the module adds its debug line.
    const std::vector<std::u16string> debug = textsAt(MOR_LEVEL_DEBUG);
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_EQ(debug[0], u"Debug: [_morMswVideoTextureOnReset] can't restore");
    for (const Message& m : g_messages) {
        if (m.level == MOR_LEVEL_DEBUG) continue;
        EXPECT_NE(m.text.find(u"[IDirect3DDevice9::CreateTexture]"), std::u16string::npos);
    }
    EXPECT_EQ(target->texture, nullptr);
    morMswVideoDestroy(v);
}

// ---- pools ----

TEST_F(VideoModule, PoolsFollowTheWindowsPartAndOutliveItsContexts) {
    EXPECT_TRUE(mor_detail::morMswVideoPoolsReady());
    morMswInit();  // a second start changes nothing
    EXPECT_TRUE(mor_detail::morMswVideoPoolsReady());
    morMswVideo* v = morMswVideoCreate(window_, nullptr);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(mor_detail::morMswVideoTextureAdd(v, u"kept", 8, 8, 0), nullptr);

    // Stopping the Windows part while a context lives keeps the records until it goes.
    morMswTerm();
    morMessageSetOutput(&capture);
    EXPECT_FALSE(mor_detail::morMswVideoPoolsReady());
    EXPECT_EQ(mor_detail::morMswVideoTextureAdd(v, u"late", 8, 8, 0), nullptr);
    g_messages.clear();
    morMswVideoDestroy(v);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0].text, u"Debug: [_morMswVideoTextureDestroyAll] force destroy(kept)");
    EXPECT_FALSE(mor_detail::morMswVideoPoolsReady());

    // Started again, the pools serve a new context.
    morMswInit();
    morMessageSetOutput(&capture);
    EXPECT_TRUE(mor_detail::morMswVideoPoolsReady());
    v = morMswVideoCreate(window_, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_NE(mor_detail::morMswVideoTextureAdd(v, u"again", 8, 8, 0), nullptr);
    morMswVideoDestroy(v);
}

}  // namespace
