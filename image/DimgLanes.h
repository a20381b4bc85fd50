#pragma once

#include "image/DImage.h"
#include "image/DimgPixel.h"
#include "image/DimgRows.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

// Row loops for every pair of the seven channel formats (all but YCrCb24) by
// field moves on whole pixels. A pixel is held as an integer: the 16-bit
// word, the 32-bit word, or a 24-bit pixel as the low three bytes of a word.
// Every channel of the destination comes from one field of the source by the
// codecs' rules composed: a narrower field keeps the top bits of the wider
// one, a wider field takes the narrower one in its top bits with zeros below.
// So a destination field is (pixel & mask) shifted by a fixed amount, and the
// row is a few masks and shifts per pixel, four or eight pixels at a time.
//
// Alpha follows one of three rules. Convert: a source without alpha gives an
// all-ones field, a destination without alpha drops it, and a 1-bit alpha
// read into an 8-bit field becomes 0 or 255 (into a 4-bit field it becomes 8,
// as DimgPixel has it). Keep: the destination's alpha bits stay. Set: the
// alpha bits are a value given per row, already encoded for the destination.

namespace dimg_detail {

struct LaneField {
    uint32_t shift = 0;
    uint32_t width = 0;  // 0: the channel is absent
};

struct LaneLayout {
    LaneField r, g, b, a;
    uint32_t bytes;
};

constexpr LaneLayout LaneLayoutOf(DImageFormat f) {
    switch (f) {
        case RGBA32: return {{0, 8}, {8, 8}, {16, 8}, {24, 8}, 4};
        case RGB24: return {{0, 8}, {8, 8}, {16, 8}, {0, 0}, 3};
        case BGRA32: return {{16, 8}, {8, 8}, {0, 8}, {24, 8}, 4};
        case BGR24: return {{16, 8}, {8, 8}, {0, 8}, {0, 0}, 3};
        case A1R5G5B5: return {{10, 5}, {5, 5}, {0, 5}, {15, 1}, 2};
        case A4R4G4B4: return {{8, 4}, {4, 4}, {0, 4}, {12, 4}, 2};
        case R5G6B5: return {{11, 5}, {6, 5}, {0, 5}, {0, 0}, 2};
        default: return {{0, 0}, {0, 0}, {0, 0}, {0, 0}, 3};
    }
}

constexpr bool IsLaneFormat(DImageFormat f) {
    return f != YCrCb24;
}

enum class LaneAlpha { Convert, Keep, Set };

constexpr uint32_t FieldMask(LaneField f) {
    return f.width == 0 ? 0u : uint32_t(((uint64_t(1) << f.width) - 1) << f.shift);
}

// One move: (pixel & mask) shifted left by `shift` (right when negative).
struct LaneTerm {
    uint32_t mask = 0;
    int32_t shift = 0;
};

// The moves of a pair, one per distinct shift, and the constant bits.
struct LanePlan {
    std::array<LaneTerm, 4> terms{};
    uint32_t count = 0;
    uint32_t constant = 0;      // bits always set (a missing source alpha)
    uint32_t keepMask = 0;      // destination bits taken from the old pixel
    uint32_t replicate = 0;     // destination alpha mask filled from a 1-bit source alpha
    uint32_t replicateBit = 0;  // that source bit's position
};

constexpr void AddTerm(LanePlan& p, LaneField d, LaneField s) {
    const uint32_t w = d.width < s.width ? d.width : s.width;
    const LaneTerm t{uint32_t(((uint64_t(1) << w) - 1) << (s.shift + s.width - w)),
                     int32_t(d.shift + d.width) - int32_t(s.shift + s.width)};
    for (uint32_t i = 0; i < p.count; ++i) {
        if (p.terms[i].shift == t.shift) {
            p.terms[i].mask |= t.mask;
            return;
        }
    }
    p.terms[p.count++] = t;
}

constexpr LanePlan MakeLanePlan(DImageFormat dst, DImageFormat src, LaneAlpha alpha) {
    const LaneLayout d = LaneLayoutOf(dst);
    const LaneLayout s = LaneLayoutOf(src);
    LanePlan p;
    AddTerm(p, d.r, s.r);
    AddTerm(p, d.g, s.g);
    AddTerm(p, d.b, s.b);
    if (d.a.width == 0) return p;
    if (alpha == LaneAlpha::Keep) {
        p.keepMask = FieldMask(d.a);
    } else if (alpha == LaneAlpha::Convert) {
        if (s.a.width == 0) {
            p.constant = FieldMask(d.a);
        } else if (s.a.width == 1 && d.a.width == 8) {
            p.replicate = FieldMask(d.a);
            p.replicateBit = s.a.shift;
        } else {
            AddTerm(p, d.a, s.a);
        }
    }
    return p;
}

template <int32_t Shift>
inline uint32_t ShiftScalar(uint32_t v) {
    if constexpr (Shift >= 0)
        return v << Shift;
    else
        return v >> -Shift;
}

// The destination pixel from a source pixel, the old destination pixel (Keep)
// and the alpha bits (Set; 0 otherwise).
template <DImageFormat D, DImageFormat S, LaneAlpha A>
struct LaneOp {
    static constexpr LanePlan kPlan = MakeLanePlan(D, S, A);

