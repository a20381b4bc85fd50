// 256 live effects stepped and drawn per frame on a headless device, against
// a peer: the same number of groups of four sprites registered straight into
// the renderer's Z-sorted list and drawn by one plain callback (the cost of
// the list and the device alone). The effect system's own share (task and
// registration) is measured apart. The limit beside them is the frame budget
// of 16,667 us at 60 frames per second.
//
// Heap allocations are counted by a replaced operator new: per frame after
// warm-up in the effect task and drawing ("effect_allocs"), and in the whole
// frame including the renderer's flush ("frame_allocs"). Both must be 0.
// Run with SDL_VIDEODRIVER=offscreen (set when absent) and LP_NUM_THREADS=2.
#include "base/lfmMessage.h"
#include "bench/support/alloc_counter.h"
#include "base/lfmPack.h"
#include "compat/d3d9/d3d9_window.h"
#include "l3d/effect/L3DEffectManager.h"
#include "tools/formats/csa.h"
#include "tools/formats/efx.h"
#include "tools/formats/file_io.h"
#include "tools/formats/vs_asm.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>


namespace {

constexpr uint32_t kEffects = 256;
constexpr int kSize = 256;

std::string Archive() {
    const char* root = std::getenv("ORV_SOURCE_DIR");
    const std::string dir = std::string(root ? root : ORV_BENCH_SOURCE_DIR) + "/content/shaders/";
    std::string skin, error;
    toolfmt::ReadFile(dir + "skin.vsi", skin, error);
    std::vector<toolfmt::KpfMember> members;
    for (const L3DShaderInfo& s : kL3dShaderTable) {
        std::string source;
        toolfmt::ReadFile(dir + s.name + ".vsh", source, error);
        for (uint32_t b = 0; b < kL3dBoneVariants; ++b) {
            std::string text;
            std::vector<uint32_t> tokens;
            toolfmt::CsaExpandTemplate(source, skin, b, text, error);
            toolfmt::VsAssemble(text, tokens, error);
            members.push_back(
                {std::string(s.name) + "_b" + std::to_string(b), toolfmt::VsTokensToBytes(tokens)});
        }
    }
    return toolfmt::CsaWrite(members);
}

struct Memory : vosk::DDataOverride {
    std::string bytes;
    int64_t pos = 0;
    explicit Memory(std::string b) : bytes(std::move(b)) {}
    int32_t Write(const void*, int32_t) override { return -1; }
    int32_t Read(void* b, int32_t n) override {
        const int64_t k = std::min<int64_t>(n, int64_t(bytes.size()) - pos);
        if (k <= 0) return 0;
        std::memcpy(b, bytes.data() + pos, size_t(k));
        pos += k;
        return int32_t(k);
    }
    bool Seek(int32_t p, int32_t whence) override {
        pos = whence == vosk::DFile::kSeekBegin     ? p
              : whence == vosk::DFile::kSeekCurrent ? pos + p
                                                    : int64_t(bytes.size()) + p;
        return pos >= 0;
    }
    int32_t Tell() override { return int32_t(pos); }
    int32_t Size() override { return int32_t(bytes.size()); }
    bool Truncate() override { return false; }
    bool Flush() override { return true; }
};

// The demo-like mix: a spark burst (random velocities, colour fade, camera
// sprites), crossed planes turning, a model, and a trail; every effect loops
// so that all 256 stay live.
const char* kDefinition =
    "texture 0\n"
    "image 0 0 0 1 1 0.5 0.5 1 0.9 0.6 1 1\n"
    "image 0 0 0 1 1 0.5 0.5 1 1 1 1 0\n"
    "image 0 0 0 1 1 0.5 0.5 0.6 0.8 1 1 1\n"
    "model\nvertex 0 0 0 1 1 1 1 0.5 0.5\nvertex 1 0 0 1 1 1 0 1 0.5\nvertex 0 1 0 1 1 1 0 0.5 1\n"
    "vertex -1 0 0 1 1 1 0 0 0.5\nvertex 0 -1 0 1 1 1 0 0.5 0\n"
    "index 0 1 2 0 2 3 0 3 4 0 4 1\nend\n";
const char* kData =
    "root 0\n"
    "event 0 start 0\nevent 0 start 0\nevent 0 start 0\nevent 0 start 0\n"
    "event 0 start 1\nevent 0 start 2\nevent 0 start 3\n"
    "event 30 jump 0 -1\n"
    "part 0\nevent 0 image 0 -4 0\nevent 0 randommovevelocity -0.1 -0.1 -0.1 0.2 0.2 0.2\n"
    "event 0 colourvelocity 0 0 0 -0.03\nevent 0 randomuniformscaleonce 0.2 0.2\nevent 29 end\n"
    "part 0\nevent 0 sequence 0 2 4 -2 1\nevent 0 spin 0 1 0 6\nevent 29 end\n"
    "part 0\nevent 0 image 1 0 2\nevent 0 randomrotate 0 0 1 0 0 0 0 360 2\nevent 29 end\n"
    "part 0\nevent 0 image 2 -5 3\nevent 0 trail 12 1\nevent 29 end\n";

struct Scene {
    HWND window = nullptr;
    vosk::rcptr<L3DDevice> device;
    vosk::rcptr<L3DRenderer> renderer;
    std::unique_ptr<L3DEffectManager> effects;
    std::vector<D3DXVECTOR3> points;
    bool ok = false;

