#include "compat/d3d9/d3d9_ffp.h"

#include <map>
#include <mutex>

namespace {

std::string rawBytes(const void* data, size_t size) {
    return std::string(static_cast<const char*>(data), size);
}

// Which arguments an operation reads: bit 0 arg0, bit 1 arg1, bit 2 arg2.
uint32_t argumentsOf(uint32_t op) {
    switch (op) {
        case D3DTOP_SELECTARG1: return 2;
        case D3DTOP_SELECTARG2: return 4;
        case D3DTOP_MODULATE:
        case D3DTOP_MODULATE2X:
        case D3DTOP_MODULATE4X:
        case D3DTOP_ADD:
        case D3DTOP_ADDSIGNED:
        case D3DTOP_ADDSIGNED2X:
        case D3DTOP_SUBTRACT:
        case D3DTOP_ADDSMOOTH:
        case D3DTOP_BLENDDIFFUSEALPHA:
        case D3DTOP_BLENDTEXTUREALPHA:
        case D3DTOP_BLENDFACTORALPHA:
        case D3DTOP_BLENDTEXTUREALPHAPM:
        case D3DTOP_BLENDCURRENTALPHA:
        case D3DTOP_MODULATEALPHA_ADDCOLOR:
        case D3DTOP_MODULATECOLOR_ADDALPHA:
        case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
        case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
        case D3DTOP_DOTPRODUCT3: return 6;
        case D3DTOP_MULTIPLYADD:
        case D3DTOP_LERP: return 7;
        default: return 0;
    }
}

// Operations this generator evaluates (pre-modulation and bump mapping are not offered).
bool offeredColorOp(uint32_t op) {
    return op >= D3DTOP_SELECTARG1 && argumentsOf(op) != 0;
}
bool colourOnlyOp(uint32_t op) {
    return op >= D3DTOP_MODULATEALPHA_ADDCOLOR && op <= D3DTOP_MODULATEINVCOLOR_ADDALPHA;
}
bool offeredAlphaOp(uint32_t op) {
    return offeredColorOp(op) && !colourOnlyOp(op) && op != D3DTOP_DOTPRODUCT3;
}

bool readsTexture(uint32_t op, uint32_t mask, const uint8_t args[3]) {
    if (op == D3DTOP_BLENDTEXTUREALPHA || op == D3DTOP_BLENDTEXTUREALPHAPM) return true;
    for (uint32_t i = 0; i < 3; ++i) {
        if ((mask & (1u << i)) && (args[i] & D3DTA_SELECTMASK) == D3DTA_TEXTURE) return true;
    }
    return false;
}

uint8_t argumentByte(DWORD value) {
    return static_cast<uint8_t>(value &
                                (D3DTA_SELECTMASK | D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE));
}

}  // namespace

std::string D3D9PixelKey::bytes() const {
    static_assert(sizeof(D3D9StageKey) == 10, "stage keys are packed bytes");
    std::string out = rawBytes(stages, sizeof(stages));
    const uint8_t tail[] = {stageCount, alphaFunc, fog, specular, flat};
    out += rawBytes(tail, sizeof(tail));
    return out;
}

std::string D3D9FfpVertexKey::bytes() const {
    const uint8_t head[] = {pretransformed, fog, rangeFog, flat};
    return rawBytes(head, sizeof(head)) + rawBytes(stageTexcoord, sizeof(stageTexcoord));
}

