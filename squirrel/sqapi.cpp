// The embedding API.
#include <cstdlib>

#include "squirrel/sqcompiler.h"
#include "squirrel/sqvm.h"

namespace {

SQObjectPtr& stack_get(HSQUIRRELVM v, SQInteger idx) {
    return (idx >= 0) ? v->GetAt(idx + v->_stackbase - 1) : v->GetUp(idx);
}

SQRESULT invalid_type(HSQUIRRELVM v, SQObjectType t) {
    v->Raise_Error("unexpected type %s", IdType2Name(t));
    return SQ_ERROR;
}

SQTable* DefaultDelegate(SQSharedState* ss, SQObjectType t) {
    switch (t) {
        case OT_TABLE: return _table(ss->_table_default_delegate);
        case OT_ARRAY: return _table(ss->_array_default_delegate);
        case OT_STRING: return _table(ss->_string_default_delegate);
        case OT_INTEGER:
        case OT_FLOAT:
        case OT_BOOL: return _table(ss->_number_default_delegate);
        case OT_GENERATOR: return _table(ss->_generator_default_delegate);
        case OT_CLOSURE:
        case OT_NATIVECLOSURE: return _table(ss->_closure_default_delegate);
        case OT_THREAD: return _table(ss->_thread_default_delegate);
        case OT_CLASS: return _table(ss->_class_default_delegate);
        case OT_INSTANCE: return _table(ss->_instance_default_delegate);
        case OT_WEAKREF: return _table(ss->_weakref_default_delegate);
        default: return nullptr;
    }
}

struct CallbackReader : SQStreamReader {
    SQREADFUNC f;
    SQUserPointer up;
    bool Read(void* dst, SQInteger n) override { return n == 0 || f(up, dst, n) == n; }
};

}  // namespace

HSQUIRRELVM sq_open(SQInteger initialstacksize) {
    SQSharedState* ss = new SQSharedState();
    ss->Init();
    SQVM* v = new SQVM(ss);
    ss->_root_vm = SQObjectPtr(v);
    v->Init(nullptr, initialstacksize);
    return v;
}

HSQUIRRELVM sq_newthread(HSQUIRRELVM friendvm, SQInteger initialstacksize) {
    SQVM* v = new SQVM(friendvm->_sharedstate);
    SQObjectPtr hold(v);
    v->Init(friendvm, initialstacksize);
    friendvm->Push(hold);
    return v;
}

SQInteger sq_getvmstate(HSQUIRRELVM v) {
    if (v->_suspended) return SQ_VMSTATE_SUSPENDED;
    return v->_callsstack.empty() ? SQ_VMSTATE_IDLE : SQ_VMSTATE_RUNNING;
}

void sq_seterrorhandler(HSQUIRRELVM v) {
    SQObject o = stack_get(v, -1);
    if (sq_isclosure(o) || sq_isnativeclosure(o) || sq_isnull(o)) {
        v->_errorhandler = o;
        v->Pop();
    }
}

void sq_setdebughook(HSQUIRRELVM v) {
    SQObject o = stack_get(v, -1);
    if (sq_isclosure(o) || sq_isnativeclosure(o) || sq_isnull(o)) {
        v->_debughook = o;
        v->Pop();
    }
}

void sq_close(HSQUIRRELVM v) {
    SQSharedState* ss = v->_sharedstate;
    ss->Shutdown();
    delete ss;
}

void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p) {
    v->_foreignptr = p;
}
SQUserPointer sq_getforeignptr(HSQUIRRELVM v) {
    return v->_foreignptr;
}
void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION f) {
    v->_sharedstate->_printfunc = f;
}
SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v) {
    return v->_sharedstate->_printfunc;
}
void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f) {
    v->_sharedstate->_compilererrorhandler = f;
}
void sq_enabledebuginfo(HSQUIRRELVM v, SQBool enable) {
    v->_sharedstate->_debuginfo = enable != 0;
}
void sq_notifyallexceptions(HSQUIRRELVM v, SQBool enable) {
    v->_sharedstate->_notifyallexceptions = enable != 0;
}

namespace {
// Sources longer than this (in UTF-16 units) are refused before they are compiled.
const size_t kMaxSourceLength = (size_t)1 << 26;

SQRESULT CompileAndPush(HSQUIRRELVM v, const std::u16string& src, const SQChar* sourcename,
                        SQBool raiseerror) {
    SQObjectPtr proto;
    if (!CompileSource(v, src, sourcename, raiseerror != 0, v->_sharedstate->_debuginfo, proto))
        return SQ_ERROR;
    v->Push(SQObjectPtr(SQClosure::Create(v->_sharedstate, _funcproto(proto))));
    return SQ_OK;
}
}  // namespace

SQRESULT sq_compile(HSQUIRRELVM v, SQLEXREADFUNC read, SQUserPointer p, const SQChar* sourcename,
                    SQBool raiseerror) {
    std::u16string src;
    for (;;) {
        SQInteger c = read(p);
        if (c <= 0) break;
        if (src.size() >= kMaxSourceLength) return sq_throwerror(v, u"the source is too long");
        src.push_back((SQChar)c);
    }
    return CompileAndPush(v, src, sourcename, raiseerror);
}

SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar* s, SQInteger size, const SQChar* sourcename,
                          SQBool raiseerror) {
    if (!s) return sq_throwerror(v, u"no source");
    size_t n = size < 0 ? scstrlen(s) : (size_t)size;
    if (n > kMaxSourceLength) return sq_throwerror(v, u"the source is too long");
    // A NUL ends the text, as it ends a stream read through sq_compile.
    size_t len = 0;
    while (len < n && s[len] != 0) len++;
    return CompileAndPush(v, std::u16string(s, len), sourcename, raiseerror);
}

SQRESULT sq_suspendvm(HSQUIRRELVM v) {
    return v->Suspend();
}

SQRESULT sq_wakeupvm(HSQUIRRELVM v, SQBool wakeupret, SQBool retval, SQBool raiseerror) {
    if (!v->_suspended) return sq_throwerror(v, u"cannot resume a vm that is not running any code");
    SQObjectPtr ret;
    if (wakeupret) {
        if (v->_suspended_target != -1)
            v->GetAt(v->_stackbase + v->_suspended_target) = v->GetUp(-1);
        v->Pop();
    } else if (v->_suspended_target != -1) {
        v->GetAt(v->_stackbase + v->_suspended_target).Null();
    }
    if (!v->Execute(SQObjectPtr(), 0, v->_top, ret, raiseerror != 0, SQVM::ET_RESUME_VM))
        return SQ_ERROR;
    if (sq_getvmstate(v) == SQ_VMSTATE_IDLE) {
        while (v->_top > 1) v->_stack[--v->_top].Null();
    }
    if (retval) v->Push(ret);
    return SQ_OK;
}

// ---------------------------------------------------------------------------------------
// Stack

void sq_push(HSQUIRRELVM v, SQInteger idx) {
    v->Push(stack_get(v, idx));
}
void sq_pop(HSQUIRRELVM v, SQInteger n) {
    v->Pop(n);
}
void sq_poptop(HSQUIRRELVM v) {
    v->Pop();
}
void sq_remove(HSQUIRRELVM v, SQInteger idx) {
    v->Remove(idx);
}
SQInteger sq_gettop(HSQUIRRELVM v) {
    return v->_top - v->_stackbase;
}

void sq_settop(HSQUIRRELVM v, SQInteger newtop) {
    SQInteger top = sq_gettop(v);
    if (newtop < 0) newtop = 0;
    if (top > newtop)
        v->Pop(top - newtop);
    else
        while (top++ < newtop) v->Push(SQObjectPtr());
}

void sq_reservestack(HSQUIRRELVM v, SQInteger nsize) {
    v->GrowStack(v->_top + nsize);
}

SQInteger sq_cmp(HSQUIRRELVM v) {
    SQInteger res = 0;
    v->ObjCmp(stack_get(v, -1), stack_get(v, -2), res);
    return res;
}

void sq_move(HSQUIRRELVM dest, HSQUIRRELVM src, SQInteger idx) {
    dest->Push(stack_get(src, idx));
}

// ---------------------------------------------------------------------------------------
// Creation

SQUserPointer sq_newuserdata(HSQUIRRELVM v, SQUnsignedInteger size) {
    SQUserData* ud = SQUserData::Create(v->_sharedstate, (SQInteger)size);
    v->Push(SQObjectPtr(ud));
    return ud->_val;
}

void sq_newtable(HSQUIRRELVM v) {
    v->Push(SQObjectPtr(SQTable::Create(v->_sharedstate, 0)));
}

void sq_newarray(HSQUIRRELVM v, SQInteger size) {
    v->Push(SQObjectPtr(SQArray::Create(v->_sharedstate, size > 0 ? size : 0)));
}

void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars) {
    SQObjectPtr nc(SQNativeClosure::Create(v->_sharedstate, func));
    _nativeclosure(nc)->_nparamscheck = 0;
    for (SQUnsignedInteger i = 0; i < nfreevars; i++) {
        _nativeclosure(nc)->_outervalues.push_back(v->Top());
        v->Pop();
    }
    v->Push(nc);
}

bool CompileTypemask(std::vector<SQInteger>& res, const SQChar* typemask) {
    SQInteger i = 0, mask = 0;
    while (typemask[i] != 0) {
        switch (typemask[i]) {
            case 'o': mask |= _RT_NULL; break;
            case 'i': mask |= _RT_INTEGER; break;
            case 'f': mask |= _RT_FLOAT; break;
            case 'n': mask |= (_RT_FLOAT | _RT_INTEGER); break;
            case 's': mask |= _RT_STRING; break;
            case 't': mask |= _RT_TABLE; break;
            case 'a': mask |= _RT_ARRAY; break;
            case 'u': mask |= _RT_USERDATA; break;
            case 'c': mask |= (_RT_CLOSURE | _RT_NATIVECLOSURE); break;
            case 'b': mask |= _RT_BOOL; break;
            case 'g': mask |= _RT_GENERATOR; break;
            case 'p': mask |= _RT_USERPOINTER; break;
            case 'v': mask |= _RT_THREAD; break;
            case 'x': mask |= _RT_INSTANCE; break;
            case 'y': mask |= _RT_CLASS; break;
            case 'r': mask |= _RT_WEAKREF; break;
            case '.':
                mask = -1;
                res.push_back(mask);
                i++;
                mask = 0;
                continue;
            case ' ': i++; continue;
            default: return false;
        }
        i++;
        if (typemask[i] == '|') {
            i++;
            if (typemask[i] == 0) return false;
            continue;
        }
        res.push_back(mask);
        mask = 0;
    }
    return true;
}

SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar* typemask) {
    SQObject o = stack_get(v, -1);
    if (!sq_isnativeclosure(o)) return sq_throwerror(v, u"native closure expected");
    SQNativeClosure* nc = _nativeclosure(o);
    nc->_nparamscheck = nparamscheck;
    nc->_typecheck.clear();
    if (typemask) {
        std::vector<SQInteger> res;
        if (!CompileTypemask(res, typemask)) return sq_throwerror(v, u"invalid typemask");
        nc->_typecheck = res;
    }
    if (nparamscheck == SQ_MATCHTYPEMASKSTRING)
        nc->_nparamscheck = (SQInteger)nc->_typecheck.size();
    return SQ_OK;
}

SQRESULT sq_bindenv(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = stack_get(v, idx);
    if (!sq_isnativeclosure(o) && !sq_isclosure(o))
        return sq_throwerror(v, u"the target is not a closure");
    SQObjectPtr env = stack_get(v, -1);
    if (!sq_istable(env) && !sq_isclass(env) && !sq_isinstance(env))
        return sq_throwerror(v, u"invalid environment");
    SQObjectPtr w(GetWeakRef(env));
    SQObjectPtr ret;
    if (sq_isclosure(o)) {
        SQClosure* c = _closure(o)->Clone();
        c->_env = w;
        ret = SQObjectPtr(c);
    } else {
        SQNativeClosure* c = _nativeclosure(o)->Clone();
        c->_env = w;
        ret = SQObjectPtr(c);
    }
    v->Pop();
    v->Push(ret);
    return SQ_OK;
}

void sq_pushstring(HSQUIRRELVM v, const SQChar* s, SQInteger len) {
    if (s)
        v->Push(SQObjectPtr(SQString::Create(v->_sharedstate, s, len)));
    else
        v->Push(SQObjectPtr());
}
void sq_pushfloat(HSQUIRRELVM v, SQFloat f) {
    v->Push(SQObjectPtr(f));
}
void sq_pushinteger(HSQUIRRELVM v, SQInteger n) {
    v->Push(SQObjectPtr(n));
}
void sq_pushbool(HSQUIRRELVM v, SQBool b) {
    v->Push(SQObjectPtr(b != 0));
}
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p) {
    v->Push(SQObjectPtr(p));
}
void sq_pushnull(HSQUIRRELVM v) {
    v->Push(SQObjectPtr());
}

SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx) {
    return sqtype(stack_get(v, idx));
}

SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr& o = stack_get(v, idx);
    switch (sqtype(o)) {
        case OT_STRING: return _string(o)->_len;
        case OT_TABLE: return _table(o)->CountUsed();
        case OT_ARRAY: return _array(o)->Size();
        case OT_USERDATA: return _userdata(o)->_size;
        default: return invalid_type(v, sqtype(o));
    }
}

SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = stack_get(v, idx);
    if (!sq_isclass(o)) return invalid_type(v, sqtype(o));
    if (_class(o)->_base)
        v->Push(SQObjectPtr(_class(o)->_base));
    else
        v->Push(SQObjectPtr());
    return SQ_OK;
}

SQBool sq_instanceof(HSQUIRRELVM v) {
    SQObjectPtr& inst = stack_get(v, -1);
    SQObjectPtr& cl = stack_get(v, -2);
    if (sqtype(inst) != OT_INSTANCE || sqtype(cl) != OT_CLASS)
        return sq_throwerror(v, u"invalid param type");
    return _instance(inst)->InstanceOf(_class(cl)) ? SQTrue : SQFalse;
}

void sq_tostring(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr res;
    v->ToString(stack_get(v, idx), res);
    v->Push(res);
}

void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool* b) {
    *b = IsFalse(stack_get(v, idx)) ? SQFalse : SQTrue;
}

SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger* i) {
    SQObjectPtr& o = stack_get(v, idx);
    if (sq_isnumeric(o)) {
        *i = tointeger(o);
        return SQ_OK;
    }
    return SQ_ERROR;
}

SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat* f) {
    SQObjectPtr& o = stack_get(v, idx);
    if (sq_isnumeric(o)) {
        *f = tofloat(o);
        return SQ_OK;
    }
    return SQ_ERROR;
}

SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool* b) {
    SQObjectPtr& o = stack_get(v, idx);
    if (sq_isbool(o)) {
        *b = _integer(o) ? SQTrue : SQFalse;
        return SQ_OK;
    }
    return SQ_ERROR;
}

SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar** c) {
    SQObjectPtr& o = stack_get(v, idx);
    if (!sq_isstring(o)) return invalid_type(v, sqtype(o));
    *c = _stringval(o);
    return SQ_OK;
}

