// vs_1_1 token streams: the decoded program and its sized parser/validator.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Register files of a vs_1_x parameter token (type bits 28-30 plus 11-12).
enum class VsReg : uint8_t {
    Temp = 0,       // r0-r11
    Input = 1,      // v0-v15
    Const = 2,      // c0-c255
    Addr = 3,       // a0
    RastOut = 4,    // oPos (0), oFog (1), oPts (2)
    AttrOut = 5,    // oD0-oD1
    TexCrdOut = 6,  // oT0-oT7
};

enum VsOpcode : uint16_t {
    kVsNop = 0,
    kVsMov = 1,
    kVsAdd = 2,
    kVsSub = 3,
    kVsMad = 4,
    kVsMul = 5,
    kVsRcp = 6,
    kVsRsq = 7,
    kVsDp3 = 8,
    kVsDp4 = 9,
    kVsMin = 10,
    kVsMax = 11,
    kVsSlt = 12,
    kVsSge = 13,
    kVsExp = 14,
    kVsLog = 15,
    kVsLit = 16,
    kVsDst = 17,
    kVsFrc = 19,
    kVsM4x4 = 20,
    kVsM4x3 = 21,
    kVsM3x4 = 22,
    kVsM3x3 = 23,
    kVsM3x2 = 24,
    kVsDcl = 31,
    kVsExpp = 78,
    kVsLogp = 79,
    kVsDef = 81,
};

constexpr uint32_t kVsVersion10 = 0xFFFE0100u;
constexpr uint32_t kVsVersion11 = 0xFFFE0101u;
constexpr uint32_t kVsEndToken = 0x0000FFFFu;
constexpr uint32_t kVsCommentOpcode = 0xFFFEu;
constexpr uint32_t kVsConstCount = 256;
constexpr uint32_t kVsTempCount = 12;
constexpr uint32_t kVsInputCount = 16;
constexpr uint32_t kVsTexCount = 8;

struct VsDst {
    VsReg type = VsReg::Temp;
    uint16_t index = 0;
    uint8_t mask = 0xF;  // bit 0 = x
};

struct VsSrc {
    VsReg type = VsReg::Temp;
    uint16_t index = 0;
    uint8_t swizzle = 0xE4;  // two bits per component, x in the low bits
    bool negate = false;
    bool relative = false;  // constants only: c[a0.x + index]
    uint8_t component(uint32_t i) const { return (swizzle >> (2 * i)) & 3u; }
};

struct VsInstr {
    uint16_t opcode = kVsNop;
    VsDst dst;
    std::array<VsSrc, 3> src{};
    uint8_t srcCount = 0;
};

struct VsDecl {
    uint8_t usage = 0;  // D3DDECLUSAGE_*
    uint8_t usageIndex = 0;
    uint8_t reg = 0;  // v register
};

struct VsDef {
    uint16_t reg = 0;  // c register
    std::array<uint32_t, 4> bits{};
};

struct VsProgram {
    uint32_t version = 0;
    std::vector<VsDecl> decls;
    std::vector<VsDef> defs;
    std::vector<VsInstr> code;    // arithmetic instructions in order (no DCL, DEF or NOP)
    uint32_t writtenOutputs = 0;  // kVsOut* bits
    bool usesRelative = false;
    bool usesConstants = false;
};

// Bits of VsProgram::writtenOutputs.
constexpr uint32_t kVsOutPos = 1u << 0;
constexpr uint32_t kVsOutFog = 1u << 1;
constexpr uint32_t kVsOutPts = 1u << 2;
constexpr uint32_t kVsOutD0 = 1u << 3;  // oD0, oD1 follow
constexpr uint32_t kVsOutT0 = 1u << 5;  // oT0..oT7 follow

// Number of source operands of an arithmetic opcode, or -1 when the opcode is
// not a vs_1_x arithmetic instruction.
int32_t d3d9VsSourceCount(uint32_t opcode);

// Decodes and validates dwordCount tokens. Refuses a bad version, unknown
// opcodes, registers out of range or in the wrong role, modifiers vs_1_x does
// not have, inputs read without a declaration, a stream without END inside the
// given length, and a program that never writes oPos. False with a reason.
bool d3d9VsParse(const uint32_t* tokens, uint32_t dwordCount, VsProgram& out, std::string& error);

// The number of DWORDs up to and including END, or 0 when no END lies inside
// maxDwords; for callers that hold a buffer without its length.
uint32_t d3d9VsStreamLength(const uint32_t* tokens, uint32_t maxDwords);

// Consecutive registers a matrix macro reads through its second source (1 for
// other opcodes).
uint32_t d3d9VsMacroRows(uint32_t opcode);
