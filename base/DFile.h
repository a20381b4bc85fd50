#pragma once

#include "base/DExcept.h"
#include "base/DFileMap.h"
#include "base/DObject.h"
#include "base/DSection.h"
#include "base/rcptr.h"

#include <cstdint>

namespace vosk {

// Files: DFile, the library's byte stream over a file descriptor or over a
// stream the game supplies (DDataOverride), with views of ranges that share
// one back-end; DFileHandle holds the descriptor they share.

// A byte stream the game supplies in place of a file. Whence values as for
// DFile::Seek: 1 from the start, 2 from the current position, 4 from the end.
class DDataOverride : public DObject {
public:
    // Writes n bytes at the stream's position; the count written or -1.
    virtual int32_t Write(const void* buffer, int32_t n) = 0;
    // Reads up to n bytes; the count read (0 at the end) or -1.
    virtual int32_t Read(void* buffer, int32_t n) = 0;
    virtual bool Seek(int32_t position, int32_t whence) = 0;
    // The current position, negative on failure.
    virtual int32_t Tell() = 0;
    // The total size, -1 on failure.
    virtual int32_t Size() = 0;
    // Cuts the stream at the current position.
    virtual bool Truncate() = 0;
    virtual bool Flush() = 0;
};

// An open file descriptor shared by every view of one file; the last holder
// closes it.
class DFileHandle : public DObject {
public:
    explicit DFileHandle(int fd) : fd_(fd) {}
    ~DFileHandle() override;
    DFileHandle(const DFileHandle&) = delete;
    DFileHandle& operator=(const DFileHandle&) = delete;

    int GetFd() const { return fd_; }

    // The mapping large transforming reads copy from; used under the lock of
    // the files that share this handle.
    DFileMap& GetMap() { return map_; }

private:
    int fd_;
    DFileMap map_;
};

// The library's byte stream over a file or a DDataOverride. A DFile may be a
// view of a range of another: views share the back-end and one lock, keep
// their own position, and each operation works at the view's position
// whatever the other views did. Positions are signed 32-bit, relative to the
// view start; the view offset and size are unsigned 32-bit, with size
// kUnbounded meaning the view runs to the end of the back-end.
//
// With the throw flag set, a failing operation throws DExceptFile (after
// releasing the lock) instead of only returning its error value. A closed
// file has no lock and no back-end: its operations fail without throwing.
//
// One DFile object is used by one thread at a time; views of one file may be
// used from different threads.
class DFile {
public:
    static constexpr uint32_t kUnbounded = 0xFFFFFFFFu;
    static constexpr uint32_t kNameSize = 264;

    // Open flags, combined.
    static constexpr int32_t kOpenRead = 1;
    static constexpr int32_t kOpenWrite = 2;
    static constexpr int32_t kOpenAlways = 4;
    static constexpr int32_t kOpenNew = 8;

    // Seek origins.
    static constexpr int32_t kSeekBegin = 1;
    static constexpr int32_t kSeekCurrent = 2;
    static constexpr int32_t kSeekEnd = 4;

    DFile();
    ~DFile();

    // A view of the whole of `source` from its view start.
    DFile(const DFile& source);
    // Closes this file, then makes it a view of the whole of `source`;
    // assigning a file to itself changes nothing.
    DFile& operator=(const DFile& source);

    // Opens a file on disk. Access: read with kOpenRead, write with
    // kOpenWrite. Creation: kOpenAlways|kOpenNew creates or truncates,
    // kOpenAlways opens or creates, kOpenNew creates a file that must not
    // exist, neither opens an existing file. False when this file is open or
    // the system refuses; never throws. The throw flag is off afterwards.
    bool Open(const char* path, int32_t flags);
    bool Open(const rcptr<char>& path, int32_t flags) { return Open(path.get(), flags); }

    // Opens on a stream; the name is "(override)" for a null text. False when
    // this file is open or the stream is null.
    bool OpenOverride(const char* name, const rcptr<DDataOverride>& stream);
    bool OpenOverride(const rcptr<char>& name, const rcptr<DDataOverride>& stream) {
        return OpenOverride(name.get(), stream);
    }

    // Makes this closed file a view of `source` starting `offset` bytes into
    // it (a negative offset: at source's current position), `size` bytes long
    // (kUnbounded: to the end). A view of a bounded source is cut to the
    // source's end and is empty when it starts past it. Copies source's throw
    // flag and name. False when this file is open, source is closed, or the
    // view would start beyond 32 bits.
    bool OpenPart(const DFile& source, int64_t offset, uint32_t size);

    // Drops the back-end; false when nothing was open.
    bool Close();

    // Count transferred, or -1. A bounded view fails at or past its end and
    // cuts a transfer at its end; an unbounded one reads 0 at the end of the
    // data. Code that stops reading at -1 must also stop at 0: only container
    // members and other views are bounded.
    int32_t Read(void* buffer, uint32_t n);

    // A copy that transforms bytes on their way: out[i] from in[i] for i < n,
    // where in[0] sits at view position `position`. out and in may be the
    // same buffer.
    using Transform = void (*)(void* out, const void* in, size_t n, uint32_t position);

    // Read with the bytes passed through `transform`: the same result as Read
    // followed by transform(buffer, buffer, count, position before the read).
    // Large reads from a file on disk copy and transform the bytes in one pass;
    // others transform them while they are still in the cache.
    int32_t Read(void* buffer, uint32_t n, Transform transform);
    int32_t Write(const void* buffer, uint32_t n);

    // Whence kSeekBegin, kSeekCurrent or kSeekEnd; true on success. A seek
    // outside a bounded view fails and leaves the position at the nearer end
    // of the view (a seek before the start: at the start).
    bool Seek(int32_t distance, int32_t whence);

    // The position (never negative while open); -1 on a closed file.
    int32_t Tell() const;

    // The size of the view; -1 when it is not available or does not fit in a
    // signed 32-bit value.
    int32_t GetSize() const;

    bool Flush();

    // The throw flag, set and read under the lock. A closed file's flag is
    // off and cannot be set.
    bool SetThrow(bool on);
    bool GetThrow() const;

    // Copies at most 263 bytes (a null text gives an empty name).
    void SetName(const char* text);
    const char* GetName() const { return name_; }

    bool IsOpen() const { return handle_ || stream_; }

    // Where the view starts in the back-end and its size (kUnbounded: to the
    // end of the back-end); fixed while the file is open.
    uint32_t GetViewOffset() const { return offset_; }
    uint32_t GetViewSize() const { return size_; }

private:
    bool IsBounded() const { return size_ != kUnbounded; }

    // Under the lock.
    int32_t TransferLocked(void* buffer, uint32_t n, bool write, Transform transform = nullptr);
    int32_t ReadFileTransformed(void* buffer, int32_t n, int64_t at, Transform transform);
    bool SeekLocked(int32_t distance, int32_t whence);
    bool SetBackend(int64_t at);
    int64_t BackendEnd();
    int32_t SizeLocked() const;

    [[noreturn]] static void ThrowFile();
    void _Throw() const;

    int32_t position_ = 0;
    uint32_t offset_ = 0;
    uint32_t size_ = kUnbounded;
    bool throw_ = false;
    char name_[kNameSize];
    rcptr<DFileHandle> handle_;
    rcptr<DDataOverride> stream_;
    rcptr<DSection> lock_;
};

}  // namespace vosk
