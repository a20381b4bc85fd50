#include "tools/formats/vs_asm.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace toolfmt {

namespace {

constexpr uint32_t kVersion10 = 0xFFFE0100u;
constexpr uint32_t kVersion11 = 0xFFFE0101u;
constexpr uint32_t kEnd = 0x0000FFFFu;
constexpr uint32_t kComment = 0xFFFEu;
constexpr uint32_t kParam = 0x80000000u;
constexpr uint32_t kRelative = 0x2000u;
constexpr uint32_t kIndexMask = 0x7FFu;
constexpr uint32_t kNop = 0;
constexpr uint32_t kDcl = 31;
constexpr uint32_t kDef = 81;

// Register files (type bits 28-30 and 11-12 of a parameter token).
enum Reg : uint32_t {
    kTemp = 0,
    kInput = 1,
    kConst = 2,
    kAddr = 3,
    kRastOut = 4,
    kAttrOut = 5,
    kTexOut = 6,
};

// The arithmetic instructions: mnemonic, opcode, source operands.
struct Op {
    const char* name;
    uint32_t opcode;
    uint32_t sources;
};
const Op kOps[] = {
    {"mov", 1, 1},   {"add", 2, 2},   {"sub", 3, 2},   {"mad", 4, 3},   {"mul", 5, 2},
    {"rcp", 6, 1},   {"rsq", 7, 1},   {"dp3", 8, 2},   {"dp4", 9, 2},   {"min", 10, 2},
    {"max", 11, 2},  {"slt", 12, 2},  {"sge", 13, 2},  {"exp", 14, 1},  {"log", 15, 1},
    {"lit", 16, 1},  {"dst", 17, 2},  {"frc", 19, 1},  {"m4x4", 20, 2}, {"m4x3", 21, 2},
    {"m3x4", 22, 2}, {"m3x3", 23, 2}, {"m3x2", 24, 2}, {"expp", 78, 1}, {"logp", 79, 1},
};

const Op* findOp(uint32_t opcode) {
    for (const Op& o : kOps) {
        if (o.opcode == opcode) return &o;
    }
    return nullptr;
}

// Declaration usages (D3DDECLUSAGE values).
const char* const kUsages[] = {
    "position", "blendweight", "blendindices", "normal", "psize", "texcoord", "tangent",
    "binormal", "tessfactor",  "positiont",    "color",  "fog",   "depth",    "sample",
};
constexpr uint32_t kUsageCount = sizeof kUsages / sizeof kUsages[0];

uint32_t regBits(uint32_t type, uint32_t index) {
    return kParam | ((type & 7u) << 28) | ((type & 0x18u) << 8) | (index & kIndexMask);
}

uint32_t regType(uint32_t token) {
    return ((token >> 28) & 7u) | ((token >> 8) & 0x18u);
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string lower(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// Up to four decimal digits.
bool parseUInt(const std::string& s, uint32_t& v) {
    if (s.empty() || s.size() > 4) return false;
    v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return false;
        v = v * 10 + static_cast<uint32_t>(ch - '0');
    }
    return true;
}

// A register index: decimal, inside the token's 11 bits.
bool parseIndex(const std::string& s, uint32_t& v) {
    return parseUInt(s, v) && v <= kIndexMask;
}

// Splits operands on commas outside brackets.
std::vector<std::string> splitOperands(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    int32_t depth = 0;
    for (char ch : s) {
        if (ch == '[') ++depth;
        if (ch == ']') --depth;
        if (ch == ',' && depth == 0) {
            out.push_back(trim(cur));
            cur.clear();
        } else {
            cur.push_back(ch);
        }
    }
    if (!trim(cur).empty() || !out.empty()) out.push_back(trim(cur));
    return out;
}

// A register name without modifiers: file, index, relative addressing.
bool parseRegister(const std::string& text, uint32_t& type, uint32_t& index, bool& relative,
                   std::string& error) {
    const std::string t = lower(text);
    relative = false;
    struct Fixed {
        const char* name;
        uint32_t type, index;
    };
    static const Fixed kFixed[] = {
        {"a0", kAddr, 0}, {"opos", kRastOut, 0}, {"ofog", kRastOut, 1}, {"opts", kRastOut, 2}};
    for (const Fixed& f : kFixed) {
        if (t == f.name) {
            type = f.type;
            index = f.index;
            return true;
        }
    }
    if (t.size() >= 2 && t[0] == 'c' && t[1] == '[') {
        // c[a0.x], c[a0.x + n], c[n + a0.x]
        if (t.back() != ']') {
            error = "unclosed '[' in " + text;
            return false;
        }
        std::string inner;
        for (char ch : t.substr(2, t.size() - 3)) {
            if (!std::isspace(static_cast<unsigned char>(ch))) inner.push_back(ch);
        }
        std::string num;
        if (inner == "a0.x") {
            num = "0";
        } else if (inner.rfind("a0.x+", 0) == 0) {
            num = inner.substr(5);
        } else if (inner.size() > 5 && inner.compare(inner.size() - 5, 5, "+a0.x") == 0) {
            num = inner.substr(0, inner.size() - 5);
        } else {
            error = "relative address must be a0.x plus a number: " + text;
            return false;
        }
        if (!parseIndex(num, index)) {
            error = "bad register offset in " + text;
            return false;
        }
        type = kConst;
        relative = true;
        return true;
    }
    std::string prefix, digits;
    if (t.rfind("od", 0) == 0 || t.rfind("ot", 0) == 0) {
        prefix = t.substr(0, 2);
        digits = t.substr(2);
    } else if (!t.empty()) {
        prefix = t.substr(0, 1);
        digits = t.substr(1);
    }
    if (!parseUInt(digits, index)) {
        error = "unknown register " + text;
        return false;
    }
    if (index > kIndexMask) {
        error = "register index out of range in " + text;
        return false;
    }
    if (prefix == "r")
        type = kTemp;
    else if (prefix == "v")
        type = kInput;
    else if (prefix == "c")
        type = kConst;
    else if (prefix == "od")
        type = kAttrOut;
    else if (prefix == "ot")
        type = kTexOut;
    else {
        error = "unknown register " + text;
        return false;
    }
    return true;
}

int32_t componentIndex(char ch) {
    switch (ch) {
        case 'x':
        case 'r': return 0;
        case 'y':
        case 'g': return 1;
        case 'z':
        case 'b': return 2;
        case 'w':
        case 'a': return 3;
        default: return -1;
    }
}

// Splits "name.suffix" where the suffix follows the last '.' outside brackets.
void splitSuffix(const std::string& s, std::string& base, std::string& suffix) {
    const size_t close = s.rfind(']');
    const size_t dot = s.rfind('.');
    if (dot != std::string::npos && (close == std::string::npos || dot > close)) {
        base = s.substr(0, dot);
        suffix = lower(s.substr(dot + 1));
    } else {
        base = s;
        suffix.clear();
    }
}

bool parseDst(const std::string& text, uint32_t& token, std::string& error) {
    std::string base, suffix;
    splitSuffix(text, base, suffix);
    uint32_t type, index;
    bool rel;
    if (!parseRegister(trim(base), type, index, rel, error)) return false;
    if (rel) {
        error = "relative addressing on a destination: " + text;
        return false;
    }
    uint32_t mask = 0xF;
    if (!suffix.empty()) {
        mask = 0;
        int32_t last = -1;
        for (char ch : suffix) {
            const int32_t c = componentIndex(ch);
            if (c <= last) {
                error = "bad write mask ." + suffix;
                return false;
            }
            last = c;
            mask |= 1u << c;
        }
    }
    token = regBits(type, index) | (mask << 16);
    return true;
}

bool parseSrc(const std::string& textIn, uint32_t& token, std::string& error) {
    std::string text = trim(textIn);
    bool negate = false;
    if (!text.empty() && text[0] == '-') {
        negate = true;
        text = trim(text.substr(1));
    }
    std::string base, suffix;
    splitSuffix(text, base, suffix);
    uint32_t type, index;
    bool rel;
    if (!parseRegister(trim(base), type, index, rel, error)) return false;
    uint32_t swizzle = 0xE4;
    if (!suffix.empty()) {
        if (suffix.size() > 4) {
            error = "bad swizzle ." + suffix;
            return false;
        }
        swizzle = 0;
        for (uint32_t i = 0; i < 4; ++i) {
            const char ch = i < suffix.size() ? suffix[i] : suffix.back();
            const int32_t c = componentIndex(ch);
            if (c < 0) {
                error = "bad swizzle ." + suffix;
                return false;
            }
            swizzle |= static_cast<uint32_t>(c) << (2 * i);
        }
    }
    token =
        regBits(type, index) | (swizzle << 16) | (negate ? 1u << 24 : 0u) | (rel ? kRelative : 0u);
    return true;
}

bool parseDefValue(const std::string& s, uint32_t& bits) {
    const std::string t = lower(trim(s));
    if (t.empty()) return false;
    if (t.rfind("0x", 0) == 0) {
        if (t.size() < 3 || t.size() > 10) return false;
        char* end = nullptr;
        const unsigned long v = std::strtoul(t.c_str() + 2, &end, 16);
        if (*end) return false;
        bits = static_cast<uint32_t>(v);
        return true;
    }
    char* end = nullptr;
    const float f = std::strtof(t.c_str(), &end);
    if (*end || !std::isfinite(f)) return false;
    std::memcpy(&bits, &f, 4);
    return true;
}

// The shortest float text that strtof reads back to the same bits; 0x bits
// for infinities and NaNs.
std::string defText(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    char buf[48];
    if (std::isfinite(f)) {
        for (int32_t digits = 1; digits <= 9; ++digits) {
            std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(f));
            uint32_t back;
            const float g = std::strtof(buf, nullptr);
            std::memcpy(&back, &g, 4);
            if (back == bits) {
                std::string s = buf;
                if (s.find_first_of(".en") == std::string::npos) s += ".0";
                return s;
            }
        }
    }
    std::snprintf(buf, sizeof buf, "0x%08x", bits);
    return buf;
}

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

// The register name of a parameter token; false when the text has none.
bool regText(uint32_t token, std::string& out) {
    const uint32_t type = regType(token);
    const uint32_t index = token & kIndexMask;
    const bool relative = (token & kRelative) != 0;
    if (relative && type != kConst) return false;
    const std::string n = std::to_string(index);
    switch (type) {
        case kTemp: out = "r" + n; return true;
        case kInput: out = "v" + n; return true;
        case kConst:
            if (!relative)
                out = "c" + n;
            else
                out = index ? "c[a0.x + " + n + "]" : std::string("c[a0.x]");
            return true;
        case kAddr: out = "a0"; return index == 0;
        case kRastOut:
            if (index > 2) return false;
            out = index == 0 ? "oPos" : index == 1 ? "oFog" : "oPts";
            return true;
        case kAttrOut: out = "oD" + n; return true;
        case kTexOut: out = "oT" + n; return true;
        default: return false;
    }
}

// A destination: no modifiers, shift, relative addressing or reserved bits,
// and a non-empty write mask.
bool dstText(uint32_t token, std::string& out) {
    if (!(token & kParam) || (token & 0x0FF0C000u) || (token & kRelative)) return false;
    const uint32_t mask = (token >> 16) & 0xFu;
    if (mask == 0 || !regText(token, out)) return false;
    if (mask != 0xF) {
        out += '.';
        for (uint32_t k = 0; k < 4; ++k) {
            if (mask & (1u << k)) out.push_back("xyzw"[k]);
        }
    }
    return true;
}

// A source: negation is the only modifier; no reserved bits.
bool srcText(uint32_t token, std::string& out) {
    const uint32_t modifier = (token >> 24) & 0xFu;
    if (!(token & kParam) || (token & 0x0000C000u) || modifier > 1) return false;
    std::string reg;
    if (!regText(token, reg)) return false;
    out = (modifier ? "-" : "") + reg;
    const uint32_t swizzle = (token >> 16) & 0xFFu;
    if (swizzle != 0xE4) {
        uint32_t comp[4];
        for (uint32_t k = 0; k < 4; ++k) comp[k] = (swizzle >> (2 * k)) & 3u;
        // The shortest suffix whose last letter, repeated, gives the swizzle.
        uint32_t len = 4;
        while (len > 1 && comp[len - 1] == comp[len - 2]) {
            bool same = true;
            for (uint32_t k = len - 1; k < 4; ++k) same = same && comp[k] == comp[len - 2];
            if (!same) break;
            --len;
        }
        out += '.';
        for (uint32_t k = 0; k < len; ++k) out.push_back("xyzw"[comp[k]]);
    }
    return true;
}

}  // namespace