    Scene() {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        lfmMessageMode = 0;
        char tmpl[] = "/tmp/effectbench.XXXXXX";
        const char* dir = mkdtemp(tmpl);
        if (!dir) return;
        const std::string folder = std::string(dir) + "/";
        std::string error;
        toolfmt::EfsdFile def;
        toolfmt::EfdtFile data;
        if (!toolfmt::EfsdParse(kDefinition, def, error) || !toolfmt::EfdtParse(kData, data, error))
            return;
        toolfmt::WriteFile(folder + "fx.dat", toolfmt::EfsdWrite(def), error);
        toolfmt::WriteFile(folder + "fxdata.dat", toolfmt::EfdtWrite(data), error);
        // A 4 x 4 white BMP as the texture.
        std::string bmp = "BM";
        auto u32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) bmp.push_back(char(uint8_t(v >> (8 * i))));
        };
        auto u16 = [&](uint16_t v) {
            bmp.push_back(char(v & 0xFF));
            bmp.push_back(char(v >> 8));
        };
        u32(54 + 48), u32(0), u32(54), u32(40), u32(4), u32(4), u16(1), u16(24), u32(0), u32(48);
        u32(2835), u32(2835), u32(0), u32(0);
        bmp.append(48, char(0xFF));
        toolfmt::WriteFile(folder + "fx0.bmp", bmp, error);
        lfmSetApplicationDirectory(folder.c_str());
        const uint32_t pack = uint32_t(lfmRegistPack(""));
        try {
            l3dInit(nullptr);
            window = d3d9CreateWindow(u"bench", 0, 0, kSize, kSize, SDL_WINDOW_HIDDEN);
            device.New();
            device->Create(window, 0, 0, 0, 0, L3D_CREATE_WINDOW);
            vosk::DFile file;
            file.OpenOverride("renderer.csa",
                              vosk::rcptr<vosk::DDataOverride>(new Memory(Archive())));
            renderer.New();
            renderer->Create(device, vosk::rcptr<vosk::DsndManager>(), file);
            effects = std::make_unique<L3DEffectManager>(renderer.get(), pack);
            effects->SetSeed(1);
            effects->SetProp(pack, "fx");
            L3D_EFFECT_DATA* d = effects->LoadData(1, pack, "fxdata");
            points.resize(2 * kEffects);
            const D3DXVECTOR3 one(1, 1, 1);
            const D3DXQUATERNION turn(0, 0, 0, 1);
            const uint32_t pair[2] = {0, 0};
            for (uint32_t i = 0; i < kEffects; ++i) {
                const D3DXVECTOR3 at(float(i % 16) - 7.5f, float(i / 16) - 7.5f, 0);
                points[2 * i] = at;
                points[2 * i + 1] = at + D3DXVECTOR3(0, 0.5f, 0);
                effects->Play(d, 0, 0, -1, &at, &turn, &one, pair, &points[2 * i], nullptr,
                              &points[2 * i], &points[2 * i + 1]);
            }
            LMat view, projection;
            const D3DXVECTOR3 eye(0, 0, 20), at(0, 0, 0), up(0, 1, 0);
            D3DXMatrixLookAtRH(&view, &eye, &at, &up);
            D3DXMatrixPerspectiveFovRH(&projection, 0.7853982f, 1.0f, 0.1f, 100.0f);
            renderer->SetViewProjection(view, projection);
            ok = true;
        } catch (const LExceptGame&) {}
    }
    ~Scene() {
        effects.reset();
        renderer.Release();
        device.Release();
        l3dTerm();
        if (window) d3d9DestroyWindow(window);
    }

    void Frame(bool count) {
        IDirect3DDevice9* d3d = device->GetDevice();
        for (uint32_t i = 0; i < kEffects; ++i) points[2 * i].x += 0.001f;
        if (count) bench_alloc::counting = true;
        effects->Task();
        effects->Draw();
        if (count) bench_alloc::counting = false;
        d3d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        d3d->BeginScene();
        renderer->DrawZSD();
        d3d->EndScene();
    }
};

