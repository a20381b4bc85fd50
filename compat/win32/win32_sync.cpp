#include "compat/win32/win32_sync.h"

#include "compat/win32/win32_report.h"

#include <linux/futex.h>
#include <linux/membarrier.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

thread_local DWORD t_lastError = ERROR_SUCCESS;

uint32_t processorCount() {
    static const uint32_t n = [] {
        const unsigned c = std::thread::hardware_concurrency();
        return c ? static_cast<uint32_t>(c) : 1u;
    }();
    return n;
}

inline void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// ---- objects ----

enum class Kind { Event, Timer, Thread };

struct Waiter;
struct Object;

// One entry of an object's queue of waiters; lives inside the waiter. Only the
// first count links of a waiter are set up.
struct Link {
    Link* prev;
    Link* next;
    Waiter* waiter;
};

struct Object {
    explicit Object(Kind k) : kind(k) { queue = {&queue, &queue, nullptr}; }
    virtual ~Object() = default;
    const Kind kind;
    uint32_t refs = 1;  // handles, waits in progress, a running thread's own
    Link queue{};       // waiters in arrival order (sentinel)
    std::u16string name;
};

struct Event final : Object {
    Event(bool m, bool s) : Object(Kind::Event), manual(m), signalled(s) {}
    bool manual;
    bool signalled;
};

struct Timer final : Object {
    explicit Timer(bool m) : Object(Kind::Timer), manual(m) {}
    bool manual;
    bool signalled = false;
    bool armed = false;
    Clock::time_point due{};
    nanoseconds period{0};
};

struct Thread final : Object {
    Thread() : Object(Kind::Thread) {}
    pthread_t thread{};
    LPTHREAD_START_ROUTINE procedure = nullptr;
    LPVOID argument = nullptr;
    DWORD id = 0;  // set by the thread before CreateThread returns
    bool exited = false;
    DWORD exitCode = STILL_ACTIVE;
    int32_t priority = THREAD_PRIORITY_NORMAL;
    uint32_t suspendCount = 0;
    std::condition_variable changed;  // id published, resumed
};

struct Waiter {
    std::condition_variable wake;
    uint32_t count = 0;
    bool all = false;
    bool done = false;
    DWORD result = WAIT_TIMEOUT;
    Object* objects[MAXIMUM_WAIT_OBJECTS];
    Link links[MAXIMUM_WAIT_OBJECTS];
};

// ---- the handle table and the wait mutex ----

struct Slot {
    Object* object = nullptr;
    uint32_t generation = 1;
};

struct State {
    std::mutex mutex;
    std::vector<Slot> slots;
    std::vector<uint32_t> freeSlots;
    std::unordered_map<std::u16string, Object*> names;
    uint32_t live = 0;
};

// Never destroyed: detached threads may still use it while the process exits.
State& state() {
    static State* s = new State;
    return *s;
}

HANDLE encode(uint32_t index, uint32_t generation) {
    const uint64_t v =
        (static_cast<uint64_t>(generation) << 32) | (static_cast<uint64_t>(index + 1) << 2);
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(v));
}

// Caller holds the mutex. The slot index of a valid handle, or -1.
int64_t slotOf(State& s, HANDLE h) {
    const uint64_t v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
    if ((v & 3u) != 0) return -1;
    const uint64_t low = (v & 0xFFFFFFFFu) >> 2;
    if (low == 0 || low > s.slots.size()) return -1;
    const uint32_t index = static_cast<uint32_t>(low - 1);
    const Slot& slot = s.slots[index];
    if (!slot.object || slot.generation != static_cast<uint32_t>(v >> 32)) return -1;
    return index;
}

// Caller holds the mutex.
Object* lookup(State& s, HANDLE h) {
    const int64_t i = slotOf(s, h);
    return i < 0 ? nullptr : s.slots[static_cast<size_t>(i)].object;
}

// Caller holds the mutex; takes over one reference of the object. Null when the
// table cannot grow.
HANDLE addHandle(State& s, Object* o) {
    uint32_t index;
    if (!s.freeSlots.empty()) {
        index = s.freeSlots.back();
        s.freeSlots.pop_back();
    } else {
        if (s.slots.size() >= 0x3FFFFFFFu) return nullptr;
        s.slots.emplace_back();
        index = static_cast<uint32_t>(s.slots.size() - 1);
    }
    s.slots[index].object = o;
    return encode(index, s.slots[index].generation);
}

