#include "compat/dsound/dsound_mixer.h"

#include "compat/win32/win32_sync.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dsound {

int32_t GainFromMillibels(int32_t millibels) {
    if (millibels <= DSBVOLUME_MIN) return 0;
    if (millibels >= 0) return kUnityGain;
    return int32_t(std::lround(double(kUnityGain) * std::pow(10.0, double(millibels) / 2000.0)));
}

bool NotifyQueue::Push(HANDLE event, uint64_t frame) {
    const uint32_t t = tail_.load(std::memory_order_relaxed);
    const uint32_t h = head_.load(std::memory_order_acquire);
    if (t - h == kCapacity) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    items_[t % kCapacity] = DsoundNotifyRecord{event, frame};
    tail_.store(t + 1, std::memory_order_release);
    return true;
}

bool NotifyQueue::Pop(DsoundNotifyRecord* record) {
    const uint32_t h = head_.load(std::memory_order_relaxed);
    const uint32_t t = tail_.load(std::memory_order_acquire);
    if (h == t) return false;
    *record = items_[h % kCapacity];
    head_.store(h + 1, std::memory_order_release);
    return true;
}

bool NotifyQueue::Empty() const {
    return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
}

Mixer::Mixer() = default;

void Mixer::Activate(Voice* v) {
    if (v->active) return;
    v->active = true;
    v->prevActive = nullptr;
    v->nextActive = head_;
    if (head_) head_->prevActive = v;
    head_ = v;
    ++activeCount_;
}

void Mixer::Deactivate(Voice* v) {
    if (!v->active) return;
    if (v->prevActive)
        v->prevActive->nextActive = v->nextActive;
    else
        head_ = v->nextActive;
    if (v->nextActive) v->nextActive->prevActive = v->prevActive;
    v->prevActive = v->nextActive = nullptr;
    v->active = false;
    --activeCount_;
}

uint32_t Mixer::ActiveCount() const {
    return activeCount_;
}

void Mixer::Fire(Voice* v, uint32_t from, uint32_t to, uint64_t frame) {
    for (const NotifyPoint& p : v->points) {
        if (p.frame > to) break;
        if (p.frame >= from) queue_.Push(p.event, frame);
    }
}

void Mixer::EndVoice(Voice* v, uint64_t frame) {
    v->playing = false;
    v->looping = false;
    v->pos = 0;
    v->next = 0;
    for (HANDLE e : v->stopEvents) queue_.Push(e, frame);
    Deactivate(v);
}

namespace {

template <uint32_t Bits>
inline int32_t Sample(const uint8_t* p) {
    if constexpr (Bits == 8) {
        return (int32_t(p[0]) - 128) * 256;
    } else {
        return int32_t(int16_t(uint16_t(p[0]) | uint16_t(p[1]) << 8));
    }
}

// Mixes k output frames of one voice, advancing its position. The frames read
// lie before the buffer's end; the frame after the last one is the first frame
// for a looping voice and silence otherwise.
template <uint32_t Bits, uint32_t Channels>
void MixSegment(Voice* v, int32_t* acc, uint64_t k) {
    const Samples& s = *v->samples;
    const uint8_t* d = s.bytes.get();
    const uint32_t n = s.frames;
    const uint32_t align = s.format.nBlockAlign;
    constexpr uint32_t kBytes = Bits / 8;
    const int32_t gl = v->gainLeft;
    const int32_t gr = v->gainRight;
    uint64_t pos = v->pos;
    const uint64_t step = v->step;
    for (uint64_t f = 0; f < k; ++f) {
        const uint32_t i = uint32_t(pos >> 32);
        const int32_t frac = int32_t(uint32_t(pos) >> 17);  // 15 bits
        const uint8_t* p0 = d + size_t(i) * align;
        const uint8_t* p1 = nullptr;
        if (i + 1 < n)
            p1 = p0 + align;
        else if (v->looping)
            p1 = d;
        int32_t l0 = Sample<Bits>(p0);
        int32_t r0 = Channels == 2 ? Sample<Bits>(p0 + kBytes) : l0;
        int32_t l1 = 0, r1 = 0;
        if (p1) {
            l1 = Sample<Bits>(p1);
            r1 = Channels == 2 ? Sample<Bits>(p1 + kBytes) : l1;
        }
        const int32_t l = l0 + (((l1 - l0) * frac) >> 15);
        const int32_t r = r0 + (((r1 - r0) * frac) >> 15);
        acc[2 * f] += (l * gl) >> 16;
        acc[2 * f + 1] += (r * gr) >> 16;
        pos += step;
    }
    v->pos = pos;
}

void Mix(Voice* v, int32_t* acc, uint64_t k) {
    const WAVEFORMATEX& f = v->samples->format;
    if (f.wBitsPerSample == 8) {
        if (f.nChannels == 2)
            MixSegment<8, 2>(v, acc, k);
        else
            MixSegment<8, 1>(v, acc, k);
    } else {
        if (f.nChannels == 2)
            MixSegment<16, 2>(v, acc, k);
        else
            MixSegment<16, 1>(v, acc, k);
    }
}

}  // namespace

void Mixer::MixVoice(Voice* v, int32_t* acc, uint32_t frames, uint64_t start) {
    const uint32_t n = v->samples->frames;
    uint32_t j = 0;
    while (j < frames && v->playing) {
        const uint32_t cur = uint32_t(v->pos >> 32);
        if (cur >= n) {
            if (v->next < n) Fire(v, v->next, n - 1, start + j);
            if (!v->looping) {
                EndVoice(v, start + j);
                return;
            }
            v->pos -= uint64_t(n) << 32;
            v->next = 0;
            continue;
        }
        if (v->next <= cur) {
            Fire(v, v->next, cur, start + j);
            v->next = cur + 1;
        }
        // Mix up to the next frame that holds a notification, or the end.
        uint32_t boundary = n;
        for (const NotifyPoint& p : v->points) {
            if (p.frame >= v->next) {
                boundary = std::min(boundary, p.frame);
                break;
            }
        }
        const uint64_t limit = uint64_t(boundary) << 32;
        uint64_t k = (limit - v->pos + v->step - 1) / v->step;
        k = std::min<uint64_t>(std::max<uint64_t>(k, 1), frames - j);
        Mix(v, acc + size_t(2) * j, k);
        j += uint32_t(k);
        v->next = uint32_t((v->pos - v->step) >> 32) + 1;
    }
}

void Mixer::Render(int16_t* out, uint32_t frames) {
    std::lock_guard<std::mutex> guard(lock);
    uint64_t clock = clock_.load(std::memory_order_relaxed);
    while (frames) {
        const uint32_t n = std::min(frames, kChunk);
        std::memset(acc_, 0, sizeof(int32_t) * kOutputChannels * n);
        for (Voice* v = head_; v;) {
            Voice* following = v->nextActive;  // the voice may leave the list
            MixVoice(v, acc_, n, clock);
            v = following;
        }
        for (uint32_t i = 0; i < n * kOutputChannels; ++i)
            out[i] = int16_t(std::clamp(acc_[i], -32768, 32767));
        out += size_t(n) * kOutputChannels;
        frames -= n;
        clock += n;
    }
    clock_.store(clock, std::memory_order_release);
}

void Mixer::Drain(std::vector<DsoundNotifyRecord>* log) {
    std::lock_guard<std::mutex> guard(drainLock_);
    DsoundNotifyRecord r;
    while (queue_.Pop(&r)) {
        SetEvent(r.event);
        if (log) log->push_back(r);
    }
}

}  // namespace dsound
