// One battle frame with two fighters and 256 bullets in flight (update only, no drawing), against
// the limit of 1 ms a frame and zero heap allocations a frame after warm-up, side by side with the
// same frame without bullets. Every bullet steps its motion (speed, spin, lock-on) and the pools
// are refilled by the fighters' scripts every frame.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "app/Config.h"
#include "app/System.h"
#include "battle/qzBulletManager.h"
#include "battle/qzEngine.h"
#include "battle/qzPlayer.h"
#include "bench/support/alloc_counter.h"
#include "platform/morInit.h"


namespace {

constexpr double kLimitMicroseconds = 1000.0;

// One battle of two fighters from the bench scripts ("fighter" or the bullet-firing "bullet"),
// measured per update after a warm-up.
void RunBattle(benchmark::State& state, const char16_t* fighter) {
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
            p.players[i] = root + fighter;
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
        double live = 0;
        for (auto _ : state) {
            frame();
            ++frames;
            live += e->bulletManager->flight[0].size() + e->bulletManager->flight[1].size();
        }
        const uint64_t allocations = bench_alloc::count.load() - before;
        state.counters["allocs_per_frame"] =
            frames ? static_cast<double>(allocations) / static_cast<double>(frames) : 0.0;
        state.counters["bullets"] = frames ? live / static_cast<double>(frames) : 0.0;
        state.counters["limit_us"] = kLimitMicroseconds;
        benchmark::DoNotOptimize(e->players[0]->position);
        delete e;
    }
    morTerm();
}

// The peer: the same frame with fighters that fire nothing.
void BM_BattleFrameNoBullets(benchmark::State& state) {
    RunBattle(state, u"fighter");
}
BENCHMARK(BM_BattleFrameNoBullets)->Unit(benchmark::kMicrosecond);

// 2 x 128 bullets in flight, retiring on their timeout and refired at once.
void BM_BattleFrame256Bullets(benchmark::State& state) {
    RunBattle(state, u"bullet");
}
BENCHMARK(BM_BattleFrame256Bullets)->Unit(benchmark::kMicrosecond);

}  // namespace
