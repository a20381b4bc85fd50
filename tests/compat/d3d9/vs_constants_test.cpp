// The constant shadow: range checks and the dirty range an upload takes.
#include "compat/d3d9/d3d9_vs_constants.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(VsConstants, DirtyRangeCoversEverySetSinceTheLastUpload) {
    VsConstantShadow s;
    uint32_t first = 0, end = 0;
    ASSERT_TRUE(s.takeDirty(first, end));  // a fresh shadow uploads everything once
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(end, 256u);
    EXPECT_FALSE(s.takeDirty(first, end));

    const std::vector<float> four(16, 2.5f);
    struct Step {
        uint32_t start, count;
    };
    const struct {
        std::vector<Step> sets;
        uint32_t first, end;
    } cases[] = {
        {{{10, 1}}, 10, 11},
        {{{10, 4}, {2, 1}}, 2, 14},
        {{{200, 2}, {40, 3}, {100, 4}}, 40, 202},
        {{{252, 4}}, 252, 256},
        {{{0, 4}, {0, 0}}, 0, 4},
    };
    for (const auto& c : cases) {
        for (const Step& st : c.sets) ASSERT_TRUE(s.set(st.start, four.data(), st.count));
        ASSERT_TRUE(s.takeDirty(first, end));
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(end, c.end);
        EXPECT_FALSE(s.takeDirty(first, end));
    }
    float back[8] = {};
    ASSERT_TRUE(s.get(101, back, 2));
    EXPECT_EQ(back[0], 2.5f);
    EXPECT_EQ(back[7], 2.5f);
    s.markAll();
    ASSERT_TRUE(s.takeDirty(first, end));
    EXPECT_EQ(end - first, 256u);
}

TEST(VsConstants, RefusesRangesOutsideTheFile) {
    VsConstantShadow s;
    uint32_t first = 0, end = 0;
    s.takeDirty(first, end);
    // Refused ranges are checked before any copy, so a short buffer is fine.
    const std::vector<float> data(4 * 8, 1.0f);
    const struct {
        uint32_t start, count;
        bool ok;
    } cases[] = {{255, 1, true},         {256, 0, true},  {253, 4, false},
                 {256, 1, false},        {0, 257, false}, {0xFFFFFFF0u, 0x20u, false},
                 {1, 0xFFFFFFFFu, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(s.set(c.start, data.data(), c.count), c.ok) << c.start << "+" << c.count;
    }
    EXPECT_FALSE(s.set(0, nullptr, 1));
    EXPECT_TRUE(s.set(0, nullptr, 0));
    // Only the accepted c255 write is dirty; refused ones changed nothing.
    ASSERT_TRUE(s.takeDirty(first, end));
    EXPECT_EQ(first, 255u);
    EXPECT_EQ(end, 256u);
    float r[4] = {9, 9, 9, 9};
    ASSERT_TRUE(s.get(253, r, 1));
    EXPECT_EQ(r[0], 0.0f);
    EXPECT_FALSE(s.get(250, r, 7));
}

}  // namespace
