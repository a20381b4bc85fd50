// The menu engine's natives called from script code with good and bad
// arguments, and the battle parameter table read into its block.
#include "app/Config.h"
#include "app/SimpleEngine.h"
#include "app/System.h"
#include "tests/app/app_test_util.h"

#include "platform/morInput.h"
#include "script/Script.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Checks the menu engine's script natives by compiling small expressions and comparing their
// results, as text, with expected strings. The fixture fills a System by hand, gives it one fake
// pad and sets up an engine whose run loop is not started. Eval is the way in for the tests: it
// runs an expression and turns a fatal script error into text. State lives in the fixture, so
// expressions evaluated in one test see what earlier ones changed. The battle tests install a
// factory that keeps a copy of the parameter block it receives, and then check that copy.
testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new apptest::PlatformEnvironment);

// Script strings and captured messages are UTF-16; the expected results are UTF-8, so the
// comparison happens on this side of the conversion.
std::string U8(const std::u16string& s) {
    std::string out;
    morUtf16ToUtf8(s.c_str(), s.size(), out);
    return out;
}

// One button device whose values the test sets.
struct FakeDevice {
    // All zero at the start, so no button is held. The size has to match the 16 that
    // getButtonCount reports, since getValue indexes without a check.
    float values[16] = {};
    // The callbacks capture nothing and get the device back through user, which is a plain pointer
    // to this object. The device must therefore outlive any input state made from the source.
    morInputSource source() {
        morInputSource s{};
        s.user = this;
        // Nothing to poll: a test writes values directly, and the next refresh reads them.
        s.update = [](void*) {};
        s.getButtonCount = [](void*) { return 16u; };
        s.isAnalog = [](void*, uint32_t) { return false; };
        s.getValue = [](void* u, uint32_t b) { return static_cast<FakeDevice*>(u)->values[b]; };
        return s;
    }
};

// Builds a System and a menu engine by hand for each test, so natives can be called one at a time
// without running frames.
class SimpleApi : public ::testing::Test {
protected:
    void SetUp() override {
        // With this hook a fatal message surfaces as an exception, which Eval catches; a bad
        // argument then becomes a result to compare instead of ending the test program.
        morMessageSetFatal(&apptest::ThrowingHook);
        // The value globalGetGameVersion() is expected to give back.
        config_.version = 100;
        system_.config = &config_;
        system_.scripts = new ScriptList();
        system_.setIntegerParameterCount(3);
        // The values replace the three entries just made, so the count stays 3 and indices 0 to 2
        // are valid at the start of each test.
        system_.params.ints = {10, 20, 30};
        system_.setStringParameterCount(2);
        system_.params.strings = {u"a", u"b"};
        // Slot 0 alone gets a device. The battle table tests need slot 1 empty unless they fill it
        // themselves.
        system_.devices[0] = morInputStateCreate(pad_.source(), 20, 10);
        // The engine is initialised from the filled System before its script list is used below to
        // intern the directory.
        Engine::init(&system_, &engine_);
        engine_.startDir = engine_.scripts->internDir(u"menu");
        engine_.dir = engine_.scripts->internDir(u"menu");
        engine_.setRandomSeed(1234);
        // Wired by hand because no run loop is there to do it. The other controllers stay as they
        // are, which the ctrlIsExist and ctrlGetEvent rows for controllers 1 and 2 count on.
        engine_.controllers[0] = new ControllerInput(0, system_.devices[0]);
        script_ = new Script(engine_.scripts);
        simple::engineRegistApi(script_, &engine_);
        ::Engine* self = &engine_;
        // Both fields get the engine as a ::Engine pointer, not as simple::Engine, so code reading
        // them back has to start from the base type.
        script_->env.user = self;
        script_->env.actor = self;
        script_->env.dir = engine_.dir;
    }
    // The factory and the fatal hook are process-wide, so they are put back to null before another
    // test can run with them.
    void TearDown() override {
        SystemSetQzEngineFactory(nullptr);
        morMessageSetFatal(nullptr);
        // An engine prepared by a test is still held by the System here, since no run loop took it
        // over. Deleting null is harmless, so tests that prepared none need no check.
        delete system_.nextEngine;
        system_.nextEngine = nullptr;
    }

