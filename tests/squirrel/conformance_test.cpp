// Small programs grouped by language feature. Each runs from source, from its written stream
// reloaded through the verifier in a fresh VM, and compiled with debug information; all three
// must print the expected text.
#include <gtest/gtest.h>

#include "tests/squirrel/sqc_test_util.h"

namespace {

struct Program {
    const char* name;
    const char* src;
    const char* expected;
};

void RunAll(const Program* programs, size_t n) {
    for (size_t i = 0; i < n; i++) {
        const Program& p = programs[i];
        SCOPED_TRACE(p.name);
        EXPECT_EQ(sqctest::RunSource(p.src), p.expected) << "from source";
        std::string err;
        auto bytes = sqctest::CompileToStream(p.src, false, &err);
        ASSERT_FALSE(bytes.empty()) << err;
        EXPECT_EQ(sqctest::RunStream(bytes), p.expected) << "from the stream";
        EXPECT_EQ(sqctest::RunSource(p.src, true), p.expected) << "with debug information";
    }
}

#define RUN_PROGRAMS(table) RunAll(table, sizeof(table) / sizeof(table[0]))

TEST(Conformance, ClosuresAndFreeVariables) {
    const Program programs[] = {
        {"captured by value when the closure is made",
         "local x = 1; local f = function() : (x) { return x; }\nx = 2; print(f() + \" \" + x);",
         "1 2"},
        {"free variable of a free variable",
         "local a = 10;\n"
         "local mk = function() : (a) { return function(b) : (a) { return a + b; }; };\n"
         "print(mk()(5));",
         "15"},
        {"a global named in the list is read at creation",
         "g <- \"early\"; local f = function() : (g) { return g; }\ng = \"late\"; print(f() + \" \" + g);",
         "early late"},
        {"outer locals are not visible without the list",
         "y <- \"global\";\n"
         "function outer() { local y = \"local\"; return function() { return y; }; }\n"
         "print(outer()());",
         "global"},
        {"a captured table is shared",
         "function counter() { local st = { n = 0 }; return function() : (st) { st.n++; return st.n; }; }\n"
         "local c = counter(); c(); c(); print(c());",
         "3"},
        {"each loop closure keeps its own value",
         "local fs = [];\n"
         "for (local i = 0; i < 3; i++) fs.append(function() : (i) { return i; });\n"
         "local s = \"\"; foreach (f in fs) s += f(); print(s);",
         "012"},
        {"bindenv fixes this",
         "local o = { v = 5 }\nlocal f = function() { return v; }.bindenv(o); v <- 1; print(f() + \" \" + v);",
         "5 1"},
        {"calling a local function passes the caller's this",
         "local t = { tag = \"T\", run = function(f) { return f(); } };\n"
         "tag <- \"root\"; print(t.run(function() { return tag; }));",
         "T"},
        {"deep tail recursion runs in constant stack",
         "function loop(n, acc) { if (n == 0) return acc; return loop(n - 1, acc + 1); }\n"
         "print(loop(200000, 0));",
         "200000"},
        {"local function and global recursion",
         "function fact(n) { return n <= 1 ? 1 : n * fact(n - 1); }\n"
         "local function twice(x) { return x * 2; }\n"
         "print(fact(10) + \" \" + twice(21));",
         "3628800 42"},
    };
    RUN_PROGRAMS(programs);
}

TEST(Conformance, ClassesAndInheritance) {
    const Program programs[] = {
        {"fields, constructor, override and base call",
         "class Animal { name = null; sound = \"...\";\n"
         "  constructor(n) { name = n; }\n"
         "  function speak() { return name + \" says \" + sound; } }\n"
         "class Dog extends Animal { sound = \"woof\"; function speak() { return Animal.speak() + \"!\"; } }\n"
         "print(Dog(\"rex\").speak() + \" \" + Animal(\"cat\").speak());",
         "rex says woof! cat says ..."},
        {"instanceof, typeof, getclass and parent",
         "class A {} class B extends A {}\n"
         "local b = B();\n"
         "print((b instanceof A) + \" \" + (b instanceof B) + \" \" + (A() instanceof B) + \" \" +\n"
         "      typeof b + \" \" + typeof B + \" \" + (b.getclass() == B) + \" \" + (B.parent == A));",
         "true true false instance class true true"},
        {"statics, attributes and class expressions",
         "class C </ author = \"me\" /> { static count = 5; </ min = 1, max = 9 /> v = 0; }\n"
         "local K = class extends C { function f() { return count * 2; } };\n"
         "print(C.count + \" \" + C().count + \" \" + C.getattributes(null).author + \" \" +\n"
         "      C.getattributes(\"v\").min + C.getattributes(\"v\").max + \" \" + K().f());",
         "5 5 me 19 10"},
        {"classes and functions in named tables",
         "ns <- {};\n"
         "class ns.Foo { function id() { return \"foo\"; } }\n"
         "function ns::bar() { return \"bar\"; }\n"
         "print(ns.Foo().id() + ns.bar());",
         "foobar"},
        {"instances have their own fields",
         "class P { x = 0; list = null; constructor() { list = []; } function add(v) { list.append(v); x += v; } }\n"
         "local p = P(), q = P(); p.add(3); p.add(4); q.add(10);\n"
         "print(p.x + \" \" + p.list.len() + \" \" + q.x + \" \" + q.list.len());",
         "7 2 10 1"},
        {"constructor with default parameters",
         "class R { w = 0; h = 0; constructor(a, b = 2) { w = a; h = b; } function area() { return w * h; } }\n"
         "print(R(3).area() + \" \" + R(3, 3).area());",
         "6 9"},
        {"methods see this, not the caller's locals",
         "class M { v = \"member\"; function get() { return v; } }\n"
         "local v = \"local\"; print(M().get() + \" \" + v);",
         "member local"},
    };
    RUN_PROGRAMS(programs);
}

TEST(Conformance, Metamethods) {
    const Program programs[] = {
        {"arithmetic, comparison, negation, typeof and tostring",
         "class V { x = 0; constructor(a) { x = a; }\n"
         "  function _add(o) { return V(x + o.x); } function _sub(o) { return V(x - o.x); }\n"
         "  function _mul(k) { return V(x * k); } function _div(k) { return V(x / k); }\n"
         "  function _modulo(k) { return V(x % k); } function _unm() { return V(-x); }\n"
         "  function _cmp(o) { return x - o.x; } function _typeof() { return \"vector\"; }\n"
         "  function _tostring() { return \"V(\" + x + \")\"; } }\n"
         "local a = V(7), b = V(3);\n"
         "print((a + b) + \" \" + (a - b) + \" \" + (a * 2) + \" \" + (a / 2) + \" \" + (a % 4) + \" \" +\n"
         "      (-a) + \" \" + (a > b) + \" \" + (a <= b) + \" \" + typeof a);",
         "V(10) V(4) V(14) V(3) V(3) V(-7) true false vector"},
        {"table delegates with _get, _set, _newslot, _delslot and _call",
         "local proxy = { log = \"\" };\n"
         "local meta = {\n"
         "  _get = function(k) { return \"got \" + k; },\n"
         "  _set = function(k, v) { log += k + \"=\" + v + \";\"; },\n"
         "  _newslot = function(k, v) { rawset(k, v * 2); },\n"
         "  _delslot = function(k) { log += \"del \" + k + \";\"; },\n"
         "  _call = function(self, a) { return \"called \" + a; }\n"
         "};\n"
         "delegate meta : proxy;\n"
         "local r = proxy.missing;\n"
         "proxy.foo = 5;\n"
         "proxy.bar <- 4;\n"
         "delete proxy.bar;\n"
         "print(r + \", \" + proxy.bar + \", \" + proxy(3) + \", \" + proxy.log);",
         "got missing, 8, called 3, foo=5;del bar;"},
        {"_nexti drives foreach over an instance",
         "class Squares { n = 0; constructor(k) { n = k; }\n"
         "  function _nexti(prev) { if (prev == null) return 0; return prev + 1 < n ? prev + 1 : null; }\n"
         "  function _get(i) { return i * i; } }\n"
         "local s = \"\"; foreach (i, v in Squares(4)) s += i + \":\" + v + \" \"; print(s);",
         "0:0 1:1 2:4 3:9 "},
        {"_cloned and _inherited",
         "::log <- \"\";\n"
         "class Base { v = 1; function _cloned(orig) { v = orig.v + 100; }\n"
         "  function _inherited(attrs) { ::log += \"i\"; } }\n"
         "class D1 extends Base {} class D2 extends Base {}\n"
         "local p = Base(); p.v = 5; local q = clone p;\n"
         "print(q.v + \" \" + p.v + \" \" + log);",
         "105 5 ii"},
        {"instance _set and _get for unknown members",
         "class Bag { store = null; constructor() { store = {}; }\n"
         "  function _set(k, v) { store[k] <- v; } function _get(k) { return k in store ? store[k] : \"none\"; } }\n"
         "local b = Bag(); b.colour = \"red\";\n"
         "print(b.colour + \" \" + b.size);",
         "red none"},
    };
    RUN_PROGRAMS(programs);
}

TEST(Conformance, Delegates) {
    const Program programs[] = {
        {"delegate statement, lookups through the parent and the in operator",
         "local base = { greet = function() { return \"hello \" + name; } };\n"
         "local obj = { name = \"bob\" };\n"
         "local r = delegate base : obj;\n"
         "print(obj.greet() + \" \" + (r == obj) + \" \" + (obj.parent == base) + \" \" +\n"
         "      (\"greet\" in obj) + \" \" + obj.rawin(\"greet\"));",
         "hello bob true true true false"},
        {"chains, writes stay in the table and null removes the delegate",
         "local a = { x = 1 }, b = { y = 2 }, c = {};\n"
         "delegate a : b; delegate b : c;\n"
         "local before = c.x + c.y;\n"
         "c.z <- 3; c.x <- 10;\n"
         "local mid = a.x + \",\" + c.x;\n"
         "delegate null : c;\n"
         "print(before + \" \" + mid + \" \" + (\"y\" in c) + \" \" + (c.parent == null));",
         "3 1,10 false true"},
    };
    RUN_PROGRAMS(programs);
}

TEST(Conformance, Generators) {
    const Program programs[] = {
        {"resume sequence and status",
         "function gen(n) { for (local i = 1; i <= n; i++) yield i * 10; return \"end\"; }\n"
         "local g = gen(2);\n"
         "print(g.getstatus() + \" \" + resume g + \" \" + resume g + \" \" + resume g + \" \" + g.getstatus());",
         "suspended 10 20 end dead"},
        {"foreach over a generator",
         "function gen(n) { for (local i = 1; i <= n; i++) yield i * 10; return \"end\"; }\n"
         "local s = \"\"; foreach (i, v in gen(3)) s += i + \"=\" + v + \",\"; print(s);",
         "0=10,1=20,2=30,"},
        {"yield inside try and a throw caught in the generator",
         "function g2() { try { yield 1; throw \"x\"; } catch (e) { yield \"caught \" + e; } yield \"last\"; }\n"
         "local s = \"\"; foreach (v in g2()) s += v + \";\"; print(s);",
         "1;caught x;last;"},
        {"an error in a generator reaches the resumer",
         "function bad() { yield 1; throw \"boom\"; }\n"
         "local g = bad(); resume g;\n"
         "try { resume g; print(\"no\"); } catch (e) { print(e + \" \" + g.getstatus()); }",
         "boom dead"},
        {"free variables and default parameters of a generator",
         "local step = 3;\n"
         "local mk = function(n = 2) : (step) { for (local i = 0; i < n; i++) yield i * step; };\n"
         "local s = \"\"; foreach (v in mk()) s += v + \" \"; foreach (v in mk(4)) s += v + \" \"; print(s);",
         "0 3 0 3 6 9 "},
    };
    RUN_PROGRAMS(programs);
}

TEST(Conformance, Threads) {
    const Program programs[] = {
        {"values pass through suspend and wakeup",
         "local t = newthread(function(a, b) { local x = suspend(a + b); local y = suspend(x * 2); return y + \"!\"; });\n"
         "local s = t.getstatus() + \" \";\n"
         "s += t.call(1, 2) + \" \" + t.getstatus() + \" \";\n"
         "s += t.wakeup(5) + \" \";\n"
         "s += t.wakeup(\"z\") + \" \" + t.getstatus();\n"
         "print(s);",
         "idle 3 suspended 10 z! idle"},
        {"suspend from a nested script function",
         "function wait(n) { local got = 0; for (local i = 0; i < n; i++) got += suspend(i); return got; }\n"
         "local t = newthread(function() { return \"total \" + wait(3); });\n"
         "local s = t.call() + \",\"; s += t.wakeup(10) + \",\"; s += t.wakeup(20) + \",\"; s += t.wakeup(30);\n"
         "print(s);",
         "0,1,2,total 60"},
        {"an error in a thread reaches the caller",
         "local bad = newthread(function() { throw \"oops\"; });\n"
         "try { bad.call(); print(\"no\"); } catch (e) { print(\"caught \" + e); }",
         "caught oops"},
    };
    RUN_PROGRAMS(programs);
}

TEST(Conformance, Exceptions) {
    const Program programs[] = {
        {"any value can be thrown",
         "local s = \"\";\n"
         "foreach (v in [42, 1.5, null, \"str\"]) { try { throw v; } catch (e) { s += typeof e + \" \"; } }\n"
         "try { throw { code = 7 }; } catch (e) { s += e.code; }\n"
         "print(s);",
         "integer float null string 7"},
        {"nested handlers and rethrow",
         "local s = \"\";\n"
         "try { try { throw \"in\"; } catch (e) { s += \"1:\" + e + \" \"; throw e + \"+\"; } }\n"
         "catch (e) { s += \"2:\" + e; }\n"
         "print(s);",
         "1:in 2:in+"},
        {"runtime errors are caught with their message",
         "local s = \"\";\n"
         "try { local x = null; x.y; } catch (e) { s += e + \"|\"; }\n"
         "try { local a = 1 / 0; } catch (e) { s += e + \"|\"; }\n"
         "try { undefined_function(); } catch (e) { s += e; }\n"
         "print(s);",
         "the index 'y' does not exist|division by zero|the index 'undefined_function' does not exist"},
        {"break, continue and return leave try blocks cleanly",
         "function f() {\n"
         "  for (local i = 0; i < 3; i++) { try { if (i == 1) continue; if (i == 2) break; } catch (e) {} }\n"
         "  try { return \"r\"; } catch (e) {}\n"
         "}\n"
         "local s = \"\"; for (local k = 0; k < 3; k++) s += f();\n"
         "try { throw \"after\"; } catch (e) { s += \" \" + e; }\n"
         "print(s);",
         "rrr after"},
        {"a throw after leaving a try is not caught by it",
         "function g() { while (true) { try { break; } catch (e) { return \"wrong\"; } } throw \"outer\"; }\n"
         "function h() { foreach (x in [1, 2]) { try { if (x == 1) continue; } catch (e) { return \"wrong\"; } } throw \"outer2\"; }\n"
         "local s = \"\";\n"
         "try { s += g(); } catch (e) { s += e; }\n"
         "try { s += h(); } catch (e) { s += \" \" + e; }\n"
         "print(s);",
         "outer outer2"},
        {"errors unwind through calls to the nearest handler",
         "function deep(n) { if (n == 0) throw \"bottom\"; return deep(n - 1) + 1; }\n"
         "function mid() { try { return deep(5); } catch (e) { return \"mid caught \" + e; } }\n"
         "print(mid());",
         "mid caught bottom"},
        {"an uncaught error stops the script", "print(\"a\"); throw \"stop\"; print(\"b\");",
         "aerror: stop"},
    };
    RUN_PROGRAMS(programs);
}

TEST(Conformance, ForeachOverEveryContainer) {
    const Program programs[] = {
        {"array: index and value",
         "local s = \"\"; foreach (i, v in [\"a\", \"b\", \"c\"]) s += i + v; print(s);", "0a1b2c"},
        {"table: every key once",
         "local t = { one = 1, two = 2, three = 3 }\nlocal sum = 0, n = 0;\n"
         "foreach (k, v in t) { sum += v * t[k]; n++; } print(n + \" \" + sum);",
         "3 14"},
        {"string: the character codes",
         "local s = \"\"; foreach (i, c in \"AZ\") s += i + \":\" + c + \" \"; print(s);",
         "0:65 1:90 "},
        {"class: the members",
         "class K { a = 1; b = \"x\"; function m() {} }\n"
         "local n = 0, types = {}\nforeach (k, v in K) { n++; types[k] <- typeof v; }\n"
         "print(n + \" \" + types.a + \" \" + types.b + \" \" + types.m);",
         "3 integer string function"},
        {"the value variable is a copy; break and continue",
         "local arr = [1, 2, 3, 4, 5]; local s = 0;\n"
         "foreach (v in arr) { if (v == 2) continue; if (v == 5) break; v = 100; s += v; }\n"
         "print(s + \" \" + arr[0]);",
         "300 1"},
        {"nested loops over the same array",
         "local a = [1, 2, 3]; local n = 0; foreach (x in a) foreach (y in a) if (x < y) n++;\nprint(n);",
         "3"},
        {"iterating null is an error", "try { foreach (v in null) {} } catch (e) { print(e); }",
         "cannot iterate null"},
    };
    RUN_PROGRAMS(programs);
}

TEST(Conformance, ConstAndEnum) {
    const Program programs[] = {
        {"constants and enumerations are inlined",
         "const A = 10\nconst F = 2.5\nconst S = \"str\"\nconst N = -3;\n"
         "enum Color { red, green = 5, blue, alpha = \"a\" }\n"
         "print(A + F + \" \" + S + N + \" \" + (Color.red + Color.green + Color.blue + Color.alpha));",
         "12.5 str-3 6a"},
        {"a local hides a constant",
         "const X = 1\nfunction f() { return X; } local X = 2; print(X + \" \" + f());", "2 1"},
        {"constants in switch cases",
         "enum Op { add, sub }\n"
         "function apply(op, a, b) { switch (op) { case Op.add: return a + b; case Op.sub: return a - b; } return null; }\n"
         "print(apply(Op.add, 5, 3) + \" \" + apply(Op.sub, 5, 3) + \" \" + apply(7, 1, 1));",
         "8 2 (null : 0x00000000)"},
    };
    RUN_PROGRAMS(programs);
}

TEST(Conformance, DefaultParametersAndVarargs) {
    const Program programs[] = {
        {"missing arguments take the defaults",
         "function f(a, b = 10, c = \"c\") { return a + \":\" + b + \":\" + c; }\n"
         "print(f(1) + \" \" + f(1, 2) + \" \" + f(1, 2, 3));",
         "1:10:c 1:2:c 1:2:3"},
        {"defaults are evaluated when the closure is made",
         "local d = 5; local g = function(x = d * 2) { return x; }\nd = 6; print(g() + \" \" + g(1));",
         "10 1"},
        {"wrong argument counts are errors",
         "function f(a, b = 1) { return a + b; }\n"
         "local s = \"\";\n"
         "try { f(); } catch (e) { s += e + \"|\"; }\n"
         "try { f(1, 2, 3); } catch (e) { s += e; }\n"
         "print(s);",
         "wrong number of parameters|wrong number of parameters"},
        {"vargc and vargv",
         "function v(a, ...) { local s = \"\" + a + \"/\" + vargc; for (local i = 0; i < vargc; i++) s += \",\" + vargv[i]; return s; }\n"
         "print(v(1) + \" \" + v(1, \"x\", 2.5));",
         "1/0 1/2,x,2.5"},
        {"vargv out of range",
         "function v(...) { return vargv[vargc]; }\n"
         "try { v(1, 2); } catch (e) { print(e); }",
         "vargv index out of range"},
    };
    RUN_PROGRAMS(programs);
}

TEST(Conformance, IntegerAndFloatEdges) {
    const Program programs[] = {
        {"32-bit wrap-around",
         "print((2147483647 + 1) + \" \" + (-2147483647 - 1) + \" \" + (0x7FFFFFFF * 2) + \" \" + 0xFFFFFFFF + \" \" + 0x80000000 +\n"
         "      \" \" + -2147483648 + \" \" + (-2147483648 / 2));",
         "-2147483648 -2147483648 -2 -1 -2147483648 -2147483648 -1073741824"},
        {"integer division and modulo truncate toward zero",
         "print((7 / 2) + \" \" + (-7 / 2) + \" \" + (7 % -3) + \" \" + (-7 % 3) + \" \" + (7 / 2.0));",
         "3 -3 1 -1 3.5"},
        {"division and modulo by zero",
         "local s = \"\"; try { 1 / 0; } catch (e) { s += e + \"|\"; } try { 1 % 0; } catch (e) { s += e; } print(s);",
         "division by zero|modulo by zero"},
        {"shifts and bitwise operators",
         "print((1 << 31) + \" \" + (-16 >> 2) + \" \" + (-16 >>> 28) + \" \" + (~0) + \" \" + (0xF0 & 0x3C) + \" \" +\n"
         "      (0xF0 | 0x0F) + \" \" + (0xFF ^ 0x0F));",
         "-2147483648 -4 15 -1 48 255 240"},
        {"float formatting and conversions",
         "print(1.0 + \" \" + 0.1 + \" \" + 100000.0 + \" \" + 1000000.0 + \" \" + 1.5e3 + \" \" + 2.0E-2 + \" \" +\n"
         "      (1 / 3.0) + \" \" + (3.99).tointeger() + \" \" + (-3.99).tointeger() + \" \" + (5).tofloat());",
         "1 0.1 100000 1e+06 1500 0.02 0.333333 3 -3 5"},
        {"mixed comparisons",
         "print((1 == 1.0) + \" \" + (2 > 1.5) + \" \" + (1 != 1.0) + \" \" + (\"a\" < \"b\") + \" \" + (null == false));",
         "true true false true false"},
        {"precedence and associativity",
         "print((2 + 3 * 4) + \" \" + ((2 + 3) * 4) + \" \" + (10 - 4 - 3) + \" \" + (100 / 10 / 5) + \" \" +\n"
         "      (1 + 2 == 3) + \" \" + (1 | 2 ^ 3 & 4) + \" \" + (1 << 2 + 1) + \" \" + (-2 * -3) + \" \" + (!0 && 1 || 0));",
         "14 20 3 2 true 3 8 6 1"},
        {"logical operators yield an operand and short-circuit",
         "local n = 0; function bump() { ::cnt <- (\"cnt\" in getroottable() ? ::cnt : 0) + 1; return true; }\n"
         "local a = null || \"x\", b = 0 && bump(), c = 1 || bump();\n"
         "print(a + \" \" + b + \" \" + c + \" \" + (\"cnt\" in getroottable()));",
         "x 0 1 false"},
        {"ternaries nest to the right",
         "function sign(n) { return n < 0 ? \"neg\" : n == 0 ? \"zero\" : \"pos\"; }\n"
         "print(sign(-5) + sign(0) + sign(5));",
         "negzeropos"},
        {"increments and compound assignments",
         "local a = [5]; a[0]++; ++a[0]; local r = a[0]++; local t = { v = 1 }\nt.v += 4; t.v *= 3; t.v -= 1; t.v /= 2; t.v %= 4;\n"
         "local i = 10; local j = i--; --i;\n"
         "print(r + \" \" + a[0] + \" \" + t.v + \" \" + i + \" \" + j);",
         "7 8 3 8 10"},
        {"character constants",
         "print('A' + \" \" + '\\n' + \" \" + '\\'' + \" \" + '\\x41' + \" \" + ('b' - 'a'));",
         "65 10 39 65 1"},
    };
    RUN_PROGRAMS(programs);
}

TEST(Conformance, EscapesAndUtf16Text) {
    const Program programs[] = {
        {"the simple escapes",
         "local s = \"\\t\\n\\\\\\\"\\'\\a\\b\\v\\f\\r\\0\";\n"
         "local codes = \"\"; foreach (c in s) codes += c + \" \"; print(s.len() + \": \" + codes);",
         "11: 9 10 92 34 39 7 8 11 12 13 0 "},
        {"\\x takes up to four hex digits as one UTF-16 unit",
         "local a = \"\\x41\\x042\", b = \"\\x0041B\", c = \"\\x3042\", d = \"\\x00e9\";\n"
         "print(a + \" \" + b + \" \" + c.len() + \" \" + c[0] + \" \" + d + \" \" + d[0]);",
         "AB AB 1 12354 é 233"},
        {"verbatim strings",
         "local p = @\"C:\\dir\\n\"; local q = @\"say \"\"hi\"\"\"; local r = @\"two\nlines\";\n"
         "print(p + \" \" + p.len() + \" \" + q + \" \" + r.len());",
         "C:\\dir\\n 8 say \"hi\" 9"},
        {"non-ASCII source text is UTF-16 at run time",
         "local s = \"Grüße 😀\"; print(s.len() + \" \" + s.slice(0, 5) + \" \" + s.slice(6).len() + \" \" + (\"é\" > \"e\") + \" \" + s.toupper());",
         "8 Grüße 2 true GRüßE 😀"},
        {"strings index to their code units",
         "local s = \"aé\"; print(s[0] + \" \" + s[1] + \" \" + (s.find(\"é\")) + \" \" + (\"x\" + 1 + 2.5));",
         "97 233 1 x12.5"},
    };
    RUN_PROGRAMS(programs);
}

TEST(Conformance, StatementsAndScopes) {
    const Program programs[] = {
        {"switch falls through until break and runs default last",
         "function sw(v) { local r = \"\"; switch (v) { case 1: r += \"one \"; case 2: r += \"two \"; break;\n"
         "  case \"s\": r += \"str \"; default: r += \"def \"; } return r; }\n"
         "print(sw(1) + \"|\" + sw(2) + \"|\" + sw(\"s\") + \"|\" + sw(9));",
         "one two |two |str def |def "},
        {"switch inside a loop: break leaves the switch, continue the loop",
         "local s = \"\"; for (local i = 0; i < 4; i++) { switch (i) { case 1: continue; case 2: break; default: s += \"d\"; } s += i; }\n"
         "print(s);",
         "d02d3"},
        {"if, else if and else",
         "function grade(n) { if (n >= 90) return \"A\"; else if (n >= 80) return \"B\"; else if (n >= 70) { return \"C\"; }\n"
         "  else return \"F\"; }\n"
         "local s = grade(95) + grade(85) + grade(75) + grade(10);\n"
         "if (s == \"ABCF\") s += \"!\"; else s += \"?\";\n"
         "if (false) s += \"x\";\nprint(s);",
         "ABCF!"},
        {"do-while runs at least once",
         "local i = 10, n = 0; do { n++; i++; } while (i < 5); do n += 10\nwhile (false)\nprint(n);",
         "11"},
        {"while with continue and break",
         "local i = 0, s = 0; while (true) { i++; if (i % 2 == 0) continue; if (i > 9) break; s += i; } print(s);",
         "25"},
        {"for without parts",
         "local i = 0; for (;;) { if (++i == 3) break; } for (; i < 6; ) i++; print(i);", "6"},
        {"block scopes and shadowing",
         "local x = 1; { local x = 2; { local x = 3; } } if (x == 1) { local y = x + 1; x = y; }\nprint(x);",
         "2"},
        {"comma expressions and multiple locals",
         "local a = 1, b, c = a + 1; local d = (a++, a + c); print(a + \" \" + b + \" \" + c + \" \" + d);",
         "2 (null : 0x00000000) 2 4"},
        {"statements end at line breaks or semicolons",
         "local a = 1\nlocal b = a +\n 2\nprint(a + b)\n", "4"},
        {"the main function can return a value and locals stay per call",
         "function f(n) { local acc = []; for (local i = 0; i < n; i++) acc.append(i); return acc.len(); }\n"
         "print(f(3) + f(2)); return 5;",
         "5"},
        {"slots: new slots, root access and delete",
         "local t = {}\nt.a <- 1; t[\"b\"] <- 2; t.a = 5; ::gl <- \"g\"; local d = delete t.b;\n"
         "print(t.a + \" \" + d + \" \" + t.len() + \" \" + ::gl + \" \" + (\"b\" in t));",
         "5 2 1 g false"},
        {"assigning a missing slot is an error",
         "local t = {}\ntry { t.nope = 1; } catch (e) { print(e); }",
         "the index 'nope' does not exist"},
    };
    RUN_PROGRAMS(programs);
}

}  // namespace
