#include "compat/win32/win32_time.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>

namespace {

uint64_t monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t startNs() {
    static const uint64_t start = monotonicNs();
    return start;
}

// Fix the base while the program starts rather than at the first call.
[[maybe_unused]] const uint64_t g_forceStart = startNs();

std::atomic<DWORD> g_offset{0};

}  // namespace

DWORD timeGetTime() {
    const uint64_t ms = (monotonicNs() - startNs()) / 1000000u;
    return static_cast<DWORD>(ms) + g_offset.load(std::memory_order_relaxed);
}

MMRESULT timeBeginPeriod(UINT period) {
    return period == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT period) {
    return period == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR;
}

MMRESULT timeGetDevCaps(LPTIMECAPS caps, UINT size) {
    if (!caps || size != sizeof(TIMECAPS)) return TIMERR_NOCANDO;
    caps->wPeriodMin = 1;
    caps->wPeriodMax = 1000000;
    return TIMERR_NOERROR;
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    // An absolute deadline keeps the lower bound across signal interruptions.
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000u);
    using Nsec = decltype(deadline.tv_nsec);
    deadline.tv_nsec += static_cast<Nsec>(milliseconds % 1000u) * 1000000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_nsec -= 1000000000;
        deadline.tv_sec += 1;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {}
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (!count) return FALSE;
    count->QuadPart = static_cast<LONGLONG>(monotonicNs());
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency) return FALSE;
    frequency->QuadPart = 1000000000;
    return TRUE;
}

void win32SetTimeOffset(DWORD milliseconds) {
    g_offset.store(milliseconds, std::memory_order_relaxed);
}
