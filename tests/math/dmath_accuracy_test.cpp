// Accuracy of the one-argument functions against the C library's double functions evaluated
// on the same float inputs: every result within 1 ulp, over a few million inputs spread over
// all bit patterns plus dense runs at the edges of each function.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "math/dmath.h"
#include "tests/math/dmath_test_util.h"

namespace {

using namespace dmath_test;

struct UnaryCase {
    const char* name;
    float (*ours)(float);
    double (*ref)(double);
    std::function<void(std::vector<float>&)> edges;
};

void trig_edges(std::vector<float>& v) {
    add_window(v, 0.0f, 100000);  // zeros and the subnormals next to them
    for (float t : {0x1p-12f, -0x1p-12f}) {
        add_window(v, t, 20000);
    }
    for (int k = 1; k <= 4000; ++k) {  // around multiples of pi/2
        const float c = static_cast<float>(k * (std::numbers::pi / 2));
        add_window(v, c, 32);
        add_window(v, -c, 32);
    }
    for (uint32_t b : hard_reduction_cases()) {
        add_window(v, ffrom(b), 64);
        add_window(v, -ffrom(b), 64);
    }
    for (float t : {0x1p24f, -0x1p24f}) {  // where the reduction changes method
        add_window(v, t, 20000);
    }
    add_uniform(v, -10.0f, 10.0f, 500000, 11);
    add_uniform(v, -1e5f, 1e5f, 500000, 12);
}

void arc_edges(std::vector<float>& v) {
    for (float t : {1.0f, -1.0f}) {
        add_window(v, t, 200000);  // both sides of the domain edge
    }
    add_window(v, 0.0f, 100000);
    for (float t : {0.5f, -0.5f, 0x1p-12f, -0x1p-12f}) {
        add_window(v, t, 20000);
    }
    add_uniform(v, -1.0f, 1.0f, 1000000, 13);
}

void atan_edges(std::vector<float>& v) {
    add_window(v, 0.0f, 100000);
    for (float t : {1.0f, -1.0f}) {
        add_window(v, t, 50000);
    }
    for (float t : {0x1p25f, -0x1p25f, 6.3e7f, 0x1p-12f}) {
        add_window(v, t, 20000);
    }
    for (int i = 0; i < 32; ++i) {  // ratios at sixteenths and halfway between
        const float t = static_cast<float>(i) / 32.0f;
        add_window(v, t, 64);
        if (i != 0) {
            add_window(v, 1.0f / t, 64);
        }
    }
    add_uniform(v, -20.0f, 20.0f, 1000000, 14);
}

void exp_edges(std::vector<float>& v) {
    add_window(v, 0.0f, 100000);
    // Overflow, the start of the subnormal results, and the last nonzero result.
    for (float t : {88.7228394f, -87.3365479f, -103.972076f, 89.0f, -104.0f}) {
        add_window(v, t, 50000);
    }
    add_uniform(v, -104.0f, 89.0f, 1000000, 15);
}

void log_edges(std::vector<float>& v) {
    add_window(v, 1.0f, 1000000);
    add_window(v, 0.0f, 200000);  // subnormals (and negatives, which give NaN)
    add_window(v, 0x1p-126f, 50000);
    add_window(v, 0x1.fffffep127f, 50000);
    for (int e = -149; e <= 127; ++e) {  // octave edges
        add_window(v, std::ldexp(1.0f, e), 256);
    }
    add_uniform(v, 0.0f, 10.0f, 500000, 16);
}

double ref_sin(double x) {
    return std::sin(x);
}
double ref_cos(double x) {
    return std::cos(x);
}
double ref_tan(double x) {
    return std::tan(x);
}
double ref_asin(double x) {
    return std::asin(x);
}
double ref_acos(double x) {
    return std::acos(x);
}
double ref_atan(double x) {
    return std::atan(x);
}
double ref_exp(double x) {
    return std::exp(x);
}
double ref_log(double x) {
    return std::log(x);
}

const UnaryCase kCases[] = {
    {"sinf", dmath::sinf, ref_sin, trig_edges},   {"cosf", dmath::cosf, ref_cos, trig_edges},
    {"tanf", dmath::tanf, ref_tan, trig_edges},   {"asinf", dmath::asinf, ref_asin, arc_edges},
    {"acosf", dmath::acosf, ref_acos, arc_edges}, {"atanf", dmath::atanf, ref_atan, atan_edges},
    {"expf", dmath::expf, ref_exp, exp_edges},    {"logf", dmath::logf, ref_log, log_edges},
};

class UnaryAccuracy : public testing::TestWithParam<UnaryCase> {};

TEST_P(UnaryAccuracy, WithinOneUlpOfDoubleReference) {
    const UnaryCase& c = GetParam();
    std::vector<float> in;
    add_all_patterns(in, 4000000);
    c.edges(in);
    Worst worst;
    for (float x : in) {
        worst.add(ulp_error(c.ours(x), c.ref(static_cast<double>(x))), static_cast<double>(x));
    }
    const std::string line = worst.describe(c.name);
    std::printf("%s\n", line.c_str());
    RecordProperty("max_ulp", std::to_string(worst.err));
    EXPECT_LE(worst.err, 1.0) << line;
}

INSTANTIATE_TEST_SUITE_P(Functions, UnaryAccuracy, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<UnaryCase>& i) {
                             return std::string(i.param.name);
                         });

