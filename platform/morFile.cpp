#include "platform/morFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compat/disk/disk_resolve.h"
#include "compat/utf/utf.h"
#include "platform/morFileInternal.h"
#include "platform/morMessage.h"
#include "platform/morPath.h"
#include "platform/morString.h"
#include "platform/morThread.h"

namespace {

// Large reads go to the destination in chunks of this size, each descrambled
// while it is still in the cache.
constexpr size_t kDirectChunk = 128 * 1024;
// Scrambled reads of at least this size copy from the descriptor's mapping,
// descrambling on the way.
constexpr size_t kMappedRead = 32 * 1024;

// out[i] = in[i] ^ key[i] for i < n (in and out may be the same).
inline void xorRun(uint8_t* out, const uint8_t* in, const uint8_t* key, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, in + i, 8);
        std::memcpy(&b, key + i, 8);
        a ^= b;
        std::memcpy(out + i, &a, 8);
    }
    for (; i < n; ++i) out[i] = static_cast<uint8_t>(in[i] ^ key[i]);
}

// Descrambling: n bytes XORed with a key run (the key of the first byte, then
// the following ones; the doubled table makes any 256 consecutive keys one
// run, and the key of byte i is run[i & 255]).

// SSE2: 16 bytes a step, the key read beside the data.
void xorPlain(uint8_t* out, const uint8_t* in, const uint8_t* run, size_t n) {
    size_t i = 0;
#if defined(__x86_64__)
    for (; i + 64 <= n; i += 64) {
        const uint8_t* k = run + (i & 255);
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 16));
        const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 32));
        const __m128i a3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 48));
        const __m128i k0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k));
        const __m128i k1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + 16));
        const __m128i k2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + 32));
        const __m128i k3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(a0, k0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16), _mm_xor_si128(a1, k1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 32), _mm_xor_si128(a2, k2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 48), _mm_xor_si128(a3, k3));
    }
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run + (i & 255)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(a, k));
    }
#endif
    xorRun(out + i, in + i, run + (i & 255), n - i);
}

#if defined(__x86_64__)
// AVX2 where the processor has it (chosen at run time; the bits are the same
// either way): whole 256-byte blocks with the key run in eight registers for
// the whole call, then 32 bytes a step.
__attribute__((target("avx2"))) inline void xorWide(uint8_t* out, const uint8_t* in,
                                                    const uint8_t* run, size_t n) {
    const __m256i* k = reinterpret_cast<const __m256i*>(run);
    size_t i = 0;
    if (n >= 256) {
        const __m256i k0 = _mm256_loadu_si256(k), k1 = _mm256_loadu_si256(k + 1),
                      k2 = _mm256_loadu_si256(k + 2), k3 = _mm256_loadu_si256(k + 3),
                      k4 = _mm256_loadu_si256(k + 4), k5 = _mm256_loadu_si256(k + 5),
                      k6 = _mm256_loadu_si256(k + 6), k7 = _mm256_loadu_si256(k + 7);
        for (; i + 256 <= n; i += 256) {
            const __m256i* a = reinterpret_cast<const __m256i*>(in + i);
            __m256i* o = reinterpret_cast<__m256i*>(out + i);
            const __m256i a0 = _mm256_loadu_si256(a), a1 = _mm256_loadu_si256(a + 1),
                          a2 = _mm256_loadu_si256(a + 2), a3 = _mm256_loadu_si256(a + 3),
                          a4 = _mm256_loadu_si256(a + 4), a5 = _mm256_loadu_si256(a + 5),
                          a6 = _mm256_loadu_si256(a + 6), a7 = _mm256_loadu_si256(a + 7);
            _mm256_storeu_si256(o, _mm256_xor_si256(a0, k0));
            _mm256_storeu_si256(o + 1, _mm256_xor_si256(a1, k1));
            _mm256_storeu_si256(o + 2, _mm256_xor_si256(a2, k2));
            _mm256_storeu_si256(o + 3, _mm256_xor_si256(a3, k3));
            _mm256_storeu_si256(o + 4, _mm256_xor_si256(a4, k4));
            _mm256_storeu_si256(o + 5, _mm256_xor_si256(a5, k5));
            _mm256_storeu_si256(o + 6, _mm256_xor_si256(a6, k6));
            _mm256_storeu_si256(o + 7, _mm256_xor_si256(a7, k7));
        }
    }
    for (; i + 32 <= n; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(run + (i & 255)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_xor_si256(a, x));
    }
    xorRun(out + i, in + i, run + (i & 255), n - i);
}
#endif

// out = in descrambled, for n bytes that sit at absolute offset `offset`. Long runs
// take a few bytes first, so that the rest is stored at 32-byte boundaries.
template <void (*Xor)(uint8_t*, const uint8_t*, const uint8_t*, size_t)>
inline void descrambleWith(uint8_t* out, const uint8_t* in, size_t n, uint64_t offset,
                           const morFileKey* key) {
    if (n >= 4096) {
        const size_t head = (32 - (reinterpret_cast<uintptr_t>(out) & 31)) & 31;
        xorRun(out, in, key->bytes + (offset & 0xFF), head);
        out += head;
        in += head;
        n -= head;
        offset += head;
    }
    Xor(out, in, key->bytes + (offset & 0xFF), n);
}

