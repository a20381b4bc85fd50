// Textures: one texel per format, DXT blocks, mip levels and their selection,
// locks, creation checks, the texture-stage cascade and its operations, the
// pixel-exact copy through Direct3D's pixel centres, and addressing modes.
#include "tests/support/d3d9_test_device.h"

#include <cmath>
#include <functional>

using namespace d3d9test;

namespace {

struct TextureTest : ::testing::Test {
    void SetUp() override { open({}); }
    void TearDown() override {
        if (device) device->Release();
    }
    void open(DeviceOptions o) {
        clearReports();
        ASSERT_NE(env.d3d, nullptr);
        if (device) device->Release();
        if (o.format == D3DFMT_X8R8G8B8) o.format = D3DFMT_A8R8G8B8;
        device = env.create(o);
        ASSERT_NE(device, nullptr);
        plainStates(device);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    }
    // Texture colour and alpha straight to the target.
    void selectTexture() {
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    }
    IDirect3DTexture9* texture(UINT w, UINT h, UINT levels, D3DFORMAT format,
                               D3DPOOL pool = D3DPOOL_MANAGED, DWORD usage = 0) {
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(device->CreateTexture(w, h, levels, usage, format, pool, &t, nullptr), D3D_OK)
            << format;
        return t;
    }
    // Writes a level from 32-bit or 16-bit texel words, rows top first.
    template <typename T>
    void fill(IDirect3DTexture9* t, UINT level, const std::vector<T>& texels, UINT width) {
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(t->LockRect(level, &locked, nullptr, 0), D3D_OK);
        for (size_t i = 0; i < texels.size(); ++i) {
            std::memcpy(static_cast<uint8_t*>(locked.pBits) + (i / width) * locked.Pitch +
                            (i % width) * sizeof(T),
                        &texels[i], sizeof(T));
        }
        ASSERT_EQ(t->UnlockRect(level), D3D_OK);
    }
    void fillBytes(IDirect3DTexture9* t, UINT level, const std::vector<uint8_t>& bytes) {
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(t->LockRect(level, &locked, nullptr, 0), D3D_OK);
        std::memcpy(locked.pBits, bytes.data(), bytes.size());
        ASSERT_EQ(t->UnlockRect(level), D3D_OK);
    }
    void quad(float x0, float y0, float x1, float y1, D3DCOLOR colour = 0xFFFFFFFFu,
              float u1 = 1.0f, float v1 = 1.0f) {
        ScreenVertex q[4];
        screenQuad(x0, y0, x1, y1, colour, q, 0.5f, 0.0f, 0.0f, u1, v1);
        EXPECT_EQ(drawScreenQuad(device, q), D3D_OK);
    }
    bool s3tc() {
        return env.d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE,
                                          D3DFMT_DXT1) == D3D_OK;
    }
    Environment env;
    IDirect3DDevice9* device = nullptr;
};

TEST_F(TextureTest, OneTexelPerFormat) {
    selectTexture();
    struct Case {
        D3DFORMAT format;
        std::vector<uint32_t> texels;  // top left, top right, bottom left, bottom right
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {D3DFMT_A8R8G8B8,
         {0x80123456u, 0xFFFF0000u, 0x0000FF00u, 0x400000FFu},
         {0x80123456u, 0xFFFF0000u, 0x0000FF00u, 0x400000FFu}},
        {D3DFMT_X8R8G8B8,
         {0x00123456u, 0x80FF0000u, 0x0000FF00u, 0x000000FFu},
         {0xFF123456u, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu}},
        {D3DFMT_A8B8G8R8,
         {0x80563412u, 0xFF0000FFu, 0x0000FF00u, 0x40FF0000u},
         {0x80123456u, 0xFFFF0000u, 0x0000FF00u, 0x400000FFu}},
        {D3DFMT_X8B8G8R8,
         {0x00563412u, 0x000000FFu, 0x0000FF00u, 0x00FF0000u},
         {0xFF123456u, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu}},
        {D3DFMT_R5G6B5,
         {0xF800u, 0x07E0u, 0x001Fu, 0xFFFFu},
         {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu}},
        {D3DFMT_A1R5G5B5,
         {0xFC00u, 0x03E0u, 0x801Fu, 0x7FFFu},
         {0xFFFF0000u, 0x0000FF00u, 0xFF0000FFu, 0x00FFFFFFu}},
        {D3DFMT_X1R5G5B5,
         {0x7C00u, 0x03E0u, 0x801Fu, 0x7FFFu},
         {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu}},
        {D3DFMT_A4R4G4B4,
         {0xF800u, 0x1234u, 0x0F0Fu, 0xA5C3u},
         {0xFF880000u, 0x11223344u, 0x00FF00FFu, 0xAA55CC33u}},
        {D3DFMT_X4R4G4B4,
         {0x0123u, 0xF000u, 0x0F0Fu, 0x05C3u},
         {0xFF112233u, 0xFF000000u, 0xFFFF00FFu, 0xFF55CC33u}},
    };
    for (const Case& c : cases) {
        IDirect3DTexture9* t = texture(2, 2, 1, c.format);
        ASSERT_NE(t, nullptr);
        D3DSURFACE_DESC desc{};
        t->GetLevelDesc(0, &desc);
        const bool wide = desc.Format == D3DFMT_A8R8G8B8 || desc.Format == D3DFMT_X8R8G8B8 ||
                          desc.Format == D3DFMT_A8B8G8R8 || desc.Format == D3DFMT_X8B8G8R8;
        if (wide) {
            fill<uint32_t>(t, 0, c.texels, 2);
        } else {
            std::vector<uint16_t> words(c.texels.begin(), c.texels.end());
            fill<uint16_t>(t, 0, words, 2);
        }
        device->SetTexture(0, t);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        quad(0, 0, 2, 2);
        const Image img = capture(device);
        for (UINT i = 0; i < 4; ++i) {
            EXPECT_EQ(hex(img.at(i % 2, i / 2)), hex(c.expected[i]))
                << "format " << c.format << " texel " << i;
        }
        device->SetTexture(0, nullptr);
        t->Release();
    }
}

