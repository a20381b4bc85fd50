// Compiled programs on the Squirrel runtime against the same programs on Lua 5.4 (the
// reference point): fib, a counting loop, table writes and reads, string building, and
// method calls. Each reports ns per operation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "squirrel/squirrel.h"
#include "tests/support/sq_asm.h"

using namespace sqasm;

namespace {

enum { CMP_L = 3 };

// Adds `name <- function` to main (registers 1 and 2).
void Define(Fn& main, const char16_t* name, const Fn& fn) {
    main.functions.push_back(fn);
    main.Emit(LOAD, 1, main.K(name));
    main.Emit(CLOSURE, 2, (int32_t)main.functions.size() - 1);
    main.Emit(NEWSLOT, 2, 0, 1, 2);
}

Fn FibFn() {
    Fn f;
    f.name = Str(u"fib");
    f.params = {u"this", u"n"};
    f.stacksize = 8;
    f.Emit(LOADINT, 2, 2);
    f.Emit(CMP, 3, 2, 1, CMP_L);
    f.Emit(JZ, 3, 1);
    f.Emit(RETURN, 1, 1);
    f.Emit(PREPCALLK, 3, f.K(u"fib"), 0, 4);
    f.Emit(LOADINT, 6, 1);
    f.Emit(ARITH, 5, 6, 1, '-');
    f.Emit(CALL, 3, 3, 4, 2);
    f.Emit(PREPCALLK, 4, f.K(u"fib"), 0, 5);
    f.Emit(LOADINT, 7, 2);
    f.Emit(ARITH, 6, 7, 1, '-');
    f.Emit(CALL, 4, 4, 5, 2);
    f.Emit(ARITH, 3, 4, 3, '+');
    f.Emit(RETURN, 1, 3);
    return f;
}

Fn LoopFn() {
    Fn f;
    f.name = Str(u"loop");
    f.params = {u"this", u"n"};
    f.stacksize = 6;
    f.Emit(LOADINT, 2, 0);
    f.Emit(LOADINT, 3, 0);
    f.Emit(CMP, 4, 1, 3, CMP_L);
    f.Emit(JZ, 4, 3);
    f.Emit(COMPARITHL, 4, 2, 3, '+');
    f.Emit(PINCL, 4, 3, 0, 1);
    f.Emit(JMP, 0, -5);
    f.Emit(RETURN, 1, 2);
    return f;
}

Fn TableFn() {
    Fn f;
    f.name = Str(u"tbl");
    f.params = {u"this", u"n"};
    f.stacksize = 8;
    f.Emit(NEWTABLE, 2, 0);
    f.Emit(LOADINT, 3, 0);
    f.Emit(CMP, 4, 1, 3, CMP_L);
    f.Emit(JZ, 4, 3);
    f.Emit(NEWSLOT, 4, 2, 3, 3);
    f.Emit(PINCL, 4, 3, 0, 1);
    f.Emit(JMP, 0, -5);
    f.Emit(LOADINT, 5, 0);
    f.Emit(LOADINT, 3, 0);
    f.Emit(CMP, 4, 1, 3, CMP_L);
    f.Emit(JZ, 4, 4);
    f.Emit(GET, 6, 2, 3);
    f.Emit(COMPARITHL, 6, 5, 6, '+');
    f.Emit(PINCL, 4, 3, 0, 1);
    f.Emit(JMP, 0, -6);
    f.Emit(RETURN, 1, 5);
    return f;
}

Fn StringFn() {
    Fn f;
    f.name = Str(u"str");
    f.params = {u"this", u"n"};
    f.stacksize = 10;
    f.Emit(LOADINT, 2, 0);
    f.Emit(LOADINT, 3, 0);
    f.Emit(CMP, 4, 1, 3, CMP_L);
    f.Emit(JZ, 4, 7);
    f.Emit(LOAD, 5, f.K(u"key"));
    f.Emit(ARITH, 5, 3, 5, '+');
    f.Emit(PREPCALLK, 6, f.K(u"len"), 5, 7);
    f.Emit(CALL, 6, 6, 7, 1);
    f.Emit(COMPARITHL, 6, 2, 6, '+');
    f.Emit(PINCL, 4, 3, 0, 1);
    f.Emit(JMP, 0, -9);
    f.Emit(RETURN, 1, 2);
    return f;
}

Fn MethodFn() {
    Fn f;
    f.name = Str(u"meth");
    f.params = {u"this", u"n"};
    f.stacksize = 10;
    f.Emit(PREPCALLK, 2, f.K(u"Counter"), 0, 3);
    f.Emit(CALL, 2, 2, 3, 1);
    f.Emit(LOADINT, 3, 0);
    f.Emit(LOADINT, 4, 0);
    f.Emit(CMP, 5, 1, 4, CMP_L);
    f.Emit(JZ, 5, 5);
    f.Emit(PREPCALLK, 6, f.K(u"get"), 2, 7);
    f.Emit(CALL, 6, 6, 7, 1);
    f.Emit(COMPARITHL, 6, 3, 6, '+');
    f.Emit(PINCL, 5, 4, 0, 1);
    f.Emit(JMP, 0, -7);
    f.Emit(RETURN, 1, 3);
    return f;
}

Fn Program() {
    Fn main;
    main.stacksize = 8;
    Define(main, u"fib", FibFn());
    Define(main, u"loop", LoopFn());
    Define(main, u"tbl", TableFn());
    Define(main, u"str", StringFn());
    Define(main, u"meth", MethodFn());
    // class Counter { v = 1; function get() { return v; } }
    Fn get;
    get.name = Str(u"get");
    get.stacksize = 2;
    get.Emit(GETK, 1, get.K(u"v"), 0);
    get.Emit(RETURN, 1, 1);
    main.functions.push_back(get);
    main.Emit(CLASS, 1, -1, 255);
    main.Emit(LOAD, 2, main.K(u"v"));
    main.Emit(LOADINT, 3, 1);
    main.Emit(NEWSLOTA, 0, 1, 2, 3);
    main.Emit(LOAD, 2, main.K(u"get"));
    main.Emit(CLOSURE, 3, (int32_t)main.functions.size() - 1);
    main.Emit(NEWSLOTA, 0, 1, 2, 3);
    main.Emit(LOAD, 2, main.K(u"Counter"));
    main.Emit(NEWSLOT, 2, 0, 2, 1);
    main.Emit(RETURN, 255, 0);
    return main;
}

const char* kLuaProgram = R"(
function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
function loop(n) local s = 0 local i = 0 while i < n do s = s + i i = i + 1 end return s end
function tbl(n)
  local t = {} local i = 0
  while i < n do t[i] = i i = i + 1 end
  local s = 0 i = 0
  while i < n do s = s + t[i] i = i + 1 end
  return s
end
function str(n)
  local c = 0 local i = 0
  while i < n do local s = "key" .. i c = c + s:len() i = i + 1 end
  return c
end
Counter = {} Counter.__index = Counter
function Counter.new() return setmetatable({v = 1}, Counter) end
function Counter:get() return self.v end
function meth(n)
  local o = Counter.new() local s = 0 local i = 0
  while i < n do s = s + o:get() i = i + 1 end
  return s
end
)";

