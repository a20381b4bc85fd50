#pragma once

#include <cstdint>
#include <string>

namespace vosk {

// Resource names on the disk. Names inside the program are compared without
// ASCII case, but the disk is case-sensitive; these helpers join a data name
// to the folder it must stay inside and find the file when its exact spelling
// is missing. Paths are narrow texts of at most 263 bytes, with '/' between
// components in every result.

// Joins a relative data name to a root directory (used as it is; a '/' is put
// between them when the root does not end in one). In the name, '\' and '/'
// separate, empty and "." segments are dropped and a segment of k dots
// (k >= 2) climbs k - 1 segments of the name. False, with result empty, when
// the name is null or empty, absolute, starts with a drive, climbs above the
// root, or the result would not fit in 263 bytes.
bool DpathJoinInside(const char* root, const char* name, char* result);

// Finds a regular file. When `path` itself names none, each component after
// the first `keep` bytes (taken as they are, up to the last '/' among them) is
// matched against its directory's entries with ASCII letters folded, a
// double-byte character compared exactly: the exact spelling first, then the
// other matches smallest byte by byte first, each of the right kind (a
// directory before the last component, a regular file for the last) and
// followed as far as it leads (compat/disk/disk_resolve.h, the walk the
// platform's file layer uses too). Directory listings are cached and read again
// when a directory changes. True with the path as found in result; false
// (result empty) when there is no such file.
bool DpathFindFile(const char* path, uint32_t keep, char* result);

// Drops the cached listings.
void DpathForgetListings();

// The narrow spelling of a system (UTF-8) path or name, when it has one that
// converts back to exactly the same bytes; false otherwise.
bool DpathFromSystem(const char* system, std::string& narrow);

}  // namespace vosk
