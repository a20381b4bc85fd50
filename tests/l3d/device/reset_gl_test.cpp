// Lost-device reset with live resources of each pool, window resizes, mode
// switches and the destruction of a device whose resources outlive it.
#include "tests/support/l3d_test.h"

#include <cstring>

namespace {

using l3dtest::Rig;

// A default-pool texture as the resource records allow (no creation
// operation of the device makes one).
vosk::rcptr<L3DTexture> defaultPoolTexture(L3DDevice& dev, uint32_t w, uint32_t h) {
    vosk::rcptr<L3DTexture> t;
    t.New();
    t->device = &dev;
    t->kind = L3DTexture::kDefaultPool;
    t->width = w;
    t->height = h;
    t->levels = 1;
    EXPECT_EQ(dev.GetDevice()->CreateTexture(w, h, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                             &t->texture, nullptr),
              D3D_OK);
    t->self = t.GetRefCount();
    dev.textures.push_back(t.get());
    return t;
}

std::string readBuffer(IDirect3DVertexBuffer9* b, uint32_t n) {
    void* bits = nullptr;
    if (b->Lock(0, 0, &bits, D3DLOCK_READONLY) != D3D_OK) return {};
    std::string s(static_cast<const char*>(bits), n);
    b->Unlock();
    return s;
}

TEST(DeviceReset, InjectedLossRestoresEveryPool) {
    Rig rig;
    L3DDevice& dev = *rig.device;
    const std::string bytes(56 * 3, 'v');
    vosk::rcptr<L3DVBuffer> managed;
    dev.CreateVBuffer(managed, bytes.data(), uint32_t(bytes.size()));
    vosk::rcptr<L3DVBuffer> dynamicVb;
    dev._CreateVBuffer(dynamicVb, 112);
    dynamicVb->dynamic = 1;
    dynamicVb->_Reset();
    dynamicVb->refill = 0;
    vosk::rcptr<L3DIBuffer> dynamicIb;
    dev._CreateIBuffer(dynamicIb, 12);
    dynamicIb->dynamic = 1;
    dynamicIb->_Reset();
    dynamicIb->refill = 0;
    vosk::rcptr<L3DTexture> managedTex = dev.CreateBlankTexture(8, 8);
    IDirect3DTexture9* managedD3d = managedTex->texture;
    vosk::rcptr<L3DTexture> target = defaultPoolTexture(dev, 16, 16);

    dev.SetStateRender(D3DRS_CULLMODE, D3DCULL_CCW);
    dev.SetStateTexture(0, managedTex->texture);
    dev.FlushState();
    dev.SetStateRender(D3DRS_ZENABLE, FALSE);  // pending at the loss

    ASSERT_TRUE(dev.Reset(true));  // nothing to do
    d3d9InjectDeviceLoss(rig.d3d(), 2);
    EXPECT_FALSE(dev.Reset(true));
    EXPECT_TRUE(dev.IsLost());
    EXPECT_FALSE(dev.Reset(true));
    EXPECT_NE(target->texture, nullptr);  // nothing released while truly lost
    ASSERT_TRUE(dev.Reset(true));
    EXPECT_FALSE(dev.IsLost());
    EXPECT_EQ(rig.d3d()->TestCooperativeLevel(), D3D_OK);

    // Managed resources are untouched.
    EXPECT_EQ(managedTex->texture, managedD3d);
    EXPECT_EQ(readBuffer(managed->buffer, uint32_t(bytes.size())), bytes);
    EXPECT_EQ(managed->refill, 0);
    // Dynamic buffers and default-pool textures are new, same size, to be refilled.
    for (auto* b : {dynamicVb.get()}) {
        ASSERT_NE(b->buffer, nullptr);
        D3DVERTEXBUFFER_DESC d{};
        b->buffer->GetDesc(&d);
        EXPECT_EQ(d.Size, 112u);
        EXPECT_EQ(d.FVF, kL3dVertexFvf);
        EXPECT_EQ(d.Pool, D3DPOOL_DEFAULT);
        EXPECT_EQ(d.Usage, DWORD(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY));
        EXPECT_EQ(b->refill, 1);
    }
    ASSERT_NE(dynamicIb->buffer, nullptr);
    EXPECT_EQ(dynamicIb->refill, 1);
    ASSERT_NE(target->texture, nullptr);
    EXPECT_EQ(target->contentsLost, 1u);
    D3DSURFACE_DESC td{};
    target->texture->GetLevelDesc(0, &td);
    EXPECT_EQ(td.Width, 16u);
    EXPECT_EQ(td.Pool, D3DPOOL_DEFAULT);

    // Every cached state is at its default, nothing is pending or bound.
    DWORD v = 0;
    rig.d3d()->GetRenderState(D3DRS_CULLMODE, &v);
    EXPECT_EQ(v, DWORD(D3DCULL_CW));
    rig.d3d()->GetRenderState(D3DRS_ZENABLE, &v);
    EXPECT_EQ(v, DWORD(TRUE));
    EXPECT_EQ(dev.RenderSlot(D3DRS_ZENABLE).flags, kL3dSlotSupported);
    IDirect3DBaseTexture9* bound = nullptr;
    rig.d3d()->GetTexture(0, &bound);
    EXPECT_EQ(bound, nullptr);
    EXPECT_EQ(dev.TextureSlot(0).applied, nullptr);
}

TEST(DeviceReset, WindowSizeAndModeChanges) {
    Rig rig;
    L3DDevice& dev = *rig.device;
    SDL_SetWindowSize(rig.window->window, 80, 60);
    ASSERT_TRUE(dev.Reset(true));
    EXPECT_EQ(dev.GetPresentation(true).BackBufferWidth, 80u);
    EXPECT_EQ(dev.GetPresentation(true).BackBufferHeight, 60u);
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(rig.d3d()->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DSURFACE_DESC d{};
    back->GetDesc(&d);
    back->Release();
    EXPECT_EQ(d.Width, 80u);
    EXPECT_EQ(d.Height, 60u);

    dev.SetViewport();
    D3DVIEWPORT9 vp{};
    rig.d3d()->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 80u);
    EXPECT_EQ(vp.Height, 60u);
    EXPECT_EQ(vp.MaxZ, 1.0f);

    // Full screen is not usable here (no size was given): refused, lost.
    EXPECT_FALSE(dev.Reset(false));
    EXPECT_TRUE(dev.IsLost());
    EXPECT_TRUE(dev.IsWindowed());
    ASSERT_TRUE(dev.Reset(true));
}

TEST(DeviceReset, CaptureWritesTheBackBuffer) {
    Rig rig;
    rig.d3d()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204080u, 1.0f, 0);
    vosk::DFile out;
    ASSERT_TRUE(l3dtest::openMemory(out, ""));
    ASSERT_TRUE(rig.device->CaptureBackBuffer(out));
    const int32_t size = out.GetSize();
    ASSERT_EQ(size, 54 + 64 * 48 * 3);
    std::string bmp(size_t(size), '\0');
    out.Seek(0, vosk::DFile::kSeekBegin);
    ASSERT_EQ(out.Read(bmp.data(), uint32_t(size)), size);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(uint8_t(bmp[54]), 0x80);  // blue, green, red
    EXPECT_EQ(uint8_t(bmp[55]), 0x40);
    EXPECT_EQ(uint8_t(bmp[56]), 0x20);
}

