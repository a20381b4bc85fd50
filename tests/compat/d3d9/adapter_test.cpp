// The adapter queries of IDirect3D9 over fixed GL facts and displays (no SDL, no
// GL): the capability table, capability profiles, identifiers, modes and the
// format checks.
#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/d3d9_testing.h"
#include "compat/win32/win32_report.h"
#include "compat/win32/win32_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

D3D9GlInfo mesaGl(int32_t maxTextureSize = 16384, bool s3tc = true) {
    D3D9GlInfo gl;
    gl.renderer = "llvmpipe (LLVM 15.0.6, 256 bits)";
    gl.vendor = "Mesa";
    gl.version = "4.5 (Core Profile) Mesa 22.3.6";
    gl.maxTextureSize = maxTextureSize;
    gl.s3tc = s3tc;
    return gl;
}

D3D9DisplayInfo display(const std::string& name, UINT width, UINT height,
                        D3DFORMAT format = D3DFMT_X8R8G8B8) {
    D3D9DisplayInfo d;
    d.name = name;
    d.desktop = {width, height, 60, format};
    d.modes = {{640, 480, 60}, {width, height, 60}};
    return d;
}

// Installs fixed GL facts and displays for the test and removes every hook after.
class AdapterTest : public ::testing::Test {
protected:
    void TearDown() override {
        d3d9SetCapsProfile(nullptr);
        d3d9SetGlInfoForTesting(nullptr);
        d3d9SetDisplaysForTesting(nullptr);
        unsetenv("ORV_D3D9_CAPS");
    }

    // Creates the object; the caller releases it.
    IDirect3D9* create(const D3D9GlInfo& gl, const std::vector<D3D9DisplayInfo>& displays,
                       const D3D9CapsProfile* profile = nullptr) {
        d3d9SetGlInfoForTesting(&gl);
        d3d9SetDisplaysForTesting(&displays);
        d3d9SetCapsProfile(profile);
        return Direct3DCreate9(D3D_SDK_VERSION);
    }

    IDirect3D9* createDefault(const D3D9CapsProfile* profile = nullptr) {
        return create(mesaGl(), {display("Offscreen", 1024, 768)}, profile);
    }

    static D3DCAPS9 caps(IDirect3D9* d3d, UINT adapter = 0) {
        D3DCAPS9 c{};
        EXPECT_EQ(d3d->GetDeviceCaps(adapter, D3DDEVTYPE_HAL, &c), D3D_OK);
        return c;
    }
};

// The one capability table of the layer, and the GL texture limit capped at 8192.
TEST_F(AdapterTest, CapabilityTable) {
    struct Case {
        int32_t glMaxTexture;
        DWORD expectedMaxTexture;
    };
    const Case cases[] = {{16384, 8192}, {8192, 8192}, {4096, 4096}, {2048, 2048}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.glMaxTexture);
        IDirect3D9* d3d =
            create(mesaGl(c.glMaxTexture), {display("A", 1024, 768), display("B", 800, 600)});
        ASSERT_NE(d3d, nullptr);
        ASSERT_EQ(d3d->GetAdapterCount(), 2u);
        for (UINT adapter = 0; adapter < 2; ++adapter) {
            const D3DCAPS9 k = caps(d3d, adapter);
            EXPECT_EQ(k.DeviceType, D3DDEVTYPE_HAL);
            EXPECT_EQ(k.AdapterOrdinal, adapter);
            EXPECT_EQ(k.MasterAdapterOrdinal, adapter);
            EXPECT_EQ(k.NumberOfAdaptersInGroup, 1u);
            EXPECT_EQ(k.DevCaps & 0x80400u, 0x80400u);
            EXPECT_EQ(k.DevCaps & D3DDEVCAPS_PUREDEVICE, 0u);
            // No fixed-function transform and lighting is offered.
            EXPECT_EQ(k.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT, 0u);
            EXPECT_EQ(k.PrimitiveMiscCaps, 0x72u);
            EXPECT_EQ(k.TextureCaps, D3DPTEXTURECAPS_MIPMAP);
            EXPECT_EQ(k.MaxTextureWidth, c.expectedMaxTexture);
            EXPECT_EQ(k.MaxTextureHeight, c.expectedMaxTexture);
            EXPECT_EQ(k.VertexShaderVersion, 0xFFFE0101u);
            EXPECT_EQ(k.PixelShaderVersion, 0u);
            EXPECT_EQ(k.MaxStreams, 16u);
            EXPECT_EQ(k.MaxTextureBlendStages, 8u);
            EXPECT_EQ(k.MaxSimultaneousTextures, 4u);
            EXPECT_EQ(k.MaxVertexShaderConst, 256u);
            EXPECT_NE(k.PresentationIntervals & D3DPRESENT_INTERVAL_IMMEDIATE, 0u);
        }
        d3d->Release();
    }
}

