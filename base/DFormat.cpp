#include "base/DFormat.h"

#include "base/DCodePage.h"
#include "base/Dmb.h"

#include <locale.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace vosk {

namespace {

constexpr uint32_t kMaxWidth = 1u << 24;

// Output cut at capacity - 1 bytes.
struct Out {
    char* d;
    uint32_t cap;
    uint32_t len = 0;

    void Put(const char* s, size_t n)
    {
        if (cap == 0)
            return;
        const size_t room = cap - 1 - len;
        if (n > room)
            n = room;
        std::memcpy(d + len, s, n);
        len += uint32_t(n);
    }
    void Put(char c) { Put(&c, 1); }
    void Pad(size_t n)
    {
        for (; n > 0 && len + 1 < cap; --n)
            d[len++] = ' ';
    }
};

struct Spec {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    bool hasWidth = false, hasPrecision = false;
    uint32_t width = 0, precision = 0;
    int size = 0; // bits forced by the prefix: 8, 16, 64, or 0 for none
};

// Numbers in the "C" locale, whatever setlocale did to the process.
struct CLocale {
    locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    ~CLocale()
    {
        if (c)
            freelocale(c);
    }
};

thread_local CLocale t_cLocale;

template <class V>
void PrintNumber(Out& out, const Spec& sp, char conv, const char* size, V value)
{
    char fmt[48];
    size_t n = 0;
    fmt[n++] = '%';
    if (sp.left)
        fmt[n++] = '-';
    if (sp.plus)
        fmt[n++] = '+';
    if (sp.space)
        fmt[n++] = ' ';
    if (sp.alt)
        fmt[n++] = '#';
    if (sp.zero)
        fmt[n++] = '0';
    if (sp.hasWidth)
        n += size_t(std::snprintf(fmt + n, sizeof(fmt) - n, "%u", sp.width));
    if (sp.hasPrecision)
        n += size_t(std::snprintf(fmt + n, sizeof(fmt) - n, ".%u", sp.precision));
    for (; *size; ++size)
        fmt[n++] = *size;
    fmt[n++] = conv;
    fmt[n] = 0;

    locale_t old = t_cLocale.c ? uselocale(t_cLocale.c) : locale_t(0);
    char small[128];
    int len = std::snprintf(small, sizeof(small), fmt, value);
    if (len >= int(sizeof(small))) {
        std::string big(size_t(len) + 1, '\0');
        std::snprintf(big.data(), big.size(), fmt, value);
        out.Put(big.data(), size_t(len));
    } else if (len > 0) {
        out.Put(small, size_t(len));
    }
    if (old)
        uselocale(old);
}

void PutPadded(Out& out, const Spec& sp, const char* s, size_t n)
{
    const size_t pad = sp.hasWidth && sp.width > n ? sp.width - n : 0;
    if (!sp.left)
        out.Pad(pad);
    out.Put(s, n);
    if (sp.left)
        out.Pad(pad);
}

// The bytes of a text up to `limit`, never ending inside a pair.
size_t CutText(const char* s, size_t length, size_t limit)
{
    size_t i = 0;
    while (i < length && i < limit) {
        const size_t n = (DmbIsLead(s[i]) && i + 1 < length) ? 2 : 1;
        if (i + n > limit)
            break;
        i += n;
    }
    return i;
}

bool IsInteger(const DFormatArg& a)
{
    return a.kind <= DFormatArg::kChar16;
}

} // namespace

