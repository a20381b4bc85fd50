#include "base/DFile.h"

#include "base/DCodePage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vosk {

namespace {

constexpr int64_t kMaxPosition = 0x7FFFFFFF;

// Transforming reads of at least this size copy from the file's mapping; the
// others, and reads the mapping cannot serve, go through pread in pieces that
// stay in the first-level cache while they are transformed.
constexpr int32_t kMappedRead = 32 * 1024;
constexpr int32_t kPiece = 32 * 1024;

void CopyName(char* to, const char* text) {
    uint32_t i = 0;
    if (text)
        for (; i < DFile::kNameSize - 1 && text[i]; ++i) to[i] = text[i];
    to[i] = 0;
}

int OpenFlags(int32_t flags) {
    int f = O_CLOEXEC;
    if ((flags & DFile::kOpenRead) && (flags & DFile::kOpenWrite))
        f |= O_RDWR;
    else if (flags & DFile::kOpenWrite)
        f |= O_WRONLY;
    else
        f |= O_RDONLY;
    if (flags & DFile::kOpenAlways)
        f |= (flags & DFile::kOpenNew) ? (O_CREAT | O_TRUNC) : O_CREAT;
    else if (flags & DFile::kOpenNew)
        f |= O_CREAT | O_EXCL;
    return f;
}

// Whole transfers at a file offset; a short count only at the end of the data
// or after an error that followed some bytes.
int32_t ReadAt(int fd, void* buffer, int32_t n, int64_t at) {
    int32_t done = 0;
    while (done < n) {
        ssize_t r =
            pread(fd, static_cast<char*>(buffer) + done, size_t(n - done), off_t(at + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return done ? done : -1;
        }
        if (r == 0) break;
        done += int32_t(r);
    }
    return done;
}

int32_t WriteAt(int fd, const void* buffer, int32_t n, int64_t at) {
    int32_t done = 0;
    while (done < n) {
        ssize_t r =
            pwrite(fd, static_cast<const char*>(buffer) + done, size_t(n - done), off_t(at + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return done ? done : -1;
        }
        if (r == 0) return done ? done : -1;
        done += int32_t(r);
    }
    return done;
}

// What a mapped read needs to hand the bytes to a transform.
struct MappedTransform {
    DFile::Transform transform;
    uint32_t position;  // the view position of the first byte
};

void CopyTransformed(uint8_t* out, const uint8_t* in, size_t n, uint64_t, const void* context) {
    const auto* t = static_cast<const MappedTransform*>(context);
    t->transform(out, in, n, t->position);
}

}  // namespace

DFileHandle::~DFileHandle() {
    map_.Unmap();
    if (fd_ >= 0) ::close(fd_);
}

DFile::DFile() {
    name_[0] = 0;
}

DFile::~DFile() {
    Close();
}

DFile::DFile(const DFile& source) : DFile() {
    OpenPart(source, 0, kUnbounded);
}

DFile& DFile::operator=(const DFile& source) {
    if (&source == this) return *this;
    Close();
    OpenPart(source, 0, kUnbounded);
    return *this;
}

bool DFile::Open(const char* path, int32_t flags) {
    if (IsOpen()) return false;
    std::string sys;
    if (!path || !DcpToSystemPath(path, sys) || sys.empty()) return false;
    int fd;
    do fd = ::open(sys.c_str(), OpenFlags(flags), 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    // A directory is not a file that can be opened as a stream.
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    handle_.New(fd);
    position_ = 0;
    offset_ = 0;
    size_ = kUnbounded;
    throw_ = false;
    CopyName(name_, path);
    lock_.New();
    return true;
}

bool DFile::OpenOverride(const char* name, const rcptr<DDataOverride>& stream) {
    if (IsOpen() || !stream) return false;
    position_ = 0;
    offset_ = 0;
    size_ = kUnbounded;
    throw_ = false;
    CopyName(name_, name ? name : "(override)");
    stream_ = stream;
    lock_.New();
    return true;
}

bool DFile::OpenPart(const DFile& source, int64_t offset, uint32_t size) {
    if (IsOpen() || &source == this || !source.lock_) return false;
    DSectionLock guard(*source.lock_);
    if (offset < 0) offset = source.position_;
    uint32_t viewSize;
    if (!source.IsBounded()) {
        viewSize = size;
    } else {
        // Past the end of a bounded source the view is empty.
        const uint64_t rest =
            uint64_t(offset) >= source.size_ ? 0 : source.size_ - uint64_t(offset);
        viewSize = (size != kUnbounded && rest >= size) ? size : uint32_t(rest);
        if (uint64_t(offset) > source.size_) offset = source.size_;
    }
    const uint64_t start = uint64_t(source.offset_) + uint64_t(offset);
    if (start > 0xFFFFFFFFu) return false;
    position_ = 0;
    offset_ = uint32_t(start);
    size_ = viewSize;
    handle_ = source.handle_;
    stream_ = source.stream_;
    lock_ = source.lock_;
    throw_ = source.throw_;
    std::memcpy(name_, source.name_, kNameSize);
    return true;
}

bool DFile::Close() {
    if (!IsOpen()) return false;
    throw_ = false;
    handle_.Release();
    stream_.Release();
    lock_.Release();
    position_ = 0;
    offset_ = 0;
    size_ = kUnbounded;
    return true;
}

void DFile::SetName(const char* text) {
    CopyName(name_, text);
}

bool DFile::SetThrow(bool on) {
    if (!lock_) return false;
    DSectionLock guard(*lock_);
    bool old = throw_;
    throw_ = on;
    return old;
}

bool DFile::GetThrow() const {
    if (!lock_) return false;
    DSectionLock guard(*lock_);
    return throw_;
}

void DFile::ThrowFile() {
    throw DExceptFile();
}

void DFile::_Throw() const {
    if (GetThrow()) ThrowFile();
}

// Sets the back-end to a byte offset. A file is read and written at explicit
// offsets, so only the offset's range can fail; a stream is seeked.
bool DFile::SetBackend(int64_t at) {
    if (at < 0) return false;
    if (handle_) return true;
    if (at > kMaxPosition) return false;
    return stream_->Seek(int32_t(at), kSeekBegin);
}

// The end of the back-end's data, -1 on failure.
int64_t DFile::BackendEnd() {
    if (handle_) {
        struct stat st;
        if (fstat(handle_->GetFd(), &st) != 0) return -1;
        return int64_t(st.st_size);
    }
    int32_t s = stream_->Size();
    return s < 0 ? -1 : s;
}

// A read at file offset `at` whose bytes go through the transform; the count
// as ReadAt gives it.
int32_t DFile::ReadFileTransformed(void* buffer, int32_t n, int64_t at, Transform transform) {
    auto* out = static_cast<uint8_t*>(buffer);
    if (n >= kMappedRead) {
        const MappedTransform context{transform, uint32_t(position_)};
        const int64_t r = handle_->GetMap().Read(handle_->GetFd(), out, size_t(n), uint64_t(at),
                                                 &CopyTransformed, &context);
        if (r >= 0) return int32_t(r);
    }
    int32_t done = 0;
    while (done < n) {
        const int32_t piece = n - done < kPiece ? n - done : kPiece;
        const int32_t r = ReadAt(handle_->GetFd(), out + done, piece, at + done);
        if (r > 0)
            transform(out + done, out + done, size_t(r), uint32_t(position_) + uint32_t(done));
        if (r < 0) return done ? done : -1;
        done += r;
        if (r < piece) break;
    }
    return done;
}

int32_t DFile::TransferLocked(void* buffer, uint32_t n, bool write, Transform transform) {
    int64_t count = n > kMaxPosition ? kMaxPosition : int64_t(n);
    if (IsBounded()) {
        if (uint32_t(position_) >= size_) return -1;
        if (position_ + count > int64_t(size_)) count = int64_t(size_) - position_;
    }
    // The position must stay a signed 32-bit value.
    if (position_ + count > kMaxPosition) {
        count = kMaxPosition - position_;
        if (count == 0 && n != 0) return -1;
    }
    const int64_t at = int64_t(offset_) + position_;
    int32_t r;
    if (handle_) {
        if (write)
            r = WriteAt(handle_->GetFd(), buffer, int32_t(count), at);
        else if (transform)
            r = ReadFileTransformed(buffer, int32_t(count), at, transform);
        else
            r = ReadAt(handle_->GetFd(), buffer, int32_t(count), at);
    } else {
        if (!SetBackend(at)) return -1;
        r = write ? stream_->Write(buffer, int32_t(count)) : stream_->Read(buffer, int32_t(count));
        // A stream that claims more than it was asked for has failed.
        if (r > count) r = -1;
        if (r > 0 && transform) transform(buffer, buffer, size_t(r), uint32_t(position_));
    }
    if (r > 0) position_ += r;
    return r < 0 ? -1 : r;
}

int32_t DFile::Read(void* buffer, uint32_t n) {
    if (!lock_) return -1;
    int32_t r;
    {
        DSectionLock guard(*lock_);
        r = TransferLocked(buffer, n, false);
    }
    if (r < 0) _Throw();
    return r;
}

int32_t DFile::Read(void* buffer, uint32_t n, Transform transform) {
    if (!transform) return Read(buffer, n);
    if (!lock_) return -1;
    int32_t r;
    {
        DSectionLock guard(*lock_);
        r = TransferLocked(buffer, n, false, transform);
    }
    if (r < 0) _Throw();
    return r;
}

int32_t DFile::Write(const void* buffer, uint32_t n) {
    if (!lock_) return -1;
    int32_t r;
    {
        DSectionLock guard(*lock_);
        r = TransferLocked(const_cast<void*>(buffer), n, true);
    }
    if (r < 0) _Throw();
    return r;
}

bool DFile::SeekLocked(int32_t distance, int32_t whence) {
    const bool bounded = IsBounded();
    const int64_t size = size_;
    const int64_t offset = offset_;
    // On a failed back-end call the back-end returns to the position.
    auto failBackend = [&] {
        SetBackend(offset + position_);
        return false;
    };
    auto resetToStart = [&] {
        position_ = 0;
        SetBackend(offset);
        return false;
    };
    auto toEnd = [&] {
        position_ = int32_t(size > kMaxPosition ? kMaxPosition : size);
        return false;
    };
    auto moveTo = [&](int64_t p) {
        if (p > kMaxPosition) return false;
        if (!SetBackend(offset + p)) return failBackend();
        position_ = int32_t(p);
        return true;
    };

    switch (whence) {
        case kSeekBegin:
            if (distance < 0) return resetToStart();
            if (bounded && distance > size) return toEnd();
            return moveTo(distance);

        case kSeekCurrent: {
            const int64_t p = int64_t(position_) + distance;
            if (bounded && distance >= 0 && p > size) return toEnd();
            if (p < 0) return resetToStart();
            return moveTo(p);
        }

        case kSeekEnd: {
            if (distance > 0) {
                if (bounded) return toEnd();
                const int64_t end = BackendEnd();
                if (end >= 0) {
                    const int64_t p = end - offset;
                    position_ = int32_t(p < 0 ? 0 : (p > kMaxPosition ? kMaxPosition : p));
                }
                return false;
            }
            if (bounded) {
                if (-int64_t(distance) > size) return resetToStart();
                return moveTo(size + distance);
            }
            // The back-end's end plus the distance: a file's size, or where the
            // stream says its own seek from the end went.
            int64_t target;
            if (handle_) {
                const int64_t end = BackendEnd();
                target = end < 0 ? -1 : end + distance;
            } else {
                target = stream_->Seek(distance, kSeekEnd) ? stream_->Tell() : -1;
            }
            if (target < 0) return failBackend();
            // Before the start of the view: as for any seek before the start.
            if (target < offset) return resetToStart();
            return moveTo(target - offset);
        }

        default: return false;
    }
}

bool DFile::Seek(int32_t distance, int32_t whence) {
    if (!lock_) return false;
    bool ok;
    {
        DSectionLock guard(*lock_);
        ok = SeekLocked(distance, whence);
    }
    if (!ok) _Throw();
    return ok;
}

int32_t DFile::Tell() const {
    if (!lock_) return -1;
    int32_t p;
    {
        DSectionLock guard(*lock_);
        p = position_;
    }
    if (p < 0) _Throw();
    return p;
}

int32_t DFile::SizeLocked() const {
    if (IsBounded()) return size_ > uint32_t(kMaxPosition) ? -1 : int32_t(size_);
    const int64_t end = const_cast<DFile*>(this)->BackendEnd();
    if (end < 0) return -1;
    const int64_t s = end - int64_t(offset_);
    if (s < 0) return 0;
    return s > kMaxPosition ? -1 : int32_t(s);
}

int32_t DFile::GetSize() const {
    if (!lock_) return -1;
    int32_t s;
    {
        DSectionLock guard(*lock_);
        s = SizeLocked();
    }
    if (s < 0) _Throw();
    return s;
}

bool DFile::Flush() {
    if (!lock_) return false;
    bool ok;
    {
        DSectionLock guard(*lock_);
        if (handle_) {
            int r;
            do r = fdatasync(handle_->GetFd());
            while (r != 0 && errno == EINTR);
            ok = r == 0;
        } else {
            ok = stream_->Flush();
        }
    }
    if (!ok) _Throw();
    return ok;
}

}  // namespace vosk
