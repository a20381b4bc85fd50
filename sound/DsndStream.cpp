#include "sound/DsndStream.h"

#include "base/DDebug.h"
#include "base/DEvent.h"
#include "compat/win32/win32_sync.h"
#include "sound/DsndManager.h"

#include <sched.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace vosk {

// ---- attenuation ----

int32_t DsndLinearToAttenuation(float x) {
    if (std::isnan(x)) return DSBVOLUME_MIN;
    float factor = 1.0f;
    if (!(x < 0.000001f)) {
        const long double ratio = 1.0L / static_cast<long double>(x);
        factor = static_cast<float>(std::log(ratio) / std::log(2.0L) * 0.055f);
    }
    const float value = std::nearbyint(factor * -10000.0f);
    if (!(value < 0.0f)) return 0;
    if (value < float(DSBVOLUME_MIN)) return DSBVOLUME_MIN;
    return int32_t(value);
}

// ---- source lists ----

bool DsndList::Add(const DFile& file, int32_t repeat, float loopStart, uint32_t flags) {
    auto part = rcptr<_DATA>::Make();
    if (!part->wave.Open(file)) return false;
    part->repeat = repeat;
    part->flags = flags;
    part->loopStart = std::isfinite(loopStart) && loopStart > 0 ? loopStart : 0.0f;
    if (_parts.GetCount() != 0) {
        const WAVEFORMATEX& a = _parts.GetHead()->wave.outputFormat;
        const WAVEFORMATEX& b = part->wave.outputFormat;
        if (a.wFormatTag != b.wFormatTag || a.nChannels != b.nChannels ||
            a.nSamplesPerSec != b.nSamplesPerSec || a.nAvgBytesPerSec != b.nAvgBytesPerSec ||
            a.nBlockAlign != b.nBlockAlign || a.wBitsPerSample != b.wBitsPerSample)
            return false;
    }
    _parts.Add(part);
    return true;
}

void DsndList::Rewind() {
    for (auto it = _parts.Begin(); it != _parts.End(); ++it) it->wave.Rewind();
    _iterator = _parts.Begin();
    _current = *_iterator;
}

bool DsndList::Next() {
    if (!_current) return false;
    if (_current->repeat == 0) {
        ++_iterator;
        _current = *_iterator;
        return bool(_current);
    }
    if (_current->repeat > 0) --_current->repeat;
    return true;
}

// ---- the stream voice: everything the thread touches ----

// Shared by the stream and its thread, so that a thread that outlives a Stop
// whose wait ran out still finds its buffer, events and list alive.
struct DsndStream::_Voice {
    ~_Voice() {
        if (clock && fadeTimer) clock->CloseTimer(fadeTimer);
        if (notify) notify->Release();
        if (buffer) buffer->Release();
    }

    // Set up by Open, then read-only.
    rcptr<DsndList> source;
    rcptr<DsndClock> clock;
    IDirectSoundBuffer* buffer = nullptr;
    IDirectSoundNotify* notify = nullptr;
    DEvent notifyEvent;
    DEvent commandEvent;
    HANDLE fadeTimer = nullptr;
    rcptr<char[]> scratch;
    uint32_t half = 0;
    uint8_t silence = 0;

    // Guarded by `lock`: the state bits, the request data and the replies.
    mutable std::mutex lock;
    std::condition_variable replied;
    uint32_t state = 0;
    float volume = 1.0f;
    uint32_t fadeDuration = 0;
    bool fadeIn = false;
    uint32_t fadeStart = 0;
    uint32_t pausedAt = 0;
    uint32_t managerFlags = 0;
    uint64_t posted = 0;   // sequence number of the last request
    uint64_t handled = 0;  // every request up to this one has been handled
    uint64_t startSequence = 0;

    // The thread's own.
    uint32_t endCount = 0;
    uint32_t nextWrite = 0;
    uint32_t passBytes = 0;  // bytes of the current pass of the current part
    bool exhausted = false;  // nothing more will be read
};