    static uint32_t Scalar(uint32_t s, uint32_t old, uint32_t alphaBits) {
        uint32_t out = kPlan.constant | alphaBits | (old & kPlan.keepMask);
        [&]<size_t... I>(std::index_sequence<I...>) {
            ((out |= ShiftScalar<kPlan.terms[I].shift>(s & kPlan.terms[I].mask)), ...);
        }
        (std::make_index_sequence<kPlan.count>{});
        if constexpr (kPlan.replicate != 0)
            out |= (0u - ((s >> kPlan.replicateBit) & 1u)) & kPlan.replicate;
        return out;
    }

#if defined(__SSE2__)
    // Four pixels in 32-bit lanes, or (Lanes16) eight in 16-bit lanes.
    template <bool Lanes16>
    static __m128i Vector(__m128i s, __m128i old, __m128i alphaBits) {
        __m128i out = _mm_or_si128(Splat<Lanes16>(kPlan.constant), alphaBits);
        if constexpr (kPlan.keepMask != 0)
            out = _mm_or_si128(out, _mm_and_si128(old, Splat<Lanes16>(kPlan.keepMask)));
        [&]<size_t... I>(std::index_sequence<I...>) {
            ((out = _mm_or_si128(out, Shift<Lanes16, kPlan.terms[I].shift>(
                                          _mm_and_si128(s, Splat<Lanes16>(kPlan.terms[I].mask))))),
             ...);
        }
        (std::make_index_sequence<kPlan.count>{});
        if constexpr (kPlan.replicate != 0) {
            static_assert(!Lanes16);
            const __m128i bit = _mm_srai_epi32(_mm_slli_epi32(s, 31 - int(kPlan.replicateBit)), 31);
            out = _mm_or_si128(out, _mm_and_si128(bit, _mm_set1_epi32(int32_t(kPlan.replicate))));
        }
        return out;
    }

    template <bool Lanes16>
    static __m128i Splat(uint32_t v) {
        return Lanes16 ? _mm_set1_epi16(int16_t(v)) : _mm_set1_epi32(int32_t(v));
    }

