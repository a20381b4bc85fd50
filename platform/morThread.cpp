#include "platform/morThread.h"

#include <immintrin.h>
#include <sched.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

#include "compat/win32/win32_time.h"
#include "platform/morMessage.h"

// ---- system information ----

namespace {

uint32_t countProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int n = 0;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) n = CPU_COUNT(&set);
    if (n <= 0) n = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    return n > 0 ? static_cast<uint32_t>(n) : 1u;
}

std::atomic<uint32_t> g_processorCount{0};
std::atomic<uint32_t> g_systemFlags{0};

inline uint32_t processorCount() {
    uint32_t n = g_processorCount.load(std::memory_order_relaxed);
    if (n == 0) {
        n = countProcessors();
        g_processorCount.store(n, std::memory_order_relaxed);
    }
    return n;
}

}  // namespace

uint32_t morSystemProcessorCount() {
    return processorCount();
}

uint32_t morSystemFlags() {
    return g_systemFlags.load(std::memory_order_relaxed);
}

void _morSystemInfoInit() {
    g_processorCount.store(countProcessors(), std::memory_order_relaxed);
#if defined(__x86_64__) || defined(__SSE2__)
    g_systemFlags.fetch_or(MOR_SYSTEM_SSE2, std::memory_order_relaxed);
#endif
}

// ---- critical sections ----

void morCriticalSectionInit(CRITICAL_SECTION* section) {
    bool ok = false;
    try {
        ok = InitializeCriticalSectionAndSpinCount(section, 4096) != FALSE;
    } catch (...) {
        ok = false;
    }
    if (!ok) mor_detail::morOutOfMemory();
}

// ---- spin lock ----

uint32_t morThreadCurrentId() {
    static thread_local uint32_t id = GetCurrentThreadId();
    return id;
}

morResult morLockTryEnter(morLock* lock) {
    const uint32_t self = morThreadCurrentId();
    // Re-entry first: a held state published with the owner, and the owner is us.
    if (lock->state.load(std::memory_order_acquire) == 2 &&
        lock->owner.load(std::memory_order_relaxed) == self) {
        ++lock->count;
        return MOR_OK;
    }
    uint32_t expected = 0;
    if (lock->state.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
        lock->count = 1;
        lock->owner.store(self, std::memory_order_relaxed);
        lock->state.store(2, std::memory_order_release);
        return MOR_OK;
    }
    // Someone is between the claim and the owner store: wait until it is done.
    while (lock->state.load(std::memory_order_acquire) == 1) {
        if (processorCount() >= 2) {
            for (int i = 0; i < 4096 && lock->state.load(std::memory_order_relaxed) == 1; ++i)
                _mm_pause();
            if (lock->state.load(std::memory_order_acquire) != 1) break;
        }
        Sleep(0);
    }
    if (lock->owner.load(std::memory_order_relaxed) == self &&
        lock->state.load(std::memory_order_acquire) == 2) {
        ++lock->count;
        return MOR_OK;
    }
    return MOR_ERR_BUSY;
}

void morLockEnter(morLock* lock) {
    while (morLockTryEnter(lock) != MOR_OK) {
        if (processorCount() >= 2) {
            for (int i = 0; i < 4096 && lock->state.load(std::memory_order_relaxed) != 0; ++i)
                _mm_pause();
        }
        if (lock->state.load(std::memory_order_relaxed) != 0) Sleep(0);
    }
}

// ---- threads ----

namespace {

struct StartRecord {
    morThreadProc procedure;
    void* argument;
};

morLock g_registryLock;
morPool g_registry = {sizeof(StartRecord),
                      16,
                      4,
                      nullptr,
                      {sizeof(void*), 4, nullptr, 0, nullptr, 0},
                      0,
                      {sizeof(void*), 8, nullptr, 0, nullptr, 0},
                      0};

std::atomic<uint32_t> g_mainThread{0};
thread_local bool t_platformThread = false;

constexpr int32_t kPriorities[MOR_THREAD_PRIORITY_COUNT] = {
    THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_NORMAL,
    THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_LOWEST};

DWORD WINAPI _morThreadEntry(void* argument) {
    StartRecord* record = static_cast<StartRecord*>(argument);
    const morThreadProc procedure = record->procedure;
    void* const procedureArgument = record->argument;
    {
        morLockGuard guard(&g_registryLock);
        morPoolFree(&g_registry, record);
    }
    t_platformThread = true;
    try {
        return procedure(procedureArgument);
    } catch (const morThreadAbort&) {
        // A level-0 message ended this thread; the main thread runs the fatal hook.
        return MOR_THREAD_EXIT_FATAL;
    }
}

}  // namespace

int32_t morThreadPriorityValue(uint32_t index) {
    return kPriorities[index < MOR_THREAD_PRIORITY_COUNT ? index : MOR_THREAD_PRIORITY_COUNT - 1];
}

morResult morThreadCreate(HANDLE* handle, morThreadProc procedure, void* argument,
                          uint32_t priority, uint32_t stackSize) {
    if (handle) *handle = nullptr;
    if (!procedure) return MOR_ERR_CREATE;
    StartRecord* record;
    {
        morLockGuard guard(&g_registryLock);
        record = static_cast<StartRecord*>(morPoolTake(&g_registry));
    }
    record->procedure = procedure;
    record->argument = argument;
    HANDLE thread =
        CreateThread(nullptr, stackSize, &_morThreadEntry, record, CREATE_SUSPENDED, nullptr);
    if (!thread) {
        morLockGuard guard(&g_registryLock);
        morPoolFree(&g_registry, record);
        return MOR_ERR_CREATE;
    }
    SetThreadPriority(thread, morThreadPriorityValue(priority));
    ResumeThread(thread);
    if (handle)
        *handle = thread;
    else
        CloseHandle(thread);
    return MOR_OK;
}

