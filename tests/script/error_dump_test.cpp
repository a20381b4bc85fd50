// Uncaught runtime errors: the debug-level dump (message, call stack, locals) and the error-level
// report that ends the game; caught errors stay silent; compile errors have their own line.
#include <algorithm>
#include <string>
#include <vector>

#include "script_test_util.h"

using namespace scripttest;

namespace {

class ErrorDumpTest : public ScriptTest {};

TEST_F(ErrorDumpTest, NestedUncaughtErrorDumpsStackAndLocalsThenEndsTheGame) {
    ScriptList list;
    Script* script = new Script(&list);
    int32_t top = sq_gettop(script->vm);
    EXPECT_THROW(script->runInDir(ScriptDir(fixture("err")), u"nested", nullptr, nullptr),
                 LExceptGame);
    const std::vector<std::u16string> expected = {
        u"[] Script Runtime Error: boom",
        u"[CALLSTACK]",
        u"*FUNCTION [inner()] err/nested.nut line [12]\n",
        u"*FUNCTION [middle()] err/nested.nut line [16]\n",
        u"*FUNCTION [init()] err/nested.nut line [19]\n",
        u"",
        u"[LOCAL VAR]",
        u"[this] TABLE",
        u"[a] 2",
        u"[text] \"txt\"",
        u"[f] 1.5",
        u"[yes] \"true\"",
        u"[nothing] NULL",
        u"[t] TABLE",
        u"[arr] ARRAY",
        u"[fn] CLOSURE",
        u"[nat] NATIVECLOSURE",
        u"[v] INSTANCE",
        u"[this] TABLE",
        u"[x] 1",
        u"[k] 3",
        u"[this] TABLE",
    };
    std::vector<std::u16string> lines = debugLines();
    // The locals of one frame come in the VM's order; compare them as sets per frame.
    ASSERT_EQ(lines.size(), expected.size()) << u8(lines.empty() ? u"" : lines.back());
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(lines[i], expected[i]) << i;
    auto frame = [](const std::vector<std::u16string>& v, size_t from, size_t to) {
        std::vector<std::u16string> part(v.begin() + from, v.begin() + to);
        std::sort(part.begin(), part.end());
        return part;
    };
    EXPECT_EQ(frame(lines, 7, 18), frame(expected, 7, 18));
    EXPECT_EQ(frame(lines, 18, 21), frame(expected, 18, 21));
    EXPECT_EQ(lines[21], expected[21]);
    EXPECT_EQ(errors(), std::vector<std::u16string>{u"[] Script Error: can't run script"});
    EXPECT_EQ(textsAt(MOR_LEVEL_MESSAGE), std::vector<std::u16string>{u"[] Script Error: boom"});
    EXPECT_EQ(sq_gettop(script->vm), top);
}

TEST_F(ErrorDumpTest, CaughtErrorIsNeitherDumpedNorReported) {
    ScriptList list;
    Script* script = new Script(&list);
    ScriptObject r = script->runInDir(ScriptDir(fixture("err")), u"caught", nullptr, nullptr);
    ASSERT_EQ(r.type(), OT_STRING);
    EXPECT_EQ(std::u16string(sq_objtostring(&r.value)), u"inside");
    EXPECT_TRUE(messages().empty());
}

TEST_F(ErrorDumpTest, ErrorInAResumedStepIsCantContinue) {
    ScriptList list;
    Script* script = new Script(&list);
    int32_t top = sq_gettop(script->vm);
    script->runInDir(ScriptDir(fixture("err")), u"resumed", nullptr, nullptr);
    script->work();
    ASSERT_TRUE(script->isSuspended());
    EXPECT_THROW(script->work(), LExceptGame);
    EXPECT_EQ(errors(), std::vector<std::u16string>{u"[] Script Error: can't continue script"});
    EXPECT_EQ(textsAt(MOR_LEVEL_MESSAGE).size(), 1u);
    std::vector<std::u16string> lines = debugLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind(u"[] Script Runtime Error: ", 0), 0u);
    EXPECT_EQ(lines[2], u"*FUNCTION [work()] err/resumed.nut line [5]\n");
    EXPECT_EQ(script->suspendedTop, -1);
    EXPECT_FALSE(script->isSuspended());
    EXPECT_EQ(sq_gettop(script->vm), top);
}

TEST_F(ErrorDumpTest, TheLogNamesTheReasonACallFailed) {
    ScriptList list;
    Script* script = new Script(&list);
    int32_t top = sq_gettop(script->vm);
    EXPECT_THROW(script->runInDir(ScriptDir(fixture("err")), u"overflow", nullptr, nullptr),
                 LExceptGame);
    EXPECT_EQ(textsAt(MOR_LEVEL_MESSAGE),
              std::vector<std::u16string>{u"[] Script Error: stack overflow"});
    EXPECT_EQ(errors(), std::vector<std::u16string>{u"[] Script Error: can't run script"});
    ASSERT_FALSE(debugLines().empty());
    EXPECT_EQ(debugLines()[0], u"[] Script Runtime Error: stack overflow");
    EXPECT_EQ(sq_gettop(script->vm), top);
}

TEST_F(ErrorDumpTest, NonStringErrorIsUnknown) {
    ScriptList list;
    Script* script = new Script(&list);
    EXPECT_THROW(script->runInDir(ScriptDir(fixture("err")), u"non_string", nullptr, nullptr),
                 LExceptGame);
    ASSERT_FALSE(debugLines().empty());
    EXPECT_EQ(debugLines()[0], u"[] Script Runtime Error: unknown");
}

TEST_F(ErrorDumpTest, CompileErrorLineCarriesSourceLineAndColumn) {
    ScriptList list;
    Script* script = new Script(&list);
    const char16_t source[] = u"local a = ;";
    SQInteger top = sq_gettop(script->vm);
    EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(script->vm, source, 11, u"bad.nut", SQTrue)));
    sq_settop(script->vm, top);
    std::vector<std::u16string> lines = debugLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(u"[] Script Compile Error[bad.nut:1:", 0), 0u) << u8(lines[0]);
    EXPECT_TRUE(errors().empty());
}

}  // namespace
