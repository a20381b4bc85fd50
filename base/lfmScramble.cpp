#include "base/lfmScramble.h"

#include <immintrin.h>

namespace {

// The last bytes, eight at a time and then one by one, from byte i on.
inline void UnscrambleTail(uint8_t* o, const uint8_t* s, size_t i, size_t n, uint32_t position) {
    if (i + 8 <= n) {
        uint64_t v, k = 0;
        __builtin_memcpy(&v, s + i, 8);
        for (int j = 0; j < 8; ++j) k |= uint64_t(uint8_t(position + i + j)) << (8 * j);
        v ^= k;
        __builtin_memcpy(o + i, &v, 8);
        i += 8;
    }
    for (; i < n; ++i) o[i] = uint8_t(s[i] ^ uint8_t(position + i));
}

// 32 bytes a step where the processor has AVX2 (chosen at run time; the
// baseline stays SSE2 and the bits are the same either way).
__attribute__((target("avx2"))) void UnscrambleWide(uint8_t* o, const uint8_t* s, size_t n,
                                                    uint32_t position) {
    const __m256i ramp =
        _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                         21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    const __m256i step32 = _mm256_set1_epi8(32);
    const __m256i step64 = _mm256_set1_epi8(64);
    __m256i key = _mm256_add_epi8(_mm256_set1_epi8(char(uint8_t(position))), ramp);
    size_t i = 0;
    if (n >= 256) {
        // The key repeats every 256 bytes: one period in eight registers for the whole
        // call, and the key after whole periods is the starting one.
        const __m256i k0 = key, k1 = _mm256_add_epi8(key, step32),
                      k2 = _mm256_add_epi8(key, step64), k3 = _mm256_add_epi8(k1, step64),
                      k4 = _mm256_add_epi8(k2, step64), k5 = _mm256_add_epi8(k3, step64),
                      k6 = _mm256_add_epi8(k4, step64), k7 = _mm256_add_epi8(k5, step64);
        for (; i + 256 <= n; i += 256) {
            const __m256i* a = reinterpret_cast<const __m256i*>(s + i);
            __m256i* d = reinterpret_cast<__m256i*>(o + i);
            const __m256i a0 = _mm256_loadu_si256(a), a1 = _mm256_loadu_si256(a + 1),
                          a2 = _mm256_loadu_si256(a + 2), a3 = _mm256_loadu_si256(a + 3),
                          a4 = _mm256_loadu_si256(a + 4), a5 = _mm256_loadu_si256(a + 5),
                          a6 = _mm256_loadu_si256(a + 6), a7 = _mm256_loadu_si256(a + 7);
            _mm256_storeu_si256(d, _mm256_xor_si256(a0, k0));
            _mm256_storeu_si256(d + 1, _mm256_xor_si256(a1, k1));
            _mm256_storeu_si256(d + 2, _mm256_xor_si256(a2, k2));
            _mm256_storeu_si256(d + 3, _mm256_xor_si256(a3, k3));
            _mm256_storeu_si256(d + 4, _mm256_xor_si256(a4, k4));
            _mm256_storeu_si256(d + 5, _mm256_xor_si256(a5, k5));
            _mm256_storeu_si256(d + 6, _mm256_xor_si256(a6, k6));
            _mm256_storeu_si256(d + 7, _mm256_xor_si256(a7, k7));
        }
    }
    for (; i + 64 <= n; i += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i), _mm256_xor_si256(a, key));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i + 32),
                            _mm256_xor_si256(b, _mm256_add_epi8(key, step32)));
        key = _mm256_add_epi8(key, step64);
    }
    if (i + 32 <= n) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i), _mm256_xor_si256(a, key));
        key = _mm256_add_epi8(key, step32);
        i += 32;
    }
    if (i + 16 <= n) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i),
                         _mm_xor_si128(a, _mm256_castsi256_si128(key)));
        i += 16;
    }
    UnscrambleTail(o, s, i, n, position);
}

const bool g_canWide = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
bool g_wide = g_canWide;

}  // namespace

bool lfmUnscrambleUseWide(bool on) {
    g_wide = on && g_canWide;
    return g_wide;
}

void lfmUnscramble(void* out, const void* in, size_t n, uint32_t position) {
    auto* o = static_cast<uint8_t*>(out);
    const auto* s = static_cast<const uint8_t*>(in);
    if (n >= 64 && g_wide) {
        UnscrambleWide(o, s, n, position);
        return;
    }
    size_t i = 0;
    if (n >= 16) {
        // The key of 16 consecutive bytes is a ramp; byte-wise additions keep it
        // modulo 256, so the next ramp is this one plus 16.
        const __m128i ramp = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m128i step16 = _mm_set1_epi8(16);
        const __m128i step32 = _mm_set1_epi8(32);
        const __m128i step48 = _mm_set1_epi8(48);
        const __m128i step64 = _mm_set1_epi8(64);
        __m128i key = _mm_add_epi8(_mm_set1_epi8(char(uint8_t(position))), ramp);
        for (; i + 64 <= n; i += 64) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 32));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 48));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_xor_si128(a, key));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i + 16),
                             _mm_xor_si128(b, _mm_add_epi8(key, step16)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i + 32),
                             _mm_xor_si128(c, _mm_add_epi8(key, step32)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i + 48),
                             _mm_xor_si128(d, _mm_add_epi8(key, step48)));
            key = _mm_add_epi8(key, step64);
        }
        for (; i + 16 <= n; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_xor_si128(a, key));
            key = _mm_add_epi8(key, step16);
        }
    }
    UnscrambleTail(o, s, i, n, position);
}

void lfmUnscrambleBytes(void* out, const void* in, size_t n, uint32_t position) {
    auto* o = static_cast<uint8_t*>(out);
    const auto* s = static_cast<const uint8_t*>(in);
    for (size_t i = 0; i < n; ++i) o[i] = uint8_t(s[i] ^ uint8_t(position + i));
}