namespace {

constexpr uint32_t kRequests = DsndStream::kQuitRequest | DsndStream::kResumeRequest |
                               DsndStream::kPauseRequest | DsndStream::kFadeRequest |
                               DsndStream::kVolumeRequest;

// Locks `bytes` at `offset` (the whole buffer for `entire`), restoring the
// buffer and trying once more on failure.
bool LockBuffer(IDirectSoundBuffer* b, uint32_t offset, uint32_t bytes, bool entire, void** p,
                DWORD* n) {
    const DWORD flags = entire ? DSBLOCK_ENTIREBUFFER : 0;
    void* p2 = nullptr;
    DWORD n2 = 0;
    if (b->Lock(offset, bytes, p, n, &p2, &n2, flags) == DS_OK) return true;
    b->Restore();
    return b->Lock(offset, bytes, p, n, &p2, &n2, flags) == DS_OK;
}

}  // namespace

// ---- the game thread's side ----

DsndStream::~DsndStream() {
    Close();
}

bool DsndStream::Open(DsndManager* manager, const rcptr<DsndList>& list) {
    if (_manager || !manager || !manager->GetDevice() || !list || list->GetCount() == 0)
        return false;
    _manager = manager;
    _source = list;
    auto v = rcptr<_Voice>::Make();
    v->source = list;
    v->clock = manager->GetStreamClock();
    if (!v->clock) v->clock = rcptr<DsndSystemClock>::Make();
    WAVEFORMATEX format = list->GetFirst()->wave.outputFormat;
    format.cbSize = 0;
    const uint32_t a = format.nAvgBytesPerSec;
    v->silence = format.wBitsPerSample == 8 ? 0x80 : 0;
    bool ok =
        a > 0 && a <= DSBSIZE_MAX / 2 && format.nBlockAlign > 0 && a % format.nBlockAlign == 0;
    if (ok) {
        DSBUFFERDESC d{};
        d.dwSize = sizeof d;
        d.dwFlags = DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLVOLUME |
                    DSBCAPS_CTRLFREQUENCY | DSBCAPS_LOCSOFTWARE;
        d.dwBufferBytes = 2 * a;
        d.lpwfxFormat = &format;
        ok = manager->GetDevice()->CreateSoundBuffer(&d, &v->buffer, nullptr) == DS_OK;
        if (!ok) v->buffer = nullptr;
    }
    if (ok) {
        v->half = a;
        v->scratch.Alloc(a);
        ok = v->notifyEvent.Create(false, false);
    }
    if (ok) {
        void* p = nullptr;
        ok = v->buffer->QueryInterface(IID_IDirectSoundNotify, &p) == S_OK;
        v->notify = static_cast<IDirectSoundNotify*>(p);
    }
    if (ok) {
        const DSBPOSITIONNOTIFY points[2] = {{0, v->notifyEvent.GetHandle()},
                                             {a, v->notifyEvent.GetHandle()}};
        ok = v->notify->SetNotificationPositions(2, points) == DS_OK;
    }
    if (ok) {
        v->fadeTimer = v->clock->CreateTimer();
        ok = v->fadeTimer != nullptr && v->commandEvent.Create(false, false);
    }
    if (!ok) {
        _voice = v;
        Close();
        return false;
    }
    _voice = v;
    return true;
}

bool DsndStream::Close() {
    if (!_manager) return false;
    Stop();
    DsndManager* manager = _manager;
    DList<DsndStream>::Iterator node = std::move(_node);
    _node = DList<DsndStream>::Iterator();
    _voice.Reset();
    _thread.Close();
    _manager = nullptr;
    _source.Reset();
    // The list may hold the last reference to this stream: nothing of it is
    // touched after this.
    manager->_RemoveStream(node);
    return true;
}

uint32_t DsndStream::GetState() const {
    if (!_voice) return 0;
    std::lock_guard<std::mutex> g(_voice->lock);
    return _voice->state;
}

float DsndStream::GetVolume() const {
    if (!_voice) return 0;
    std::lock_guard<std::mutex> g(_voice->lock);
    return _voice->volume;
}

IDirectSoundBuffer* DsndStream::GetBuffer() const {
    return _voice ? _voice->buffer : nullptr;
}

void DsndStream::_WaitReply(uint64_t sequence, const char* what) {
    _Voice& v = *_voice;
    std::unique_lock<std::mutex> g(v.lock);
    const bool answered = v.replied.wait_for(g, std::chrono::milliseconds(_waitLimit), [&] {
        return v.handled >= sequence || !(v.state & kRunning);
    });
    if (!answered) {
        g.unlock();
        DDebug::Write("[DsndStream] the stream thread did not answer ");
        DDebug::Write(what);
        DDebug::Write("\n");
    }
}

