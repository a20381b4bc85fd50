// The interpreter loop and the object protocol (get, set, slots, arithmetic, comparison).
#include "squirrel/sqvm.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

// Runs compiled functions on a register stack and implements the operations that the instructions
// rely on. Execute fetches instructions from the top call frame; StartCall, CreateGenerator and
// CallNative push frames, while Return and the error path pop them and restore the caller's base
// and top. Simple operand types are handled in place, and the rest goes to Get, Set, ArithOp,
// ObjCmp and similar, which may call script metamethods through CallMetaMethod and so re-enter
// Execute. Failures travel as a false result with the error value in _lasterror, until the
// exception_trap block finds an open handler or ends the run. Since a nested call can grow _stack
// and move its slots, references into it must not be kept across one.
#define STK(a) _stack[_stackbase + (a)]
// Usable just inside Execute, where arg0 is defined as an operand of the current instruction. It
// finds the slot anew at each use, so it still names the right register after _stack has been
// resized.
#define TARGET STK(arg0)
// The expression must have stored its error in _lasterror before it yields false, since the jump
// goes straight to the handler search. The label exists only in Execute's loop, so helpers outside
// it return false instead.
#define _GUARD(exp)              \
    {                            \
        if (!(exp)) {            \
            goto exception_trap; \
        }                        \
    }

namespace {

// Formats a message: %s takes a const SQChar *, %c and %d an int.
std::u16string FormatMessage(const char* fmt, va_list ap) {
    // Copies plain characters and expands the few supported directives. A precision such as the
    // one in "%.50s" limits strings alone, so a 70 unit string is cut to 50. An unknown letter is
    // written without its percent sign and takes no argument, and a lone percent sign at the end
    // stops the output.
    std::u16string out;
    for (const char* p = fmt; *p; p++) {
        if (*p != '%') {
            out.push_back((unsigned char)*p);
            continue;
        }
        p++;
        // The largest size_t stands for no limit, so without a precision the whole string is
        // appended.
        size_t maxlen = (size_t)-1;
        if (*p == '.') {
            p++;
            maxlen = 0;
            while (*p >= '0' && *p <= '9') maxlen = maxlen * 10 + (size_t)(*p++ - '0');
        }
        switch (*p) {
            case 's': {
                const SQChar* s = va_arg(ap, const SQChar*);
                if (!s) s = u"(null)";
                size_t n = scstrlen(s);
                out.append(s, n < maxlen ? n : maxlen);
                break;
            }
            case 'c': out.push_back((char16_t)va_arg(ap, int)); break;
            case 'd': out += FormatInteger(va_arg(ap, int)); break;
            case '%': out.push_back('%'); break;
            case 0: return out;
            default: out.push_back((unsigned char)*p); break;
        }
    }
    return out;
}

// Raises a counter for the lifetime of a scope, so that each way out of it, including an early
// return or a C++ exception, lowers the counter again. It holds a reference, so the counter must
// outlive the guard.
struct DepthGuard {
    SQInteger& d;
    explicit DepthGuard(SQInteger& x) : d(x) { d++; }
    ~DepthGuard() { d--; }
};

// Counts how deeply Get and Set are nested in delegate lookups. Being per thread and not per VM,
// it also covers a chain that passes through metamethods running on another VM of the same thread.
thread_local SQInteger t_lookupdepth = 0;
// The limit is tested before the counter is raised, so depths 0 to 1000 may still go one level
// down and the lookup entered at depth 1001 is refused. This keeps a long delegate chain from
// using up the C++ stack.
const SQInteger kMaxLookupDepth = 1000;

}  // namespace

SQVM::SQVM(SQSharedState* ss) {
    AddToChain(ss);
}

SQVM::~SQVM() {
    Finalize();
}

bool SQVM::Init(SQVM* friendvm, SQInteger stacksize) {
    // Small requests are raised to twice the overhead, so that the first calls have some spare
    // slots above their arguments.
    if (stacksize < MIN_STACK_OVERHEAD * 2) stacksize = MIN_STACK_OVERHEAD * 2;
    _stack.resize((size_t)stacksize);
    _top = 0;
    _stackbase = 0;
    // A VM made with a friend refers to the same root table, error handler and debug hook, so
    // globals are visible from both. Without a friend it gets a fresh root table, which must be in
    // place before sq_base_register is called on this VM.
    if (friendvm) {
        _roottable = friendvm->_roottable;
        _errorhandler = friendvm->_errorhandler;
        _debughook = friendvm->_debughook;
    } else {
        _roottable = SQObjectPtr(SQTable::Create(_sharedstate, 0));
        sq_base_register(this);
    }
    return true;
}

void SQVM::Release() {
    // The object is gone after this line, so the caller must not touch the VM again.
    delete this;
}

void SQVM::EnumRefs(std::vector<SQObject>& out) {
    // Adds one entry for each counted reference this VM holds, so an object held in three slots is
    // listed three times. The scan covers the whole vector and not just the part below _top,
    // because slots above the top can still hold references.
    for (auto& o : _stack)
        if (ISREFCOUNTED(sqtype(o))) out.push_back(o);
    for (auto& o : _vargsstack)
        if (ISREFCOUNTED(sqtype(o))) out.push_back(o);
    for (auto& c : _callsstack) {
        // A frame holds its closure and, for a resumed generator, the generator through _genhold.
        // The plain _generator pointer is not a reference of its own and is left out.
        if (ISREFCOUNTED(sqtype(c._closure))) out.push_back(c._closure);
        if (ISREFCOUNTED(sqtype(c._genhold))) out.push_back(c._genhold);
    }
    for (SQObjectPtr* o : {&_roottable, &_lasterror, &_errorhandler, &_debughook, &temp_reg})
        if (ISREFCOUNTED(sqtype(*o))) out.push_back(*o);
}

void SQVM::Finalize() {
    // Drops what the VM holds and leaves it empty, with no current frame. Running it twice is
    // harmless, because the second pass finds null values and empty vectors.
    _roottable.Null();
    _lasterror.Null();
    _errorhandler.Null();
    _debughook.Null();
    temp_reg.Null();
    _callsstack.clear();
    ci = nullptr;
    _etraps.clear();
    // The old slots are moved into locals and released when these go out of scope. By then _top,
    // _stackbase and the vectors already describe an empty VM, so a destructor that reaches back
    // into it does not meet half-destroyed slots.
    std::vector<SQObjectPtr> st = std::move(_stack);
    std::vector<SQObjectPtr> va = std::move(_vargsstack);
    _stack.clear();
    _vargsstack.clear();
    _top = 0;
    _stackbase = 0;
    _suspended = false;
}

bool SQVM::GrowStackSlow(SQInteger n) {
    // Refusing here is what turns runaway recursion into a script error, as the callers raise
    // "stack overflow" on false. CallErrorHandler raises _limitslots for a while to get past this
    // test.
    if (n > _limitslots) return false;
    // Doubling keeps the number of reallocations low. With 1024 slots, a need for 1500 gives 2048
    // and a need for 3000 gives 3000. The cap cannot cut below n, since n was already checked
    // against it. The resize may move the slots, which invalidates references and pointers to
    // them.
    SQInteger ns = (SQInteger)_stack.size() * 2;
    if (ns < n) ns = n;
    if (ns > _limitslots) ns = _limitslots;
    _stack.resize((size_t)ns);
    return true;
}

void SQVM::Remove(SQInteger n) {
    // Positive positions count from 1 at the frame's base, negative ones back from the top. With a
    // base of 10 and a top of 14, position 2 is slot 11 and position -1 is slot 13.
    n = (n >= 0) ? n + _stackbase - 1 : _top + n;
    // Slots above the removed one move down by one, and the vacated last slot is nulled so that it
    // does not keep a second reference to the value.
    for (SQInteger i = n; i < _top - 1; i++) _stack[i] = _stack[i + 1];
    _stack[_top - 1].Null();
    _top--;
}

// ---------------------------------------------------------------------------------------
// Errors

void SQVM::Raise_Error(const char* fmt, ...) {
    // Builds the message as a script string and stores it. Nothing is unwound here: the caller
    // still has to return false or jump to exception_trap, and a later Raise_Error replaces the
    // message.
    va_list ap;
    va_start(ap, fmt);
    std::u16string msg = FormatMessage(fmt, ap);
    va_end(ap);
    _lasterror = SQObjectPtr(SQString::Create(_sharedstate, msg));
}

void SQVM::Raise_Error(const SQObjectPtr& desc) {
    // Stores the value as it is, so a script can throw a table or an instance and the catching
    // block receives that same object.
    _lasterror = desc;
}

SQObjectPtr SQVM::PrintObjVal(const SQObject& o) {
    // Gives the text used in error messages. Unlike ToString it calls no metamethod, so reporting
    // an error cannot run script code or raise another error on the way. Other types are shown by
    // their type name.
    switch (sqtype(o)) {
        case OT_STRING: return SQObjectPtr(o);
        case OT_INTEGER:
            return SQObjectPtr(SQString::Create(_sharedstate, FormatInteger(_integer(o))));
        case OT_FLOAT: return SQObjectPtr(SQString::Create(_sharedstate, FormatFloat14(_float(o))));
        default: return SQObjectPtr(SQString::Create(_sharedstate, GetTypeName(o)));
    }
}

void SQVM::Raise_IdxError(const SQObject& o) {
    // The local keeps the string alive while Raise_Error reads its characters. Long keys are cut
    // at 50 code units by the precision in the format.
    SQObjectPtr oval = PrintObjVal(o);
    Raise_Error("the index '%.50s' does not exist", _stringval(oval));
}

void SQVM::Raise_CompareError(const SQObject& o1, const SQObject& o2) {
    SQObjectPtr v1 = PrintObjVal(o1), v2 = PrintObjVal(o2);
    Raise_Error("comparsion between '%.50s' and '%.50s'", _stringval(v1), _stringval(v2));
}

void SQVM::Raise_ParamTypeError(SQInteger nparam, SQInteger typemask, SQInteger t) {
    std::u16string exptypes;
    // Type tags are single bits, so the mask is taken apart bit by bit and the names are joined
    // with a bar. A mask with two bits set gives two names with one bar between them.
    for (SQInteger i = 0; i < 32; i++) {
        SQInteger mask = 1 << i;
        if (typemask & mask) {
            if (!exptypes.empty()) exptypes += u"|";
            exptypes += IdType2Name((SQObjectType)mask);
        }
    }
    Raise_Error("parameter %d has an invalid type '%s' ; expected: '%s'", (int)nparam,
                IdType2Name((SQObjectType)t), exptypes.c_str());
}

// ---------------------------------------------------------------------------------------
// Conversions and comparisons

bool SQVM::ToString(SQObjectPtr o, SQObjectPtr& res) {
    // Each path returns true: when a _tostring metamethod is absent, fails or gives something
    // other than a string, the generic form is used. The operand is taken by value because the
    // metamethod call can move _stack, and the caller may have passed one of its slots.
    switch (sqtype(o)) {
        case OT_STRING: res = o; return true;
        case OT_FLOAT:
            res = SQObjectPtr(SQString::Create(_sharedstate, FormatFloat(_float(o))));
            return true;
        case OT_INTEGER:
            res = SQObjectPtr(SQString::Create(_sharedstate, FormatInteger(_integer(o))));
            return true;
        case OT_BOOL: res = MakeString(_sharedstate, _integer(o) ? "true" : "false"); return true;
        case OT_TABLE:
        case OT_USERDATA:
        case OT_INSTANCE:
            if (_delegable(o)->_delegate) {
                SQObjectPtr r;
                Push(o);
                if (CallMetaMethod(_delegable(o), MT_TOSTRING, 1, r) && sqtype(r) == OT_STRING) {
                    res = r;
                    return true;
                }
            }
            [[fallthrough]];
        default: {
            // Reference values print their creation number, never an address; null prints
            // its empty value as 0x00000000.
            char buf[32];
            uint32_t id = ISREFCOUNTED(sqtype(o)) ? RefSerial(o)
                          : sqtype(o) == OT_NULL  ? 0u
                                                  : (uint32_t)(uintptr_t)_userpointer(o);
            // Eight hex digits with leading zeros, so an object with creation number 26 prints as
            // 0x0000001A after its type name.
            snprintf(buf, sizeof buf, "%08X", id);
            std::u16string s = u"(";
            s += GetTypeName(o);
            s += u" : 0x";
            for (const char* p = buf; *p; p++) s.push_back((unsigned char)*p);
            s += u")";
            res = SQObjectPtr(SQString::Create(_sharedstate, s));
            return true;
        }
    }
}

