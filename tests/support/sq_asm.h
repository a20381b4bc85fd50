// A small assembler for closure streams, used by the tests and benchmarks to build programs
// instruction by instruction (the streams it writes follow the 2.2 layout).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sqasm {

enum Op : uint8_t {
    LINE = 0x00,
    LOAD,
    LOADINT,
    LOADFLOAT,
    DLOAD,
    TAILCALL,
    CALL,
    PREPCALL,
    PREPCALLK,
    GETK,
    MOVE,
    NEWSLOT,
    DELETE,
    SET,
    GET,
    EQ,
    NE,
    ARITH,
    BITW,
    RETURN,
    LOADNULLS,
    LOADROOTTABLE,
    LOADBOOL,
    DMOVE,
    JMP,
    JNZ,
    JZ,
    LOADFREEVAR,
    VARGC,
    GETVARGV,
    NEWTABLE,
    NEWARRAY,
    APPENDARRAY,
    GETPARENT,
    COMPARITH,
    COMPARITHL,
    INC,
    INCL,
    PINC,
    PINCL,
    CMP,
    EXISTS,
    INSTANCEOF,
    AND,
    OR,
    NEG,
    NOT,
    BWNOT,
    CLOSURE,
    YIELD,
    RESUME,
    FOREACH,
    POSTFOREACH,
    DELEGATE,
    CLONE,
    TYPEOF,
    PUSHTRAP,
    POPTRAP,
    THROW,
    CLASS,
    NEWSLOTA
};

enum : uint32_t {
    T_NULL = 0x01000001,
    T_INTEGER = 0x05000002,
    T_FLOAT = 0x05000004,
    T_STRING = 0x08000010,
};

struct Lit {
    uint32_t type = T_NULL;
    int32_t i = 0;
    float f = 0;
    std::u16string s;
    bool operator==(const Lit& o) const {
        return type == o.type && i == o.i && std::memcmp(&f, &o.f, 4) == 0 && s == o.s;
    }
};

inline Lit Str(const std::u16string& s) {
    Lit l;
    l.type = T_STRING;
    l.s = s;
    return l;
}
inline Lit Int(int32_t i) {
    Lit l;
    l.type = T_INTEGER;
    l.i = i;
    return l;
}
inline Lit Flt(float f) {
    Lit l;
    l.type = T_FLOAT;
    l.f = f;
    return l;
}

struct Ins {
    int32_t a1;
    uint8_t op, a0, a2, a3;
};

struct Outer {
    uint32_t type;  // 0 local, 1 symbol, 2 outer
    Lit src;
    Lit name;
};

struct Local {
    std::u16string name;
    uint32_t pos, start, end;
};

struct Fn {
    Lit source = Str(u"test.nut");
    Lit name = Str(u"main");
    std::vector<Lit> literals;
    std::vector<std::u16string> params{u"this"};
    std::vector<Outer> outers;
    std::vector<Local> locals;
    std::vector<std::pair<int32_t, int32_t>> lines;
    std::vector<int32_t> defaults;
    std::vector<Ins> code;
    std::vector<Fn> functions;
    int32_t stacksize = 8;
    bool generator = false;
    bool varargs = false;

    // Index of a literal, added when new.
    int32_t K(const Lit& l) {
        for (size_t i = 0; i < literals.size(); i++)
            if (literals[i] == l) return (int32_t)i;
        literals.push_back(l);
        return (int32_t)literals.size() - 1;
    }
    int32_t K(const std::u16string& s) { return K(Str(s)); }
    int32_t Emit(uint8_t op, int a0 = 0, int32_t a1 = 0, int a2 = 0, int a3 = 0) {
        code.push_back(Ins{a1, op, (uint8_t)a0, (uint8_t)a2, (uint8_t)a3});
        return (int32_t)code.size() - 1;
    }
    int32_t Pos() const { return (int32_t)code.size(); }
    // Points the jump at instruction j to the next instruction to be emitted.
    void PatchHere(int32_t j) { code[j].a1 = Pos() - j - 1; }
    // Emits a jump-type instruction back to target.
    int32_t JumpBack(uint8_t op, int a0, int32_t target) {
        return Emit(op, a0, target - Pos() - 1);
    }
    // Loads root[name] into reg (the usual global lookup through 'this').
    void Global(int reg, const std::u16string& name) { Emit(GETK, reg, K(name), 0); }
};

class Writer {
public:
    std::vector<uint8_t> out;
    void U8(uint8_t b) { out.push_back(b); }
    void U32(uint32_t x) {
        for (int i = 0; i < 4; i++) out.push_back((uint8_t)(x >> (8 * i)));
    }
    void Part() { U32(0x50415254); }
    void Object(const Lit& l) {
        U32(l.type);
        if (l.type == T_STRING) {
            U32((uint32_t)l.s.size());
            for (char16_t c : l.s) {
                out.push_back((uint8_t)(c & 0xFF));
                out.push_back((uint8_t)(c >> 8));
            }
        } else if (l.type == T_INTEGER) {
            U32((uint32_t)l.i);
        } else if (l.type == T_FLOAT) {
            uint32_t u;
            std::memcpy(&u, &l.f, 4);
            U32(u);
        }
    }
    void Proto(const Fn& f) {
        Part();
        Object(f.source);
        Object(f.name);
        Part();
        U32((uint32_t)f.literals.size());
        U32((uint32_t)f.params.size());
        U32((uint32_t)f.outers.size());
        U32((uint32_t)f.locals.size());
        U32((uint32_t)f.lines.size());
        U32((uint32_t)f.defaults.size());
        U32((uint32_t)f.code.size());
        U32((uint32_t)f.functions.size());
        Part();
        for (auto& l : f.literals) Object(l);
        Part();
        for (auto& p : f.params) Object(Str(p));
        Part();
        for (auto& o : f.outers) {
            U32(o.type);
            Object(o.src);
            Object(o.name);
        }
        Part();
        for (auto& l : f.locals) {
            Object(Str(l.name));
            U32(l.pos);
            U32(l.start);
            U32(l.end);
        }
        Part();
        for (auto& l : f.lines) {
            U32((uint32_t)l.first);
            U32((uint32_t)l.second);
        }
        Part();
        for (int32_t d : f.defaults) U32((uint32_t)d);
        Part();
        for (auto& i : f.code) {
            U32((uint32_t)i.a1);
            U8(i.op);
            U8(i.a0);
            U8(i.a2);
            U8(i.a3);
        }
        Part();
        for (auto& fn : f.functions) Proto(fn);
        U32((uint32_t)f.stacksize);
        U8(f.generator ? 1 : 0);
        U8(f.varargs ? 1 : 0);
    }
};

inline std::vector<uint8_t> Assemble(const Fn& main) {
    Writer w;
    w.U8(0xFA);
    w.U8(0xFA);
    w.U32(0x53514952);
    w.U32(2);
    w.Proto(main);
    w.U32(0x5441494C);
    return w.out;
}

}  // namespace sqasm
