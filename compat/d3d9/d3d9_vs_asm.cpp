#include "compat/d3d9/d3d9_vs_asm.h"

#include "compat/d3d9/d3d9_vs_program.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct OpName {
    const char* name;
    uint16_t opcode;
};
const OpName kOps[] = {
    {"nop", kVsNop},   {"mov", kVsMov},   {"add", kVsAdd},   {"sub", kVsSub},   {"mad", kVsMad},
    {"mul", kVsMul},   {"rcp", kVsRcp},   {"rsq", kVsRsq},   {"dp3", kVsDp3},   {"dp4", kVsDp4},
    {"min", kVsMin},   {"max", kVsMax},   {"slt", kVsSlt},   {"sge", kVsSge},   {"exp", kVsExp},
    {"log", kVsLog},   {"lit", kVsLit},   {"dst", kVsDst},   {"frc", kVsFrc},   {"m4x4", kVsM4x4},
    {"m4x3", kVsM4x3}, {"m3x4", kVsM3x4}, {"m3x3", kVsM3x3}, {"m3x2", kVsM3x2}, {"expp", kVsExpp},
    {"logp", kVsLogp},
};

struct UsageName {
    const char* name;
    uint8_t usage;
};
const UsageName kUsages[] = {
    {"position", 0}, {"blendweight", 1}, {"blendindices", 2}, {"normal", 3},     {"psize", 4},
    {"texcoord", 5}, {"tangent", 6},     {"binormal", 7},     {"tessfactor", 8}, {"positiont", 9},
    {"color", 10},   {"fog", 11},        {"depth", 12},       {"sample", 13},
};

const char* opName(uint32_t opcode) {
    for (const OpName& o : kOps) {
        if (o.opcode == opcode) return o.name;
    }
    return nullptr;
}