bool SQVM::StringCat(const SQObjectPtr& str, const SQObjectPtr& obj, SQObjectPtr& dest) {
    // Strings and numbers are joined without making strings of the parts.
    auto simple = [](const SQObjectPtr& o) {
        return sqtype(o) == OT_STRING || sqtype(o) == OT_INTEGER || sqtype(o) == OT_FLOAT;
    };
    if (simple(str) && simple(obj)) {
        // Holds the digits of a number operand while p points into them, so it has to live until
        // both parts have been copied.
        std::u16string parts[2];
        const SQChar* p[2];
        SQInteger len[2];
        const SQObjectPtr* ops[2] = {&str, &obj};
        for (int i = 0; i < 2; i++) {
            const SQObjectPtr& o = *ops[i];
            if (sqtype(o) == OT_STRING) {
                p[i] = _stringval(o);
                len[i] = _string(o)->_len;
            } else {
                parts[i] =
                    sqtype(o) == OT_INTEGER ? FormatInteger(_integer(o)) : FormatFloat(_float(o));
                p[i] = parts[i].data();
                len[i] = (SQInteger)parts[i].size();
            }
        }
        // The sum is taken in 64 bits, because two long strings could overflow SQInteger and slip
        // past the limit.
        if ((int64_t)len[0] + len[1] > MAX_STRING_LEN) {
            Raise_Error("string too long");
            return false;
        }
        SQChar* s = _sharedstate->GetScratchPad(len[0] + len[1] + 1);
        memcpy(s, p[0], sizeof(SQChar) * (size_t)len[0]);
        memcpy(s + len[0], p[1], sizeof(SQChar) * (size_t)len[1]);
        // dest is written last, since it may be the same variable as one of the operands, whose
        // characters are still read by the copies above.
        dest = SQObjectPtr(SQString::Create(_sharedstate, s, len[0] + len[1]));
        return true;
    }
    SQObjectPtr a, b;
    SQObjectPtr s1 = str, s2 = obj;
    // Both conversions come before the scratch pad is requested. A _tostring script may itself
    // join strings and so use the same pad, which would overwrite a half-built result. The locals
    // a and b keep the two texts alive meanwhile.
    if (!ToString(s1, a) || !ToString(s2, b)) return false;
    SQInteger l = _string(a)->_len, ol = _string(b)->_len;
    if ((int64_t)l + ol > MAX_STRING_LEN) {
        Raise_Error("string too long");
        return false;
    }
    SQChar* s = _sharedstate->GetScratchPad(l + ol + 1);
    memcpy(s, _stringval(a), sizeof(SQChar) * l);
    memcpy(s + l, _stringval(b), sizeof(SQChar) * ol);
    dest = SQObjectPtr(SQString::Create(_sharedstate, s, l + ol));
    return true;
}

bool SQVM::TypeOf(SQObjectPtr obj, SQObjectPtr& dest) {
    // The _typeof metamethod decides the result, which is not checked to be a string. If there is
    // none or its call fails, the built-in type name is used, so this returns true in each case.
    if (is_delegable(obj) && _delegable(obj)->_delegate) {
        Push(obj);
        if (CallMetaMethod(_delegable(obj), MT_TYPEOF, 1, dest)) return true;
    }
    dest = SQObjectPtr(SQString::Create(_sharedstate, GetTypeName(obj)));
    return true;
}

static SQInteger RefOrder(const SQObject& a, const SQObject& b) {
    // Orders objects by creation number, which does not depend on where they lie in memory. Equal
    // numbers fall back to the raw value. It has no result for equality, so ObjCmp must rule out
    // identical values first.
    uint32_t x = RefSerial(a);
    uint32_t y = RefSerial(b);
    if (x == y) return _rawval(a) < _rawval(b) ? -1 : 1;
    return x < y ? -1 : 1;
}

bool SQVM::ObjCmp(SQObjectPtr o1, SQObjectPtr o2, SQInteger& result) {
    // Yields the sign of a three-way comparison. Values of one type are compared by content, by
    // _cmp or by RefOrder; mixed numbers are compared as floats; null sorts below any other type;
    // other mixes raise an error. So 2 against 2.5 gives -1, and null against a string gives -1.
    if (sqtype(o1) == sqtype(o2)) {
        // Identical values are settled before the type switch, so an object compared with itself
        // gives 0 without its _cmp being called.
        if (_rawval(o1) == _rawval(o2)) {
            result = 0;
            return true;
        }
        SQObjectPtr res;
        switch (sqtype(o1)) {
            case OT_STRING: {
                int c = scstrcmp(_stringval(o1), _stringval(o2));
                result = c < 0 ? -1 : (c > 0 ? 1 : 0);
                return true;
            }
            case OT_INTEGER:
                result = _integer(o1) < _integer(o2) ? -1 : (_integer(o1) > _integer(o2) ? 1 : 0);
                return true;
            case OT_FLOAT: result = (_float(o1) < _float(o2)) ? -1 : 1; return true;
            case OT_TABLE:
            case OT_USERDATA:
            case OT_INSTANCE:
                if (_delegable(o1)->_delegate) {
                    Push(o1);
                    Push(o2);
                    // A successful call leaves the switch with its result in res, to be checked
                    // below. A missing or failed _cmp falls through to creation order, so such
                    // objects can still be sorted.
                    if (CallMetaMethod(_delegable(o1), MT_CMP, 2, res)) break;
                }
                [[fallthrough]];
            default: result = RefOrder(o1, o2); return true;
        }
        // Reached just after a successful _cmp. The integer is passed on unchanged and can be
        // something other than -1, 0 or 1, so users of the result should look at its sign alone.
        if (sqtype(res) != OT_INTEGER) {
            Raise_CompareError(o1, o2);
            return false;
        }
        result = _integer(res);
        return true;
    }
    if (sq_isnumeric(o1) && sq_isnumeric(o2)) {
        SQFloat a = tofloat(o1), b = tofloat(o2);
        if (a == b)
            result = 0;
        else if (a < b)
            result = -1;
        else
            result = 1;
        return true;
    }
    if (sqtype(o1) == OT_NULL) {
        result = -1;
        return true;
    }
    if (sqtype(o2) == OT_NULL) {
        result = 1;
        return true;
    }
    Raise_CompareError(o1, o2);
    return false;
}

bool SQVM::IsEqual(const SQObjectPtr& o1, const SQObjectPtr& o2, bool& res) {
    // Values of one type match by raw value and no metamethod is consulted, so two tables with
    // equal contents are different. Numbers of different types are compared as floats, which makes
    // 1 equal to 1.0. The function cannot fail, and the equality instruction relies on that by
    // ignoring its return value.
    if (sqtype(o1) == sqtype(o2)) {
        res = _rawval(o1) == _rawval(o2);
    } else if (sq_isnumeric(o1) && sq_isnumeric(o2)) {
        res = tofloat(o1) == tofloat(o2);
    } else {
        res = false;
    }
    return true;
}

bool SQVM::CmpOp(SQInteger op, const SQObjectPtr& o1, const SQObjectPtr& o2, SQObjectPtr& res) {
    SQInteger r;
    // Integers are compared inline to avoid the copies that ObjCmp makes of its operands. Both
    // ways leave a sign in r: for 3 against 5 it is -1, so CMP_L and CMP_LE are true and the other
    // two are false.
    if (sqtype(o1) == OT_INTEGER && sqtype(o2) == OT_INTEGER) {
        r = _integer(o1) < _integer(o2) ? -1 : (_integer(o1) > _integer(o2) ? 1 : 0);
    } else if (!ObjCmp(o1, o2, r)) {
        return false;
    }
    switch (op) {
        case CMP_G: res = MakeBool(r > 0); return true;
        case CMP_GE: res = MakeBool(r >= 0); return true;
        case CMP_L: res = MakeBool(r < 0); return true;
        case CMP_LE: res = MakeBool(r <= 0); return true;
    }
    Raise_Error("internal vm error: bad comparison");
    return false;
}

// ---------------------------------------------------------------------------------------
// Arithmetic

bool SQVM::ArithOp(SQInteger op, SQObjectPtr& trg, SQObjectPtr o1, SQObjectPtr o2) {
    // Tries numbers first, then joining with a string, then the left operand's metamethod. The
    // operands are taken by value, so trg may name one of them and a metamethod may move _stack
    // without harm to the error message below.
    if (sq_isnumeric(o1) && sq_isnumeric(o2)) {
        if (sqtype(o1) == OT_INTEGER && sqtype(o2) == OT_INTEGER) {
            // Sums, differences and products are computed unsigned, because signed overflow is
            // undefined in C++. The result wraps: 2147483647 + 1 gives -2147483648.
            uint32_t a = (uint32_t)_integer(o1), b = (uint32_t)_integer(o2);
            SQInteger i1 = _integer(o1), i2 = _integer(o2), res;
            switch (op) {
                case '+': res = (SQInteger)(a + b); break;
                case '-': res = (SQInteger)(a - b); break;
                case '*': res = (SQInteger)(a * b); break;
                case '/':
                    if (i2 == 0) {
                        Raise_Error("division by zero");
                        return false;
                    }
                    // The quotient 2147483648 does not fit in a 32-bit integer, and the division
                    // would be undefined behaviour that can stop the process. The remainder below
                    // needs the same test, since it is undefined for the same operands.
                    if (i2 == -1 && i1 == INT32_MIN) {
                        Raise_Error("integer overflow");
                        return false;
                    }
                    // C++ division rounds towards zero, so -7 / 2 gives -3 and -7 % 2 gives -1.
                    res = i1 / i2;
                    break;
                case '%':
                    if (i2 == 0) {
                        Raise_Error("modulo by zero");
                        return false;
                    }
                    if (i2 == -1 && i1 == INT32_MIN) {
                        Raise_Error("integer overflow");
                        return false;
                    }
                    res = i1 % i2;
                    break;
                default: Raise_Error("internal vm error: bad arith op"); return false;
            }
            trg = res;
        } else {
            // One float operand is enough to make the whole operation a float one, so 7 / 2.0
            // gives 3.5. There is no test for a zero divisor here, and the remainder comes from
            // fmod: 5.5 % 2.0 gives 1.5.
            SQFloat f1 = tofloat(o1), f2 = tofloat(o2), res;
            switch (op) {
                case '+': res = f1 + f2; break;
                case '-': res = f1 - f2; break;
                case '*': res = f1 * f2; break;
                case '/': res = f1 / f2; break;
                case '%': res = (SQFloat)fmod((double)f1, (double)f2); break;
                default: Raise_Error("internal vm error: bad arith op"); return false;
            }
            trg = res;
        }
        return true;
    }
    // A string on either side turns the plus into a join before metamethods are considered. A
    // table with _add that is added to a string is therefore converted to text, and its _add is
    // not called.
    if (op == '+' && (sqtype(o1) == OT_STRING || sqtype(o2) == OT_STRING))
        return StringCat(o1, o2, trg);
    if (!ArithMetaMethod(op, o1, o2, trg)) {
        Raise_Error("arith op %c on between '%s' and '%s'", (int)op, GetTypeName(o1),
                    GetTypeName(o2));
        return false;
    }
    return true;
}

bool SQVM::ArithMetaMethod(SQInteger op, const SQObjectPtr& o1, const SQObjectPtr& o2,
                           SQObjectPtr& dest) {
    SQMetaMethod mm;
    switch (op) {
        case '+': mm = MT_ADD; break;
        case '-': mm = MT_SUB; break;
        case '/': mm = MT_DIV; break;
        case '*': mm = MT_MUL; break;
        case '%': mm = MT_MODULO; break;
        default: return false;
    }
    // The left operand alone decides: with a number on the left and a table with _mul on the
    // right, no metamethod is tried. CallMetaMethod takes both pushed values off again whatever
    // the outcome.
    if (is_delegable(o1) && _delegable(o1)->_delegate) {
        SQObjectPtr a = o1, b = o2;
        Push(a);
        Push(b);
        return CallMetaMethod(_delegable(a), mm, 2, dest);
    }
    return false;
}

bool SQVM::BitwOp(SQInteger op, SQObjectPtr& trg, const SQObjectPtr& o1, const SQObjectPtr& o2) {
    if (sqtype(o1) == OT_INTEGER && sqtype(o2) == OT_INTEGER) {
        uint32_t a = (uint32_t)_integer(o1);
        // Shift counts use their low five bits, since shifting a 32-bit value by 32 or more is
        // undefined in C++. A shift by 33 thus acts like a shift by 1.
        uint32_t s = (uint32_t)_integer(o2) & 31u;
        SQInteger res;
        switch (op) {
            case BW_AND: res = (SQInteger)(a & (uint32_t)_integer(o2)); break;
            case BW_OR: res = (SQInteger)(a | (uint32_t)_integer(o2)); break;
            case BW_XOR: res = (SQInteger)(a ^ (uint32_t)_integer(o2)); break;
            case BW_SHIFTL: res = (SQInteger)(a << s); break;
            // Works on the signed value and so keeps the sign: -8 shifted by 1 gives -4. The
            // unsigned form below fills with zeros and gives 2147483644 for the same operands.
            case BW_SHIFTR: res = _integer(o1) >> s; break;
            case BW_USHIFTR: res = (SQInteger)(a >> s); break;
            default: Raise_Error("internal vm error bitwise op failed"); return false;
        }
        trg = res;
        return true;
    }
    Raise_Error("bitwise op between '%s' and '%s'", GetTypeName(o1), GetTypeName(o2));
    return false;
}

