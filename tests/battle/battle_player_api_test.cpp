// The player script API: each native called from a player's script with good and bad arguments
// (types, ranges, player and parameter indexes, handles of the wrong kind, of the other player
// or no longer live), and what it returned and changed.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "battle/qzPlayerApi.h"
#include "control/Controller.h"
#include "script/Script.h"
#include "tests/battle/battle_model_util.h"

namespace {

// Runs the natives through small functions of a fighter script and compares the returned value,
// the player's fields and the reported script errors. The fixture starts a two-player battle in
// which both players load the same script, so a test can offer one player's handle to the other.
// Call pushes arguments and executes a root function, while an output hook collects error reports
// until ExpectErrors checks and clears them. Two tests need no battle: they use the handle
// registry and the effect rotation parser directly.
testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new battletest::PlatformEnvironment);

using battletest::U16;

// Script reports (error level) of the running test; they do not end it.
std::vector<std::u16string>& Errors() {
    // Static because the output hook is a lambda without captures and can reach the list only
    // through this function. It therefore outlives each test, and SetUp has to empty it.
    static std::vector<std::u16string> e;
    return e;
}

// One script argument that keeps its number type, since Call must choose between an integer and a
// float push. The implicit constructors let a call list {1} or {90.0f} directly.
struct Arg {
    bool isFloat;
    int32_t i;
    float f;
    Arg(int v) : isFloat(false), i(v), f(0) {}   // NOLINT: plain numbers in the tables
    Arg(float v) : isFloat(true), i(0), f(v) {}  // NOLINT
};

class PlayerApi : public ::testing::Test {
protected:
    void SetUp() override {
        Errors().clear();
        morMessageSetFatal([](int32_t) {});
        morMessageSetOutput([](int32_t level, const char16_t* text) {
            if (level == MOR_LEVEL_ERROR) Errors().push_back(text);
        });
        // The compiled fighter script has to be in the script root before Start loads the players.
        // Overwriting lets the copy succeed when a file is already there, and a failed copy throws
        // and fails the test.
        const std::string root = battletest::ScriptRoot("players");
        const char* bin = std::getenv("ORV_BINARY_DIR");
        std::filesystem::copy_file(
            std::string(bin ? bin : ".") + "/content/system/battle/fighter/fighter.kzo",
            root + "fighter/fighter.kzo", std::filesystem::copy_options::overwrite_existing);
        qz::EngineParam p;
        p.system = U16(root) + u"sys";
        p.stage = U16(root) + u"stage";
        for (int i = 0; i < 2; ++i) {
            p.players[i] = U16(root) + u"fighter";
            p.playerPresent[i] = true;
        }
        battle_.Start(p);
        // A fatal failure in SetUp makes the test body be skipped, so no test runs on a script
        // that reported errors while loading.
        ASSERT_TRUE(Errors().empty()) << Text();
    }
    // Runs before the fixture's members are destroyed, so whatever the battle reports while it is
    // being destroyed no longer reaches Errors().
    void TearDown() override {
        morMessageSetOutput(nullptr);
        morMessageSetFatal(nullptr);
    }
    qz::Player& P(int i) { return *battle_.engine->players[i]; }
    // Calls the root function `name` of player i's script with the arguments.
    ScriptObject Call(int i, const char16_t* name, std::initializer_list<Arg> args = {}) {
        Script* s = P(i).script;
        const ScriptObject fn = s->rootTable().getSlot(name);
        ScriptCall call = s->prepare(fn.value);
        // Arguments go onto the VM stack in list order, and argCount must grow with every push
        // because execute has no other word of how many were added here.
        for (const Arg& a : args) {
            if (a.isFloat)
                sq_pushfloat(call.vm, a.f);
            else
                sq_pushinteger(call.vm, a.i);
            ++call.argCount;
        }
        return call.execute();
    }
    int32_t Int(int i, const char16_t* name, std::initializer_list<Arg> args = {}) {
        return Call(i, name, args).toInt();
    }
    float Float(int i, const char16_t* name, std::initializer_list<Arg> args = {}) {
        return Call(i, name, args).toFloat();
    }
    // Reads an integer the script keeps in its root table, such as a handle, without calling a
    // function.
    int32_t Slot(int i, const char16_t* name) { return P(i).script->rootTable().getSlotInt(name); }
    static std::string Text() {
        std::string all;
        for (const std::u16string& e : Errors()) all += morUtf8From(e) + "\n";
        return all;
    }
    // The reports since the last call, which must be `count`, each containing `fragment`.
    static void ExpectErrors(size_t count, const char* fragment, const std::string& what) {
        // Clearing at the end is what makes the count cover only the calls since the previous
        // check. A test that provokes a report must check it before going on, or it would be
        // counted in the next one.
        EXPECT_EQ(Errors().size(), count) << what << "\n" << Text();
        for (const std::u16string& e : Errors())
            EXPECT_NE(morUtf8From(e).find(fragment), std::string::npos) << what << "\n" << Text();
        Errors().clear();
    }