    // The value of a script expression as text: 7, 1.5, true, "text", null,
    // table, or "fatal: <message>" when it ended the game.
    std::string Eval(const std::u16string& expression) {
        // The parentheses make the argument one expression: globalIsNetSync() becomes "return
        // (globalIsNetSync());".
        const std::u16string source = u"return (" + expression + u");";
        HSQUIRRELVM vm = script_->vm;
        // A source that does not compile gives a text no row expects, so a typing mistake in a row
        // shows up as a mismatch.
        if (SQ_FAILED(
                sq_compilebuffer(vm, source.c_str(), SQInteger(source.size()), u"case", SQTrue)))
            return "compile error";
        // The closure is taken into an object before it is popped, so repeated calls do not pile
        // up values on the VM's stack.
        ScriptObject closure = ScriptObject::fromStackTop(vm);
        sq_pop(vm, 1);
        // Capturing starts anew for each call, so the catch block below finds the error of this
        // expression and not one from an earlier row.
        apptest::MessageCapture messages;
        try {
            ScriptObject r = script_->prepare(closure.value).execute();
            switch (r.type()) {
                case OT_INTEGER: return std::to_string(r.toInt());
                // %g drops trailing zeros, so 1.5 reads "1.5" and a whole float such as 2.0 reads
                // "2", the same text as the integer.
                case OT_FLOAT: {
                    char text[32];
                    std::snprintf(text, sizeof text, "%g", double(r.toFloat()));
                    return text;
                }
                case OT_BOOL: return r.value._unVal.nInteger ? "true" : "false";
                // The quotes keep the string "7" apart from the integer 7 in the comparison.
                case OT_STRING: {
                    HSQOBJECT o = r.value;
                    return "\"" + U8(sq_objtostring(&o)) + "\"";
                }
                case OT_NULL: return "null";
                // Tables, arrays, closures and user pointers end here, told apart from the types
                // above but not from one another.
                default: return "other";
            }
        } catch (const apptest::Fatal&) {
            // The first message of error level is the one reported. A fatal end that logged none
            // gives the bare "fatal".
            for (const apptest::Message& m : messages.All())
                if (m.level == MOR_LEVEL_ERROR) return "fatal: " + U8(m.text);
            return "fatal";
        }
    }

    // Members are destroyed in reverse order, so engine_ goes before the pad, the System and the
    // configuration it was set up with.
    Config config_;
    System system_;
    FakeDevice pad_;
    simple::Engine engine_;
    Script* script_ = nullptr;
};

