// Serves the fuzz input (and a fixed definition) to the effect manager's
// readers through the pack override, on a renderer without a device.
#pragma once

#include "base/DExcept.h"
#include "base/DFile.h"
#include "base/lfmMessage.h"
#include "base/lfmPack.h"
#include "l3d/effect/L3DEffectManager.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace effectfuzz {

class Bytes : public vosk::DDataOverride {
public:
    explicit Bytes(std::string data) : data_(std::move(data)) {}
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

// "def.dat" and "data.dat" from memory; nothing else exists.
class Files : public LFmOverride {
public:
    std::string def, data;
    bool IsExist(const char* name) override {
        return std::strcmp(name, "def.dat") == 0 || std::strcmp(name, "data.dat") == 0;
    }
    void OpenData(vosk::DFile& file, const char* path, int32_t) override {
        vosk::rcptr<Bytes> b;
        b.New(std::strcmp(path, "def.dat") == 0 ? def : data);
        if (!file.OpenOverride(path, b)) lfmError("fuzz: cannot open %s", path);
    }
};

// A plain little-endian definition: no textures, three images (blend 0-2),
// one triangle model; scrambled as stored.
inline std::string Definition() {
    std::string s;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) s.push_back(char(uint8_t(v >> (8 * i))));
    };
    auto f32 = [&](float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        u32(v);
    };
    u32(0x44534645u);
    u32(0);
    u32(1);
    s.push_back(0);
    u32(3);
    for (uint32_t i = 0; i < 3; ++i) {
        u32(0);
        for (float f : {0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.5f}) f32(f);
        u32(0);
        u32(0);
        for (int k = 0; k < 4; ++k) f32(1.0f);
        u32(i);
    }
    u32(1);
    u32(3);
    for (int v = 0; v < 3; ++v)
        for (float f : {float(v & 1), float(v >> 1), 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f})
            f32(f);
    u32(3);
    for (uint32_t i = 0; i < 3; ++i) u32(i);
    for (size_t i = 0; i < s.size(); ++i) s[i] = char(uint8_t(s[i]) ^ uint8_t(i));
    return s;
}

// Registers the files once; returns the override whose bytes the caller sets.
inline Files& Setup() {
    static Files* files = [] {
        lfmMessageMode = 0;
        lfmLogThreshold = 0;
        vosk::rcptr<Files> f;
        f.New();
        Files* raw = f.get();
        lfmRegistOverride(f);
        lfmRegistPack("");
        return raw;
    }();
    return *files;
}

}  // namespace effectfuzz