uint32_t morThreadJoin(HANDLE handle) {
    if (WaitForSingleObject(handle, INFINITE) != WAIT_OBJECT_0) return MOR_THREAD_EXIT_FATAL;
    DWORD code = MOR_THREAD_EXIT_FATAL;
    if (!GetExitCodeThread(handle, &code)) code = MOR_THREAD_EXIT_FATAL;
    CloseHandle(handle);
    return code;
}

bool morThreadIsMain() {
    const uint32_t main = g_mainThread.load(std::memory_order_relaxed);
    return main == 0 || main == morThreadCurrentId();
}

bool morThreadIsPlatform() {
    return t_platformThread;
}

void _morThreadInit() {
    {
        morLockGuard guard(&g_registryLock);
        if (g_registry.blockCount == 0) morPoolInit(&g_registry, sizeof(StartRecord), 16, 4);
    }
    g_mainThread.store(morThreadCurrentId(), std::memory_order_relaxed);
}

void mor_detail::morThreadTerm() {
    morLockGuard guard(&g_registryLock);
    morPoolTerm(&g_registry);
}

// ---- worker pool ----

namespace {

bool g_workerStarted = false;
CRITICAL_SECTION g_workerSection;
morPool g_workPool;
morPool g_workerPool;
morList g_workQueues[MOR_WORKER_QUEUES];  // morWork
morWorkerProcessor* g_processors = nullptr;
uint32_t g_processorRecords = 0;

void releaseWork(morWork* work) {
    if (work->done) {
        CloseHandle(work->done);
        work->done = nullptr;
    }
    morPoolFree(&g_workPool, work);
}

}  // namespace

void morWorkerInit() {
    if (g_workerStarted) return;
    morCriticalSectionInit(&g_workerSection);
    morPoolInit(&g_workPool, sizeof(morWork), 16, 128);
    morPoolInit(&g_workerPool, sizeof(morWorker), 16, 8);
    for (morList& q : g_workQueues) morListInit(&q, offsetof(morWork, link));
    g_processorRecords = processorCount();
    g_processors = static_cast<morWorkerProcessor*>(
        morMemCheck(std::calloc(g_processorRecords, sizeof(morWorkerProcessor))));
    for (uint32_t i = 0; i < g_processorRecords; ++i) {
        for (morList& q : g_processors[i].queues) morListInit(&q, offsetof(morWorker, link));
        g_processors[i].index = i;
        g_processors[i].flags = i == 0 ? 1u : 0u;
    }
    g_workerStarted = true;
}

void morWorkerStop() {
    if (!g_workerStarted) return;
    morArray threads;
    morArrayInit(&threads, sizeof(HANDLE), 8);
    EnterCriticalSection(&g_workerSection);
    morList& first = g_workQueues[0];
    while (!morListEmpty(&first)) {
        morWork* work = static_cast<morWork*>(morListElement(&first, morListBegin(&first)));
        morListRemove(&first, morListBegin(&first));
        work->state = 3;
        if (work->done) SetEvent(work->done);
        releaseWork(work);
    }
    for (uint32_t i = 0; i < g_processorRecords; ++i) {
        for (morList& q : g_processors[i].queues) {
            for (morListLink* l = morListBegin(&q); l != morListEnd(&q); l = l->next) {
                morWorker* worker = static_cast<morWorker*>(morListElement(&q, l));
                worker->flags |= 1;
                if (worker->event) SetEvent(worker->event);
                if (worker->thread) {
                    morArrayResize(&threads, threads.size + 1);
                    morArrayItems<HANDLE>(&threads)[threads.size - 1] = worker->thread;
                    worker->thread = nullptr;
                }
            }
        }
    }
    LeaveCriticalSection(&g_workerSection);
    for (uint32_t i = 0; i < threads.size; ++i) morThreadJoin(morArrayItems<HANDLE>(&threads)[i]);
    morArrayRelease(&threads);
    EnterCriticalSection(&g_workerSection);
    for (uint32_t i = 0; i < g_processorRecords; ++i) {
        for (morList& q : g_processors[i].queues) {
            while (!morListEmpty(&q)) {
                morWorker* worker = static_cast<morWorker*>(morListElement(&q, morListBegin(&q)));
                morListRemove(&q, morListBegin(&q));
                if (worker->event) CloseHandle(worker->event);
                morPoolFree(&g_workerPool, worker);
            }
        }
    }
    for (morList& q : g_workQueues) {
        while (!morListEmpty(&q)) {
            morWork* work = static_cast<morWork*>(morListElement(&q, morListBegin(&q)));
            morListRemove(&q, morListBegin(&q));
            releaseWork(work);
        }
    }
    LeaveCriticalSection(&g_workerSection);
}

void morWorkerTerm() {
    if (!g_workerStarted) return;
    morWorkerStop();
    std::free(g_processors);
    g_processors = nullptr;
    g_processorRecords = 0;
    morPoolTerm(&g_workPool);
    morPoolTerm(&g_workerPool);
    DeleteCriticalSection(&g_workerSection);
    g_workerStarted = false;
}

const morWorkerProcessor* morWorkerProcessors(uint32_t* count) {
    if (count) *count = g_processorRecords;
    return g_processors;
}
