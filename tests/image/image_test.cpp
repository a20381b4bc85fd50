#include "image/DImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using vosk::DImage;
using vosk::DImageHolder;
using vosk::DImageReverse;
using vosk::rcptr;

namespace {

TEST(ImageCreate, PitchAndPixelSizesByFormat) {
    struct Case {
        uint32_t width, height, pitch;
        uint32_t format;
        bool ok;
        uint32_t wantPitch, wantBits, wantBytes;
    };
    const Case cases[] = {
        {3, 2, 0, RGB24, true, 12, 24, 3},   {3, 2, 0, RGBA32, true, 12, 32, 4},
        {1, 1, 0, R5G6B5, true, 4, 16, 2},   {3, 1, 0, A1R5G5B5, true, 8, 16, 2},
        {5, 1, 0, BGR24, true, 16, 24, 3},   {5, 1, 0, YCrCb24, true, 16, 24, 3},
        {2, 2, 0, A4R4G4B4, true, 4, 16, 2}, {2, 2, 0, BGRA32, true, 8, 32, 4},
        {3, 2, 9, RGB24, true, 9, 24, 3},    // an exact, unrounded pitch is kept
        {3, 2, 64, RGB24, true, 64, 24, 3},  // and a wider one
        {3, 2, 8, RGB24, false, 0, 0, 0},    // narrower than the row
        {0, 2, 0, RGB24, false, 0, 0, 0},    {2, 0, 0, RGB24, false, 0, 0, 0},
        {2, 2, 0, 8, false, 0, 0, 0},        {2, 2, 0, 0xFFFFFFFFu, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " pitch " << c.pitch
                                        << " format " << c.format);
        DImage image;
        ASSERT_EQ(image.Create(c.width, c.height, c.pitch, DImageFormat(c.format)), c.ok);
        if (!c.ok) {
            EXPECT_EQ(image.GetBuffer(), nullptr);
            EXPECT_EQ(image.GetWidth(), 0u);
            EXPECT_EQ(image.GetBytesPerPixel(), 0u);
            continue;
        }
        EXPECT_EQ(image.GetWidth(), c.width);
        EXPECT_EQ(image.GetHeight(), c.height);
        EXPECT_EQ(image.GetPitch(), c.wantPitch);
        EXPECT_EQ(image.GetBitsPerPixel(), c.wantBits);
        EXPECT_EQ(image.GetBytesPerPixel(), c.wantBytes);
        EXPECT_EQ(image.GetFormat(), c.format);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(image.GetTop()) % 16, 0u);
        // Every byte of every row is inside the allocation.
        const rcptr<char>& px = image.GetPixels();
        ASSERT_TRUE(px.IsOwned());
        EXPECT_EQ(image.GetTop(), image.GetBuffer());
        char* end = image.GetBuffer() + uint64_t(c.height) * image.GetPitch();
        EXPECT_LE(end, px.get() + px.GetCount());
        end[-1] = 1;
    }
}

// Sizes are checked in 64 bits before anything is allocated: none of these may
// succeed with a block smaller than the rows it describes.
TEST(ImageCreate, OversizedRequestsFailWithoutAllocating) {
    struct Case {
        uint32_t width, height, pitch;
        DImageFormat format;
    };
    const Case cases[] = {
        {1, 2, 0x80000000u, RGB24},   // height * pitch wraps to 0 in 32 bits
        {32768, 32768, 0, RGBA32},    // 131072 * 32768 wraps to 0 as well
        {43691, 32768, 0, RGB24},     // 131076 * 32768 wraps to 128 KiB
        {0x40000001u, 1, 0, RGBA32},  // the row size itself exceeds 32 bits
        {20000, 30000, 0, RGBA32},    // 2.4 GB of rows
        {DImage::kMaxSide + 1, 1, 0, R5G6B5},
        {1, DImage::kMaxSide + 1, 0, R5G6B5},
        {1, 2, 0xFFFFFFFFu, RGB24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " pitch " << c.pitch);
        DImage image;
        EXPECT_FALSE(image.Create(c.width, c.height, c.pitch, c.format));
        EXPECT_EQ(image.GetBuffer(), nullptr);
        EXPECT_EQ(image.GetHeight(), 0u);
    }
    // The largest allowed block still works.
    DImage big;
    EXPECT_TRUE(big.Create(8192, 8192, RGBA32));
}

