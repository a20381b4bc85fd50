// One battle frame with two fighters (update only, no drawing), against the limit of 1 ms a
// frame and zero heap allocations a frame after warm-up. The fighters walk into each other, so
// the stage clamp and the push-apart run every frame; the system, stage and fighter scripts step
// their "work" and draw from the battle generator.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "app/Config.h"
#include "app/System.h"
#include "battle/qzEngine.h"
#include "battle/qzPlayer.h"
#include "bench/support/alloc_counter.h"
#include "platform/morInit.h"


namespace {

constexpr double kLimitMicroseconds = 1000.0;

void BM_BattleFrameTwoFighters(benchmark::State& state) {
    morInit();
    {
        System system;
        system.scripts = new ScriptList();
        Config config;
        config.version = 1;
        system.config = &config;
        const std::u16string root = u"" BATTLE_BENCH_SCRIPTS;
        qz::EngineParam p;
        p.system = root + u"sys";
        p.se = root + u"se";
        p.stage = root + u"stage";
        for (int i = 0; i < 2; ++i) {
            p.players[i] = root + u"fighter";
            p.playerPresent[i] = true;
        }
        auto* e = static_cast<qz::Engine*>(qz::createEngine(&system, p));
        e->setupResources();
        for (int i = 0; i < 2; ++i) {
            qz::Player* pl = e->players[i];
            pl->moveFlags = 1;
            pl->velocity = pl->targetVelocity = {0, 0, i == 0 ? -40 : 40};
            pl->cylinder.radius = 600;
            pl->cylinder.top = 2048;
        }
        auto frame = [e] {
            e->taskEnableLatch = e->taskEnable;
            e->update();
        };
        for (int i = 0; i < 600; ++i) frame();  // warm-up: every lazy allocation is made
        const uint64_t before = bench_alloc::count.load();
        uint64_t frames = 0;
        for (auto _ : state) {
            frame();
            ++frames;
        }
        const uint64_t allocations = bench_alloc::count.load() - before;
        state.counters["allocs_per_frame"] =
            frames ? static_cast<double>(allocations) / static_cast<double>(frames) : 0.0;
        state.counters["limit_us"] = kLimitMicroseconds;
        // The system script counts its frames in parameter 0: proof that the scripts ran.
        state.counters["script_frames"] =
            e->systemParameters.empty() ? 0.0 : e->systemParameters[0].value;
        benchmark::DoNotOptimize(e->players[0]->position);
        delete e;
    }
    morTerm();
}
BENCHMARK(BM_BattleFrameTwoFighters)->Unit(benchmark::kMicrosecond);

}  // namespace
