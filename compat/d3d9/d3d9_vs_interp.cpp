#include "compat/d3d9/d3d9_vs_interp.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
float fromBits(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Machine {
    const VsProgram& p;
    const VsVec4* c;
    const VsVec4* v;
    std::array<VsVec4, kVsTempCount> r{};
    int32_t a0 = 0;
    VsVec4 oPos{}, oFog{}, oPts{};
    std::array<VsVec4, 2> oD{};
    std::array<VsVec4, kVsTexCount> oT{};

    VsVec4 constant(uint32_t index) const {
        for (const VsDef& d : p.defs) {
            if (d.reg == index)
                return {fromBits(d.bits[0]), fromBits(d.bits[1]), fromBits(d.bits[2]),
                        fromBits(d.bits[3])};
        }
        return c[index];
    }

    VsVec4 read(const VsSrc& s) const {
        VsVec4 raw{};
        switch (s.type) {
            case VsReg::Temp: raw = r[s.index]; break;
            case VsReg::Input: raw = v[s.index]; break;
            case VsReg::Const: {
                int64_t i = s.index;
                if (s.relative) i += a0;
                if (i < 0) i = 0;
                if (i > static_cast<int64_t>(kVsConstCount) - 1) i = kVsConstCount - 1;
                raw = constant(static_cast<uint32_t>(i));
                break;
            }
            default: break;
        }
        VsVec4 o;
        for (uint32_t k = 0; k < 4; ++k) {
            o[k] = raw[s.component(k)];
            if (s.negate) o[k] = -o[k];
        }
        return o;
    }

    VsVec4* target(const VsDst& d) {
        switch (d.type) {
            case VsReg::Temp: return &r[d.index];
            case VsReg::RastOut: return d.index == 0 ? &oPos : d.index == 1 ? &oFog : &oPts;
            case VsReg::AttrOut: return &oD[d.index];
            case VsReg::TexCrdOut: return &oT[d.index];
            default: return nullptr;
        }
    }
};

float dot(const VsVec4& a, const VsVec4& b, uint32_t n) {
    float s = a[0] * b[0];
    for (uint32_t i = 1; i < n; ++i) s = s + a[i] * b[i];
    return s;
}

VsVec4 splat(float f) {
    return {f, f, f, f};
}

}  // namespace

float d3d9VsRcp(float x) {
    if (x == 1.0f) return 1.0f;
    if (x == 0.0f) return kInf;
    return 1.0f / x;
}

float d3d9VsRsq(float x) {
    const float v = std::fabs(x);
    if (v == 1.0f) return 1.0f;
    if (v == 0.0f) return kInf;
    return 1.0f / std::sqrt(v);
}

float d3d9VsLog(float x) {
    const float v = std::fabs(x);
    if (v == 0.0f) return -kInf;
    return std::log2(v);
}

VsVec4 d3d9VsLogp(float x) {
    const float v = std::fabs(x);
    if (v == 0.0f) return {-kInf, 1.0f, -kInf, 1.0f};
    const uint32_t b = bitsOf(v);
    const float e = static_cast<float>(static_cast<int32_t>(b >> 23) - 127);
    const float m = fromBits((b & 0x7FFFFFu) | 0x3F800000u);
    return {e, m, e + std::log2(m), 1.0f};
}

VsVec4 d3d9VsExpp(float x) {
    const float f = std::floor(x);
    const float full = std::exp2(x);
    return {std::exp2(f), x - f, fromBits(bitsOf(full) & 0xFFFFFF00u), 1.0f};
}

VsVec4 d3d9VsLit(const VsVec4& s) {
    constexpr float kMaxPower = 127.9961f;
    float power = s[3];
    if (power < -kMaxPower) power = -kMaxPower;
    if (power > kMaxPower) power = kMaxPower;
    VsVec4 o{1.0f, 0.0f, 0.0f, 1.0f};
    if (s[0] > 0.0f) {
        o[1] = s[0];
        if (s[1] > 0.0f) o[2] = std::exp2(power * std::log2(s[1]));
    }
    return o;
}

