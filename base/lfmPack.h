#pragma once

// The pack registry: the engine's one door to resource files. A resource is
// named by a pack number and a member name. A registered pack is a "KPF "
// container "<name>.kpf" in the application directory, a folder "<name>" of
// loose files there, or, for the empty name, the application directory
// itself. An override (LFmOverride) installed by the game takes over every
// open and existence test.
//
// Folder packs (and pack 0) on the disk: the member name is joined to the
// pack's folder with "." and ".." folded, and a name that is absolute or
// climbs out of the folder is refused (it does not exist, and opening it is a
// fatal error). A name whose exact spelling is missing on the disk is found
// without ASCII case (DpathDisk.h). The existence test and the open address
// the same file in every kind of pack.
//
// Failures are fatal through lfmError (LExceptGame); the only non-fatal
// answers are false from lfmIsPackDataExist and lfmSearchPackData. A pack
// number is checked as unsigned against the pack count.
//
// The registry is set up on the main thread at start-up and only read
// afterwards; it is guarded by a lock of its own all the same, so reading it
// from another thread is safe.
//
// Argument orders: one C++ form per function. Where callers were written
// against another order, the mapping is
//   lfmSearchPackData(pack, name, extensions, out) -> lfmSearchPackData(out, pack, name, extensions)
//   KPFile::OpenData(name, file)                   -> KPFile::OpenData(file, name)
// (and the readers in lfmRead.h). The types differ position by position, so
// a call in the other order does not compile.

#include "base/DFile.h"
#include "base/DString.h"
#include "base/KPFile.h"
#include "base/LFmOverride.h"
#include "base/rcptr.h"

#include <cstdint>

// The directory that pack files, pack folders and pack 0 live in. The
// application frame sets it to the executable's directory. A relative
// directory is taken relative to the working directory at the time of the
// call; a '/' is added when missing. Until it is set (or after setting an
// empty text) paths are used relative to the working directory.
void lfmSetApplicationDirectory(const char* directory);
// The directory as set, ending in '/' (empty when unset).
const char* lfmGetApplicationDirectory();

// The number of `name`, registering it when new (names compare without ASCII
// case). Without an override, a regular file "<name>.kpf" in the application
// directory is opened as the pack's container; a damaged one is fatal.
int32_t lfmRegistPack(const char* name);

// Installs the override (an empty handle removes it). Fatal when one is
// installed and the new handle is not empty.
void lfmRegistOverride(const vosk::rcptr<LFmOverride>& override);

// The number of registered packs.
uint32_t lfmGetPackCount();

// Releases every pack (names and containers) and the override; the next
// registration starts again at number 0. Run at shutdown.
void lfmReleasePacks();

// The display path of a member for messages, at most 263 bytes, into a buffer
// of 264 bytes: "<pack>/<name>" (or the name alone for pack 0) for a container
// or under the override, otherwise the member's path on the disk. Returns
// buffer.
char* lfmGetPackFileName(int32_t pack, char* buffer, const char* name);

// True when the member exists.
bool lfmIsPackDataExist(int32_t pack, const char* name);

// Tries `name`, then name + "." + each entry of `extensions` (':'-separated,
// ended by NUL, CR or LF; empty entries skipped, each cut at 263 bytes) in
// order. True with the first name that exists in buffer (264 bytes); false
// with buffer = name. Buffer may be the name's own storage.
bool lfmSearchPackData(char* buffer, int32_t pack, const char* name, const char* extensions);

// Opens a member for reading into `file` (closed first when open). Never
// returns failure: a bad pack number, a missing member or a refused name is
// fatal.
void lfmOpenPackData(int32_t pack, vosk::DFile& file, const char* name);

// Opens a path (resolved against the application directory) with DFile's open
// flags into `file`; through the override when one is installed. A read-only
// open falls back to a case-insensitive match. Failure is fatal.
void lfmOpenFile(const char* path, vosk::DFile& file, int32_t flags);
