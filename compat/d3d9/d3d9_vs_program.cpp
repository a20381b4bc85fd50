#include "compat/d3d9/d3d9_vs_program.h"

namespace {

constexpr uint32_t kParamBit = 0x80000000u;

VsReg regType(uint32_t token) {
    return static_cast<VsReg>(((token >> 28) & 7u) | ((token >> 8) & 0x18u));
}
uint32_t regTypeRaw(uint32_t token) {
    return ((token >> 28) & 7u) | ((token >> 8) & 0x18u);
}

std::string hex(uint32_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string s = "0x";
    for (int32_t shift = 28; shift >= 0; shift -= 4) s.push_back(digits[(v >> shift) & 15u]);
    return s;
}

// Number of parameter tokens an instruction takes after its opcode token.
int32_t paramCount(uint32_t opcode) {
    if (opcode == kVsNop) return 0;
    if (opcode == kVsDcl) return 2;
    if (opcode == kVsDef) return 5;
    const int32_t n = d3d9VsSourceCount(opcode);
    return n < 0 ? -1 : n + 1;
}

// Components an instruction can produce; the write mask must stay inside them.
uint8_t producedMask(uint32_t opcode) {
    switch (opcode) {
        case kVsM4x3:
        case kVsM3x3: return 0x7;
        case kVsM3x2: return 0x3;
        default: return 0xF;
    }
}

bool destination(uint32_t token, uint32_t opcode, VsDst& d, uint32_t& written, std::string& error) {
    if (!(token & kParamBit)) {
        error = "destination token " + hex(token) + " is not a parameter";
        return false;
    }
    if (token & 0x00F00000u || token & 0x0F000000u) {
        error = "destination modifiers are not available in vs_1_x";
        return false;
    }
    if (token & 0x2000u) {
        error = "relative addressing on a destination";
        return false;
    }
    const uint32_t type = regTypeRaw(token);
    const uint32_t index = token & 0x7FFu;
    d.type = static_cast<VsReg>(type);
    d.index = static_cast<uint16_t>(index);
    d.mask = static_cast<uint8_t>((token >> 16) & 0xFu);
    if (d.mask == 0) {
        error = "empty write mask";
        return false;
    }
    if (d.mask & ~producedMask(opcode)) {
        error = "write mask " + std::to_string(d.mask) +
                " outside the components the instruction writes";
        return false;
    }
    bool ok = false;
    switch (type) {
        case static_cast<uint32_t>(VsReg::Temp): ok = index < kVsTempCount; break;
        case static_cast<uint32_t>(VsReg::Addr):
            ok = index == 0 && d.mask == 1 && opcode == kVsMov;
            if (index == 0 && !ok) {
                error = "a0 is written only by mov a0.x";
                return false;
            }
            break;
        case static_cast<uint32_t>(VsReg::RastOut):
            ok = index < 3;
            if (ok) written |= 1u << index;
            break;
        case static_cast<uint32_t>(VsReg::AttrOut):
            ok = index < 2;
            if (ok) written |= kVsOutD0 << index;
            break;
        case static_cast<uint32_t>(VsReg::TexCrdOut):
            ok = index < kVsTexCount;
            if (ok) written |= kVsOutT0 << index;
            break;
        default: break;
    }
    if (!ok) {
        error = "destination register (type " + std::to_string(type) + ", number " +
                std::to_string(index) + ") is out of range or not writable";
        return false;
    }
    return true;
}

bool source(uint32_t token, VsSrc& s, const uint32_t declared, std::string& error) {
    if (!(token & kParamBit)) {
        error = "source token " + hex(token) + " is not a parameter";
        return false;
    }
    const uint32_t modifier = (token >> 24) & 0xFu;
    if (modifier > 1) {
        error = "source modifier " + std::to_string(modifier) + " is not available in vs_1_x";
        return false;
    }
    const uint32_t type = regTypeRaw(token);
    const uint32_t index = token & 0x7FFu;
    s.type = static_cast<VsReg>(type);
    s.index = static_cast<uint16_t>(index);
    s.swizzle = static_cast<uint8_t>((token >> 16) & 0xFFu);
    s.negate = modifier == 1;
    s.relative = (token & 0x2000u) != 0;
    if (s.relative && s.type != VsReg::Const) {
        error = "relative addressing on a register that is not a constant";
        return false;
    }
    bool ok = false;
    switch (type) {
        case static_cast<uint32_t>(VsReg::Temp): ok = index < kVsTempCount; break;
        case static_cast<uint32_t>(VsReg::Input):
            ok = index < kVsInputCount;
            if (ok && !(declared & (1u << index))) {
                error = "input v" + std::to_string(index) + " is read without a declaration";
                return false;
            }
            break;
        case static_cast<uint32_t>(VsReg::Const): ok = index < kVsConstCount; break;
        default: break;
    }
    if (!ok) {
        error = "source register (type " + std::to_string(type) + ", number " +
                std::to_string(index) + ") is out of range or not readable";
        return false;
    }
    return true;
}

}  // namespace

