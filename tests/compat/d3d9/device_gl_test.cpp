// The device over GL: creation and its parameters, clears and viewports,
// capture, scenes, threads, references, injected loss and reset.
#include "tests/support/d3d9_test_device.h"

#include <thread>

using namespace d3d9test;

namespace {

struct DeviceTest : ::testing::Test {
    void SetUp() override {
        clearReports();
        ASSERT_NE(env.d3d, nullptr);
        ASSERT_NE(env.window, nullptr);
    }
    void TearDown() override {
        if (device) {
            EXPECT_EQ(device->Release(), 0u);
        }
    }
    void make(const DeviceOptions& options = {}) {
        HRESULT hr = E_FAIL;
        device = env.create(options, &hr);
        ASSERT_EQ(hr, D3D_OK);
        ASSERT_NE(device, nullptr);
    }
    Environment env;
    IDirect3DDevice9* device = nullptr;
};

// A clip-space quad over the whole viewport at depth z.
void fullQuad(IDirect3DDevice9* device, D3DCOLOR colour, float z = 0.5f) {
    struct V {
        float x, y, z;
        D3DCOLOR c;
    };
    const V quad[4] = {
        {-1, 1, z, colour}, {1, 1, z, colour}, {-1, -1, z, colour}, {1, -1, z, colour}};
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    device->EndScene();
}

TEST_F(DeviceTest, CreationFillsInAndReportsItsParameters) {
    D3DPRESENT_PARAMETERS pp = windowedParameters({});
    pp.BackBufferWidth = pp.BackBufferHeight = 0;
    pp.BackBufferFormat = D3DFMT_UNKNOWN;
    pp.BackBufferCount = 0;
    const DWORD behavior = D3DCREATE_MIXED_VERTEXPROCESSING | D3DCREATE_MULTITHREADED;
    ASSERT_EQ(env.d3d->CreateDevice(0, D3DDEVTYPE_HAL, env.window, behavior, &pp, &device), D3D_OK);
    // The window's client size, the desktop format and one back buffer.
    EXPECT_EQ(pp.BackBufferWidth, 64u);
    EXPECT_EQ(pp.BackBufferHeight, 48u);
    EXPECT_EQ(pp.BackBufferFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(pp.BackBufferCount, 1u);
    EXPECT_EQ(pp.hDeviceWindow, env.window);

    D3DDEVICE_CREATION_PARAMETERS cp{};
    ASSERT_EQ(device->GetCreationParameters(&cp), D3D_OK);
    EXPECT_EQ(cp.AdapterOrdinal, 0u);
    EXPECT_EQ(cp.DeviceType, D3DDEVTYPE_HAL);
    EXPECT_EQ(cp.hFocusWindow, env.window);
    EXPECT_EQ(cp.BehaviorFlags, behavior);
    EXPECT_EQ(device->GetAvailableTextureMem(), 256u * 1024u * 1024u);
    EXPECT_EQ(device->EvictManagedResources(), D3D_OK);

    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* target = nullptr;
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    ASSERT_EQ(device->GetRenderTarget(0, &target), D3D_OK);
    ASSERT_EQ(device->GetDepthStencilSurface(&depth), D3D_OK);
    EXPECT_EQ(back, target);
    D3DSURFACE_DESC desc{};
    back->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 64u);
    EXPECT_EQ(desc.Height, 48u);
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(desc.Usage, D3DUSAGE_RENDERTARGET);
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
    depth->GetDesc(&desc);
    EXPECT_EQ(desc.Format, D3DFMT_D24S8);
    EXPECT_EQ(desc.Usage, D3DUSAGE_DEPTHSTENCIL);
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(depth->LockRect(&locked, nullptr, 0), D3DERR_INVALIDCALL);
    IDirect3DSurface9* none = nullptr;
    EXPECT_EQ(device->GetRenderTarget(1, &none), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->GetBackBuffer(0, 1, D3DBACKBUFFER_TYPE_MONO, &none), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->GetBackBuffer(1, 0, D3DBACKBUFFER_TYPE_MONO, &none), D3DERR_INVALIDCALL);
    back->Release();
    target->Release();
    depth->Release();

    IDirect3D9* d3d = nullptr;
    ASSERT_EQ(device->GetDirect3D(&d3d), D3D_OK);
    EXPECT_EQ(d3d, env.d3d);
    d3d->Release();
    D3DDISPLAYMODE mode{}, desktop{};
    ASSERT_EQ(device->GetDisplayMode(0, &mode), D3D_OK);
    env.d3d->GetAdapterDisplayMode(0, &desktop);
    EXPECT_EQ(mode.Width, desktop.Width);
    EXPECT_EQ(mode.Format, desktop.Format);
    // Direct3D's defaults, with depth on because there is a depth buffer.
    DWORD value = 0;
    device->GetRenderState(D3DRS_ZENABLE, &value);
    EXPECT_EQ(value, static_cast<DWORD>(D3DZB_TRUE));
    device->GetRenderState(D3DRS_CULLMODE, &value);
    EXPECT_EQ(value, static_cast<DWORD>(D3DCULL_CCW));
}

TEST_F(DeviceTest, WithoutDepthThereIsNoDepthSurface) {
    DeviceOptions o;
    o.depth = FALSE;
    make(o);
    IDirect3DSurface9* depth = reinterpret_cast<IDirect3DSurface9*>(1);
    EXPECT_EQ(device->GetDepthStencilSurface(&depth), D3DERR_NOTFOUND);
    EXPECT_EQ(depth, nullptr);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    DWORD value = 1;
    device->GetRenderState(D3DRS_ZENABLE, &value);
    EXPECT_EQ(value, static_cast<DWORD>(D3DZB_FALSE));
}

TEST_F(DeviceTest, RefusedCreations) {
    struct Case {
        const char* name;
        DWORD behavior;
        void (*change)(D3DPRESENT_PARAMETERS&);
        HRESULT expected;
    };
    const auto none = [](D3DPRESENT_PARAMETERS&) {};
    const DWORD hw = D3DCREATE_HARDWARE_VERTEXPROCESSING;
    const Case cases[] = {
        {"no vertex processing", 0, none, D3DERR_INVALIDCALL},
        {"two vertex processings", hw | D3DCREATE_SOFTWARE_VERTEXPROCESSING, none,
         D3DERR_INVALIDCALL},
        {"pure software device", D3DCREATE_PUREDEVICE | D3DCREATE_SOFTWARE_VERTEXPROCESSING, none,
         D3DERR_INVALIDCALL},
        {"multisampling", hw,
         [](D3DPRESENT_PARAMETERS& p) { p.MultiSampleType = D3DMULTISAMPLE_4_SAMPLES; },
         D3DERR_INVALIDCALL},
        {"two back buffers", hw, [](D3DPRESENT_PARAMETERS& p) { p.BackBufferCount = 2; },
         D3DERR_INVALIDCALL},
        {"no swap effect", hw,
         [](D3DPRESENT_PARAMETERS& p) { p.SwapEffect = static_cast<D3DSWAPEFFECT>(0); },
         D3DERR_INVALIDCALL},
        {"interval two", hw,
         [](D3DPRESENT_PARAMETERS& p) { p.PresentationInterval = D3DPRESENT_INTERVAL_TWO; },
         D3DERR_INVALIDCALL},
        {"15-bit depth", hw,
         [](D3DPRESENT_PARAMETERS& p) { p.AutoDepthStencilFormat = D3DFMT_D15S1; },
         D3DERR_INVALIDCALL},
        {"windowed refresh rate", hw,
         [](D3DPRESENT_PARAMETERS& p) { p.FullScreen_RefreshRateInHz = 60; }, D3DERR_INVALIDCALL},
        {"16-bit window on a 32-bit desktop", hw,
         [](D3DPRESENT_PARAMETERS& p) { p.BackBufferFormat = D3DFMT_R5G6B5; }, D3DERR_INVALIDCALL},
        {"full screen without such a mode", hw,
         [](D3DPRESENT_PARAMETERS& p) {
             p.Windowed = FALSE;
             p.BackBufferWidth = 123;
             p.BackBufferHeight = 45;
         },
         D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases) {
        D3DPRESENT_PARAMETERS pp = windowedParameters({});
        c.change(pp);
        IDirect3DDevice9* d = reinterpret_cast<IDirect3DDevice9*>(1);
        EXPECT_EQ(env.d3d->CreateDevice(0, D3DDEVTYPE_HAL, env.window, c.behavior, &pp, &d),
                  c.expected)
            << c.name;
        EXPECT_EQ(d, nullptr) << c.name;
    }
    D3DPRESENT_PARAMETERS pp = windowedParameters({});
    IDirect3DDevice9* d = nullptr;
    EXPECT_EQ(env.d3d->CreateDevice(0, D3DDEVTYPE_REF, env.window, hw, &pp, &d),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(env.d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, hw, &pp, &d), D3DERR_INVALIDCALL);
}

TEST_F(DeviceTest, VertexProcessingModes) {
    // Without hardware vertex shaders only a software device can be made, as a
    // caller that retries in software expects.
    D3D9CapsProfile profile;
    profile.noVertexShaders = true;
    d3d9SetCapsProfile(&profile);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    d3d9SetCapsProfile(nullptr);
    ASSERT_NE(d3d, nullptr);
    struct Case {
        DWORD behavior;
        HRESULT expected;
        BOOL software;
    };
    const Case cases[] = {
        {D3DCREATE_MIXED_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, D3DERR_NOTAVAILABLE, FALSE},
        {D3DCREATE_HARDWARE_VERTEXPROCESSING, D3DERR_NOTAVAILABLE, FALSE},
        {D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, D3D_OK, TRUE},
    };
    for (const Case& c : cases) {
        D3DPRESENT_PARAMETERS pp = windowedParameters({});
        IDirect3DDevice9* d = nullptr;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, env.window, c.behavior, &pp, &d), c.expected)
            << c.behavior;
        if (!d) continue;
        EXPECT_EQ(d->GetSoftwareVertexProcessing(), c.software);
        EXPECT_EQ(d->SetSoftwareVertexProcessing(FALSE), D3DERR_INVALIDCALL);
        EXPECT_EQ(d->SetSoftwareVertexProcessing(TRUE), D3D_OK);
        D3DCAPS9 caps{};
        d->GetDeviceCaps(&caps);
        EXPECT_EQ(caps.VertexShaderVersion, 0u);
        d->Release();
    }
    d3d->Release();

