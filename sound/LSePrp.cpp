#include "sound/LSePrp.h"

#include "base/DFormat.h"
#include "base/DPath.h"
#include "base/DString.h"
#include "sound/l3dText.h"

#include <cstring>

namespace {

bool IsLineEnd(char c) {
    return c == 0 || c == '\r' || c == '\n';
}

bool EqualNoCase(const char* a, const char* b) {
    return std::strlen(a) == std::strlen(b) && vosk::DString::_CompareNoCase(a, b) == 0;
}

// Copies n bytes of the text into a buffer of `size` bytes, cut to size - 1.
// A two-byte character is never split.
bool CopyCut(char* out, uint32_t size, const char* text, uint32_t n) {
    uint32_t used = 0;
    while (used < n) {
        const uint32_t w = (vosk::DmbIsLead932(uint8_t(text[used])) && used + 1 < n) ? 2 : 1;
        if (used + w >= size) break;
        used += w;
    }
    std::memcpy(out, text, used);
    out[used] = 0;
    return used < n;
}

struct Parser {
    LSePrpReport report;
    void* context;
    const char* text;

    // Line numbers are counted on from the last position asked for, so a
    // pass that asks in order walks the text once.
    const char* countedTo = nullptr;
    uint32_t countedLine = 1;

    uint32_t LineOf(const char* p) {
        if (!countedTo || p < countedTo) {
            countedTo = text;
            countedLine = 1;
        }
        for (; countedTo < p; ++countedTo) {
            if (*countedTo == '\n' || (*countedTo == '\r' && countedTo[1] != '\n')) ++countedLine;
        }
        return countedLine;
    }

    template <class... A>
    void Say(const char* at, const char* format, const A&... args) {
        if (!report) return;
        char s[256];
        vosk::DstrFormat(s, sizeof s, format, args...);
        report(context, LineOf(at), s);
    }

    // One item of the line: the key and the raw value as 0-terminated copies
    // (at most 1023 bytes each; a missing part is empty). False at the line end
    // with nothing read.
    bool ReadKeyValue(const char*& cursor, bool& end, char* key, char* value) {
        const char* k = nullptr;
        const char* v = nullptr;
        uint32_t kn = 0, vn = 0;
        const char* at = cursor;
        l3dTextGetKeyValue(cursor, k, kn, v, vn, end);
        key[0] = value[0] = 0;
        if (k && CopyCut(key, kLsePrpTokenSize, k, kn)) Say(at, "key cut at 1023 bytes");
        if (v && CopyCut(value, kLsePrpTokenSize, v, vn)) Say(at, "value cut at 1023 bytes");
        return kn || vn || !end;
    }

    uint32_t Count(const char* at, const char* value, uint32_t current) {
        char plain[kLsePrpTokenSize];
        l3dTextUnquote(plain, sizeof plain, value);
        const int32_t n = LSeParseInt(plain);
        if (n < 0) return current;
        if (uint32_t(n) > kLsePrpMaxVoices) {
            Say(at, "count %d cut to %u", n, kLsePrpMaxVoices);
            return kLsePrpMaxVoices;
        }
        return uint32_t(n);
    }

    uint32_t Flags(const char* value) {
        char plain[kLsePrpTokenSize];
        l3dTextUnquote(plain, sizeof plain, value);
        return LSeParseFlags(plain);
    }

    int32_t Priority(const char* value) {
        char plain[kLsePrpTokenSize];
        l3dTextUnquote(plain, sizeof plain, value);
        return LSeParseInt(plain);
    }
};

// The number of a canonical "@se%u" token (no sign, no leading zeros), or -1.
int64_t CanonicalSoundNumber(const char* token) {
    if (vosk::DString::_CompareNoCaseN(3, token, "@se") != 0) return -1;
    const char* d = token + 3;
    if (!*d || (d[0] == '0' && d[1])) return -1;
    int64_t n = 0;
    for (; *d; ++d) {
        if (*d < '0' || *d > '9') return -1;
        n = n * 10 + (*d - '0');
        if (n > 0xFFFFFFFFll) return -1;
    }
    return n;
}

}  // namespace

int32_t LSeParseInt(const char* text) {
    const char* p = text ? text : "";
    l3dTextSkipBlank(p);
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t n = 0;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + (*p++ - '0');
        if (n > 0x80000000ll) n = 0x80000000ll;  // saturate; keeps going past the digits
    }
    if (negative) n = -n;
    if (n > 0x7FFFFFFFll) n = 0x7FFFFFFFll;
    return int32_t(n);
}

uint32_t LSeParseFlags(const char* text) {
    uint32_t flags = 0;
    const char* p = text ? text : "";
    char word[kLsePrpWordSize];
    for (;;) {
        l3dTextSkipBlank(p);
        if (IsLineEnd(*p)) break;
        l3dTextGetToken(p, word, sizeof word);
        if (EqualNoCase(word, "3d"))
            flags |= LSE_FLAG_3D;
        else if (EqualNoCase(word, "voice"))
            flags |= LSE_FLAG_VOICE;
        else if (EqualNoCase(word, "slave"))
            flags |= LSE_FLAG_SLAVE;
        else if (EqualNoCase(word, "stop"))
            flags |= LSE_FLAG_STOP;
    }
    if (!(flags & LSE_FLAG_3D)) flags &= ~(LSE_FLAG_VOICE | LSE_FLAG_SLAVE);
    return flags;
}

