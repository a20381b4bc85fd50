#include "script/ScriptObject.h"

#include "math/dmath.h"
#include "platform/morMessage.h"

namespace {

const char16_t kTag[] = u"";

HSQOBJECT nullObject() {
    HSQOBJECT o;
    sq_resetobject(&o);
    return o;
}

// Restores the stack top it found.
class TopGuard {
public:
    explicit TopGuard(HSQUIRRELVM vm) : vm_(vm), top_(sq_gettop(vm)) {}
    ~TopGuard() { sq_settop(vm_, top_); }
    TopGuard(const TopGuard&) = delete;
    TopGuard& operator=(const TopGuard&) = delete;

private:
    HSQUIRRELVM vm_;
    SQInteger top_;
};

int32_t numberToInt(const HSQOBJECT& o) {
    if (o._type == OT_INTEGER) return o._unVal.nInteger;
    if (o._type == OT_FLOAT) return dmath::itrunc(o._unVal.fFloat);
    return 0;
}

float numberToFloat(const HSQOBJECT& o) {
    if (o._type == OT_FLOAT) return o._unVal.fFloat;
    if (o._type == OT_INTEGER) return static_cast<float>(o._unVal.nInteger);
    return 0.0f;
}

}  // namespace

void scriptReportError(const char16_t* format) {
    morMessagePrint(MOR_LEVEL_ERROR, format, kTag);
}
void scriptReportError(const char16_t* format, int32_t index) {
    morMessagePrint(MOR_LEVEL_ERROR, format, kTag, index);
}
void scriptReportError(const char16_t* format, const char16_t* text) {
    morMessagePrint(MOR_LEVEL_ERROR, format, kTag, text ? text : u"");
}

// ---- handle life ----

ScriptObject::ScriptObject() : vm(nullptr), value(nullObject()) {}

ScriptObject::ScriptObject(HSQUIRRELVM v) : vm(v), value(nullObject()) {}

ScriptObject::ScriptObject(HSQUIRRELVM v, const HSQOBJECT& object) : vm(v), value(object) {
    if (vm && ISREFCOUNTED(value._type)) sq_addref(vm, &value);
}

ScriptObject::ScriptObject(const ScriptObject& other) : ScriptObject(other.vm, other.value) {}

ScriptObject::ScriptObject(ScriptObject&& other) noexcept : vm(other.vm), value(other.value) {
    other.value = nullObject();
}

ScriptObject::~ScriptObject() {
    release();
}

void ScriptObject::release() {
    if (vm && ISREFCOUNTED(value._type)) sq_release(vm, &value);
    value = nullObject();
}

void ScriptObject::reset() {
    release();
}

ScriptObject& ScriptObject::operator=(const ScriptObject& other) {
    HSQOBJECT incoming = other.value;
    HSQUIRRELVM incomingVm = other.vm;
    if (incomingVm && ISREFCOUNTED(incoming._type)) sq_addref(incomingVm, &incoming);
    release();
    vm = incomingVm;
    value = incoming;
    return *this;
}

ScriptObject& ScriptObject::operator=(ScriptObject&& other) noexcept {
    if (this != &other) {
        release();
        vm = other.vm;
        value = other.value;
        other.value = nullObject();
    }
    return *this;
}

ScriptObject ScriptObject::fromStackTop(HSQUIRRELVM vm) {
    HSQOBJECT o;
    if (SQ_FAILED(sq_getstackobj(vm, -1, &o))) return ScriptObject(vm);
    return ScriptObject(vm, o);
}

ScriptObject ScriptObject::fromStack(const ScriptArgs& args, int32_t index) {
    HSQOBJECT o;
    if (index < 1 || index > args.top || SQ_FAILED(sq_getstackobj(args.vm, index, &o))) {
        scriptReportError(u"[%ls] Script Error: get stack object(%d)", index);
        return ScriptObject(args.vm);
    }
    return ScriptObject(args.vm, o);
}