    // A mixed device switches both ways; a hardware device stays in hardware.
    // Hardware vertex processing is the vertex shaders: fixed-function transform
    // and lighting is not claimed.
    DeviceOptions o;
    o.behavior = D3DCREATE_MIXED_VERTEXPROCESSING;
    make(o);
    D3DCAPS9 caps{};
    ASSERT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
    EXPECT_EQ(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT, 0u);
    EXPECT_EQ(caps.VertexShaderVersion, D3DVS_VERSION(1u, 1u));
    EXPECT_EQ(device->GetSoftwareVertexProcessing(), FALSE);
    EXPECT_EQ(device->SetSoftwareVertexProcessing(TRUE), D3D_OK);
    EXPECT_EQ(device->GetSoftwareVertexProcessing(), TRUE);
    EXPECT_EQ(device->SetSoftwareVertexProcessing(FALSE), D3D_OK);
    EXPECT_EQ(device->GetSoftwareVertexProcessing(), FALSE);
}

TEST_F(DeviceTest, FullScreenFromTheModeListAndBack) {
    D3DDISPLAYMODE desktop{};
    env.d3d->GetAdapterDisplayMode(0, &desktop);
    D3DPRESENT_PARAMETERS pp = windowedParameters({});
    pp.Windowed = FALSE;
    pp.BackBufferWidth = desktop.Width;
    pp.BackBufferHeight = desktop.Height;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
    ASSERT_EQ(env.d3d->CreateDevice(0, D3DDEVTYPE_HAL, env.window,
                                    D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3D_OK);
    D3DDISPLAYMODE mode{};
    ASSERT_EQ(device->GetDisplayMode(0, &mode), D3D_OK);
    EXPECT_EQ(mode.Width, desktop.Width);
    EXPECT_EQ(mode.Height, desktop.Height);
    EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00u, 1.0f, 0), D3D_OK);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(capture(device).at(desktop.Width - 1, desktop.Height - 1), 0xFF00FF00u);

    D3DPRESENT_PARAMETERS window = windowedParameters({});
    ASSERT_EQ(device->Reset(&window), D3D_OK);
    IDirect3DSurface9* back = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    D3DSURFACE_DESC desc{};
    back->GetDesc(&desc);
    back->Release();
    EXPECT_EQ(desc.Width, 64u);
    EXPECT_EQ(desc.Height, 48u);
}

