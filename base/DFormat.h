#pragma once

#include "base/DString.h"
#include "base/rcptr.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace vosk {

// The printf interpreter of the library's narrow texts. Arguments are typed,
// so a wrong argument prints a marker instead of reading the wrong thing.
//
// Conversions: d i u o x X c s p e E f F g G a A and %%, flags "-+ #0", width
// and precision (numbers or '*'), size prefixes hh h l ll j z t L q I32 I64.
// A size prefix never changes how an argument is read: hh and h narrow the
// value, "l" is 32-bit, an argument of up to 32 bits prints as 32 bits unless
// ll, j, z, t, q or I64 widen it, and a 64-bit argument keeps its 64 bits.
// "%s" takes narrow text and "%ls" UTF-16 (converted to the narrow encoding);
// either accepts both, the argument's type decides. A precision counts bytes
// and never splits a double-byte character. There is no "%n": it and any
// other unknown conversion are copied as they stand. A missing argument
// prints "(missing)", an argument of the wrong kind "(bad argument)"; a null
// text prints "(null)". Numbers use the "C" locale whatever the process's.
// Widths and precisions above 2^24 are taken as 2^24. The interpreter itself
// is shared with the UTF-16 front end: base/DFormatCore.h.

struct DFormatArg {
    enum Kind : uint8_t {
        kInt,
        kUInt,
        kInt64,
        kUInt64,
        kChar,
        kChar16,
        kDouble,
        kStr,
        kStr16,
        kPointer
    };
    Kind kind;
    uint32_t length;  // of a text; kWhole when NUL-terminated
    union {
        int64_t i;
        uint64_t u;
        double d;
        const char* s;
        const char16_t* s16;
        const void* p;
    };

    static constexpr uint32_t kWhole = 0xFFFFFFFFu;
};

struct DFormatArgs {
    const DFormatArg* items;
    uint32_t count;
};

namespace dformat_detail {

template <class T>
inline constexpr bool kUnsupported = false;

inline uint32_t Length32(size_t n) {
    return n < DFormatArg::kWhole ? uint32_t(n) : DFormatArg::kWhole - 1;
}

template <class T>
DFormatArg MakeArg(const T& value) {
    using D = std::decay_t<T>;
    DFormatArg a{};
    a.length = DFormatArg::kWhole;
    if constexpr (std::is_same_v<D, bool>) {
        a.kind = DFormatArg::kInt;
        a.i = value ? 1 : 0;
    } else if constexpr (std::is_same_v<D, char>) {
        a.kind = DFormatArg::kChar;
        a.i = value;
    } else if constexpr (std::is_same_v<D, char16_t>) {
        a.kind = DFormatArg::kChar16;
        a.u = value;
    } else if constexpr (std::is_same_v<D, wchar_t>) {
        static_assert(kUnsupported<D>, "wchar_t is 32-bit on Linux: pass char16_t");
    } else if constexpr (std::is_enum_v<D>) {
        return MakeArg(static_cast<std::underlying_type_t<D>>(value));
    } else if constexpr (std::is_integral_v<D>) {
        if constexpr (std::is_signed_v<D>) {
            a.kind = sizeof(D) <= 4 ? DFormatArg::kInt : DFormatArg::kInt64;
            a.i = int64_t(value);
        } else {
            a.kind = sizeof(D) <= 4 ? DFormatArg::kUInt : DFormatArg::kUInt64;
            a.u = uint64_t(value);
        }
    } else if constexpr (std::is_floating_point_v<D>) {
        a.kind = DFormatArg::kDouble;
        a.d = double(value);
    } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
        a.kind = DFormatArg::kStr;
        a.s = value;
    } else if constexpr (std::is_same_v<D, const char16_t*> || std::is_same_v<D, char16_t*>) {
        a.kind = DFormatArg::kStr16;
        a.s16 = value;
    } else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>) {
        a.kind = DFormatArg::kStr;
        a.s = value.data();
        a.length = Length32(value.size());
    } else if constexpr (std::is_same_v<D, std::u16string> ||
                         std::is_same_v<D, std::u16string_view>) {
        a.kind = DFormatArg::kStr16;
        a.s16 = value.data();
        a.length = Length32(value.size());
    } else if constexpr (std::is_same_v<D, rcptr<char>> || std::is_same_v<D, rcptr<const char>>) {
        a.kind = DFormatArg::kStr;
        a.s = value.get();
    } else if constexpr (std::is_same_v<D, DString>) {
        a.kind = DFormatArg::kStr;
        a.s = value.GetText();
        a.length = value.GetLength();
    } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
        a.kind = DFormatArg::kPointer;
        a.p = nullptr;
    } else if constexpr (std::is_pointer_v<D>) {
        static_assert(!std::is_same_v<std::remove_cv_t<std::remove_pointer_t<D>>, wchar_t>,
                      "wchar_t is 32-bit on Linux: pass char16_t text");
        a.kind = DFormatArg::kPointer;
        a.p = static_cast<const void*>(value);
    } else {
        static_assert(kUnsupported<D>, "unsupported argument type for a narrow format");
    }
    return a;
}

}  // namespace dformat_detail

// Formats into `destination` of `capacity` bytes. A longer result is cut to
// capacity - 1 bytes; the text is always terminated (capacity 0 writes
// nothing). Returns the bytes written, NUL not counted. A null format gives
// an empty text.
uint32_t DstrFormatV(char* destination, uint32_t capacity, const char* format, DFormatArgs args);

template <class... A>
uint32_t DstrFormat(char* destination, uint32_t capacity, const char* format, const A&... args) {
    const DFormatArg items[sizeof...(A) ? sizeof...(A) : 1] = {dformat_detail::MakeArg(args)...};
    return DstrFormatV(destination, capacity, format, DFormatArgs{items, uint32_t(sizeof...(A))});
}

}  // namespace vosk