// Each profile changes exactly what it names.
TEST_F(AdapterTest, CapabilityProfiles) {
    struct Case {
        const char* text;
        DWORD textureCaps;
        DWORD stages;
        DWORD blendStages;
        DWORD constants;
        DWORD vsVersion;
        bool hardwareVertexProcessing;
        DWORD maxTexture;
        D3DFORMAT desktop;
        HRESULT dxt1;
    };
    const Case cases[] = {
        {"", D3DPTEXTURECAPS_MIPMAP, 4, 8, 256, 0xFFFE0101u, true, 8192, D3DFMT_X8R8G8B8, D3D_OK},
        {"nodxt", D3DPTEXTURECAPS_MIPMAP, 4, 8, 256, 0xFFFE0101u, true, 8192, D3DFMT_X8R8G8B8,
         D3DERR_NOTAVAILABLE},
        {"pow2", D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_POW2, 4, 8, 256, 0xFFFE0101u, true, 8192,
         D3DFMT_X8R8G8B8, D3D_OK},
        {"square", D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_SQUAREONLY, 4, 8, 256, 0xFFFE0101u,
         true, 8192, D3DFMT_X8R8G8B8, D3D_OK},
        {"nomip", 0, 4, 8, 256, 0xFFFE0101u, true, 8192, D3DFMT_X8R8G8B8, D3D_OK},
        {"novs", D3DPTEXTURECAPS_MIPMAP, 4, 8, 256, 0, false, 8192, D3DFMT_X8R8G8B8, D3D_OK},
        {"desktop16", D3DPTEXTURECAPS_MIPMAP, 4, 8, 256, 0xFFFE0101u, true, 8192, D3DFMT_R5G6B5,
         D3D_OK},
        {"stages=1", D3DPTEXTURECAPS_MIPMAP, 1, 1, 256, 0xFFFE0101u, true, 8192, D3DFMT_X8R8G8B8,
         D3D_OK},
        {"stages=2", D3DPTEXTURECAPS_MIPMAP, 2, 2, 256, 0xFFFE0101u, true, 8192, D3DFMT_X8R8G8B8,
         D3D_OK},
        {"vsconst=96", D3DPTEXTURECAPS_MIPMAP, 4, 8, 96, 0xFFFE0101u, true, 8192, D3DFMT_X8R8G8B8,
         D3D_OK},
        {"maxtex=512", D3DPTEXTURECAPS_MIPMAP, 4, 8, 256, 0xFFFE0101u, true, 512, D3DFMT_X8R8G8B8,
         D3D_OK},
        {"pow2,square,stages=2,nodxt,desktop16",
         D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_SQUAREONLY, 2, 2, 256,
         0xFFFE0101u, true, 8192, D3DFMT_R5G6B5, D3DERR_NOTAVAILABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        D3D9CapsProfile profile;
        std::string error;
        ASSERT_TRUE(d3d9ParseCapsProfile(c.text, &profile, &error)) << error;
        IDirect3D9* d3d = createDefault(&profile);
        ASSERT_NE(d3d, nullptr);
        const D3DCAPS9 k = caps(d3d);
        EXPECT_EQ(k.TextureCaps, c.textureCaps);
        EXPECT_EQ(k.MaxSimultaneousTextures, c.stages);
        EXPECT_EQ(k.MaxTextureBlendStages, c.blendStages);
        EXPECT_EQ(k.MaxVertexShaderConst, c.constants);
        EXPECT_EQ(k.VertexShaderVersion, c.vsVersion);
        // Hardware vertex processing comes with the vertex shaders; fixed-function
        // transform and lighting is claimed under no profile.
        EXPECT_EQ(k.VertexShaderVersion >= D3DVS_VERSION(1u, 1u), c.hardwareVertexProcessing);
        EXPECT_EQ(k.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT, 0u);
        EXPECT_EQ(k.MaxTextureWidth, c.maxTexture);
        EXPECT_EQ(k.MaxTextureHeight, c.maxTexture);
        // What the adapter filter of the game requires still holds under every profile.
        EXPECT_EQ(k.DevCaps & 0x80400u, 0x80400u);
        EXPECT_EQ(k.PrimitiveMiscCaps & 0x72u, 0x72u);

        D3DDISPLAYMODE desktop{};
        ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &desktop), D3D_OK);
        EXPECT_EQ(desktop.Format, c.desktop);
        EXPECT_EQ(desktop.Width, 1024u);
        // A window is possible on the desktop's own format only; full screen in both.
        EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, c.desktop, c.desktop, TRUE), D3D_OK);
        const D3DFORMAT other = c.desktop == D3DFMT_R5G6B5 ? D3DFMT_X8R8G8B8 : D3DFMT_R5G6B5;
        EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, other, other, TRUE), D3DERR_NOTAVAILABLE);
        EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, other, other, FALSE), D3D_OK);

        for (D3DFORMAT dxt : {D3DFMT_DXT1, D3DFMT_DXT3}) {
            EXPECT_EQ(
                d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, c.desktop, 0, D3DRTYPE_TEXTURE, dxt),
                c.dxt1);
        }
        d3d->Release();
    }
}

