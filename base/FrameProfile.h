// Time shares of a frame by subsystem, for the benchmarks: scoped timers at the subsystem
// boundaries. Nothing is measured unless a profile is installed; an uninstalled timer costs one
// load and one predictable branch at each end. Time is charged exclusively: a timer opened inside
// another charges its span to its own subsystem and the outer one resumes when it closes.
// One thread (the engine loop's) records at a time.
#pragma once

#include <atomic>
#include <cstdint>

namespace frame_detail {

enum class FrameShare : uint32_t {
    Other,         // whatever no timer below claims
    Script,        // the script VM: calls, resumptions, garbage steps (natives included)
    Animation,     // animation frames of object instances
    Collision,     // sphere sets, hit tests, stage clamps and push-apart
    Bullets,       // bullet steps and requests
    Effects,       // the effect task and drawing
    SoundEffects,  // the sound-effect task
    Sprites,       // drawing the 2D sprite layers (guides, the system script's)
    Render,        // the 3D draw: renderer and device
    Raster,        // waiting for the GL to finish the frame's pixels
    Present,       // presentation of the back buffer
    Count
};
constexpr uint32_t kFrameShareCount = static_cast<uint32_t>(FrameShare::Count);

// The short name of a share ("script", "animation", ...).
const char* frameShareName(FrameShare share);

struct FrameProfile {
    uint64_t nanoseconds[kFrameShareCount] = {};
    uint64_t entries[kFrameShareCount] = {};  // timers opened per share
    // The clock in nanoseconds; the steady clock unless a test sets another.
    uint64_t (*clock)() = nullptr;
    FrameShare current = FrameShare::Other;
    uint64_t mark = 0;

    // Sum of every share.
    uint64_t total() const;
    // Zeroes the sums; time from now on is charged to `current`.
    void reset();
};

inline std::atomic<FrameProfile*> g_frameProfile{nullptr};

// Installs `profile` (null: none) and starts its clock in share Other. Charges the time since the
// last mark to the profile installed before.
void frameProfileInstall(FrameProfile* profile);

// Brings the current share's sum up to now (before reading the sums mid-frame).
void frameProfileSettle(FrameProfile& profile);

class FrameShareScope {
public:
    explicit FrameShareScope(FrameShare share) noexcept {
        if (FrameProfile* p = g_frameProfile.load(std::memory_order_relaxed)) [[unlikely]]
            enter(*p, share);
    }
    ~FrameShareScope() {
        if (profile_) [[unlikely]]
            leave();
    }
    FrameShareScope(const FrameShareScope&) = delete;
    FrameShareScope& operator=(const FrameShareScope&) = delete;

private:
    void enter(FrameProfile& p, FrameShare share) noexcept;
    void leave() noexcept;

    FrameProfile* profile_ = nullptr;
    FrameShare outer_ = FrameShare::Other;
};

}  // namespace frame_detail
