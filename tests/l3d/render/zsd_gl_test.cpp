// Three overlapping half-transparent quads registered nearest first must
// composite farthest first on the screen.
#include "compat/d3dx9/d3dx9_math.h"
#include "tests/support/d3d9_test_device.h"
#include "tests/l3d/render/render_test.h"

namespace {

void DrawAlpha(L3DRenderer* r, const L3D_RENDERER_VERTEX* v, uint32_t nv, const uint16_t* idx,
               uint32_t ni, void*) {
    L3DDevice& d = *r->GetDevice();
    d.SetStateDefault();
    d.SetStateRender(D3DRS_CULLMODE, D3DCULL_NONE);
    d.SetStateRender(D3DRS_ZWRITEENABLE, 0);
    d.SetStateRender(D3DRS_ALPHABLENDENABLE, 1);
    d.SetStateRender(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d.SetStateRender(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d.SetStateTexStage(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    d.SetStateTexStage(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    LMat id;
    D3DXMatrixIdentity(&id);
    r->SetShaderTransform(id, id, id);
    d.FlushState();
    d.GetDevice()->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, nv, ni / 3, idx, D3DFMT_INDEX16, v,
                                          sizeof(L3D_RENDERER_VERTEX));
    d.ForgetStreams();
}

struct Quad {
    L3D_RENDERER_VERTEX v[4] = {};
    uint16_t idx[6] = {0, 1, 2, 2, 1, 3};
    Quad(float x0, float x1, D3DCOLOR colour) {
        const float xy[4][2] = {{x0, 1}, {x1, 1}, {x0, -1}, {x1, -1}};
        for (int i = 0; i < 4; ++i) {
            v[i].position[0] = xy[i][0];
            v[i].position[1] = xy[i][1];
            v[i].position[2] = 0.5f;
            v[i].diffuse = colour;
        }
    }
};

TEST(ZsdPixels, OverlappingAlphaQuadsCompositeFarthestFirst) {
    rendertest::RenderRig rig;
    rig.create();
    L3DRenderer& r = *rig.renderer;
    // Blue nearest, green in the middle, red farthest; registered nearest first.
    const Quad blue(-0.25f, 1.0f, 0x800000FFu), green(-0.625f, 1.0f, 0x8000FF00u),
        red(-1.0f, 1.0f, 0x80FF0000u);
    const float pb[3] = {0, 0, 1}, pg[3] = {0, 0, 2}, pr[3] = {0, 0, 3};
    for (auto [q, p] : {std::pair{&blue, pb}, std::pair{&green, pg}, std::pair{&red, pr}})
        r.RegistZSD(p, 4, q->v, q->v, q->idx, 6, &DrawAlpha, nullptr, L3D_ZSD_KEEPORDER);
    IDirect3DDevice9* d3d = rig.d3d();
    d3d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    d3d->BeginScene();
    r.DrawZSD();
    d3d->EndScene();
    const d3d9test::Image image = d3d9test::capture(d3d);
    ASSERT_EQ(image.width, 64u);
    // x 0-7: red only; 12-20: green over red; 40-63: blue over green over red.
    struct Probe {
        uint32_t x;
        uint32_t rgb;
    };
    const Probe probes[] = {{4, 0x800000u}, {16, 0x408000u}, {50, 0x204080u}};
    for (const Probe& p : probes)
        EXPECT_LE(d3d9test::channelDistance(image.rgb(p.x, 24), p.rgb), 3)
            << "x " << p.x << ": " << d3d9test::hex(image.at(p.x, 24));
}

}  // namespace
