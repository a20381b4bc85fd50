#include "platform/morString.h"

#include "compat/utf/utf.h"

// ---- basic operations ----

size_t morStringLength(const char16_t* s) {
    const char16_t* p = s;
    while (*p) ++p;
    return static_cast<size_t>(p - s);
}

const char16_t* morStringCopy(const char16_t* source, uint32_t capacity, char16_t* destination) {
    if (capacity == 0) return source;
    uint32_t i = 0;
    while (i + 1 < capacity && source[i]) {
        destination[i] = source[i];
        ++i;
    }
    destination[i] = 0;
    return source + i;
}

size_t morStringAppend(uint32_t capacity, char16_t* destination, const char16_t* source) {
    uint32_t used = 0;
    while (used < capacity && destination[used]) ++used;
    const size_t total = used + morStringLength(source);
    if (used + 1 >= capacity) return total;  // full, or no terminator inside the capacity
    morStringCopy(source, capacity - used, destination + used);
    return total;
}

bool morStringEqual(const char16_t* a, const char16_t* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

bool morStringEqualNoCase(const char16_t* a, const char16_t* b, uint32_t n) {
    if (a == b) return true;
    if (!a || !b) return false;
    for (uint32_t i = 0; i < n; ++i) {
        const char16_t ca = morCharToLower(a[i]);
        if (ca != morCharToLower(b[i])) return false;
        if (ca == 0) return true;
    }
    return true;
}

void morStringToLower(char16_t* s) {
    for (; *s; ++s) *s = morCharToLower(*s);
}

// ---- paths ----

const char16_t* morPathFindSeparator(const char16_t* s) {
    for (; *s; ++s)
        if (*s == u'\\' || *s == u'/') return s;
    return nullptr;
}

const char16_t* morPathFindLastSeparator(const char16_t* s) {
    const char16_t* last = nullptr;
    for (; *s; ++s)
        if (*s == u'\\' || *s == u'/') last = s;
    return last;
}

// ---- character classes ----

bool morCharIsDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= 0xFF10 && c <= 0xFF19);
}

bool morCharIsBlank(char16_t c) {
    return c == u'\t' || c == u' ' || c == 0x3000;
}

bool morCharIsControl(char16_t c) {
    if (c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F)) return true;
    if ((c >= 0x7F && c <= 0xA0) || c == 0xAD) return true;
    if ((c >= 0x2000 && c <= 0x200F) || c == 0x2011) return true;
    if ((c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F)) return true;
    return false;
}

// ---- tokenizer ----

namespace {

inline bool endsLine(char16_t c) {
    return c == 0 || c == u'\n' || c == u'\r';
}
inline bool isEquals(char16_t c) {
    return c == u'=' || c == 0xFF1D;
}
inline bool isEscape(char16_t c) {
    return c == u'\\' || c == 0xFFE5;
}
inline bool isQuote(char16_t c) {
    return c == u'"' || c == 0x201D;
}

}  // namespace

const char16_t* morStringSkipBlank(const char16_t* p) {
    while (*p && (morCharIsBlank(*p) || morCharIsControl(*p))) ++p;
    return p;
}

const char16_t* morStringGetToken(const char16_t* p, char16_t* destination, uint32_t capacity,
                                  bool stopAtEquals) {
    p = morStringSkipBlank(p);
    bool escaped = false;
    bool quoted = false;
    uint32_t stored = 0;
    for (; !endsLine(*p); ++p) {
        const char16_t c = *p;
        if (escaped) {
            escaped = false;
        } else {
            if (!quoted &&
                (morCharIsBlank(c) || morCharIsControl(c) || (stopAtEquals && isEquals(c))))
                break;
            if (isEscape(c)) {
                escaped = true;
                continue;
            }
            if (isQuote(c)) {
                quoted = !quoted;
                continue;
            }
        }
        if (destination && stored + 1 < capacity) destination[stored++] = c;
    }
    if (destination && capacity != 0) destination[stored] = 0;
    return p;
}

const char16_t* morStringSkipItem(const char16_t* p) {
    p = morStringGetToken(p, nullptr, 0, true);
    p = morStringSkipBlank(p);
    if (isEquals(*p)) {
        p = morStringGetToken(p + 1, nullptr, 0, false);
        p = morStringSkipBlank(p);
    }
    return p;
}

// ---- UTF-8, one unit at a time ----

uint32_t _morUtf8Encode(char16_t unit, uint8_t out[5]) {
    const uint32_t n = utf8EncodeStep(unit, out);
    out[n] = 0;
    return n;
}

uint32_t _morUtf8Decode(const uint8_t* bytes, size_t available, char16_t* unit, uint32_t* used) {
    if (available == 0) return 0;
    const UtfStep step = utf8DecodeStep(bytes, available);
    if (used) *used = step.length;
    if (step.status == UtfStatus::kTruncated) return 0;
    *unit = step.codePoint > 0xFFFF ? u'?' : static_cast<char16_t>(step.codePoint);
    return 1;
}

// ---- whole-text UTF-8 ----

void morUtf16ToUtf8(const char16_t* text, size_t length, std::string& out) {
    utf16ToUtf8Append(std::u16string_view(text, length), out);
}

void morUtf8ToUtf16(const char* text, size_t length, std::u16string& out) {
    utf8ToUtf16Append(std::string_view(text, length), out);
}

std::string morUtf8From(std::u16string_view text) {
    std::string out;
    morUtf16ToUtf8(text.data(), text.size(), out);
    return out;
}

std::u16string morUtf16FromUtf8(std::string_view text) {
    std::u16string out;
    morUtf8ToUtf16(text.data(), text.size(), out);
    return out;
}
