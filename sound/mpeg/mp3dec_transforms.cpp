// The fast transforms: the synthesis matrixing as a DCT-II by even/odd butterflies, and the
// layer III inverse MDCTs through DCT-IV halves.
#include "sound/mpeg/mp3dec_internal.h"

namespace mpeg {

namespace {

// DCT-II of size n (a power of two): out[j] = sum_k in[k] cos(pi j (2k+1) / 2n). `f` holds the
// factors 0.5 / cos((2k+1) pi / 2n) for this size, followed by those of the smaller sizes.
template <int N>
void DctII(const float* in, float* out, const float* f) {
    if constexpr (N == 1) {
        out[0] = in[0];
    } else {
        constexpr int H = N / 2;
        float a[H], b[H], ea[H], eb[H];
        for (int k = 0; k < H; ++k) {
            a[k] = in[k] + in[N - 1 - k];
            b[k] = (in[k] - in[N - 1 - k]) * f[k];
        }
        DctII<H>(a, ea, f + H);
        DctII<H>(b, eb, f + H);
        for (int j = 0; j < H; ++j) {
            out[2 * j] = ea[j];
            out[2 * j + 1] = j + 1 < H ? eb[j] + eb[j + 1] : eb[j];
        }
    }
}

}  // namespace

void Dct32(const float* in, float* out) {
    DctII<32>(in, out, Tables().dctFactor);
}

// With y[n] = sum_k x[k] cos(pi / 72 (2n+1)(2k+1)) (a DCT-IV of 18 points), the 36 outputs are
// y[i + 9] for i < 9, -y[26 - i] for 9 <= i < 27 and -y[i - 27] above.
void Imdct36(const float* x, float* out) {
    const Mp3Tables& t = Tables();
    float y[18];
    for (int n = 0; n < 18; ++n) {
        const float* c = t.dct4x18[n];
        float s = 0.0f;
        for (int k = 0; k < 18; ++k) s += x[k] * c[k];
        y[n] = s;
    }
    for (int i = 0; i < 9; ++i) out[i] = y[i + 9];
    for (int i = 9; i < 27; ++i) out[i] = -y[26 - i];
    for (int i = 27; i < 36; ++i) out[i] = -y[i - 27];
}

void Imdct12(const float* x, float* out) {
    const Mp3Tables& t = Tables();
    float y[6];
    for (int n = 0; n < 6; ++n) {
        float s = 0.0f;
        for (int k = 0; k < 6; ++k) s += x[k] * t.dct4x6[n][k];
        y[n] = s;
    }
    for (int i = 0; i < 3; ++i) out[i] = y[i + 3];
    for (int i = 3; i < 9; ++i) out[i] = -y[8 - i];
    for (int i = 9; i < 12; ++i) out[i] = -y[i - 9];
}

}  // namespace mpeg
