// Register allocation, literal pooling, local ranges and prototype building for the compiler.
#include "squirrel/sqfuncstate.h"

SQFuncState::SQFuncState(SQFuncState* p, const SQLexer* lex) : parent(p), lex_(lex) {}

void SQFuncState::Error(const std::u16string& msg) const {
    lex_->Error(msg);
}

SQInteger SQFuncState::AllocStackPos() {
    SQInteger pos = (SQInteger)vlocals_.size();
    // 0xFF is the "no register" operand, so a frame holds at most 255 values.
    if (pos >= MAX_FUNC_STACKSIZE)
        Error(u"too many local variables and temporaries in one function (the limit is 255)");
    vlocals_.push_back(Local{SQObjectPtr(), Size()});
    if (pos + 1 > stacksize_) stacksize_ = pos + 1;
    return pos;
}

SQInteger SQFuncState::PushTarget(SQInteger reg) {
    if (reg == -1) reg = AllocStackPos();
    targets_.push_back(reg);
    return reg;
}

SQInteger SQFuncState::PopTarget() {
    SQInteger reg = targets_.back();
    targets_.pop_back();
    if (reg == (SQInteger)vlocals_.size() - 1 && sqtype(vlocals_.back().name) == OT_NULL)
        vlocals_.pop_back();
    return reg;
}

SQInteger SQFuncState::TopTarget() const {
    return targets_.back();
}

SQInteger SQFuncState::PushLocal(const SQObjectPtr& n) {
    SQInteger pos = AllocStackPos();
    vlocals_.back().name = n;
    return pos;
}

SQInteger SQFuncState::GetLocal(const SQObjectPtr& n) const {
    for (SQInteger i = (SQInteger)vlocals_.size() - 1; i >= 0; i--) {
        const Local& l = vlocals_[(size_t)i];
        if (sqtype(l.name) == OT_STRING && _string(l.name) == _string(n)) return i;
    }
    return -1;
}

void SQFuncState::PopLocalsTo(SQInteger n) {
    while ((SQInteger)vlocals_.size() > n) {
        Local& l = vlocals_.back();
        if (sqtype(l.name) != OT_NULL) {
            SQLocalVarInfo info;
            info._name = l.name;
            info._pos = (SQUnsignedInteger)(vlocals_.size() - 1);
            info._start_op = (SQUnsignedInteger)l.start_op;
            info._end_op = (SQUnsignedInteger)(Size() > 0 ? Size() - 1 : 0);
            localvarinfos_.push_back(info);
        }
        vlocals_.pop_back();
    }
    // Targets that pointed into the popped range are gone with it.
    while (!targets_.empty() && targets_.back() >= (SQInteger)vlocals_.size()) targets_.pop_back();
}

void SQFuncState::AddParameter(const SQObjectPtr& n) {
    PushLocal(n);
    parameters_.push_back(n);
}

void SQFuncState::AddOuter(const SQObjectPtr& n) {
    SQOuterVar ov;
    ov._name = n;
    if (parent) {
        SQInteger pos = parent->GetLocal(n);
        if (pos != -1) {
            ov._type = otLOCAL;
            ov._src = SQObjectPtr(pos);
            outers_.push_back(ov);
            return;
        }
        pos = parent->GetOuter(n);
        if (pos != -1) {
            ov._type = otOUTER;
            ov._src = SQObjectPtr(pos);
            outers_.push_back(ov);
            return;
        }
    }
    // Neither a local nor a free variable of the enclosing function: looked up by name.
    ov._type = otSYMBOL;
    ov._src = n;
    outers_.push_back(ov);
}

SQInteger SQFuncState::GetOuter(const SQObjectPtr& n) const {
    for (size_t i = 0; i < outers_.size(); i++)
        if (_string(outers_[i]._name) == _string(n)) return (SQInteger)i;
    return -1;
}

SQInteger SQFuncState::GetConstant(const SQObject& o) {
    std::pair<uint32_t, uint64_t> key((uint32_t)sqtype(o), _rawval(o));
    auto it = literal_index_.find(key);
    if (it != literal_index_.end()) return it->second;
    SQInteger idx = (SQInteger)literals_.size();
    literals_.push_back(SQObjectPtr(o));
    literal_index_[key] = idx;
    return idx;
}

SQInteger SQFuncState::Emit(SQOpcode op, SQInteger a0, SQInteger a1, SQInteger a2, SQInteger a3) {
    SQInstruction i;
    i.op = op;
    i._arg0 = (unsigned char)a0;
    i._arg1 = (SQInt32)a1;
    i._arg2 = (unsigned char)a2;
    i._arg3 = (unsigned char)a3;
    code_.push_back(i);
    return Size() - 1;
}

void SQFuncState::PatchJump(SQInteger pos, SQInteger target) {
    code_[(size_t)pos]._arg1 = (SQInt32)(target - (pos + 1));
}

std::vector<SQInstruction> SQFuncState::Cut(SQInteger pos) {
    std::vector<SQInstruction> out(code_.begin() + pos, code_.end());
    code_.resize((size_t)pos);
    return out;
}

void SQFuncState::Append(const std::vector<SQInstruction>& ins) {
    code_.insert(code_.end(), ins.begin(), ins.end());
}

void SQFuncState::AddLineInfo(SQInteger line, bool lineop, bool force) {
    if (line == lastline_ && !force) return;
    SQLineInfo li;
    li._line = line;
    li._op = Size();
    lineinfos_.push_back(li);
    if (lineop) Emit(_OP_LINE, 0, line);
    lastline_ = line;
}

SQInteger SQFuncState::AddFunction(const SQObjectPtr& proto) {
    functions_.push_back(proto);
    return (SQInteger)functions_.size() - 1;
}

SQObjectPtr SQFuncState::Build() {
    SQObjectPtr holder(SQFunctionProto::Create());
    SQFunctionProto* f = _funcproto(holder);
    f->_sourcename = sourcename;
    f->_name = name;
    f->_literals = literals_;
    f->_parameters = parameters_;
    f->_outervalues = outers_;
    f->_localvarinfos = localvarinfos_;
    f->_lineinfos = lineinfos_;
    f->_defaultparams = defaultparams_;
    f->_instructions = code_;
    // A generator's frame must stay its own: no tail calls out of it.
    if (generator)
        for (SQInstruction& i : f->_instructions)
            if (i.op == _OP_TAILCALL) i.op = _OP_CALL;
    SQInstruction end;
    end.op = _OP_RETURN;
    end._arg0 = MAX_FUNC_STACKSIZE;
    f->_instructions.push_back(end);  // the runtime's end marker, never written out
    f->_functions = functions_;
    f->_stacksize = stacksize_ > 0 ? stacksize_ : 1;
    f->_bgenerator = generator;
    f->_varparams = varparams;
    return holder;
}