TEST_F(TextureTest, DxtBlocks) {
    if (!s3tc()) GTEST_SKIP() << "no S3TC in this GL";
    selectTexture();
    const auto dxt1 = [](uint16_t c0, uint16_t c1, std::array<uint8_t, 4> rows) {
        std::vector<uint8_t> b = {static_cast<uint8_t>(c0), static_cast<uint8_t>(c0 >> 8),
                                  static_cast<uint8_t>(c1), static_cast<uint8_t>(c1 >> 8)};
        b.insert(b.end(), rows.begin(), rows.end());
        return b;
    };
    struct Case {
        const char* name;
        D3DFORMAT format;
        std::vector<uint8_t> block;
        DWORD alphaTest;
        uint32_t row0, row1;
    };
    // Indices: 0x00 every texel colour 0, 0x55 colour 1, 0xFF index 3.
    std::vector<uint8_t> dxt3 = {0x88, 0x88, 0xFF, 0xFF,
                                 0x88, 0x88, 0xFF, 0xFF};  // alpha 8 / 15 in rows 0 and 2
    const std::vector<uint8_t> colours = dxt1(0xF800, 0x001F, {0x00, 0x55, 0x00, 0x55});
    dxt3.insert(dxt3.end(), colours.begin(), colours.end());
    const Case cases[] = {
        {"DXT1 four colours", D3DFMT_DXT1, dxt1(0xF800, 0x001F, {0x00, 0x55, 0x00, 0x55}), FALSE,
         0xFFFF0000u, 0xFF0000FFu},
        {"DXT1 punch-through", D3DFMT_DXT1, dxt1(0x001F, 0xF800, {0xFF, 0x00, 0xFF, 0x00}), FALSE,
         0x00000000u, 0xFF0000FFu},
        {"DXT1 punch-through alpha-tested", D3DFMT_DXT1,
         dxt1(0x001F, 0xF800, {0xFF, 0x00, 0xFF, 0x00}), TRUE, 0xFF204060u, 0xFF0000FFu},
        {"DXT3 explicit alpha", D3DFMT_DXT3, dxt3, FALSE, 0x88FF0000u, 0xFF0000FFu},
    };
    for (const Case& c : cases) {
        IDirect3DTexture9* t = texture(4, 4, 1, c.format);
        ASSERT_NE(t, nullptr) << c.name;
        fillBytes(t, 0, c.block);
        device->SetTexture(0, t);
        device->SetRenderState(D3DRS_ALPHATESTENABLE, c.alphaTest);
        device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
        device->SetRenderState(D3DRS_ALPHAREF, 0);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060u, 1.0f, 0);
        quad(0, 0, 4, 4);
        const Image img = capture(device);
        EXPECT_EQ(hex(img.at(1, 0)), hex(c.row0)) << c.name;
        EXPECT_EQ(hex(img.at(2, 1)), hex(c.row1)) << c.name;
        device->SetTexture(0, nullptr);
        t->Release();
    }
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);

    // Locks of block formats: a pitch per row of blocks, levels stored whole.
    struct Lock {
        D3DFORMAT format;
        UINT level;
        INT pitch;
    };
    const Lock locks[] = {{D3DFMT_DXT1, 0, 32},
                          {D3DFMT_DXT1, 2, 8},
                          {D3DFMT_DXT1, 4, 8},
                          {D3DFMT_DXT3, 0, 64},
                          {D3DFMT_DXT3, 3, 16}};
    for (const Lock& l : locks) {
        IDirect3DTexture9* t = texture(16, 16, 0, l.format);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->GetLevelCount(), 5u);
        D3DLOCKED_RECT whole{}, part{};
        ASSERT_EQ(t->LockRect(l.level, &whole, nullptr, 0), D3D_OK);
        EXPECT_EQ(whole.Pitch, l.pitch) << l.format << " level " << l.level;
        t->UnlockRect(l.level);
        if (l.level == 0) {
            const RECT blockRect{4, 8, 12, 16};
            ASSERT_EQ(t->LockRect(0, &part, &blockRect, 0), D3D_OK);
            EXPECT_EQ(static_cast<uint8_t*>(part.pBits) - static_cast<uint8_t*>(whole.pBits),
                      2 * l.pitch + l.pitch / 4);
            t->UnlockRect(0);
            const RECT offBlock{2, 0, 8, 4};
            EXPECT_EQ(t->LockRect(0, &part, &offBlock, 0), D3DERR_INVALIDCALL);
        }
        t->Release();
    }
}