void descramblePlain(uint8_t* out, const uint8_t* in, size_t n, uint64_t offset,
                     const morFileKey* key) {
    descrambleWith<xorPlain>(out, in, n, offset, key);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void descrambleWide(uint8_t* out, const uint8_t* in, size_t n,
                                                    uint64_t offset, const morFileKey* key) {
    descrambleWith<xorWide>(out, in, n, offset, key);
}
#endif

using DescrambleFn = void (*)(uint8_t*, const uint8_t*, size_t, uint64_t, const morFileKey*);

// The form for this processor (the bits are the same either way): the plain one
// from the start, so that a read before the check below still works.
DescrambleFn g_descramble = &descramblePlain;
#if defined(__x86_64__)
const bool g_canWide = [] {
    __builtin_cpu_init();
    const bool wide = __builtin_cpu_supports("avx2");
    if (wide) g_descramble = &descrambleWide;
    return wide;
}();
#endif

inline void descrambleCopy(uint8_t* out, const uint8_t* in, size_t n, uint64_t offset,
                           const morFileKey* key) {
    g_descramble(out, in, n, offset, key);
}

void descrambleFromMap(uint8_t* out, const uint8_t* in, size_t n, uint64_t offset,
                       const void* key) {
    descrambleCopy(out, in, n, offset, static_cast<const morFileKey*>(key));
}

struct FileLayer {
    bool started = false;
    morPool files;  // morFile
    morHash table;  // identity -> morFileShared
    morList open;   // morFileShared with a descriptor
    morList spare;  // morFileShared without one, for reuse
};

FileLayer g;  // guarded by the file lock

// ---- the case-insensitive fallback ----

// The platform's case folding (A-Z and full-width Ａ-Ｚ) applied to the UTF-8
// bytes themselves, so names that are not valid UTF-8 stay distinct.
void fold(std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t b = static_cast<uint8_t>(text[i]);
        if (b >= 'A' && b <= 'Z') {
            text[i] = static_cast<char>(b + 0x20);
        } else if (b == 0xEF && i + 2 < text.size() && static_cast<uint8_t>(text[i + 1]) == 0xBC) {
            const uint8_t c = static_cast<uint8_t>(text[i + 2]);
            if (c >= 0xA1 && c <= 0xBA) {  // U+FF21..U+FF3A -> U+FF41..U+FF5A
                text[i + 1] = static_cast<char>(0xBD);
                text[i + 2] = static_cast<char>(c - 0x20);
            }
            i += 2;
        }
    }
}

// The regular file an absolute system path names, its exact spelling first,
// then case variants of its components (compat/disk/disk_resolve.h).
bool findFile(const std::string& path, std::string& out) {
    return diskFindFile(path, 0, &fold, out);
}

// ---- descriptors ----

int64_t readAt(int fd, void* destination, size_t n, uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX) - n) return -1;
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, static_cast<uint8_t*>(destination) + done, n - done,
                                  static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(done);
}

// Bytes written; -1 when nothing could be written.
int64_t writeAt(int fd, const void* data, size_t n, uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX) - n) return -1;
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::pwrite(fd, static_cast<const uint8_t*>(data) + done, n - done,
                                   static_cast<off_t>(offset + done));
        if (w < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (w == 0) break;
        done += static_cast<size_t>(w);
    }
    return done == 0 && n > 0 ? -1 : static_cast<int64_t>(done);
}