ScriptObject ScriptObject::rootTable(HSQUIRRELVM vm) {
    TopGuard guard(vm);
    sq_pushroottable(vm);
    return fromStackTop(vm);
}

ScriptObject ScriptObject::newTable(HSQUIRRELVM vm) {
    TopGuard guard(vm);
    sq_newtable(vm);
    return fromStackTop(vm);
}

ScriptObject ScriptObject::newArray(HSQUIRRELVM vm, int32_t size) {
    TopGuard guard(vm);
    sq_newarray(vm, size < 0 ? 0 : size);
    return fromStackTop(vm);
}

void ScriptObject::setInteger(int32_t v) {
    TopGuard guard(vm);
    sq_pushinteger(vm, v);
    *this = fromStackTop(vm);
}

void ScriptObject::setFloat(float v) {
    TopGuard guard(vm);
    sq_pushfloat(vm, v);
    *this = fromStackTop(vm);
}

void ScriptObject::setBool(bool v) {
    TopGuard guard(vm);
    sq_pushbool(vm, v ? SQTrue : SQFalse);
    *this = fromStackTop(vm);
}

void ScriptObject::setString(const char16_t* text) {
    TopGuard guard(vm);
    sq_pushstring(vm, text ? text : u"", -1);
    *this = fromStackTop(vm);
}

void ScriptObject::setUserPointer(void* p) {
    TopGuard guard(vm);
    sq_pushuserpointer(vm, p);
    *this = fromStackTop(vm);
}

int32_t ScriptObject::toInt() const {
    return numberToInt(value);
}
float ScriptObject::toFloat() const {
    return numberToFloat(value);
}

// ---- slot reads ----

bool ScriptObject::pushSlot(const char16_t* name) const {
    SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, value);
    sq_pushstring(vm, name, -1);
    if (SQ_SUCCEEDED(sq_get(vm, -2))) {
        sq_remove(vm, -2);
        return true;
    }
    sq_settop(vm, top);
    return false;
}

ScriptObject ScriptObject::getSlot(const char16_t* name) const {
    TopGuard guard(vm);
    if (!pushSlot(name)) return ScriptObject(vm);
    return fromStackTop(vm);
}

bool ScriptObject::hasSlot(const char16_t* name) const {
    TopGuard guard(vm);
    return pushSlot(name) && sq_gettype(vm, -1) != OT_NULL;
}

ScriptObject ScriptObject::findSlot(const char16_t* name) const {
    {
        TopGuard guard(vm);
        if (pushSlot(name) && sq_gettype(vm, -1) != OT_NULL) return fromStackTop(vm);
    }
    scriptReportError(u"[%ls] Script Error: can't find object(%ls)", name);
    return ScriptObject(vm);
}

int32_t ScriptObject::getSlotInt(const char16_t* name) const {
    return getSlot(name).toInt();
}

float ScriptObject::getSlotFloat(const char16_t* name) const {
    return getSlot(name).toFloat();
}

bool ScriptObject::getSlotBool(const char16_t* name) const {
    ScriptObject slot = getSlot(name);
    return slot.value._type == OT_BOOL && slot.value._unVal.nInteger == 1;
}

const char16_t* ScriptObject::getSlotString(const char16_t* name) const {
    ScriptObject slot = getSlot(name);
    if (slot.value._type != OT_STRING) return u"";
    const char16_t* s = sq_objtostring(&slot.value);
    return s ? s : u"";
}

void* ScriptObject::getSlotUserPointer(const char16_t* name) const {
    void* p = nullptr;
    bool found;
    bool isPointer = false;
    {
        TopGuard guard(vm);
        found = pushSlot(name);
        if (found && sq_gettype(vm, -1) == OT_USERPOINTER) {
            isPointer = SQ_SUCCEEDED(sq_getuserpointer(vm, -1, &p));
        }
    }
    if (!found) {
        scriptReportError(u"[%ls] Script Error: can't find slot(%ls) for user pointer", name);
        return nullptr;
    }
    if (!isPointer) {
        scriptReportError(u"[%ls] Script Error: can't get user pointer");
        return nullptr;
    }
    return p;
}

