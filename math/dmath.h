// Deterministic single-precision math.
//
// Every function here gives the same bits on every x86-64 machine: it uses only IEEE float and
// double + - * / and sqrt, integer operations and constant tables, never the C library's math
// functions (whose code paths vary with the library version and the CPU). Results are within
// 1 ulp of the correctly rounded value over the whole float range; NaN, infinities, signed zeros
// and domain edges follow C's Annex F. Results assume the MXCSR state set by SetFrameFpState()
// (round to nearest, no flush-to-zero or denormals-are-zero), which is also the process default.
//
// Invalid operations (sqrt(-1), acos(2), 0/0-like cases) return the x86 default NaN, bit pattern
// 0xFFC00000; a NaN argument comes back quieted.
#pragma once

#include <cstdint>
#include <xmmintrin.h>

namespace dmath {

float sinf(float x);
float cosf(float x);
float tanf(float x);
float asinf(float x);
float acosf(float x);
float atanf(float x);
float atan2f(float y, float x);
float expf(float x);
float logf(float x);
float powf(float x, float y);
float fmodf(float x, float y);

// Sine and cosine of a double argument, rounded once to float (for tables whose steps are
// computed in double). Any finite double is reduced exactly.
float sin_to_float(double x);
float cos_to_float(double x);

// IEEE square root (the SSE instruction; exact on every machine).
inline float sqrtf(float x) {
    return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(x)));
}

// Rounding to an integral float. These never depend on the MXCSR rounding mode; signed zeros
// are kept (floorf(-0.5f) is -1, ceilf(-0.5f) is -0) and NaN comes back quieted.
float floorf(float x);
float ceilf(float x);
float truncf(float x);
float roundf(float x);      // halfway cases away from zero
float roundevenf(float x);  // halfway cases to even

// Conversions to int32_t with defined results: NaN gives 0, values beyond the range saturate
// to INT32_MIN / INT32_MAX.
int32_t itrunc(float x);
int32_t ifloor(float x);
int32_t iceil(float x);
int32_t iround(float x);  // halfway cases away from zero
int32_t iroundeven(float x);

// Truncating conversion with the x86 hardware result: INT32_MIN (0x80000000, the "integer
// indefinite") for NaN and out-of-range values, as a 32-bit cvttss2si gives.
int32_t itrunc_indefinite(float x);

// MXCSR for deterministic float code: round to nearest, flush-to-zero and denormals-are-zero
// off, every exception masked, status flags clear.
inline constexpr uint32_t kFrameMxcsr = 0x1F80;
// The MXCSR bits that SetFrameFpState() fixes (everything but the six status flags).
inline constexpr uint32_t kMxcsrControlMask = 0xFFC0;

// Sets the MXCSR to kFrameMxcsr. A library loaded into the process may have turned FTZ/DAZ on;
// the frame loop calls this every frame so that replays and peers keep agreeing.
void SetFrameFpState();
// The current MXCSR.
uint32_t GetFpState();
// Whether the control bits of the MXCSR equal those of kFrameMxcsr (status flags ignored).
bool IsFrameFpState();

}  // namespace dmath
