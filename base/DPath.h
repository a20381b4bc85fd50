#pragma once

#include "base/DString.h"
#include "base/rcptr.h"

#include <cstdint>

namespace vosk {

// Path helpers over fixed buffers of kDpathSize bytes: at most 263 bytes and a
// NUL, longer results cut. Both '\' and '/' separate; results use '/'. Double-
// byte characters (Dmb.h) are stepped over whole, so a trail byte equal to '\'
// is never a separator; a lead byte right before the NUL stands alone. Null
// texts read as empty; a null output pointer is not written.
//
// A directory produced here ends with '/'; an extension has no dot; a drive is
// the two characters "X:".

constexpr uint32_t kDpathSize = 264;

// The directory a relative path is resolved against. A type of its own, so
// that DpathResolve's two texts cannot be passed the wrong way round.
struct DpathBase {
    explicit DpathBase(const char* directory) : text(directory) {}
    explicit DpathBase(const rcptr<char>& directory) : text(directory.get()) {}
    explicit DpathBase(const DString& directory) : text(directory.GetText()) {}

    const char* text;
};

// Splits into directory (up to and including the last separator), name
// without extension, and extension (after the last dot of the name).
void DpathSplit(const char* path, char* directory, char* name, char* extension);

// DpathSplit, then a leading "X:" moves from the directory into drive (drive
// empty when there is none).
void DpathSplitDrive(const char* path, char* drive, char* directory, char* name, char* extension);

// directory + '/' (unless empty or already ending in a separator) + name +
// '.' + extension (the dot only for a non-empty extension), then every '\'
// made '/'. Returns result.
char* DpathMake(const char* directory, const char* name, const char* extension, char* result);

// buffer becomes text followed by buffer's old contents, cut at 263 bytes.
char* DpathAppend(const char* text, char* buffer);

// `path` resolved against the directory `base`: leading "." and ".."
// segments of a relative path climb the base (k dots climb k - 1 levels);
// an absolute path keeps the base's drive; a path whose drive differs from
// the base's comes back unchanged. A climb above the base's root gives the
// drive, '/' and the path as it stands.
// Argument order: (path, base). Callers written (base directory, path) do not
// compile: the base directory is a DpathBase, never a plain text.
DString DpathResolve(const char* path, const DpathBase& base);
inline DString DpathResolve(const rcptr<char>& path, const DpathBase& base) {
    return DpathResolve(path.get(), base);
}

// Every '\' that is not the trail byte of a pair becomes '/', in place.
char* DpathNormalize(char* buffer);

// True when the path names an existing regular file.
bool DpathIsFile(const char* path);
inline bool DpathIsFile(const rcptr<char>& path) {
    return DpathIsFile(path.get());
}

// A copy of the handle (count + 1) advanced past the first two bytes (the
// drive), but never past the text's NUL.
rcptr<char> DpathSkipDrive(const rcptr<char>& path);

}  // namespace vosk
