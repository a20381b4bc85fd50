// The vs_1_x parser and validator: what it accepts, decodes and refuses.
#include "tools/formats/vs_asm.h"
#include "compat/d3d9/d3d9_vs_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t kDclPosition = 0x80000000u;
uint32_t reg(uint32_t type, uint32_t index) {
    return 0x80000000u | ((type & 7u) << 28) | ((type & 0x18u) << 8) | index;
}
uint32_t dst(uint32_t type, uint32_t index, uint32_t mask = 0xF) {
    return reg(type, index) | mask << 16;
}
uint32_t src(uint32_t type, uint32_t index, uint32_t swizzle = 0xE4) {
    return reg(type, index) | swizzle << 16;
}

// vs_1_1; dcl_position v0; mov oPos, v0; END
std::vector<uint32_t> minimal() {
    return {kVsVersion11, kVsDcl,    kDclPosition, dst(1, 0),
            kVsMov,       dst(4, 0), src(1, 0),    kVsEndToken};
}

std::vector<uint32_t> withBody(std::vector<uint32_t> body) {
    std::vector<uint32_t> t = {kVsVersion11, kVsDcl, kDclPosition, dst(1, 0)};
    t.insert(t.end(), body.begin(), body.end());
    t.push_back(kVsMov);
    t.push_back(dst(4, 0));
    t.push_back(src(1, 0));
    t.push_back(kVsEndToken);
    return t;
}

TEST(VsParse, DecodesDeclarationsDefsAndOperands) {
    std::vector<uint32_t> t;
    std::string error;
    ASSERT_TRUE(
        toolfmt::VsAssemble("vs_1_1\n"
                            "dcl_position v0\n"
                            "dcl_texcoord3 v7\n"
                            "def c9, 1.0, -2.5, 0x7f800000, 0x7fc00001\n"
                            "mov a0.x, v7.y\n"
                            "mad r3.xz, -v0.wzyx, c[a0.x + 4], c9.y\n"
                            "m4x4 oPos, v0, c4\n",
                            t, error))
        << error;
    VsProgram p;
    ASSERT_TRUE(d3d9VsParse(t.data(), static_cast<uint32_t>(t.size()), p, error)) << error;
    ASSERT_EQ(p.decls.size(), 2u);
    EXPECT_EQ(p.decls[1].usage, 5);
    EXPECT_EQ(p.decls[1].usageIndex, 3);
    EXPECT_EQ(p.decls[1].reg, 7);
    ASSERT_EQ(p.defs.size(), 1u);
    EXPECT_EQ(p.defs[0].reg, 9);
    EXPECT_EQ(p.defs[0].bits[1], 0xC0200000u);
    EXPECT_EQ(p.defs[0].bits[3], 0x7FC00001u);
    ASSERT_EQ(p.code.size(), 3u);
    const VsInstr& mad = p.code[1];
    EXPECT_EQ(mad.opcode, kVsMad);
    EXPECT_EQ(mad.dst.mask, 0x5);
    EXPECT_TRUE(mad.src[0].negate);
    EXPECT_EQ(mad.src[0].swizzle, 0x1B);
    EXPECT_TRUE(mad.src[1].relative);
    EXPECT_EQ(mad.src[1].index, 4);
    EXPECT_EQ(mad.src[2].swizzle, 0x55);
    EXPECT_TRUE(p.usesRelative);
    EXPECT_EQ(p.writtenOutputs, kVsOutPos);
    EXPECT_EQ(d3d9VsStreamLength(t.data(), static_cast<uint32_t>(t.size()) + 5), t.size());
}

TEST(VsParse, SkipsCommentsAndEndsAtEnd) {
    std::vector<uint32_t> t = minimal();
    // A comment of two dwords whose payload looks like END must not end the stream.
    t.insert(t.begin() + 1, {0x0002FFFEu, kVsEndToken, 0x12345678u});
    VsProgram p;
    std::string error;
    ASSERT_TRUE(d3d9VsParse(t.data(), static_cast<uint32_t>(t.size()), p, error)) << error;
    EXPECT_EQ(p.decls.size(), 1u);
    EXPECT_EQ(d3d9VsStreamLength(t.data(), static_cast<uint32_t>(t.size())), t.size());
    // Trailing bytes past END are ignored.
    t.push_back(0xDEADBEEFu);
    EXPECT_TRUE(d3d9VsParse(t.data(), static_cast<uint32_t>(t.size()), p, error)) << error;
}