TEST_F(AdapterTest, ProfileParsing) {
    struct Case {
        const char* text;
        bool ok;
        const char* error;  // the entry reported when not ok
        D3D9CapsProfile expected;
    };
    D3D9CapsProfile pow2Stages2;
    pow2Stages2.pow2Textures = true;
    pow2Stages2.textureStages = 2;
    D3D9CapsProfile numbers;
    numbers.vertexShaderConsts = 96;
    numbers.maxTextureSize = 512;
    D3D9CapsProfile nodxt;
    nodxt.noCompression = true;
    D3D9CapsProfile all;
    all.noCompression = all.pow2Textures = all.squareTextures = all.noMipmaps =
        all.noVertexShaders = all.desktop16 = all.noClipControl = true;
    all.textureStages = 4;
    all.vertexShaderConsts = 256;
    all.maxTextureSize = 8192;
    const Case cases[] = {
        {"", true, "", {}},
        {"nodxt", true, "", nodxt},
        {" pow2 , stages = 2 ", true, "", pow2Stages2},
        {",,nodxt,", true, "", nodxt},
        {"vsconst=96,maxtex=512", true, "", numbers},
        {"nodxt,pow2,square,nomip,novs,desktop16,noclipcontrol,stages=4,vsconst=256,maxtex=8192",
         true, "", all},
        {"stages=0", false, "stages=0", {}},
        {"stages=5", false, "stages=5", {}},
        {"stages=2x", false, "stages=2x", {}},
        {"stages", false, "stages", {}},
        {"vsconst=257", false, "vsconst=257", {}},
        {"maxtex=", false, "maxtex=", {}},
        {"maxtex=99999999999", false, "maxtex=99999999999", {}},
        {"maxtex=-1", false, "maxtex=-1", {}},
        {"nodxt,bogus", false, "bogus", {}},
        {"NODXT", false, "NODXT", {}},
        {"nodxt=1", false, "nodxt=1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        D3D9CapsProfile out;
        out.textureStages = 3;  // marks "unchanged"
        std::string error;
        ASSERT_EQ(d3d9ParseCapsProfile(c.text, &out, &error), c.ok);
        if (c.ok) {
            EXPECT_EQ(out, c.expected);
        } else {
            EXPECT_EQ(out.textureStages, 3u);
            EXPECT_EQ(error, c.error);
        }
    }
}

std::mutex g_reportMutex;
std::vector<std::u16string> g_reports;

void captureReport(int32_t, const char16_t* text) {
    std::lock_guard<std::mutex> lock(g_reportMutex);
    g_reports.emplace_back(text);
}

// Without a hook the profile comes from ORV_D3D9_CAPS; a bad variable gives no
// profile and a report; the hook wins over the variable.
TEST_F(AdapterTest, ProfileFromEnvironment) {
    setenv("ORV_D3D9_CAPS", "pow2,stages=1", 1);
    IDirect3D9* d3d = createDefault();
    ASSERT_NE(d3d, nullptr);
    D3DCAPS9 k = caps(d3d);
    EXPECT_EQ(k.TextureCaps, D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_POW2);
    EXPECT_EQ(k.MaxSimultaneousTextures, 1u);
    d3d->Release();

    D3D9CapsProfile hook;
    hook.textureStages = 2;
    d3d = createDefault(&hook);
    ASSERT_NE(d3d, nullptr);
    k = caps(d3d);
    EXPECT_EQ(k.TextureCaps, D3DPTEXTURECAPS_MIPMAP);
    EXPECT_EQ(k.MaxSimultaneousTextures, 2u);
    d3d->Release();

    g_reports.clear();
    win32SetReportHook(&captureReport);
    setenv("ORV_D3D9_CAPS", "pow2,stages=9", 1);
    d3d = createDefault();
    win32SetReportHook(nullptr);
    ASSERT_NE(d3d, nullptr);
    k = caps(d3d);
    EXPECT_EQ(k.TextureCaps, D3DPTEXTURECAPS_MIPMAP);
    EXPECT_EQ(k.MaxSimultaneousTextures, 4u);
    d3d->Release();
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_NE(g_reports[0].find(u"ORV_D3D9_CAPS"), std::u16string::npos);
    EXPECT_NE(g_reports[0].find(u"stages=9"), std::u16string::npos);
}

// A profile set after creation does not change an existing object.
TEST_F(AdapterTest, ProfileIsTakenAtCreation) {
    IDirect3D9* d3d = createDefault();
    ASSERT_NE(d3d, nullptr);
    D3D9CapsProfile profile;
    profile.pow2Textures = true;
    d3d9SetCapsProfile(&profile);
    EXPECT_EQ(caps(d3d).TextureCaps, D3DPTEXTURECAPS_MIPMAP);
    d3d->Release();
}

TEST_F(AdapterTest, DriverNameAndVersion) {
    struct Case {
        const char* version;
        const char* vendor;
        const char* name;
        uint16_t parts[4];
    };
    const Case cases[] = {
        {"4.5 (Core Profile) Mesa 22.3.6", "Mesa", "Mesa", {22, 3, 6, 0}},
        {"4.5 (Core Profile) Mesa 22.3.6-1+deb12u1", "Mesa", "Mesa", {22, 3, 6, 0}},
        {"4.6.0 NVIDIA 535.54.03", "NVIDIA Corporation", "NVIDIA", {535, 54, 3, 0}},
        {"4.6.13399 Compatibility Profile Context 15.200.1062.1004",
         "ATI Technologies Inc.",
         "Compatibility Profile Context",
         {15, 200, 1062, 1004}},
        {"4.1 Driver 70000.1.2.3.4", "X", "Driver", {0xFFFF, 1, 2, 3}},
        {"3.3", "Some Vendor", "Some Vendor", {3, 3, 0, 0}},
        {"4.6 (Compatibility Profile)", "V", "V", {4, 6, 0, 0}},
        {"", "V", "V", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        D3D9GlInfo gl = mesaGl();
        gl.version = c.version;
        gl.vendor = c.vendor;
        IDirect3D9* d3d = create(gl, {display("Offscreen", 1024, 768)});
        ASSERT_NE(d3d, nullptr);
        D3DADAPTER_IDENTIFIER9 id{};
        ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
        EXPECT_STREQ(id.Driver, c.name);
        const uint32_t high = static_cast<uint32_t>(id.DriverVersion.u.HighPart);
        const uint32_t low = id.DriverVersion.u.LowPart;
        EXPECT_EQ(high >> 16, c.parts[0]);
        EXPECT_EQ(high & 0xFFFFu, c.parts[1]);
        EXPECT_EQ(low >> 16, c.parts[2]);
        EXPECT_EQ(low & 0xFFFFu, c.parts[3]);
        d3d->Release();
    }
}

std::string guidText(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// The identifier: description, device name (cut to fit), and a GUID that is a
// fixed function of renderer and display index, so that a saved adapter is found
// again in the next run.
TEST_F(AdapterTest, Identifier) {
    std::string longName(40, 'n');
    D3D9GlInfo gl = mesaGl();
    IDirect3D9* d3d = create(gl, {display("First", 1024, 768), display(longName, 1024, 768)});
    ASSERT_NE(d3d, nullptr);
    D3DADAPTER_IDENTIFIER9 first{}, second{}, whql{};
    ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &first), D3D_OK);
    ASSERT_EQ(d3d->GetAdapterIdentifier(1, 0, &second), D3D_OK);
    ASSERT_EQ(d3d->GetAdapterIdentifier(0, D3DENUM_WHQL_LEVEL, &whql), D3D_OK);
    EXPECT_STREQ(first.Description, "llvmpipe (LLVM 15.0.6, 256 bits)");
    EXPECT_STREQ(second.Description, first.Description);
    EXPECT_STREQ(first.DeviceName, "First");
    EXPECT_EQ(std::string(second.DeviceName), longName.substr(0, 31));
    EXPECT_EQ(guidText(whql.DeviceIdentifier), guidText(first.DeviceIdentifier));

    // Fixed values: nothing of the run (time, addresses, randomness) enters them.
    EXPECT_EQ(guidText(first.DeviceIdentifier), "9815e926-6da1-8cac-a26e-301541af76b1");
    EXPECT_EQ(guidText(second.DeviceIdentifier), "f295d78f-bdd3-80ea-b44b-dc1cdfe2ff60");
    EXPECT_NE(first.DeviceIdentifier, second.DeviceIdentifier);
    for (const GUID* g : {&first.DeviceIdentifier, &second.DeviceIdentifier}) {
        EXPECT_EQ(g->Data3 >> 12, 8u);          // version 8
        EXPECT_EQ(g->Data4[0] & 0xC0u, 0x80u);  // RFC variant
    }
    d3d->Release();

    // The same renderer and display give the same GUID in another object; another
    // renderer gives another GUID.
    d3d = create(gl, {display("Renamed", 640, 480)});
    ASSERT_NE(d3d, nullptr);
    D3DADAPTER_IDENTIFIER9 again{};
    ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &again), D3D_OK);
    EXPECT_EQ(again.DeviceIdentifier, first.DeviceIdentifier);
    d3d->Release();

    gl.renderer = "Another GPU";
    d3d = create(gl, {display("First", 1024, 768)});
    ASSERT_NE(d3d, nullptr);
    D3DADAPTER_IDENTIFIER9 other{};
    ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &other), D3D_OK);
    EXPECT_NE(other.DeviceIdentifier, first.DeviceIdentifier);
    d3d->Release();

    // A description longer than the field is cut and terminated.
    gl.renderer = std::string(600, 'r');
    d3d = create(gl, {display("First", 1024, 768)});
    ASSERT_NE(d3d, nullptr);
    D3DADAPTER_IDENTIFIER9 cut{};
    std::memset(&cut, 0x7F, sizeof(cut));
    ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &cut), D3D_OK);
    EXPECT_EQ(std::string(cut.Description), std::string(511, 'r'));
    d3d->Release();
}

