// The adapter list and the display-mode queries over fixed displays and GL
// facts (no window, no GL context).
#include "tests/support/l3d_test.h"

#include <cstring>

namespace {

using l3dtest::ProxyD3D;

D3D9DisplayInfo display(const std::string& name, D3DFORMAT desktop = D3DFMT_X8R8G8B8) {
    D3D9DisplayInfo d;
    d.name = name;
    d.desktop = {1024, 768, 60, desktop};
    d.modes = {{640, 480, 60}, {800, 600, 75}, {1024, 768, 60}};
    return d;
}

class AdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        gl_.renderer = "llvmpipe";
        gl_.vendor = "Mesa";
        gl_.version = "4.5 (Core Profile) Mesa 22.3.6";
        gl_.maxTextureSize = 8192;
        gl_.s3tc = true;
        d3d9SetGlInfoForTesting(&gl_);
    }
    void TearDown() override {
        l3dTerm();
        d3d9SetCapsProfile(nullptr);
        d3d9SetGlInfoForTesting(nullptr);
        d3d9SetDisplaysForTesting(nullptr);
    }

    ProxyD3D* proxy(const std::vector<D3D9DisplayInfo>& displays,
                    const D3D9CapsProfile& profile = {}) {
        d3d9SetDisplaysForTesting(&displays);
        d3d9SetCapsProfile(&profile);
        IDirect3D9* inner = Direct3DCreate9(D3D_SDK_VERSION);
        EXPECT_NE(inner, nullptr);
        return new ProxyD3D(inner);
    }

    D3D9GlInfo gl_;
    l3dtest::LogScope log_;
};

