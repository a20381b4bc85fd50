#include "compat/d3d9/d3d9_vs_glsl.h"

namespace {

const char kSwz[] = "xyzw";

std::string hexLiteral(uint32_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string s = "0x";
    for (int32_t shift = 28; shift >= 0; shift -= 4) s.push_back(digits[(v >> shift) & 15u]);
    return s + "u";
}

std::string defLiteral(const VsDef& d) {
    return "uintBitsToFloat(uvec4(" + hexLiteral(d.bits[0]) + ", " + hexLiteral(d.bits[1]) + ", " +
           hexLiteral(d.bits[2]) + ", " + hexLiteral(d.bits[3]) + "))";
}

const VsDef* findDef(const VsProgram& p, uint32_t reg) {
    for (const VsDef& d : p.defs) {
        if (d.reg == reg) return &d;
    }
    return nullptr;
}

std::string regName(const VsProgram& p, VsReg type, uint32_t index, bool relative) {
    const std::string n = std::to_string(index);
    switch (type) {
        case VsReg::Temp: return "r[" + n + "]";
        case VsReg::Input: return "vsIn" + n;
        case VsReg::Const:
            if (relative) return "vsConst(a0 + " + n + ")";
            if (const VsDef* d = findDef(p, index)) return defLiteral(*d);
            return "c[" + n + "]";
        case VsReg::RastOut: return index == 0 ? "oPos" : index == 1 ? "oFog" : "oPts";
        case VsReg::AttrOut: return "oD[" + n + "]";
        case VsReg::TexCrdOut: return "oT[" + n + "]";
        default: return "vec4(0.0)";
    }
}

std::string source(const VsProgram& p, const VsSrc& s, uint32_t rowOffset = 0) {
    std::string e = regName(p, s.type, s.index + rowOffset, s.relative);
    if (s.swizzle != 0xE4) {
        e += '.';
        for (uint32_t k = 0; k < 4; ++k) e.push_back(kSwz[s.component(k)]);
    }
    return s.negate ? "(-" + e + ")" : e;
}

std::string maskText(uint8_t mask) {
    std::string m;
    for (uint32_t k = 0; k < 4; ++k) {
        if (mask & (1u << k)) m.push_back(kSwz[k]);
    }
    return m;
}

const char kHelpers[] =
    "const float vsInf = uintBitsToFloat(0x7f800000u);\n"
    "float vsRcp(float x) { return x == 1.0 ? 1.0 : (x == 0.0 ? vsInf : 1.0 / x); }\n"
    "float vsRsq(float x) { float v = abs(x); return v == 1.0 ? 1.0 : (v == 0.0 ? vsInf : 1.0 / sqrt(v)); }\n"
    "float vsLog(float x) { float v = abs(x); return v == 0.0 ? -vsInf : log2(v); }\n"
    "vec4 vsLogp(float x) {\n"
    "  float v = abs(x);\n"
    "  if (v == 0.0) return vec4(-vsInf, 1.0, -vsInf, 1.0);\n"
    "  uint b = floatBitsToUint(v);\n"
    "  float e = float(int(b >> 23) - 127);\n"
    "  float m = uintBitsToFloat((b & 0x7fffffu) | 0x3f800000u);\n"
    "  return vec4(e, m, e + log2(m), 1.0);\n"
    "}\n"
    "vec4 vsExpp(float x) {\n"
    "  float f = floor(x);\n"
    "  return vec4(exp2(f), x - f, uintBitsToFloat(floatBitsToUint(exp2(x)) & 0xffffff00u), 1.0);\n"
    "}\n"
    "vec4 vsLit(vec4 s) {\n"
    "  float power = clamp(s.w, -127.9961, 127.9961);\n"
    "  vec4 o = vec4(1.0, 0.0, 0.0, 1.0);\n"
    "  if (s.x > 0.0) {\n"
    "    o.y = s.x;\n"
    "    if (s.y > 0.0) o.z = exp2(power * log2(s.y));\n"
    "  }\n"
    "  return o;\n"
    "}\n"
    "vec4 vsMin(vec4 a, vec4 b) { return mix(b, a, lessThan(a, b)); }\n"
    "vec4 vsMax(vec4 a, vec4 b) { return mix(b, a, greaterThanEqual(a, b)); }\n"
    "vec4 vsSat(vec4 x) { return mix(vec4(0.0), min(x, vec4(1.0)), greaterThan(x, vec4(0.0))); }\n";

}  // namespace

