// Context lifecycle: loading, the top level, "init", the "work" coroutine, and what a missing or
// bad file, a refused step and a native that throws through the VM leave behind.
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "script_test_util.h"

using namespace scripttest;

namespace {

std::vector<std::string> g_records;

void record(HSQUIRRELVM, const char16_t* text) {
    g_records.push_back(u8(text));
}

void explode(HSQUIRRELVM) {
    morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] boom", "explode");
}

int g_held = 0;

// Holds a resource across a call back into the script; when the game ends underneath it, it
// releases what it holds and lets the exception go on.
void holdAndCall(HSQUIRRELVM vm, const char16_t* name) {
    ++g_held;
    try {
        Script* script = Script::fromVm(vm);
        ScriptObject fn = script->rootTable().findSlot(name);
        script->prepare(fn.value).execute();
    } catch (const LExceptGame&) {
        --g_held;
        throw;
    }
    --g_held;
}

std::string describe(const ScriptObject& o) {
    switch (o.type()) {
        case OT_NULL: return "null";
        case OT_INTEGER: return "int:" + std::to_string(o.value._unVal.nInteger);
        case OT_STRING: return "str:" + u8(sq_objtostring(const_cast<HSQOBJECT*>(&o.value)));
        default: return "other";
    }
}

class LifecycleTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        g_records.clear();
        g_held = 0;
    }

    Script* make(ScriptList& list) {
        Script* script = new Script(&list);
        script->rootTable()
            .bind(u"record", &record)
            .bind(u"explode", &explode)
            .bind(u"holdAndCall", &holdAndCall);
        return script;
    }
};

struct LifeCase {
    const char* name;
    const char* file;
    const char* init;                // what runInDir returns
    std::vector<const char*> works;  // what successive work calls return
    std::vector<std::string> records;
};

TEST_F(LifecycleTest, RunsInitAndWorkAsTheFileDefinesThem) {
    const std::vector<LifeCase> cases = {
        {"no init, no work", "top_only", "null", {"null", "null"}, {"top"}},
        {"no work", "init_only", "int:42", {"null", "null"}, {"top", "init"}},
        {"null work", "null_work", "null", {"null", "null"}, {}},
        {"work that never suspends",
         "no_suspend",
         "null",
         {"int:7", "null", "null"},
         {"init", "work"}},
        {"work that suspends five times",
         "suspends",
         "str:ready",
         {"int:0", "int:10", "int:20", "int:0", "int:1", "int:99", "null", "null"},
         {"init", "step0", "step1", "step2", "wait", "done"}},
    };
    for (const LifeCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_records.clear();
        ScriptList list;
        Script* script = make(list);
        int32_t top = sq_gettop(script->vm);
        std::u16string dir = fixture("life");
        EXPECT_EQ(describe(script->runInDir(ScriptDir(dir), u16(c.file).c_str(), nullptr, nullptr)),
                  c.init);
        for (size_t i = 0; i < c.works.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(describe(script->work()), c.works[i]);
        }
        EXPECT_EQ(g_records, c.records);
        EXPECT_EQ(script->suspendedTop, -1);
        EXPECT_FALSE(script->isSuspended());
        EXPECT_EQ(sq_gettop(script->vm), top);
        EXPECT_TRUE(errors().empty());
    }
}

TEST_F(LifecycleTest, SuspendedStepKeepsTheSavedTopUntilWorkReturns) {
    ScriptList list;
    Script* script = make(list);
    int32_t top = sq_gettop(script->vm);
    script->runWithInit(fixture("life/suspends").c_str(), nullptr, nullptr);
    EXPECT_TRUE(script->workPending);
    script->work();
    EXPECT_FALSE(script->workPending);
    EXPECT_TRUE(script->isSuspended());
    EXPECT_EQ(script->suspendedTop, top);
    // Host reads in between steps leave the suspended stack alone.
    EXPECT_TRUE(script->rootTable().hasSlot(u"work"));
    for (int i = 0; i < 10; ++i) script->work();
    EXPECT_EQ(script->suspendedTop, -1);
    EXPECT_EQ(sq_gettop(script->vm), top);
}