// Modes come sorted and without repeats, include the desktop, and are offered in
// each display format and no other.
TEST_F(AdapterTest, Modes) {
    D3D9DisplayInfo d;
    d.name = "Monitor";
    d.desktop = {1280, 720, 60, D3DFMT_A8R8G8B8};  // not a display format: read as X8R8G8B8
    d.modes = {{1920, 1080, 60}, {640, 480, 60}, {1920, 1080, 60},
               {800, 600, 75},   {800, 600, 60}, {0, 0, 0}};
    IDirect3D9* d3d = create(mesaGl(), {d});
    ASSERT_NE(d3d, nullptr);

    D3DDISPLAYMODE desktop{};
    ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &desktop), D3D_OK);
    EXPECT_EQ(desktop.Width, 1280u);
    EXPECT_EQ(desktop.Height, 720u);
    EXPECT_EQ(desktop.RefreshRate, 60u);
    EXPECT_EQ(desktop.Format, D3DFMT_X8R8G8B8);

    const D3D9ModeSize expected[] = {
        {640, 480, 60}, {800, 600, 60}, {800, 600, 75}, {1280, 720, 60}, {1920, 1080, 60}};
    for (D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5}) {
        SCOPED_TRACE(format);
        ASSERT_EQ(d3d->GetAdapterModeCount(0, format), 5u);
        for (UINT i = 0; i < 5; ++i) {
            D3DDISPLAYMODE mode{};
            ASSERT_EQ(d3d->EnumAdapterModes(0, format, i, &mode), D3D_OK);
            EXPECT_EQ(mode.Width, expected[i].width);
            EXPECT_EQ(mode.Height, expected[i].height);
            EXPECT_EQ(mode.RefreshRate, expected[i].refreshRate);
            EXPECT_EQ(mode.Format, format);
        }
        D3DDISPLAYMODE mode{};
        EXPECT_EQ(d3d->EnumAdapterModes(0, format, 5, &mode), D3DERR_INVALIDCALL);
        EXPECT_EQ(d3d->EnumAdapterModes(0, format, 0, nullptr), D3DERR_INVALIDCALL);
    }
    for (D3DFORMAT format :
         {D3DFMT_A8R8G8B8, D3DFMT_A2R10G10B10, D3DFMT_R8G8B8, D3DFMT_DXT1, D3DFMT_UNKNOWN}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(d3d->GetAdapterModeCount(0, format), 0u);
        D3DDISPLAYMODE mode{};
        EXPECT_EQ(d3d->EnumAdapterModes(0, format, 0, &mode), D3DERR_NOTAVAILABLE);
    }
    EXPECT_EQ(d3d->GetAdapterModeCount(1, D3DFMT_X8R8G8B8), 0u);
    D3DDISPLAYMODE mode{};
    EXPECT_EQ(d3d->EnumAdapterModes(1, D3DFMT_X8R8G8B8, 0, &mode), D3DERR_INVALIDCALL);
    EXPECT_EQ(d3d->GetAdapterDisplayMode(1, &mode), D3DERR_INVALIDCALL);
    EXPECT_EQ(d3d->GetAdapterDisplayMode(0, nullptr), D3DERR_INVALIDCALL);
    d3d->Release();
}

