// UTF-16 text toolkit of the platform layer: bounded copy and append, comparison,
// lower-casing, the printf interpreter, path separators, character classes, the
// "name = value" tokenizer, UTF-8 and CP932 conversions.
//
// Bounded operations take a capacity in code units that includes the terminating
// NUL, never write beyond it and always terminate when the capacity is at least 1.
// Case folding changes only 'A'..'Z' and the full-width 'Ａ'..'Ｚ'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/DFormat.h"
#include "base/Dmb.h"

// ---- basic operations ----

size_t morStringLength(const char16_t* s);
// Copies at most capacity-1 units and terminates (capacity 0 writes nothing).
// Returns the position in the source where copying stopped: its terminator when
// everything fitted.
// Argument order: (source, capacity, destination); callers written (destination,
// capacity, source) do not compile: a writable source is refused (pass it as
// const char16_t*), since a writable source and the destination could change
// places.
const char16_t* morStringCopy(const char16_t* source, uint32_t capacity, char16_t* destination);
const char16_t* morStringCopy(char16_t* source, uint32_t capacity, char16_t* destination) = delete;
inline const char16_t* morStringCopy(std::nullptr_t, uint32_t capacity, char16_t* destination) {
    return morStringCopy(static_cast<const char16_t*>(nullptr), capacity, destination);
}
// Appends behind the destination's text within the same capacity; nothing is
// appended when the text already fills it (or has no terminator inside it).
// Returns the length the whole result would have had.
size_t morStringAppend(uint32_t capacity, char16_t* destination, const char16_t* source);
// Identical unit for unit. Two nulls are equal; a null and a string are not.
bool morStringEqual(const char16_t* a, const char16_t* b);
// The first n units equal after folding, or both end together before n units.
constexpr uint32_t MOR_STRING_ALL = 0xFFFFFFFFu;
bool morStringEqualNoCase(const char16_t* a, const char16_t* b, uint32_t n = MOR_STRING_ALL);
inline char16_t morCharToLower(char16_t c) {
    return ((c >= u'A' && c <= u'Z') || (c >= 0xFF21 && c <= 0xFF3A)) ? char16_t(c + 0x20) : c;
}
void morStringToLower(char16_t* s);

// ---- paths ----

// First / last backslash or '/', or null.
const char16_t* morPathFindSeparator(const char16_t* s);
const char16_t* morPathFindLastSeparator(const char16_t* s);
inline char16_t* morPathFindSeparator(char16_t* s) {
    return const_cast<char16_t*>(morPathFindSeparator(static_cast<const char16_t*>(s)));
}
inline char16_t* morPathFindLastSeparator(char16_t* s) {
    return const_cast<char16_t*>(morPathFindLastSeparator(static_cast<const char16_t*>(s)));
}

// ---- character classes and the tokenizer ----

// '0'..'9' and '０'..'９'.
bool morCharIsDigit(char16_t c);
// Tab, space and the ideographic space.
bool morCharIsBlank(char16_t c);
// Invisible separators (tab, LF and CR are not among them).
bool morCharIsControl(char16_t c);

// First position that is neither blank nor control.
const char16_t* morStringSkipBlank(const char16_t* p);
// Reads one token: leading blanks are skipped; a backslash or '￥' escapes the
// next unit, '"' or '”' toggle quoting; outside quotes a blank, a control or
// (with stopAtEquals) '=' / '＝' ends it. NUL, LF and CR always end it, escaped or
// not. At most capacity-1 units are stored in the destination (which may be null)
// and it is terminated when capacity is not 0. Returns the position of the unit
// that ended the token.
const char16_t* morStringGetToken(const char16_t* p, char16_t* destination, uint32_t capacity,
                                  bool stopAtEquals);
// Skips one item, a word or a "word = value" pair, and the blanks after it.
const char16_t* morStringSkipItem(const char16_t* p);

// ---- UTF-8, one unit at a time (the text-file format) ----

// The UTF-8 bytes of one unit (1 to 3) in a 5-byte buffer, terminated; returns
// their count. A surrogate on its own is no character and gives U+FFFD (text
// writers encode a pair as one 4-byte sequence instead).
uint32_t _morUtf8Encode(char16_t unit, uint8_t out[5]);
// Decodes one unit from at most `available` bytes: a 4-byte character, which no
// single unit holds, gives '?'; an ill-formed sequence gives U+FFFD, one per
// maximal subpart (compat/utf). Returns 1 with the unit and the bytes used, or 0
// when the bytes end inside a sequence that is well-formed so far (`used` then
// gives how many bytes it had).
uint32_t _morUtf8Decode(const uint8_t* bytes, size_t available, char16_t* unit, uint32_t* used);

// ---- whole-text conversions at the system boundary ----

