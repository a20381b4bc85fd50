#include "base/lfmMessage.h"
#include "l3d/render/L3DRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

std::vector<uint32_t> Sorted(const std::vector<float>& keys) {
    const uint32_t* r = l3dRadixSortFloat(uint32_t(keys.size()), keys.data());
    return std::vector<uint32_t>(r, r + keys.size());
}

// The order the sort promises: ascending floats (-0 before +0), equal
// non-negative keys in input order, equal negative keys reversed.
std::vector<uint32_t> Expected(const std::vector<float>& keys) {
    std::vector<uint32_t> idx(keys.size());
    for (uint32_t i = 0; i < idx.size(); ++i) idx[i] = i;
    auto negative = [](float f) { return std::signbit(f); };
    std::stable_sort(idx.begin(), idx.end(), [&](uint32_t a, uint32_t b) {
        const float x = keys[a], y = keys[b];
        if (x != y) return x < y;
        if (negative(x) != negative(y)) return negative(x);
        if (negative(x)) return a > b;
        return false;
    });
    return idx;
}

TEST(RadixSort, DocumentedExamples) {
    EXPECT_EQ(Sorted({3.0f, 1.0f, 2.0f}), (std::vector<uint32_t>{1, 2, 0}));
    EXPECT_EQ(Sorted({-1.0f, 2.0f, -3.0f}), (std::vector<uint32_t>{2, 0, 1}));
    EXPECT_EQ(l3dRadixSortFloat(0, nullptr), nullptr);
    const float one = 1.0f;
    EXPECT_EQ(l3dRadixSortFloat(0, &one), nullptr);
}

TEST(RadixSort, OrderedInputIsIdentity) {
    // Already ordered, equal negatives included: no pass runs.
    const std::vector<float> keys = {-5.0f, -5.0f, -1.0f, 0.0f, 0.0f, 2.0f, 2.0f};
    std::vector<uint32_t> id = {0, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(Sorted(keys), id);
}

struct RandomCase {
    const char* name;
    uint32_t count;
    float lo, hi;
    uint32_t distinct;  // 0: continuous values; else that many values (ties)
};

class RadixRandom : public ::testing::TestWithParam<RandomCase> {};

TEST_P(RadixRandom, MatchesStableSort) {
    const RandomCase& c = GetParam();
    std::mt19937 rng(c.count * 7 + c.distinct);
    std::uniform_real_distribution<float> d(c.lo, c.hi);
    std::vector<float> pool(c.distinct ? c.distinct : 1);
    for (float& p : pool) p = d(rng);
    std::vector<float> keys(c.count);
    for (float& k : keys)
        k = c.distinct ? pool[std::uniform_int_distribution<uint32_t>(0, c.distinct - 1)(rng)]
                       : d(rng);
    EXPECT_EQ(Sorted(keys), Expected(keys));
}

INSTANTIATE_TEST_SUITE_P(Keys, RadixRandom,
                         ::testing::Values(RandomCase{"positive", 1000, 0.0f, 1.0e4f, 0},
                                           RandomCase{"positive_ties", 3000, 0.0f, 100.0f, 17},
                                           RandomCase{"negative", 1000, -1.0e4f, -1.0f, 0},
                                           RandomCase{"negative_ties", 2000, -50.0f, -1.0f, 9},
                                           RandomCase{"mixed", 5000, -1.0e3f, 1.0e3f, 0},
                                           RandomCase{"mixed_ties", 5000, -10.0f, 10.0f, 25},
                                           RandomCase{"narrow", 700, 1.0f, 1.0001f, 0},
                                           RandomCase{"huge_range", 4096, -1.0e30f, 1.0e30f, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RadixSort, SignedZerosAndSingleKey) {
    EXPECT_EQ(Sorted({0.0f, -0.0f, 1.0f, -1.0f}), (std::vector<uint32_t>{3, 1, 0, 2}));
    EXPECT_EQ(Sorted({4.0f}), (std::vector<uint32_t>{0}));
}

TEST(RadixSort, TermHookReleasesTheArrays) {
    Sorted({2.0f, 1.0f});
    EXPECT_GT(l3dRadixSortCapacity(), 0u);
    lfmSetTermHook(&l3dRadixSortFree);
    lfmTerm();
    lfmSetTermHook(nullptr);
    EXPECT_EQ(l3dRadixSortCapacity(), 0u);
    EXPECT_EQ(Sorted({2.0f, 1.0f}), (std::vector<uint32_t>{1, 0}));
}

}  // namespace
