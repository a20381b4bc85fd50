#pragma once

#include "base/DObject.h"
#include "compat/win32/win32_types.h"

#include <cstdint>

namespace vosk {

// Waitable objects: the interface DLockObject and DEvent, an event of
// compat/win32 behind it.

// A waitable object: locked while it is not signalled.
class DLockObject : public DObject {
public:
    virtual bool Close() = 0;
    // True while the object is not signalled. For an auto-reset object a
    // signalled state is consumed by the test, as by any satisfied wait.
    virtual bool IsLocked() = 0;
    // Waits up to `milliseconds` (INFINITE for no limit) and returns the wait
    // result unchanged: WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
    virtual DWORD Lock(DWORD milliseconds) = 0;
    virtual bool Unlock() = 0;
};

// An event object of compat/win32, created by Create and closed by Close or
// the destructor. Its handle may be given to WaitForMultipleObjects and to
// the sound layer's notification positions; the operations may be called
// from any thread.
class DEvent : public DLockObject {
public:
    DEvent() = default;
    ~DEvent() override;
    DEvent(const DEvent&) = delete;
    DEvent& operator=(const DEvent&) = delete;

    bool Close() override;
    bool IsLocked() override;
    DWORD Lock(DWORD milliseconds) override;
    // Signals the event, exactly as Set.
    bool Unlock() override;

    // False when the event exists already (it is kept); otherwise creates it
    // and reports whether that worked. The name and security attributes are
    // those of CreateEventA.
    virtual bool Create(bool initialState, bool manualReset, const char* name = nullptr,
                        LPSECURITY_ATTRIBUTES attributes = nullptr);
    virtual bool Set();
    virtual bool Reset();
    virtual bool Pulse();

    HANDLE GetHandle() const { return event_; }

private:
    HANDLE event_ = nullptr;
};

}  // namespace vosk
