// The tools' vs_1_1 assembler and disassembler: encodings, round trips and
// errors, and the engine's parser as a cross-check of what they write.
#include "tools/formats/vs_asm.h"

#include "compat/d3d9/d3d9_vs_program.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

TEST(VsAsm, EncodesKnownTokens) {
    struct Case {
        const char* line;
        std::vector<uint32_t> tokens;
    };
    const Case cases[] = {
        {"dcl_position v0", {31, 0x80000000u, 0x900F0000u}},
        {"dcl_blendindices v2", {31, 0x80000002u, 0x900F0002u}},
        {"dcl_texcoord1 v5", {31, 0x80010005u, 0x900F0005u}},
        {"dcl_color1 v4", {31, 0x8001000Au, 0x900F0004u}},
        {"def c5, 1.0, 0.5, -2, 0xffc00000",
         {81, 0xA00F0005u, 0x3F800000u, 0x3F000000u, 0xC0000000u, 0xFFC00000u}},
        {"mov oPos, v0", {1, 0xC00F0000u, 0x90E40000u}},
        {"mov oFog, r0.x", {1, 0xC00F0001u, 0x80000000u}},
        {"mov oD1.xyz, -r3.wzyx", {1, 0xD0070001u, 0x811B0003u}},
        {"mov oT3.xy, c7", {1, 0xE0030003u, 0xA0E40007u}},
        {"mov a0.x, c0.w", {1, 0xB0010000u, 0xA0FF0000u}},
        {"dp4 r1.w, v0, c[a0.x + 12]", {9, 0x80080001u, 0x90E40000u, 0xA0E4200Cu}},
        {"m4x3 r2.xyz, v0, c[a0.x]", {21, 0x80070002u, 0x90E40000u, 0xA0E42000u}},
        {"mad r0, r1.xy, r2.zw, -c3", {4, 0x800F0000u, 0x80540001u, 0x80FE0002u, 0xA1E40003u}},
        {"expp r0.xy, r1.y", {78, 0x80030000u, 0x80550001u}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> t;
        std::string error;
        ASSERT_TRUE(toolfmt::VsAssemble(std::string("vs_1_1\n") + c.line + "\n", t, error))
            << c.line << ": " << error;
        std::vector<uint32_t> want = {kVsVersion11};
        want.insert(want.end(), c.tokens.begin(), c.tokens.end());
        want.push_back(kVsEndToken);
        EXPECT_EQ(t, want) << c.line;
    }
}

TEST(VsAsm, ReportsErrorsWithTheLine) {
    struct Case {
        const char* text;
        const char* fragment;
    };
    const Case cases[] = {
        {"mov oPos, v0\n", "line 1: expected vs_1_1"},
        {"vs_1_1\nfoo r0, r1\n", "line 2: unknown instruction"},
        {"vs_1_1\n\nmov r0\n", "line 3: mov takes 2 operands"},
        {"vs_1_1\nmov q0, r1\n", "unknown register"},
        {"vs_1_1\nmov r0.yx, r1\n", "write mask"},
        {"vs_1_1\nmov r0, r1.xyzwx\n", "swizzle"},
        {"vs_1_1\nmov r0, r1.q\n", "swizzle"},
        {"vs_1_1\nmov r0, c[a1.x + 2]\n", "a0.x"},
        {"vs_1_1\nmov r0, c[a0.x + 2\n", "unclosed"},
        {"vs_1_1\ndef c0, 1, 2, 3\n", "four values"},
        {"vs_1_1\ndef c0, 1, 2, 3, fish\n", "bad def value"},
        {"vs_1_1\ndcl_wibble v0\n", "unknown declaration"},
        {"vs_1_1\ndcl_texcoord16 v0\n", "unknown declaration"},
        {"vs_1_1\nmov r2048, r1\n", "line 2: register index out of range in r2048"},
        {"vs_1_1\nmov r0, c[a0.x + 2048]\n", "bad register offset"},
        {"vs_1_1\nmov c[a0.x], r1\n", "relative addressing on a destination"},
        {"vs_1_1\nnop r0\n", "nop takes no operands"},
        {"vs_1_1\ndef c0, 1, 2, 3, 0x123456789\n", "bad def value"},
        {"vs_1_1\ndef c0, 1, 2, 3, inf\n", "bad def value"},
        {"", "no vs_1_1"},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> t;
        std::string error;
        EXPECT_FALSE(toolfmt::VsAssemble(c.text, t, error)) << c.text;
        EXPECT_NE(error.find(c.fragment), std::string::npos) << c.text << " -> " << error;
    }
}

// Text in the disassembler's own form comes back unchanged through tokens.
TEST(VsAsm, CanonicalTextRoundTrips) {
    const std::string text =
        "vs_1_1\n"
        "dcl_position v0\n"
        "dcl_blendweight v1\n"
        "dcl_blendindices v2\n"
        "dcl_normal v3\n"
        "dcl_color v4\n"
        "dcl_texcoord v5\n"
        "dcl_texcoord2 v6\n"
        "def c0, 1.0, 0.5, 0.0, 765.01\n"
        "def c1, 0x7f800000, -0.0, 1e-30, 0xffc00000\n"
        "mul r0, v2.zyxw, c0.w\n"
        "mov a0.x, r0.x\n"
        "m4x3 r1.xyz, v0, c[a0.x + 9]\n"
        "mov r1.w, c0.x\n"
        "m3x3 r2.xyz, v3, c[a0.x + 9]\n"
        "m4x4 oPos, r1, c2\n"
        "dp3 r3.x, r2, -c6\n"
        "max r3.x, r3.x, c0.z\n"
        "min r3.y, r3.x, c0.x\n"
        "slt r4, r3, c0.y\n"
        "sge r5.yw, r3.xxy, c0.y\n"
        "rcp r6.x, r3.y\n"
        "rsq r6.y, r3.x\n"
        "expp r7.xy, r6.x\n"
        "logp r7.z, r6.y\n"
        "lit r8, r3\n"
        "frc r9.xy, r7\n"
        "add r10, r8, -r9\n"
        "mad oD0, v4, r8.y, c7\n"
        "mov oD1, v1.x\n"
        "m4x4 r11, v5, c10\n"
        "mov oT0.xy, r11\n"
        "mov oT1, v6.yxzw\n"
        "mov oT2, c[a0.x]\n"
        "mov oT3.z, r10.zw\n"
        "mov oFog, r10.w\n";
    std::vector<uint32_t> t;
    std::string error;
    ASSERT_TRUE(toolfmt::VsAssemble(text, t, error)) << error;
    std::string back;
    ASSERT_TRUE(toolfmt::VsDisassemble(t.data(), static_cast<uint32_t>(t.size()), back, error))
        << error;
    EXPECT_EQ(back, text);
}

// Random valid streams survive tokens -> text -> tokens.
TEST(VsAsm, RandomProgramsRoundTripThroughText) {
    std::mt19937 rng(1234);
    const uint16_t ops[] = {kVsMov, kVsAdd, kVsSub, kVsMad, kVsMul,  kVsRcp, kVsRsq,
                            kVsDp3, kVsDp4, kVsMin, kVsMax, kVsSlt,  kVsSge, kVsExp,
                            kVsLog, kVsLit, kVsDst, kVsFrc, kVsExpp, kVsLogp};
    auto param = [](uint32_t type, uint32_t index) {
        return 0x80000000u | ((type & 7u) << 28) | ((type & 0x18u) << 8) | index;
    };
    for (int32_t round = 0; round < 300; ++round) {
        std::vector<uint32_t> t = {kVsVersion11,           kVsDcl, 0x80000000u,
                                   param(1, 0) | 0xF0000u, kVsDcl, 0x80020005u,
                                   param(1, 1) | 0xF0000u};
        t.insert(t.end(), {kVsDef, param(2, rng() % 256) | 0xF0000u, static_cast<uint32_t>(rng()),
                           static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()),
                           static_cast<uint32_t>(rng())});
        const uint32_t n = 1 + rng() % 10;
        for (uint32_t i = 0; i < n; ++i) {
            const uint16_t op = ops[rng() % (sizeof ops / sizeof ops[0])];
            t.push_back(op);
            const uint32_t mask = 1 + rng() % 15;
            const uint32_t dtype = rng() % 2 ? 0u : 6u;
            t.push_back(param(dtype, rng() % 8) | mask << 16);
            for (int32_t s = 0; s < d3d9VsSourceCount(op); ++s) {
                const uint32_t kind = rng() % 3;
                uint32_t p = kind == 0   ? param(0, rng() % 12)
                             : kind == 1 ? param(1, rng() % 2)
                                         : param(2, rng() % 256);
                if (kind == 2 && rng() % 4 == 0) p |= 0x2000u;
                p |= (rng() & 0xFFu) << 16;
                if (rng() % 3 == 0) p |= 1u << 24;
                t.push_back(p);
            }
        }
        t.insert(t.end(), {kVsMov, param(4, 0) | 0xF0000u, param(1, 0) | 0xE40000u, kVsEndToken});
        std::string text, error;
        ASSERT_TRUE(toolfmt::VsDisassemble(t.data(), static_cast<uint32_t>(t.size()), text, error))
            << error;
        std::vector<uint32_t> again;
        ASSERT_TRUE(toolfmt::VsAssemble(text, again, error)) << error << "\n" << text;
        EXPECT_EQ(again, t) << text;
    }
}