TEST(ImageCreate, SameHeightAndPitchReuseTheMemory) {
    DImage image;
    ASSERT_TRUE(image.Create(3, 4, 16, RGB24));
    char* memory = image.GetBuffer();
    memory[0] = 42;

    // Same height and pitch: new width and format over the old pixels.
    ASSERT_TRUE(image.Create(4, 4, 16, RGBA32));
    EXPECT_EQ(image.GetBuffer(), memory);
    EXPECT_EQ(image.GetBuffer()[0], 42);
    EXPECT_EQ(image.GetWidth(), 4u);
    EXPECT_EQ(image.GetFormat(), RGBA32);
    EXPECT_EQ(image.GetBytesPerPixel(), 4u);

    // Pitch 0 that rounds to the same pitch also matches.
    ASSERT_TRUE(image.Create(8, 4, 0, R5G6B5));
    EXPECT_EQ(image.GetBuffer(), memory);

    // Another height or pitch needs Release first, and the failure changes
    // nothing (not even the per-pixel size).
    EXPECT_FALSE(image.Create(8, 5, 0, RGB24));
    EXPECT_FALSE(image.Create(2, 4, 32, RGBA32));
    EXPECT_EQ(image.GetBuffer(), memory);
    EXPECT_EQ(image.GetWidth(), 8u);
    EXPECT_EQ(image.GetFormat(), R5G6B5);
    EXPECT_EQ(image.GetBytesPerPixel(), 2u);
    EXPECT_EQ(image.GetBitsPerPixel(), 16u);

    ASSERT_TRUE(image.Release());
    EXPECT_TRUE(image.Create(8, 5, 0, RGB24));
    EXPECT_EQ(image.GetPitch(), 24u);
}

TEST(ImageRelease, DropsMemoryAndSizesButKeepsFormat) {
    DImage image;
    EXPECT_FALSE(image.Release());
    ASSERT_TRUE(image.Create(2, 2, BGR24));
    rcptr<char> held = image.GetPixels();
    EXPECT_EQ(held.UseCount(), 2);
    ASSERT_TRUE(image.Release());
    EXPECT_EQ(held.UseCount(), 1);
    EXPECT_EQ(image.GetBuffer(), nullptr);
    EXPECT_EQ(image.GetTop(), nullptr);
    EXPECT_EQ(image.GetWidth(), 0u);
    EXPECT_EQ(image.GetHeight(), 0u);
    EXPECT_EQ(image.GetPitch(), 0u);
    EXPECT_EQ(image.GetBitsPerPixel(), 0u);
    EXPECT_EQ(image.GetBytesPerPixel(), 0u);
    EXPECT_EQ(image.GetFormat(), BGR24);
    EXPECT_FALSE(image.Release());

    {
        DImageReverse scoped;
        ASSERT_TRUE(scoped.Create(1, 1, RGBA32));
        held = scoped.GetPixels();
        EXPECT_EQ(held.UseCount(), 2);
    }
    EXPECT_EQ(held.UseCount(), 1);
}