// Through compat/utf: surrogate pairs become 4-byte sequences, unpaired
// surrogates U+FFFD. Both append to `out`.
void morUtf16ToUtf8(const char16_t* text, size_t length, std::string& out);
// Ill-formed sequences become U+FFFD, one per maximal subpart; code points above
// the BMP become surrogate pairs.
void morUtf8ToUtf16(const char* text, size_t length, std::u16string& out);
std::string morUtf8From(std::u16string_view text);
std::u16string morUtf16FromUtf8(std::string_view text);

// ---- CP932 ----

// Lead bytes of a double-byte character: 0x81..0x9F and 0xE0..0xFC.
inline bool morCp932IsLead(uint8_t b) {
    return vosk::DmbIsLead932(b);
}
// CP932 bytes to UTF-16 (appended): glibc's CP932 table plus the single bytes
// Windows maps and glibc does not (0x80 U+0080, 0xA0 U+F8F0, 0xFD..0xFF
// U+F8F1..U+F8F3). An unassigned pair or a lead byte without a valid trail byte
// gives '?'.
void morCp932ToUtf16(const char* text, size_t length, std::u16string& out);
// Decodes one character from at most `available` bytes; returns the bytes used
// (1 or 2; 0 when available is 0).
uint32_t morCp932DecodeChar(const uint8_t* bytes, size_t available, char16_t* unit);
// UTF-16 to CP932 bytes (appended), with the same additions; a character that
// CP932 lacks, a surrogate pair or an unpaired surrogate gives one '?'.
void morUtf16ToCp932(const char16_t* text, size_t length, std::string& out);
std::u16string morCp932Decode(std::string_view text);
std::string morCp932Encode(std::u16string_view text);

// ---- the printf interpreter ----
//
// Conversions: d i u x X o c s p e E f F g G a A and %%, with the flags "-+ #0",
// a width and a precision (numbers or '*'), and the size prefixes hh h l ll j z t
// and I64 (I32). Arguments are typed, so a size prefix never changes how an
// argument is read: hh and h narrow the value, an argument of up to 32 bits is
// printed as 32 bits unless ll/j/z/t/I64 widen it, a 64-bit argument keeps its 64
// bits ("l" is 32-bit, as on Windows). "%s" takes CP932 bytes and "%ls" UTF-16;
// either accepts both (the argument's type decides), and widths and precisions
// count the argument's own units (bytes for CP932, never splitting a character;
// UTF-16 units, never splitting a pair). There is no "%n": it and any other
// unknown conversion are copied to the output as they stand. A missing argument
// prints "(missing)", an argument of the wrong kind "(bad argument)" (integers
// and floating-point values are not converted into each other). "%c" prints a
// char argument as a CP932 byte and any other integer as one UTF-16 unit. Widths
// and precisions above 2^24 are taken as 2^24.

// The argument records are the base library's: a char is kChar (an integer,
// and a CP932 byte for %c), a char16_t kChar16 (an integer, and a UTF-16 unit
// for %c); a text's length is MOR_STRING_ALL when it is NUL-terminated.
using morFormatArg = vosk::DFormatArg;
using morFormatArgs = vosk::DFormatArgs;
static_assert(MOR_STRING_ALL == vosk::DFormatArg::kWhole, "one length for a whole text");

namespace mor_detail {

template <typename T>
morFormatArg makeArg(const T& value) {
    return vosk::dformat_detail::MakeArg(value);
}

}  // namespace mor_detail

// Formats into destination (capacity in units, terminator included). A result
// that does not fit entirely leaves the destination empty. Capacity 0 writes
// nothing and returns 0; otherwise the length of the whole result is returned.
// The format and the arguments may point into the destination.
int32_t morStringFormatV(char16_t* destination, uint32_t capacity, const char16_t* format,
                         morFormatArgs args);

template <typename... A>
int32_t morStringFormat(char16_t* destination, uint32_t capacity, const char16_t* format,
                        const A&... args) {
    const morFormatArg items[sizeof...(A) ? sizeof...(A) : 1] = {mor_detail::makeArg(args)...};
    return morStringFormatV(destination, capacity, format,
                            morFormatArgs{items, static_cast<uint32_t>(sizeof...(A))});
}

// Appends the whole formatted result to `out`, without a length limit.
void morStringFormatAppendV(std::u16string& out, const char16_t* format, morFormatArgs args);

template <typename... A>
std::u16string morStringFormatString(const char16_t* format, const A&... args) {
    const morFormatArg items[sizeof...(A) ? sizeof...(A) : 1] = {mor_detail::makeArg(args)...};
    std::u16string out;
    morStringFormatAppendV(out, format, morFormatArgs{items, static_cast<uint32_t>(sizeof...(A))});
    return out;
}

// The formatter keeps its scratch text per thread (so threads never wait on each
// other to format); these set up and free the calling thread's (start-up and
// shutdown, on the main thread).
void morStringInit();
void morStringTerm();
