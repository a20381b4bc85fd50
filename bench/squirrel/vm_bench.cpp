// Five script programs on the Squirrel runtime against the same programs on Lua 5.4 (the
// reference point): recursive fib, an integer loop with multiply and modulo, method calls
// on a class instance, string building with += and slice, and table writes with string keys
// plus an array append and foreach. The Squirrel side is compiled by our compiler into a
// closure stream, and the stream is what the runtime loads and runs.
//
// For each program:
//   BM_*_whole/<name>  one run of the whole program at full size: open a VM, load the
//                      compiled code, run it, close the VM;
//   BM_*/<name>        the same function at a smaller size on a VM kept open; the counter
//                      ns_per_op is the time of one operation (one call, one loop step, ...).
//   BM_Paired_whole/<name>, BM_Paired/<name>  the two engines in turn, the ratio taken pair
//                      by pair (sq_over_lua is the median ratio): the figures to quote on a
//                      busy machine.
// BM_*_table_memory builds a table of string keys and reports the bytes allocated per entry
// (table storage plus the key strings); original_32bit is what a 32-bit 2.2 build requests
// for the same entries (20-byte nodes, a 32-byte string header plus the characters).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "squirrel/squirrel.h"

// ---------------------------------------------------------------------------------------
// Allocation counting: every C++ allocation of the process and every Lua allocation counts
// the bytes it asked for.

namespace {

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

constexpr size_t kHeader = 16;  // keeps the result 16-byte aligned

void* CountedAlloc(size_t n) {
    void* p = malloc(n + kHeader);
    if (!p) return nullptr;
    *static_cast<size_t*>(p) = n;
    int64_t now = g_live.fetch_add((int64_t)n, std::memory_order_relaxed) + (int64_t)n;
    int64_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {}
    return static_cast<char*>(p) + kHeader;
}

void CountedFree(void* q) {
    if (!q) return;
    char* p = static_cast<char*>(q) - kHeader;
    g_live.fetch_sub((int64_t) * reinterpret_cast<size_t*>(p), std::memory_order_relaxed);
    free(p);
}

void ResetPeak() {
    g_peak.store(g_live.load());
}

}  // namespace

