#pragma once

#include "base/DObject.h"
#include "base/rcptr.h"
#include "compat/win32/win32_types.h"

#include <cstdint>

namespace vosk {

// A function started on a thread of its own. The thread runs until its
// function returns; the return value is the thread's exit code. The handle
// (compat/win32) is signalled when the thread has ended, so the owner waits
// for it with WaitForSingleObject; closing the handle never waits for or stops
// the thread.
class DThread : public DObject {
public:
    using Function = uint32_t (*)(void* argument);

    DThread() = default;
    ~DThread() override;
    DThread(const DThread&) = delete;
    DThread& operator=(const DThread&) = delete;

    // Runs function(argument) on a new thread. False while a handle is held
    // (a second Start starts nothing) or when the thread cannot be made.
    bool Start(Function function, void* argument);

    // Closes the handle without waiting; false when no thread was started.
    bool Close();

    // Close when started, then drops the holder.
    void Release();

    HANDLE GetHandle() const { return handle_ ? *handle_ : nullptr; }
    uint32_t GetThreadId() const { return threadId_; }
    bool IsStarted() const { return started_; }

private:
    static unsigned WINAPI _ThreadProc(void* record);

    rcptr<HANDLE> handle_;
    uint32_t threadId_ = 0;
    bool started_ = false;
};

}  // namespace vosk
