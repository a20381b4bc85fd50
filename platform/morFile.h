// The file layer: every file the program reads or writes goes through it.
//
// Opening for reading looks in the registered pack archives (morPack.h) before
// the disk. On the disk one descriptor serves every reader of a file, and a
// writer has its file to itself; the open-file table is keyed by the file's
// identity (device and inode), so two spellings of one file (case variants found
// by the case-insensitive fallback, "a/../b", symbolic or hard links) count as
// the same file. Reads and writes go through a 1024-byte buffer per open file.
//
// A disk read (and morFileExists) whose exact name names no regular file falls
// back to a case-insensitive match ('A'..'Z' and 'Ａ'..'Ｚ' folded on the UTF-8
// bytes) per path component, over cached directory listings: the exact spelling
// first, then the case variants in byte order, trying the next variant when the
// rest of the path is missing below one (compat/disk/disk_resolve.h, the walk the
// base library uses too). A relative path that climbs above the executable
// directory is refused.
//
// Scrambling: a scrambled file stores every byte XORed with the low 8 bits of its
// offset counted from the file's start. Pack entries carry the scrambling of
// their archive; a scrambled file found inside an archive (an archive stored in
// an archive) carries both, so it reads as it would from the disk.
//
// Locking: every function takes the file lock itself (it is recursive), so a
// caller that groups several calls holds morFileLockGuard around them. A read
// by a thread that holds the lock already (as the callers of morFileRead do)
// does not take it again.
#pragma once

#include <cstdint>

#include "compat/win32/win32_sync.h"
#include "platform/morResult.h"

struct morFile;

// Open modes.
constexpr uint32_t MOR_FILE_MODE_READ = 0;       // packs first, then the disk
constexpr uint32_t MOR_FILE_MODE_READ_DISK = 1;  // the disk only
constexpr uint32_t MOR_FILE_MODE_WRITE = 2;
constexpr uint32_t MOR_FILE_MODE_WRITE_ALT = 3;  // the same as 2

// Open flags.
constexpr uint32_t MOR_FILE_CREATE = 1;     // writing: create, or truncate an existing file
constexpr uint32_t MOR_FILE_TEXT = 2;       // reading: note a UTF-8 byte-order mark at the start
constexpr uint32_t MOR_FILE_SCRAMBLED = 4;  // the file's bytes are stored scrambled

constexpr uint32_t MOR_FILE_BUFFER = 1024;
constexpr uint32_t MOR_FILE_LINE = 1024;  // the line buffer of the image-information reader

// ---- the file lock ----

// The one critical section of the file layer (spin count 4096). It exists from
// program start to exit, so it may be taken before morFileInit.
CRITICAL_SECTION* morFileGetLock();
void morFileLockEnter();
void morFileLockLeave();

class morFileLockGuard {
public:
    morFileLockGuard() { morFileLockEnter(); }
    ~morFileLockGuard() { morFileLockLeave(); }
    morFileLockGuard(const morFileLockGuard&) = delete;
    morFileLockGuard& operator=(const morFileLockGuard&) = delete;
};

// ---- start-up and shutdown ----

// Sets up the tables and finds the executable's directory; a failure (no
// executable path, or one that is not UTF-8) is the fatal
// "Error: Can't initialized." with a second line saying which. A second call
// does nothing.
void morFileInit();
// Unregisters every pack, closes every file still open and frees the tables.
void morFileTerm();

// ---- opening and closing ----

// Null when the file cannot be opened (no message). Reading: mode 0 or 1. Writing:
// mode 2 or 3; without MOR_FILE_CREATE the file must exist (it is then written
// over from its start without being truncated).
morFile* morFileOpen(uint32_t mode, const char16_t* path, uint32_t flags);
// Writes out what is buffered and releases the record (the descriptor with the
// last record of its file). MOR_OK, or the first write failure since the file
// was opened (MOR_ERR_IO, MOR_ERR_SHORT_WRITE) or a failed close
// (MOR_ERR_SHORT_WRITE); the record is released in every case.
morResult morFileClose(morFile* file);