void LSeParseGroup(const char* text, LSePrpGroup& group, LSePrpReport report, void* context) {
    Parser ps{report, context, text ? text : "", nullptr, 1};
    const char* const begin = ps.text;
    group = LSePrpGroup();

    char token[kLsePrpTokenSize];
    char key[kLsePrpTokenSize];
    char value[kLsePrpTokenSize];

    // First pass: the number of sounds and the defaults.
    uint32_t soundCount = 0;
    for (const char* p = begin;;) {
        while (*p == '\r' || *p == '\n') ++p;
        l3dTextSkipBlank(p);
        if (*p == 0) break;
        if (*p == '\r' || *p == '\n') continue;
        const char* at = p;
        bool cut = false;
        l3dTextGetToken(p, token, sizeof token, &cut);
        if (cut) ps.Say(at, "token cut at 1023 bytes");
        if (vosk::DString::_CompareNoCaseN(3, token, "@se") == 0) {
            const int32_t n = LSeParseInt(token + 3);
            if (n >= 0) {
                if (uint32_t(n) >= kLsePrpMaxSounds)
                    ps.Say(at, "sound number %d passed over (the limit is %u)", n,
                           kLsePrpMaxSounds - 1);
                else if (uint32_t(n) + 1 > soundCount)
                    soundCount = uint32_t(n) + 1;
            }
        } else if (EqualNoCase(token, "@prop")) {
            bool end = false;
            while (!end) {
                const char* item = p;
                if (!ps.ReadKeyValue(p, end, key, value)) break;
                if (EqualNoCase(key, "count"))
                    group.defaultCount = ps.Count(item, value, group.defaultCount);
                else if (EqualNoCase(key, "flags"))
                    group.defaultFlags = ps.Flags(value);
                else if (EqualNoCase(key, "priority"))
                    group.defaultPriority = ps.Priority(value);
            }
        }
    }

    group.soundCount = soundCount;
    if (soundCount == 0) return;
    group.sounds.NewArray(soundCount);
    for (uint32_t i = 0; i < soundCount; ++i) {
        LSePrpSound& s = group.sounds[i];
        s.count = group.defaultCount;
        s.flags = group.defaultFlags;
        s.priority = group.defaultPriority;
    }

    // Second pass: each sound's items from the first line whose first token
    // is exactly "@se" and its number. One walk over the lines finds them all.
    for (const char* p = begin; *p;) {
        while (*p == '\r' || *p == '\n') ++p;
        if (*p == 0) break;
        const char* line = p;
        l3dTextGetToken(p, token, sizeof token);
        const int64_t n = CanonicalSoundNumber(token);
        if (n >= 0 && n < int64_t(soundCount) && group.sounds[uint32_t(n)].line == 0) {
            LSePrpSound& s = group.sounds[uint32_t(n)];
            s.line = ps.LineOf(line);
            bool end = false;
            while (!end) {
                const char* item = p;
                if (!ps.ReadKeyValue(p, end, key, value)) break;
                if (EqualNoCase(key, "count")) {
                    s.count = ps.Count(item, value, s.count);
                } else if (EqualNoCase(key, "flags")) {
                    s.flags = ps.Flags(value);
                } else if (EqualNoCase(key, "priority")) {
                    s.priority = ps.Priority(value);
                } else if (EqualNoCase(key, "name")) {
                    char plain[kLsePrpTokenSize];
                    l3dTextUnquote(plain, sizeof plain, value);
                    if (CopyCut(s.name, kLsePrpNameSize, plain, uint32_t(std::strlen(plain))))
                        ps.Say(item, "name cut at 263 bytes");
                }
            }
        }
        l3dTextSkipLine(p);
    }
}

char* LSeSoundPath(const char* group, const char* name, char* out) {
    char path[vosk::kDpathSize];
    vosk::DpathMake("", name ? name : "", "wav", path);
    if (path[0] == '/' || path[0] == '\\') {
        std::memcpy(out, path, vosk::kDpathSize);
        return out;
    }
    char directory[vosk::kDpathSize];
    vosk::DpathSplit(group ? group : "", directory, nullptr, nullptr);
    vosk::DString resolved;
    if (directory[0] == '/' || directory[0] == '\\') {
        resolved = vosk::DpathResolve(path, vosk::DpathBase(directory));
        CopyCut(out, kLsePrpNameSize, resolved.GetText(), resolved.GetLength());
    } else {
        char rooted[vosk::kDpathSize + 1];
        rooted[0] = '/';
        std::memcpy(rooted + 1, directory, vosk::kDpathSize);
        rooted[vosk::kDpathSize] = 0;
        resolved = vosk::DpathResolve(path, vosk::DpathBase(rooted));
        const char* r = resolved.GetText();
        uint32_t n = resolved.GetLength();
        if (*r == '/') ++r, --n;
        CopyCut(out, kLsePrpNameSize, r, n);
    }
    return out;
}