// Clears fill the viewport even when the last draw left colour and depth
// writes off; the column outside both half viewports keeps its colour.
TEST_F(DeviceTest, ClearFillsTheViewportWhateverTheWriteMasks) {
    DeviceOptions o;
    o.width = 63;
    make(o);
    plainStates(device);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FFu, 1.0f, 0),
              D3D_OK);
    // A draw that applies the masks to GL.
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    fullQuad(device, 0xFFFFFFFFu);
    EXPECT_EQ(capture(device).at(5, 5), 0xFF0000FFu);

    const D3DVIEWPORT9 left{0, 0, 31, 48, 0.0f, 1.0f}, right{31, 0, 31, 48, 0.0f, 1.0f};
    ASSERT_EQ(device->SetViewport(&left), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFF0000u, 0.25f, 0),
              D3D_OK);
    ASSERT_EQ(device->SetViewport(&right), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00u, 1.0f, 0), D3D_OK);
    Image img = capture(device);
    struct Probe {
        UINT x, y;
        uint32_t colour;
    };
    const Probe probes[] = {{0, 0, 0xFFFF0000u},   {30, 47, 0xFFFF0000u}, {31, 0, 0xFF00FF00u},
                            {61, 47, 0xFF00FF00u}, {62, 0, 0xFF0000FFu},  {62, 47, 0xFF0000FFu}};
    for (const Probe& p : probes)
        EXPECT_EQ(hex(img.at(p.x, p.y)), hex(p.colour)) << p.x << "," << p.y;

    // The depth clear reached the left half: a quad at 0.5 passes only where the
    // depth is still 1.
    const D3DVIEWPORT9 all{0, 0, 63, 48, 0.0f, 1.0f};
    device->SetViewport(&all);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    fullQuad(device, 0xFFFFFFFFu);
    img = capture(device);
    EXPECT_EQ(hex(img.at(10, 10)), hex(0xFFFF0000u));
    EXPECT_EQ(hex(img.at(40, 10)), hex(0xFFFFFFFFu));
    EXPECT_EQ(hex(img.at(62, 10)), hex(0xFFFFFFFFu));
}

