// Narrow texts: the compares, the 16-bit unit converters and DString edits,
// checked against properties and a std::string model.
//
// Input: a flag byte (bit 0: code page 932 mode), a split byte, then the bytes
// of two texts.

#include "base/DString.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using vosk::DString;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

bool IsLetter(unsigned char c) {
    unsigned char l = c | 0x20;
    return l >= 'a' && l <= 'z';
}

// Flips the case of the ASCII letters that stand as characters of their own
// (flipSingles) or of one letter that is the trail byte of a pair.
std::string Flip(const std::string& text, bool flipSingles, bool* flippedTrail) {
    std::string out = text;
    *flippedTrail = false;
    for (size_t i = 0; i < out.size();) {
        auto c = static_cast<unsigned char>(out[i]);
        if (vosk::DmbIsLead(c) && i + 1 < out.size()) {
            if (!flipSingles && !*flippedTrail &&
                IsLetter(static_cast<unsigned char>(out[i + 1]))) {
                out[i + 1] = char(out[i + 1] ^ 0x20);
                *flippedTrail = true;
            }
            i += 2;
            continue;
        }
        if (flipSingles && IsLetter(c)) out[i] = char(c ^ 0x20);
        ++i;
    }
    return out;
}

void CheckCompares(const char* a, const char* b) {
    int exact = DString::_Compare(a, b);
    int noCase = DString::_CompareNoCase(a, b);
    Check(exact == (std::strcmp(a, b) != 0));
    Check(exact == DString::_Compare(b, a));
    Check(noCase == DString::_CompareNoCase(b, a));
    Check(exact == 1 || noCase == 0);
    size_t la = std::strlen(a);
    for (size_t n : {size_t(0), la / 2, la, la + 1}) {
        Check(DString::_CompareN(a, n, b) == (std::strncmp(a, b, n) != 0));
        // A pair may reach past n, so only equality of whole texts carries over.
        if (n > la && DString::_CompareN(a, n, b) == 0)
            Check(DString::_CompareNoCaseN(n, a, b) == 0);
    }
}

void CheckCode16(const std::string& text) {
    std::vector<char16_t> units(text.size() + 1);
    std::vector<char> bytes(2 * text.size() + 1);
    for (size_t n : {text.size(), text.size() / 2}) {
        size_t count = vosk::DstrToCode16N(text.c_str(), units.data(), n);
        Check(count <= n && units[count] == 0);
        size_t written = vosk::DstrFromCode16(bytes.data(), units.data());
        // The units give back exactly the converted prefix.
        Check(std::string(bytes.data()) == text.substr(0, n));
        Check(written == std::strlen(bytes.data()) + 1);
    }
}

void CheckString(const std::string& a, const std::string& b, uint8_t flags) {
    std::string model = a.c_str();
    DString s(a.c_str());
    Check(s == model.c_str() && s.GetLength() == model.size());
    s.Append(b.c_str());
    model += b.c_str();
    Check(s == model.c_str());
    if (flags & 2) {
        size_t keep = model.size() / 3;
        s.Replace(uint32_t(model.size()), keep, model.c_str());
        model = model.substr(0, keep);
        Check(s == model.c_str() && s.GetLength() == model.size());
    }
    if (flags & 4) {
        s.Append(s.GetText());  // from its own buffer
        model += model;
        Check(s == model.c_str());
    }
    Check(s.GetCapacity() % 32 == 0);
    Check(s.GetCapacity() == 0 ? s.GetLength() == 0 : s.GetLength() < s.GetCapacity());
    DString copy(s);
    Check(copy == s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    uint8_t flags = data[0];
    vosk::DmbSetCodePage932(flags & 1);
    size_t rest = size - 2;
    size_t split = rest ? data[1] % (rest + 1) : 0;
    std::string a(reinterpret_cast<const char*>(data + 2), split);
    std::string b(reinterpret_cast<const char*>(data + 2 + split), rest - split);
    a = a.c_str();  // texts end at their first NUL
    b = b.c_str();

    CheckCompares(a.c_str(), b.c_str());
    CheckCompares(a.c_str(), a.c_str());

    bool trail = false;
    std::string singles = Flip(a, true, &trail);
    Check(DString::_CompareNoCase(a.c_str(), singles.c_str()) == 0);
    std::string oneTrail = Flip(a, false, &trail);
    if (trail) Check(DString::_CompareNoCase(a.c_str(), oneTrail.c_str()) == 1);

    CheckCode16(a);
    CheckString(a, b, flags);
    return 0;
}
