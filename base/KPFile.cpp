#include "base/KPFile.h"

#include "base/DExcept.h"
#include "base/Dmb.h"
#include "base/lfmMessage.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace vosk {

namespace {

constexpr uint32_t kHeaderSize = 8;
// Name length, offset and size: the least a record takes.
constexpr uint32_t kRecordMinimum = 12;

[[noreturn]] void Fail() {
    throw DExceptFile();
}

uint32_t GetU32(const uint8_t* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Reads the directory from the source in large pieces; a piece that brings
// nothing while bytes are still wanted is a short directory.
class DirectoryReader {
public:
    explicit DirectoryReader(DFile& source) : source_(source) {}

    void Read(void* out, uint32_t n) {
        Need(n);
        std::memcpy(out, buffer_.data() + at_, n);
        at_ += n;
    }

    uint32_t U32() {
        Need(4);
        const uint32_t v = GetU32(buffer_.data() + at_);
        at_ += 4;
        return v;
    }

private:
    static constexpr uint32_t kPiece = 64 * 1024;

    void Need(uint32_t n) {
        if (buffer_.size() - at_ >= n) return;
        buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(at_));
        at_ = 0;
        while (buffer_.size() < n) {
            const size_t have = buffer_.size();
            buffer_.resize(have + kPiece);
            const int32_t r = source_.Read(buffer_.data() + have, kPiece);
            buffer_.resize(have + (r > 0 ? size_t(r) : 0));
            if (r <= 0) Fail();
        }
    }

    DFile& source_;
    std::vector<uint8_t> buffer_;
    size_t at_ = 0;
};

uint8_t ByteSum(const char* name, uint32_t n) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += uint8_t(name[i]);
    return uint8_t(sum);
}

// Copies at most 263 bytes of a's name and b's name as "a | b".
void MemberName(char* out, const char* container, const char* member) {
    uint32_t n = 0;
    auto put = [&](const char* s) {
        for (; *s && n < KPFile::kMaxName; ++s) out[n++] = *s;
    };
    put(container);
    put(" | ");
    put(member);
    out[n] = 0;
}

}  // namespace

KPFile::~KPFile() {
    Close();
}

uint32_t KPFile::LowerName(const char* name, char* out) {
    uint32_t n = 0;
    if (name) {
        for (const char* p = name; *p;) {
            const char c = *p;
            if (DmbIsLead(c) && p[1]) {
                if (n + 2 > kMaxName) break;
                out[n++] = c;
                out[n++] = p[1];
                p += 2;
                continue;
            }
            if (n + 1 > kMaxName) break;
            out[n++] = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
            ++p;
        }
    }
    out[n] = 0;
    return n;
}

bool KPFile::IsOpen() const {
    DSectionLock guard(lock_);
    return opened_;
}

uint32_t KPFile::GetCount() const {
    DSectionLock guard(lock_);
    return opened_ ? entries_.GetCount() : 0;
}

bool KPFile::Open(DFile& source) {
    DSectionLock guard(lock_);
    if (opened_) {
        CloseLocked();
        return false;
    }
    if (!source.IsOpen()) return false;
    const bool savedThrow = source.GetThrow();
    // Taken before the throw flag goes on: a stream may not know its size.
    const int64_t size = [&] {
        source.SetThrow(false);
        const int32_t s = source.GetSize();
        return int64_t(s);
    }();
    opened_ = true;
    index_.clear();
    source.SetThrow(true);
    bool ok;
    try {
        ok = ReadDirectory(source, savedThrow, size);
    } catch (const DExceptFile&) {
        source.SetThrow(savedThrow);
        CloseLocked();
        if (savedThrow) throw;
        return false;
    } catch (...) {
        source.SetThrow(savedThrow);
        CloseLocked();
        throw;
    }
    source.SetThrow(savedThrow);
    if (!ok) CloseLocked();
    return ok;
}

