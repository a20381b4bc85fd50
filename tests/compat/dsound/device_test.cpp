// Device and buffer creation: what is accepted, what is refused and with which code.
#include "tests/compat/dsound/dsound_fixture.h"

using namespace dstest;

namespace {

class Device : public CaptureDevice {};

struct CreateCase {
    const char* what;
    DWORD flags;
    DWORD bytes;
    WAVEFORMATEX format;
    HRESULT result;
};

WAVEFORMATEX With(WAVEFORMATEX f, void (*change)(WAVEFORMATEX&)) {
    change(f);
    return f;
}

TEST_F(Device, SecondaryBufferChecks) {
    const WAVEFORMATEX ok = Format(22050, 2, 16);
    const CreateCase cases[] = {
        {"plain", DSBCAPS_LOCSOFTWARE, 4000, ok, DS_OK},
        {"effect flags", 0x18008, 4000, ok, DS_OK},
        {"stream flags", 0x81A8, 88200, ok, DS_OK},
        {"3-D", 0x18010, 4000, Format(44100, 1, 16), DS_OK},
        {"smallest", 0, DSBSIZE_MIN, ok, DS_OK},
        {"odd size", 0, 4001, ok, DS_OK},
        {"too small", 0, DSBSIZE_MIN - 1, ok, DSERR_INVALIDPARAM},
        {"too large", 0, DSBSIZE_MAX + 1, ok, DSERR_INVALIDPARAM},
        {"hardware", DSBCAPS_LOCHARDWARE, 4000, ok, DSERR_CONTROLUNAVAIL},
        {"deferred", DSBCAPS_LOCDEFER | DSBCAPS_CTRL3D, 4000, Format(22050, 1, 16),
         DSERR_CONTROLUNAVAIL},
        {"both locations", DSBCAPS_LOCHARDWARE | DSBCAPS_LOCSOFTWARE, 4000, ok, DSERR_INVALIDPARAM},
        {"3 channels", 0, 4000, With(ok, [](WAVEFORMATEX& f) { f.nChannels = 3; }),
         DSERR_BADFORMAT},
        {"24 bits", 0, 4000, With(ok, [](WAVEFORMATEX& f) { f.wBitsPerSample = 24; }),
         DSERR_BADFORMAT},
        {"block align 0", 0, 4000, With(ok, [](WAVEFORMATEX& f) { f.nBlockAlign = 0; }),
         DSERR_BADFORMAT},
        {"bytes per second", 0, 4000, With(ok, [](WAVEFORMATEX& f) { f.nAvgBytesPerSec++; }),
         DSERR_BADFORMAT},
        {"rate 0", 0, 4000, Format(0, 2, 16), DSERR_BADFORMAT},
        {"rate too high", 0, 4000, Format(DSBFREQUENCY_MAX + 1, 1, 8), DSERR_BADFORMAT},
        {"not PCM", 0, 4000, With(ok, [](WAVEFORMATEX& f) { f.wFormatTag = 2; }), DSERR_BADFORMAT},
    };
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.what);
        WAVEFORMATEX f = c.format;
        DSBUFFERDESC d{};
        d.dwSize = sizeof d;
        d.dwFlags = c.flags;
        d.dwBufferBytes = c.bytes;
        d.lpwfxFormat = &f;
        IDirectSoundBuffer* b = reinterpret_cast<IDirectSoundBuffer*>(1);
        EXPECT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), c.result);
        if (c.result == DS_OK) {
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->Release(), 0u);
        } else {
            EXPECT_EQ(b, nullptr);
        }
    }
}

