#include "compat/d3d9/d3d9_vs_constants.h"

#include <cstring>

namespace {

bool inRange(uint32_t start, uint32_t count) {
    return start <= kVsConstCount && count <= kVsConstCount - start;
}

}  // namespace

bool VsConstantShadow::set(uint32_t start, const float* data, uint32_t count) {
    if (!inRange(start, count) || (count > 0 && !data)) return false;
    if (count == 0) return true;
    std::memcpy(values_.data() + 4 * start, data, sizeof(float) * 4 * count);
    if (first_ == end_) {
        first_ = start;
        end_ = start + count;
    } else {
        if (start < first_) first_ = start;
        if (start + count > end_) end_ = start + count;
    }
    return true;
}

bool VsConstantShadow::get(uint32_t start, float* data, uint32_t count) const {
    if (!inRange(start, count) || (count > 0 && !data)) return false;
    if (count > 0) std::memcpy(data, values_.data() + 4 * start, sizeof(float) * 4 * count);
    return true;
}

bool VsConstantShadow::takeDirty(uint32_t& first, uint32_t& end) {
    if (first_ == end_) return false;
    first = first_;
    end = end_;
    first_ = end_ = 0;
    return true;
}
