// Scrambled little-endian records, as the engine's resource readers expect them:
// every byte is XORed with the low 8 bits of its offset in the member. The model,
// effect and shader-archive writers build on this.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace toolfmt {

class RecordWriter {
public:
    // `start` is the offset in the member of the first byte written.
    explicit RecordWriter(uint64_t start = 0) : start_(start) {}

    void U8(uint8_t v);
    void U32(uint32_t v);
    void F32(float v);
    void Raw(std::string_view bytes);
    // u32 length, then the bytes (no terminator).
    void String(std::string_view text);
    // A stored text reference: pointer, base, length (pointer 0 means none).
    void StringRef(uint32_t stored_pointer, uint32_t stored_base, uint32_t length);
    // A u32 written without scrambling (read back with the plain reader).
    void PlainU32(uint32_t v);

    uint64_t Offset() const { return start_ + plain_.size(); }
    // The bytes written so far, scrambled by their offsets.
    std::string Bytes() const;

private:
    uint64_t start_;
    std::string plain_;
    std::string mask_;  // 1 where a byte is stored unscrambled
};

}  // namespace toolfmt
