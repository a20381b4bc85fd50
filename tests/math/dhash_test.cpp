// The per-frame state hash: FNV-1a 64 over the fields as they are named.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>

#include "math/dhash.h"

namespace {

using dmath::StateHash;

uint64_t bytes(std::string_view s) {
    StateHash h;
    for (char c : s) h.u8(static_cast<uint8_t>(c));
    return h.value();
}

// Published FNV-1a 64 test vectors.
TEST(StateHash, KnownFnv1aVectors) {
    EXPECT_EQ(StateHash().value(), 0xCBF29CE484222325ull);
    EXPECT_EQ(bytes("a"), 0xAF63DC4C8601EC8Cull);
    EXPECT_EQ(bytes("foobar"), 0x85944171F73967E8ull);
}

TEST(StateHash, WidthsAreLittleEndianBytes) {
    StateHash a, b;
    a.u32(0x04030201u).u16(0x0605).u64(0x0E0D0C0B0A090807ull);
    for (uint8_t i = 1; i <= 14; ++i) b.u8(i);
    EXPECT_EQ(a.value(), b.value());

    StateHash s, u;
    s.i32(-2);
    u.u32(0xFFFFFFFEu);
    EXPECT_EQ(s.value(), u.value());
}

TEST(StateHash, FloatsByBitPattern) {
    const auto of = [](float v) { return StateHash().f32(v).value(); };
    EXPECT_NE(of(0.0f), of(-0.0f));
    EXPECT_EQ(of(1.0f), StateHash().u32(0x3F800000u).value());
    EXPECT_EQ(
        of(std::numeric_limits<float>::quiet_NaN()),
        StateHash().u32(std::bit_cast<uint32_t>(std::numeric_limits<float>::quiet_NaN())).value());
    EXPECT_NE(of(1.0f), of(std::nextafter(1.0f, 2.0f)));
    EXPECT_EQ(StateHash().f64(1.0).value(), StateHash().u64(0x3FF0000000000000ull).value());
}

TEST(StateHash, OrderAndFramingCount) {
    EXPECT_NE(StateHash().i32(1).i32(2).value(), StateHash().i32(2).i32(1).value());
    EXPECT_NE(StateHash().text("ab").text("c").value(), StateHash().text("a").text("bc").value());
    EXPECT_NE(StateHash().text("").value(), StateHash().value());
    const float v[3] = {1.0f, 2.0f, 3.0f};
    EXPECT_EQ(StateHash().f32s(v, 3).value(), StateHash().f32(1).f32(2).f32(3).value());
    StateHash r;
    r.u8(7);
    r.reset();
    EXPECT_EQ(r.value(), StateHash().value());
}

}  // namespace
