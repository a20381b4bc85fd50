// Mixing N looping voices with resampling into 10 ms of 22050 Hz stereo output,
// against the real-time budget (10 ms per iteration) and two plain peers of the
// same output size: a memcpy, and a sum-and-clamp loop over N sources that
// need no resampling.
#include "compat/dsound/dsound.h"
#include "compat/dsound/dsound_capture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kFrames = 220;  // 10 ms of output

struct Voices {
    IDirectSound* ds = nullptr;
    std::vector<IDirectSoundBuffer*> buffers;

    explicit Voices(int n) {
        dsoundSelectBackend(DsoundBackend::Capture);
        DirectSoundCreate(nullptr, &ds, nullptr);
        ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY);
        // Rates that all need resampling, mono and stereo, 8 and 16 bits.
        const uint32_t rates[4] = {11025, 44100, 32000, 16000};
        for (int i = 0; i < n; ++i) {
            WAVEFORMATEX f{};
            f.wFormatTag = WAVE_FORMAT_PCM;
            f.nChannels = uint16_t(1 + i % 2);
            f.wBitsPerSample = i % 3 == 2 ? 8 : 16;
            f.nSamplesPerSec = rates[i % 4];
            f.nBlockAlign = uint16_t(f.nChannels * f.wBitsPerSample / 8);
            f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
            DSBUFFERDESC d{};
            d.dwSize = sizeof d;
            d.dwFlags = 0x18008 | DSBCAPS_CTRLVOLUME;
            d.dwBufferBytes = f.nAvgBytesPerSec / 2;
            d.lpwfxFormat = &f;
            IDirectSoundBuffer* b = nullptr;
            ds->CreateSoundBuffer(&d, &b, nullptr);
            void* p = nullptr;
            DWORD bytes = 0;
            b->Lock(0, 0, &p, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER);
            for (DWORD k = 0; k < bytes; ++k) static_cast<uint8_t*>(p)[k] = uint8_t(k * 131 + i);
            b->Unlock(p, bytes, nullptr, 0);
            b->SetVolume(-600);
            b->Play(0, 0, DSBPLAY_LOOPING);
            buffers.push_back(b);
        }
    }
    ~Voices() {
        for (IDirectSoundBuffer* b : buffers) b->Release();
        ds->Release();
        dsoundSelectBackend(DsoundBackend::Sdl);
    }
};

void BM_MixResampled(benchmark::State& state) {
    Voices v(int(state.range(0)));
    std::vector<int16_t> out(kFrames * 2);
    for (auto _ : state) {
        dsoundCaptureRender(v.ds, out.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel("us per 10 ms of output; budget 10000");
}
BENCHMARK(BM_MixResampled)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

void BM_PeerSumAndClamp(benchmark::State& state) {
    const int n = int(state.range(0));
    std::vector<std::vector<int16_t>> src(n, std::vector<int16_t>(kFrames * 2));
    for (int i = 0; i < n; ++i)
        for (uint32_t k = 0; k < kFrames * 2; ++k) src[i][k] = int16_t(k * 131 + i);
    std::vector<int32_t> acc(kFrames * 2);
    std::vector<int16_t> out(kFrames * 2);
    for (auto _ : state) {
        std::fill(acc.begin(), acc.end(), 0);
        for (int i = 0; i < n; ++i)
            for (uint32_t k = 0; k < kFrames * 2; ++k) acc[k] += (src[i][k] * 42000) >> 16;
        for (uint32_t k = 0; k < kFrames * 2; ++k)
            out[k] = int16_t(std::clamp(acc[k], -32768, 32767));
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_PeerSumAndClamp)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

void BM_PeerMemcpy(benchmark::State& state) {
    std::vector<int16_t> src(kFrames * 2, 7), out(kFrames * 2);
    for (auto _ : state) {
        std::memcpy(out.data(), src.data(), out.size() * sizeof(int16_t));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PeerMemcpy)->Unit(benchmark::kMicrosecond);

}  // namespace
