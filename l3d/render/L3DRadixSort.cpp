// Float radix sort: up to four byte passes over the keys' bit patterns,
// least significant first; the sign byte's pass puts negative keys first.
#include "l3d/render/L3DRenderer.h"

#include <cstring>

namespace {

// The two index arrays, shared by every sort of the program.
vosk::DBuffer<uint32_t, 256> g_ranks[2];

inline uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

}  // namespace

void l3dRadixSortFree() {
    g_ranks[0].FreeData();
    g_ranks[1].FreeData();
}

uint32_t l3dRadixSortCapacity() {
    return g_ranks[0].GetCapacity();
}

const uint32_t* l3dRadixSortFloat(uint32_t count, const float* keys) {
    if (!keys || count == 0) return nullptr;
    g_ranks[0].Reserve(count);
    g_ranks[1].Reserve(count);
    uint32_t* cur = g_ranks[0].GetData();
    uint32_t* other = g_ranks[1].GetData();
    for (uint32_t i = 0; i < count; ++i) cur[i] = i;

    uint32_t hist[4][256];
    std::memset(hist, 0, sizeof hist);
    uint32_t i = 0;
    {
        float prev = keys[0];
        for (; i < count; ++i) {
            const float k = keys[i];
            if (k < prev) break;
            prev = k;
            const uint32_t u = Bits(k);
            ++hist[0][u & 0xFF];
            ++hist[1][(u >> 8) & 0xFF];
            ++hist[2][(u >> 16) & 0xFF];
            ++hist[3][u >> 24];
        }
    }
    if (i == count) return cur;
    for (; i < count; ++i) {
        const uint32_t u = Bits(keys[i]);
        ++hist[0][u & 0xFF];
        ++hist[1][(u >> 8) & 0xFF];
        ++hist[2][(u >> 16) & 0xFF];
        ++hist[3][u >> 24];
    }

    uint32_t slot[256];
    for (uint32_t pass = 0; pass < 3; ++pass) {
        const uint32_t* h = hist[pass];
        const uint32_t shift = pass * 8;
        if (h[(Bits(keys[0]) >> shift) & 0xFF] == count) continue;
        uint32_t sum = 0;
        for (uint32_t v = 0; v < 256; ++v) {
            slot[v] = sum;
            sum += h[v];
        }
        for (uint32_t j = 0; j < count; ++j) {
            const uint32_t r = cur[j];
            other[slot[(Bits(keys[r]) >> shift) & 0xFF]++] = r;
        }
        uint32_t* t = cur;
        cur = other;
        other = t;
    }

    const uint32_t* h = hist[3];
    const uint32_t top = Bits(keys[0]) >> 24;
    if (h[top] == count) {
        if (top >= 128) {
            for (uint32_t a = 0, b = count - 1; a < b; ++a, --b) {
                const uint32_t t = cur[a];
                cur[a] = cur[b];
                cur[b] = t;
            }
        }
        return cur;
    }
    uint32_t negatives = 0;
    for (uint32_t v = 128; v < 256; ++v) negatives += h[v];
    // Non-negative keys after the negative ones, ascending; negative keys in
    // the first slots, larger patterns (more negative) first, each value's
    // keys filled backwards so that larger lower bytes come first.
    uint32_t sum = negatives;
    for (uint32_t v = 0; v < 128; ++v) {
        slot[v] = sum;
        sum += h[v];
    }
    sum = 0;
    for (uint32_t v = 255; v >= 128; --v) {
        sum += h[v];
        slot[v] = sum;  // one past the last slot of this value
    }
    for (uint32_t j = 0; j < count; ++j) {
        const uint32_t r = cur[j];
        const uint32_t v = Bits(keys[r]) >> 24;
        if (v < 128)
            other[slot[v]++] = r;
        else
            other[--slot[v]] = r;
    }
    return other;
}