TEST_F(TextureTest, DxtRefusedWithoutCompression) {
    D3D9CapsProfile profile;
    profile.noCompression = true;
    d3d9SetCapsProfile(&profile);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    d3d9SetCapsProfile(nullptr);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS pp = windowedParameters({});
    IDirect3DDevice9* d = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, env.window, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                &pp, &d),
              D3D_OK);
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(d->CreateTexture(8, 8, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &t, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(d->CreateTexture(8, 8, 1, 0, D3DFMT_DXT3, D3DPOOL_MANAGED, &t, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(t, nullptr);
    d->Release();
    d3d->Release();
}

TEST_F(TextureTest, MipLevelsAndTheirSelection) {
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    // One level sampled with a mip filter is complete, not black.
    IDirect3DTexture9* single = texture(16, 16, 1, D3DFMT_A8R8G8B8);
    fill<uint32_t>(single, 0, std::vector<uint32_t>(256, 0xFF40C080u), 16);
    device->SetTexture(0, single);
    quad(0, 0, 4, 4);
    EXPECT_EQ(hex(capture(device).at(1, 1)), hex(0xFF40C080u));
    single->Release();

    const uint32_t colours[5] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu, 0xFFFFFF00u};
    IDirect3DTexture9* chain = texture(16, 16, 0, D3DFMT_X8R8G8B8);
    ASSERT_EQ(chain->GetLevelCount(), 5u);
    for (UINT level = 0; level < 5; ++level) {
        const UINT size = 16u >> level;
        D3DSURFACE_DESC desc{};
        chain->GetLevelDesc(level, &desc);
        EXPECT_EQ(desc.Width, size);
        fill<uint32_t>(chain, level, std::vector<uint32_t>(size * size, colours[level]), size);
    }
    device->SetTexture(0, chain);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    struct Case {
        const char* name;
        float size;  // drawn edge in pixels for the 16-texel texture
        DWORD maxMipLevel;
        float bias;
        DWORD lod;
        uint32_t expected;
    };
    const Case cases[] = {
        {"1:1", 16, 0, 0.0f, 0, colours[0]},
        {"half size", 8, 0, 0.0f, 0, colours[1]},
        {"quarter size", 4, 0, 0.0f, 0, colours[2]},
        {"largest level 2", 16, 2, 0.0f, 0, colours[2]},
        {"bias +1", 16, 0, 1.0f, 0, colours[1]},
        {"bias -1 at half size", 8, 0, -1.0f, 0, colours[0]},
        {"LOD 3", 16, 0, 0.0f, 3, colours[3]},
    };
    for (const Case& c : cases) {
        DWORD bias;
        std::memcpy(&bias, &c.bias, 4);
        device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, c.maxMipLevel);
        device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, bias);
        EXPECT_EQ(chain->GetLOD(), 0u);
        chain->SetLOD(c.lod);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        quad(0, 0, c.size, c.size);
        EXPECT_EQ(hex(capture(device).at(2, 2)), hex(c.expected)) << c.name;
        EXPECT_EQ(chain->SetLOD(0), c.lod) << c.name;
    }
    device->SetTexture(0, nullptr);
    chain->Release();
}