// Walks a table of calls, each with its expected text, then checks the state the whole sequence
// left behind.
TEST_F(SimpleApi, NativesWithGoodAndBadArguments) {
    // The value is set before refresh, which samples the device. Button 0 goes from 0 to 1 and
    // counts as pressed; button 1 stays 0, so ctrlGetEvent(0, 1) is false.
    pad_.values[0] = 1.0f;
    engine_.controllers[0]->refresh();  // button 0 pressed this frame
    // Order matters, as the rows share one engine. Entry 0 starts at 10: setting flag 5 gives 10 |
    // 5 = 15, and unsetting 3 gives 15 & ~3 = 12. In the messages stack(1) is the "this" of the
    // call, so stack(2) is the first argument and stack(3) the second.
    struct Case {
        const char16_t* expression;
        const char* result;
    } cases[] = {
        {u"globalGetIntegerParameterCount()", "3"},
        {u"globalSetIntegerParameterCount(-4)", "null"},  // negative as 0: never shrinks
        {u"globalGetIntegerParameterCount()", "3"},
        {u"globalSetIntegerParameterCount(4.9)", "null"},  // a float truncated
        {u"globalGetIntegerParameterCount()", "4"},
        {u"globalGetIntegerParameterValue(3)", "0"},  // new entries 0
        {u"globalGetIntegerParameterValue(1)", "20"},
        {u"globalSetIntegerParameterValue(1, -7)", "null"},
        {u"globalGetIntegerParameterValue(1)", "-7"},
        {u"globalSetIntegerParameterFlag(0, 5)", "null"},
        {u"globalGetIntegerParameterValue(0)", "15"},
        {u"globalUnsetIntegerParameterFlag(0, 3)", "null"},
        {u"globalGetIntegerParameterValue(0)", "12"},
        {u"globalGetIntegerParameterValue(4)",
         "fatal: [] Script Error: integer parameter index(4) is out of range"},
        {u"globalSetIntegerParameterValue(-1, 0)",
         "fatal: [] Script Error: integer parameter index(-1) is out of range"},
        {u"globalSetIntegerParameterFlag(9, 1)",
         "fatal: [] Script Error: integer parameter index(9) is out of range"},
        {u"globalGetIntegerParameterValue(\"1\")",
         "fatal: [] Script Error: get integer from stack(2)"},
        {u"globalSetIntegerParameterValue(0)", "fatal: [] Script Error: get integer from stack(3)"},
        {u"globalGetStringParameterValue(1)", "\"b\""},
        {u"globalSetStringParameterValue(0, \"ゲーム\")", "null"},
        {u"globalGetStringParameterValue(0)", "\"ゲーム\""},
        {u"globalSetStringParameterCount(3)", "null"},
        {u"globalGetStringParameterValue(2)", "\"\""},
        {u"globalSetStringParameterCount(-1)", "null"},
        {u"globalGetStringParameterValue(3)",
         "fatal: [] Script Error: string parameter index(3) is out of range"},
        {u"globalSetStringParameterValue(0, 5)",
         "fatal: [] Script Error: get string from stack(3)"},
        {u"globalIsNetSync()", "false"},
        {u"globalGetGameVersion()", "100"},
        {u"engineReload()", "null"},
        {u"engineSetFps(\"fast\")", "fatal: [] Script Error: get integer from stack(2)"},
        {u"ctrlIsExist(-5)", "true"},  // negative reads controller 0
        {u"ctrlIsExist(1)", "false"},
        {u"ctrlIsExist(4)", "false"},
        {u"ctrlGetEvent(-5, 0)", "true"},
        {u"ctrlGetEvent(0, 1)", "false"},
        {u"ctrlGetEvent(2, 0)", "false"},  // no such controller
        {u"ctrlGetEvent(7, 0)", "false"},
        {u"ctrlGetEvent(0, 16)", "fatal: [] Script Error: button(16) is out of range"},
        {u"ctrlGetEvent(0, -1)", "fatal: [] Script Error: button(-1) is out of range"},
        {u"ctrlGetEvent(0)", "fatal: [] Script Error: get integer from stack(3)"},
        {u"engineGetRandomRange(4, 4)", "4"},
        {u"engineSwitchSeGroup(\"\")", "null"},  // no group, no sound-effect manager
        {u"enginePlaySe(0)", "null"},
        {u"enginePlaySe(-1)", "null"},
        {u"bgmStop()", "null"},  // no BGM player: nothing
        {u"bgmFadeout(-3)", "null"},
        {u"bgmPlay(\"a\", \"b\")", "fatal: [] Script Error: get bool from stack(4)"},
        {u"bgmPlaySound(1)", "fatal: [] Script Error: get string from stack(2)"},
        {u"bgmFadeout(null)", "fatal: [] Script Error: get integer from stack(2)"},
        {u"engineSwitchSeGroup(2)", "fatal: [] Script Error: get string from stack(2)"},
        {u"enginePlaySe(\"0\")", "fatal: [] Script Error: get integer from stack(2)"},
        {u"inputCustomize(false)", "fatal: [] Script Error: get string from stack(2)"},
        {u"inputCustomize(\"\")", "null"},  // no input bridge: nothing
        {u"engineGetRandomRange(1)", "fatal: [] Script Error: get integer from stack(3)"},
        {u"globalPrepareNextSimpleEngine(3)", "fatal: [] Script Error: get table from stack(2)"},
        {u"globalPrepareNextQzEngine([])", "fatal: [] Script Error: get table from stack(2)"},
        {u"globalPrepareNextQzEngine({})",
         "fatal: [] Script Error: globalPrepareNextQzEngine: this program has no battle engine"},
        {u"engineRequestExit()", "null"},
    };
    for (const Case& c : cases) {
        // Adds the expression to a failure's output; without it each mismatch would point at the
        // same line below.
        SCOPED_TRACE(U8(c.expression));
        EXPECT_EQ(Eval(c.expression), c.result);
    }
    // Set by the last row, engineRequestExit(). The sizes below come from the counts 4.9, cut to
    // 4, and 3, which the later -1 did not shrink.
    EXPECT_TRUE(engine_.quit);
    EXPECT_EQ(system_.params.ints.size(), 4u);
    EXPECT_EQ(system_.params.strings.size(), 3u);
    // The refused prepare calls, including the one that found no battle engine, left no engine
    // behind.
    EXPECT_EQ(system_.nextEngine, nullptr);
}