// Streams the text form cannot express are refused with the dword at fault,
// so no disassembly ever assembles into other tokens.
TEST(VsDisasm, RefusesWhatTheTextCannotExpress) {
    const uint32_t movOPos[] = {kVsMov, 0xC00F0000u, 0x90E40000u};
    auto stream = [&](std::vector<uint32_t> body) {
        std::vector<uint32_t> t = {kVsVersion11};
        t.insert(t.end(), body.begin(), body.end());
        t.push_back(kVsEndToken);
        return t;
    };
    struct Case {
        std::vector<uint32_t> tokens;
        const char* fragment;
    };
    const Case cases[] = {
        {{}, "dword 0"},
        {{0xFFFE0200u, kVsEndToken}, "dword 0: not a vs_1_1"},
        {{kVsVersion11, kVsMov, 0xC00F0000u}, "runs past the stream"},
        {{kVsVersion11, kVsNop}, "dword 2: no END token"},
        {stream({18, 0x800F0000u, 0x80E40001u}), "dword 1: unknown opcode 18"},
        {stream({kVsMov | 0x01000000u, movOPos[1], movOPos[2]}), "dword 1: opcode token"},
        {stream({kVsMov, 0xC01F0000u, movOPos[2]}), "dword 2: bad destination"},  // saturate
        {stream({kVsMov, 0xC0000000u, movOPos[2]}), "dword 2: bad destination"},  // empty mask
        {stream({kVsMov, 0x400F0000u, movOPos[2]}), "dword 2: bad destination"},  // no bit 31
        {stream({kVsMov, 0xC00F0003u, movOPos[2]}), "dword 2: bad destination"},  // oPos index 3
        {stream({kVsMov, 0xF00F0000u, movOPos[2]}), "dword 2: bad destination"},  // type 7
        {stream({kVsMov, movOPos[1], 0x92E40000u}), "dword 3: bad source"},       // modifier 2
        {stream({kVsMov, movOPos[1], 0x90E42000u}), "dword 3: bad source"},       // relative v0
        {stream({kVsMov, movOPos[1], 0x90E44000u}), "dword 3: bad source"},       // reserved bit
        {stream({kVsMov, movOPos[1], 0xB0E40001u}), "dword 3: bad source"},       // a1
        {stream({kVsDcl, 0x80000020u, 0x900F0000u}), "dword 2: bad declaration token"},
        {stream({kVsDcl, 0x8000000Eu, 0x900F0000u}), "dword 2: bad declaration token"},
        {stream({kVsDcl, 0x80000000u, 0x900F2000u}), "dword 3: bad declared register"},
        {{kVsVersion11, kVsDef, 0xA00F0000u, 0, 0}, "def runs past the stream"},
        {stream({0x0005FFFEu, 1, 2}), "comment runs past the stream"},
    };
    for (const Case& c : cases) {
        std::string text, error;
        EXPECT_FALSE(toolfmt::VsDisassemble(c.tokens.data(), c.tokens.size(), text, error))
            << c.fragment << "\n"
            << text;
        EXPECT_NE(error.find(c.fragment), std::string::npos) << c.fragment << " -> " << error;
    }
}

