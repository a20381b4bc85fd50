// A read-only file over bytes in memory, for readers driven through vosk::DFile
// (fuzz targets and tests): seeks outside the bytes are refused.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "base/DFile.h"

namespace testsupport {

class ByteStream : public vosk::DDataOverride {
public:
    explicit ByteStream(std::string data) : data_(std::move(data)) {}
    ByteStream(const uint8_t* data, size_t size)
        : data_(reinterpret_cast<const char*>(data), size) {}
    int32_t Write(const void*, int32_t) override { return -1; }
    int32_t Read(void* buffer, int32_t n) override {
        if (n < 0) return -1;
        const size_t left = data_.size() - pos_;
        const size_t k = size_t(n) < left ? size_t(n) : left;
        std::memcpy(buffer, data_.data() + pos_, k);
        pos_ += k;
        return int32_t(k);
    }
    bool Seek(int32_t position, int32_t whence) override {
        int64_t to = position;
        if (whence == vosk::DFile::kSeekCurrent) to += int64_t(pos_);
        if (whence == vosk::DFile::kSeekEnd) to += int64_t(data_.size());
        if (to < 0 || to > int64_t(data_.size())) return false;
        pos_ = size_t(to);
        return true;
    }
    int32_t Tell() override { return int32_t(pos_); }
    int32_t Size() override { return int32_t(data_.size()); }
    bool Truncate() override { return false; }
    bool Flush() override { return true; }

private:
    std::string data_;
    size_t pos_ = 0;
};

}  // namespace testsupport