    template <bool Lanes16, int32_t N>
    static __m128i Shift(__m128i v) {
        if constexpr (N == 0)
            return v;
        else if constexpr (Lanes16 && N > 0)
            return _mm_slli_epi16(v, N);
        else if constexpr (Lanes16)
            return _mm_srli_epi16(v, -N);
        else if constexpr (N > 0)
            return _mm_slli_epi32(v, N);
        else
            return _mm_srli_epi32(v, -N);
    }
#endif
};

// Scalar pixel access by size.
template <uint32_t Bytes>
inline uint32_t LoadPixel(const char* p) {
    if constexpr (Bytes == 4)
        return Load32(p);
    else if constexpr (Bytes == 2)
        return Load16(p);
    else
        return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 |
               uint32_t(uint8_t(p[2])) << 16;
}

template <uint32_t Bytes>
inline void StorePixel(char* p, uint32_t v) {
    if constexpr (Bytes == 4) {
        Store32(p, v);
    } else if constexpr (Bytes == 2) {
        Store16(p, uint16_t(v));
    } else {
        p[0] = char(v);
        p[1] = char(v >> 8);
        p[2] = char(v >> 16);
    }
}

#if defined(__SSE2__)
// Four pixels into 32-bit lanes, zero above the pixel's bytes (24-bit pixels:
// exactly 12 bytes are read).
template <uint32_t Bytes>
inline __m128i LoadFour(const char* p) {
    if constexpr (Bytes == 4) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else if constexpr (Bytes == 2) {
        return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                  _mm_setzero_si128());
    } else {
        // 64-bit lanes with pixels 0-1 and 2-3 in their low six bytes, then
        // the second pixel of each lane moved up to bit 32.
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        const __m128i b =
            _mm_srli_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 4)), 16);
        const __m128i v = _mm_unpacklo_epi64(a, b);
        const __m128i lo = _mm_and_si128(v, _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF));
        const __m128i hi =
            _mm_and_si128(_mm_slli_epi64(v, 8), _mm_set_epi32(0xFFFFFF, 0, 0xFFFFFF, 0));
        return _mm_or_si128(lo, hi);
    }
}

// Four pixels from 32-bit lanes; a 16-bit lane must be zero above bit 15.
// Exactly 4 * Bytes bytes are written.
template <uint32_t Bytes>
inline void StoreFour(char* p, __m128i v) {
    if constexpr (Bytes == 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    } else if constexpr (Bytes == 2) {
        const __m128i s = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);  // signed, so packs is exact
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(s, s));
    } else {
        // Each 64-bit lane's two pixels into its low six bytes, then lane 1's
        // six bytes moved down next to lane 0's.
        const __m128i lo = _mm_and_si128(v, _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF));
        const __m128i hi = _mm_and_si128(
            _mm_srli_epi64(v, 8),
            _mm_set_epi32(0xFFFF, int32_t(0xFF000000u), 0xFFFF, int32_t(0xFF000000u)));
        const __m128i six = _mm_or_si128(lo, hi);
        const __m128i packed = _mm_or_si128(
            _mm_and_si128(six, _mm_set_epi32(0, 0, -1, -1)),
            _mm_and_si128(_mm_srli_si128(six, 2), _mm_set_epi32(0, -1, int32_t(0xFFFF0000u), 0)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), packed);
        const int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(packed, 8));
        std::memcpy(p + 8, &tail, 4);
    }
}
#endif

#if defined(__SSE2__)
// Bytes 0 and 2 of every 24-bit pixel exchanged, 16 pixels (48 bytes, three
// vectors) at a time: each output byte is the input byte at the same place,
// two places on or two places back, by its place in the pixel, so each vector
// is three loads at offsets 0, +2 and -2 under fixed masks. Pixel 0 and the
// tail go one by one, so no load leaves the row.
struct Swap24Masks {
    alignas(16) uint8_t same[3][16];
    alignas(16) uint8_t ahead[3][16];
    alignas(16) uint8_t back[3][16];
};

constexpr Swap24Masks MakeSwap24Masks() {
    Swap24Masks m{};
    for (uint32_t b = 0; b < 3; ++b)
        for (uint32_t k = 0; k < 16; ++k) {
            const uint32_t c = (b * 16 + k) % 3;
            m.same[b][k] = c == 1 ? 0xFF : 0;
            m.ahead[b][k] = c == 0 ? 0xFF : 0;
            m.back[b][k] = c == 2 ? 0xFF : 0;
        }
    return m;
}