bool VsAssemble(const std::string& text, std::vector<uint32_t>& tokens, std::string& error) {
    tokens.clear();
    bool haveVersion = false;
    uint32_t lineNo = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        ++lineNo;
        const size_t semi = line.find(';');
        if (semi != std::string::npos) line.resize(semi);
        const size_t slash = line.find("//");
        if (slash != std::string::npos) line.resize(slash);
        line = trim(line);
        if (line.empty()) {
            if (nl == text.size()) break;
            continue;
        }
        const std::string where = "line " + std::to_string(lineNo) + ": ";
        size_t sp = 0;
        while (sp < line.size() && !std::isspace(static_cast<unsigned char>(line[sp]))) ++sp;
        const std::string mnemonic = lower(line.substr(0, sp));
        const std::vector<std::string> ops = splitOperands(trim(line.substr(sp)));
        if (!haveVersion) {
            if ((mnemonic != "vs_1_1" && mnemonic != "vs.1.1" && mnemonic != "vs_1_0" &&
                 mnemonic != "vs.1.0") ||
                !ops.empty()) {
                error = where + "expected vs_1_1";
                return false;
            }
            tokens.push_back(mnemonic.back() == '1' ? kVersion11 : kVersion10);
            haveVersion = true;
            continue;
        }
        if (mnemonic.rfind("dcl_", 0) == 0) {
            std::string name = mnemonic.substr(4);
            uint32_t usageIndex = 0;
            size_t d = name.size();
            while (d > 0 && std::isdigit(static_cast<unsigned char>(name[d - 1]))) --d;
            if (d < name.size() && !parseUInt(name.substr(d), usageIndex)) usageIndex = 16;
            name.resize(d);
            uint32_t usage = kUsageCount;
            for (uint32_t u = 0; u < kUsageCount; ++u) {
                if (name == kUsages[u]) usage = u;
            }
            if (usage == kUsageCount || usageIndex > 15) {
                error = where + "unknown declaration " + mnemonic;
                return false;
            }
            if (ops.size() != 1) {
                error = where + "dcl takes one register";
                return false;
            }
            uint32_t reg;
            if (!parseDst(ops[0], reg, error)) {
                error = where + error;
                return false;
            }
            tokens.push_back(kDcl);
            tokens.push_back(kParam | usage | (usageIndex << 16));
            tokens.push_back(reg);
            continue;
        }
        if (mnemonic == "def") {
            if (ops.size() != 5) {
                error = where + "def takes a register and four values";
                return false;
            }
            uint32_t reg;
            if (!parseDst(ops[0], reg, error)) {
                error = where + error;
                return false;
            }
            tokens.push_back(kDef);
            tokens.push_back(reg);
            for (uint32_t i = 1; i < 5; ++i) {
                uint32_t bits;
                if (!parseDefValue(ops[i], bits)) {
                    error = where + "bad def value " + ops[i];
                    return false;
                }
                tokens.push_back(bits);
            }
            continue;
        }
        if (mnemonic == "nop") {
            if (!ops.empty()) {
                error = where + "nop takes no operands";
                return false;
            }
            tokens.push_back(kNop);
            continue;
        }
        const Op* op = nullptr;
        for (const Op& o : kOps) {
            if (mnemonic == o.name) op = &o;
        }
        if (!op) {
            error = where + "unknown instruction " + mnemonic;
            return false;
        }
        if (ops.size() != op->sources + 1) {
            error = where + mnemonic + " takes " + std::to_string(op->sources + 1) + " operands";
            return false;
        }
        tokens.push_back(op->opcode);
        uint32_t t;
        if (!parseDst(ops[0], t, error)) {
            error = where + error;
            return false;
        }
        tokens.push_back(t);
        for (uint32_t i = 1; i <= op->sources; ++i) {
            if (!parseSrc(ops[i], t, error)) {
                error = where + error;
                return false;
            }
            tokens.push_back(t);
        }
    }
    if (!haveVersion) {
        error = "no vs_1_1 line";
        return false;
    }
    tokens.push_back(kEnd);
    return true;
}

