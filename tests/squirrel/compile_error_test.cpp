// Bad programs: each is refused with its message at the line and column (1-based, counted in
// UTF-16 units) of the offending token or character, reported through the compiler-error hook.
#include <gtest/gtest.h>

#include "tests/squirrel/sqc_test_util.h"

namespace {

struct BadProgram {
    const char* src;
    const char* message;
    SQInteger line, column;
};

const BadProgram kBadPrograms[] = {
    // Expressions
    {"local x = ;", "expression expected", 1, 11},
    {"x = 1 +* 2", "expression expected", 1, 8},
    {"x = 1;\n\n  y = );", "expression expected", 3, 7},
    {"static x = 1;", "expression expected", 1, 1},
    {"throw;", "expression expected", 1, 6},
    {"print(1\n", "expression expected", 2, 1},
    {"print(1,)", "expression expected, found ')'", 1, 9},
    {"a ? b", "expected ':'", 1, 6},
    {"local a = [1, 2", "expression expected", 1, 16},
    {"a = b[1", "expected ']'", 1, 8},
    {"local a = vargv;", "expected '['", 1, 16},
    {"1 = 2;", "can't assign expression", 1, 3},
    {"const X = 1\nX = 2;", "free variables cannot be modified", 2, 3},
    {"local f = function() : (a) { a <- 1; }", "free variables cannot be modified", 1, 32},
    {"local a = 1; a <- 2;", "can't 'create' a local slot", 1, 16},
    {"local q = 1; delete q;", "cannot delete a local", 1, 22},
    {"5++;", "end of statement expected (; or lf)", 1, 2},
    {"t <- { a = 1\n  [2] = 3 }",
     "cannot brake deref/or comma needed after [exp]=exp slot declaration", 2, 3},
    // Statements
    {"x = 1\nlocal = 2", "expected 'IDENTIFIER'", 2, 7},
    {"local 5 = 1", "expected 'IDENTIFIER'", 1, 7},
    {"if (a) {\n  b = 1;\n", "expression expected", 3, 1},
    {"break;", "'break' has to be in a loop block", 1, 1},
    {"while (1) { function f() { continue; } }", "'continue' has to be in a loop block", 1, 28},
    {"local a = 1 local b = 2", "end of statement expected (; or lf)", 1, 13},
    {"return a b", "end of statement expected (; or lf)", 1, 10},
    {"for (local i = 0; i < 3) {}", "expected ';'", 1, 24},
    {"foreach (k, v on t) {}", "expected 'in'", 1, 15},
    {"foreach (v in a, b) {}", "expected ')'", 1, 16},
    {"switch (x) { case 1 print(1); }", "expected ':'", 1, 21},
    {"try { } x", "expected 'catch'", 1, 9},
    {"do x++; until (1)", "expected 'while'", 1, 7},
    {"do x++; while (1)", "expected 'while'", 1, 7},
    {"try x(); catch (e) {}", "expected 'catch'", 1, 8},
    // A branch of an if not followed by '}' or else ends its line or takes a ';'.
    {"function f() { if (a) { b(); } c(); }", "end of statement expected (; or lf)", 1, 32},
    {"function f() { if (a) b(); else { c(); } d(); }", "end of statement expected (; or lf)", 1,
     42},
    {"function f() { if (a) b(); else if (c) d(); e(); }", "end of statement expected (; or lf)", 1,
     45},
    // Functions, classes, tables, constants
    {"function f(a = 1, b) {}", "expected '='", 1, 20},
    {"function f(a = 1, ...) {}",
     "function with default parameters cannot have variable number of parameters", 1, 19},
    {"function f(..., a) {}", "expected ')'", 1, 15},
    {"function f() : (1) {}", "expected 'IDENTIFIER'", 1, 17},
    {"local c = 1; class c {}", "cannot create a class in a local with the syntax(class <local>)",
     1, 22},
    {"class A { x = 1, y = 2 }", "expected 'IDENTIFIER'", 1, 16},
    {"t <- { a = 1 b }", "expected '='", 1, 16},
    {"enum E { a = b }", "scalar expected : integer,float or string", 1, 14},
    {"const C = -\"s\";", "scalar expected : integer,float", 1, 12},
    {"enum E { a }\nx <- E.b;", "invalid constant [E.b]", 2, 8},
    // Tokens
    {"\"abc", "unfinished string", 1, 1},
    {"local s = @\"abc", "unfinished string", 1, 11},
    {"x = \"a\nb\"", "newline in a constant", 1, 7},
    {"x = \"\\q\";", "unrecognised escape character", 1, 7},
    {"x = \"\\x\";", "hexadecimal number expected", 1, 8},
    {"x = '';", "empty constant", 1, 5},
    {"x = 'ab';", "constant too long", 1, 5},
    {"x = 018;", "invalid octal number", 1, 5},
    {"x = 0x123456789;", "too many digits for an Hex number", 1, 5},
    {"x = 1.0e;", "exponent expected", 1, 9},
    {"x = 1e;", "invalid numeric format", 1, 5},
    {"x = 1e6;", "invalid numeric format", 1, 5},
    {"/* never closed", "missing \"*/\" in comment", 1, 16},
    {"a..b", "invalid token '..'", 1, 2},
    {"x = `", "expression expected", 1, 5},
    {"# not a comment", "expression expected", 1, 1},
    {"x <- 1 # not a comment", "end of statement expected (; or lf)", 1, 8},
    {"x <- @y", "string expected", 1, 6},
    {"x <- \x01;", "unexpected character(control)", 1, 6},
    {"x = \"\xC3\xA9\" $", "end of statement expected (; or lf)", 1, 9},
    {"x = \"\xF0\x9F\x98\x80\" $", "end of statement expected (; or lf)", 1, 10},
    // At the top level only a closing brace ends a statement: an empty statement, or one
    // that took its own ';', needs a line break after it.
    {"x <- 1;; y <- 2", "end of statement expected (; or lf)", 1, 10},
    {"t <- {}; t.a <- 1", "end of statement expected (; or lf)", 1, 10},
    {"const A = 1; const B = 2", "end of statement expected (; or lf)", 1, 14},
    {"if (x) y <- 1; z <- 2", "end of statement expected (; or lf)", 1, 16},
};

TEST(CompileErrors, ReportMessageLineAndColumn) {
    for (const BadProgram& p : kBadPrograms) {
        SCOPED_TRACE(p.src);
        sqtest::Vm vm;
        sq_setcompilererrorhandler(vm.v, sqctest::RecordCompileError);
        sqctest::LastCompileError() = sqctest::CompileErrorInfo();
        std::string err;
        ASSERT_FALSE(sqctest::Compile(vm.v, p.src, &err, u"bad.nut"));
        const sqctest::CompileErrorInfo& e = sqctest::LastCompileError();
        EXPECT_EQ(e.calls, 1);
        EXPECT_EQ(e.message, p.message);
        EXPECT_EQ(e.source, "bad.nut");
        EXPECT_EQ(e.line, p.line);
        EXPECT_EQ(e.column, p.column);
        EXPECT_EQ(err, p.message);
        EXPECT_EQ(sq_gettop(vm.v), 0);
    }
}

std::string ManyLocals(int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += "local v" + std::to_string(i) + ";\n";
    return s;
}

TEST(CompileErrors, AFunctionHoldsAtMost255Values) {
    // 'this' and 254 locals fill the frame; one more is refused where it is declared.
    std::string err;
    auto full = sqctest::CompileToStream(ManyLocals(254), false, &err);
    EXPECT_FALSE(full.empty()) << err;
    // With 251 locals the three temporaries of a call still fit.
    std::string used = ManyLocals(251) + "v250 = 7; print(v250);";
    EXPECT_EQ(sqctest::RunSource(used), "7");
    auto bytes = sqctest::CompileToStream(used);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(sqctest::RunStream(bytes), "7");
    EXPECT_EQ(sqctest::RunSource(ManyLocals(252) + "v251 = 7; print(v251);")
                  .rfind("compile: too many", 0),
              0u);

    sqtest::Vm vm;
    sq_setcompilererrorhandler(vm.v, sqctest::RecordCompileError);
    sqctest::LastCompileError() = sqctest::CompileErrorInfo();
    ASSERT_FALSE(sqctest::Compile(vm.v, ManyLocals(255), nullptr));
    EXPECT_EQ(sqctest::LastCompileError().line, 255);
    EXPECT_EQ(sqctest::LastCompileError().column, 11);
    EXPECT_NE(sqctest::LastCompileError().message.find("255"), std::string::npos);

    // Temporaries count too: a call with too many arguments.
    std::string call = "print(0";
    for (int i = 0; i < 300; i++) call += ",0";
    EXPECT_NE(sqctest::RunSource(call + ")").find("compile: too many"), std::string::npos);
}

TEST(CompileErrors, DeepNestingIsRefusedNotOverflowed) {
    const std::string deep[] = {
        "x <- " + std::string(5000, '(') + "1" + std::string(5000, ')'),
        std::string(5000, '{') + std::string(5000, '}'),
        "x <- " + std::string(5000, '-') + "1",
        "x <- [" + std::string(5000, '[') + std::string(5001, ']'),
        "x <- 1" + std::string(3000, '?'),
    };
    for (const std::string& src : deep) {
        std::string r = sqctest::RunSource(src);
        EXPECT_EQ(r.rfind("compile: ", 0), 0u) << r.substr(0, 80);
    }
    // A long else-if chain is not nesting.
    std::string chain = "local n = 399, r = -1;\nif (n == 0) r = 0;\n";
    for (int i = 1; i < 400; i++)
        chain += "else if (n == " + std::to_string(i) + ") r = " + std::to_string(i) + ";\n";
    chain += "else r = 1000;\nprint(r);";
    EXPECT_EQ(sqctest::RunSource(chain), "399");
    std::string nested;
    for (int i = 0; i < 300; i++) nested += "function f" + std::to_string(i) + "() {";
    nested += std::string(300, '}');
    EXPECT_EQ(sqctest::RunSource(nested).rfind("compile: ", 0), 0u);
}

TEST(CompileErrors, TheHookFiresOnlyWhenAsked) {
    sqtest::Vm vm;
    sq_setcompilererrorhandler(vm.v, sqctest::RecordCompileError);
    sqctest::LastCompileError() = sqctest::CompileErrorInfo();
    std::string err;
    ASSERT_FALSE(sqctest::Compile(vm.v, "local = 1", &err, u"quiet.nut", false));
    EXPECT_EQ(sqctest::LastCompileError().calls, 0);
    EXPECT_EQ(err, "expected 'IDENTIFIER'");

    // compilestring reports a compile error as a runtime error and leaves the hook alone.
    ASSERT_TRUE(sqctest::Compile(
        vm.v,
        "try { compilestring(\"x = = 1\", \"inner\"); } catch (e) { print(\"caught \" + e); }",
        &err));
    sqctest::CallTop(vm.v);
    EXPECT_EQ(vm.Output(), "caught expression expected");
    EXPECT_EQ(sqctest::LastCompileError().calls, 0);
}

TEST(CompileErrors, NoHookStillSetsTheError) {
    sqtest::Vm vm;
    std::string err;
    ASSERT_FALSE(sqctest::Compile(vm.v, "if (", &err));
    EXPECT_EQ(err, "expression expected");
    EXPECT_EQ(sq_gettop(vm.v), 0);
}

}  // namespace
