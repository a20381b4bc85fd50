// Closure streams: the loader, which checks every count, index, register and jump before
// anything runs, and the writer, which serialises a prototype byte for byte.
#include <cstdio>

#include "squirrel/sqvm.h"

namespace {

const uint32_t kTagHead = 0x53514952;  // 'SQIR'
const uint32_t kTagTail = 0x5441494C;  // 'TAIL'
const uint32_t kTagPart = 0x50415254;  // 'PART'
const SQInteger kMaxNesting = 200;
const SQInteger kMaxStringLen = 0x3FFFFFFF;
// Smallest encodings, used to check a count against the bytes left.
const int64_t kMinObject = 4, kMinOuter = 12, kMinLocal = 16, kMinLine = 8, kMinDefault = 4,
              kMinInstruction = 8, kMinProto = 86;

class Loader {
public:
    Loader(SQVM* v, SQStreamReader& r) : v_(v), r_(r), ss_(v->_sharedstate) {}

    bool LoadClosure(SQObjectPtr& ret) {
        uint16_t tag;
        if (!Read(&tag, 2)) return false;
        if (tag != SQ_BYTECODE_STREAM_TAG) return Fail("invalid stream");
        if (!CheckTag(kTagHead)) return false;
        uint32_t charsize;
        if (!ReadU32(charsize)) return false;
        if (charsize != sizeof(SQChar))
            return Fail("the stream was written with a different character size");
        SQObjectPtr func;
        if (!LoadProto(func, 0)) return false;
        if (!CheckTag(kTagTail)) return false;
        SQFunctionProto* fp = _funcproto(func);
        if (!fp->_outervalues.empty())
            return Fail("invalid stream: the main function has free variables");
        ret = SQObjectPtr(SQClosure::Create(ss_, fp));
        return true;
    }

private:
    bool Fail(const char* msg) {
        v_->Raise_Error("%s", std::u16string(msg, msg + strlen(msg)).c_str());
        return false;
    }
    bool FailAt(const char* what, SQInteger pc) {
        char buf[160];
        snprintf(buf, sizeof buf, "invalid stream: %s at instruction %d", what, (int)pc);
        return Fail(buf);
    }
    bool Read(void* dst, SQInteger n) {
        if (!r_.Read(dst, n)) return Fail("io error");
        return true;
    }
    bool ReadU32(uint32_t& x) {
        unsigned char b[4];
        if (!Read(b, 4)) return false;
        x = (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) |
            ((uint32_t)b[3] << 24);
        return true;
    }
    bool ReadI32(SQInteger& x) {
        uint32_t u;
        if (!ReadU32(u)) return false;
        x = (SQInteger)u;
        return true;
    }
    bool CheckTag(uint32_t tag) {
        uint32_t t;
        if (!ReadU32(t)) return false;
        if (t != tag) return Fail("invalid or corrupted closure stream");
        return true;
    }
    bool CheckCount(SQInteger n, int64_t minsize, const char* what) {
        if (n < 0) {
            char buf[96];
            snprintf(buf, sizeof buf, "invalid stream: negative %s count", what);
            return Fail(buf);
        }
        int64_t left = r_.Remaining();
        if (left >= 0 && (int64_t)n * minsize > left) {
            char buf[96];
            snprintf(buf, sizeof buf, "invalid stream: %s count larger than the stream", what);
            return Fail(buf);
        }
        return true;
    }
    bool ReadObject(SQObjectPtr& o) {
        uint32_t t;
        if (!ReadU32(t)) return false;
        switch (t) {
            case OT_STRING: {
                SQInteger len;
                if (!ReadI32(len)) return false;
                if (len < 0 || len > kMaxStringLen)
                    return Fail("invalid stream: bad string length");
                if (!CheckCount(len, 2, "string")) return false;
                std::u16string s;
                std::vector<unsigned char> buf;
                SQInteger left = len;
                while (left > 0) {
                    SQInteger chunk = left < 32768 ? left : 32768;
                    buf.resize((size_t)chunk * 2);
                    if (!Read(buf.data(), chunk * 2)) return false;
                    for (SQInteger i = 0; i < chunk; i++)
                        s.push_back((char16_t)(buf[2 * i] | (buf[2 * i + 1] << 8)));
                    left -= chunk;
                }
                o = SQObjectPtr(SQString::Create(ss_, s));
                return true;
            }
            case OT_INTEGER: {
                SQInteger i;
                if (!ReadI32(i)) return false;
                o = i;
                return true;
            }
            case OT_FLOAT: {
                uint32_t u;
                if (!ReadU32(u)) return false;
                SQFloat f;
                memcpy(&f, &u, 4);
                o = f;
                return true;
            }
            case OT_NULL: o.Null(); return true;
            default: {
                char buf[96];
                snprintf(buf, sizeof buf, "invalid stream: cannot load an object of type 0x%08X",
                         t);
                return Fail(buf);
            }
        }
    }

