// WinMM-style milliseconds, sleeps and the performance counter.
#pragma once

#include "compat/win32/win32_types.h"

struct TIMECAPS {
    UINT wPeriodMin;
    UINT wPeriodMax;
};
typedef TIMECAPS* LPTIMECAPS;

// Milliseconds on the monotonic clock since the process started, as u32; wraps
// after about 49.7 days (compare differences in unsigned 32-bit arithmetic).
DWORD timeGetTime();
// The scheduler's resolution needs no request on Linux: both return
// TIMERR_NOERROR for a period of 1 ms or more, TIMERR_NOCANDO for 0.
MMRESULT timeBeginPeriod(UINT period);
MMRESULT timeEndPeriod(UINT period);
// Minimum period 1 ms, maximum 1000000 ms; TIMERR_NOCANDO for a null pointer or
// a size other than sizeof(TIMECAPS).
MMRESULT timeGetDevCaps(LPTIMECAPS caps, UINT size);

// Sleeps at least the given milliseconds; Sleep(0) yields the processor.
void Sleep(DWORD milliseconds);

// Nanoseconds on the monotonic clock; the frequency is 1000000000.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// Tests: adds an offset to what timeGetTime returns, to reach the wrap-around.
void win32SetTimeOffset(DWORD milliseconds);