// Caller holds the mutex.
void release(State& s, Object* o) {
    if (--o->refs != 0) return;
    if (!o->name.empty()) s.names.erase(o->name);
    --s.live;
    delete o;
}

// ---- signalled state ----

// Reads the clock once, and only when a timer asks for it.
class LazyNow {
public:
    LazyNow() = default;
    explicit LazyNow(Clock::time_point t) : have_(true), t_(t) {}
    Clock::time_point get() {
        if (!have_) {
            t_ = Clock::now();
            have_ = true;
        }
        return t_;
    }

private:
    bool have_ = false;
    Clock::time_point t_{};
};

// Fires an armed timer whose due time has passed. Caller holds the mutex.
void refreshTimer(Timer* t, Clock::time_point now) {
    if (!t->armed || t->due > now) return;
    t->signalled = true;
    if (t->period.count() > 0) {
        const auto behind = (now - t->due) / t->period + 1;
        t->due += t->period * behind;
    } else {
        t->armed = false;
    }
}

bool isSignalled(Object* o, LazyNow& now) {
    switch (o->kind) {
        case Kind::Event: return static_cast<Event*>(o)->signalled;
        case Kind::Timer: {
            Timer* t = static_cast<Timer*>(o);
            if (t->armed) refreshTimer(t, now.get());
            return t->signalled;
        }
        case Kind::Thread: return static_cast<Thread*>(o)->exited;
    }
    return false;
}

// What a satisfied wait does to the object.
void acquire(Object* o) {
    if (o->kind == Kind::Event) {
        Event* e = static_cast<Event*>(o);
        if (!e->manual) e->signalled = false;
    } else if (o->kind == Kind::Timer) {
        Timer* t = static_cast<Timer*>(o);
        if (!t->manual) t->signalled = false;
    }
}

// The index that satisfies the wait now, or -1.
int32_t satisfiable(Waiter& w, LazyNow& now) {
    if (w.all) {
        for (uint32_t i = 0; i < w.count; ++i) {
            if (!isSignalled(w.objects[i], now)) return -1;
        }
        return 0;
    }
    for (uint32_t i = 0; i < w.count; ++i) {
        if (isSignalled(w.objects[i], now)) return static_cast<int32_t>(i);
    }
    return -1;
}

void unlinkAll(Waiter& w) {
    for (uint32_t i = 0; i < w.count; ++i) {
        Link& l = w.links[i];
        if (!l.prev) continue;
        l.prev->next = l.next;
        l.next->prev = l.prev;
        l.prev = l.next = nullptr;
    }
}

void grant(Waiter& w, int32_t index) {
    if (w.all) {
        for (uint32_t i = 0; i < w.count; ++i) acquire(w.objects[i]);
        w.result = WAIT_OBJECT_0;
    } else {
        acquire(w.objects[index]);
        w.result = WAIT_OBJECT_0 + static_cast<DWORD>(index);
    }
    w.done = true;
    unlinkAll(w);
    w.wake.notify_one();
}

// Hands a newly signalled object to its waiters in arrival order, while it stays
// signalled. Caller holds the mutex.
void dispatch(Object* o) {
    LazyNow now;
    Link* l = o->queue.next;
    while (l != &o->queue && isSignalled(o, now)) {
        Waiter& w = *l->waiter;
        const int32_t index = satisfiable(w, now);
        if (index >= 0) {
            // The grant unlinks every link of w, which may include the next one (a
            // handle given twice), so start again from the front.
            grant(w, index);
            l = o->queue.next;
        } else {
            l = l->next;
        }
    }
}

// Wakes every waiter of the object so that it recomputes its deadline.
void nudge(Object* o) {
    for (Link* l = o->queue.next; l != &o->queue; l = l->next) l->waiter->wake.notify_one();
}

// ---- creation ----

std::u16string widen(LPCSTR name) {
    std::u16string out;
    if (name) {
        for (const char* p = name; *p; ++p)
            out += static_cast<char16_t>(static_cast<unsigned char>(*p));
    }
    return out;
}

