// The UTF-8 / UTF-16 codec every layer uses. Strict in both directions:
//
// - Decoding UTF-8, an ill-formed sequence gives U+FFFD once per maximal subpart:
//   the longest run of bytes that begins a well-formed sequence (1 to 3 bytes),
//   or a single byte where none begins one. So an overlong form (C0 AF), an
//   encoded surrogate (ED A0 80), a value above U+10FFFF (F4 90 80 80), a lead
//   byte C0, C1 or F5..FF and a stray continuation byte give one U+FFFD per
//   byte, while a sequence cut short (E6 97 x) gives one for the bytes it had.
// - Decoding UTF-16, an unpaired surrogate gives U+FFFD.
// - Encoding, a surrogate code point or one above U+10FFFF gives U+FFFD.
//
// Counted texts are string views; NUL is an ordinary character in them. A
// NUL-terminated text converts through the view made from its pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr char32_t kUtfReplacement = 0xFFFD;
constexpr char32_t kUtfMaximum = 0x10FFFF;

enum class UtfStatus : uint8_t {
    kOk,
    kInvalid,    // an ill-formed subpart
    kTruncated,  // the units end inside a sequence that is well-formed so far
};

struct UtfStep {
    char32_t codePoint;  // U+FFFD unless the status is kOk
    uint32_t length;     // units taken: the character's, or the bad subpart's
    UtfStatus status;
};

inline bool utfIsSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// ---- one character at a time ----

// Decodes the character at the start of at most `available` bytes (units). The
// length is at least 1 when anything is available and 0 otherwise. On
// kTruncated the length is all that was available; a reader that has more bytes
// to come may refill and decode again.
UtfStep utf8DecodeStep(const uint8_t* bytes, size_t available);
inline UtfStep utf8DecodeStep(const char* bytes, size_t available) {
    return utf8DecodeStep(reinterpret_cast<const uint8_t*>(bytes), available);
}
// A high surrogate that is the last available unit is kTruncated.
UtfStep utf16DecodeStep(const char16_t* units, size_t available);

// Encodes one code point; returns the units written (1 to 4, or 1 to 2).
uint32_t utf8EncodeStep(char32_t codePoint, uint8_t out[4]);
uint32_t utf16EncodeStep(char32_t codePoint, char16_t out[2]);

// ---- whole texts ----

// Both append to `out`; bad input becomes U+FFFD as above.
void utf8ToUtf16Append(std::string_view text, std::u16string& out);
void utf16ToUtf8Append(std::u16string_view text, std::string& out);
std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

// For callers that refuse bad input instead of replacing it.
bool utf8IsValid(std::string_view text);
bool utf16IsValid(std::u16string_view text);
// False, with `out` cleared, when the text is not well-formed UTF-8.
bool utf8ToUtf16Exact(std::string_view text, std::u16string& out);
