// Device creation on the layer: capability flags and texture formats per
// capability profile, the creation fallbacks and the report.
#include "tests/support/l3d_test.h"

namespace {

using l3dtest::ProxyD3D;
using l3dtest::Rig;

constexpr uint32_t kAll = L3D_CREATE_WINDOW | L3D_CREATE_COMPRESS | L3D_CREATE_MIPMAP;

TEST(DeviceCreate, WindowDeviceAndReport) {
    Rig rig;
    ASSERT_NE(rig.d3d(), nullptr);
    const std::string log = l3dtest::takeLog();
    const uint32_t flags = rig.device->GetFlags();
    EXPECT_TRUE(rig.device->IsWindowed());
    EXPECT_EQ(flags & (L3D_CAPS_WINDOW | L3D_CAPS_FULLSCREEN), L3D_CAPS_WINDOW);
    EXPECT_EQ(flags & L3D_CAPS_STENCIL, 0u);
    EXPECT_EQ(flags & L3D_CAPS_PSHADER, 0u);  // the layer has no pixel shaders
    EXPECT_NE(flags & L3D_CAPS_MIPMAP, 0u);
    EXPECT_NE(flags & L3D_CAPS_VSHADER, 0u);
    EXPECT_EQ(rig.device->GetDisplayBits(), 32u);
    const D3DPRESENT_PARAMETERS& pp = rig.device->GetPresentation(true);
    EXPECT_EQ(pp.BackBufferWidth, 64u);
    EXPECT_EQ(pp.BackBufferHeight, 48u);
    EXPECT_EQ(pp.AutoDepthStencilFormat, D3DFMT_D24X8);
    EXPECT_EQ(pp.PresentationInterval, D3DPRESENT_INTERVAL_IMMEDIATE);
    D3DDEVICE_CREATION_PARAMETERS cp{};
    ASSERT_EQ(rig.d3d()->GetCreationParameters(&cp), D3D_OK);
    EXPECT_EQ(cp.BehaviorFlags, DWORD(D3DCREATE_MIXED_VERTEXPROCESSING | D3DCREATE_MULTITHREADED));

    for (const char* line :
         {"[L3DDevice::Create] Using a D3D Adapter is ", "\tCan't use in fullscreen mode.\r\n",
          "\tWindow:\r\n\t\tBackbuffer: 64x48x32(X8R8G8B8)\r\n\t\tDepth: D24X8\r\n",
          "\tStencil: disable\r\n", "\tVertex Shader: enable\r\n", "\tVertex Shader Const: 256\r\n",
          "\tVertex Shader Matrix: 256\r\n", "\tPixel Shader: disable\r\n",
          "\tTexture mipmap: enable\r\n",
          "\tColor texture format: X8R8G8B8\r\n\tAlpha texture format: A8R8G8B8"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\nlog: " << log;
    }
}

// Flags and texture formats over the capability profiles and options.
TEST(DeviceCreate, ProfilesAndOptions) {
    struct Case {
        const char* what;
        D3D9CapsProfile profile;
        uint32_t options;
        uint32_t bits;
        D3DFORMAT colour, alpha;
        bool compress, mip, vs;
    };
    const Case cases[] = {
        {"16-bit desktop",
         {.desktop16 = true},
         kAll,
         16,
         D3DFMT_R5G6B5,
         D3DFMT_A4R4G4B4,
         true,
         true,
         true},
        {"no dxt",
         {.noCompression = true},
         kAll,
         32,
         D3DFMT_X8R8G8B8,
         D3DFMT_A8R8G8B8,
         false,
         true,
         true},
        {"dxt not asked",
         {},
         L3D_CREATE_WINDOW,
         32,
         D3DFMT_X8R8G8B8,
         D3DFMT_A8R8G8B8,
         false,
         false,
         true},
        {"no mipmaps",
         {.noMipmaps = true},
         kAll,
         32,
         D3DFMT_X8R8G8B8,
         D3DFMT_A8R8G8B8,
         true,
         false,
         true},
        {"no vertex shaders",
         {.noVertexShaders = true},
         kAll,
         32,
         D3DFMT_X8R8G8B8,
         D3DFMT_A8R8G8B8,
         true,
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(c.profile, c.options);
        ASSERT_NE(rig.d3d(), nullptr);
        const uint32_t flags = rig.device->GetFlags();
        EXPECT_EQ(rig.device->GetDisplayBits(), c.bits);
        EXPECT_EQ(rig.device->GetColourFormat(), c.colour);
        EXPECT_EQ(rig.device->GetAlphaFormat(), c.alpha);
        // DXT needs S3TC in the GL driver as well.
        IDirect3D9* d3d = l3dGetDirect3D();
        const bool s3tc = d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0,
                                                 D3DRTYPE_TEXTURE, D3DFMT_DXT1) == D3D_OK;
        EXPECT_EQ((flags & L3D_CAPS_COMPRESS) != 0, c.compress && s3tc);
        EXPECT_EQ((flags & L3D_CAPS_MIPMAP) != 0, c.mip);
        EXPECT_EQ((flags & L3D_CAPS_VSHADER) != 0, c.vs);

        // Buffers carry software processing exactly when shaders do not run in hardware.
        vosk::rcptr<L3DVBuffer> vb;
        rig.device->_CreateVBuffer(vb, 56 * 3);
        vosk::rcptr<L3DIBuffer> ib;
        rig.device->_CreateIBuffer(ib, 6);
        D3DVERTEXBUFFER_DESC vd{};
        ASSERT_EQ(vb->buffer->GetDesc(&vd), D3D_OK);
        D3DINDEXBUFFER_DESC id{};
        ASSERT_EQ(ib->buffer->GetDesc(&id), D3D_OK);
        const DWORD want =
            c.vs ? D3DUSAGE_WRITEONLY : D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING;
        EXPECT_EQ(vd.Usage, want);
        EXPECT_EQ(id.Usage, want);
        EXPECT_EQ(vd.FVF, kL3dVertexFvf);
        EXPECT_EQ(vd.Pool, D3DPOOL_MANAGED);
        EXPECT_EQ(id.Format, D3DFMT_INDEX16);
    }
}

// A refused mixed device is retried with software vertex processing once;
// the device then runs without hardware vertex shaders.
TEST(DeviceCreate, SoftwareRetryClearsVertexShaders) {
    Rig rig({}, kAll, [](ProxyD3D& p) {
        p.refuseDevice = [](DWORD b, BOOL) { return (b & D3DCREATE_MIXED_VERTEXPROCESSING) != 0; };
    });
    ASSERT_NE(rig.d3d(), nullptr);
    const std::vector<DWORD> want = {0x84, 0x24};
    EXPECT_EQ(rig.proxy->attempts, want);
    EXPECT_EQ(rig.device->GetFlags() & L3D_CAPS_VSHADER, 0u);
    EXPECT_NE(l3dtest::takeLog().find("\tVertex Shader: disable\r\n"), std::string::npos);
}

TEST(DeviceCreate, Failures) {
    {
        SCOPED_TRACE("no device in either mode");
        Rig rig(
            {}, kAll, [](ProxyD3D& p) { p.refuseDevice = [](DWORD, BOOL) { return true; }; },
            false);
        D3DDISPLAYMODE mode{};
        ASSERT_EQ(l3dGetDirect3D()->GetAdapterDisplayMode(0, &mode), D3D_OK);
        l3dtest::expectFatal(
            [&] { rig.device->Create(rig.window, 0, 32, mode.Width, mode.Height, kAll); },
            "[L3DDevice::Create] D3Dデバイスが作成できません");
        // Window first (option 0x1), both behaviours, then full screen, both behaviours.
        ASSERT_EQ(rig.proxy->attempts.size(), 4u);
        EXPECT_EQ(rig.proxy->attempts[0], 0x84u);
        EXPECT_EQ(rig.proxy->attempts[1], 0x24u);
        EXPECT_EQ(rig.proxy->attempts[2], 0x84u);
        EXPECT_EQ(rig.proxy->attempts[3], 0x24u);
    }
    {
        SCOPED_TRACE("desktop outside the table, no full screen");
        Rig rig(
            {}, kAll,
            [](ProxyD3D& p) {
                p.editDesktop = [](UINT, D3DDISPLAYMODE& m) {
                    m.Format = D3DFMT_A2R10G10B10;
                    return true;
                };
            },
            false);
        l3dtest::expectFatal([&] { rig.device->Create(rig.window, 0, 0, 0, 0, kAll); },
                             "[L3DDevice::Create] D3D機能が利用できませんでした(");
    }
    {
        SCOPED_TRACE("adapter number and second creation");
        Rig rig;
        l3dtest::expectFatal([&] { rig.device->Create(rig.window, 0, 0, 0, 0, kAll); },
                             "[L3DDevice::Create] すでに作成されている");
        L3DDevice other;
        l3dtest::expectFatal([&] { other.Create(rig.window, 1, 0, 0, 0, kAll); },
                             "[L3DDevice::Create] 指定されたアダプタ番号(1)は存在しない");
    }
}

// Full screen at the desktop's size: found for 32 bits, with depth, and the
// display bits are the larger of both modes.
TEST(DeviceCreate, FullScreenRecord) {
    Rig rig({.desktop16 = true}, kAll, nullptr, false);
    D3DDISPLAYMODE mode{};
    ASSERT_EQ(l3dGetDirect3D()->GetAdapterDisplayMode(0, &mode), D3D_OK);
    rig.device->Create(rig.window, 0, 32, mode.Width, mode.Height, kAll);
    ASSERT_NE(rig.d3d(), nullptr);
    EXPECT_TRUE(rig.device->IsWindowed());
    EXPECT_EQ(rig.device->GetFlags() & 3u, 3u);
    const D3DPRESENT_PARAMETERS& full = rig.device->GetPresentation(false);
    EXPECT_EQ(full.BackBufferFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(full.AutoDepthStencilFormat, D3DFMT_D24X8);
    EXPECT_EQ(full.Windowed, FALSE);
    EXPECT_EQ(full.PresentationInterval, D3DPRESENT_INTERVAL_DEFAULT);
    EXPECT_EQ(rig.device->GetDisplayBits(), 32u);
    // The formats follow the display bits (32), not the 16-bit desktop.
    EXPECT_EQ(rig.device->GetColourFormat(), D3DFMT_X8R8G8B8);
}

}  // namespace