inline constexpr Swap24Masks kSwap24Masks = MakeSwap24Masks();

inline uint32_t Swap24Groups(char* d, const char* s, uint32_t n) {
    auto load = [](const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); };
    uint32_t i = 1;
    d += 3;
    s += 3;
    for (; i + 17 <= n; i += 16, d += 48, s += 48) {
        for (uint32_t b = 0; b < 3; ++b) {
            const char* p = s + 16 * b;
            const __m128i v =
                _mm_or_si128(_mm_or_si128(_mm_and_si128(load(p), load(kSwap24Masks.same[b])),
                                          _mm_and_si128(load(p + 2), load(kSwap24Masks.ahead[b]))),
                             _mm_and_si128(load(p - 2), load(kSwap24Masks.back[b])));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * b), v);
        }
    }
    return i;
}
#endif

// Rows from a format of 8-bit channels (24- or 32-bit) into a 16-bit one: the
// kept top bits of each byte are moved by multiplying 16-bit halves (bytes 0
// and 2, then bytes 1 and 3 shifted down) by powers of two and summing pairs
// (pmaddwd), which gives the destination word shifted up by `up` bits; the
// fields are disjoint, so the sums are ORs.
struct MaddPlan {
    bool usable = false;
    uint32_t evenMask = 0, oddMask = 0;  // kept bits of bytes 0, 2 and (shifted down) 1, 3
    uint32_t evenMul = 0, oddMul = 0;    // multipliers of the low and high halves
    int32_t up = 0;
};

constexpr MaddPlan MakeMaddPlan(DImageFormat dst, DImageFormat src, LaneAlpha alpha) {
    const LaneLayout d = LaneLayoutOf(dst);
    const LaneLayout s = LaneLayoutOf(src);
    MaddPlan m;
    if (d.bytes != 2 || (s.bytes != 3 && s.bytes != 4)) return m;
    const LaneField dc[4] = {d.r, d.g, d.b, d.a};
    const LaneField sc[4] = {s.r, s.g, s.b, s.a};
    const uint32_t channels = alpha == LaneAlpha::Convert && s.a.width != 0 ? 4 : 3;
    int32_t up = 0;
    for (uint32_t c = 0; c < channels; ++c)
        if (dc[c].width != 0 && 8 - int32_t(dc[c].shift + dc[c].width) > up)
            up = 8 - int32_t(dc[c].shift + dc[c].width);
    m.up = up;
    uint32_t mul[4] = {0, 0, 0, 0};  // by source byte
    uint32_t mask[4] = {0, 0, 0, 0};
    for (uint32_t c = 0; c < channels; ++c) {
        if (dc[c].width == 0) continue;
        const uint32_t byte = sc[c].shift / 8;
        const int32_t e = int32_t(dc[c].shift + dc[c].width) - 8 + up;
        if (e > 14) return m;
        mul[byte] = uint32_t(1) << e;
        mask[byte] = ((1u << dc[c].width) - 1) << (8 - dc[c].width);
    }
    m.evenMask = mask[0] | mask[2] << 16;
    m.oddMask = mask[1] | mask[3] << 16;
    m.evenMul = mul[0] | mul[2] << 16;
    m.oddMul = mul[1] | mul[3] << 16;
    m.usable = true;
    return m;
}

// ---- SSSE3 rows between the byte formats ----
//
// With SSSE3 (checked at run time) a byte shuffle does the field moves of a
// pair of byte formats at once: four pixels into a 32-bit format, or eight
// into A4R4G4B4 (the shuffle puts blue, green, red and alpha in order, the
// top nibbles are summed in pairs as B + 16 G and R + 16 A, and the sums
// packed to bytes are the words).

constexpr bool IsByteLayout(DImageFormat f) {
    return f == RGBA32 || f == RGB24 || f == BGRA32 || f == BGR24;
}

// Whether the pair has an SSSE3 row.
constexpr bool HasShuffleRow(DImageFormat d, DImageFormat s) {
    return IsByteLayout(s) && (d == RGBA32 || d == BGRA32 || d == A4R4G4B4);
}