TEST_F(LifecycleTest, MissingFileRunsNothingAndReportsNothing) {
    ScriptList list;
    Script* script = make(list);
    int dummyUser = 0;
    int32_t top = sq_gettop(script->vm);
    ScriptObject result = script->run(fixture("life/absent").c_str(), &dummyUser, &dummyUser, true);
    EXPECT_TRUE(result.isNull());
    EXPECT_EQ(script->env.dir, nullptr);
    EXPECT_EQ(script->env.user, nullptr);
    EXPECT_FALSE(script->workPending);
    EXPECT_TRUE(script->work().isNull());
    EXPECT_EQ(sq_gettop(script->vm), top);
    EXPECT_TRUE(messages().empty());

    // A run after a good one: the directory goes, the rest stays.
    script->runInDir(ScriptDir(fixture("life")), u"init_only", &dummyUser, nullptr);
    ASSERT_NE(script->env.dir, nullptr);
    script->run(fixture("life/absent").c_str(), nullptr, nullptr, true);
    EXPECT_EQ(script->env.dir, nullptr);
    EXPECT_EQ(script->env.user, &dummyUser);
    EXPECT_TRUE(script->workPending);
}

TEST_F(LifecycleTest, RunRecordsTheInternedDirectoryAndTheOwnerObjects) {
    ScriptList list;
    Script* script = make(list);
    int user = 0, actor = 0;
    std::u16string dir = fixture("life");
    script->runInDir(ScriptDir(dir), u"init_only", &user, &actor);
    EXPECT_EQ(script->env.script, script);
    EXPECT_EQ(script->env.user, &user);
    EXPECT_EQ(script->env.actor, &actor);
    EXPECT_EQ(script->env.dir, list.internDir(dir.c_str()));
    EXPECT_EQ(Script::envOf(script->vm), &script->env);
    EXPECT_EQ(Script::fromVm(script->vm), script);
}

TEST_F(LifecycleTest, TopLevelThatSuspendsMakesTheInitCallRefused) {
    ScriptList list;
    Script* script = make(list);
    EXPECT_THROW(script->runInDir(ScriptDir(fixture("life")), u"top_suspends", nullptr, nullptr),
                 LExceptGame);
    EXPECT_EQ(errors(), std::vector<std::u16string>{
                            u"[] Script Error: can't prepare script because vm suspends now"});
    EXPECT_EQ(g_records, std::vector<std::string>{"top"});
    EXPECT_GE(script->suspendedTop, 0);
    // The context is still destroyed cleanly by its list.
}

TEST_F(LifecycleTest, InitThatSuspendsMakesTheFirstWorkStepRefused) {
    ScriptList list;
    Script* script = make(list);
    EXPECT_EQ(
        describe(script->runInDir(ScriptDir(fixture("life")), u"init_suspends", nullptr, nullptr)),
        "int:5");
    EXPECT_TRUE(script->isSuspended());
    EXPECT_TRUE(errors().empty());
    EXPECT_THROW(script->work(), LExceptGame);
    EXPECT_EQ(errors(), std::vector<std::u16string>{
                            u"[] Script Error: can't prepare script because vm suspends now"});
    EXPECT_EQ(g_records, std::vector<std::string>{"init"});
}

TEST_F(LifecycleTest, WakeupWithoutAPendingStepIsReported) {
    ScriptList list;
    Script* script = make(list);
    EXPECT_THROW(script->wakeup(), LExceptGame);
    EXPECT_EQ(errors(), std::vector<std::u16string>{
                            u"[] Script Error: can't wake up because no script is running yet"});
}

TEST_F(LifecycleTest, PrintLinesGoOutAtTheDebugLevelWithTheEmptyTag) {
    ScriptList list;
    Script* script = make(list);
    script->runInDir(ScriptDir(fixture("life")), u"print", nullptr, nullptr);
    EXPECT_EQ(debugLines(), (std::vector<std::u16string>{u"[] x", u"[] 100% sure %s"}));
}

