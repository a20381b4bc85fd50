// The natives of the stage, camera, guide and system APIs with good and bad arguments, the stage's
// defaults and colour bytes, the cameras' projections (defaults, the split view, the demo
// camera's follow and clamp), and the scoretip pieces' flight, arrival and removal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "battle/qzPlayer.h"
#include "control/Net.h"
#include "script/Script.h"
#include "tests/battle/battle_model_util.h"
#include "tests/battle/battle_test_util.h"

namespace {

// Tests script natives by evaluating expressions inside a started battle, comparing the result as
// text and then reading the engine's own fields. Eval compiles and runs one expression, and
// RunCases feeds it a table row by row through the same script, so later rows see what earlier
// ones set. The StageCameraApi fixture installs a throwing fatal hook, which Eval needs to turn a
// script error into a comparable string. A battle has to be started before an Eval is built,
// because the script is made from the engine's scripts. The Scoretips fixture adds a define and
// steps the pieces frame by frame.
testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new battletest::PlatformEnvironment);

using battletest::Battle;
using battletest::U16;

std::string U8(const std::u16string& s) {
    return morUtf8From(s);
}

// The list is shared state because the message output is a plain function pointer, which cannot
// carry a reference to an Eval.
std::vector<std::u16string>& Messages() {
    static std::vector<std::u16string> list;
    return list;
}
// Messages of other levels are dropped, so the first entry in the list is the first error of the
// run.
void Record(int32_t level, const char16_t* text) {
    if (level == MOR_LEVEL_ERROR) Messages().push_back(text);
}

// A script of its own with an API registered, run with the engine as its user and `actor`.
class Eval {
public:
    // The callback receives only the script. An API whose registration also needs an object, such
    // as the guide's or the system's, is registered on eval.script afterwards, and an empty
    // callback is passed here.
    Eval(qz::Engine& e, void* actor, void (*regist)(Script*)) : script(e.scripts) {
        regist(&script);
        script.env.user = &e;
        script.env.actor = actor;
    }
    // The value of an expression as text: 7, 1.5, true, "text", null, other, or "fatal: <message>".
    std::string operator()(const std::u16string& expression) {
        ScriptObject r;
        return Value(expression, r);
    }
    // Returns the text and also hands out the object itself, for callers that need the table or
    // string. When compiling or running fails, result is not assigned.
    std::string Value(const std::u16string& expression, ScriptObject& result) {
        // The wrapper makes the expression's value the return value of the compiled function.
        const std::u16string source = u"return (" + expression + u");";
        HSQUIRRELVM vm = script.vm;
        if (SQ_FAILED(
                sq_compilebuffer(vm, source.c_str(), SQInteger(source.size()), u"case", SQTrue)))
            return "compile error";
        // The compiled closure lies on top of the stack and has to be picked up before the pop
        // removes it. The pop keeps the stack level from growing with each case.
        ScriptObject closure = ScriptObject::fromStackTop(vm);
        sq_pop(vm, 1);
        // Errors of an earlier case would otherwise be reported as the front message of this one.
        Messages().clear();
        morMessageSetOutput(&Record);
        std::string out;
        try {
            result = script.prepare(closure.value).execute();
            out = Text(result);
        } catch (const battletest::Fatal&) {
            out = Messages().empty() ? "fatal" : "fatal: " + U8(Messages().front());
        }
        // Reached after a normal run and after a fatal one, since Fatal is caught above, so the
        // recorder does not stay installed between cases.
        morMessageSetOutput(nullptr);
        return out;
    }
    static std::string Text(const ScriptObject& r) {
        switch (r.type()) {
            case OT_INTEGER: return std::to_string(r.toInt());
            case OT_FLOAT: {
                char text[32];
                // %g prints six significant digits without trailing zeros. A float -2.0 therefore
                // reads "-2", the same as the integer, and 180.0005 reads "180.001".
                std::snprintf(text, sizeof text, "%g", double(r.toFloat()));
                return text;
            }
            case OT_BOOL: return r.value._unVal.nInteger ? "true" : "false";
            case OT_STRING: {
                // sq_objtostring wants a pointer to a non-const object, and r is const, so a copy
                // of the handle is passed.
                HSQOBJECT o = r.value;
                return "\"" + U8(sq_objtostring(&o)) + "\"";
            }
            case OT_NULL: return "null";
            // Tables and instances end here; Scoretips::Define relies on "other" to tell that its
            // table was evaluated.
            default: return "other";
        }
    }
    Script script;
};

struct Case {
    const char16_t* expression;
    const char* result;
};

