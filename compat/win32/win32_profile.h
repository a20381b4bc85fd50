// The private-profile (INI) functions over a UTF-8 file, with Windows semantics:
//
// - "[section]" lines open sections; "key=value" lines inside them hold values;
//   lines starting with ';' are comments; other lines are kept but hold nothing.
//   Lines before the first section belong to none.
// - Section and key names compare case-insensitively ('A'..'Z', 'Ａ'..'Ｚ'); the
//   first section of a name and the first key of a name in it win.
// - Names and values are trimmed of blanks (space, tab); a value enclosed in a
//   pair of double or single quotes loses them.
// - A byte-order mark at the start is skipped; lines end in LF or CRLF.
//
// Writes change only the line they concern and keep every other byte of the file
// (its byte-order mark and its line-end style too; a new file gets CRLF). A new
// key goes after the last non-blank line of its section, a new section at the
// end of the file. The new file is written beside the old one and renamed over
// it, so a failed write leaves the old file as it was. Section, key and value
// texts that would break the file's line structure (a CR or LF anywhere, '=' in
// a key, ']' in a section name) are refused with ERROR_INVALID_PARAMETER.
//
// Only a regular file is read, and opening it never waits: a FIFO, a device or a
// directory in its place (or a file that cannot be read) gives the defaults with
// ERROR_ACCESS_DENIED, and writes to it are refused with the same code.
//
// File names are Linux paths in UTF-16. The functions are thread-safe.
#pragma once

#include "compat/win32/win32_types.h"

#ifndef ERROR_FILE_NOT_FOUND
#define ERROR_FILE_NOT_FOUND 2u
#endif
#ifndef ERROR_ACCESS_DENIED
#define ERROR_ACCESS_DENIED 5u
#endif

// section null: every section name; key null: every key name of the section;
// each name terminated, the list ended by a second NUL. Otherwise the value, or
// the default (null: "") with its trailing blanks removed when the key is
// missing. Returns the units copied without the terminator; a value cut to fit
// returns size-1, a cut list size-2. size 0 copies nothing. A missing file sets
// ERROR_FILE_NOT_FOUND and gives the default.
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR out,
                               DWORD size, LPCWSTR fileName);

// The value as a decimal integer: optional blanks and sign, then digits (the first
// other character ends it; no digits give 0; values beyond 32 bits saturate),
// returned as its 32-bit pattern. A missing key or an empty value gives the
// default.
UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName);

// Sets key=value in the section (creating the file, section or key as needed); a
// null value removes the key, a null key removes the section with all its lines.
// All three null: nothing to flush (TRUE). Returns FALSE on failure, with
// GetLastError telling why.
BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName);
