// A small tokenizer for code page 932 text files (sound-effect groups, names
// in model data).
//
// A lead byte (0x81-0x9F, 0xE0-0xFC) and the byte after it form one character,
// except before a line end, which it never swallows. A blank is a space, a tab
// or the full-width space 0x81 0x40. A line ends at CR, LF or NUL; no routine
// but l3dTextSkipLine moves past one, so a cursor never leaves the text.
#pragma once

#include <cstdint>

// Moves past blanks; stops at any other character or at the line end.
void l3dTextSkipBlank(const char*& cursor);

// Moves to the line end, then past every CR and LF that follows (empty lines
// too). Stops at the NUL.
void l3dTextSkipLine(const char*& cursor);

// Skips blanks, then copies the characters up to the next blank or line end
// into `buffer` (at most size - 1 bytes and a NUL; a two-byte character whole
// or not at all; the rest of a longer token is passed over). The cursor stays
// on the blank or the line end. Returns where the token starts in the text.
// *cut (when given) tells whether characters were passed over.
const char* l3dTextGetToken(const char*& cursor, char* buffer, uint32_t size, bool* cut = nullptr);

// Reads one key=value item of the current line. The outputs start as null and
// 0; nothing more happens when `end` is already set. A key ends at a blank or
// '='; the value's raw text (quotes and backslashes included) ends at an
// unescaped blank outside double quotes. Reaching the line end sets `end`; an
// item whose key has no '=' after it leaves the cursor on the next item.
void l3dTextGetKeyValue(const char*& cursor, const char*& key, uint32_t& keyLength,
                        const char*& value, uint32_t& valueLength, bool& end);

// Copies `text` up to its line end into `buffer`, dropping double quotes and
// backslashes (a backslash makes the next character literal, in or out of
// quotes; a backslash before the line end is dropped with nothing after it).
// At most size - 1 bytes, always NUL-terminated when size > 0. `buffer` may be
// `text` itself. Returns buffer.
char* l3dTextUnquote(char* buffer, uint32_t size, const char* text);

// The width in bytes (1 or 2) of the character at p; 0 at a line end.
uint32_t l3dTextCharWidth(const char* p);
