#include "base/DMathTable.h"

#include "math/dmath.h"

#include <cmath>

namespace vosk {

float DmathSinTable[kDmathSinTableSize];
uint32_t DmathSqrtTable[kDmathSqrtTableSize];

void DmathInit() {
    // The step is held as a double; the deterministic sine gives the same
    // table on every machine.
    const double step = 2.0 * 3.14159265358979323846 / 4096.0;
    for (uint32_t i = 0; i < kDmathSinTableSize; ++i)
        DmathSinTable[i] = dmath::sin_to_float(double(i) * step);
    DmathInitSqrtTable();
}

void DmathInitSqrtTable() {
    for (uint32_t k = 0; k < kDmathSqrtTableSize; ++k) {
        // The index's top bit is the exponent's low bit: x in [2, 4) when it
        // is 0, in [1, 2) when it is 1.
        const uint32_t exponent = (k >> 15) ? 127u : 128u;
        const uint32_t bits = (exponent << 23) | ((k & 0x7FFFu) << 8);
        float x;
        std::memcpy(&x, &bits, 4);
        // IEEE double sqrt is correctly rounded, and so is its rounding to
        // float for every argument here.
        const float root = float(std::sqrt(double(x)));
        uint32_t r;
        std::memcpy(&r, &root, 4);
        DmathSqrtTable[k] = r & 0x7FFFFFu;
    }
}

}  // namespace vosk