TEST_F(AdapterTest, CheckDeviceType) {
    struct Case {
        UINT adapter;
        D3DDEVTYPE type;
        D3DFORMAT display;
        D3DFORMAT backBuffer;
        BOOL windowed;
        HRESULT expected;
    };
    const Case cases[] = {
        {0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE, D3D_OK},
        {0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, TRUE, D3D_OK},
        {0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_UNKNOWN, TRUE, D3D_OK},
        {0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_UNKNOWN, FALSE, D3DERR_NOTAVAILABLE},
        {0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, FALSE, D3D_OK},
        {0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, FALSE, D3DERR_NOTAVAILABLE},
        {0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, D3DFMT_R5G6B5, TRUE, D3DERR_NOTAVAILABLE},
        {0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, D3DFMT_R5G6B5, FALSE, D3D_OK},
        {0, D3DDEVTYPE_HAL, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, FALSE, D3D_OK},
        {0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, D3DFMT_X8R8G8B8, FALSE, D3DERR_NOTAVAILABLE},
        {0, D3DDEVTYPE_HAL, D3DFMT_A2R10G10B10, D3DFMT_A2R10G10B10, FALSE, D3DERR_NOTAVAILABLE},
        {0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, FALSE, D3DERR_NOTAVAILABLE},
        {0, D3DDEVTYPE_HAL, D3DFMT_R8G8B8, D3DFMT_R8G8B8, FALSE, D3DERR_NOTAVAILABLE},
        {0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, FALSE, D3DERR_NOTAVAILABLE},
        {0, D3DDEVTYPE_SW, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE, D3DERR_NOTAVAILABLE},
        {1, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE, D3DERR_INVALIDCALL},
    };
    IDirect3D9* d3d = createDefault();
    ASSERT_NE(d3d, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.display << "/" << c.backBuffer << " windowed " << c.windowed);
        EXPECT_EQ(d3d->CheckDeviceType(c.adapter, c.type, c.display, c.backBuffer, c.windowed),
                  c.expected);
    }
    d3d->Release();
}

