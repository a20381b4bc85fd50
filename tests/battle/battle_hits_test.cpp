// Hit detection and damage: sphere-set tests, sets and the movement cylinder built from a
// model's collision groups, player attacks (one hit per activation, both players in one frame),
// the notify lists applied to the victim, and the direction of the hit.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "battle/qzCollision.h"
#include "battle/qzPlayer.h"
#include "l3d/model/L3DObjectInstance.h"
#include "tests/battle/battle_model_util.h"
#include "tools/formats/kzo.h"

namespace {

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new battletest::PlatformEnvironment);

namespace kzo = toolfmt::kzo;
using qz::CollSphere;
using qz::CollSphereSet;
using qz::Fixed3;

// A set of spheres whose bounding sphere is given.
CollSphereSet Set(const Fixed3& centre, int32_t radius, const std::vector<CollSphere>& spheres) {
    CollSphereSet s;
    for (const CollSphere& c : spheres) s.append(c);
    s.centre = centre;
    s.radius = radius;
    return s;
}

// A set of one sphere that is its own bounding sphere.
CollSphereSet One(int32_t x, int32_t y, int32_t z, int32_t r) {
    return Set({x, y, z}, r, {{x, y, z, r}});
}

TEST(SphereSets, PairsTouchUpToTheSumOfTheRadii) {
    struct Case {
        const char* what;
        CollSphereSet a, b;
        bool touch;
    };
    const Case cases[] = {
        {"1024 apart, radii 512", One(0, 0, 0, 512), One(1024, 0, 0, 512), true},
        {"1025 apart, radii 512", One(0, 0, 0, 512), One(1025, 0, 0, 512), false},
        {"apart on y and z", One(0, 0, 0, 300), One(0, 400, 300, 200), true},
        {"just beyond on a diagonal", One(0, 0, 0, 300), One(0, 401, 300, 200), false},
        {"one inside the other", One(0, 0, 0, 2048), One(10, 10, 10, 1), true},
        // The bounding spheres overlap, but no pair of spheres does.
        {"bounds only", Set({0, 0, 0}, 2048, {{-1500, 0, 0, 100}, {1500, 0, 0, 100}}),
         Set({0, 0, 0}, 2048, {{0, 1500, 0, 100}, {0, -1500, 0, 100}}), false},
        // The second pair touches.
        {"second pair", Set({0, 0, 0}, 2048, {{-1500, 0, 0, 100}, {1500, 0, 0, 100}}),
         Set({0, 0, 0}, 2048, {{0, 1500, 0, 100}, {1600, 0, 0, 100}}), true},
        // Pairs are never walked when the bounding spheres are apart.
        {"bounds apart", Set({0, 0, 0}, 100, {{0, 0, 0, 5000}}), One(4000, 0, 0, 100), false},
        // Centres at both ends of the int32 range: no overflow, no touch.
        {"far ends", One(INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX),
         One(INT32_MAX, INT32_MAX, INT32_MAX, 1), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.intersects(c.b), c.touch) << c.what;
        EXPECT_EQ(c.b.intersects(c.a), c.touch) << c.what;
    }
}

TEST(SphereSets, AnEmptySetTouchesNothing) {
    CollSphereSet empty = One(0, 0, 0, 512);
    empty.radius = 0;  // spheres left in the storage do not count
    EXPECT_FALSE(empty.intersects(One(0, 0, 0, 512)));
    EXPECT_FALSE(One(0, 0, 0, 512).intersects(empty));
}

TEST(SphereSets, StorageGrowsPastSixteenAndIsReused) {
    CollSphereSet s;
    for (int i = 0; i < 40; ++i) s.append({i * 1000, 0, 0, 10});
    s.centre = {20000, 0, 0};
    s.radius = 30000;
    EXPECT_EQ(s.count, 40u);
    EXPECT_TRUE(s.intersects(One(39000, 0, 0, 1)));
    s.clear();
    EXPECT_EQ(s.count, 0u);
    EXPECT_TRUE(s.empty());
}

