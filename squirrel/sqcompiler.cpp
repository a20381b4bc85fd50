// A one-pass recursive-descent compiler. Expressions leave their values in registers kept on
// the function state's target stack; a field access stays unresolved (object and key on the
// stack, or object and a literal key) until the parser knows whether it is read, assigned,
// called, incremented or deleted.
#include "squirrel/sqcompiler.h"

#include <cstring>

#include "squirrel/sqfuncstate.h"
#include "squirrel/sqlexer.h"
#include "squirrel/sqvm.h"

namespace {

const SQInteger kMaxDepth = 200;          // nested expressions, statements and blocks
const SQInteger kMaxFunctionDepth = 200;  // nested function bodies (the loader's limit)
const SQInteger kNoReg = MAX_FUNC_STACKSIZE;

// What an expression left on the target stack.
struct Exp {
    enum Kind {
        kValue,   // one register holding the value
        kLocal,   // the register of a local variable
        kField,   // object and key registers
        kFieldK,  // object register; the key is literal 'lit'
    } kind = kValue;
    SQInteger lit = -1;
    bool freevar = false;  // a free variable or a constant: a register that cannot be assigned
};

class Compiler {
public:
    Compiler(SQVM* v, std::u16string src, const SQChar* sourcename, bool debuginfo)
        : ss_(v->_sharedstate), lex_(std::move(src)), debuginfo_(debuginfo) {
        sourcename_ = SQObjectPtr(SQString::Create(ss_, sourcename, -1));
    }

    SQObjectPtr CompileMain() {
        SQFuncState main(nullptr, &lex_);
        fs_ = &main;
        main.name = Str(u"main");
        main.sourcename = sourcename_;
        main.AddParameter(Str(u"this"));
        Lex();
        while (tok() != TK_EOS) {
            Statement();
            // At the top level only a closing brace ends a statement by itself, so an empty
            // statement or an inner ';' must be followed by a line break.
            if (lex_.prevtoken() != '}') OptionalSemicolon();
        }
        main.AddLineInfo(lex_.curline(), debuginfo_, true);
        main.Emit(_OP_RETURN, kNoReg);
        main.PopLocalsTo(0);
        return main.Build();
    }

private:
    // ---------------------------------------------------------------------------------------
    // Tokens

    SQInteger tok() const { return lex_.token(); }
    void Lex() { lex_.Lex(); }
    [[noreturn]] void Error(const std::u16string& msg) { lex_.Error(msg); }

    SQObjectPtr Str(const std::u16string& s) { return SQObjectPtr(SQString::Create(ss_, s)); }

    void Expect(SQInteger t) {
        if (tok() != t) Error(u"expected '" + SQLexer::TokenText(t) + u"'");
        Lex();
    }

    // Identifiers; 'constructor' is accepted wherever a name is.
    SQObjectPtr ExpectIdentifier() {
        if (tok() != TK_IDENTIFIER && tok() != TK_CONSTRUCTOR) Error(u"expected 'IDENTIFIER'");
        SQObjectPtr id = Str(tok() == TK_CONSTRUCTOR ? u"constructor" : lex_.svalue());
        Lex();
        return id;
    }

    bool IsEndOfStatement() const {
        return lex_.newline_before() || tok() == TK_EOS || tok() == '}' || tok() == ';';
    }

    void OptionalSemicolon() {
        if (tok() == ';') {
            Lex();
            return;
        }
        if (!IsEndOfStatement()) Error(u"end of statement expected (; or lf)");
    }

    // After a statement in a list: a block or an explicit ';' needs nothing more.
    void EndOfStatement() {
        if (lex_.prevtoken() != '}' && lex_.prevtoken() != ';') OptionalSemicolon();
    }

    struct DepthGuard {
        Compiler* c;
        explicit DepthGuard(Compiler* x) : c(x) {
            if (++c->depth_ > kMaxDepth) c->Error(u"expressions or blocks nested too deeply");
        }
        ~DepthGuard() { c->depth_--; }
    };

    // ---------------------------------------------------------------------------------------
    // Emission helpers

    SQInteger Push(SQInteger reg = -1) { return fs_->PushTarget(reg); }
    SQInteger Pop() { return fs_->PopTarget(); }
    SQInteger Top() { return fs_->TopTarget(); }
    SQInteger Emit(SQOpcode op, SQInteger a0 = 0, SQInteger a1 = 0, SQInteger a2 = 0,
                   SQInteger a3 = 0) {
        return fs_->Emit(op, a0, a1, a2, a3);
    }
    SQInteger Here() { return fs_->Size(); }

    // Makes sure the value on top is in a fresh temporary of its own (call arguments and
    // keys that must sit in consecutive registers).
    void MoveToFresh() {
        SQInteger src = Pop();
        SQInteger dst = Push();
        if (src != dst) Emit(_OP_MOVE, dst, src);
    }

    void EmitLoadConstant(const SQObject& value) {
        SQInteger trg = Push();
        switch (sqtype(value)) {
            case OT_INTEGER: Emit(_OP_LOADINT, trg, _integer(value)); break;
            case OT_FLOAT: {
                SQInt32 bits;
                memcpy(&bits, &_float(value), 4);
                Emit(_OP_LOADFLOAT, trg, bits);
                break;
            }
            case OT_BOOL: Emit(_OP_LOADBOOL, trg, _integer(value) ? 1 : 0); break;
            case OT_NULL: Emit(_OP_LOADNULLS, trg, 1); break;
            default: Emit(_OP_LOAD, trg, fs_->GetConstant(value)); break;
        }
    }

