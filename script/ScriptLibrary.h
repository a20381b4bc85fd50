// The library every script context receives: "sysError", "sysRun", "sysGetDebugTime", the math
// natives in degrees and the class "Vec3".
#pragma once

#include <cstdint>

#include "script/ScriptObject.h"

class Script;

// The native storage of a "Vec3" instance: x, y, z. Its class carries scriptTypeTag<ScriptVec3>().
struct ScriptVec3 {
    float x, y, z;

    void constructor(ScriptArgs args);
    void set(ScriptArgs args);
    float lengthSq();
    float length();
    float lengthXZSq();
    float lengthXZ();
    float lengthYSq();
    float lengthY();
    ScriptObject normalize(HSQUIRRELVM vm);
    ScriptObject rotateX(HSQUIRRELVM vm, float degrees);
    ScriptObject rotateY(HSQUIRRELVM vm, float degrees);
    ScriptObject rotateZ(HSQUIRRELVM vm, float degrees);
    float getAngleXZ();
    float getAngleY();
    float _set(const char16_t* key, float v);
    float _get(const char16_t* key);
    ScriptObject _add(HSQUIRRELVM vm, ScriptObject other);
    ScriptObject _sub(HSQUIRRELVM vm, ScriptObject other);
    ScriptObject _mul(HSQUIRRELVM vm, float f);
    ScriptObject _div(HSQUIRRELVM vm, float f);
    ScriptObject _unm(HSQUIRRELVM vm);
};
static_assert(sizeof(ScriptVec3) == 12, "Vec3 storage is three floats");

constexpr float SCRIPT_DEG_TO_RAD = 0.017453292f;
constexpr float SCRIPT_RAD_TO_DEG = 57.29578f;
constexpr float SCRIPT_TWO_PI = 6.2831855f;

// Registers the library into the context's root table.
void scriptRegisterLibrary(Script& script);

// A new "Vec3" instance of the calling context's class (null after a report).
ScriptObject scriptNewVec3(HSQUIRRELVM vm, float x, float y, float z);
// The storage of a "Vec3" value, or null (with an error-level report) for any other value.
ScriptVec3* scriptGetVec3(const ScriptObject& object);
// A ScriptVec3 result of a native: a new "Vec3" instance on the stack (null after a report).
void scriptPushResult(HSQUIRRELVM vm, const ScriptVec3& v);

// The natives, callable from native code too.
void sysError(HSQUIRRELVM vm, const char16_t* text);
ScriptObject sysRun(HSQUIRRELVM vm, const char16_t* path);
int32_t sysGetDebugTime(HSQUIRRELVM vm);
ScriptObject mathGetAbsolute(HSQUIRRELVM vm, ScriptObject value);
// Angle wraps. They give what repeated subtraction and addition of 360 give, in bounded time for
// every finite input; infinities and NaN give NaN.
float mathRoundAngle360(float degrees);
float mathRoundAngle180(float degrees);
float mathSqrt(float x);
float mathRcp(float x);
float mathSin(float degrees);
float mathCos(float degrees);
float mathTan(float degrees);
float mathAsin(float x);
float mathAcos(float x);
float mathAtan(float x);
float mathAtan2(float y, float x);