// ---- stores ----

// The key and the value are pushed above this handle's value; stores them and reports a refusal
// with the name (or the index when the name is null).
void ScriptObject::storePushed(const char16_t* name, int32_t index) const {
    bool ok = SQ_SUCCEEDED(sq_rawset(vm, -3));
    if (!ok) {
        if (name)
            scriptReportError(u"[%ls] Script Error: can't set value(%ls)", name);
        else
            scriptReportError(u"[%ls] Script Error: can't set value(%d)", index);
    }
}

void ScriptObject::store(const ScriptObject& object, const char16_t* name, int32_t index) const {
    TopGuard guard(vm);
    sq_pushobject(vm, value);
    if (name)
        sq_pushstring(vm, name, -1);
    else
        sq_pushinteger(vm, index);
    sq_pushobject(vm, object.value);
    storePushed(name, index);
}

void ScriptObject::setSlotInt(const char16_t* name, int32_t v) const {
    TopGuard guard(vm);
    sq_pushobject(vm, value);
    sq_pushstring(vm, name, -1);
    sq_pushinteger(vm, v);
    storePushed(name, 0);
}

void ScriptObject::setSlotFloat(const char16_t* name, float v) const {
    TopGuard guard(vm);
    sq_pushobject(vm, value);
    sq_pushstring(vm, name, -1);
    sq_pushfloat(vm, v);
    storePushed(name, 0);
}

void ScriptObject::setSlotBool(const char16_t* name, bool v) const {
    TopGuard guard(vm);
    sq_pushobject(vm, value);
    sq_pushstring(vm, name, -1);
    sq_pushbool(vm, v ? SQTrue : SQFalse);
    storePushed(name, 0);
}

void ScriptObject::setSlotString(const char16_t* name, const char16_t* text) const {
    TopGuard guard(vm);
    sq_pushobject(vm, value);
    sq_pushstring(vm, name, -1);
    sq_pushstring(vm, text ? text : u"", -1);
    storePushed(name, 0);
}

void ScriptObject::setSlotUserPointer(const char16_t* name, void* p) const {
    TopGuard guard(vm);
    sq_pushobject(vm, value);
    sq_pushstring(vm, name, -1);
    sq_pushuserpointer(vm, p);
    storePushed(name, 0);
}

void ScriptObject::setSlotObject(const char16_t* name, const ScriptObject& object) const {
    store(object, name, 0);
}

// ---- elements ----

int32_t ScriptObject::getSize() const {
    SQInteger size;
    {
        TopGuard guard(vm);
        sq_pushobject(vm, value);
        size = sq_getsize(vm, -1);
    }
    if (size < 0) {
        scriptReportError(u"[%ls] Script Error: can't get object size");
        return 0;
    }
    return size;
}

ScriptObject ScriptObject::getAt(int32_t index) const {
    TopGuard guard(vm);
    sq_pushobject(vm, value);
    sq_pushinteger(vm, index);
    if (SQ_FAILED(sq_get(vm, -2))) return ScriptObject(vm);
    return fromStackTop(vm);
}

ScriptObject ScriptObject::findAt(int32_t index) const {
    {
        TopGuard guard(vm);
        sq_pushobject(vm, value);
        sq_pushinteger(vm, index);
        if (SQ_SUCCEEDED(sq_get(vm, -2))) return fromStackTop(vm);
    }
    scriptReportError(u"[%ls] Script Error: can't find object(%d)", index);
    return ScriptObject(vm);
}

int32_t ScriptObject::getIntAt(int32_t index) const {
    return getAt(index).toInt();
}

float ScriptObject::getFloatAt(int32_t index) const {
    return getAt(index).toFloat();
}

bool ScriptObject::getBoolAt(int32_t index) const {
    ScriptObject element = getAt(index);
    return element.value._type == OT_BOOL && element.value._unVal.nInteger == 1;
}