// Two-argument functions: random pairs of bit patterns, value ranges that keep the results
// finite, and inputs aimed at the edges; also every pair of a set of special values.
const float kSpecials[] = {0.0f,
                           -0.0f,
                           0x1p-149f,
                           -0x1p-149f,
                           1e-40f,
                           -1e-40f,
                           0x1p-126f,
                           -0x1p-126f,
                           0.5f,
                           -0.5f,
                           0x1.fffffep-1f,
                           1.0f,
                           -1.0f,
                           0x1.000002p0f,
                           1.5f,
                           -1.5f,
                           2.0f,
                           -2.0f,
                           3.0f,
                           -3.0f,
                           0x1p24f,
                           -0x1p24f,
                           0x1.fffffep127f,
                           -0x1.fffffep127f,
                           INFINITY,
                           -INFINITY,
                           NAN,
                           -NAN};

using Pairs = std::vector<std::pair<float, float>>;

void add_special_pairs(Pairs& p) {
    for (float a : kSpecials) {
        for (float b : kSpecials) {
            p.emplace_back(a, b);
        }
    }
}

void add_random_patterns(Pairs& p, uint32_t n, uint32_t seed) {
    std::mt19937_64 rng(seed);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t r = rng();
        p.emplace_back(ffrom(static_cast<uint32_t>(r)), ffrom(static_cast<uint32_t>(r >> 32)));
    }
}

// A positive float of random significand with exponent in [lo, hi].
float random_magnitude(std::mt19937_64& rng, int lo, int hi) {
    const uint64_t r = rng();
    const int e = lo + static_cast<int>(r % static_cast<uint64_t>(hi - lo + 1));
    return std::ldexp(1.0f + static_cast<float>((r >> 32) & 0x7FFFFF) * 0x1p-23f, e);
}

Pairs atan2_inputs() {
    Pairs p;
    add_special_pairs(p);
    add_random_patterns(p, 2000000, 21);
    std::vector<float> a, b;
    add_uniform(a, -100.0f, 100.0f, 1000000, 22);
    add_uniform(b, -100.0f, 100.0f, 1000000, 23);
    for (size_t i = 0; i < a.size(); ++i) {
        p.emplace_back(a[i], b[i]);
    }
    std::mt19937_64 rng(24);
    for (int i = 0; i < 4000; ++i) {  // |y| close to |x|, all four quadrants
        const float x = random_magnitude(rng, -140, 120);
        std::vector<float> ys;
        add_window(ys, x, 32);
        for (float y : ys) {
            p.emplace_back(y, x);
            p.emplace_back(-y, -x);
            p.emplace_back(x, -y);
            p.emplace_back(-x, y);
        }
    }
    for (int i = 1; i < 32; ++i) {  // ratios at and between sixteenths
        for (int j = 0; j < 1000; ++j) {
            const float x = random_magnitude(rng, -60, 60);
            std::vector<float> ys;
            add_window(ys, x * (static_cast<float>(i) / 32.0f), 8);
            for (float y : ys) {
                p.emplace_back(y, x);
                p.emplace_back(x, y);
            }
        }
    }
    for (int i = 0; i < 500000; ++i) {  // wide exponent gaps
        const float y = random_magnitude(rng, -149, 127);
        const float x = random_magnitude(rng, -149, 127);
        p.emplace_back((i & 1) ? -y : y, (i & 2) ? -x : x);
    }
    return p;
}

