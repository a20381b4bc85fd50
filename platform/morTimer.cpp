#include "platform/morTimer.h"

#include <SDL.h>

#include <atomic>
#include <cstdlib>

#include "compat/win32/win32_time.h"
#include "platform/morMessage.h"
#include "platform/morThread.h"

namespace {

std::atomic<morTimerClock> g_clock{nullptr};

struct TimerState {
    bool started = false;
    bool atExit = false;
    UINT period = 0;
};

TimerState g_timer;

}  // namespace

void mor_detail::morTimerSetClock(morTimerClock clock) {
    g_clock.store(clock, std::memory_order_relaxed);
}

uint32_t mor_detail::morTimerNow() {
    const morTimerClock clock = g_clock.load(std::memory_order_relaxed);
    return clock ? clock() : timeGetTime();
}

void morFrameTimerSetRate(morFrameTimer* timer, int32_t fps) {
    timer->fps = fps;
    int64_t r = static_cast<int64_t>(fps) + timer->rateCorrection;
    if (r <= 0) r = 1;
    // Single precision throughout, each step rounded, so every build gets the same period.
    const float perFrame = 1000.0f / static_cast<float>(r);
    const float x = perFrame * 65536.0f;
    const float rounded = x < 0.0f ? x - 0.5f : x + 0.5f;
    timer->period = static_cast<uint32_t>(static_cast<int64_t>(rounded));
}

void mor_detail::morFrameTimerTickAt(morFrameTimer* timer, uint32_t now) {
    timer->fraction += timer->period;
    const uint32_t whole = timer->fraction >> 16;
    timer->due += whole;
    timer->fraction &= 0xFFFFu;
    bool late = now >= timer->due;
    if (timer->skipLimit != 0) {
        if (late) {
            if (++timer->consecutiveLate > timer->skipLimit) {
                late = false;
                timer->consecutiveLate = 0;
            }
        } else {
            timer->consecutiveLate = 0;
        }
    }
    timer->late = late ? 1 : 0;
    ++timer->frames;
    if (!late) ++timer->drawn;
    if (now + whole >= timer->windowEnd) {
        timer->lastFrames = timer->frames;
        timer->lastDrawn = timer->drawn;
        timer->windowEnd += 1000;
        timer->frames = 0;
        timer->drawn = 0;
    }
}

void morFrameTimerTick(morFrameTimer* timer) {
    mor_detail::morFrameTimerTickAt(timer, mor_detail::morTimerNow());
}

void morFrameTimerReset(morFrameTimer* timer) {
    const uint32_t now = mor_detail::morTimerNow();
    timer->fraction = 0;
    timer->late = 0;
    timer->frames = 0;
    timer->lastFrames = 0;
    timer->drawn = 0;
    timer->lastDrawn = 0;
    timer->consecutiveLate = 0;
    timer->due = now;
    timer->windowEnd = now + 1000;
}

void morTimerWait(uint32_t milliseconds) {
    if (milliseconds == 0) return;
    const uint32_t start = mor_detail::morTimerNow();
    if (milliseconds > 2) Sleep(milliseconds - 2);
    // SDL's event queue belongs to the main thread; elsewhere the wait only spins.
    const bool pump = morThreadIsMain() && SDL_WasInit(SDL_INIT_VIDEO) != 0;
    do {
        if (pump) SDL_PumpEvents();
    } while (mor_detail::morTimerNow() - start < milliseconds);
}

void morTimerInit() {
    if (g_timer.started) return;
    TIMECAPS caps;
    if (timeGetDevCaps(&caps, sizeof(caps)) != TIMERR_NOERROR ||
        timeBeginPeriod(caps.wPeriodMin) != TIMERR_NOERROR) {
        morMessagePrint(MOR_LEVEL_ERROR, u"Error: Can't init timer.");
        return;
    }
    g_timer.started = true;
    g_timer.period = caps.wPeriodMin;
    if (!g_timer.atExit) {
        if (std::atexit(&morTimerTerm) != 0) {
            mor_detail::morMessageCantInitialize("morTimerInit", MOR_REASON_ATEXIT);
            return;
        }
        g_timer.atExit = true;
    }
}

void morTimerTerm() {
    if (!g_timer.started) return;
    g_timer.started = false;
    timeEndPeriod(g_timer.period);
}

bool morTimerInitDone() {
    return g_timer.started;
}