// Comments are dropped and tokens after END ignored; what the engine refuses
// but the text can say (no oPos write, a def of a temporary) still prints.
TEST(VsDisasm, PrintsStreamsTheEngineRefuses) {
    const std::vector<uint32_t> t = {kVsVersion10, 0x0002FFFEu, 0x12345678u, 0x9ABCDEF0u,
                                     kVsDef,       0x80010002u, 0x3F800000u, 0x00000000u,
                                     0x7F800000u,  0x80000000u, kVsDcl,      0x80000000u,
                                     0x90030000u,  kVsEndToken, 0xDEADBEEFu};
    std::string text, error;
    ASSERT_TRUE(toolfmt::VsDisassemble(t.data(), t.size(), text, error)) << error;
    EXPECT_EQ(text, "vs_1_0\ndef r2.x, 1.0, 0.0, 0x7f800000, -0.0\ndcl_position v0.xy\n");
    VsProgram program;
    EXPECT_FALSE(d3d9VsParse(t.data(), static_cast<uint32_t>(t.size()), program, error));
    std::vector<uint32_t> again;
    ASSERT_TRUE(toolfmt::VsAssemble(text, again, error)) << error;
    std::vector<uint32_t> want = {kVsVersion10};
    want.insert(want.end(), t.begin() + 4, t.begin() + 14);
    EXPECT_EQ(again, want);
}