    battletest::ModelBattle battle_;
};

TEST_F(PlayerApi, IdentityGeometryAndAnimations) {
    EXPECT_EQ(Int(0, u"getId"), 0);
    EXPECT_EQ(Int(1, u"getId"), 1);
    struct Case {
        const char16_t* fn;
        int32_t value;
    };
    // The order matters: currentBefore has to run before setPunch, which makes a geometry current.
    // Frame numbers come back to the script one higher for loop frames but unchanged for last
    // frames.
    const Case cases[] = {
        {u"punchLastFrame", 20},  {u"punchLoopFrame", 1},  // loop frame 0, + 1
        {u"idleLastFrame", 60},   {u"idleLoopFrame", 2},   // loop frame 1, + 1
        {u"unknownIsDefault", 1}, {u"currentBefore", 0},   // nothing current yet
        {u"setPunch", 1},         {u"addHurt", 1},  // added on the instance, the record stays
    };
    for (const Case& c : cases) EXPECT_EQ(Int(0, c.fn), c.value) << morUtf8From(c.fn);
    ExpectErrors(0, "", "good handles");
    ASSERT_NE(P(0).currentGeometry, nullptr);
    // Handles are ids, different for the two players' records.
    EXPECT_NE(Slot(0, u"punch"), Slot(1, u"punch"));
}

TEST_F(PlayerApi, HandlesThatAreNotLiveAreScriptErrors) {
    struct Case {
        int player;
        const char16_t* fn;
        const char* fragment;
        size_t errors;
    };
    const Case cases[] = {
        {0, u"wrongKind", "a wrong kind of handle", 1},
        {0, u"zeroGeometry", "no handle", 1},
        {0, u"neverGiven", "a released handle", 1},
        {1, u"othersAnimation", "another player's handle", 1},
        // The host reports the type, then the 0 it passes on is no handle.
        {0, u"stringHandle", "", 2},
        {0, u"addOtherGeometry", "not of the current geometry", 1},
    };
    // Makes the punch animation current first, so the end of the loop can show that none of the
    // bad handles replaced it.
    Int(0, u"setPunch");
    for (const Case& c : cases) {
        // Bad handles make the functions return 0, with one exception: addOtherGeometry still
        // returns 1, although it reports that the animation is not of the current geometry.
        EXPECT_EQ(Int(c.player, c.fn),
                  c.player == 0 && std::u16string(c.fn) == u"addOtherGeometry");
        ExpectErrors(c.errors, c.fragment, morUtf8From(c.fn));
    }
    EXPECT_EQ(P(0).currentAnimation, P(0).geometries[0]->findAnimation(u"punch"));

    // After the script is set up again every old handle is stale, its new ones are live.
    const int32_t old = Slot(0, u"punch");
    const int32_t oldBody = Slot(0, u"body");
    P(0).setupScript();
    ExpectErrors(0, "", "set-up");
    EXPECT_EQ(Int(0, u"setAnimation", {old}), 0);
    ExpectErrors(1, "a released handle", "old animation");
    EXPECT_EQ(Int(0, u"animationOf", {oldBody}), 0);
    ExpectErrors(1, "a released handle", "old geometry");
    // The new handle reaches the same animation data as before, with last frame 20; only the id
    // differs.
    EXPECT_EQ(Int(0, u"lastFrameOf", {Slot(0, u"punch")}), 20);
    EXPECT_NE(Slot(0, u"punch"), old);
    ExpectErrors(0, "", "new handles");
}

