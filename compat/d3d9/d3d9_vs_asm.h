// vs_1_1 assembly text to token streams and back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Assembles text: a "vs_1_1" (or "vs_1_0") line, then one instruction per line,
// e.g. "dcl_texcoord1 v3", "def c0, 1.0, 0.5, 0x7f800000, 765.01",
// "m4x4 oPos, v0, c[a0.x + 8]", "mov oD0.xyz, -r1.yzwx". Comments start with
// ';' or "//". DEF values are decimal floats or 0x bit patterns. On failure
// error names the line.
bool d3d9VsAssemble(const std::string& text, std::vector<uint32_t>& tokens, std::string& error);

// Disassembles a token stream in the form d3d9VsAssemble reads. Streams the
// assembler writes come back token for token; comments are dropped. Streams
// d3d9VsParse refuses give false and the reason.
bool d3d9VsDisassemble(const uint32_t* tokens, uint32_t dwordCount, std::string& text,
                       std::string& error);