// A model with one part and these collision groups, one "default" animation.
kzo::Model HitModel(bool withMoveGroup) {
    kzo::Model m;
    m.name = "hit";
    kzo::Part p;
    p.name = "p";
    kzo::Material mat;
    mat.name = "m";
    mat.texture = "skin";
    mat.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mat.normals = {{0, 0, 1}};
    mat.vertices = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}};
    mat.indices = {0, 1, 2};
    mat.primitiveCount = 1;
    p.materials.push_back(mat);
    p.colours = {0xFFFFFFFFu};
    p.uvs = {{0, 0}};
    kzo::Precompile(p);
    m.parts = {p};
    m.groups = {{"g", {{1, 0, 0, {0, 0, 0}, {}}}}};
    m.collGroups.push_back({"body", "", 3, 1, {{1, 0, {0, 1, 0}, 0.5f}, {1, 0, {0, 2, 0}, 0.25f}}});
    m.collGroups.push_back({"guard", "", 3, 0, {{1, 0, {0, 3, 0}, 0.5f}}});
    m.collGroups.push_back({"fist", "", 4, 0, {{1, 0, {1, 1, 0}, 0.25f}}});
    if (withMoveGroup)
        m.collGroups.push_back(
            {"move", "", 0, 1, {{1, 0, {0, 0.5f, 0}, 0.4f}, {1, 0, {0, 1.5f, 0}, 0.3f}}});
    kzo::Anim a;
    a.name = "default";
    a.endFrame = 10;
    a.group = 1;
    a.motions.push_back({1, 0, {}, {}});
    m.anims = {a};
    return m;
}