// The expectations do not stop the loop, so a failing row is reported and the rows after it still
// run on whatever state it left.
void RunCases(Eval& eval, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const std::string got = eval(c.expression);
        // rfind with position 0 tests for a prefix. Expected fatals are matched by their beginning
        // only, so the message may go on after it; other results must match in full.
        if (std::string(c.result).rfind("fatal", 0) == 0)
            EXPECT_EQ(got.rfind(c.result, 0), 0u) << U8(c.expression) << " gave " << got;
        else
            EXPECT_EQ(got, c.result) << U8(c.expression);
    }
}

class StageCameraApi : public ::testing::Test {
protected:
    // The hook throws battletest::Fatal, the exception Eval::Value catches. It is set before the
    // test body starts its battle and taken away again after the test.
    void SetUp() override { morMessageSetFatal(&battletest::ThrowingHook); }
    void TearDown() override { morMessageSetFatal(nullptr); }
    static qz::EngineParam Param(int players, bool camera) {
        qz::EngineParam p = battletest::OrderParam(players);
        // With this target on, the battle has a CameraPlayer in cameras[0] and a guide in
        // playerGuides[0]; the camera and guide tests depend on both.
        p.drawTargets[0] = camera;
        return p;
    }
};

TEST_F(StageCameraApi, StageDefaultsWhenTheScriptSetsNothing) {
    Battle b;
    qz::Engine& e = b.Start(Param(2, false));
    const qz::Stage& s = *e.stage;
    // Positions are in 1024ths of a unit, so the players start at z = 1 and z = -1. Angles are in
    // 1024ths of a radian: 3217 is pi * 1024 rounded, half a turn.
    EXPECT_EQ(s.startPos[0].z, 1024);
    EXPECT_EQ(s.startPos[1].z, -1024);
    EXPECT_EQ(s.startRot[0], 3217);
    EXPECT_EQ(s.startRot[1], 0);
    EXPECT_EQ(s.moveBox.min.x, -5120);
    EXPECT_EQ(s.bulletBox.max.y, 5120);
    EXPECT_EQ(e.players[0]->position.z, 1024);
    EXPECT_EQ(s.lightColour[3], 1.0f);
    EXPECT_FALSE(s.fogEnabled);
    EXPECT_FALSE(s.shadowTexture);
    // The corners run down the left edge and then down the right one: u changes after two vertices
    // and v with each vertex.
    const float uv[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s.shadowVertices[i].diffuse, 0xFFFFFFFFu);
        EXPECT_EQ(s.shadowVertices[i].u, uv[i][0]);
        EXPECT_EQ(s.shadowVertices[i].v, uv[i][1]);
    }
    EXPECT_EQ(s.shadowScaleBase, 1.0f);
    EXPECT_EQ(s.shadowScaleCut, 1.0f);
    // With rate 0 the shadow keeps its size at every height.
    EXPECT_EQ(s.shadowHalfSize(0), s.shadowHalfSize(100000));
}