TEST_F(DeviceTest, ClearRectanglesAreCutToTheViewport) {
    make();
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    const D3DVIEWPORT9 vp{8, 8, 32, 24, 0.0f, 1.0f};
    device->SetViewport(&vp);
    const D3DRECT rects[] = {{0, 0, 12, 12}, {36, 28, 64, 48}, {20, 0, 22, 48}};
    ASSERT_EQ(device->Clear(3, rects, D3DCLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0), D3D_OK);
    const Image img = capture(device);
    struct Probe {
        UINT x, y;
        bool white;
    };
    const Probe probes[] = {{7, 7, false},  {8, 8, true},    {11, 11, true},  {12, 11, false},
                            {39, 31, true}, {40, 31, false}, {39, 32, false}, {20, 8, true},
                            {21, 31, true}, {20, 7, false},  {21, 32, false}, {30, 20, false}};
    for (const Probe& p : probes) {
        EXPECT_EQ(img.at(p.x, p.y), p.white ? 0xFFFFFFFFu : 0xFF000000u) << p.x << "," << p.y;
    }
    EXPECT_EQ(device->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->Clear(0, nullptr, 0, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->Clear(0, nullptr, 0x10, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0), D3D_OK);
}

// With the scissor test on, a clear reaches only the scissor rectangle (inside
// the viewport and the rectangles given); with it off the whole viewport.
TEST_F(DeviceTest, ClearIsCutToTheScissorRectangle) {
    DeviceOptions o;
    o.height = 64;
    make(o);
    plainStates(device);
    const RECT scissor{10, 12, 20, 15};
    ASSERT_EQ(device->SetScissorRect(&scissor), D3D_OK);
    struct Case {
        const char* name;
        DWORD flags;
        BOOL scissorTest;
        D3DVIEWPORT9 viewport;
        DWORD rectCount;
        D3DRECT rect;
        RECT expected;  // the pixels the clear reached
    };
    const D3DVIEWPORT9 all{0, 0, 64, 64, 0.0f, 1.0f};
    const Case cases[] = {
        {"colour", D3DCLEAR_TARGET, TRUE, all, 0, {}, {10, 12, 20, 15}},
        {"depth", D3DCLEAR_ZBUFFER, TRUE, all, 0, {}, {10, 12, 20, 15}},
        {"colour and depth",
         D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER,
         TRUE,
         all,
         0,
         {},
         {10, 12, 20, 15}},
        {"scissor test off", D3DCLEAR_TARGET, FALSE, all, 0, {}, {0, 0, 64, 64}},
        {"viewport inside",
         D3DCLEAR_TARGET,
         TRUE,
         {14, 0, 30, 13, 0.0f, 1.0f},
         0,
         {},
         {14, 12, 20, 13}},
        {"rectangle", D3DCLEAR_ZBUFFER, TRUE, all, 1, {0, 13, 12, 40}, {10, 13, 12, 15}},
        {"disjoint rectangle", D3DCLEAR_TARGET, TRUE, all, 1, {30, 30, 40, 40}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
        device->SetViewport(&all);
        ASSERT_EQ(
            device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0),
            D3D_OK);
        device->SetRenderState(D3DRS_SCISSORTESTENABLE, c.scissorTest);
        device->SetViewport(&c.viewport);
        ASSERT_EQ(device->Clear(c.rectCount, c.rectCount ? &c.rect : nullptr, c.flags, 0xFFFFFFFFu,
                                0.0f, 0),
                  D3D_OK);
        if (c.flags & D3DCLEAR_ZBUFFER) {
            // A quad at depth 0.5 over everything shows where the depth is still 1;
            // the cleared pixels keep the colour they had (white where also cleared).
            device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
            device->SetViewport(&all);
            device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
            device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
            fillRect(device, 0, 0, 64, 64, 0xFF0000FFu);
            device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        }
        const uint32_t reached = (c.flags & D3DCLEAR_TARGET) ? 0xFFFFFFu : 0x000000u;
        const uint32_t untouched = (c.flags & D3DCLEAR_ZBUFFER) ? 0x0000FFu : 0x000000u;
        const Image img = capture(device);
        uint32_t count = 0, wrong = 0;
        for (UINT y = 0; y < 64; ++y) {
            for (UINT x = 0; x < 64; ++x) {
                const bool inside = static_cast<LONG>(x) >= c.expected.left &&
                                    static_cast<LONG>(x) < c.expected.right &&
                                    static_cast<LONG>(y) >= c.expected.top &&
                                    static_cast<LONG>(y) < c.expected.bottom;
                if (inside) ++count;
                if (img.rgb(x, y) != (inside ? reached : untouched)) {
                    if (wrong++ < 4) ADD_FAILURE() << x << "," << y << ": " << hex(img.at(x, y));
                }
            }
        }
        EXPECT_EQ(wrong, 0u);
        if (c.scissorTest && c.rectCount == 0 && c.viewport.Width == 64) {
            EXPECT_EQ(count, 30u);
        }
    }
}

TEST_F(DeviceTest, StencilClearNeedsAStencilFormat) {
    DeviceOptions o;
    o.depthFormat = D3DFMT_D24X8;
    make(o);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0), D3DERR_INVALIDCALL);
}

