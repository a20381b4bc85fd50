// The time a stream thread sees: milliseconds and the periodic timer of its
// fades. The system clock is timeGetTime with waitable timers; the capture
// clock is the output time of a capture device, so that fades run on the same
// virtual time as the mix.
#pragma once

#include "base/DObject.h"
#include "compat/dsound/dsound.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace vosk {

class DsndClock : public DObject {
public:
    // Milliseconds; differences are taken in unsigned 32-bit arithmetic.
    virtual uint32_t Now() = 0;
    // A new timer: an automatic-reset waitable handle, not signalled; null on
    // failure.
    virtual HANDLE CreateTimer() = 0;
    // Signals at once, then every `period` milliseconds until cancelled.
    virtual bool StartTimer(HANDLE timer, uint32_t period) = 0;
    // Stops the timer; a signal already given stays.
    virtual bool CancelTimer(HANDLE timer) = 0;
    virtual void CloseTimer(HANDLE timer) = 0;
};

class DsndSystemClock : public DsndClock {
public:
    uint32_t Now() override;
    HANDLE CreateTimer() override;
    bool StartTimer(HANDLE timer, uint32_t period) override;
    bool CancelTimer(HANDLE timer) override;
    void CloseTimer(HANDLE timer) override;
};

// Virtual milliseconds: the frames a capture device has rendered at 22050 Hz.
// Timers are events; Fire signals those whose time the device has reached, so
// the caller renders, fires, and lets the stream threads catch up in turn.
class DsndCaptureClock : public DsndClock {
public:
    // Holds a reference to the device.
    explicit DsndCaptureClock(IDirectSound* device);
    ~DsndCaptureClock() override;

    uint32_t Now() override;
    HANDLE CreateTimer() override;
    bool StartTimer(HANDLE timer, uint32_t period) override;
    bool CancelTimer(HANDLE timer) override;
    void CloseTimer(HANDLE timer) override;

    // Signals every running timer that is due; returns how many.
    uint32_t Fire();

private:
    struct Timer {
        HANDLE event;
        bool running;
        uint64_t due;  // milliseconds
        uint32_t period;
    };

    uint64_t NowMs() const;

    IDirectSound* device_;
    std::mutex lock_;
    std::vector<Timer> timers_;
};

}  // namespace vosk