// The period is 65536000 divided by the rate in whole numbers: a rate of 0 is taken as 1 and gives
// 65536000, and 30 gives 2184533 with the third dropped.
TEST_F(SimpleApi, SetFpsTakesValuesBelowOneAsOne) {
    Eval(u"engineSetFps(0)");
    EXPECT_EQ(engine_.frameTimer->period, 65536000u);
    Eval(u"engineSetFps(30)");
    EXPECT_EQ(engine_.frameTimer->period, 2184533u);
    // Both counters are made non-zero first, so the reset has something to clear. The period must
    // come through the reset unchanged.
    engine_.frameTimer->late = 1;
    engine_.frameTimer->frames = 9;
    Eval(u"engineResetFrameController()");
    EXPECT_EQ(engine_.frameTimer->late, 0);
    EXPECT_EQ(engine_.frameTimer->frames, 0u);
    EXPECT_EQ(engine_.frameTimer->period, 2184533u);
}

// The engine's generator: equal seeds give equal values, every value within
// its range, including ranges as wide as 32 bits.
TEST_F(SimpleApi, RandomNativesStayInTheirRanges) {
    for (int i = 0; i < 300; ++i) {
        const float v = std::stof(Eval(u"engineGetRandomValue()"));
        EXPECT_GE(v, 0.0f);
        EXPECT_LT(v, 1.0f);
        // The bounds are given high first on purpose: the native has to accept either order, and
        // both ends belong to the range.
        const int r = std::stoi(Eval(u"engineGetRandomRange(5, -2)"));
        EXPECT_GE(r, -2);
        EXPECT_LE(r, 5);
        // The low bound is written as a subtraction because 2147483648 on its own does not fit a
        // signed 32-bit integer. The range holds 2^32 values, one more than a 32-bit count can
        // express.
        const long long wide =
            std::stoll(Eval(u"engineGetRandomRange(2147483647, -2147483647 - 1)"));
        EXPECT_GE(wide, -2147483648LL);
        EXPECT_LE(wide, 2147483647LL);
    }
    // Every draw moves the generator on, so the seed is set again directly before each of the two
    // draws compared.
    engine_.setRandomSeed(99);
    const std::string a = Eval(u"engineGetRandomRange(0, 1000000)");
    engine_.setRandomSeed(99);
    EXPECT_EQ(Eval(u"engineGetRandomRange(0, 1000000)"), a);
}

TEST_F(SimpleApi, PreparingTheNextMenuEngineReplacesOnePreparedBefore) {
    EXPECT_EQ(Eval(u"globalPrepareNextSimpleEngine({ dir = \"Options\" })"), "null");
    // The cast checks that a menu engine was made, and gives access to its fields.
    auto* first = dynamic_cast<simple::Engine*>(system_.nextEngine);
    ASSERT_NE(first, nullptr);
    // "Options" comes back in lower case with a slash at the end.
    EXPECT_EQ(std::u16string(first->startDir), u"options/");
    EXPECT_EQ(first->system, &system_);
    EXPECT_FALSE(engine_.quit);  // the current engine runs on
    // The second call takes the place of the first engine, so first must not be used from here on.
    EXPECT_EQ(Eval(u"globalPrepareNextSimpleEngine({})"), "null");
    auto* second = dynamic_cast<simple::Engine*>(system_.nextEngine);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(std::u16string(second->startDir), u"/");  // a missing "dir" is ""
}

