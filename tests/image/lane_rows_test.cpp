// The row loops of the plain, keep-alpha and set-alpha conversions against
// each family's own per-pixel code, for every pair of the seven channel
// formats: every 16-bit source value, byte sources with every value in every
// byte, every row length up to a few vectors, misaligned rows, and the bytes
// after the row left alone.
#include "image/DimgConvert.h"
#include "image/DimgKeepAlpha.h"
#include "image/DimgSetAlpha.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace {

constexpr DImageFormat kLaneFormats[] = {RGBA32, RGB24, BGRA32, BGR24, A1R5G5B5, A4R4G4B4, R5G6B5};
constexpr uint32_t kGuard = 24;

// Source pixels: every 16-bit value in order, or for byte formats pixel i
// with byte k = (i * (2k + 1)) & 255 for i < 256 (every value in every byte),
// then random bytes.
std::vector<char> SourceRow(uint32_t bytes, uint32_t count, std::mt19937& rng) {
    std::vector<char> v(size_t(bytes) * count + kGuard);
    for (char& c : v) c = char(rng());
    for (uint32_t i = 0; i < count; ++i) {
        char* p = v.data() + size_t(i) * bytes;
        if (bytes == 2) {
            p[0] = char(i & 0xFF);
            p[1] = char((i >> 8) & 0xFF);
        } else if (i < 256) {
            for (uint32_t k = 0; k < bytes; ++k) p[k] = char(i * (2 * k + 1));
        }
    }
    return v;
}

// One family's row against its pixel loop on `count` pixels at byte offset
// `shift` of both buffers.
template <class Op>
void CheckRow(const char* what, const std::vector<char>& src, uint32_t count, uint32_t shift,
              uint8_t fillAlpha, std::mt19937& rng) {
    std::vector<char> got(size_t(Op::kDstBytes) * count + kGuard + shift);
    for (char& c : got) c = char(rng());
    std::vector<char> want = got;
    std::vector<char> s(src.begin(), src.end());
    s.insert(s.begin(), shift, char(0x5A));
    Op::Row(got.data() + shift, s.data() + shift, count, fillAlpha);
    char* d = want.data() + shift;
    const char* p = s.data() + shift;
    for (uint32_t i = 0; i < count; ++i, d += Op::kDstBytes, p += Op::kSrcBytes)
        Op::Pixel(p, d, fillAlpha);
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) {
            const size_t pixel = (i - shift) / Op::kDstBytes;
            FAIL() << what << ": " << count << " pixels at offset " << shift << ", byte " << i
                   << " (pixel " << pixel << ") is " << int(uint8_t(got[i])) << ", want "
                   << int(uint8_t(want[i]));
        }
    }
}

template <DImageFormat D, DImageFormat S>
void CheckPair(std::mt19937& rng) {
    using namespace dimg_detail;
    constexpr uint32_t kSrcBytes = DimgCodec<S>::kBytes;
    const uint32_t kLong = 65536 + 7;
    const std::vector<char> longRow = SourceRow(kSrcBytes, kLong, rng);
    const uint8_t fill = uint8_t(rng());
    SCOPED_TRACE(testing::Message() << "D=" << int(D) << " S=" << int(S));
    auto each = [&](auto op, const char* what) {
        using Op = decltype(op);
        CheckRow<Op>(what, longRow, kLong, 0, fill, rng);
        CheckRow<Op>(what, longRow, kLong, 3, fill, rng);
        for (uint32_t n = 0; n <= 34; ++n) CheckRow<Op>(what, longRow, n, n % 4, fill, rng);
        // The streamed-store loops of large images, from every 4-byte place of
        // a 16-byte line and from misaligned rows.
        const StreamRowsScope stream(true);
        for (uint32_t shift : {0u, 1u, 4u, 8u, 12u}) {
            CheckRow<Op>(what, longRow, kLong, shift, fill, rng);
            for (uint32_t n = 0; n <= 21; ++n) CheckRow<Op>(what, longRow, n, shift, fill, rng);
        }
    };
    // Every row with the SSE2 loops, then with the SSSE3 ones where the
    // processor has them.
    for (bool fast : {false, true}) {
        if (UseSsse3(fast) != fast) continue;
        SCOPED_TRACE(fast ? "SSSE3" : "SSE2");
        if constexpr (D != S) each(ConvertOp<D, S>{}, "plain");
        if constexpr (DimgCodec<D>::kHasAlpha) {
            each(KeepAlphaOp<D, S>{}, "keep-alpha");
            each(SetAlphaOp<D, S>{}, "set-alpha");
            // The alpha values whose encodings differ.
            for (uint8_t a : {0x00, 0x0F, 0x10, 0x7F, 0x80, 0xEF, 0xF0, 0xFF})
                CheckRow<SetAlphaOp<D, S>>("set-alpha", longRow, 37, 1, a, rng);
        }
    }
    UseSsse3(true);
}

template <size_t... I>
void CheckAllPairs(std::mt19937& rng, std::index_sequence<I...>) {
    constexpr size_t n = std::size(kLaneFormats);
    (CheckPair<kLaneFormats[I / n], kLaneFormats[I % n]>(rng), ...);
}

TEST(LaneRows, EveryChannelPairMatchesThePixelCode) {
    std::mt19937 rng(2024);
    constexpr size_t n = std::size(kLaneFormats);
    CheckAllPairs(rng, std::make_index_sequence<n * n>{});
}