TEST_F(TextureTest, LockRectSemantics) {
    selectTexture();
    IDirect3DTexture9* t = texture(4, 4, 3, D3DFMT_A8R8G8B8);
    ASSERT_NE(t, nullptr);
    fill<uint32_t>(t, 0, std::vector<uint32_t>(16, 0xFFFF0000u), 4);
    D3DLOCKED_RECT whole{}, part{}, other{};
    ASSERT_EQ(t->LockRect(0, &whole, nullptr, 0), D3D_OK);
    EXPECT_EQ(whole.Pitch, 16);
    EXPECT_EQ(t->LockRect(0, &part, nullptr, 0), D3DERR_INVALIDCALL);  // locked already
    ASSERT_EQ(t->LockRect(1, &other, nullptr, 0), D3D_OK);  // another level may be locked
    EXPECT_EQ(other.Pitch, 8);
    t->UnlockRect(1);
    t->UnlockRect(0);
    const RECT inner{1, 2, 3, 4};
    ASSERT_EQ(t->LockRect(0, &part, &inner, 0), D3D_OK);
    EXPECT_EQ(static_cast<uint8_t*>(part.pBits) - static_cast<uint8_t*>(whole.pBits), 2 * 16 + 4);
    t->UnlockRect(0);
    struct Bad {
        UINT level;
        RECT rect;
    };
    const Bad bad[] = {{0, {0, 0, 5, 4}},
                       {0, {1, 1, 1, 2}},
                       {0, {-1, 0, 2, 2}},
                       {1, {0, 0, 2, 3}},
                       {3, {0, 0, 1, 1}}};
    for (const Bad& b : bad)
        EXPECT_EQ(t->LockRect(b.level, &part, &b.rect, 0), D3DERR_INVALIDCALL) << b.level;
    EXPECT_EQ(t->UnlockRect(0), D3DERR_INVALIDCALL);
    EXPECT_EQ(t->UnlockRect(3), D3DERR_INVALIDCALL);

    // Only the locked rectangle is uploaded; a read-only lock uploads nothing.
    const RECT texel{1, 1, 2, 2};
    ASSERT_EQ(t->LockRect(0, &part, &texel, 0), D3D_OK);
    *static_cast<uint32_t*>(part.pBits) = 0xFFFFFFFFu;
    t->UnlockRect(0);
    ASSERT_EQ(t->LockRect(0, &part, nullptr, D3DLOCK_READONLY), D3D_OK);
    static_cast<uint32_t*>(part.pBits)[2] = 0xFF00FF00u;
    t->UnlockRect(0);
    device->SetTexture(0, t);
    quad(0, 0, 4, 4);
    const Image img = capture(device);
    EXPECT_EQ(hex(img.at(1, 1)), hex(0xFFFFFFFFu));
    EXPECT_EQ(hex(img.at(0, 1)), hex(0xFFFF0000u));
    EXPECT_EQ(hex(img.at(2, 0)), hex(0xFFFF0000u));
    device->SetTexture(0, nullptr);

    // Surfaces of levels lock the same memory.
    IDirect3DSurface9* level1 = nullptr;
    ASSERT_EQ(t->GetSurfaceLevel(1, &level1), D3D_OK);
    D3DSURFACE_DESC desc{};
    level1->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 2u);
    EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
    ASSERT_EQ(level1->LockRect(&part, nullptr, 0), D3D_OK);
    EXPECT_EQ(t->LockRect(1, &other, nullptr, 0), D3DERR_INVALIDCALL);
    level1->UnlockRect();
    level1->Release();
    t->Release();

    // Default-pool textures lock only when dynamic; system-memory ones cannot be bound.
    IDirect3DTexture9* fixed = texture(4, 4, 1, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT);
    IDirect3DTexture9* dynamic =
        texture(4, 4, 1, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3DUSAGE_DYNAMIC);
    IDirect3DTexture9* system = texture(4, 4, 1, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM);
    EXPECT_EQ(fixed->LockRect(0, &part, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(dynamic->LockRect(0, &part, nullptr, D3DLOCK_DISCARD), D3D_OK);
    dynamic->UnlockRect(0);
    EXPECT_EQ(system->LockRect(0, &part, nullptr, 0), D3D_OK);
    system->UnlockRect(0);
    EXPECT_EQ(device->SetTexture(0, system), D3DERR_INVALIDCALL);
    fixed->Release();
    dynamic->Release();
    system->Release();
}

TEST_F(TextureTest, CreationChecks) {
    struct Case {
        const char* name;
        D3D9CapsProfile profile;
        UINT w, h, levels;
        DWORD usage;
        D3DFORMAT format;
        D3DPOOL pool;
        HRESULT expected;
        UINT levelCount;
    };
    D3D9CapsProfile none, pow2, square, nomip;
    pow2.pow2Textures = true;
    square.squareTextures = true;
    nomip.noMipmaps = true;
    const Case cases[] = {
        {"full chain", none, 16, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3D_OK, 5},
        {"explicit levels", none, 16, 16, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3D_OK, 3},
        {"non-power-of-two", none, 300, 200, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3D_OK, 9},
        {"too many levels", none, 16, 16, 6, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
         D3DERR_INVALIDCALL, 0},
        {"empty", none, 0, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL, 0},
        {"too wide", none, 8193, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL, 0},
        {"unoffered format", none, 4, 4, 1, 0, D3DFMT_L8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL, 0},
        {"render target", none, 4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
         D3DERR_INVALIDCALL, 0},
        {"dynamic managed", none, 4, 4, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
         D3DERR_INVALIDCALL, 0},
        {"DXT off blocks", none, 6, 6, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, D3DERR_INVALIDCALL, 0},
        {"power-of-two device", pow2, 300, 256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
         D3DERR_INVALIDCALL, 0},
        {"power-of-two device, powers", pow2, 512, 256, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
         D3D_OK, 10},
        {"square device", square, 16, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL,
         0},
        {"no mipmaps, full chain asked", nomip, 16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
         D3D_OK, 1},
        {"no mipmaps, two levels", nomip, 16, 16, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
         D3DERR_INVALIDCALL, 0},
    };
    for (const Case& c : cases) {
        d3d9SetCapsProfile(&c.profile);
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
        d3d9SetCapsProfile(nullptr);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = windowedParameters({});
        IDirect3DDevice9* d = nullptr;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, env.window,
                                    D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &d),
                  D3D_OK);
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(d->CreateTexture(c.w, c.h, c.levels, c.usage, c.format, c.pool, &t, nullptr),
                  c.expected)
            << c.name;
        if (t) {
            EXPECT_EQ(t->GetLevelCount(), c.levelCount) << c.name;
            D3DSURFACE_DESC last{};
            t->GetLevelDesc(t->GetLevelCount() - 1, &last);
            if (c.levelCount > 3) {
                EXPECT_EQ(last.Width, 1u) << c.name;
                EXPECT_EQ(last.Height, 1u) << c.name;
            }
            t->Release();
        } else {
            EXPECT_NE(c.expected, D3D_OK) << c.name;
        }
        d->Release();
        d3d->Release();
    }
}

