#include "script/ScriptLibrary.h"

#include "script/ScriptBind.h"

#include <cmath>
#include <limits>

#include "math/dmath.h"
#include "platform/morMessage.h"
#include "platform/morPath.h"
#include "script/Script.h"

namespace {

constexpr uint32_t kPathCapacity = 128;

// Puts a ScriptEnv in place as the VM's foreign pointer and restores the previous one on every
// path out, an exception unwinding through included.
class ForeignPointerSwap {
public:
    ForeignPointerSwap(HSQUIRRELVM vm, ScriptEnv* replacement)
        : vm_(vm), previous_(sq_getforeignptr(vm)) {
        sq_setforeignptr(vm, replacement);
    }
    ~ForeignPointerSwap() { sq_setforeignptr(vm_, previous_); }
    ForeignPointerSwap(const ForeignPointerSwap&) = delete;
    ForeignPointerSwap& operator=(const ForeignPointerSwap&) = delete;

private:
    HSQUIRRELVM vm_;
    SQUserPointer previous_;
};

float wrapTwoPi(float a) {
    if (a > SCRIPT_TWO_PI)
        while (a > SCRIPT_TWO_PI) a -= SCRIPT_TWO_PI;
    while (a < 0.0f) a += SCRIPT_TWO_PI;
    return a;
}

}  // namespace

// ---- root natives ----

