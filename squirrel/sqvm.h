// The interpreter: a register machine running 2.2 function prototypes.
#pragma once

#include <algorithm>

#include "squirrel/sqobject.h"

#define MAX_NATIVE_CALLS   100
#define MIN_STACK_OVERHEAD 10
#define MAX_STACK_SLOTS    (1 << 20)
#define MAX_CALL_DEPTH     100000
#define MAX_FRAME_TRAPS    256
// Room the error handler gets beyond the limits, so that it can report reaching one.
#define HANDLER_CALLS        200
#define HANDLER_NATIVE_CALLS 8
#define HANDLER_STACK_SLOTS  8192
#ifdef SQ_FUZZ_LIMITS
#define MAX_STRING_LEN (1 << 14)
#define MAX_ARRAY_LEN  (1 << 12)
#else
#define MAX_STRING_LEN 0x3FFFFFFF
#define MAX_ARRAY_LEN  (1 << 24)
#endif

struct SQVM : public SQCollectable {
    enum ExecutionType { ET_CALL, ET_RESUME_VM };

    explicit SQVM(SQSharedState* ss);
    ~SQVM() override;
    bool Init(SQVM* friendvm, SQInteger stacksize);

    bool Execute(SQObjectPtr closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& outres,
                 bool raiseerror, ExecutionType et = ET_CALL);
    // Calls closure with the nparams values at stackbase (the first is 'this').
    bool Call(SQObjectPtr closure, SQInteger nparams, SQInteger stackbase, SQObjectPtr& outres,
              bool raiseerror);
    bool CallNative(SQNativeClosure* nclosure, SQInteger nargs, SQInteger stackbase,
                    SQObjectPtr& retval, bool& suspend);
    bool StartCall(SQClosure* closure, SQInteger target, SQInteger nargs, SQInteger stackbase,
                   bool tailcall);
    bool CreateGenerator(SQClosure* closure, SQInteger nargs, SQInteger stackbase,
                         SQObjectPtr& gen);
    bool CreateClassInstance(SQClass* theclass, SQObjectPtr& inst, SQObjectPtr& constructor);
    bool Return(SQInteger arg0, SQInteger arg1, SQObjectPtr& retval);

    void CallErrorHandler(const SQObjectPtr& e);
    void CallDebugHook(SQInteger type, SQInteger forcedline = 0);

    // Object protocol. Operands are taken by value: a metamethod may grow the stack.
    bool Get(SQObjectPtr self, SQObjectPtr key, SQObjectPtr& dest, bool raw, bool fetchroot);
    bool FallBackGet(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest, bool raw);
    bool Set(SQObjectPtr self, SQObjectPtr key, SQObjectPtr val, bool fetchroot);
    bool NewSlot(SQObjectPtr self, SQObjectPtr key, SQObjectPtr val, bool bstatic);
    bool NewMember(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val,
                   const SQObjectPtr& attrs, bool bstatic);
    bool DeleteSlot(SQObjectPtr self, SQObjectPtr key, SQObjectPtr& res);
    bool Clone(SQObjectPtr self, SQObjectPtr& target);
    bool ObjCmp(SQObjectPtr o1, SQObjectPtr o2, SQInteger& res);
    bool IsEqual(const SQObjectPtr& o1, const SQObjectPtr& o2, bool& res);
    bool ToString(SQObjectPtr o, SQObjectPtr& res);
    bool StringCat(const SQObjectPtr& str, const SQObjectPtr& obj, SQObjectPtr& dest);
    bool TypeOf(SQObjectPtr obj, SQObjectPtr& dest);
    bool ArithOp(SQInteger op, SQObjectPtr& trg, SQObjectPtr o1, SQObjectPtr o2);
    bool ArithMetaMethod(SQInteger op, const SQObjectPtr& o1, const SQObjectPtr& o2,
                         SQObjectPtr& dest);
    bool BitwOp(SQInteger op, SQObjectPtr& trg, const SQObjectPtr& o1, const SQObjectPtr& o2);
    bool CmpOp(SQInteger op, const SQObjectPtr& o1, const SQObjectPtr& o2, SQObjectPtr& res);
    bool NegOp(SQObjectPtr& trg, SQObjectPtr o);
    bool DerefInc(SQInteger op, SQObjectPtr& target, SQObjectPtr self, SQObjectPtr key,
                  SQObjectPtr incr, bool postfix);
    bool ForeachOp(SQInteger container, SQInteger keyreg, SQInteger exitpos, SQInteger& jump);
    bool ClosureOp(SQObjectPtr& target, SQFunctionProto* func);
    bool ClassOp(SQObjectPtr& target, SQInteger base, SQInteger attributes);
    bool DelegateOp(SQObjectPtr& trg, const SQObjectPtr& o1, const SQObjectPtr& o2);
    bool CallMetaMethod(SQDelegable* del, SQMetaMethod mm, SQInteger nparams, SQObjectPtr& outres);
    bool CallMetaMethodClosure(const SQObjectPtr& closure, SQInteger nparams, SQObjectPtr& outres);

