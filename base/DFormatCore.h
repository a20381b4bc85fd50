#pragma once

// The printf interpreter behind DstrFormat and morStringFormat: directive
// parsing, argument checks and the conversion of integers, characters,
// pointers and floating-point values, for any output unit. A front end
// supplies a sink and a dialect.
//
// A sink takes output units:
//     void Put(const Unit* s, size_t n); void Put(Unit c); void Fill(Unit c, size_t n);
//
// A dialect names the output unit, how texts and characters convert into it,
// and where the front ends' rules differ:
//     using Unit = char or char16_t;
//     kPercentAfterFields    "%5%" prints '%' (otherwise it stays as written)
//     kStarChecksArgument    a missing or non-integer '*' argument prints its
//                            marker and drops the conversion (otherwise it is 0)
//     kStarUInt64Signed      a 64-bit unsigned '*' argument is read as signed
//     kSizeL64               "L" widens an integer to 64 bits (otherwise no change)
//     kSizeWI                "w" (no change) and a bare "I" (64-bit) are prefixes
//     kUpperCS               "%C" and "%S" are "%c" and "%s"
//     kNullHonoursPrecision  a precision cuts "(null)" too
//     kPointerLikeC          "%p" takes every flag and the precision as the C
//                            library does (otherwise "0x" digits and a width)
//     kCLocale               floating-point values in the "C" locale whatever
//                            the process's (otherwise in the process's)
//     template <class Sink> static void PutText(Sink&, const Directive&, const DFormatArg&);
//                            a non-null kStr or kStr16 argument, padded
//     static size_t Character(const DFormatArg&, Unit out[kCharacterRoom]);
//                            the units of an integer argument for "%c"

#include "base/DFormat.h"

#include <locale.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace vosk::dformat_core {

constexpr uint32_t kMaxField = 1u << 24;
constexpr size_t kCharacterRoom = 8;

struct Directive {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    bool hasPrecision = false;
    uint32_t width = 0, precision = 0;
    uint32_t size = 0;  // bits forced by the prefix: 8, 16, 64, or 0 for none
    char conversion = 0;
};

template <class Sink>
void Pad(Sink& sink, uint32_t width, size_t length) {
    if (width > length) sink.Fill(' ', width - length);
}

// ASCII bytes into any unit.
template <class Unit, class Sink>
void PutAscii(Sink& sink, const char* s, size_t n) {
    if constexpr (sizeof(Unit) == 1) {
        sink.Put(s, n);
    } else {
        Unit chunk[64];
        while (n > 0) {
            const size_t m = n < 64 ? n : 64;
            for (size_t i = 0; i < m; ++i) chunk[i] = Unit(static_cast<uint8_t>(s[i]));
            sink.Put(chunk, m);
            s += m;
            n -= m;
        }
    }
}

// n units padded to the width.
template <class Unit, class Sink>
void PutField(Sink& sink, const Directive& dir, const Unit* s, size_t n) {
    if (!dir.left) Pad(sink, dir.width, n);
    sink.Put(s, n);
    if (dir.left) Pad(sink, dir.width, n);
}

template <class Unit, class Sink>
void PutAsciiField(Sink& sink, const Directive& dir, const char* s, size_t n) {
    if (!dir.left) Pad(sink, dir.width, n);
    PutAscii<Unit>(sink, s, n);
    if (dir.left) Pad(sink, dir.width, n);
}

inline bool IsInteger(const DFormatArg& a) {
    return a.kind <= DFormatArg::kChar16;
}

// The digits of m, least significant first.
template <class Unit>
size_t ReverseDigits(uint64_t m, uint32_t base, bool upper, Unit* digits) {
    size_t n = 0;
    if (base == 10) {
        if (m <= 0xFFFFFFFFu) {
            for (uint32_t v = uint32_t(m); v; v /= 10) digits[n++] = Unit('0' + v % 10);
        } else {
            for (; m; m /= 10) digits[n++] = Unit('0' + m % 10);
        }
    } else if (base == 16) {
        const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        for (; m; m >>= 4) digits[n++] = Unit(hex[m & 15]);
    } else {
        for (; m; m >>= 3) digits[n++] = Unit('0' + (m & 7));
    }
    return n;
}

