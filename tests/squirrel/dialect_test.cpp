// Where the 2.2 language differs from what a reader of later Squirrel or of C expects: each
// row is a program and what it prints (an uncaught error appends "error: <message>", a refused
// program is "compile: <message>"), run from source and from the stream our compiler writes.
#include <gtest/gtest.h>

#include "tests/squirrel/sqc_test_util.h"

namespace {

struct Row {
    const char* name;
    const char* src;
    const char* expected;
};

void RunRows(const Row* rows, size_t n) {
    for (size_t i = 0; i < n; i++) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.name);
        std::string expected = r.expected;
        EXPECT_EQ(sqctest::RunSource(r.src), expected) << "from source";
        std::string err;
        auto bytes = sqctest::CompileToStream(r.src, false, &err);
        if (expected.rfind("compile: ", 0) == 0) {
            EXPECT_TRUE(bytes.empty());
            EXPECT_EQ("compile: " + err, expected);
            continue;
        }
        ASSERT_FALSE(bytes.empty()) << err;
        EXPECT_EQ(sqctest::RunStream(bytes), expected) << "from the stream";
    }
}

#define RUN_ROWS(table) RunRows(table, sizeof(table) / sizeof(table[0]))

TEST(Dialect, NumericLiterals) {
    const Row rows[] = {
        {"a leading zero makes an octal constant",
         "print(010 + \" \" + (0777 + 1) + \" \" + -017 + \" \" + 00 + \" \" + 08 + \" \" + 0)",
         "8 512 -15 0 8 0"},
        {"octal constants wrap to 32 bits", "print(037777777777)", "-1"},
        {"0x without digits is zero", "print(0x + 1)", "1"},
        {"an exponent needs a decimal point", "print(1e6)", "compile: invalid numeric format"},
        {"an exponent after a point", "print(1.5e2 + \" \" + 2.0E-2)", "150 0.02"},
        {"an 8 or 9 ends no octal constant", "print(019)", "compile: invalid octal number"},
    };
    RUN_ROWS(rows);
}

TEST(Dialect, OperatorLevels) {
    const Row rows[] = {
        {"equality shares a level with the comparisons, left to right",
         "try { print(true == 1 < 2); } catch (e) { print(e); }",
         "comparsion between 'bool' and '2'"},
        {"(2 == 2) > 1 compares a bool", "try { print(2 == 2 > 1); } catch (e) { print(e); }",
         "comparsion between 'bool' and '1'"},
        {"1 < 2 == true", "print(1 < 2 == true)", "true"},
        {"in takes a bitwise operand", "local t = { [3] = \"x\" }\nprint(1 | 2 in t)", "true"},
        {"in binds looser than ==", "local t = { x = 1 }\nprint(\"x\" in t == true)", "false"},
        {"instanceof binds looser than ==", "class A {}\nprint(A() instanceof A == true)", "false"},
        {"the right side of && takes in",
         "local t = { k = 1 }\nprint((true && \"k\" in t) + \" \" + (0 && \"k\" in t))", "true 0"},
        {"in after && and ||", "local t = { k = 1 }\nprint(\"k\" in t && \"z\" in t || \"k\" in t)",
         "true"},
    };
    RUN_ROWS(rows);
}

TEST(Dialect, Classes) {
    const Row rows[] = {
        {"_newmember is called for each member a derived class declares",
         "class Base {\n"
         "  function _newmember(i, v, a, s) {\n"
         "    ::print(i + \":\" + typeof v + \":\" + (a == null ? \"-\" : a.tag) + \":\" + s + \" \");\n"
         "  }\n"
         "}\n"
         "class D extends Base { x = 1; </ tag = \"t\" /> static y = 2; function m() {} }\n"
         "print((\"x\" in D) + \"\")",
         "x:integer:-:false y:integer:t:true m:function:-:false false"},
        {"a failing _newmember leaves the member to the class",
         "class Base { function _newmember(i) {} }\n"
         "class D extends Base { x = 1 }\n"
         "print(D.x)",
         "1"},
        {"_newslot of the class serves <- on its instances",
         "class C {\n"
         "  store = null\n"
         "  constructor() { store = {} }\n"
         "  function _newslot(k, v) { store[k] <- v * 2 }\n"
         "}\n"
         "local c = C()\n"
         "c.x <- 5\n"
         "print(c.store.x)",
         "10"},
        {"<- on an instance without _newslot",
         "class E {}\nlocal e = E()\ntry { e.x <- 1 } catch (err) { print(err) }",
         "class instances do not support the new slot operator"},
    };
    RUN_ROWS(rows);
}