    bool LoadProto(SQObjectPtr& ret, SQInteger depth) {
        if (depth > kMaxNesting) return Fail("invalid stream: functions nested too deeply");
        SQObjectPtr holder(SQFunctionProto::Create());
        SQFunctionProto* f = _funcproto(holder);
        if (!CheckTag(kTagPart)) return false;
        if (!ReadObject(f->_sourcename) || !ReadObject(f->_name)) return false;
        if ((sqtype(f->_sourcename) != OT_STRING && sqtype(f->_sourcename) != OT_NULL) ||
            (sqtype(f->_name) != OT_STRING && sqtype(f->_name) != OT_NULL))
            return Fail("invalid stream: bad function name");
        if (!CheckTag(kTagPart)) return false;
        SQInteger nliterals, nparameters, noutervalues, nlocalvarinfos, nlineinfos, ndefaultparams,
            ninstructions, nfunctions;
        if (!ReadI32(nliterals) || !ReadI32(nparameters) || !ReadI32(noutervalues) ||
            !ReadI32(nlocalvarinfos) || !ReadI32(nlineinfos) || !ReadI32(ndefaultparams) ||
            !ReadI32(ninstructions) || !ReadI32(nfunctions))
            return false;
        if (!CheckCount(nliterals, kMinObject, "literal") ||
            !CheckCount(nparameters, kMinObject, "parameter") ||
            !CheckCount(noutervalues, kMinOuter, "free variable") ||
            !CheckCount(nlocalvarinfos, kMinLocal, "local variable") ||
            !CheckCount(nlineinfos, kMinLine, "line") ||
            !CheckCount(ndefaultparams, kMinDefault, "default parameter") ||
            !CheckCount(ninstructions, kMinInstruction, "instruction") ||
            !CheckCount(nfunctions, kMinProto, "function"))
            return false;
        if (ndefaultparams > nparameters)
            return Fail("invalid stream: more default values than parameters");

        if (!CheckTag(kTagPart)) return false;
        for (SQInteger i = 0; i < nliterals; i++) {
            SQObjectPtr o;
            if (!ReadObject(o)) return false;
            f->_literals.push_back(std::move(o));
        }
        if (!CheckTag(kTagPart)) return false;
        for (SQInteger i = 0; i < nparameters; i++) {
            SQObjectPtr o;
            if (!ReadObject(o)) return false;
            if (sqtype(o) != OT_STRING)
                return Fail("invalid stream: a parameter name is not a string");
            f->_parameters.push_back(std::move(o));
        }
        if (!CheckTag(kTagPart)) return false;
        for (SQInteger i = 0; i < noutervalues; i++) {
            SQOuterVar ov;
            uint32_t t;
            if (!ReadU32(t) || !ReadObject(ov._src) || !ReadObject(ov._name)) return false;
            if (t > otOUTER) return Fail("invalid stream: bad free variable kind");
            ov._type = (SQOuterType)t;
            if ((ov._type == otSYMBOL) != (sqtype(ov._src) == OT_STRING) ||
                (ov._type != otSYMBOL && sqtype(ov._src) != OT_INTEGER))
                return Fail("invalid stream: bad free variable source");
            f->_outervalues.push_back(std::move(ov));
        }
        if (!CheckTag(kTagPart)) return false;
        for (SQInteger i = 0; i < nlocalvarinfos; i++) {
            SQLocalVarInfo lvi;
            if (!ReadObject(lvi._name) || !ReadU32(lvi._pos) || !ReadU32(lvi._start_op) ||
                !ReadU32(lvi._end_op))
                return false;
            if (sqtype(lvi._name) != OT_STRING)
                return Fail("invalid stream: a local name is not a string");
            f->_localvarinfos.push_back(std::move(lvi));
        }
        if (!CheckTag(kTagPart)) return false;
        for (SQInteger i = 0; i < nlineinfos; i++) {
            SQLineInfo li;
            if (!ReadI32(li._line) || !ReadI32(li._op)) return false;
            f->_lineinfos.push_back(li);
        }
        if (!CheckTag(kTagPart)) return false;
        for (SQInteger i = 0; i < ndefaultparams; i++) {
            SQInteger d;
            if (!ReadI32(d)) return false;
            f->_defaultparams.push_back(d);
        }
        if (!CheckTag(kTagPart)) return false;
        f->_instructions.reserve((size_t)(ninstructions < 4096 ? ninstructions : 4096) + 1);
        for (SQInteger i = 0; i < ninstructions; i++) {
            unsigned char b[8];
            if (!Read(b, 8)) return false;
            SQInstruction ins;
            ins._arg1 = (SQInt32)((uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) |
                                  ((uint32_t)b[3] << 24));
            ins.op = b[4];
            ins._arg0 = b[5];
            ins._arg2 = b[6];
            ins._arg3 = b[7];
            f->_instructions.push_back(ins);
        }
        SQInstruction end;
        end.op = _OP_RETURN;
        end._arg0 = MAX_FUNC_STACKSIZE;
        f->_instructions.push_back(end);
        if (!CheckTag(kTagPart)) return false;
        for (SQInteger i = 0; i < nfunctions; i++) {
            SQObjectPtr o;
            if (!LoadProto(o, depth + 1)) return false;
            f->_functions.push_back(std::move(o));
        }
        SQInteger stacksize;
        if (!ReadI32(stacksize)) return false;
        unsigned char flags[2];
        if (!Read(flags, 2)) return false;
        f->_stacksize = stacksize;
        f->_bgenerator = flags[0] != 0;
        f->_varparams = flags[1] != 0;
        if (!Verify(f)) return false;
        ret = holder;
        return true;
    }