const char16_t* ScriptObject::getStringAt(int32_t index) const {
    ScriptObject element = getAt(index);
    if (element.value._type != OT_STRING) return u"";
    const char16_t* s = sq_objtostring(&element.value);
    return s ? s : u"";
}

void ScriptObject::setIntAt(int32_t index, int32_t v) const {
    TopGuard guard(vm);
    sq_pushobject(vm, value);
    sq_pushinteger(vm, index);
    sq_pushinteger(vm, v);
    storePushed(nullptr, index);
}

void ScriptObject::setFloatAt(int32_t index, float v) const {
    TopGuard guard(vm);
    sq_pushobject(vm, value);
    sq_pushinteger(vm, index);
    sq_pushfloat(vm, v);
    storePushed(nullptr, index);
}

void ScriptObject::setObjectAt(int32_t index, const ScriptObject& object) const {
    store(object, nullptr, index);
}

namespace {

void appendPushed(HSQUIRRELVM vm) {
    // Stack: array, value.
    if (SQ_FAILED(sq_arrayappend(vm, -2))) {
        SQInteger size = sq_getsize(vm, -2);
        scriptReportError(u"[%ls] Script Error: can't set value(%d)", size < 0 ? 0 : size);
    }
}

}  // namespace

void ScriptObject::appendInt(int32_t v) const {
    TopGuard guard(vm);
    sq_pushobject(vm, value);
    sq_pushinteger(vm, v);
    appendPushed(vm);
}

void ScriptObject::appendFloat(float v) const {
    TopGuard guard(vm);
    sq_pushobject(vm, value);
    sq_pushfloat(vm, v);
    appendPushed(vm);
}

void ScriptObject::appendObject(const ScriptObject& object) const {
    TopGuard guard(vm);
    sq_pushobject(vm, value);
    sq_pushobject(vm, object.value);
    appendPushed(vm);
}

// ---- instances and closures ----

void* ScriptObject::getInstanceUp() const {
    return getInstanceUp(nullptr);
}

void* ScriptObject::getInstanceUp(void* typetag) const {
    void* p = nullptr;
    bool ok;
    {
        TopGuard guard(vm);
        sq_pushobject(vm, value);
        if (value._type == OT_INSTANCE) {
            ok = SQ_SUCCEEDED(sq_getinstanceup(vm, -1, &p, typetag)) && p != nullptr;
        } else {
            sq_throwerror(vm, u"the object is not a class instance");
            ok = false;
        }
    }
    if (!ok) {
        scriptReportError(u"[%ls] Script Error: can't get instance up");
        return nullptr;
    }
    return p;
}

bool ScriptObject::readClosure(SQREADFUNC reader, void* user) {
    bool ok;
    {
        TopGuard guard(vm);
        ok = SQ_SUCCEEDED(sq_readclosure(vm, reader, user));
        if (ok) *this = fromStackTop(vm);
    }
    if (!ok) {
        scriptReportError(u"[%ls] Script Error: can't read a closure");
        return false;
    }
    return true;
}

// ---- stack readers ----

SQObjectType scriptGetType(const ScriptArgs& args, int32_t index) {
    if (index < 1 || index > args.top) {
        scriptReportError(u"[%ls] Script Error: get stack type(%d)", index);
        return OT_NULL;
    }
    return sq_gettype(args.vm, index);
}

void* scriptGetInstanceUp(const ScriptArgs& args, int32_t index, void* typetag) {
    void* p = nullptr;
    if (index < 1 || index > args.top || SQ_FAILED(sq_getinstanceup(args.vm, index, &p, typetag)) ||
        !p) {
        scriptReportError(u"[%ls] Script Error: get instance up from stack(%d)", index);
        return nullptr;
    }
    return p;
}

void* scriptGetUserData(const ScriptArgs& args, int32_t index) {
    void* p = nullptr;
    if (index < 1 || index > args.top || SQ_FAILED(sq_getuserdata(args.vm, index, &p, nullptr)) ||
        !p) {
        scriptReportError(u"[%ls] Script Error: get user data from stack(%d)", index);
        return nullptr;
    }
    return p;
}