// Registers a new object (or opens the named one of the same kind).
HANDLE createObject(Object* fresh, const std::u16string& name) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!name.empty()) {
        auto it = s.names.find(name);
        if (it != s.names.end()) {
            Object* existing = it->second;
            const Kind wanted = fresh->kind;
            delete fresh;
            if (existing->kind != wanted) {
                t_lastError = ERROR_INVALID_HANDLE;
                return nullptr;
            }
            HANDLE h = addHandle(s, existing);
            if (!h) {
                t_lastError = ERROR_NOT_ENOUGH_MEMORY;
                return nullptr;
            }
            ++existing->refs;
            t_lastError = ERROR_ALREADY_EXISTS;
            return h;
        }
    }
    HANDLE h = addHandle(s, fresh);
    if (!h) {
        delete fresh;
        t_lastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    ++s.live;
    if (!name.empty()) {
        fresh->name = name;
        s.names.emplace(name, fresh);
    }
    t_lastError = ERROR_SUCCESS;
    return h;
}

HANDLE createEvent(BOOL manualReset, BOOL initialState, const std::u16string& name) {
    Event* e = new (std::nothrow) Event(manualReset != FALSE, initialState != FALSE);
    if (!e) {
        t_lastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    return createObject(e, name);
}

HANDLE createTimer(BOOL manualReset, const std::u16string& name) {
    Timer* t = new (std::nothrow) Timer(manualReset != FALSE);
    if (!t) {
        t_lastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    return createObject(t, name);
}

template <class T>
T* lookupKind(State& s, HANDLE h, Kind kind) {
    Object* o = lookup(s, h);
    if (!o || o->kind != kind) {
        t_lastError = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    return static_cast<T*>(o);
}

// ---- threads ----

thread_local Thread* t_self = nullptr;
thread_local int32_t t_foreignPriority = THREAD_PRIORITY_NORMAL;

int32_t niceDelta(int32_t priority) {
    switch (priority) {
        case THREAD_PRIORITY_TIME_CRITICAL: return -20;
        case THREAD_PRIORITY_HIGHEST: return -10;
        case THREAD_PRIORITY_ABOVE_NORMAL: return -5;
        case THREAD_PRIORITY_NORMAL: return 0;
        case THREAD_PRIORITY_BELOW_NORMAL: return 5;
        case THREAD_PRIORITY_LOWEST: return 10;
        case THREAD_PRIORITY_IDLE: return 19;
        default: return 0;
    }
}

bool validPriority(int32_t p) {
    return (p >= THREAD_PRIORITY_LOWEST && p <= THREAD_PRIORITY_HIGHEST) ||
           p == THREAD_PRIORITY_IDLE || p == THREAD_PRIORITY_TIME_CRITICAL;
}

int32_t processNice() {
    static const int32_t base = [] {
        errno = 0;
        const int v = getpriority(PRIO_PROCESS, 0);
        return errno == 0 ? static_cast<int32_t>(v) : 0;
    }();
    return base;
}

// Applies a priority to a live thread by kernel id; a refusal (raising without
// the privilege) is ignored.
void applyPriority(DWORD tid, int32_t priority) {
    int32_t nice = processNice() + niceDelta(priority);
    if (nice < -20) nice = -20;
    if (nice > 19) nice = 19;
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

void* threadMain(void* param) {
    Thread* t = static_cast<Thread*>(param);
    State& s = state();
    LPTHREAD_START_ROUTINE procedure;
    LPVOID argument;
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        t->id = GetCurrentThreadId();
        t->changed.notify_all();
        while (t->suspendCount > 0) t->changed.wait(lock);
        procedure = t->procedure;
        argument = t->argument;
    }
    t_self = t;
    const DWORD code = procedure(argument);
    t_self = nullptr;
    std::lock_guard<std::mutex> lock(s.mutex);
    t->exitCode = code;
    t->exited = true;
    dispatch(t);
    release(s, t);
    return nullptr;
}

// ---- waiting ----

DWORD waitFor(DWORD count, const HANDLE* handles, bool all, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return WAIT_FAILED;
    }
    State& s = state();
    Waiter w;
    w.count = count;
    w.all = all;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (DWORD i = 0; i < count; ++i) {
        Object* o = lookup(s, handles[i]);
        if (!o) {
            t_lastError = ERROR_INVALID_HANDLE;
            return WAIT_FAILED;
        }
        if (all) {
            for (DWORD j = 0; j < i; ++j) {
                if (w.objects[j] == o) {
                    t_lastError = ERROR_INVALID_PARAMETER;
                    return WAIT_FAILED;
                }
            }
        }
        w.objects[i] = o;
    }

    for (DWORD i = 0; i < count; ++i) w.links[i].prev = nullptr;
    Clock::time_point now = Clock::now();
    LazyNow first(now);
    const int32_t ready = satisfiable(w, first);
    if (ready >= 0) {
        grant(w, ready);
        return w.result;
    }
    if (milliseconds == 0) return WAIT_TIMEOUT;

    const bool forever = milliseconds == INFINITE;
    const Clock::time_point deadline = now + std::chrono::milliseconds(milliseconds);
    for (DWORD i = 0; i < count; ++i) {
        Object* o = w.objects[i];
        ++o->refs;
        Link& l = w.links[i];
        l.waiter = &w;
        l.next = &o->queue;
        l.prev = o->queue.prev;
        o->queue.prev->next = &l;
        o->queue.prev = &l;
    }

    while (!w.done) {
        bool timed = !forever;
        Clock::time_point wakeAt = deadline;
        for (DWORD i = 0; i < count; ++i) {
            if (w.objects[i]->kind != Kind::Timer) continue;
            const Timer* t = static_cast<const Timer*>(w.objects[i]);
            if (t->armed && (!timed || t->due < wakeAt)) {
                wakeAt = t->due;
                timed = true;
            }
        }
        if (timed) {
            w.wake.wait_until(lock, wakeAt);
        } else {
            w.wake.wait(lock);
        }
        if (w.done) break;
        now = Clock::now();
        // A timer that fell due goes to its waiters in order; this wait may be one.
        for (DWORD i = 0; i < count && !w.done; ++i) {
            Object* o = w.objects[i];
            if (o->kind == Kind::Timer) {
                Timer* t = static_cast<Timer*>(o);
                if (t->armed && t->due <= now) {
                    refreshTimer(t, now);
                    dispatch(t);
                }
            }
        }
        if (w.done) break;
        LazyNow later(now);
        const int32_t index = satisfiable(w, later);
        if (index >= 0) {
            grant(w, index);
            break;
        }
        if (!forever && now >= deadline) {
            unlinkAll(w);
            w.result = WAIT_TIMEOUT;
            break;
        }
    }
    for (DWORD i = 0; i < count; ++i) release(s, w.objects[i]);
    return w.result;
}

DWORD selfId() {
    return win32_detail::threadId();
}

}  // namespace

// ---- critical sections ----

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    InitializeCriticalSectionAndSpinCount(section, 0);
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount) {
    section->LockWord.store(0, std::memory_order_relaxed);
    section->Sleepers.store(0, std::memory_order_relaxed);
    section->OwningThread.store(0, std::memory_order_relaxed);
    section->RecursionCount = 0;
    section->SpinCount = processorCount() > 1 ? spinCount : 0;
    return TRUE;
}