std::u16string identity(const struct stat& st) {
    char text[64];
    std::snprintf(text, sizeof(text), "%llx:%llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return morUtf16FromUtf8(text);
}

morFileShared* findShared(const std::u16string& key) {
    return static_cast<morFileShared*>(morHashFind(&g.table, key.c_str()));
}

morFileShared* newShared(int fd, uint32_t mode, const std::u16string& key) {
    morFileShared* s;
    if (!morListEmpty(&g.spare)) {
        s = static_cast<morFileShared*>(morListElement(&g.spare, morListBegin(&g.spare)));
        morListRemove(&g.spare, &s->link);
    } else {
        s = static_cast<morFileShared*>(morMemCheck(std::calloc(1, sizeof(morFileShared))));
        morListInit(&s->files, offsetof(morFile, link));
        morArrayInit(&s->key, sizeof(char16_t), 32);
    }
    s->fd = fd;
    s->mode = mode;
    s->map = vosk::DFileMap{};
    morArrayResize(&s->key, static_cast<uint32_t>(key.size() + 1));
    std::memcpy(s->key.items, key.c_str(), (key.size() + 1) * sizeof(char16_t));
    morHashInsert(&g.table, morArrayItems<char16_t>(&s->key), s);
    morListPushBack(&g.open, s);
    return s;
}

// Closes the descriptor of a record without files; a failed close of a file
// open for writing is reported as a commit failure.
morResult releaseShared(morFileShared* s) {
    morResult result = MOR_OK;
    s->map.Unmap();
    if (::close(s->fd) != 0 && s->mode == 2) result = MOR_ERR_SHORT_WRITE;
    s->fd = -1;
    morHashRemove(&g.table, morArrayItems<char16_t>(&s->key));
    morListRemove(&g.open, &s->link);
    morListPushBack(&g.spare, s);
    return result;
}

// ---- buffers ----

void consume(morFile* f, uint32_t n) {
    f->cursor += n;
    f->position += n;
}

// Write-out of a writer's buffer: the buffer is dropped whatever happens, and the
// first failure is remembered for commit and close.
morResult writeOut(morFile* f) {
    if (f->shared->mode != 2) return MOR_ERR_MODE;
    if (f->count == 0) return MOR_OK;
    const uint64_t at = f->base + f->position;
    if (f->flags & MOR_FILE_FLAG_SCRAMBLED)
        mor_detail::morFileDescramble(f->buffer, f->count, at, &f->key);
    const int64_t written = writeAt(f->shared->fd, f->buffer, f->count, at);
    morResult result;
    if (written < 0) {
        result = MOR_ERR_IO;
    } else {
        f->position += static_cast<uint64_t>(written);
        result = static_cast<uint64_t>(written) == f->count ? MOR_OK : MOR_ERR_SHORT_WRITE;
    }
    f->count = 0;
    f->cursor = 0;
    if (result != MOR_OK && f->error == MOR_OK) f->error = result;
    return result;
}

morResult writeBytes(morFile* f, const uint8_t* p, size_t n) {
    while (n > 0) {
        if (f->count == 0 && n >= MOR_FILE_BUFFER && !(f->flags & MOR_FILE_FLAG_SCRAMBLED)) {
            const int64_t written = writeAt(f->shared->fd, p, n, f->base + f->position);
            if (written < 0) {
                if (f->error == MOR_OK) f->error = MOR_ERR_IO;
                return MOR_ERR_IO;
            }
            f->position += static_cast<uint64_t>(written);
            if (static_cast<size_t>(written) != n) {
                if (f->error == MOR_OK) f->error = MOR_ERR_SHORT_WRITE;
                return MOR_ERR_IO;
            }
            return MOR_OK;
        }
        const size_t take = std::min<size_t>(MOR_FILE_BUFFER - f->count, n);
        std::memcpy(f->buffer + f->count, p, take);
        f->count += static_cast<uint32_t>(take);
        p += take;
        n -= take;
        if (f->count == MOR_FILE_BUFFER && writeOut(f) != MOR_OK) return MOR_ERR_IO;
    }
    return MOR_OK;
}

// Readies a reader's buffer for a refill that starts at `from` (relative to
// base): the `have` bytes at the cursor move to the start of the chosen buffer
// and its capacity is returned. A refill that carries on where the last one
// ended reads ahead into the larger block; any other keeps to the plain buffer.
uint32_t refillBuffer(morFile* f, uint64_t from, uint32_t have) {
    uint8_t* to = f->store;
    uint32_t capacity = MOR_FILE_BUFFER;
    if (from == f->filledTo) {
        if (!f->ahead) f->ahead = static_cast<uint8_t*>(std::malloc(MOR_FILE_READ_AHEAD));
        if (f->ahead) {
            to = f->ahead;
            capacity = MOR_FILE_READ_AHEAD;
        }
    }
    std::memmove(to, f->buffer + f->cursor, have);
    f->buffer = to;
    f->count = have;
    f->cursor = 0;
    return capacity;
}

// Reads n bytes for a reader; the count delivered goes to *delivered.
morResult readBytes(morFile* f, uint8_t* out, uint32_t count, uint32_t* delivered) {
    *delivered = 0;
    const uint64_t left = f->size > f->position ? f->size - f->position : 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, left));
    const uint32_t buffered = f->count - f->cursor;
    if (buffered >= n) {
        std::memcpy(out, f->buffer + f->cursor, n);
        consume(f, n);
        *delivered = n;
        return MOR_OK;
    }
    std::memcpy(out, f->buffer + f->cursor, buffered);
    f->position += buffered;
    f->count = f->cursor = 0;
    *delivered = buffered;
    out += buffered;
    const uint32_t rest = n - buffered;
    const uint64_t at = f->base + f->position;
    const bool scrambled = f->flags & MOR_FILE_FLAG_SCRAMBLED;
    if (rest < MOR_FILE_BUFFER) {
        const size_t want = static_cast<size_t>(
            std::min<uint64_t>(refillBuffer(f, f->position, 0), f->size - f->position));
        const int64_t got = readAt(f->shared->fd, f->buffer, want, at);
        if (got < 0) return MOR_ERR_IO;
        if (scrambled)
            mor_detail::morFileDescramble(f->buffer, static_cast<size_t>(got), at, &f->key);
        f->count = static_cast<uint32_t>(got);
        f->filledTo = f->position + static_cast<uint64_t>(got);
        const uint32_t take = std::min<uint32_t>(rest, f->count);
        std::memcpy(out, f->buffer, take);
        consume(f, take);
        *delivered += take;
        return MOR_OK;
    }
    if (scrambled && rest >= kMappedRead) {
        const int64_t got =
            f->shared->map.Read(f->shared->fd, out, rest, at, &descrambleFromMap, &f->key);
        if (got >= 0) {
            f->position += static_cast<uint64_t>(got);
            *delivered += static_cast<uint32_t>(got);
            return MOR_OK;
        }
    }
    size_t done = 0;
    while (done < rest) {
        const size_t chunk = std::min<size_t>(rest - done, kDirectChunk);
        const int64_t got = readAt(f->shared->fd, out + done, chunk, at + done);
        if (got < 0) {
            f->position += done;
            *delivered += static_cast<uint32_t>(done);
            return MOR_ERR_IO;
        }
        if (scrambled)
            mor_detail::morFileDescramble(out + done, static_cast<size_t>(got), at + done, &f->key);
        done += static_cast<size_t>(got);
        if (static_cast<size_t>(got) < chunk) break;
    }
    f->position += done;
    *delivered += static_cast<uint32_t>(done);
    return MOR_OK;
}