std::string d3d9VsToGlsl(const VsProgram& p, const VsGlslOptions& o) {
    std::string s = "#version 330 core\n";
    if (!o.prelude.empty()) {
        s += o.prelude;
        if (s.back() != '\n') s += '\n';
    }
    for (const VsDecl& d : p.decls) {
        const std::string n = std::to_string(d.reg);
        s += "layout(location = " + n + ") in vec4 vsIn" + n + ";\n";
    }
    s += "layout(std140) uniform D3D9Constants { vec4 c[" + std::to_string(kVsConstCount) +
         "]; };\n";
    if (o.prelude.empty()) {
        s += "out vec4 vsOD0;\nout vec4 vsOD1;\n";
        for (uint32_t i = 0; i < o.texOutputs && i < kVsTexCount; ++i)
            s += "out vec4 vsOT" + std::to_string(i) + ";\n";
        s += "out float vsOFog;\n";
    }
    if (o.exportPosition) s += "out vec4 vsOPos;\n";
    if (o.emitFunction.empty()) s += "uniform vec2 vsHalfPixel;\n";
    s += kHelpers;
    s += "int a0 = 0;\n";
    if (p.usesRelative) {
        s += "vec4 vsConst(int i) {\n  i = clamp(i, 0, " + std::to_string(kVsConstCount - 1) +
             ");\n";
        for (const VsDef& d : p.defs)
            s += "  if (i == " + std::to_string(d.reg) + ") return " + defLiteral(d) + ";\n";
        s += "  return c[i];\n}\n";
    }
    s += "void main() {\n"
         "  vec4 r[" +
         std::to_string(kVsTempCount) +
         "];\n"
         "  for (int i = 0; i < " +
         std::to_string(kVsTempCount) +
         "; ++i) r[i] = vec4(0.0);\n"
         "  vec4 oPos = vec4(0.0), oFog = vec4(0.0), oPts = vec4(0.0);\n"
         "  vec4 oD[2] = vec4[2](vec4(0.0), vec4(0.0));\n"
         "  vec4 oT[8];\n"
         "  for (int i = 0; i < 8; ++i) oT[i] = vec4(0.0);\n";
    for (const VsInstr& ins : p.code) {
        const std::string a = ins.srcCount > 0 ? source(p, ins.src[0]) : "";
        const std::string b = ins.srcCount > 1 ? source(p, ins.src[1]) : "";
        const std::string c = ins.srcCount > 2 ? source(p, ins.src[2]) : "";
        std::string e;
        switch (ins.opcode) {
            case kVsMov: e = a; break;
            case kVsAdd: e = a + " + " + b; break;
            case kVsSub: e = a + " - " + b; break;
            case kVsMul: e = a + " * " + b; break;
            case kVsMad: e = a + " * " + b + " + " + c; break;
            case kVsMin: e = "vsMin(" + a + ", " + b + ")"; break;
            case kVsMax: e = "vsMax(" + a + ", " + b + ")"; break;
            case kVsSlt: e = "vec4(lessThan(" + a + ", " + b + "))"; break;
            case kVsSge: e = "vec4(greaterThanEqual(" + a + ", " + b + "))"; break;
            case kVsFrc: e = "(" + a + ") - floor(" + a + ")"; break;
            case kVsDp3: e = "vec4(dot((" + a + ").xyz, (" + b + ").xyz))"; break;
            case kVsDp4: e = "vec4(dot(" + a + ", " + b + "))"; break;
            case kVsRcp: e = "vec4(vsRcp((" + a + ").w))"; break;
            case kVsRsq: e = "vec4(vsRsq((" + a + ").w))"; break;
            case kVsLog: e = "vec4(vsLog((" + a + ").w))"; break;
            case kVsExp: e = "vec4(exp2((" + a + ").w))"; break;
            case kVsLogp: e = "vsLogp((" + a + ").w)"; break;
            case kVsExpp: e = "vsExpp((" + a + ").w)"; break;
            case kVsLit: e = "vsLit(" + a + ")"; break;
            case kVsDst:
                e = "vec4(1.0, (" + a + ").y * (" + b + ").y, (" + a + ").z, (" + b + ").w)";
                break;
            case kVsM4x4:
            case kVsM4x3:
            case kVsM3x4:
            case kVsM3x3:
            case kVsM3x2: {
                const bool four = ins.opcode == kVsM4x4 || ins.opcode == kVsM4x3;
                const uint32_t rows = d3d9VsMacroRows(ins.opcode);
                e = "vec4(";
                for (uint32_t row = 0; row < 4; ++row) {
                    if (row) e += ", ";
                    if (row >= rows) {
                        e += "0.0";
                        continue;
                    }
                    const std::string m = source(p, ins.src[1], row);
                    e += four ? "dot(" + a + ", " + m + ")"
                              : "dot((" + a + ").xyz, (" + m + ").xyz)";
                }
                e += ")";
                break;
            }
            default: continue;
        }
        if (ins.dst.type == VsReg::Addr) {
            s += "  a0 = int(clamp(floor((" + e + ").x + 0.5), -1.0e6, 1.0e6));\n";
            continue;
        }
        const std::string m = maskText(ins.dst.mask);
        const std::string d = regName(p, ins.dst.type, ins.dst.index, false);
        if (ins.dst.mask == 0xF) {
            s += "  " + d + " = " + e + ";\n";
        } else {
            s += "  " + d + "." + m + " = (" + e + ")." + m + ";\n";
        }
    }
    if (o.exportPosition) s += "  vsOPos = oPos;\n";
    s += "  " + o.colourOut[0] + " = vsSat(oD[0]);\n  " + o.colourOut[1] + " = vsSat(oD[1]);\n";
    for (uint32_t i = 0; i < o.texOutputs && i < kVsTexCount; ++i) {
        s += "  " + o.texOut[i] + " = oT[" + std::to_string(i) + "];\n";
    }
    s += "  " + o.fogOut + " = oFog.x;\n";
    if (o.emitFunction.empty()) {
        s +=
            "  gl_Position = vec4(oPos.x + vsHalfPixel.x * oPos.w, oPos.y - vsHalfPixel.y * oPos.w,\n"
            "                     2.0 * oPos.z - oPos.w, oPos.w);\n";
    } else {
        s += "  " + o.emitFunction + "(oPos);\n";
    }
    s += "}\n";
    return s;
}