struct ShuffleMask {
    alignas(16) uint8_t bytes[16];
};

// Source byte by destination byte for four pixels (0x80: zero). A 32-bit
// destination takes its own layout; A4R4G4B4 takes blue, green, red, alpha.
// Alpha moves only by the Convert rule from a source that has it.
constexpr ShuffleMask MakeShuffleMask(DImageFormat dst, DImageFormat src, LaneAlpha alpha) {
    const LaneLayout s = LaneLayoutOf(src);
    const LaneLayout d = dst == A4R4G4B4 ? LaneLayoutOf(BGRA32) : LaneLayoutOf(dst);
    ShuffleMask m{};
    for (uint32_t p = 0; p < 4; ++p) {
        for (uint32_t k = 0; k < 4; ++k) m.bytes[4 * p + k] = 0x80;
        const LaneField dc[3] = {d.r, d.g, d.b};
        const LaneField sc[3] = {s.r, s.g, s.b};
        for (uint32_t c = 0; c < 3; ++c)
            m.bytes[4 * p + dc[c].shift / 8] = uint8_t(p * s.bytes + sc[c].shift / 8);
        if (alpha == LaneAlpha::Convert && s.a.width != 0)
            m.bytes[4 * p + d.a.shift / 8] = uint8_t(p * s.bytes + s.a.shift / 8);
    }
    return m;
}

template <DImageFormat D, DImageFormat S, LaneAlpha A>
inline constexpr ShuffleMask kShuffleMask = MakeShuffleMask(D, S, A);

inline bool& UseSsse3Flag() {
    static bool on = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
    return on;
}

// For tests: the SSSE3 rows when on and the processor has them, else the
// SSE2 ones; returns whether the SSSE3 rows are in use.
inline bool UseSsse3(bool on) {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
    return UseSsse3Flag() = on && has;
}

#if defined(__SSE2__)
// The pixels it did, from the start of the row; the rest is left to the
// caller. No load reaches past the row's last source byte.
template <DImageFormat D, DImageFormat S, LaneAlpha A>
__attribute__((target("ssse3"))) uint32_t ShuffleRowSsse3(char* d, const char* s, uint32_t n,
                                                          uint32_t alphaBits) {
    using Op = LaneOp<D, S, A>;
    constexpr uint32_t kSb = LaneLayoutOf(S).bytes;
    constexpr bool kReadsDst = A == LaneAlpha::Keep && Op::kPlan.keepMask != 0;
    // 16-byte loads of four 3-byte pixels need two more pixels after them.
    constexpr uint32_t kSpare = kSb == 3 ? 2 : 0;
    const __m128i mask =
        _mm_load_si128(reinterpret_cast<const __m128i*>(kShuffleMask<D, S, A>.bytes));
    uint32_t i = 0;
    if constexpr (D == A4R4G4B4) {
        const __m128i nibbles = _mm_set1_epi16(0x0F0F);
        const __m128i weights = _mm_set1_epi16(0x1001);  // bytes 1, 16
        const __m128i colour = _mm_set1_epi16(int16_t(Op::kPlan.keepMask ^ 0xFFFFu));
        const __m128i fixed = _mm_set1_epi16(int16_t(Op::kPlan.constant | alphaBits));
        const __m128i keep = _mm_set1_epi16(int16_t(Op::kPlan.keepMask));
        for (; i + 8 + kSpare <= n; i += 8, d += 16, s += 8 * kSb) {
            PrefetchAhead(s);
            if constexpr (kReadsDst) PrefetchAhead(d);
            const __m128i a =
                _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), mask);
            const __m128i b = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * kSb)), mask);
            const __m128i sa =
                _mm_maddubs_epi16(_mm_and_si128(_mm_srli_epi16(a, 4), nibbles), weights);
            const __m128i sb =
                _mm_maddubs_epi16(_mm_and_si128(_mm_srli_epi16(b, 4), nibbles), weights);
            __m128i out = _mm_or_si128(_mm_and_si128(_mm_packus_epi16(sa, sb), colour), fixed);
            if constexpr (kReadsDst)
                out = _mm_or_si128(
                    out, _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d)), keep));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), out);
        }
    } else {
        const __m128i fixed = _mm_set1_epi32(int32_t(Op::kPlan.constant | alphaBits));
        const __m128i keep = _mm_set1_epi32(int32_t(Op::kPlan.keepMask));
        if (!kReadsDst && StreamFrom(d)) {
            for (; i < n && (reinterpret_cast<uintptr_t>(d) & 15) != 0; ++i, d += 4, s += kSb)
                Store32(d, Op::Scalar(LoadPixel<kSb>(s), 0u, alphaBits));
            for (; i + 4 + kSpare <= n; i += 4, d += 16, s += 4 * kSb) {
                PrefetchAhead(s);
                const __m128i v =
                    _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), mask);
                _mm_stream_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(v, fixed));
            }
            return i;
        }
        for (; i + 4 + kSpare <= n; i += 4, d += 16, s += 4 * kSb) {
            PrefetchAhead(s);
            if constexpr (kReadsDst) PrefetchAhead(d);
            __m128i v = _mm_or_si128(
                _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), mask),
                fixed);
            if constexpr (kReadsDst)
                v = _mm_or_si128(
                    v, _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d)), keep));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
        }
    }
    return i;
}
#endif

