// The six blend kinds by pixels: a full-screen sprite of a known colour over
// a known background, drawn through the renderer's Z-sorted list.
#include "base/lfmPack.h"
#include "l3d/effect/L3DEffectManager.h"
#include "tests/l3d/render/render_test.h"
#include "tests/support/d3d9_test_device.h"
#include "tests/support/png_writer.h"
#include "tools/formats/efx.h"

#include <cmath>

namespace {

struct Rgb {
    float r, g, b;
};

// Gives 0x00RRGGBB with the top byte zero, so a caller that needs alpha adds it, as the Clear call
// below does. 0.8 becomes 204 and 0.4 becomes 102.
uint32_t Pack(const Rgb& c) {
    auto byte = [](float f) {
        // Clamping comes before the scaling: a sum above 1 would give more than 255 and carry into
        // the channel above it.
        f = f < 0 ? 0 : (f > 1 ? 1 : f);
        return uint32_t(std::lround(f * 255.0f));
    };
    return byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}

TEST(EffectBlendPixels, EveryBlendKind) {
    rendertest::RenderRig rig;
    rig.create();
    const std::string dir = packfix::MakeTempDir("effectgl") + "/";
    lfmReleasePacks();
    lfmSetApplicationDirectory(dir.c_str());
    const uint32_t pack = uint32_t(lfmRegistPack(""));

    // A white opaque texture; the sprite's colour comes from its part.
    pngfix::PngSpec white;
    white.width = white.height = 4;
    // Three bytes per pixel, all 255, so sampling gives 1 and the texture drops out of the colour
    // product.
    white.samples.assign(4 * 4 * 3, 255);
    packfix::WriteFile(dir + "fx0.png", pngfix::WritePng(white));
    std::string def = "texture 0\n";
    for (int k = 0; k < 6; ++k)
        def += "image 0 0 0 1 1 0.5 0.5 1 1 1 1 " + std::to_string(k) + "\n";
    std::string data;
    // Root k shows image k, which has blend k. A centred unit sprite spans -0.5 to 0.5, so the
    // scale of 2 makes it -1 to 1, the whole target under the identity matrices set below.
    for (int k = 0; k < 6; ++k)
        data += "root 0\nevent 0 image " + std::to_string(k) +
                " -1 0\nevent 0 colour 0.8 0.4 0.2 0.5\nevent 0 scale 2 2 1\nevent 9 end\n";
    toolfmt::EfsdFile sd;
    toolfmt::EfdtFile dt;
    std::string error;
    ASSERT_TRUE(toolfmt::EfsdParse(def, sd, error)) << error;
    ASSERT_TRUE(toolfmt::EfdtParse(data, dt, error)) << error;
    packfix::WriteFile(dir + "fx.dat", toolfmt::EfsdWrite(sd));
    packfix::WriteFile(dir + "fxdata.dat", toolfmt::EfdtWrite(dt));

    {
        // The block ends the manager and the extra texture pointer before the packs are released.
        L3DEffectManager effects(rig.renderer.get(), pack);
        effects.SetProp(pack, "fx");
        ASSERT_EQ(effects.GetTextureCount(), 1u);
        ASSERT_NE(effects.GetTexture(0).texture, nullptr);
        // A second fetch of the same name shares the texture on the device.
        vosk::rcptr<L3DTexture> again;
        l3deffect_detail::LoadRendererTexture(rig.renderer.get(), again, "fx0", pack, false);
        EXPECT_EQ(again.get(), effects.GetTexture(0).texture.get());
        L3D_EFFECT_DATA* d = effects.LoadData(1, pack, "fxdata");
        LMat identity;
        D3DXMatrixIdentity(&identity);
        rig.renderer->SetViewProjection(identity, identity);

        const Rgb bg{64 / 255.0f, 128 / 255.0f, 192 / 255.0f};
        const Rgb s{0.8f, 0.4f, 0.2f};
        const float a = 128 / 255.0f;  // the vertex alpha byte of 0.5
        auto each = [](const Rgb& x, const Rgb& y, float (*f)(float, float, float), float a) {
            return Rgb{f(x.r, y.r, a), f(x.g, y.g, a), f(x.b, y.b, a)};
        };
        using F = float (*)(float, float, float);
        // Indexed by blend kind, with s the sprite, d the background and a the alpha. For kind 0
        // the red channel is 0.8 x 0.502 + 0.251 x 0.498 = 0.527, which packs to 134.
        const F expected[6] = {
            [](float s, float d, float a) { return s * a + d * (1 - a); },
            [](float s, float d, float a) { return s * a + d; },
            [](float s, float d, float a) { return s + d * (1 - a); },
            [](float s, float d, float) { return s * d; },
            [](float s, float d, float a) { return s * (1 - d) + d * (1 - a); },
            [](float s, float d, float) { return s * d + d; },
        };
        const D3DXVECTOR3 at(0, 0, 0), one(1, 1, 1);
        const D3DXQUATERNION turn(0, 0, 0, 1);
        const uint32_t pair[2] = {0, 0};
        for (uint32_t k = 0; k < 6; ++k) {
            SCOPED_TRACE("blend " + std::to_string(k));
            // k selects the root here and the formula below, so recipe and table must stay in the
            // same order.
            effects.Play(d, k, 0, -1, &at, &turn, &one, pair, nullptr, nullptr, nullptr, nullptr);
            effects.Task();
            IDirect3DDevice9* d3d = rig.d3d();
            d3d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u | Pack(bg), 1.0f,
                       0);
            d3d->BeginScene();
            // Draw only registers the sprite with the renderer; the device gets it in DrawZSD, so
            // both calls are needed before the capture.
            effects.Draw();
            rig.renderer->DrawZSD();
            d3d->EndScene();
            const d3d9test::Image image = d3d9test::capture(d3d);
            ASSERT_EQ(image.width, 64u);
            const uint32_t want = Pack(each(s, bg, expected[k], a));
            // Points near two opposite corners and in the middle show that the sprite covers the
            // target. A distance of 3 leaves room for rounding in the blend.
            for (const auto& [x, y] : {std::pair{8u, 8u}, std::pair{32u, 24u}, std::pair{60u, 44u}})
                EXPECT_LE(d3d9test::channelDistance(image.rgb(x, y), want), 3)
                    << "at " << x << "," << y << ": " << d3d9test::hex(image.at(x, y)) << " want "
                    << d3d9test::hex(want);
            // The root lasts until frame 9, so without this it would still be drawn when the next
            // kind is tested.
            effects.StopAllWork();
        }
        effects.Destroy();
    }
    lfmReleasePacks();
    lfmSetApplicationDirectory(nullptr);
}

}  // namespace
