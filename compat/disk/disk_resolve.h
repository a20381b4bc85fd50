// Case-insensitive file lookup on a case-sensitive disk, for every layer that
// opens resources by name: one path walk and one cache of directory listings,
// with the case fold supplied by the caller.
//
// Paths are Linux paths as bytes ('/' between components), relative to the
// working directory or absolute, of any length.
#pragma once

#include <cstddef>
#include <string>

// Rewrites one path component in place so that the names a caller treats as
// equal become the same bytes (for example 'A'..'Z' to 'a'..'z'). It must be a
// pure function of its input.
typedef void (*DiskFold)(std::string& name);

// Finds a regular file. When `path` names one as written, it is the result.
// Otherwise the path is walked component by component after its first `keep`
// bytes (taken back to the last '/' among them, and at least the root '/' of an
// absolute path), which are used as they are; empty and "." components are
// dropped and ".." is followed as written. For each component the candidates
// are, in this order: the name as written, then the directory's other entries
// whose fold equals the name's fold, smallest first byte by byte. A candidate
// must be a directory before the last component and a regular file for the last
// one (symbolic links followed); when the rest of the path cannot be found below
// a candidate, the next candidate is tried. True with the path as found in
// `found`; false (found empty) when no candidate leads to a file.
//
// Listings are cached (at most 256 directories, all dropped when full). A
// listing is used again while its directory keeps the device, inode and
// modification time it had, and only when it was read at least two seconds
// after that modification: a change made within the clock's granularity of the
// last one leaves the time as it was, so a younger listing is read again.
// Thread-safe.
bool diskFindFile(const std::string& path, size_t keep, DiskFold fold, std::string& found);

// Drops every cached listing.
void diskForgetListings();