TEST_F(StageCameraApi, StageNatives) {
    Battle b;
    qz::Engine& e = b.Start(Param(1, false));
    qz::Stage& s = *e.stage;
    Eval eval(e, &s, &qz::stageRegistApi);
    // The number in a stack error counts the script's own object as slot 1, so stack(3) is the
    // second argument. Player numbers outside 0 and 1 return null without an error, just like
    // accepted calls.
    RunCases(eval, {
                       {u"stageSetPlayerStartPos(1, 0.5, -1.0, 2)", "null"},
                       {u"stageSetPlayerStartPos(2, 9.0, 9.0, 9.0)", "null"},
                       {u"stageSetPlayerStartPos(-1, 9.0, 9.0, 9.0)", "null"},
                       {u"stageSetPlayerStartPos(0, \"x\", 1.0, 1.0)",
                        "fatal: [] Script Error: get float from stack(3)"},
                       {u"stageSetPlayerStartRot(0, 180)", "null"},
                       {u"stageSetPlayerStartRot(1, 720.0)", "null"},
                       {u"stageSetCollMove(Vec3(-1, -2, -3), Vec3(1, 2.5, 3))", "null"},
                       {u"stageSetCollBullet(1, Vec3(1, 1, 1))",
                        "fatal: [] Script Error: get instance up from stack(2)"},
                       {u"stageSetLightPos(1, 2, 3)", "null"},
                       {u"stageSetLightColor(0.1, 0.2, 0.3)", "null"},
                       {u"stageSetLightAmbient(0.5, 0.5, 0.5)", "null"},
                       {u"stageSetFogColor(0.25, 0.5, 0.75)", "null"},
                       {u"stageSetFogLinear(2, 10.0)", "null"},
                       {u"stageSetShadow({colRed = 0.5, colAlpha = 2.0, texLeft = 0.5, "
                        u"scaleRate = 0.5})",
                        "null"},
                       {u"stageSetShadow(3)", "null"},
                       {u"playerGetName(0) != \"\"", "true"},
                       {u"playerGetName(1)", "\"\""},
                       {u"playerGetName(7)", "\"\""},
                   });
    // The script passes units and the stage keeps 1024ths: 0.5 becomes 512, -1.0 becomes -1024 and
    // 2 becomes 2048.
    EXPECT_EQ(s.startPos[1].x, 512);
    EXPECT_EQ(s.startPos[1].y, -1024);
    EXPECT_EQ(s.startPos[1].z, 2048);
    EXPECT_EQ(s.startRot[0], 3217);
    // 720 degrees is 4 * pi, and 4 * pi * 1024 rounds to 12868.
    EXPECT_EQ(s.startRot[1], 12868) << "not wrapped";
    EXPECT_EQ(s.moveBox.min.z, -3072);
    EXPECT_EQ(s.moveBox.max.y, 2560);
    // The call with a number in place of the first Vec3 ended in a fatal error, so the default of
    // 5 units is still there.
    EXPECT_EQ(s.bulletBox.max.x, 5120);
    EXPECT_EQ(s.lightPos[2], 3.0f);
    EXPECT_EQ(s.lightColour[0], 0.1f);
    EXPECT_EQ(s.lightColour[3], 0.0f) << "the light colour's alpha is 0";
    EXPECT_EQ(s.ambient[3], 1.0f);
    EXPECT_EQ(s.fogColour[2], 0.75f);
    EXPECT_TRUE(s.fogEnabled);
    EXPECT_EQ(s.fogEnd, 10.0f);
    // Alpha 2.0 is cut to 255 (FF), red 0.5 becomes 128 (80), and the absent green and blue stay
    // at FF. The later stageSetShadow(3) passes no table and changes nothing.
    for (const L3D_RENDERER_VERTEX& v : s.shadowVertices) EXPECT_EQ(v.diffuse, 0xFF80FFFFu);
    EXPECT_EQ(s.shadowVertices[0].u, 0.0f) << "no texture name: the coordinates stay";
    EXPECT_EQ(s.shadowScaleRate, 0.5f);
    EXPECT_EQ(s.shadowScaleBase, 1.0f);
    EXPECT_EQ(eval(u"stageSetFogDisable()"), "null");
    EXPECT_FALSE(s.fogEnabled);
    // A player's name is its directory.
    ScriptObject name;
    // The object is needed here and not its quoted text, so the call goes through Value.
    eval.Value(u"playerGetName(0)", name);
    EXPECT_EQ(U8(sq_objtostring(&name.value)), U8(e.players[0]->directory));
}

TEST_F(StageCameraApi, ColourBytes) {
    // The results fit value * 255 rounded to nearest, with the ends cut off: 0.002 gives 0.51 and
    // so 1, 0.5 gives 127.5 and so 128, 0.99 gives 252.45 and so 252. NaN counts as 0.
    const struct {
        float in;
        uint32_t out;
    } cases[] = {{-1.0f, 0},  {0.0f, 0},     {NAN, 0},     {0.001f, 0}, {0.002f, 1},
                 {0.5f, 128}, {0.998f, 254}, {0.99f, 252}, {1.0f, 255}, {7.0f, 255}};
    for (const auto& c : cases) EXPECT_EQ(qz_detail::colourByte(c.in), c.out) << c.in;
}