uint32_t DstrFormatV(char* destination, uint32_t capacity, const char* format, DFormatArgs args)
{
    Out out{destination, capacity};
    uint32_t next = 0;
    auto take = [&]() -> const DFormatArg* { return next < args.count ? &args.items[next++] : nullptr; };
    static const char kMissing[] = "(missing)";
    static const char kBad[] = "(bad argument)";

    for (const char* f = format ? format : ""; *f;) {
        if (*f != '%') {
            const char* run = f;
            while (*f && *f != '%')
                ++f;
            out.Put(run, size_t(f - run));
            continue;
        }
        const char* start = f++;
        if (*f == '%') {
            out.Put('%');
            ++f;
            continue;
        }
        Spec sp;
        for (;; ++f) {
            if (*f == '-')
                sp.left = true;
            else if (*f == '+')
                sp.plus = true;
            else if (*f == ' ')
                sp.space = true;
            else if (*f == '#')
                sp.alt = true;
            else if (*f == '0')
                sp.zero = true;
            else
                break;
        }
        auto number = [&](uint32_t& to) {
            uint64_t v = 0;
            while (*f >= '0' && *f <= '9') {
                v = v * 10 + uint64_t(*f++ - '0');
                if (v > kMaxWidth)
                    v = kMaxWidth;
            }
            to = uint32_t(v);
        };
        auto star = [&](bool width) {
            const DFormatArg* a = take();
            int64_t v = 0;
            if (a && IsInteger(*a)) {
                const bool isUnsigned = a->kind == DFormatArg::kUInt || a->kind == DFormatArg::kUInt64 ||
                                        a->kind == DFormatArg::kChar16;
                v = isUnsigned ? int64_t(a->u > kMaxWidth ? kMaxWidth : a->u) : a->i;
            }
            if (v < 0) {
                if (!width)
                    return; // a negative precision counts as none
                sp.left = true;
                v = -v;
            }
            if (v > kMaxWidth)
                v = kMaxWidth;
            if (width) {
                sp.hasWidth = true;
                sp.width = uint32_t(v);
            } else {
                sp.hasPrecision = true;
                sp.precision = uint32_t(v);
            }
        };
        if (*f == '*') {
            ++f;
            star(true);
        } else if (*f >= '1' && *f <= '9') {
            sp.hasWidth = true;
            number(sp.width);
        }
        if (*f == '.') {
            ++f;
            if (*f == '*') {
                ++f;
                star(false);
            } else {
                sp.hasPrecision = true;
                number(sp.precision);
            }
        }
        // "l" is 32-bit and "L" changes nothing; "%ls" and "%s" both take
        // either kind of text.
        if (f[0] == 'h' && f[1] == 'h')
            sp.size = 8, f += 2;
        else if (f[0] == 'h')
            sp.size = 16, ++f;
        else if (f[0] == 'l' && f[1] == 'l')
            sp.size = 64, f += 2;
        else if (f[0] == 'l')
            ++f;
        else if (f[0] == 'j' || f[0] == 'z' || f[0] == 't' || f[0] == 'q')
            sp.size = 64, ++f;
        else if (f[0] == 'L')
            ++f;
        else if (f[0] == 'I' && f[1] == '6' && f[2] == '4')
            sp.size = 64, f += 3;
        else if (f[0] == 'I' && f[1] == '3' && f[2] == '2')
            f += 3;

        const char conv = *f;
        if (!conv) {
            out.Put(start, size_t(f - start));
            break;
        }
        ++f;
        switch (conv) {
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            const DFormatArg* a = take();
            if (!a) {
                out.Put(kMissing, sizeof(kMissing) - 1);
                break;
            }
            if (!IsInteger(*a)) {
                out.Put(kBad, sizeof(kBad) - 1);
                break;
            }
            // hh and h narrow; ll and the like widen; otherwise the
            // argument's own width, with 32 bits for the small types.
            const bool wideArg = a->kind == DFormatArg::kInt64 || a->kind == DFormatArg::kUInt64;
            const int bits = sp.size ? sp.size : (wideArg ? 64 : 32);
            const uint64_t raw = a->u;
            const uint64_t mask = bits == 64 ? ~0ull : ((1ull << bits) - 1);
            const uint64_t u = raw & mask;
            if (conv == 'd' || conv == 'i') {
                int64_t s = int64_t(u);
                if (bits < 64 && (u >> (bits - 1)) & 1)
                    s = int64_t(u | ~mask);
                PrintNumber(out, sp, conv, "ll", (long long)s);
            } else {
                PrintNumber(out, sp, conv, "ll", (unsigned long long)u);
            }
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            const DFormatArg* a = take();
            if (!a)
                out.Put(kMissing, sizeof(kMissing) - 1);
            else if (a->kind != DFormatArg::kDouble)
                out.Put(kBad, sizeof(kBad) - 1);
            else
                PrintNumber(out, sp, conv, "", a->d);
            break;
        }
        case 'c': {
            const DFormatArg* a = take();
            if (!a) {
                out.Put(kMissing, sizeof(kMissing) - 1);
            } else if (a->kind == DFormatArg::kChar16) {
                const char16_t unit = char16_t(a->u);
                const std::string s = DcpUtf16ToNarrow(&unit, 1);
                PutPadded(out, sp, s.data(), s.size());
            } else if (IsInteger(*a)) {
                const char c = char(a->u & 0xFF);
                PutPadded(out, sp, &c, 1);
            } else {
                out.Put(kBad, sizeof(kBad) - 1);
            }
            break;
        }
        case 's': {
            const DFormatArg* a = take();
            if (!a) {
                out.Put(kMissing, sizeof(kMissing) - 1);
                break;
            }
            const size_t limit = sp.hasPrecision ? sp.precision : ~size_t(0);
            if (a->kind == DFormatArg::kStr) {
                if (!a->s) {
                    PutPadded(out, sp, "(null)", 6);
                    break;
                }
                size_t n;
                if (a->length != DFormatArg::kWhole)
                    n = a->length;
                else if (sp.hasPrecision)
                    n = strnlen(a->s, limit + 1); // a pair may reach one byte past the limit
                else
                    n = std::strlen(a->s);
                PutPadded(out, sp, a->s, CutText(a->s, n, limit));
            } else if (a->kind == DFormatArg::kStr16) {
                if (!a->s16) {
                    PutPadded(out, sp, "(null)", 6);
                    break;
                }
                size_t n = 0;
                if (a->length != DFormatArg::kWhole)
                    n = a->length;
                else
                    while (a->s16[n])
                        ++n;
                const std::string s = DcpUtf16ToNarrow(a->s16, n);
                PutPadded(out, sp, s.data(), CutText(s.data(), s.size(), limit));
            } else {
                out.Put(kBad, sizeof(kBad) - 1);
            }
            break;
        }
        case 'p': {
            const DFormatArg* a = take();
            if (!a)
                out.Put(kMissing, sizeof(kMissing) - 1);
            else if (a->kind == DFormatArg::kPointer)
                PrintNumber(out, sp, 'p', "", a->p);
            else if (a->kind == DFormatArg::kStr)
                PrintNumber(out, sp, 'p', "", static_cast<const void*>(a->s));
            else if (a->kind == DFormatArg::kStr16)
                PrintNumber(out, sp, 'p', "", static_cast<const void*>(a->s16));
            else
                out.Put(kBad, sizeof(kBad) - 1);
            break;
        }
        default:
            // Unknown conversions, "%n" among them, stay as they are.
            out.Put(start, size_t(f - start));
            break;
        }
    }
    if (capacity)
        destination[out.len] = 0;
    return out.len;
}

} // namespace vosk