// Format checks, with S3TC, without it, and with it but refused by the profile.
TEST_F(AdapterTest, CheckDeviceFormat) {
    const HRESULT ok = D3D_OK;
    const HRESULT na = D3DERR_NOTAVAILABLE;
    struct Case {
        DWORD usage;
        D3DRESOURCETYPE type;
        D3DFORMAT format;
        HRESULT withS3tc;
        HRESULT withoutS3tc;
    };
    const Case cases[] = {
        {0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, ok, ok},
        {0, D3DRTYPE_TEXTURE, D3DFMT_X8R8G8B8, ok, ok},
        {0, D3DRTYPE_TEXTURE, D3DFMT_A8B8G8R8, ok, ok},
        {0, D3DRTYPE_TEXTURE, D3DFMT_X8B8G8R8, ok, ok},
        {0, D3DRTYPE_TEXTURE, D3DFMT_R5G6B5, ok, ok},
        {0, D3DRTYPE_TEXTURE, D3DFMT_X1R5G5B5, ok, ok},
        {0, D3DRTYPE_TEXTURE, D3DFMT_A1R5G5B5, ok, ok},
        {0, D3DRTYPE_TEXTURE, D3DFMT_X4R4G4B4, ok, ok},
        {0, D3DRTYPE_TEXTURE, D3DFMT_A4R4G4B4, ok, ok},
        {0, D3DRTYPE_TEXTURE, D3DFMT_R8G8B8, na, na},
        {0, D3DRTYPE_TEXTURE, D3DFMT_A2R10G10B10, na, na},
        {0, D3DRTYPE_TEXTURE, D3DFMT_L8, na, na},
        {0, D3DRTYPE_TEXTURE, D3DFMT_DXT1, ok, na},
        {0, D3DRTYPE_TEXTURE, D3DFMT_DXT3, ok, na},
        {D3DUSAGE_DYNAMIC, D3DRTYPE_TEXTURE, D3DFMT_DXT1, ok, na},
        {0, D3DRTYPE_TEXTURE, D3DFMT_DXT5, na, na},
        {0, D3DRTYPE_TEXTURE, D3DFMT_DXT2, na, na},
        {0, D3DRTYPE_TEXTURE, D3DFMT_D24S8, na, na},
        {D3DUSAGE_DYNAMIC, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, ok, ok},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, na, na},
        {D3DUSAGE_AUTOGENMIPMAP, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, na, na},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_D24S8, na, na},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24X8, ok, ok},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8, ok, ok},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D32, ok, ok},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D16, ok, ok},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24X4S4, na, na},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D15S1, na, na},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D32F_LOCKABLE, na, na},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_A8R8G8B8, na, na},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, D3DFMT_X8R8G8B8, ok, ok},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, D3DFMT_A8B8G8R8, na, na},
        {D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8, na, na},
        {0, D3DRTYPE_SURFACE, D3DFMT_A8R8G8B8, ok, ok},
        {0, D3DRTYPE_SURFACE, D3DFMT_D24S8, na, na},
        {0, D3DRTYPE_VERTEXBUFFER, D3DFMT_VERTEXDATA, ok, ok},
        {D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, D3DRTYPE_VERTEXBUFFER, D3DFMT_VERTEXDATA, ok, ok},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_VERTEXBUFFER, D3DFMT_VERTEXDATA, na, na},
        {0, D3DRTYPE_INDEXBUFFER, D3DFMT_INDEX16, ok, ok},
        {0, D3DRTYPE_INDEXBUFFER, D3DFMT_INDEX32, ok, ok},
        {0, D3DRTYPE_INDEXBUFFER, D3DFMT_VERTEXDATA, na, na},
        {0, D3DRTYPE_CUBETEXTURE, D3DFMT_A8R8G8B8, na, na},
        {0, D3DRTYPE_VOLUMETEXTURE, D3DFMT_A8R8G8B8, na, na},
    };
    struct Config {
        const char* name;
        bool s3tc;
        bool refuse;
    };
    for (const Config& config : {Config{"s3tc", true, false}, Config{"no s3tc", false, false},
                                 Config{"s3tc refused", true, true}}) {
        SCOPED_TRACE(config.name);
        D3D9CapsProfile profile;
        profile.noCompression = config.refuse;
        IDirect3D9* d3d = create(mesaGl(8192, config.s3tc), {display("A", 1024, 768)}, &profile);
        ASSERT_NE(d3d, nullptr);
        const bool dxt = config.s3tc && !config.refuse;
        for (D3DFORMAT adapterFormat : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message()
                             << "adapter " << adapterFormat << " usage " << c.usage << " type "
                             << c.type << " format " << c.format);
                EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, adapterFormat, c.usage, c.type,
                                                 c.format),
                          dxt ? c.withS3tc : c.withoutS3tc);
            }
        }
        // Not a display format, not the HAL, not an adapter.
        EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, 0, D3DRTYPE_TEXTURE,
                                         D3DFMT_A8R8G8B8),
                  na);
        EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE,
                                         D3DFMT_A8R8G8B8),
                  na);
        EXPECT_EQ(d3d->CheckDeviceFormat(3, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE,
                                         D3DFMT_A8R8G8B8),
                  D3DERR_INVALIDCALL);
        d3d->Release();
    }
}