DWORD SetCriticalSectionSpinCount(LPCRITICAL_SECTION section, DWORD spinCount) {
    const DWORD previous = section->SpinCount;
    section->SpinCount = processorCount() > 1 ? spinCount : 0;
    return previous;
}

DWORD win32_detail::threadIdSlow() {
    t_threadId = static_cast<DWORD>(syscall(SYS_gettid));
    return t_threadId;
}

namespace {

long futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}

// Registers the process for expedited barriers once; false where the kernel
// does not offer them.
bool canBarrier() {
    static const bool ok = [] {
        const long cmds = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
        return cmds > 0 && (cmds & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
               syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    }();
    return ok;
}

bool takeFree(LPCRITICAL_SECTION section, DWORD self) {
    std::atomic<uint32_t>& word = section->LockWord;
    uint32_t free = 0;
    if (word.load(std::memory_order_relaxed) != 0 ||
        !word.compare_exchange_strong(free, 1, std::memory_order_acquire,
                                      std::memory_order_relaxed))
        return false;
    section->OwningThread.store(self, std::memory_order_relaxed);
    section->RecursionCount = 1;
    return true;
}

}  // namespace

void win32_detail::enterContended(LPCRITICAL_SECTION section, DWORD self) {
    for (DWORD i = 0; i < section->SpinCount; ++i) {
        cpuPause();
        if (takeFree(section, self)) return;
    }
    const bool barrier = canBarrier();
    const timespec poll{0, 1000000};
    section->Sleepers.fetch_add(1, std::memory_order_seq_cst);
    for (;;) {
        // Every leaver's store of 0 before this point is seen below, or that
        // leaver sees this thread in Sleepers and wakes it.
        if (barrier) syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
        if (takeFree(section, self)) break;
        futex(&section->LockWord, FUTEX_WAIT_PRIVATE, 1, barrier ? nullptr : &poll);
    }
    section->Sleepers.fetch_sub(1, std::memory_order_relaxed);
}