// Whole images through the dispatchers with odd widths and pitches: the row
// padding keeps its bytes.
TEST(LaneRows, OddWidthsAndPitchesThroughTheDispatchers) {
    using Dispatcher = void (*)(vosk::DImage&, vosk::DImage&, uint32_t, uint32_t, uint32_t,
                                uint32_t, uint8_t, uint8_t);
    const Dispatcher families[] = {&DimgConvert, &DimgConvertKeepAlpha, &DimgConvertSetAlpha};
    std::mt19937 rng(77);
    for (DImageFormat d : {BGRA32, A4R4G4B4, BGR24, R5G6B5})
        for (DImageFormat s : {RGB24, A1R5G5B5, RGBA32, A4R4G4B4})
            for (Dispatcher run : families)
                for (uint32_t w : {5u, 13u, 31u}) {
                    const uint32_t h = 3;
                    const uint32_t dPitch = w * DimgBitsPerPixel(d) / 8 + 1 + rng() % 7;
                    const uint32_t sPitch = w * DimgBitsPerPixel(s) / 8 + 1 + rng() % 7;
                    vosk::DImage dst, src, ref;
                    ASSERT_TRUE(dst.Create(w, h, dPitch, d));
                    ASSERT_TRUE(ref.Create(w, h, dPitch, d));
                    ASSERT_TRUE(src.Create(w, h, sPitch, s));
                    for (uint32_t i = 0; i < dPitch * h; ++i)
                        dst.GetBuffer()[i] = ref.GetBuffer()[i] = char(rng());
                    for (uint32_t i = 0; i < sPitch * h; ++i) src.GetBuffer()[i] = char(rng());
                    const uint8_t fill = uint8_t(rng());
                    run(dst, src, w, h, w, h, fill, 0);
                    // The same conversion one pixel at a time: 1 x 1 images over each pixel.
                    for (uint32_t y = 0; y < h; ++y)
                        for (uint32_t x = 0; x < w; ++x) {
                            vosk::DImageHolder dp, sp;
                            ASSERT_TRUE(dp.AttachBits(ref.GetAddress(int32_t(x), int32_t(y)),
                                                      dPitch, d, 1, 1));
                            ASSERT_TRUE(sp.AttachBits(src.GetAddress(int32_t(x), int32_t(y)),
                                                      sPitch, s, 1, 1));
                            run(dp, sp, 1, 1, 1, 1, fill, 0);
                        }
                    ASSERT_EQ(std::vector<char>(dst.GetBuffer(), dst.GetBuffer() + dPitch * h),
                              std::vector<char>(ref.GetBuffer(), ref.GetBuffer() + dPitch * h))
                        << "D=" << d << " S=" << s << " width " << w;
                }
}

// Large images (32-bit ones above the streamed-store size), with an odd
// width and pitch, against the same rows converted one row at a time (small
// images, plain stores, the SSE2 loops); the whole images with the SSE2 loops
// and, where the processor has them, the SSSE3 ones.
TEST(LaneRows, LargeImagesMatchRowByRowConversion) {
    using Dispatcher = void (*)(vosk::DImage&, vosk::DImage&, uint32_t, uint32_t, uint32_t,
                                uint32_t, uint8_t, uint8_t);
    const Dispatcher families[] = {&DimgConvert, &DimgConvertKeepAlpha, &DimgConvertSetAlpha};
    std::mt19937 rng(91);
    for (DImageFormat d : {BGRA32, RGBA32, A4R4G4B4}) {
        const uint32_t w = d == A4R4G4B4 ? 2051 : 1451, h = d == A4R4G4B4 ? 2049 : 1452;
        const uint32_t bytes = DimgBitsPerPixel(d) / 8;
        for (DImageFormat s : {RGBA32, BGRA32, RGB24, BGR24, R5G6B5})
            for (Dispatcher run : families) {
                // Rows of a 32-bit destination start off a 4-byte boundary in
                // BGRA32; A4R4G4B4 rows start at even offsets.
                const uint32_t dPitch = w * bytes + bytes * (1 + rng() % 3) +
                                        (d == BGRA32 ? 1 : 0) + (d == A4R4G4B4 ? 2 : 0);
                const uint32_t sPitch = w * DimgBitsPerPixel(s) / 8 + 1 + rng() % 5;
                vosk::DImage dst, src, ref;
                ASSERT_TRUE(dst.Create(w, h, dPitch, d));
                ASSERT_TRUE(ref.Create(w, h, dPitch, d));
                ASSERT_TRUE(src.Create(w, h, sPitch, s));
                std::vector<char> start(size_t(dPitch) * h);
                for (char& c : start) c = char(rng());
                std::copy(start.begin(), start.end(), ref.GetBuffer());
                for (size_t i = 0; i < size_t(sPitch) * h; ++i) src.GetBuffer()[i] = char(rng());
                const uint8_t fill = uint8_t(rng());
                dimg_detail::UseSsse3(false);
                for (uint32_t y = 0; y < h; ++y) {
                    vosk::DImageHolder dr, sr;
                    ASSERT_TRUE(dr.AttachBits(ref.GetAddress(0, int32_t(y)), dPitch, d, w, 1));
                    ASSERT_TRUE(sr.AttachBits(src.GetAddress(0, int32_t(y)), sPitch, s, w, 1));
                    run(dr, sr, w, 1, w, 1, fill, 0);
                }
                for (bool fast : {false, true}) {
                    if (dimg_detail::UseSsse3(fast) != fast) continue;
                    std::copy(start.begin(), start.end(), dst.GetBuffer());
                    run(dst, src, w, h, w, h, fill, 0);
                    ASSERT_TRUE(std::equal(dst.GetBuffer(), dst.GetBuffer() + size_t(dPitch) * h,
                                           ref.GetBuffer()))
                        << "D=" << d << " S=" << s << (fast ? " SSSE3" : " SSE2");
                }
                dimg_detail::UseSsse3(true);
            }
    }
}

}  // namespace
