#include "base/lfmRead.h"

#include "base/lfmMessage.h"
#include "base/lfmScramble.h"

#include <cstring>
#include <string>

using vosk::DFile;
using vosk::DString;

namespace {

constexpr uint32_t kChunk = 64 * 1024;

[[noreturn]] void FailRead(const DFile& file) {
    lfmError("ファイル \"%s\" を読み込めませんでした。", file.GetName());
}

uint32_t GetU32(const uint8_t* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Bytes between the position and the end of the file, -1 when the size is
// not known.
int64_t BytesLeft(const DFile& file, int32_t position) {
    int32_t size;
    try {
        size = file.GetSize();
    } catch (const vosk::DExceptFile&) {
        size = -1;
    }
    if (size < 0) return -1;
    return size > position ? int64_t(size) - position : 0;
}

}  // namespace

void lfmReadData(void* buffer, uint32_t n, DFile& file) {
    const int32_t p = file.Tell();
    if (p < 0) lfmError("ファイル \"%s\" の位置を取得できませんでした。", file.GetName());
    if (n == 0) return;
    // The file unscrambles the bytes as it delivers them, keyed by their view
    // positions.
    if (file.Read(buffer, n, &lfmUnscramble) != int32_t(n)) FailRead(file);
}

uint32_t lfmReadU32(DFile& file) {
    uint8_t b[4];
    lfmReadData(b, 4, file);
    return GetU32(b);
}

float lfmReadF32(DFile& file) {
    const uint32_t bits = lfmReadU32(file);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

uint8_t lfmReadU8(DFile& file) {
    uint8_t b;
    lfmReadData(&b, 1, file);
    return b;
}

uint32_t lfmReadPlainU32(DFile& file) {
    uint8_t b[4];
    if (file.Read(b, 4) != 4) FailRead(file);
    return GetU32(b);
}

void lfmReadString(DFile& file, DString& string) {
    const uint32_t length = lfmReadU32(file);
    if (length == 0) {
        string = "";
        return;
    }
    const int32_t p = file.Tell();
    if (p < 0) lfmError("ファイル \"%s\" の位置を取得できませんでした。", file.GetName());
    const int64_t left = BytesLeft(file, p);
    if (left >= 0) {
        // The bytes must be there before the buffer is made for them.
        if (length > left) FailRead(file);
        string.Reserve(uint64_t(length) + 1);
        vosk::rcptr<char> buffer = string.GetBuffer();
        lfmReadData(buffer.get(), length, file);
        std::memset(buffer.get() + length, 0, string.GetCapacity() - length);
    } else {
        // A stream of unknown size: read in pieces, so memory follows the
        // bytes actually present.
        std::string bytes;
        for (uint32_t done = 0; done < length;) {
            const uint32_t n = length - done < kChunk ? length - done : kChunk;
            bytes.resize(size_t(done) + n);
            lfmReadData(bytes.data() + done, n, file);
            done += n;
        }
        string.Reserve(uint64_t(length) + 1);
        vosk::rcptr<char> buffer = string.GetBuffer();
        std::memcpy(buffer.get(), bytes.data(), length);
        std::memset(buffer.get() + length, 0, string.GetCapacity() - length);
    }
    string.UpdateLength();
}

void lfmReadStringRef(L3D_STRREF& reference, DFile& file, const char* pool, uint32_t size) {
    const uint32_t stored = lfmReadU32(file);
    const uint32_t base = lfmReadU32(file);
    const uint32_t length = lfmReadU32(file);
    if (stored == 0) {
        reference = L3D_STRREF{};
        return;
    }
    const uint32_t offset = stored - base;
    if (uint64_t(offset) + length > size)
        lfmError("ファイル \"%s\" の文字列参照が文字列プールの外を指しています。", file.GetName());
    reference.text = pool ? pool + offset : nullptr;
    reference.length = length;
}

void lfmReadStringRef(L3D_STRREF& reference, DFile& file, const DString& pool) {
    const uint32_t capacity = pool.GetCapacity();
    lfmReadStringRef(reference, file, pool.GetText(), capacity ? capacity - 1 : 0);
}
