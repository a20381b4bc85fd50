// In-memory files for the sound tests.
#pragma once

#include "base/DFile.h"
#include "base/rcptr.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace soundtest {

class MemoryStream : public vosk::DDataOverride {
public:
    explicit MemoryStream(std::string bytes) : data_(std::move(bytes)) {}
    int32_t Write(const void*, int32_t) override { return -1; }
    int32_t Read(void* buffer, int32_t n) override {
        if (n < 0) return -1;
        const size_t k = pos_ >= data_.size() ? 0 : std::min(size_t(n), data_.size() - pos_);
        std::memcpy(buffer, data_.data() + pos_, k);
        pos_ += k;
        return int32_t(k);
    }
    bool Seek(int32_t position, int32_t whence) override {
        int64_t base = whence == 1 ? 0 : whence == 2 ? int64_t(pos_) : int64_t(data_.size());
        const int64_t to = base + position;
        if (to < 0) return false;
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

inline bool OpenBytes(vosk::DFile& file, const std::string& bytes, const char* name = "mem") {
    vosk::rcptr<vosk::DDataOverride> s = vosk::rcptr<MemoryStream>::Make(bytes);
    return file.OpenOverride(name, s);
}

}  // namespace soundtest
