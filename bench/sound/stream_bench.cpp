// The stream thread's processor time per second of stereo Ogg music, against
// libvorbisfile decoding the same file on its own. The stream plays on the
// capture device, one second rendered at a time; its thread's time is the
// process's time less the rendering thread's own.
#include "sound/DsndClock.h"
#include "sound/DsndManager.h"
#include "sound/DsndStream.h"

#include "base/DFile.h"
#include "compat/dsound/dsound_capture.h"
#include "tests/support/sound_test_util.h"
#include "tests/support/vorbis_encode.h"

#include <benchmark/benchmark.h>
#include <vorbis/vorbisfile.h>

#include <time.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kSeconds = 10;

const std::string& Music() {
    static const std::string ogg = soundtest::EncodeVorbis(2, kRate, kRate * kSeconds, 262);
    return ogg;
}

double Cpu(clockid_t id) {
    timespec ts;
    clock_gettime(id, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Processor microseconds per second of audio.
void PerAudioSecond(benchmark::State& state, double seconds) {
    if (state.iterations() == 0) return;
    state.counters["cpu_us_per_audio_s"] =
        seconds * 1e6 / double(state.iterations()) / double(kSeconds);
}

void BM_StreamThreadOgg(benchmark::State& state) {
    dsoundSelectBackend(DsoundBackend::Capture);
    vosk::DsndManager manager;
    manager.Create(nullptr);
    manager.SetStreamClock(vosk::rcptr<vosk::DsndCaptureClock>::Make(manager.GetDevice()));
    vosk::DFile file;
    soundtest::OpenBytes(file, Music(), "music.ogg");
    vosk::rcptr<vosk::DsndStream> s = manager.CreateStreamFromFile(file);
    std::vector<int16_t> out(22050 * 2);
    double total = 0;
    for (auto _ : state) {
        const double p0 = Cpu(CLOCK_PROCESS_CPUTIME_ID);
        const double t0 = Cpu(CLOCK_THREAD_CPUTIME_ID);
        s->Play();
        while (s->GetState() != 0) {
            dsoundCaptureRender(manager.GetDevice(), out.data(), 22050);
            s->_WaitIdle();
        }
        const double self = Cpu(CLOCK_THREAD_CPUTIME_ID) - t0;
        const double thread = Cpu(CLOCK_PROCESS_CPUTIME_ID) - p0 - self;
        total += thread;
        state.SetIterationTime(thread);
    }
    PerAudioSecond(state, total);
    s.Reset();
    manager.Release();
    dsoundSelectBackend(DsoundBackend::Sdl);
}
BENCHMARK(BM_StreamThreadOgg)->UseManualTime()->Unit(benchmark::kMillisecond);

struct Source {
    const std::string* s;
    size_t pos;
};

size_t ReadMem(void* p, size_t size, size_t n, void* d) {
    auto* s = static_cast<Source*>(d);
    const size_t k = std::min(size * n, s->s->size() - s->pos);
    std::memcpy(p, s->s->data() + s->pos, k);
    s->pos += k;
    return k / size;
}

// The peer: the same file decoded by ov_read alone.
void BM_VorbisfileDecodeOgg(benchmark::State& state) {
    std::vector<char> pcm(kRate * 4);
    double total = 0;
    for (auto _ : state) {
        const double t0 = Cpu(CLOCK_THREAD_CPUTIME_ID);
        Source src{&Music(), 0};
        ov_callbacks cb{};
        cb.read_func = &ReadMem;
        OggVorbis_File vf;
        ov_open_callbacks(&src, &vf, nullptr, 0, cb);
        int bitstream = 0;
        size_t at = 0;
        for (;;) {
            const long r = ov_read(&vf, pcm.data() + at, 4096, 0, 2, 1, &bitstream);
            if (r <= 0) break;
            at = (at + size_t(r)) % (pcm.size() - 4096);
        }
        ov_clear(&vf);
        benchmark::DoNotOptimize(pcm.data());
        const double spent = Cpu(CLOCK_THREAD_CPUTIME_ID) - t0;
        total += spent;
        state.SetIterationTime(spent);
    }
    PerAudioSecond(state, total);
}
BENCHMARK(BM_VorbisfileDecodeOgg)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