// The cascade with and without its textures: T (stage 0), U (stage 1), D the
// vertex colour, F the texture factor.
TEST_F(TextureTest, StageCascadeTable) {
    const uint32_t T = 0xFF808040u, U = 0xFF204080u, D = 0xFFFF8040u, F = 0xFF101010u;
    IDirect3DTexture9* t = texture(1, 1, 1, D3DFMT_A8R8G8B8);
    IDirect3DTexture9* u = texture(1, 1, 1, D3DFMT_A8R8G8B8);
    fill<uint32_t>(t, 0, {T}, 1);
    fill<uint32_t>(u, 0, {U}, 1);
    const auto mul = [](uint32_t a, uint32_t b) {
        uint32_t out = 0xFF000000u;
        for (int s = 0; s < 24; s += 8) {
            out |= static_cast<uint32_t>(std::lround(((a >> s) & 0xFF) * ((b >> s) & 0xFF) / 255.0))
                   << s;
        }
        return out;
    };
    const auto add = [](uint32_t a, uint32_t b) {
        uint32_t out = 0xFF000000u;
        for (int s = 0; s < 24; s += 8)
            out |= std::min<uint32_t>(((a >> s) & 0xFF) + ((b >> s) & 0xFF), 255) << s;
        return out;
    };
    struct Stage {
        DWORD op, arg1, arg2;
        DWORD alphaOp = D3DTOP_MODULATE;  // on texture and current
    };
    struct Case {
        const char* name;
        bool texture0, texture1;
        Stage s0, s1, s2;
        uint32_t expected;
    };
    const Stage modulate{D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT};
    const Stage addTexture{D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_CURRENT};
    const Stage disabled{D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_CURRENT};
    const Stage factor{D3DTOP_ADD, D3DTA_TFACTOR, D3DTA_CURRENT, D3DTOP_SELECTARG2};
    const Stage factorAlphaFromTexture{D3DTOP_ADD, D3DTA_TFACTOR, D3DTA_CURRENT, D3DTOP_MODULATE};
    const Case cases[] = {
        {"stage 0 without its texture", false, false, modulate, disabled, disabled, D},
        {"stage 0 with its texture", true, false, modulate, disabled, disabled, mul(T, D)},
        {"stage 1 adds", true, true, modulate, addTexture, disabled, add(mul(T, D), U)},
        {"stage 1 modulates", true, true, modulate, modulate, disabled, mul(mul(T, D), U)},
        {"stage 1 without its texture", true, false, modulate, addTexture, disabled, mul(T, D)},
        {"stage 1 without texture stops stage 2", true, false, modulate, addTexture, factor,
         mul(T, D)},
        {"stage 0 without texture stops stage 1", false, true, modulate, addTexture, disabled, D},
        {"stage 2 adds the factor", true, true, modulate, addTexture, factor,
         add(add(mul(T, D), U), F)},
        {"stage 2's alpha reads a missing texture", true, true, modulate, addTexture,
         factorAlphaFromTexture, add(mul(T, D), U)},
        {"disabled stage 1 stops stage 2", true, true, modulate, disabled, factor, mul(T, D)},
        {"stage 0 selects the diffuse colour",
         true,
         true,
         {D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE},
         addTexture,
         disabled,
         add(D, U)},
    };
    device->SetRenderState(D3DRS_TEXTUREFACTOR, F);
    for (const Case& c : cases) {
        const Stage stages[3] = {c.s0, c.s1, c.s2};
        for (DWORD i = 0; i < 3; ++i) {
            device->SetTextureStageState(i, D3DTSS_COLOROP, stages[i].op);
            device->SetTextureStageState(i, D3DTSS_COLORARG1, stages[i].arg1);
            device->SetTextureStageState(i, D3DTSS_COLORARG2, stages[i].arg2);
            device->SetTextureStageState(
                i, D3DTSS_ALPHAOP,
                stages[i].op == D3DTOP_DISABLE ? D3DTOP_DISABLE : stages[i].alphaOp);
        }
        device->SetTexture(0, c.texture0 ? t : nullptr);
        device->SetTexture(1, c.texture1 ? u : nullptr);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        quad(0, 0, 8, 8, D);
        const uint32_t got = capture(device).at(3, 3);
        EXPECT_LE(channelDistance(got, c.expected), 1)
            << c.name << ": " << hex(got) << " expected " << hex(c.expected);
    }
    device->SetTexture(0, nullptr);
    device->SetTexture(1, nullptr);
    t->Release();
    u->Release();
}