// ---- the battle parameter table ----

qz::EngineParam g_seen;
// Shared by the battle tests and not reset by the fixture; a test that checks the count sets it to
// 0 first.
int g_factoryCalls = 0;
// A type of its own, so that a dynamic_cast can tell an engine made by the factory from a menu
// engine.
struct FakeBattle : Engine {};
// Stands in for the battle engine's constructor. It copies the block, so tests can look at it
// after the native has returned, and hands back a new engine that the System then holds as
// nextEngine and TearDown deletes.
Engine* FakeFactory(System* system, const qz::EngineParam& param) {
    g_seen = param;
    ++g_factoryCalls;
    auto* e = new FakeBattle();
    Engine::init(system, e);
    return e;
}

TEST_F(SimpleApi, TheBattleTableFillsTheBlockAndTheFactoryMakesTheNextEngine) {
    morInputState* second = morInputStateCreate(pad_.source(), 20, 10);
    // Slot 1 is filled so that the null device checked for controller 1 below means "not asked
    // for" and not "no device there".
    system_.devices[1] = second;
    SystemSetQzEngineFactory(&FakeFactory);
    g_factoryCalls = 0;
    // Three players are listed, but the block is checked for the first two; the extra one must not
    // make the call fail.
    EXPECT_EQ(Eval(u"globalPrepareNextQzEngine({ system = \"sys\", se = \"se\", stage = \"st\","
                   u" players = [\"p0\", \"p1\", \"p2\"],"
                   u" controllers = [{ device = true }, { brain = \"cpu\", brainLevel = 3 }],"
                   u" drawTargets = [true, true], inputHistorySave = \"rec\","
                   u" inputHistoryReplay = \"play\", drawSave = \"shots\", drawSaveSpan = 2 })"),
              "null");
    ASSERT_EQ(g_factoryCalls, 1);
    ASSERT_NE(dynamic_cast<FakeBattle*>(system_.nextEngine), nullptr);
    EXPECT_EQ(g_seen.system, u"sys");
    EXPECT_EQ(g_seen.se, u"se");
    EXPECT_EQ(g_seen.stage, u"st");
    EXPECT_EQ(g_seen.players[0], u"p0");
    EXPECT_EQ(g_seen.players[1], u"p1");
    EXPECT_TRUE(g_seen.playerPresent[0] && g_seen.playerPresent[1]);
    // The block refers to the System's slot, not to the input state in it, so the address of the
    // slot is compared.
    EXPECT_EQ(g_seen.controllers[0].device, &system_.devices[0]);
    EXPECT_EQ(g_seen.controllers[0].brain, u"");
    // This controller's table has a brain and no device key, so it gets no device although slot 1
    // is filled.
    EXPECT_EQ(g_seen.controllers[1].device, nullptr);
    EXPECT_EQ(g_seen.controllers[1].brain, u"cpu");
    EXPECT_EQ(g_seen.controllers[1].brainLevel, 3);
    EXPECT_TRUE(g_seen.drawTargets[0] && g_seen.drawTargets[1]);
    EXPECT_EQ(g_seen.inputHistorySave, u"rec");
    EXPECT_EQ(g_seen.inputHistoryReplay, u"play");
    EXPECT_EQ(g_seen.drawSave, u"shots");
    EXPECT_EQ(g_seen.drawSaveSpan, 2);

    // A second battle prepared replaces the first.
    EXPECT_EQ(Eval(u"globalPrepareNextQzEngine({})"), "null");
    EXPECT_EQ(g_factoryCalls, 2);
    // The slot is emptied before the state is destroyed, so the System is not left with a pointer
    // to a dead object.
    system_.devices[1] = nullptr;
    morInputStateDestroy(second);
}

