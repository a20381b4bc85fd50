#pragma once

#include "base/DObject.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace vosk {

// A recursive lock that sets itself up on first use. The owner may Reset it
// (while nobody holds it) and the next Lock sets it up again.
class DSection : public DObject {
public:
    DSection() = default;
    ~DSection() override;

    DSection(const DSection&) = delete;
    DSection& operator=(const DSection&) = delete;

    void Lock();
    void Unlock();

    // Tears the lock down; the next Lock or Unlock sets it up again.
    // Must not be called while any thread holds or waits for the lock.
    void Reset();

    bool IsInitialised() const { return state_.load(std::memory_order_acquire) == kReady; }

private:
    enum : uint32_t { kNone = 0, kStarting = 1, kReady = 2 };

    void Init();
    void Ensure() {
        if (state_.load(std::memory_order_acquire) != kReady) Init();
    }

    std::atomic<uint32_t> state_{kNone};
    pthread_mutex_t mutex_;
};

// Holds a DSection for the lifetime of the guard.
class DSectionLock {
public:
    explicit DSectionLock(DSection& s) : s_(s) { s_.Lock(); }
    ~DSectionLock() { s_.Unlock(); }
    DSectionLock(const DSectionLock&) = delete;
    DSectionLock& operator=(const DSectionLock&) = delete;

private:
    DSection& s_;
};

}  // namespace vosk