bool SQVM::NegOp(SQObjectPtr& trg, SQObjectPtr o) {
    switch (sqtype(o)) {
        // Subtracting from zero in unsigned arithmetic avoids signed overflow. The smallest
        // integer, -2147483648, stays as it is.
        case OT_INTEGER: trg = (SQInteger)(0u - (uint32_t)_integer(o)); return true;
        case OT_FLOAT: trg = -_float(o); return true;
        case OT_TABLE:
        case OT_USERDATA:
        case OT_INSTANCE:
            if (_delegable(o)->_delegate) {
                SQObjectPtr closure;
                // The metamethod is looked up before the call, so that an error raised inside _unm
                // reaches the script as it is. Going through the failure path below would replace
                // it with the general message.
                if (_delegable(o)->GetMetaMethod(this, MT_UNM, closure)) {
                    Push(o);
                    return CallMetaMethod(_delegable(o), MT_UNM, 1, trg);
                }
            }
            break;
        default: break;
    }
    Raise_Error("attempt to negate a %s", GetTypeName(o));
    return false;
}

bool SQVM::DerefInc(SQInteger op, SQObjectPtr& target, SQObjectPtr self, SQObjectPtr key,
                    SQObjectPtr incr, bool postfix) {
    SQObjectPtr tmp;
    // Reads the slot, computes the new value and writes it back, so a _get and a _set may both
    // run. For a slot holding 4 and an increment of 1, the slot becomes 5, and the target receives
    // 4 in the postfix form and 5 otherwise.
    if (!Get(self, key, tmp, false, true)) {
        Raise_IdxError(key);
        return false;
    }
    if (!ArithOp(op, target, tmp, incr)) return false;
    // The write uses the same root table fallback as the read above, so a global reached through
    // 'this' is updated where it was found.
    Set(self, key, target, true);
    if (postfix) target = tmp;
    return true;
}

// ---------------------------------------------------------------------------------------
// Object protocol

bool SQVM::Get(SQObjectPtr self, SQObjectPtr key, SQObjectPtr& dest, bool raw, bool fetchroot) {
    // Searches the object's own content, then FallBackGet for delegates and metamethods, then the
    // root table if fetchroot is set. With raw set, metamethods and default delegates are skipped,
    // while a table's delegate chain is still followed. Arguments are copies because a metamethod
    // can move _stack. A false result does not imply that an error was stored, so callers raise
    // the index error themselves.
    switch (sqtype(self)) {
        case OT_TABLE:
            if (_table(self)->Get(key, dest)) return true;
            break;
        case OT_ARRAY:
            // A numeric index gives the final answer for an array: when it is out of range, no
            // delegate and no root table is tried. Other keys, such as function names, go on to
            // the default delegate.
            if (sq_isnumeric(key)) return _array(self)->Get(tointeger(key), dest);
            break;
        case OT_INSTANCE:
            if (_instance(self)->Get(key, dest)) return true;
            break;
        case OT_STRING:
            // A number indexes the code units; a negative one counts from the end.
            if (sq_isnumeric(key)) {
                // For a string of length 3, index -1 becomes 2 and gives the last unit, while -4
                // becomes -1 and fails. The result is the integer code of the unit and not a
                // string of length one.
                SQInteger n = tointeger(key), len = _string(self)->_len;
                if (n < 0) n += len;
                if (n < 0 || n >= len) return false;
                dest = (SQInteger)_stringval(self)[n];
                return true;
            }
            break;
        default: break;
    }
    if (FallBackGet(self, key, dest, raw)) return true;
    // Slot 0 of a frame holds its 'this', so names looked up on 'this' can fall back to globals.
    // The test against the stack size guards the read of slot 0, since this can be called while
    // the base is at the very end of the stack.
    if (fetchroot && _stackbase < (SQInteger)_stack.size() && SameObject(STK(0), self) &&
        sqtype(_roottable) == OT_TABLE)
        return _table(_roottable)->Get(key, dest);
    return false;
}

bool SQVM::FallBackGet(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest,
                       bool raw) {
    SQSharedState* ss = _sharedstate;
    switch (sqtype(self)) {
        case OT_CLASS: return _class(self)->Get(key, dest);
        case OT_TABLE:
        case OT_USERDATA:
            if (_delegable(self)->_delegate) {
                if (t_lookupdepth > kMaxLookupDepth) {
                    Raise_Error("delegate chain too deep");
                    return false;
                }
                DepthGuard g(t_lookupdepth);
                // The delegate is searched with the full Get, which recurses along the chain, but
                // without the root table, so that a delegate's global fallback cannot win over
                // this object's _get. Its inherited slots take precedence over _get.
                if (Get(SQObjectPtr(_delegable(self)->_delegate), key, dest, raw, false))
                    return true;
                if (raw) return false;
                Push(self);
                Push(key);
                if (CallMetaMethod(_delegable(self), MT_GET, 2, dest)) return true;
            }
            // Tables have a default delegate as a last resort, while userdata end the search here.
            if (sqtype(self) == OT_TABLE) {
                if (raw) return false;
                return _table(ss->_table_default_delegate)->Get(key, dest);
            }
            return false;
        case OT_ARRAY: return !raw && _table(ss->_array_default_delegate)->Get(key, dest);
        case OT_STRING: return !raw && _table(ss->_string_default_delegate)->Get(key, dest);
        case OT_INSTANCE:
            if (raw) return false;
            Push(self);
            Push(key);
            // The pushed pair is removed by CallMetaMethod even when there is no _get, so the
            // default delegate can be tried with the stack as it was.
            if (!CallMetaMethod(_delegable(self), MT_GET, 2, dest))
                return _table(ss->_instance_default_delegate)->Get(key, dest);
            return true;
        case OT_INTEGER:
        case OT_FLOAT:
        case OT_BOOL: return !raw && _table(ss->_number_default_delegate)->Get(key, dest);
        case OT_GENERATOR: return !raw && _table(ss->_generator_default_delegate)->Get(key, dest);
        case OT_CLOSURE:
        case OT_NATIVECLOSURE: return !raw && _table(ss->_closure_default_delegate)->Get(key, dest);
        case OT_THREAD: return !raw && _table(ss->_thread_default_delegate)->Get(key, dest);
        case OT_WEAKREF: return !raw && _table(ss->_weakref_default_delegate)->Get(key, dest);
        default: return false;
    }
}

bool SQVM::Set(SQObjectPtr self, SQObjectPtr key, SQObjectPtr val, bool fetchroot) {
    // Tries the object's own slot, then the delegate chain, then _set, and finally the root table
    // when self is 'this' and fetchroot is set. It does not create slots on the way; that is the
    // task of NewSlot.
    switch (sqtype(self)) {
        case OT_TABLE:
            if (_table(self)->Set(key, val)) return true;
            if (_table(self)->_delegate) {
                if (t_lookupdepth > kMaxLookupDepth) {
                    Raise_Error("delegate chain too deep");
                    return false;
                }
                DepthGuard g(t_lookupdepth);
                // The recursive call writes into the delegate itself, so a slot found there is
                // changed for each table that shares the delegate. Root fallback is switched off,
                // because it is decided once by the outermost call.
                if (Set(SQObjectPtr(_table(self)->_delegate), key, val, false)) return true;
            }
            [[fallthrough]];
        case OT_USERDATA:
            if (_delegable(self)->_delegate) {
                SQObjectPtr t;
                Push(self);
                Push(key);
                Push(val);
                if (CallMetaMethod(_delegable(self), MT_SET, 3, t)) return true;
            }
            break;
        case OT_INSTANCE: {
            // An instance's own members come first, and _set is consulted for names that its Set
            // does not accept.
            if (_instance(self)->Set(key, val)) return true;
            SQObjectPtr t;
            Push(self);
            Push(key);
            Push(val);
            if (CallMetaMethod(_delegable(self), MT_SET, 3, t)) return true;
        } break;
        case OT_ARRAY:
            if (!sq_isnumeric(key)) {
                Raise_Error("indexing %s with %s", GetTypeName(self), GetTypeName(key));
                return false;
            }
            return _array(self)->Set(tointeger(key), val);
        default: Raise_Error("trying to set '%s'", GetTypeName(self)); return false;
    }
    // Reached by tables, userdata and instances whose own paths failed. Arrays and the unsupported
    // types have already returned, so assigning to them cannot touch the root table.
    if (fetchroot && SameObject(STK(0), self) && sqtype(_roottable) == OT_TABLE)
        return _table(_roottable)->Set(key, val);
    return false;
}

bool SQVM::NewSlot(SQObjectPtr self, SQObjectPtr key, SQObjectPtr val, bool bstatic) {
    if (sqtype(key) == OT_NULL) {
        Raise_Error("null cannot be used as index");
        return false;
    }
    switch (sqtype(self)) {
        case OT_TABLE: {
            bool rawcall = true;
            if (_table(self)->_delegate) {
                SQObjectPtr res;
                // The _newslot metamethod is meant for keys the table does not have yet. With a
                // delegate and a missing key it is called and replaces the plain insertion; if it
                // is absent or fails, rawcall stays true and the slot is added directly. An
                // existing key is overwritten without a call.
                if (!_table(self)->Get(key, res)) {
                    Push(self);
                    Push(key);
                    Push(val);
                    rawcall = !CallMetaMethod(_table(self), MT_NEWSLOT, 3, res);
                }
            }
            if (rawcall) _table(self)->NewSlot(key, val);
            break;
        }
        case OT_INSTANCE: {
            SQObjectPtr res;
            Push(self);
            Push(key);
            Push(val);
            // Instances have a fixed set of members, so without a working _newslot the operation
            // is an error.
            if (!CallMetaMethod(_instance(self), MT_NEWSLOT, 3, res)) {
                Raise_Error("class instances do not support the new slot operator");
                return false;
            }
            break;
        }
        case OT_CLASS:
            // A class refuses a slot for two reasons, and the _locked flag tells which of the two
            // messages fits.
            if (!_class(self)->NewSlot(_sharedstate, key, val, bstatic)) {
                if (_class(self)->_locked) {
                    Raise_Error("trying to modify a class that has already been instantiated");
                } else {
                    SQObjectPtr oval = PrintObjVal(key);
                    Raise_Error("the property '%s' already exists", _stringval(oval));
                }
                return false;
            }
            break;
        default:
            Raise_Error("indexing %s with %s", GetTypeName(self), GetTypeName(key));
            return false;
    }
    return true;
}

// Calls the _newmember metamethod of a class: _newmember(key, value, attributes, isstatic) with
// the class as 'this'.
bool SQVM::NewMember(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val,
                     const SQObjectPtr& attrs, bool bstatic) {
    // self must be a class whose _newmember is not null, which the caller has to check. The copy
    // in mm keeps the function alive during the call, and five values are passed because 'this' is
    // counted as a parameter.
    SQObjectPtr mm = _class(self)->_metamethods[MT_NEWMEMBER], res;
    Push(self);
    Push(key);
    Push(val);
    Push(attrs);
    Push(SQObjectPtr(bstatic));
    return CallMetaMethodClosure(mm, 5, res);
}

bool SQVM::DeleteSlot(SQObjectPtr self, SQObjectPtr key, SQObjectPtr& res) {
    switch (sqtype(self)) {
        case OT_TABLE:
        case OT_INSTANCE:
        case OT_USERDATA: {
            SQObjectPtr t;
            bool handled = false;
            // The _delslot metamethod has the first say, and its return value becomes the result
            // of the deletion. If it is missing or fails, a table removes the slot itself and
            // hands back the old value, while instances and userdata raise an error.
            if (_delegable(self)->_delegate) {
                Push(self);
                Push(key);
                handled = CallMetaMethod(_delegable(self), MT_DELSLOT, 2, t);
            }
            if (!handled) {
                if (sqtype(self) == OT_TABLE) {
                    // Looks at the table's own slots alone, so a key inherited from a delegate
                    // counts as missing. The value is fetched before the removal because it is the
                    // result of the expression.
                    if (_table(self)->Get(key, t)) {
                        _table(self)->Remove(key);
                    } else {
                        Raise_IdxError(key);
                        return false;
                    }
                } else {
                    Raise_Error("cannot delete a slot from %s", GetTypeName(self));
                    return false;
                }
            }
            res = t;
            return true;
        }
        default: Raise_Error("attempt to delete a slot from a %s", GetTypeName(self)); return false;
    }
}