void win32_detail::leaveNotOwned() {
    win32Report(1, u"LeaveCriticalSection: the calling thread does not own the section");
}

void win32_detail::wakeOne(LPCRITICAL_SECTION section) {
    futex(&section->LockWord, FUTEX_WAKE_PRIVATE, 1, nullptr);
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    if (section->LockWord.load(std::memory_order_relaxed) != 0)
        win32Report(1, u"DeleteCriticalSection: the section is still held");
}

// ---- last error ----

DWORD GetLastError() {
    return t_lastError;
}
void SetLastError(DWORD error) {
    t_lastError = error;
}

// ---- events ----

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    return createEvent(manualReset, initialState, widen(name));
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    return createEvent(manualReset, initialState, name ? std::u16string(name) : std::u16string());
}

BOOL SetEvent(HANDLE event) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Event* e = lookupKind<Event>(s, event, Kind::Event);
    if (!e) return FALSE;
    e->signalled = true;
    dispatch(e);
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Event* e = lookupKind<Event>(s, event, Kind::Event);
    if (!e) return FALSE;
    e->signalled = false;
    return TRUE;
}

BOOL PulseEvent(HANDLE event) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Event* e = lookupKind<Event>(s, event, Kind::Event);
    if (!e) return FALSE;
    e->signalled = true;
    dispatch(e);
    e->signalled = false;
    return TRUE;
}

// ---- waitable timers ----

HANDLE CreateWaitableTimerA(LPSECURITY_ATTRIBUTES, BOOL manualReset, LPCSTR name) {
    return createTimer(manualReset, widen(name));
}

HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES, BOOL manualReset, LPCWSTR name) {
    return createTimer(manualReset, name ? std::u16string(name) : std::u16string());
}

BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG period,
                      PTIMERAPCROUTINE completion, LPVOID, BOOL) {
    if (completion) {
        win32Report(1, u"SetWaitableTimer: completion routines are not supported");
        t_lastError = ERROR_NOT_SUPPORTED;
        return FALSE;
    }
    if (!dueTime || period < 0) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    // About 31 years: far enough for any use, safe from clock overflow.
    constexpr int64_t kMaxAheadNs = 1000000000000000000;
    const Clock::time_point now = Clock::now();
    int64_t aheadNs;
    const int64_t due = dueTime->QuadPart;
    if (due < 0) {
        const uint64_t units = 0u - static_cast<uint64_t>(due);
        aheadNs = units >= static_cast<uint64_t>(kMaxAheadNs / 100)
                      ? kMaxAheadNs
                      : static_cast<int64_t>(units) * 100;
    } else {
        // 100-ns units since 1601-01-01 UTC; the Unix epoch is 11644473600 s later.
        constexpr int64_t kEpochUnits = 116444736000000000;
        const int64_t wallNs = std::chrono::duration_cast<nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
        const int64_t nowUnits = wallNs / 100 + kEpochUnits;
        aheadNs = due <= nowUnits                         ? 0
                  : (due - nowUnits) >= kMaxAheadNs / 100 ? kMaxAheadNs
                                                          : (due - nowUnits) * 100;
    }

    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Timer* t = lookupKind<Timer>(s, timer, Kind::Timer);
    if (!t) return FALSE;
    t->signalled = false;
    t->armed = true;
    t->due = now + nanoseconds(aheadNs);
    t->period = std::chrono::milliseconds(period);
    if (aheadNs == 0) {
        refreshTimer(t, t->due);
        dispatch(t);
    }
    nudge(t);
    return TRUE;
}

BOOL CancelWaitableTimer(HANDLE timer) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Timer* t = lookupKind<Timer>(s, timer, Kind::Timer);
    if (!t) return FALSE;
    t->armed = false;
    return TRUE;
}

// ---- waits and handles ----

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    return waitFor(1, &object, false, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds) {
    return waitFor(count, objects, waitAll != FALSE, milliseconds);
}

BOOL CloseHandle(HANDLE object) {
    if (object == kCurrentThread) return TRUE;
    State& s = state();
    bool isThread = false;
    bool exited = false;
    pthread_t thread{};
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        const int64_t index = slotOf(s, object);
        if (index < 0) {
            t_lastError = ERROR_INVALID_HANDLE;
            return FALSE;
        }
        Slot& slot = s.slots[static_cast<size_t>(index)];
        Object* o = slot.object;
        slot.object = nullptr;
        if (++slot.generation == 0) slot.generation = 1;
        s.freeSlots.push_back(static_cast<uint32_t>(index));
        if (o->kind == Kind::Thread) {
            Thread* t = static_cast<Thread*>(o);
            isThread = true;
            exited = t->exited;
            thread = t->thread;
        }
        release(s, o);
    }
    // A thread has exactly one handle, so it is joined or detached exactly once.
    if (isThread) {
        if (exited) {
            pthread_join(thread, nullptr);
        } else {
            pthread_detach(thread);
        }
    }
    return TRUE;
}