class HitShapes : public ::testing::Test {
protected:
    void SetUp() override {
        morMessageSetFatal(&battletest::ThrowingHook);
        root_ = battletest::UserData() + "/hits/" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        std::filesystem::create_directories(root_);
        Write("hit.kzo", HitModel(true));
        Write("bare.kzo", HitModel(false));
        system_.scripts = new ScriptList();
        system_.renderer = &renderer_;
        ::Engine::init(&system_, &engine_);
        for (qz::Player* p : {&a_, &b_}) {
            p->Object::setup(&engine_, D3DXQUATERNION(0, 0, 0, 1), {0, 0, 0},
                             battletest::U16(root_).c_str(), 0);
            p->parameters.resize(2);
        }
    }
    void TearDown() override {
        for (qz::Player* p : {&a_, &b_}) p->clearGeometries();
        system_.renderer = nullptr;
        morMessageSetFatal(nullptr);
    }
    void Write(const std::string& name, const kzo::Model& m) {
        std::ofstream out(root_ + name, std::ios::binary | std::ios::trunc);
        const std::string bytes = kzo::Write(m);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Loads the model as the player's current geometry at position, with one frame run.
    static void Place(qz::Player& p, const char16_t* model, const Fixed3& position) {
        qz::Geometry* g = p.loadGeometry(model);
        p.setAnimation(g->defaultAnimation());
        p.position = position;
        p.wantedMove = p.appliedMove = {0, 0, 0};
        p.postUpdate();
    }
    static L3DCollGroupInstance* Group(qz::Player& p, const char* name) {
        for (const vosk::rcptr<L3DCollGroupInstance>& g :
             p.currentGeometry->model.instance->collGroupInstances)
            if (std::string(g->GetData()->name.GetText()) == name) return g.get();
        return nullptr;
    }

    battletest::ModelResources resources_;
    std::string root_;
    L3DRenderer renderer_;
    System system_;
    qz::Engine engine_;
    qz::Player a_, b_;
};

TEST_F(HitShapes, SetsTakeTheActiveGroupsOfTheirTypeInWorldSpace) {
    Place(a_, u"hit", {2048, 0, 0});
    const CollSphereSet& d = a_.damageSet;
    ASSERT_EQ(d.count, 2u);  // "guard" is inactive
    EXPECT_EQ(d.spheres()[0].x, 2048);
    EXPECT_EQ(d.spheres()[0].y, 1024);
    EXPECT_EQ(d.spheres()[0].radius, 512);
    EXPECT_EQ(d.spheres()[1].y, 2048);
    EXPECT_EQ(d.spheres()[1].radius, 256);
    // The instance's bound of type 3: y from 0.5 to 2.25, radius 0.875.
    EXPECT_EQ(d.centre.x, 2048);
    EXPECT_EQ(d.centre.y, 1408);
    EXPECT_EQ(d.radius, 896);
    // The damage target is the bounding centre.
    EXPECT_EQ(a_.damageTarget.y, 1408);

    // Type 4: inactive, so empty and centred on the position.
    CollSphereSet attack;
    attack.build(a_.currentGeometry, qz::kCollTypeAttack, a_.position);
    EXPECT_TRUE(attack.empty());
    EXPECT_EQ(attack.count, 0u);
    EXPECT_EQ(attack.centre.x, 2048);

    // Turned on, the fist counts from the next frame's bounds.
    Group(a_, "fist")->flags |= 1u;
    Group(a_, "guard")->flags |= 1u;
    a_.postUpdate();
    attack.build(a_.currentGeometry, qz::kCollTypeAttack, a_.position);
    ASSERT_EQ(attack.count, 1u);
    EXPECT_EQ(attack.spheres()[0].x, 3072);
    EXPECT_EQ(attack.radius, 256);
    EXPECT_EQ(a_.damageSet.count, 3u);
}

TEST_F(HitShapes, WithoutGeometryEverySetIsEmpty) {
    a_.position = {100, 200, 300};
    a_.postUpdate();
    EXPECT_TRUE(a_.damageSet.empty());
    // The damage target falls back on the cylinder: centre + (top + bottom) / 2 on y.
    a_.cylinder.centre = {100, 200, 300};
    a_.cylinder.top = 1001;
    a_.cylinder.bottom = -2;
    a_.postUpdate();
    EXPECT_EQ(a_.damageTarget.x, 100);
    EXPECT_EQ(a_.damageTarget.y, 200 + 499);  // 999 / 2 rounds toward zero
    qz::Cylinder c;
    EXPECT_FALSE(qz::calcCollMove(nullptr, c));
}

TEST_F(HitShapes, MovementCylinderFromTheGroupsOfTypeZero) {
    Place(a_, u"hit", {0, 0, 0});
    qz::Cylinder c;
    ASSERT_TRUE(qz::calcCollMove(a_.currentGeometry, c));
    EXPECT_EQ(c.radius, 410);  // 0.4 x 1024 = 409.6
    EXPECT_EQ(c.radiusSquared, 410 * 410);
    EXPECT_EQ(c.top, 1843);    // 1.5 + 0.3
    EXPECT_EQ(c.bottom, 102);  // 0.5 - 0.4
    Place(b_, u"bare", {0, 0, 0});
    qz::Cylinder unchanged;
    unchanged.radius = 7;
    EXPECT_FALSE(qz::calcCollMove(b_.currentGeometry, unchanged));
    EXPECT_EQ(unchanged.radius, 7);
}

TEST_F(HitShapes, AnInactiveDamageGroupTakesNoHit) {
    // The victim turns its body off (a guard of the animation): nothing is left to hit.
    Place(a_, u"hit", {0, 0, 0});
    Place(b_, u"hit", {1024, 0, 0});
    a_.parameters[0] = {100, 0, 100, 100.0f, 0};
    qz::AttackDefine punch;
    punch.notify.notifyPlayers = {{0, -10}};
    b_.activeAttack = &punch;
    b_.attackSet = One(0, 1024, 0, 300);
    Group(a_, "body")->flags &= ~1u;
    a_.postUpdate();
    qz::Player* players[2] = {&a_, &b_};
    qz::testPlayerAttacks(players);
    EXPECT_EQ(a_.parameters[0].value, 100);
    EXPECT_EQ(b_.activeAttack, &punch);
    Group(a_, "body")->flags |= 1u;
    a_.postUpdate();
    qz::testPlayerAttacks(players);
    EXPECT_EQ(a_.parameters[0].value, 90);
    EXPECT_EQ(b_.activeAttack, nullptr);
}

// Two players with hand-made sets: player 0 at the origin, player 1 at (0, 0, 2048).
class Attacks : public ::testing::Test {
protected:
    void SetUp() override {
        for (qz::Player* p : {&p0_, &p1_}) {
            p->parameters = {{1000, 0, 1000, 1000.0f, 0}, {0, 0, 0, 0.0f, 0}};
        }
        p0_.position = {0, 0, 0};
        p1_.position = {0, 0, 2048};
        p0_.damageSet = One(0, 1024, 0, 400);
        p1_.damageSet = One(0, 1024, 2048, 400);
        hit0_.handle = 1;
        hit0_.notify.notifyPlayers = {{0, -50}, {1, 7}};
        hit1_.handle = 2;
        hit1_.notify.notifyPlayers = {{0, -30}};
    }
    void Frame() { qz::testPlayerAttacks(players_); }