TEST_F(StageCameraApi, CameraProjections) {
    Battle b;
    qz::Engine& e = b.Start(Param(2, true));
    // Only draw target 0 was asked for, so the second slot holds a CameraNone, whose projection
    // serves below as the reference for the defaults.
    ASSERT_NE(dynamic_cast<qz::CameraPlayer*>(e.cameras[0]), nullptr);
    ASSERT_NE(dynamic_cast<qz::CameraNone*>(e.cameras[1]), nullptr);
    qz::Camera& none = *e.cameras[1];
    qz::Camera& player = *e.cameras[0];
    LMat expect;
    D3DXMatrixPerspectiveFovRH(&expect, 3.14159265f / 4.0f, 4.0f / 3.0f, 1.0f, 100.0f);
    // memcmp asks for identical bits, not near values, so the expected matrix has to be built from
    // the same constants in the same form.
    EXPECT_EQ(0, std::memcmp(&none.projection, &expect, sizeof expect));
    // A camera script that never sets a view looks from (1, 2, 5) at the origin.
    const D3DXVECTOR3 eye(1, 2, 5), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtRH(&expect, &eye, &at, &up);
    EXPECT_EQ(0, std::memcmp(&player.view, &expect, sizeof expect));
    // Before any script call this camera's near plane is 0.1, while the reference projection was
    // built with 1.
    EXPECT_FLOAT_EQ(player.nearZ, 0.1f);
    // "cameraSetPerspective"(45, 4/3, 1, 100) is the default projection.
    Eval eval(e, &player, &qz::cameraRegistApi);
    EXPECT_EQ(eval(u"cameraSetPerspective(45, 4.0 / 3.0, 1, 100)"), "null");
    EXPECT_EQ(0, std::memcmp(&player.projection, &none.projection, sizeof expect));
    // Switching between one and two views: half the aspect ratio for two, recomputed after a
    // new perspective.
    LMat v, one, two, again;
    player.getViewProjection(v, two, 2);
    // The camera remembers the view count its cached projection was made for, and asking for
    // another count rebuilds it.
    EXPECT_EQ(player.cachedViewCount, 2);
    // Two views share the width, so the aspect ratio 4/3 is halved to 2/3.
    D3DXMatrixPerspectiveFovRH(&expect, player.fov, 2.0f / 3.0f, 1.0f, 100.0f);
    EXPECT_EQ(0, std::memcmp(&two, &expect, sizeof expect));
    player.getViewProjection(v, one, 1);
    EXPECT_EQ(0, std::memcmp(&one, &player.projection, sizeof expect));
    EXPECT_EQ(eval(u"cameraSetPerspective(60, 2.0, 0.5, 50)"), "null");
    // Zero matches no real view count, so the next request must rebuild. Without the reset, a
    // request for two views could get a matrix made from the old perspective.
    EXPECT_EQ(player.cachedViewCount, 0);
    player.getViewProjection(v, again, 2);
    // The aspect ratio 2.0 is halved for two views, which gives 1.0.
    D3DXMatrixPerspectiveFovRH(&expect, 60.0f * 3.14159265f / 180.0f, 1.0f, 0.5f, 50.0f);
    EXPECT_EQ(0, std::memcmp(&again, &expect, sizeof expect));
}

TEST_F(StageCameraApi, CameraNatives) {
    Battle b;
    qz::Engine& e = b.Start(Param(2, true));
    qz::Player& p0 = *e.players[0];
    // The fields are set in 1024ths and the natives answer in units: z -2048 is read as -2, y 512
    // as 0.5 and the radius 512 as 0.5.
    p0.position = {1024, 512, -2048};
    p0.rot = 3217;
    p0.cylinder.radius = 512;
    p0.cylinder.top = 2048;
    Eval eval(e, e.cameras[0], &qz::cameraRegistApi);
    // Parameter 0 has the range 0 to 100, so setting 5000 reads back as 100 and -5 as 0, while
    // parameter 1 has no range and keeps 77. An unknown player or parameter is ignored on writing
    // and reads as 0. The rotation 3217 / 1024 radians is 180.0005 degrees, printed as 180.001.
    RunCases(eval, {
                       {u"cameraGetPlayerId()", "0"},
                       {u"playerGetPos(0).z", "-2"},
                       {u"playerGetPos(0).y", "0.5"},
                       {u"playerGetPos(5).x", "0"},
                       {u"playerGetRot(0)", "180.001"},
                       {u"playerGetRot(-1)", "0"},
                       {u"playerGetCollMove(0).radius", "0.5"},
                       {u"playerGetCollMove(0).top", "2"},
                       {u"playerGetCollMove(3).radius", "0"},
                       {u"playerGetParameterValue(0, 0)", "100"},
                       {u"playerSetParameterValue(0, 0, 5000)", "null"},
                       {u"playerGetParameterValue(0, 0)", "100"},
                       {u"playerSetParameterValue(0, 0, -5)", "null"},
                       {u"playerGetParameterValue(0, 0)", "0"},
                       {u"playerSetParameterValue(0, 1, 77)", "null"},
                       {u"playerGetParameterValue(0, 1)", "77"},
                       {u"playerSetParameterValue(0, 9, 1)", "null"},
                       {u"playerSetParameterValue(2, 0, 1)", "null"},
                       {u"playerGetParameterValue(0, 9)", "0"},
                       {u"cameraSetView(Vec3(0, 1, 2), Vec3(0, 0, 0), 5)",
                        "fatal: [] Script Error: get instance up from stack(4)"},
                       {u"cameraSetPerspective(45, 1, 1)",
                        "fatal: [] Script Error: get float from stack(5)"},
                   });
}