SQRESULT sq_getthread(HSQUIRRELVM v, SQInteger idx, HSQUIRRELVM* thread) {
    SQObjectPtr& o = stack_get(v, idx);
    if (!sq_isthread(o)) return invalid_type(v, sqtype(o));
    *thread = _thread(o);
    return SQ_OK;
}

SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p) {
    SQObjectPtr& o = stack_get(v, idx);
    if (!sq_isuserpointer(o)) return invalid_type(v, sqtype(o));
    *p = _userpointer(o);
    return SQ_OK;
}

SQRESULT sq_getuserdata(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer* typetag) {
    SQObjectPtr& o = stack_get(v, idx);
    if (!sq_isuserdata(o)) return invalid_type(v, sqtype(o));
    *p = _userdata(o)->_val;
    if (typetag) *typetag = _userdata(o)->_typetag;
    return SQ_OK;
}

SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag) {
    SQObjectPtr& o = stack_get(v, idx);
    switch (sqtype(o)) {
        case OT_USERDATA: _userdata(o)->_typetag = typetag; return SQ_OK;
        case OT_CLASS: _class(o)->_typetag = typetag; return SQ_OK;
        default: return sq_throwerror(v, u"invalid object type");
    }
}

SQRESULT sq_getobjtypetag(HSQOBJECT* o, SQUserPointer* typetag) {
    switch (sqtype(*o)) {
        case OT_INSTANCE: *typetag = _instance(*o)->_class->_typetag; return SQ_OK;
        case OT_USERDATA: *typetag = _userdata(*o)->_typetag; return SQ_OK;
        case OT_CLASS: *typetag = _class(*o)->_typetag; return SQ_OK;
        default: return SQ_ERROR;
    }
}

SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer* typetag) {
    SQObjectPtr& o = stack_get(v, idx);
    if (SQ_FAILED(sq_getobjtypetag(&o, typetag))) return sq_throwerror(v, u"invalid object type");
    return SQ_OK;
}

void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook) {
    SQObjectPtr& o = stack_get(v, idx);
    switch (sqtype(o)) {
        case OT_USERDATA: _userdata(o)->_hook = hook; break;
        case OT_INSTANCE: _instance(o)->_hook = hook; break;
        case OT_CLASS: _class(o)->_hook = hook; break;
        default: break;
    }
}

SQChar* sq_getscratchpad(HSQUIRRELVM v, SQInteger minsize) {
    return v->_sharedstate->GetScratchPad(minsize);
}

SQRESULT sq_getclosureinfo(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger* nparams,
                           SQUnsignedInteger* nfreevars) {
    SQObjectPtr& o = stack_get(v, idx);
    if (sq_isclosure(o)) {
        SQFunctionProto* f = _funcproto(_closure(o)->_function);
        *nparams = (SQUnsignedInteger)f->_parameters.size();
        *nfreevars = (SQUnsignedInteger)f->_outervalues.size();
        return SQ_OK;
    }
    if (sq_isnativeclosure(o)) {
        *nparams = (SQUnsignedInteger)_nativeclosure(o)->_nparamscheck;
        *nfreevars = (SQUnsignedInteger)_nativeclosure(o)->_outervalues.size();
        return SQ_OK;
    }
    return sq_throwerror(v, u"the object is not a closure");
}

SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar* name) {
    SQObjectPtr& o = stack_get(v, idx);
    if (!sq_isnativeclosure(o)) return sq_throwerror(v, u"the object is not a nativeclosure");
    _nativeclosure(o)->_name = SQObjectPtr(SQString::Create(v->_sharedstate, name));
    return SQ_OK;
}

SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p) {
    SQObjectPtr& o = stack_get(v, idx);
    if (!sq_isinstance(o)) return sq_throwerror(v, u"the object is not a class instance");
    _instance(o)->_userpointer = p;
    return SQ_OK;
}

SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer typetag) {
    SQObjectPtr& o = stack_get(v, idx);
    if (!sq_isinstance(o)) return sq_throwerror(v, u"the object is not a class instance");
    *p = _instance(o)->_userpointer;
    if (typetag != nullptr) {
        for (SQClass* cl = _instance(o)->_class; cl; cl = cl->_base)
            if (cl->_typetag == typetag) return SQ_OK;
        return sq_throwerror(v, u"invalid type tag");
    }
    return SQ_OK;
}

SQRESULT sq_setclassudsize(HSQUIRRELVM v, SQInteger idx, SQInteger udsize) {
    SQObjectPtr& o = stack_get(v, idx);
    if (!sq_isclass(o)) return sq_throwerror(v, u"the object is not a class");
    if (_class(o)->_locked) return sq_throwerror(v, u"the class is locked");
    if (udsize < 0) return sq_throwerror(v, u"invalid size");
    _class(o)->_udsize = udsize;
    return SQ_OK;
}

SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase) {
    SQClass* baseclass = nullptr;
    SQObjectPtr base;
    if (hasbase) {
        base = stack_get(v, -1);
        if (sqtype(base) != OT_CLASS) return sq_throwerror(v, u"invalid base type");
        baseclass = _class(base);
    }
    SQObjectPtr newclass(SQClass::Create(v->_sharedstate, baseclass));
    if (baseclass) v->Pop();
    v->Push(newclass);
    return SQ_OK;
}

SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = stack_get(v, idx);
    if (!sq_isclass(o)) return sq_throwerror(v, u"the object is not a class");
    v->Push(SQObjectPtr(_class(o)->CreateInstance()));
    return SQ_OK;
}

SQRESULT sq_setattributes(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = stack_get(v, idx);
    if (!sq_isclass(o)) return sq_throwerror(v, u"the object is not a class");
    SQObjectPtr key = stack_get(v, -2), val = stack_get(v, -1), attrs;
    if (sqtype(key) == OT_NULL) {
        attrs = _class(o)->_attributes;
        _class(o)->_attributes = val;
    } else if (_class(o)->GetAttributes(key, attrs)) {
        _class(o)->SetAttributes(key, val);
    } else {
        return sq_throwerror(v, u"wrong index");
    }
    v->Pop(2);
    v->Push(attrs);
    return SQ_OK;
}

SQRESULT sq_getattributes(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = stack_get(v, idx);
    if (!sq_isclass(o)) return sq_throwerror(v, u"the object is not a class");
    SQObjectPtr key = stack_get(v, -1), attrs;
    if (sqtype(key) == OT_NULL) {
        attrs = _class(o)->_attributes;
    } else if (!_class(o)->GetAttributes(key, attrs)) {
        return sq_throwerror(v, u"wrong index");
    }
    v->Pop();
    v->Push(attrs);
    return SQ_OK;
}

SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = stack_get(v, idx);
    if (!sq_isinstance(o)) return sq_throwerror(v, u"the object is not a class instance");
    v->Push(SQObjectPtr(_instance(o)->_class));
    return SQ_OK;
}

void sq_weakref(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = stack_get(v, idx);
    if (ISREFCOUNTED(sqtype(o))) {
        v->Push(SQObjectPtr(GetWeakRef(o)));
        return;
    }
    v->Push(o);
}

SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = stack_get(v, idx);
    if (sqtype(o) != OT_WEAKREF) return sq_throwerror(v, u"the object must be a weakref");
    v->Push(SQObjectPtr(_weakref(o)->_obj));
    return SQ_OK;
}

SQRESULT sq_getdefaultdelegate(HSQUIRRELVM v, SQObjectType t) {
    SQTable* d = DefaultDelegate(v->_sharedstate, t);
    if (!d) return sq_throwerror(v, u"the type doesn't have a default delegate");
    v->Push(SQObjectPtr(d));
    return SQ_OK;
}

// ---------------------------------------------------------------------------------------
// Object manipulation

void sq_pushroottable(HSQUIRRELVM v) {
    v->Push(v->_roottable);
}
void sq_pushregistrytable(HSQUIRRELVM v) {
    v->Push(v->_sharedstate->_registry);
}
void sq_pushconsttable(HSQUIRRELVM v) {
    v->Push(v->_sharedstate->_consts);
}

SQRESULT sq_setroottable(HSQUIRRELVM v) {
    SQObject o = stack_get(v, -1);
    if (sq_istable(o) || sq_isnull(o)) {
        v->_roottable = o;
        v->Pop();
        return SQ_OK;
    }
    return sq_throwerror(v, u"ivalid type");
}

SQRESULT sq_setconsttable(HSQUIRRELVM v) {
    SQObject o = stack_get(v, -1);
    if (sq_istable(o)) {
        v->_sharedstate->_consts = o;
        v->Pop();
        return SQ_OK;
    }
    return sq_throwerror(v, u"ivalid type, expected table");
}

SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) {
    if (sq_gettop(v) < 3) return sq_throwerror(v, u"not enough params in the stack");
    SQObjectPtr self = stack_get(v, idx);
    if (sqtype(self) == OT_TABLE || sqtype(self) == OT_CLASS) {
        SQObjectPtr key = v->GetUp(-2), val = v->GetUp(-1);
        if (sqtype(key) == OT_NULL) return sq_throwerror(v, u"null is not a valid key");
        bool ok = v->NewSlot(self, key, val, bstatic != 0);
        v->Pop(2);
        return ok ? SQ_OK : SQ_ERROR;
    }
    return invalid_type(v, sqtype(self));
}

SQRESULT sq_createslot(HSQUIRRELVM v, SQInteger idx) {
    return sq_newslot(v, idx, SQFalse);
}

SQRESULT sq_deleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
    if (sq_gettop(v) < 2) return sq_throwerror(v, u"not enough params in the stack");
    SQObjectPtr self = stack_get(v, idx);
    if (!sq_istable(self)) return invalid_type(v, sqtype(self));
    SQObjectPtr key = v->GetUp(-1);
    if (sqtype(key) == OT_NULL) return sq_throwerror(v, u"null is not a valid key");
    SQObjectPtr res;
    if (!v->DeleteSlot(self, key, res)) return SQ_ERROR;
    if (pushval)
        v->GetUp(-1) = res;
    else
        v->Pop();
    return SQ_OK;
}

SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = stack_get(v, idx), key = v->GetUp(-2), val = v->GetUp(-1);
    if (v->Set(self, key, val, false)) {
        v->Pop(2);
        return SQ_OK;
    }
    v->Raise_IdxError(key);
    return SQ_ERROR;
}

SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = stack_get(v, idx), key = v->GetUp(-2), val = v->GetUp(-1);
    if (sqtype(key) == OT_NULL) {
        v->Pop(2);
        return sq_throwerror(v, u"null key");
    }
    switch (sqtype(self)) {
        case OT_TABLE:
            _table(self)->NewSlot(key, val);
            v->Pop(2);
            return SQ_OK;
        case OT_CLASS:
            _class(self)->NewSlot(v->_sharedstate, key, val, false);
            v->Pop(2);
            return SQ_OK;
        case OT_INSTANCE:
            if (_instance(self)->Set(key, val)) {
                v->Pop(2);
                return SQ_OK;
            }
            break;
        case OT_ARRAY:
            if (v->Set(self, key, val, false)) {
                v->Pop(2);
                return SQ_OK;
            }
            break;
        default:
            v->Pop(2);
            return sq_throwerror(v, u"rawset works only on array/table/class and instance");
    }
    v->Raise_IdxError(key);
    return SQ_ERROR;
}

SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = stack_get(v, idx), key = v->GetUp(-1), res;
    if (v->Get(self, key, res, false, false)) {
        v->GetUp(-1) = res;
        return SQ_OK;
    }
    v->Pop();
    return sq_throwerror(v, u"the index doesn't exist");
}

SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = stack_get(v, idx), key = v->GetUp(-1), res;
    bool found = false;
    switch (sqtype(self)) {
        case OT_TABLE: found = _table(self)->Get(key, res); break;
        case OT_CLASS: found = _class(self)->Get(key, res); break;
        case OT_INSTANCE: found = _instance(self)->Get(key, res); break;
        case OT_ARRAY: found = sq_isnumeric(key) && _array(self)->Get(tointeger(key), res); break;
        default:
            v->Pop();
            return sq_throwerror(v, u"rawget works only on array/table/instance and class");
    }
    if (found) {
        v->GetUp(-1) = res;
        return SQ_OK;
    }
    v->Pop();
    return sq_throwerror(v, u"the index doesn't exist");
}

SQRESULT sq_rawdeleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
    SQObjectPtr self = stack_get(v, idx);
    if (!sq_istable(self)) return invalid_type(v, sqtype(self));
    SQObjectPtr key = v->GetUp(-1), t;
    _table(self)->Get(key, t);
    _table(self)->Remove(key);
    if (pushval)
        v->GetUp(-1) = t;
    else
        v->Pop();
    return SQ_OK;
}

SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr arr = stack_get(v, idx);
    if (!sq_isarray(arr)) return invalid_type(v, sqtype(arr));
    _array(arr)->_values.push_back(v->GetUp(-1));
    v->Pop();
    return SQ_OK;
}

SQRESULT sq_arraypop(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
    SQObjectPtr arr = stack_get(v, idx);
    if (!sq_isarray(arr)) return invalid_type(v, sqtype(arr));
    if (_array(arr)->_values.empty()) return sq_throwerror(v, u"empty array");
    SQObjectPtr top = _array(arr)->_values.back();
    _array(arr)->_values.pop_back();
    if (pushval) v->Push(top);
    return SQ_OK;
}

SQRESULT sq_arrayresize(HSQUIRRELVM v, SQInteger idx, SQInteger newsize) {
    SQObjectPtr arr = stack_get(v, idx);
    if (!sq_isarray(arr)) return invalid_type(v, sqtype(arr));
    if (newsize < 0) return sq_throwerror(v, u"negative size");
    _array(arr)->_values.resize((size_t)newsize);
    return SQ_OK;
}

SQRESULT sq_arrayreverse(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr arr = stack_get(v, idx);
    if (!sq_isarray(arr)) return invalid_type(v, sqtype(arr));
    auto& vals = _array(arr)->_values;
    for (size_t i = 0, n = vals.size(); i < n / 2; i++) std::swap(vals[i], vals[n - 1 - i]);
    return SQ_OK;
}

SQRESULT sq_arrayremove(HSQUIRRELVM v, SQInteger idx, SQInteger itemidx) {
    SQObjectPtr arr = stack_get(v, idx);
    if (!sq_isarray(arr)) return invalid_type(v, sqtype(arr));
    auto& vals = _array(arr)->_values;
    if (itemidx < 0 || itemidx >= (SQInteger)vals.size())
        return sq_throwerror(v, u"index out of range");
    vals.erase(vals.begin() + itemidx);
    return SQ_OK;
}

SQRESULT sq_arrayinsert(HSQUIRRELVM v, SQInteger idx, SQInteger destpos) {
    SQObjectPtr arr = stack_get(v, idx);
    if (!sq_isarray(arr)) return invalid_type(v, sqtype(arr));
    auto& vals = _array(arr)->_values;
    if (destpos < 0 || destpos > (SQInteger)vals.size())
        return sq_throwerror(v, u"index out of range");
    vals.insert(vals.begin() + destpos, v->GetUp(-1));
    v->Pop();
    return SQ_OK;
}