TEST_F(Device, ControlsNeedTheirCapability) {
    const WAVEFORMATEX f = Format(22050, 1, 16);
    IDirectSoundBuffer* b = Make(f, std::vector<uint8_t>(100, 0), 0x18008);
    EXPECT_EQ(b->SetVolume(-100), DSERR_CONTROLUNAVAIL);
    EXPECT_EQ(b->SetPan(100), DSERR_CONTROLUNAVAIL);
    EXPECT_EQ(b->SetFrequency(0), DSERR_CONTROLUNAVAIL);
    void* p = nullptr;
    EXPECT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer, &p), E_NOINTERFACE);
    IDirectSoundBuffer* s = Make(f, std::vector<uint8_t>(100, 0), 0x81A8);
    EXPECT_EQ(s->SetVolume(DSBVOLUME_MIN - 1), DSERR_INVALIDPARAM);
    EXPECT_EQ(s->SetVolume(1), DSERR_INVALIDPARAM);
    EXPECT_EQ(s->SetVolume(DSBVOLUME_MIN), DS_OK);
    EXPECT_EQ(s->SetFrequency(DSBFREQUENCY_MIN - 1), DSERR_INVALIDPARAM);
    EXPECT_EQ(s->SetFrequency(0), DS_OK);
    DWORD hz = 0;
    EXPECT_EQ(s->GetFrequency(&hz), DS_OK);
    EXPECT_EQ(hz, 22050u);
    // Deferred-voice play flags and priorities belong to deferred buffers.
    EXPECT_EQ(s->Play(0, 0, 0x28), DSERR_INVALIDPARAM);
    EXPECT_EQ(s->Play(0, 5, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(s->SetCurrentPosition(100), DSERR_INVALIDPARAM);
    EXPECT_EQ(s->SetCurrentPosition(99), DS_OK);
}

TEST_F(Device, ThreeDimensionalBufferRecordsItsSettings) {
    const WAVEFORMATEX f = Format(22050, 1, 16);
    IDirectSoundBuffer* b = Make(f, std::vector<uint8_t>(100, 0), 0x18010);
    void* p = nullptr;
    ASSERT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer, &p), S_OK);
    auto* b3 = static_cast<IDirectSound3DBuffer*>(p);
    EXPECT_EQ(b3->SetPosition(1, 2, -3, DS3D_DEFERRED), DS_OK);
    EXPECT_EQ(b3->SetVelocity(4, 5, 6, DS3D_DEFERRED), DS_OK);
    DS3DVECTOR v{};
    EXPECT_EQ(b3->GetPosition(&v), DS_OK);
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.z, -3.0f);
    EXPECT_EQ(b3->GetVelocity(&v), DS_OK);
    EXPECT_EQ(v.y, 5.0f);
    EXPECT_EQ(b3->SetMode(DS3DMODE_NORMAL, DS3D_DEFERRED), DS_OK);
    EXPECT_EQ(b3->Release(), 1u);
}

TEST_F(Device, PrimaryBufferIsSharedAndTakesTheFormat) {
    DSBUFFERDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = DSBCAPS_PRIMARYBUFFER;
    IDirectSoundBuffer* p1 = nullptr;
    IDirectSoundBuffer* p2 = nullptr;
    ASSERT_EQ(ds_->CreateSoundBuffer(&d, &p1, nullptr), DS_OK);
    ASSERT_EQ(ds_->CreateSoundBuffer(&d, &p2, nullptr), DS_OK);
    EXPECT_EQ(p1, p2);
    WAVEFORMATEX f = Format(22050, 2, 16);
    EXPECT_EQ(p1->SetFormat(&f), DS_OK);
    WAVEFORMATEX bad = Format(22050, 2, 12);
    EXPECT_EQ(p1->SetFormat(&bad), DSERR_BADFORMAT);
    WAVEFORMATEX got{};
    EXPECT_EQ(p1->GetFormat(&got, sizeof got, nullptr), DS_OK);
    EXPECT_EQ(got.nSamplesPerSec, 22050u);
    EXPECT_EQ(p1->SetCurrentPosition(0), DSERR_INVALIDCALL);
    IDirectSoundBuffer* dup = nullptr;
    EXPECT_EQ(ds_->DuplicateSoundBuffer(p1, &dup), DSERR_INVALIDCALL);
    EXPECT_EQ(p2->Release(), 1u);
    EXPECT_EQ(p1->Release(), 0u);
    // A normal cooperative level cannot set the primary format.
    ASSERT_EQ(ds_->SetCooperativeLevel(nullptr, DSSCL_NORMAL), DS_OK);
    ASSERT_EQ(ds_->CreateSoundBuffer(&d, &p1, nullptr), DS_OK);
    EXPECT_EQ(p1->SetFormat(&f), DSERR_PRIOLEVELNEEDED);
    p1->Release();
}

TEST(DeviceCreate, ArgumentsAndEnumeration) {
    dsoundSelectBackend(DsoundBackend::Capture);
    IDirectSound* ds = nullptr;
    EXPECT_EQ(DirectSoundCreate(nullptr, nullptr, nullptr), DSERR_INVALIDPARAM);
    const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(DirectSoundCreate(&other, &ds, nullptr), DSERR_NODRIVER);
    ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
    // Buffers need a cooperative level first.
    WAVEFORMATEX f = Format(22050, 2, 16);
    DSBUFFERDESC d{};
    d.dwSize = sizeof d;
    d.dwBufferBytes = 400;
    d.lpwfxFormat = &f;
    IDirectSoundBuffer* b = nullptr;
    EXPECT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), DSERR_PRIOLEVELNEEDED);
    EXPECT_EQ(ds->Release(), 0u);
    struct Seen {
        int count = 0;
        bool nullGuid = false;
        std::string description;
    } seen;
    auto cb = [](GUID* guid, LPCSTR description, LPCSTR, LPVOID context) -> BOOL {
        auto* s = static_cast<Seen*>(context);
        ++s->count;
        s->nullGuid = guid == nullptr;
        s->description = description;
        return TRUE;
    };
    EXPECT_EQ(DirectSoundEnumerateA(cb, &seen), DS_OK);
    EXPECT_EQ(seen.count, 1);
    EXPECT_TRUE(seen.nullGuid);
    EXPECT_EQ(seen.description, "Primary Sound Driver");
    dsoundSelectBackend(DsoundBackend::Sdl);
}

}  // namespace