TEST_F(DeviceTest, ViewportsPlaceAndLimitDraws) {
    make();
    plainStates(device);
    struct Case {
        D3DVIEWPORT9 vp;
        HRESULT expected;
    };
    const Case cases[] = {
        {{0, 0, 64, 48, 0.0f, 1.0f}, D3D_OK},
        {{10, 5, 20, 30, 0.0f, 1.0f}, D3D_OK},
        {{60, 0, 5, 48, 0.0f, 1.0f}, D3DERR_INVALIDCALL},
        {{0, 40, 64, 9, 0.0f, 1.0f}, D3DERR_INVALIDCALL},
        {{0, 0, 64, 48, -0.5f, 1.0f}, D3DERR_INVALIDCALL},
        {{0, 0, 64, 48, 0.0f, 1.5f}, D3DERR_INVALIDCALL},
        {{0xFFFFFFF0u, 0, 32, 48, 0.0f, 1.0f}, D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(device->SetViewport(&c.vp), c.expected)
            << c.vp.X << "," << c.vp.Y << "," << c.vp.Width;
    }
    D3DVIEWPORT9 now{};
    device->GetViewport(&now);
    EXPECT_EQ(now.X, 10u);
    EXPECT_EQ(now.Height, 30u);

    // A clip-space quad fills the viewport exactly, counted from the top left.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    fullQuad(device, 0xFFFFFFFFu);
    const Image img = capture(device);
    EXPECT_EQ(img.rgb(10, 5), 0xFFFFFFu);
    EXPECT_EQ(img.rgb(29, 34), 0xFFFFFFu);
    EXPECT_EQ(img.rgb(9, 5), 0u);
    EXPECT_EQ(img.rgb(10, 4), 0u);
    EXPECT_EQ(img.rgb(30, 34), 0u);
    EXPECT_EQ(img.rgb(29, 35), 0u);
}

TEST_F(DeviceTest, ScissorRectangleCutsDraws) {
    make();
    plainStates(device);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    const RECT scissor{4, 6, 20, 10};
    ASSERT_EQ(device->SetScissorRect(&scissor), D3D_OK);
    fullQuad(device, 0xFF0000FFu);  // scissor test still off
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    fullQuad(device, 0xFFFFFFFFu);
    const Image img = capture(device);
    EXPECT_EQ(img.rgb(4, 6), 0xFFFFFFu);
    EXPECT_EQ(img.rgb(19, 9), 0xFFFFFFu);
    EXPECT_EQ(img.rgb(3, 6), 0x0000FFu);
    EXPECT_EQ(img.rgb(4, 5), 0x0000FFu);
    EXPECT_EQ(img.rgb(20, 9), 0x0000FFu);
    EXPECT_EQ(img.rgb(19, 10), 0x0000FFu);
}

// Captured surfaces are top-down: the first row is the top of the screen.
TEST_F(DeviceTest, CaptureRowOrderAndFormats) {
    struct Case {
        D3DFORMAT format;
        bool desktop16;
        D3DCOLOR top, bottom;
        uint32_t expectTop, expectBottom;
    };
    const Case cases[] = {
        {D3DFMT_X8R8G8B8, false, 0x80FF0000u, 0x000000FFu, 0xFFFF0000u, 0xFF0000FFu},
        {D3DFMT_A8R8G8B8, false, 0x80FF0000u, 0x000000FFu, 0x80FF0000u, 0x000000FFu},
        {D3DFMT_R5G6B5, true, 0xFFFF0000u, 0xFF0000FFu, 0xFFFF0000u, 0xFF0000FFu},
    };
    for (const Case& c : cases) {
        IDirect3D9* d3d = env.d3d;
        D3D9CapsProfile profile;
        if (c.desktop16) {
            profile.desktop16 = true;
            d3d9SetCapsProfile(&profile);
            d3d = Direct3DCreate9(D3D_SDK_VERSION);
            d3d9SetCapsProfile(nullptr);
        }
        DeviceOptions o;
        o.format = c.format;
        D3DPRESENT_PARAMETERS pp = windowedParameters(o);
        IDirect3DDevice9* d = nullptr;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, env.window, o.behavior, &pp, &d), D3D_OK)
            << c.format;
        const D3DRECT top{0, 0, 64, 1}, bottom{0, 47, 64, 48};
        d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00u, 1.0f, 0);
        d->Clear(1, &top, D3DCLEAR_TARGET, c.top, 1.0f, 0);
        d->Clear(1, &bottom, D3DCLEAR_TARGET, c.bottom, 1.0f, 0);
        const Image img = capture(d);
        ASSERT_EQ(img.height, 48u);
        EXPECT_EQ(hex(img.at(7, 0)), hex(c.expectTop)) << c.format;
        EXPECT_EQ(hex(img.at(7, 47)), hex(c.expectBottom)) << c.format;
        EXPECT_EQ(img.rgb(7, 1), 0x00FF00u) << c.format;
        d->Release();
        if (d3d != env.d3d) d3d->Release();
    }
}

