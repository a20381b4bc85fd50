#include "base/DCodePage.h"

#include "base/Dmb.h"
#include "compat/utf/utf.h"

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
    uint8_t bytes[4];
    out.append(reinterpret_cast<const char*>(bytes), utf8EncodeStep(c, bytes));
}

void AppendUtf16(std::u16string& out, uint32_t c) {
    char16_t units[2];
    out.append(units, utf16EncodeStep(c, units));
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
            const UtfStep step = utf8DecodeStep(s + i, length - i);
            f(uint32_t(step.codePoint));
            i += step.length;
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
        } else if (utfIsSurrogate(u)) {
            // Nothing outside the BMP has a code: a pair is one character.
            out += '?';
            i += utf16DecodeStep(text + i, length - i).length;
        } else {
            size_t j = i + 1;
            while (j < length && !SingleByteOf(text[j], &b) && !utfIsSurrogate(text[j])) ++j;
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
    const std::string_view literal(text);
    if (!utf8IsValid(literal)) return false;  // not UTF-8: already narrow
    bool wide = false;
    for (const char c : literal) wide = wide || uint8_t(c) >= 0x80;
    if (!wide) return false;
    const std::u16string units = utf8ToUtf16(literal);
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
    utf16ToUtf8Append(std::u16string_view(text, length), out);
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