// Row stepping of both row orders, checked at every pixel against the
// memory layout: top-down row y at y * pitch, bottom-up at (h - 1 - y) * pitch.
TEST(ImageAddressing, TopDownAndBottomUpRows) {
    DImage down;
    DImageReverse up;
    DImage* images[] = {&down, &up};
    for (DImage* image : images) {
        const bool reverse = image == &up;
        SCOPED_TRACE(reverse ? "bottom-up" : "top-down");
        ASSERT_TRUE(image->Create(5, 4, 24, BGRA32));
        const uint32_t pitch = image->GetPitch();
        char* buffer = image->GetBuffer();
        char* top = image->GetTop();
        EXPECT_EQ(image->Lock(), top);
        EXPECT_EQ(image->LockBuffer(), buffer);
        EXPECT_EQ(top, reverse ? buffer + 3 * pitch : buffer);
        for (int32_t y = 0; y < 4; ++y) {
            const uint32_t memoryRow = reverse ? 3 - y : y;
            char* row = buffer + memoryRow * pitch;
            EXPECT_EQ(image->AddRows(top, y), row);
            if (y > 0) {
                EXPECT_EQ(image->NextRow(image->AddRows(top, y - 1)), row);
            }
            for (int32_t x = 0; x < 5; ++x) {
                EXPECT_EQ(image->GetAddress(x, y), row + 4 * x);
                EXPECT_EQ(image->GetOffset(top, x, y), row + 4 * x);
                const DImage& constant = *image;
                EXPECT_EQ(constant.GetAddress(x, y), row + 4 * x);
                EXPECT_EQ(constant.GetOffset(constant.GetTop(), x, y), row + 4 * x);
            }
        }
        // Negative steps go the other way, as plain pointer offsets.
        char* last = image->AddRows(top, 3);
        EXPECT_EQ(image->AddRows(last, -3), top);
        EXPECT_EQ(image->GetOffset(last, -1, -2), image->GetAddress(-1, 1));
    }
    // The documented corner: a bottom-up image of height 4 starts at memory
    // row 3, and its next row is memory row 2.
    EXPECT_EQ(up.GetAddress(0, 0), up.GetBuffer() + 3 * up.GetPitch());
    EXPECT_EQ(up.NextRow(up.GetTop()), up.GetBuffer() + 2 * up.GetPitch());
}

TEST(ImageHolder, AttachSharesAndAttachBitsOwnsNothing) {
    rcptr<char> block;
    block.Alloc(64);
    {
        DImageHolder holder;
        ASSERT_TRUE(holder.Attach(block, 3, 2, 0, RGB24));
        EXPECT_EQ(block.UseCount(), 2);
        EXPECT_EQ(holder.GetPitch(), 12u);
        EXPECT_EQ(holder.GetTop(), block.get());
        // A given pitch is trusted as it stands.
        ASSERT_TRUE(holder.Attach(block + 8, 3, 2, 5, RGB24));
        EXPECT_EQ(holder.GetPitch(), 5u);
        EXPECT_EQ(holder.GetTop(), block.get() + 8);
        EXPECT_EQ(block.UseCount(), 2);
        // Invalid requests change nothing.
        EXPECT_FALSE(holder.Attach(block, 0, 2, 0, RGB24));
        EXPECT_FALSE(holder.Attach(block, 2, 0, 0, RGB24));
        EXPECT_FALSE(holder.Attach(block, 2, 2, 0, DImageFormat(8)));
        EXPECT_EQ(holder.GetPitch(), 5u);
        ASSERT_TRUE(holder.Release());
        EXPECT_EQ(block.UseCount(), 1);
        ASSERT_TRUE(holder.Attach(block, 4, 4, 16, R5G6B5));
    }
    EXPECT_EQ(block.UseCount(), 1);

    std::vector<char> surface(4 * 32, 7);
    {
        DImageHolder holder;
        ASSERT_TRUE(holder.AttachBits(surface.data(), 32, A4R4G4B4, 16, 4));
        EXPECT_EQ(holder.GetWidth(), 16u);
        EXPECT_EQ(holder.GetHeight(), 4u);
        EXPECT_EQ(holder.GetBytesPerPixel(), 2u);
        EXPECT_FALSE(holder.GetPixels().IsOwned());
        EXPECT_EQ(holder.GetAddress(1, 2), surface.data() + 66);
        EXPECT_TRUE(holder.Release());  // frees nothing: the vector is still intact
        EXPECT_TRUE(holder.AttachBits(surface.data(), 0, RGBA32, 8, 4));
        EXPECT_EQ(holder.GetPitch(), 32u);
    }
    EXPECT_EQ(surface[0], 7);
}

}  // namespace
