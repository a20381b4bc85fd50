// MPEG audio decoding against libmpg123's generic (plain C, no SIMD) decoder, side by side on
// the same streams: 60 s of 128 kbit/s stereo and 60 s of VBR (lame -V 2), and 60 s of layer II
// (twolame), made at the first run.
#include <benchmark/benchmark.h>

#include "tests/support/mp3_reference.h"

namespace {

struct Streams {
    std::vector<uint8_t> cbr, vbr, layer2;
};

const Streams& GetStreams() {
    static const Streams s = [] {
        Streams r;
        if (!mp3ref::HaveTool("lame")) return r;
        const std::string base = mp3ref::TempDir() + "/mp3bench";
        mp3ref::WriteWav(base + ".wav", 44100, 2, 60.0);
        r.cbr = mp3ref::Frames(mp3ref::Encode("lame", "-b 128", base + ".wav", base + "-cbr.mp3"));
        r.vbr = mp3ref::Frames(mp3ref::Encode("lame", "-V 2", base + ".wav", base + "-vbr.mp3"));
        if (mp3ref::HaveTool("twolame"))
            r.layer2 = mp3ref::Frames(
                mp3ref::Encode("twolame", "-b 192", base + ".wav", base + "-l2.mp2"));
        return r;
    }();
    return s;
}

const std::vector<uint8_t>& Pick(int which) {
    return which == 0 ? GetStreams().cbr : (which == 1 ? GetStreams().vbr : GetStreams().layer2);
}

void BM_Engine(benchmark::State& state) {
    const auto& s = Pick(static_cast<int>(state.range(0)));
    if (s.empty()) {
        state.SkipWithError("lame is not installed");
        return;
    }
    // Layer II costs the same whatever the window's values, so it is measured even before the
    // standard tables are in; layer III is not (its spectra would all be empty).
    if (state.range(0) < 2 && !mpeg::Mp3StandardTablesPresent()) {
        state.SkipWithError("the standard's synthesis window and Huffman tables are not linked in");
        return;
    }
    auto d = std::make_unique<mpeg::Mp3Decoder>();
    size_t samples = 0;
    for (auto _ : state) {
        mp3ref::Pcm p = mp3ref::DecodeOwn(s, *d);
        samples = p.samples.size();
        benchmark::DoNotOptimize(p.samples.data());
    }
    state.counters["samples"] = static_cast<double>(samples);
}

void BM_Libmpg123Generic(benchmark::State& state) {
    const auto& s = Pick(static_cast<int>(state.range(0)));
    if (s.empty()) {
        state.SkipWithError("lame is not installed");
        return;
    }
    mp3ref::Reference ref;
    size_t samples = 0;
    for (auto _ : state) {
        mp3ref::Pcm p = ref.Decode(s);
        samples = p.samples.size();
        benchmark::DoNotOptimize(p.samples.data());
    }
    state.counters["samples"] = static_cast<double>(samples);
}

// Argument 0: layer III 128 kbit/s CBR; 1: layer III VBR; 2: layer II 192 kbit/s (twolame).
BENCHMARK(BM_Engine)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libmpg123Generic)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