    // Resolves a pending field access into a value register.
    void ToValue(Exp& e) {
        switch (e.kind) {
            case Exp::kField: {
                SQInteger key = Pop(), obj = Pop();
                Emit(_OP_GET, Push(), obj, key);
                break;
            }
            case Exp::kFieldK: {
                SQInteger obj = Pop();
                Emit(_OP_GETK, Push(), e.lit, obj);
                break;
            }
            default: break;
        }
        e.kind = Exp::kValue;
        e.lit = -1;
        e.freevar = false;
    }

    // Puts a literal key into a register.
    void MaterializeKey(Exp& e) {
        if (e.kind != Exp::kFieldK) return;
        Emit(_OP_LOAD, Push(), e.lit);
        e.kind = Exp::kField;
        e.lit = -1;
    }

    // ---------------------------------------------------------------------------------------
    // Expressions

    // An expression whose value ends on top of the target stack.
    void Expression() {
        Exp e = ExpressionE();
        ToValue(e);
    }

    void CommaExpr() {
        Expression();
        while (tok() == ',') {
            Pop();
            Lex();
            Expression();
        }
    }

    Exp ExpressionE() {
        DepthGuard g(this);
        Exp e = Binary(0);
        switch (tok()) {
            case '=':
            case TK_NEWSLOT:
            case TK_PLUSEQ:
            case TK_MINUSEQ:
            case TK_MULEQ:
            case TK_DIVEQ:
            case TK_MODEQ: {
                SQInteger op = tok();
                if (e.kind == Exp::kValue && !e.freevar) Error(u"can't assign expression");
                if (e.freevar && (op == '=' || op == TK_NEWSLOT))
                    Error(u"free variables cannot be modified");
                if (e.kind == Exp::kLocal && op == TK_NEWSLOT)
                    Error(u"can't 'create' a local slot");
                if (e.freevar) e.kind = Exp::kLocal;  // += and the like change the copy only
                MaterializeKey(e);
                Lex();
                Expression();
                if (e.kind == Exp::kLocal) {
                    SQInteger val = Pop(), local = Pop();
                    if (op == '=') {
                        if (val != local) Emit(_OP_MOVE, local, val);
                        Push(local);
                    } else {
                        Emit(_OP_COMPARITHL, Push(), local, val, ArithChar(op));
                    }
                } else {
                    SQInteger val = Pop(), key = Pop(), obj = Pop();
                    if (op == '=')
                        Emit(_OP_SET, Push(), obj, key, val);
                    else if (op == TK_NEWSLOT)
                        Emit(_OP_NEWSLOT, Push(), obj, key, val);
                    else
                        Emit(_OP_COMPARITH, Push(), (obj << 16) | val, key, ArithChar(op));
                }
                return Exp();
            }
            case '?': {
                ToValue(e);
                Lex();
                SQInteger jz = Emit(_OP_JZ, Pop());
                SQInteger trg = Push();
                Expression();
                SQInteger first = Pop();
                if (first != trg) Emit(_OP_MOVE, trg, first);
                SQInteger jmp = Emit(_OP_JMP);
                fs_->PatchJump(jz, Here());
                Expect(':');
                Expression();
                SQInteger second = Pop();
                if (second != trg) Emit(_OP_MOVE, trg, second);
                fs_->PatchJump(jmp, Here());
                return Exp();
            }
            default: return e;
        }
    }

    static SQInteger ArithChar(SQInteger t) {
        switch (t) {
            case TK_PLUSEQ: return '+';
            case TK_MINUSEQ: return '-';
            case TK_MULEQ: return '*';
            case TK_DIVEQ: return '/';
            default: return '%';
        }
    }

    // Binary operators by precedence, loosest first, on the 2.2 levels: 'in' and 'instanceof'
    // sit with '&&', and the equality operators with the ordering comparisons.
    struct BinOp {
        SQInteger token;
        SQOpcode op;
        SQInteger sub;  // operator character, bitwise or comparison kind
    };

    static const BinOp* FindBinOp(SQInteger level, SQInteger t) {
        static const BinOp kOr[] = {{TK_OR, _OP_OR, 0}, {0, _OP_LINE, 0}};
        static const BinOp kAnd[] = {{TK_AND, _OP_AND, 0},
                                     {TK_IN, _OP_EXISTS, 0},
                                     {TK_INSTANCEOF, _OP_INSTANCEOF, 0},
                                     {0, _OP_LINE, 0}};
        static const BinOp kBOr[] = {{'|', _OP_BITW, BW_OR}, {0, _OP_LINE, 0}};
        static const BinOp kBXor[] = {{'^', _OP_BITW, BW_XOR}, {0, _OP_LINE, 0}};
        static const BinOp kBAnd[] = {{'&', _OP_BITW, BW_AND}, {0, _OP_LINE, 0}};
        static const BinOp kCmp[] = {{TK_EQ, _OP_EQ, 0},       {TK_NE, _OP_NE, 0},
                                     {'>', _OP_CMP, CMP_G},    {'<', _OP_CMP, CMP_L},
                                     {TK_GE, _OP_CMP, CMP_GE}, {TK_LE, _OP_CMP, CMP_LE},
                                     {0, _OP_LINE, 0}};
        static const BinOp kShift[] = {{TK_SHIFTL, _OP_BITW, BW_SHIFTL},
                                       {TK_SHIFTR, _OP_BITW, BW_SHIFTR},
                                       {TK_USHIFTR, _OP_BITW, BW_USHIFTR},
                                       {0, _OP_LINE, 0}};
        static const BinOp kAdd[] = {
            {'+', _OP_ARITH, '+'}, {'-', _OP_ARITH, '-'}, {0, _OP_LINE, 0}};
        static const BinOp kMul[] = {
            {'*', _OP_ARITH, '*'}, {'/', _OP_ARITH, '/'}, {'%', _OP_ARITH, '%'}, {0, _OP_LINE, 0}};
        static const BinOp* const kLevels[] = {kOr,  kAnd,   kBOr, kBXor, kBAnd,
                                               kCmp, kShift, kAdd, kMul};
        for (const BinOp* b = kLevels[level]; b->token; b++)
            if (b->token == t) return b;
        return nullptr;
    }
    static const SQInteger kLevelCount = 9;
    static const SQInteger kAndLevel = 1;