TEST(PlayerHandles, IdsNameTheirOwnerAndKind) {
    qz::HandleRegistry r0, r1;
    r0.setOwner(0);
    r1.setOwner(1);
    int a = 0, b = 0;
    // The registry stores plain addresses with a kind, so two local ints can serve as records.
    const int32_t g = r0.add(qz::HandleKind::Geometry, &a);
    const int32_t at = r1.add(qz::HandleKind::Attack, &b);
    EXPECT_EQ(r0.find<int>(g, qz::HandleKind::Geometry), &a);
    EXPECT_EQ(r0.check(g, qz::HandleKind::Animation), qz::HandleFault::WrongKind);
    // r0 has never held this record, so it can name the other owner only from the id itself, which
    // carries what setOwner gave r1.
    EXPECT_EQ(r0.check(at, qz::HandleKind::Attack), qz::HandleFault::OtherOwner);
    EXPECT_EQ(r1.check(at, qz::HandleKind::Attack), qz::HandleFault::None);
    EXPECT_EQ(r0.check(0, qz::HandleKind::Geometry), qz::HandleFault::Zero);
    for (int32_t bad : {-1, INT32_MIN, INT32_MAX, g + 16})
        EXPECT_EQ(r0.find<int>(bad, qz::HandleKind::Geometry), nullptr) << bad;
    // Removal goes by the record's address, not by its id. The id must stay unusable afterwards,
    // or a script holding it could reach a record added later.
    r0.remove(&a);
    EXPECT_EQ(r0.check(g, qz::HandleKind::Geometry), qz::HandleFault::Stale);
    // The same record again gets a new id; the old one stays dead.
    const int32_t again = r0.add(qz::HandleKind::Geometry, &a);
    EXPECT_NE(again, g);
    EXPECT_EQ(r0.check(g, qz::HandleKind::Geometry), qz::HandleFault::Stale);
    // Emptying the registry also leaves old ids stale instead of unknown, which is the fault
    // scripts report after a new set-up.
    r0.clear();
    EXPECT_EQ(r0.check(again, qz::HandleKind::Geometry), qz::HandleFault::Stale);
    EXPECT_EQ(r0.size(), 0u);
}

