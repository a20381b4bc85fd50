#include "base/DEvent.h"

#include "compat/win32/win32_sync.h"

namespace vosk {

DEvent::~DEvent() {
    if (event_) CloseHandle(event_);
}

bool DEvent::Close() {
    if (event_) CloseHandle(event_);
    event_ = nullptr;
    return true;
}

bool DEvent::IsLocked() {
    return WaitForSingleObject(event_, 0) != WAIT_OBJECT_0;
}

DWORD DEvent::Lock(DWORD milliseconds) {
    return WaitForSingleObject(event_, milliseconds);
}

bool DEvent::Unlock() {
    return Set();
}

bool DEvent::Create(bool initialState, bool manualReset, const char* name,
                    LPSECURITY_ATTRIBUTES attributes) {
    if (event_) return false;
    event_ =
        CreateEventA(attributes, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE, name);
    return event_ != nullptr;
}

bool DEvent::Set() {
    return SetEvent(event_) != FALSE;
}

bool DEvent::Reset() {
    return ResetEvent(event_) != FALSE;
}

bool DEvent::Pulse() {
    return PulseEvent(event_) != FALSE;
}

}  // namespace vosk
