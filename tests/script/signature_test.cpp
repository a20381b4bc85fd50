// Every native signature kind that the game's APIs bind: each one compiles, reads its arguments
// into script order, reaches the calling script's record and pushes its result. Also the stack
// value of a read whose report returns, and the two forms of Script::run.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "script_test_util.h"

using namespace scripttest;

namespace {

// Opaque handles of the kinds the sprite and battle natives pass around.
struct Image {};
struct Font {};
struct Renderer {};
struct Rect {};
struct Geometry {};

Image g_image;
Font g_font;
Renderer g_renderer;
Rect g_rect;
Geometry g_geometry;
int g_engine = 0;
int g_actor = 0;

std::string g_trace;
int g_envMismatches = 0;

std::string pointerName(const void* p) {
    if (p == &g_image) return "image";
    if (p == &g_font) return "font";
    if (p == &g_renderer) return "renderer";
    if (p == &g_rect) return "rect";
    if (p == &g_geometry) return "geometry";
    if (!p) return "nullptr";
    return "?";
}

std::string number(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
    return buf;
}

std::string describe(const ScriptObject& o);

void note(int32_t v) {
    g_trace += " i" + std::to_string(v);
}
void note(float v) {
    g_trace += " f" + number(v);
}
void note(bool v) {
    g_trace += v ? " true" : " false";
}
void note(const char16_t* s) {
    g_trace += " s:" + u8(s ? s : u"(null)");
}
void note(const ScriptObject& o) {
    g_trace += " " + describe(o);
}
void note(const ScriptVec3& v) {
    g_trace += " v(" + number(v.x) + "," + number(v.y) + "," + number(v.z) + ")";
}
template <typename P>
void note(P* p) {
    g_trace += " p:" + pointerName(p);
}

template <typename... A>
void notes(A... a) {
    (note(a), ...);
}

// Natives that take the VM reach their engine and actor through the script's record.
void seen(HSQUIRRELVM vm) {
    ScriptEnv* env = Script::envOf(vm);
    if (!env || env->user != &g_engine || env->actor != &g_actor) ++g_envMismatches;
}

std::string describe(const ScriptObject& o) {
    switch (o.type()) {
        case OT_NULL: return "null";
        case OT_INTEGER: return "int " + std::to_string(o.value._unVal.nInteger);
        case OT_FLOAT: return "float " + number(o.value._unVal.fFloat);
        case OT_BOOL: return o.value._unVal.nInteger ? "bool true" : "bool false";
        case OT_STRING: return "string " + u8(sq_objtostring(const_cast<HSQOBJECT*>(&o.value)));
        case OT_USERPOINTER: return "pointer " + pointerName(o.value._unVal.pUserPointer);
        case OT_INSTANCE: {
            ScriptVec3* v = static_cast<ScriptVec3*>(o.getInstanceUp());
            return "Vec3(" + number(v->x) + "," + number(v->y) + "," + number(v->z) + ")";
        }
        case OT_ARRAY: {
            std::string text = "[";
            for (int32_t i = 0; i < o.getSize(); ++i) text += (i ? "," : "") + describe(o.getAt(i));
            return text + "]";
        }
        case OT_USERDATA: return "userdata";
        case OT_TABLE: {
            // Keys in sorted order, so the text does not depend on the table's iteration order.
            std::vector<std::string> entries;
            HSQUIRRELVM vm = o.vm;
            int32_t top = sq_gettop(vm);
            o.push();
            sq_pushnull(vm);
            while (SQ_SUCCEEDED(sq_next(vm, -2))) {
                ScriptObject value = ScriptObject::fromStackTop(vm);
                sq_pop(vm, 1);
                ScriptObject key = ScriptObject::fromStackTop(vm);
                sq_pop(vm, 1);
                std::string name =
                    key.type() == OT_STRING ? u8(sq_objtostring(&key.value)) : describe(key);
                entries.push_back(name + "=" + describe(value));
            }
            sq_settop(vm, top);
            std::sort(entries.begin(), entries.end());
            std::string text = "{";
            for (size_t i = 0; i < entries.size(); ++i) text += (i ? "," : "") + entries[i];
            return text + "}";
        }
        default: return "other";
    }
}

ScriptObject makeTable(HSQUIRRELVM vm, float a, float b) {
    ScriptObject t = ScriptObject::newTable(vm);
    t.setSlotFloat(u"min", a);
    t.setSlotFloat(u"max", b);
    return t;
}

const char16_t* const kNames[] = {u"zero", u"one", u"two"};

using Pusher = std::function<void(HSQUIRRELVM)>;

Pusher I(int32_t v) {
    return [v](HSQUIRRELVM vm) { sq_pushinteger(vm, v); };
}
Pusher F(float v) {
    return [v](HSQUIRRELVM vm) { sq_pushfloat(vm, v); };
}
Pusher B(bool v) {
    return [v](HSQUIRRELVM vm) { sq_pushbool(vm, v); };
}
Pusher S(const char16_t* s) {
    return [s](HSQUIRRELVM vm) { sq_pushstring(vm, s, -1); };
}
Pusher P(void* p) {
    return [p](HSQUIRRELVM vm) { sq_pushuserpointer(vm, p); };
}
Pusher V(float x, float y, float z) {
    return [x, y, z](HSQUIRRELVM vm) {
        ScriptObject v = scriptNewVec3(vm, x, y, z);
        v.push();
    };
}
// A table {k = n}.
Pusher T(int32_t n) {
    return [n](HSQUIRRELVM vm) {
        ScriptObject t = ScriptObject::newTable(vm);
        t.setSlotInt(u"k", n);
        t.push();
    };
}

struct Row {
    const char16_t* name;
    std::vector<Pusher> args;
    std::string trace;   // what the native received, in script order
    std::string result;  // what the script received
};

class SignatureTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        script = new Script(&list);
        // The record a run leaves: the engine as user, the calling actor as actor.
        script->env.user = &g_engine;
        script->env.actor = &g_actor;
        g_trace.clear();
        g_envMismatches = 0;
    }

    std::string call(const char16_t* name, const std::vector<Pusher>& args) {
        HSQUIRRELVM vm = script->vm;
        int32_t top = sq_gettop(vm);
        messages().clear();
        g_trace.clear();
        script->rootTable().findSlot(name).push();
        sq_pushroottable(vm);
        for (const Pusher& p : args) p(vm);
        std::string text;
        try {
            if (SQ_FAILED(sq_call(vm, static_cast<SQInteger>(args.size()) + 1, SQTrue, SQTrue)))
                text = "failed";
            else
                text = describe(ScriptObject::fromStackTop(vm));
        } catch (const LExceptGame&) {
            text = errors().empty() ? "throw" : u8(errors().front());
        }
        sq_settop(vm, top);
        return text;
    }

    void check(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            SCOPED_TRACE(u8(row.name));
            EXPECT_EQ(call(row.name, row.args), row.result);
            EXPECT_EQ(g_trace, row.trace);
            EXPECT_TRUE(errors().empty());
            EXPECT_EQ(sq_gettop(script->vm), 0);
        }
        EXPECT_EQ(g_envMismatches, 0);
    }

    ScriptList list;
    Script* script = nullptr;
};