TEST_F(PlayerApi, Parameters) {
    qz::Player& p = P(0);
    ASSERT_EQ(p.parameters.size(), 3u);
    EXPECT_EQ(p.parameters[0].value, 80);
    EXPECT_EQ(p.parameters[2].value, 100);  // 500 clamped at set-up
    EXPECT_EQ(p.parameters[2].flags, 3);
    struct Case {
        const char16_t* fn;
        std::vector<int> args;
        int32_t value;
    };
    // The rows share one state and must run in this order. Parameter 0 starts at 80 with the range
    // 0 to 100, so 150 becomes 100 and -5 becomes 0. Equal limits, 5 and 5, remove the range
    // without touching the value, which is still 0. The new range 10 to 20 then cuts the initial
    // 80 to 20. Indexes outside the player or parameter list return 0 without a report.
    const Case cases[] = {
        {u"setValue", {0, 150}, 100},     {u"setValue", {0, -5}, 0},
        {u"setValue", {1, 12345}, 12345},  // no range
        {u"setValue", {99, 5}, 0},        {u"getValue", {-1}, 0},
        {u"setRange", {0, 5, 5}, 0},      {u"setValue", {0, 500}, 500},  // no range any more
        {u"initValue", {0}, 80},          {u"setRange", {0, 10, 20}, 20},
        {u"setValue", {0, 3}, 10},        {u"initValue", {0}, 20},  // 80 clamped
        {u"initValue", {7}, 0},           {u"setRange", {9, 0, 1}, 0},
        {u"otherValue", {1, 2}, 100},     {u"otherValue", {5, 0}, 0},
        {u"otherValue", {-1, 0}, 0},      {u"otherValue", {1, 3}, 0},
    };
    for (const Case& c : cases) {
        ScriptObject r;
        // An initializer list has its length fixed where it is written, so each argument count
        // needs its own call.
        switch (c.args.size()) {
            case 1: r = Call(0, c.fn, {c.args[0]}); break;
            case 2: r = Call(0, c.fn, {c.args[0], c.args[1]}); break;
            default: r = Call(0, c.fn, {c.args[0], c.args[1], c.args[2]}); break;
        }
        EXPECT_EQ(r.toInt(), c.value) << morUtf8From(c.fn) << " " << c.args[0];
    }
    ExpectErrors(0, "", "parameter natives");
    // The range is kept as a width, 20 - 10, not as an upper limit.
    EXPECT_EQ(p.parameters[0].range, 10.0f);
    Int(0, u"setFlag", {1, 7});
    EXPECT_EQ(p.parameters[1].flags, 7);
    Int(0, u"setFlag", {3, 7});  // outside: nothing
    // A string index is reported and read as 0.
    EXPECT_EQ(Int(0, u"badIndexType"), 20);  // 42 clamped into [10, 20]
    ExpectErrors(1, "get integer", "string index");
    // A missing argument is reported like a mistyped one, and the function returns 0.
    EXPECT_EQ(Int(0, u"missingValue"), 0);
    ExpectErrors(1, "get integer", "missing value");
    // The damage target of the other player, or zero for no player.
    EXPECT_FLOAT_EQ(Float(0, u"otherTargetY", {1}), dmath::fromFixed(P(1).damageTarget.y));
    EXPECT_EQ(Float(0, u"otherTargetY", {7}), 0.0f);
}

TEST_F(PlayerApi, DrawingAndEffects) {
    EXPECT_EQ(Int(0, u"hide"), 0);
    // Bit 4 of the flags is set while the player is hidden; show clears it again.
    EXPECT_EQ(P(0).flags & 4, 4);
    EXPECT_EQ(Int(0, u"show"), 1);
    EXPECT_EQ(P(0).flags & 4, 0);
    Int(0, u"setPunch");
    EXPECT_EQ(Int(0, u"effectWithoutData"), 1);
    EXPECT_EQ(Int(0, u"effectRots"), 1);
    ExpectErrors(0, "", "effects without effect data");
    // The wrong argument type is reported, yet the function still runs to its end and returns 1.
    EXPECT_EQ(Int(0, u"effectNotATable"), 1);
    ExpectErrors(1, "get table", "not a table");
}

