// One ForwardAnimFrame of the generated fighter playing its idle animation
// (15 pose nodes: 13 of the body, the face and the weapon roots), as
// generated and with every node animated, side by side with two peers:
// - the same node count of the plain D3DX work a node needs at the least
//   (a slerp, a rotation matrix and four matrix products, a TransformCoord);
// - the 16.7 ms frame budget of the 60 fps loop, reported as the counter
//   "budget_share" (time per frame / 16.7 ms).
#include "base/DFile.h"
#include "compat/d3dx9/d3dx9_math.h"
#include "l3d/model/L3DObjectInstance.h"
#include "tools/formats/kzo.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The fighter, optionally with keys on every motion of its idle, so that
// every node interpolates (cubic) each frame.
vosk::rcptr<L3DObjectData> LoadFighter(bool allDriven) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_anim_" +
                             std::to_string(getpid()) + ".kzo";
    toolfmt::kzo::Model model = toolfmt::kzo::GenerateFighter();
    if (allDriven) {
        for (toolfmt::kzo::Motion& m : model.anims[0].motions) {
            if (!m.keys.empty()) continue;
            toolfmt::kzo::Key a, b, c;
            a.flags = b.flags = c.flags = 2;
            b.frame = 30;
            b.rotation = {0.0499792f, 0, 0, 0.9987503f};
            b.position = {0, 0.01f, 0};
            c.frame = 60;
            m.keys = {a, b, c};
        }
    }
    const std::string bytes = toolfmt::kzo::Write(model);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    vosk::rcptr<L3DObjectData> data;
    data.New();
    vosk::DFile file;
    if (!file.Open(path.c_str(), vosk::DFile::kOpenRead)) std::abort();
    data->Load(file);
    file.Close();
    std::remove(path.c_str());
    return data;
}

uint32_t CountNodes(const L3DObjectInstance& o) {
    uint32_t n = 0;
    for (const vosk::rcptr<L3DPartInstance>& p : o.partInstances) n += p->paletteCount;
    return n;
}

void BM_ForwardAnimFrame(benchmark::State& state) {
    L3DRenderer renderer;
    vosk::rcptr<L3DObjectInstance> o;
    renderer.CreateObjectInstance(o, LoadFighter(state.range(0) != 0), L3D_OBJINST_PARAM());
    o->SetAnim(o->CreateAnim("default"), true);
    for (auto _ : state) {
        o->ForwardAnimFrame();
        benchmark::DoNotOptimize(o->bounds[0].radius);
    }
    state.counters["nodes"] = CountNodes(*o);
    state.counters["budget_share"] =
        benchmark::Counter(double(state.iterations()) * 0.0167,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    o.Reset();
}
// 0: the idle as generated (two nodes animated); 1: every node animated.
BENCHMARK(BM_ForwardAnimFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The peer: per node, what any pose update costs.
void BM_PlainNodeMath(benchmark::State& state) {
    const uint32_t nodes = 15;
    D3DXQUATERNION q0(0, 0, 0, 1), q1(0.0499792f, 0, 0, 0.9987503f), q;
    LMat base, s, r, t, a, b, local, parent, world[15];
    D3DXMatrixTranslation(&base, 0, -1, 0);
    D3DXMatrixScaling(&s, 1, 1, 1);
    D3DXMatrixIdentity(&parent);
    D3DXVECTOR3 pivot(0, 1, 0), out;
    float tt = 0.0f;
    for (auto _ : state) {
        tt = tt >= 0.95f ? 0.0f : tt + 0.05f;
        for (uint32_t n = 0; n < nodes; ++n) {
            D3DXQuaternionSlerp(&q, &q0, &q1, tt);
            D3DXMatrixRotationQuaternion(&r, &q);
            D3DXMatrixTranslation(&t, 0, tt, 0);
            D3DXMatrixMultiply(&a, &base, &s);
            D3DXMatrixMultiply(&b, &a, &r);
            D3DXMatrixMultiply(&local, &b, &t);
            D3DXMatrixMultiply(&world[n], &local, n ? &world[n - 1] : &parent);
            D3DXVec3TransformCoord(&out, &pivot, &world[n]);
        }
        benchmark::DoNotOptimize(out);
        benchmark::DoNotOptimize(world);
    }
    state.counters["nodes"] = nodes;
}
BENCHMARK(BM_PlainNodeMath)->Unit(benchmark::kMicrosecond);

}  // namespace
