// Every family over all 64 format pairs against the reference model: random
// images of random sizes and pitches, top-down and bottom-up on either side,
// requested extents equal to, smaller or larger than the images (zero
// included), random fillAlpha and spare. The whole destination memory is
// compared, so the row padding and guard bytes around the pixels serve as
// canaries; the source must come out unchanged.
#include "tests/support/blit_model.h"

#include "image/DimgAlphaGreen.h"
#include "image/DimgConvert.h"
#include "image/DimgKeepAlpha.h"
#include "image/DimgSetAlpha.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

using blit_model::Family;
using vosk::DImage;
using vosk::DImageHolder;
using vosk::DImageReverse;
using vosk::rcptr;

namespace {

using Dispatcher = void (*)(DImage&, DImage&, uint32_t, uint32_t, uint32_t, uint32_t, uint8_t,
                            uint8_t);

Dispatcher DispatcherOf(Family f) {
    switch (f) {
        case Family::kPlain: return &DimgConvert;
        case Family::kKeepAlpha: return &DimgConvertKeepAlpha;
        case Family::kAlphaFromGreen: return &DimgCopyAlphaFromGreen;
        default: return &DimgConvertSetAlpha;
    }
}

constexpr size_t kGuard = 32;

// An image with random contents, either a holder over a block with guard
// bytes before and after the rows, or a bottom-up image.
struct TestImage {
    std::unique_ptr<DImage> image;
    rcptr<char> block;      // the holder's whole block, guards included
    char* bytes = nullptr;  // lowest row in memory
    size_t size = 0;        // height * pitch
    bool bottomUp = false;

    TestImage(std::mt19937& rng, uint32_t width, uint32_t height, int format, bool reverse) {
        const uint32_t bpp = uint32_t(blit_model::Bytes(format));
        const uint32_t pitch = width * bpp + uint32_t(rng() % 6);
        size = size_t(height) * pitch;
        bottomUp = reverse;
        if (reverse) {
            auto r = std::make_unique<DImageReverse>();
            EXPECT_TRUE(r->Create(width, height, pitch, DImageFormat(format)));
            bytes = r->GetBuffer();
            image = std::move(r);
        } else {
            block.Alloc(size + 2 * kGuard);
            auto h = std::make_unique<DImageHolder>();
            EXPECT_TRUE(h->Attach(block + std::ptrdiff_t(kGuard), width, height, pitch,
                                  DImageFormat(format)));
            bytes = block.get() + kGuard;
            image = std::move(h);
        }
        char* first = reverse ? bytes : block.get();
        const size_t all = reverse ? size : size + 2 * kGuard;
        for (size_t i = 0; i < all; ++i) first[i] = char(rng());
    }

    // Every byte the test watches: the rows, and the guards of a holder.
    std::vector<uint8_t> Snapshot() const {
        const char* first = bottomUp ? bytes : block.get();
        const size_t all = bottomUp ? size : size + 2 * kGuard;
        return std::vector<uint8_t>(first, first + all);
    }

