#pragma once

// Builds device-independent bitmaps byte by byte for the DIB and plug-in tests.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace dibtest {

inline void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

inline void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

struct Dib {
    std::vector<uint8_t> info;
    std::vector<uint8_t> bits;
};

// A 40-byte info header followed by `table` (colour entries or masks, as
// 32-bit values: 0x00RRGGBB for a colour entry).
inline std::vector<uint8_t> Info(int32_t width, int32_t height, uint16_t bitCount,
                                 uint32_t compression, uint32_t clrUsed,
                                 std::initializer_list<uint32_t> table, uint32_t size = 40) {
    std::vector<uint8_t> v;
    Put32(v, size);
    Put32(v, uint32_t(width));
    Put32(v, uint32_t(height));
    Put16(v, 1);
    Put16(v, bitCount);
    Put32(v, compression);
    Put32(v, 0);     // image size
    Put32(v, 2835);  // pixels per metre
    Put32(v, 2835);
    Put32(v, clrUsed);
    Put32(v, 0);
    while (v.size() < size) v.push_back(0);
    for (uint32_t t : table) Put32(v, t);
    return v;
}

}  // namespace dibtest