// d i u o x X. hh and h narrow; ll and the like widen; otherwise the
// argument's own width, 32 bits for the small types.
template <class Unit, class Sink>
void PutInteger(Sink& sink, const Directive& dir, const DFormatArg& a) {
    const bool wideArg = a.kind == DFormatArg::kInt64 || a.kind == DFormatArg::kUInt64;
    const uint32_t bits =
        dir.size == 8 || dir.size == 16 ? dir.size : (dir.size == 64 || wideArg ? 64 : 32);
    const uint64_t mask = bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
    uint64_t value = a.u & mask;
    const char conv = dir.conversion;
    const bool isSigned = conv == 'd' || conv == 'i';
    bool negative = false;
    if (isSigned) {
        if (bits < 64 && (value >> (bits - 1)) & 1) value |= ~mask;
        negative = int64_t(value) < 0;
        if (negative) value = uint64_t(0) - value;
    }
    const uint32_t base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
    Unit digits[24];  // in reverse order
    const size_t nd = ReverseDigits(value, base, conv == 'X', digits);
    const uint32_t precision = dir.hasPrecision ? dir.precision : 1;
    size_t zeros = precision > nd ? precision - nd : 0;
    Unit prefix[3];
    size_t np = 0;
    if (negative)
        prefix[np++] = '-';
    else if (isSigned && dir.plus)
        prefix[np++] = '+';
    else if (isSigned && dir.space)
        prefix[np++] = ' ';
    if (dir.alt && base == 16 && value != 0) {
        prefix[np++] = '0';
        prefix[np++] = Unit(conv);
    }
    if (dir.alt && base == 8 && zeros == 0 && (nd == 0 || digits[nd - 1] != '0')) zeros = 1;
    size_t length = np + zeros + nd;
    if (!dir.left && dir.zero && !dir.hasPrecision && dir.width > length) {
        zeros += dir.width - length;
        length = dir.width;
    }
    if (!dir.left) Pad(sink, dir.width, length);
    sink.Put(prefix, np);
    sink.Fill('0', zeros);
    Unit ordered[24];
    for (size_t i = 0; i < nd; ++i) ordered[i] = digits[nd - 1 - i];
    sink.Put(ordered, nd);
    if (dir.left) Pad(sink, dir.width, length);
}

// A per-thread "C" locale for the C library's number texts.
inline locale_t CLocale() {
    struct Holder {
        locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
        ~Holder() {
            if (c) freelocale(c);
        }
    };
    thread_local Holder holder;
    return holder.c;
}

template <bool kC>
struct NumberLocale {
    locale_t old = locale_t(0);
    NumberLocale() {
        if constexpr (kC) {
            if (locale_t c = CLocale()) old = uselocale(c);
        }
    }
    ~NumberLocale() {
        if (old) uselocale(old);
    }
    NumberLocale(const NumberLocale&) = delete;
    NumberLocale& operator=(const NumberLocale&) = delete;
};

// snprintf into a small buffer, or a large one when the text needs it.
class CText {
public:
    template <class... V>
    bool Print(const char* format, V... values) {
        int n = std::snprintf(small_, sizeof(small_), format, values...);
        if (n < 0) return false;
        text_ = small_;
        if (size_t(n) >= sizeof(small_)) {
            large_.resize(size_t(n) + 1);
            n = std::snprintf(large_.data(), large_.size(), format, values...);
            if (n < 0) return false;
            text_ = large_.c_str();
        }
        length_ = size_t(n);
        return true;
    }
    const char* Text() const { return text_; }
    size_t Length() const { return length_; }

private:
    char small_[128];
    std::string large_;
    const char* text_ = small_;
    size_t length_ = 0;
};

// e E f F g G a A: the C library's digits, padded here so that a huge width
// is never materialised.
template <class Unit, bool kC, class Sink>
void PutFloat(Sink& sink, const Directive& dir, double d) {
    char format[16];
    size_t f = 0;
    format[f++] = '%';
    if (dir.plus) format[f++] = '+';
    if (dir.space) format[f++] = ' ';
    if (dir.alt) format[f++] = '#';
    if (dir.hasPrecision) {
        format[f++] = '.';
        format[f++] = '*';
    }
    format[f++] = dir.conversion;
    format[f] = 0;
    CText t;
    {
        NumberLocale<kC> locale;
        const bool ok =
            dir.hasPrecision ? t.Print(format, int(dir.precision), d) : t.Print(format, d);
        if (!ok) return;
    }
    const char* text = t.Text();
    const size_t length = t.Length();
    const bool finite = d - d == 0;
    if (!dir.left && dir.zero && finite && dir.width > length) {
        // Zeros go after the sign and any "0x".
        size_t lead = (text[0] == '-' || text[0] == '+' || text[0] == ' ') ? 1 : 0;
        if ((dir.conversion == 'a' || dir.conversion == 'A') && text[lead] == '0' &&
            (text[lead + 1] == 'x' || text[lead + 1] == 'X'))
            lead += 2;
        PutAscii<Unit>(sink, text, lead);
        sink.Fill('0', dir.width - length);
        PutAscii<Unit>(sink, text + lead, length - lead);
        return;
    }
    PutAsciiField<Unit>(sink, dir, text, length);
}