// Makes at least `want` bytes (at most a buffer) readable at the cursor when the
// data holds them; returns how many are.
uint32_t fillAhead(morFile* f, uint32_t want) {
    const uint32_t have = f->count - f->cursor;
    if (have >= want) return have;
    const uint64_t left = f->size > f->position ? f->size - f->position : 0;
    if (left <= have) return have;
    const uint32_t capacity = refillBuffer(f, f->position + have, have);
    const uint64_t at = f->base + f->position + have;
    const size_t room = std::min<uint64_t>(capacity - have, left - have);
    const int64_t got = readAt(f->shared->fd, f->buffer + have, room, at);
    if (got > 0) {
        if (f->flags & MOR_FILE_FLAG_SCRAMBLED)
            mor_detail::morFileDescramble(f->buffer + have, static_cast<size_t>(got), at, &f->key);
        f->count += static_cast<uint32_t>(got);
        f->filledTo = f->position + f->count;
    }
    return f->count - f->cursor;
}

// ---- paths to the disk ----

bool diskPath(const char16_t* path, std::string& out) {
    if (mor_detail::morPathRelativeEscapes(path)) return false;
    const std::u16string absolute = mor_detail::morPathAbsolute(nullptr, path);
    std::u16string system;
    if (!mor_detail::morPathSystem(absolute.c_str(), system) || system.empty()) return false;
    out = morUtf8From(system);
    return true;
}

bool endsWithSeparator(const char16_t* path) {
    const size_t n = morStringLength(path);
    return n > 0 && _morPathIsSeparator(path[n - 1]);
}

std::u16string lowered(const char16_t* path) {
    std::u16string text(path);
    for (char16_t& c : text) c = morCharToLower(c);
    return text;
}

morFile* openDiskRead(const std::string& system, uint32_t flags) {
    std::string resolved;
    if (!findFile(system, resolved)) return nullptr;
    struct stat st;
    const int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    const std::u16string key = identity(st);
    morFileShared* shared = findShared(key);
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (shared) {
        ::close(fd);
        if (shared->mode != 1 || ::fstat(shared->fd, &st) != 0) return nullptr;
        size = static_cast<uint64_t>(st.st_size);
    } else {
        shared = newShared(fd, 1, key);
    }
    morFileKey scramble;
    if (flags & MOR_FILE_SCRAMBLED) mor_detail::morFileKeyLayer(&scramble, nullptr, 0);
    return mor_detail::morFileOpenOn(shared, 0, size,
                                     (flags & MOR_FILE_SCRAMBLED) ? &scramble : nullptr, flags);
}

morFile* openDiskWrite(const std::string& system, uint32_t flags) {
    const bool create = flags & MOR_FILE_CREATE;
    struct stat st;
    if (::stat(system.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode) || findShared(identity(st))) return nullptr;
    } else if (errno != ENOENT || !create) {
        return nullptr;
    }
    const int fd = ::open(
        system.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT | O_TRUNC : 0), 0666);
    if (fd < 0) return nullptr;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || findShared(identity(st))) {
        ::close(fd);
        return nullptr;
    }
    morFileShared* shared = newShared(fd, 2, identity(st));
    morFileKey scramble;
    if (flags & MOR_FILE_SCRAMBLED) mor_detail::morFileKeyLayer(&scramble, nullptr, 0);
    return mor_detail::morFileOpenOn(shared, 0, 0,
                                     (flags & MOR_FILE_SCRAMBLED) ? &scramble : nullptr, flags);
}

}  // namespace

// ---- scrambling ----

void mor_detail::morFileKeyLayer(morFileKey* out, const morFileKey* outer, uint64_t origin) {
    const uint32_t shift = static_cast<uint32_t>(origin & 0xFF);
    for (uint32_t a = 0; a < 256; ++a) {
        uint8_t k = static_cast<uint8_t>((a - shift) & 0xFF);
        if (outer) k ^= outer->bytes[a];
        out->bytes[a] = k;
        out->bytes[a + 256] = k;
    }
}

