// The base library registered by sq_open and the default delegates of every type.
#include "squirrel/sqvm.h"

namespace {

SQObjectPtr& stack_get(HSQUIRRELVM v, SQInteger idx) {
    return (idx >= 0) ? v->GetAt(idx + v->_stackbase - 1) : v->GetUp(idx);
}

SQInteger base_dummy(HSQUIRRELVM) {
    return 0;
}

SQInteger base_collectgarbage(HSQUIRRELVM v) {
    sq_pushinteger(v, sq_collectgarbage(v));
    return 1;
}

SQInteger base_getroottable(HSQUIRRELVM v) {
    v->Push(v->_roottable);
    return 1;
}

SQInteger base_getconsttable(HSQUIRRELVM v) {
    v->Push(v->_sharedstate->_consts);
    return 1;
}

SQInteger base_setroottable(HSQUIRRELVM v) {
    SQObjectPtr prev = v->_roottable;
    if (SQ_FAILED(sq_setroottable(v))) return SQ_ERROR;
    v->Push(prev);
    return 1;
}

SQInteger base_setconsttable(HSQUIRRELVM v) {
    SQObjectPtr prev = v->_sharedstate->_consts;
    if (SQ_FAILED(sq_setconsttable(v))) return SQ_ERROR;
    v->Push(prev);
    return 1;
}

SQInteger base_seterrorhandler(HSQUIRRELVM v) {
    sq_seterrorhandler(v);
    return 0;
}

SQInteger base_setdebughook(HSQUIRRELVM v) {
    sq_setdebughook(v);
    return 0;
}

SQInteger base_enabledebuginfo(HSQUIRRELVM v) {
    sq_enabledebuginfo(v, sqtype(stack_get(v, 2)) != OT_NULL ? 1 : 0);
    return 0;
}

SQInteger base_getstackinfos(HSQUIRRELVM v) {
    SQInteger level;
    SQStackInfos si;
    sq_getinteger(v, -1, &level);
    if (SQ_SUCCEEDED(sq_stackinfos(v, level, &si))) {
        const SQChar* fn = si.funcname ? si.funcname : u"unknown";
        const SQChar* src = si.source ? si.source : u"unknown";
        sq_newtable(v);
        sq_pushstring(v, u"func", -1);
        sq_pushstring(v, fn, -1);
        sq_createslot(v, -3);
        sq_pushstring(v, u"src", -1);
        sq_pushstring(v, src, -1);
        sq_createslot(v, -3);
        sq_pushstring(v, u"line", -1);
        sq_pushinteger(v, si.line);
        sq_createslot(v, -3);
        sq_pushstring(v, u"locals", -1);
        sq_newtable(v);
        SQUnsignedInteger seq = 0;
        const SQChar* name;
        while ((name = sq_getlocal(v, (SQUnsignedInteger)level, seq))) {
            sq_pushstring(v, name, -1);
            sq_push(v, -2);
            sq_createslot(v, -4);
            sq_pop(v, 1);
            seq++;
        }
        sq_createslot(v, -3);
        return 1;
    }
    return 0;
}

SQInteger base_assert(HSQUIRRELVM v) {
    if (IsFalse(stack_get(v, 2))) return sq_throwerror(v, u"assertion failed");
    return 0;
}

SQInteger base_print(HSQUIRRELVM v) {
    const SQChar* str;
    sq_tostring(v, 2);
    sq_getstring(v, -1, &str);
    if (v->_sharedstate->_printfunc) v->_sharedstate->_printfunc(v, u"%s", str);
    return 0;
}

SQInteger base_compilestring(HSQUIRRELVM v) {
    // Copied out first: the closure is pushed onto the stack that holds the string.
    SQObjectPtr src = stack_get(v, 2);
    SQObjectPtr name =
        sq_gettop(v) > 2 ? stack_get(v, 3) : MakeString(v->_sharedstate, "unnamedbuffer");
    if (SQ_FAILED(
            sq_compilebuffer(v, _stringval(src), _string(src)->_len, _stringval(name), SQFalse)))
        return SQ_ERROR;
    return 1;
}

SQInteger base_newthread(HSQUIRRELVM v) {
    SQObjectPtr func = stack_get(v, 2);
    SQInteger stksize = MIN_STACK_OVERHEAD + 2;
    if (sqtype(func) == OT_CLOSURE) {
        SQInteger s = (_funcproto(_closure(func)->_function)->_stacksize << 1) + 2;
        if (s > stksize) stksize = s;
    }
    HSQUIRRELVM newv = sq_newthread(v, stksize);
    sq_move(newv, v, -2);
    return 1;
}

SQInteger base_suspend(HSQUIRRELVM v) {
    return sq_suspendvm(v);
}

SQInteger base_array(HSQUIRRELVM v) {
    SQInteger size = tointeger(stack_get(v, 2));
    if (size < 0) return sq_throwerror(v, u"negative size");
    if (size > MAX_ARRAY_LEN) return sq_throwerror(v, u"array too large");
    SQArray* a;
    if (sq_gettop(v) > 2) {
        a = SQArray::Create(v->_sharedstate, 0);
        a->_values.assign((size_t)size, stack_get(v, 3));
    } else {
        a = SQArray::Create(v->_sharedstate, size);
    }
    v->Push(SQObjectPtr(a));
    return 1;
}

SQInteger base_type(HSQUIRRELVM v) {
    sq_pushstring(v, GetTypeName(stack_get(v, 2)), -1);
    return 1;
}

const SQRegFunction base_funcs[] = {{u"seterrorhandler", base_seterrorhandler, 2, nullptr},
                                    {u"setdebughook", base_setdebughook, 2, nullptr},
                                    {u"enabledebuginfo", base_enabledebuginfo, 2, nullptr},
                                    {u"getstackinfos", base_getstackinfos, 2, u".n"},
                                    {u"getroottable", base_getroottable, 1, nullptr},
                                    {u"setroottable", base_setroottable, 2, nullptr},
                                    {u"getconsttable", base_getconsttable, 1, nullptr},
                                    {u"setconsttable", base_setconsttable, 2, nullptr},
                                    {u"assert", base_assert, 2, nullptr},
                                    {u"print", base_print, 2, nullptr},
                                    {u"compilestring", base_compilestring, -2, u".ss"},
                                    {u"newthread", base_newthread, 2, u".c"},
                                    {u"suspend", base_suspend, -1, nullptr},
                                    {u"array", base_array, -2, u".n"},
                                    {u"type", base_type, 2, nullptr},
                                    {u"dummy", base_dummy, 0, nullptr},
                                    {u"collectgarbage", base_collectgarbage, 1, u"t"},
                                    {nullptr, nullptr, 0, nullptr}};

// ---------------------------------------------------------------------------------------
// Shared delegate functions

SQInteger default_delegate_len(HSQUIRRELVM v) {
    v->Push(SQObjectPtr(sq_getsize(v, 1)));
    return 1;
}

SQInteger default_delegate_tofloat(HSQUIRRELVM v) {
    SQObjectPtr o = stack_get(v, 1);
    switch (sqtype(o)) {
        case OT_STRING: {
            SQObjectPtr res;
            if (StrToNum(_stringval(o), res)) {
                v->Push(SQObjectPtr(tofloat(res)));
                return 1;
            }
            return sq_throwerror(v, u"cannot convert the string");
        }
        case OT_INTEGER:
        case OT_FLOAT: v->Push(SQObjectPtr(tofloat(o))); return 1;
        case OT_BOOL: v->Push(SQObjectPtr((SQFloat)(_integer(o) ? 1 : 0))); return 1;
        default: v->Push(SQObjectPtr()); return 1;
    }
}

SQInteger default_delegate_tointeger(HSQUIRRELVM v) {
    SQObjectPtr o = stack_get(v, 1);
    switch (sqtype(o)) {
        case OT_STRING: {
            SQObjectPtr res;
            if (StrToNum(_stringval(o), res)) {
                v->Push(SQObjectPtr(tointeger(res)));
                return 1;
            }
            return sq_throwerror(v, u"cannot convert the string");
        }
        case OT_INTEGER:
        case OT_FLOAT: v->Push(SQObjectPtr(tointeger(o))); return 1;
        case OT_BOOL: v->Push(SQObjectPtr((SQInteger)(_integer(o) ? 1 : 0))); return 1;
        default: v->Push(SQObjectPtr()); return 1;
    }
}

SQInteger default_delegate_tostring(HSQUIRRELVM v) {
    sq_tostring(v, 1);
    return 1;
}

SQInteger obj_delegate_weakref(HSQUIRRELVM v) {
    sq_weakref(v, 1);
    return 1;
}

SQInteger obj_clear(HSQUIRRELVM v) {
    return sq_clear(v, -1);
}

SQInteger number_delegate_tochar(HSQUIRRELVM v) {
    SQObjectPtr o = stack_get(v, 1);
    SQChar c = (SQChar)tointeger(o);
    v->Push(SQObjectPtr(SQString::Create(v->_sharedstate, &c, 1)));
    return 1;
}

// ---------------------------------------------------------------------------------------
// Tables

SQInteger table_rawdelete(HSQUIRRELVM v) {
    if (SQ_FAILED(sq_rawdeleteslot(v, 1, SQTrue))) return SQ_ERROR;
    return 1;
}

SQInteger container_rawexists(HSQUIRRELVM v) {
    if (SQ_SUCCEEDED(sq_rawget(v, -2))) {
        sq_pushbool(v, SQTrue);
        return 1;
    }
    sq_pushbool(v, SQFalse);
    return 1;
}

SQInteger table_rawset(HSQUIRRELVM v) {
    return sq_rawset(v, -3);
}

SQInteger table_rawget(HSQUIRRELVM v) {
    return SQ_SUCCEEDED(sq_rawget(v, -2)) ? 1 : SQ_ERROR;
}

// ---------------------------------------------------------------------------------------
// Arrays

SQInteger array_append(HSQUIRRELVM v) {
    return sq_arrayappend(v, -2);
}

SQInteger array_extend(HSQUIRRELVM v) {
    SQObjectPtr a = stack_get(v, 1), b = stack_get(v, 2);
    if ((int64_t)_array(a)->Size() + _array(b)->Size() > MAX_ARRAY_LEN)
        return sq_throwerror(v, u"array too large");
    std::vector<SQObjectPtr> copy = _array(b)->_values;
    for (auto& x : copy) _array(a)->_values.push_back(x);
    return 0;
}

SQInteger array_reverse(HSQUIRRELVM v) {
    return sq_arrayreverse(v, -1);
}

SQInteger array_pop(HSQUIRRELVM v) {
    return SQ_SUCCEEDED(sq_arraypop(v, 1, SQTrue)) ? 1 : SQ_ERROR;
}

SQInteger array_top(HSQUIRRELVM v) {
    SQObjectPtr o = stack_get(v, 1);
    if (_array(o)->Size() > 0) {
        v->Push(_array(o)->_values.back());
        return 1;
    }
    return sq_throwerror(v, u"top() on a empty array");
}

SQInteger array_insert(HSQUIRRELVM v) {
    SQObjectPtr o = stack_get(v, 1), idx = stack_get(v, 2), val = stack_get(v, 3);
    SQInteger i = tointeger(idx);
    auto& vals = _array(o)->_values;
    if (i < 0 || i > (SQInteger)vals.size()) return sq_throwerror(v, u"index out of range");
    vals.insert(vals.begin() + i, val);
    return 0;
}

SQInteger array_remove(HSQUIRRELVM v) {
    SQObjectPtr o = stack_get(v, 1), idx = stack_get(v, 2);
    if (!sq_isnumeric(idx)) return sq_throwerror(v, u"wrong type");
    SQObjectPtr val;
    SQInteger i = tointeger(idx);
    if (_array(o)->Get(i, val)) {
        _array(o)->_values.erase(_array(o)->_values.begin() + i);
        v->Push(val);
        return 1;
    }
    return sq_throwerror(v, u"idx out of range");
}

SQInteger array_resize(HSQUIRRELVM v) {
    SQObjectPtr o = stack_get(v, 1), nsize = stack_get(v, 2), fill;
    if (sq_isnumeric(nsize)) {
        if (sq_gettop(v) > 2) fill = stack_get(v, 3);
        SQInteger n = tointeger(nsize);
        if (n < 0) return sq_throwerror(v, u"negative size");
        if (n > MAX_ARRAY_LEN) return sq_throwerror(v, u"array too large");
        _array(o)->_values.resize((size_t)n, fill);
        return 0;
    }
    return sq_throwerror(v, u"size must be a number");
}

bool SortCompare(HSQUIRRELVM v, const SQObjectPtr& a, const SQObjectPtr& b, SQInteger func,
                 SQInteger& ret) {
    if (func < 0) return v->ObjCmp(a, b, ret);
    SQInteger top = sq_gettop(v);
    sq_push(v, func);
    sq_pushroottable(v);
    v->Push(a);
    v->Push(b);
    if (SQ_FAILED(sq_call(v, 3, SQTrue, SQFalse))) {
        if (!sq_isstring(v->_lasterror)) v->Raise_Error("compare func failed");
        sq_settop(v, top);
        return false;
    }
    bool ok = SQ_SUCCEEDED(sq_getinteger(v, -1, &ret));
    sq_settop(v, top);
    if (!ok) v->Raise_Error("the compare function must return an integer");
    return ok;
}

SQInteger array_slice(HSQUIRRELVM v) {
    SQObjectPtr o = stack_get(v, 1);
    SQInteger alen = _array(o)->Size();
    SQInteger sidx = 0, eidx = alen;
    if (sq_gettop(v) > 1 && sq_isnumeric(stack_get(v, 2))) sidx = tointeger(stack_get(v, 2));
    if (sq_gettop(v) > 2 && sq_isnumeric(stack_get(v, 3))) eidx = tointeger(stack_get(v, 3));
    if (sidx < 0) sidx = alen + sidx;
    if (eidx < 0) eidx = alen + eidx;
    if (eidx < sidx) return sq_throwerror(v, u"wrong indexes");
    if (eidx > alen || sidx < 0) return sq_throwerror(v, u"slice out of range");
    SQArray* arr = SQArray::Create(v->_sharedstate, 0);
    arr->_values.assign(_array(o)->_values.begin() + sidx, _array(o)->_values.begin() + eidx);
    v->Push(SQObjectPtr(arr));
    return 1;
}

SQInteger array_sort(HSQUIRRELVM v) {
    SQInteger func = -1;
    SQObjectPtr o = stack_get(v, 1);
    if (_array(o)->Size() > 1) {
        if (sq_gettop(v) == 2) func = 2;
        if (!SortArray(v, o, func)) return SQ_ERROR;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Strings

SQInteger string_slice(HSQUIRRELVM v) {
    SQObjectPtr o = stack_get(v, 1);
    SQInteger slen = _string(o)->_len;
    SQInteger sidx = 0, eidx = slen;
    if (sq_gettop(v) > 1 && sq_isnumeric(stack_get(v, 2))) sidx = tointeger(stack_get(v, 2));
    if (sq_gettop(v) > 2 && sq_isnumeric(stack_get(v, 3))) eidx = tointeger(stack_get(v, 3));
    if (sidx < 0) sidx = slen + sidx;
    if (eidx < 0) eidx = slen + eidx;
    if (eidx < sidx) return sq_throwerror(v, u"wrong indexes");
    if (eidx > slen || sidx < 0) return sq_throwerror(v, u"slice out of range");
    v->Push(SQObjectPtr(SQString::Create(v->_sharedstate, &_stringval(o)[sidx], eidx - sidx)));
    return 1;
}

SQInteger string_find(HSQUIRRELVM v) {
    SQInteger top = sq_gettop(v), start = 0;
    const SQChar *str, *sub;
    if (top > 1 && SQ_SUCCEEDED(sq_getstring(v, 1, &str)) &&
        SQ_SUCCEEDED(sq_getstring(v, 2, &sub))) {
        if (top > 2) sq_getinteger(v, 3, &start);
        SQInteger len = _string(stack_get(v, 1))->_len, sublen = _string(stack_get(v, 2))->_len;
        if (len > start && start >= 0) {
            for (SQInteger i = start; i + sublen <= len; i++) {
                if (memcmp(str + i, sub, sizeof(SQChar) * sublen) == 0) {
                    sq_pushinteger(v, i);
                    return 1;
                }
            }
        }
        return 0;
    }
    return sq_throwerror(v, u"invalid param");
}

SQInteger string_case(HSQUIRRELVM v, bool upper) {
    SQObjectPtr o = stack_get(v, 1);
    std::u16string s(_stringval(o), (size_t)_string(o)->_len);
    for (auto& c : s) {
        if (upper && c >= 'a' && c <= 'z') c = (SQChar)(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = (SQChar)(c - 'A' + 'a');
    }
    v->Push(SQObjectPtr(SQString::Create(v->_sharedstate, s)));
    return 1;
}
SQInteger string_tolower(HSQUIRRELVM v) {
    return string_case(v, false);
}
SQInteger string_toupper(HSQUIRRELVM v) {
    return string_case(v, true);
}

// ---------------------------------------------------------------------------------------
// Closures

SQInteger closure_call(HSQUIRRELVM v) {
    return SQ_SUCCEEDED(sq_call(v, sq_gettop(v) - 1, SQTrue, SQTrue)) ? 1 : SQ_ERROR;
}

SQInteger closure_pcall(HSQUIRRELVM v) {
    return SQ_SUCCEEDED(sq_call(v, sq_gettop(v) - 1, SQTrue, SQFalse)) ? 1 : SQ_ERROR;
}

SQInteger closure_acall_impl(HSQUIRRELVM v, SQBool raiseerror) {
    SQObjectPtr arr = stack_get(v, 2);
    std::vector<SQObjectPtr> params = _array(arr)->_values;
    v->Push(SQObjectPtr(stack_get(v, 1)));
    for (auto& p : params) v->Push(p);
    return SQ_SUCCEEDED(sq_call(v, (SQInteger)params.size(), SQTrue, raiseerror)) ? 1 : SQ_ERROR;
}
SQInteger closure_acall(HSQUIRRELVM v) {
    return closure_acall_impl(v, SQTrue);
}
SQInteger closure_pacall(HSQUIRRELVM v) {
    return closure_acall_impl(v, SQFalse);
}

SQInteger closure_bindenv(HSQUIRRELVM v) {
    if (SQ_FAILED(sq_bindenv(v, 1))) return SQ_ERROR;
    return 1;
}

SQInteger closure_getinfos(HSQUIRRELVM v) {
    SQObjectPtr o = stack_get(v, 1);
    SQSharedState* ss = v->_sharedstate;
    SQObjectPtr res(SQTable::Create(ss, 4));
    SQTable* t = _table(res);
    if (sqtype(o) == OT_CLOSURE) {
        SQFunctionProto* f = _funcproto(_closure(o)->_function);
        SQObjectPtr params(SQArray::Create(ss, 0));
        for (auto& p : f->_parameters) _array(params)->_values.push_back(p);
        if (f->_varparams) _array(params)->_values.push_back(MakeString(ss, "..."));
        t->NewSlot(MakeString(ss, "native"), MakeBool(false));
        t->NewSlot(MakeString(ss, "name"), f->_name);
        t->NewSlot(MakeString(ss, "src"), f->_sourcename);
        t->NewSlot(MakeString(ss, "parameters"), params);
        t->NewSlot(MakeString(ss, "varargs"), MakeBool(f->_varparams));
    } else {
        SQNativeClosure* nc = _nativeclosure(o);
        t->NewSlot(MakeString(ss, "native"), MakeBool(true));
        t->NewSlot(MakeString(ss, "name"), nc->_name);
        t->NewSlot(MakeString(ss, "paramscheck"), SQObjectPtr(nc->_nparamscheck));
        SQObjectPtr typecheck;
        if (!nc->_typecheck.empty()) {
            typecheck = SQObjectPtr(SQArray::Create(ss, 0));
            for (SQInteger m : nc->_typecheck) _array(typecheck)->_values.push_back(SQObjectPtr(m));
        }
        t->NewSlot(MakeString(ss, "typecheck"), typecheck);
    }
    v->Push(res);
    return 1;
}

// ---------------------------------------------------------------------------------------
// Generators and threads

SQInteger generator_getstatus(HSQUIRRELVM v) {
    SQObjectPtr o = stack_get(v, 1);
    switch (_generator(o)->_state) {
        case SQGenerator::eSuspended: sq_pushstring(v, u"suspended", -1); break;
        case SQGenerator::eRunning: sq_pushstring(v, u"running", -1); break;
        case SQGenerator::eDead: sq_pushstring(v, u"dead", -1); break;
    }
    return 1;
}

SQInteger thread_call(HSQUIRRELVM v) {
    SQObjectPtr o = stack_get(v, 1);
    if (sqtype(o) != OT_THREAD) return sq_throwerror(v, u"wrong parameter");
    SQVM* thread = _thread(o);
    if (sq_getvmstate(thread) != SQ_VMSTATE_IDLE)
        return sq_throwerror(v, u"the thread is not idle");
    if (thread->_top < 1) return sq_throwerror(v, u"the thread has no function");
    SQInteger nparams = sq_gettop(v);
    thread->Push(thread->_roottable);
    for (SQInteger i = 2; i < nparams + 1; i++) sq_move(thread, v, i);
    if (SQ_SUCCEEDED(sq_call(thread, nparams, SQTrue, SQFalse))) {
        sq_move(v, thread, -1);
        sq_pop(thread, 1);
        return 1;
    }
    v->_lasterror = thread->_lasterror;
    return SQ_ERROR;
}

SQInteger thread_wakeup(HSQUIRRELVM v) {
    SQObjectPtr o = stack_get(v, 1);
    if (sqtype(o) != OT_THREAD) return sq_throwerror(v, u"wrong parameter");
    SQVM* thread = _thread(o);
    SQInteger state = sq_getvmstate(thread);
    if (state == SQ_VMSTATE_IDLE) return sq_throwerror(v, u"cannot wakeup a idle thread");
    if (state == SQ_VMSTATE_RUNNING) return sq_throwerror(v, u"cannot wakeup a running thread");
    SQInteger wakeupret = sq_gettop(v) > 1 ? 1 : 0;
    if (wakeupret) sq_move(thread, v, 2);
    // An error the thread raises after waking up goes to the error handler there.
    if (SQ_SUCCEEDED(sq_wakeupvm(thread, wakeupret, SQTrue, SQTrue))) {
        sq_move(v, thread, -1);
        sq_pop(thread, 1);
        if (sq_getvmstate(thread) == SQ_VMSTATE_IDLE) sq_settop(thread, 1);
        return 1;
    }
    sq_settop(thread, 1);
    v->_lasterror = thread->_lasterror;
    return SQ_ERROR;
}

SQInteger thread_getstatus(HSQUIRRELVM v) {
    SQObjectPtr o = stack_get(v, 1);
    switch (sq_getvmstate(_thread(o))) {
        case SQ_VMSTATE_IDLE: sq_pushstring(v, u"idle", -1); break;
        case SQ_VMSTATE_RUNNING: sq_pushstring(v, u"running", -1); break;
        case SQ_VMSTATE_SUSPENDED: sq_pushstring(v, u"suspended", -1); break;
        default: return sq_throwerror(v, u"internal VM error");
    }
    return 1;
}

// ---------------------------------------------------------------------------------------
// Classes, instances, weak references

SQInteger class_getattributes(HSQUIRRELVM v) {
    return SQ_SUCCEEDED(sq_getattributes(v, -2)) ? 1 : SQ_ERROR;
}
SQInteger class_setattributes(HSQUIRRELVM v) {
    return SQ_SUCCEEDED(sq_setattributes(v, -3)) ? 1 : SQ_ERROR;
}
SQInteger class_instance(HSQUIRRELVM v) {
    return SQ_SUCCEEDED(sq_createinstance(v, 1)) ? 1 : SQ_ERROR;
}
SQInteger instance_getclass(HSQUIRRELVM v) {
    return SQ_SUCCEEDED(sq_getclass(v, 1)) ? 1 : SQ_ERROR;
}
SQInteger weakref_ref(HSQUIRRELVM v) {
    return SQ_SUCCEEDED(sq_getweakrefval(v, 1)) ? 1 : SQ_ERROR;
}

const SQRegFunction number_delegate[] = {{u"tointeger", default_delegate_tointeger, 1, u"n|b"},
                                         {u"tofloat", default_delegate_tofloat, 1, u"n|b"},
                                         {u"tostring", default_delegate_tostring, 1, u"."},
                                         {u"tochar", number_delegate_tochar, 1, u"n|b"},
                                         {u"weakref", obj_delegate_weakref, 1, nullptr},
                                         {nullptr, nullptr, 0, nullptr}};

const SQRegFunction string_delegate[] = {{u"len", default_delegate_len, 1, u"s"},
                                         {u"tointeger", default_delegate_tointeger, 1, u"s"},
                                         {u"tofloat", default_delegate_tofloat, 1, u"s"},
                                         {u"tostring", default_delegate_tostring, 1, u"."},
                                         {u"slice", string_slice, -1, u" s n  n"},
                                         {u"find", string_find, -2, u"s s n "},
                                         {u"tolower", string_tolower, 1, u"s"},
                                         {u"toupper", string_toupper, 1, u"s"},
                                         {u"weakref", obj_delegate_weakref, 1, nullptr},
                                         {nullptr, nullptr, 0, nullptr}};

const SQRegFunction table_delegate[] = {{u"len", default_delegate_len, 1, u"t"},
                                        {u"rawget", table_rawget, 2, u"t"},
                                        {u"rawset", table_rawset, 3, u"t"},
                                        {u"rawdelete", table_rawdelete, 2, u"t"},
                                        {u"rawin", container_rawexists, 2, u"t"},
                                        {u"weakref", obj_delegate_weakref, 1, nullptr},
                                        {u"tostring", default_delegate_tostring, 1, u"."},
                                        {u"clear", obj_clear, 1, u"."},
                                        {nullptr, nullptr, 0, nullptr}};

const SQRegFunction array_delegate[] = {{u"len", default_delegate_len, 1, u"a"},
                                        {u"append", array_append, 2, u"a"},
                                        {u"extend", array_extend, 2, u"aa"},
                                        {u"push", array_append, 2, u"a"},
                                        {u"pop", array_pop, 1, u"a"},
                                        {u"top", array_top, 1, u"a"},
                                        {u"insert", array_insert, 3, u"an"},
                                        {u"remove", array_remove, 2, u"an"},
                                        {u"resize", array_resize, -2, u"an"},
                                        {u"reverse", array_reverse, 1, u"a"},
                                        {u"sort", array_sort, -1, u"ac"},
                                        {u"slice", array_slice, -1, u"ann"},
                                        {u"weakref", obj_delegate_weakref, 1, nullptr},
                                        {u"tostring", default_delegate_tostring, 1, u"."},
                                        {u"clear", obj_clear, 1, u"."},
                                        {nullptr, nullptr, 0, nullptr}};

const SQRegFunction generator_delegate[] = {{u"getstatus", generator_getstatus, 1, u"g"},
                                            {u"weakref", obj_delegate_weakref, 1, nullptr},
                                            {u"tostring", default_delegate_tostring, 1, u"."},
                                            {nullptr, nullptr, 0, nullptr}};

const SQRegFunction closure_delegate[] = {{u"call", closure_call, -1, u"c"},
                                          {u"pcall", closure_pcall, -1, u"c"},
                                          {u"acall", closure_acall, 2, u"ca"},
                                          {u"pacall", closure_pacall, 2, u"ca"},
                                          {u"weakref", obj_delegate_weakref, 1, nullptr},
                                          {u"tostring", default_delegate_tostring, 1, u"."},
                                          {u"bindenv", closure_bindenv, 2, u"c x|y|t"},
                                          {u"getinfos", closure_getinfos, 1, u"c"},
                                          {nullptr, nullptr, 0, nullptr}};

const SQRegFunction thread_delegate[] = {{u"call", thread_call, -1, u"v"},
                                         {u"wakeup", thread_wakeup, -1, u"v"},
                                         {u"getstatus", thread_getstatus, 1, u"v"},
                                         {u"weakref", obj_delegate_weakref, 1, nullptr},
                                         {u"tostring", default_delegate_tostring, 1, u"."},
                                         {nullptr, nullptr, 0, nullptr}};

const SQRegFunction class_delegate[] = {{u"getattributes", class_getattributes, 2, u"y."},
                                        {u"setattributes", class_setattributes, 3, u"y.."},
                                        {u"rawin", container_rawexists, 2, u"y"},
                                        {u"weakref", obj_delegate_weakref, 1, nullptr},
                                        {u"tostring", default_delegate_tostring, 1, u"."},
                                        {u"instance", class_instance, 1, u"y"},
                                        {nullptr, nullptr, 0, nullptr}};

const SQRegFunction instance_delegate[] = {{u"getclass", instance_getclass, 1, u"x"},
                                           {u"rawin", container_rawexists, 2, u"x"},
                                           {u"weakref", obj_delegate_weakref, 1, nullptr},
                                           {u"tostring", default_delegate_tostring, 1, u"."},
                                           {nullptr, nullptr, 0, nullptr}};

const SQRegFunction weakref_delegate[] = {{u"ref", weakref_ref, 1, u"r"},
                                          {u"weakref", obj_delegate_weakref, 1, nullptr},
                                          {u"tostring", default_delegate_tostring, 1, u"."},
                                          {nullptr, nullptr, 0, nullptr}};

SQObjectPtr CreateDefaultDelegate(SQSharedState* ss, const SQRegFunction* funcs) {
    SQObjectPtr t(SQTable::Create(ss, 0));
    for (const SQRegFunction* f = funcs; f->name; f++) {
        SQObjectPtr nc(SQNativeClosure::Create(ss, f->f));
        _nativeclosure(nc)->_nparamscheck = f->nparamscheck;
        _nativeclosure(nc)->_name = SQObjectPtr(SQString::Create(ss, f->name));
        if (f->typemask) CompileTypemask(_nativeclosure(nc)->_typecheck, f->typemask);
        _table(t)->NewSlot(SQObjectPtr(SQString::Create(ss, f->name)), nc);
    }
    return t;
}

}  // namespace

bool SortArray(SQVM* v, SQObjectPtr arr, SQInteger func) {
    SQArray* a = _array(arr);
    std::vector<std::pair<SQInteger, SQInteger>> work;
    work.push_back({0, a->Size() - 1});
    auto modified = [&]() {
        v->Raise_Error("the array was modified during the sort");
        return false;
    };
    while (!work.empty()) {
        SQInteger l = work.back().first, r = work.back().second;
        work.pop_back();
        if (l >= r) continue;
        if (r >= a->Size()) return modified();
        SQObjectPtr pivot = a->_values[l];
        SQInteger i = l, j = r + 1;
        for (;;) {
            SQInteger ret = 0;
            do {
                ++i;
                if (i > r) break;
                if (i >= a->Size()) return modified();
                SQObjectPtr x = a->_values[i];
                if (!SortCompare(v, x, pivot, func, ret)) return false;
            } while (ret <= 0);
            do {
                --j;
                if (j < l) {
                    v->Raise_Error("Invalid qsort, probably compare function defect");
                    return false;
                }
                if (j >= a->Size()) return modified();
                SQObjectPtr x = a->_values[j];
                if (!SortCompare(v, x, pivot, func, ret)) return false;
            } while (ret > 0);
            if (i >= j) break;
            if (i >= a->Size() || j >= a->Size()) return modified();
            std::swap(a->_values[i], a->_values[j]);
        }
        if (j >= a->Size() || l >= a->Size()) return modified();
        std::swap(a->_values[l], a->_values[j]);
        work.push_back({j + 1, r});
        work.push_back({l, j - 1});
    }
    return true;
}

void sq_init_default_delegates(SQSharedState* ss) {
    ss->_table_default_delegate = CreateDefaultDelegate(ss, table_delegate);
    ss->_array_default_delegate = CreateDefaultDelegate(ss, array_delegate);
    ss->_string_default_delegate = CreateDefaultDelegate(ss, string_delegate);
    ss->_number_default_delegate = CreateDefaultDelegate(ss, number_delegate);
    ss->_generator_default_delegate = CreateDefaultDelegate(ss, generator_delegate);
    ss->_closure_default_delegate = CreateDefaultDelegate(ss, closure_delegate);
    ss->_thread_default_delegate = CreateDefaultDelegate(ss, thread_delegate);
    ss->_class_default_delegate = CreateDefaultDelegate(ss, class_delegate);
    ss->_instance_default_delegate = CreateDefaultDelegate(ss, instance_delegate);
    ss->_weakref_default_delegate = CreateDefaultDelegate(ss, weakref_delegate);
}

void sq_base_register(HSQUIRRELVM v) {
    sq_pushroottable(v);
    for (const SQRegFunction* f = base_funcs; f->name; f++) {
        sq_pushstring(v, f->name, -1);
        sq_newclosure(v, f->f, 0);
        sq_setnativeclosurename(v, -1, f->name);
        sq_setparamscheck(v, f->nparamscheck, f->typemask);
        sq_createslot(v, -3);
    }
    sq_pushstring(v, u"_version_", -1);
    sq_pushstring(v, u"Squirrel 2.2.2 stable", -1);
    sq_createslot(v, -3);
    sq_pushstring(v, u"_charsize_", -1);
    sq_pushinteger(v, (SQInteger)sizeof(SQChar));
    sq_createslot(v, -3);
    sq_pushstring(v, u"_intsize_", -1);
    sq_pushinteger(v, (SQInteger)sizeof(SQInteger));
    sq_createslot(v, -3);
    sq_pop(v, 1);
}
