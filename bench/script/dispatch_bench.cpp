// Native calls from a script loop: a bound three-float native through the binding templates
// against the same C function registered in Lua 5.4 (the reference point), and a Vec3 operator
// that makes a new instance per call. Each reports ns per call.
#include <benchmark/benchmark.h>

#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "platform/morInit.h"
#include "script/Script.h"
#include "script/ScriptBind.h"
#include "script/ScriptLibrary.h"

namespace {

float mix(float a, float b, float c) {
    return a * 0.5f + b * 0.25f + c;
}

int luaMix(lua_State* L) {
    float a = static_cast<float>(luaL_checknumber(L, 1));
    float b = static_cast<float>(luaL_checknumber(L, 2));
    float c = static_cast<float>(luaL_checknumber(L, 3));
    lua_pushnumber(L, mix(a, b, c));
    return 1;
}

struct Platform {
    Platform() { morInit(); }
};

// Compiles `source` in the context and calls its function "run" with n.
class ScriptLoop {
public:
    explicit ScriptLoop(const char16_t* source) {
        static Platform platform;
        script = new Script(&list);
        script->rootTable().bind(u"mix", &mix);
        HSQUIRRELVM vm = script->vm;
        std::u16string text(source);
        if (SQ_FAILED(sq_compilebuffer(vm, text.c_str(), static_cast<SQInteger>(text.size()),
                                       u"bench", SQTrue)))
            std::abort();
        ScriptObject closure = ScriptObject::fromStackTop(vm);
        sq_pop(vm, 1);
        script->prepare(closure.value).execute();
        run = script->rootTable().findSlot(u"run");
    }
    float call(int32_t n) {
        ScriptCall c = script->prepare(run.value);
        sq_pushinteger(script->vm, n);
        c.argCount = 1;
        return c.execute().toFloat();
    }

private:
    ScriptList list;
    Script* script;
    ScriptObject run;
};

constexpr int32_t kCalls = 10000;

void BM_BoundNative(benchmark::State& state) {
    ScriptLoop loop(
        u"function run(n) { local s = 0.0; for (local i = 0; i < n; i++) s = mix(s, 1.0, i); return s; }");
    for (auto _ : state) benchmark::DoNotOptimize(loop.call(kCalls));
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_BoundNative);

void BM_LuaCFunction(benchmark::State& state) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_register(L, "mix", luaMix);
    if (luaL_dostring(
            L,
            "function run(n) local s = 0.0 for i = 0, n - 1 do s = mix(s, 1.0, i) end return s end"))
        std::abort();
    for (auto _ : state) {
        lua_getglobal(L, "run");
        lua_pushinteger(L, kCalls);
        lua_call(L, 1, 1);
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
    lua_close(L);
}
BENCHMARK(BM_LuaCFunction);

void BM_Vec3Operator(benchmark::State& state) {
    ScriptLoop loop(
        u"function run(n) { local v = Vec3(0, 0, 0); local d = Vec3(1, 2, 3);"
        u" for (local i = 0; i < n; i++) v = v + d; return v.x; }");
    for (auto _ : state) benchmark::DoNotOptimize(loop.call(kCalls));
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_Vec3Operator);

}  // namespace