uint32_t regBits(uint32_t type, uint32_t index) {
    return 0x80000000u | ((type & 7u) << 28) | ((type & 0x18u) << 8) | (index & 0x7FFu);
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

bool parseUInt(const std::string& s, uint32_t& v) {
    if (s.empty() || s.size() > 4) return false;
    v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return false;
        v = v * 10 + static_cast<uint32_t>(ch - '0');
    }
    return true;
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

// A register name without modifiers: type, index, relative.
bool parseRegister(const std::string& text, uint32_t& type, uint32_t& index, bool& relative,
                   std::string& error) {
    const std::string t = lower(text);
    relative = false;
    if (t == "a0") {
        type = 3;
        index = 0;
        return true;
    }
    if (t == "opos") {
        type = 4;
        index = 0;
        return true;
    }
    if (t == "ofog") {
        type = 4;
        index = 1;
        return true;
    }
    if (t == "opts") {
        type = 4;
        index = 2;
        return true;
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
        if (!parseUInt(num, index)) {
            error = "bad register offset in " + text;
            return false;
        }
        type = 2;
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
    if (prefix == "r")
        type = 0;
    else if (prefix == "v")
        type = 1;
    else if (prefix == "c")
        type = 2;
    else if (prefix == "od")
        type = 5;
    else if (prefix == "ot")
        type = 6;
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

// Splits "name.suffix" where the suffix is after the last '.' outside brackets.
void splitSuffix(const std::string& s, std::string& base, std::string& suffix) {
    size_t close = s.rfind(']');
    size_t dot = s.rfind('.');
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
        int32_t comps[4];
        for (size_t i = 0; i < 4; ++i) {
            const char ch = i < suffix.size() ? suffix[i] : suffix.back();
            comps[i] = componentIndex(ch);
            if (comps[i] < 0) {
                error = "bad swizzle ." + suffix;
                return false;
            }
        }
        swizzle = 0;
        for (uint32_t i = 0; i < 4; ++i) swizzle |= static_cast<uint32_t>(comps[i]) << (2 * i);
    }
    token =
        regBits(type, index) | (swizzle << 16) | (negate ? 1u << 24 : 0u) | (rel ? 0x2000u : 0u);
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

// Text of a float that strtof reads back to the same bits; 0x bits otherwise.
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

std::string regText(uint32_t type, uint32_t index, bool relative) {
    const std::string n = std::to_string(index);
    switch (type) {
        case 0: return "r" + n;
        case 1: return "v" + n;
        case 2:
            return relative ? (index ? "c[a0.x + " + n + "]" : std::string("c[a0.x]")) : "c" + n;
        case 3: return "a0";
        case 4: return index == 0 ? "oPos" : index == 1 ? "oFog" : "oPts";
        case 5: return "oD" + n;
        case 6: return "oT" + n;
        default: return "?";
    }
}

std::string dstText(const VsDst& d) {
    std::string s = regText(static_cast<uint32_t>(d.type), d.index, false);
    if (d.mask != 0xF) {
        s += '.';
        for (uint32_t k = 0; k < 4; ++k) {
            if (d.mask & (1u << k)) s.push_back("xyzw"[k]);
        }
    }
    return s;
}

std::string srcText(const VsSrc& r) {
    std::string s =
        (r.negate ? "-" : "") + regText(static_cast<uint32_t>(r.type), r.index, r.relative);
    if (r.swizzle != 0xE4) {
        s += '.';
        uint32_t len = 4;
        // Shortest suffix that repeats its last letter to the same swizzle.
        while (len > 1 && r.component(len - 1) == r.component(len - 2) && [&] {
            for (uint32_t k = len - 1; k < 4; ++k)
                if (r.component(k) != r.component(len - 2)) return false;
            return true;
        }())
            --len;
        for (uint32_t k = 0; k < len; ++k) s.push_back("xyzw"[r.component(k)]);
    }
    return s;
}

}  // namespace

bool d3d9VsAssemble(const std::string& text, std::vector<uint32_t>& tokens, std::string& error) {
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
            tokens.push_back(mnemonic.back() == '1' ? kVsVersion11 : kVsVersion10);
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
            int32_t usage = -1;
            for (const UsageName& u : kUsages) {
                if (name == u.name) usage = u.usage;
            }
            if (usage < 0 || usageIndex > 15) {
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
            tokens.push_back(kVsDcl);
            tokens.push_back(0x80000000u | static_cast<uint32_t>(usage) | (usageIndex << 16));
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
            tokens.push_back(kVsDef);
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
        int32_t opcode = -1;
        for (const OpName& o : kOps) {
            if (mnemonic == o.name) opcode = o.opcode;
        }
        if (opcode < 0) {
            error = where + "unknown instruction " + mnemonic;
            return false;
        }
        if (opcode == kVsNop) {
            if (!ops.empty()) {
                error = where + "nop takes no operands";
                return false;
            }
            tokens.push_back(kVsNop);
            continue;
        }
        const int32_t n = d3d9VsSourceCount(static_cast<uint32_t>(opcode));
        if (ops.size() != static_cast<size_t>(n) + 1) {
            error = where + mnemonic + " takes " + std::to_string(n + 1) + " operands";
            return false;
        }
        tokens.push_back(static_cast<uint32_t>(opcode));
        uint32_t t;
        if (!parseDst(ops[0], t, error)) {
            error = where + error;
            return false;
        }
        tokens.push_back(t);
        for (int32_t i = 1; i <= n; ++i) {
            if (!parseSrc(ops[static_cast<size_t>(i)], t, error)) {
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
    tokens.push_back(kVsEndToken);
    return true;
}

bool d3d9VsDisassemble(const uint32_t* tokens, uint32_t dwordCount, std::string& text,
                       std::string& error) {
    VsProgram program;
    if (!d3d9VsParse(tokens, dwordCount, program, error)) return false;
    text = tokens[0] == kVsVersion11 ? "vs_1_1\n" : "vs_1_0\n";
    // Walk the stream again for source order; the parser has validated it.
    uint32_t at = 1;
    size_t next = 0;
    while (at < dwordCount && tokens[at] != kVsEndToken) {
        const uint32_t t = tokens[at];
        const uint32_t opcode = t & 0xFFFFu;
        if (opcode == kVsCommentOpcode) {
            at += 1 + ((t >> 16) & 0x7FFFu);
            continue;
        }
        if (opcode == kVsNop) {
            text += "nop\n";
            at += 1;
            continue;
        }
        if (opcode == kVsDcl) {
            const uint32_t usage = tokens[at + 1];
            const uint32_t reg = tokens[at + 2] & 0x7FFu;
            const uint32_t index = (usage >> 16) & 0xFu;
            const char* name = "?";
            for (const UsageName& u : kUsages) {
                if (u.usage == (usage & 0x1Fu)) name = u.name;
            }
            text += std::string("dcl_") + name + (index ? std::to_string(index) : "") + " v" +
                    std::to_string(reg) + "\n";
            at += 3;
            continue;
        }
        if (opcode == kVsDef) {
            text += "def c" + std::to_string(tokens[at + 1] & 0x7FFu);
            for (uint32_t i = 0; i < 4; ++i) text += ", " + defText(tokens[at + 2 + i]);
            text += "\n";
            at += 6;
            continue;
        }
        const VsInstr& ins = program.code[next++];
        text += std::string(opName(opcode)) + " " + dstText(ins.dst);
        for (uint32_t i = 0; i < ins.srcCount; ++i) text += ", " + srcText(ins.src[i]);
        text += "\n";
        at += 2 + ins.srcCount;
    }
    return true;
}