D3D9PixelKey d3d9BuildPixelKey(const D3D9PixelInputs& in) {
    D3D9PixelKey key;
    const uint32_t limit = in.stageLimit < kD3D9Stages ? in.stageLimit : kD3D9Stages;
    uint32_t count = 0;
    for (uint32_t s = 0; s < limit; ++s) {
        const DWORD* st = in.stageStates[s];
        const uint32_t colorOp = st[D3DTSS_COLOROP];
        if (!offeredColorOp(colorOp)) break;
        D3D9StageKey k;
        k.colorOp = static_cast<uint8_t>(colorOp);
        const uint32_t colorMask = argumentsOf(colorOp);
        const uint8_t colorArgs[3] = {argumentByte(st[D3DTSS_COLORARG0]),
                                      argumentByte(st[D3DTSS_COLORARG1]),
                                      argumentByte(st[D3DTSS_COLORARG2])};
        k.colorArg0 = (colorMask & 1) ? colorArgs[0] : 0;
        k.colorArg1 = (colorMask & 2) ? colorArgs[1] : 0;
        k.colorArg2 = (colorMask & 4) ? colorArgs[2] : 0;

        const uint32_t alphaOp = st[D3DTSS_ALPHAOP];
        uint32_t alphaMask = 0;
        uint8_t alphaArgs[3] = {argumentByte(st[D3DTSS_ALPHAARG0]),
                                argumentByte(st[D3DTSS_ALPHAARG1]),
                                argumentByte(st[D3DTSS_ALPHAARG2])};
        // A dot product replicates into alpha; a disabled or colour-only alpha
        // operation passes the current alpha on.
        if (colorOp != D3DTOP_DOTPRODUCT3 && offeredAlphaOp(alphaOp)) {
            k.alphaOp = static_cast<uint8_t>(alphaOp);
            alphaMask = argumentsOf(alphaOp);
            k.alphaArg0 = (alphaMask & 1) ? alphaArgs[0] : 0;
            k.alphaArg1 = (alphaMask & 2) ? alphaArgs[1] : 0;
            k.alphaArg2 = (alphaMask & 4) ? alphaArgs[2] : 0;
        }
        const uint8_t keptColorArgs[3] = {k.colorArg0, k.colorArg1, k.colorArg2};
        const uint8_t keptAlphaArgs[3] = {k.alphaArg0, k.alphaArg1, k.alphaArg2};
        const bool needsTexture = readsTexture(colorOp, colorMask, keptColorArgs) ||
                                  (k.alphaOp && readsTexture(k.alphaOp, alphaMask, keptAlphaArgs));
        if (needsTexture) {
            if (s >= kD3D9TextureUnits || !(in.texturedMask & (1u << s))) break;
            k.sampled = 1;
        }
        k.resultTemp = (st[D3DTSS_RESULTARG] & D3DTA_SELECTMASK) == D3DTA_TEMP ? 1 : 0;
        key.stages[count++] = k;
    }
    key.stageCount = static_cast<uint8_t>(count);
    if (in.alphaTestEnable && in.alphaFunc != D3DCMP_ALWAYS && in.alphaFunc >= D3DCMP_NEVER &&
        in.alphaFunc <= D3DCMP_GREATEREQUAL) {
        key.alphaFunc = static_cast<uint8_t>(in.alphaFunc);
    }
    key.fog = in.fogEnable ? 1 : 0;
    key.specular = in.specularEnable ? 1 : 0;
    key.flat = in.shadeMode == D3DSHADE_FLAT ? 1 : 0;
    return key;
}