void* operator new(size_t n) {
    if (void* p = CountedAlloc(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    if (void* p = CountedAlloc(n)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return CountedAlloc(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return CountedAlloc(n);
}
void operator delete(void* p) noexcept {
    CountedFree(p);
}
void operator delete[](void* p) noexcept {
    CountedFree(p);
}
void operator delete(void* p, size_t) noexcept {
    CountedFree(p);
}
void operator delete[](void* p, size_t) noexcept {
    CountedFree(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    CountedFree(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    CountedFree(p);
}

namespace {

void* LuaAlloc(void*, void* ptr, size_t, size_t nsize) {
    if (nsize == 0) {
        CountedFree(ptr);
        return nullptr;
    }
    void* p = CountedAlloc(nsize);
    if (p && ptr) {
        size_t old = *reinterpret_cast<size_t*>(static_cast<char*>(ptr) - kHeader);
        memcpy(p, ptr, old < nsize ? old : nsize);
        CountedFree(ptr);
    }
    return p;
}

// ---------------------------------------------------------------------------------------
// The programs

const char* kSquirrelProgram = R"(
function fib(n) {
    if (n < 2) return n;
    return fib(n - 1) + fib(n - 2);
}
function loop(n) {
    local s = 0;
    for (local i = 0; i < n; i++) s = (s + i * 3) % 1000003;
    return s;
}
class Counter {
    v = 1;
    function get() { return v; }
}
function meth(n) {
    local o = Counter();
    local s = 0;
    for (local i = 0; i < n; i++) s += o.get();
    return s;
}
function str(n) {
    local s = "";
    local c = 0;
    for (local i = 0; i < n; i++) {
        s += "item" + i;
        if (s.len() > 64) s = s.slice(32);
        c += s.len();
    }
    return c;
}
function fill(n) {
    local t = {};
    for (local i = 0; i < n; i++) t["k" + i] <- i;
    return t;
}
function tbl(n) {
    local t = fill(n);
    local a = [];
    for (local i = 0; i < 2 * n; i++) a.append(i);
    local s = 0;
    foreach (v in a) s += v;
    return s + t["k" + (n - 1)];
}
)";

// The same programs written the way Lua is written: numeric for loops, a metatable class,
// table.insert for the append (as append is a call of the array's own function), ipairs for
// foreach.
const char* kLuaProgram = R"(
function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
function loop(n)
  local s = 0
  for i = 0, n - 1 do s = (s + i * 3) % 1000003 end
  return s
end
Counter = {}
Counter.__index = Counter
function Counter.new() return setmetatable({v = 1}, Counter) end
function Counter:get() return self.v end
function meth(n)
  local o = Counter.new()
  local s = 0
  for i = 0, n - 1 do s = s + o:get() end
  return s
end
function str(n)
  local s = ""
  local c = 0
  for i = 0, n - 1 do
    s = s .. ("item" .. i)
    if s:len() > 64 then s = s:sub(33) end
    c = c + s:len()
  end
  return c
end
function fill(n)
  local t = {}
  for i = 0, n - 1 do t["k" .. i] = i end
  return t
end
function tbl(n)
  local t = fill(n)
  local a = {}
  local insert = table.insert
  for i = 0, 2 * n - 1 do insert(a, i) end
  local s = 0
  for _, v in ipairs(a) do s = s + v end
  return s + t["k" .. (n - 1)]
end
)";

struct Workload {
    const char16_t* sq;
    const char* lua;
    int whole_n;       // the size of the whole-program run
    double whole_ops;  // operations in the whole run
    int n;             // the size of the per-operation run
    double ops;        // operations in one per-operation run
};

// fib(n) makes 2 fib(n+1) - 1 calls.
const Workload kFib{u"fib", "fib", 31, 4356617, 20, 21891};
const Workload kLoop{u"loop", "loop", 15000000, 15000000, 200000, 200000};
const Workload kMethod{u"meth", "meth", 5000000, 5000000, 100000, 100000};
const Workload kString{u"str", "str", 2000000, 2000000, 50000, 50000};
// n string-key writes, 2n appends and 2n foreach steps.
const Workload kTable{u"tbl", "tbl", 1000000, 5000000, 20000, 100000};

std::vector<uint8_t> CompileSquirrel() {
    HSQUIRRELVM v = sq_open(1024);
    std::u16string src;
    for (const char* p = kSquirrelProgram; *p; p++) src.push_back((char16_t)*p);
    if (SQ_FAILED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), u"vm_bench", SQTrue)))
        abort();
    std::vector<uint8_t> out;
    auto write = [](SQUserPointer up, SQUserPointer p, SQInteger n) -> SQInteger {
        auto* o = static_cast<std::vector<uint8_t>*>(up);
        o->insert(o->end(), static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + n);
        return n;
    };
    if (SQ_FAILED(sq_writeclosure(v, write, &out))) abort();
    sq_close(v);
    return out;
}

const std::vector<uint8_t>& SquirrelStream() {
    static const std::vector<uint8_t> bytes = CompileSquirrel();
    return bytes;
}

struct LuaChunk {
    std::string bytes;
    LuaChunk() {
        lua_State* L = luaL_newstate();
        if (luaL_loadstring(L, kLuaProgram) != 0) abort();
        auto write = [](lua_State*, const void* p, size_t n, void* ud) -> int {
            static_cast<std::string*>(ud)->append(static_cast<const char*>(p), n);
            return 0;
        };
        lua_dump(L, write, &bytes, 0);
        lua_close(L);
    }
};

const std::string& LuaBytes() {
    static const LuaChunk chunk;
    return chunk.bytes;
}

struct SqVm {
    HSQUIRRELVM v;
    SqVm() {
        v = sq_open(1024);
        const std::vector<uint8_t>& bytes = SquirrelStream();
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
    // Leaves the result on the stack.
    void Push(const char16_t* fn, SQInteger n) {
        sq_pushroottable(v);
        sq_pushstring(v, fn, -1);
        if (SQ_FAILED(sq_get(v, -2))) abort();
        sq_pushroottable(v);
        sq_pushinteger(v, n);
        if (SQ_FAILED(sq_call(v, 2, SQTrue, SQTrue))) abort();
    }
    SQInteger Call(const char16_t* fn, SQInteger n) {
        Push(fn, n);
        SQInteger r = 0;
        sq_getinteger(v, -1, &r);
        sq_settop(v, 0);
        return r;
    }
};

struct LuaVm {
    lua_State* L;
    LuaVm() {
        L = lua_newstate(LuaAlloc, nullptr);
        luaL_openlibs(L);
        const std::string& b = LuaBytes();
        if (luaL_loadbufferx(L, b.data(), b.size(), "vm_bench", "b") != 0 ||
            lua_pcall(L, 0, 0, 0) != 0)
            abort();
    }
    ~LuaVm() { lua_close(L); }
    void Push(const char* fn, int n) {
        lua_getglobal(L, fn);
        lua_pushinteger(L, n);
        if (lua_pcall(L, 1, 1, 0) != 0) abort();
    }
    long long Call(const char* fn, int n) {
        Push(fn, n);
        long long r = lua_tointeger(L, -1);
        lua_pop(L, 1);
        return r;
    }
};

void SetPerOp(benchmark::State& state, double ops) {
    state.counters["ns_per_op"] = benchmark::Counter(
        ops, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Squirrel(benchmark::State& state, const Workload& w) {
    SqVm vm;
    for (auto _ : state) benchmark::DoNotOptimize(vm.Call(w.sq, w.n));
    SetPerOp(state, w.ops);
}

void BM_Lua(benchmark::State& state, const Workload& w) {
    LuaVm vm;
    for (auto _ : state) benchmark::DoNotOptimize(vm.Call(w.lua, w.n));
    SetPerOp(state, w.ops);
}

void BM_Squirrel_whole(benchmark::State& state, const Workload& w) {
    SquirrelStream();
    int64_t peak = 0;
    for (auto _ : state) {
        ResetPeak();
        int64_t base = g_live.load();
        {
            SqVm vm;
            benchmark::DoNotOptimize(vm.Call(w.sq, w.whole_n));
        }
        peak = g_peak.load() - base;
    }
    SetPerOp(state, w.whole_ops);
    state.counters["peak_MB"] = (double)peak / 1e6;
}

void BM_Lua_whole(benchmark::State& state, const Workload& w) {
    LuaBytes();
    int64_t peak = 0;
    for (auto _ : state) {
        ResetPeak();
        int64_t base = g_live.load();
        {
            LuaVm vm;
            benchmark::DoNotOptimize(vm.Call(w.lua, w.whole_n));
        }
        peak = g_peak.load() - base;
    }
    SetPerOp(state, w.whole_ops);
    state.counters["peak_MB"] = (double)peak / 1e6;
}

// Squirrel and Lua in turn, one run each per iteration: the ratio is taken pair by pair, so a
// machine whose speed drifts (other work on it) moves both sides of each pair alike. Reports
// the median and the spread of the pairs' ratios; the time is the Squirrel side.
void Paired(benchmark::State& state, const Workload& w, bool whole) {
    using Clock = std::chrono::steady_clock;
    SquirrelStream();
    LuaBytes();
    std::vector<double> ratios;
    std::unique_ptr<SqVm> sq;
    std::unique_ptr<LuaVm> lua;
    if (!whole) {
        sq = std::make_unique<SqVm>();
        lua = std::make_unique<LuaVm>();
    }
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (whole) {
            SqVm vm;
            benchmark::DoNotOptimize(vm.Call(w.sq, w.whole_n));
        } else {
            benchmark::DoNotOptimize(sq->Call(w.sq, w.n));
        }
        auto t1 = Clock::now();
        if (whole) {
            LuaVm vm;
            benchmark::DoNotOptimize(vm.Call(w.lua, w.whole_n));
        } else {
            benchmark::DoNotOptimize(lua->Call(w.lua, w.n));
        }
        auto t2 = Clock::now();
        double a = std::chrono::duration<double>(t1 - t0).count();
        double b = std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(a);
        ratios.push_back(a / b);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["sq_over_lua"] = ratios[ratios.size() / 2];
    state.counters["min"] = ratios.front();
    state.counters["max"] = ratios.back();
    SetPerOp(state, whole ? w.whole_ops : w.ops);
}

void BM_Paired_whole(benchmark::State& state, const Workload& w) {
    Paired(state, w, true);
}

void BM_Paired(benchmark::State& state, const Workload& w) {
    Paired(state, w, false);
}

// What a 32-bit 2.2 build asks for to hold the keys "k0".."k<n-1>" in a table: one 20-byte
// node per slot of the node array (a power of two that grows when the last free node is
// taken), per key a 32-byte string header plus two bytes per character, and one 4-byte
// slot of the string table per string.
double Original32BitBytesPerEntry(int n) {
    double nodes = 4;
    while (nodes <= n) nodes *= 2;
    double chars = 0;
    for (int i = 0; i < n; i++) chars += 1 + (double)std::to_string(i).size();
    return (20 * nodes + 32.0 * n + 2 * chars + 4 * nodes) / n;
}

constexpr int kMemoryEntries = 1000000;

void BM_Squirrel_table_memory(benchmark::State& state) {
    SqVm vm;
    double perentry = 0;
    for (auto _ : state) {
        int64_t base = g_live.load();
        vm.Push(u"fill", kMemoryEntries);
        perentry = (double)(g_live.load() - base) / kMemoryEntries;
        sq_settop(vm.v, 0);
    }
    state.counters["bytes_per_entry"] = perentry;
    state.counters["original_32bit"] = Original32BitBytesPerEntry(kMemoryEntries);
}

void BM_Lua_table_memory(benchmark::State& state) {
    LuaVm vm;
    double perentry = 0;
    for (auto _ : state) {
        lua_gc(vm.L, LUA_GCCOLLECT);
        lua_gc(vm.L, LUA_GCSTOP);
        int64_t base = g_live.load();
        vm.Push("fill", kMemoryEntries);
        perentry = (double)(g_live.load() - base) / kMemoryEntries;
        lua_pop(vm.L, 1);
        lua_gc(vm.L, LUA_GCRESTART);
        lua_gc(vm.L, LUA_GCCOLLECT);
    }
    state.counters["bytes_per_entry"] = perentry;
}

// Both engines must compute the same answers (modulo 2^32: Squirrel integers are 32-bit),
// or the comparison means nothing.
struct Check {
    Check() {
        SqVm s;
        LuaVm l;
        for (const Workload* w : {&kFib, &kLoop, &kMethod, &kString, &kTable})
            if (s.Call(w->sq, w->n) != (SQInteger)(uint32_t)l.Call(w->lua, w->n)) abort();
    }
} check;

}  // namespace

#define WHOLE(name, w)                                                                           \
    BENCHMARK_CAPTURE(BM_Squirrel_whole, name, w)->Unit(benchmark::kMillisecond)->Iterations(3); \
    BENCHMARK_CAPTURE(BM_Lua_whole, name, w)->Unit(benchmark::kMillisecond)->Iterations(3)
#define PEROP(name, w)                                                      \
    BENCHMARK_CAPTURE(BM_Squirrel, name, w)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(BM_Lua, name, w)->Unit(benchmark::kMillisecond)

WHOLE(fib, kFib);
WHOLE(loop, kLoop);
WHOLE(method, kMethod);
WHOLE(string, kString);
WHOLE(table, kTable);
PEROP(fib, kFib);
PEROP(loop, kLoop);
PEROP(method, kMethod);
PEROP(string, kString);
PEROP(table, kTable);
#define PAIRED(name, w)                         \
    BENCHMARK_CAPTURE(BM_Paired_whole, name, w) \
        ->Unit(benchmark::kMillisecond)         \
        ->UseManualTime()                       \
        ->Iterations(7);                        \
    BENCHMARK_CAPTURE(BM_Paired, name, w)       \
        ->Unit(benchmark::kMillisecond)         \
        ->UseManualTime()                       \
        ->Iterations(41)

PAIRED(fib, kFib);
PAIRED(loop, kLoop);
PAIRED(method, kMethod);
PAIRED(string, kString);
PAIRED(table, kTable);
BENCHMARK(BM_Squirrel_table_memory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Lua_table_memory)->Unit(benchmark::kMillisecond)->Iterations(1);
