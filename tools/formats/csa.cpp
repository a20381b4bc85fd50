#include "tools/formats/csa.h"

#include <cstdlib>
#include <sstream>

namespace toolfmt {

namespace {

std::string Scrambled(std::string bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(uint8_t(bytes[i]) ^ uint8_t(i));
    return bytes;
}

// Keeps or drops one line by its condition; false for an unknown condition.
bool Condition(std::string& line, uint32_t bones, bool& keep) {
    keep = true;
    if (line.empty() || line[0] != '?') return true;
    const size_t end = line.find_first_of(" \t");
    const std::string cond = line.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    line = end == std::string::npos ? std::string() : line.substr(end + 1);
    if (cond == "rigid") {
        keep = bones == 0;
    } else if (cond == "skin") {
        keep = bones > 0;
    } else if (cond.size() == 2 && cond[0] == 'b' && cond[1] >= '0' && cond[1] <= '4') {
        keep = bones >= uint32_t(cond[1] - '0');
    } else if (cond.size() == 3 && cond[0] == 'b' && cond[1] == '=' && cond[2] >= '0' &&
               cond[2] <= '4') {
        keep = bones == uint32_t(cond[2] - '0');
    } else {
        return false;
    }
    return true;
}

bool Expand(const std::string& text, const std::string* skin, uint32_t bones, std::string& out,
            std::string& error, const std::string& palette) {
    std::istringstream in(text);
    std::string line;
    uint32_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        bool keep = true;
        if (!Condition(line, bones, keep)) {
            error = "line " + std::to_string(number) + ": unknown condition";
            return false;
        }
        if (!keep) continue;
        if (line.rfind("@skin", 0) == 0) {
            if (!skin) {
                error = "line " + std::to_string(number) + ": @skin inside the skinning block";
                return false;
            }
            char* end = nullptr;
            const std::string arg = line.substr(5);
            const long p = std::strtol(arg.c_str(), &end, 10);
            if (end == arg.c_str() || *end != 0 || p < 0 || p > 250) {
                error = "line " + std::to_string(number) + ": @skin needs a register number";
                return false;
            }
            if (!Expand(*skin, nullptr, bones, out, error, std::to_string(p))) return false;
            continue;
        }
        if (!palette.empty()) {
            const long p = std::strtol(palette.c_str(), nullptr, 10);
            for (int k = 0; k < 3; ++k) {
                const std::string key = "$" + std::to_string(k);
                for (size_t at; (at = line.find(key)) != std::string::npos;)
                    line.replace(at, 2, std::to_string(p + k));
            }
        }
        out += line;
        out += '\n';
    }
    return true;
}

}  // namespace

std::string CsaWrite(const std::vector<KpfMember>& members) {
    std::vector<KpfMember> stored;
    stored.reserve(members.size());
    for (const KpfMember& m : members) stored.push_back({m.name, Scrambled(m.data)});
    return KpfWrite(stored);
}

bool CsaRead(const std::string& file, std::vector<KpfMember>& members, std::string& error) {
    if (!KpfRead(file, members, error)) return false;
    for (KpfMember& m : members) m.data = Scrambled(m.data);
    return true;
}

bool CsaExpandTemplate(const std::string& text, const std::string& skin, uint32_t bones,
                       std::string& out, std::string& error) {
    out.clear();
    if (bones > 4) {
        error = "bone count above 4";
        return false;
    }
    return Expand(text, &skin, bones, out, error, std::string());
}

}  // namespace toolfmt