SQRESULT sq_setdelegate(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = stack_get(v, idx), mt = v->GetUp(-1);
    if (sqtype(self) != OT_TABLE && sqtype(self) != OT_USERDATA)
        return invalid_type(v, sqtype(self));
    if (sqtype(mt) == OT_TABLE) {
        if (!_delegable(self)->SetDelegate(_table(mt))) return sq_throwerror(v, u"delagate cycle");
    } else if (sqtype(mt) == OT_NULL) {
        _delegable(self)->SetDelegate(nullptr);
    } else {
        return invalid_type(v, sqtype(self));
    }
    v->Pop();
    return SQ_OK;
}

SQRESULT sq_getdelegate(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = stack_get(v, idx);
    if (sqtype(self) != OT_TABLE && sqtype(self) != OT_USERDATA)
        return invalid_type(v, sqtype(self));
    if (_delegable(self)->_delegate)
        v->Push(SQObjectPtr(_delegable(self)->_delegate));
    else
        v->Push(SQObjectPtr());
    return SQ_OK;
}

SQRESULT sq_clone(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr obj = stack_get(v, idx), res;
    if (!v->Clone(obj, res)) return sq_throwerror(v, u"cloning failed");
    v->Push(res);
    return SQ_OK;
}

SQRESULT sq_setfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval) {
    SQObjectPtr self = stack_get(v, idx);
    std::vector<SQObjectPtr>* outers = nullptr;
    if (sq_isclosure(self)) outers = &_closure(self)->_outervalues;
    if (sq_isnativeclosure(self)) outers = &_nativeclosure(self)->_outervalues;
    if (!outers) return sq_throwerror(v, u"the object is not a closure");
    if (nval >= outers->size()) return sq_throwerror(v, u"invalid free var index");
    (*outers)[nval] = v->GetUp(-1);
    v->Pop();
    return SQ_OK;
}

const SQChar* sq_getfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval) {
    SQObjectPtr self = stack_get(v, idx);
    if (sq_isclosure(self)) {
        SQClosure* c = _closure(self);
        SQFunctionProto* fp = _funcproto(c->_function);
        if (nval < c->_outervalues.size() && nval < fp->_outervalues.size()) {
            v->Push(c->_outervalues[nval]);
            const SQObjectPtr& name = fp->_outervalues[nval]._name;
            return sq_isstring(name) ? _stringval(name) : u"";
        }
    } else if (sq_isnativeclosure(self)) {
        SQNativeClosure* c = _nativeclosure(self);
        if (nval < c->_outervalues.size()) {
            v->Push(c->_outervalues[nval]);
            return u"@NATIVE";
        }
    }
    return nullptr;
}

SQRESULT sq_next(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = stack_get(v, idx), refpos = stack_get(v, -1), key, val;
    SQInteger r;
    switch (sqtype(o)) {
        case OT_TABLE: r = _table(o)->Next(false, refpos, key, val); break;
        case OT_ARRAY: r = _array(o)->Next(refpos, key, val); break;
        case OT_STRING: r = _string(o)->Next(refpos, key, val); break;
        case OT_CLASS: r = _class(o)->Next(refpos, key, val); break;
        default: return sq_throwerror(v, u"cannot iterate this type");
    }
    if (r == -1) return SQ_ERROR;
    stack_get(v, -1) = SQObjectPtr(r);
    v->Push(key);
    v->Push(val);
    return SQ_OK;
}

SQRESULT sq_clear(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = stack_get(v, idx);
    switch (sqtype(o)) {
        case OT_TABLE: _table(o)->Clear(); return SQ_OK;
        case OT_ARRAY: _array(o)->_values.clear(); return SQ_OK;
        default: return sq_throwerror(v, u"clear only works on table and array");
    }
}

// ---------------------------------------------------------------------------------------
// Calls

SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror) {
    if (params < 1 || sq_gettop(v) < params + 1)
        return sq_throwerror(v, u"not enough params in the stack");
    SQObjectPtr res;
    SQObjectPtr closure = v->GetUp(-(params + 1));
    if (v->Call(closure, params, v->_top - params, res, raiseerror != 0)) {
        if (!v->_suspended) v->Pop(params);
        if (retval) v->Push(res);
        return SQ_OK;
    }
    v->Pop(params);
    return SQ_ERROR;
}

SQRESULT sq_resume(HSQUIRRELVM v, SQBool, SQBool) {
    return sq_throwerror(v, u"resuming a generator from the host is not supported");
}

