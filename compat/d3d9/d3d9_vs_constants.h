// The CPU copy of the 256 float constants and the range changed since the
// last upload.
#pragma once

#include "compat/d3d9/d3d9_vs_program.h"

#include <array>
#include <cstdint>

class VsConstantShadow {
public:
    // Copies count registers (4 floats each) to start..start+count-1. False, and
    // nothing changes, when data is null with count > 0 or the range leaves c0-c255.
    bool set(uint32_t start, const float* data, uint32_t count);
    // Copies count registers from start into data; same range rule as set.
    bool get(uint32_t start, float* data, uint32_t count) const;

    const float* registers() const { return values_.data(); }

    // The changed registers [first, end) since the last call, then clean; false
    // when nothing changed. Registers written with equal values still count.
    bool takeDirty(uint32_t& first, uint32_t& end);
    // Marks everything changed (a new buffer or a lost context).
    void markAll() {
        first_ = 0;
        end_ = kVsConstCount;
    }

private:
    std::array<float, 4 * kVsConstCount> values_{};
    uint32_t first_ = 0;
    uint32_t end_ = kVsConstCount;  // everything is dirty until the first upload
};