void d3d9VsInterpret(const VsProgram& program, const VsVec4* constants, const VsVec4* inputs,
                     VsOutputs& out) {
    Machine m{program, constants, inputs};
    for (const VsInstr& ins : program.code) {
        VsVec4 a{}, b{}, c{};
        if (ins.srcCount > 0) a = m.read(ins.src[0]);
        if (ins.srcCount > 1) b = m.read(ins.src[1]);
        if (ins.srcCount > 2) c = m.read(ins.src[2]);
        VsVec4 res{};
        switch (ins.opcode) {
            case kVsMov: res = a; break;
            case kVsAdd:
                for (uint32_t k = 0; k < 4; ++k) res[k] = a[k] + b[k];
                break;
            case kVsSub:
                for (uint32_t k = 0; k < 4; ++k) res[k] = a[k] - b[k];
                break;
            case kVsMul:
                for (uint32_t k = 0; k < 4; ++k) res[k] = a[k] * b[k];
                break;
            case kVsMad:
                for (uint32_t k = 0; k < 4; ++k) res[k] = a[k] * b[k] + c[k];
                break;
            case kVsMin:
                for (uint32_t k = 0; k < 4; ++k) res[k] = a[k] < b[k] ? a[k] : b[k];
                break;
            case kVsMax:
                for (uint32_t k = 0; k < 4; ++k) res[k] = a[k] >= b[k] ? a[k] : b[k];
                break;
            case kVsSlt:
                for (uint32_t k = 0; k < 4; ++k) res[k] = a[k] < b[k] ? 1.0f : 0.0f;
                break;
            case kVsSge:
                for (uint32_t k = 0; k < 4; ++k) res[k] = a[k] >= b[k] ? 1.0f : 0.0f;
                break;
            case kVsFrc:
                for (uint32_t k = 0; k < 4; ++k) res[k] = a[k] - std::floor(a[k]);
                break;
            case kVsDp3: res = splat(dot(a, b, 3)); break;
            case kVsDp4: res = splat(dot(a, b, 4)); break;
            case kVsRcp: res = splat(d3d9VsRcp(a[3])); break;
            case kVsRsq: res = splat(d3d9VsRsq(a[3])); break;
            case kVsLog: res = splat(d3d9VsLog(a[3])); break;
            case kVsExp: res = splat(std::exp2(a[3])); break;
            case kVsLogp: res = d3d9VsLogp(a[3]); break;
            case kVsExpp: res = d3d9VsExpp(a[3]); break;
            case kVsLit: res = d3d9VsLit(a); break;
            case kVsDst: res = {1.0f, a[1] * b[1], a[2], b[3]}; break;
            case kVsM4x4:
            case kVsM4x3:
            case kVsM3x4:
            case kVsM3x3:
            case kVsM3x2: {
                const uint32_t n = (ins.opcode == kVsM4x4 || ins.opcode == kVsM4x3) ? 4 : 3;
                const uint32_t rows = ins.opcode == kVsM4x3 || ins.opcode == kVsM3x3 ? 3
                                      : ins.opcode == kVsM3x2                        ? 2
                                                                                     : 4;
                for (uint32_t row = 0; row < rows; ++row) {
                    VsSrc s = ins.src[1];
                    s.index = static_cast<uint16_t>(s.index + row);
                    if (s.type == VsReg::Const && !s.relative && s.index >= kVsConstCount)
                        s.index = kVsConstCount - 1;
                    if (s.type == VsReg::Temp && s.index >= kVsTempCount)
                        s.index = kVsTempCount - 1;
                    if (s.type == VsReg::Input && s.index >= kVsInputCount)
                        s.index = kVsInputCount - 1;
                    res[row] = dot(a, m.read(s), n);
                }
                break;
            }
            default: break;
        }
        if (ins.dst.type == VsReg::Addr) {
            m.a0 = static_cast<int32_t>(
                std::fmax(std::fmin(std::floor(res[0] + 0.5f), 1.0e6f), -1.0e6f));
            if (std::isnan(res[0])) m.a0 = 0;
            continue;
        }
        VsVec4* t = m.target(ins.dst);
        if (!t) continue;
        for (uint32_t k = 0; k < 4; ++k) {
            if (ins.dst.mask & (1u << k)) (*t)[k] = res[k];
        }
    }
    out.pos = m.oPos;
    for (uint32_t i = 0; i < 2; ++i) {
        for (uint32_t k = 0; k < 4; ++k) {
            const float x = m.oD[i][k];
            out.d[i][k] = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
        }
    }
    out.t = m.oT;
    out.fog = m.oFog[0];
    out.pts = m.oPts[0];
}