void mor_detail::morFileDescramble(uint8_t* data, size_t n, uint64_t offset,
                                   const morFileKey* key) {
    descrambleCopy(data, data, n, offset, key);
}

bool mor_detail::morFileDescrambleWide(bool on) {
#if defined(__x86_64__)
    const bool wide = on && g_canWide;
    g_descramble = wide ? &descrambleWide : &descramblePlain;
    return wide;
#else
    (void)on;
    return false;
#endif
}

morFile* mor_detail::morFileOpenOn(morFileShared* shared, uint64_t base, uint64_t size,
                                   const morFileKey* key, uint32_t flags) {
    morFile* f = static_cast<morFile*>(morPoolTake(&g.files));
    f->flags =
        (key ? MOR_FILE_FLAG_SCRAMBLED : 0) | ((flags & MOR_FILE_TEXT) ? MOR_FILE_FLAG_TEXT : 0);
    f->shared = shared;
    f->base = base;
    f->size = size;
    f->position = 0;
    f->count = 0;
    f->cursor = 0;
    f->error = MOR_OK;
    f->link.next = f->link.prev = nullptr;
    f->buffer = f->store;
    f->ahead = nullptr;
    f->filledTo = UINT64_MAX;  // the first refill is a plain one
    if (key) f->key = *key;
    if (shared->mode == 1 && (flags & MOR_FILE_TEXT) && size >= 3) {
        uint8_t mark[3];
        if (readAt(shared->fd, mark, 3, base) == 3) {
            if (key) mor_detail::morFileDescramble(mark, 3, base, key);
            if (mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF)
                f->flags |= MOR_FILE_FLAG_BOM;
        }
    }
    morListPushBack(&shared->files, f);
    return f;
}

// ---- lock ----

CRITICAL_SECTION* morFileGetLock() {
    static CRITICAL_SECTION* const lock = [] {
        static CRITICAL_SECTION section;
        morCriticalSectionInit(&section);
        return &section;
    }();
    return lock;
}

void morFileLockEnter() {
    EnterCriticalSection(morFileGetLock());
}
void morFileLockLeave() {
    LeaveCriticalSection(morFileGetLock());
}

// ---- start-up and shutdown ----

void morFileInit() {
    {
        morFileLockGuard guard;
        if (g.started) return;
    }
    std::u16string reason;
    if (!mor_detail::morPathInit(&reason)) {
        mor_detail::morMessageCantInitialize("morFileInit", reason);
        return;
    }
    morFileLockGuard guard;
    if (g.started) return;
    morPoolInit(&g.files, sizeof(morFile), 16, 16);
    morHashInit(&g.table, 256);
    morListInit(&g.open, offsetof(morFileShared, link));
    morListInit(&g.spare, offsetof(morFileShared, link));
    g.started = true;
}

void morFileTerm() {
    morFileLockGuard guard;
    if (!g.started) return;
    mor_detail::morPackTerm();
    while (!morListEmpty(&g.open)) {
        morFileShared* s =
            static_cast<morFileShared*>(morListElement(&g.open, morListBegin(&g.open)));
        if (morListEmpty(&s->files)) {
            releaseShared(s);
            continue;
        }
        morFileClose(static_cast<morFile*>(morListElement(&s->files, morListBegin(&s->files))));
    }
    while (!morListEmpty(&g.spare)) {
        morFileShared* s =
            static_cast<morFileShared*>(morListElement(&g.spare, morListBegin(&g.spare)));
        morListRemove(&g.spare, &s->link);
        morArrayRelease(&s->key);
        std::free(s);
    }
    morHashTerm(&g.table);
    morPoolTerm(&g.files);
    diskForgetListings();
    mor_detail::morPathTerm();
    g.started = false;
}

// ---- opening ----

morFile* morFileOpen(uint32_t mode, const char16_t* path, uint32_t flags) {
    if (!path || mode > MOR_FILE_MODE_WRITE_ALT) return nullptr;
    morFileLockGuard guard;
    if (!g.started) return nullptr;
    if (mode == MOR_FILE_MODE_READ) {
        if (!*path || endsWithSeparator(path)) return nullptr;
        if (morFile* f = mor_detail::morPackOpen(lowered(path).c_str(), flags)) return f;
    }
    std::string system;
    if (!diskPath(path, system)) return nullptr;
    return mode <= MOR_FILE_MODE_READ_DISK ? openDiskRead(system, flags)
                                           : openDiskWrite(system, flags);
}

morResult morFileClose(morFile* file) {
    if (!file) return MOR_ERR_ARGUMENT;
    morFileLockGuard guard;
    morFileShared* s = file->shared;
    morResult result = MOR_OK;
    if (s->mode == 2) {
        writeOut(file);
        result = file->error;
    }
    morListRemove(&s->files, &file->link);
    std::free(file->ahead);
    morPoolFree(&g.files, file);
    if (morListEmpty(&s->files)) {
        const morResult closed = releaseShared(s);
        if (result == MOR_OK) result = closed;
    }
    return result;
}