// The kinds of the battle APIs, each with the VM first as the natives that reach their engine
// take it. "image", "font" and "renderer" are typed user pointers; "table" is a ScriptObject.
TEST_F(SignatureTest, BattleKindsReadInScriptOrderAndPushTheirResult) {
    using VM = HSQUIRRELVM;
    script->rootTable()
        .bind(
            u"int_", +[](VM vm) -> int32_t { return seen(vm), 7; })
        .bind(
            u"int_i", +[](VM vm, int32_t a) -> int32_t { return seen(vm), notes(a), a + 1; })
        .bind(
            u"int_ii",
            +[](VM vm, int32_t a, int32_t b) -> int32_t {
                return seen(vm), notes(a, b), a * 10 + b;
            })
        .bind(
            u"float_", +[](VM vm) -> float { return seen(vm), 0.5f; })
        .bind(
            u"float_i", +[](VM vm, int32_t a) -> float { return seen(vm), notes(a), a / 4.0f; })
        .bind(
            u"float_ii",
            +[](VM vm, int32_t a, int32_t b) -> float {
                return seen(vm), notes(a, b), float(a) / b;
            })
        .bind(
            u"bool_", +[](VM vm) -> bool { return seen(vm), true; })
        .bind(
            u"bool_i", +[](VM vm, int32_t a) -> bool { return seen(vm), notes(a), a > 0; })
        .bind(
            u"bool_ii",
            +[](VM vm, int32_t a, int32_t b) -> bool { return seen(vm), notes(a, b), a < b; })
        .bind(
            u"string_i",
            +[](VM vm, int32_t a) -> const char16_t* { return seen(vm), notes(a), kNames[a]; })
        .bind(
            u"void_", +[](VM vm) { seen(vm), g_trace += " called"; })
        .bind(
            u"void_i", +[](VM vm, int32_t a) { seen(vm), notes(a); })
        .bind(
            u"void_b", +[](VM vm, bool a) { seen(vm), notes(a); })
        .bind(
            u"void_ii", +[](VM vm, int32_t a, int32_t b) { seen(vm), notes(a, b); })
        .bind(
            u"void_iii", +[](VM vm, int32_t a, int32_t b, int32_t c) { seen(vm), notes(a, b, c); })
        .bind(
            u"void_iiii",
            +[](VM vm, int32_t a, int32_t b, int32_t c, int32_t d) { seen(vm), notes(a, b, c, d); })
        .bind(
            u"void_iiiii", +[](VM vm, int32_t a, int32_t b, int32_t c, int32_t d,
                               int32_t e) { seen(vm), notes(a, b, c, d, e); })
        .bind(
            u"void_if", +[](VM vm, int32_t a, float b) { seen(vm), notes(a, b); })
        .bind(
            u"void_ifff",
            +[](VM vm, int32_t a, float b, float c, float d) { seen(vm), notes(a, b, c, d); })
        .bind(
            u"void_ff", +[](VM vm, float a, float b) { seen(vm), notes(a, b); })
        .bind(
            u"void_fff", +[](VM vm, float a, float b, float c) { seen(vm), notes(a, b, c); })
        .bind(
            u"void_ffff",
            +[](VM vm, float a, float b, float c, float d) { seen(vm), notes(a, b, c, d); })
        .bind(
            u"void_f", +[](VM vm, float a) { seen(vm), notes(a); })
        .bind(
            u"void_s", +[](VM vm, const char16_t* a) { seen(vm), notes(a); })
        .bind(
            u"void_ssb",
            +[](VM vm, const char16_t* a, const char16_t* b, bool c) { seen(vm), notes(a, b, c); })
        .bind(
            u"void_it", +[](VM vm, int32_t a, ScriptObject t) { seen(vm), notes(a, t); })
        .bind(
            u"void_t", +[](VM vm, ScriptObject t) { seen(vm), notes(t); })
        .bind(
            u"void_vv", +[](VM vm, ScriptVec3 a, ScriptVec3 b) { seen(vm), notes(a, b); })
        .bind(
            u"void_vvv",
            +[](VM vm, ScriptVec3 a, ScriptVec3 b, ScriptVec3 c) { seen(vm), notes(a, b, c); })
        .bind(
            u"vec3_i",
            +[](VM vm, int32_t a) -> ScriptVec3 {
                return seen(vm), notes(a), ScriptVec3{1.0f * a, 2, 3};
            })
        .bind(
            u"vec3_iv",
            +[](VM vm, int32_t a, ScriptVec3 v) -> ScriptVec3 {
                return seen(vm), notes(a, v), ScriptVec3{v.x * a, v.y * a, v.z * a};
            })
        .bind(
            u"table_i",
            +[](VM vm, int32_t a) -> ScriptObject {
                return seen(vm), notes(a), makeTable(vm, -a, a);
            })
        .bind(
            u"image_s",
            +[](VM vm, const char16_t* a) -> Image* { return seen(vm), notes(a), &g_image; })
        .bind(
            u"image_is",
            +[](VM vm, int32_t a, const char16_t* b) -> Image* {
                return seen(vm), notes(a, b), &g_image;
            })
        .bind(
            u"image_ii",
            +[](VM vm, int32_t a, int32_t b) -> Image* { return seen(vm), notes(a, b), &g_image; })
        .bind(
            u"font_i", +[](VM vm, int32_t a) -> Font* { return seen(vm), notes(a), &g_font; })
        .bind(
            u"renderer_iii", +[](VM vm, int32_t a, int32_t b, int32_t c) -> Renderer* {
                return seen(vm), notes(a, b, c), &g_renderer;
            });

    check({
        {u"int_", {}, "", "int 7"},
        {u"int_i", {I(4)}, " i4", "int 5"},
        {u"int_ii", {I(1), I(2)}, " i1 i2", "int 12"},
        {u"float_", {}, "", "float 0.5"},
        {u"float_i", {I(2)}, " i2", "float 0.5"},
        {u"float_ii", {I(1), I(4)}, " i1 i4", "float 0.25"},
        {u"bool_", {}, "", "bool true"},
        {u"bool_i", {I(-1)}, " i-1", "bool false"},
        {u"bool_ii", {I(1), I(2)}, " i1 i2", "bool true"},
        {u"string_i", {I(2)}, " i2", "string two"},
        {u"void_", {}, " called", "null"},
        {u"void_i", {I(3)}, " i3", "null"},
        {u"void_b", {B(true)}, " true", "null"},
        {u"void_ii", {I(1), I(2)}, " i1 i2", "null"},
        {u"void_iii", {I(1), I(2), I(3)}, " i1 i2 i3", "null"},
        {u"void_iiii", {I(1), I(2), I(3), I(4)}, " i1 i2 i3 i4", "null"},
        {u"void_iiiii", {I(1), I(2), I(3), I(4), I(5)}, " i1 i2 i3 i4 i5", "null"},
        {u"void_if", {I(1), F(2.5f)}, " i1 f2.5", "null"},
        {u"void_ifff", {I(1), F(2), F(3), F(4)}, " i1 f2 f3 f4", "null"},
        {u"void_ff", {F(1), F(2)}, " f1 f2", "null"},
        {u"void_fff", {F(1), F(2), F(3)}, " f1 f2 f3", "null"},
        {u"void_ffff", {F(1), F(2), F(3), F(4)}, " f1 f2 f3 f4", "null"},
        {u"void_f", {F(-0.5f)}, " f-0.5", "null"},
        {u"void_s", {S(u"path")}, " s:path", "null"},
        {u"void_ssb", {S(u"intro"), S(u"loop"), B(false)}, " s:intro s:loop false", "null"},
        {u"void_it", {I(1), T(9)}, " i1 {k=int 9}", "null"},
        {u"void_t", {T(5)}, " {k=int 5}", "null"},
        {u"void_vv", {V(1, 2, 3), V(4, 5, 6)}, " v(1,2,3) v(4,5,6)", "null"},
        {u"void_vvv", {V(1, 0, 0), V(0, 1, 0), V(0, 0, 1)}, " v(1,0,0) v(0,1,0) v(0,0,1)", "null"},
        {u"vec3_i", {I(5)}, " i5", "Vec3(5,2,3)"},
        {u"vec3_iv", {I(2), V(1, 2, 3)}, " i2 v(1,2,3)", "Vec3(2,4,6)"},
        {u"table_i", {I(3)}, " i3", "{max=float 3,min=float -3}"},
        {u"image_s", {S(u"a.png")}, " s:a.png", "pointer image"},
        {u"image_is", {I(1), S(u"b.png")}, " i1 s:b.png", "pointer image"},
        {u"image_ii", {I(64), I(32)}, " i64 i32", "pointer image"},
        {u"font_i", {I(16)}, " i16", "pointer font"},
        {u"renderer_iii", {I(640), I(480), I(8)}, " i640 i480 i8", "pointer renderer"},
    });
}