TEST(PlayerEffects, RotationTextsAreBoundedAndNormalised) {
    struct Case {
        const char16_t* text;
        float x, y, z, w;
    };
    // A quarter turn has a half angle of 45 degrees, whose sine and cosine are both the root of
    // 0.5. The rows with 450 and -270 reach the same 90 degrees by removing or adding 360.
    const float h = std::sqrt(0.5f);
    const Case cases[] = {
        {u"0 1 0 90", 0, h, 0, h},
        {u"0 2 0 450", 0, h, 0, h},   // the axis normalised, the angle brought into one turn
        {u"0 1 0 -270", 0, h, 0, h},  // below 0: a turn added
        {u"1,0,0,180", 1, 0, 0, 0},   // commas
        {u"0 1 0 inf", 0, 0, 0, 1},   // not finite: no turn
        {u"0 1 0 -inf", 0, 0, 0, 1},
        {u"0 1 0 nan", 0, 0, 0, 1},
        {u"0 1 0", 0, 0, 0, 1},  // a missing angle reads 0
        {u"", 0, 0, 0, 1},
        {u"x y z w", 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        // The text holds an axis and an angle in degrees, and the result is the quaternion of that
        // turn. Input that gives no usable turn yields the identity, 0 0 0 1.
        const D3DXQUATERNION q = qz_detail::effectRotation(c.text);
        const std::string what = morUtf8From(c.text);
        EXPECT_NEAR(q.x, c.x, 1e-5f) << what;
        EXPECT_NEAR(q.y, c.y, 1e-5f) << what;
        EXPECT_NEAR(q.z, c.z, 1e-5f) << what;
        EXPECT_NEAR(std::fabs(q.w), std::fabs(c.w), 1e-5f) << what;
    }
    // An angle of 1e10 degrees ends in one turn: a finite unit rotation about the axis.
    const D3DXQUATERNION big = qz_detail::effectRotation(u"0 1 0 1e10");
    EXPECT_TRUE(std::isfinite(big.w));
    EXPECT_NEAR(big.y * big.y + big.w * big.w, 1.0f, 1e-5f);
    EXPECT_EQ(big.x, 0.0f);
}

TEST_F(PlayerApi, PositionMoveFlagsAndResult) {
    // With 1024 units to 1.0, 1536 is 1.5 and -512 is -0.5. Both are exact in a float, so the
    // comparisons need no tolerance.
    P(0).position = {1536, -512, 0};
    EXPECT_EQ(Float(0, u"posX"), 1.5f);
    EXPECT_EQ(Float(0, u"posY"), -0.5f);
    // 0x1ff is all nine result bits, three for each axis.
    EXPECT_EQ(Int(0, u"flagsAndResult"), 0x1ff);
    EXPECT_EQ(P(0).moveFlags, 1);
    EXPECT_EQ(P(0).moveResult, 0x1ff);
    // The next post-update computes the bits again from its own move.
    P(0).wantedMove = {100, 0, 0};
    P(0).appliedMove = {0, 0, 0};
    P(0).postUpdate();
    // The value set by the script is replaced, not added to: only the three x bits remain, for a
    // wanted 100 of which nothing was applied.
    EXPECT_EQ(P(0).moveResult, 0x7);
}

TEST_F(PlayerApi, VelocityNatives) {
    struct Axis {
        int32_t v, t, a, b;
    };
    // 9216 is 9.0, a value no row expects from a native that writes the axis. An axis still at
    // kBase therefore shows that a one-axis native left it alone.
    constexpr Axis kBase{9216, 9216, 0, 1024};
    struct Case {
        const char16_t* fn;
        Axis x, y, z;
        size_t errors;
    };
    // Without further arguments the target equals the velocity, the acceleration is 0 and the bias
    // is 1024, so the speed stays constant. The Accel forms set velocity, target and acceleration,
    // the Bias forms velocity, target and bias. Stop zeroes the first three and puts the bias back
    // to 1024.
    const Case cases[] = {
        {u"move", {256, 256, 0, 1024}, {-512, -512, 0, 1024}, {1536, 1536, 0, 1024}, 0},
        {u"moveAccel",
         {1024, 4096, 512, 1024},
         {2048, 5120, 256, 1024},
         {3072, 6144, -1024, 1024},
         0},
        {u"moveBias", {2048, 0, 0, 512}, {0, 0, 0, 1024}, {0, 0, 0, 1024}, 0},
        {u"moveStop", {0, 0, 0, 1024}, {0, 0, 0, 1024}, {0, 0, 0, 1024}, 0},
        {u"forward", kBase, kBase, {1536, 1536, 0, 1024}, 0},
        {u"forwardAccel", kBase, kBase, {1024, 2048, 512, 1024}, 0},
        {u"forwardBias", kBase, kBase, {1024, -2048, 0, 256}, 0},
        {u"forwardStop", kBase, kBase, {0, 0, 0, 1024}, 0},
        {u"side", {-1536, -1536, 0, 1024}, kBase, kBase, 0},
        {u"sideAccel", {1024, 2048, 512, 1024}, kBase, kBase, 0},
        {u"sideBias", {1024, -2048, 0, 256}, kBase, kBase, 0},
        {u"sideStop", {0, 0, 0, 1024}, kBase, kBase, 0},
        {u"up", kBase, {0, 0, 0, 1024}, kBase, 0},  // 0.0004 x 1024 rounds to 0
        {u"upAccel", kBase, {1024, 2048, 512, 1024}, kBase, 0},
        {u"upBias", kBase, {1024, -2048, 0, 256}, kBase, 0},
        {u"upStop", kBase, {0, 0, 0, 1024}, kBase, 0},
        {u"forwardInteger", kBase, kBase, {2048, 2048, 0, 1024}, 0},
        // Mistyped: reported, read as a zero vector or 0, and the native still runs.
        {u"moveNotAVec", {0, 0, 0, 1024}, {0, 0, 0, 1024}, {0, 0, 0, 1024}, 1},
        {u"forwardString", kBase, kBase, {0, 0, 0, 1024}, 1},
    };
    for (const Case& c : cases) {
        Call(0, c.fn);
        // No frame runs between the call and this read, so the fields still hold exactly what the
        // native stored, before acceleration or bias could change them.
        const qz::Player& p = P(0);
        const std::string what = morUtf8From(c.fn);
        const Axis got[3] = {{p.velocity.x, p.targetVelocity.x, p.acceleration.x, p.bias.x},
                             {p.velocity.y, p.targetVelocity.y, p.acceleration.y, p.bias.y},
                             {p.velocity.z, p.targetVelocity.z, p.acceleration.z, p.bias.z}};
        const Axis want[3] = {c.x, c.y, c.z};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(got[i].v, want[i].v) << what << " axis " << i;
            EXPECT_EQ(got[i].t, want[i].t) << what << " axis " << i;
            EXPECT_EQ(got[i].a, want[i].a) << what << " axis " << i;
            EXPECT_EQ(got[i].b, want[i].b) << what << " axis " << i;
        }
        EXPECT_EQ(Errors().size(), c.errors) << what << "\n" << Text();
        Errors().clear();
    }
}