// The SSSE3 row of the pair where there is one and it is in use; the pixels
// it did.
template <DImageFormat D, DImageFormat S, LaneAlpha A>
inline uint32_t ShuffleRow(char* d, const char* s, uint32_t n, uint32_t alphaBits) {
#if defined(__SSE2__)
    if constexpr (HasShuffleRow(D, S)) {
        if (UseSsse3Flag()) return ShuffleRowSsse3<D, S, A>(d, s, n, alphaBits);
    }
#endif
    return 0;
}

// n pixels of the pair <D, S> by the alpha rule A; `alphaBits` are the Set
// rule's destination alpha bits.
template <DImageFormat D, DImageFormat S, LaneAlpha A>
inline void LaneRow(char* d, const char* s, uint32_t n, uint32_t alphaBits) {
    using Op = LaneOp<D, S, A>;
    constexpr uint32_t kDb = LaneLayoutOf(D).bytes;
    constexpr uint32_t kSb = LaneLayoutOf(S).bytes;
    constexpr bool kReadsDst = A == LaneAlpha::Keep && Op::kPlan.keepMask != 0;
    uint32_t i = ShuffleRow<D, S, A>(d, s, n, alphaBits);
    d += i * kDb;
    s += i * kSb;
#if defined(__SSE2__)
    if constexpr (kDb == 3 && kSb == 3) {
        // The only 24-bit pair: the swap.
        static_assert(D != S && Op::kPlan.count == 3);
        if (n >= 18) {
            StorePixel<3>(d, Op::Scalar(LoadPixel<3>(s), 0, 0));
            i = Swap24Groups(d, s, n);
            d += 3 * i;
            s += 3 * i;
        }
    } else if constexpr (kDb == 2 && kSb == 2) {
        const __m128i alpha = _mm_set1_epi16(int16_t(alphaBits));
        for (; i + 8 <= n; i += 8, d += 16, s += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            __m128i old = _mm_setzero_si128();
            if constexpr (kReadsDst) old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                             Op::template Vector<true>(v, old, alpha));
        }
    } else if constexpr (constexpr MaddPlan m = MakeMaddPlan(D, S, A); m.usable) {
        // Eight pixels into one store of eight words, the alpha bits merged after.
        const __m128i evenMask = _mm_set1_epi32(int32_t(m.evenMask));
        const __m128i oddMask = _mm_set1_epi32(int32_t(m.oddMask));
        const __m128i evenMul = _mm_set1_epi32(int32_t(m.evenMul));
        const __m128i oddMul = _mm_set1_epi32(int32_t(m.oddMul));
        const __m128i fixed = _mm_set1_epi16(int16_t(Op::kPlan.constant | alphaBits));
        const __m128i keep = _mm_set1_epi16(int16_t(Op::kPlan.keepMask));
        auto words = [&](__m128i v) {
            const __m128i sum =
                _mm_add_epi32(_mm_madd_epi16(_mm_and_si128(v, evenMask), evenMul),
                              _mm_madd_epi16(_mm_and_si128(_mm_srli_epi32(v, 8), oddMask), oddMul));
            // The word in the top half, then down with its sign, so the saturating pack is exact.
            return _mm_srai_epi32(_mm_slli_epi32(sum, 16 - m.up), 16);
        };
        for (; i + 8 <= n; i += 8, d += 16, s += 8 * kSb) {
            PrefetchAhead(s);
            if constexpr (kReadsDst) PrefetchAhead(d);
            __m128i out = _mm_or_si128(
                _mm_packs_epi32(words(LoadFour<kSb>(s)), words(LoadFour<kSb>(s + 4 * kSb))), fixed);
            if constexpr (kReadsDst)
                out = _mm_or_si128(
                    out, _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d)), keep));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), out);
        }
    } else if constexpr (kDb == 2) {
        // Eight pixels into one store of eight words.
        const __m128i alpha = _mm_set1_epi32(int32_t(alphaBits));
        for (; i + 8 <= n; i += 8, d += 16, s += 8 * kSb) {
            __m128i old0 = _mm_setzero_si128(), old1 = _mm_setzero_si128();
            if constexpr (kReadsDst) {
                const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
                old0 = _mm_unpacklo_epi16(old, _mm_setzero_si128());
                old1 = _mm_unpackhi_epi16(old, _mm_setzero_si128());
            }
            const __m128i v0 = Op::template Vector<false>(LoadFour<kSb>(s), old0, alpha);
            const __m128i v1 = Op::template Vector<false>(LoadFour<kSb>(s + 4 * kSb), old1, alpha);
            // Signed 16-bit values, so the saturating pack is exact.
            const __m128i w0 = _mm_srai_epi32(_mm_slli_epi32(v0, 16), 16);
            const __m128i w1 = _mm_srai_epi32(_mm_slli_epi32(v1, 16), 16);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_packs_epi32(w0, w1));
        }
    } else {
        const __m128i alpha = _mm_set1_epi32(int32_t(alphaBits));
        if constexpr (kDb == 4 && !kReadsDst) {
            if (StreamFrom(d)) {
                for (; i < n && (reinterpret_cast<uintptr_t>(d) & 15) != 0; ++i, d += 4, s += kSb)
                    Store32(d, Op::Scalar(LoadPixel<kSb>(s), 0u, alphaBits));
                for (; i + 4 <= n; i += 4, d += 16, s += 4 * kSb) {
                    PrefetchAhead(s);
                    _mm_stream_si128(
                        reinterpret_cast<__m128i*>(d),
                        Op::template Vector<false>(LoadFour<kSb>(s), _mm_setzero_si128(), alpha));
                }
            }
        }
        for (; i + 4 <= n; i += 4, d += 4 * kDb, s += 4 * kSb) {
            PrefetchAhead(s);
            if constexpr (kReadsDst) PrefetchAhead(d);
            const __m128i v = LoadFour<kSb>(s);
            __m128i old = _mm_setzero_si128();
            if constexpr (kReadsDst) old = LoadFour<kDb>(d);
            StoreFour<kDb>(d, Op::template Vector<false>(v, old, alpha));
        }
    }
#endif
    for (; i < n; ++i, d += kDb, s += kSb)
        StorePixel<kDb>(
            d, Op::Scalar(LoadPixel<kSb>(s), kReadsDst ? LoadPixel<kDb>(d) : 0u, alphaBits));
}

}  // namespace dimg_detail
