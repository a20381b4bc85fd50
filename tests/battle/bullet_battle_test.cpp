// The bullet natives in a headless battle: what the natives answer for good and bad handles and
// descriptions, the keys of "bulletAdd", and 256 live bullets with a state hash log that is the
// same on every run.
#include <gtest/gtest.h>

#include <vector>

#include "battle/qzBulletManager.h"
#include "math/dhash.h"
#include "tests/battle/battle_test_util.h"

namespace {

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new battletest::PlatformEnvironment);

uint32_t SeedSource() {
    return 4711;
}

qz::EngineParam BulletParam() {
    const std::u16string root = battletest::U16(battletest::ScriptRoot("bullets"));
    qz::EngineParam p;
    p.system = root + u"sys";
    p.se = root + u"se";
    p.stage = root + u"stage";
    for (int i = 0; i < 2; ++i) {
        p.players[i] = root + u"fighter";
        p.playerPresent[i] = true;
    }
    return p;
}

const qz::BulletType* TypeWithCount(const qz::Engine& e, int32_t count) {
    for (const auto& t : e.bulletManager->types)
        if (t->owner == 0 && t->count == count) return t.get();
    return nullptr;
}

std::vector<const qz::Bullet*> Flying(const qz::Engine& e, const qz::BulletType* t) {
    std::vector<const qz::Bullet*> out;
    for (const qz::Bullet* b = e.bulletManager->flight[t->owner].first(); b;
         b = qz::BulletList<&qz::Bullet::link>::next(b))
        if (b->type == t) out.push_back(b);
    return out;
}

TEST(BulletNatives, AnswersAndKeys) {
    qz_detail::setSeedSource(&SeedSource);
    battletest::Battle b;
    qz::Engine& e = b.Start(BulletParam());
    b.Frame();
    auto slot = [&e](size_t i) { return e.systemParameters.at(i).value; };
    EXPECT_EQ(slot(1), 3);
    EXPECT_EQ(slot(2), 0);
    EXPECT_EQ(slot(3), 0);
    EXPECT_EQ(slot(4), 0);
    EXPECT_NE(slot(8), 0);
    EXPECT_EQ(slot(5), 0);  // another player's motion handle fires nothing
    EXPECT_EQ(slot(7), 0);  // a motion handle is no type handle
    EXPECT_EQ(slot(6), 256);

    const qz::BulletType* t3 = TypeWithCount(e, 3);
    ASSERT_NE(t3, nullptr);
    EXPECT_EQ(t3->victimLevel, 0);  // negative levels are stored as 0
    ASSERT_EQ(t3->notify.notifyPlayers.size(), 1u);
    EXPECT_EQ(t3->notify.notifyPlayers[0].second, -5);
    EXPECT_EQ(Flying(e, t3).size(), 3u);

    const qz::BulletType* tc = TypeWithCount(e, 2);
    ASSERT_NE(tc, nullptr);
    const auto shots = Flying(e, tc);
    ASSERT_EQ(shots.size(), 2u);
    const qz::Player* p0 = e.players[0];
    // No "rotAngle": the player's own orientation only; target 5: no target.
    EXPECT_EQ(shots[0]->rotation, p0->orientation);
    EXPECT_EQ(shots[0]->target, nullptr);
    EXPECT_EQ(shots[1]->target, nullptr);
    // The second shot starts 2 units ahead of the player, turned by its orientation, and is
    // turned a quarter about y (the normalised axis).
    D3DXQUATERNION quarter;
    const D3DXVECTOR3 up(0, 1, 0);
    D3DXQuaternionRotationAxis(&quarter, &up, 90 * 0.017453292f);
    D3DXQUATERNION want;
    D3DXQuaternionMultiply(&want, &quarter, &p0->orientation);
    EXPECT_NEAR(shots[1]->rotation.y, want.y, 1e-6f);
    EXPECT_NEAR(shots[1]->rotation.w, want.w, 1e-6f);
    D3DXMATRIX m;
    D3DXMatrixRotationQuaternion(&m, &p0->orientation);
    const D3DXVECTOR3 ahead(0, 0, 2);
    D3DXVECTOR3 off;
    D3DXVec3TransformNormal(&off, &ahead, &m);
    EXPECT_EQ(shots[1]->position.x, p0->position.x + qz::toFixed(off.x));
    EXPECT_EQ(shots[1]->position.z, p0->position.z + qz::toFixed(off.z));

    const qz::BulletType* big = TypeWithCount(e, 256);
    ASSERT_NE(big, nullptr);
    const auto flying = Flying(e, big);
    ASSERT_EQ(flying.size(), 256u);
    EXPECT_EQ(flying[0]->target, e.players[1]);
    EXPECT_EQ(flying[0]->lockonBias, 0.5f);
    EXPECT_EQ(big->erosionGroup->eroders.size(), 256);
}

struct HashLog {
    std::vector<uint64_t> hashes;   // the engine's, after every update
    std::vector<uint64_t> bullets;  // the bullet manager's part
    static void Sink(void* user, uint32_t, uint64_t h) {
        static_cast<HashLog*>(user)->hashes.push_back(h);
    }
};

HashLog RunBattle(int frames) {
    HashLog log;
    qz_detail::setSeedSource(&SeedSource);
    qz_detail::setFrameHashSink(&HashLog::Sink, &log);
    {
        battletest::Battle b;
        qz::Engine& e = b.Start(BulletParam());
        for (int f = 0; f < frames; ++f) {
            b.Frame();
            const qz::BulletType* big = TypeWithCount(e, 256);
            EXPECT_EQ(Flying(e, big).size(), 256u) << "frame " << f;
            dmath::StateHash h;
            e.bulletManager->hashState(h);
            log.bullets.push_back(h.value());
        }
    }
    qz_detail::setFrameHashSink(nullptr, nullptr);
    return log;
}

TEST(BulletNatives, TwoFiftySixLiveBulletsHashTheSameOnEveryRun) {
    const HashLog a = RunBattle(90);
    const HashLog b = RunBattle(90);
    ASSERT_EQ(a.hashes.size(), 90u);
    EXPECT_EQ(a.hashes, b.hashes);
    EXPECT_EQ(a.bullets, b.bullets);
    // The bullets' part is pinned: the same bits in every build (normal and sanitizer).
    dmath::StateHash digest;
    for (uint64_t h : a.bullets) digest.u64(h);
    EXPECT_EQ(digest.value(), 9549491917497265563ull) << digest.value();
}

}  // namespace
