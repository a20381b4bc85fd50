#include "base/FrameProfile.h"

#include <chrono>

namespace frame_detail {

namespace {

uint64_t steadyNanoseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

uint64_t now(const FrameProfile& p) {
    return p.clock ? p.clock() : steadyNanoseconds();
}

// Charges the time since the mark to the current share and moves the mark to `t`.
void charge(FrameProfile& p, uint64_t t) {
    p.nanoseconds[static_cast<uint32_t>(p.current)] += t - p.mark;
    p.mark = t;
}

}  // namespace

const char* frameShareName(FrameShare share) {
    static const char* const names[kFrameShareCount] = {
        "other",         "script",  "animation", "collision", "bullets", "effects",
        "sound_effects", "sprites", "render",    "raster",    "present"};
    const uint32_t i = static_cast<uint32_t>(share);
    return i < kFrameShareCount ? names[i] : "?";
}

uint64_t FrameProfile::total() const {
    uint64_t sum = 0;
    for (uint64_t n : nanoseconds) sum += n;
    return sum;
}

void FrameProfile::reset() {
    for (uint32_t i = 0; i < kFrameShareCount; ++i) nanoseconds[i] = entries[i] = 0;
    mark = now(*this);
}

void frameProfileInstall(FrameProfile* profile) {
    if (FrameProfile* old = g_frameProfile.load(std::memory_order_relaxed)) charge(*old, now(*old));
    if (profile) {
        profile->current = FrameShare::Other;
        profile->mark = now(*profile);
    }
    g_frameProfile.store(profile, std::memory_order_relaxed);
}

void frameProfileSettle(FrameProfile& profile) {
    charge(profile, now(profile));
}

void FrameShareScope::enter(FrameProfile& p, FrameShare share) noexcept {
    charge(p, now(p));
    profile_ = &p;
    outer_ = p.current;
    p.current = share;
    ++p.entries[static_cast<uint32_t>(share)];
}

void FrameShareScope::leave() noexcept {
    FrameProfile& p = *profile_;
    charge(p, now(p));
    p.current = outer_;
}

}  // namespace frame_detail