// Further kinds that the player, brain, stage and sprite API tables use.
TEST_F(SignatureTest, FurtherKindsOfThePlayerStageAndSpriteApis) {
    using VM = HSQUIRRELVM;
    script->rootTable()
        .bind(
            u"vec3_",
            +[](VM vm) -> ScriptVec3 {
                return seen(vm), ScriptVec3{0.5f, 1, -1};
            })
        .bind(
            u"table_", +[](VM vm) -> ScriptObject { return seen(vm), makeTable(vm, 0, 1); })
        .bind(
            u"int_t",
            +[](VM vm, ScriptObject t) -> int32_t {
                return seen(vm), notes(t), t.getSlotInt(u"k");
            })
        .bind(
            u"bool_it",
            +[](VM vm, int32_t a, const ScriptObject& t) -> bool {
                return seen(vm), notes(a, t), true;
            })
        .bind(
            u"void_v", +[](VM vm, ScriptVec3 v) { seen(vm), notes(v); })
        .bind(
            u"void_ib", +[](VM vm, int32_t a, bool b) { seen(vm), notes(a, b); })
        .bind(
            u"geometry_s",
            +[](VM vm, const char16_t* a) -> Geometry* { return seen(vm), notes(a), &g_geometry; })
        .bind(
            u"anim_ps",
            +[](VM vm, Geometry* g, const char16_t* a) -> void* {
                return seen(vm), notes(g, a), &g_rect;
            })
        .bind(
            u"anim_p", +[](VM vm, Geometry* g) -> void* { return seen(vm), notes(g), nullptr; })
        .bind(
            u"int_p", +[](VM vm, void* p) -> int32_t { return seen(vm), notes(p), 30; })
        .bind(
            u"obj_vo", +[](VM vm, ScriptObject o) -> ScriptObject { return seen(vm), o; })
        .bind(
            u"string_", +[](VM vm) -> const char16_t* { return seen(vm), nullptr; })
        // The sprite natives take no VM.
        .bind(
            u"void_p", +[](Rect* r) { notes(r); })
        .bind(
            u"int_pr", +[](Rect* r) -> int32_t { return notes(r), 3; })
        .bind(
            u"float_p", +[](Rect* r) -> float { return notes(r), 90.0f; })
        .bind(
            u"void_pi", +[](Rect* r, int32_t a) { notes(r, a); })
        .bind(
            u"void_pb", +[](Rect* r, bool a) { notes(r, a); })
        .bind(
            u"void_pii", +[](Rect* r, int32_t a, int32_t b) { notes(r, a, b); })
        .bind(
            u"void_piiii",
            +[](Rect* r, int32_t a, int32_t b, int32_t c, int32_t d) { notes(r, a, b, c, d); })
        .bind(
            u"void_pf", +[](Rect* r, float a) { notes(r, a); })
        .bind(
            u"void_pfff", +[](Rect* r, float a, float b, float c) { notes(r, a, b, c); })
        .bind(
            u"rect_ppt",
            +[](Renderer* r, Image* i, ScriptObject t) -> Rect* { return notes(r, i, t), &g_rect; })
        .bind(
            u"table_vp",
            +[](VM vm, Image* i) -> ScriptObject { return notes(i), makeTable(vm, 2, 4); })
        .bind(
            u"table_vpps",
            +[](VM vm, Image* i, Font* f, const char16_t* s) -> ScriptObject {
                return notes(i, f, s), makeTable(vm, 1, 2);
            })
        .bind(
            u"void_is", +[](VM vm, int32_t a, const char16_t* s) { seen(vm), notes(a, s); })
        .bind(
            u"void_isii", +[](VM vm, int32_t a, const char16_t* s, int32_t b,
                              int32_t c) { seen(vm), notes(a, s, b, c); })
        .bind(
            u"void_iif", +[](VM vm, int32_t a, int32_t b, float c) { seen(vm), notes(a, b, c); });

    ScriptObject array = ScriptObject::newArray(script->vm);
    array.appendInt(1);
    array.appendFloat(2.5f);
    Pusher arrayArg = [&](HSQUIRRELVM) { array.push(); };

    check({
        {u"vec3_", {}, "", "Vec3(0.5,1,-1)"},
        {u"table_", {}, "", "{max=float 1,min=float 0}"},
        {u"int_t", {T(42)}, " {k=int 42}", "int 42"},
        {u"bool_it", {I(1), T(2)}, " i1 {k=int 2}", "bool true"},
        {u"void_v", {V(1, 2, 3)}, " v(1,2,3)", "null"},
        {u"void_ib", {I(3), B(true)}, " i3 true", "null"},
        {u"geometry_s", {S(u"body")}, " s:body", "pointer geometry"},
        {u"anim_ps", {P(&g_geometry), S(u"walk")}, " p:geometry s:walk", "pointer rect"},
        {u"anim_p", {P(&g_geometry)}, " p:geometry", "pointer nullptr"},
        {u"int_p", {P(&g_rect)}, " p:rect", "int 30"},
        {u"obj_vo", {arrayArg}, "", "[int 1,float 2.5]"},
        {u"string_", {}, "", "null"},
        {u"void_p", {P(&g_rect)}, " p:rect", "null"},
        {u"int_pr", {P(&g_rect)}, " p:rect", "int 3"},
        {u"float_p", {P(&g_rect)}, " p:rect", "float 90"},
        {u"void_pi", {P(&g_rect), I(2)}, " p:rect i2", "null"},
        {u"void_pb", {P(&g_rect), B(false)}, " p:rect false", "null"},
        {u"void_pii", {P(&g_rect), I(2), I(3)}, " p:rect i2 i3", "null"},
        {u"void_piiii", {P(&g_rect), I(1), I(2), I(3), I(4)}, " p:rect i1 i2 i3 i4", "null"},
        {u"void_pf", {P(&g_rect), F(0.25f)}, " p:rect f0.25", "null"},
        {u"void_pfff", {P(&g_rect), F(1), F(0.5f), F(0)}, " p:rect f1 f0.5 f0", "null"},
        {u"rect_ppt",
         {P(&g_renderer), P(&g_image), T(1)},
         " p:renderer p:image {k=int 1}",
         "pointer rect"},
        {u"table_vp", {P(&g_image)}, " p:image", "{max=float 4,min=float 2}"},
        {u"table_vpps",
         {P(&g_image), P(&g_font), S(u"hi")},
         " p:image p:font s:hi",
         "{max=float 2,min=float 1}"},
        {u"void_is", {I(1), S(u"pad")}, " i1 s:pad", "null"},
        {u"void_isii", {I(1), S(u"A"), I(0), I(30)}, " i1 s:A i0 i30", "null"},
        {u"void_iif", {I(1), I(2), F(0.75f)}, " i1 i2 f0.75", "null"},
    });
}

