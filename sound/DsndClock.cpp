#include "sound/DsndClock.h"

#include "compat/dsound/dsound_capture.h"
#include "compat/win32/win32_sync.h"
#include "compat/win32/win32_time.h"

namespace vosk {

uint32_t DsndSystemClock::Now() {
    return timeGetTime();
}

HANDLE DsndSystemClock::CreateTimer() {
    return CreateWaitableTimerA(nullptr, FALSE, nullptr);
}

bool DsndSystemClock::StartTimer(HANDLE timer, uint32_t period) {
    LARGE_INTEGER due;
    due.QuadPart = 0;  // a time in the past: fires at once
    return SetWaitableTimer(timer, &due, LONG(period), nullptr, nullptr, FALSE) != FALSE;
}

bool DsndSystemClock::CancelTimer(HANDLE timer) {
    return CancelWaitableTimer(timer) != FALSE;
}

void DsndSystemClock::CloseTimer(HANDLE timer) {
    if (timer) CloseHandle(timer);
}

DsndCaptureClock::DsndCaptureClock(IDirectSound* device) : device_(device) {
    if (device_) device_->AddRef();
}

DsndCaptureClock::~DsndCaptureClock() {
    for (const Timer& t : timers_) CloseHandle(t.event);
    if (device_) device_->Release();
}

uint64_t DsndCaptureClock::NowMs() const {
    return dsoundCaptureClock(device_) * 1000u / 22050u;
}

uint32_t DsndCaptureClock::Now() {
    return uint32_t(NowMs());
}

HANDLE DsndCaptureClock::CreateTimer() {
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!e) return nullptr;
    std::lock_guard<std::mutex> g(lock_);
    timers_.push_back({e, false, 0, 0});
    return e;
}

bool DsndCaptureClock::StartTimer(HANDLE timer, uint32_t period) {
    const uint64_t now = NowMs();
    std::lock_guard<std::mutex> g(lock_);
    for (Timer& t : timers_) {
        if (t.event != timer) continue;
        t.running = true;
        t.period = period;
        t.due = now + period;
        SetEvent(t.event);
        return true;
    }
    return false;
}

bool DsndCaptureClock::CancelTimer(HANDLE timer) {
    std::lock_guard<std::mutex> g(lock_);
    for (Timer& t : timers_) {
        if (t.event == timer) {
            t.running = false;
            return true;
        }
    }
    return false;
}

void DsndCaptureClock::CloseTimer(HANDLE timer) {
    std::lock_guard<std::mutex> g(lock_);
    for (size_t i = 0; i < timers_.size(); ++i) {
        if (timers_[i].event == timer) {
            CloseHandle(timer);
            timers_.erase(timers_.begin() + std::ptrdiff_t(i));
            return;
        }
    }
}

uint32_t DsndCaptureClock::Fire() {
    const uint64_t now = NowMs();
    uint32_t n = 0;
    std::lock_guard<std::mutex> g(lock_);
    for (Timer& t : timers_) {
        if (!t.running || t.due > now) continue;
        SetEvent(t.event);
        ++n;
        if (t.period == 0) {
            t.running = false;
        } else {
            t.due += uint64_t(t.period) * ((now - t.due) / t.period + 1);
        }
    }
    return n;
}

}  // namespace vosk
