// The generated demo fighter posed in its punch and drawn headless: each limb
// box lies where CPU skinning of the pose puts it, the head follows the bone it
// hangs from, the outline surrounds the silhouette and the background stays
// clear elsewhere.
#include "l3d/model/L3DAnimInstance.h"
#include "l3d/model/L3DObjectInstance.h"
#include "l3d/model/L3DPartInstance.h"
#include "tests/l3d/render/object_draw_support.h"
#include "tests/l3d/render/render_test.h"
#include "tests/support/d3d9_test_device.h"
#include "tools/formats/kzo.h"

#include <cmath>

namespace {

constexpr uint32_t W = 320, H = 240;
constexpr uint32_t kBackground = 0x406080u;

struct Pixel {
    double x, y;
};

Pixel Project(const L3DRenderer& r, const float* viewPosition) {
    D3DXVECTOR3 vp(viewPosition[0], viewPosition[1], viewPosition[2]), ndc;
    D3DXVec3TransformCoord(&ndc, &vp, &r.projection);
    return {(ndc.x + 1.0) * W / 2.0, (1.0 - ndc.y) * H / 2.0};
}

uint32_t At(const d3d9test::Image& image, const Pixel& p) {
    return image.rgb(uint32_t(std::lround(p.x)), uint32_t(std::lround(p.y)));
}

bool IsBackground(uint32_t rgb) {
    return d3d9test::channelDistance(rgb, kBackground) <= 2;
}
bool IsDark(uint32_t rgb) {
    return ((rgb >> 16) & 255) <= 30 && ((rgb >> 8) & 255) <= 30 && (rgb & 255) <= 30;
}

TEST(FighterDrawing, PunchPoseSilhouetteAndOutline) {
    rendertest::RenderRig rig(D3D9CapsProfile{}, W, H);
    rig.create();
    L3DRenderer& r = *rig.renderer;
    vosk::DFile file;
    ASSERT_TRUE(l3dtest::openMemory(file, toolfmt::kzo::Write(toolfmt::kzo::GenerateFighter()),
                                    "fighter.kzo"));
    vosk::rcptr<L3DObjectData> data;
    data.New();
    data->Load(file);
    vosk::rcptr<L3DObjectInstance> fighter;
    r.CreateObjectInstance(fighter, data, L3D_OBJINST_PARAM());
    fighter->SetAnim(fighter->CreateAnim("punch"), true);
    for (int i = 0; i < 6; ++i) fighter->ForwardAnimFrame();

    LMat view, proj;
    const D3DXVECTOR3 eye(0, 1.2f, 4.0f), at(0, 1.0f, 0), up(0, 1, 0);
    D3DXMatrixLookAtRH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovRH(&proj, 0.8f, float(W) / float(H), 0.5f, 50.0f);
    r.SetViewProjection(view, proj);
    r.lightDir[0] = 0.0f;
    r.lightDir[1] = 0.0f;
    r.lightDir[2] = -1.0f;
    IDirect3DDevice9* d3d = rig.d3d();
    d3d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u | kBackground, 1.0f, 0);
    d3d->BeginScene();
    const float light[4] = {1, 1, 1, 1}, ambient[4] = {0.3f, 0.3f, 0.3f, 1};
    r.DrawObjectInstance(light, ambient, fighter.get());
    r.DrawZSD();
    d3d->EndScene();
    const d3d9test::Image image = d3d9test::capture(d3d);
    ASSERT_EQ(image.width, W);

    // The body: eleven boxes of eight corners in one skinned material.
    const auto& parts = fighter->GetPartInstances();
    ASSERT_EQ(parts.GetCount(), 3u);
    const L3DPartInstance& body = *parts.GetHead();
    const L3D_PARTINST_MAT& skin = body.GetMaterials().get()[0];
    ASSERT_EQ(skin.vertices.count, 88u);
    ASSERT_GT(skin.vertices.extra, 0u) << "the body is skinned";
    const L3D_PARTDATA_RUNTIME& rt = *skin.source;
    auto boxCentre = [&](uint32_t box) {
        Pixel c{0, 0};
        for (uint32_t k = 0; k < 8; ++k) {
            const Pixel p = Project(r, r.GetPoseVertices()[8 * box + k].position);
            c.x += p.x / 8;
            c.y += p.y / 8;
        }
        return c;
    };
    // The bind pose, as it would be drawn without the animation.
    LMat identity;
    D3DXMatrixIdentity(&identity);
    std::vector<LMat> rest(body.GetBoneMatrixCount(), identity);
    r.ProcessVertexPoses(skin.vertices.items.get(), skin.vertices.count, skin.vertices.extra,
                         rt.palette.get(), rt.paletteCount, rest.data(), uint32_t(rest.size()),
                         r.view);
    const Pixel restHand = boxCentre(6);
    r.ProcessVertexPoses(skin.vertices.items.get(), skin.vertices.count, skin.vertices.extra,
                         rt.palette.get(), rt.paletteCount, body.GetBoneMatrices().get(),
                         body.GetBoneMatrixCount(), r.view);
    const char* names[] = {"hips",  "spine", "chest", "armL", "handL", "armR",
                           "handR", "legL",  "footL", "legR", "footR"};
    for (uint32_t b = 0; b < 11; ++b) {
        const Pixel c = boxCentre(b);
        EXPECT_FALSE(IsBackground(At(image, c)))
            << names[b] << " at " << c.x << "," << c.y << ": " << d3d9test::hex(At(image, c));
    }
    const Pixel hand = boxCentre(6);
    EXPECT_GT(std::hypot(hand.x - restHand.x, hand.y - restHand.y), 4.0)
        << "the punch moves the right hand";

