// The mixer behind the DirectSound-shaped buffers: voices, resampling, gains and
// the lock-free notification queue. Internal to compat/dsound.
#pragma once

#include "compat/dsound/dsound.h"
#include "compat/dsound/dsound_capture.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace dsound {

constexpr uint32_t kOutputRate = 22050;
constexpr uint32_t kOutputChannels = 2;
constexpr int32_t kUnityGain = 65536;  // Q16

// Q16 gain of an attenuation in hundredths of a decibel; DSBVOLUME_MIN and
// below are silence.
int32_t GainFromMillibels(int32_t millibels);

// Sample memory shared by a buffer and its duplicates.
struct Samples {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size = 0;
    WAVEFORMATEX format{};
    uint32_t frames = 0;  // size / block alignment, at least 1
};

struct NotifyPoint {
    uint32_t frame;  // the sample frame that holds the offset
    HANDLE event;
};

// The mixer-side state of one secondary buffer. Fields below `samples` are
// guarded by the mixer lock.
struct Voice {
    std::shared_ptr<Samples> samples;
    uint64_t pos = 0;   // read position in frames, 32.32 fixed point
    uint64_t step = 0;  // per output frame, 32.32
    uint32_t next = 0;  // first frame not yet read (for notifications)
    bool playing = false;
    bool looping = false;
    int32_t gainLeft = kUnityGain;
    int32_t gainRight = kUnityGain;
    std::vector<NotifyPoint> points;  // sorted by frame
    std::vector<HANDLE> stopEvents;   // DSBPN_OFFSETSTOP
    Voice* prevActive = nullptr;
    Voice* nextActive = nullptr;
    bool active = false;
};

// A single-producer, single-consumer queue of event handles: the mixer pushes
// under its lock (one producer at a time), the drain pops under its own lock.
class NotifyQueue {
public:
    static constexpr uint32_t kCapacity = 1024;

    // False when full (the record is counted as dropped).
    bool Push(HANDLE event, uint64_t frame);
    bool Pop(DsoundNotifyRecord* record);
    bool Empty() const;
    uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    DsoundNotifyRecord items_[kCapacity];
    std::atomic<uint32_t> head_{0};  // next to pop
    std::atomic<uint32_t> tail_{0};  // next to push
    std::atomic<uint64_t> dropped_{0};
};

class Mixer {
public:
    Mixer();

    // Mixes `frames` stereo frames into `out`. Called by the audio callback:
    // takes the mixer lock, never allocates, never signals an event.
    void Render(int16_t* out, uint32_t frames);

    // Signals every queued notification (outside the callback). When `log` is
    // given the records are appended to it.
    void Drain(std::vector<DsoundNotifyRecord>* log);
    bool HasPending() const { return !queue_.Empty(); }
    uint64_t Dropped() const { return queue_.Dropped(); }

    // Under the lock (callers hold `lock`).
    void Activate(Voice* v);
    void Deactivate(Voice* v);
    uint32_t ActiveCount() const;

    uint64_t Clock() const { return clock_.load(std::memory_order_acquire); }

    std::mutex lock;

private:
    static constexpr uint32_t kChunk = 1024;

    void MixVoice(Voice* v, int32_t* acc, uint32_t frames, uint64_t start);
    void Fire(Voice* v, uint32_t from, uint32_t to, uint64_t frame);
    void EndVoice(Voice* v, uint64_t frame);

    Voice* head_ = nullptr;
    uint32_t activeCount_ = 0;
    std::atomic<uint64_t> clock_{0};
    int32_t acc_[kChunk * kOutputChannels];
    NotifyQueue queue_;
    std::mutex drainLock_;
};

}  // namespace dsound