TEST_F(AdapterTest, DepthStencilMatchAndMultisampling) {
    struct Case {
        D3DFORMAT adapterFormat;
        D3DFORMAT renderTarget;
        D3DFORMAT depth;
        HRESULT expected;
    };
    const Case cases[] = {
        {D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D24X8, D3D_OK},
        {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_D16, D3D_OK},
        {D3DFMT_R5G6B5, D3DFMT_R5G6B5, D3DFMT_D24S8, D3D_OK},
        {D3DFMT_R5G6B5, D3DFMT_R5G6B5, D3DFMT_D32, D3D_OK},
        {D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D24X4S4, D3DERR_NOTAVAILABLE},
        {D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DERR_NOTAVAILABLE},
        {D3DFMT_X8R8G8B8, D3DFMT_DXT1, D3DFMT_D24S8, D3DERR_NOTAVAILABLE},
        {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D24S8, D3DERR_NOTAVAILABLE},
    };
    IDirect3D9* d3d = createDefault();
    ASSERT_NE(d3d, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.adapterFormat << "/" << c.renderTarget << "/" << c.depth);
        EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, c.adapterFormat, c.renderTarget,
                                              c.depth),
                  c.expected);
    }
    EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8,
                                          D3DFMT_D24S8),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d->CheckDepthStencilMatch(1, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8,
                                          D3DFMT_D24S8),
              D3DERR_INVALIDCALL);

    DWORD quality = 99;
    EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE,
                                              D3DMULTISAMPLE_NONE, &quality),
              D3D_OK);
    EXPECT_EQ(quality, 1u);
    for (D3DMULTISAMPLE_TYPE type : {D3DMULTISAMPLE_NONMASKABLE, D3DMULTISAMPLE_4_SAMPLES}) {
        quality = 99;
        EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, type,
                                                  &quality),
                  D3DERR_NOTAVAILABLE);
        EXPECT_EQ(quality, 0u);
    }
    d3d->Release();
}

