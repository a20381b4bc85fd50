#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

// Word-at-a-time row code for the byte formats, shared by the conversion
// families. A pixel of a 32-bit format is handled as one little-endian word
// (byte 0 lowest), a 24-bit pixel as the low three bytes of one; four 24-bit
// pixels are moved as three words.
//
// A word operation is a class with
//   static constexpr bool kReadsDst;               // whether `old` is used
//   uint32_t operator()(uint32_t src, uint32_t old) const;
// and, for Row32To32 with SSE2, the same on four pixels as __m128i.

static_assert(std::endian::native == std::endian::little,
              "the word rows assume a little-endian host");

namespace dimg_detail {

inline uint32_t Load32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void Store32(char* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

// Bytes 0 and 2 exchanged.
constexpr uint32_t SwapRB(uint32_t v) {
    return (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu);
}

#if defined(__SSE2__)
// Bytes 0 and 2 are the low bytes of the two 16-bit halves of each pixel:
// masked out and swapped as halves.
inline __m128i SwapRB(__m128i v) {
    const __m128i rb = _mm_set1_epi32(0x00FF00FF);
    __m128i t = _mm_and_si128(v, rb);
    t = _mm_shufflelo_epi16(t, _MM_SHUFFLE(2, 3, 0, 1));
    t = _mm_shufflehi_epi16(t, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_or_si128(_mm_andnot_si128(rb, v), t);
}
#endif

// Rows of a destination of at least this many bytes are written with
// non-temporal stores by the row loops that can: such an image does not stay
// in the cache anyway, and stores that bypass it need not read the lines
// first. The row loop sets the flag for the call (StreamRowsScope).
constexpr size_t kStreamRowsBytes = size_t(8) << 20;
inline thread_local bool t_streamRows = false;

class StreamRowsScope {
public:
    explicit StreamRowsScope(bool on) : was_(t_streamRows) { t_streamRows = on; }
    ~StreamRowsScope() {
#if defined(__SSE2__)
        if (t_streamRows) _mm_sfence();  // the streamed rows before any later store
#endif
        t_streamRows = was_;
    }
    StreamRowsScope(const StreamRowsScope&) = delete;
    StreamRowsScope& operator=(const StreamRowsScope&) = delete;

private:
    bool was_;
};

// Rows of large images outrun the hardware prefetcher once a loop does more
// than copy; the vector loops ask for the lines this far ahead of the pixel
// they are at (a prefetch never faults, so it may point past the row).
constexpr size_t kPrefetchAhead = 4096;

inline void PrefetchAhead(const char* p) {
#if defined(__SSE2__)
    _mm_prefetch(p + kPrefetchAhead, _MM_HINT_T0);
#endif
}

// Whether streamed stores apply from d on: the flag is set and d is 4-byte
// aligned (whole pixels reach a 16-byte boundary). Loops that read the
// destination keep to plain stores: a streamed store to a line just read
// evicts it.
inline bool StreamFrom(const char* d) {
    return t_streamRows && (reinterpret_cast<uintptr_t>(d) & 3) == 0;
}

// n 32-bit pixels through a word operation.
template <class Op>
inline void Row32To32(char* d, const char* s, uint32_t n, const Op& op) {
    uint32_t i = 0;
#if defined(__SSE2__)
    auto four = [&](char* to, const char* from) {
        PrefetchAhead(from);
        if constexpr (Op::kReadsDst) PrefetchAhead(to);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        __m128i old = _mm_setzero_si128();
        if constexpr (Op::kReadsDst) old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to));
        return op(v, old);
    };
    if (!Op::kReadsDst && StreamFrom(d)) {
        for (; i < n && (reinterpret_cast<uintptr_t>(d) & 15) != 0; ++i, d += 4, s += 4)
            Store32(d, op(Load32(s), 0u));
        for (; i + 4 <= n; i += 4, d += 16, s += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(d), four(d, s));
    }
    for (; i + 4 <= n; i += 4, d += 16, s += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), four(d, s));
#endif
    for (; i < n; ++i, d += 4, s += 4) Store32(d, op(Load32(s), Op::kReadsDst ? Load32(d) : 0u));
}

