// The state of one function while it is compiled: its registers (locals and temporaries),
// literals, instructions, free variables, nested functions and debug information.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "squirrel/sqlexer.h"
#include "squirrel/sqobject.h"

class SQFuncState {
public:
    SQFuncState(SQFuncState* parent, const SQLexer* lex);

    // Registers. Targets are the registers that hold the values of the expressions being
    // compiled; a temporary is freed when it is popped from the top of the stack.
    SQInteger PushTarget(SQInteger reg = -1);
    SQInteger PopTarget();
    SQInteger TopTarget() const;
    SQInteger TargetCount() const { return (SQInteger)targets_.size(); }
    SQInteger StackUsed() const { return (SQInteger)vlocals_.size(); }

    // Named locals.
    SQInteger PushLocal(const SQObjectPtr& name);
    SQInteger GetLocal(const SQObjectPtr& name) const;
    // Ends every local and temporary above n, recording the ranges of the named ones.
    void PopLocalsTo(SQInteger n);
    void AddParameter(const SQObjectPtr& name);

    // Free variables: captured from the enclosing function when the closure is made.
    void AddOuter(const SQObjectPtr& name);
    SQInteger GetOuter(const SQObjectPtr& name) const;

    SQInteger GetConstant(const SQObject& o);

    // Instructions.
    SQInteger Emit(SQOpcode op, SQInteger a0 = 0, SQInteger a1 = 0, SQInteger a2 = 0,
                   SQInteger a3 = 0);
    SQInteger Size() const { return (SQInteger)code_.size(); }
    SQInstruction& At(SQInteger pos) { return code_[(size_t)pos]; }
    // Makes the jump at pos land on target.
    void PatchJump(SQInteger pos, SQInteger target);
    // Removes the instructions from pos on and returns them.
    std::vector<SQInstruction> Cut(SQInteger pos);
    void Append(const std::vector<SQInstruction>& ins);

    void AddLineInfo(SQInteger line, bool lineop, bool force);
    void AddDefaultParam(SQInteger reg) { defaultparams_.push_back(reg); }
    SQInteger DefaultParamCount() const { return (SQInteger)defaultparams_.size(); }
    SQInteger AddFunction(const SQObjectPtr& proto);
    SQInteger FunctionCount() const { return (SQInteger)functions_.size(); }

    // Builds the prototype; every local must have been popped.
    SQObjectPtr Build();

    SQFuncState* parent;
    SQObjectPtr name;
    SQObjectPtr sourcename;
    bool generator = false;
    bool varparams = false;
    SQInteger traps = 0;  // try blocks open at the current point

    // Loops and switches: the jumps that wait for their targets.
    struct Breakable {
        std::vector<SQInteger> breaks;
        std::vector<SQInteger> continues;
        SQInteger traps;  // try blocks open where the block starts
        bool loop;        // accepts 'continue'
    };
    std::vector<Breakable> blocks;

private:
    SQInteger AllocStackPos();
    [[noreturn]] void Error(const std::u16string& msg) const;

    struct Local {
        SQObjectPtr name;  // null for a temporary
        SQInteger start_op;
    };

    const SQLexer* lex_;
    std::vector<SQInstruction> code_;
    std::vector<SQObjectPtr> literals_;
    std::map<std::pair<uint32_t, uint64_t>, SQInteger> literal_index_;
    std::vector<Local> vlocals_;
    std::vector<SQInteger> targets_;
    std::vector<SQOuterVar> outers_;
    std::vector<SQLocalVarInfo> localvarinfos_;
    std::vector<SQLineInfo> lineinfos_;
    std::vector<SQObjectPtr> parameters_;
    std::vector<SQInteger> defaultparams_;
    std::vector<SQObjectPtr> functions_;
    SQInteger stacksize_ = 0;
    SQInteger lastline_ = -1;
};
