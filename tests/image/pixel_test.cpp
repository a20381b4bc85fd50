// The pixel codecs against a slow reference model written from the format
// table: byte formats as a channel order, word formats as a list of bit
// fields, YCrCb24 through tables built on another route. The model knows the
// three pair exceptions of one-to-one conversions by name.
#include "image/DimgPixel.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace {

// ---- the model --------------------------------------------------------------

enum { R, G, B, A };
using Rgba = std::array<int, 4>;

struct Field {
    int channel, shift, width;
};

struct Format {
    int bytes;
    const char* order;  // byte formats: the channel of each byte; null for words and YCrCb
    std::vector<Field> fields;
    bool ycc;
};

const Format kFormats[8] = {
    {4, "RGBA", {}, false},
    {3, "RGB", {}, false},
    {4, "BGRA", {}, false},
    {3, "BGR", {}, false},
    {2, nullptr, {{A, 15, 1}, {R, 10, 5}, {G, 5, 5}, {B, 0, 5}}, false},
    {2, nullptr, {{A, 12, 4}, {R, 8, 4}, {G, 4, 4}, {B, 0, 4}}, false},
    {2, nullptr, {{R, 11, 5}, {G, 6, 5}, {B, 0, 5}}, false},
    {3, nullptr, {}, true},
};

int ChannelOf(char c) {
    return c == 'R' ? R : c == 'G' ? G : c == 'B' ? B : A;
}

bool HasAlpha(int f) {
    const Format& m = kFormats[f];
    if (m.order) return std::strchr(m.order, 'A') != nullptr;
    for (const Field& x : m.fields)
        if (x.channel == A) return true;
    return false;
}

// Tables: the single-precision product formed in double (exact for these
// operands) and rounded once to float, then rounded half away from zero.
struct Tables {
    int t[13][256];
    Tables() {
        const float coef[13] = {38.272f,    75.136f,    14.592f,    64.0f, -53.59232f,
                                -10.40768f, -21.59872f, -42.40128f, 64.0f, 1.402f,
                                -91.40992f, -44.04992f, 1.772f};
        for (int k = 0; k < 13; ++k) {
            const int bias = k >= 9 ? 128 : 0;
            for (int i = 0; i < 256; ++i) {
                const double d = double(float(double(coef[k]) * double(i - bias)));
                t[k][i] = int(d < 0 ? -std::floor(-d + 0.5) : std::floor(d + 0.5));
            }
        }
    }
};
const Tables& T() {
    static const Tables t;
    return t;
}
enum { kYR, kYG, kYB, kCrR, kCrG, kCrB, kCbR, kCbG, kCbB, kRCr, kGCr, kGCb, kBCb };

int FloorDiv128(int s) {
    return s >= 0 ? s / 128 : -((-s + 127) / 128);
}