// Each kind refuses a mistyped argument with its own text and the stack index, reading from the
// last argument to the first; numbers cross between integer and float.
TEST_F(SignatureTest, MistypedArgumentsAreReportedWithTheirIndex) {
    using VM = HSQUIRRELVM;
    script->rootTable()
        .bind(
            u"void_ifbs", +[](VM vm, int32_t a, float b, bool c,
                              const char16_t* d) { seen(vm), notes(a, b, c, d); })
        .bind(
            u"void_vv", +[](VM vm, ScriptVec3 a, ScriptVec3 b) { seen(vm), notes(a, b); })
        .bind(
            u"void_pi", +[](Rect* r, int32_t a) { notes(r, a); });
    struct Case {
        const char16_t* name;
        std::vector<Pusher> args;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {u"void_ifbs", {F(2.9f), I(3), B(true), S(u"x")}, " i2 f3 true s:x"},
        {u"void_ifbs", {F(-2.9f), F(0.5f), B(false), S(u"")}, " i-2 f0.5 false s:"},
        {u"void_ifbs", {I(1), F(1), B(true), I(4)}, "[] Script Error: get string from stack(5)"},
        {u"void_ifbs", {I(1), F(1), I(1), S(u"x")}, "[] Script Error: get bool from stack(4)"},
        {u"void_ifbs",
         {I(1), S(u"1"), B(true), S(u"x")},
         "[] Script Error: get float from stack(3)"},
        {u"void_ifbs",
         {B(true), F(1), B(true), S(u"x")},
         "[] Script Error: get integer from stack(2)"},
        {u"void_ifbs", {I(1), F(1), B(true)}, "[] Script Error: get string from stack(5)"},
        {u"void_vv", {V(1, 2, 3), T(1)}, "[] Script Error: get instance up from stack(3)"},
        {u"void_vv", {I(0), V(1, 2, 3)}, "[] Script Error: get instance up from stack(2)"},
        {u"void_pi", {I(0), I(1)}, "[] Script Error: get user pointer from stack(2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        std::string result = call(c.name, c.args);
        if (c.outcome.rfind("[]", 0) == 0) {
            EXPECT_EQ(result, c.outcome);
            EXPECT_EQ(errors().size(), 1u);
            EXPECT_EQ(g_trace, "");
        } else {
            EXPECT_EQ(result, "null");
            EXPECT_EQ(g_trace, c.outcome);
        }
        EXPECT_EQ(sq_gettop(script->vm), 0);
    }
}

void ignoreFatal(int32_t) {}

// Should a report return, the reader yields its kind's empty value and the native still runs.
TEST_F(SignatureTest, ReadsWhoseReportReturnsGiveEmptyValuesAndTheNativeRuns) {
    using VM = HSQUIRRELVM;
    script->rootTable().bind(
        u"every", +[](VM vm, int32_t a, float b, bool c, const char16_t* d, Rect* e, ScriptVec3 f,
                      ScriptObject g) { seen(vm), notes(a, b, c, d, e, f, g); });
    morMessageSetFatal(ignoreFatal);
    // Seven user data blocks, which no reader but the object reader takes.
    std::vector<Pusher> wrong(7, [](HSQUIRRELVM vm) { sq_newuserdata(vm, 4); });
    EXPECT_EQ(call(u"every", wrong), "null");
    morMessageSetFatal(throwOnError);
    EXPECT_EQ(g_trace, " i0 f0 false s: p:nullptr v(0,0,0) userdata");
    const std::vector<std::u16string> expected = {
        u"[] Script Error: get instance up from stack(7)",
        u"[] Script Error: get user pointer from stack(6)",
        u"[] Script Error: get string from stack(5)",
        u"[] Script Error: get bool from stack(4)",
        u"[] Script Error: get float from stack(3)",
        u"[] Script Error: get integer from stack(2)",
    };
    EXPECT_EQ(errors(), expected);
    EXPECT_EQ(sq_gettop(script->vm), 0);
}

int32_t plainNoexcept(HSQUIRRELVM, int32_t a) noexcept {
    return a * 2;
}

struct Box {
    int32_t n;
    int32_t get() const noexcept { return n; }
};

TEST_F(SignatureTest, NoexceptNativesBindLikeTheOthers) {
    script->rootTable().bind(u"twice", &plainNoexcept);
    EXPECT_EQ(call(u"twice", {I(21)}), "int 42");

    HSQUIRRELVM vm = script->vm;
    int32_t top = sq_gettop(vm);
    ScriptObject boxClass = scriptNewClass<Box>(script->rootTable(), u"Box");
    ASSERT_FALSE(boxClass.isNull());
    boxClass.bind(u"get", &Box::get);
    ScriptObject box = newInstance(vm, boxClass);
    ASSERT_FALSE(box.isNull());
    static_cast<Box*>(box.getInstanceUp())->n = 5;
    boxClass.findSlot(u"get").push();
    box.push();
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(vm, 1, SQTrue, SQTrue)));
    EXPECT_EQ(describe(ScriptObject::fromStackTop(vm)), "int 5");
    sq_settop(vm, top);
}