bool SQVM::Clone(SQObjectPtr self, SQObjectPtr& target) {
    SQObjectPtr newobj;
    switch (sqtype(self)) {
        case OT_TABLE: newobj = SQObjectPtr(_table(self)->Clone()); break;
        case OT_INSTANCE: newobj = SQObjectPtr(_instance(self)->Clone(_sharedstate)); break;
        // Arrays return at once because they have no delegate and therefore no _cloned metamethod.
        // Types that cannot be cloned give false without an error message, which the caller has to
        // raise.
        case OT_ARRAY: target = SQObjectPtr(_array(self)->Clone()); return true;
        default: return false;
    }
    if (_delegable(newobj)->_delegate) {
        SQObjectPtr tmp;
        Push(newobj);
        Push(self);
        // The new object is 'this' and the original is the argument, so _cloned can adjust the
        // copy. Its result is not looked at, and the copy is delivered even if the call fails.
        CallMetaMethod(_delegable(newobj), MT_CLONED, 2, tmp);
    }
    target = newobj;
    return true;
}

bool SQVM::CallMetaMethod(SQDelegable* del, SQMetaMethod mm, SQInteger nparams,
                          SQObjectPtr& outres) {
    // The caller must have pushed nparams values, 'this' first, and they are popped here on each
    // path, so callers must not pop them again. With a top of 20 and two parameters, the arguments
    // are slots 18 and 19 and the top returns to 18. False means either that the metamethod does
    // not exist or that its call failed.
    SQObjectPtr closure;
    if (del->GetMetaMethod(this, mm, closure)) {
        if (Call(closure, nparams, _top - nparams, outres, false)) {
            Pop(nparams);
            return true;
        }
    }
    Pop(nparams);
    return false;
}

bool SQVM::CallMetaMethodClosure(const SQObjectPtr& closure, SQInteger nparams,
                                 SQObjectPtr& outres) {
    // Same stack contract as CallMetaMethod, for callers that already hold the function and so
    // need no lookup. The values are popped whether or not the call succeeds.
    bool ok = Call(closure, nparams, _top - nparams, outres, false);
    Pop(nparams);
    return ok;
}

// ---------------------------------------------------------------------------------------
// Closures, classes, delegates

bool SQVM::ClosureOp(SQObjectPtr& target, SQFunctionProto* func) {
    // Holds the new closure in a local while its captured values are gathered, since a symbol
    // lookup may run a metamethod. target is set at the end, so a failed lookup leaves it
    // unchanged.
    SQObjectPtr cl(SQClosure::Create(_sharedstate, func));
    SQClosure* closure = _closure(cl);
    // Captured values are copied at the moment the closure is created, so a later assignment to
    // the outer local is not seen by the closure. Each entry adds exactly one value, which keeps
    // the positions in step with the indexes used by _OP_LOADFREEVAR.
    for (SQOuterVar& v : func->_outervalues) {
        switch (v._type) {
            case otSYMBOL: {
                SQObjectPtr val;
                if (!Get(STK(0), v._src, val, false, true)) {
                    Raise_IdxError(v._src);
                    return false;
                }
                closure->_outervalues.push_back(val);
                break;
            }
            case otLOCAL: closure->_outervalues.push_back(STK(_integer(v._src))); break;
            // The variable belongs to a function further out, and the running closure has captured
            // it itself, so its copy is passed on.
            case otOUTER:
                closure->_outervalues.push_back(
                    _closure(ci->_closure)->_outervalues[_integer(v._src)]);
                break;
        }
    }
    // Default values have already been computed into registers of the enclosing frame. They are
    // evaluated once, when the closure is created, and not at each call.
    for (SQInteger spos : func->_defaultparams) closure->_defaultparams.push_back(STK(spos));
    target = cl;
    return true;
}

bool SQVM::ClassOp(SQObjectPtr& target, SQInteger baseclass, SQInteger attributes) {
    SQClass* base = nullptr;
    SQObjectPtr attrs;
    SQObjectPtr basehold;
    // A register number of -1 means that there is no base class, and for the attributes
    // MAX_FUNC_STACKSIZE means none. The base is copied out of its register to stay alive while
    // the new class is made.
    if (baseclass != -1) {
        basehold = STK(baseclass);
        if (sqtype(basehold) != OT_CLASS) {
            Raise_Error("trying to inherit from a %s", GetTypeName(basehold));
            return false;
        }
        base = _class(basehold);
    }
    if (attributes != MAX_FUNC_STACKSIZE) attrs = STK(attributes);
    target = SQObjectPtr(SQClass::Create(_sharedstate, base));
    // The hook is read from the new class, so it is an _inherited that came from the base. It runs
    // with the new class as 'this' and the attributes as argument, before the attributes are
    // stored in the class.
    SQObjectPtr inherited = _class(target)->_metamethods[MT_INHERITED];
    if (sqtype(inherited) != OT_NULL) {
        SQObjectPtr ret;
        Push(target);
        Push(attrs);
        Call(inherited, 2, _top - 2, ret, false);
        Pop(2);
    }
    _class(target)->_attributes = attrs;
    return true;
}

bool SQVM::DelegateOp(SQObjectPtr& trg, const SQObjectPtr& o1, const SQObjectPtr& o2) {
    // Just tables can receive a delegate here, and it may be another table or null, which removes
    // the present one. SetDelegate refuses a table that would close a loop, as the lookups in Get
    // follow the chain. The result is the left table, so the expression can be used further.
    if (sqtype(o1) != OT_TABLE) {
        Raise_Error("delegating a '%s'", GetTypeName(o1));
        return false;
    }
    switch (sqtype(o2)) {
        case OT_TABLE:
            if (!_table(o1)->SetDelegate(_table(o2))) {
                Raise_Error("delegate cycle detected");
                return false;
            }
            break;
        case OT_NULL: _table(o1)->SetDelegate(nullptr); break;
        default: Raise_Error("using '%s' as delegate", GetTypeName(o2)); return false;
    }
    trg = o1;
    return true;
}

bool SQVM::CreateClassInstance(SQClass* theclass, SQObjectPtr& inst, SQObjectPtr& constructor) {
    inst = SQObjectPtr(theclass->CreateInstance());
    // A class without a constructor gives null, which callers take as a sign that nothing needs to
    // be called. The instance exists before the constructor runs, and running it is left to the
    // caller.
    if (!theclass->Get(_sharedstate->_constructoridx, constructor)) constructor.Null();
    return true;
}

// ---------------------------------------------------------------------------------------
// Iteration

bool SQVM::ForeachOp(SQInteger container, SQInteger keyreg, SQInteger exitpos, SQInteger& jump) {
    // Advances a loop by one step. Register keyreg receives the key, keyreg + 1 the value, and
    // keyreg + 2 holds the iteration state between steps. jump is added to the instruction
    // pointer: 1 enters the body past the _OP_POSTFOREACH, exitpos leaves the loop, and 0 is for
    // generators. The copy in o1 keeps the container alive if the body overwrites its variable.
    SQObjectPtr o1 = STK(container);
    SQObjectPtr key, val;
    SQInteger nrefidx = -1;
    switch (sqtype(o1)) {
        case OT_TABLE: nrefidx = _table(o1)->Next(false, STK(keyreg + 2), key, val); break;
        case OT_ARRAY: nrefidx = _array(o1)->Next(STK(keyreg + 2), key, val); break;
        case OT_STRING: nrefidx = _string(o1)->Next(STK(keyreg + 2), key, val); break;
        case OT_CLASS: nrefidx = _class(o1)->Next(STK(keyreg + 2), key, val); break;
        case OT_USERDATA:
        case OT_INSTANCE:
            if (_delegable(o1)->_delegate) {
                SQObjectPtr itr;
                Push(o1);
                Push(SQObjectPtr(STK(keyreg + 2)));
                // _nexti receives the previous index, null at the start if the register was
                // cleared, and returns the next one or null to finish. The index is both the key
                // shown to the script and the state for the next step, and the value is then read
                // with an ordinary Get.
                if (CallMetaMethod(_delegable(o1), MT_NEXTI, 2, itr)) {
                    STK(keyreg + 2) = itr;
                    STK(keyreg) = itr;
                    if (sqtype(itr) == OT_NULL) {
                        jump = exitpos;
                        return true;
                    }
                    if (!Get(o1, itr, val, false, false)) {
                        Raise_Error("_nexti returned an invalid idx");
                        return false;
                    }
                    STK(keyreg + 1) = val;
                    jump = 1;
                    return true;
                }
                Raise_Error("_nexti failed");
                return false;
            }
            Raise_Error("cannot iterate %s", GetTypeName(o1));
            return false;
        case OT_GENERATOR: {
            SQGenerator* g = _generator(o1);
            if (g->_state == SQGenerator::eDead) {
                jump = exitpos;
                return true;
            }
            if (g->_state == SQGenerator::eSuspended) {
                SQInteger idx = 0;
                // The key of a generator loop is a running count. The state register holds no
                // integer at the first step, so the count starts at 0 and then goes to 1, 2 and
                // on. The addition is unsigned, so a very long loop wraps without undefined
                // behaviour.
                if (sqtype(STK(keyreg + 2)) == OT_INTEGER)
                    idx = (SQInteger)((uint32_t)_integer(STK(keyreg + 2)) + 1u);
                STK(keyreg) = idx;
                STK(keyreg + 2) = idx;
                if (!g->Resume(this, keyreg + 1)) return false;
                // After Resume the current frame is the generator's, so any other jump would move
                // the generator's instruction pointer. The loop's own frame stays at the next
                // instruction, _OP_POSTFOREACH, which runs once the generator has yielded or
                // returned.
                jump = 0;
                return true;
            }
            // Neither dead nor suspended means the generator is running, for example when its own
            // body loops over it.
            Raise_Error("cannot iterate %s", GetTypeName(o1));
            return false;
        }
        default: Raise_Error("cannot iterate %s", GetTypeName(o1)); return false;
    }
    // The containers' Next functions report the end with -1; any other number is stored as the
    // state from which the next step continues.
    if (nrefidx == -1) {
        jump = exitpos;
        return true;
    }
    STK(keyreg) = key;
    STK(keyreg + 1) = val;
    STK(keyreg + 2) = nrefidx;
    jump = 1;
    return true;
}

// ---------------------------------------------------------------------------------------
// Calls

bool SQVM::StartCall(SQClosure* closure, SQInteger target, SQInteger args, SQInteger stackbase,
                     bool tailcall) {
    // Prepares a frame for a script function whose args values, counting 'this', already lie at
    // stackbase. No instruction of the function runs here: the caller's loop goes on with the new
    // frame. The failure checks come before _vargsstack, _callsstack, _top or _stackbase are
    // changed, so after false there is no frame to remove.
    SQFunctionProto* func = _funcproto(closure->_function);
    const SQInteger paramssize = (SQInteger)func->_parameters.size();
    const SQInteger newtop = stackbase + func->_stacksize;
    // A tail call reuses the current frame and adds no depth, so endless tail recursion does not
    // run into the call limit.
    if (!tailcall && (SQInteger)_callsstack.size() >= _limitcalls) {
        Raise_Error("stack overflow");
        return false;
    }
    if (!GrowStack(newtop + func->_stacksize + MIN_STACK_OVERHEAD)) {
        Raise_Error("stack overflow");
        return false;
    }
    SQInteger nargs = args;
    if (paramssize != nargs) {
        SQInteger ndef = (SQInteger)closure->_defaultparams.size();
        if (ndef && nargs < paramssize) {
            SQInteger diff = paramssize - nargs;
            if (diff > ndef) {
                Raise_Error("wrong number of parameters");
                return false;
            }
            // The last default values fill the missing places. With four parameters, two defaults
            // and three arguments, diff is 1, so the second default goes into slot 3. With one
            // argument diff would be 3, more than the two defaults, and the call fails.
            for (SQInteger n = ndef - diff; n < ndef; n++)
                _stack[stackbase + (nargs++)] = closure->_defaultparams[n];
        } else if (func->_varparams) {
            if (nargs < paramssize) {
                Raise_Error("wrong number of parameters");
                return false;
            }
            // Surplus arguments move to _vargsstack, because the function's own registers begin
            // right after its named parameters. With two parameters and five arguments, three
            // values are moved and their slots nulled.
            for (SQInteger n = 0; n < nargs - paramssize; n++) {
                _vargsstack.push_back(_stack[stackbase + paramssize + n]);
                _stack[stackbase + paramssize + n].Null();
            }
        } else {
            Raise_Error("wrong number of parameters");
            return false;
        }
    }
    // A closure bound to an environment runs with that object as 'this', whatever the caller had
    // placed in the first slot.
    if (sqtype(closure->_env) == OT_WEAKREF) _stack[stackbase] = _weakref(closure->_env)->_obj;

    if (!tailcall) {
        _callsstack.emplace_back();
        // Adding a frame can reallocate the vector, so ci must be taken again here, and pointers
        // to older frames are no longer valid.
        ci = &_callsstack.back();
        // Base and top are kept as distances. With a base of 100, a top of 120 and arguments at
        // 110, the frame stores 10 and 20. Return computes 110 - 10 = 100 and then 100 + 20 = 120.
        ci->_prevstkbase = stackbase - _stackbase;
        ci->_target = target;
        ci->_prevtop = _top - _stackbase;
        ci->_ncalls = 1;
        ci->_root = false;
    } else {
        // The rest of the frame's link to its caller stays untouched: target, saved base, saved
        // top and root flag. The value returned by the new function therefore goes directly to
        // whoever called the replaced one.
        ci->_ncalls++;
    }
    // The surplus values are the last ones on _vargsstack, so the base follows from its size.
    // After adding three values to a stack of four, size is 3 and base is 4. When defaults were
    // filled in, nargs equals paramssize and the size is 0.
    ci->_vargs.size = nargs - paramssize;
    ci->_vargs.base = (SQInteger)_vargsstack.size() - ci->_vargs.size;
    ci->_closure = SQObjectPtr(closure);
    ci->_proto = func;
    ci->_literals = func->_literals.data();
    ci->_ip = func->_instructions.data();
    SQInteger oldtop = _top;
    _top = newtop;
    _stackbase = stackbase;
    // A function with a smaller frame leaves registers of the replaced one above the new top.
    // Clearing them releases their objects now and not at some later call.
    if (tailcall && oldtop > newtop) ClearStackFrom(newtop, oldtop - 1);
    // The hook function itself is skipped, because reporting its own call would call it again
    // without end.
    if (sqtype(_debughook) != OT_NULL && !SameObject(_debughook, ci->_closure)) CallDebugHook('c');
    return true;
}