TEST_F(PlayerApi, RotationNatives) {
    struct Case {
        float degrees;
        int32_t rot;
    };
    // Degrees become radians times 1024, rounded, and are then wrapped. For -90 that is -1608,
    // plus 6434 gives 4826. For 720 it is 12868, which ends at 6434 and not at 0. 1e10 exceeds 32
    // bits and saturates to INT32_MAX, which leaves 1033.
    const Case cases[] = {
        {-90.0f, 4826},
        {90.0f, 1608},
        {360.0f, 6434},
        {720.0f, 6434},
        {0.0f, 0},
        {-360.0f, 0},
        {1e10f, 2147483647 % 6434},
        {-1e10f, 5400},  // saturated, then wrapped
    };
    for (const Case& c : cases) {
        const float back = Float(0, u"setRot", {c.degrees});
        EXPECT_EQ(P(0).rot, c.rot) << c.degrees;
        // One rotation unit is about 0.05595291 degrees, so the script gets back the stored,
        // wrapped angle and not the one it passed.
        EXPECT_NEAR(back, c.rot * 0.05595291f, 1e-3f) << c.degrees;
        EXPECT_NEAR(
            P(0).orientation.y * P(0).orientation.y + P(0).orientation.w * P(0).orientation.w, 1.0f,
            1e-5f);
        Float(0, u"setRotTrack", {c.degrees});
        EXPECT_EQ(P(0).rotTrack, c.rot) << c.degrees;
    }
    EXPECT_NEAR(Float(0, u"setRot", {-90.0f}), 270.0f, 0.05f);
    // The track leaves the orientation alone.
    const D3DXQUATERNION q = P(0).orientation;
    Float(0, u"setRotTrack", {45.0f});
    EXPECT_EQ(P(0).orientation.y, q.y);
    // 45 degrees are 804.25 units, stored as 804.
    EXPECT_EQ(P(0).rotTrack, 804);
    // Infinities saturate and NaN reads 0: every result is one turn at most.
    EXPECT_EQ(Int(0, u"setRotInf", {1}), static_cast<int32_t>((2147483647 % 6434) * 0.05595291f));
    EXPECT_EQ(P(0).rot, 2147483647 % 6434);
    Int(0, u"setRotInf", {-1});
    EXPECT_EQ(P(0).rot, 5400);
    Int(0, u"setRotNan");
    EXPECT_EQ(P(0).rot, 0);
    ExpectErrors(0, "", "rotations");
}

