// Back-end selection and the capture back-end: the device renders on demand on a
// virtual clock (exact samples, no real time), for tests and tools.
#pragma once

#include "compat/dsound/dsound.h"

#include <cstdint>
#include <vector>

enum class DsoundBackend : uint32_t {
    Sdl = 0,      // SDL2 audio, the game's back-end
    Capture = 1,  // renders only when asked (dsoundCaptureRender)
};

// The back-end the next DirectSoundCreate uses; process-wide, SDL by default.
void dsoundSelectBackend(DsoundBackend backend);
DsoundBackend dsoundSelectedBackend();

// One notification the mixer raised: its event and the output frame (counted
// from the device's creation) during which the mixer reached it.
struct DsoundNotifyRecord {
    HANDLE event;
    uint64_t frame;
};

// Capture devices only (DSERR_INVALIDCALL otherwise): mixes `frames` stereo
// frames (interleaved left, right) into `out`, advances the clock, then signals
// the events the mixer reached, before it returns.
HRESULT dsoundCaptureRender(IDirectSound* device, int16_t* out, uint32_t frames);
// Output frames rendered so far (0 for a device of another back-end).
uint64_t dsoundCaptureClock(IDirectSound* device);
// The notifications raised since the last call, in order.
std::vector<DsoundNotifyRecord> dsoundCaptureTakeNotifications(IDirectSound* device);

// Any device: the number of buffers the mixer walks now (playing buffers only).
uint32_t dsoundActiveBufferCount(IDirectSound* device);
// Any device: notifications dropped because the queue was full (0 normally).
uint64_t dsoundDroppedNotifications(IDirectSound* device);