morResult morFileExists(const char16_t* path) {
    if (!path || !*path || endsWithSeparator(path)) return MOR_ERR_NOT_FOUND;
    morFileLockGuard guard;
    if (!g.started) return MOR_ERR_NOT_FOUND;
    if (mor_detail::morPackHolds(lowered(path).c_str())) return MOR_OK;
    std::string system, resolved;
    return diskPath(path, system) && findFile(system, resolved) ? MOR_OK : MOR_ERR_NOT_FOUND;
}

morResult morFileCreateDirectory(const char16_t* path) {
    if (!path) return MOR_ERR_MODE;
    morFileLockGuard guard;
    if (!g.started) return MOR_ERR_MODE;
    std::string system;
    if (!diskPath(path, system)) return MOR_ERR_MODE;
    while (system.size() > 1 && system.back() == '/') system.pop_back();
    for (size_t i = 1; i <= system.size(); ++i) {
        if (i < system.size() && system[i] != '/') continue;
        const std::string prefix = system.substr(0, i);
        if (::mkdir(prefix.c_str(), 0777) == 0) continue;
        struct stat st;
        if (errno != EEXIST || ::stat(prefix.c_str(), &st) != 0) return MOR_ERR_MODE;
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;  // for the caller's message
            return MOR_ERR_MODE;
        }
    }
    return MOR_OK;
}

// ---- transfers ----

namespace {

// The file lock.
CRITICAL_SECTION* const g_fileLock = morFileGetLock();

// True when the calling thread holds the file lock already (as the callers of
// morFileRead and morFileWrite normally do); only the owner stores its own id
// there, so the test needs no lock.
inline bool lockHeldHere() {
    return g_fileLock->OwningThread.load(std::memory_order_relaxed) == win32_detail::threadId();
}

// Copies n <= 64 bytes with a few overlapping moves.
inline void copySmall(uint8_t* out, const uint8_t* in, uint32_t n) {
    if (n >= 16) {
        uint8_t a[16], b[16], c[16], d[16];
        const uint32_t half = n >= 32 ? 16 : 0;
        std::memcpy(a, in, 16);
        std::memcpy(b, in + half, 16);
        std::memcpy(c, in + n - 16 - half, 16);
        std::memcpy(d, in + n - 16, 16);
        std::memcpy(out, a, 16);
        std::memcpy(out + half, b, 16);
        std::memcpy(out + n - 16 - half, c, 16);
        std::memcpy(out + n - 16, d, 16);
    } else if (n >= 4) {
        uint32_t a, b, c, d;
        const uint32_t part = n >= 8 ? 4 : 0;
        std::memcpy(&a, in, 4);
        std::memcpy(&b, in + part, 4);
        std::memcpy(&c, in + n - 4 - part, 4);
        std::memcpy(&d, in + n - 4, 4);
        std::memcpy(out, &a, 4);
        std::memcpy(out + part, &b, 4);
        std::memcpy(out + n - 4 - part, &c, 4);
        std::memcpy(out + n - 4, &d, 4);
    } else {
        for (uint32_t i = 0; i < n; ++i) out[i] = in[i];
    }
}

morResult readLocked(uint32_t count, uint8_t* destination, morFile* file, uint32_t* delivered) {
    if (file->shared->mode != 1) return MOR_ERR_IO;
    // Bytes the buffer holds: the buffer never holds more than the data has
    // left, so no clamp is needed.
    if (count <= file->count - file->cursor) {
        const uint8_t* from = file->buffer + file->cursor;
        if (count <= 64)
            copySmall(destination, from, count);
        else
            std::memcpy(destination, from, count);
        consume(file, count);
        *delivered = count;
        return MOR_OK;
    }
    return readBytes(file, destination, count, delivered);
}

}  // namespace

morResult morFileRead(uint32_t count, void* destination, morFile* file, uint32_t* read) {
    uint32_t delivered = 0;
    morResult result = MOR_ERR_IO;
    if (file && (destination || count == 0)) {
        // A caller that does not hold the lock gets it for the one call.
        const bool held = lockHeldHere();
        if (!held) EnterCriticalSection(g_fileLock);
        result = readLocked(count, static_cast<uint8_t*>(destination), file, &delivered);
        if (!held) LeaveCriticalSection(g_fileLock);
    }
    if (read) *read = delivered;
    return result;
}

morResult morFileWrite(const void* data, morFile* file, uint32_t count, uint32_t* written) {
    if (written) *written = 0;
    if (!file || (!data && count > 0)) return MOR_ERR_IO;
    morFileLockGuard guard;
    if (file->shared->mode != 2) return MOR_ERR_IO;
    if (writeBytes(file, static_cast<const uint8_t*>(data), count) != MOR_OK) return MOR_ERR_IO;
    if (written) *written = count;
    return MOR_OK;
}

