// Loading the generated fighter model from a file on disk, side by side:
// - Load: one read of the file into memory, the fields parsed from there;
// - LoadDirect: every field through the lfm readers on the disk file;
// - the peer: pread of the whole file and the position-keyed XOR, the floor
//   any reader of these bytes pays.
// Bytes per second are the file's bytes per iteration.
#include "base/DFile.h"
#include "base/lfmMessage.h"
#include "l3d/model/L3DObjectData.h"
#include "tools/formats/kzo.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string& FighterPath() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_fighter_" +
                        std::to_string(getpid()) + ".kzo";
        const std::string bytes = toolfmt::kzo::Write(toolfmt::kzo::GenerateFighter());
        FILE* f = std::fopen(p.c_str(), "wb");
        if (!f) std::abort();
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        std::atexit([] { std::remove(FighterPath().c_str()); });
        return p;
    }();
    return path;
}

int64_t FileBytes() {
    static const int64_t n = [] {
        FILE* f = std::fopen(FighterPath().c_str(), "rb");
        std::fseek(f, 0, SEEK_END);
        const long size = std::ftell(f);
        std::fclose(f);
        return int64_t(size);
    }();
    return n;
}

template <bool kBuffered>
void BM_LoadFighter(benchmark::State& state) {
    lfmMessageMode = 0;
    lfmLogThreshold = 0;
    const std::string& path = FighterPath();
    for (auto _ : state) {
        vosk::DFile file;
        if (!file.Open(path.c_str(), vosk::DFile::kOpenRead)) std::abort();
        vosk::rcptr<L3DObjectData> data;
        data.New();
        if (kBuffered)
            data->Load(file);
        else
            data->LoadDirect(file);
        if (data->anims.GetCount() != 3) std::abort();
        benchmark::DoNotOptimize(data.get());
    }
    state.SetBytesProcessed(state.iterations() * FileBytes());
}

// The peer: open, pread everything, unscramble.
void BM_PreadFighter(benchmark::State& state) {
    const std::string& path = FighterPath();
    std::vector<uint8_t> buffer(static_cast<size_t>(FileBytes()));
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0) std::abort();
        if (pread(fd, buffer.data(), buffer.size(), 0) != ssize_t(buffer.size())) std::abort();
        close(fd);
        for (size_t i = 0; i < buffer.size(); ++i) buffer[i] ^= uint8_t(i);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * FileBytes());
}

BENCHMARK(BM_LoadFighter<true>)->Name("LoadFighter/buffered")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFighter<false>)->Name("LoadFighter/direct")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreadFighter)->Name("LoadFighter/pread_peer")->Unit(benchmark::kMillisecond);

}  // namespace
