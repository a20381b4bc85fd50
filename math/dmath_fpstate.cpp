// MXCSR control for deterministic float code.
#include "math/dmath.h"

namespace dmath {

void SetFrameFpState() {
    _mm_setcsr(kFrameMxcsr);
}

uint32_t GetFpState() {
    return _mm_getcsr();
}

bool IsFrameFpState() {
    return (_mm_getcsr() & kMxcsrControlMask) == (kFrameMxcsr & kMxcsrControlMask);
}

}  // namespace dmath
