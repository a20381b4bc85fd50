#include "base/DSection.h"

#include <sched.h>

#include <cstdlib>

namespace vosk {

DSection::~DSection() {
    Reset();
}

void DSection::Init() {
    uint32_t expected = kNone;
    if (state_.compare_exchange_strong(expected, kStarting, std::memory_order_acquire)) {
        pthread_mutexattr_t attr;
        if (pthread_mutexattr_init(&attr) != 0 ||
            pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) != 0 ||
            pthread_mutex_init(&mutex_, &attr) != 0)
            std::abort();
        pthread_mutexattr_destroy(&attr);
        state_.store(kReady, std::memory_order_release);
        return;
    }
    // Another thread is setting it up: wait until it is ready.
    while (state_.load(std::memory_order_acquire) != kReady) sched_yield();
}

void DSection::Lock() {
    Ensure();
    pthread_mutex_lock(&mutex_);
}

void DSection::Unlock() {
    Ensure();
    pthread_mutex_unlock(&mutex_);
}

void DSection::Reset() {
    if (state_.load(std::memory_order_acquire) == kReady) {
        pthread_mutex_destroy(&mutex_);
        state_.store(kNone, std::memory_order_release);
    }
}

}  // namespace vosk
