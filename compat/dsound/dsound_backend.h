// Where a device's mix goes. Internal to compat/dsound.
#pragma once

#include "compat/dsound/dsound_mixer.h"

#include <memory>

namespace dsound {

class Backend {
public:
    virtual ~Backend() = default;
    // Starts pulling from the mixer; false when no device can be opened.
    virtual bool Open(Mixer* mixer) = 0;
    // Stops pulling; the mixer is not touched afterwards.
    virtual void Close() = 0;
    // Output frames the back-end takes at a time (the write cursor's lead).
    virtual uint32_t PeriodFrames() const = 0;
    virtual const char* DriverName() const = 0;
    virtual bool IsCapture() const = 0;
};

// SDL2 audio at 22050 Hz, 16-bit stereo; a thread of its own signals the
// notifications the callback queued.
std::unique_ptr<Backend> MakeSdlBackend();

}  // namespace dsound
