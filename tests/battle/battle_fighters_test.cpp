// The demo fighters driven by their controllers in headless battles: what each button does for
// both fighters, hits on a guarding fighter, bullets that fly, hit, fade and wear each other
// away through their phase animations, the brain knocking out an idle fighter, and a round of
// two brains with a stable, pinned hash log.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "battle/qzBullet.h"
#include "battle/qzBulletManager.h"
#include "battle/qzGeometry.h"
#include "battle/qzScoretipTable.h"
#include "control/Controller.h"
#include "math/dhash.h"
#include "tests/battle/battle_model_util.h"

namespace {

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new battletest::PlatformEnvironment);

uint32_t SeedSource() {
    return 77;
}

// The demo layout's buttons.
enum : uint32_t { kUp = 0, kDown, kLeft, kRight, kAttack, kGuard, kShot };
constexpr uint32_t Bit(uint32_t b) {
    return 1u << b;
}

// What the tests know of each fighter from its tuning.
struct FighterInfo {
    const char* dir;
    int32_t punch;   // life a punch takes
    int32_t chip;    // a blocked hit takes 1/chip of its damage
    int32_t bullet;  // life a bullet takes
};
const FighterInfo kFighters[] = {{"fighter", 50, 5, 30}, {"fighter2", 80, 4, 40}};

// A pad whose held buttons the test sets between frames.
struct Pad {
    uint32_t held = 0;
    morInputSource Source() {
        morInputSource s{};
        s.user = this;
        s.update = [](void*) {};
        s.getButtonCount = [](void*) { return 8u; };
        s.isAnalog = [](void*, uint32_t) { return false; };
        s.getValue = [](void* u, uint32_t b) {
            return ((static_cast<Pad*>(u)->held >> b) & 1) ? 1.0f : 0.0f;
        };
        return s;
    }
};

// A controller of one slot: a pad, or the brain at a level.
struct Drive {
    int32_t brainLevel = 0;  // 0: the slot's pad
};

// A demo battle of two fighters, each on its pad or driven by the brain.
class Rig {
public:
    battletest::ModelBattle battle;
    Pad pads[2];
    qz::Engine* e = nullptr;