    // Emits a binary operator (not && or ||) on the two values on top.
    void EmitBinary(const BinOp* b) {
        SQInteger right = Pop(), left = Pop();
        Emit(b->op, Push(), right, left, b->sub);
    }

    // The right operand of '&&': the next level and the 'in' and 'instanceof' tests that follow
    // it, as 2.2 parses "a && b in c" as "a && (b in c)".
    void AndOperand() {
        Exp r = Binary(kAndLevel + 1);
        ToValue(r);
        while (tok() == TK_IN || tok() == TK_INSTANCEOF) {
            const BinOp* b = FindBinOp(kAndLevel, tok());
            Lex();
            Exp k = Binary(kAndLevel + 1);
            ToValue(k);
            EmitBinary(b);
        }
    }

    Exp Binary(SQInteger level) {
        if (level == kLevelCount) return PostfixExp();
        Exp e = Binary(level + 1);
        for (;;) {
            const BinOp* b = FindBinOp(level, tok());
            if (!b) return e;
            ToValue(e);
            Lex();
            if (b->op == _OP_OR || b->op == _OP_AND) {
                SQInteger first = Pop();
                SQInteger trg = Push();
                SQInteger jump = Emit(b->op, trg, 0, first);
                if (trg != first) Emit(_OP_MOVE, trg, first);
                if (b->op == _OP_AND) {
                    AndOperand();
                } else {
                    Exp r = Binary(level + 1);
                    ToValue(r);
                }
                SQInteger second = Pop();
                if (second != trg) Emit(_OP_MOVE, trg, second);
                fs_->PatchJump(jump, Here());
            } else {
                Exp r = Binary(level + 1);
                ToValue(r);
                EmitBinary(b);
            }
            e = Exp();
        }
    }

    // A primary expression with its postfix chain: fields, indexing, calls and ++/--.
    Exp PostfixExp() {
        DepthGuard g(this);
        Exp e = Primary();
        for (;;) {
            switch (tok()) {
                case '.': {
                    Lex();
                    ToValue(e);
                    if (tok() == TK_PARENT) {
                        Lex();
                        SQInteger src = Pop();
                        Emit(_OP_GETPARENT, Push(), src);
                        e = Exp();
                        break;
                    }
                    SQObjectPtr id = ExpectIdentifier();
                    e.kind = Exp::kFieldK;
                    e.lit = fs_->GetConstant(id);
                    break;
                }
                case '[':
                    if (lex_.newline_before())
                        Error(
                            u"cannot brake deref/or comma needed after [exp]=exp slot declaration");
                    Lex();
                    ToValue(e);
                    Expression();
                    Expect(']');
                    e.kind = Exp::kField;
                    break;
                case '(':
                    Call(e);
                    e = Exp();
                    break;
                case TK_PLUSPLUS:
                case TK_MINUSMINUS: {
                    // On a new line, ++ and -- start the next statement.
                    if (lex_.newline_before() || (e.kind == Exp::kValue && !e.freevar)) return e;
                    SQInteger diff = tok() == TK_PLUSPLUS ? 1 : -1;
                    Lex();
                    IncDec(e, true, diff);
                    return Exp();
                }
                default: return e;
            }
        }
    }

    // A value that is not a slot or a local (a constant, a free variable, a temporary) is
    // incremented in its register and the change is lost, as in 2.2.
    void IncDec(Exp& e, bool postfix, SQInteger diff) {
        unsigned char d = (unsigned char)(signed char)diff;
        if (e.kind == Exp::kLocal || e.kind == Exp::kValue) {
            SQInteger src = Pop();
            Emit(postfix ? _OP_PINCL : _OP_INCL, Push(), src, 0, d);
        } else if (e.kind == Exp::kField || e.kind == Exp::kFieldK) {
            MaterializeKey(e);
            SQInteger key = Pop(), obj = Pop();
            Emit(postfix ? _OP_PINC : _OP_INC, Push(), obj, key, d);
        }
        e = Exp();
    }

