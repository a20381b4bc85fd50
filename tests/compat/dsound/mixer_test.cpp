// The mixed output of the capture device: exact samples, rate, level, pan,
// looping, clipping and duplicates.
#include "tests/compat/dsound/dsound_fixture.h"

#include <cmath>

using namespace dstest;

namespace {

class Mixer : public CaptureDevice {};

TEST_F(Mixer, OutputFormatSourceAtFullVolumeIsBitExact) {
    const WAVEFORMATEX f = Format(kRate, 2, 16);
    std::vector<uint8_t> bytes(4000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37 + (i >> 3));
    IDirectSoundBuffer* b = Make(f, bytes);
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    std::vector<int16_t> out = Render(1500);
    for (size_t i = 0; i < 2000; ++i) {
        const int16_t want = int16_t(uint16_t(bytes[2 * i]) | uint16_t(bytes[2 * i + 1]) << 8);
        ASSERT_EQ(out[i], want) << "sample " << i;
    }
    for (size_t i = 2000; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << "after the end " << i;
}

struct RateCase {
    uint32_t rate;
    uint16_t channels;
    uint16_t bits;
    DWORD frequency;  // SetFrequency, 0 for none
};

class MixerRate : public CaptureDevice, public ::testing::WithParamInterface<RateCase> {};

// A 500 Hz tone of 0.4 s at the buffer's rate comes out as 500 Hz for 0.4 s, at
// its level within what linear interpolation loses at that pitch.
TEST_P(MixerRate, ToneKeepsPitchAndDuration) {
    const RateCase c = GetParam();
    const WAVEFORMATEX f = Format(c.rate, c.channels, c.bits);
    const uint32_t playRate = c.frequency ? c.frequency : c.rate;
    // Written at the rate it will play at, so the pitch heard is 500 Hz.
    const uint32_t frames = uint32_t(uint64_t(c.rate) * 4 / 10);
    WAVEFORMATEX tone = f;
    tone.nSamplesPerSec = playRate;
    std::vector<uint8_t> bytes = Tone(tone, frames, 500.0, 0.5);
    IDirectSoundBuffer* b = Make(f, bytes, DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRLFREQUENCY);
    if (c.frequency) {
        ASSERT_EQ(b->SetFrequency(c.frequency), DS_OK);
    }
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    const uint32_t heard = uint32_t(uint64_t(frames) * kRate / playRate);  // output frames
    std::vector<int16_t> out = Render(heard + 20 * kWindow);
    const double full = 0.5 * 32767 * 0.5 * 32767 / 2;  // mean square of the tone
    for (int ch = 0; ch < 2; ++ch) {
        for (uint32_t w = 0; w + kWindow <= heard; w += kWindow) {
            EXPECT_NEAR(Energy(out, w, w + kWindow, ch) / full, 1.0, 0.06)
                << "window at " << w << " channel " << ch;
        }
        EXPECT_GT(ToneShare(out, 0, heard - heard % kWindow, ch, 500.0), 0.99);
        // Silence from one window after the end.
        for (uint32_t w = heard + kWindow; w + kWindow <= heard + 20 * kWindow; w += kWindow)
            EXPECT_EQ(Energy(out, w, w + kWindow, ch), 0.0) << "window at " << w;
    }
    DWORD status = 1;
    ASSERT_EQ(b->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, 0u);
}

INSTANTIATE_TEST_SUITE_P(Rates, MixerRate,
                         ::testing::Values(RateCase{22050, 2, 16, 0}, RateCase{11025, 1, 16, 0},
                                           RateCase{44100, 2, 16, 0}, RateCase{8000, 1, 8, 0},
                                           RateCase{48000, 2, 8, 0}, RateCase{22050, 1, 16, 32000},
                                           RateCase{44100, 2, 16, 11025}));

struct LevelCase {
    LONG volume;
    LONG pan;
    uint16_t channels;
};

class MixerLevel : public CaptureDevice, public ::testing::WithParamInterface<LevelCase> {};

// Each side's level is 10^(attenuation / 2000) of full: the volume on both, the
// pan on the side away from it; DSBVOLUME_MIN and a full pan are silence.
TEST_P(MixerLevel, VolumeAndPanInHundredthsOfADecibel) {
    const LevelCase c = GetParam();
    const WAVEFORMATEX f = Format(kRate, c.channels, 16);
    IDirectSoundBuffer* b = Make(f, Tone(f, 4410, 500.0, 0.8),
                                 DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN);
    ASSERT_EQ(b->SetVolume(c.volume), DS_OK);
    ASSERT_EQ(b->SetPan(c.pan), DS_OK);
    LONG v = 1, p = 1;
    ASSERT_EQ(b->GetVolume(&v), DS_OK);
    ASSERT_EQ(b->GetPan(&p), DS_OK);
    EXPECT_EQ(v, c.volume);
    EXPECT_EQ(p, c.pan);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    std::vector<int16_t> out = Render(10 * kWindow);
    const double full = 0.8 * 32767 * 0.8 * 32767 / 2;
    const LONG att[2] = {c.volume - std::max<LONG>(c.pan, 0), c.volume - std::max<LONG>(-c.pan, 0)};
    for (int ch = 0; ch < 2; ++ch) {
        for (uint32_t w = 0; w < 10 * kWindow; w += kWindow) {
            const double level = std::sqrt(Energy(out, w, w + kWindow, ch) / full);
            if (att[ch] <= DSBVOLUME_MIN) {
                EXPECT_EQ(level, 0.0) << "channel " << ch;
            } else {
                const double want = std::pow(10.0, att[ch] / 2000.0);
                EXPECT_NEAR(level / want, 1.0, 0.02) << "channel " << ch << " window " << w;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, MixerLevel,
                         ::testing::Values(LevelCase{0, 0, 2}, LevelCase{-600, 0, 2},
                                           LevelCase{-2000, 0, 1}, LevelCase{-10000, 0, 2},
                                           LevelCase{0, 2000, 1}, LevelCase{-600, -1200, 2},
                                           LevelCase{0, DSBPAN_RIGHT, 2},
                                           LevelCase{-300, DSBPAN_LEFT, 1}));

TEST_F(Mixer, LoopingRepeatsTheBufferWithoutAGap) {
    const WAVEFORMATEX f = Format(kRate, 1, 16);
    const uint32_t n = 333;
    std::vector<uint8_t> bytes(n * 2);
    for (uint32_t i = 0; i < n; ++i) {
        const int16_t s = int16_t(i * 90 - 15000);
        bytes[2 * i] = uint8_t(uint16_t(s));
        bytes[2 * i + 1] = uint8_t(uint16_t(s) >> 8);
    }
    IDirectSoundBuffer* b = Make(f, bytes);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    DWORD status = 0;
    ASSERT_EQ(b->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
    std::vector<int16_t> out = Render(3 * n + 7);
    for (uint32_t i = 0; i < 3 * n + 7; ++i) {
        const int16_t want = int16_t((i % n) * 90 - 15000);
        ASSERT_EQ(out[2 * i], want) << "frame " << i;
        ASSERT_EQ(out[2 * i + 1], want) << "frame " << i;
    }
    DWORD play = 0, write = 0;
    ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
    EXPECT_EQ(play, 7u * 2);
    EXPECT_EQ(write, play);  // the capture back-end takes no lead
    // Stop keeps the cursor; Play continues from it.
    ASSERT_EQ(b->Stop(), DS_OK);
    ASSERT_EQ(b->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, 0u);
    std::vector<int16_t> quiet = Render(10);
    EXPECT_EQ(quiet, std::vector<int16_t>(20, 0));
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    std::vector<int16_t> more = Render(1);
    EXPECT_EQ(more[0], int16_t(7 * 90 - 15000));
}

TEST_F(Mixer, ResampledLoopInterpolatesAcrossTheJoin) {
    // Four frames at half the output rate: each output frame pair is a source
    // frame and the midpoint to the next, wrapping to the first.
    const WAVEFORMATEX f = Format(11025, 1, 16);
    const int16_t src[4] = {0, 1000, -2000, 4000};
    std::vector<uint8_t> bytes(8);
    for (int i = 0; i < 4; ++i) {
        bytes[2 * i] = uint8_t(uint16_t(src[i]));
        bytes[2 * i + 1] = uint8_t(uint16_t(src[i]) >> 8);
    }
    IDirectSoundBuffer* b = Make(f, bytes);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    std::vector<int16_t> out = Render(10);
    const int16_t want[10] = {0, 500, 1000, -500, -2000, 1000, 4000, 2000, 0, 500};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[2 * i], want[i]) << "frame " << i;
}

struct ClipCase {
    int16_t a;
    int16_t b;
    int16_t mixed;
};

class MixerClip : public CaptureDevice, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(MixerClip, TwoVoicesSumAndClip) {
    const ClipCase c = GetParam();
    const WAVEFORMATEX f = Format(kRate, 1, 16);
    auto constant = [](int16_t v) {
        std::vector<uint8_t> bytes(200);
        for (size_t i = 0; i < bytes.size(); i += 2) {
            bytes[i] = uint8_t(uint16_t(v));
            bytes[i + 1] = uint8_t(uint16_t(v) >> 8);
        }
        return bytes;
    };
    IDirectSoundBuffer* x = Make(f, constant(c.a));
    IDirectSoundBuffer* y = Make(f, constant(c.b));
    ASSERT_EQ(x->Play(0, 0, 0), DS_OK);
    ASSERT_EQ(y->Play(0, 0, 0), DS_OK);
    EXPECT_EQ(dsoundActiveBufferCount(ds_), 2u);
    std::vector<int16_t> out = Render(120);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(out[i], c.mixed) << i;
    for (int i = 200; i < 240; ++i) ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(dsoundActiveBufferCount(ds_), 0u);  // both ended and left the mix
}

INSTANTIATE_TEST_SUITE_P(Sums, MixerClip,
                         ::testing::Values(ClipCase{20000, -5000, 15000},
                                           ClipCase{30000, 30000, 32767},
                                           ClipCase{-30000, -30000, -32768},
                                           ClipCase{32767, 1, 32767},
                                           ClipCase{-32768, -1, -32768}));

TEST_F(Mixer, EightBitSilenceIsTheMidpoint) {
    const WAVEFORMATEX f = Format(kRate, 2, 8);
    DSBUFFERDESC d{};
    WAVEFORMATEX format = f;
    d.dwSize = sizeof d;
    d.dwFlags = DSBCAPS_LOCSOFTWARE;
    d.dwBufferBytes = 100;
    d.lpwfxFormat = &format;
    IDirectSoundBuffer* b = nullptr;
    ASSERT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
    Keep(b);
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    std::vector<int16_t> out = Render(50);
    EXPECT_EQ(out, std::vector<int16_t>(100, 0));  // a fresh buffer is silence
}

TEST_F(Mixer, DuplicatesShareMemoryAndPlayIndependently) {
    const WAVEFORMATEX f = Format(kRate, 1, 16);
    IDirectSoundBuffer* a =
        Make(f, std::vector<uint8_t>(200, 0), DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRLVOLUME);
    ASSERT_EQ(a->SetVolume(-600), DS_OK);
    IDirectSoundBuffer* dup = nullptr;
    ASSERT_EQ(ds_->DuplicateSoundBuffer(a, &dup), DS_OK);
    Keep(dup);
    LONG v = 0;
    ASSERT_EQ(dup->GetVolume(&v), DS_OK);
    EXPECT_EQ(v, -600);  // parameters are copied
    ASSERT_EQ(dup->SetVolume(0), DS_OK);
    // Written through the original, heard through the duplicate.
    void* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(a->Lock(0, 4, &p, &n, nullptr, nullptr, 0), DS_OK);
    ASSERT_EQ(n, 4u);
    const uint8_t two[4] = {0x10, 0x27, 0xF0, 0xD8};  // 10000, -10000
    std::memcpy(p, two, 4);
    ASSERT_EQ(a->Unlock(p, n, nullptr, 0), DS_OK);
    ASSERT_EQ(dup->Play(0, 0, 0), DS_OK);
    DWORD status = 0;
    ASSERT_EQ(a->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, 0u);  // the original does not play
    std::vector<int16_t> out = Render(3);
    EXPECT_EQ(out[0], 10000);
    EXPECT_EQ(out[2], -10000);
    EXPECT_EQ(out[4], 0);
    // The duplicate outlives the original's handle; the memory stays.
    buffers_.erase(buffers_.begin());
    EXPECT_EQ(a->Release(), 0u);
    ASSERT_EQ(dup->SetCurrentPosition(0), DS_OK);
    out = Render(2);
    EXPECT_EQ(out[0], 10000);
    EXPECT_EQ(out[2], -10000);
}

TEST_F(Mixer, LockWrapsPastTheEnd) {
    const WAVEFORMATEX f = Format(kRate, 2, 16);
    IDirectSoundBuffer* b = Make(f, std::vector<uint8_t>(400, 0));
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    ASSERT_EQ(b->Lock(300, 200, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(n1, 100u);
    EXPECT_EQ(n2, 100u);
    EXPECT_EQ(static_cast<uint8_t*>(p1) - static_cast<uint8_t*>(p2), 300);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
    EXPECT_EQ(b->Lock(400, 4, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->Lock(0, 401, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->Lock(300, 200, &p1, &n1, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
}

}  // namespace
