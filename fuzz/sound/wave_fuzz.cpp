// DWave on arbitrary bytes: Open, then reads of varying sizes, a seek, a
// rewind and a second pass.
#include "base/DFile.h"
#include "sound/DWave.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

class Bytes : public vosk::DDataOverride {
public:
    Bytes(const uint8_t* d, size_t n) : data_(reinterpret_cast<const char*>(d), n) {}
    int32_t Write(const void*, int32_t) override { return -1; }
    int32_t Read(void* b, int32_t n) override {
        if (n < 0) return -1;
        const size_t k = pos_ >= data_.size() ? 0 : std::min(size_t(n), data_.size() - pos_);
        std::memcpy(b, data_.data() + pos_, k);
        pos_ += k;
        return int32_t(k);
    }
    bool Seek(int32_t p, int32_t whence) override {
        const int64_t base = whence == 1 ? 0 : whence == 2 ? int64_t(pos_) : int64_t(data_.size());
        if (base + p < 0) return false;
        pos_ = size_t(base + p);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vosk::DFile file;
    vosk::rcptr<vosk::DDataOverride> s = vosk::rcptr<Bytes>::Make(data, size);
    if (!file.OpenOverride("fuzz", s)) return 0;
    vosk::DWave w;
    if (!w.Open(file)) return 0;
    file.Close();
    static char buf[70000];
    for (int pass = 0; pass < 2; ++pass) {
        w.Rewind();
        if (!w.BeginDecode()) return 0;
        if (pass == 1) w.Seek(0.01f);
        uint32_t total = 0;
        for (int32_t n = 1; total < (64u << 20); n = n * 3 % 65521 + 1) {
            const int32_t r = w.Read((n & 1) ? nullptr : buf, n);
            if (r <= 0) break;
            total += uint32_t(r);
        }
        w.EndDecode();
    }
    w.Close();
    return 0;
}