    void Call(Exp& e) {
        switch (e.kind) {
            case Exp::kFieldK: {
                SQInteger obj = Pop();
                SQInteger closure = Push();
                SQInteger self = Push();
                Emit(_OP_PREPCALLK, closure, e.lit, obj, self);
                break;
            }
            case Exp::kField: {
                SQInteger key = Pop(), obj = Pop();
                SQInteger closure = Push();
                SQInteger self = Push();
                Emit(_OP_PREPCALL, closure, key, obj, self);
                break;
            }
            default:
                // A plain value is called with the caller's 'this'.
                Emit(_OP_MOVE, Push(), 0);
                break;
        }
        Lex();  // '('
        SQInteger nargs = 1;
        while (tok() != ')') {
            Expression();
            MoveToFresh();
            nargs++;
            if (tok() == ',') {  // the comma between arguments is optional
                Lex();
                if (tok() == ')') Error(u"expression expected, found ')'");
            }
        }
        Lex();
        for (SQInteger i = 1; i < nargs; i++) Pop();
        SQInteger stackbase = Pop();
        SQInteger closure = Pop();
        Emit(_OP_CALL, Push(), closure, stackbase, nargs);
    }

    Exp Primary() {
        Exp e;
        switch (tok()) {
            case TK_STRING_LITERAL:
                Emit(_OP_LOAD, Push(), fs_->GetConstant(Str(lex_.svalue())));
                Lex();
                return e;
            case TK_INTEGER:
                Emit(_OP_LOADINT, Push(), lex_.nvalue());
                Lex();
                return e;
            case TK_FLOAT:
                EmitLoadConstant(SQObjectPtr(lex_.fvalue()));
                Lex();
                return e;
            case TK_TRUE:
            case TK_FALSE:
                Emit(_OP_LOADBOOL, Push(), tok() == TK_TRUE ? 1 : 0);
                Lex();
                return e;
            case TK_NULL:
                Emit(_OP_LOADNULLS, Push(), 1);
                Lex();
                return e;
            case TK_THIS:
                Push(0);
                Lex();
                return e;
            case TK_IDENTIFIER:
            case TK_CONSTRUCTOR: return Identifier();
            case TK_DOUBLE_COLON: {
                Lex();
                Emit(_OP_LOADROOTTABLE, Push());
                SQObjectPtr id = ExpectIdentifier();
                e.kind = Exp::kFieldK;
                e.lit = fs_->GetConstant(id);
                return e;
            }
            case '(':
                Lex();
                CommaExpr();
                Expect(')');
                return e;
            case '[': {
                Lex();
                SQInteger arr = Push();
                SQInteger pos = Emit(_OP_NEWARRAY, arr, 0);
                SQInteger n = 0;
                while (tok() != ']') {
                    Expression();
                    if (tok() == ',') Lex();
                    SQInteger val = Pop();
                    Emit(_OP_APPENDARRAY, arr, val);
                    n++;
                }
                Lex();
                fs_->At(pos)._arg1 = (SQInt32)n;
                return e;
            }
            case '{': {
                Lex();
                SQInteger pos = Emit(_OP_NEWTABLE, Push(), 0);
                fs_->At(pos)._arg1 = (SQInt32)Members(false, '}');
                return e;
            }
            case TK_FUNCTION: {
                Lex();
                Expect('(');
                SQInteger idx = CreateFunction(SQObjectPtr());
                Emit(_OP_CLOSURE, Push(), idx);
                return e;
            }
            case TK_CLASS:
                Lex();
                ClassExp();
                return e;
            case '-': Unary(_OP_NEG); return e;
            case '!': Unary(_OP_NOT); return e;
            case '~': Unary(_OP_BWNOT); return e;
            case TK_TYPEOF: Unary(_OP_TYPEOF); return e;
            case TK_CLONE: Unary(_OP_CLONE); return e;
            case TK_RESUME: Unary(_OP_RESUME); return e;
            case TK_PLUSPLUS:
            case TK_MINUSMINUS: {
                SQInteger diff = tok() == TK_PLUSPLUS ? 1 : -1;
                Lex();
                Exp target = PostfixExp();
                IncDec(target, false, diff);
                return e;
            }
            case TK_DELETE: {
                Lex();
                Exp target = PostfixExp();
                if (target.kind == Exp::kLocal || target.freevar) Error(u"cannot delete a local");
                if (target.kind == Exp::kValue) Error(u"can't delete an expression");
                MaterializeKey(target);
                SQInteger key = Pop(), obj = Pop();
                Emit(_OP_DELETE, Push(), obj, key);
                return e;
            }
            case TK_DELEGATE: {
                Lex();
                CommaExpr();
                Expect(':');
                CommaExpr();
                SQInteger table = Pop(), parent = Pop();
                Emit(_OP_DELEGATE, Push(), table, parent);
                return e;
            }
            case TK_VARGC:
                Lex();
                Emit(_OP_VARGC, Push());
                return e;
            case TK_VARGV: {
                Lex();
                Expect('[');
                Expression();
                Expect(']');
                SQInteger idx = Pop();
                Emit(_OP_GETVARGV, Push(), idx);
                return e;
            }
            default: Error(u"expression expected");
        }
    }

    void Unary(SQOpcode op) {
        Lex();
        Exp operand = PostfixExp();
        ToValue(operand);
        SQInteger src = Pop();
        Emit(op, Push(), src);
    }

