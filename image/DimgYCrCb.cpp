#include "image/DimgYCrCb.h"

#include <cmath>
#include <mutex>

DimgYCrCbTableSet DimgYCrCbTables;

namespace {

// Entry i = round(coefficient * (i - bias)), the product in single precision
// and halves away from zero (the two halves of BFromCb, -221.5 and 221.5,
// give -222 and 222 this way and with halves to even alike).
void Fill(int32_t* table, float coefficient, int32_t bias) {
    for (int32_t i = 0; i < 256; ++i) {
        const float product = coefficient * float(i - bias);
        table[i] = int32_t(std::lroundf(product));
    }
}

void FillAll() {
    DimgYCrCbTableSet& t = DimgYCrCbTables;
    Fill(t.YFromR, 38.272f, 0);
    Fill(t.YFromG, 75.136f, 0);
    Fill(t.YFromB, 14.592f, 0);
    Fill(t.CrFromR, 64.0f, 0);
    Fill(t.CrFromG, -53.59232f, 0);
    Fill(t.CrFromB, -10.40768f, 0);
    Fill(t.CbFromR, -21.59872f, 0);
    Fill(t.CbFromG, -42.40128f, 0);
    Fill(t.CbFromB, 64.0f, 0);
    Fill(t.RFromCr, 1.402f, 128);
    Fill(t.GFromCr, -91.40992f, 128);
    Fill(t.GFromCb, -44.04992f, 128);
    Fill(t.BFromCb, 1.772f, 128);
}

}  // namespace

bool DimgInitYCrCbTables() {
    static std::once_flag once;
    std::call_once(once, FillAll);
    return true;
}
