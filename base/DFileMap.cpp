#include "base/DFileMap.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>

namespace vosk {

namespace {

// The jump of the guarded copy running on this thread, or null.
thread_local sigjmp_buf* t_jump = nullptr;

struct sigaction g_previous;
bool g_installed = false;

void OnBus(int signal, siginfo_t* info, void* context) {
    if (sigjmp_buf* jump = t_jump) {
        t_jump = nullptr;
        siglongjmp(*jump, 1);
    }
    // Not a guarded copy: the handler that was there before decides.
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction) {
            g_previous.sa_sigaction(signal, info, context);
            return;
        }
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(signal);
        return;
    }
    // The default action: restored, it ends the process when the faulting
    // access runs again.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGBUS, &fallback, nullptr);
}

bool InstallHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action = {};
        action.sa_sigaction = &OnBus;
        // SA_NODEFER: the jump out of the handler leaves the mask as it was.
        action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        g_installed = sigaction(SIGBUS, &action, &g_previous) == 0;
    });
    return g_installed;
}

// False when the copy met a page past the end of the file.
__attribute__((noinline)) bool GuardedCopy(DFileMap::Copy copy, uint8_t* out, const uint8_t* in,
                                           size_t n, uint64_t at, const void* context) {
    sigjmp_buf jump;
    if (sigsetjmp(jump, 0) != 0) return false;
    t_jump = &jump;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    copy(out, in, n, at, context);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_jump = nullptr;
    return true;
}

}  // namespace

int64_t DFileMap::Read(int fd, void* out, size_t n, uint64_t at, Copy copy, const void* context) {
    if (refused) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode) || !InstallHandler()) {
        refused = true;
        return -1;
    }
    const uint64_t size = uint64_t(st.st_size);
    if (at >= size) return 0;
    const uint64_t count = size - at < n ? size - at : n;
    if (at + count > length) {
        Unmap();
        void* p = mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            refused = true;
            return -1;
        }
        base = static_cast<uint8_t*>(p);
        length = size;
    }
    if (!GuardedCopy(copy, static_cast<uint8_t*>(out), base + at, size_t(count), at, context))
        return -1;
    return int64_t(count);
}

void DFileMap::Unmap() {
    if (base) munmap(base, size_t(length));
    base = nullptr;
    length = 0;
}

}  // namespace vosk