// Resources that outlive the device are detached: their records stay valid and
// their destruction later touches no device.
TEST(DeviceReset, DestroyDetachesLiveResources) {
    Rig rig;
    L3DDevice& dev = *rig.device;
    vosk::rcptr<L3DTexture> tex = dev.CreateBlankTexture(4, 4);
    vosk::rcptr<L3DVBuffer> vb;
    dev._CreateVBuffer(vb, 56);
    vosk::rcptr<L3DIBuffer> ib;
    dev._CreateIBuffer(ib, 6);
    vosk::rcptr<L3DTexture> other = dev.CreateBlankTexture(4, 4);
    other = nullptr;  // released before: unlisted
    EXPECT_EQ(dev.textures.size(), 1u);
    dev.Destroy();
    EXPECT_EQ(dev.GetDevice(), nullptr);
    EXPECT_EQ(tex->device, nullptr);
    EXPECT_EQ(tex->texture, nullptr);
    EXPECT_EQ(vb->device, nullptr);
    EXPECT_EQ(ib->buffer, nullptr);
    EXPECT_TRUE(dev.textures.empty());
    EXPECT_FALSE(dev.Reset(true));
    EXPECT_TRUE(dev.IsLost());
    rig.device.reset();
    tex = nullptr;
    vb = nullptr;
    ib = nullptr;
}

}  // namespace

namespace {

// Switching modes is a reset with the other presentation record.
TEST(DeviceReset, SwitchesBetweenWindowAndFullScreen) {
    Rig rig({}, L3D_CREATE_WINDOW | L3D_CREATE_MIPMAP, nullptr, false);
    D3DDISPLAYMODE mode{};
    ASSERT_EQ(l3dGetDirect3D()->GetAdapterDisplayMode(0, &mode), D3D_OK);
    L3DDevice& dev = *rig.device;
    dev.Create(rig.window, 0, 32, mode.Width, mode.Height, L3D_CREATE_WINDOW | L3D_CREATE_MIPMAP);
    ASSERT_EQ(dev.GetFlags() & 3u, 3u);
    ASSERT_TRUE(dev.IsWindowed());
    dev.SetStateRender(D3DRS_CULLMODE, D3DCULL_NONE);
    dev.FlushState();
    ASSERT_TRUE(dev.Reset(false));
    EXPECT_FALSE(dev.IsWindowed());
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(rig.d3d()->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DSURFACE_DESC d{};
    back->GetDesc(&d);
    back->Release();
    EXPECT_EQ(d.Width, mode.Width);
    EXPECT_EQ(d.Height, mode.Height);
    EXPECT_EQ(dev.RenderSlot(D3DRS_CULLMODE).applied, DWORD(D3DCULL_CW));
    ASSERT_TRUE(dev.Reset(false));  // already full screen: nothing to do
    ASSERT_TRUE(dev.Reset(true));
    EXPECT_TRUE(dev.IsWindowed());
    ASSERT_EQ(rig.d3d()->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    back->GetDesc(&d);
    back->Release();
    EXPECT_EQ(d.Width, 64u);
}

}  // namespace