struct SqVm {
    HSQUIRRELVM v;
    SqVm() {
        v = sq_open(1024);
        auto bytes = Assemble(Program());
        struct R {
            const std::vector<uint8_t>* b;
            size_t pos;
            static SQInteger Read(SQUserPointer up, SQUserPointer dst, SQInteger n) {
                R* r = static_cast<R*>(up);
                size_t k = std::min((size_t)n, r->b->size() - r->pos);
                memcpy(dst, r->b->data() + r->pos, k);
                r->pos += k;
                return (SQInteger)k;
            }
        } r{&bytes, 0};
        if (SQ_FAILED(sq_readclosure(v, R::Read, &r))) abort();
        sq_pushroottable(v);
        if (SQ_FAILED(sq_call(v, 1, SQFalse, SQTrue))) abort();
        sq_settop(v, 0);
    }
    ~SqVm() { sq_close(v); }
    SQInteger Call(const char16_t* fn, SQInteger n) {
        sq_pushroottable(v);
        sq_pushstring(v, fn, -1);
        sq_get(v, -2);
        sq_pushroottable(v);
        sq_pushinteger(v, n);
        if (SQ_FAILED(sq_call(v, 2, SQTrue, SQTrue))) abort();
        SQInteger r = 0;
        sq_getinteger(v, -1, &r);
        sq_settop(v, 0);
        return r;
    }
};

struct LuaVm {
    lua_State* L;
    LuaVm() {
        L = luaL_newstate();
        luaL_openlibs(L);
        if (luaL_dostring(L, kLuaProgram) != 0) abort();
    }
    ~LuaVm() { lua_close(L); }
    long long Call(const char* fn, int n) {
        lua_getglobal(L, fn);
        lua_pushinteger(L, n);
        if (lua_pcall(L, 1, 1, 0) != 0) abort();
        long long r = lua_tointeger(L, -1);
        lua_pop(L, 1);
        return r;
    }
};

struct Workload {
    const char16_t* sq;
    const char* lua;
    int n;
    double ops;  // operations per call
};

const Workload kFib{u"fib", "fib", 20, 21891};          // calls of fib
const Workload kLoop{u"loop", "loop", 100000, 100000};  // iterations
const Workload kTable{u"tbl", "tbl", 20000, 40000};     // slot writes plus reads
const Workload kString{u"str", "str", 20000, 20000};    // concatenation plus len()
const Workload kMethod{u"meth", "meth", 50000, 50000};  // method calls

void BM_Squirrel(benchmark::State& state, const Workload& w) {
    SqVm vm;
    for (auto _ : state) benchmark::DoNotOptimize(vm.Call(w.sq, w.n));
    state.counters["ns_per_op"] = benchmark::Counter(
        w.ops, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Lua(benchmark::State& state, const Workload& w) {
    LuaVm vm;
    for (auto _ : state) benchmark::DoNotOptimize(vm.Call(w.lua, w.n));
    state.counters["ns_per_op"] = benchmark::Counter(
        w.ops, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Both engines must compute the same answers (modulo 2^32: Squirrel integers are 32-bit),
// or the comparison means nothing.
struct Check {
    Check() {
        SqVm s;
        LuaVm l;
        for (const Workload* w : {&kFib, &kLoop, &kTable, &kString, &kMethod})
            if (s.Call(w->sq, w->n) != (SQInteger)(uint32_t)l.Call(w->lua, w->n)) abort();
    }
} check;

}  // namespace

BENCHMARK_CAPTURE(BM_Squirrel, fib, kFib)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Lua, fib, kFib)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Squirrel, loop, kLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Lua, loop, kLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Squirrel, table, kTable)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Lua, table, kTable)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Squirrel, string, kString)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Lua, string, kString)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Squirrel, method, kMethod)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Lua, method, kMethod)->Unit(benchmark::kMicrosecond);
