// The scrambled-record writer: each byte keyed by its offset in the member.
#include <gtest/gtest.h>

#include "tools/formats/records.h"

namespace {

TEST(RecordWriter, KeysWrapAcrossTheByteBoundary) {
    toolfmt::RecordWriter w(254);
    w.U32(0x11223344);  // offsets 254, 255, 256, 257
    std::string b = w.Bytes();
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(static_cast<uint8_t>(b[0]), 0x44 ^ 254);
    EXPECT_EQ(static_cast<uint8_t>(b[1]), 0x33 ^ 255);
    EXPECT_EQ(static_cast<uint8_t>(b[2]), 0x22 ^ 0);
    EXPECT_EQ(static_cast<uint8_t>(b[3]), 0x11 ^ 1);
}

TEST(RecordWriter, RecordsInOrder) {
    toolfmt::RecordWriter w;
    w.U8(7);
    w.String("ab");
    w.PlainU32(0x01020304);
    w.F32(1.0f);
    w.StringRef(0x1010, 0x1000, 3);
    EXPECT_EQ(w.Offset(), 1u + 6 + 4 + 4 + 12);
    std::string b = w.Bytes();
    EXPECT_EQ(static_cast<uint8_t>(b[0]), 7);
    EXPECT_EQ(static_cast<uint8_t>(b[1]), 2 ^ 1);
    EXPECT_EQ(static_cast<uint8_t>(b[5]), 'a' ^ 5);
    // The plain u32 is stored as is.
    EXPECT_EQ(static_cast<uint8_t>(b[7]), 0x04);
    EXPECT_EQ(static_cast<uint8_t>(b[10]), 0x01);
    // 1.0f = 0x3F800000, little-endian at offsets 11..14.
    EXPECT_EQ(static_cast<uint8_t>(b[14]), 0x3F ^ 14);
    EXPECT_EQ(static_cast<uint8_t>(b[15]), 0x10 ^ 15);
}

}  // namespace
