// A capture device, buffers with tones, and the measurements of the mixed output.
#pragma once

#include "compat/dsound/dsound.h"
#include "compat/dsound/dsound_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace dstest {

constexpr uint32_t kRate = 22050;
constexpr uint32_t kWindow = 220;  // 10 ms of output, rounded down
constexpr double kPi = 3.14159265358979323846;

inline WAVEFORMATEX Format(uint32_t rate, uint16_t channels, uint16_t bits) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = uint16_t(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// Sample bytes of a sine of `hz` at `amplitude` (of full scale) in `f`, `frames`
// long; a stereo format gets the same tone on both channels.
inline std::vector<uint8_t> Tone(const WAVEFORMATEX& f, uint32_t frames, double hz,
                                 double amplitude) {
    std::vector<uint8_t> out(size_t(frames) * f.nBlockAlign);
    for (uint32_t i = 0; i < frames; ++i) {
        const double v = amplitude * std::sin(2 * kPi * hz * i / f.nSamplesPerSec);
        for (uint32_t c = 0; c < f.nChannels; ++c) {
            uint8_t* p = out.data() + size_t(i) * f.nBlockAlign + c * (f.wBitsPerSample / 8);
            if (f.wBitsPerSample == 8) {
                p[0] = uint8_t(std::lround(128 + 127 * v));
            } else {
                const int16_t s = int16_t(std::lround(32767 * v));
                p[0] = uint8_t(uint16_t(s));
                p[1] = uint8_t(uint16_t(s) >> 8);
            }
        }
    }
    return out;
}

class CaptureDevice : public ::testing::Test {
protected:
    void SetUp() override {
        dsoundSelectBackend(DsoundBackend::Capture);
        ASSERT_EQ(DirectSoundCreate(nullptr, &ds_, nullptr), DS_OK);
        ASSERT_EQ(ds_->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
    }
    void TearDown() override {
        for (IDirectSoundBuffer* b : buffers_) b->Release();
        if (ds_) ds_->Release();
        dsoundSelectBackend(DsoundBackend::Sdl);
    }

    // A buffer holding `bytes`, released by the fixture.
    IDirectSoundBuffer* Make(const WAVEFORMATEX& f, const std::vector<uint8_t>& bytes,
                             DWORD flags = DSBCAPS_LOCSOFTWARE) {
        WAVEFORMATEX format = f;
        DSBUFFERDESC d{};
        d.dwSize = sizeof d;
        d.dwFlags = flags;
        d.dwBufferBytes = DWORD(bytes.size());
        d.lpwfxFormat = &format;
        IDirectSoundBuffer* b = nullptr;
        EXPECT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
        if (!b) return nullptr;
        Write(b, bytes);
        buffers_.push_back(b);
        return b;
    }

    static void Write(IDirectSoundBuffer* b, const std::vector<uint8_t>& bytes) {
        void* p1 = nullptr;
        void* p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        ASSERT_EQ(b->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
        ASSERT_EQ(n1, bytes.size());
        std::memcpy(p1, bytes.data(), n1);
        ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
    }

    IDirectSoundBuffer* Keep(IDirectSoundBuffer* b) {
        buffers_.push_back(b);
        return b;
    }

    // `frames` stereo frames of output.
    std::vector<int16_t> Render(uint32_t frames) {
        std::vector<int16_t> out(size_t(frames) * 2, 12345);
        EXPECT_EQ(dsoundCaptureRender(ds_, out.data(), frames), DS_OK);
        return out;
    }

    IDirectSound* ds_ = nullptr;
    std::vector<IDirectSoundBuffer*> buffers_;
};

// Mean square of one channel (0 left, 1 right) over frames [from, to).
inline double Energy(const std::vector<int16_t>& s, uint32_t from, uint32_t to, int channel) {
    double e = 0;
    for (uint32_t i = from; i < to; ++i) {
        const double v = s[size_t(i) * 2 + channel];
        e += v * v;
    }
    return to > from ? e / (to - from) : 0;
}

// Fraction of one channel's energy over [from, to) at frequency hz (Goertzel).
inline double ToneShare(const std::vector<int16_t>& s, uint32_t from, uint32_t to, int channel,
                        double hz) {
    const double w = 2 * kPi * hz / kRate;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0, total = 0;
    for (uint32_t i = from; i < to; ++i) {
        const double x = s[size_t(i) * 2 + channel];
        const double s0 = x + c * s1 - s2;
        s2 = s1;
        s1 = s0;
        total += x * x;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;  // |X(hz)|^2
    const double n = to - from;
    return total > 0 ? 2 * power / (n * total) : 0;
}

}  // namespace dstest