// "%p" as the C library prints it, every flag, width and precision included.
template <class Unit, class Sink>
void PutPointerLikeC(Sink& sink, const Directive& dir, const void* p) {
    char format[48];
    size_t n = 0;
    format[n++] = '%';
    if (dir.left) format[n++] = '-';
    if (dir.plus) format[n++] = '+';
    if (dir.space) format[n++] = ' ';
    if (dir.alt) format[n++] = '#';
    if (dir.zero) format[n++] = '0';
    if (dir.width) n += size_t(std::snprintf(format + n, sizeof(format) - n, "%u", dir.width));
    if (dir.hasPrecision)
        n += size_t(std::snprintf(format + n, sizeof(format) - n, ".%u", dir.precision));
    format[n++] = 'p';
    format[n] = 0;
    CText t;
    if (t.Print(format, p)) PutAscii<Unit>(sink, t.Text(), t.Length());
}

// "%p" as "0x" and hex digits, or "(nil)", padded to the width.
template <class Unit, class Sink>
void PutPointer(Sink& sink, const Directive& dir, const void* p) {
    char text[24];
    size_t n = 0;
    if (!p) {
        std::memcpy(text, "(nil)", 5);
        n = 5;
    } else {
        char digits[16];
        size_t nd = 0;
        for (uintptr_t v = reinterpret_cast<uintptr_t>(p); v; v >>= 4)
            digits[nd++] = "0123456789abcdef"[v & 15];
        text[n++] = '0';
        text[n++] = 'x';
        while (nd) text[n++] = digits[--nd];
    }
    PutAsciiField<Unit>(sink, dir, text, n);
}

template <class Dialect, class Sink>
class Interpreter {
public:
    using Unit = typename Dialect::Unit;

    Interpreter(Sink& sink, DFormatArgs args) : sink_(sink), args_(args) {}

    void Run(const Unit* p) {
        while (*p) {
            if (*p != '%') {
                const Unit* run = p;
                while (*p && *p != '%') ++p;
                sink_.Put(run, size_t(p - run));
                continue;
            }
            p = Conversion(p);
        }
    }

private:
    static uint32_t ParseNumber(const Unit*& p) {
        uint64_t v = 0;
        while (*p >= '0' && *p <= '9') {
            if (v < kMaxField) v = v * 10 + uint64_t(*p - '0');
            ++p;
        }
        return v > kMaxField ? kMaxField : uint32_t(v);
    }

    const DFormatArg* Next() { return next_ < args_.count ? &args_.items[next_++] : nullptr; }

    void Missing() { PutAscii<Unit>(sink_, "(missing)", 9); }
    void Bad() { PutAscii<Unit>(sink_, "(bad argument)", 14); }

    // A '*' field; false (its marker printed) when the argument is unusable.
    bool Star(uint32_t& value, bool& negative) {
        const DFormatArg* a = Next();
        value = 0;
        negative = false;
        if (!a || !IsInteger(*a)) {
            if constexpr (Dialect::kStarChecksArgument) {
                if (a)
                    Bad();
                else
                    Missing();
                return false;
            }
            return true;
        }
        const bool readUnsigned = a->kind == DFormatArg::kUInt || a->kind == DFormatArg::kChar16 ||
                                  (a->kind == DFormatArg::kUInt64 && !Dialect::kStarUInt64Signed);
        negative = !readUnsigned && a->i < 0;
        const uint64_t m = negative ? uint64_t(0) - a->u : a->u;
        value = m > kMaxField ? kMaxField : uint32_t(m);
        return true;
    }

    // After an unusable '*' field the rest of the directive is dropped, and
    // its argument too, so that later directives keep their arguments.
    const Unit* SkipConversion(const Unit* p) {
        static constexpr char kField[] = "0123456789.*hljztqLwI";
        static constexpr char kConversions[] = "diuxXocCsSpeEfFgGaA";
        auto in = [](const char* set, Unit c) {
            for (; *set; ++set)
                if (c == Unit(*set)) return true;
            return false;
        };
        while (*p && in(kField, *p)) ++p;
        if (*p && in(kConversions, *p)) {
            Next();
            ++p;
        }
        return p;
    }

    template <class F>
    void WithArgument(F&& print) {
        const DFormatArg* a = Next();
        if (!a)
            Missing();
        else if (!print(*a))
            Bad();
    }