// A device that offers one texture stage evaluates only stage 0.
TEST_F(TextureTest, OneStageProfile) {
    D3D9CapsProfile profile;
    profile.textureStages = 1;
    d3d9SetCapsProfile(&profile);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    d3d9SetCapsProfile(nullptr);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS pp = windowedParameters({});
    IDirect3DDevice9* d = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, env.window, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                &pp, &d),
              D3D_OK);
    plainStates(d);
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(d->CreateTexture(1, 1, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    t->LockRect(0, &locked, nullptr, 0);
    *static_cast<uint32_t*>(locked.pBits) = 0x00404040u;
    t->UnlockRect(0);
    d->SetTexture(0, t);
    d->SetTexture(1, t);
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    ScreenVertex q[4];
    screenQuad(0, 0, 8, 8, 0xFF808080u, q);
    drawScreenQuad(d, q);
    EXPECT_EQ(hex(capture(d).rgb(2, 2)), hex(0x202020u));  // 0x40 * 0x80, no stage-1 add
    d->SetTexture(0, nullptr);
    d->SetTexture(1, nullptr);
    t->Release();
    d->Release();
    d3d->Release();
}

// Every offered operation in stage 0 with arg1 = texture, arg2 = diffuse and
// arg0 = factor, checked against its documented formula.
TEST_F(TextureTest, StageOperationsTable) {
    const uint32_t T = 0x60C08040u, D = 0xA0406080u, F = 0x40202020u;
    IDirect3DTexture9* t = texture(1, 1, 1, D3DFMT_A8R8G8B8);
    fill<uint32_t>(t, 0, {T}, 1);
    device->SetTexture(0, t);
    device->SetRenderState(D3DRS_TEXTUREFACTOR, F);
    struct V {
        double r, g, b, a;
    };
    const auto vec = [](uint32_t c) {
        return V{((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                 ((c >> 24) & 0xFF) / 255.0};
    };
    const V t1 = vec(T), d2 = vec(D), f0 = vec(F);
    using Op = std::function<double(double a1, double a2, double a0, int channel)>;
    struct Case {
        const char* name;
        DWORD op;
        Op colour;
        bool alphaToo;  // the same formula also runs as the alpha operation
    };
    const double ta = t1.a, da = d2.a, fa = f0.a;
    const Case cases[] = {
        {"SELECTARG1", D3DTOP_SELECTARG1, [](double a1, double, double, int) { return a1; }, true},
        {"SELECTARG2", D3DTOP_SELECTARG2, [](double, double a2, double, int) { return a2; }, true},
        {"MODULATE", D3DTOP_MODULATE, [](double a1, double a2, double, int) { return a1 * a2; },
         true},
        {"MODULATE2X", D3DTOP_MODULATE2X,
         [](double a1, double a2, double, int) { return 2 * a1 * a2; }, true},
        {"MODULATE4X", D3DTOP_MODULATE4X,
         [](double a1, double a2, double, int) { return 4 * a1 * a2; }, true},
        {"ADD", D3DTOP_ADD, [](double a1, double a2, double, int) { return a1 + a2; }, true},
        {"ADDSIGNED", D3DTOP_ADDSIGNED,
         [](double a1, double a2, double, int) { return a1 + a2 - 0.5; }, true},
        {"ADDSIGNED2X", D3DTOP_ADDSIGNED2X,
         [](double a1, double a2, double, int) { return 2 * (a1 + a2 - 0.5); }, true},
        {"SUBTRACT", D3DTOP_SUBTRACT, [](double a1, double a2, double, int) { return a1 - a2; },
         true},
        {"ADDSMOOTH", D3DTOP_ADDSMOOTH,
         [](double a1, double a2, double, int) { return a1 + a2 - a1 * a2; }, true},
        {"BLENDDIFFUSEALPHA", D3DTOP_BLENDDIFFUSEALPHA,
         [da](double a1, double a2, double, int) { return a1 * da + a2 * (1 - da); }, true},
        {"BLENDTEXTUREALPHA", D3DTOP_BLENDTEXTUREALPHA,
         [ta](double a1, double a2, double, int) { return a1 * ta + a2 * (1 - ta); }, true},
        {"BLENDFACTORALPHA", D3DTOP_BLENDFACTORALPHA,
         [fa](double a1, double a2, double, int) { return a1 * fa + a2 * (1 - fa); }, true},
        {"BLENDTEXTUREALPHAPM", D3DTOP_BLENDTEXTUREALPHAPM,
         [ta](double a1, double a2, double, int) { return a1 + a2 * (1 - ta); }, true},
        {"BLENDCURRENTALPHA", D3DTOP_BLENDCURRENTALPHA,
         [da](double a1, double a2, double, int) { return a1 * da + a2 * (1 - da); }, true},
        {"MODULATEALPHA_ADDCOLOR", D3DTOP_MODULATEALPHA_ADDCOLOR,
         [ta](double a1, double a2, double, int) { return a1 + ta * a2; }, false},
        {"MODULATECOLOR_ADDALPHA", D3DTOP_MODULATECOLOR_ADDALPHA,
         [ta](double a1, double a2, double, int) { return a1 * a2 + ta; }, false},
        {"MODULATEINVALPHA_ADDCOLOR", D3DTOP_MODULATEINVALPHA_ADDCOLOR,
         [ta](double a1, double a2, double, int) { return (1 - ta) * a2 + a1; }, false},
        {"MODULATEINVCOLOR_ADDALPHA", D3DTOP_MODULATEINVCOLOR_ADDALPHA,
         [ta](double a1, double a2, double, int) { return (1 - a1) * a2 + ta; }, false},
        {"MULTIPLYADD", D3DTOP_MULTIPLYADD,
         [](double a1, double a2, double a0, int) { return a0 + a1 * a2; }, true},
        {"LERP", D3DTOP_LERP,
         [](double a1, double a2, double a0, int) { return a0 * a1 + (1 - a0) * a2; }, true},
    };
    const auto clamp01 = [](double v) { return std::min(1.0, std::max(0.0, v)); };
    for (const Case& c : cases) {
        device->SetTextureStageState(0, D3DTSS_COLOROP, c.op);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        device->SetTextureStageState(0, D3DTSS_COLORARG0, D3DTA_TFACTOR);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, c.alphaToo ? c.op : D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG0, D3DTA_TFACTOR);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        quad(0, 0, 4, 4, D);
        const uint32_t got = capture(device).at(1, 1);
        const double r = clamp01(c.colour(t1.r, d2.r, f0.r, 0)),
                     g = clamp01(c.colour(t1.g, d2.g, f0.g, 1));
        const double b = clamp01(c.colour(t1.b, d2.b, f0.b, 2));
        const double a = c.alphaToo ? clamp01(c.colour(t1.a, d2.a, f0.a, 3)) : ta;
        const uint32_t expected = static_cast<uint32_t>(std::lround(a * 255)) << 24 |
                                  static_cast<uint32_t>(std::lround(r * 255)) << 16 |
                                  static_cast<uint32_t>(std::lround(g * 255)) << 8 |
                                  static_cast<uint32_t>(std::lround(b * 255));
        EXPECT_LE(channelDistance(got, expected), 1)
            << c.name << ": " << hex(got) << " expected " << hex(expected);
    }
    // Argument modifiers: the complement, and alpha replicated into colour.
    struct Modifier {
        DWORD arg;
        uint32_t expected;
    };
    const Modifier modifiers[] = {
        {D3DTA_TEXTURE | D3DTA_COMPLEMENT, 0x603F7FBFu},
        {D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, 0x60606060u},
        {D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE | D3DTA_COMPLEMENT, 0x609F9F9Fu},
        {D3DTA_TFACTOR, 0x60202020u},
        {D3DTA_SPECULAR, 0x60000000u}};
    for (const Modifier& m : modifiers) {
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, m.arg);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        quad(0, 0, 4, 4, D);
        EXPECT_EQ(hex(capture(device).at(1, 1)), hex(m.expected)) << m.arg;
    }
    // Two stages through the temporary register: stage 0 writes temp, stage 1
    // reads it while current is still the diffuse colour.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_TEMP);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEMP);
    device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    quad(0, 0, 4, 4, D);
    EXPECT_EQ(hex(capture(device).at(1, 1)), hex(0xA0FFE0C0u));
    device->SetTexture(0, nullptr);
    t->Release();
}

// A 640 x 480 canvas copies a texture of the same size pixel for pixel with
// linear filtering, when its quad is placed half a pixel up and left as the
// sprite layer does, through clip space and through screen coordinates.
TEST_F(TextureTest, HalfPixelRuleCopiesExactly) {
    DeviceOptions o;
    o.width = 640;
    o.height = 480;
    open(o);
    IDirect3DTexture9* t = texture(640, 480, 1, D3DFMT_A8R8G8B8);
    std::vector<uint32_t> texels(640 * 480);
    for (UINT y = 0; y < 480; ++y) {
        for (UINT x = 0; x < 640; ++x) {
            texels[y * 640 + x] =
                ((x + y) % 2) ? 0xFFFFFFFFu : 0xFF000000u | (x % 251) << 16 | (y % 241) << 8 | 0x40;
        }
    }
    fill<uint32_t>(t, 0, texels, 640);
    device->SetTexture(0, t);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    for (bool screen : {true, false}) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080u, 1.0f, 0);
        if (screen) {
            quad(0, 0, 640, 480);
        } else {
            // Canvas coordinates through an orthographic projection to clip space.
            struct V {
                float x, y, z;
                D3DCOLOR c;
                float u, v;
            };
            const auto clipX = [](float x) { return x / 640.0f * 2.0f - 1.0f; };
            const auto clipY = [](float y) { return 1.0f - y / 480.0f * 2.0f; };
            const float x0 = -0.5f, y0 = -0.5f, x1 = 639.5f, y1 = 479.5f;
            const V q[4] = {{clipX(x0), clipY(y0), 0.5f, 0xFFFFFFFFu, 0, 0},
                            {clipX(x1), clipY(y0), 0.5f, 0xFFFFFFFFu, 1, 0},
                            {clipX(x0), clipY(y1), 0.5f, 0xFFFFFFFFu, 0, 1},
                            {clipX(x1), clipY(y1), 0.5f, 0xFFFFFFFFu, 1, 1}};
            device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
            device->BeginScene();
            device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(V));
            device->EndScene();
        }
        const Image img = capture(device);
        ASSERT_EQ(img.width, 640u);
        size_t wrong = 0;
        UINT firstX = 0, firstY = 0;
        for (UINT y = 0; y < 480; ++y) {
            for (UINT x = 0; x < 640; ++x) {
                if (img.at(x, y) != texels[y * 640 + x] && wrong++ == 0) {
                    firstX = x;
                    firstY = y;
                }
            }
        }
        EXPECT_EQ(wrong, 0u) << (screen ? "screen" : "clip") << ": first at " << firstX << ","
                             << firstY << " " << hex(img.at(firstX, firstY)) << " expected "
                             << hex(texels[firstY * 640 + firstX]);
    }
    device->SetTexture(0, nullptr);
    t->Release();
}