// Reads the header and every record with the source throwing on any failed
// read. False for a container that reads fully but is damaged.
bool KPFile::ReadDirectory(DFile& source, bool savedThrow, int64_t sourceSize) {
    char containerName[kMaxName + 1];
    std::memcpy(containerName, source.GetName(), kMaxName);
    containerName[kMaxName] = 0;

    source.Seek(0, DFile::kSeekBegin);
    DirectoryReader in(source);
    uint8_t header[kHeaderSize];
    in.Read(header, kHeaderSize);
    if (std::memcmp(header, "KPF ", 4) != 0) return false;
    const uint32_t count = GetU32(header + 4);
    if (!base_.OpenPart(source, 0, DFile::kUnbounded)) return false;
    // A count the directory cannot hold is a truncated directory.
    if (sourceSize >= 0) {
        const uint64_t room = sourceSize > kHeaderSize ? uint64_t(sourceSize) - kHeaderSize : 0;
        if (uint64_t(count) * kRecordMinimum > room) Fail();
    }

    char name[kMaxName + 1];
    char viewName[kMaxName + 1];
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t length = in.U32();
        if (length > kMaxName) Fail();
        char raw[kMaxName + 1];
        in.Read(raw, length);
        raw[length] = 0;
        // The name would be looked up as its part before the NUL.
        if (std::memchr(raw, 0, length)) {
            lfmLog(0, "[KPFile::Open] \"%s\": the name of record %u holds a NUL byte",
                   static_cast<const char*>(containerName), i);
            return false;
        }
        LowerName(raw, name);
        uint32_t offset = in.U32();
        uint32_t size = in.U32();
        // A member passing the end of a container of known size is cut to its
        // end (empty when it starts past it).
        if (sourceSize >= 0) {
            if (offset > sourceSize) offset = uint32_t(sourceSize);
            size = uint32_t(std::min<int64_t>(size, sourceSize - offset));
        }
        DFile member;
        if (!member.OpenPart(source, offset, size)) return false;
        MemberName(viewName, containerName, name);
        member.SetName(viewName);
        member.SetThrow(savedThrow);
        if (!_Add(name, member)) return false;
    }
    return true;
}

bool KPFile::OpenPath(const char* path) {
    DFile file;
    if (!file.Open(path, DFile::kOpenRead)) return false;
    return Open(file);
}

bool KPFile::Close() {
    DSectionLock guard(lock_);
    CloseLocked();
    return true;
}

void KPFile::CloseLocked() {
    opened_ = false;
    index_.clear();
    entries_.RemoveAll();
    base_.Close();
}

KPFile::KPFileINFO* KPFile::_Find(const char* name) {
    if (!name) return nullptr;
    char key[kMaxName + 1];
    const uint32_t length = LowerName(name, key);
    DSectionLock guard(lock_);
    if (!opened_) return nullptr;
    const auto it = index_.find(std::string_view(key, length));
    return it == index_.end() ? nullptr : it->second;
}

bool KPFile::_OpenInfo(DFile& destination, KPFileINFO* member) {
    DSectionLock guard(lock_);
    if (!opened_ || !member) return false;
    return destination.OpenPart(member->view, 0, DFile::kUnbounded);
}

bool KPFile::OpenData(DFile& destination, const char* name) {
    DSectionLock guard(lock_);
    KPFileINFO* member = _Find(name);
    if (!member) return false;
    return _OpenInfo(destination, member);
}

bool KPFile::_Add(const char* name, const DFile& view) {
    DSectionLock guard(lock_);
    if (!opened_ || !name || _Find(name)) return false;
    rcptr<KPFileINFO> info;
    info.New();
    info->nameLength = LowerName(name, info->name);
    info->hash = ByteSum(info->name, info->nameLength);
    if (!info->view.OpenPart(view, 0, DFile::kUnbounded)) return false;
    index_.emplace(std::string_view(info->name, info->nameLength), info.get());
    entries_.Add(info);
    return true;
}

}  // namespace vosk
