// Serves the fuzz input (and a fixed definition) to the effect manager's
// readers through the pack override, on a renderer without a device.
#pragma once

#include "base/DExcept.h"
#include "base/DFile.h"
#include "base/lfmMessage.h"
#include "base/lfmPack.h"
#include "l3d/effect/L3DEffectManager.h"
#include "tests/support/byte_stream.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace effectfuzz {


// "def.dat" and "data.dat" from memory; nothing else exists.
class Files : public LFmOverride {
public:
    std::string def, data;
    bool IsExist(const char* name) override {
        return std::strcmp(name, "def.dat") == 0 || std::strcmp(name, "data.dat") == 0;
    }
    void OpenData(vosk::DFile& file, const char* path, int32_t) override {
        vosk::rcptr<testsupport::ByteStream> b;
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