TEST_F(DeviceTest, RenderTargetDataChecksItsSurfaces) {
    make();
    IDirect3DSurface9* back = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    struct Case {
        UINT w, h;
        D3DFORMAT format;
        D3DPOOL pool;
        HRESULT expected;
    };
    const Case cases[] = {
        {64, 48, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, D3D_OK},
        {32, 48, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, D3DERR_INVALIDCALL},
        {64, 48, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, D3DERR_INVALIDCALL},
        {64, 48, D3DFMT_X8R8G8B8, D3DPOOL_SCRATCH, D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases) {
        IDirect3DSurface9* copy = nullptr;
        ASSERT_EQ(device->CreateOffscreenPlainSurface(c.w, c.h, c.format, c.pool, &copy, nullptr),
                  D3D_OK);
        EXPECT_EQ(device->GetRenderTargetData(back, copy), c.expected)
            << c.w << " " << c.format << " " << c.pool;
        // A plain surface is no render target.
        EXPECT_EQ(device->GetRenderTargetData(copy, copy), D3DERR_INVALIDCALL);
        copy->Release();
    }
    IDirect3DSurface9* copy = nullptr;
    EXPECT_EQ(device->CreateOffscreenPlainSurface(64, 48, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &copy,
                                                  nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CreateOffscreenPlainSurface(0, 48, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy,
                                                  nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CreateOffscreenPlainSurface(64, 48, D3DFMT_D24S8, D3DPOOL_SYSTEMMEM, &copy,
                                                  nullptr),
              D3DERR_INVALIDCALL);
    back->Release();
}

TEST_F(DeviceTest, LockableBackBuffer) {
    DeviceOptions o;
    o.flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    make(o);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030u, 1.0f, 0);
    IDirect3DSurface9* back = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    const RECT area{2, 1, 6, 3};
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(back->LockRect(&locked, &area, 0), D3D_OK);
    EXPECT_EQ(locked.Pitch, 16);
    uint32_t* rows = static_cast<uint32_t*>(locked.pBits);
    EXPECT_EQ(rows[0] & 0xFFFFFFu, 0x102030u);
    rows[0] = 0xFFFFFFFFu;           // (2, 1)
    rows[locked.Pitch / 4 + 3] = 0;  // (5, 2)
    EXPECT_EQ(back->LockRect(&locked, nullptr, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(back->UnlockRect(), D3D_OK);
    back->Release();
    const Image img = capture(device);
    EXPECT_EQ(img.rgb(2, 1), 0xFFFFFFu);
    EXPECT_EQ(img.rgb(5, 2), 0u);
    EXPECT_EQ(img.rgb(3, 1), 0x102030u);
    EXPECT_EQ(img.rgb(2, 0), 0x102030u);

    // Without the flag the back buffer cannot be locked.
    IDirect3DDevice9* plain = env.create({});
    ASSERT_NE(plain, nullptr);
    plain->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    EXPECT_EQ(back->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3DERR_INVALIDCALL);
    back->Release();
    plain->Release();
}

TEST_F(DeviceTest, ScenesAndPresent) {
    make();
    plainStates(device);
    const uint32_t vertices[3 * 5] = {};
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices, 20), D3DERR_INVALIDCALL);
    EXPECT_TRUE(reported("outside BeginScene"));
    EXPECT_EQ(device->EndScene(), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->BeginScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices, 20), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    const uint64_t before = d3d9GetDeviceStats(device).presents;
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(d3d9GetDeviceStats(device).presents, before + 2);
    const RECT part{0, 0, 8, 8};
    EXPECT_EQ(device->Present(&part, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
}

TEST_F(DeviceTest, OtherThreadsAreRefusedButMayRelease) {
    make();
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(
        device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
        D3D_OK);
    HRESULT state = D3D_OK, clear = D3D_OK, create = D3D_OK, lockResult = D3D_OK,
            unlockResult = D3D_OK;
    IDirect3DTexture9* other = nullptr;
    std::thread([&] {
        state = device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        clear = device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        create =
            device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &other, nullptr);
        D3DLOCKED_RECT locked{};
        lockResult = texture->LockRect(0, &locked, nullptr, 0);  // CPU memory only
        unlockResult = texture->UnlockRect(0);                   // needs GL
        device->AddRef();
        device->Release();
        texture->Release();  // the GL texture is deleted later, on the device's thread
    }).join();
    EXPECT_EQ(state, D3DERR_INVALIDCALL);
    EXPECT_EQ(clear, D3DERR_INVALIDCALL);
    EXPECT_EQ(create, D3DERR_INVALIDCALL);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(lockResult, D3D_OK);
    EXPECT_EQ(unlockResult, D3DERR_INVALIDCALL);
    EXPECT_TRUE(reported("off the thread"));
    // The device goes on working and deletes what was released elsewhere.
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF445566u, 1.0f, 0), D3D_OK);
    EXPECT_EQ(capture(device).rgb(1, 1), 0x445566u);
}

// Objects hold the device while the application holds them; bound objects
// stay alive after their last Release without holding the device. A texture on
// a stage holds a public reference (one per stage), a stream buffer does not.
TEST_F(DeviceTest, ReferencesOfBoundObjects) {
    make();
    auto count = [&] {
        device->AddRef();
        return device->Release();
    };
    const ULONG base = count();
    IDirect3DTexture9* texture = nullptr;
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(
        device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
        D3D_OK);
    ASSERT_EQ(device->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vb, nullptr),
              D3D_OK);
    EXPECT_EQ(count(), base + 2);
    struct Row {
        const char* what;
        DWORD stage;
        bool bind;
        ULONG expected;  // the texture's public count after the call
    };
    const Row rows[] = {
        {"stage 0", 0, true, 2}, {"stage 0 again", 0, true, 2},
        {"stage 3", 3, true, 3}, {"stage 3 cleared", 3, false, 2},
        {"stage 5", 5, true, 3}, {"stage 5 cleared", 5, false, 2},
    };
    for (const Row& r : rows) {
        ASSERT_EQ(device->SetTexture(r.stage, r.bind ? texture : nullptr), D3D_OK) << r.what;
        EXPECT_EQ(texture->AddRef(), r.expected + 1) << r.what;
        EXPECT_EQ(texture->Release(), r.expected) << r.what;
    }
    device->SetStreamSource(0, vb, 0, 16);
    EXPECT_EQ(texture->Release(), 1u);
    EXPECT_EQ(vb->Release(), 0u);
    EXPECT_EQ(count(), base);
    // Still there: GetTexture hands out the same object, alive and usable.
    IDirect3DBaseTexture9* bound = nullptr;
    ASSERT_EQ(device->GetTexture(0, &bound), D3D_OK);
    EXPECT_EQ(bound, texture);
    EXPECT_EQ(bound->GetLevelCount(), 1u);
    EXPECT_EQ(count(), base + 1);
    bound->Release();
    IDirect3DVertexBuffer9* stream = nullptr;
    UINT offset = 1, stride = 0;
    ASSERT_EQ(device->GetStreamSource(0, &stream, &offset, &stride), D3D_OK);
    EXPECT_EQ(stream, vb);
    EXPECT_EQ(stride, 16u);
    D3DVERTEXBUFFER_DESC desc{};
    EXPECT_EQ(stream->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Size, 64u);
    stream->Release();
    device->SetTexture(0, nullptr);
    device->SetStreamSource(0, nullptr, 0, 0);
    EXPECT_EQ(count(), base);

    // A surface of a texture shares the texture's count.
    ASSERT_EQ(
        device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
        D3D_OK);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &level), D3D_OK);
    EXPECT_EQ(texture->Release(), 1u);
    EXPECT_EQ(level->Release(), 0u);

    // The device lives on while an object holds it.
    ASSERT_EQ(
        device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
        D3D_OK);
    EXPECT_EQ(device->Release(), 1u);
    IDirect3DDevice9* owner = nullptr;
    ASSERT_EQ(texture->GetDevice(&owner), D3D_OK);
    EXPECT_EQ(owner->Release(), 1u);
    device = nullptr;
    EXPECT_EQ(texture->Release(), 0u);

    // A texture left on a stage does not keep the device: the device's release
    // drops the stage's reference.
    make();
    ASSERT_EQ(
        device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
        D3D_OK);
    ASSERT_EQ(device->SetTexture(1, texture), D3D_OK);
    EXPECT_EQ(texture->Release(), 1u);
    EXPECT_EQ(device->Release(), 0u);
    device = nullptr;
}

