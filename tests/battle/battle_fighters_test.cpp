// Two demo fighters in a headless battle: they walk in, punch and take hits, and the state hash
// log of the round is the same on every run and equals the pinned log.
#include <gtest/gtest.h>

#include <vector>

#include "math/dhash.h"
#include "tests/battle/battle_model_util.h"

namespace {

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new battletest::PlatformEnvironment);

uint32_t SeedSource() {
    return 77;
}

struct RoundLog {
    std::vector<uint64_t> hashes;
    int hits[2] = {};      // hits player i took
    int oddDrops = 0;      // life changes other than one hit's
    int hitStops = 0;      // hit-stops begun
    int32_t life[2] = {};  // at the end
    int32_t power[2] = {};
    static void Sink(void* user, uint32_t, uint64_t h) {
        static_cast<RoundLog*>(user)->hashes.push_back(h);
    }
    uint64_t Digest() const {
        dmath::StateHash h;
        for (uint64_t v : hashes) h.u64(v);
        return h.value();
    }
};

RoundLog RunRound(int frames) {
    RoundLog log;
    qz_detail::setSeedSource(&SeedSource);
    qz_detail::setFrameHashSink(&RoundLog::Sink, &log);
    {
        battletest::ModelBattle b;
        qz::EngineParam p;
        const std::u16string root = battletest::DemoBattleRoot();
        p.system = root + u"sys";
        p.se = root + u"se";
        p.stage = root + u"stage";
        for (int i = 0; i < 2; ++i) {
            p.players[i] = root + u"fighter";
            p.playerPresent[i] = true;
        }
        qz::Engine& e = b.Start(p);
        int32_t owner = 2;
        int32_t life[2] = {1000, 1000};
        for (int f = 0; f < frames && !e.quit; ++f) {
            b.Frame();
            for (int i = 0; i < 2; ++i) {
                const int32_t now = e.players[i]->parameters[0].value;
                if (now != life[i]) {
                    ++log.hits[i];
                    // One hit per punch: one notify list applied.
                    if (life[i] - now != 50) ++log.oddDrops;
                }
                life[i] = now;
            }
            if (e.quiescenceOwner != 2 && owner == 2) ++log.hitStops;
            owner = e.quiescenceOwner;
        }
        for (int i = 0; i < 2; ++i) {
            log.life[i] = e.players[i]->parameters[0].value;
            log.power[i] = e.players[i]->parameters[1].value;
        }
    }
    qz_detail::setFrameHashSink(nullptr, nullptr);
    qz_detail::setSeedSource(nullptr);
    return log;
}

TEST(DemoFighters, ExchangeHitsWithAStableHashLog) {
    morMessageSetFatal(&battletest::ThrowingHook);
    const RoundLog first = RunRound(900);
    const RoundLog second = RunRound(900);
    morMessageSetFatal(nullptr);
    ASSERT_EQ(first.hashes.size(), 900u);
    EXPECT_EQ(first.oddDrops, 0);
    EXPECT_GT(first.hitStops, 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_GT(first.hits[i], 0) << i;
        EXPECT_EQ(first.life[i], 1000 - 50 * first.hits[i]) << i;
        // A puncher that sees its punch land takes 10 power (not when it is hit in that frame).
        EXPECT_GT(first.power[i], 0) << i;
        EXPECT_LE(first.power[i], 10 * first.hits[1 - i]) << i;
    }
    ASSERT_EQ(second.hashes.size(), first.hashes.size());
    for (size_t i = 0; i < first.hashes.size(); ++i)
        ASSERT_EQ(second.hashes[i], first.hashes[i]) << "first difference at frame " << i;
    // The pinned log (the same in the sanitizer build): a change of the battle's rules, its
    // rounding or its order of work shows here first (also a change of the demo stage's
    // start places and boxes, which the fighters start from).
    EXPECT_EQ(first.Digest(), 0x8be604ce2e09058bull);
    EXPECT_EQ(first.hits[0], 11);
    EXPECT_EQ(first.hits[1], 11);
}

}  // namespace