// What the assembler writes, the engine's parser reads back field for field.
TEST(VsAsm, EngineParserReadsWhatItWrites) {
    std::vector<uint32_t> t;
    std::string error;
    ASSERT_TRUE(
        toolfmt::VsAssemble("vs_1_1\n"
                            "dcl_blendindices1 v4\n"
                            "def c200, 0.25, -1.5, 0, 1\n"
                            "mov a0.x, v4.z\n"
                            "m4x3 r5.xyz, v4, c[a0.x + 17]\n"
                            "sge r6.yw, -r5.zxyw, c200.w\n"
                            "m4x4 oPos, r5, c0\n"
                            "mov oT7.xy, r6\n"
                            "mov oD1, -c[a0.x]\n",
                            t, error))
        << error;
    VsProgram p;
    ASSERT_TRUE(d3d9VsParse(t.data(), static_cast<uint32_t>(t.size()), p, error)) << error;
    ASSERT_EQ(p.decls.size(), 1u);
    EXPECT_EQ(p.decls[0].usage, 2);
    EXPECT_EQ(p.decls[0].usageIndex, 1);
    EXPECT_EQ(p.decls[0].reg, 4);
    ASSERT_EQ(p.defs.size(), 1u);
    EXPECT_EQ(p.defs[0].reg, 200);
    EXPECT_EQ(p.defs[0].bits[1], 0xBFC00000u);
    ASSERT_EQ(p.code.size(), 6u);
    EXPECT_EQ(p.code[0].dst.type, VsReg::Addr);
    EXPECT_EQ(p.code[0].src[0].component(0), 2);
    EXPECT_EQ(p.code[1].opcode, kVsM4x3);
    EXPECT_EQ(p.code[1].dst.mask, 0x7);
    EXPECT_TRUE(p.code[1].src[1].relative);
    EXPECT_EQ(p.code[1].src[1].index, 17);
    EXPECT_EQ(p.code[2].dst.mask, 0xA);
    EXPECT_TRUE(p.code[2].src[0].negate);
    EXPECT_EQ(p.code[2].src[0].swizzle, 0xD2);
    EXPECT_EQ(p.code[4].dst.type, VsReg::TexCrdOut);
    EXPECT_EQ(p.code[4].dst.index, 7);
    EXPECT_TRUE(p.code[5].src[0].negate && p.code[5].src[0].relative);
    EXPECT_EQ(p.code[5].src[0].index, 0);
    EXPECT_EQ(p.writtenOutputs, kVsOutPos | (kVsOutT0 << 7) | (kVsOutD0 << 1));
}

TEST(VsTokens, BytesAreLittleEndianDwords) {
    std::vector<uint32_t> t;
    EXPECT_FALSE(toolfmt::VsTokensFromBytes("abcde", t));
    ASSERT_TRUE(toolfmt::VsTokensFromBytes(std::string("\x01\x01\xFE\xFF\xFF\xFF\0\0", 8), t));
    EXPECT_EQ(t, (std::vector<uint32_t>{kVsVersion11, kVsEndToken}));
    EXPECT_EQ(toolfmt::VsTokensToBytes(t), std::string("\x01\x01\xFE\xFF\xFF\xFF\0\0", 8));
}

}  // namespace
