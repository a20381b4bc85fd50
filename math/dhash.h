// A hash of per-frame state for determinism checks: 64-bit FNV-1a over an explicit sequence of
// fields. Integers go in as their little-endian bytes of the stated width, floats by their bit
// patterns (so -0 and 0, and NaN payloads, differ), texts by their length and bytes. Nothing is
// ever hashed from raw struct memory: callers name each field, so padding, pointers and heap
// addresses never reach the hash.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dmath {

class StateHash {
public:
    static constexpr uint64_t kOffsetBasis = 0xCBF29CE484222325ull;
    static constexpr uint64_t kPrime = 0x100000001B3ull;

    StateHash& u8(uint8_t v) {
        h_ = (h_ ^ v) * kPrime;
        return *this;
    }
    StateHash& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
    StateHash& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
    StateHash& u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
    StateHash& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    StateHash& i64(int64_t v) { return u64(static_cast<uint64_t>(v)); }
    StateHash& boolean(bool v) { return u8(v ? 1 : 0); }
    StateHash& f32(float v) { return u32(std::bit_cast<uint32_t>(v)); }
    StateHash& f64(double v) { return u64(std::bit_cast<uint64_t>(v)); }

    StateHash& f32s(const float* v, size_t n) {
        for (size_t i = 0; i < n; ++i) f32(v[i]);
        return *this;
    }
    StateHash& i32s(const int32_t* v, size_t n) {
        for (size_t i = 0; i < n; ++i) i32(v[i]);
        return *this;
    }
    StateHash& u32s(const uint32_t* v, size_t n) {
        for (size_t i = 0; i < n; ++i) u32(v[i]);
        return *this;
    }
    // The length (as u32), then the bytes: "ab" + "c" and "a" + "bc" differ.
    StateHash& text(std::string_view s) {
        u32(static_cast<uint32_t>(s.size()));
        for (char c : s) u8(static_cast<uint8_t>(c));
        return *this;
    }

    uint64_t value() const { return h_; }
    void reset() { h_ = kOffsetBasis; }

private:
    uint64_t h_ = kOffsetBasis;
};

}  // namespace dmath
