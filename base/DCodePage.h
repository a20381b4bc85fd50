#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vosk {

// Conversions of the library's narrow texts at the system boundary (file
// names, message boxes, standard error). A narrow text is in the encoding of
// the current double-byte mode (Dmb.h): code page 932 in that mode, otherwise
// the system's own narrow encoding, UTF-8.
//
// Code page 932 follows the Windows table: glibc's "CP932" for the pairs, plus
// the single bytes glibc leaves out (0x80 -> U+0080, 0xA0 -> U+F8F0,
// 0xFD..0xFF -> U+F8F1..U+F8F3).

// Decodes one code page 932 character from at most `available` bytes. Returns
// the bytes used (1 or 2; 0 when nothing is available) and sets *unit to the
// character, or to 0 when the bytes are no assigned character (an unassigned
// pair, or a lead byte without its trail byte).
uint32_t DcpDecode932(const uint8_t* bytes, size_t available, char16_t* unit);

// Code page 932 text to UTF-16 whatever the mode, appended to `out`. An
// unassigned pair, or a lead byte without its trail byte, becomes `unassigned`;
// a NUL byte stays U+0000.
void DcpCp932ToUtf16(const char* text, size_t length, std::u16string& out, char16_t unassigned);

// UTF-16 to code page 932 whatever the mode, appended to `out`. A character
// the code page lacks, a surrogate pair and an unpaired surrogate each become
// one '?'. Duplicated characters take the code Windows prefers.
void DcpUtf16ToCp932(const char16_t* text, size_t length, std::string& out);

// Narrow text to UTF-16. Unassigned characters and bad UTF-8 become U+FFFD.
std::u16string DcpNarrowToUtf16(const char* text, size_t length);
std::u16string DcpNarrowToUtf16(const char* text);

// UTF-16 to narrow text; a character the narrow encoding lacks becomes '?'.
std::string DcpUtf16ToNarrow(const char16_t* text, size_t length);

// A text written in the program's own UTF-8 source (a message format) as a
// narrow text of the current mode. Unchanged in the single-byte mode, or when
// the text is plain ASCII or not valid UTF-8 (then it is taken to be narrow
// already). False when nothing had to change.
bool DcpLiteralToNarrow(const char* text, std::string& out);

// Narrow text to UTF-8 for display: unassigned characters become U+FFFD.
std::string DcpNarrowToUtf8(const char* text, size_t length);

// A narrow path as the system takes it: UTF-8, every '\' separator a '/'.
// False when the path holds a character that has no Unicode equivalent (an
// unassigned pair or a cut-off lead byte), which would name another file.
bool DcpToSystemPath(const char* path, std::string& out);

}  // namespace vosk