TEST_F(PlayerApi, DamageAndAttacks) {
    qz::Player& p = P(0);
    EXPECT_EQ(Int(0, u"damage"), 0);
    p.damageExists = true;
    // 3217 units are half a turn, which the script reads as 180 degrees.
    p.damageRot = 3217;
    EXPECT_EQ(Int(0, u"damage"), 1);
    EXPECT_NEAR(Float(0, u"damageRot"), 180.0f, 0.01f);

    // Definitions: notify pairs from flat arrays, an odd last element left out, negative
    // scoretip counts stored as 0. (The script values go before the script is set up again.)
    int32_t h1 = 0, empty = 0;
    {
        ScriptObject t = ScriptObject::newTable(p.script->vm);
        ScriptObject players = ScriptObject::newArray(p.script->vm);
        // The first two numbers form the pair 1 and -10; the 3 has no partner and is dropped.
        // Notify values may be negative.
        for (int v : {1, -10, 3}) players.appendInt(v);
        ScriptObject tips = ScriptObject::newArray(p.script->vm);
        // Gives the pairs 2 with 0 and 5 with 1, since the count -4 is stored as 0.
        for (int v : {2, -4, 5, 1}) tips.appendInt(v);
        t.setSlotObject(u"notifyPlayers", players);
        t.setSlotObject(u"eraseScoretips", tips);
        Script* s = p.script;
        // Does the work of Call for a table argument, which Arg cannot carry.
        auto define = [&](const ScriptObject& table) {
            ScriptCall call = s->prepare(s->rootTable().getSlot(u"defineAttack").value);
            table.push();
            ++call.argCount;
            return call.execute().toInt();
        };
        const size_t before = p.attackDefines.size();
        h1 = define(t);
        ASSERT_EQ(p.attackDefines.size(), before + 1);
        const qz::NotifyDefine& n = p.attackDefines.back()->notify;
        ASSERT_EQ(n.notifyPlayers.size(), 1u);
        EXPECT_EQ(n.notifyPlayers[0].first, 1);
        EXPECT_EQ(n.notifyPlayers[0].second, -10);
        ASSERT_EQ(n.eraseScoretips.size(), 2u);
        EXPECT_EQ(n.eraseScoretips[0].second, 0);
        EXPECT_EQ(n.eraseScoretips[1].first, 5);
        // Definitions are not shared: an empty table also creates a record of its own with its own
        // handle.
        empty = define(ScriptObject::newTable(s->vm));
        EXPECT_TRUE(p.attackDefines.back()->notify.notifyPlayers.empty());
        ScriptObject bad = ScriptObject::newTable(s->vm);
        bad.setSlotInt(u"notifyPlayers", 5);
        define(bad);
        ExpectErrors(1, "not an array", "notifyPlayers not an array");
        // Even without a table a definition is made and a handle returned, next to the one report.
        EXPECT_NE(Int(0, u"defineNotATable"), 0);
        ExpectErrors(1, "get table", "not a table");
        EXPECT_NE(h1, empty);
    }

    // Arming: a live handle of this player, 0 for none; any other handle leaves none armed.
    EXPECT_EQ(Int(0, u"arm", {h1}), h1);
    EXPECT_EQ(p.activeAttack, p.handles.find<qz::AttackDefine>(h1, qz::HandleKind::Attack));
    EXPECT_EQ(Int(0, u"arm", {0}), 0);
    ExpectErrors(0, "", "arm and disarm");
    // Arms again so that the wrong handle below meets an armed attack; the returned 0 then shows
    // that it disarms instead of keeping the old one.
    EXPECT_EQ(Int(0, u"arm", {h1}), h1);
    EXPECT_EQ(Int(1, u"armOthers"), 0);
    ExpectErrors(1, "another player's handle", "other player's attack");
    EXPECT_EQ(Int(0, u"armGeometry"), 0);
    ExpectErrors(1, "a wrong kind of handle", "a geometry as attack");
    // Adding a multiple of 16 leaves the owner and kind in the id as they were, so the fault found
    // is a released handle and not a wrong kind.
    EXPECT_EQ(Int(0, u"arm", {h1 + 16 * 1000}), 0);
    ExpectErrors(1, "a released handle", "never given");
    EXPECT_EQ(Int(0, u"arm", {empty}), empty);
    EXPECT_EQ(Int(0, u"disarm"), 0);
    EXPECT_EQ(p.activeAttack, nullptr);

    // A set-up empties the definitions: the old handles are stale.
    p.setupScript();
    // Drops anything the set-up itself reported, so that the next check counts only the stale
    // handle.
    Errors().clear();
    EXPECT_EQ(Int(0, u"arm", {h1}), 0);
    ExpectErrors(1, "a released handle", "after set-up");
}