// ---- threads ----

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE procedure,
                    LPVOID argument, DWORD flags, LPDWORD threadId) {
    if (!procedure) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    Thread* t = new (std::nothrow) Thread;
    if (!t) {
        t_lastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    t->procedure = procedure;
    t->argument = argument;
    t->suspendCount = (flags & CREATE_SUSPENDED) ? 1 : 0;
    t->refs = 2;  // the handle and the running thread

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackSize != 0) {
        constexpr SIZE_T kMinStack = 256 * 1024;
        const SIZE_T page = static_cast<SIZE_T>(sysconf(_SC_PAGESIZE));
        SIZE_T size = stackSize < kMinStack ? kMinStack : stackSize;
        size = (size + page - 1) / page * page;
        pthread_attr_setstacksize(&attr, size);
    }

    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    HANDLE h = addHandle(s, t);
    if (!h) {
        pthread_attr_destroy(&attr);
        delete t;
        t_lastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    const int rc = pthread_create(&t->thread, &attr, &threadMain, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        const uint32_t index = static_cast<uint32_t>(slotOf(s, h));
        s.slots[index].object = nullptr;
        if (++s.slots[index].generation == 0) s.slots[index].generation = 1;
        s.freeSlots.push_back(index);
        delete t;
        t_lastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    ++s.live;
    while (t->id == 0) t->changed.wait(lock);
    if (threadId) *threadId = t->id;
    t_lastError = ERROR_SUCCESS;
    return h;
}

uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned(WINAPI* procedure)(void*),
                         void* argument, unsigned flags, unsigned* threadId) {
    DWORD id = 0;
    HANDLE h = CreateThread(static_cast<LPSECURITY_ATTRIBUTES>(security), stackSize, procedure,
                            argument, flags, &id);
    if (h && threadId) *threadId = id;
    return reinterpret_cast<uintptr_t>(h);
}

DWORD ResumeThread(HANDLE thread) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Thread* t = lookupKind<Thread>(s, thread, Kind::Thread);
    if (!t) return 0xFFFFFFFFu;
    const DWORD previous = t->suspendCount;
    if (t->suspendCount > 0 && --t->suspendCount == 0) t->changed.notify_all();
    return previous;
}

BOOL SetThreadPriority(HANDLE thread, int32_t priority) {
    if (!validPriority(priority)) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (thread == kCurrentThread) {
        if (t_self) {
            t_self->priority = priority;
        } else {
            t_foreignPriority = priority;
        }
        applyPriority(selfId(), priority);
        return TRUE;
    }
    Thread* t = lookupKind<Thread>(s, thread, Kind::Thread);
    if (!t) return FALSE;
    t->priority = priority;
    // Under the mutex the thread cannot finish, so its id is still its own.
    if (!t->exited) applyPriority(t->id, priority);
    return TRUE;
}

int32_t GetThreadPriority(HANDLE thread) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (thread == kCurrentThread) return t_self ? t_self->priority : t_foreignPriority;
    Thread* t = lookupKind<Thread>(s, thread, Kind::Thread);
    return t ? t->priority : THREAD_PRIORITY_ERROR_RETURN;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    if (!exitCode) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Thread* t = lookupKind<Thread>(s, thread, Kind::Thread);
    if (!t) return FALSE;
    *exitCode = t->exitCode;
    return TRUE;
}

DWORD GetThreadId(HANDLE thread) {
    if (thread == kCurrentThread) return selfId();
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Thread* t = lookupKind<Thread>(s, thread, Kind::Thread);
    return t ? t->id : 0;
}

DWORD GetCurrentThreadId() {
    return selfId();
}

HANDLE GetCurrentThread() {
    return kCurrentThread;
}

uint32_t win32LiveObjectCount() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.live;
}

uint32_t win32WaiterCount(HANDLE object) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Object* o = lookup(s, object);
    if (!o) return 0;
    uint32_t n = 0;
    for (Link* l = o->queue.next; l != &o->queue; l = l->next) ++n;
    return n;
}