// Arrays of bools in parameter tables: anything that is not a bool reads as false.
TEST_F(SignatureTest, BoolElementsReadFalseUnlessTheyAreTrue) {
    ScriptObject array = ScriptObject::newArray(script->vm);
    array.appendObject([&] {
        ScriptObject b(script->vm);
        b.setBool(true);
        return b;
    }());
    array.appendInt(1);
    array.appendObject([&] {
        ScriptObject b(script->vm);
        b.setBool(false);
        return b;
    }());
    array.appendObject(ScriptObject(script->vm));
    const std::vector<bool> expected = {true, false, false, false, false};
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(array.getBoolAt(i), expected[i]) << i;
    EXPECT_FALSE(array.getBoolAt(-1));
    ScriptObject table = ScriptObject::newTable(script->vm);
    table.setSlotBool(u"x", true);
    EXPECT_FALSE(table.getBoolAt(0));
    EXPECT_TRUE(messages().empty());
}

// A pointer where the call-init flag goes (a directory, say) does not compile.
template <typename S>
concept RunsWithPointerFlag = requires(S& s, const char16_t* dir) {
    s.run(u"p", nullptr, nullptr, dir);
};
template <typename S>
concept RunsWithBoolFlag = requires(S& s, ScriptObject& out) {
    s.run(u"p", nullptr, nullptr, true);
    s.run(u"p", nullptr, nullptr);
    s.run(out, u"p", nullptr, nullptr, true);
};
static_assert(!RunsWithPointerFlag<Script>);
static_assert(RunsWithBoolFlag<Script>);