    const Unit* Conversion(const Unit* start) {
        const Unit* p = start + 1;
        if (*p == '%') {
            sink_.Put(Unit('%'));
            return p + 1;
        }
        Directive dir;
        for (;; ++p) {
            if (*p == '-')
                dir.left = true;
            else if (*p == '+')
                dir.plus = true;
            else if (*p == ' ')
                dir.space = true;
            else if (*p == '#')
                dir.alt = true;
            else if (*p == '0')
                dir.zero = true;
            else
                break;
        }
        if (*p == '*') {
            ++p;
            bool negative;
            if (!Star(dir.width, negative)) return SkipConversion(p);
            if (negative) dir.left = true;
        } else {
            dir.width = ParseNumber(p);
        }
        if (*p == '.') {
            ++p;
            dir.hasPrecision = true;
            if (*p == '*') {
                ++p;
                bool negative;
                if (!Star(dir.precision, negative)) return SkipConversion(p);
                if (negative) dir.hasPrecision = false;  // a negative precision is none
            } else {
                dir.precision = ParseNumber(p);
            }
        }
        // "l" and "I32" are 32-bit: no change.
        if (p[0] == 'h' && p[1] == 'h')
            dir.size = 8, p += 2;
        else if (p[0] == 'h')
            dir.size = 16, ++p;
        else if (p[0] == 'l' && p[1] == 'l')
            dir.size = 64, p += 2;
        else if (p[0] == 'l')
            ++p;
        else if (p[0] == 'j' || p[0] == 'z' || p[0] == 't' || p[0] == 'q')
            dir.size = 64, ++p;
        else if (p[0] == 'L')
            dir.size = Dialect::kSizeL64 ? 64 : 0, ++p;
        else if (p[0] == 'I' && p[1] == '6' && p[2] == '4')
            dir.size = 64, p += 3;
        else if (p[0] == 'I' && p[1] == '3' && p[2] == '2')
            p += 3;
        else if (Dialect::kSizeWI && p[0] == 'w')
            ++p;
        else if (Dialect::kSizeWI && p[0] == 'I')
            dir.size = 64, ++p;

        Unit conv = *p;
        if (Dialect::kUpperCS && (conv == 'C' || conv == 'S')) conv = Unit(conv + ('a' - 'A'));
        dir.conversion = char(conv);
        switch (conv) {
            case '%':
                if (!Dialect::kPercentAfterFields) break;
                sink_.Put(Unit('%'));
                return p + 1;
            case 'd':
            case 'i':
            case 'u':
            case 'o':
            case 'x':
            case 'X':
                WithArgument([&](const DFormatArg& a) {
                    if (!IsInteger(a)) return false;
                    PutInteger<Unit>(sink_, dir, a);
                    return true;
                });
                return p + 1;
            case 'c':
                WithArgument([&](const DFormatArg& a) {
                    if (!IsInteger(a)) return false;
                    Unit units[kCharacterRoom];
                    PutField(sink_, dir, units, Dialect::Character(a, units));
                    return true;
                });
                return p + 1;
            case 's':
                WithArgument([&](const DFormatArg& a) {
                    if (a.kind != DFormatArg::kStr && a.kind != DFormatArg::kStr16) return false;
                    if (a.kind == DFormatArg::kStr ? a.s == nullptr : a.s16 == nullptr) {
                        size_t n = 6;
                        if (Dialect::kNullHonoursPrecision && dir.hasPrecision && dir.precision < n)
                            n = dir.precision;
                        PutAsciiField<Unit>(sink_, dir, "(null)", n);
                    } else {
                        Dialect::PutText(sink_, dir, a);
                    }
                    return true;
                });
                return p + 1;
            case 'p':
                WithArgument([&](const DFormatArg& a) {
                    const void* pointer;
                    if (a.kind == DFormatArg::kPointer)
                        pointer = a.p;
                    else if (a.kind == DFormatArg::kStr)
                        pointer = a.s;
                    else if (a.kind == DFormatArg::kStr16)
                        pointer = a.s16;
                    else
                        return false;
                    if constexpr (Dialect::kPointerLikeC)
                        PutPointerLikeC<Unit>(sink_, dir, pointer);
                    else
                        PutPointer<Unit>(sink_, dir, pointer);
                    return true;
                });
                return p + 1;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                WithArgument([&](const DFormatArg& a) {
                    if (a.kind != DFormatArg::kDouble) return false;
                    PutFloat<Unit, Dialect::kCLocale>(sink_, dir, a.d);
                    return true;
                });
                return p + 1;
            default: break;
        }
        // Unknown conversions ("%n" among them) and a '%' at the end stand as
        // written.
        if (*p) ++p;
        sink_.Put(start, size_t(p - start));
        return p;
    }

    Sink& sink_;
    DFormatArgs args_;
    uint32_t next_ = 0;
};

template <class Dialect, class Sink>
void Run(Sink& sink, const typename Dialect::Unit* format, DFormatArgs args) {
    Interpreter<Dialect, Sink>(sink, args).Run(format);
}

}  // namespace vosk::dformat_core
