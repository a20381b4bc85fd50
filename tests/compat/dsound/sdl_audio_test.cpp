// The SDL back-end: no device means no DirectSound, and one run end to end
// through SDL's disk driver.
#include "tests/compat/dsound/dsound_fixture.h"

#include "compat/win32/win32_sync.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

using namespace dstest;

namespace {

TEST(SdlAudio, NoAudioDeviceFailsCreation) {
    dsoundSelectBackend(DsoundBackend::Sdl);
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    IDirectSound* ds = reinterpret_cast<IDirectSound*>(1);
    EXPECT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DSERR_NODRIVER);
    EXPECT_EQ(ds, nullptr);
}

// A 0.25 s tone of 1 kHz played once: the disk file holds exactly its frames
// between silence, at 1 kHz, and the stop notification arrives from the
// back-end's own thread.
TEST(SdlAudio, DiskDriverEndToEnd) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp ? tmp : "/tmp") + "/dsound-disk.raw";
    std::remove(path.c_str());
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    dsoundSelectBackend(DsoundBackend::Sdl);
    IDirectSound* ds = nullptr;
    ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
    ASSERT_EQ(ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);

    const uint32_t frames = kRate / 4;
    WAVEFORMATEX f = Format(kRate, 1, 16);
    std::vector<uint8_t> bytes = Tone(f, frames, 1000.0, 0.5);
    bytes[0] = 0x10;  // the first frame is not silent, so the start is exact
    DSBUFFERDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = 0x18008 | DSBCAPS_CTRLPOSITIONNOTIFY;
    d.dwBufferBytes = DWORD(bytes.size());
    d.lpwfxFormat = &f;
    IDirectSoundBuffer* b = nullptr;
    ASSERT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
    void* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(b->Lock(0, 0, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
    std::memcpy(p, bytes.data(), n);
    ASSERT_EQ(b->Unlock(p, n, nullptr, 0), DS_OK);
    void* q = nullptr;
    ASSERT_EQ(b->QueryInterface(IID_IDirectSoundNotify, &q), S_OK);
    HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    const DSBPOSITIONNOTIFY point{DSBPN_OFFSETSTOP, stop};
    ASSERT_EQ(static_cast<IDirectSoundNotify*>(q)->SetNotificationPositions(1, &point), DS_OK);
    static_cast<IDirectSoundNotify*>(q)->Release();

    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    ASSERT_EQ(WaitForSingleObject(stop, 20000), WAIT_OBJECT_0);
    DWORD status = 1;
    ASSERT_EQ(b->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, 0u);
    b->Release();
    EXPECT_EQ(ds->Release(), 0u);
    CloseHandle(stop);

    std::ifstream in(path, std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(raw.size(), size_t(frames) * 4);
    std::vector<int16_t> out(raw.size() / 2);
    std::memcpy(out.data(), raw.data(), out.size() * 2);
    uint32_t first = 0, last = 0;
    bool any = false;
    for (uint32_t i = 0; i < out.size() / 2; ++i) {
        if (out[2 * i] != 0 || out[2 * i + 1] != 0) {
            if (!any) first = i;
            any = true;
            last = i;
        }
    }
    ASSERT_TRUE(any);
    EXPECT_LE(last - first + 1, frames);
    EXPECT_GE(last - first + 1, frames - 2);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_GT(ToneShare(out, first, first + frames, ch, 1000.0), 0.99);
    std::remove(path.c_str());
}

}  // namespace
