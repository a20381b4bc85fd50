// Concurrency primitives of the platform layer: critical sections, the recursive
// spin lock morLock, thread creation and join, the processor count and the worker
// pool that is built at start-up and torn down at shutdown.
#pragma once

#include <atomic>
#include <cstdint>

#include "compat/win32/win32_sync.h"
#include "platform/morContainer.h"
#include "platform/morResult.h"

// ---- system information ----

// Processors this process may run on (at least 1).
uint32_t morSystemProcessorCount();
// Bit 0: SSE2 code is in use (always, on x86-64).
uint32_t morSystemFlags();
constexpr uint32_t MOR_SYSTEM_SSE2 = 1;
void _morSystemInfoInit();

// ---- critical sections ----

// InitializeCriticalSectionAndSpinCount with spin count 4096; a failure is the
// fatal out-of-memory message.
void morCriticalSectionInit(CRITICAL_SECTION* section);

// ---- recursive spin lock ----

// State 0 free, 1 being claimed, 2 held. The owner field is atomic so that a
// thread testing for re-entry never races with a claim; count is touched only by
// the holder.
struct morLock {
    std::atomic<uint32_t> state{0};
    uint32_t count = 0;
    std::atomic<uint32_t> owner{0};
};

// The calling thread's kernel id (cached per thread), never 0.
uint32_t morThreadCurrentId();

// One attempt: MOR_OK when the caller now holds the lock (first time or again),
// MOR_ERR_BUSY when another thread holds it.
morResult morLockTryEnter(morLock* lock);
// Acquires, waiting as long as needed.
void morLockEnter(morLock* lock);
// Releases one entry; the lock is free after as many releases as entries.
inline void morLockLeave(morLock* lock) {
    if (--lock->count == 0) lock->state.store(0, std::memory_order_release);
}

// Holds a morLock for a scope.
class morLockGuard {
public:
    explicit morLockGuard(morLock* lock) : lock_(lock) { morLockEnter(lock_); }
    ~morLockGuard() { morLockLeave(lock_); }
    morLockGuard(const morLockGuard&) = delete;
    morLockGuard& operator=(const morLockGuard&) = delete;

private:
    morLock* lock_;
};

// ---- threads ----

typedef uint32_t (*morThreadProc)(void* argument);

// Priority index 0..4, highest to lowest.
constexpr uint32_t MOR_THREAD_PRIORITY_COUNT = 5;
int32_t morThreadPriorityValue(uint32_t index);

// The exit code of a thread that ended on a level-0 message (see morMessage.h).
constexpr uint32_t MOR_THREAD_EXIT_FATAL = 0xFFFFFFFFu;

// Thrown by a level-0 message on a thread started by morThreadCreate and caught
// at that thread's start; deliberately not a std::exception, so that handlers for
// ordinary errors do not swallow it.
struct morThreadAbort {};

// Starts procedure(argument) with the priority of the index (an index above 4 is
// taken as 4) and the stack size (0: default; the thread layer never goes below
// 256 KiB). MOR_OK, or MOR_ERR_CREATE when no thread could be made. With a slot
// the caller receives the handle and must join or CloseHandle it; without one
// the thread runs detached.
morResult morThreadCreate(HANDLE* handle, morThreadProc procedure, void* argument,
                          uint32_t priority, uint32_t stackSize);
// Waits without limit for the thread, closes its handle and returns its exit code
// (MOR_THREAD_EXIT_FATAL for a bad handle).
uint32_t morThreadJoin(HANDLE handle);

// True on the thread that ran _morThreadInit (every thread before it).
bool morThreadIsMain();
// True on threads started by morThreadCreate.
bool morThreadIsPlatform();

// Sets up the thread registry and records the main thread. Binding the main thread
// to one processor is deliberately not done: threads inherit their creator's CPU
// mask on Linux, so it would pin every later thread to that processor too.
void _morThreadInit();

namespace mor_detail {

void morThreadTerm();

}  // namespace mor_detail

// ---- worker pool ----

// The pool's structures exist from morWorkerInit to morWorkerTerm; this system
// submits no work, so no worker thread is ever started.
constexpr uint32_t MOR_WORKER_QUEUES = 4;

struct morWork {
    morListLink link;
    uint32_t state;  // 3 cancelled
    HANDLE done;     // signalled when finished or cancelled (may be null)
};

struct morWorker {
    morListLink link;
    uint32_t flags;  // bit 0 quit
    HANDLE event;
    HANDLE thread;
};

struct morWorkerProcessor {
    morList queues[MOR_WORKER_QUEUES];  // morWorker
    uint32_t index;
    uint32_t flags;  // bit 0 on the first processor
};

void morWorkerInit();
// Cancels queued work and stops and joins every worker.
void morWorkerStop();
void morWorkerTerm();
// For tests: the per-processor records (null before morWorkerInit).
const morWorkerProcessor* morWorkerProcessors(uint32_t* count);