morResult morFileSeek(uint32_t origin, morFile* file, uint32_t offsetLow, uint32_t offsetHigh) {
    if (!file) return MOR_ERR_IO;
    morFileLockGuard guard;
    const int64_t offset =
        static_cast<int64_t>((static_cast<uint64_t>(offsetHigh) << 32) | offsetLow);
    if (file->shared->mode == 1) {
        int64_t target = 0;
        const int64_t from = origin == 0   ? 0
                             : origin == 1 ? static_cast<int64_t>(file->position)
                                           : static_cast<int64_t>(file->size);
        if (origin > 2 || __builtin_add_overflow(from, offset, &target) || target < 0 ||
            static_cast<uint64_t>(target) > file->size) {
            file->position = 0;
            file->count = file->cursor = 0;
            return MOR_ERR_IO;
        }
        const uint64_t to = static_cast<uint64_t>(target);
        const uint64_t start = file->position - file->cursor;
        if (file->count > 0 && to >= start && to <= start + file->count) {
            file->cursor = static_cast<uint32_t>(to - start);
        } else {
            file->count = file->cursor = 0;
        }
        file->position = to;
        return MOR_OK;
    }
    if (writeOut(file) != MOR_OK) return MOR_ERR_IO;
    struct stat st;
    if (::fstat(file->shared->fd, &st) != 0) return MOR_ERR_IO;
    const uint64_t length =
        static_cast<uint64_t>(st.st_size) > file->base ? st.st_size - file->base : 0;
    const int64_t from = origin == 0   ? 0
                         : origin == 1 ? static_cast<int64_t>(file->position)
                                       : static_cast<int64_t>(length);
    int64_t target = 0;
    if (origin > 2 || __builtin_add_overflow(from, offset, &target) || target < 0 ||
        static_cast<uint64_t>(target) > length)
        return MOR_ERR_IO;
    file->position = static_cast<uint64_t>(target);
    return MOR_OK;
}

morResult morFileTell(uint64_t* out, morFile* file) {
    if (!out || !file) return MOR_ERR_IO;
    morFileLockGuard guard;
    *out = file->shared->mode == 2 ? file->position + file->count : file->position;
    return MOR_OK;
}

morResult morFileGetSize(uint64_t* out, morFile* file) {
    if (!out || !file) return MOR_ERR_IO;
    morFileLockGuard guard;
    if (file->shared->mode == 1) {
        *out = file->size;
        return MOR_OK;
    }
    struct stat st;
    if (::fstat(file->shared->fd, &st) != 0) return MOR_ERR_IO;
    *out = static_cast<uint64_t>(st.st_size);
    return MOR_OK;
}

morResult morFileCommit(morFile* file) {
    if (!file) return MOR_ERR_SHORT_WRITE;
    morFileLockGuard guard;
    if (file->shared->mode != 2) return MOR_ERR_SHORT_WRITE;
    if (writeOut(file) != MOR_OK || file->error != MOR_OK) return MOR_ERR_SHORT_WRITE;
    return ::fsync(file->shared->fd) == 0 ? MOR_OK : MOR_ERR_SHORT_WRITE;
}

morResult morFileTruncate(morFile* file) {
    if (!file) return MOR_ERR_IO;
    morFileLockGuard guard;
    if (file->shared->mode != 2 || writeOut(file) != MOR_OK) return MOR_ERR_IO;
    const uint64_t length = file->base + file->position;
    if (length > static_cast<uint64_t>(INT64_MAX)) return MOR_ERR_IO;
    return ::ftruncate(file->shared->fd, static_cast<off_t>(length)) == 0 ? MOR_OK : MOR_ERR_IO;
}

// ---- big-endian values ----

namespace {

morResult readExactly(morFile* file, uint8_t* bytes, uint32_t n) {
    uint32_t got = 0;
    return morFileRead(n, bytes, file, &got) == MOR_OK && got == n ? MOR_OK : MOR_ERR_IO;
}

morResult writeExactly(morFile* file, const uint8_t* bytes, uint32_t n) {
    return morFileWrite(bytes, file, n, nullptr) == MOR_OK ? MOR_OK : MOR_ERR_IO;
}

uint64_t bigEndian(const uint8_t* b, uint32_t n) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v = (v << 8) | b[i];
    return v;
}

void putBigEndian(uint8_t* b, uint64_t v, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}

}  // namespace

morResult morFileReadU32(uint32_t* out, morFile* file) {
    uint8_t b[4];
    morFileLockGuard guard;
    if (!out || readExactly(file, b, 4) != MOR_OK) return MOR_ERR_IO;
    *out = static_cast<uint32_t>(bigEndian(b, 4));
    return MOR_OK;
}

morResult morFileReadU64(uint64_t* out, morFile* file) {
    uint8_t b[8];
    morFileLockGuard guard;
    if (!out || readExactly(file, b, 8) != MOR_OK) return MOR_ERR_IO;
    *out = bigEndian(b, 8);
    return MOR_OK;
}

morResult morFileReadF32(float* out, morFile* file) {
    uint32_t bits = 0;
    if (!out || morFileReadU32(&bits, file) != MOR_OK) return MOR_ERR_IO;
    std::memcpy(out, &bits, 4);
    return MOR_OK;
}