    bool Verify(SQFunctionProto* f) {
        const SQInteger ss = f->_stacksize;
        if (ss < 1 || ss > MAX_FUNC_STACKSIZE + 1) return Fail("invalid stream: bad stack size");
        if ((SQInteger)f->_parameters.size() > ss)
            return Fail("invalid stream: more parameters than stack slots");
        for (auto& lvi : f->_localvarinfos)
            if ((SQInteger)lvi._pos >= ss || lvi._pos > 0x7FFFFFFF)
                return Fail("invalid stream: a local variable is outside the stack");
        // Free variables and default values of nested functions are read from this frame.
        for (auto& fo : f->_functions) {
            SQFunctionProto* inner = _funcproto(fo);
            for (auto& ov : inner->_outervalues) {
                if (ov._type == otLOCAL && (_integer(ov._src) < 0 || _integer(ov._src) >= ss))
                    return Fail("invalid stream: a free variable refers outside the stack");
                if (ov._type == otOUTER && (_integer(ov._src) < 0 ||
                                            _integer(ov._src) >= (SQInteger)f->_outervalues.size()))
                    return Fail(
                        "invalid stream: a free variable refers to a missing free variable");
            }
            for (SQInteger d : inner->_defaultparams)
                if (d < 0 || d >= ss)
                    return Fail("invalid stream: a default value is outside the stack");
        }
        const SQInteger n = f->NInstructions();
        const SQInteger nlit = (SQInteger)f->_literals.size();
        const SQInteger nouters = (SQInteger)f->_outervalues.size();
        const SQInteger nfuncs = (SQInteger)f->_functions.size();
        for (SQInteger pc = 0; pc < n; pc++) {
            const SQInstruction& i = f->_instructions[pc];
            const SQInteger a0 = i._arg0, a1 = i._arg1, a2 = i._arg2, a3 = i._arg3;
            auto R = [&](SQInteger r) { return r >= 0 && r < ss; };
            auto K = [&](SQInteger k) { return k >= 0 && k < nlit; };
            auto J = [&](int64_t t) { return t >= 0 && t <= n; };
            auto arith = [](SQInteger op) {
                return op == '+' || op == '-' || op == '*' || op == '/' || op == '%';
            };
            bool ok = true;
            const char* why = "bad register";
            switch (i.op) {
                case _OP_LINE: break;
                case _OP_LOAD:
                    ok = R(a0) && K(a1);
                    why = "bad literal or register";
                    break;
                case _OP_LOADINT:
                case _OP_LOADFLOAT:
                case _OP_LOADROOTTABLE:
                case _OP_LOADBOOL:
                case _OP_VARGC:
                case _OP_THROW: ok = R(a0); break;
                case _OP_DLOAD:
                    ok = R(a0) && K(a1) && R(a2) && K(a3);
                    why = "bad literal or register";
                    break;
                case _OP_TAILCALL:
                case _OP_CALL:
                    ok = R(a0) && R(a1) && a3 >= 1 && a2 + a3 <= ss;
                    why = "call arguments outside the stack";
                    break;
                case _OP_PREPCALL: ok = R(a0) && R(a1) && R(a2) && R(a3); break;
                case _OP_PREPCALLK:
                case _OP_GETK:
                    ok = R(a0) && K(a1) && R(a2) && (i.op == _OP_GETK || R(a3));
                    why = "bad literal or register";
                    break;
                case _OP_MOVE:
                case _OP_GETPARENT:
                case _OP_NEG:
                case _OP_NOT:
                case _OP_BWNOT:
                case _OP_CLONE:
                case _OP_TYPEOF:
                case _OP_INCL:
                case _OP_PINCL:
                case _OP_GETVARGV:
                case _OP_RESUME: ok = R(a0) && R(a1); break;
                case _OP_NEWSLOT:
                case _OP_SET:
                case _OP_DMOVE: ok = R(a0) && R(a1) && R(a2) && R(a3); break;
                case _OP_DELETE:
                case _OP_GET:
                case _OP_EXISTS:
                case _OP_INSTANCEOF:
                case _OP_DELEGATE:
                case _OP_INC:
                case _OP_PINC: ok = R(a0) && R(a1) && R(a2); break;
                case _OP_EQ:
                case _OP_NE:
                case _OP_APPENDARRAY:
                    ok = R(a0) && (a3 ? K(a1) : R(a1)) && (i.op == _OP_APPENDARRAY || R(a2));
                    why = "bad literal or register";
                    break;
                case _OP_ARITH:
                    ok = R(a0) && R(a1) && R(a2) && arith(a3);
                    why = "bad arithmetic operation";
                    break;
                case _OP_BITW:
                    ok = R(a0) && R(a1) && R(a2) &&
                         (a3 == BW_AND || (a3 >= BW_OR && a3 <= BW_USHIFTR));
                    why = "bad bitwise operation";
                    break;
                case _OP_CMP:
                    ok = R(a0) && R(a1) && R(a2) && (a3 == CMP_G || (a3 >= CMP_GE && a3 <= CMP_LE));
                    why = "bad comparison";
                    break;
                case _OP_RETURN:
                case _OP_YIELD:
                    ok = (a0 == MAX_FUNC_STACKSIZE || R(a1)) &&
                         (i.op != _OP_YIELD || a1 == MAX_FUNC_STACKSIZE || R(a1));
                    break;
                case _OP_LOADNULLS: ok = R(a0) && a1 >= 0 && (int64_t)a0 + a1 <= ss; break;
                case _OP_JMP:
                    ok = J((int64_t)pc + 1 + a1);
                    why = "jump out of range";
                    break;
                case _OP_JNZ:
                case _OP_JZ:
                    ok = R(a0) && J((int64_t)pc + 1 + a1);
                    why = "bad register or jump out of range";
                    break;
                case _OP_AND:
                case _OP_OR:
                    ok = R(a0) && R(a2) && J((int64_t)pc + 1 + a1);
                    why = "bad register or jump out of range";
                    break;
                case _OP_LOADFREEVAR:
                    ok = R(a0) && a1 >= 0 && a1 < nouters;
                    why = "bad free variable index";
                    break;
                case _OP_NEWTABLE:
                case _OP_NEWARRAY:
                    ok = R(a0) && a1 >= 0 && a1 <= n;
                    why = "bad size";
                    break;
                case _OP_COMPARITH:
                    ok = R(a0) && R(a2) && R((SQInteger)(((uint32_t)a1 & 0xFFFF0000u) >> 16)) &&
                         R(a1 & 0xFFFF) && arith(a3);
                    why = "bad register or arithmetic operation";
                    break;
                case _OP_COMPARITHL:
                    ok = R(a0) && R(a1) && R(a2) && arith(a3);
                    why = "bad register or arithmetic operation";
                    break;
                case _OP_CLOSURE:
                    ok = R(a0) && a1 >= 0 && a1 < nfuncs;
                    why = "bad function index";
                    break;
                case _OP_FOREACH:
                    ok = R(a0) && a2 + 2 < ss && J((int64_t)pc + 1 + a1);
                    why = "bad register or jump out of range";
                    break;
                case _OP_POSTFOREACH:
                    ok = R(a0) && J((int64_t)pc + a1);
                    why = "bad register or jump out of range";
                    break;
                case _OP_PUSHTRAP:
                    ok = R(a0) && J((int64_t)pc + 1 + a1);
                    why = "bad register or handler out of range";
                    break;
                case _OP_POPTRAP: ok = a0 >= 0; break;
                case _OP_CLASS:
                    ok = R(a0) && (a1 == -1 || R(a1)) && (a2 == MAX_FUNC_STACKSIZE || R(a2));
                    break;
                case _OP_NEWSLOTA:
                    ok = R(a1) && R(a2) && R(a3) && (!(a0 & NEW_SLOT_ATTRIBUTES_FLAG) || R(a2 - 1));
                    break;
                default:
                    ok = false;
                    why = "unknown instruction";
                    break;
            }
            if (!ok) return FailAt(why, pc);
        }
        return true;
    }