const SQChar* sq_getlocal(HSQUIRRELVM v, SQUnsignedInteger level, SQUnsignedInteger idx) {
    SQUnsignedInteger cstksize = (SQUnsignedInteger)v->_callsstack.size();
    if (level >= cstksize) return nullptr;
    SQUnsignedInteger lvl = (cstksize - level) - 1;
    SQInteger stackbase = v->_stackbase;
    for (SQUnsignedInteger i = 0; i < level; i++)
        stackbase -= v->_callsstack[(cstksize - i) - 1]._prevstkbase;
    CallInfo& ci = v->_callsstack[lvl];
    if (sqtype(ci._closure) != OT_CLOSURE) return nullptr;
    SQClosure* c = _closure(ci._closure);
    SQFunctionProto* func = _funcproto(c->_function);
    SQUnsignedInteger nouters = (SQUnsignedInteger)func->_outervalues.size();
    if (nouters > idx) {
        if (idx >= c->_outervalues.size()) return nullptr;
        v->Push(c->_outervalues[idx]);
        const SQObjectPtr& name = func->_outervalues[idx]._name;
        return sq_isstring(name) ? _stringval(name) : u"";
    }
    idx -= nouters;
    SQInteger op = (SQInteger)(ci._ip - func->_instructions.data()) - 1;
    if (stackbase < 0 || op < 0) return nullptr;
    return func->GetLocal(v, (SQUnsignedInteger)stackbase, idx, (SQUnsignedInteger)op);
}

SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar* err) {
    v->_lasterror = SQObjectPtr(SQString::Create(v->_sharedstate, err));
    return SQ_ERROR;
}

void sq_reseterror(HSQUIRRELVM v) {
    v->_lasterror.Null();
}
void sq_getlasterror(HSQUIRRELVM v) {
    v->Push(v->_lasterror);
}

// ---------------------------------------------------------------------------------------
// Raw objects

SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, HSQOBJECT* po) {
    *po = stack_get(v, idx);
    return SQ_OK;
}

void sq_pushobject(HSQUIRRELVM v, HSQOBJECT obj) {
    v->Push(SQObjectPtr(obj));
}

void sq_addref(HSQUIRRELVM v, HSQOBJECT* po) {
    if (ISREFCOUNTED(sqtype(*po))) v->_sharedstate->_refs_table.AddRef(*po);
}

SQBool sq_release(HSQUIRRELVM v, HSQOBJECT* po) {
    if (!ISREFCOUNTED(sqtype(*po))) return SQTrue;
    return v->_sharedstate->_refs_table.Release(*po);
}

void sq_resetobject(HSQOBJECT* po) {
    po->_type = OT_NULL;
    po->_aux = 0;
    po->_unVal.raw = 0;
}

const SQChar* sq_objtostring(HSQOBJECT* o) {
    return sq_isstring(*o) ? _stringval(*o) : nullptr;
}
SQBool sq_objtobool(HSQOBJECT* o) {
    return sq_isbool(*o) ? (SQBool)_integer(*o) : SQFalse;
}
SQInteger sq_objtointeger(HSQOBJECT* o) {
    return sq_isnumeric(*o) ? tointeger(*o) : 0;
}
SQFloat sq_objtofloat(HSQOBJECT* o) {
    return sq_isnumeric(*o) ? tofloat(*o) : 0.0f;
}

SQInteger sq_collectgarbage(HSQUIRRELVM v) {
    return v->_sharedstate->CollectGarbage(v);
}

// ---------------------------------------------------------------------------------------
// Streams

SQRESULT sq_writeclosure(HSQUIRRELVM v, SQWRITEFUNC w, SQUserPointer up) {
    SQObjectPtr o = stack_get(v, -1);
    if (!sq_isclosure(o)) return invalid_type(v, sqtype(o));
    if (!WriteFunctionProto(v, _funcproto(_closure(o)->_function), w, up)) return SQ_ERROR;
    return SQ_OK;
}

SQRESULT sq_readclosure(HSQUIRRELVM v, SQREADFUNC r, SQUserPointer up) {
    CallbackReader reader;
    reader.f = r;
    reader.up = up;
    SQObjectPtr closure;
    if (!LoadClosureStream(v, reader, closure)) return SQ_ERROR;
    v->Push(closure);
    return SQ_OK;
}

void* sq_malloc(SQUnsignedInteger size) {
    return malloc(size);
}
void* sq_realloc(void* p, SQUnsignedInteger, SQUnsignedInteger newsize) {
    return realloc(p, newsize);
}
void sq_free(void* p, SQUnsignedInteger) {
    free(p);
}

SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos* si) {
    SQInteger cssize = (SQInteger)v->_callsstack.size();
    if (level < 0 || cssize <= level) return SQ_ERROR;
    memset(si, 0, sizeof(SQStackInfos));
    CallInfo& ci = v->_callsstack[cssize - level - 1];
    switch (sqtype(ci._closure)) {
        case OT_CLOSURE: {
            SQFunctionProto* func = _funcproto(_closure(ci._closure)->_function);
            if (sqtype(func->_name) == OT_STRING) si->funcname = _stringval(func->_name);
            if (sqtype(func->_sourcename) == OT_STRING) si->source = _stringval(func->_sourcename);
            si->line = func->GetLine((SQInteger)(ci._ip - func->_instructions.data()));
            break;
        }
        case OT_NATIVECLOSURE:
            si->source = u"NATIVE";
            si->funcname = u"unknown";
            if (sqtype(_nativeclosure(ci._closure)->_name) == OT_STRING)
                si->funcname = _stringval(_nativeclosure(ci._closure)->_name);
            si->line = -1;
            break;
        default: break;
    }
    return SQ_OK;
}

SQRESULT sq_registerbaselib(HSQUIRRELVM v) {
    sq_base_register(v);
    return SQ_OK;
}
