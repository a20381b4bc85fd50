// Platform paths: UTF-16, '/'-separated.
//
// Forms:
// - "//<tmp>/...", "//<localappdata>/...", "//<userappdata>/...": a folder macro
//   (any case) and a relative part; any other "//<name>/" is the executable's
//   directory. Every macro adds the application sub-directory when one is set.
//   On Linux "<tmp>" is $TMPDIR (or /tmp), "<localappdata>" $XDG_DATA_HOME (or
//   ~/.local/share), "<userappdata>" $XDG_CONFIG_HOME (or ~/.config); a variable
//   that is unset, empty or not an absolute path counts as unset.
// - "//X:/..." (a drive) and "//server/share/..." (a network path): kept by the
//   path arithmetic, but they have no Linux form, so they name no file.
// - "/...": absolute, left as it is (the executable directory has this form).
// - anything else is relative and is resolved against the executable directory.
//
// Bounded functions take a capacity in units that includes the terminator, never
// write beyond it, terminate whenever it is at least 1 (cutting the result when
// it does not fit) and return the length the whole result would have had.
//
// Argument orders are fixed here; where callers were written with another order
// the mapping is
//   morPathMake(buffer, capacity, directory, name, extension)
//       -> morPathMake(directory, capacity, buffer, name, extension)
//   morPathGetAbsolute(base, path, buffer, capacity)
//       -> morPathGetAbsolute(base, buffer, capacity, path)
//   morPathChangeExtension(path, extension, buffer, capacity)
//       -> morPathChangeExtension(capacity, buffer, path, extension)
// A call in the other order does not compile: the types differ position by
// position, and morPathMake refuses a writable directory buffer (pass it as
// const char16_t*), since a writable directory and a buffer could change places.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/morResult.h"

// Backslash or '/'.
inline bool _morPathIsSeparator(char16_t unit) {
    return unit == u'/' || unit == u'\\';
}

// Platform path to Linux path: the macro's folder (one trailing '/' dropped),
// then '/' and the application sub-directory when one is set, then '/' and the
// rest; every backslash becomes '/'. A drive or network path, an unterminated
// macro, or a macro whose folder cannot be found gives 0 and an empty output.
uint32_t morPathToSystem(char16_t* out, uint32_t capacity, const char16_t* path);
// Linux path to platform path. A Linux path is already in platform form, so it is
// copied as it is.
uint32_t _morPathFromSystem(uint32_t capacity, char16_t* out, const char16_t* systemPath);

// Makes a path absolute against a base directory (null: the executable
// directory). A path beginning with '/' is copied unchanged. Otherwise the root of
// the base ("//" + its first component + "/", "/", or nothing) is kept, the
// path's leading "./" and "../" (and a lone "." or "..") are consumed, each ".."
// taking one component off the base (never more than it has), and the rest is
// appended; ".." inside the rest is left as it is.
uint32_t morPathGetAbsolute(const char16_t* base, char16_t* out, uint32_t capacity,
                            const char16_t* path);

// directory + '/' (unless the directory is empty or ends in a separator) + name +
// '.' (unless the extension is empty or begins with '.') + extension. Any part may
// be null or empty.
uint32_t morPathMake(const char16_t* directory, uint32_t capacity, char16_t* out,
                     const char16_t* name, const char16_t* extension);
uint32_t morPathMake(char16_t* directory, uint32_t capacity, char16_t* out, const char16_t* name,
                     const char16_t* extension) = delete;
inline uint32_t morPathMake(std::nullptr_t, uint32_t capacity, char16_t* out, const char16_t* name,
                            const char16_t* extension) {
    return morPathMake(static_cast<const char16_t*>(nullptr), capacity, out, name, extension);
}

// The path up to and including its last separator; empty when it has none.
uint32_t morPathGetDirectory(char16_t* out, uint32_t capacity, const char16_t* path);

// The directory part, the file name without its last '.'-extension (a name
// without '.' stays whole), then '.' and the extension (one leading '.' of the
// extension is skipped; an empty extension adds nothing, not even the '.').
uint32_t morPathChangeExtension(uint32_t capacity, char16_t* out, const char16_t* path,
                                const char16_t* extension);

// Sets the application sub-directory that every folder macro adds; a missing
// trailing '/' is added, null or an empty text removes it. A directory that is
// absolute or climbs out with ".." is refused (MOR_ERR_ARGUMENT, a warning, the
// previous setting stays). Taken under the file lock.
morResult morPathSetAppDir(const char16_t* directory);
// The current sub-directory ("" when none).
std::u16string morPathGetAppDir();

// The executable's directory in platform form with a trailing '/', and its file
// name; both empty before morFileInit has found them.
std::u16string morPathGetExecutableDirectory();
std::u16string morPathGetExecutableName();

// ---- for the file layer ----

namespace mor_detail {

// String forms of the functions above, without a length limit.
std::u16string morPathAbsolute(const char16_t* base, const char16_t* path);
// False when the path has no Linux form.
bool morPathSystem(const char16_t* path, std::u16string& out);
// True when a relative path climbs above its root at any point ("..", "a/../..").
bool morPathRelativeEscapes(const char16_t* path);
// Finds the executable through /proc/self/exe; false, with what went wrong in
// *reason when given, when it cannot be found or its path is not UTF-8.
bool morPathInit(std::u16string* reason = nullptr);
// Forgets the executable and the application sub-directory.
void morPathTerm();

}  // namespace mor_detail
