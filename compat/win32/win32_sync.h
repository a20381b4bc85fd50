// Critical sections, events, waitable timers, thread handles and waits with
// Windows semantics: critical sections on a futex word, the rest over pthreads.
//
// Handles: every event, timer and thread is a reference-counted object behind a
// handle table. A handle is an opaque, never-reused value; a stale or foreign
// handle makes a call fail with ERROR_INVALID_HANDLE (a wait returns WAIT_FAILED)
// instead of touching freed memory. A wait holds its own references, so
// CloseHandle while another thread waits on the object is safe: that wait goes on
// until the object is signalled or the time-out passes.
//
// Waits: one process-wide wait mutex guards every object's state; each waiting
// thread sleeps on its own condition variable and is granted the objects by the
// thread that signals them, in the order the waiters arrived. SetEvent, ResetEvent
// and PulseEvent take the mutex briefly and never allocate, so they may be called
// from the audio callback thread.
//
// Time-outs are in milliseconds (INFINITE for none) on the monotonic clock; a
// wait never returns WAIT_TIMEOUT before its time-out has passed. A zero time-out
// tests and, when signalled, acquires (an auto-reset event or synchronisation
// timer is consumed).
#pragma once

#include "compat/win32/win32_types.h"

#include <pthread.h>

#include <atomic>

// ---- critical sections (recursive) ----
//
// A lock word taken with one compare-and-swap and released with a plain
// store, so entering and leaving without contention cost one atomic operation
// and make no call. A thread that finds the word held spins up to SpinCount
// times, then counts itself in Sleepers and sleeps on the word (futex). The
// leaving thread reads Sleepers after its store without a fence; the sleeper
// closes that gap with a process-wide barrier (membarrier) between counting
// itself and checking the word, so either the leaver sees the sleeper or the
// sleeper sees the word free. Where that barrier is missing, sleepers wake
// on their own every millisecond to look again.

struct CRITICAL_SECTION {
    std::atomic<uint32_t> LockWord;   // 0 free, 1 held
    std::atomic<uint32_t> Sleepers;   // threads that may be asleep on LockWord
    std::atomic<DWORD> OwningThread;  // 0 when free; stored only by the owner
    LONG RecursionCount;              // touched only by the owner
    DWORD SpinCount;                  // attempts before blocking; 0 on one processor
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

namespace win32_detail {

// The calling thread's id as GetCurrentThreadId gives it, 0 until first asked.
inline thread_local DWORD t_threadId __attribute__((tls_model("initial-exec"))) = 0;
DWORD threadIdSlow();

inline DWORD threadId() {
    const DWORD id = t_threadId;
    return __builtin_expect(id != 0, 1) ? id : threadIdSlow();
}

void enterContended(LPCRITICAL_SECTION section, DWORD self);
void leaveNotOwned();
void wakeOne(LPCRITICAL_SECTION section);

}  // namespace win32_detail

void InitializeCriticalSection(LPCRITICAL_SECTION section);
// Returns TRUE; the spin count is kept only on machines with two or more processors.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
DWORD SetCriticalSectionSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);

inline void EnterCriticalSection(LPCRITICAL_SECTION section) {
    const DWORD self = win32_detail::threadId();
    if (section->OwningThread.load(std::memory_order_relaxed) == self) {
        ++section->RecursionCount;
        return;
    }
    uint32_t free = 0;
    if (__builtin_expect(section->LockWord.compare_exchange_strong(
                             free, 1, std::memory_order_acquire, std::memory_order_relaxed),
                         1)) {
        section->OwningThread.store(self, std::memory_order_relaxed);
        section->RecursionCount = 1;
        return;
    }
    win32_detail::enterContended(section, self);
}

inline BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
    const DWORD self = win32_detail::threadId();
    if (section->OwningThread.load(std::memory_order_relaxed) == self) {
        ++section->RecursionCount;
        return TRUE;
    }
    uint32_t free = 0;
    if (!section->LockWord.compare_exchange_strong(free, 1, std::memory_order_acquire,
                                                   std::memory_order_relaxed))
        return FALSE;
    section->OwningThread.store(self, std::memory_order_relaxed);
    section->RecursionCount = 1;
    return TRUE;
}

// A thread that does not own the section is reported and changes nothing.
inline void LeaveCriticalSection(LPCRITICAL_SECTION section) {
    if (section->OwningThread.load(std::memory_order_relaxed) != win32_detail::threadId()) {
        win32_detail::leaveNotOwned();
        return;
    }
    if (--section->RecursionCount != 0) return;
    section->OwningThread.store(0, std::memory_order_relaxed);
    section->LockWord.store(0, std::memory_order_release);
    // The load stays after the store in program order; a sleeper's barrier
    // orders the two for the processor.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (section->Sleepers.load(std::memory_order_relaxed) != 0) win32_detail::wakeOne(section);
}