bool VsDisassemble(const uint32_t* tokens, size_t count, std::string& text, std::string& error) {
    text.clear();
    if (count == 0 || (tokens[0] != kVersion11 && tokens[0] != kVersion10)) {
        error = "dword 0: not a vs_1_1 or vs_1_0 version token";
        return false;
    }
    std::string out = tokens[0] == kVersion11 ? "vs_1_1\n" : "vs_1_0\n";
    size_t at = 1;
    auto fail = [&](size_t where, const std::string& why) {
        error = "dword " + std::to_string(where) + ": " + why;
        return false;
    };
    auto need = [&](size_t n) { return n <= count - at; };
    for (;;) {
        if (at >= count) return fail(at, "no END token");
        const uint32_t t = tokens[at];
        if (t == kEnd) break;
        const uint32_t opcode = t & 0xFFFFu;
        if (opcode == kComment) {
            if (t & kParam) return fail(at, "bad comment token " + hex(t));
            const size_t length = (t >> 16) & 0x7FFFu;
            if (!need(1 + length)) return fail(at, "comment runs past the stream");
            at += 1 + length;
            continue;
        }
        // vs_1_x opcode tokens carry nothing beside the opcode.
        if (t >> 16) return fail(at, "opcode token " + hex(t) + " has control bits");
        std::string line, operand;
        if (opcode == kNop) {
            line = "nop";
            at += 1;
        } else if (opcode == kDcl) {
            if (!need(3)) return fail(at, "dcl runs past the stream");
            const uint32_t usage = tokens[at + 1];
            if ((usage & 0x7FF0FFE0u) || !(usage & kParam) || (usage & 0x1Fu) >= kUsageCount)
                return fail(at + 1, "bad declaration token " + hex(usage));
            if (!dstText(tokens[at + 2], operand))
                return fail(at + 2, "bad declared register " + hex(tokens[at + 2]));
            const uint32_t index = (usage >> 16) & 0xFu;
            line = std::string("dcl_") + kUsages[usage & 0x1Fu] +
                   (index ? std::to_string(index) : "") + " " + operand;
            at += 3;
        } else if (opcode == kDef) {
            if (!need(6)) return fail(at, "def runs past the stream");
            if (!dstText(tokens[at + 1], operand))
                return fail(at + 1, "bad def register " + hex(tokens[at + 1]));
            line = "def " + operand;
            for (size_t i = 0; i < 4; ++i) line += ", " + defText(tokens[at + 2 + i]);
            at += 6;
        } else {
            const Op* op = findOp(opcode);
            if (!op) return fail(at, "unknown opcode " + std::to_string(opcode));
            if (!need(2 + op->sources))
                return fail(at, std::string(op->name) + " runs past the stream");
            if (!dstText(tokens[at + 1], operand))
                return fail(at + 1, "bad destination " + hex(tokens[at + 1]));
            line = std::string(op->name) + " " + operand;
            for (uint32_t i = 0; i < op->sources; ++i) {
                if (!srcText(tokens[at + 2 + i], operand))
                    return fail(at + 2 + i, "bad source " + hex(tokens[at + 2 + i]));
                line += ", " + operand;
            }
            at += 2 + op->sources;
        }
        out += line;
        out += '\n';
    }
    text = std::move(out);
    return true;
}

bool VsTokensFromBytes(const std::string& bytes, std::vector<uint32_t>& tokens) {
    tokens.clear();
    if (bytes.size() % 4 != 0) return false;
    tokens.resize(bytes.size() / 4);
    for (size_t i = 0; i < tokens.size(); ++i) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + 4 * i);
        tokens[i] = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                    static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    }
    return true;
}

std::string VsTokensToBytes(const std::vector<uint32_t>& tokens) {
    std::string out;
    out.reserve(tokens.size() * 4);
    for (uint32_t t : tokens) {
        for (uint32_t k = 0; k < 4; ++k) out.push_back(static_cast<char>((t >> (8 * k)) & 0xFFu));
    }
    return out;
}

}  // namespace toolfmt