void DsndStream::Play() {
    if (!_voice) return;
    _Voice& v = *_voice;
    uint64_t sequence;
    {
        std::lock_guard<std::mutex> g(v.lock);
        if (v.state != 0) return;
        // No thread runs: the list is the game thread's until the start.
        _source->Rewind();
        v.state = kRunning;
        v.volume = 1.0f;
        v.managerFlags = _manager->GetFlags();
        sequence = v.startSequence = ++v.posted;
    }
    _thread.Close();
    auto* handover = new rcptr<_Voice>(_voice);
    if (!_thread.Start(&DsndStream::_ThreadEntry, handover)) {
        delete handover;
        std::lock_guard<std::mutex> g(v.lock);
        v.state = 0;
        v.handled = v.posted;
        DDebug::Write("[DsndStream] the stream thread cannot start\n");
        return;
    }
    _WaitReply(sequence, "Play");
}

uint64_t DsndStream::_Post(uint32_t request) {
    _Voice& v = *_voice;
    v.state |= request;
    return ++v.posted;
}

void DsndStream::Stop() {
    if (!_voice) return;
    _Voice& v = *_voice;
    {
        std::lock_guard<std::mutex> g(v.lock);
        if (!(v.state & kRunning)) return;
        _Post(kQuitRequest);
    }
    v.commandEvent.Set();
    const HANDLE thread = _thread.GetHandle();
    if (thread && WaitForSingleObject(thread, _waitLimit) == WAIT_OBJECT_0) return;
    // The thread keeps its own reference to the voice and ends by itself once
    // it gets to the request.
    DDebug::Write("[DsndStream] the stream thread did not stop in time\n");
}

void DsndStream::Pause() {
    if (!_voice) return;
    uint64_t sequence;
    {
        std::lock_guard<std::mutex> g(_voice->lock);
        if (!(_voice->state & kRunning)) return;
        sequence = _Post(kPauseRequest);
    }
    _voice->commandEvent.Set();
    _WaitReply(sequence, "Pause");
}

void DsndStream::Resume() {
    if (!_voice) return;
    uint64_t sequence;
    {
        std::lock_guard<std::mutex> g(_voice->lock);
        if (!(_voice->state & kRunning)) return;
        sequence = _Post(kResumeRequest);
    }
    _voice->commandEvent.Set();
    _WaitReply(sequence, "Resume");
}

void DsndStream::SetVolume(float volume) {
    if (!_voice) return;
    uint64_t sequence;
    {
        std::lock_guard<std::mutex> g(_voice->lock);
        if (!(_voice->state & kRunning) || (_voice->state & kVolumeRequest)) return;
        _voice->volume = volume;
        sequence = _Post(kVolumeRequest);
    }
    _voice->commandEvent.Set();
    _WaitReply(sequence, "SetVolume");
}

void DsndStream::FadeOut(uint32_t milliseconds) {
    if (!_voice) return;
    uint64_t sequence;
    {
        std::lock_guard<std::mutex> g(_voice->lock);
        if (!(_voice->state & kRunning) || (_voice->state & (kFadeRequest | kFading))) return;
        _voice->fadeDuration = milliseconds;
        _voice->fadeIn = false;
        sequence = _Post(kFadeRequest);
    }
    _voice->commandEvent.Set();
    _WaitReply(sequence, "FadeOut");
}

void DsndStream::FadeIn(uint32_t milliseconds) {
    if (!_voice) return;
    uint64_t sequence;
    {
        std::lock_guard<std::mutex> g(_voice->lock);
        if (!(_voice->state & kRunning) || (_voice->state & (kFadeRequest | kFading))) return;
        _voice->fadeDuration = milliseconds;
        _voice->fadeIn = true;
        sequence = _Post(kFadeRequest);
    }
    _voice->commandEvent.Set();
    _WaitReply(sequence, "FadeIn");
}

bool DsndStream::_WaitIdle() const {
    if (!_voice) return true;
    const _Voice& v = *_voice;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(_waitLimit);
    uint32_t rounds = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> g(v.lock);
            if (!(v.state & kRunning)) return true;
            if (!(v.state & kRequests) && win32WaiterCount(v.commandEvent.GetHandle()) != 0)
                return true;
        }
        // Yield at first, then sleep briefly so as not to take the processor
        // from the thread being waited for.
        if (++rounds < 64) {
            sched_yield();
        } else {
            const timespec pause{0, 50000};
            nanosleep(&pause, nullptr);
        }
    }
    return false;
}

