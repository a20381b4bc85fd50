// vs_1_1 vertex shader assembly text to little-endian token streams and back,
// for the vsasm tool and for test fixtures. It has its own opcode and register
// tables, so that a fault of the engine's stream parser is not repeated here.
//
// Text: a "vs_1_1" (or "vs_1_0") line, then one instruction per line, e.g.
// "dcl_texcoord1 v3", "def c0, 1.0, 0.5, 0x7f800000, 765.01",
// "m4x4 oPos, v0, c[a0.x + 8]", "mov oD0.xyz, -r1.yzwx". Comments start with
// ';' or "//". DEF values are decimal floats or 0x bit patterns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace toolfmt {

// Assembles text; on failure `error` names the line.
bool VsAssemble(const std::string& text, std::vector<uint32_t>& tokens, std::string& error);

// Disassembles `count` tokens into the text form VsAssemble reads; comment
// tokens are dropped, tokens after END are ignored. The result assembles back
// to the same tokens: a stream holding anything the text cannot express (an
// unknown opcode, modifiers vs_1_x lacks, reserved bits, a register outside the
// text's names) or without END gives false and the reason, with the dword
// index.
bool VsDisassemble(const uint32_t* tokens, size_t count, std::string& text, std::string& error);

// Tokens from little-endian bytes (a whole number of dwords), and back.
bool VsTokensFromBytes(const std::string& bytes, std::vector<uint32_t>& tokens);
std::string VsTokensToBytes(const std::vector<uint32_t>& tokens);

}  // namespace toolfmt
