#include "base/DCodePage.h"

#include "base/Dmb.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstring>

namespace vosk {

namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr uint32_t kTrailCount = 0xFC - 0x40 + 1;
constexpr uint32_t kLeadCount = (0x9F - 0x81 + 1) + (0xFC - 0xE0 + 1);

iconv_t const kNoConverter = reinterpret_cast<iconv_t>(-1);

// Pairs decoded once from glibc's table: lead row by trail byte, 0 where the
// pair is unassigned.
char16_t g_pairs[kLeadCount][kTrailCount];

bool IsTrail(uint8_t b) {
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

uint32_t LeadRow(uint8_t lead) {
    return lead <= 0x9F ? lead - 0x81u : lead - 0xE0u + (0x9F - 0x81 + 1);
}

void FillPairs() {
    std::memset(g_pairs, 0, sizeof(g_pairs));
    iconv_t cd = iconv_open("UTF-16LE", "CP932");
    if (cd == kNoConverter) return;
    for (uint32_t lead = 0x81; lead <= 0xFC; ++lead) {
        if (!DmbIsLead932(uint8_t(lead))) continue;
        for (uint32_t trail = 0x40; trail <= 0xFC; ++trail) {
            if (!IsTrail(uint8_t(trail))) continue;
            char in[2] = {char(lead), char(trail)};
            unsigned char out[4] = {0, 0, 0, 0};
            char* ip = in;
            char* op = reinterpret_cast<char*>(out);
            size_t il = 2, ol = sizeof(out);
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &ip, &il, &op, &ol) != size_t(-1) && il == 0 && ol == 2)
                g_pairs[LeadRow(uint8_t(lead))][trail - 0x40] = char16_t(out[0] | (out[1] << 8));
        }
    }
    iconv_close(cd);
}

char16_t SingleByte932(uint8_t b) {
    if (b <= 0x80) return b;  // ASCII; 0x80 stands for U+0080
    if (b == 0xA0) return 0xF8F0;
    if (b >= 0xA1 && b <= 0xDF) return char16_t(0xFF61 + (b - 0xA1));
    return char16_t(0xF8F1 + (b - 0xFD));  // 0xFD..0xFF
}

void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, uint32_t c) {
    if (c < 0x10000) {
        out += char16_t(c);
    } else {
        c -= 0x10000;
        out += char16_t(0xD800 + (c >> 10));
        out += char16_t(0xDC00 + (c & 0x3FF));
    }
}

// Decodes one UTF-8 character; returns the bytes used (at least 1) and sets
// *c to the code point, or to U+FFFD for a bad sequence (one byte consumed).
size_t DecodeUtf8(const uint8_t* s, size_t n, uint32_t* c) {
    const uint8_t b = s[0];
    size_t len;
    uint32_t v, min;
    if (b < 0x80) {
        *c = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        len = 2, v = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3, v = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4, v = b & 0x07, min = 0x10000;
    } else {
        *c = kReplacement;
        return 1;
    }
    if (n < len) {
        *c = kReplacement;
        return 1;
    }
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            *c = kReplacement;
            return 1;
        }
        v = (v << 6) | (s[i] & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
        *c = kReplacement;
        return 1;
    }
    *c = v;
    return len;
}

// One encoder per thread: an iconv descriptor keeps state and must not be
// shared.
struct Encoder {
    iconv_t cd = kNoConverter;
    bool tried = false;
    ~Encoder() {
        if (cd != kNoConverter) iconv_close(cd);
    }
    iconv_t Get() {
        if (!tried) {
            tried = true;
            cd = iconv_open("CP932", "UTF-16LE");
        }
        return cd;
    }
};

thread_local Encoder t_encoder;

// The single byte of a unit that code page 932 maps without the table.
bool SingleByteOf(char16_t u, char* b) {
    if (u <= 0x80)
        *b = char(u);
    else if (u == 0xF8F0)
        *b = char(0xA0);
    else if (u >= 0xF8F1 && u <= 0xF8F3)
        *b = char(0xFD + (u - 0xF8F1));
    else if (u >= 0xFF61 && u <= 0xFF9F)
        *b = char(0xA1 + (u - 0xFF61));
    else
        return false;
    return true;
}

bool IsSurrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDFFF;
}

// Appends the table's codes of BMP units that have no single byte and are no
// surrogates; '?' for each unit the code page lacks.
void EncodeRun(const char16_t* units, size_t count, std::string& out) {
    static_assert(std::endian::native == std::endian::little,
                  "units are handed to iconv as UTF-16LE");
    iconv_t cd = t_encoder.Get();
    if (cd == kNoConverter) {
        out.append(count, '?');
        return;
    }
    while (count > 0) {
        char buf[256];
        const size_t take = count < 120 ? count : 120;  // at most two bytes a unit
        char* ip = const_cast<char*>(reinterpret_cast<const char*>(units));
        size_t il = 2 * take;
        char* op = buf;
        size_t ol = sizeof(buf);
        const size_t r = iconv(cd, &ip, &il, &op, &ol);
        out.append(buf, size_t(op - buf));
        const size_t done = take - il / 2;
        units += done;
        count -= done;
        if (r == size_t(-1) && count > 0 && (errno != E2BIG || done == 0)) {
            out += '?';
            ++units;
            --count;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
}

// Calls f(code point) for each character of a narrow text of the current
// mode, with U+FFFD for an undecodable one (a NUL byte is a character).
template <class F>
void ForEachNarrow(const char* text, size_t length, F f) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
    if (DmbIsCodePage932()) {
        for (size_t i = 0; i < length;) {
            char16_t u;
            const uint32_t used = DcpDecode932(s + i, length - i, &u);
            f(u != 0 || (used == 1 && s[i] == 0) ? uint32_t(u) : uint32_t(kReplacement));
            i += used;
        }
    } else {
        for (size_t i = 0; i < length;) {
            uint32_t c;
            i += DecodeUtf8(s + i, length - i, &c);
            f(c);
        }
    }
}

}  // namespace

