#include "compat/dsound/dsound.h"
#include "compat/dsound/dsound_backend.h"
#include "compat/dsound/dsound_capture.h"
#include "compat/dsound/dsound_mixer.h"

#include "compat/win32/win32_sync.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

const GUID IID_IDirectSound = {
    0x279AFA83, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
const GUID IID_IDirectSound8 = {
    0xC50A7E93, 0xF395, 0x4834, {0x9E, 0xF6, 0x7F, 0xA9, 0x9D, 0xE5, 0x09, 0x66}};
const GUID IID_IDirectSoundBuffer = {
    0x279AFA85, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
const GUID IID_IDirectSoundBuffer8 = {
    0x6825A449, 0x7524, 0x4D82, {0x92, 0x0F, 0x50, 0xE3, 0x6A, 0xB3, 0xAB, 0x1E}};
const GUID IID_IDirectSoundNotify = {
    0xB0210783, 0x89CD, 0x11D0, {0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16}};
const GUID IID_IDirectSound3DBuffer = {
    0x279AFA86, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
const GUID DS3DALG_DEFAULT = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const GUID DS3DALG_NO_VIRTUALIZATION = {
    0xC241333F, 0x1C1B, 0x11D2, {0x94, 0xF5, 0x00, 0xC0, 0x4F, 0xC2, 0x8A, 0xCA}};
const GUID DS3DALG_HRTF_FULL = {
    0xC2413340, 0x1C1B, 0x11D2, {0x94, 0xF5, 0x00, 0xC0, 0x4F, 0xC2, 0x8A, 0xCA}};
const GUID DS3DALG_HRTF_LIGHT = {
    0xC2413342, 0x1C1B, 0x11D2, {0x94, 0xF5, 0x00, 0xC0, 0x4F, 0xC2, 0x8A, 0xCA}};

namespace dsound {
namespace {

std::atomic<DsoundBackend> g_backend{DsoundBackend::Sdl};

class CaptureBackend final : public Backend {
public:
    bool Open(Mixer*) override { return true; }
    void Close() override {}
    uint32_t PeriodFrames() const override { return 0; }
    const char* DriverName() const override { return "capture"; }
    bool IsCapture() const override { return true; }
};

// True for a PCM format the mixer plays.
bool ValidFormat(const WAVEFORMATEX& f) {
    if (f.wFormatTag != WAVE_FORMAT_PCM) return false;
    if (f.nChannels != 1 && f.nChannels != 2) return false;
    if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
    if (f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8) return false;
    if (f.nSamplesPerSec < DSBFREQUENCY_MIN || f.nSamplesPerSec > DSBFREQUENCY_MAX) return false;
    return f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

uint64_t StepFor(uint32_t rate) {
    return (uint64_t(rate) << 32) / kOutputRate;
}

class Buffer;

class Device final : public IDirectSound {
public:
    explicit Device(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}

    bool Open() { return backend_->Open(&mixer_); }

    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IDirectSound || riid == IID_IDirectSound8) {
            AddRef();
            *object = static_cast<IDirectSound*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    HRESULT CreateSoundBuffer(LPCDSBUFFERDESC description, LPDIRECTSOUNDBUFFER* buffer,
                              IUnknown* outer) override;
    HRESULT DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER original,
                                 LPDIRECTSOUNDBUFFER* duplicate) override;
    HRESULT SetCooperativeLevel(HWND, DWORD level) override {
        if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
        level_.store(level);
        return DS_OK;
    }

    DWORD Level() const { return level_.load(); }
    Mixer& GetMixer() { return mixer_; }
    Backend& GetBackend() { return *backend_; }
    void ForgetPrimary(Buffer* b) {
        std::lock_guard<std::mutex> g(primaryLock_);
        if (primary_ == b) primary_ = nullptr;
    }

    std::mutex logLock;
    std::vector<DsoundNotifyRecord> log;

private:
    ~Device() override {
        backend_->Close();
        mixer_.Drain(nullptr);
    }

    std::atomic<ULONG> refs_{1};
    std::atomic<DWORD> level_{0};
    Mixer mixer_;
    std::unique_ptr<Backend> backend_;
    std::mutex primaryLock_;
    Buffer* primary_ = nullptr;
};

class Buffer final : public IDirectSoundBuffer,
                     public IDirectSoundNotify,
                     public IDirectSound3DBuffer {
public:
    // The primary buffer.
    explicit Buffer(Device* device)
        : device_(device), primary_(true), flags_(DSBCAPS_PRIMARYBUFFER) {
        device_->AddRef();
        format_ = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, kOutputRate, kOutputRate * 4, 4, 16, 0};
    }

    // A secondary buffer on `samples`.
    Buffer(Device* device, DWORD flags, std::shared_ptr<Samples> samples)
        : device_(device), primary_(false), flags_(flags) {
        device_->AddRef();
        format_ = samples->format;
        voice_.samples = std::move(samples);
        voice_.step = StepFor(format_.nSamplesPerSec);
    }

    // A duplicate of `o`, stopped at 0, without notifications.
    Buffer(Device* device, const Buffer& o) : Buffer(device, o.flags_, o.voice_.samples) {
        volume_ = o.volume_.load();
        pan_ = o.pan_.load();
        frequency_ = o.frequency_.load();
        std::lock_guard<std::mutex> g(Lock());
        voice_.step = o.voice_.step;
        voice_.gainLeft = o.voice_.gainLeft;
        voice_.gainRight = o.voice_.gainRight;
    }

    bool IsPrimary() const { return primary_; }
    DWORD Flags() const { return flags_; }

    // ---- IUnknown ----

    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (riid == IID_IDirectSoundBuffer || (riid == IID_IDirectSoundBuffer8 && !primary_))
            *object = static_cast<IDirectSoundBuffer*>(this);
        else if (riid == IID_IDirectSoundNotify && (flags_ & DSBCAPS_CTRLPOSITIONNOTIFY))
            *object = static_cast<IDirectSoundNotify*>(this);
        else if (riid == IID_IDirectSound3DBuffer && (flags_ & DSBCAPS_CTRL3D))
            *object = static_cast<IDirectSound3DBuffer*>(this);
        if (!*object) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    // ---- IDirectSoundBuffer ----

    HRESULT GetCurrentPosition(LPDWORD playCursor, LPDWORD writeCursor) override {
        if (primary_) {
            if (playCursor) *playCursor = 0;
            if (writeCursor) *writeCursor = 0;
            return DS_OK;
        }
        const uint32_t align = format_.nBlockAlign;
        std::lock_guard<std::mutex> g(Lock());
        const uint32_t frames = voice_.samples->frames;
        const uint32_t play = uint32_t(voice_.pos >> 32) % frames;
        uint32_t write = play;
        if (voice_.playing) {
            const uint64_t lead =
                (uint64_t(device_->GetBackend().PeriodFrames()) * voice_.step) >> 32;
            write = uint32_t((play + lead) % frames);
        }
        if (playCursor) *playCursor = play * align;
        if (writeCursor) *writeCursor = write * align;
        return DS_OK;
    }

    HRESULT GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) override {
        if (!format) {
            if (!written) return DSERR_INVALIDPARAM;
            *written = sizeof(WAVEFORMATEX);
            return DS_OK;
        }
        if (size < sizeof(WAVEFORMATEX)) return DSERR_INVALIDPARAM;
        *format = format_;
        if (written) *written = sizeof(WAVEFORMATEX);
        return DS_OK;
    }

    HRESULT GetVolume(LPLONG volume) override {
        if (!volume) return DSERR_INVALIDPARAM;
        if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
        *volume = volume_;
        return DS_OK;
    }
    HRESULT GetPan(LPLONG pan) override {
        if (!pan) return DSERR_INVALIDPARAM;
        if (!(flags_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
        *pan = pan_;
        return DS_OK;
    }
    HRESULT GetFrequency(LPDWORD frequency) override {
        if (!frequency) return DSERR_INVALIDPARAM;
        if (primary_ || !(flags_ & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
        const DWORD f = frequency_.load();
        *frequency = f ? f : format_.nSamplesPerSec;
        return DS_OK;
    }

    HRESULT GetStatus(LPDWORD status) override {
        if (!status) return DSERR_INVALIDPARAM;
        if (primary_) {
            *status = DSBSTATUS_PLAYING | DSBSTATUS_LOOPING;
            return DS_OK;
        }
        std::lock_guard<std::mutex> g(Lock());
        DWORD s = 0;
        if (voice_.playing) s |= DSBSTATUS_PLAYING;
        if (voice_.playing && voice_.looping) s |= DSBSTATUS_LOOPING;
        *status = s;
        return DS_OK;
    }

    HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* first, LPDWORD firstBytes, LPVOID* second,
                 LPDWORD secondBytes, DWORD flags) override {
        if (primary_) return DSERR_PRIOLEVELNEEDED;
        if (!first || !firstBytes) return DSERR_INVALIDPARAM;
        const uint32_t size = voice_.samples->size;
        if (flags & DSBLOCK_ENTIREBUFFER) {
            offset = 0;
            bytes = size;
        } else if (flags & DSBLOCK_FROMWRITECURSOR) {
            DWORD write = 0;
            GetCurrentPosition(nullptr, &write);
            offset = write;
        }
        if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
        uint8_t* base = voice_.samples->bytes.get();
        const uint32_t one = std::min<uint32_t>(bytes, size - offset);
        *first = base + offset;
        *firstBytes = one;
        if (second) *second = bytes > one ? base : nullptr;
        if (secondBytes) *secondBytes = bytes - one;
        if (bytes > one && (!second || !secondBytes)) return DSERR_INVALIDPARAM;
        return DS_OK;
    }

    HRESULT Unlock(LPVOID first, DWORD firstBytes, LPVOID second, DWORD secondBytes) override {
        if (primary_) return DSERR_INVALIDCALL;
        const uint8_t* base = voice_.samples->bytes.get();
        const uint32_t size = voice_.samples->size;
        auto inside = [&](LPVOID p, DWORD n) {
            if (!p) return n == 0;
            const uint8_t* q = static_cast<const uint8_t*>(p);
            return q >= base && size_t(q - base) + n <= size;
        };
        if (!inside(first, firstBytes) || !inside(second, secondBytes)) return DSERR_INVALIDPARAM;
        return DS_OK;
    }

    HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override {
        if (reserved != 0) return DSERR_INVALIDPARAM;
        if (primary_) return (flags & DSBPLAY_LOOPING) ? DS_OK : DSERR_INVALIDPARAM;
        const DWORD deferOnly = DSBPLAY_LOCHARDWARE | DSBPLAY_LOCSOFTWARE |
                                DSBPLAY_TERMINATEBY_TIME | DSBPLAY_TERMINATEBY_DISTANCE |
                                DSBPLAY_TERMINATEBY_PRIORITY;
        if ((flags & deferOnly) || priority != 0) return DSERR_INVALIDPARAM;
        Mixer& m = device_->GetMixer();
        std::lock_guard<std::mutex> g(m.lock);
        voice_.looping = (flags & DSBPLAY_LOOPING) != 0;
        if (!voice_.playing) {
            voice_.playing = true;
            voice_.next = uint32_t(voice_.pos >> 32);
            m.Activate(&voice_);
        }
        return DS_OK;
    }

    HRESULT SetCurrentPosition(DWORD position) override {
        if (primary_) return DSERR_INVALIDCALL;
        if (position >= voice_.samples->size) return DSERR_INVALIDPARAM;
        const uint32_t frame = std::min(position / format_.nBlockAlign, voice_.samples->frames - 1);
        std::lock_guard<std::mutex> g(Lock());
        voice_.pos = uint64_t(frame) << 32;
        voice_.next = frame;
        return DS_OK;
    }

    HRESULT SetFormat(LPCWAVEFORMATEX format) override {
        if (!primary_) return DSERR_INVALIDCALL;
        if (device_->Level() < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
        if (!format) return DSERR_INVALIDPARAM;
        if (!ValidFormat(*format)) return DSERR_BADFORMAT;
        // The mix stays at 22050 Hz, 16-bit stereo; the primary keeps what it was told.
        format_ = *format;
        format_.cbSize = 0;
        return DS_OK;
    }

    HRESULT SetVolume(LONG volume) override {
        if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
        volume_ = volume;
        UpdateGains();
        return DS_OK;
    }

    HRESULT SetPan(LONG pan) override {
        if (!(flags_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
        if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
        pan_ = pan;
        UpdateGains();
        return DS_OK;
    }

    HRESULT SetFrequency(DWORD frequency) override {
        if (primary_ || !(flags_ & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
        if (frequency != DSBFREQUENCY_ORIGINAL &&
            (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX))
            return DSERR_INVALIDPARAM;
        frequency_ = frequency;
        const uint64_t step = StepFor(frequency ? frequency : format_.nSamplesPerSec);
        std::lock_guard<std::mutex> g(Lock());
        voice_.step = step;
        return DS_OK;
    }

    HRESULT Stop() override {
        if (primary_) return DS_OK;
        std::vector<HANDLE> stops;
        {
            Mixer& m = device_->GetMixer();
            std::lock_guard<std::mutex> g(m.lock);
            if (!voice_.playing) return DS_OK;
            voice_.playing = false;
            voice_.looping = false;
            m.Deactivate(&voice_);
            stops = voice_.stopEvents;
        }
        for (HANDLE e : stops) SetEvent(e);
        return DS_OK;
    }

    HRESULT Restore() override { return DS_OK; }

    // ---- IDirectSoundNotify ----

    HRESULT SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) override {
        if (count && !positions) return DSERR_INVALIDPARAM;
        std::vector<NotifyPoint> points;
        std::vector<HANDLE> stops;
        const uint32_t size = voice_.samples->size;
        const uint32_t last = voice_.samples->frames - 1;
        try {
            for (DWORD i = 0; i < count; ++i) {
                const DSBPOSITIONNOTIFY& p = positions[i];
                if (p.dwOffset == DSBPN_OFFSETSTOP) {
                    stops.push_back(p.hEventNotify);
                } else {
                    if (p.dwOffset >= size) return DSERR_INVALIDPARAM;
                    points.push_back(
                        {std::min(p.dwOffset / format_.nBlockAlign, last), p.hEventNotify});
                }
            }
        } catch (const std::bad_alloc&) {
            return DSERR_OUTOFMEMORY;
        }
        std::stable_sort(
            points.begin(), points.end(),
            [](const NotifyPoint& a, const NotifyPoint& b) { return a.frame < b.frame; });
        std::lock_guard<std::mutex> g(Lock());
        if (voice_.playing) return DSERR_INVALIDCALL;
        voice_.points.swap(points);
        voice_.stopEvents.swap(stops);
        return DS_OK;  // the old lists are freed outside the lock
    }

    // ---- IDirectSound3DBuffer ----

    HRESULT GetPosition(DS3DVECTOR* position) override {
        if (!position) return DSERR_INVALIDPARAM;
        *position = position_;
        return DS_OK;
    }
    HRESULT GetVelocity(DS3DVECTOR* velocity) override {
        if (!velocity) return DSERR_INVALIDPARAM;
        *velocity = velocity_;
        return DS_OK;
    }
    HRESULT GetMode(LPDWORD mode) override {
        if (!mode) return DSERR_INVALIDPARAM;
        *mode = mode_;
        return DS_OK;
    }
    HRESULT SetPosition(float x, float y, float z, DWORD) override {
        position_ = {x, y, z};
        return DS_OK;
    }
    HRESULT SetVelocity(float x, float y, float z, DWORD) override {
        velocity_ = {x, y, z};
        return DS_OK;
    }
    HRESULT SetConeAngles(DWORD, DWORD, DWORD) override { return DS_OK; }
    HRESULT SetConeOrientation(float, float, float, DWORD) override { return DS_OK; }
    HRESULT SetConeOutsideVolume(LONG volume, DWORD) override {
        return volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX ? DSERR_INVALIDPARAM : DS_OK;
    }
    HRESULT SetMinDistance(float, DWORD) override { return DS_OK; }
    HRESULT SetMaxDistance(float, DWORD) override { return DS_OK; }
    HRESULT SetMode(DWORD mode, DWORD) override {
        if (mode > DS3DMODE_DISABLE) return DSERR_INVALIDPARAM;
        mode_ = mode;
        return DS_OK;
    }

private:
    ~Buffer() override {
        if (primary_) {
            device_->ForgetPrimary(this);
        } else {
            Mixer& m = device_->GetMixer();
            std::lock_guard<std::mutex> g(m.lock);
            m.Deactivate(&voice_);
        }
        device_->Release();
    }

    std::mutex& Lock() { return device_->GetMixer().lock; }

    void UpdateGains() {
        if (primary_) return;
        const int32_t left = GainFromMillibels(volume_ - std::max<LONG>(pan_, 0));
        const int32_t right = GainFromMillibels(volume_ - std::max<LONG>(-pan_, 0));
        std::lock_guard<std::mutex> g(Lock());
        voice_.gainLeft = left;
        voice_.gainRight = right;
    }

    std::atomic<ULONG> refs_{1};
    Device* device_;
    const bool primary_;
    const DWORD flags_;
    WAVEFORMATEX format_{};
    Voice voice_;
    // Set by the owner's thread; the mixer reads only the voice.
    std::atomic<LONG> volume_{0};
    std::atomic<LONG> pan_{0};
    std::atomic<DWORD> frequency_{0};
    DS3DVECTOR position_{0, 0, 0};
    DS3DVECTOR velocity_{0, 0, 0};
    DWORD mode_ = DS3DMODE_NORMAL;

    friend class Device;
};

HRESULT Device::CreateSoundBuffer(LPCDSBUFFERDESC d, LPDIRECTSOUNDBUFFER* out, IUnknown* outer) {
    if (!out) return DSERR_INVALIDPARAM;
    *out = nullptr;
    if (outer) return DSERR_NOAGGREGATION;
    if (!d || d->dwSize < offsetof(DSBUFFERDESC, guid3DAlgorithm)) return DSERR_INVALIDPARAM;
    if (Level() == 0) return DSERR_PRIOLEVELNEEDED;
    const DWORD flags = d->dwFlags;
    if (flags & DSBCAPS_PRIMARYBUFFER) {
        if (d->dwBufferBytes != 0 || d->lpwfxFormat) return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> g(primaryLock_);
        if (primary_) {
            primary_->AddRef();
        } else {
            primary_ = new (std::nothrow) Buffer(this);
            if (!primary_) return DSERR_OUTOFMEMORY;
        }
        *out = primary_;
        return DS_OK;
    }
    if ((flags & DSBCAPS_LOCHARDWARE) && (flags & DSBCAPS_LOCSOFTWARE)) return DSERR_INVALIDPARAM;
    if (flags & (DSBCAPS_LOCHARDWARE | DSBCAPS_LOCDEFER | DSBCAPS_CTRLFX))
        return DSERR_CONTROLUNAVAIL;
    if (!d->lpwfxFormat) return DSERR_INVALIDPARAM;
    WAVEFORMATEX format = *d->lpwfxFormat;
    format.cbSize = 0;
    if (!ValidFormat(format)) return DSERR_BADFORMAT;
    if (d->dwBufferBytes < DSBSIZE_MIN || d->dwBufferBytes > DSBSIZE_MAX) return DSERR_INVALIDPARAM;
    try {
        auto samples = std::make_shared<Samples>();
        samples->size = d->dwBufferBytes;
        samples->format = format;
        samples->frames = std::max<uint32_t>(1, d->dwBufferBytes / format.nBlockAlign);
        samples->bytes.reset(new uint8_t[d->dwBufferBytes]);
        std::memset(samples->bytes.get(), format.wBitsPerSample == 8 ? 0x80 : 0, d->dwBufferBytes);
        *out = new Buffer(this, flags, std::move(samples));
    } catch (const std::bad_alloc&) {
        return DSERR_OUTOFMEMORY;
    }
    return DS_OK;
}

HRESULT Device::DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER original, LPDIRECTSOUNDBUFFER* duplicate) {
    if (!original || !duplicate) return DSERR_INVALIDPARAM;
    *duplicate = nullptr;
    const Buffer* o = static_cast<const Buffer*>(original);
    if (o->IsPrimary() || (o->Flags() & DSBCAPS_CTRLFX)) return DSERR_INVALIDCALL;
    Buffer* b = new (std::nothrow) Buffer(this, *o);
    if (!b) return DSERR_OUTOFMEMORY;
    *duplicate = b;
    return DS_OK;
}

Device* AsDevice(IDirectSound* d) {
    return static_cast<Device*>(d);
}

}  // namespace
}  // namespace dsound

using dsound::Device;

void dsoundSelectBackend(DsoundBackend backend) {
    dsound::g_backend.store(backend);
}

DsoundBackend dsoundSelectedBackend() {
    return dsound::g_backend.load();
}

HRESULT DirectSoundCreate(const GUID* device, LPDIRECTSOUND* out, IUnknown* outer) {
    if (!out) return DSERR_INVALIDPARAM;
    *out = nullptr;
    if (outer) return DSERR_NOAGGREGATION;
    if (device && *device != DS3DALG_DEFAULT) return DSERR_NODRIVER;
    std::unique_ptr<dsound::Backend> backend;
    if (dsound::g_backend.load() == DsoundBackend::Capture)
        backend = std::make_unique<dsound::CaptureBackend>();
    else
        backend = dsound::MakeSdlBackend();
    Device* d = new (std::nothrow) Device(std::move(backend));
    if (!d) return DSERR_OUTOFMEMORY;
    if (!d->Open()) {
        d->Release();
        return DSERR_NODRIVER;
    }
    *out = d;
    return DS_OK;
}

HRESULT DirectSoundCreate8(const GUID* device, LPDIRECTSOUND8* out, IUnknown* outer) {
    return DirectSoundCreate(device, out, outer);
}

HRESULT DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context) {
    if (!callback) return DSERR_INVALIDPARAM;
    const char* module = dsound::g_backend.load() == DsoundBackend::Capture ? "capture" : "sdl2";
    callback(nullptr, "Primary Sound Driver", module, context);
    return DS_OK;
}

HRESULT dsoundCaptureRender(IDirectSound* device, int16_t* out, uint32_t frames) {
    if (!device || (!out && frames)) return DSERR_INVALIDPARAM;
    Device* d = dsound::AsDevice(device);
    if (!d->GetBackend().IsCapture()) return DSERR_INVALIDCALL;
    d->GetMixer().Render(out, frames);
    std::lock_guard<std::mutex> g(d->logLock);
    d->GetMixer().Drain(&d->log);
    return DS_OK;
}

uint64_t dsoundCaptureClock(IDirectSound* device) {
    if (!device) return 0;
    Device* d = dsound::AsDevice(device);
    return d->GetBackend().IsCapture() ? d->GetMixer().Clock() : 0;
}

std::vector<DsoundNotifyRecord> dsoundCaptureTakeNotifications(IDirectSound* device) {
    std::vector<DsoundNotifyRecord> r;
    if (!device) return r;
    Device* d = dsound::AsDevice(device);
    std::lock_guard<std::mutex> g(d->logLock);
    r.swap(d->log);
    return r;
}

uint32_t dsoundActiveBufferCount(IDirectSound* device) {
    if (!device) return 0;
    Device* d = dsound::AsDevice(device);
    std::lock_guard<std::mutex> g(d->GetMixer().lock);
    return d->GetMixer().ActiveCount();
}

uint64_t dsoundDroppedNotifications(IDirectSound* device) {
    return device ? dsound::AsDevice(device)->GetMixer().Dropped() : 0;
}
