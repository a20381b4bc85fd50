// The effect data reader over arbitrary bytes; an effect that loads is
// played, stepped and drawn for a while (its fatal errors end the run).
#include "fuzz/l3d/effect/effect_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    effectfuzz::Files& files = effectfuzz::Setup();
    static const std::string definition = effectfuzz::Definition();
    files.def = definition;
    files.data.assign(reinterpret_cast<const char*>(data), size);
    L3DRenderer renderer;
    LMat identity;
    D3DXMatrixIdentity(&identity);
    renderer.SetViewProjection(identity, identity);
    L3DEffectManager manager(&renderer, 0);
    manager.SetTextureLoader(
        [](vosk::rcptr<L3DTexture>& out, const char*, uint32_t, bool) { out = nullptr; });
    try {
        manager.SetProp(0, "def");
        L3D_EFFECT_DATA* effects = manager.LoadData(1, 0, "data");
        const D3DXVECTOR3 at(0, 0, 0), one(1, 1, 1), a(0, 0, 0), b(0, 1, 0);
        const D3DXQUATERNION turn(0, 0, 0, 1);
        const uint32_t pair[2] = {0, 0};
        L3D_MOTIONSTATE owner{};
        owner.rotation = turn;
        const uint32_t roots = effects->rootCount < 4 ? effects->rootCount : 4;
        for (uint32_t r = 0; r < roots; ++r)
            manager.Play(effects, r, 0, 40, &at, &turn, &one, pair, &owner, &owner, &a, &b);
        for (int frame = 0; frame < 24 && manager.GetActive(); ++frame) {
            manager.Task();
            manager.Draw();
            if (frame == 12) manager.ReleaseKey(&owner);
        }
    } catch (const LExceptGame&) {}
    return 0;
}