uint32_t DcpDecode932(const uint8_t* bytes, size_t available, char16_t* unit) {
    *unit = 0;
    if (available == 0) return 0;
    const uint8_t b = bytes[0];
    if (!DmbIsLead932(b)) {
        *unit = SingleByte932(b);
        return 1;
    }
    if (available < 2 || bytes[1] == 0) return 1;
    const uint8_t t = bytes[1];
    if (!IsTrail(t)) return 1;  // the lead byte stands alone; the next byte is read afresh
    static const bool filled = (FillPairs(), true);  // once, and thread-safe
    (void)filled;
    *unit = g_pairs[LeadRow(b)][t - 0x40];
    return 2;
}

void DcpCp932ToUtf16(const char* text, size_t length, std::u16string& out, char16_t unassigned) {
    if (!text) return;
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
    out.reserve(out.size() + length);
    for (size_t i = 0; i < length;) {
        char16_t u;
        const uint32_t used = DcpDecode932(s + i, length - i, &u);
        out += u != 0 || s[i] == 0 ? u : unassigned;
        i += used;
    }
}

void DcpUtf16ToCp932(const char16_t* text, size_t length, std::string& out) {
    if (!text) return;
    out.reserve(out.size() + length);
    for (size_t i = 0; i < length;) {
        const char16_t u = text[i];
        char b;
        if (SingleByteOf(u, &b)) {
            out += b;
            ++i;
        } else if (IsSurrogate(u)) {
            // Nothing outside the BMP has a code: a pair is one character.
            const bool pair =
                u <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
            out += '?';
            i += pair ? 2 : 1;
        } else {
            size_t j = i + 1;
            while (j < length && !SingleByteOf(text[j], &b) && !IsSurrogate(text[j])) ++j;
            EncodeRun(text + i, j - i, out);
            i = j;
        }
    }
}

std::u16string DcpNarrowToUtf16(const char* text, size_t length) {
    std::u16string out;
    if (!text) return out;
    out.reserve(length);
    ForEachNarrow(text, length, [&](uint32_t c) { AppendUtf16(out, c); });
    return out;
}

std::u16string DcpNarrowToUtf16(const char* text) {
    return DcpNarrowToUtf16(text, text ? std::strlen(text) : 0);
}

std::string DcpNarrowToUtf8(const char* text, size_t length) {
    std::string out;
    if (!text) return out;
    out.reserve(length);
    ForEachNarrow(text, length, [&](uint32_t c) { AppendUtf8(out, c); });
    return out;
}

bool DcpLiteralToNarrow(const char* text, std::string& out) {
    out.clear();
    if (!text || !DmbIsCodePage932()) return false;
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
    const size_t n = std::strlen(text);
    bool wide = false;
    for (size_t i = 0; i < n;) {
        uint32_t c;
        const size_t used = DecodeUtf8(s + i, n - i, &c);
        if (c == kReplacement && used == 1) return false;  // not UTF-8: already narrow
        wide = wide || c >= 0x80;
        i += used;
    }
    if (!wide) return false;
    std::u16string units;
    units.reserve(n);
    for (size_t i = 0; i < n;) {
        uint32_t c;
        i += DecodeUtf8(s + i, n - i, &c);
        AppendUtf16(units, c);
    }
    DcpUtf16ToCp932(units.data(), units.size(), out);
    return true;
}

std::string DcpUtf16ToNarrow(const char16_t* text, size_t length) {
    std::string out;
    if (!text) return out;
    if (DmbIsCodePage932()) {
        DcpUtf16ToCp932(text, length, out);
        return out;
    }
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
            ++i;
        } else if (IsSurrogate(char16_t(c))) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

bool DcpToSystemPath(const char* path, std::string& out) {
    out.clear();
    if (!path) return true;
    const size_t n = std::strlen(path);
    if (!DmbIsCodePage932()) {
        out.assign(path, n);
    } else {
        bool ok = true;
        out.reserve(n);
        ForEachNarrow(path, n, [&](uint32_t c) {
            if (c == kReplacement)  // no code page 932 character decodes to it
                ok = false;
            else
                AppendUtf8(out, c);
        });
        if (!ok) {
            out.clear();
            return false;
        }
    }
    // UTF-8 never holds 0x5C inside a character, so every one left is a '\'.
    for (char& c : out)
        if (c == '\\') c = '/';
    return true;
}

}  // namespace vosk