Pairs pow_inputs() {
    Pairs p;
    add_special_pairs(p);
    add_random_patterns(p, 1000000, 31);
    std::mt19937_64 rng(32);
    std::uniform_real_distribution<float> y40(-40.0f, 40.0f), y2000(-2000.0f, 2000.0f),
        x12(0.5f, 2.0f);
    for (int i = 0; i < 1000000; ++i) {
        p.emplace_back(random_magnitude(rng, -149, 127), y40(rng));
        p.emplace_back(x12(rng), y2000(rng));
    }
    std::vector<float> near1;
    add_window(near1, 1.0f, 4000);
    for (int i = 0; i < 500000; ++i) {  // x next to 1 with large y
        const float y = random_magnitude(rng, 10, 30);
        p.emplace_back(near1[rng() % near1.size()], (i & 1) ? -y : y);
    }
    std::uniform_real_distribution<float> xn(-4.0f, -0.25f);
    for (int i = 0; i < 500000; ++i) {  // negative x with integer y, odd and even
        p.emplace_back(xn(rng), static_cast<float>(static_cast<int>(rng() % 121) - 60));
    }
    for (float big : {0x1p23f, 0x1p23f + 1, 0x1p24f, 0x1p25f + 2}) {
        for (float x : {-1.0f, -0x1.fffffep-1f, -0x1.000002p0f}) {
            p.emplace_back(x, big);
            p.emplace_back(x, -big);
        }
    }
    std::uniform_real_distribution<double> xr(1.001, 1000.0);
    for (double t : {128.0, -126.0, -149.0, -150.0}) {  // results at the float range's edges
        for (int i = 0; i < 5000; ++i) {
            double x = xr(rng);
            if (i & 1) {
                x = 1 / x;
            }
            const float xf = static_cast<float>(x);
            std::vector<float> ys;
            add_window(ys, static_cast<float>(t / std::log2(static_cast<double>(xf))), 16);
            for (float y : ys) {
                p.emplace_back(xf, y);
            }
        }
    }
    return p;
}

struct BinaryCase {
    const char* name;
    float (*ours)(float, float);
    double (*ref)(double, double);
    Pairs (*inputs)();
};

double ref_atan2(double y, double x) {
    return std::atan2(y, x);
}
double ref_pow(double x, double y) {
    return std::pow(x, y);
}

const BinaryCase kBinaryCases[] = {
    {"atan2f", dmath::atan2f, ref_atan2, atan2_inputs},
    {"powf", dmath::powf, ref_pow, pow_inputs},
};

class BinaryAccuracy : public testing::TestWithParam<BinaryCase> {};

TEST_P(BinaryAccuracy, WithinOneUlpOfDoubleReference) {
    const BinaryCase& c = GetParam();
    Worst worst;
    for (const auto& [a, b] : c.inputs()) {
        worst.add(ulp_error(c.ours(a, b), c.ref(a, b)), a, b);
    }
    const std::string line = worst.describe(c.name);
    std::printf("%s\n", line.c_str());
    RecordProperty("max_ulp", std::to_string(worst.err));
    EXPECT_LE(worst.err, 1.0) << line;
}

INSTANTIATE_TEST_SUITE_P(Functions, BinaryAccuracy, testing::ValuesIn(kBinaryCases),
                         [](const testing::TestParamInfo<BinaryCase>& i) {
                             return std::string(i.param.name);
                         });

// The double-argument sine and cosine: a table with steps of a full turn / 4096 computed in
// double, arguments in double near multiples of pi/2, and random doubles of every magnitude.
TEST(DoubleArgumentTrig, WithinOneUlpOfDoubleReference) {
    std::vector<double> in;
    const double step = 2 * std::numbers::pi / 4096;
    for (int i = 0; i < 5120; ++i) {
        in.push_back(i * step);
    }
    for (int k = 1; k <= 2000; ++k) {
        const double c = k * (std::numbers::pi / 2);
        for (int d = -8; d <= 8; ++d) {
            in.push_back(std::nextafter(c, d < 0 ? 0.0 : 1e300) + d * 1e-13 * c);
        }
    }
    std::mt19937_64 rng(17);
    for (int i = 0; i < 1000000; ++i) {
        const uint64_t r = rng();
        double x = std::bit_cast<double>(r);
        if (!std::isfinite(x) || (i & 1)) {
            x = std::ldexp(static_cast<double>(r >> 11) * 0x1p-53, static_cast<int>(r & 63) - 30);
        }
        in.push_back(x);
        in.push_back(-x);
    }
    in.push_back(0.0);
    in.push_back(-0.0);
    in.push_back(0x1.fffffffffffffp1023);
    Worst ws, wc;
    for (double x : in) {
        ws.add(ulp_error(dmath::sin_to_float(x), std::sin(x)), x);
        wc.add(ulp_error(dmath::cos_to_float(x), std::cos(x)), x);
    }
    std::printf("%s\n%s\n", ws.describe("sin(d)").c_str(), wc.describe("cos(d)").c_str());
    EXPECT_LE(ws.err, 1.0) << ws.describe("sin(d)");
    EXPECT_LE(wc.err, 1.0) << wc.describe("cos(d)");
    EXPECT_EQ(fbits(dmath::sin_to_float(-0.0)), 0x80000000u);
    EXPECT_TRUE(std::isnan(dmath::sin_to_float(INFINITY)));
    EXPECT_TRUE(std::isnan(dmath::cos_to_float(NAN)));
}

}  // namespace