// ---- the stream thread ----

uint32_t DsndStream::_ThreadEntry(void* voice) {
    auto* handover = static_cast<rcptr<_Voice>*>(voice);
    rcptr<_Voice> v = std::move(*handover);
    delete handover;
    _ThreadMain(*v);
    return 1;
}

namespace {

// The level of a fade `elapsed` milliseconds in.
float FadeLevel(float volume, bool in, uint32_t elapsed, uint32_t duration) {
    const float t = float(elapsed) / float(duration);
    return in ? volume * t : volume * (1.0f - t);
}

}  // namespace

void DsndStream::_ThreadMain(_Voice& v) {
    DsndList& list = *v.source;
    IDirectSoundBuffer* b = v.buffer;
    v.notifyEvent.Reset();
    v.clock->CancelTimer(v.fadeTimer);
    v.exhausted = false;
    v.passBytes = 0;
    v.endCount = 0;

    auto decodeCurrent = [&](bool on) {
        const rcptr<DsndList::_DATA>& part = list.GetCurrent();
        if (!part) return;
        if (on && !v.exhausted && !part->wave.decoding) part->wave.BeginDecode();
        if (!on && part->wave.decoding) part->wave.EndDecode();
    };
    auto muted = [&] {
        const uint32_t both = DsndManager::kFlagCreated | DsndManager::kFlagStreamMute;
        return (v.managerFlags & both) == both;
    };

    bool started = false;
    {
        const rcptr<DsndList::_DATA>& part = list.GetCurrent();
        if (part) part->wave.BeginDecode();
        b->SetVolume(0);
        b->SetFrequency(DSBFREQUENCY_ORIGINAL);
        b->SetCurrentPosition(0);
        void* p = nullptr;
        DWORD n = 0;
        if (LockBuffer(b, 0, 0, true, &p, &n) && n >= 2 * v.half) {
            if (part && (part->flags & DsndList::kEnterAtLoopStart) && part->loopStart > 0)
                part->wave.Seek(part->loopStart);
            if (_Fill(v)) ++v.endCount;
            std::memcpy(p, v.scratch.get(), v.half);
            if (_Fill(v)) ++v.endCount;  // the next half, decoded ahead
            b->Unlock(p, n, nullptr, 0);
            started = muted() || b->Play(0, 0, DSBPLAY_LOOPING) == DS_OK;
        }
        if (!started) DDebug::Write("[DsndStream] the stream buffer cannot be played\n");
    }
    v.nextWrite = v.half;
    // The device signals the position at offset 0 as the mixer reads the first
    // frame after Play, so the first notification arrives at once and writes
    // the second half: a whole second ahead of the cursor. The thread relies
    // only on the two notifications alternating from there.

    std::unique_lock<std::mutex> g(v.lock);
    if (started) {
        v.handled = std::max(v.handled, v.startSequence);
        v.replied.notify_all();
    }
    const HANDLE waits[3] = {v.notifyEvent.GetHandle(), v.commandEvent.GetHandle(), v.fadeTimer};
    bool quit = !started;

    // Handles every request bit that is set; true on quit.
    auto handleRequests = [&]() -> bool {
        const uint64_t taken = v.posted;
        uint32_t& s = v.state;
        if (s & kPauseRequest) {
            s &= ~kPauseRequest;
            if (!(s & kPaused)) {
                b->Stop();
                decodeCurrent(false);
                s |= kPaused;
                v.pausedAt = v.clock->Now();
            }
        }
        if (s & kResumeRequest) {
            s &= ~kResumeRequest;
            if (s & kPaused) {
                decodeCurrent(true);
                if (!muted()) b->Play(0, 0, DSBPLAY_LOOPING);
                s &= ~kPaused;
                if (s & kFading) v.fadeStart += v.clock->Now() - v.pausedAt;
            }
        }
        if (s & kQuitRequest) {
            s &= ~kQuitRequest;
            return true;
        }
        if (s & kFadeRequest) {
            s &= ~kFadeRequest;
            // While paused the fade starts when playing resumes.
            v.fadeStart = (s & kPaused) ? v.pausedAt : v.clock->Now();
            s |= kFading;
            b->SetVolume(v.fadeIn ? DSBVOLUME_MIN : DsndLinearToAttenuation(v.volume));
            v.clock->StartTimer(v.fadeTimer, kFadeStep);
        }
        if (s & kVolumeRequest) {
            s &= ~kVolumeRequest;
            if (s & kFading) {
                v.clock->CancelTimer(v.fadeTimer);
                s &= ~kFading;
            }
            b->SetVolume(DsndLinearToAttenuation(v.volume));
        }
        v.handled = std::max(v.handled, taken);
        v.replied.notify_all();
        return false;
    };

    while (!quit) {
        if (v.state & kRequests) {
            quit = handleRequests();
            continue;
        }
        g.unlock();
        const DWORD r = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
        if (r == WAIT_OBJECT_0) {
            if (v.endCount >= 3) {
                g.lock();
                break;
            }
            void* p = nullptr;
            DWORD n = 0;
            if (!LockBuffer(b, v.nextWrite, v.half, false, &p, &n)) {
                DDebug::Write("[DsndStream] the stream buffer cannot be locked\n");
                g.lock();
                break;
            }
            std::memcpy(p, v.scratch.get(), v.half);
            b->Unlock(p, n, nullptr, 0);
            v.nextWrite = v.nextWrite != 0 ? 0 : v.half;
            if (_Fill(v)) ++v.endCount;
            g.lock();
        } else if (r == WAIT_OBJECT_0 + 2) {
            g.lock();
            if (!(v.state & kFading)) {
                v.clock->CancelTimer(v.fadeTimer);
            } else if (!(v.state & kPaused)) {
                const uint32_t elapsed = v.clock->Now() - v.fadeStart;
                if (elapsed >= v.fadeDuration) {
                    v.clock->CancelTimer(v.fadeTimer);
                    v.state &= ~kFading;
                    b->SetVolume(v.fadeIn ? DsndLinearToAttenuation(v.volume) : DSBVOLUME_MIN);
                } else {
                    b->SetVolume(DsndLinearToAttenuation(
                        FadeLevel(v.volume, v.fadeIn, elapsed, v.fadeDuration)));
                }
            }
        } else if (r == WAIT_OBJECT_0 + 1) {
            g.lock();
        } else {
            DDebug::Write("[DsndStream] the stream thread cannot wait\n");
            g.lock();
            break;
        }
    }

    // The end, with the lock held: after the state is 0 the stream may be
    // played again, so nothing of the voice is touched afterwards.
    v.clock->CancelTimer(v.fadeTimer);
    decodeCurrent(false);
    b->Stop();
    v.state = 0;
    v.handled = v.posted;
    v.replied.notify_all();
}