// MOR_OK when a registered pack holds the lower-cased path (as given), or when
// the path names a regular file on disk; otherwise, and always for a path ending
// in a separator, MOR_ERR_NOT_FOUND.
morResult morFileExists(const char16_t* path);
// Creates every missing folder of the path: MOR_OK, or MOR_ERR_MODE with errno
// telling why (ENOTDIR when a part of the path is no folder).
morResult morFileCreateDirectory(const char16_t* path);

// ---- transfers ----

// Reads up to count bytes (fewer at the end of the data): MOR_OK with the count,
// or MOR_ERR_IO (also for a file open for writing).
morResult morFileRead(uint32_t count, void* destination, morFile* file, uint32_t* read);
// MOR_OK, or MOR_ERR_IO (a failed write-out, or a file open for reading); the
// count written is 0 on failure.
morResult morFileWrite(const void* data, morFile* file, uint32_t count, uint32_t* written);

// Origin 0 start, 1 current position, 2 end; the offset is a signed 64-bit value
// in two halves. A file open for reading accepts targets in 0..size and goes to
// position 0 on a refused target; a file open for writing writes out its buffer
// first, accepts targets in 0..its current length and keeps its position when a
// target is refused. MOR_OK or MOR_ERR_IO.
morResult morFileSeek(uint32_t origin, morFile* file, uint32_t offsetLow, uint32_t offsetHigh);
inline morResult morFileSeek64(uint32_t origin, morFile* file, int64_t offset) {
    const uint64_t u = static_cast<uint64_t>(offset);
    return morFileSeek(origin, file, static_cast<uint32_t>(u), static_cast<uint32_t>(u >> 32));
}
// The position; for a file open for writing it includes the buffered bytes.
morResult morFileTell(uint64_t* out, morFile* file);
// Reading: the size (an entry's size for a pack entry). Writing: the current
// length of the file on disk (bytes still buffered not included).
morResult morFileGetSize(uint64_t* out, morFile* file);
// Writes out the buffer and flushes the file to the device: MOR_OK or
// MOR_ERR_SHORT_WRITE (also when an earlier write-out of the file failed).
morResult morFileCommit(morFile* file);
// Writes out the buffer and cuts the file at the position: MOR_OK or MOR_ERR_IO.
morResult morFileTruncate(morFile* file);

// ---- big-endian values ----

// Each fails with MOR_ERR_IO unless every byte was transferred.
morResult morFileReadU32(uint32_t* out, morFile* file);
morResult morFileReadU64(uint64_t* out, morFile* file);
morResult morFileReadF32(float* out, morFile* file);
// count 16-bit big-endian values (UTF-16BE text).
morResult morFileReadU16Array(morFile* file, uint32_t count, char16_t* out);
morResult morFileWriteU32(uint32_t value, morFile* file);
morResult morFileWriteU64(uint64_t value, morFile* file);
// The float's IEEE bits as a big-endian 32-bit value.
morResult morFileWriteF32(float value, morFile* file);
morResult morFileWriteU16Array(morFile* file, uint32_t count, const char16_t* data);

// ---- UTF-8 text ----

// Reads one line: after a byte-order mark noted at open, UTF-8 is decoded until
// CR or LF (CRLF and LFCR end one line together). At most capacity-1 units are
// stored and the line is terminated (capacity 0 stores nothing); the count
// reports every unit decoded. A sequence that cannot be decoded (cut by a zero
// byte or by the end of the data) ends the line and is skipped. At the end of the
// data the result is MOR_OK with count 0.
morResult morFileReadLine(uint32_t* count, char16_t* line, uint32_t capacity, morFile* file);
// Writes at most n units of text (up to a NUL) as UTF-8: when the file's write
// offset is below 3 the missing bytes of the mark EF BB BF come first; CR, LF,
// CRLF and LFCR each become CRLF. The count is the units consumed. MOR_OK or
// MOR_ERR_IO.
morResult morFileWriteText(const char16_t* text, morFile* file, uint32_t* count, uint32_t n);

// ---- for tests ----

namespace mor_detail {

// Descriptors open now (shared records in the open-file table).
uint32_t morFileOpenDescriptorCount();

}  // namespace mor_detail
