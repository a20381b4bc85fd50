// Group files and the tokenizer under them: bounds of every copy, the limits
// on counts, and cursors that stay inside the text.
//
// Input: a byte of buffer sizes, then the text (exactly as long as given, so
// a walk past its NUL is caught).

#include "sound/LSePrp.h"
#include "sound/l3dText.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 16) return 0;
    const uint32_t small = 1 + (data[0] & 15);
    std::vector<char> text(data + 1, data + size);
    text.push_back(0);
    const char* const begin = text.data();
    const char* const last = begin + text.size() - 1;

    LSePrpGroup g;
    LSeParseGroup(begin, g, [](void*, uint32_t line, const char* t) { Check(line > 0 && t); });
    Check(g.soundCount <= kLsePrpMaxSounds);
    Check(g.defaultCount <= kLsePrpMaxVoices);
    for (uint32_t i = 0; i < g.soundCount; ++i) {
        const LSePrpSound& s = g.sounds[i];
        Check(std::memchr(s.name, 0, kLsePrpNameSize) != nullptr);
        Check(s.count <= kLsePrpMaxVoices);
        if (!(s.flags & LSE_FLAG_3D)) Check((s.flags & (LSE_FLAG_VOICE | LSE_FLAG_SLAVE)) == 0);
        char path[kLsePrpNameSize];
        LSeSoundPath("se/group", s.name, path);
        Check(std::memchr(path, 0, kLsePrpNameSize) != nullptr);
    }

    // Tokens into a small buffer with a guard byte, line by line.
    std::vector<char> buffer(small + 1);
    for (const char* p = begin; *p;) {
        buffer[small] = 0x5A;
        const char* start = l3dTextGetToken(p, buffer.data(), small);
        Check(buffer[small] == 0x5A && std::memchr(buffer.data(), 0, small));
        Check(start >= begin && start <= p && p <= last);
        bool end = false;
        while (!end) {
            const char* k;
            const char* v;
            uint32_t kn, vn;
            const char* before = p;
            l3dTextGetKeyValue(p, k, kn, v, vn, end);
            Check(p <= last && p >= before);
            if (k) Check(k + kn <= last);
            if (v) Check(v + vn <= last);
            Check(end || p > before);
            if (v) {
                l3dTextUnquote(buffer.data(), small, v);
                Check(buffer[small] == 0x5A && std::memchr(buffer.data(), 0, small));
            }
        }
        l3dTextSkipLine(p);
        Check(p <= last);
    }

    // Unquoting in place never writes past the text.
    l3dTextUnquote(text.data(), uint32_t(text.size()), text.data());
    return 0;
}