bool SQVM::CreateGenerator(SQClosure* closure, SQInteger nargs, SQInteger stackbase,
                           SQObjectPtr& gen) {
    // Keeps the closure alive should the slot it came from be overwritten during the setup.
    SQObjectPtr hold(closure);
    // The ordinary call setup handles argument counts, defaults and surplus arguments. Yield then
    // stores the fresh frame in the generator before any instruction has run, so a generator
    // function's body starts at the first resume.
    if (!StartCall(closure, -1, nargs, stackbase, false)) return false;
    SQObjectPtr g(SQGenerator::Create(_sharedstate, closure));
    bool ok = _generator(g)->Yield(this);
    SQInteger last_top = _top;
    // Undoes the frame as Return does, but without a result. The success of Yield is tested after
    // this, so a failure also leaves the caller's base, top and frame as they were.
    _stackbase -= ci->_prevstkbase;
    _top = _stackbase + ci->_prevtop;
    if (ci->_vargs.size) PopVarArgs(ci->_vargs);
    PopFrame();
    ClearStackFrom(_top, last_top - 1);
    if (!ok) return false;
    gen = g;
    return true;
}

bool SQVM::Return(SQInteger _arg0, SQInteger _arg1, SQObjectPtr& retval) {
    // What is needed from the frame is read first, since ci refers to another frame, or to none,
    // after PopFrame.
    bool broot = ci->_root;
    SQInteger last_top = _top;
    SQInteger target = ci->_target;
    SQInteger oldstackbase = _stackbase;
    _stackbase -= ci->_prevstkbase;
    _top = _stackbase + ci->_prevtop;
    SQObjectPtr val;
    // MAX_FUNC_STACKSIZE in the first operand marks a return without a value, and val then stays
    // null.
    if (_arg0 != MAX_FUNC_STACKSIZE) {
        // A slot above the caller's frame is cleared below anyway: take its value.
        SQInteger src = oldstackbase + _arg1;
        if (src >= _top)
            val = std::move(_stack[src]);
        else
            val = _stack[src];
    }
    if (ci->_vargs.size) PopVarArgs(ci->_vargs);
    PopFrame();
    if (broot)
        retval = std::move(val);
    else if (target != -1)
        STK(target) = std::move(val);
    // Clears the finished frame's registers after the result has been taken out of them. The
    // return value tells Execute whether this was the frame it started with, in which case the run
    // is over.
    ClearStackFrom(_top, last_top - 1);
    return broot;
}

bool SQVM::CallNative(SQNativeClosure* nclosure, SQInteger nargs, SQInteger stackbase,
                      SQObjectPtr& retval, bool& suspend) {
    // Checks the arguments, pushes a frame, runs the C++ function and removes the frame again
    // before returning on any path. The argument checks come before the frame is pushed and can
    // return directly, while later failures have to go through restore.
    SQInteger nparamscheck = nclosure->_nparamscheck;
    if (_nnativecalls + 1 > _limitnative) {
        Raise_Error("Native stack overflow");
        return false;
    }
    if ((SQInteger)_callsstack.size() >= _limitcalls) {
        Raise_Error("stack overflow");
        return false;
    }
    // Zero accepts any number of arguments, a positive number must match exactly, and a negative
    // one gives a minimum. So 3 means exactly three and -2 means two or more, with 'this' counted.
    if (nparamscheck && (((nparamscheck > 0) && (nparamscheck != nargs)) ||
                         ((nparamscheck < 0) && (nargs < (-nparamscheck))))) {
        Raise_Error("wrong number of parameters");
        return false;
    }
    SQInteger tcs = (SQInteger)nclosure->_typecheck.size();
    for (SQInteger i = 0; i < nargs && i < tcs; i++) {
        SQInteger mask = nclosure->_typecheck[i];
        // Type tags are bits, so one test covers several permitted types. A mask of -1 accepts
        // anything, and arguments beyond the end of the mask list are not checked. In the error
        // message, parameter 0 is 'this'.
        if (mask != -1 && !(sqtype(_stack[stackbase + i]) & mask)) {
            Raise_ParamTypeError(i, mask, sqtype(_stack[stackbase + i]));
            return false;
        }
    }
    SQInteger outers = (SQInteger)nclosure->_outervalues.size();
    if (!GrowStack(stackbase + nargs + outers + MIN_STACK_OVERHEAD * 2)) {
        Raise_Error("stack overflow");
        return false;
    }
    SQInteger oldtop = _top;
    SQInteger oldstackbase = _stackbase;
    // The native's frame covers just its arguments at first. With two arguments and one captured
    // value, the arguments are at positions 0 and 1 from its base, and the captured value is
    // pushed as position 2.
    _top = stackbase + nargs;
    _callsstack.emplace_back();
    ci = &_callsstack.back();
    ci->_closure = SQObjectPtr(nclosure);  // keeps the native alive while it runs
    ci->_prevstkbase = stackbase - _stackbase;
    ci->_prevtop = oldtop - oldstackbase;
    SQInteger frameidx = (SQInteger)_callsstack.size() - 1;
    _stackbase = stackbase;
    for (SQInteger i = 0; i < outers; i++) Push(nclosure->_outervalues[i]);
    if (sqtype(nclosure->_env) == OT_WEAKREF) _stack[stackbase] = _weakref(nclosure->_env)->_obj;

    // Puts back the saved base and top and pops frames until the native's own is gone, including
    // any left above it. Leftover slots are cleared by the highest top reached, so values the
    // native pushed are released. A result has to be read before this runs.
    auto restore = [&]() {
        SQInteger last_top = _top;
        _stackbase = oldstackbase;
        _top = oldtop;
        while ((SQInteger)_callsstack.size() > frameidx) PopFrame();
        if (last_top > oldtop) ClearStackFrom(oldtop, last_top - 1);
    };
    SQInteger ret;
    if (!EnterNative()) {
        restore();
        return false;
    }
    // A C++ exception passes through, but the native count and the frame are put right first, so
    // that Execute can unwind the remaining script frames from a consistent state.
    try {
        ret = (nclosure->_function)(this);
    } catch (...) {
        LeaveNative();
        restore();
        throw;
    }
    LeaveNative();
    suspend = false;
    // The suspend flag is tested before the sign, so it cannot be mistaken for an error whatever
    // its value is. The native's frame is then removed as usual, and the caller finds out through
    // the suspend parameter.
    if (ret == SQ_SUSPEND_FLAG) {
        suspend = true;
    } else if (ret < 0) {
        restore();
        return false;
    }
    // A result other than zero means that the native left its value on top of the stack. Zero, or
    // an empty frame, gives null.
    if (ret != 0 && _top > stackbase)
        retval = Top();
    else
        retval.Null();
    restore();
    return true;
}

bool SQVM::Call(SQObjectPtr closure, SQInteger nparams, SQInteger stackbase, SQObjectPtr& outres,
                bool raiseerror) {
    // Entry point for calls from C++ code and metamethods; nparams counts 'this', which lies at
    // stackbase. A script function gets its own nested Execute run, whereas calls between script
    // functions stay within one run. Calling a generator function does not run it and gives the
    // generator object.
    switch (sqtype(closure)) {
        case OT_CLOSURE:
            if (_funcproto(_closure(closure)->_function)->_bgenerator)
                return CreateGenerator(_closure(closure), nparams, stackbase, outres);
            return Execute(closure, nparams, stackbase, outres, raiseerror);
        case OT_NATIVECLOSURE: {
            bool suspend;
            return CallNative(_nativeclosure(closure), nparams, stackbase, outres, suspend);
        }
        case OT_CLASS: {
            SQObjectPtr constr, temp;
            CreateClassInstance(_class(closure), outres, constr);
            if (sqtype(constr) == OT_CLASS) {
                Raise_Error("a class cannot be a constructor");
                return false;
            }
            if (sqtype(constr) != OT_NULL) {
                // The new instance replaces the first argument and so becomes 'this' in the
                // constructor. What the constructor returns goes into temp, so that outres keeps
                // the instance.
                _stack[stackbase] = outres;
                return Call(constr, nparams, stackbase, temp, raiseerror);
            }
            return true;
        }
        default: Raise_Error("attempt to call '%s'", GetTypeName(closure)); return false;
    }
}

bool SQVM::EnterNative() {
    // Two limits protect the C++ stack: one counts the nesting inside this VM, the other the
    // nesting over the VMs that share a state, as when threads wake each other. Both counters rise
    // only after both tests have passed, so LeaveNative must be called after a true result and not
    // after a false one.
    if (_nnativecalls + 1 > _limitnative) {
        Raise_Error("Native stack overflow");
        return false;
    }
    if (_sharedstate->_nativedepth + 1 > _sharedstate->_nativelimit) {
        Raise_Error("stack overflow");
        return false;
    }
    _nnativecalls++;
    _sharedstate->_nativedepth++;
    return true;
}

void SQVM::LeaveNative() {
    _nnativecalls--;
    _sharedstate->_nativedepth--;
}

// The handler runs with some room beyond the limits, so that an error that reached one of
// them (a deep recursion, nested threads, a full stack) is still reported.
void SQVM::CallErrorHandler(const SQObjectPtr& error) {
    // While the handler runs, an error inside it is not reported to it again, which would recurse.
    if (sqtype(_errorhandler) == OT_NULL || _inhandler) return;
    // Raises the limits in its constructor and puts the saved values back in its destructor, so
    // they return to normal even if the handler throws a C++ exception.
    struct Reserve {
        SQVM* v;
        SQInteger calls, native, slots, shared;
        explicit Reserve(SQVM* x)
            : v(x),
              calls(x->_limitcalls),
              native(x->_limitnative),
              slots(x->_limitslots),
              shared(x->_sharedstate->_nativelimit) {
            v->_inhandler = true;
            v->_limitcalls += HANDLER_CALLS;
            v->_limitnative += HANDLER_NATIVE_CALLS;
            v->_limitslots += HANDLER_STACK_SLOTS;
            // The shared limit is raised just as far as the handler needs from the present depth,
            // and is left alone when there is still enough room below it.
            SQInteger room = v->_sharedstate->_nativedepth + HANDLER_NATIVE_CALLS;
            if (room > shared) v->_sharedstate->_nativelimit = room;
        }
        ~Reserve() {
            v->_inhandler = false;
            v->_limitcalls = calls;
            v->_limitnative = native;
            v->_limitslots = slots;
            v->_sharedstate->_nativelimit = shared;
        }
    } reserve(this);
    // Must come after the limits have been raised, since growth is checked against _limitslots.
    // Without this room the two pushes could go beyond the stack, and the error then goes
    // unreported.
    if (!GrowStack(_top + 2 + MIN_STACK_OVERHEAD)) return;
    SQObjectPtr out;
    // A copy keeps the handler alive even if it installs another one while it runs. The error is
    // pushed before the call as well, because the argument may refer to _lasterror, which a nested
    // error would overwrite.
    SQObjectPtr handler = _errorhandler;
    Push(_roottable);
    Push(error);
    Call(handler, 2, _top - 2, out, false);
    Pop(2);
}