TEST_F(DeviceTest, InjectedLossThenReset) {
    make();
    plainStates(device);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FFu, 1.0f, 0);
    d3d9InjectDeviceLoss(device, 2);
    D3DPRESENT_PARAMETERS pp = windowedParameters({});
    const HRESULT expected[] = {D3DERR_DEVICELOST, D3DERR_DEVICELOST, D3DERR_DEVICENOTRESET,
                                D3DERR_DEVICENOTRESET};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST) << i;
        // Clears and draws succeed and do nothing.
        EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0), D3D_OK) << i;
        fullQuad(device, 0xFFFFFFFFu);
        if (i == 0) {
            EXPECT_EQ(device->Reset(&pp), D3DERR_DEVICELOST);
        }
        EXPECT_EQ(device->TestCooperativeLevel(), expected[i]) << i;
    }
    EXPECT_EQ(capture(device).rgb(3, 3), 0x0000FFu);
    ASSERT_EQ(device->Reset(&pp), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // A failed reset leaves the device waiting for another.
    D3DPRESENT_PARAMETERS bad = pp;
    bad.MultiSampleType = D3DMULTISAMPLE_2_SAMPLES;
    EXPECT_EQ(device->Reset(&bad), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(device->Reset(&pp), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
}

TEST_F(DeviceTest, ResetRefusedWhileDefaultPoolObjectsLive) {
    make();
    using Make = IUnknown* (*)(IDirect3DDevice9*);
    struct Case {
        const char* name;
        Make make;
        bool blocks;
    };
    const Case cases[] = {
        {"default texture",
         [](IDirect3DDevice9* d) -> IUnknown* {
             IDirect3DTexture9* t = nullptr;
             d->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr);
             return t;
         },
         true},
        {"dynamic vertex buffer",
         [](IDirect3DDevice9* d) -> IUnknown* {
             IDirect3DVertexBuffer9* b = nullptr;
             d->CreateVertexBuffer(64, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT,
                                   &b, nullptr);
             return b;
         },
         true},
        {"default index buffer",
         [](IDirect3DDevice9* d) -> IUnknown* {
             IDirect3DIndexBuffer9* b = nullptr;
             d->CreateIndexBuffer(64, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &b, nullptr);
             return b;
         },
         true},
        {"default plain surface",
         [](IDirect3DDevice9* d) -> IUnknown* {
             IDirect3DSurface9* s = nullptr;
             d->CreateOffscreenPlainSurface(4, 4, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &s, nullptr);
             return s;
         },
         true},
        {"held back buffer",
         [](IDirect3DDevice9* d) -> IUnknown* {
             IDirect3DSurface9* s = nullptr;
             d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &s);
             return s;
         },
         true},
        {"managed texture",
         [](IDirect3DDevice9* d) -> IUnknown* {
             IDirect3DTexture9* t = nullptr;
             d->CreateTexture(4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr);
             return t;
         },
         false},
        {"system-memory surface",
         [](IDirect3DDevice9* d) -> IUnknown* {
             IDirect3DSurface9* s = nullptr;
             d->CreateOffscreenPlainSurface(4, 4, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr);
             return s;
         },
         false},
    };
    for (const Case& c : cases) {
        clearReports();
        IUnknown* object = c.make(device);
        ASSERT_NE(object, nullptr) << c.name;
        D3DPRESENT_PARAMETERS pp = windowedParameters({});
        if (c.blocks) {
            EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL) << c.name;
            EXPECT_TRUE(reported("default-pool")) << c.name;
            EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET) << c.name;
            object->Release();
            EXPECT_EQ(device->Reset(&pp), D3D_OK) << c.name;
        } else {
            EXPECT_EQ(device->Reset(&pp), D3D_OK) << c.name;
            object->Release();
        }
        EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK) << c.name;
    }
    // A default-pool object that is only bound does not block: Reset drops bindings.
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr),
              D3D_OK);
    device->SetTexture(1, t);
    t->Release();
    D3DPRESENT_PARAMETERS pp = windowedParameters({});
    EXPECT_EQ(device->Reset(&pp), D3D_OK);
}

