// Frame pacing: a frame timer whose period is kept in 16.16 fixed-point
// milliseconds, with a late flag, a limit on late frames in a row and counts of
// frames per second; and a wait that sleeps, then spins the last milliseconds.
//
// Times are timeGetTime milliseconds: a clock that starts at process start, so
// it wraps only after 49.7 days of running; all comparisons are unsigned 32-bit.
// Main thread only, except morTimerWait (see there).
#pragma once

#include <cstdint>

struct morFrameTimer {
    uint32_t period = 0;      // milliseconds per frame, 16.16 fixed point
    uint32_t fraction = 0;    // fractional milliseconds carried between ticks (low 16 bits)
    uint8_t late = 0;         // set by the last tick when the frame is late
    uint32_t due = 0;         // due time of the next frame
    uint32_t windowEnd = 0;   // when the per-second counts are next published
    uint32_t frames = 0;      // ticks since the last publication
    uint32_t lastFrames = 0;  // ticks in the last second
    uint32_t drawn = 0;       // ticks that were not late, since the last publication
    uint32_t lastDrawn = 0;   // drawn frames in the last second
    uint32_t consecutiveLate = 0;
    int32_t rateCorrection = 0;  // added to the requested rate
    uint32_t skipLimit = 0;      // most late ticks in a row; 0: no limit
    int32_t fps = 0;             // the rate last requested
};

// period = 1000 / r * 65536 in single precision, rounded half away from zero,
// where r = fps + rate correction, at least 1. 60 gives 1092267, 30 gives
// 2184533, 1 gives 65536000.
void morFrameTimerSetRate(morFrameTimer* timer, int32_t fps);
// Advances the due time by one period and decides lateness against the clock.
void morFrameTimerTick(morFrameTimer* timer);

namespace mor_detail {

// The same against a given time.
void morFrameTimerTickAt(morFrameTimer* timer, uint32_t now);

}  // namespace mor_detail

// fraction, late, the counts and consecutiveLate 0; due = now; windowEnd =
// now + 1000. Period, rate correction and skip limit are kept.
void morFrameTimerReset(morFrameTimer* timer);

// Waits n milliseconds on the clock: sleeps n - 2 when n > 2, then spins until
// n have passed, pumping SDL's events on the main thread when SDL's video is
// running (other threads only spin). 0 returns at once.
void morTimerWait(uint32_t milliseconds);

// Once: the minimum period of the multimedia timer begins ("Error: Can't init
// timer." at level 0 when it cannot); morTimerTerm is registered with atexit.
void morTimerInit();
// Once after morTimerInit: ends the period. Init may run again afterwards.
void morTimerTerm();
bool morTimerInitDone();

// The clock of the frame timer and the wait: timeGetTime unless a test set
// another (null restores it).
typedef uint32_t (*morTimerClock)();

namespace mor_detail {

void morTimerSetClock(morTimerClock clock);
uint32_t morTimerNow();

}  // namespace mor_detail