// An adapter that fails one caps test is left out and those behind it move
// up: the list position is the game's adapter number, the ordinal stays.
TEST_F(AdapterTest, RejectedAdaptersLeaveNoGap) {
    struct Case {
        const char* what;
        std::function<void(D3DCAPS9&)> spoil;
    };
    const Case cases[] = {
        {"no TL vertex", [](D3DCAPS9& c) { c.DevCaps &= ~D3DDEVCAPS_DRAWPRIMTLVERTEX; }},
        {"no hw raster", [](D3DCAPS9& c) { c.DevCaps &= ~D3DDEVCAPS_HWRASTERIZATION; }},
        {"no mask z", [](D3DCAPS9& c) { c.PrimitiveMiscCaps &= ~D3DPMISCCAPS_MASKZ; }},
        {"no cull ccw", [](D3DCAPS9& c) { c.PrimitiveMiscCaps &= ~D3DPMISCCAPS_CULLCCW; }},
        {"narrow textures", [](D3DCAPS9& c) { c.MaxTextureWidth = 512; }},
        {"short textures", [](D3DCAPS9& c) { c.MaxTextureHeight = 1023; }},
        {"no texture unit", [](D3DCAPS9& c) { c.MaxSimultaneousTextures = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProxyD3D* d3d = proxy({display("a"), display("b"), display("c")});
        d3d->editCaps = [&](UINT adapter, D3DCAPS9& caps) {
            if (adapter == 1) c.spoil(caps);
        };
        l3dInit(d3d);
        d3d->Release();
        const L3D_ADAPTERLIST* list = l3dGetAdapterList();
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count, 2u);
        EXPECT_EQ(list->adapters[0].caps.AdapterOrdinal, 0u);
        EXPECT_EQ(list->adapters[1].caps.AdapterOrdinal, 2u);
        l3dTerm();
    }
}

TEST_F(AdapterTest, NoUsableAdapterIsFatal) {
    ProxyD3D* d3d = proxy({display("a")}, D3D9CapsProfile{.maxTextureSize = 512});
    l3dtest::expectFatal([&] { l3dInit(d3d); },
                         "[l3dInit] 利用可能なDirect3D対応デバイスがありません");
    d3d->Release();
}

TEST_F(AdapterTest, FormatNamesAndBits) {
    EXPECT_STREQ(l3dGetFormatName(D3DFMT_X8R8G8B8), "X8R8G8B8");
    EXPECT_STREQ(l3dGetFormatName(D3DFMT_DXT3), "DXT3");
    EXPECT_STREQ(l3dGetFormatName(D3DFMT_D24S8), "D24S8");
    EXPECT_STREQ(l3dGetFormatName(D3DFMT_A2R10G10B10), "unknown");
    EXPECT_TRUE(l3dIsFormatBits(16, D3DFMT_X1R5G5B5));
    EXPECT_TRUE(l3dIsFormatBits(24, D3DFMT_R8G8B8));
    EXPECT_FALSE(l3dIsFormatBits(32, D3DFMT_R5G6B5));
    EXPECT_FALSE(l3dIsFormatBits(32, D3DFMT_A2R10G10B10));
}

// Full-screen searches go through the table's display formats of that depth
// in order, matching width and height only; 24 bits need R8G8B8 modes, which
// the layer does not offer.
TEST_F(AdapterTest, DisplayModeSearch) {
    ProxyD3D* d3d = proxy({display("a")});
    l3dInit(d3d);
    d3d->Release();
    struct Case {
        uint32_t bits, width, height;
        bool found;
        D3DFORMAT format;
    };
    const Case cases[] = {
        {16, 800, 600, true, D3DFMT_R5G6B5},   {32, 1024, 768, true, D3DFMT_X8R8G8B8},
        {24, 800, 600, false, D3DFMT_UNKNOWN}, {32, 800, 601, false, D3DFMT_UNKNOWN},
        {0, 0, 0, true, D3DFMT_X8R8G8B8},      {8, 800, 600, false, D3DFMT_UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits " + std::to_string(c.width));
        D3DFORMAT format = D3DFMT_UNKNOWN;
        EXPECT_EQ(l3dFindDisplayMode(0, &format, c.bits, c.width, c.height), c.found);
        if (c.found) {
            EXPECT_EQ(format, c.format);
        }
    }
    // Depth: the first format with at least 24 bits that the adapter takes.
    D3DFORMAT depth = D3DFMT_UNKNOWN;
    ASSERT_TRUE(l3dFindDepthFormat(0, &depth, 32, 1024, 768));
    EXPECT_EQ(depth, D3DFMT_D24X8);
    EXPECT_FALSE(l3dFindDepthFormat(0, &depth, 24, 1024, 768));
    EXPECT_FALSE(l3dFindDisplayMode(1, &depth, 32, 1024, 768));
}

TEST_F(AdapterTest, CompressionFollowsTheProfile) {
    for (bool noDxt : {false, true}) {
        SCOPED_TRACE(noDxt);
        ProxyD3D* d3d = proxy({display("a")}, D3D9CapsProfile{.noCompression = noDxt});
        l3dInit(d3d);
        d3d->Release();
        EXPECT_EQ(l3dCheckCompressed(0, 32, 1024, 768), !noDxt);
        EXPECT_EQ(l3dCheckCompressed(0, 0, 0, 0), !noDxt);
        l3dTerm();
    }
}

// A desktop in a format outside the table (30-bit colour) cannot host a
// window: the window check fails for it.
TEST_F(AdapterTest, WindowModeNeedsADesktopFormatOfTheLayer) {
    ProxyD3D* d3d = proxy({display("a"), display("b", D3DFMT_R5G6B5)});
    d3d->editDesktop = [](UINT adapter, D3DDISPLAYMODE& mode) {
        if (adapter == 0) mode.Format = D3DFMT_A2R10G10B10;
        return true;
    };
    l3dInit(d3d);
    d3d->Release();
    EXPECT_FALSE(l3dCheckWindowMode(0));
    EXPECT_TRUE(l3dCheckWindowMode(1));
    D3DFORMAT format = D3DFMT_UNKNOWN;
    ASSERT_TRUE(l3dFindDisplayMode(1, &format, 0, 0, 0));
    EXPECT_EQ(format, D3DFMT_R5G6B5);
}

}  // namespace