namespace {

std::string stageTexture(uint32_t stage) {
    return "tex" + std::to_string(stage);
}

// A whole vec4 for an argument of stage s.
std::string argument(uint8_t arg, uint32_t s) {
    std::string base;
    switch (arg & D3DTA_SELECTMASK) {
        case D3DTA_DIFFUSE: base = "diffuse"; break;
        case D3DTA_TEXTURE: base = stageTexture(s); break;
        case D3DTA_TFACTOR: base = "d3d9TFactor"; break;
        case D3DTA_SPECULAR: base = "specular"; break;
        case D3DTA_TEMP: base = "temp"; break;
        case D3DTA_CONSTANT: base = "d3d9StageConstant[" + std::to_string(s) + "]"; break;
        default:  // CURRENT, and selectors this layer does not know
            base = "current";
            break;
    }
    if (arg & D3DTA_COMPLEMENT) base = "(vec4(1.0) - " + base + ")";
    if (arg & D3DTA_ALPHAREPLICATE) base = "vec4(" + base + ".a)";
    return base;
}

// The operation on arguments a0..a2 (vec4 expressions); swizzle is ".rgb" or ".a".
std::string operation(uint32_t op, const std::string a[3], const std::string& sw, uint32_t s) {
    const std::string x0 = "(" + a[0] + ")" + sw, x1 = "(" + a[1] + ")" + sw,
                      x2 = "(" + a[2] + ")" + sw;
    switch (op) {
        case D3DTOP_SELECTARG1: return x1;
        case D3DTOP_SELECTARG2: return x2;
        case D3DTOP_MODULATE: return x1 + " * " + x2;
        case D3DTOP_MODULATE2X: return x1 + " * " + x2 + " * 2.0";
        case D3DTOP_MODULATE4X: return x1 + " * " + x2 + " * 4.0";
        case D3DTOP_ADD: return x1 + " + " + x2;
        case D3DTOP_ADDSIGNED: return x1 + " + " + x2 + " - 0.5";
        case D3DTOP_ADDSIGNED2X: return "(" + x1 + " + " + x2 + " - 0.5) * 2.0";
        case D3DTOP_SUBTRACT: return x1 + " - " + x2;
        case D3DTOP_ADDSMOOTH: return x1 + " + " + x2 + " - " + x1 + " * " + x2;
        case D3DTOP_BLENDDIFFUSEALPHA: return "mix(" + x2 + ", " + x1 + ", diffuse.a)";
        case D3DTOP_BLENDTEXTUREALPHA:
            return "mix(" + x2 + ", " + x1 + ", " + stageTexture(s) + ".a)";
        case D3DTOP_BLENDFACTORALPHA: return "mix(" + x2 + ", " + x1 + ", d3d9TFactor.a)";
        case D3DTOP_BLENDTEXTUREALPHAPM:
            return x1 + " + " + x2 + " * (1.0 - " + stageTexture(s) + ".a)";
        case D3DTOP_BLENDCURRENTALPHA: return "mix(" + x2 + ", " + x1 + ", current.a)";
        case D3DTOP_MODULATEALPHA_ADDCOLOR: return x1 + " + (" + a[1] + ").a * " + x2;
        case D3DTOP_MODULATECOLOR_ADDALPHA: return x1 + " * " + x2 + " + (" + a[1] + ").a";
        case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
            return "(1.0 - (" + a[1] + ").a) * " + x2 + " + " + x1;
        case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
            return "(1.0 - " + x1 + ") * " + x2 + " + (" + a[1] + ").a";
        case D3DTOP_DOTPRODUCT3:
            return "vec3(clamp(dot(((" + a[1] + ").rgb - 0.5) * 2.0, ((" + a[2] +
                   ").rgb - 0.5) * 2.0), 0.0, 1.0))";
        case D3DTOP_MULTIPLYADD: return x0 + " + " + x1 + " * " + x2;
        case D3DTOP_LERP: return "mix(" + x2 + ", " + x1 + ", " + x0 + ")";
        default: return sw == ".a" ? "current.a" : "current.rgb";
    }
}

const char* comparison(uint32_t func) {
    switch (func) {
        case D3DCMP_LESS: return "<";
        case D3DCMP_EQUAL: return "==";
        case D3DCMP_LESSEQUAL: return "<=";
        case D3DCMP_GREATER: return ">";
        case D3DCMP_NOTEQUAL: return "!=";
        case D3DCMP_GREATEREQUAL: return ">=";
        default: return nullptr;
    }
}

std::string generatePixel(const D3D9PixelKey& key) {
    std::string s = "#version 330 core\n";
    s += d3d9VaryingsGlsl(false, key.flat != 0);
    for (uint32_t i = 0; i < kD3D9TextureUnits; ++i)
        s += "uniform sampler2D d3d9Sampler" + std::to_string(i) + ";\n";
    s += "uniform vec4 d3d9TFactor;\n"
         "uniform vec4 d3d9FogColor;\n"
         "uniform float d3d9AlphaRef;\n"
         "uniform vec4 d3d9StageConstant[8];\n"
         "layout(location = 0) out vec4 d3d9Colour;\n"
         "void main() {\n"
         "  vec4 diffuse = d3d9_D0;\n"
         "  vec4 specular = d3d9_D1;\n"
         "  vec4 current = diffuse;\n"
         "  vec4 temp = vec4(0.0);\n";
    for (uint32_t i = 0; i < key.stageCount; ++i) {
        const D3D9StageKey& k = key.stages[i];
        const std::string n = std::to_string(i);
        s += "  // stage " + n + "\n";
        if (k.sampled)
            s += "  vec4 tex" + n + " = texture(d3d9Sampler" + n + ", d3d9_T" + n + ".xy);\n";
        const std::string ca[3] = {argument(k.colorArg0, i), argument(k.colorArg1, i),
                                   argument(k.colorArg2, i)};
        const std::string aa[3] = {argument(k.alphaArg0, i), argument(k.alphaArg1, i),
                                   argument(k.alphaArg2, i)};
        const std::string colour = operation(k.colorOp, ca, ".rgb", i);
        std::string alpha;
        if (k.colorOp == D3DTOP_DOTPRODUCT3) {
            alpha = "c" + n + ".r";
        } else if (k.alphaOp) {
            alpha = operation(k.alphaOp, aa, ".a", i);
        } else {
            alpha = "current.a";
        }
        s += "  vec3 c" + n + " = clamp(" + colour + ", 0.0, 1.0);\n";
        s += "  float a" + n + " = clamp(" + alpha + ", 0.0, 1.0);\n";
        s += std::string("  ") + (k.resultTemp ? "temp" : "current") + " = vec4(c" + n + ", a" + n +
             ");\n";
    }
    if (key.specular) s += "  current.rgb = clamp(current.rgb + specular.rgb, 0.0, 1.0);\n";
    if (key.alphaFunc == D3DCMP_NEVER) {
        s += "  discard;\n";
    } else if (const char* op = comparison(key.alphaFunc)) {
        // The reference is compared with the alpha as the 8-bit value it stands for.
        s += std::string("  if (!(floor(current.a * 255.0 + 0.5) ") + op +
             " d3d9AlphaRef)) discard;\n";
    }
    if (key.fog)
        s += "  current.rgb = mix(d3d9FogColor.rgb, current.rgb, clamp(d3d9_Fog, 0.0, 1.0));\n";
    s += "  d3d9Colour = current;\n}\n";
    return s;
}

std::string generateFfpVertex(const D3D9FfpVertexKey& key) {
    std::string s = "#version 330 core\n";
    s += "layout(location = 0) in vec4 d3d9Position;\n";
    s += "layout(location = " + std::to_string(d3d9FfpLocation(D3DDECLUSAGE_COLOR, 0)) +
         ") in vec4 d3d9Diffuse;\n";
    s += "layout(location = " + std::to_string(d3d9FfpLocation(D3DDECLUSAGE_COLOR, 1)) +
         ") in vec4 d3d9Specular;\n";
    bool declared[8] = {};
    for (uint32_t i = 0; i < kD3D9TextureUnits; ++i) {
        const uint32_t set = key.stageTexcoord[i] & 7u;
        if (declared[set]) continue;
        declared[set] = true;
        s += "layout(location = " +
             std::to_string(d3d9FfpLocation(D3DDECLUSAGE_TEXCOORD, static_cast<uint8_t>(set))) +
             ") in vec4 d3d9Texcoord" + std::to_string(set) + ";\n";
    }
    s += d3d9VaryingsGlsl(true, key.flat != 0);
    s += "uniform vec4 d3d9Viewport;\nuniform vec4 d3d9FogParams;\n";
    s += d3d9VertexEpilogueGlsl();
    s += "void main() {\n  vec4 p = d3d9Position;\n";
    if (key.pretransformed) {
        // Screen coordinates and 1/w: back to clip space through the viewport.
        s += "  float w = p.w != 0.0 ? 1.0 / p.w : 1.0;\n"
             "  vec2 ndc = vec2((p.x - d3d9Viewport.x) / d3d9Viewport.z * 2.0 - 1.0,\n"
             "                  1.0 - (p.y - d3d9Viewport.y) / d3d9Viewport.w * 2.0);\n"
             "  d3d9Emit(vec4(ndc * w, p.z * w, w));\n";
    } else {
        // No world, view or projection transforms: positions are clip space.
        s += "  d3d9Emit(p);\n";
    }
    s += "  d3d9_D0 = clamp(d3d9Diffuse, 0.0, 1.0);\n  d3d9_D1 = clamp(d3d9Specular, 0.0, 1.0);\n";
    for (uint32_t i = 0; i < kD3D9TextureUnits; ++i) {
        s += "  d3d9_T" + std::to_string(i) + " = d3d9Texcoord" +
             std::to_string(key.stageTexcoord[i] & 7u) + ";\n";
    }
    const std::string distance = key.rangeFog ? "length(p.xyz)" : "p.z";
    switch (key.fog) {
        case kD3D9FogSpecular: s += "  d3d9_Fog = d3d9Specular.a;\n"; break;
        case kD3D9FogLinear:
            s += "  float range = d3d9FogParams.y - d3d9FogParams.x;\n";
            s +=
                "  d3d9_Fog = range != 0.0 ? (d3d9FogParams.y - " + distance + ") / range : 1.0;\n";
            break;
        case kD3D9FogExp: s += "  d3d9_Fog = exp(-d3d9FogParams.z * " + distance + ");\n"; break;
        case kD3D9FogExp2:
            s += "  float fd = d3d9FogParams.z * " + distance + ";\n  d3d9_Fog = exp(-fd * fd);\n";
            break;
        default: s += "  d3d9_Fog = 1.0;\n"; break;
    }
    s += "}\n";
    return s;
}

// Generated texts live for the process; a std::map never moves its values.
template <typename Key>
const std::string& cached(const Key& key, std::string (*generate)(const Key&)) {
    static std::mutex mutex;
    static std::map<std::string, std::string> texts;
    const std::string bytes = key.bytes();
    std::lock_guard<std::mutex> lock(mutex);
    auto it = texts.find(bytes);
    if (it == texts.end()) it = texts.emplace(bytes, generate(key)).first;
    return it->second;
}

}  // namespace