    Exp Identifier() {
        SQObjectPtr id = Str(tok() == TK_CONSTRUCTOR ? u"constructor" : lex_.svalue());
        Lex();
        Exp e;
        SQInteger pos = fs_->GetLocal(id);
        if (pos != -1) {
            Push(pos);
            e.kind = Exp::kLocal;
            return e;
        }
        pos = fs_->GetOuter(id);
        if (pos != -1) {
            Emit(_OP_LOADFREEVAR, Push(), pos);
            e.freevar = true;
            return e;
        }
        SQObjectPtr constant;
        if (sqtype(ss_->_consts) == OT_TABLE && _table(ss_->_consts)->Get(id, constant)) {
            if (sqtype(constant) == OT_TABLE) {  // an enumeration: Name.member
                Expect('.');
                if (tok() != TK_IDENTIFIER && tok() != TK_CONSTRUCTOR)
                    Error(u"expected 'IDENTIFIER'");
                SQObjectPtr member = Str(tok() == TK_CONSTRUCTOR ? u"constructor" : lex_.svalue());
                SQObjectPtr value;
                if (!_table(constant)->Get(member, value))
                    Error(u"invalid constant [" + std::u16string(_stringval(id)) + u"." +
                          std::u16string(_stringval(member)) + u"]");
                Lex();
                constant = value;
            }
            EmitLoadConstant(constant);
            e.freevar = true;
            return e;
        }
        // Anything else is a slot of 'this' (and of the root table when 'this' lacks it).
        Push(0);
        e.kind = Exp::kFieldK;
        e.lit = fs_->GetConstant(id);
        return e;
    }

    // Table, class and attribute bodies; returns the number of slots.
    SQInteger Members(bool isclass, SQInteger terminator) {
        const SQInteger separator = isclass ? ';' : ',';
        SQInteger nkeys = 0;
        while (tok() != terminator) {
            bool hasattrs = false, isstatic = false;
            if (isclass) {
                if (tok() == TK_ATTR_OPEN) {
                    Lex();
                    SQInteger pos = Emit(_OP_NEWTABLE, Push(), 0);
                    fs_->At(pos)._arg1 = (SQInt32)Members(false, TK_ATTR_CLOSE);
                    hasattrs = true;
                }
                if (tok() == TK_STATIC) {
                    isstatic = true;
                    Lex();
                }
            }
            switch (tok()) {
                case TK_FUNCTION:
                case TK_CONSTRUCTOR: {
                    bool isfunc = tok() == TK_FUNCTION;
                    Lex();
                    SQObjectPtr id = isfunc ? ExpectIdentifier() : Str(u"constructor");
                    Expect('(');
                    Emit(_OP_LOAD, Push(), fs_->GetConstant(id));
                    SQInteger idx = CreateFunction(id);
                    Emit(_OP_CLOSURE, Push(), idx);
                    break;
                }
                case '[':
                    Lex();
                    CommaExpr();
                    Expect(']');
                    MoveToFresh();
                    Expect('=');
                    Expression();
                    break;
                default: {
                    SQObjectPtr id = ExpectIdentifier();
                    Emit(_OP_LOAD, Push(), fs_->GetConstant(id));
                    Expect('=');
                    Expression();
                }
            }
            if (tok() == separator) Lex();
            nkeys++;
            SQInteger val = Pop(), key = Pop();
            if (hasattrs) Pop();
            SQInteger flags =
                (hasattrs ? NEW_SLOT_ATTRIBUTES_FLAG : 0) | (isstatic ? NEW_SLOT_STATIC_FLAG : 0);
            Emit(_OP_NEWSLOTA, flags, Top(), key, val);
        }
        Lex();
        return nkeys;
    }

    // class [extends base] [</ attributes />] { members }: leaves the class on the stack.
    void ClassExp() {
        SQInteger base = -1, attrs = -1;
        if (tok() == TK_EXTENDS) {
            Lex();
            Expression();
            base = Top();
        }
        if (tok() == TK_ATTR_OPEN) {
            Lex();
            SQInteger pos = Emit(_OP_NEWTABLE, Push(), 0);
            fs_->At(pos)._arg1 = (SQInt32)Members(false, TK_ATTR_CLOSE);
            attrs = Top();
        }
        Expect('{');
        if (attrs != -1) Pop();
        if (base != -1) Pop();
        Emit(_OP_CLASS, Push(), base, attrs != -1 ? attrs : kNoReg);
        Members(true, '}');
    }

    // Parses a function from its parameter list (after '(') to the end of its body, adds the
    // prototype to the current function and returns its index.
    SQInteger CreateFunction(const SQObjectPtr& name) {
        if (++fdepth_ > kMaxFunctionDepth) Error(u"functions nested too deeply");
        SQFuncState* parent = fs_;
        SQFuncState child(parent, &lex_);
        child.name = name;
        child.sourcename = sourcename_;
        child.AddParameter(Str(u"this"));
        SQInteger ndefaults = 0;
        while (tok() != ')') {
            if (tok() == TK_VARPARAMS) {
                if (ndefaults > 0)
                    Error(
                        u"function with default parameters cannot have variable number of parameters");
                child.varparams = true;
                Lex();
                if (tok() != ')') Error(u"expected ')'");
                break;
            }
            SQObjectPtr pname = ExpectIdentifier();
            child.AddParameter(pname);
            if (tok() == '=') {
                Lex();
                Expression();  // evaluated by the enclosing function when the closure is made
                child.AddDefaultParam(parent->TopTarget());
                ndefaults++;
            } else if (ndefaults > 0) {
                Error(u"expected '='");
            }
            if (tok() == ',') {
                Lex();
            } else if (tok() != ')') {
                Error(u"expected ')' or ','");
            }
        }
        Expect(')');
        if (tok() == ':') {
            Lex();
            Expect('(');
            while (tok() != ')') {
                child.AddOuter(ExpectIdentifier());
                if (tok() == ',') {
                    Lex();
                } else if (tok() != ')') {
                    Error(u"expected ')' or ','");
                }
            }
            Lex();
        }
        fs_ = &child;
        Statement();
        child.AddLineInfo(lex_.prevline(), debuginfo_, true);
        child.Emit(_OP_RETURN, kNoReg);
        child.PopLocalsTo(0);
        SQObjectPtr proto = child.Build();
        fs_ = parent;
        for (SQInteger i = 0; i < ndefaults; i++) Pop();
        fdepth_--;
        return parent->AddFunction(proto);
    }