TEST(VsParse, RefusesBadStreams) {
    struct Case {
        const char* name;
        std::vector<uint32_t> tokens;
        const char* fragment;
    };
    std::vector<uint32_t> noEnd = minimal();
    noEnd.pop_back();
    std::vector<uint32_t> cut = minimal();
    cut.resize(6);
    std::vector<uint32_t> longComment = minimal();
    longComment.insert(longComment.begin() + 1, 0x0040FFFEu);
    const Case cases[] = {
        {"empty", {}, "empty"},
        {"pixel shader version", {0xFFFF0101u, kVsEndToken}, "version"},
        {"vs_2_0", {0xFFFE0200u, kVsEndToken}, "version"},
        {"no END", noEnd, "no END"},
        {"cut inside an instruction", cut, "past the end"},
        {"comment past the end", longComment, "comment"},
        {"never writes oPos",
         {kVsVersion11, kVsDcl, kDclPosition, dst(1, 0), kVsMov, dst(5, 0), src(1, 0), kVsEndToken},
         "oPos"},
        {"unknown opcode lrp", withBody({18, dst(0, 0), src(1, 0), src(1, 0), src(1, 0)}),
         "unknown opcode"},
        {"unknown opcode 200", withBody({200}), "unknown opcode"},
        {"r12", withBody({kVsMov, dst(0, 12), src(1, 0)}), "out of range"},
        {"v16", withBody({kVsMov, dst(0, 0), src(1, 16)}), "out of range"},
        {"c256", withBody({kVsMov, dst(0, 0), src(2, 256)}), "out of range"},
        {"oT8", withBody({kVsMov, dst(6, 8), src(1, 0)}), "out of range"},
        {"oD2", withBody({kVsMov, dst(5, 2), src(1, 0)}), "out of range"},
        {"write to a constant", withBody({kVsMov, dst(2, 0), src(1, 0)}), "not writable"},
        {"write to an input", withBody({kVsMov, dst(1, 0), src(1, 0)}), "not writable"},
        {"read an output", withBody({kVsMov, dst(0, 0), src(4, 0)}), "not readable"},
        {"sampler register", withBody({kVsMov, dst(0, 0), src(10, 0)}), "not readable"},
        {"a0.y", withBody({kVsMov, dst(3, 0, 2), src(1, 0)}), "a0"},
        {"a0 by add", withBody({kVsAdd, dst(3, 0, 1), src(1, 0), src(1, 0)}), "a0"},
        {"undeclared input", withBody({kVsMov, dst(0, 0), src(1, 3)}), "declaration"},
        {"matrix rows of undeclared inputs", withBody({kVsM4x4, dst(0, 0), src(1, 0), src(1, 0)}),
         "declaration"},
        {"matrix rows past c255", withBody({kVsM4x4, dst(0, 0), src(1, 0), src(2, 253)}),
         "register file"},
        {"m3x3 writing w", withBody({kVsM3x3, dst(0, 0), src(1, 0), src(2, 0)}), "write mask"},
        {"empty mask", withBody({kVsMov, dst(0, 0, 0), src(1, 0)}), "mask"},
        {"saturate", withBody({kVsMov, dst(0, 0) | 0x00100000u, src(1, 0)}), "modifiers"},
        {"abs modifier", withBody({kVsMov, dst(0, 0), src(1, 0) | 0x0B000000u}), "modifier"},
        {"relative input", withBody({kVsMov, dst(0, 0), src(1, 0) | 0x2000u}), "relative"},
        {"relative destination", withBody({kVsMov, dst(0, 0) | 0x2000u, src(1, 0)}), "relative"},
        {"operand is not a parameter", withBody({kVsMov, dst(0, 0), 0x00000001u}),
         "not a parameter"},
        {"stray parameter", withBody({src(1, 0)}), "instruction was expected"},
        {"co-issue bit", withBody({kVsMov | 0x40000000u, dst(0, 0), src(1, 0)}), "co-issue"},
        {"def on a temp", withBody({kVsDef, dst(0, 0), 0, 0, 0, 0}), "def"},
        {"dcl on a temp", withBody({kVsDcl, 0x80000005u, dst(0, 1)}), "dcl"},
        {"input declared twice", withBody({kVsDcl, 0x80000005u, dst(1, 0)}), "twice"},
        {"unknown usage", withBody({kVsDcl, 0x80000019u, dst(1, 1)}), "usage"},
    };
    for (const Case& c : cases) {
        VsProgram p;
        std::string error;
        EXPECT_FALSE(d3d9VsParse(c.tokens.data(), static_cast<uint32_t>(c.tokens.size()), p, error))
            << c.name;
        EXPECT_NE(error.find(c.fragment), std::string::npos) << c.name << ": " << error;
    }
    // The minimal program itself is fine, so each case fails for its own reason.
    VsProgram p;
    std::string error;
    std::vector<uint32_t> ok = minimal();
    EXPECT_TRUE(d3d9VsParse(ok.data(), static_cast<uint32_t>(ok.size()), p, error)) << error;
    EXPECT_TRUE(d3d9VsParse(withBody({}).data(), 8, p, error)) << error;
}

TEST(VsParse, EveryTruncationIsRefused) {
    std::vector<uint32_t> t;
    std::string error;
    ASSERT_TRUE(toolfmt::VsAssemble(
        "vs_1_1\ndcl_position v0\ndef c3, 1, 2, 3, 4\nm4x4 oPos, v0, c0\nmov oT0.xy, c3\n", t,
        error));
    for (uint32_t n = 0; n < t.size(); ++n) {
        // Each prefix lives in a buffer of exactly its size, so a read past it shows under ASan.
        std::vector<uint32_t> prefix(t.begin(), t.begin() + n);
        VsProgram p;
        EXPECT_FALSE(d3d9VsParse(prefix.empty() ? nullptr : prefix.data(), n, p, error)) << n;
        EXPECT_EQ(d3d9VsStreamLength(prefix.empty() ? nullptr : prefix.data(), n), 0u) << n;
    }
    EXPECT_EQ(d3d9VsStreamLength(t.data(), static_cast<uint32_t>(t.size())), t.size());
}

}  // namespace
