#include "base/KPFile.h"

#include "base/DExcept.h"
#include "base/Dmb.h"
#include "base/lfmMessage.h"

#include <algorithm>
#include <cstring>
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

    // n bytes in the reader's own buffer, valid until the next call.
    const char* Take(uint32_t n) {
        Need(n);
        const char* p = reinterpret_cast<const char*>(buffer_.data() + at_);
        at_ += n;
        return p;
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

// The index's hash of a lower-cased name, eight bytes a step.
uint32_t NameHash(const char* name, uint32_t n) {
    constexpr uint64_t kMul = 0xFF51AFD7ED558CCDull;
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, name + i, 8);
        h = (h ^ w) * kMul;
        h ^= h >> 32;
    }
    if (i < n) {
        uint64_t w = 0;
        for (uint32_t j = 0; i + j < n; ++j) w |= uint64_t(uint8_t(name[i + j])) << (8 * j);
        h = (h ^ w) * kMul;
        h ^= h >> 32;
    }
    h ^= h >> 29;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 32;
    return uint32_t(h);
}

constexpr uint32_t kNameBlock = 64 * 1024;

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

namespace {

// LowerName of the first `size` bytes of `raw` (ended early by a NUL).
uint32_t LowerBytes(const char* raw, uint32_t size, char* out) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < size && raw[i];) {
        const char c = raw[i];
        if (uint8_t(c) < 0x81) {
            out[n++] = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
            ++i;
            continue;
        }
        if (DmbIsLead(c) && i + 1 < size && raw[i + 1]) {
            out[n++] = c;
            out[n++] = raw[i + 1];
            i += 2;
            continue;
        }
        out[n++] = c;
        ++i;
    }
    out[n] = 0;
    return n;
}

}  // namespace

