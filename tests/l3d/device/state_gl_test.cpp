// The render-state cache. What reaches Direct3D is seen by writing a marker
// value into the device behind the cache's back: a state the cache sends
// loses its marker, a state it skips keeps it.
#include "tests/support/l3d_test.h"

#include <bit>

namespace {

using l3dtest::Rig;

DWORD renderState(IDirect3DDevice9* d, uint32_t s) {
    DWORD v = 0xDEADu;
    d->GetRenderState(D3DRENDERSTATETYPE(s), &v);
    return v;
}

class StateCache : public ::testing::Test {
protected:
    L3DDevice& dev() { return *rig.device; }
    IDirect3DDevice9* d3d() { return rig.d3d(); }
    Rig rig;
};

TEST_F(StateCache, DefaultsAfterCreation) {
    struct Case {
        uint32_t state;
        DWORD value;
    };
    const Case cases[] = {
        {D3DRS_CULLMODE, D3DCULL_CW},
        {D3DRS_ZENABLE, TRUE},
        {D3DRS_LIGHTING, FALSE},
        {D3DRS_SRCBLEND, D3DBLEND_ONE},
        {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
        {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
        {D3DRS_FOGEND, std::bit_cast<DWORD>(1.0f)},
        {D3DRS_COLORWRITEENABLE, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(renderState(d3d(), c.state), c.value);
        EXPECT_EQ(dev().RenderSlot(c.state).applied, c.value);
    }
    DWORD v = 0;
    d3d()->GetSamplerState(2, D3DSAMP_MIPMAPLODBIAS, &v);
    EXPECT_EQ(std::bit_cast<float>(v), -1.5f);
    d3d()->GetSamplerState(0, D3DSAMP_ADDRESSU, &v);
    EXPECT_EQ(v, DWORD(D3DTADDRESS_CLAMP));
    d3d()->GetTextureStageState(0, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, DWORD(D3DTOP_MODULATE));
    d3d()->GetTextureStageState(3, D3DTSS_ALPHAOP, &v);
    EXPECT_EQ(v, DWORD(D3DTOP_DISABLE));
    d3d()->GetTextureStageState(2, D3DTSS_TEXCOORDINDEX, &v);
    EXPECT_EQ(v, 2u);
    DWORD fvf = 0;
    d3d()->GetFVF(&fvf);
    EXPECT_EQ(fvf, kL3dVertexFvf);
}

// A request that returns to the applied value before the flush sends nothing;
// so does a request equal to the applied value.
TEST_F(StateCache, RedundantRequestsAreNotSent) {
    d3d()->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);  // marker
    dev().SetStateRender(D3DRS_CULLMODE, D3DCULL_CCW);
    EXPECT_TRUE(dev().RenderSlot(D3DRS_CULLMODE).flags & kL3dSlotPending);
    dev().SetStateRender(D3DRS_CULLMODE, D3DCULL_CW);
    EXPECT_FALSE(dev().RenderSlot(D3DRS_CULLMODE).flags & kL3dSlotPending);
    dev().SetStateSampler(1, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d3d()->SetSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_POINT);  // marker
    dev().FlushState();
    EXPECT_EQ(renderState(d3d(), D3DRS_CULLMODE), DWORD(D3DCULL_NONE));
    DWORD v = 0;
    d3d()->GetSamplerState(1, D3DSAMP_MAGFILTER, &v);
    EXPECT_EQ(v, DWORD(D3DTEXF_POINT));

    // A real change is sent once; asking again for it sends nothing more.
    dev().SetStateRender(D3DRS_CULLMODE, D3DCULL_CCW);
    dev().FlushState();
    EXPECT_EQ(renderState(d3d(), D3DRS_CULLMODE), DWORD(D3DCULL_CCW));
    d3d()->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev().SetStateRender(D3DRS_CULLMODE, D3DCULL_CCW);
    dev().FlushState();
    EXPECT_EQ(renderState(d3d(), D3DRS_CULLMODE), DWORD(D3DCULL_NONE));
}

// SetStateDefault puts back exactly the changed states: the culling of a draw
// that asked for none returns to clockwise, untouched states are not resent.
TEST_F(StateCache, DefaultsRestoreOnlyChangedStates) {
    dev().SetStateRender(D3DRS_CULLMODE, D3DCULL_CCW);
    dev().SetStateRender(D3DRS_ALPHABLENDENABLE, TRUE);
    dev().SetStateRender(D3DRS_ZWRITEENABLE, FALSE);
    dev().SetStateSampler(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    dev().SetStateTexStage(1, D3DTSS_COLOROP, D3DTOP_ADD);
    dev().SetStateFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    dev().FlushState();
    EXPECT_EQ(renderState(d3d(), D3DRS_CULLMODE), DWORD(D3DCULL_CCW));
    DWORD fvf = 0;
    d3d()->GetFVF(&fvf);
    EXPECT_EQ(fvf, DWORD(D3DFVF_XYZ | D3DFVF_DIFFUSE));

    d3d()->SetRenderState(D3DRS_FOGENABLE, TRUE);  // marker on an unchanged state
    dev().SetStateDefault();
    // Nothing is sent before the flush.
    EXPECT_EQ(renderState(d3d(), D3DRS_CULLMODE), DWORD(D3DCULL_CCW));
    dev().FlushState();
    EXPECT_EQ(renderState(d3d(), D3DRS_CULLMODE), DWORD(D3DCULL_CW));
    EXPECT_EQ(renderState(d3d(), D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
    EXPECT_EQ(renderState(d3d(), D3DRS_ZWRITEENABLE), DWORD(TRUE));
    EXPECT_EQ(renderState(d3d(), D3DRS_FOGENABLE), DWORD(TRUE));
    DWORD v = 0;
    d3d()->GetSamplerState(0, D3DSAMP_ADDRESSU, &v);
    EXPECT_EQ(v, DWORD(D3DTADDRESS_CLAMP));
    d3d()->GetTextureStageState(1, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, DWORD(D3DTOP_DISABLE));
    d3d()->GetFVF(&fvf);
    EXPECT_EQ(fvf, kL3dVertexFvf);
    for (uint32_t s = 0; s < kL3dRenderStates; ++s)
        EXPECT_FALSE(dev().RenderSlot(s).flags & (kL3dSlotChanged | kL3dSlotPending)) << s;
}

TEST_F(StateCache, TexturesAreBoundAndUnbound) {
    vosk::rcptr<L3DTexture> tex = dev().CreateBlankTexture(8, 8);
    dev().SetStateTexture(2, tex->texture);
    dev().FlushState();
    IDirect3DBaseTexture9* bound = nullptr;
    d3d()->GetTexture(2, &bound);
    EXPECT_EQ(bound, tex->texture);
    if (bound) bound->Release();
    EXPECT_TRUE(dev().TextureSlot(2).flags & kL3dSlotChanged);
    dev().SetStateDefault();
    dev().FlushState();
    d3d()->GetTexture(2, &bound);
    EXPECT_EQ(bound, nullptr);
    EXPECT_FALSE(dev().TextureSlot(2).flags & kL3dSlotChanged);
}

TEST_F(StateCache, UnsupportedRequestsAreFatal) {
    struct Case {
        std::function<void(L3DDevice&)> call;
        const char* message;
    };
    const Case cases[] = {
        {[](L3DDevice& d) { d.SetStateRender(210, 0); },
         "[L3DDevice::SetStateRender] サポート外のレンダーステート"},
        {[](L3DDevice& d) { d.SetStateRender(D3DRS_POINTSIZE, 0); },
         "[L3DDevice::SetStateRender] サポート外のレンダーステート2"},
        {[](L3DDevice& d) { d.SetStateRender(165, 0); },
         "[L3DDevice::SetStateRender] サポート外のレンダーステート2"},
        {[](L3DDevice& d) { d.SetStateSampler(4, 1, 0); },
         "[L3DDevice::SetStateSampler] サポート外のテクスチャ番号"},
        {[](L3DDevice& d) { d.SetStateSampler(0, 14, 0); },
         "[L3DDevice::SetStateSampler] サポート外のサンプラーステート"},
        {[](L3DDevice& d) { d.SetStateSampler(0, 0, 0); },
         "[L3DDevice::SetStateSampler] サポート外のサンプラーステート2"},
        {[](L3DDevice& d) { d.SetStateTexStage(4, 1, 0); },
         "[L3DDevice::SetStateTexStage] サポート外のテクスチャ番号"},
        {[](L3DDevice& d) { d.SetStateTexStage(0, 33, 0); },
         "[L3DDevice::SetStateTexStage] サポート外のテクスチャステージステート"},
        {[](L3DDevice& d) { d.SetStateTexStage(0, 12, 0); },
         "[L3DDevice::SetStateTexStage] サポート外のテクスチャステージステート2"},
        {[](L3DDevice& d) { d.SetStateTexture(4, nullptr); },
         "[L3DDevice::SetStateTexture] 不正なテクスチャ番号"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        l3dtest::expectFatal([&] { c.call(dev()); }, c.message);
    }
}

}  // namespace