TEST_F(TextureTest, AddressModes) {
    selectTexture();
    IDirect3DTexture9* t = texture(2, 1, 1, D3DFMT_A8R8G8B8);
    fill<uint32_t>(t, 0, {0xFFFF0000u, 0xFF00FF00u}, 2);
    device->SetTexture(0, t);
    struct Case {
        DWORD mode;
        uint32_t expected[4];
    };
    const uint32_t R = 0xFFFF0000u, G = 0xFF00FF00u;
    const Case cases[] = {{D3DTADDRESS_WRAP, {R, G, R, G}},
                          {D3DTADDRESS_CLAMP, {R, G, G, G}},
                          {D3DTADDRESS_MIRROR, {R, G, G, R}},
                          {D3DTADDRESS_BORDER, {R, G, 0xFF0000FFu, 0xFF0000FFu}}};
    device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0xFF0000FFu);
    for (const Case& c : cases) {
        device->SetSamplerState(0, D3DSAMP_ADDRESSU, c.mode);
        quad(0, 0, 4, 1, 0xFFFFFFFFu, 2.0f, 1.0f);
        const Image img = capture(device);
        for (UINT x = 0; x < 4; ++x)
            EXPECT_EQ(hex(img.at(x, 0)), hex(c.expected[x])) << "mode " << c.mode << " x " << x;
    }
    device->SetTexture(0, nullptr);
    t->Release();
}

}  // namespace