void SQVM::CallDebugHook(SQInteger type, SQInteger forcedline) {
    // Native frames have no line information, so just frames of script functions are reported.
    if (!ci || sqtype(ci->_closure) != OT_CLOSURE) return;
    SQObjectPtr hook = _debughook, tmp;
    SQFunctionProto* func = ci->_proto;
    // A line given by the caller is used directly; 0 asks for it to be worked out from the
    // position of the instruction pointer in the function.
    SQInteger line =
        forcedline ? forcedline : func->GetLine((SQInteger)(ci->_ip - func->_instructions.data()));
    Push(_roottable);
    Push(SQObjectPtr(type));
    Push(func->_sourcename);
    Push(SQObjectPtr(line));
    Push(func->_name);
    // The five values are the root table as 'this', the event type, the source name, the line and
    // the function name. The hook's result and any failure are ignored, so it cannot stop the
    // script.
    Call(hook, 5, _top - 5, tmp, false);
    Pop(5);
}

SQInteger SQVM::Suspend() {
    if (_suspended) {
        Raise_Error("cannot suspend an already suspended vm");
        return SQ_ERROR;
    }
    // Exactly two levels are allowed: the Execute run and the native function that asks for the
    // suspension. With a metamethod or another native in between, C++ frames would have to be kept
    // across the pause, which is not possible.
    if (_nnativecalls != 2) {
        Raise_Error("cannot suspend through native calls/metamethods");
        return SQ_ERROR;
    }
    return SQ_SUSPEND_FLAG;
}

// ---------------------------------------------------------------------------------------
// The interpreter loop