    // ---------------------------------------------------------------------------------------
    // Statements

    void Statement() {
        DepthGuard g(this);
        fs_->AddLineInfo(lex_.line(), debuginfo_, false);
        switch (tok()) {
            case ';': Lex(); break;
            case TK_IF: IfStatement(); break;
            case TK_WHILE: WhileStatement(); break;
            case TK_DO: DoWhileStatement(); break;
            case TK_FOR: ForStatement(); break;
            case TK_FOREACH: ForeachStatement(); break;
            case TK_SWITCH: SwitchStatement(); break;
            case TK_LOCAL: LocalStatement(); break;
            case TK_RETURN:
            case TK_YIELD: ReturnStatement(); break;
            case TK_BREAK: BreakStatement(); break;
            case TK_CONTINUE: ContinueStatement(); break;
            case TK_FUNCTION: FunctionStatement(); break;
            case TK_CLASS: ClassStatement(); break;
            case TK_ENUM: EnumStatement(); break;
            case TK_CONST: ConstStatement(); break;
            case TK_TRY: TryStatement(); break;
            case TK_THROW:
                Lex();
                CommaExpr();
                Emit(_OP_THROW, Pop());
                break;
            case '{': {
                Lex();
                SQInteger scope = fs_->StackUsed();
                Statements();
                Expect('}');
                fs_->PopLocalsTo(scope);
                break;
            }
            default:
                CommaExpr();
                Pop();
                break;
        }
    }

    void Statements() {
        while (tok() != '}' && tok() != TK_DEFAULT && tok() != TK_CASE) {
            Statement();
            EndOfStatement();
        }
    }

    // A statement that forms its own scope (the body of if, loops and the like).
    void ScopedStatement() {
        SQInteger scope = fs_->StackUsed();
        Statement();
        fs_->PopLocalsTo(scope);
    }

    void BeginBlock(bool loop) {
        SQFuncState::Breakable b;
        b.traps = fs_->traps;
        b.loop = loop;
        fs_->blocks.push_back(b);
    }

    void EndBlock(SQInteger breaktarget, SQInteger continuetarget) {
        SQFuncState::Breakable b = fs_->blocks.back();
        fs_->blocks.pop_back();
        for (SQInteger pos : b.breaks) fs_->PatchJump(pos, breaktarget);
        for (SQInteger pos : b.continues) fs_->PatchJump(pos, continuetarget);
    }

    // if/else; an "else if" chain is compiled in a loop, so its length is not nesting. As in
    // 2.2, a branch not followed by '}' or else must end its line or take a ';', and every else
    // asks that again once its branch (a whole chain for an else if) is done.
    void IfStatement() {
        std::vector<SQInteger> toend;
        SQInteger elses = 0;
        for (;;) {
            Lex();
            Expect('(');
            CommaExpr();
            Expect(')');
            SQInteger jz = Emit(_OP_JZ, Pop());
            ScopedStatement();
            if (tok() != '}' && tok() != TK_ELSE) OptionalSemicolon();
            if (tok() != TK_ELSE) {
                fs_->PatchJump(jz, Here());
                break;
            }
            toend.push_back(Emit(_OP_JMP));
            fs_->PatchJump(jz, Here());
            Lex();
            elses++;
            if (tok() == TK_IF) {
                fs_->AddLineInfo(lex_.line(), debuginfo_, false);
                continue;
            }
            ScopedStatement();
            break;
        }
        for (SQInteger i = 0; i < elses; i++) OptionalSemicolon();
        for (SQInteger pos : toend) fs_->PatchJump(pos, Here());
    }

    void WhileStatement() {
        Lex();
        Expect('(');
        SQInteger start = Here();
        CommaExpr();
        Expect(')');
        SQInteger jz = Emit(_OP_JZ, Pop());
        BeginBlock(true);
        ScopedStatement();
        SQInteger back = Emit(_OP_JMP);
        fs_->PatchJump(back, start);
        fs_->PatchJump(jz, Here());
        EndBlock(Here(), start);
    }

    void DoWhileStatement() {
        Lex();
        SQInteger start = Here();
        BeginBlock(true);
        ScopedStatement();  // a ';' after the body is not taken: "do x++; while" is refused
        Expect(TK_WHILE);
        SQInteger cond = Here();
        Expect('(');
        CommaExpr();
        Expect(')');
        SQInteger jnz = Emit(_OP_JNZ, Pop());
        fs_->PatchJump(jnz, start);
        EndBlock(Here(), cond);
    }

    void ForStatement() {
        Lex();
        SQInteger scope = fs_->StackUsed();
        Expect('(');
        if (tok() == TK_LOCAL) {
            LocalStatement();
        } else if (tok() != ';') {
            CommaExpr();
            Pop();
        }
        Expect(';');
        SQInteger cond = Here();
        SQInteger jz = -1;
        if (tok() != ';') {
            CommaExpr();
            jz = Emit(_OP_JZ, Pop());
        }
        Expect(';');
        // The increment is compiled here and moved after the body.
        SQInteger incrpos = Here();
        if (tok() != ')') {
            CommaExpr();
            Pop();
        }
        Expect(')');
        std::vector<SQInstruction> incr = fs_->Cut(incrpos);
        BeginBlock(true);
        ScopedStatement();
        SQInteger cont = Here();
        fs_->Append(incr);
        SQInteger back = Emit(_OP_JMP);
        fs_->PatchJump(back, cond);
        if (jz != -1) fs_->PatchJump(jz, Here());
        EndBlock(Here(), cont);
        fs_->PopLocalsTo(scope);
    }