    // The model's view of a snapshot.
    blit_model::Layout LayoutOf(std::vector<uint8_t>& snap) const {
        uint8_t* base = snap.data() + (bottomUp ? 0 : kGuard);
        return {base,
                image->GetWidth(),
                image->GetHeight(),
                image->GetPitch(),
                int(image->GetFormat()),
                bottomUp};
    }
};

uint32_t PickExtent(std::mt19937& rng, uint32_t imageSize) {
    switch (rng() % 8) {
        case 0:
        case 1:
        case 2: return imageSize;
        case 3: return 0;
        case 4: return imageSize + 1 + rng() % 12;  // beyond the image
        default: return 1 + rng() % 24;
    }
}

class FamilyModel : public testing::TestWithParam<Family> {};

TEST_P(FamilyModel, AllPairsMatchTheModel) {
    ASSERT_TRUE(DimgInitYCrCbTables());
    const Family family = GetParam();
    const Dispatcher run = DispatcherOf(family);
    std::mt19937 rng(1234 + int(family));
    for (int d = 0; d < 8; ++d)
        for (int s = 0; s < 8; ++s)
            for (int iter = 0; iter < 60; ++iter) {
                const uint32_t dw = 1 + rng() % 19, dh = 1 + rng() % 7;
                const uint32_t sw = 1 + rng() % 19, sh = 1 + rng() % 7;
                TestImage dst(rng, dw, dh, d, rng() % 3 == 0);
                TestImage src(rng, sw, sh, s, rng() % 3 == 0);
                blit_model::Extents e{PickExtent(rng, dw), PickExtent(rng, dh), PickExtent(rng, sw),
                                      PickExtent(rng, sh)};
                if (rng() % 3 == 0) {
                    // Equal extents take the equal-size loop.
                    e.srcW = e.dstW;
                    e.srcH = e.dstH;
                }
                const uint8_t fillAlpha = uint8_t(rng());
                const uint8_t spare = uint8_t(rng());

                std::vector<uint8_t> want = dst.Snapshot();
                std::vector<uint8_t> srcBytes = src.Snapshot();
                blit_model::Run(family, dst.LayoutOf(want), src.LayoutOf(srcBytes), e, fillAlpha);

                run(*dst.image, *src.image, e.dstW, e.dstH, e.srcW, e.srcH, fillAlpha, spare);

                SCOPED_TRACE(testing::Message()
                             << blit_model::FamilyName(family) << " D=" << d << " S=" << s
                             << " dst " << dw << "x" << dh << (dst.bottomUp ? " reverse" : "")
                             << " src " << sw << "x" << sh << (src.bottomUp ? " reverse" : "")
                             << " extents " << e.dstW << "x" << e.dstH << " from " << e.srcW << "x"
                             << e.srcH << " fillAlpha " << int(fillAlpha));
                const std::vector<uint8_t> got = dst.Snapshot();
                ASSERT_EQ(got.size(), want.size());
                for (size_t i = 0; i < got.size(); ++i)
                    ASSERT_EQ(int(got[i]), int(want[i])) << "destination byte " << i;
                ASSERT_EQ(src.Snapshot(), srcBytes) << "source changed";
            }
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyModel,
                         testing::Values(Family::kPlain, Family::kKeepAlpha,
                                         Family::kAlphaFromGreen, Family::kSetAlpha),
                         [](const testing::TestParamInfo<Family>& info) {
                             std::string n = blit_model::FamilyName(info.param);
                             for (char& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

// Wide rows run the word-at-a-time paths with every tail length; one row at
// equal size, against the model.
TEST(FamilyModelWide, WordPathsAndTails) {
    ASSERT_TRUE(DimgInitYCrCbTables());
    std::mt19937 rng(99);
    const Family families[] = {Family::kPlain, Family::kKeepAlpha, Family::kAlphaFromGreen,
                               Family::kSetAlpha};
    for (Family family : families)
        for (int d = 0; d < 4; ++d)
            for (int s = 0; s < 4; ++s)
                for (uint32_t w = 1; w <= 21; ++w) {
                    TestImage dst(rng, w, 2, d, false);
                    TestImage src(rng, w, 2, s, false);
                    const uint8_t fillAlpha = uint8_t(rng());
                    std::vector<uint8_t> want = dst.Snapshot();
                    std::vector<uint8_t> srcBytes = src.Snapshot();
                    blit_model::Run(family, dst.LayoutOf(want), src.LayoutOf(srcBytes),
                                    {w, 2, w, 2}, fillAlpha);
                    DispatcherOf(family)(*dst.image, *src.image, w, 2, w, 2, fillAlpha, 0);
                    ASSERT_EQ(dst.Snapshot(), want) << blit_model::FamilyName(family) << " D=" << d
                                                    << " S=" << s << " width " << w;
                }
}

}  // namespace
