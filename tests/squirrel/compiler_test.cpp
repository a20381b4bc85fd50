// The compiler's entry points (sq_compile, sq_compilebuffer, compilestring), the debug
// information it records and the properties of the code it emits that the VM relies on.
#include <gtest/gtest.h>

#include <map>

#include "tests/squirrel/sqc_test_util.h"

namespace {

SQFunctionProto* TopProto(HSQUIRRELVM v) {
    HSQOBJECT o;
    sq_getstackobj(v, -1, &o);
    return _funcproto(_closure(o)->_function);
}

std::string Name(const SQObjectPtr& o) {
    return sqtype(o) == OT_STRING ? sqtest::ToUtf8(_stringval(o)) : "null";
}

SQFunctionProto* FindFunction(SQFunctionProto* f, const std::string& name) {
    if (Name(f->_name) == name) return f;
    for (auto& c : f->_functions)
        if (SQFunctionProto* r = FindFunction(_funcproto(c), name)) return r;
    return nullptr;
}

int CountOp(SQFunctionProto* f, SQOpcode op) {
    int n = 0;
    for (SQInteger i = 0; i < f->NInstructions(); i++) n += f->_instructions[(size_t)i].op == op;
    return n;
}

struct CharReader {
    std::u16string text;
    size_t pos = 0;
    static SQInteger Read(SQUserPointer up) {
        CharReader* r = static_cast<CharReader*>(up);
        return r->pos < r->text.size() ? r->text[r->pos++] : 0;
    }
};

TEST(Compiler, SqCompileReadsThroughTheCallback) {
    sqtest::Vm vm;
    CharReader r{u"local a = 6; print(a * 7);"};
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compile(vm.v, CharReader::Read, &r, u"reader.nut", SQTrue)));
    EXPECT_EQ(Name(TopProto(vm.v)->_sourcename), "reader.nut");
    EXPECT_EQ(Name(TopProto(vm.v)->_name), "main");
    sqctest::CallTop(vm.v);
    EXPECT_EQ(vm.Output(), "42");
}

TEST(Compiler, BufferEndsAtItsSizeOrAtANul) {
    sqtest::Vm vm;
    const SQChar text[] = u"print(1); print(2); print(3);";
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(vm.v, text, 9, u"cut", SQFalse)));
    sqctest::CallTop(vm.v);
    const SQChar withnul[] = u"print(4);\0print(5);";
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(vm.v, withnul, 19, u"nul", SQFalse)));
    sqctest::CallTop(vm.v);
    EXPECT_EQ(vm.Output(), "14");
}

TEST(Compiler, CompilestringMakesAClosureNamedAfterItsSource) {
    std::string r = sqctest::RunSource(
        "local f = compilestring(\"return 2 + 3;\");\n"
        "local g = compilestring(\"print(\\\"in g \\\"); return this.k;\", \"named\");\n"
        "print(f() + \" \" + f.getinfos().src + \" \" + g.getinfos().src + \" \");\n"
        "print(g.call({ k = \"kv\" }));");
    EXPECT_EQ(r, "5 unnamedbuffer named in g kv");
}

TEST(Compiler, ConstantsStayInTheVmBetweenCompilations) {
    sqtest::Vm vm;
    std::string err;
    ASSERT_TRUE(sqctest::Compile(vm.v, "const LIMIT = 9\nenum Mode { on = 1, off = 0 }", &err))
        << err;
    sq_pop(vm.v, 1);
    ASSERT_TRUE(
        sqctest::Compile(vm.v, "print(LIMIT + Mode.on + \" \" + getconsttable().LIMIT);", &err))
        << err;
    sqctest::CallTop(vm.v);
    EXPECT_EQ(vm.Output(), "10 9");
}

TEST(Compiler, LineNumbersAndLocalsReachTheDebugger) {
    const char* src =
        "function probe(a) {\n"
        "  local b = a * 2;\n"
        "  local info = getstackinfos(1);\n"
        "  return info.func + \" \" + info.src + \" \" + info.line + \" \" + info.locals.a + \" \" +\n"
        "         info.locals.b + \" \" + (\"info\" in info.locals);\n"
        "}\n"
        "print(probe(21));\n";
    EXPECT_EQ(sqctest::RunSource(src), "probe test.nut 3 21 42 false");
    EXPECT_EQ(sqctest::RunStream(sqctest::CompileToStream(src)), "probe test.nut 3 21 42 false");
}