    void ForeachStatement() {
        Lex();
        Expect('(');
        SQObjectPtr idxname, valname = ExpectIdentifier();
        if (tok() == ',') {
            Lex();
            idxname = valname;
            valname = ExpectIdentifier();
        } else {
            idxname = Str(u"@INDEX@");
        }
        Expect(TK_IN);
        SQInteger scope = fs_->StackUsed();
        Expression();
        Expect(')');
        SQInteger container = Top();
        SQInteger idx = fs_->PushLocal(idxname);
        fs_->PushLocal(valname);
        fs_->PushLocal(Str(u"@ITERATOR@"));
        Emit(_OP_LOADNULLS, idx, 3);
        SQInteger foreachpos = Emit(_OP_FOREACH, container, 0, idx);
        Emit(_OP_POSTFOREACH, container, 0, idx);
        BeginBlock(true);
        ScopedStatement();
        SQInteger back = Emit(_OP_JMP);
        fs_->PatchJump(back, foreachpos);
        SQInteger exit = Here() - 1 - foreachpos;  // from the instruction after FOREACH to the exit
        fs_->At(foreachpos)._arg1 = (SQInt32)exit;
        fs_->At(foreachpos + 1)._arg1 = (SQInt32)exit;
        EndBlock(Here(), foreachpos);
        fs_->PopLocalsTo(idx);
        Pop();  // the container
        fs_->PopLocalsTo(scope);
    }

    void SwitchStatement() {
        Lex();
        Expect('(');
        CommaExpr();
        Expect(')');
        Expect('{');
        SQInteger expr = Top();
        SQInteger tonext = -1;  // the failed test of the previous case jumps to the next one
        bool first = true;
        BeginBlock(false);
        while (tok() == TK_CASE) {
            SQInteger skip = -1;
            if (!first) {
                // Falling through from the previous case skips this case's test.
                skip = Emit(_OP_JMP);
                fs_->PatchJump(tonext, Here());
            }
            Lex();
            Expression();
            Expect(':');
            SQInteger value = Pop();
            SQInteger trg = Push();
            Emit(_OP_EQ, trg, value, expr);
            tonext = Emit(_OP_JZ, Pop());
            if (skip != -1) fs_->PatchJump(skip, Here());
            SQInteger scope = fs_->StackUsed();
            Statements();
            fs_->PopLocalsTo(scope);
            first = false;
        }
        if (tonext != -1) fs_->PatchJump(tonext, Here());
        if (tok() == TK_DEFAULT) {
            Lex();
            Expect(':');
            SQInteger scope = fs_->StackUsed();
            Statements();
            fs_->PopLocalsTo(scope);
        }
        Expect('}');
        Pop();
        EndBlock(Here(), 0);
    }

    void LocalStatement() {
        Lex();
        if (tok() == TK_FUNCTION) {
            Lex();
            SQObjectPtr name = ExpectIdentifier();
            Expect('(');
            SQInteger idx = CreateFunction(name);
            Emit(_OP_CLOSURE, Push(), idx);
            Pop();
            fs_->PushLocal(name);
            return;
        }
        for (;;) {
            SQObjectPtr name = ExpectIdentifier();
            if (tok() == '=') {
                Lex();
                Expression();
                SQInteger src = Pop();
                SQInteger dst = Push();
                if (src != dst) Emit(_OP_MOVE, dst, src);
            } else {
                Emit(_OP_LOADNULLS, Push(), 1);
            }
            Pop();
            fs_->PushLocal(name);
            if (tok() != ',') break;
            Lex();
        }
    }

    void ReturnStatement() {
        bool isyield = tok() == TK_YIELD;
        SQOpcode op = isyield ? _OP_YIELD : _OP_RETURN;
        if (isyield) fs_->generator = true;
        Lex();
        if (!IsEndOfStatement()) {
            SQInteger start = Here();
            CommaExpr();
            SQInteger reg = Pop();
            if (!isyield && fs_->traps > 0) {
                Emit(_OP_POPTRAP, fs_->traps);
            } else if (!isyield && fs_->parent && Here() - 1 >= start) {
                SQInstruction& last = fs_->At(Here() - 1);
                if (last.op == _OP_CALL && last._arg0 == reg) last.op = _OP_TAILCALL;
            }
            Emit(op, 1, reg);
        } else {
            if (!isyield && fs_->traps > 0) Emit(_OP_POPTRAP, fs_->traps);
            Emit(op, kNoReg);
        }
    }

    void BreakStatement() {
        if (fs_->blocks.empty()) Error(u"'break' has to be in a loop block");
        SQFuncState::Breakable& b = fs_->blocks.back();
        if (fs_->traps > b.traps) Emit(_OP_POPTRAP, fs_->traps - b.traps);
        b.breaks.push_back(Emit(_OP_JMP));
        Lex();
    }