    Rig(const char* first, const char* second, Drive d0 = {}, Drive d1 = {}) {
        qz_detail::setSeedSource(&SeedSource);
        const std::u16string root = battletest::DemoBattleRoot();
        qz::EngineParam p;
        p.system = root + u"sys";
        p.se = root + u"se";
        p.stage = root + u"stage";
        const char* dirs[2] = {first, second};
        const Drive drives[2] = {d0, d1};
        for (int i = 0; i < 2; ++i) {
            p.players[i] = root + battletest::U16(dirs[i]);
            p.playerPresent[i] = true;
            if (drives[i].brainLevel > 0) {
                p.controllers[i].brain = root + u"brain";
                p.controllers[i].brainLevel = drives[i].brainLevel;
            } else {
                battle.system.devices[i] = morInputStateCreate(pads[i].Source(), 20, 10);
                p.controllers[i].device = &battle.system.devices[i];
            }
        }
        e = &battle.Start(p);
    }
    ~Rig() {
        delete battle.engine;
        battle.engine = nullptr;
        for (morInputState*& d : battle.system.devices) {
            morInputStateDestroy(d);
            d = nullptr;
        }
        qz_detail::setSeedSource(nullptr);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    qz::Player& P(int i) { return *e->players[i]; }
    void Run(int frames) {
        for (int f = 0; f < frames && !e->quit; ++f) battle.Frame();
    }
    int32_t Life(int i) { return P(i).parameters.at(0).value; }
    int32_t Power(int i) { return P(i).parameters.at(1).value; }
    // Places player i at (x, 0, z) in model units.
    void Place(int i, float x, float z) {
        P(i).position = {static_cast<int32_t>(x * 1024), 0, static_cast<int32_t>(z * 1024)};
    }
    float X(int i) { return static_cast<float>(P(i).position.x) / 1024.0f; }
    float Z(int i) { return static_cast<float>(P(i).position.z) / 1024.0f; }
    float Distance() {
        const float dx = X(0) - X(1), dz = Z(0) - Z(1);
        return std::sqrt(dx * dx + dz * dz);
    }
    // True when player i plays its animation `name`.
    bool Plays(int i, const char16_t* name) {
        const qz::Player& p = P(i);
        return p.currentGeometry && p.currentAnimation == p.currentGeometry->findAnimation(name);
    }
    int32_t InFlight(int owner) { return e->bulletManager->flight[owner].size(); }
    qz::Bullet* FirstBullet(int owner) { return e->bulletManager->flight[owner].first(); }
};

class DemoFighters : public ::testing::TestWithParam<FighterInfo> {
protected:
    void SetUp() override { morMessageSetFatal(&battletest::ThrowingHook); }
    void TearDown() override { morMessageSetFatal(nullptr); }
};

// Each button held for a while by player 0, the other fighter standing 4 units away (the stage's
// start places): what moved, punched, blocked or fired.
TEST_P(DemoFighters, EachButtonDoesItsMove) {
    const FighterInfo me = GetParam();
    const struct Case {
        const char* what;
        uint32_t held;
        int frames;
    } cases[] = {
        {"nothing", 0, 40},
        {"up", Bit(kUp), 40},
        {"down", Bit(kDown), 40},
        {"right", Bit(kRight), 40},
        {"left", Bit(kLeft), 40},
        {"guard", Bit(kGuard), 40},
        {"up and right", Bit(kUp) | Bit(kRight), 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(me.dir, "fighter");
        rig.Run(2);
        const float x0 = rig.X(0), d0 = rig.Distance();
        ASSERT_NEAR(d0, 4.0f, 0.01f);
        rig.pads[0].held = c.held;
        rig.Run(c.frames);
        const float dd = rig.Distance() - d0, dx = rig.X(0) - x0;
        const std::string what = c.what;
        if (what == "nothing" || what == "guard") {
            EXPECT_NEAR(dd, 0.0f, 1e-3f);
            EXPECT_NEAR(dx, 0.0f, 1e-3f);
        } else if (what == "up") {
            EXPECT_LT(dd, -1.0f);
            EXPECT_NEAR(dx, 0.0f, 1e-3f);
        } else if (what == "down") {
            EXPECT_GT(dd, 0.8f);
        } else if (what == "right" || what == "left") {
            // Around the other fighter: sideways on the screen (the camera looks from +z past
            // player 0 toward -z, so the screen's right is +x), at about the same distance.
            EXPECT_NEAR(dd, 0.0f, 0.2f);
            if (what == "right")
                EXPECT_GT(dx, 1.0f);
            else
                EXPECT_LT(dx, -1.0f);
        } else {
            EXPECT_LT(dd, -0.5f);
            EXPECT_GT(dx, 0.5f);
        }
        EXPECT_EQ(rig.Plays(0, u"walk"), dd < -0.5f || dd > 0.5f || std::fabs(dx) > 0.5f);
        EXPECT_EQ(rig.Plays(0, u"guard"), what == "guard");
        EXPECT_EQ(rig.Life(1), 1000);
        EXPECT_EQ(rig.InFlight(0), 0);
        // Letting go stops the fighter.
        rig.pads[0].held = 0;
        rig.Run(2);
        const float x1 = rig.X(0), d1 = rig.Distance();
        rig.Run(10);
        EXPECT_NEAR(rig.X(0), x1, 1e-3f);
        EXPECT_NEAR(rig.Distance(), d1, 1e-3f);
    }
}

// Attack in reach: one punch per press, its damage to the other fighter, 10 power and a hit-stop
// for the puncher; the other fighter reels.
TEST_P(DemoFighters, AttackPunchesOncePerPress) {
    const FighterInfo me = GetParam();
    Rig rig(me.dir, "fighter");
    rig.Place(0, 0.0f, 0.5f);
    rig.Place(1, 0.0f, -0.5f);
    rig.Run(2);
    rig.pads[0].held = Bit(kAttack);
    rig.Run(1);
    EXPECT_TRUE(rig.Plays(0, u"punch"));
    rig.pads[0].held = 0;
    bool hitStop = false, reeled = false;
    for (int f = 0; f < 60; ++f) {
        rig.Run(1);
        hitStop |= rig.e->quiescenceOwner == 0;
        reeled |= rig.Plays(1, u"damage");
    }
    EXPECT_EQ(rig.Life(1), 1000 - me.punch);
    EXPECT_EQ(rig.Power(0), 10);
    EXPECT_EQ(rig.Life(0), 1000);
    EXPECT_TRUE(hitStop);
    EXPECT_TRUE(reeled);
    EXPECT_TRUE(rig.Plays(0, u"default"));
    // Held, it punches again and again.
    rig.pads[0].held = Bit(kAttack);
    int punches = 0;
    bool punching = false;
    for (int f = 0; f < 120; ++f) {
        rig.Run(1);
        if (rig.Plays(0, u"punch") && !punching) ++punches;
        punching = rig.Plays(0, u"punch");
    }
    EXPECT_GE(punches, 3);
}

// Shot: a bullet leaves the leading fist toward the other fighter, hits it for its damage in the
// "hit" phase and retires when that animation has played; the cooldown and the pool limit how
// often it fires.
TEST_P(DemoFighters, ShotFiresABulletThatHitsAndRetires) {
    const FighterInfo me = GetParam();
    Rig rig(me.dir, "fighter");
    rig.Run(2);
    rig.pads[0].held = Bit(kShot);
    rig.Run(1);
    EXPECT_TRUE(rig.Plays(0, u"shoot"));
    rig.pads[0].held = 0;
    int frames = 0;
    while (rig.InFlight(0) == 0 && frames < 20) {
        rig.Run(1);
        ++frames;
    }
    ASSERT_EQ(rig.InFlight(0), 1);
    qz::Bullet* b = rig.FirstBullet(0);
    EXPECT_EQ(b->phase, qz::kPhaseNormal);
    EXPECT_TRUE(b->live);
    EXPECT_EQ(b->currentAnimation, b->phaseAnimations[qz::kPhaseNormal]);
    for (int k = 0; k < 4; ++k) EXPECT_NE(b->phaseAnimations[k], nullptr) << k;
    // It flies from the fist (chest high) straight at the other fighter.
    EXPECT_GT(b->position.y, 1200);
    float last = 1e9f;
    while (b->phase == qz::kPhaseNormal && frames < 120) {
        const float dz = static_cast<float>(b->position.z) / 1024.0f - rig.Z(1);
        EXPECT_LT(dz, last);
        EXPECT_NEAR(static_cast<float>(b->position.x) / 1024.0f, 0.0f, 1e-3f);
        last = dz;
        rig.Run(1);
        ++frames;
    }
    EXPECT_EQ(b->phase, qz::kPhaseHit);
    EXPECT_EQ(b->currentAnimation, b->phaseAnimations[qz::kPhaseHit]);
    EXPECT_EQ(rig.Life(1), 1000 - me.bullet);
    rig.Run(12);
    EXPECT_EQ(rig.InFlight(0), 0);
    // Held, it fires again only after its cooldown: no more than one bullet a second.
    rig.pads[0].held = Bit(kShot);
    int fired = 0, before = 0;
    for (int f = 0; f < 120; ++f) {
        rig.Run(1);
        if (rig.InFlight(0) > before) ++fired;
        before = rig.InFlight(0);
    }
    EXPECT_GE(fired, 2);
    EXPECT_LE(fired, 3);
}

// Guard held: a punch or a bullet takes only a part of its damage, the fighter shows the blocked
// pose, and a blocked hit never knocks out; let go, hits land in full again.
TEST_P(DemoFighters, GuardBlocksPunchesAndBullets) {
    const FighterInfo me = GetParam();
    for (const FighterInfo& attacker : kFighters) {
        SCOPED_TRACE(attacker.dir);
        Rig rig(attacker.dir, me.dir);
        rig.Place(0, 0.0f, 0.5f);
        rig.Place(1, 0.0f, -0.5f);
        rig.pads[1].held = Bit(kGuard);
        rig.Run(3);
        EXPECT_TRUE(rig.Plays(1, u"guard"));
        rig.pads[0].held = Bit(kAttack);
        rig.Run(1);
        rig.pads[0].held = 0;
        bool blocked = false;
        for (int f = 0; f < 50; ++f) {
            rig.Run(1);
            blocked |= rig.Plays(1, u"guardhit");
            EXPECT_FALSE(rig.Plays(1, u"damage"));
        }
        EXPECT_TRUE(blocked);
        EXPECT_EQ(rig.Life(1), 1000 - attacker.punch / me.chip);
        // Nearly knocked out, a blocked punch leaves it at least 1 life.
        rig.P(1).parameters[0].value = 3;
        rig.pads[0].held = Bit(kAttack);
        rig.Run(1);
        rig.pads[0].held = 0;
        bool floored = false;
        for (int f = 0; f < 50; ++f) {
            rig.Run(1);
            floored |= rig.Life(1) == 1;
            EXPECT_GE(rig.Life(1), 1);
        }
        EXPECT_TRUE(floored);  // the punch landed on the guard
        EXPECT_LE(rig.Life(1), 3);
        EXPECT_FALSE(rig.Plays(1, u"down"));
        // A bullet at the guard from range.
        rig.P(1).parameters[0].value = 1000;
        rig.Place(0, 0.0f, 2.0f);
        rig.Place(1, 0.0f, -2.0f);
        rig.Run(2);
        rig.pads[0].held = Bit(kShot);
        rig.Run(1);
        rig.pads[0].held = 0;
        rig.Run(60);
        EXPECT_EQ(rig.Life(1), 1000 - attacker.bullet / me.chip);
        // Let go: the next punch lands in full, and the life floor is gone.
        rig.pads[1].held = 0;
        rig.Place(0, 0.0f, 0.5f);
        rig.Place(1, 0.0f, -0.5f);
        rig.P(1).parameters[0].value = attacker.punch;
        rig.Run(2);
        rig.pads[0].held = Bit(kAttack);
        rig.Run(1);
        rig.pads[0].held = 0;
        rig.Run(50);
        EXPECT_EQ(rig.Life(1), 0);
        EXPECT_TRUE(rig.Plays(1, u"down"));
    }
}

INSTANTIATE_TEST_SUITE_P(BothFighters, DemoFighters, ::testing::ValuesIn(kFighters),
                         [](const ::testing::TestParamInfo<FighterInfo>& info) {
                             return std::string(info.param.dir);
                         });

class DemoBullets : public ::testing::Test {
protected:
    void SetUp() override { morMessageSetFatal(&battletest::ThrowingHook); }
    void TearDown() override { morMessageSetFatal(nullptr); }
};

// A bullet that meets nobody fades out ("fadeout") and retires when that animation has played.
TEST_F(DemoBullets, AMissFadesOut) {
    Rig rig("fighter", "fighter2");
    rig.Run(2);
    rig.pads[0].held = Bit(kShot);
    rig.Run(1);
    rig.pads[0].held = 0;
    rig.Run(6);
    ASSERT_EQ(rig.InFlight(0), 1);
    qz::Bullet* b = rig.FirstBullet(0);
    rig.Place(1, 5.0f, -2.0f);  // out of its line
    int frames = 0;
    while (b->phase == qz::kPhaseNormal && frames < 200) {
        rig.Run(1);
        ++frames;
    }
    EXPECT_EQ(b->phase, qz::kPhaseFadeout);
    EXPECT_EQ(b->currentAnimation, b->phaseAnimations[qz::kPhaseFadeout]);
    EXPECT_FALSE(b->live);
    EXPECT_EQ(rig.Life(1), 1000);
    rig.Run(14);
    EXPECT_EQ(rig.InFlight(0), 0);
}

// Two bullets that meet wear each other away ("erase"), and each drops power gems for the
// fighter whose bullet wore it away; neither fighter is hit.
TEST_F(DemoBullets, BulletsThatMeetWearEachOtherAway) {
    Rig rig("fighter", "fighter2");
    rig.Place(0, 0.0f, 4.0f);
    rig.Place(1, 0.0f, -4.0f);
    rig.Run(2);
    rig.pads[0].held = Bit(kShot);
    rig.pads[1].held = Bit(kShot);
    rig.Run(1);
    rig.pads[0].held = rig.pads[1].held = 0;
    int frames = 0;
    while ((rig.InFlight(0) == 0 || rig.InFlight(1) == 0) && frames < 20) {
        rig.Run(1);
        ++frames;
    }
    qz::Bullet* a = rig.FirstBullet(0);
    qz::Bullet* b = rig.FirstBullet(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    while (a->phase == qz::kPhaseNormal && frames < 120) {
        rig.Run(1);
        ++frames;
    }
    EXPECT_EQ(a->phase, qz::kPhaseErase);
    EXPECT_EQ(b->phase, qz::kPhaseErase);
    EXPECT_EQ(a->currentAnimation, a->phaseAnimations[qz::kPhaseErase]);
    EXPECT_EQ(rig.e->scoretips->defines.at(0).live[0], 2);
    EXPECT_EQ(rig.e->scoretips->defines.at(0).live[1], 2);
    rig.Run(200);
    EXPECT_EQ(rig.InFlight(0) + rig.InFlight(1), 0);
    EXPECT_EQ(rig.Life(0), 1000);
    EXPECT_EQ(rig.Life(1), 1000);
    EXPECT_EQ(rig.Power(0), 20);  // the gems flew home
    EXPECT_EQ(rig.Power(1), 20);
}

// The brain against a fighter nobody plays knocks it out within the round (1800 frames); the
// fallen fighter lies in its "down" pose and stays there.
TEST_F(DemoBullets, TheBrainKnocksOutAnIdleFighter) {
    for (const FighterInfo& brain : kFighters)
        for (int level = 1; level <= 3; ++level) {
            SCOPED_TRACE(std::string(brain.dir) + " level " + std::to_string(level));
            Rig rig("fighter2", brain.dir, {}, {level});
            int frames = 0;
            while (rig.Life(0) > 0 && frames < 1800) {
                rig.Run(1);
                ++frames;
            }
            std::printf("%s level %d: knock-out at frame %d, its life %d\n", brain.dir, level,
                        frames, rig.Life(1));
            EXPECT_EQ(rig.Life(0), 0);
            EXPECT_LT(frames, 1800);
            EXPECT_GT(rig.Life(1), 0);
            rig.Run(20);
            EXPECT_TRUE(rig.Plays(0, u"down"));
            const float x = rig.X(0), z = rig.Z(0);
            rig.Run(30);
            EXPECT_EQ(rig.Life(0), 0);
            EXPECT_NEAR(rig.X(0), x, 0.05f);
            EXPECT_NEAR(rig.Z(0), z, 0.05f);
        }
}

// The brain (player 1) reacts to what it sees: a punch winding up in reach (the other fighter's
// body leaning in) and a bullet of the other fighter coming. At level 3 it guards against most
// of them.
TEST_F(DemoBullets, TheBrainGuardsAgainstPunchesAndBullets) {
    int guarded[2][4] = {}, seen[2][4] = {};  // [punch, bullet][level]
    for (int level : {1, 3}) {
        SCOPED_TRACE(level);
        for (int kind = 0; kind < 2; ++kind) {
            Rig rig("fighter", "fighter", {}, {level});
            for (int t = 0; t < 24; ++t) {
                const float apart = kind == 0 ? 0.5f : 2.0f;
                rig.Place(0, 0.0f, apart);
                rig.Place(1, 0.0f, -apart);
                rig.P(0).parameters[0].value = 1000;
                rig.P(1).parameters[0].value = 1000;
                rig.Run(1);
                rig.pads[0].held = Bit(kind == 0 ? kAttack : kShot);
                rig.Run(1);
                rig.pads[0].held = 0;
                // Only a punch or a shot that was thrown counts.
                if (!rig.Plays(0, kind == 0 ? u"punch" : u"shoot")) {
                    rig.Run(40);
                    continue;
                }
                // It counts when it came: the punch still under way at its hit frame, the
                // bullet within a unit of the brain's fighter.
                bool guard = false, came = false;
                for (int f = 0; f < (kind == 0 ? 5 : 25); ++f) {
                    rig.Run(1);
                    guard |= rig.P(1).controller->status[kGuard];
                    const qz::BulletManager& m = *rig.e->bulletManager;
                    if (kind == 1 && m.reportCount[1] > 0 && m.report[1][0].distance < 1.0f)
                        came = true;
                }
                if (kind == 0) came = rig.Plays(0, u"punch");
                if (came) ++seen[kind][level];
                if (came && guard) ++guarded[kind][level];
                rig.Run(40);
            }
        }
    }
    std::printf("guarded punches %d/%d (level 1) %d/%d (level 3), bullets %d/%d %d/%d\n",
                guarded[0][1], seen[0][1], guarded[0][3], seen[0][3], guarded[1][1], seen[1][1],
                guarded[1][3], seen[1][3]);
    // Both threats are seen and guarded against; at level 3 at least half of them.
    for (int kind = 0; kind < 2; ++kind) {
        EXPECT_GE(seen[kind][3], 3) << kind;
        EXPECT_GE(guarded[kind][3], 1) << kind;
    }
    EXPECT_GE(2 * (guarded[0][3] + guarded[1][3]), seen[0][3] + seen[1][3]);
}

struct RoundLog {
    std::vector<uint64_t> hashes;
    int32_t life[2] = {};
    int held[2][8] = {};
    static void Sink(void* user, uint32_t, uint64_t h) {
        static_cast<RoundLog*>(user)->hashes.push_back(h);
    }
    uint64_t Digest() const {
        dmath::StateHash h;
        for (uint64_t v : hashes) h.u64(v);
        return h.value();
    }
};

RoundLog BrainRound(int frames) {
    RoundLog log;
    qz_detail::setFrameHashSink(&RoundLog::Sink, &log);
    {
        Rig rig("fighter", "fighter2", {2}, {2});
        for (int f = 0; f < frames && !rig.e->quit; ++f) {
            rig.Run(1);
            for (int i = 0; i < 2; ++i)
                for (uint32_t k = 0; k < 8; ++k) log.held[i][k] += rig.P(i).controller->status[k];
        }
        for (int i = 0; i < 2; ++i) log.life[i] = rig.Life(i);
    }
    qz_detail::setFrameHashSink(nullptr, nullptr);
    return log;
}

// Two brains fight a round: both walk in, punch, guard and shoot, both are hurt, and the state
// hash log is the same on every run and equals the pinned log.
TEST_F(DemoBullets, ABrainRoundHasAStableHashLog) {
    const RoundLog first = BrainRound(900);
    const RoundLog second = BrainRound(900);
    ASSERT_EQ(first.hashes.size(), 900u);
    for (int i = 0; i < 2; ++i) {
        std::printf("player %d: life %d; up %d attack %d guard %d shot %d\n", i, first.life[i],
                    first.held[i][kUp], first.held[i][kAttack], first.held[i][kGuard],
                    first.held[i][kShot]);
        EXPECT_LT(first.life[i], 1000) << i;
        for (uint32_t k : {kUp, kAttack, kGuard, kShot}) EXPECT_GT(first.held[i][k], 0) << i << k;
    }
    ASSERT_EQ(second.hashes.size(), first.hashes.size());
    for (size_t i = 0; i < first.hashes.size(); ++i)
        ASSERT_EQ(second.hashes[i], first.hashes[i]) << "first difference at frame " << i;
    // The pinned log (the same in the sanitizer build): a change of the battle's rules, its
    // rounding or its order of work shows here first, and so does a change of the demo content
    // (the fighters' models, moves and tuning, the brain, the stage's start places and boxes).
    EXPECT_EQ(first.Digest(), 0x6cd8f3638cabb346ull) << std::hex << first.Digest();
}

}  // namespace