    // The face hangs from the head bone and is drawn in its vertex colour.
    const L3DPartInstance& face = **++parts.Begin();
    const D3DXVECTOR3 faceCentre(0, 1.8f, 0);
    D3DXVECTOR3 world, inView;
    D3DXVec3TransformCoord(&world, &faceCentre, &face.GetBoneMatrices().get()[0]);
    D3DXVec3TransformCoord(&inView, &world, &r.view);
    const float vp[3] = {inView.x, inView.y, inView.z};
    EXPECT_LE(d3d9test::channelDistance(At(image, Project(r, vp)), 0xFFFFFFu), 3)
        << d3d9test::hex(At(image, Project(r, vp)));

    // Outline: walking out of the hips sideways, the last pixels before the
    // background are dark; the hips themselves are lit.
    const Pixel hips = boxCentre(0);
    const uint32_t y = uint32_t(std::lround(hips.y));
    EXPECT_FALSE(IsDark(At(image, hips))) << d3d9test::hex(At(image, hips));
    for (int dir : {-1, 1}) {
        int x = int(std::lround(hips.x));
        while (x > 0 && x < int(W) - 1 && !IsBackground(image.rgb(uint32_t(x), y))) x += dir;
        ASSERT_TRUE(IsBackground(image.rgb(uint32_t(x), y))) << "no edge found";
        bool dark = false;
        for (int k = 1; k <= 3; ++k) dark |= IsDark(image.rgb(uint32_t(x - dir * k), y));
        EXPECT_TRUE(dark) << "no outline at x " << x << " dir " << dir;
    }
    EXPECT_TRUE(IsBackground(image.rgb(2, 2)));
    EXPECT_TRUE(IsBackground(image.rgb(W - 3, H - 3)));
}

// The punch hides the weapon for its first frames through the key flags of
// the weapon's root: the part then issues no draw at all.
TEST(FighterDrawing, HiddenWeaponDrawsNothingUntilItsKeyShowsIt) {
    rendertest::RenderRig rig;
    rig.create();
    L3DRenderer& r = *rig.renderer;
    vosk::DFile file;
    ASSERT_TRUE(l3dtest::openMemory(file, toolfmt::kzo::Write(toolfmt::kzo::GenerateFighter()),
                                    "fighter.kzo"));
    vosk::rcptr<L3DObjectData> data;
    data.New();
    data->Load(file);
    vosk::rcptr<L3DObjectInstance> fighter;
    r.CreateObjectInstance(fighter, data, L3D_OBJINST_PARAM());
    drawtest::SetCamera(r, 64.0f / 48.0f);
    L3DPartInstance* weapon = (++ ++fighter->GetPartInstances().Begin()).Value().get();
    ASSERT_STREQ(weapon->data->name.GetText(), "weapon");
    fighter->SetAnim(fighter->CreateAnim("punch"), true);
    IDirect3DDevice9* d3d = rig.d3d();
    d3d->BeginScene();
    fighter->ForwardAnimFrame();
    ASSERT_TRUE(weapon->IsHidden());
    uint64_t before = d3d9GetDeviceStats(d3d).drawsIssued;
    r._DrawAnimMotionInstance(weapon);
    EXPECT_EQ(d3d9GetDeviceStats(d3d).drawsIssued, before);
    for (int i = 0; i < 5; ++i) fighter->ForwardAnimFrame();
    ASSERT_FALSE(weapon->IsHidden());
    before = d3d9GetDeviceStats(d3d).drawsIssued;
    r._DrawAnimMotionInstance(weapon);
    EXPECT_EQ(d3d9GetDeviceStats(d3d).drawsIssued, before + 1);
    d3d->EndScene();
}

}  // namespace