// The result of Script::run is returned or stored into an out handle; both give what "init"
// returned, and null for a missing file.
TEST_F(SignatureTest, RunGivesTheInitResultInBothForms) {
    std::u16string dir = fixture("life") + u"/";
    struct Case {
        const char* name;
        std::function<ScriptObject(Script&)> run;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"returned",
         [&](Script& s) { return s.run((dir + u"init_only").c_str(), nullptr, nullptr, true); },
         "int 42"},
        {"out",
         [&](Script& s) {
             ScriptObject result(s.vm);
             result.setInteger(99);
             s.run(result, (dir + u"init_only").c_str(), nullptr, nullptr, true);
             return result;
         },
         "int 42"},
        {"out without init",
         [&](Script& s) {
             ScriptObject result(s.vm);
             result.setInteger(99);
             s.run(result, (dir + u"init_only").c_str(), nullptr, nullptr, false);
             return result;
         },
         "null"},
        {"out of a missing file",
         [&](Script& s) {
             ScriptObject result(s.vm);
             result.setInteger(99);
             s.run(result, (dir + u"absent").c_str(), nullptr, nullptr, true);
             return result;
         },
         "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptList local;
        Script* s = new Script(&local);
        s->rootTable().bind(
            u"record", +[](HSQUIRRELVM, const char16_t*) {});
        EXPECT_EQ(describe(c.run(*s)), c.expected);
        EXPECT_TRUE(errors().empty());
    }
}

}  // namespace