uint32_t d3d9VsMacroRows(uint32_t opcode) {
    switch (opcode) {
        case kVsM4x4:
        case kVsM3x4: return 4;
        case kVsM4x3:
        case kVsM3x3: return 3;
        case kVsM3x2: return 2;
        default: return 1;
    }
}

int32_t d3d9VsSourceCount(uint32_t opcode) {
    switch (opcode) {
        case kVsMov:
        case kVsRcp:
        case kVsRsq:
        case kVsExp:
        case kVsLog:
        case kVsLit:
        case kVsFrc:
        case kVsExpp:
        case kVsLogp: return 1;
        case kVsAdd:
        case kVsSub:
        case kVsMul:
        case kVsDp3:
        case kVsDp4:
        case kVsMin:
        case kVsMax:
        case kVsSlt:
        case kVsSge:
        case kVsDst:
        case kVsM4x4:
        case kVsM4x3:
        case kVsM3x4:
        case kVsM3x3:
        case kVsM3x2: return 2;
        case kVsMad: return 3;
        default: return -1;
    }
}

uint32_t d3d9VsStreamLength(const uint32_t* tokens, uint32_t maxDwords) {
    if (!tokens || maxDwords == 0) return 0;
    uint32_t at = 1;
    while (at < maxDwords) {
        const uint32_t t = tokens[at];
        if (t == kVsEndToken) return at + 1;
        const uint32_t opcode = t & 0xFFFFu;
        uint32_t skip = 0;
        if (opcode == kVsCommentOpcode) {
            skip = (t >> 16) & 0x7FFFu;
        } else {
            const int32_t n = paramCount(opcode);
            if (n < 0) return 0;
            skip = static_cast<uint32_t>(n);
        }
        if (skip >= maxDwords - at) return 0;
        at += 1 + skip;
    }
    return 0;
}