// Bytes 0 and 2 of a 24-bit value (top byte 0) exchanged.
inline uint32_t SwapRB24(uint32_t v) {
    return __builtin_bswap32(v) >> 8;
}

// n 24-bit pixels into 32-bit ones; the operation gets the three source
// bytes as the low three bytes of a word (the top byte 0), bytes 0 and 2
// exchanged first when Swap is set.
template <bool Swap, class Op>
inline void Row24To32(char* d, const char* s, uint32_t n, const Op& op) {
    auto put = [&](char* p, uint32_t colour) {
        if constexpr (Swap) colour = SwapRB24(colour);
        Store32(p, op(colour, Op::kReadsDst ? Load32(p) : 0u));
    };
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4, d += 16, s += 12) {
        const uint32_t w0 = Load32(s);
        const uint32_t w1 = Load32(s + 4);
        const uint32_t w2 = Load32(s + 8);
        put(d, w0 & 0xFFFFFFu);
        put(d + 4, ((w0 >> 24) | (w1 << 8)) & 0xFFFFFFu);
        put(d + 8, ((w1 >> 16) | (w2 << 16)) & 0xFFFFFFu);
        put(d + 12, w2 >> 8);
    }
    for (; i < n; ++i, d += 4, s += 3)
        put(d,
            uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16);
}

// Word operations. Each gives the new destination word from the source word.

// The source unchanged, or with bytes 0 and 2 exchanged.
template <bool Swap>
struct WordCopy {
    static constexpr bool kReadsDst = false;
    uint32_t operator()(uint32_t s, uint32_t) const { return Swap ? SwapRB(s) : s; }
#if defined(__SSE2__)
    __m128i operator()(__m128i s, __m128i) const {
        return Swap ? SwapRB(s) : s;
    }
#endif
};

// Colour bytes 0-2 of the source (exchanged when Swap is set), byte 3 set to
// a fixed value.
template <bool Swap>
struct WordSetAlpha {
    static constexpr bool kReadsDst = false;
    uint32_t alpha;  // already in byte 3
    uint32_t operator()(uint32_t s, uint32_t) const {
        return ((Swap ? SwapRB(s) : s) & 0xFFFFFFu) | alpha;
    }
#if defined(__SSE2__)
    __m128i operator()(__m128i s, __m128i) const {
        const __m128i colour = _mm_set1_epi32(0xFFFFFF);
        return _mm_or_si128(_mm_and_si128(Swap ? SwapRB(s) : s, colour),
                            _mm_set1_epi32(int32_t(alpha)));
    }
#endif
};

// Colour bytes 0-2 of the source (exchanged when Swap is set), byte 3 as it
// was in the destination. The destination word is stored back whole, its
// byte 3 with the value it had.
template <bool Swap>
struct WordKeepAlpha {
    static constexpr bool kReadsDst = true;
    uint32_t operator()(uint32_t s, uint32_t old) const {
        return ((Swap ? SwapRB(s) : s) & 0xFFFFFFu) | (old & 0xFF000000u);
    }
#if defined(__SSE2__)
    __m128i operator()(__m128i s, __m128i old) const {
        const __m128i colour = _mm_set1_epi32(0xFFFFFF);
        return _mm_or_si128(_mm_and_si128(Swap ? SwapRB(s) : s, colour),
                            _mm_andnot_si128(colour, old));
    }
#endif
};

// Byte 3 := byte 1 of the source; bytes 0-2 as they were.
struct WordAlphaFromGreen {
    static constexpr bool kReadsDst = true;
    uint32_t operator()(uint32_t s, uint32_t old) const {
        return (old & 0xFFFFFFu) | ((s << 16) & 0xFF000000u);
    }
#if defined(__SSE2__)
    __m128i operator()(__m128i s, __m128i old) const {
        const __m128i colour = _mm_set1_epi32(0xFFFFFF);
        return _mm_or_si128(_mm_and_si128(old, colour),
                            _mm_andnot_si128(colour, _mm_slli_epi32(s, 16)));
    }
#endif
};

}  // namespace dimg_detail