    qz::Player p0_, p1_;
    qz::Player* players_[2] = {&p0_, &p1_};
    qz::AttackDefine hit0_, hit1_;
};

TEST_F(Attacks, OneActivationHitsOnce) {
    p0_.activeAttack = &hit0_;
    p0_.attackSet = One(0, 1024, 1600, 100);  // reaches player 1's body
    Frame();
    EXPECT_EQ(p1_.parameters[0].value, 950);
    EXPECT_EQ(p1_.parameters[1].value, 7);  // no range: not clamped
    EXPECT_TRUE(p1_.damageExists);
    EXPECT_EQ(p0_.activeAttack, nullptr);
    // The same frame's test again, and the next frame's: the attack is spent.
    Frame();
    Frame();
    EXPECT_EQ(p1_.parameters[0].value, 950);
    // Armed again, it hits again.
    p0_.activeAttack = &hit0_;
    Frame();
    EXPECT_EQ(p1_.parameters[0].value, 900);
    EXPECT_EQ(p0_.parameters[0].value, 1000);  // never itself
}

TEST_F(Attacks, BothPlayersHitInOneFrame) {
    p0_.activeAttack = &hit0_;
    p0_.attackSet = One(0, 1024, 1600, 100);
    p1_.activeAttack = &hit1_;
    p1_.attackSet = One(0, 1024, 400, 100);
    Frame();
    EXPECT_EQ(p1_.parameters[0].value, 950);
    EXPECT_EQ(p0_.parameters[0].value, 970);
    EXPECT_EQ(p0_.activeAttack, nullptr);
    EXPECT_EQ(p1_.activeAttack, nullptr);
    EXPECT_TRUE(p0_.damageExists);
    EXPECT_TRUE(p1_.damageExists);
}

TEST_F(Attacks, MissesAndEmptySetsChangeNothing) {
    struct Case {
        const char* what;
        CollSphereSet attack;
        bool victimEmpty;
    };
    const Case cases[] = {
        {"short of the body", One(0, 1024, 1200, 100), false},
        {"empty attack set", CollSphereSet{}, false},
        {"victim without damage set", One(0, 1024, 2048, 100), true},
    };
    for (const Case& c : cases) {
        SetUp();
        if (c.victimEmpty) p1_.damageSet.clear();
        p0_.activeAttack = &hit0_;
        p0_.attackSet = c.attack;
        Frame();
        EXPECT_EQ(p1_.parameters[0].value, 1000) << c.what;
        EXPECT_FALSE(p1_.damageExists) << c.what;
        EXPECT_EQ(p0_.activeAttack, &hit0_) << c.what;  // still armed
    }
}

TEST(Damage, NotifyListsChangeTheSlotsTheyName) {
    struct Case {
        const char* what;
        qz::ParameterSlot slot;
        std::vector<qz::NotifyPair> list;
        int32_t value;
    };
    const Case cases[] = {
        {"clamped at the minimum", {5, 0, 100, 100.0f, 0}, {{0, -10}}, 0},
        {"clamped at the maximum", {95, 0, 100, 100.0f, 0}, {{0, 10}}, 100},
        {"no range: not clamped", {5, 3, 3, 0.0f, 0}, {{0, -10}}, -5},
        {"two pairs of one slot", {50, 0, 100, 100.0f, 0}, {{0, -10}, {0, -15}}, 25},
        {"indexes outside are skipped", {50, 0, 100, 100.0f, 0}, {{-1, 5}, {1, 5}, {99, 5}}, 50},
        {"saturates high", {INT32_MAX - 1, 0, 0, 0.0f, 0}, {{0, 10}}, INT32_MAX},
        {"saturates low", {INT32_MIN + 1, 0, 0, 0.0f, 0}, {{0, INT32_MIN}}, INT32_MIN},
        {"full range", {0, INT32_MIN, INT32_MAX, 4294967296.0f, 0}, {{0, INT32_MAX}}, INT32_MAX},
    };
    for (const Case& c : cases) {
        std::vector<qz::ParameterSlot> slots = {c.slot};
        qz::applyNotifyPlayers(slots, c.list);
        EXPECT_EQ(slots[0].value, c.value) << c.what;
    }
}

TEST(Damage, DirectionTowardTheSource) {
    struct Case {
        Fixed3 d;  // victim - source
        int32_t rot;
    };
    const Case cases[] = {
        {{0, 0, 100}, 3217},   // the source at smaller z: half a turn
        {{-100, 0, 0}, 1608},  // the source at larger x: a quarter turn
        {{100, 0, 0}, 4825},   // at smaller x: three quarters
        {{0, 0, -100}, 0},     // at larger z
        {{-100, 0, -100}, 804},
        {{0, 5000, 0}, 777},               // straight above: the victim's own rot
        {{INT32_MIN, 0, INT32_MIN}, 804},  // the int32 ends: no overflow
        {{INT32_MAX, INT32_MIN, 1}, 4825},
    };
    for (const Case& c : cases) {
        const int32_t r = qz::damageRotation(c.d, 777);
        EXPECT_EQ(r, c.rot) << c.d.x << " " << c.d.y << " " << c.d.z;
        EXPECT_GE(r, 0);
        EXPECT_LE(r, 6434);
    }
}

}  // namespace