TEST(Dialect, ValuesAndCalls) {
    const Row rows[] = {
        {"null in a concatenation prints in the generic form",
         "print(\"x\" + null + \" \" + (null + \"y\"))",
         "x(null : 0x00000000) (null : 0x00000000)y"},
        {"commas between call arguments are optional",
         "function f(a, b, c) { return a * 100 + b * 10 + c; }\nprint(f(1 2 3) + \" \" + f(4, 5 6))",
         "123 456"},
        {"# is not a comment", "print(1) # no comment",
         "compile: end of statement expected (; or lf)"},
        {"collectgarbage counts the reference cycles it frees",
         "local a = {}\nlocal b = { a = a }\na.b <- b\nlocal c = [1]\nc.append(c)\n"
         "local d = {}\nd.f <- function() : (d) { return d; }\n"
         "a = null; b = null; c = null; d = null\nprint(collectgarbage())",
         "3"},
        {"vargv in a function without varargs",
         "function f() { return vargv[0]; }\ntry { f(); } catch (e) { print(e); }",
         "the function doesn't have var args"},
        {"instanceof on anything but an instance and a class is false",
         "class A {}\nprint((1 instanceof A) + \" \" + (A() instanceof 1))", "false false"},
        {"getinfos of a script function",
         "local i = function(a, b = 1) {}.getinfos()\nlocal n = 0\nforeach (k, v in i) n++\n"
         "print(n + \" \" + (\"defparams\" in i) + \" \" + i.parameters.len() + \" \" + i.native)",
         "5 false 3 false"},
    };
    RUN_ROWS(rows);
}

TEST(Dialect, TheErrorHandler) {
    const Row rows[] = {
        {"a wrong argument count through call() is left to the caller's try",
         "seterrorhandler(function(e) { print(\"handler \" + e + \";\"); })\n"
         "function f(a) {}\n"
         "try { f.call(this, 1, 2); } catch (e) { print(\"caught \" + e); }",
         "caught wrong number of parameters"},
        {"an error a woken thread raises goes to the handler and to the waker",
         "seterrorhandler(function(e) { print(\"handler \" + e + \";\"); })\n"
         "local t = newthread(function() { suspend(1); throw \"late\"; })\n"
         "t.call()\n"
         "try { t.wakeup(); } catch (e) { print(\"caught \" + e); }",
         "handler late;caught late"},
    };
    RUN_ROWS(rows);
}

// Where the original crashes or reads out of bounds, these end in clean errors (or, for a
// negative string index, count from the end).
TEST(Dialect, BoundsStaySound) {
    const Row rows[] = {
        {"negative array sizes",
         "try { array(-1) } catch (e) { print(e + \";\") }\n"
         "try { [1].resize(-1) } catch (e) { print(e) }",
         "negative size;negative size"},
        {"INT_MIN / -1 and % -1",
         "local m = -2147483647 - 1\n"
         "try { m / -1 } catch (e) { print(e + \";\") }\ntry { m % -1 } catch (e) { print(e) }",
         "integer overflow;integer overflow"},
        {"negative string index and slices",
         "print(\"abc\"[-1] + \" \" + \"abc\".slice(-1) + \" \")\n"
         "try { [1, 2, 3].slice(-5) } catch (e) { print(e) }",
         "99 c slice out of range"},
    };
    RUN_ROWS(rows);
}

// Limits reached on the C stack or the call stack end in "stack overflow", and the error
// handler still runs to report it.
TEST(Dialect, ReachedLimitsAreReported) {
    const Row rows[] = {
        {"threads started inside threads",
         "function f() { newthread(f).call(); }\ntry { f(); } catch (e) { print(e); }",
         "stack overflow"},
        // The handler runs in the call that ran out of room: closure.call raises errors.
        {"the handler reports a deep recursion",
         "seterrorhandler(function(e) { print(\"handler \" + e + \";\"); })\n"
         "function f(n) { return 1 + f(n + 1); }\n"
         "try { f.call(this, 0); } catch (e) { print(\"caught \" + e); }",
         "handler stack overflow;caught stack overflow"},
        {"the handler reports nested threads",
         "seterrorhandler(function(e) { print(\"handler \" + e + \";\"); })\n"
         "function f() { newthread(f).call(); }\n"
         "try { f.call(this); } catch (e) { print(\"caught \" + e); }",
         "handler stack overflow;caught stack overflow"},
        {"the handler reports generators resumed inside generators",
         "seterrorhandler(function(e) { print(\"handler \" + e + \";\"); })\n"
         "function g(n) { if (n == 0) yield 1; else { local x = g(n - 1); yield resume x; } }\n"
         "function run() { return resume g(200000); }\n"
         "try { run.call(this); } catch (e) { print(\"caught \" + e); }",
         "handler stack overflow;caught stack overflow"},
        {"the handler reports recursive compilestring",
         "seterrorhandler(function(e) { print(\"handler \" + e + \";\"); })\n"
         "function f() { compilestring(\"f()\")(); }\n"
         "try { f.call(this); } catch (e) { print(\"caught \" + e); }",
         "handler stack overflow;caught stack overflow"},
        {"a handler that overflows or nests threads itself stays bounded",
         "function f(n) { return 1 + f(n + 1); }\n"
         "function g() { newthread(g).call(); }\n"
         "function bad(e) { return bad(e) + 1; }\n"
         "seterrorhandler(bad)\n"
         "try { f.call(this, 0); } catch (e) { print(e + \";\"); }\n"
         "seterrorhandler(function(e) { g(); })\n"
         "try { g.call(this); } catch (e) { print(e + \";\"); }\n"
         "print(\"end\")",
         "stack overflow;stack overflow;end"},
        {"the program goes on after a caught overflow",
         "function f(n) { return 1 + f(n + 1); }\n"
         "try { f(0); } catch (e) { print(e + \";\"); }\nprint(f.call ? \"on\" : \"\")",
         "stack overflow;on"},
    };
    RUN_ROWS(rows);
}

}  // namespace