// The demo camera: it looks at the middle of the players from behind its own player, backs off
// as they part (4 to 9 units) and keeps its eye within 7 units of the centre.
TEST_F(StageCameraApi, DemoCameraFollowsAndClamps) {
    // The content is looked up under the build directory named by the environment, or under the
    // current directory when the variable is not set.
    const char* bin = std::getenv("ORV_BINARY_DIR");
    const std::u16string root = U16(std::string(bin ? bin : ".") + "/content/system/battle/");
    qz::EngineParam p;
    p.system = root + u"sys";
    p.stage = root + u"stage";
    for (int i = 0; i < 2; ++i) {
        p.players[i] = root + u"fighter";
        p.playerPresent[i] = true;
    }
    p.drawTargets[0] = true;
    // The demo fighters load their model: the resource pack and a renderer.
    battletest::ModelBattle b;
    qz::Engine& e = b.Start(p);
    // Eye height 2.2 and target height 1 are the same in all rows. Players 4 units apart put the
    // eye 6.2 from their middle, and players on one point put it 4 away along +z. Near the wall
    // the middle is at z = 5.5, so even the least distance of 4 would reach 9.5, and the eye is
    // held at 7.
    const struct {
        const char* what;
        qz::Fixed3 own, other;
        D3DXVECTOR3 eye, at;
    } cases[] = {
        {"start places", {0, 0, 2048}, {0, 0, -2048}, {0, 2.2f, 6.2f}, {0, 1, 0}},
        {"one point", {1024, 0, 0}, {1024, 0, 0}, {1, 2.2f, 4}, {1, 1, 0}},
        {"far apart, clamped", {6144, 0, 0}, {-6144, 0, 0}, {7, 2.2f, 0}, {0, 1, 0}},
        {"near a wall", {0, 0, 6144}, {0, 0, 5120}, {0, 2.2f, 7}, {0, 1, 5.5f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        e.players[0]->position = c.own;
        e.players[1]->position = c.other;
        // A single update has to reach the final view. The rows share one camera, so easing from
        // the previous row's view would show up as a difference.
        e.cameras[0]->update();
        LMat expect;
        const D3DXVECTOR3 up(0, 1, 0);
        D3DXMatrixLookAtRH(&expect, &c.eye, &c.at, &up);
        // The sixteen floats are read in a row from _11. They are compared with a tolerance
        // because the camera computes its eye while the table gives it as rounded decimals.
        const float* got = &e.cameras[0]->view._11;
        for (int k = 0; k < 16; ++k) EXPECT_NEAR(got[k], (&expect._11)[k], 1e-4f) << k;
    }
}

TEST_F(StageCameraApi, GuideNatives) {
    Battle b;
    qz::Engine& e = b.Start(Param(1, true));
    ASSERT_NE(e.playerGuides[0], nullptr);
    e.players[0]->parameters[0].value = 25;
    e.players[0]->damageTarget = {0, 1024, 0};
    // guideRegistApi needs the guide as well as the script and does not fit Eval's callback, so
    // nothing is registered here and the call two lines below does it.
    auto regist = [](Script* s) { (void)s; };
    Eval eval(e, e.playerGuides[0], regist);
    qz::guideRegistApi(&eval.script, e.playerGuides[0]);
    LMat view, projection, vp;
    e.cameras[0]->getViewProjection(view, projection, 1);
    D3DXMatrixMultiply(&vp, &view, &projection);
    D3DXVECTOR3 in(0, 1, 0), out;
    // TransformCoord divides by w, so out.y is the height after the perspective division. It is
    // printed with the same %g as Eval's floats so that the strings can match.
    D3DXVec3TransformCoord(&out, &in, &vp);
    char screenY[32];
    std::snprintf(screenY, sizeof screenY, "%g", double(out.y));
    // With the value 25 in a range up to 100 the rate is 0.25, and a parameter without a range has
    // rate 0. Without a network peer the sync delay reads -1. Absent players, devices and draw
    // targets give plain values, not errors; a wrong argument type is fatal.
    RunCases(eval, {
                       {u"guideGetTarget()", "0"},
                       {u"guideGetDrawType()", "1"},
                       {u"guideGetDrawTarget(0)", "0"},
                       {u"guideGetDrawTarget(1)", "2"},
                       {u"guideGetDrawTarget(-1)", "2"},
                       {u"guideGetScreenPos(0, Vec3(0, 1, 0)).y", screenY},
                       {u"guideGetScreenPos(1, Vec3(0, 1, 0)).y", "1"},
                       {u"playerGetParameterRate(0, 0)", "0.25"},
                       {u"playerGetParameterRate(0, 1)", "0"},
                       {u"playerGetParameterRate(1, 0)", "0"},
                       {u"playerGetParameterRange(0).max", "100"},
                       {u"playerGetParameterRange(9).max", "0"},
                       {u"playerGetDamageTarget(0).y", "1"},
                       {u"playerGetDamageTarget(1).y", "0"},
                       {u"playerGetName(1)", "\"\""},
                       {u"ctrlGetEvent(0, 16)", "false"},
                       {u"ctrlGetEvent(0, -1)", "false"},
                       {u"ctrlIsDevice(0)", "false"},
                       {u"ctrlIsDevice(1)", "false"},
                       {u"systemIsNetSync()", "false"},
                       {u"systemGetNetSyncDelay()", "-1"},
                       {u"systemGetCurrentFps()", "0"},
                       {u"spriteCreateDynamicImage(-4, 8) != null", "true"},
                       {u"spriteCreatePlayerImage(1, \"a.png\")", "null"},
                       {u"bgmFadeout(-5)", "null"},
                       {u"guideGetDrawTarget(\"a\")",
                        "fatal: [] Script Error: get integer from stack(2)"},
                   });
}

// In network play the guide's network natives answer from the peer.
TEST_F(StageCameraApi, GuideNetNativesAnswerFromThePeer) {
    // A minimal peer: a delay of 3 cannot be mistaken for the -1 that is answered without a
    // network.
    struct Peer : Net {
        int32_t getSyncDelay() override { return 3; }
        uint32_t playerMask(uint32_t) const override { return 0; }
    };
    Battle b;
    qz::Engine& e = b.Start(Param(1, true));
    ASSERT_NE(e.playerGuides[0], nullptr);
    Peer peer;
    b.system.net = &peer;
    Eval eval(e, e.playerGuides[0], [](Script*) {});
    qz::guideRegistApi(&eval.script, e.playerGuides[0]);
    RunCases(eval, {
                       {u"systemIsNetSync()", "true"},
                       {u"systemGetNetSyncDelay()", "3"},
                   });
    // The peer is declared after the battle and so is destroyed first. Clearing the pointer keeps
    // the battle's teardown from reaching a dead object.
    b.system.net = nullptr;
}

TEST_F(StageCameraApi, SystemNatives) {
    Battle b;
    qz::Engine& e = b.Start(Param(1, false));
    Eval eval(e, &e, [](Script*) {});
    qz::systemRegistApi(&eval.script, &e);
    // The rows build on one another: value 6 with flag 1 set is 7, and with flag 2 taken away it
    // is 5, so flags are bit masks on the value. A negative count leaves the old count in place,
    // and with a count of 3 the index 3 is already out of range.
    RunCases(eval, {
                       {u"globalSetIntegerParameterCount(3)", "null"},
                       {u"globalGetIntegerParameterCount()", "3"},
                       {u"globalSetIntegerParameterCount(-1)", "null"},
                       {u"globalGetIntegerParameterCount()", "3"},
                       {u"globalSetIntegerParameterValue(1, 6)", "null"},
                       {u"globalSetIntegerParameterFlag(1, 1)", "null"},
                       {u"globalGetIntegerParameterValue(1)", "7"},
                       {u"globalUnsetIntegerParameterFlag(1, 2)", "null"},
                       {u"globalGetIntegerParameterValue(1)", "5"},
                       {u"globalSetIntegerParameterValue(3, 6)",
                        "fatal: [] Script Error: integer parameter index(3) is out of range"},
                       {u"globalGetIntegerParameterValue(-1)",
                        "fatal: [] Script Error: integer parameter index(-1) is out of range"},
                       {u"globalSetStringParameterCount(-2)", "null"},
                       {u"globalSetStringParameterCount(2)", "null"},
                       {u"globalSetStringParameterValue(1, \"abc\")", "null"},
                       {u"globalGetStringParameterValue(1)", "\"abc\""},
                       {u"globalGetStringParameterValue(5)",
                        "fatal: [] Script Error: string parameter index(5) is out of range"},
                       {u"globalGetGameVersion()", "7"},
                       {u"systemSetScoretipDefineCount(-3)", "null"},
                       {u"systemSetScoretipDefineCount(2)", "null"},
                       {u"systemDefineScoretip(5, {count = 2})", "null"},
                       {u"systemDefineScoretip(0, {count = 3, notifyPlayers = [0, 5, -1, 7, 1, "
                        u"9], step0 = {span = 4, speed = 1.0, yMin = 0.2, yMax = 0.6}})",
                        "null"},
                       {u"systemDefineScoretip(1, 4)", "null"},
                       {u"systemClearRuntimeResources()", "null"},
                       {u"inputCustomize(\"x\")", "null"},
                       {u"bgmStop()", "null"},
                       {u"systemSetScoretipDefineCount(\"a\")",
                        "fatal: [] Script Error: get integer from stack(2)"},
                   });
    EXPECT_EQ(b.system.params.ints.size(), 3u);
    EXPECT_EQ(b.system.params.strings.size(), 2u);
    // An assertion that stops the test, because the lines below index the first two defines.
    ASSERT_EQ(e.scoretips->defineCount(), 2);
    const qz::ScoretipDefine& d = e.scoretips->defines[0];
    EXPECT_EQ(d.capacity, 3);
    ASSERT_EQ(d.notify.size(), 2u) << "the list ends at the first -1";
    // The list is read in pairs: (0, 5) is kept, (-1, 7) closes the list, and (1, 9) after it is
    // dropped. The closing pair is stored too, which is why the size is 2.
    EXPECT_EQ(d.notify[0], std::make_pair(0, 5));
    EXPECT_EQ(d.notify[1].first, -1);
    EXPECT_EQ(d.scatterSpan, 4);
    // The define keeps the width of the interval, yMax - yMin = 0.6 - 0.2 = 0.4. The steps missing
    // from the table leave their spans and speeds at 0.
    EXPECT_FLOAT_EQ(d.yRange, 0.4f);
    EXPECT_EQ(d.hoverSpan, 0);
    EXPECT_EQ(d.homingSpeed, 0.0f);
    // The description 4 is not a table, so the define stays empty and can hold no pieces.
    EXPECT_EQ(e.scoretips->defines[1].capacity, 0);
    ASSERT_EQ(e.scoretips->defines[1].notify.size(), 1u) << "a lone -1";
}

// Scoretip flight without models: a table of defines, spawns and the frames to arrival.
class Scoretips : public StageCameraApi {
protected:
    void SetUp() override {
        // The base class installs the throwing hook, which has to be in place before the battle
        // starts and scripts run.
        StageCameraApi::SetUp();
        engine_ = &battle_.Start(Param(2, false));
        eval_ = std::make_unique<Eval>(*engine_, engine_, [](Script*) {});
        engine_->scoretips->setDefineCount(1);
        // With both targets at the origin, a piece's start position is also its distance to fly.
        for (qz::Player* p : engine_->players) p->damageTarget = {0, 0, 0};
    }
    void Define(const std::u16string& table) {
        ScriptObject desc;
        // A failed assertion leaves only this helper, not the calling test, which then goes on
        // with the previous define.
        ASSERT_EQ(eval_->Value(table, desc), "other");
        engine_->scoretips->define(0, desc);
    }
    // Frames until the live count of target 0 drops (at most 200).
    int FramesToArrival() {
        // The count is taken after the spawn and arrival is seen as a drop below it, so pieces
        // must be spawned before this is called. Frames count from 1, and -1 means that no piece
        // arrived.
        qz::ScoretipDefine& d = engine_->scoretips->defines[0];
        const int32_t before = d.live[0];
        for (int f = 1; f <= 200; ++f) {
            engine_->scoretips->update();
            if (d.live[0] < before) return f;
        }
        return -1;
    }
    Battle battle_;
    qz::Engine* engine_ = nullptr;
    // Declared after the battle, so it is destroyed before it and the script does not outlive the
    // engine it was made from.
    std::unique_ptr<Eval> eval_;
};

TEST_F(Scoretips, FramesToArrival) {
    const struct {
        const char16_t* table;
        qz::Fixed3 from;
        int frames;
    } cases[] = {
        // Spans 0 and 1 each take one frame; homing 1 unit a frame from 3 units away: 2 frames
        // of flight, the third arrives.
        {u"{count = 1, step0 = {span = 0}, step1 = {span = 0}, step2 = {speed = 1.0}}",
         {3072, 0, 0},
         5},
        {u"{count = 1, step0 = {span = 1}, step1 = {span = 1}, step2 = {speed = 1.0}}",
         {3072, 0, 0},
         5},
        {u"{count = 1, step0 = {span = 3}, step1 = {span = 2}, step2 = {speed = 1.0}}",
         {3072, 0, 0},
         8},
        // Homing speed 0: arrives only on the target point itself.
        {u"{count = 1, step2 = {speed = 0.0}}", {0, 0, 0}, 3},
        {u"{count = 1, step2 = {speed = 0.0}}", {1, 0, 0}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.table));
        Define(c.table);
        engine_->scoretips->spawn(0, 0, c.from);
        // The spans and the homing frames add up: 3 + 2 + 3 = 8 in the third case. At speed 0 each
        // phase still takes its frame, which makes 3 on the target itself, while 1/1024 of a unit
        // away the piece never gets there.
        EXPECT_EQ(FramesToArrival(), c.frames);
    }
}

TEST_F(Scoretips, SpawnDrawsThreeValuesAndStopsAtCapacity) {
    Define(u"{count = 2, step0 = {span = 5, speed = 2.0, yMin = 1.0, yMax = 1.0}}");
    qz::ScoretipDefine& d = engine_->scoretips->defines[0];
    // The generator is copied by value before the spawn. Drawing three values from the copy must
    // lead to the same state, which catches an extra or a missing draw that would shift later
    // random results.
    const morRandom before = *engine_->random;
    engine_->scoretips->spawn(0, 1, {1024, 2048, 0});
    morRandom expected = before;
    for (int i = 0; i < 3; ++i) qz::randomValue(&expected);
    EXPECT_EQ(0, std::memcmp(engine_->random->v, expected.v, sizeof expected.v));
    EXPECT_EQ(engine_->random->a, expected.a);
    ASSERT_EQ(d.live[1], 1);
    const qz::ScoretipPiece& p = d.pieces[1][0];
    EXPECT_EQ(p.position[0], 1.0f);
    EXPECT_EQ(p.position[1], 2.0f);
    const float speed = std::sqrt(p.velocity[0] * p.velocity[0] + p.velocity[1] * p.velocity[1] +
                                  p.velocity[2] * p.velocity[2]);
    // The speed sets the length of the velocity, so 2.0 holds whatever direction was drawn. yMin =
    // yMax = 1.0 leaves the vertical part nothing to vary, and it points up.
    EXPECT_NEAR(speed, 2.0f, 1e-5f);
    EXPECT_GT(p.velocity[1], 0.0f);
    engine_->scoretips->spawn(0, 1, {0, 0, 0});
    engine_->scoretips->spawn(0, 1, {0, 0, 0});
    EXPECT_EQ(d.live[1], 2) << "full: a third spawn does nothing";
    // A define index or a target number that does not exist is ignored, and the count of the other
    // target stays at 0.
    engine_->scoretips->spawn(3, 0, {0, 0, 0});
    engine_->scoretips->spawn(0, 2, {0, 0, 0});
    EXPECT_EQ(d.live[0], 0);
}

TEST_F(Scoretips, ArrivalNotifiesWithinTheRangeAndSwapsTheLastPiece) {
    // Parameter 0 ranges 0-100 (value 100); parameter 1 has no range (value -3).
    Define(u"{count = 3, notifyPlayers = [0, 30, 1, 1000, 7, 1], step2 = {speed = 100.0}}");
    qz::ScoretipDefine& d = engine_->scoretips->defines[0];
    qz::Player& p0 = *engine_->players[0];
    p0.parameters[0].value = 90;
    engine_->scoretips->spawn(0, 0, {0, 0, 0});        // arrives in frame 3
    engine_->scoretips->spawn(0, 0, {5000000, 0, 0});  // still flying
    // Saved before stepping, because slot 1 is emptied when its piece moves to slot 0. The start
    // is 5000000 / 1024, about 4883 units, far too distant to arrive at 100 units a frame.
    const float far = d.pieces[0][1].position[0];
    EXPECT_EQ(FramesToArrival(), 3);
    // The notify list holds pairs of parameter and amount: 90 + 30 = 120 is cut to 100, and -3 +
    // 1000 gives 997.
    EXPECT_EQ(p0.parameters[0].value, 100) << "clamped to the range";
    EXPECT_EQ(p0.parameters[1].value, 997) << "no range: adds freely";
    ASSERT_EQ(d.live[0], 1);
    EXPECT_LT(d.pieces[0][0].position[0], far) << "the last piece moved into slot 0 and stepped";
    // Phase 2 is the homing step. The moved piece keeps its own progress and does not start again
    // from the first phase.
    EXPECT_EQ(d.pieces[0][0].phase, 2);
    EXPECT_EQ(engine_->players[1]->parameters[0].value, 100) << "the other player is untouched";
    // Removal applies nothing.
    engine_->scoretips->clearPieces();
    EXPECT_EQ(d.live[0], 0);
    // The cleared piece had the same notify list, so an arrival would have added another 1000
    // here.
    EXPECT_EQ(p0.parameters[1].value, 997);
}

}  // namespace