TEST(Compiler, DebugInformationFeedsTheDebugHook) {
    const char* src =
        "local lines = [];\n"
        "setdebughook(function(t, s, l, n) : (lines) { if (t == 'l') lines.append(l); });\n"
        "local a = 1;\n"
        "a += 2;\n"
        "setdebughook(null);\n"
        "local s = \"\"; foreach (x in lines) s += x + \" \"; print(s);\n";
    EXPECT_EQ(sqctest::RunSource(src, true), "3 4 5 ");
    EXPECT_EQ(sqctest::RunStream(sqctest::CompileToStream(src, true)), "3 4 5 ");
    EXPECT_EQ(sqctest::RunSource(src, false), "");
}

TEST(Compiler, LineInstructionsOnlyWithDebugInformation) {
    const char* src = "local a = 1;\n\nfunction f() {\n  return a;\n}\n";
    for (bool debug : {false, true}) {
        sqtest::Vm vm;
        sq_enabledebuginfo(vm.v, debug ? SQTrue : SQFalse);
        ASSERT_TRUE(sqctest::Compile(vm.v, src, nullptr));
        SQFunctionProto* main = TopProto(vm.v);
        SQFunctionProto* f = FindFunction(main, "f");
        ASSERT_NE(f, nullptr);
        std::vector<SQInteger> lines;
        for (SQInteger i = 0; i < main->NInstructions(); i++)
            if (main->_instructions[(size_t)i].op == _OP_LINE)
                lines.push_back(main->_instructions[(size_t)i]._arg1);
        if (debug) {
            EXPECT_EQ(lines, (std::vector<SQInteger>{1, 3, 6}));
            EXPECT_GT(CountOp(f, _OP_LINE), 0);
        } else {
            EXPECT_TRUE(lines.empty());
            EXPECT_EQ(CountOp(f, _OP_LINE), 0);
        }
        // The line table is there either way and starts each statement.
        ASSERT_FALSE(main->_lineinfos.empty());
        EXPECT_EQ(main->_lineinfos.front()._line, 1);
        EXPECT_EQ(main->_lineinfos.back()._line, 6);
    }
}

TEST(Compiler, LocalRangesCoverTheirScopes) {
    sqtest::Vm vm;
    ASSERT_TRUE(sqctest::Compile(
        vm.v, "local x = 1;\n{ local y = 2; }\nforeach (v in [1]) {}\nlocal z = 3;", nullptr));
    SQFunctionProto* f = TopProto(vm.v);
    std::map<std::string, SQLocalVarInfo> byname;
    for (auto& l : f->_localvarinfos) byname[sqtest::ToUtf8(_stringval(l._name))] = l;
    for (const char* n : {"this", "x", "y", "v", "@INDEX@", "@ITERATOR@", "z"})
        EXPECT_EQ(byname.count(n), 1u) << n;
    EXPECT_EQ(byname["this"]._pos, 0u);
    EXPECT_EQ(byname["x"]._pos, 1u);
    EXPECT_EQ(byname["y"]._pos, 2u);
    EXPECT_EQ(byname["z"]._pos, 2u);  // y's slot is reused after its block
    EXPECT_LT(byname["y"]._end_op, byname["z"]._start_op);
    EXPECT_LE(byname["x"]._start_op, byname["y"]._start_op);
    EXPECT_GE(byname["x"]._end_op, byname["z"]._start_op);
    EXPECT_EQ(byname["this"]._end_op, (SQUnsignedInteger)f->NInstructions() - 1);
    for (auto& l : f->_localvarinfos) EXPECT_LE(l._start_op, l._end_op + 1);
}