int Clamp(int v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

Rgba YccToRgb(int y, int cr, int cb) {
    const auto& t = T().t;
    return {Clamp(y + t[kRCr][cr]), Clamp(y + FloorDiv128(t[kGCr][cr] + t[kGCb][cb])),
            Clamp(y + t[kBCb][cb]), 255};
}

std::array<int, 3> RgbToYcc(int r, int g, int b) {
    const auto& t = T().t;
    return {Clamp(FloorDiv128(t[kYR][r] + t[kYG][g] + t[kYB][b])),
            Clamp(FloorDiv128(t[kCrR][r] + t[kCrG][g] + t[kCrB][b]) + 128),
            Clamp(FloorDiv128(t[kCbR][r] + t[kCbG][g] + t[kCbB][b]) + 128)};
}

int Word(const uint8_t* p) {
    return p[0] | (p[1] << 8);
}

Rgba ModelRead(int f, const uint8_t* p) {
    const Format& m = kFormats[f];
    if (m.ycc) return YccToRgb(p[0], p[1], p[2]);
    Rgba c = {0, 0, 0, 255};
    if (m.order) {
        for (int i = 0; m.order[i]; ++i) c[ChannelOf(m.order[i])] = p[i];
        return c;
    }
    const int w = Word(p);
    for (const Field& x : m.fields) {
        const int v = (w >> x.shift) & ((1 << x.width) - 1);
        c[x.channel] = x.width == 1 ? (v ? 255 : 0) : v << (8 - x.width);
    }
    return c;
}

void ModelWrite(int f, uint8_t* p, const Rgba& c) {
    const Format& m = kFormats[f];
    if (m.ycc) {
        const auto y = RgbToYcc(c[R], c[G], c[B]);
        p[0] = uint8_t(y[0]);
        p[1] = uint8_t(y[1]);
        p[2] = uint8_t(y[2]);
        return;
    }
    if (m.order) {
        for (int i = 0; m.order[i]; ++i) p[i] = uint8_t(c[ChannelOf(m.order[i])]);
        return;
    }
    int w = 0;
    for (const Field& x : m.fields) w |= (c[x.channel] >> (8 - x.width)) << x.shift;
    p[0] = uint8_t(w);
    p[1] = uint8_t(w >> 8);
}

// Bits (as a byte mask over the pixel) of the alpha field.
std::array<uint8_t, 4> AlphaMask(int f) {
    std::array<uint8_t, 4> mask = {0, 0, 0, 0};
    const Format& m = kFormats[f];
    if (m.order) {
        for (int i = 0; m.order[i]; ++i)
            if (m.order[i] == 'A') mask[i] = 0xFF;
    } else if (!m.ycc) {
        for (const Field& x : m.fields)
            if (x.channel == A) {
                const int bits = ((1 << x.width) - 1) << x.shift;
                mask[0] = uint8_t(bits);
                mask[1] = uint8_t(bits >> 8);
            }
    }
    return mask;
}

void ModelPixel(int d, int s, const uint8_t* src, uint8_t* dst) {
    if (d == s && d != YCrCb24) {
        std::memcpy(dst, src, kFormats[d].bytes);
    } else if (d == A4R4G4B4 && s == A1R5G5B5) {
        ModelWrite(d, dst, ModelRead(s, src));
        dst[1] = uint8_t((dst[1] & 0x0F) | ((src[1] & 0x80) ? 0x80 : 0));
    } else {
        ModelWrite(d, dst, ModelRead(s, src));
    }
}

void ModelKeepAlpha(int d, int s, const uint8_t* src, uint8_t* dst) {
    uint8_t plain[4];
    std::memcpy(plain, dst, 4);
    ModelPixel(d, s, src, plain);
    const auto mask = AlphaMask(d);
    for (int i = 0; i < kFormats[d].bytes; ++i)
        dst[i] = uint8_t((dst[i] & mask[i]) | (plain[i] & ~mask[i]));
}

void ModelSetAlpha(int d, int s, const uint8_t* src, uint8_t* dst, uint8_t alpha) {
    uint8_t plain[4];
    std::memcpy(plain, dst, 4);
    ModelPixel(d, s, src, plain);
    uint8_t alphaBits[4] = {0, 0, 0, 0};
    ModelWrite(d, alphaBits, {0, 0, 0, alpha});
    const auto mask = AlphaMask(d);
    for (int i = 0; i < kFormats[d].bytes; ++i)
        dst[i] = uint8_t((alphaBits[i] & mask[i]) | (plain[i] & ~mask[i]));
}

// ---- the codecs under test, as tables over the 64 pairs --------------------

using PixelFn = void (*)(const char*, char*);
using SetAlphaFn = void (*)(const char*, char*, uint8_t);

template <size_t... I>
constexpr std::array<PixelFn, 64> PlainTable(std::index_sequence<I...>) {
    return {&DimgPixel<DImageFormat(I / 8), DImageFormat(I % 8)>...};
}
template <size_t... I>
constexpr std::array<PixelFn, 64> KeepTable(std::index_sequence<I...>) {
    return {&DimgPixelKeepAlpha<DImageFormat(I / 8), DImageFormat(I % 8)>...};
}
template <size_t... I>
constexpr std::array<SetAlphaFn, 64> SetTable(std::index_sequence<I...>) {
    return {&DimgPixelSetAlpha<DImageFormat(I / 8), DImageFormat(I % 8)>...};
}
constexpr auto kPlain = PlainTable(std::make_index_sequence<64>());
constexpr auto kKeep = KeepTable(std::make_index_sequence<64>());
constexpr auto kSet = SetTable(std::make_index_sequence<64>());

struct FormatOps {
    Rgba (*read)(const char*);
    void (*write)(char*, Rgba);
    void (*writeColor)(char*, Rgba);  // null without alpha
    void (*writeAlpha)(char*, uint8_t);
    uint32_t bytes;
    bool alpha;
};

template <DImageFormat F>
FormatOps OpsOf() {
    using C = DimgCodec<F>;
    FormatOps o{};
    o.read = [](const char* p) {
        const DimgRgba c = C::Read(p);
        return Rgba{c.r, c.g, c.b, c.a};
    };
    o.write = [](char* p, Rgba c) {
        C::Write(p, DimgRgba{uint8_t(c[R]), uint8_t(c[G]), uint8_t(c[B]), uint8_t(c[A])});
    };
    if constexpr (C::kHasAlpha) {
        o.writeColor = [](char* p, Rgba c) {
            C::WriteColor(p, DimgRgba{uint8_t(c[R]), uint8_t(c[G]), uint8_t(c[B]), uint8_t(c[A])});
        };
        o.writeAlpha = [](char* p, uint8_t a) { C::WriteAlpha(p, a); };
    }
    o.bytes = C::kBytes;
    o.alpha = C::kHasAlpha;
    return o;
}

template <size_t... I>
std::array<FormatOps, 8> OpsTable(std::index_sequence<I...>) {
    return {OpsOf<DImageFormat(I)>()...};
}
const std::array<FormatOps, 8>& Ops() {
    static const auto t = OpsTable(std::make_index_sequence<8>());
    return t;
}

// A pixel in the middle of a canary buffer: bytes beside it must stay put.
struct Slot {
    uint8_t bytes[8];
    char* At() { return reinterpret_cast<char*>(bytes + 2); }
    uint8_t* Raw() { return bytes + 2; }
};

class PixelTest : public testing::Test {
protected:
    void SetUp() override { DimgInitYCrCbTables(); }
    std::mt19937 rng{20240611};
    uint8_t Byte() { return uint8_t(rng()); }
};

TEST_F(PixelTest, ReadWriteRulesMatchTheModel) {
    for (int f = 0; f < 8; ++f) {
        SCOPED_TRACE(testing::Message() << "format " << f);
        const FormatOps& op = Ops()[f];
        EXPECT_EQ(op.bytes, uint32_t(kFormats[f].bytes));
        EXPECT_EQ(op.alpha, HasAlpha(f));
        for (int n = 0; n < 20000; ++n) {
            uint8_t px[4] = {Byte(), Byte(), Byte(), Byte()};
            ASSERT_EQ(op.read(reinterpret_cast<const char*>(px)), ModelRead(f, px))
                << "pixel " << n;

            const Rgba c = {Byte(), Byte(), Byte(), Byte()};
            Slot got, want;
            for (int i = 0; i < 8; ++i) got.bytes[i] = want.bytes[i] = Byte();
            op.write(got.At(), c);
            ModelWrite(f, want.Raw(), c);
            ASSERT_EQ(std::memcmp(got.bytes, want.bytes, 8), 0)
                << "write " << c[0] << "," << c[1] << "," << c[2];

            if (!op.alpha) continue;
            // Colour only, then alpha only, over an old pixel.
            const auto mask = AlphaMask(f);
            Slot colour = got;
            std::memcpy(want.bytes, got.bytes, 8);
            op.writeColor(colour.At(), c);
            uint8_t full[4] = {0, 0, 0, 0};
            ModelWrite(f, full, c);
            for (int i = 0; i < kFormats[f].bytes; ++i)
                want.Raw()[i] = uint8_t((want.Raw()[i] & mask[i]) | (full[i] & ~mask[i]));
            ASSERT_EQ(std::memcmp(colour.bytes, want.bytes, 8), 0);

            const uint8_t a = Byte();
            op.writeAlpha(colour.At(), a);
            ModelWrite(f, full, {0, 0, 0, a});
            for (int i = 0; i < kFormats[f].bytes; ++i)
                want.Raw()[i] = uint8_t((want.Raw()[i] & ~mask[i]) | (full[i] & mask[i]));
            ASSERT_EQ(std::memcmp(colour.bytes, want.bytes, 8), 0);
        }
    }
}

TEST_F(PixelTest, AllPairsMatchTheModelOnRandomPixels) {
    for (int d = 0; d < 8; ++d) {
        for (int s = 0; s < 8; ++s) {
            SCOPED_TRACE(testing::Message() << "destination " << d << " source " << s);
            const int k = d * 8 + s;
            for (int n = 0; n < 3000; ++n) {
                const uint8_t src[4] = {Byte(), Byte(), Byte(), Byte()};
                Slot old;
                for (uint8_t& b : old.bytes) b = Byte();
                const uint8_t alpha = Byte();

                Slot got = old, want = old;
                kPlain[k](reinterpret_cast<const char*>(src), got.At());
                ModelPixel(d, s, src, want.Raw());
                ASSERT_EQ(std::memcmp(got.bytes, want.bytes, 8), 0) << "plain, pixel " << n;

                got = old;
                want = old;
                kKeep[k](reinterpret_cast<const char*>(src), got.At());
                ModelKeepAlpha(d, s, src, want.Raw());
                ASSERT_EQ(std::memcmp(got.bytes, want.bytes, 8), 0) << "keep alpha, pixel " << n;

                got = old;
                want = old;
                kSet[k](reinterpret_cast<const char*>(src), got.At(), alpha);
                ModelSetAlpha(d, s, src, want.Raw(), alpha);
                ASSERT_EQ(std::memcmp(got.bytes, want.bytes, 8), 0)
                    << "set alpha " << int(alpha) << ", pixel " << n;
            }
        }
    }
}

// Every value of every 16-bit source, read and converted into all eight
// formats (plain, keep-alpha and set-alpha), against the model.
TEST_F(PixelTest, SixteenBitSourcesExhaustively) {
    for (int s : {A1R5G5B5, A4R4G4B4, R5G6B5}) {
        SCOPED_TRACE(testing::Message() << "source " << s);
        for (uint32_t v = 0; v < 65536; ++v) {
            const uint8_t src[2] = {uint8_t(v), uint8_t(v >> 8)};
            const char* sp = reinterpret_cast<const char*>(src);
            ASSERT_EQ(Ops()[s].read(sp), ModelRead(s, src)) << std::hex << v;
            for (int d = 0; d < 8; ++d) {
                const int k = d * 8 + s;
                Slot old;
                for (uint8_t& b : old.bytes) b = Byte();
                const uint8_t alpha = Byte();
                Slot got = old, want = old;
                kPlain[k](sp, got.At());
                ModelPixel(d, s, src, want.Raw());
                ASSERT_EQ(std::memcmp(got.bytes, want.bytes, 8), 0)
                    << "plain to " << d << " " << std::hex << v;
                got = old;
                want = old;
                kKeep[k](sp, got.At());
                ModelKeepAlpha(d, s, src, want.Raw());
                ASSERT_EQ(std::memcmp(got.bytes, want.bytes, 8), 0)
                    << "keep to " << d << " " << std::hex << v;
                got = old;
                want = old;
                kSet[k](sp, got.At(), alpha);
                ModelSetAlpha(d, s, src, want.Raw(), alpha);
                ASSERT_EQ(std::memcmp(got.bytes, want.bytes, 8), 0)
                    << "set to " << d << " " << std::hex << v;
            }
        }
    }
}

// Writing what was read gives every 16-bit word back, except the R5G6B5 bit
// 5 that the write rule always clears.
TEST_F(PixelTest, SixteenBitWordsSurviveReadAndWrite) {
    for (uint32_t v = 0; v < 65536; ++v) {
        const uint16_t w = uint16_t(v);
        ASSERT_EQ(DimgCodec<A1R5G5B5>::Encode(DimgCodec<A1R5G5B5>::Decode(w)), w);
        ASSERT_EQ(DimgCodec<A4R4G4B4>::Encode(DimgCodec<A4R4G4B4>::Decode(w)), w);
        ASSERT_EQ(DimgCodec<R5G6B5>::Encode(DimgCodec<R5G6B5>::Decode(w)), uint16_t(w & ~0x20));
    }
}

// Fixed points of the rules and of the pair exceptions, as plain numbers.
TEST_F(PixelTest, DocumentedValues) {
    struct Read16 {
        int format;
        uint16_t word;
        DimgRgba want;
    };
    const Read16 reads[] = {
        {A1R5G5B5, 0x8000, {0, 0, 0, 255}},
        {A1R5G5B5, 0x7FFF, {248, 248, 248, 0}},
        {A4R4G4B4, 0xFFFF, {240, 240, 240, 240}},
        {R5G6B5, 0xFFFF, {248, 248, 248, 255}},
        {R5G6B5, 0xFFDF, {248, 248, 248, 255}},
        {R5G6B5, 0x0020, {0, 0, 0, 255}},  // bit 5 alone is no green
        {R5G6B5, 0x0040, {0, 8, 0, 255}},
    };
    for (const Read16& r : reads) {
        const char p[2] = {char(r.word & 0xFF), char(r.word >> 8)};
        const Rgba got = Ops()[r.format].read(p);
        EXPECT_EQ(got, (Rgba{r.want.r, r.want.g, r.want.b, r.want.a}))
            << r.format << " " << std::hex << r.word;
    }

    // Conversions of one pixel: destination, source, source bytes, old
    // destination bytes, expected destination bytes (16-bit values as words).
    struct Pair {
        const char* what;
        int kind;  // 0 plain, 1 keep alpha, 2 set alpha
        int d, s;
        std::array<uint8_t, 4> src, old, want;
        uint8_t alpha;
    };
    auto w = [](uint16_t v) { return std::array<uint8_t, 4>{uint8_t(v), uint8_t(v >> 8), 0, 0}; };
    const Pair pairs[] = {
        {"white into R5G6B5", 0, R5G6B5, RGB24, {255, 255, 255, 0}, w(0), w(0xFFDF), 0},
        {"R5G6B5 copy keeps bit 5", 0, R5G6B5, R5G6B5, w(0xFFFF), w(0), w(0xFFFF), 0},
        {"A1R5G5B5 alpha bit gives nibble 8", 0, A4R4G4B4, A1R5G5B5, w(0x8000), w(0), w(0x8000), 0},
        {"A1R5G5B5 white to A4R4G4B4", 0, A4R4G4B4, A1R5G5B5, w(0xFFFF), w(0), w(0x8FFF), 0},
        {"RGB24 into A1R5G5B5 is opaque", 0, A1R5G5B5, RGB24, {0, 0, 0, 0}, w(0), w(0x8000), 0},
        {"RGB24 into A4R4G4B4 is opaque", 0, A4R4G4B4, RGB24, {0, 0, 0, 0}, w(0), w(0xF000), 0},
        {"alpha 127 clears bit 15", 0, A1R5G5B5, RGBA32, {0, 0, 0, 127}, w(0), w(0x0000), 0},
        {"alpha 128 sets bit 15", 0, A1R5G5B5, RGBA32, {0, 0, 0, 128}, w(0), w(0x8000), 0},
        {"A4R4G4B4 to A1R5G5B5", 0, A1R5G5B5, A4R4G4B4, w(0x8F0F), w(0), w(0xF81E), 0},
        {"R5G6B5 to A4R4G4B4", 0, A4R4G4B4, R5G6B5, w(0xF000), w(0), w(0xFF00), 0},
        {"A4R4G4B4 to R5G6B5", 0, R5G6B5, A4R4G4B4, w(0x0FFF), w(0), w(0xF79E), 0},
        {"RGBA32 to BGRA32 swaps", 0, BGRA32, RGBA32, {1, 2, 3, 4}, {0, 0, 0, 0}, {3, 2, 1, 4}, 0},
        {"YCrCb24 red reads back",
         0,
         RGB24,
         YCrCb24,
         {76, 255, 84, 0},
         {0, 0, 0, 0},
         {254, 0, 0, 0},
         0},

        {"keep: BGRA32 from RGBA32",
         1,
         BGRA32,
         RGBA32,
         {10, 20, 30, 200},
         {0, 0, 0, 0x40},
         {30, 20, 10, 0x40},
         0},
        {"keep: BGRA32 from RGB24",
         1,
         BGRA32,
         RGB24,
         {10, 20, 30, 0},
         {9, 9, 9, 0x40},
         {30, 20, 10, 0x40},
         0},
        {"keep: A1R5G5B5 from R5G6B5, set bit", 1, A1R5G5B5, R5G6B5, w(0xFFFF), w(0x8000),
         w(0xFFFF), 0},
        {"keep: A1R5G5B5 from R5G6B5, clear bit", 1, A1R5G5B5, R5G6B5, w(0xFFFF), w(0x0000),
         w(0x7FFF), 0},
        {"keep: A4R4G4B4 from white",
         1,
         A4R4G4B4,
         RGB24,
         {255, 255, 255, 0},
         w(0x5000),
         w(0x5FFF),
         0},
        {"keep: A4R4G4B4 from A1R5G5B5", 1, A4R4G4B4, A1R5G5B5, w(0x7FFF), w(0xA000), w(0xAFFF), 0},
        {"keep: A1R5G5B5 from A4R4G4B4", 1, A1R5G5B5, A4R4G4B4, w(0x0FFF), w(0x8000), w(0xFBDE), 0},
        {"keep: RGBA32 from YCrCb24",
         1,
         RGBA32,
         YCrCb24,
         {76, 255, 84, 0},
         {0, 0, 0, 7},
         {254, 0, 0, 7},
         0},

        {"set: BGRA32 from RGBA32",
         2,
         BGRA32,
         RGBA32,
         {1, 2, 3, 0},
         {9, 9, 9, 9},
         {3, 2, 1, 255},
         255},
        {"set: BGRA32 copy", 2, BGRA32, BGRA32, {1, 2, 3, 4}, {9, 9, 9, 9}, {1, 2, 3, 0x35}, 0x35},
        {"set: fill 127 clears bit 15", 2, A1R5G5B5, A1R5G5B5, w(0xFFFF), w(0), w(0x7FFF), 127},
        {"set: fill 128 sets bit 15", 2, A1R5G5B5, A1R5G5B5, w(0x1234), w(0), w(0x9234), 128},
        {"set: A4R4G4B4 from A1R5G5B5", 2, A4R4G4B4, A1R5G5B5, w(0x8000), w(0xFFFF), w(0x3000),
         0x35},
        {"set: nibble of 0x0F", 2, A4R4G4B4, RGB24, {0, 0, 0, 0}, w(0), w(0x0000), 0x0F},
        {"set: nibble of 0x10", 2, A4R4G4B4, RGB24, {0, 0, 0, 0}, w(0), w(0x1000), 0x10},
        {"set: nibble of 0xF0", 2, A4R4G4B4, RGB24, {0, 0, 0, 0}, w(0), w(0xF000), 0xF0},
        {"set: nibble of 0x9A", 2, A4R4G4B4, A4R4G4B4, w(0x0ABC), w(0), w(0x9ABC), 0x9A},
        {"set: no alpha in RGB24",
         2,
         RGB24,
         RGBA32,
         {1, 2, 3, 4},
         {9, 9, 9, 9},
         {1, 2, 3, 9},
         0x35},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.what);
        std::array<uint8_t, 4> dst = p.old;
        const char* s = reinterpret_cast<const char*>(p.src.data());
        char* d = reinterpret_cast<char*>(dst.data());
        const int k = p.d * 8 + p.s;
        if (p.kind == 0)
            kPlain[k](s, d);
        else if (p.kind == 1)
            kKeep[k](s, d);
        else
            kSet[k](s, d, p.alpha);
        EXPECT_EQ(dst, p.want);
    }
}

}  // namespace
