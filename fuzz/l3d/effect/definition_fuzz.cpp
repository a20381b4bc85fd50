// The effect definition reader over arbitrary bytes.
#include "fuzz/l3d/effect/effect_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 22)) return 0;
    effectfuzz::Files& files = effectfuzz::Setup();
    files.def.assign(reinterpret_cast<const char*>(data), size);
    L3DRenderer renderer;
    L3DEffectManager manager(&renderer, 0);
    manager.SetTextureLoader(
        [](vosk::rcptr<L3DTexture>& out, const char*, uint32_t, bool) { out = nullptr; });
    try {
        manager.SetProp(0, "def");
    } catch (const LExceptGame&) {}
    return 0;
}