bool SQVM::Execute(SQObjectPtr closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& outres,
                   bool raiseerror, ExecutionType et) {
    // Runs one script call, with the calls it makes, until its first frame returns, an error
    // leaves it or a native suspends the VM. Nested script calls and returns just change ci, and
    // the loop goes on with whatever frame is on top. A true result delivers the value in outres;
    // false leaves the error in _lasterror.
    if (!EnterNative()) return false;
    // Declared after EnterNative has succeeded, so its destructor balances exactly one increment
    // on each of the many ways out below, exceptions included.
    struct NativeCount {
        SQVM* v;
        ~NativeCount() { v->LeaveNative(); }
    } count{this};

    // Number of open handlers in the frames of this run. _etraps is shared by nested runs and each
    // frame counts its own handlers, so the three have to be changed together. A handler of an
    // outer run must not be counted here, because this run cannot jump into it.
    SQInteger traps = 0;
    SQInteger rootidx;
    switch (et) {
        case ET_CALL:
            if (!StartCall(_closure(closure), -1, nargs, stackbase, false)) {
                // With frames below, the calling frame reports the error (a try there
                // catches it); only a call from the host goes to the handler here.
                if (raiseerror && !ci) CallErrorHandler(_lasterror);
                return false;
            }
            // Marks the first frame of this run, so that Return reports the end of the run when it
            // is left. rootidx remembers its place, and unwinding does not go below it.
            ci->_root = true;
            rootidx = (SQInteger)_callsstack.size() - 1;
            break;
        case ET_RESUME_VM:
        default:
            traps = _suspended_traps;
            rootidx = 0;
            // Looks for the topmost root frame, the one the suspended run had started with. The
            // frames and handlers stayed in place during the suspension, so just the local
            // counters are rebuilt.
            for (SQInteger i = (SQInteger)_callsstack.size() - 1; i >= 0; i--) {
                if (_callsstack[i]._root) {
                    rootidx = i;
                    break;
                }
            }
            _suspended = false;
            break;
    }

    // Unwinds every frame of this run (used when a native throws a C++ exception).
    auto unwind_all = [&]() {
        SQInteger last_top = _top;
        while (ci && (SQInteger)_callsstack.size() > rootidx) {
            // A generator whose frame is thrown away cannot be resumed any more, so it is killed
            // before the frame goes.
            if (ci->_generator) ci->_generator->Kill();
            _stackbase -= ci->_prevstkbase;
            _top = _stackbase + ci->_prevtop;
            if (ci->_vargs.size) PopVarArgs(ci->_vargs);
            // The frame's handlers are on top of _etraps and must go with it. Left behind, they
            // would be taken for handlers of a frame further down.
            for (SQInteger i = 0; i < ci->_etraps && !_etraps.empty(); i++) _etraps.pop_back();
            PopFrame();
        }
        if (last_top > _top) ClearStackFrom(_top, last_top - 1);
    };

    try {
        for (;;) {
            // The pointer is advanced before the instruction runs, so jumps count from the next
            // one: an offset of 3 skips three instructions, and an offset of -1 repeats the
            // current one. ci is read again each time because the previous instruction may have
            // changed the frame.
            const SQInstruction& _i_ = *ci->_ip++;
// Operands are read where they are used.
#define arg0 ((SQInteger)_i_._arg0)
#define arg1 ((SQInteger)_i_._arg1)
#define arg2 ((SQInteger)_i_._arg2)
#define arg3 ((SQInteger)_i_._arg3)
#ifdef SQ_FUZZ_LIMITS
            // A negative budget means no limit. Otherwise each instruction uses up one unit, and
            // at zero an ordinary script error is raised, which a script can catch, though its
            // handler then fails at its first instruction.
            if (_sharedstate->_opsbudget >= 0) {
                if (_sharedstate->_opsbudget == 0) {
                    Raise_Error("operation budget exhausted");
                    goto exception_trap;
                }
                _sharedstate->_opsbudget--;
            }
#endif
            switch (_i_.op) {
                case _OP_LINE:
                    if (sqtype(_debughook) != OT_NULL && !SameObject(_debughook, ci->_closure))
                        CallDebugHook('l', arg1);
                    continue;
                case _OP_LOAD: TARGET = ci->_literals[arg1]; continue;
                case _OP_LOADINT: TARGET = (SQInteger)arg1; continue;
                case _OP_LOADFLOAT: {
                    // The operand holds the bits of the float and not an integer value, so they
                    // are copied and not converted.
                    SQFloat f;
                    memcpy(&f, &_i_._arg1, sizeof f);
                    TARGET = f;
                    continue;
                }
                case _OP_DLOAD:
                    TARGET = ci->_literals[arg1];
                    STK(arg2) = ci->_literals[arg3];
                    continue;
                case _OP_TAILCALL: {
                    // A copy is needed because moving the arguments down to slot 0 may overwrite
                    // the register that holds the function.
                    SQObjectPtr clo = STK(arg1);
                    // The frame can be reused just for a plain script function. Open handlers
                    // refer to the code being replaced, and a generator's frame has to remain its
                    // own, so in these cases, and for natives and classes, the instruction acts as
                    // an ordinary call.
                    if (sqtype(clo) == OT_CLOSURE &&
                        !_funcproto(_closure(clo)->_function)->_bgenerator && ci->_etraps == 0 &&
                        ci->_generator == nullptr) {
                        // The old surplus arguments go first, because StartCall puts the new
                        // function's at the end of _vargsstack and overwrites the frame's record
                        // of them.
                        if (ci->_vargs.size) PopVarArgs(ci->_vargs);
                        for (SQInteger i = 0; i < arg3; i++) STK(i) = STK(arg2 + i);
                        _GUARD(StartCall(_closure(clo), ci->_target, arg3, _stackbase, true));
                        continue;
                    }
                }
                    [[fallthrough]];
                case _OP_CALL: {
                    {
                        // A script function held below the arguments: setting up its frame
                        // writes only from the arguments up, so the slot keeps it alive.
                        const SQObjectPtr& f = STK(arg1);
                        if (sqtype(f) == OT_CLOSURE && arg1 < arg2 &&
                            !_funcproto(_closure(f)->_function)->_bgenerator) {
                            _GUARD(StartCall(_closure(f), arg0, arg3, _stackbase + arg2, false));
                            continue;
                        }
                    }
                    // The general path works on a copy, since the register may lie among the
                    // arguments and be overwritten. The target and the base are kept in variables
                    // because a class call changes them and comes back to common_call.
                    SQObjectPtr clo = STK(arg1);
                    SQInteger ct_target = arg0;
                    SQInteger ct_stackbase = _stackbase + arg2;
                common_call:
                    switch (sqtype(clo)) {
                        case OT_CLOSURE: {
                            SQClosure* c = _closure(clo);
                            if (_funcproto(c->_function)->_bgenerator) {
                                SQObjectPtr gen;
                                _GUARD(CreateGenerator(c, arg3, ct_stackbase, gen));
                                if (ct_target != -1) STK(ct_target) = gen;
                                continue;
                            }
                            _GUARD(StartCall(c, ct_target, arg3, ct_stackbase, false));
                            continue;
                        }
                        case OT_NATIVECLOSURE: {
                            bool suspend;
                            SQObjectPtr ret;
                            _GUARD(
                                CallNative(_nativeclosure(clo), arg3, ct_stackbase, ret, suspend));
                            // The frames are left as they are and the position is remembered, so
                            // that a run started with ET_RESUME_VM can go on behind this
                            // instruction. The native's result is handed to whoever started or
                            // resumed the VM.
                            if (suspend) {
                                _suspended = true;
                                _suspended_target = ct_target;
                                _suspended_traps = traps;
                                outres = ret;
                                return true;
                            }
                            if (ct_target != -1) STK(ct_target) = ret;
                            continue;
                        }
                        case OT_CLASS: {
                            SQObjectPtr inst, ctor;
                            _GUARD(CreateClassInstance(_class(clo), inst, ctor));
                            // The instance is stored as the result of the expression before the
                            // constructor is called. The constructor then runs with target -1, so
                            // its own return value cannot replace the instance.
                            if (ct_target != -1) STK(ct_target) = inst;
                            if (sqtype(ctor) != OT_NULL) {
                                if (sqtype(ctor) == OT_CLASS) {
                                    Raise_Error("a class cannot be a constructor");
                                    goto exception_trap;
                                }
                                _stack[ct_stackbase] = inst;
                                clo = ctor;
                                ct_target = -1;
                                goto common_call;
                            }
                            continue;
                        }
                        case OT_TABLE:
                        case OT_USERDATA:
                        case OT_INSTANCE: {
                            SQObjectPtr r;
                            // The called object goes in front as 'this' of _call, and the original
                            // arguments, including their 'this', follow. A call with two values
                            // thus passes three to the metamethod.
                            Push(clo);
                            for (SQInteger i = 0; i < arg3; i++)
                                Push(SQObjectPtr(_stack[ct_stackbase + i]));
                            if (_delegable(clo)->_delegate &&
                                CallMetaMethod(_delegable(clo), MT_CALL, arg3 + 1, r)) {
                                if (ct_target != -1) STK(ct_target) = r;
                                continue;
                            }
                            Raise_Error("attempt to call '%s'", GetTypeName(clo));
                            goto exception_trap;
                        }
                        default:
                            Raise_Error("attempt to call '%s'", GetTypeName(clo));
                            goto exception_trap;
                    }
                }
                case _OP_PREPCALLK:
                case _OP_PREPCALL: {
                    {
                        // Fast path: a slot of the table or instance itself.
                        const SQObjectPtr& o = STK(arg2);
                        // The key comes from the literals or from a register, depending on the
                        // opcode. Both forms leave the function in TARGET and the 'this' for the
                        // coming call in register arg3.
                        const SQObjectPtr& k =
                            _i_.op == _OP_PREPCALLK ? ci->_literals[arg1] : STK(arg1);
                        SQObjectPtr* slot = nullptr;
                        SQObjectPtr found;
                        if (sqtype(o) == OT_TABLE) {
                            slot = _table(o)->GetPtr(k);
                            // Weak references are left to Get, so the fast path hands out just
                            // plain values.
                            if (slot && sqtype(*slot) != OT_WEAKREF) {
                                found = *slot;
                            } else {
                                slot = nullptr;
                            }
                        } else if (sqtype(o) == OT_INSTANCE && _instance(o)->Get(k, found)) {
                            slot = &found;
                        } else if ((sqtype(o) == OT_STRING || sqtype(o) == OT_ARRAY) &&
                                   !sq_isnumeric(k)) {
                            // Strings and arrays have no slots of their own: their
                            // functions come from the default delegate.
                            SQTable* d = _table(sqtype(o) == OT_STRING
                                                    ? _sharedstate->_string_default_delegate
                                                    : _sharedstate->_array_default_delegate);
                            slot = d->GetPtr(k);
                            if (slot && sqtype(*slot) != OT_WEAKREF) {
                                found = *slot;
                            } else {
                                slot = nullptr;
                            }
                        }
                        if (slot) {
                            // 'this' is stored before the function, because TARGET may be the very
                            // register that o refers to. found holds its own reference, so the
                            // function survives these writes.
                            STK(arg3) = o;
                            TARGET = std::move(found);
                            continue;
                        }
                    }
                    SQObjectPtr key = _i_.op == _OP_PREPCALLK ? ci->_literals[arg1] : STK(arg1);
                    SQObjectPtr o = STK(arg2);
                    SQObjectPtr tmp;
                    if (!Get(o, key, tmp, false, true)) {
                        // Functions that belong to classes in general are tried last, so a member
                        // of the class with the same name wins. They act on the class, so the
                        // class itself becomes 'this'.
                        if (sqtype(o) == OT_CLASS &&
                            _table(_sharedstate->_class_default_delegate)->Get(key, tmp)) {
                            STK(arg3) = o;
                            TARGET = tmp;
                            continue;
                        }
                        Raise_IdxError(key);
                        goto exception_trap;
                    }
                    // A function taken from a class is called with the current 'this' and not with
                    // the class. In this way a method can call its base class's version on the
                    // same instance.
                    STK(arg3) = sqtype(o) == OT_CLASS ? SQObjectPtr(STK(0)) : o;
                    TARGET = tmp;
                    continue;
                }
                case _OP_GETK: {
                    {
                        // A plain value found in place is copied straight to the target (the
                        // copy takes its reference before the target's old value goes).
                        const SQObjectPtr& o = STK(arg2);
                        const SQObjectPtr* src = nullptr;
                        if (sqtype(o) == OT_TABLE)
                            src = _table(o)->GetPtr(ci->_literals[arg1]);
                        else if (sqtype(o) == OT_INSTANCE)
                            src = _instance(o)->MemberPtr(ci->_literals[arg1]);
                        if (src && sqtype(*src) != OT_WEAKREF) {
                            TARGET = *src;
                            continue;
                        }
                    }
                    SQObjectPtr tmp;
                    if (!Get(STK(arg2), ci->_literals[arg1], tmp, false, true)) {
                        Raise_IdxError(ci->_literals[arg1]);
                        goto exception_trap;
                    }
                    TARGET = std::move(tmp);
                    continue;
                }
                case _OP_MOVE: TARGET = STK(arg1); continue;
                case _OP_NEWSLOT:
                    // Without a delegate there can be no _newslot, and the null key is ruled out,
                    // so the slot can be added directly. The other cases need the checks in
                    // NewSlot.
                    if (sqtype(STK(arg1)) == OT_TABLE && !_table(STK(arg1))->_delegate &&
                        sqtype(STK(arg2)) != OT_NULL) {
                        _table(STK(arg1))->NewSlot(STK(arg2), STK(arg3));
                    } else {
                        _GUARD(NewSlot(STK(arg1), STK(arg2), STK(arg3), false));
                    }
                    // The value of the expression is the assigned value, and the copy is left out
                    // when it already lies in the target register.
                    if (arg0 != arg3) TARGET = STK(arg3);
                    continue;
                case _OP_DELETE: {
                    SQObjectPtr r;
                    _GUARD(DeleteSlot(STK(arg1), STK(arg2), r));
                    TARGET = r;
                    continue;
                }
                case _OP_SET:
                    if (!Set(STK(arg1), STK(arg2), STK(arg3), true)) {
                        Raise_IdxError(STK(arg2));
                        goto exception_trap;
                    }
                    if (arg0 != arg3) TARGET = STK(arg3);
                    continue;
                case _OP_GET: {
                    SQObjectPtr tmp;
                    {
                        const SQObjectPtr &o = STK(arg1), &k = STK(arg2);
                        // The fast tests look at own slots and integer indexes. A miss is not yet
                        // an error: the full Get below still tries delegates, metamethods and the
                        // root table.
                        if (sqtype(o) == OT_TABLE && _table(o)->Get(k, tmp)) {
                            TARGET = std::move(tmp);
                            continue;
                        }
                        if (sqtype(o) == OT_ARRAY && sqtype(k) == OT_INTEGER &&
                            _array(o)->Get(_integer(k), tmp)) {
                            TARGET = std::move(tmp);
                            continue;
                        }
                    }
                    if (!Get(STK(arg1), STK(arg2), tmp, false, true)) {
                        Raise_IdxError(STK(arg2));
                        goto exception_trap;
                    }
                    TARGET = std::move(tmp);
                    continue;
                }
                case _OP_EQ:
                case _OP_NE: {
                    bool res;
                    // arg3 is used as a flag here: if set, arg1 is an index into the literals,
                    // otherwise a register.
                    IsEqual(STK(arg2), arg3 ? ci->_literals[arg1] : STK(arg1), res);
                    TARGET.SetBool(_i_.op == _OP_EQ ? res : !res);
                    continue;
                }
                case _OP_ARITH: {
                    // The left operand is in arg2 and the right one in arg1, which matters for
                    // subtraction, division and remainder.
                    const SQObjectPtr &a = STK(arg2), &b = STK(arg1);
                    if (sqtype(a) == OT_INTEGER && sqtype(b) == OT_INTEGER) {
                        uint32_t x = (uint32_t)_integer(a), y = (uint32_t)_integer(b);
                        if (arg3 == '+') {
                            TARGET = (SQInteger)(x + y);
                            continue;
                        }
                        if (arg3 == '-') {
                            TARGET = (SQInteger)(x - y);
                            continue;
                        }
                        if (arg3 == '*') {
                            TARGET = (SQInteger)(x * y);
                            continue;
                        }
                        // Zero divisors and INT_MIN / -1 raise their errors in ArithOp.
                        SQInteger i1 = _integer(a), i2 = _integer(b);
                        if (i2 != 0 && (i2 != -1 || i1 != INT32_MIN)) {
                            if (arg3 == '%') {
                                TARGET = i1 % i2;
                                continue;
                            }
                            if (arg3 == '/') {
                                TARGET = i1 / i2;
                                continue;
                            }
                        }
                    }
                    // The result goes through a local because ArithOp may call a metamethod that
                    // grows the stack, which would leave a reference to the target register
                    // pointing at freed memory. The same pattern is used by the other instructions
                    // that can call scripts.
                    SQObjectPtr tmp;
                    _GUARD(ArithOp(arg3, tmp, STK(arg2), STK(arg1)));
                    TARGET = std::move(tmp);
                    continue;
                }
                case _OP_BITW: {
                    SQObjectPtr tmp;
                    _GUARD(BitwOp(arg3, tmp, STK(arg2), STK(arg1)));
                    TARGET = std::move(tmp);
                    continue;
                }
                case _OP_RETURN: {
                    // A generator that returns is finished. Killing it lets _OP_POSTFOREACH see
                    // the end of the loop.
                    if (ci->_generator) ci->_generator->Kill();
                    // A return from inside a try block leaves handlers open, and they have to go
                    // before the frame does.
                    while (ci->_etraps > 0 && !_etraps.empty()) {
                        _etraps.pop_back();
                        ci->_etraps--;
                        traps--;
                    }
                    SQObjectPtr ret;
                    // True means that the first frame of this run has returned, so its value is
                    // the result of Execute. Otherwise the value is already in the caller's
                    // register and the loop goes on there.
                    if (Return(arg0, arg1, ret)) {
                        outres = std::move(ret);
                        return true;
                    }
                    continue;
                }
                case _OP_LOADNULLS:
                    for (SQInteger n = 0; n < arg1; n++) STK(arg0 + n).Null();
                    continue;
                case _OP_LOADROOTTABLE: TARGET = _roottable; continue;
                case _OP_LOADBOOL: TARGET = MakeBool(arg1 != 0); continue;
                case _OP_DMOVE:
                    STK(arg0) = STK(arg1);
                    STK(arg2) = STK(arg3);
                    continue;
                case _OP_JMP: ci->_ip += arg1; continue;
                case _OP_JNZ:
                    if (!IsFalse(STK(arg0))) ci->_ip += arg1;
                    continue;
                case _OP_JZ:
                    if (IsFalse(STK(arg0))) ci->_ip += arg1;
                    continue;
                case _OP_LOADFREEVAR: {
                    SQClosure* c = _closure(ci->_closure);
                    if (arg1 < 0 || arg1 >= (SQInteger)c->_outervalues.size()) {
                        Raise_Error("invalid free variable");
                        goto exception_trap;
                    }
                    TARGET = c->_outervalues[arg1];
                    continue;
                }
                case _OP_VARGC: TARGET = ci->_vargs.size; continue;
                case _OP_GETVARGV: {
                    const SQObjectPtr& idx = STK(arg1);
                    if (ci->_vargs.size == 0) {
                        Raise_Error("the function doesn't have var args");
                        goto exception_trap;
                    }
                    if (!sq_isnumeric(idx)) {
                        Raise_Error("indexing 'vargv' with %s", GetTypeName(idx));
                        goto exception_trap;
                    }
                    // The index counts from 0 within the surplus arguments of this frame. With a
                    // base of 4 and a size of 3, index 2 reads entry 6 of _vargsstack, and index 3
                    // is refused.
                    SQInteger i = tointeger(idx);
                    if (i < 0 || i >= ci->_vargs.size) {
                        Raise_Error("vargv index out of range");
                        goto exception_trap;
                    }
                    TARGET = _vargsstack[ci->_vargs.base + i];
                    continue;
                }
                case _OP_NEWTABLE:
                    TARGET = SQObjectPtr(SQTable::Create(_sharedstate, arg1));
                    continue;
                case _OP_NEWARRAY: {
                    SQArray* a = SQArray::Create(_sharedstate, 0);
                    // Reserves room but leaves the length at 0, because elements are added one at
                    // a time by _OP_APPENDARRAY.
                    a->_values.reserve((size_t)arg1);
                    TARGET = SQObjectPtr(a);
                    continue;
                }
                case _OP_APPENDARRAY: {
                    if (sqtype(STK(arg0)) != OT_ARRAY) {
                        Raise_Error("appending to a %s", GetTypeName(STK(arg0)));
                        goto exception_trap;
                    }
                    if (_array(STK(arg0))->Size() >= MAX_ARRAY_LEN) {
                        Raise_Error("array too large");
                        goto exception_trap;
                    }
                    _array(STK(arg0))->_values.push_back(arg3 ? ci->_literals[arg1] : STK(arg1));
                    continue;
                }
                case _OP_GETPARENT: {
                    const SQObjectPtr& o = STK(arg1);
                    if (sqtype(o) == OT_TABLE) {
                        SQTable* d = _table(o)->_delegate;
                        TARGET = d ? SQObjectPtr(d) : SQObjectPtr();
                        continue;
                    }
                    if (sqtype(o) == OT_CLASS) {
                        SQClass* b = _class(o)->_base;
                        TARGET = b ? SQObjectPtr(b) : SQObjectPtr();
                        continue;
                    }
                    Raise_Error("the %s type doesn't have a parent slot", GetTypeName(o));
                    goto exception_trap;
                }
                case _OP_COMPARITH: {
                    SQObjectPtr tmp;
                    // arg1 packs two register numbers: the upper 16 bits name the container and
                    // the lower 16 the operand. A value of 0x00050007 means container in register
                    // 5 and operand in register 7, with the key in arg2.
                    _GUARD(DerefInc(arg3, tmp,
                                    STK((SQInteger)(((uint32_t)arg1 & 0xFFFF0000u) >> 16)),
                                    STK(arg2), STK(arg1 & 0x0000FFFF), false));
                    TARGET = std::move(tmp);
                    continue;
                }
                case _OP_COMPARITHL: {
                    {
                        SQObjectPtr& a = STK(arg1);
                        const SQObjectPtr& b = STK(arg2);
                        if (sqtype(a) == OT_INTEGER && sqtype(b) == OT_INTEGER &&
                            (arg3 == '+' || arg3 == '-' || arg3 == '*')) {
                            uint32_t x = (uint32_t)_integer(a), y = (uint32_t)_integer(b);
                            // Changes the integer inside the register directly; its type tag is
                            // already right and no reference count is involved. The unsigned
                            // arithmetic wraps as in ArithOp.
                            a._unVal.nInteger =
                                (SQInteger)(arg3 == '+' ? x + y : (arg3 == '-' ? x - y : x * y));
                            TARGET = _integer(a);
                            continue;
                        }
                    }
                    SQObjectPtr tmp;
                    _GUARD(ArithOp(arg3, tmp, STK(arg1), STK(arg2)));
                    // The register is looked up again here and not through the earlier reference,
                    // since a metamethod may have moved the stack.
                    STK(arg1) = tmp;
                    TARGET = std::move(tmp);
                    continue;
                }
                case _OP_INC:
                case _OP_PINC: {
                    SQObjectPtr tmp;
                    // The increment is stored in a byte and read back with its sign, so a stored
                    // 255 means -1 and one instruction serves for both counting up and counting
                    // down.
                    _GUARD(DerefInc('+', tmp, STK(arg1), STK(arg2),
                                    SQObjectPtr((SQInteger)(signed char)arg3), _i_.op == _OP_PINC));
                    TARGET = std::move(tmp);
                    continue;
                }
                case _OP_INCL: {
                    SQObjectPtr tmp;
                    _GUARD(ArithOp('+', tmp, STK(arg1), SQObjectPtr((SQInteger)(signed char)arg3)));
                    STK(arg1) = tmp;
                    TARGET = std::move(tmp);
                    continue;
                }
                case _OP_PINCL: {
                    SQObjectPtr& a = STK(arg1);
                    if (sqtype(a) == OT_INTEGER) {
                        // The old value is the result of the postfix form, so it is saved before
                        // the register is changed. For a register holding 9 and an increment of 1,
                        // the register becomes 10 and the target gets 9.
                        SQInteger old = _integer(a);
                        a._unVal.nInteger =
                            (SQInteger)((uint32_t)old + (uint32_t)(SQInteger)(signed char)arg3);
                        TARGET = old;
                        continue;
                    }
                    SQObjectPtr tmp, old = a;
                    _GUARD(ArithOp('+', tmp, old, SQObjectPtr((SQInteger)(signed char)arg3)));
                    TARGET = old;
                    STK(arg1) = std::move(tmp);
                    continue;
                }
                case _OP_CMP: {
                    {
                        const SQObjectPtr &a = STK(arg2), &b = STK(arg1);
                        if (sqtype(a) == OT_INTEGER && sqtype(b) == OT_INTEGER) {
                            SQInteger x = _integer(a), y = _integer(b);
                            bool res = arg3 == CMP_G    ? x > y
                                       : arg3 == CMP_GE ? x >= y
                                       : arg3 == CMP_L  ? x < y
                                                        : x <= y;
                            TARGET.SetBool(res);
                            continue;
                        }
                    }
                    SQObjectPtr r;
                    _GUARD(CmpOp(arg3, STK(arg2), STK(arg1), r));
                    TARGET = std::move(r);
                    continue;
                }
                case _OP_EXISTS: {
                    SQObjectPtr tmp;
                    // Raw lookup without the root table: delegates are searched, but _get, default
                    // delegates and globals do not count. A missing key is an answer here and
                    // raises no error.
                    bool b = Get(STK(arg1), STK(arg2), tmp, true, false);
                    TARGET = MakeBool(b);
                    continue;
                }
                case _OP_INSTANCEOF: {
                    // Anything but an instance tested against a class is simply false.
                    const SQObjectPtr &c = STK(arg1), &i = STK(arg2);
                    TARGET = MakeBool(sqtype(c) == OT_CLASS && sqtype(i) == OT_INSTANCE &&
                                      _instance(i)->InstanceOf(_class(c)));
                    continue;
                }
                case _OP_AND:
                    // The left value itself becomes the result and not a boolean made from it, and
                    // the jump passes over the code for the right operand. _OP_OR does the same
                    // with the condition reversed.
                    if (IsFalse(STK(arg2))) {
                        TARGET = STK(arg2);
                        ci->_ip += arg1;
                    }
                    continue;
                case _OP_OR:
                    if (!IsFalse(STK(arg2))) {
                        TARGET = STK(arg2);
                        ci->_ip += arg1;
                    }
                    continue;
                case _OP_NEG: {
                    SQObjectPtr r;
                    _GUARD(NegOp(r, STK(arg1)));
                    TARGET = std::move(r);
                    continue;
                }
                case _OP_NOT: TARGET.SetBool(IsFalse(STK(arg1))); continue;
                case _OP_BWNOT:
                    if (sqtype(STK(arg1)) == OT_INTEGER) {
                        TARGET = (SQInteger)~_integer(STK(arg1));
                        continue;
                    }
                    Raise_Error("attempt to perform a bitwise op on a %s", GetTypeName(STK(arg1)));
                    goto exception_trap;
                case _OP_CLOSURE: {
                    SQObjectPtr r;
                    _GUARD(ClosureOp(r, _funcproto(ci->_proto->_functions[arg1])));
                    TARGET = std::move(r);
                    continue;
                }
                case _OP_YIELD: {
                    if (!ci->_generator) {
                        Raise_Error("trying to yield a '%s',only genenerator can be yielded",
                                    GetTypeName(ci->_closure));
                        goto exception_trap;
                    }
                    // The value is copied out before Yield takes the frame's registers into the
                    // generator, and is put back afterwards so that Return finds it in its usual
                    // place.
                    SQObjectPtr val;
                    if (arg1 != MAX_FUNC_STACKSIZE) val = STK(arg1);
                    _GUARD(ci->_generator->Yield(this));
                    // The open handlers leave this run together with the generator's frame.
                    // _OP_RESUME and _OP_FOREACH add them again when the generator goes on.
                    traps -= ci->_etraps;
                    if (arg1 != MAX_FUNC_STACKSIZE) STK(arg1) = val;
                    SQObjectPtr ret;
                    if (Return(arg0, arg1, ret)) {
                        outres = std::move(ret);
                        return true;
                    }
                    continue;
                }
                case _OP_RESUME: {
                    SQObjectPtr g = STK(arg1);
                    if (sqtype(g) != OT_GENERATOR) {
                        Raise_Error("trying to resume a '%s',only genenerator can be resumed",
                                    GetTypeName(g));
                        goto exception_trap;
                    }
                    _GUARD(_generator(g)->Resume(this, arg0));
                    // ci is the generator's frame at this point, so its count tells how many
                    // handlers came back with it.
                    traps += ci->_etraps;
                    continue;
                }
                case _OP_FOREACH: {
                    SQInteger tojump;
                    // A deeper call stack after the step shows that a generator was resumed and
                    // its frame is now on top. The other containers leave the depth as it was.
                    size_t depth = _callsstack.size();
                    _GUARD(ForeachOp(arg0, arg2, arg1, tojump));
                    // A resumed generator brings back the handlers of its open try blocks.
                    if (_callsstack.size() > depth) traps += ci->_etraps;
                    ci->_ip += tojump;
                    continue;
                }
                case _OP_POSTFOREACH:
                    if (sqtype(STK(arg0)) != OT_GENERATOR) {
                        Raise_Error("internal vm error: postforeach on a %s",
                                    GetTypeName(STK(arg0)));
                        goto exception_trap;
                    }
                    // Follows the _OP_FOREACH at once and runs when a generator gives control
                    // back. A dead generator has returned instead of yielding, so the loop is
                    // left. The offset is reduced by one because this instruction lies one further
                    // on than the _OP_FOREACH that uses the same distance.
                    if (_generator(STK(arg0))->_state == SQGenerator::eDead) ci->_ip += (arg1 - 1);
                    continue;
                case _OP_DELEGATE: {
                    SQObjectPtr r;
                    _GUARD(DelegateOp(r, STK(arg1), STK(arg2)));
                    TARGET = std::move(r);
                    continue;
                }
                case _OP_CLONE: {
                    SQObjectPtr r;
                    if (!Clone(STK(arg1), r)) {
                        Raise_Error("cloning a %s", GetTypeName(STK(arg1)));
                        goto exception_trap;
                    }
                    TARGET = std::move(r);
                    continue;
                }
                case _OP_TYPEOF: {
                    SQObjectPtr r;
                    _GUARD(TypeOf(STK(arg1), r));
                    TARGET = std::move(r);
                    continue;
                }
                case _OP_PUSHTRAP: {
                    // Compiled code never has more traps open in one frame than try blocks nest.
                    if (ci->_etraps >= MAX_FRAME_TRAPS) {
                        Raise_Error("too many nested try blocks");
                        goto exception_trap;
                    }
                    SQExceptionTrap t;
                    // Records what is needed to continue in the catch block: the frame's base and
                    // top, the address of the handler relative to the next instruction, and the
                    // register that receives the error.
                    t._stackbase = _stackbase;
                    t._stacksize = _top;
                    t._ip = ci->_ip + arg1;
                    t._extarget = arg0;
                    _etraps.push_back(t);
                    traps++;
                    ci->_etraps++;
                    continue;
                }
                case _OP_POPTRAP:
                    // Leaving several nested try blocks at once, as a jump out of a loop can do,
                    // removes that many handlers in one instruction.
                    for (SQInteger i = 0; i < arg0; i++) {
                        if (ci->_etraps <= 0 || _etraps.empty()) {
                            Raise_Error("internal vm error: no trap to pop");
                            goto exception_trap;
                        }
                        _etraps.pop_back();
                        traps--;
                        ci->_etraps--;
                    }
                    continue;
                case _OP_THROW: Raise_Error(TARGET); goto exception_trap;
                case _OP_CLASS: {
                    SQObjectPtr r;
                    _GUARD(ClassOp(r, arg1, arg2));
                    TARGET = std::move(r);
                    continue;
                }
                case _OP_NEWSLOTA: {
                    bool bstatic = (arg0 & NEW_SLOT_STATIC_FLAG) != 0;
                    // Copies, because the _newmember call can move the stack and both values are
                    // needed again afterwards.
                    SQObjectPtr self = STK(arg1), key = STK(arg2);
                    // A _newmember metamethod declares the member instead; should it fail,
                    // the member is added as usual.
                    if (sqtype(self) == OT_CLASS &&
                        sqtype(_class(self)->_metamethods[MT_NEWMEMBER]) != OT_NULL &&
                        NewMember(self, key, STK(arg3),
                                  (arg0 & NEW_SLOT_ATTRIBUTES_FLAG) ? STK(arg2 - 1) : SQObjectPtr(),
                                  bstatic))
                        continue;
                    _GUARD(NewSlot(self, key, STK(arg3), bstatic));
                    // Attributes lie in the register just below the key. They are set after
                    // NewSlot, since the member has to exist first.
                    if ((arg0 & NEW_SLOT_ATTRIBUTES_FLAG) && sqtype(self) == OT_CLASS)
                        _class(self)->SetAttributes(key, STK(arg2 - 1));
                    continue;
                }
                default: Raise_Error("internal vm error: bad opcode"); goto exception_trap;
            }

        exception_trap : {
            // The error is copied because the error handler and code run during unwinding may
            // overwrite _lasterror. It is written back before a false return.
            SQObjectPtr currerror = _lasterror;
            SQInteger last_top = _top;
            // The handler is told about errors that no try block of this run will catch, or about
            // each error if the shared state asks for it. It is called before any frame is
            // removed, so it can still inspect the calls that led to the error.
            if (_sharedstate->_notifyallexceptions || (!traps && raiseerror))
                CallErrorHandler(currerror);
            if (traps) {
                bool caught = false;
                // Goes down from the top frame and drops frames without an open handler. At the
                // first one that has a handler, the base, top and instruction pointer recorded by
                // _OP_PUSHTRAP are restored, the error is put in the catch variable's register and
                // the loop continues there.
                while (ci && (SQInteger)_callsstack.size() > rootidx) {
                    if (ci->_etraps > 0) {
                        SQExceptionTrap et = _etraps.back();
                        _etraps.pop_back();
                        traps--;
                        ci->_etraps--;
                        ci->_ip = et._ip;
                        _top = et._stacksize;
                        _stackbase = et._stackbase;
                        _stack[_stackbase + et._extarget] = currerror;
                        // last_top was read before unwinding, so registers of the dropped frames
                        // are released too and not just those of the catching frame.
                        if (last_top > _top) ClearStackFrom(_top, last_top - 1);
                        caught = true;
                        break;
                    }
                    if (ci->_generator) ci->_generator->Kill();
                    _stackbase -= ci->_prevstkbase;
                    _top = _stackbase + ci->_prevtop;
                    if (ci->_vargs.size) PopVarArgs(ci->_vargs);
                    PopFrame();
                }
                if (caught) continue;
            }
            // Without a handler the remaining frames of this run go, down to and including its
            // root. The caller then sees its own base and top and can treat the false result as an
            // error in its own frame.
            unwind_all();
            if (last_top > _top) ClearStackFrom(_top, last_top - 1);
            _lasterror = currerror;
            return false;
        }
        }
#undef arg0
#undef arg1
#undef arg2
#undef arg3
    } catch (...) {
        // An exception thrown by C++ code is not turned into a script error. The frames of this
        // run are removed so that the VM is left as it was before the call, and the exception
        // travels on to the host.
        unwind_all();
        throw;
    }
}