void SpriteCallback(L3DRenderer* r, const L3D_RENDERER_VERTEX* v, uint32_t nv, const uint16_t* idx,
                    uint32_t ni, void*) {
    L3DDevice& d = *r->GetDevice();
    d.SetStateDefault();
    d.SetStateRender(D3DRS_CULLMODE, D3DCULL_NONE);
    d.SetStateRender(D3DRS_ZWRITEENABLE, 0);
    d.SetStateRender(D3DRS_ALPHABLENDENABLE, 1);
    d.SetStateRender(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d.SetStateRender(D3DRS_DESTBLEND, D3DBLEND_ONE);
    LMat id;
    D3DXMatrixIdentity(&id);
    r->SetShaderTransform(id, id, r->projection);
    d.FlushState();
    d.GetDevice()->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, nv, ni / 3, idx, D3DFMT_INDEX16, v,
                                          sizeof(L3D_RENDERER_VERTEX));
    d.ForgetStreams();
}

void BM_EffectsFrame(benchmark::State& state) {
    bench_alloc::counting = false;  // only the spans the frames ask for
    static Scene* scene = new Scene();
    if (!scene->ok) {
        state.SkipWithError("no headless device");
        return;
    }
    for (int i = 0; i < 120; ++i) scene->Frame(false);  // warm-up: pools and buffers grown
    int64_t frames = 0;
    const int64_t effectAllocs = int64_t(bench_alloc::count.load());
    for (auto _ : state) {
        scene->Frame(true);
        ++frames;
    }
    const int64_t counted = int64_t(bench_alloc::count.load()) - effectAllocs;
    // A whole frame counted once more, the flush included.
    const int64_t before = int64_t(bench_alloc::count.load());
    bench_alloc::counting = true;
    scene->Frame(false);
    bench_alloc::counting = false;
    state.counters["effects"] = double(scene->effects->GetActiveCount());
    state.counters["effect_allocs"] = frames ? double(counted) / double(frames) : 0.0;
    state.counters["frame_allocs"] = double(int64_t(bench_alloc::count.load()) - before);
}

// The effect system's own share of a frame: the task and the registration
// (manual time), the renderer's flush left out of the measure.
void BM_EffectsTaskAndDraw(benchmark::State& state) {
    static Scene* scene = new Scene();
    if (!scene->ok) {
        state.SkipWithError("no headless device");
        return;
    }
    for (int i = 0; i < 120; ++i) scene->Frame(false);
    IDirect3DDevice9* d3d = scene->device->GetDevice();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        scene->effects->Task();
        scene->effects->Draw();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        d3d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        d3d->BeginScene();
        scene->renderer->DrawZSD();
        d3d->EndScene();
    }
}

// The peer: four sprites per effect (what the mix shows at most of its
// frames) registered directly, one group per effect, then flushed.
void BM_PeerDirectSprites(benchmark::State& state) {
    static Scene* scene = new Scene();
    if (!scene->ok) {
        state.SkipWithError("no headless device");
        return;
    }
    std::vector<L3D_RENDERER_VERTEX> v(4 * 4 * kEffects);
    for (size_t i = 0; i < v.size(); ++i) {
        v[i] = {};
        v[i].position[0] = float(i % 64) * 0.1f;
        v[i].position[1] = float((i / 4) % 16) * 0.1f;
        v[i].position[2] = -20.0f;
        v[i].diffuse = 0x80FFFFFFu;
    }
    static const uint16_t quad[6] = {0, 1, 2, 2, 1, 3};
    std::vector<L3D_RENDERER_ZSDREGIST_ELEMENT> elements(4 * kEffects);
    for (size_t i = 0; i < elements.size(); ++i) {
        L3D_RENDERER_ZSDREGIST_ELEMENT& e = elements[i];
        e.vertexCount = 4;
        e.vertices = e.viewPositions = &v[4 * i];
        e.indexCount = 6;
        e.indices = quad;
        e.callback = &SpriteCallback;
        e.flags = 1;
        e.next = i % 4 != 3 ? &elements[i + 1] : nullptr;
    }
    IDirect3DDevice9* d3d = scene->device->GetDevice();
    for (auto _ : state) {
        for (uint32_t g = 0; g < kEffects; ++g) {
            L3D_RENDERER_ZSDREGIST group;
            group.x = float(g);
            group.z = -20.0f;
            group.elements = &elements[4 * g];
            scene->renderer->RegistZSDGroup(group);
        }
        d3d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        d3d->BeginScene();
        scene->renderer->DrawZSD();
        d3d->EndScene();
    }
}

BENCHMARK(BM_EffectsFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EffectsTaskAndDraw)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerDirectSprites)->Unit(benchmark::kMicrosecond);

}  // namespace