uint32_t KPFile::LowerName(const char* name, char* out) {
    uint32_t n = 0;
    if (name) {
        for (const char* p = name; *p;) {
            const char c = *p;
            // No byte below 0x81 leads a pair.
            if (uint8_t(c) >= 0x81 && DmbIsLead(c) && p[1]) {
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
    return opened_ ? uint32_t(entries_.size()) : 0;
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
    std::memcpy(containerName_, source.GetName(), kMaxName);
    containerName_[kMaxName] = 0;
    memberThrow_ = savedThrow;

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

    // Room in the index for the members the directory can hold (more as they
    // come when its size is not known).
    slots_.assign(size_t(1) << 4, 0);
    while (slots_.size() < 2 * uint64_t(count) && slots_.size() < (size_t(1) << 20))
        slots_.resize(slots_.size() * 2);
    // Member views start within 32 bits of the back-end, as OpenPart requires;
    // a bounded source cuts an offset past its end to the end.
    const uint64_t viewStart = source.GetViewOffset();
    const uint32_t viewSize = source.GetViewSize();

    char name[kMaxName + 1];
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t length = in.U32();
        if (length > kMaxName) Fail();
        const char* raw = in.Take(length);
        // The name would be looked up as its part before the NUL.
        if (std::memchr(raw, 0, length)) {
            lfmLog(0, "[KPFile::Open] \"%s\": the name of record %u holds a NUL byte",
                   static_cast<const char*>(containerName_), i);
            return false;
        }
        // At most 263 bytes, so the lower-cased name is never cut.
        const uint32_t nameLength = LowerBytes(raw, length, name);
        uint32_t offset = in.U32();
        uint32_t size = in.U32();
        // A member passing the end of a container of known size is cut to its
        // end (empty when it starts past it).
        if (sourceSize >= 0) {
            if (offset > sourceSize) offset = uint32_t(sourceSize);
            size = uint32_t(std::min<int64_t>(size, sourceSize - offset));
        }
        const uint64_t start =
            viewStart + (viewSize != DFile::kUnbounded && offset > viewSize ? viewSize : offset);
        if (start > 0xFFFFFFFFu) return false;
        if (!AddMember(name, nameLength, offset, size, nullptr)) return false;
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
    slots_.clear();
    entries_.clear();
    nameBlocks_.clear();
    nameUsed_ = 0;
    addedViews_.clear();
    base_.Close();
}

KPFile::KPFileINFO* KPFile::FindLowered(const char* lowered, uint32_t length) const {
    size_t at = 0;
    return FindSlot(lowered, length, NameHash(lowered, length), at);
}

// The member of that name, or null with `at` the free slot where it would go.
KPFile::KPFileINFO* KPFile::FindSlot(const char* lowered, uint32_t length, uint32_t hash,
                                     size_t& at) const {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (at = hash & mask;; at = (at + 1) & mask) {
        const uint32_t slot = slots_[at];
        if (slot == 0) return nullptr;
        const KPFileINFO& e = entries_[slot - 1];
        if (e.nameLength == length && std::memcmp(e.name, lowered, length) == 0)
            return const_cast<KPFileINFO*>(&e);
    }
}

void KPFile::Grow() {
    std::vector<uint32_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (uint32_t slot : old) {
        if (slot == 0) continue;
        const KPFileINFO& e = entries_[slot - 1];
        size_t at = NameHash(e.name, e.nameLength) & mask;
        while (slots_[at] != 0) at = (at + 1) & mask;
        slots_[at] = slot;
    }
}

bool KPFile::AddMember(const char* lowered, uint32_t length, uint32_t offset, uint32_t size,
                       const DFile* view) {
    if (slots_.empty()) slots_.assign(16, 0);
    if (2 * (entries_.size() + 1) > slots_.size()) Grow();
    const uint32_t hash = NameHash(lowered, length);
    size_t at = 0;
    if (FindSlot(lowered, length, hash, at)) return false;
    std::unique_ptr<DFile> own;
    if (view) {
        own = std::make_unique<DFile>();
        if (!own->OpenPart(*view, 0, DFile::kUnbounded)) return false;
    }
    if (nameBlocks_.empty() || kNameBlock - nameUsed_ < length + 1) {
        nameBlocks_.push_back(std::make_unique<char[]>(kNameBlock));
        nameUsed_ = 0;
    }
    char* stored = nameBlocks_.back().get() + nameUsed_;
    std::memcpy(stored, lowered, length);
    stored[length] = 0;
    nameUsed_ += length + 1;

    KPFileINFO& e = entries_.emplace_back();
    e.nameLength = length;
    e.name = stored;
    e.hash = ByteSum(stored, length);
    e.offset = offset;
    e.size = size;
    if (own) {
        e.view = own.get();
        addedViews_.push_back(std::move(own));
    }
    slots_[at] = uint32_t(entries_.size());
    return true;
}

KPFile::KPFileINFO* KPFile::_Find(const char* name) {
    if (!name) return nullptr;
    char key[kMaxName + 1];
    const uint32_t length = LowerName(name, key);
    DSectionLock guard(lock_);
    if (!opened_) return nullptr;
    return FindLowered(key, length);
}

bool KPFile::_OpenInfo(DFile& destination, KPFileINFO* member) {
    DSectionLock guard(lock_);
    if (!opened_ || !member) return false;
    if (member->view) return destination.OpenPart(*member->view, 0, DFile::kUnbounded);
    // A directory member: a view of its range of the container, named
    // "<container> | <member>", with the source's own throw flag.
    if (!destination.OpenPart(base_, member->offset, member->size)) return false;
    char viewName[kMaxName + 1];
    MemberName(viewName, containerName_, member->name);
    destination.SetName(viewName);
    destination.SetThrow(memberThrow_);
    return true;
}

bool KPFile::OpenData(DFile& destination, const char* name) {
    DSectionLock guard(lock_);
    KPFileINFO* member = _Find(name);
    if (!member) return false;
    return _OpenInfo(destination, member);
}

bool KPFile::_Add(const char* name, const DFile& view) {
    DSectionLock guard(lock_);
    if (!opened_ || !name) return false;
    char lowered[kMaxName + 1];
    const uint32_t length = LowerName(name, lowered);
    return AddMember(lowered, length, 0, 0, &view);
}

}  // namespace vosk