TEST_F(LifecycleTest, NativeThatThrowsDuringAResumedStepThenDestruction) {
    auto list = std::make_unique<ScriptList>();
    Script* script = make(*list);
    int32_t top = sq_gettop(script->vm);
    script->runInDir(ScriptDir(fixture("life")), u"throw_resumed", nullptr, nullptr);
    script->work();
    ASSERT_TRUE(script->isSuspended());
    EXPECT_THROW(script->work(), LExceptGame);
    EXPECT_EQ(g_records, (std::vector<std::string>{"first", "second"}));
    EXPECT_FALSE(script->isSuspended());
    EXPECT_EQ(script->suspendedTop, -1);
    EXPECT_EQ(sq_gettop(script->vm), top);
    // The context stays usable, and then goes with its list.
    EXPECT_TRUE(script->work().isNull());
    g_records.clear();
    script->runInDir(ScriptDir(fixture("life")), u"suspends", nullptr, nullptr);
    EXPECT_EQ(describe(script->work()), "int:0");
    list.reset();
}

TEST_F(LifecycleTest, NativeReleasesWhatItHoldsAndRethrows) {
    ScriptList list;
    Script* script = make(list);
    int32_t top = sq_gettop(script->vm);
    EXPECT_THROW(script->runInDir(ScriptDir(fixture("life")), u"holder", nullptr, nullptr),
                 LExceptGame);
    EXPECT_EQ(g_held, 0);
    EXPECT_EQ(sq_gettop(script->vm), top);
    EXPECT_EQ(errors(), std::vector<std::u16string>{
                            u"Error: [`anonymous-namespace'::sysError] [] fatal from script"});
    EXPECT_FALSE(script->isSuspended());
    EXPECT_EQ(script->suspendedTop, -1);
}

TEST_F(LifecycleTest, BadCompiledFilesAreErrors) {
    const std::string dir = tempDir();
    struct Bad {
        const char* name;
        std::string bytes;
        std::u16string error;
    };
    std::string good;
    {
        std::ifstream in(u8(fixture("life/init_only.cnut")), std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(good.size(), 16u);
    const std::vector<Bad> cases = {
        {"empty", "", u"Error: [File::read] ファイル操作でエラーが発生しました。"},
        {"truncated", good.substr(0, good.size() / 2),
         u"Error: [File::read] ファイル操作でエラーが発生しました。"},
        {"garbage", std::string(64, '\x5a'), u"[] Script Error: can't read a closure"},
    };
    for (const Bad& b : cases) {
        SCOPED_TRACE(b.name);
        messages().clear();
        std::string path = dir + "/" + b.name;
        std::ofstream(path + ".cnut", std::ios::binary) << b.bytes;
        ScriptList list;
        Script* script = make(list);
        int32_t top = sq_gettop(script->vm);
        EXPECT_THROW(script->run(u16(path).c_str(), nullptr, nullptr, true), LExceptGame);
        ASSERT_FALSE(errors().empty());
        EXPECT_EQ(errors().front(), b.error);
        EXPECT_EQ(sq_gettop(script->vm), top);
    }
}

TEST_F(LifecycleTest, PathTooLongForTheBufferIsRefusedNotCut) {
    ScriptList list;
    Script* script = make(list);
    std::u16string longName(140, u'a');
    EXPECT_THROW(script->runInDir(ScriptDir(fixture("life")), longName.c_str(), nullptr, nullptr),
                 LExceptGame);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0].rfind(u"Error: [File::create] \"", 0), 0u);
}

TEST_F(LifecycleTest, ScriptedActorRunsMainOncePerFrame) {
    struct Actor {
        int position = -1;
    };
    static Actor* seen = nullptr;
    struct Natives {
        static void actorMove(HSQUIRRELVM vm, int32_t by) {
            auto* actor = static_cast<Actor*>(Script::envOf(vm)->actor);
            seen = actor;
            actor->position = by == 0 ? 0 : actor->position + by;
        }
    };
    ScriptList list;
    Script* script = new Script(&list);
    script->rootTable().bind(u"actorMove", &Natives::actorMove);
    Actor actor;
    int engine = 0;
    script->runInDir(ScriptDir(fixture("actor")), u"main", &engine, &actor);
    EXPECT_EQ(actor.position, 0);
    for (int frame = 0; frame < 5; ++frame) script->work();
    EXPECT_EQ(actor.position, 5);
    EXPECT_EQ(seen, &actor);
    EXPECT_TRUE(script->isSuspended());
    EXPECT_TRUE(errors().empty());
}

}  // namespace