// Each row passes one table to the native and checks the block the factory received for it.
TEST_F(SimpleApi, TheBattleTableTakesDefaultsFloatsAndNonBooleansAsTheRulesSay) {
    struct Case {
        const char* what;
        const char16_t* table;
        // A plain function pointer, so the checks capture nothing and see only the block.
        void (*check)(const qz::EngineParam&);
    } cases[] = {
        {"empty: every default", u"{}",
         [](const qz::EngineParam& p) {
             EXPECT_EQ(p.system, u"");
             EXPECT_FALSE(p.playerPresent[0] || p.playerPresent[1]);
             EXPECT_EQ(p.controllers[0].device, nullptr);
             EXPECT_EQ(p.controllers[1].brainLevel, 0);
             EXPECT_FALSE(p.drawTargets[0] || p.drawTargets[1]);
             EXPECT_EQ(p.drawSaveSpan, 0);
         }},
        {"floats for integers are truncated",
         u"{ drawSaveSpan = 2.9, controllers = [{ brainLevel = -3.7 }, { brainLevel = 5.5 }] }",
         [](const qz::EngineParam& p) {
             // Truncation goes towards zero: 2.9 gives 2, 5.5 gives 5 and -3.7 gives -3, not -4.
             EXPECT_EQ(p.drawSaveSpan, 2);
             EXPECT_EQ(p.controllers[0].brainLevel, -3);
             EXPECT_EQ(p.controllers[1].brainLevel, 5);
         }},
        {"other types for integers and strings read as defaults",
         u"{ drawSaveSpan = \"9\", stage = 4, controllers = [{ brainLevel = true, brain = 1 }] }",
         [](const qz::EngineParam& p) {
             // The string "9" is not parsed as a number; it counts as the wrong type and gives 0.
             EXPECT_EQ(p.drawSaveSpan, 0);
             EXPECT_EQ(p.stage, u"");
             EXPECT_EQ(p.controllers[0].brainLevel, 0);
             EXPECT_EQ(p.controllers[0].brain, u"");
         }},
        {"non-boolean elements and keys read false",
         u"{ drawTargets = [1, true], controllers = [{ device = 1 }, { device = \"yes\" }] }",
         [](const qz::EngineParam& p) {
             // The integer 1 does not stand for true here; a real boolean is required.
             EXPECT_FALSE(p.drawTargets[0]);
             EXPECT_TRUE(p.drawTargets[1]);
             // Slot 0 does have a device in this test, so null shows that the 1 was not accepted
             // as a request.
             EXPECT_EQ(p.controllers[0].device, nullptr);
             EXPECT_EQ(p.controllers[1].device, nullptr);
         }},
        {"a device asked for where System has none stays unset",
         u"{ controllers = [{}, { device = true }] }",
         [](const qz::EngineParam& p) { EXPECT_EQ(p.controllers[1].device, nullptr); }},
        {"one player, or a player that is no string, ends the list",
         u"{ players = [\"solo\"], drawTargets = [true] }",
         [](const qz::EngineParam& p) {
             EXPECT_TRUE(p.playerPresent[0]);
             EXPECT_FALSE(p.playerPresent[1]);
             EXPECT_EQ(p.players[0], u"solo");
             EXPECT_TRUE(p.drawTargets[0]);
             EXPECT_FALSE(p.drawTargets[1]);
         }},
        {"a player entry of another type is absent", u"{ players = [null, \"second\"] }",
         [](const qz::EngineParam& p) {
             // The null entry keeps its place: "second" still goes to player 1 and does not move
             // up.
             EXPECT_FALSE(p.playerPresent[0]);
             EXPECT_TRUE(p.playerPresent[1]);
             EXPECT_EQ(p.players[1], u"second");
         }},
        {"elements that are not tables, and arrays that are not arrays",
         u"{ controllers = [3, { brainLevel = 2 }], players = \"p\", drawTargets = true }",
         [](const qz::EngineParam& p) {
             // The 3 in front is passed over without shifting the list, so the table behind it
             // still fills controller 1.
             EXPECT_EQ(p.controllers[1].brainLevel, 2);
             EXPECT_FALSE(p.playerPresent[0]);
             EXPECT_FALSE(p.drawTargets[0]);
         }},
    };
    SystemSetQzEngineFactory(&FakeFactory);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_seen = qz::EngineParam();
        g_seen.drawSaveSpan = 77;  // the block is filled afresh
        ASSERT_EQ(Eval(u"globalPrepareNextQzEngine(" + std::u16string(c.table) + u")"), "null");
        c.check(g_seen);
    }
}

}  // namespace