void sysError(HSQUIRRELVM, const char16_t* text) {
    morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] [%ls] %ls", "`anonymous-namespace'::sysError",
                    u"", text ? text : u"");
}

ScriptObject sysRun(HSQUIRRELVM vm, const char16_t* path) {
    ScriptEnv* current = Script::envOf(vm);
    ScriptEnv copy = *current;
    Script* script = copy.script;
    char16_t absolute[kPathCapacity];
    if (morPathGetAbsolute(current->dir ? current->dir : u"", absolute, kPathCapacity,
                           path ? path : u"") >= kPathCapacity) {
        // Cut, the path would name another file.
        morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] \"%ls\"を開けません。", "File::create",
                        absolute);
        return ScriptObject(vm);
    }
    ScriptObject closure(vm);
    const char16_t* dir = script->loadCompiled(absolute, closure);
    if (!dir) return ScriptObject(vm);
    copy.dir = dir;
    // Nested runs restore the caller's record (which may itself be a copy), so natives of the
    // calling script see its own directory again afterwards.
    ForeignPointerSwap swap(vm, &copy);
    return script->prepare(closure.value).execute();
}

int32_t sysGetDebugTime(HSQUIRRELVM) {
    return 0;
}

ScriptObject mathGetAbsolute(HSQUIRRELVM vm, ScriptObject value) {
    ScriptObject result(vm);
    if (value.type() == OT_FLOAT) {
        result.setFloat(std::fabs(value.value._unVal.fFloat));
    } else {
        int32_t n = value.toInt();
        // -2147483648 has no positive counterpart: it saturates.
        result.setInteger(n == std::numeric_limits<int32_t>::min()
                              ? std::numeric_limits<int32_t>::max()
                              : (n < 0 ? -n : n));
    }
    return result;
}

// Repeated subtraction (or addition) of 360 is exact while |a| < 2^27 (360 is a multiple of the
// spacing of such floats), so it equals the exact remainder that fmodf gives; that form ends for
// every finite input and keeps the rounding of the last addition.
float mathRoundAngle360(float a) {
    if (!std::isfinite(a)) return std::numeric_limits<float>::quiet_NaN();
    if (a > 360.0f) {
        float r = dmath::fmodf(a, 360.0f);
        return r == 0.0f ? 360.0f : r;
    }
    if (a < 0.0f) {
        float r = dmath::fmodf(a, 360.0f);  // in (-360, 0]
        return r < 0.0f ? r + 360.0f : 0.0f;
    }
    return a;
}

float mathRoundAngle180(float a) {
    if (!std::isfinite(a)) return std::numeric_limits<float>::quiet_NaN();
    if (a > 180.0f) {
        float r = dmath::fmodf(a, 360.0f);  // in [0, 360)
        return r > 180.0f ? r - 360.0f : r;
    }
    if (a < -180.0f) {
        float r = dmath::fmodf(a, 360.0f);  // in (-360, 0]
        if (r < -180.0f) return r + 360.0f;
        return r == 0.0f ? 0.0f : r;
    }
    return a;
}

float mathSqrt(float x) {
    return dmath::sqrtf(x);
}
float mathRcp(float x) {
    return 1.0f / x;
}
float mathSin(float degrees) {
    return dmath::sinf(degrees * SCRIPT_DEG_TO_RAD);
}
float mathCos(float degrees) {
    return dmath::cosf(degrees * SCRIPT_DEG_TO_RAD);
}
float mathTan(float degrees) {
    return dmath::tanf(degrees * SCRIPT_DEG_TO_RAD);
}
float mathAsin(float x) {
    return dmath::asinf(x) * SCRIPT_RAD_TO_DEG;
}
float mathAcos(float x) {
    return dmath::acosf(x) * SCRIPT_RAD_TO_DEG;
}
float mathAtan(float x) {
    return dmath::atanf(x) * SCRIPT_RAD_TO_DEG;
}
float mathAtan2(float y, float x) {
    return dmath::atan2f(y, x) * SCRIPT_RAD_TO_DEG;
}

// ---- Vec3 ----

ScriptObject scriptNewVec3(HSQUIRRELVM vm, float x, float y, float z) {
    Script* script = Script::fromVm(vm);
    if (!script || script->vec3Class.isNull()) {
        scriptReportError(u"[%ls] Script Error: can't find object(%ls)", u"Vec3");
        return ScriptObject(vm);
    }
    // Not through Script::prepare: results are made during resumed steps too.
    ScriptCall call{vm, 3, sq_gettop(vm), &script->suspendedTop};
    sq_pushobject(vm, script->vec3Class.value);
    sq_pushroottable(vm);
    sq_pushfloat(vm, x);
    sq_pushfloat(vm, y);
    sq_pushfloat(vm, z);
    return call.execute();
}

void scriptPushResult(HSQUIRRELVM vm, const ScriptVec3& v) {
    ScriptObject made = scriptNewVec3(vm, v.x, v.y, v.z);
    sq_pushobject(vm, made.value);
}

ScriptVec3* scriptGetVec3(const ScriptObject& object) {
    return static_cast<ScriptVec3*>(object.getInstanceUp(scriptTypeTag<ScriptVec3>()));
}

void ScriptVec3::constructor(ScriptArgs args) {
    if (args.top != 3 && args.top != 5) x = y = z = 0.0f;
    set(args);
}

void ScriptVec3::set(ScriptArgs args) {
    if (args.top == 3) {
        if (scriptGetType(args, 2) == OT_INSTANCE) {
            auto* other =
                static_cast<ScriptVec3*>(scriptGetInstanceUp(args, 2, scriptTypeTag<ScriptVec3>()));
            if (other) *this = *other;
        } else {
            float f = scriptGetArg<float>(args, 2);
            x = y = z = f;
        }
    } else if (args.top == 5) {
        float nx = scriptGetArg<float>(args, 2);
        float ny = scriptGetArg<float>(args, 3);
        float nz = scriptGetArg<float>(args, 4);
        x = nx;
        y = ny;
        z = nz;
    }
}

float ScriptVec3::lengthSq() {
    return x * x + y * y + z * z;
}
float ScriptVec3::length() {
    return dmath::sqrtf(x * x + y * y + z * z);
}
float ScriptVec3::lengthXZSq() {
    return x * x + z * z;
}
float ScriptVec3::lengthXZ() {
    return dmath::sqrtf(x * x + z * z);
}
float ScriptVec3::lengthYSq() {
    return y * y;
}
float ScriptVec3::lengthY() {
    return std::fabs(y);
}

ScriptObject ScriptVec3::normalize(HSQUIRRELVM vm) {
    float r = 1.0f / dmath::sqrtf(x * x + y * y + z * z);
    return scriptNewVec3(vm, x * r, y * r, z * r);
}

ScriptObject ScriptVec3::rotateX(HSQUIRRELVM vm, float degrees) {
    float a = degrees * SCRIPT_DEG_TO_RAD;
    float c = dmath::cosf(a), s = dmath::sinf(a);
    return scriptNewVec3(vm, x, y * c - z * s, y * s + z * c);
}

ScriptObject ScriptVec3::rotateY(HSQUIRRELVM vm, float degrees) {
    float a = degrees * SCRIPT_DEG_TO_RAD;
    float c = dmath::cosf(a), s = dmath::sinf(a);
    return scriptNewVec3(vm, x * c + z * s, y, -x * s + z * c);
}

ScriptObject ScriptVec3::rotateZ(HSQUIRRELVM vm, float degrees) {
    float a = degrees * SCRIPT_DEG_TO_RAD;
    float c = dmath::cosf(a), s = dmath::sinf(a);
    return scriptNewVec3(vm, x * c - y * s, x * s + y * c, z);
}

float ScriptVec3::getAngleXZ() {
    return wrapTwoPi(dmath::atan2f(x, z)) * SCRIPT_RAD_TO_DEG;
}

float ScriptVec3::getAngleY() {
    return wrapTwoPi(dmath::atan2f(-y, dmath::sqrtf(x * x + z * z))) * SCRIPT_RAD_TO_DEG;
}

namespace {

float* component(ScriptVec3& v, const char16_t* key) {
    if (!key || !key[0] || key[1]) return nullptr;
    switch (key[0]) {
        case u'x': return &v.x;
        case u'y': return &v.y;
        case u'z': return &v.z;
        default: return nullptr;
    }
}

}  // namespace

float ScriptVec3::_set(const char16_t* key, float v) {
    if (float* c = component(*this, key)) *c = v;
    return v;
}

float ScriptVec3::_get(const char16_t* key) {
    float* c = component(*this, key);
    return c ? *c : 0.0f;
}

ScriptObject ScriptVec3::_add(HSQUIRRELVM vm, ScriptObject other) {
    ScriptVec3* o = scriptGetVec3(other);
    if (!o) return ScriptObject(vm);
    return scriptNewVec3(vm, x + o->x, y + o->y, z + o->z);
}

ScriptObject ScriptVec3::_sub(HSQUIRRELVM vm, ScriptObject other) {
    ScriptVec3* o = scriptGetVec3(other);
    if (!o) return ScriptObject(vm);
    return scriptNewVec3(vm, x - o->x, y - o->y, z - o->z);
}

ScriptObject ScriptVec3::_mul(HSQUIRRELVM vm, float f) {
    return scriptNewVec3(vm, x * f, y * f, z * f);
}

ScriptObject ScriptVec3::_div(HSQUIRRELVM vm, float f) {
    float r = 1.0f / f;
    return scriptNewVec3(vm, x * r, y * r, z * r);
}

ScriptObject ScriptVec3::_unm(HSQUIRRELVM vm) {
    return scriptNewVec3(vm, -x, -y, -z);
}

// ---- registration ----

void scriptRegisterLibrary(Script& script) {
    ScriptObject root = script.rootTable();
    root.bind(u"sysError", &sysError)
        .bind(u"sysRun", &sysRun)
        .bind(u"sysGetDebugTime", &sysGetDebugTime)
        .bind(u"mathGetAbsolute", &mathGetAbsolute)
        .bind(u"mathRoundAngle360", &mathRoundAngle360)
        .bind(u"mathRoundAngle180", &mathRoundAngle180)
        .bind(u"mathSqrt", &mathSqrt)
        .bind(u"mathRcp", &mathRcp)
        .bind(u"mathSin", &mathSin)
        .bind(u"mathCos", &mathCos)
        .bind(u"mathTan", &mathTan)
        .bind(u"mathAsin", &mathAsin)
        .bind(u"mathAcos", &mathAcos)
        .bind(u"mathAtan", &mathAtan)
        .bind(u"mathAtan2", &mathAtan2);

    ScriptObject vec3 = scriptNewClass<ScriptVec3>(root, u"Vec3");
    if (vec3.isNull()) return;

    vec3.bind(u"constructor", &ScriptVec3::constructor)
        .bind(u"set", &ScriptVec3::set)
        .bind(u"lengthSq", &ScriptVec3::lengthSq)
        .bind(u"length", &ScriptVec3::length)
        .bind(u"lengthXZSq", &ScriptVec3::lengthXZSq)
        .bind(u"lengthXZ", &ScriptVec3::lengthXZ)
        .bind(u"lengthYSq", &ScriptVec3::lengthYSq)
        .bind(u"lengthY", &ScriptVec3::lengthY)
        .bind(u"normalize", &ScriptVec3::normalize)
        .bind(u"rotateX", &ScriptVec3::rotateX)
        .bind(u"rotateY", &ScriptVec3::rotateY)
        .bind(u"rotateZ", &ScriptVec3::rotateZ)
        .bind(u"getAngleXZ", &ScriptVec3::getAngleXZ)
        .bind(u"getAngleY", &ScriptVec3::getAngleY)
        .bind(u"_set", &ScriptVec3::_set)
        .bind(u"_get", &ScriptVec3::_get)
        .bind(u"_add", &ScriptVec3::_add)
        .bind(u"_sub", &ScriptVec3::_sub)
        .bind(u"_mul", &ScriptVec3::_mul)
        .bind(u"_div", &ScriptVec3::_div)
        .bind(u"_unm", &ScriptVec3::_unm);
}