TEST_F(PlayerApi, ControllerFlags) {
    Controller* c = P(0).controller;
    ASSERT_NE(c, nullptr);
    // Gives the wipe below an analog value to clear, besides the button flags that the script
    // sets.
    c->analog[4] = 0.5f;
    EXPECT_EQ(Int(0, u"ctrlWrite"), 1 + 2 + 4);  // buttons outside 0-15 read false, write nothing
    EXPECT_TRUE(c->event[3]);
    EXPECT_TRUE(c->status[15]);
    EXPECT_TRUE(c->intr[0]);
    EXPECT_FALSE(P(1).controller->event[3]);  // the calling player's controller only
    EXPECT_EQ(Int(0, u"ctrlWipe"), 0);
    // The wipe has to reach every button in all three flag arrays and the analog values.
    for (uint32_t i = 0; i < CONTROLLER_BUTTONS; ++i) {
        EXPECT_FALSE(c->event[i] || c->status[i] || c->intr[i]) << i;
        EXPECT_EQ(c->analog[i], 0.0f) << i;
    }
    ExpectErrors(0, "", "controller");
}

TEST_F(PlayerApi, HitStopRequests) {
    qz::Engine& e = *battle_.engine;
    // The engine holds a single request, a player with a frame count, and both parts change
    // together when another arrives.
    Int(1, u"requestStop", {5});
    EXPECT_EQ(e.quiescenceRequestPlayer, 1);
    EXPECT_EQ(e.quiescenceRequestFrames, 5);
    Int(0, u"requestStop", {3});  // a later request replaces it
    EXPECT_EQ(e.quiescenceRequestPlayer, 0);
    EXPECT_EQ(e.quiescenceRequestFrames, 3);
    EXPECT_EQ(Int(0, u"stopOwner"), 0);
    e.quiescenceOwner = 1;
    // The answer is whether the calling player owns the stop, not whether there is one: with owner
    // 1, player 0 gets 0 and player 1 gets 1.
    EXPECT_EQ(Int(0, u"stopOwner"), 0);
    EXPECT_EQ(Int(1, u"stopOwner"), 1);
    // 2 is neither player's index, so nobody owns the stop when the battle is torn down.
    e.quiescenceOwner = 2;
}

}  // namespace