TEST_F(AdapterTest, BadArgumentsAndCounting) {
    IDirect3D9* d3d = createDefault();
    ASSERT_NE(d3d, nullptr);
    D3DCAPS9 k{};
    EXPECT_EQ(d3d->GetDeviceCaps(1, D3DDEVTYPE_HAL, &k), D3DERR_INVALIDCALL);
    EXPECT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_REF, &k), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_SW, &k), D3DERR_INVALIDCALL);
    D3DADAPTER_IDENTIFIER9 id{};
    EXPECT_EQ(d3d->GetAdapterIdentifier(1, 0, &id), D3DERR_INVALIDCALL);
    EXPECT_EQ(d3d->GetAdapterIdentifier(0, 0, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(d3d->GetAdapterIdentifier(0, 1, &id), D3DERR_INVALIDCALL);

    // A window object without an SDL window cannot carry a device; the out
    // pointer is cleared.
    HWND__ window;
    D3DPRESENT_PARAMETERS pp{};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    IDirect3DDevice9* device = reinterpret_cast<IDirect3DDevice9*>(&window);
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, &window, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                &pp, &device),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(d3d->CreateDevice(1, D3DDEVTYPE_HAL, &window, 0, &pp, &device), D3DERR_INVALIDCALL);
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, &window, 0, nullptr, &device),
              D3DERR_INVALIDCALL);

    void* object = &window;
    EXPECT_EQ(d3d->QueryInterface(GUID{}, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);

    EXPECT_EQ(d3d->AddRef(), 2u);
    EXPECT_EQ(d3d->AddRef(), 3u);
    EXPECT_EQ(d3d->Release(), 2u);
    EXPECT_EQ(d3d->Release(), 1u);
    EXPECT_EQ(d3d->Release(), 0u);
}

TEST_F(AdapterTest, SdkVersionAndNoDisplays) {
    const D3D9GlInfo gl = mesaGl();
    const std::vector<D3D9DisplayInfo> none;
    d3d9SetGlInfoForTesting(&gl);
    d3d9SetDisplaysForTesting(&none);
    EXPECT_EQ(Direct3DCreate9(31), nullptr);
    EXPECT_EQ(Direct3DCreate9(33), nullptr);
    IDirect3D9* debug = Direct3DCreate9(D3D_SDK_VERSION | 0x80000000u);
    ASSERT_NE(debug, nullptr);
    debug->Release();

    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    EXPECT_EQ(d3d->GetAdapterCount(), 0u);
    D3DCAPS9 k{};
    EXPECT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &k), D3DERR_INVALIDCALL);
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE),
              D3DERR_INVALIDCALL);
    d3d->Release();
}

}  // namespace