const std::string& d3d9PixelShaderSource(const D3D9PixelKey& key) {
    return cached(key, &generatePixel);
}

const std::string& d3d9FfpVertexSource(const D3D9FfpVertexKey& key) {
    return cached(key, &generateFfpVertex);
}

std::string d3d9VaryingsGlsl(bool output, bool flat) {
    const std::string dir = output ? "out " : "in ";
    const std::string colour = (flat ? "flat " : "") + dir + "vec4 ";
    std::string s = colour + "d3d9_D0;\n" + colour + "d3d9_D1;\n";
    for (uint32_t i = 0; i < kD3D9TextureUnits; ++i)
        s += dir + "vec4 d3d9_T" + std::to_string(i) + ";\n";
    s += dir + "float d3d9_Fog;\n";
    return s;
}

const char* d3d9VertexEpilogueGlsl() {
    return "uniform vec4 d3d9Fixup;\n"
           "void d3d9Emit(vec4 p) {\n"
           "  gl_Position = vec4(p.x + d3d9Fixup.x * p.w, d3d9Fixup.y * p.w - p.y,\n"
           "                     p.z * d3d9Fixup.z - p.w * d3d9Fixup.w, p.w);\n"
           "}\n";
}

int32_t d3d9FfpLocation(uint8_t usage, uint8_t usageIndex) {
    switch (usage) {
        case D3DDECLUSAGE_POSITION:
        case D3DDECLUSAGE_POSITIONT: return usageIndex == 0 ? 0 : -1;
        case D3DDECLUSAGE_COLOR: return usageIndex < 2 ? 5 + usageIndex : -1;
        case D3DDECLUSAGE_TEXCOORD: return usageIndex < 8 ? 7 + usageIndex : -1;
        default: return -1;
    }
}