bool DsndStream::_Fill(_Voice& v) {
    char* out = v.scratch.get();
    const uint32_t half = v.half;
    DsndList& list = *v.source;
    rcptr<DsndList::_DATA> part = list.GetCurrent();
    if (v.exhausted || !part) {
        std::memset(out, v.silence, half);
        return true;
    }
    uint32_t filled = 0;
    for (;;) {
        int32_t r = part->wave.Read(out + filled, int32_t(half - filled));
        if (r <= 0) r = part->wave.Read(out + filled, int32_t(half - filled));  // once more at once
        if (r > 0) {
            filled += uint32_t(r);
            v.passBytes += uint32_t(r);
            if (filled == half) return false;
            continue;
        }
        // The part has ended, or its source failed.
        part->wave.EndDecode();
        const bool failed = r < 0;
        bool more = false;
        if (failed) {
            DDebug::Write("[DsndStream] the stream source cannot be read; the stream stops\n");
        } else {
            more = list.Next();
            // A part that gave nothing would repeat for ever without a sound.
            if (more && list.GetCurrent() == part && v.passBytes == 0) more = false;
        }
        if (!more) {
            v.exhausted = true;
            std::memset(out + filled, v.silence, half - filled);
            return true;
        }
        rcptr<DsndList::_DATA> next = list.GetCurrent();
        next->wave.Rewind();
        next->wave.BeginDecode();
        if (next->loopStart > 0 && (next == part || (next->flags & DsndList::kEnterAtLoopStart)))
            next->wave.Seek(next->loopStart);
        part = next;
        v.passBytes = 0;
    }
}

}  // namespace vosk
