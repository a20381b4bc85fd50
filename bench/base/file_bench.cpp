// Field-by-field reading through DFile (each 4-byte read takes the family's
// lock and reads at the view's position) against the limit of one pread per
// field, and against one pread of the whole block.

#include "base/DFile.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kBytes = 1u << 20;

const std::string& DataFile() {
    static const std::string path = [] {
        const char* t = std::getenv("TMPDIR");
        std::string p =
            std::string(t && *t ? t : "/tmp") + "/dfile_bench." + std::to_string(getpid());
        std::vector<char> data(kBytes, 'x');
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
        return p;
    }();
    static const struct Remover {
        ~Remover() { unlink(path.c_str()); }
    } remover;
    return path;
}

void BM_DFileFieldReads(benchmark::State& state) {
    vosk::DFile file, view;
    file.Open(DataFile().c_str(), vosk::DFile::kOpenRead);
    view.OpenPart(file, 0, kBytes);
    for (auto _ : state) {
        view.Seek(0, vosk::DFile::kSeekBegin);
        uint32_t sum = 0, v = 0;
        while (view.Read(&v, 4) == 4) sum += v;
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kBytes));
}
BENCHMARK(BM_DFileFieldReads);

void BM_PreadFieldReads(benchmark::State& state) {
    const int fd = open(DataFile().c_str(), O_RDONLY);
    for (auto _ : state) {
        uint32_t sum = 0, v = 0;
        for (off_t at = 0; at < off_t(kBytes); at += 4) {
            if (pread(fd, &v, 4, at) != 4) break;
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    close(fd);
    state.SetBytesProcessed(state.iterations() * int64_t(kBytes));
}
BENCHMARK(BM_PreadFieldReads);

void BM_PreadWholeBlock(benchmark::State& state) {
    const int fd = open(DataFile().c_str(), O_RDONLY);
    std::vector<uint32_t> block(kBytes / 4);
    for (auto _ : state) {
        benchmark::DoNotOptimize(pread(fd, block.data(), kBytes, 0));
        uint32_t sum = 0;
        for (uint32_t v : block) sum += v;
        benchmark::DoNotOptimize(sum);
    }
    close(fd);
    state.SetBytesProcessed(state.iterations() * int64_t(kBytes));
}
BENCHMARK(BM_PreadWholeBlock);

}  // namespace
