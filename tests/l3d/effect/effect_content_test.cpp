// The demo's system effects, as built from their recipes: each loads and
// plays to its end without an error, drawing something on the way.
#include "tests/l3d/effect/effect_test.h"

#include <cstdlib>

namespace {

TEST(EffectContent, SystemEffectsPlayToTheirEnd) {
    l3dtest::LogScope log;
    // The built content is looked up below this directory, so the variable has to be set for the
    // run.
    const char* bin = std::getenv("ORV_BINARY_DIR");
    ASSERT_NE(bin, nullptr);
    lfmReleasePacks();
    lfmSetApplicationDirectory((std::string(bin) + "/content/system").c_str());
    const uint32_t pack = uint32_t(lfmRegistPack(""));
    L3DRenderer renderer;
    LMat identity;
    D3DXMatrixIdentity(&identity);
    renderer.SetViewProjection(identity, identity);
    {
        L3DEffectManager effects(&renderer, pack);
        std::vector<std::string> textures;
        // The loader is replaced before SetProp, which is what asks for the textures. It records
        // each name and hands back no texture, so no device is needed.
        effects.SetTextureLoader(
            [&](vosk::rcptr<L3DTexture>& out, const char* name, uint32_t, bool) {
                out = nullptr;
                textures.push_back(name);
            });
        effects.SetProp(pack, "effect/effdef");
        EXPECT_EQ(textures, (std::vector<std::string>{"effect/effdef0", "effect/effdef1"}));
        L3D_EFFECT_DATA* data = effects.LoadData(1, pack, "effect/effdata");
        ASSERT_EQ(data->rootCount, 3u);
        for (uint32_t n = 0; n < data->rootCount; ++n) {
            SCOPED_TRACE("effect " + std::to_string(n));
            D3DXVECTOR3 a(0, 0, 0), b(0, 1, 0);
            const D3DXVECTOR3 at(0, 0, 0), one(1, 1, 1);
            const D3DXQUATERNION turn(0, 0, 0, 1);
            const uint32_t pair[2] = {0, 0};
            // Only the address matters: Play and ReleaseKey are given the same pointer, and the
            // value is never set.
            int key;
            effects.Play(data, n, 0, -1, &at, &turn, &one, pair, &key, nullptr, &a, &b);
            uint32_t drawn = 0;
            // The limit of 300 stops an effect that would not end by itself; the check after the
            // loop then fails because it is still active.
            for (int frame = 0; frame < 300 && effects.GetActive(); ++frame) {
                a.x += 0.1f;
                b.x += 0.1f;
                effects.Task();
                // The counter keeps growing, so the difference around Draw is what this frame
                // added.
                const uint32_t before = renderer.RegisteredGroupCount();
                effects.Draw();
                drawn += renderer.RegisteredGroupCount() - before;
                // Lets go of the key part way, leaving 259 more frames for the effect to finish.
                if (frame == 40) effects.ReleaseKey(&key);
            }
            EXPECT_EQ(effects.GetActive(), nullptr);
            EXPECT_GT(drawn, 3u);
        }
    }
    lfmReleasePacks();
    lfmSetApplicationDirectory(nullptr);
}

}  // namespace