    void Raise_Error(const char* fmt, ...);
    void Raise_Error(const SQObjectPtr& desc);
    void Raise_IdxError(const SQObject& o);
    void Raise_CompareError(const SQObject& o1, const SQObject& o2);
    void Raise_ParamTypeError(SQInteger nparam, SQInteger typemask, SQInteger type);
    SQObjectPtr PrintObjVal(const SQObject& o);

    // Stack access.
    void Push(const SQObjectPtr& o) {
        if (_top >= (SQInteger)_stack.size()) {
            SQObjectPtr copy(o);  // o may live in the stack that is about to move
            _stack.resize(_stack.size() * 2 + MIN_STACK_OVERHEAD);
            _stack[_top++] = std::move(copy);
        } else {
            _stack[_top++] = o;
        }
    }
    void Pop() { _stack[--_top].Null(); }
    void Pop(SQInteger n) {
        for (SQInteger i = 0; i < n; i++) _stack[--_top].Null();
    }
    void Remove(SQInteger n);
    SQObjectPtr& Top() { return _stack[_top - 1]; }
    SQObjectPtr& PopGet() { return _stack[--_top]; }
    SQObjectPtr& GetUp(SQInteger n) { return _stack[_top + n]; }
    SQObjectPtr& GetAt(SQInteger n) { return _stack[n]; }
    // Makes sure slots [0, n) exist; false when the stack limit would be passed.
    bool GrowStack(SQInteger n) { return n <= (SQInteger)_stack.size() || GrowStackSlow(n); }
    bool GrowStackSlow(SQInteger n);

    void PushFrame(const CallInfo& lc) {
        _callsstack.push_back(lc);
        ci = &_callsstack.back();
    }
    void PopFrame() {
        _callsstack.pop_back();
        ci = _callsstack.empty() ? nullptr : &_callsstack.back();
    }
    void PopVarArgs(SQVarArgs& vargs) {
        for (SQInteger n = 0; n < vargs.size; n++) _vargsstack.pop_back();
        vargs.size = 0;
    }
    SQInteger Suspend();
    void ClearStackFrom(SQInteger from, SQInteger to) {
        SQInteger end = std::min(to + 1, (SQInteger)_stack.size());
        for (SQObjectPtr *p = _stack.data() + from, *e = _stack.data() + end; p < e; ++p) p->Null();
    }

    void Release() override;
    void EnumRefs(std::vector<SQObject>& out) override;
    void Finalize() override;

    std::vector<SQObjectPtr> _stack;
    std::vector<SQObjectPtr> _vargsstack;
    SQInteger _top = 0;
    SQInteger _stackbase = 0;
    SQObjectPtr _roottable;
    SQObjectPtr _lasterror;
    SQObjectPtr _errorhandler;
    SQObjectPtr _debughook;
    SQObjectPtr temp_reg;
    std::vector<CallInfo> _callsstack;
    CallInfo* ci = nullptr;
    std::vector<SQExceptionTrap> _etraps;
    SQUserPointer _foreignptr = nullptr;
    SQInteger _nnativecalls = 0;
    // The limits in force: raised while the error handler runs.
    SQInteger _limitcalls = MAX_CALL_DEPTH;
    SQInteger _limitnative = MAX_NATIVE_CALLS;
    SQInteger _limitslots = MAX_STACK_SLOTS;
    bool _inhandler = false;
    // Counts a native or script re-entry of the interpreter on this VM and across all the
    // VMs of the shared state (threads run their calls on the caller's C stack); false with
    // the error raised when either bound is reached.
    bool EnterNative();
    void LeaveNative();
    bool _suspended = false;
    bool _suspended_root = false;
    SQInteger _suspended_target = -1;
    SQInteger _suspended_traps = 0;
    SQVarArgs _suspend_varargs;
    bool _closed = false;
};

inline SQObjectPtr::SQObjectPtr(SQVM* p) : SQObjectPtr(OT_THREAD, p) {}

#define _opt_ss(o) ((o)->_sharedstate)

inline SQInteger tointeger(const SQObject& o) {
    return sqtype(o) == OT_FLOAT ? FloatToInteger(_float(o)) : _integer(o);
}
inline SQFloat tofloat(const SQObject& o) {
    return sqtype(o) == OT_INTEGER ? (SQFloat)_integer(o) : _float(o);
}

void sq_base_register(HSQUIRRELVM v);
void sq_init_default_delegates(SQSharedState* ss);
bool SortArray(SQVM* v, SQObjectPtr arr, SQInteger func);
bool CompileTypemask(std::vector<SQInteger>& res, const SQChar* typemask);