TEST_F(DeviceTest, ResetRestoresDirect3DDefaults) {
    make();
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(
        device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
        D3D_OK);
    D3DLOCKED_RECT locked{};
    texture->LockRect(0, &locked, nullptr, 0);
    *static_cast<uint32_t*>(locked.pBits) = 0xFF2468ACu;
    texture->UnlockRect(0);
    IDirect3DVertexBuffer9* vb = nullptr;
    device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vb, nullptr);

    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(2, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetTexture(0, texture);
    device->SetStreamSource(0, vb, 0, 16);
    device->SetFVF(kScreenFvf);
    const float constant[4] = {1, 2, 3, 4};
    device->SetVertexShaderConstantF(5, constant, 1);
    const D3DVIEWPORT9 small{1, 1, 8, 8, 0.25f, 0.5f};
    device->SetViewport(&small);

    DeviceOptions larger;
    larger.width = 80;
    larger.height = 60;
    D3DPRESENT_PARAMETERS pp = windowedParameters(larger);
    ASSERT_EQ(device->Reset(&pp), D3D_OK);

    struct RenderCase {
        D3DRENDERSTATETYPE state;
        DWORD value;
    };
    const RenderCase render[] = {{D3DRS_CULLMODE, D3DCULL_CCW},     {D3DRS_LIGHTING, TRUE},
                                 {D3DRS_ALPHABLENDENABLE, FALSE},   {D3DRS_ZENABLE, D3DZB_TRUE},
                                 {D3DRS_FOGEND, 0x3F800000u},       {D3DRS_COLORWRITEENABLE, 0xF},
                                 {D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu}};
    for (const RenderCase& c : render) {
        DWORD v = 0;
        device->GetRenderState(c.state, &v);
        EXPECT_EQ(v, c.value) << c.state;
    }
    DWORD v = 0;
    device->GetTextureStageState(0, D3DTSS_ALPHAOP, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_SELECTARG1));
    device->GetTextureStageState(1, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_DISABLE));
    device->GetTextureStageState(3, D3DTSS_TEXCOORDINDEX, &v);
    EXPECT_EQ(v, 3u);
    device->GetSamplerState(0, D3DSAMP_MINFILTER, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTEXF_POINT));
    device->GetSamplerState(2, D3DSAMP_ADDRESSU, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTADDRESS_WRAP));
    IDirect3DBaseTexture9* bound = reinterpret_cast<IDirect3DBaseTexture9*>(1);
    device->GetTexture(0, &bound);
    EXPECT_EQ(bound, nullptr);
    IDirect3DVertexBuffer9* stream = reinterpret_cast<IDirect3DVertexBuffer9*>(1);
    UINT offset, stride;
    device->GetStreamSource(0, &stream, &offset, &stride);
    EXPECT_EQ(stream, nullptr);
    DWORD fvf = 1;
    device->GetFVF(&fvf);
    EXPECT_EQ(fvf, 0u);
    float read[4] = {9, 9, 9, 9};
    device->GetVertexShaderConstantF(5, read, 1);
    EXPECT_EQ(read[0], 0.0f);
    D3DVIEWPORT9 vp{};
    device->GetViewport(&vp);
    EXPECT_EQ(vp.X, 0u);
    EXPECT_EQ(vp.Width, 80u);
    EXPECT_EQ(vp.Height, 60u);
    EXPECT_EQ(vp.MaxZ, 1.0f);

    // Managed objects survive and draw.
    vb->Release();
    plainStates(device);
    device->SetTexture(0, texture);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    fillRect(device, 0, 0, 80, 60, 0xFFFFFFFFu);
    EXPECT_EQ(capture(device).rgb(70, 50), 0x2468ACu);
    texture->Release();
}

}  // namespace