bool d3d9VsParse(const uint32_t* tokens, uint32_t dwordCount, VsProgram& out, std::string& error) {
    out = VsProgram{};
    if (!tokens || dwordCount == 0) {
        error = "empty token stream";
        return false;
    }
    if (tokens[0] != kVsVersion10 && tokens[0] != kVsVersion11) {
        error = "version token " + hex(tokens[0]) + " is not vs_1_0 or vs_1_1";
        return false;
    }
    out.version = tokens[0];
    uint32_t declared = 0;
    uint32_t at = 1;
    bool ended = false;
    while (at < dwordCount) {
        const uint32_t t = tokens[at];
        const uint32_t place = at;
        if (t == kVsEndToken) {
            ended = true;
            ++at;
            break;
        }
        if (t & kParamBit) {
            error = "parameter token " + hex(t) + " where an instruction was expected at dword " +
                    std::to_string(place);
            return false;
        }
        const uint32_t opcode = t & 0xFFFFu;
        if (opcode == kVsCommentOpcode) {
            const uint32_t length = (t >> 16) & 0x7FFFu;
            if (length >= dwordCount - at) {
                error = "comment runs past the end of the stream";
                return false;
            }
            at += 1 + length;
            continue;
        }
        const int32_t params = paramCount(opcode);
        if (params < 0) {
            error =
                "unknown opcode " + std::to_string(opcode) + " at dword " + std::to_string(place);
            return false;
        }
        if ((t & 0xFFFF0000u) != 0) {
            error = "instruction controls or co-issue bits set on opcode " + std::to_string(opcode);
            return false;
        }
        if (static_cast<uint32_t>(params) >= dwordCount - at) {
            error = "instruction at dword " + std::to_string(place) +
                    " runs past the end of the stream";
            return false;
        }
        const uint32_t* p = tokens + at + 1;
        at += 1 + static_cast<uint32_t>(params);
        if (opcode == kVsNop) continue;
        if (opcode == kVsDcl) {
            const uint32_t usage = p[0];
            const uint32_t reg = p[1];
            if (!(usage & kParamBit) || !(reg & kParamBit) || regType(reg) != VsReg::Input ||
                (reg & 0x7FFu) >= kVsInputCount) {
                error = "dcl must name an input register v0-v15";
                return false;
            }
            if ((usage & 0x1Fu) > 13 || ((usage >> 16) & 0xFu) > 15) {
                error = "dcl usage " + std::to_string(usage & 0x1Fu) + " is unknown";
                return false;
            }
            const uint32_t index = reg & 0x7FFu;
            if (declared & (1u << index)) {
                error = "input v" + std::to_string(index) + " is declared twice";
                return false;
            }
            declared |= 1u << index;
            VsDecl d;
            d.usage = static_cast<uint8_t>(usage & 0x1Fu);
            d.usageIndex = static_cast<uint8_t>((usage >> 16) & 0xFu);
            d.reg = static_cast<uint8_t>(index);
            out.decls.push_back(d);
            continue;
        }
        if (opcode == kVsDef) {
            const uint32_t reg = p[0];
            if (!(reg & kParamBit) || regType(reg) != VsReg::Const ||
                (reg & 0x7FFu) >= kVsConstCount) {
                error = "def must name a constant register c0-c255";
                return false;
            }
            VsDef d;
            d.reg = static_cast<uint16_t>(reg & 0x7FFu);
            for (uint32_t i = 0; i < 4; ++i) d.bits[i] = p[1 + i];
            bool replaced = false;
            for (VsDef& e : out.defs) {
                if (e.reg == d.reg) {
                    e = d;
                    replaced = true;
                }
            }
            if (!replaced) out.defs.push_back(d);
            continue;
        }
        VsInstr ins;
        ins.opcode = static_cast<uint16_t>(opcode);
        ins.srcCount = static_cast<uint8_t>(params - 1);
        if (!destination(p[0], opcode, ins.dst, out.writtenOutputs, error)) return false;
        for (uint32_t i = 0; i < ins.srcCount; ++i) {
            if (!source(p[1 + i], ins.src[i], declared, error)) return false;
            if (ins.src[i].type == VsReg::Const) out.usesConstants = true;
            if (ins.src[i].relative) out.usesRelative = true;
        }
        const uint32_t rows = d3d9VsMacroRows(opcode);
        if (rows > 1) {
            const VsSrc& m = ins.src[1];
            const uint32_t limit = m.type == VsReg::Temp    ? kVsTempCount
                                   : m.type == VsReg::Input ? kVsInputCount
                                                            : kVsConstCount;
            if (m.type == VsReg::Input) {
                for (uint32_t r = 1; r < rows; ++r) {
                    if (m.index + r < kVsInputCount && !(declared & (1u << (m.index + r)))) {
                        error = "input v" + std::to_string(m.index + r) +
                                " is read without a declaration";
                        return false;
                    }
                }
            }
            if (!m.relative && m.index + rows > limit) {
                error = "matrix rows of opcode " + std::to_string(opcode) +
                        " run past the register file";
                return false;
            }
        }
        out.code.push_back(ins);
    }
    if (!ended) {
        error = "the token stream has no END inside its " + std::to_string(dwordCount) + " dwords";
        return false;
    }
    if (!(out.writtenOutputs & kVsOutPos)) {
        error = "the program never writes oPos";
        return false;
    }
    return true;
}