TEST(Compiler, TailCallsOnlyWhereTheFrameCanGo) {
    sqtest::Vm vm;
    ASSERT_TRUE(sqctest::Compile(vm.v,
                                 "function b() { return 1; }\n"
                                 "function tail() { return b(); }\n"
                                 "function intry() { try { return b(); } catch (e) {} }\n"
                                 "function gen() { yield 1; return b(); }\n"
                                 "function notlast() { return b() + 1; }\n"
                                 "return b();",
                                 nullptr));
    SQFunctionProto* main = TopProto(vm.v);
    EXPECT_EQ(CountOp(FindFunction(main, "tail"), _OP_TAILCALL), 1);
    EXPECT_EQ(CountOp(FindFunction(main, "intry"), _OP_TAILCALL), 0);
    EXPECT_EQ(CountOp(FindFunction(main, "intry"), _OP_POPTRAP),
              2);  // the return and the end of try
    EXPECT_EQ(CountOp(FindFunction(main, "gen"), _OP_TAILCALL), 0);
    EXPECT_TRUE(FindFunction(main, "gen")->_bgenerator);
    EXPECT_EQ(CountOp(FindFunction(main, "notlast"), _OP_TAILCALL), 0);
    EXPECT_EQ(CountOp(main, _OP_TAILCALL), 0);
}

TEST(Compiler, FunctionNamesAndParameters) {
    sqtest::Vm vm;
    ASSERT_TRUE(sqctest::Compile(vm.v,
                                 "function named(a, b = 1) {}\n"
                                 "local anon = function(...) {};\n"
                                 "class C { constructor(x) {} function m() {} }\n"
                                 "local x = 1; local fv = function() : (x, undefined_name) {};\n",
                                 nullptr));
    SQFunctionProto* main = TopProto(vm.v);
    ASSERT_EQ(main->_functions.size(), 5u);
    SQFunctionProto* named = _funcproto(main->_functions[0]);
    EXPECT_EQ(Name(named->_name), "named");
    ASSERT_EQ(named->_parameters.size(), 3u);
    EXPECT_EQ(Name(named->_parameters[0]), "this");
    EXPECT_EQ(Name(named->_parameters[2]), "b");
    EXPECT_EQ(named->_defaultparams.size(), 1u);
    SQFunctionProto* anon = _funcproto(main->_functions[1]);
    EXPECT_EQ(Name(anon->_name), "null");
    EXPECT_TRUE(anon->_varparams);
    EXPECT_EQ(Name(_funcproto(main->_functions[2])->_name), "constructor");
    EXPECT_EQ(Name(_funcproto(main->_functions[3])->_name), "m");
    SQFunctionProto* fv = _funcproto(main->_functions[4]);
    ASSERT_EQ(fv->_outervalues.size(), 2u);
    EXPECT_EQ(fv->_outervalues[0]._type, otLOCAL);
    EXPECT_EQ(_integer(fv->_outervalues[0]._src), 2);  // after this and anon
    EXPECT_EQ(fv->_outervalues[1]._type, otSYMBOL);
}

TEST(Compiler, StreamsStartWithThe22Header) {
    auto bytes = sqctest::CompileToStream("print(1);");
    const uint8_t head[] = {0xFA, 0xFA, 0x52, 0x49, 0x51, 0x53, 0x02,
                            0x00, 0x00, 0x00, 0x54, 0x52, 0x41, 0x50};
    ASSERT_GE(bytes.size(), sizeof head);
    EXPECT_TRUE(std::equal(head, head + sizeof head, bytes.begin()));
    const uint8_t tail[] = {0x4C, 0x49, 0x41, 0x54};
    EXPECT_TRUE(std::equal(tail, tail + 4, bytes.end() - 4));
}

TEST(Compiler, LargeProgramsKeepEveryLiteralAndJump) {
    // Hundreds of literals and functions, and a long jump over a large body.
    std::string src = "local t = {};\n";
    for (int i = 0; i < 600; i++)
        src += "t[\"k" + std::to_string(i) + "\"] <- function() { return " + std::to_string(i) +
               "; };\n";
    src += "local sum = 0; if (t.len() == 600) { ";
    for (int i = 0; i < 600; i += 7) src += "sum += t.k" + std::to_string(i) + "(); ";
    src += "}\nprint(sum + \" \" + t.k599());";
    int expected = 0;
    for (int i = 0; i < 600; i += 7) expected += i;
    std::string want = std::to_string(expected) + " 599";
    EXPECT_EQ(sqctest::RunSource(src), want);
    EXPECT_EQ(sqctest::RunStream(sqctest::CompileToStream(src)), want);
}

}  // namespace