void DeleteCriticalSection(LPCRITICAL_SECTION section);

// ---- last error (per thread) ----

DWORD GetLastError();
void SetLastError(DWORD error);

// ---- events ----

// Names are process-local: creating an existing name returns a new handle to the
// same event and sets ERROR_ALREADY_EXISTS; a name held by an object of another
// kind fails with ERROR_INVALID_HANDLE. The security attributes are ignored.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCSTR name);
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Releases the threads waiting now (all of them for a manual-reset event, at most
// one for an auto-reset event) and leaves the event unsignalled.
BOOL PulseEvent(HANDLE event);

// ---- waitable timers ----

typedef void(CALLBACK* PTIMERAPCROUTINE)(LPVOID argument, DWORD timerLow, DWORD timerHigh);

// manualReset FALSE makes a synchronisation timer: a satisfied wait consumes it.
HANDLE CreateWaitableTimerA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, LPCSTR name);
HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, LPCWSTR name);
// dueTime < 0: relative, in 100-ns units; dueTime >= 0: absolute UTC in 100-ns
// units since 1601-01-01 (a time in the past, 0 included, fires at once). period
// in milliseconds, 0 for one shot. Setting resets the timer to unsignalled. A
// completion routine is not supported (FALSE, ERROR_NOT_SUPPORTED); resume is ignored.
BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG period,
                      PTIMERAPCROUTINE completion, LPVOID completionArgument, BOOL resume);
// Stops the timer; its signalled state is left as it is.
BOOL CancelWaitableTimer(HANDLE timer);

// ---- waits ----

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
// waitAll FALSE: returns WAIT_OBJECT_0 + the lowest index among the signalled
// objects and acquires only that one. waitAll TRUE: returns WAIT_OBJECT_0 once all
// are signalled at the same moment and acquires all of them. count must be
// 1..MAXIMUM_WAIT_OBJECTS and the handles valid (else WAIT_FAILED with
// ERROR_INVALID_PARAMETER or ERROR_INVALID_HANDLE).
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds);

// Closes any handle of this layer. Closing a thread handle never stops the
// thread: a running thread is detached and runs on; a finished one is reaped.
BOOL CloseHandle(HANDLE object);

// ---- threads ----

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID argument);

// Starts procedure(argument) on a new pthread; its return value is the exit code.
// stackSize 0 takes the system default, any other size is rounded up to a page
// multiple and never below 256 KiB. flags: CREATE_SUSPENDED (run on ResumeThread),
// STACK_SIZE_PARAM_IS_A_RESERVATION (accepted). The id, written before the
// function returns, is the new thread's kernel id (what it gets from
// GetCurrentThreadId). The handle is signalled when the thread has ended.
// Returns null on failure (GetLastError tells why).
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE procedure, LPVOID argument, DWORD flags,
                    LPDWORD threadId);
// The runtime-library shape of the same; 0 on failure.
uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned(WINAPI* procedure)(void*),
                         void* argument, unsigned flags, unsigned* threadId);

// Decrements the suspend count; the thread runs when it reaches 0. Returns the
// previous count, or 0xFFFFFFFF for a bad handle.
DWORD ResumeThread(HANDLE thread);
// Records the priority (THREAD_PRIORITY_IDLE..TIME_CRITICAL) and maps it to the
// thread's nice value relative to the process's own: HIGHEST -10, ABOVE_NORMAL -5,
// NORMAL 0, BELOW_NORMAL +5, LOWEST +10, IDLE +19, TIME_CRITICAL -20. Raising
// needs a privilege the process may lack; that failure is ignored (TRUE). FALSE
// only for a bad handle or value.
BOOL SetThreadPriority(HANDLE thread, int32_t priority);
// The last priority recorded, THREAD_PRIORITY_ERROR_RETURN for a bad handle.
int32_t GetThreadPriority(HANDLE thread);
// STILL_ACTIVE while the thread runs, its procedure's result afterwards.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD GetThreadId(HANDLE thread);

// The calling thread's kernel id (gettid), never 0.
DWORD GetCurrentThreadId();
// A pseudo handle meaning "the calling thread"; accepted by SetThreadPriority,
// GetThreadPriority and GetThreadId; CloseHandle on it does nothing.
HANDLE GetCurrentThread();

// ---- diagnostics ----

// The number of live objects behind handles (events, timers, threads); for tests.
uint32_t win32LiveObjectCount();
// The number of threads waiting on the object now (0 for a bad handle); for tests.
uint32_t win32WaiterCount(HANDLE object);