morResult morFileReadU16Array(morFile* file, uint32_t count, char16_t* out) {
    if (!out && count > 0) return MOR_ERR_IO;
    morFileLockGuard guard;
    uint8_t bytes[2048];
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min<uint32_t>(count - done, sizeof(bytes) / 2);
        if (readExactly(file, bytes, n * 2) != MOR_OK) return MOR_ERR_IO;
        for (uint32_t i = 0; i < n; ++i)
            out[done + i] = static_cast<char16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
        done += n;
    }
    return MOR_OK;
}

morResult morFileWriteU32(uint32_t value, morFile* file) {
    uint8_t b[4];
    putBigEndian(b, value, 4);
    return writeExactly(file, b, 4);
}

morResult morFileWriteU64(uint64_t value, morFile* file) {
    uint8_t b[8];
    putBigEndian(b, value, 8);
    return writeExactly(file, b, 8);
}

morResult morFileWriteF32(float value, morFile* file) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return morFileWriteU32(bits, file);
}

morResult morFileWriteU16Array(morFile* file, uint32_t count, const char16_t* data) {
    if (!data && count > 0) return MOR_ERR_IO;
    morFileLockGuard guard;
    uint8_t bytes[2048];
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min<uint32_t>(count - done, sizeof(bytes) / 2);
        for (uint32_t i = 0; i < n; ++i) {
            bytes[2 * i] = static_cast<uint8_t>(data[done + i] >> 8);
            bytes[2 * i + 1] = static_cast<uint8_t>(data[done + i] & 0xFF);
        }
        if (writeExactly(file, bytes, n * 2) != MOR_OK) return MOR_ERR_IO;
        done += n;
    }
    return MOR_OK;
}

// ---- text ----

morResult morFileReadLine(uint32_t* count, char16_t* line, uint32_t capacity, morFile* file) {
    if (count) *count = 0;
    if (line && capacity > 0) line[0] = 0;
    if (!file) return MOR_ERR_IO;
    morFileLockGuard guard;
    if (file->shared->mode != 1) return MOR_ERR_IO;
    if ((file->flags & MOR_FILE_FLAG_BOM) && file->position < 3) {
        const uint32_t skip = static_cast<uint32_t>(3 - file->position);
        consume(file, std::min(skip, fillAhead(file, skip)));
    }
    uint32_t stored = 0, decoded = 0;
    for (;;) {
        const uint32_t available = fillAhead(file, 4);
        if (available == 0) break;
        const uint8_t* p = file->buffer + file->cursor;
        if (p[0] == '\r' || p[0] == '\n') {
            const uint8_t first = p[0];
            consume(file, 1);
            if (fillAhead(file, 1) > 0) {
                const uint8_t next = file->buffer[file->cursor];
                if ((next == '\r' || next == '\n') && next != first) consume(file, 1);
            }
            break;
        }
        char16_t unit = 0;
        uint32_t used = 0;
        const uint32_t window = std::min<uint32_t>(available, 4);
        if (!_morUtf8Decode(p, window, &unit, &used)) {
            consume(file, used);  // a sequence cut short by the end of the data
            break;
        }
        consume(file, used);
        if (line && stored + 1 < capacity) line[stored++] = unit;
        if (decoded < 0xFFFFFFFFu) ++decoded;
    }
    if (line && capacity > 0) line[stored] = 0;
    if (count) *count = decoded;
    return MOR_OK;
}

morResult morFileWriteText(const char16_t* text, morFile* file, uint32_t* count, uint32_t n) {
    if (count) *count = 0;
    if (!file) return MOR_ERR_IO;
    morFileLockGuard guard;
    if (file->shared->mode != 2) return MOR_ERR_IO;
    file->flags |= MOR_FILE_FLAG_TEXT;
    uint8_t staged[1024];
    size_t used = 0;
    static const uint8_t kMark[3] = {0xEF, 0xBB, 0xBF};
    for (uint64_t at = file->base + file->position + file->count; at < 3; ++at)
        staged[used++] = kMark[at];
    uint32_t i = 0;
    if (text) {
        for (; i < n && text[i]; ++i) {
            if (used + 8 > sizeof(staged)) {
                if (writeBytes(file, staged, used) != MOR_OK) return MOR_ERR_IO;
                used = 0;
            }
            const char16_t u = text[i];
            if (u == u'\r' || u == u'\n') {
                staged[used++] = '\r';
                staged[used++] = '\n';
                if (i + 1 < n && (text[i + 1] == u'\r' || text[i + 1] == u'\n') && text[i + 1] != u)
                    ++i;
            } else {
                // A surrogate pair is one 4-byte sequence, an unpaired surrogate U+FFFD.
                const UtfStep step = utf16DecodeStep(text + i, n - i);
                used += utf8EncodeStep(step.codePoint, staged + used);
                i += step.length - 1;
            }
        }
    }
    if (used > 0 && writeBytes(file, staged, used) != MOR_OK) return MOR_ERR_IO;
    if (count) *count = i;
    return MOR_OK;
}

// ---- for tests ----

uint32_t mor_detail::morFileOpenDescriptorCount() {
    morFileLockGuard guard;
    return g.started ? g.open.count : 0;
}