    SQVM* v_;
    SQStreamReader& r_;
    SQSharedState* ss_;
};

class Writer {
public:
    Writer(SQVM* v, SQWRITEFUNC w, SQUserPointer up) : v_(v), w_(w), up_(up) {}
    bool Bytes(const void* p, SQInteger n) {
        if (n == 0) return true;
        if (w_(up_, const_cast<void*>(p), n) != n) {
            v_->Raise_Error("io error, write function failure");
            return false;
        }
        return true;
    }
    bool U32(uint32_t x) {
        unsigned char b[4] = {(unsigned char)x, (unsigned char)(x >> 8), (unsigned char)(x >> 16),
                              (unsigned char)(x >> 24)};
        return Bytes(b, 4);
    }
    bool Object(const SQObject& o) {
        switch (sqtype(o)) {
            case OT_STRING: {
                if (!U32(OT_STRING) || !U32((uint32_t)_string(o)->_len)) return false;
                std::vector<unsigned char> b((size_t)_string(o)->_len * 2);
                for (SQInteger i = 0; i < _string(o)->_len; i++) {
                    b[2 * i] = (unsigned char)(_stringval(o)[i] & 0xFF);
                    b[2 * i + 1] = (unsigned char)(_stringval(o)[i] >> 8);
                }
                return Bytes(b.data(), (SQInteger)b.size());
            }
            case OT_INTEGER: return U32(OT_INTEGER) && U32((uint32_t)_integer(o));
            case OT_FLOAT: {
                uint32_t u;
                memcpy(&u, &_float(o), 4);
                return U32(OT_FLOAT) && U32(u);
            }
            case OT_NULL: return U32(OT_NULL);
            default: v_->Raise_Error("cannot serialize a %s", GetTypeName(o)); return false;
        }
    }
    bool Proto(SQFunctionProto* f) {
        SQInteger ni = f->NInstructions();
        if (!U32(kTagPart) || !Object(f->_sourcename) || !Object(f->_name)) return false;
        if (!U32(kTagPart) || !U32((uint32_t)f->_literals.size()) ||
            !U32((uint32_t)f->_parameters.size()) || !U32((uint32_t)f->_outervalues.size()) ||
            !U32((uint32_t)f->_localvarinfos.size()) || !U32((uint32_t)f->_lineinfos.size()) ||
            !U32((uint32_t)f->_defaultparams.size()) || !U32((uint32_t)ni) ||
            !U32((uint32_t)f->_functions.size()))
            return false;
        if (!U32(kTagPart)) return false;
        for (auto& o : f->_literals)
            if (!Object(o)) return false;
        if (!U32(kTagPart)) return false;
        for (auto& o : f->_parameters)
            if (!Object(o)) return false;
        if (!U32(kTagPart)) return false;
        for (auto& ov : f->_outervalues)
            if (!U32((uint32_t)ov._type) || !Object(ov._src) || !Object(ov._name)) return false;
        if (!U32(kTagPart)) return false;
        for (auto& l : f->_localvarinfos)
            if (!Object(l._name) || !U32(l._pos) || !U32(l._start_op) || !U32(l._end_op))
                return false;
        if (!U32(kTagPart)) return false;
        for (auto& l : f->_lineinfos)
            if (!U32((uint32_t)l._line) || !U32((uint32_t)l._op)) return false;
        if (!U32(kTagPart)) return false;
        for (SQInteger d : f->_defaultparams)
            if (!U32((uint32_t)d)) return false;
        if (!U32(kTagPart)) return false;
        for (SQInteger k = 0; k < ni; k++) {
            const SQInstruction& i = f->_instructions[k];
            unsigned char b[8] = {(unsigned char)i._arg1,
                                  (unsigned char)((uint32_t)i._arg1 >> 8),
                                  (unsigned char)((uint32_t)i._arg1 >> 16),
                                  (unsigned char)((uint32_t)i._arg1 >> 24),
                                  i.op,
                                  i._arg0,
                                  i._arg2,
                                  i._arg3};
            if (!Bytes(b, 8)) return false;
        }
        if (!U32(kTagPart)) return false;
        for (auto& fn : f->_functions)
            if (!Proto(_funcproto(fn))) return false;
        unsigned char flags[2] = {(unsigned char)(f->_bgenerator ? 1 : 0),
                                  (unsigned char)(f->_varparams ? 1 : 0)};
        return U32((uint32_t)f->_stacksize) && Bytes(flags, 2);
    }

private:
    SQVM* v_;
    SQWRITEFUNC w_;
    SQUserPointer up_;
};

}  // namespace

bool LoadClosureStream(SQVM* v, SQStreamReader& r, SQObjectPtr& closure) {
    Loader l(v, r);
    return l.LoadClosure(closure);
}

bool WriteFunctionProto(SQVM* v, SQFunctionProto* fp, SQWRITEFUNC w, SQUserPointer up) {
    Writer wr(v, w, up);
    uint16_t tag = SQ_BYTECODE_STREAM_TAG;
    unsigned char t[2] = {(unsigned char)(tag & 0xFF), (unsigned char)(tag >> 8)};
    return wr.Bytes(t, 2) && wr.U32(kTagHead) && wr.U32(sizeof(SQChar)) && wr.Proto(fp) &&
           wr.U32(kTagTail);
}