    void ContinueStatement() {
        SQFuncState::Breakable* loop = nullptr;
        for (size_t i = fs_->blocks.size(); i-- > 0;) {
            if (fs_->blocks[i].loop) {
                loop = &fs_->blocks[i];
                break;
            }
        }
        if (!loop) Error(u"'continue' has to be in a loop block");
        if (fs_->traps > loop->traps) Emit(_OP_POPTRAP, fs_->traps - loop->traps);
        loop->continues.push_back(Emit(_OP_JMP));
        Lex();
    }

    // function name[::name...](params) body: a new slot of 'this' (or of the named table).
    void FunctionStatement() {
        Lex();
        SQObjectPtr id = ExpectIdentifier();
        Push(0);
        Emit(_OP_LOAD, Push(), fs_->GetConstant(id));
        while (tok() == TK_DOUBLE_COLON) {
            Lex();
            SQInteger key = Pop(), obj = Pop();
            Emit(_OP_GET, Push(), obj, key);
            id = ExpectIdentifier();
            Emit(_OP_LOAD, Push(), fs_->GetConstant(id));
        }
        Expect('(');
        SQInteger idx = CreateFunction(id);
        Emit(_OP_CLOSURE, Push(), idx);
        SQInteger val = Pop(), key = Pop(), obj = Pop();
        Emit(_OP_NEWSLOT, Push(), obj, key, val);
        Pop();
    }

    void ClassStatement() {
        Lex();
        Exp e = PostfixExp();
        if (e.kind == Exp::kLocal || e.freevar)
            Error(u"cannot create a class in a local with the syntax(class <local>)");
        if (e.kind != Exp::kField && e.kind != Exp::kFieldK) Error(u"invalid class name");
        MaterializeKey(e);
        ClassExp();
        SQInteger val = Pop(), key = Pop(), obj = Pop();
        Emit(_OP_NEWSLOT, Push(), obj, key, val);
        Pop();
    }

    // A constant value: integer, float or string, optionally negated.
    SQObjectPtr ExpectScalar() {
        SQObjectPtr v;
        bool negate = false;
        if (tok() == '-') {
            negate = true;
            Lex();
        }
        switch (tok()) {
            case TK_INTEGER:
                v = SQObjectPtr(negate ? (SQInteger)(0u - (uint32_t)lex_.nvalue()) : lex_.nvalue());
                break;
            case TK_FLOAT: v = SQObjectPtr(negate ? -lex_.fvalue() : lex_.fvalue()); break;
            case TK_STRING_LITERAL:
                if (!negate) {
                    v = Str(lex_.svalue());
                    break;
                }
                [[fallthrough]];
            default:
                Error(negate ? u"scalar expected : integer,float"
                             : u"scalar expected : integer,float or string");
        }
        Lex();
        return v;
    }

    SQTable* Consts() {
        if (sqtype(ss_->_consts) != OT_TABLE) Error(u"the constant table is missing");
        return _table(ss_->_consts);
    }

    void EnumStatement() {
        Lex();
        SQObjectPtr id = ExpectIdentifier();
        Expect('{');
        SQObjectPtr table(SQTable::Create(ss_, 0));
        SQInteger next = 0;
        while (tok() != '}') {
            SQObjectPtr key = ExpectIdentifier();
            SQObjectPtr val;
            if (tok() == '=') {
                Lex();
                val = ExpectScalar();
            } else {
                val = SQObjectPtr(next++);
            }
            _table(table)->NewSlot(key, val);
            if (tok() == ',') Lex();
        }
        Lex();
        Consts()->NewSlot(id, table);
    }

    void ConstStatement() {
        Lex();
        SQObjectPtr id = ExpectIdentifier();
        Expect('=');
        SQObjectPtr val = ExpectScalar();
        OptionalSemicolon();
        Consts()->NewSlot(id, val);
    }

    void TryStatement() {
        Lex();
        SQInteger trap = Emit(_OP_PUSHTRAP, 0, 0);
        fs_->traps++;
        ScopedStatement();
        fs_->traps--;
        Emit(_OP_POPTRAP, 1);
        SQInteger jmp = Emit(_OP_JMP);
        fs_->PatchJump(trap, Here());
        Expect(TK_CATCH);
        Expect('(');
        SQObjectPtr exname = ExpectIdentifier();
        Expect(')');
        SQInteger scope = fs_->StackUsed();
        SQInteger exreg = fs_->PushLocal(exname);
        fs_->At(trap)._arg0 = (unsigned char)exreg;
        Statement();
        fs_->PopLocalsTo(scope);
        fs_->PatchJump(jmp, Here());
    }

    SQSharedState* ss_;
    SQLexer lex_;
    bool debuginfo_;
    SQObjectPtr sourcename_;
    SQFuncState* fs_ = nullptr;
    SQInteger depth_ = 0;
    SQInteger fdepth_ = 0;
};

}  // namespace

bool CompileSource(SQVM* v, const std::u16string& source, const SQChar* sourcename, bool raiseerror,
                   bool debuginfo, SQObjectPtr& proto) {
    if (!sourcename) sourcename = u"unknown";
    Compiler c(v, source, sourcename, debuginfo);
    try {
        proto = c.CompileMain();
        return true;
    } catch (const SQCompileError& e) {
        SQCOMPILERERROR hook = v->_sharedstate->_compilererrorhandler;
        if (raiseerror && hook) hook(v, e.message.c_str(), sourcename, e.line, e.column);
        v->_lasterror = SQObjectPtr(SQString::Create(v->_sharedstate, e.message));
        return false;
    }
}
