#include "tools/formats/records.h"

#include <cstring>

namespace toolfmt {

void RecordWriter::U8(uint8_t v) {
    plain_.push_back(static_cast<char>(v));
    mask_.push_back(0);
}

void RecordWriter::U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
}

void RecordWriter::F32(float v) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    U32(bits);
}

void RecordWriter::Raw(std::string_view bytes) {
    for (char c : bytes) U8(static_cast<uint8_t>(c));
}

void RecordWriter::String(std::string_view text) {
    U32(static_cast<uint32_t>(text.size()));
    Raw(text);
}

void RecordWriter::StringRef(uint32_t stored_pointer, uint32_t stored_base, uint32_t length) {
    U32(stored_pointer);
    U32(stored_base);
    U32(length);
}

void RecordWriter::PlainU32(uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        plain_.push_back(static_cast<char>(v >> (8 * i)));
        mask_.push_back(1);
    }
}

std::string RecordWriter::Bytes() const {
    std::string out = plain_;
    for (size_t i = 0; i < out.size(); ++i) {
        if (!mask_[i])
            out[i] = static_cast<char>(static_cast<uint8_t>(out[i]) ^
                                       static_cast<uint8_t>((start_ + i) & 0xFF));
    }
    return out;
}

}  // namespace toolfmt
