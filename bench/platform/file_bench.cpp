// A 64 MiB scrambled pack entry read through the file layer (descrambled on the
// way), against a plain pread of the same stored bytes from the same archive.
// Both read from the page cache in chunks of the size given.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/morFile.h"
#include "platform/morInit.h"
#include "platform/morPack.h"
#include "platform/morString.h"
#include "tools/formats/mafc.h"

namespace {

constexpr size_t kEntrySize = 64u << 20;

struct Fixture {
    std::string path;
    uint64_t entryOffset = 0;
    int fd = -1;

    Fixture() {
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp && *tmp ? tmp : "/tmp") + "/orv_file_bench.dat";
        std::string data(kEntrySize, '\0');
        uint32_t x = 12345;
        for (char& c : data) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        const std::string archive = toolfmt::MafcWrite({{u"big.bin", data}});
        entryOffset = archive.size() - kEntrySize;
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(archive.data(), 1, archive.size(), f);
        std::fclose(f);
        morInit();
        if (morFileRegisterPack(morUtf16FromUtf8(path).c_str()) != MOR_OK) std::abort();
        fd = ::open(path.c_str(), O_RDONLY);
    }
    // The platform stops through its own exit handler.
    ~Fixture() {
        ::close(fd);
        ::unlink(path.c_str());
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_MorFileReadScrambledEntry(benchmark::State& state) {
    fixture();
    const size_t chunk = static_cast<size_t>(state.range(0));
    std::vector<char> buffer(chunk);
    for (auto _ : state) {
        morFile* f = morFileOpen(MOR_FILE_MODE_READ, u"big.bin", 0);
        size_t total = 0;
        uint32_t got = 0;
        while (morFileRead(static_cast<uint32_t>(chunk), buffer.data(), f, &got) == MOR_OK &&
               got > 0) {
            total += got;
            benchmark::DoNotOptimize(buffer.data());
        }
        morFileClose(f);
        if (total != kEntrySize) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kEntrySize));
}
BENCHMARK(BM_MorFileReadScrambledEntry)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond);

void BM_PreadSameBytes(benchmark::State& state) {
    Fixture& fx = fixture();
    const size_t chunk = static_cast<size_t>(state.range(0));
    std::vector<char> buffer(chunk);
    for (auto _ : state) {
        size_t total = 0;
        while (total < kEntrySize) {
            const ssize_t n = ::pread(fx.fd, buffer.data(), std::min(chunk, kEntrySize - total),
                                      static_cast<off_t>(fx.entryOffset + total));
            if (n <= 0) break;
            total += static_cast<size_t>(n);
            benchmark::DoNotOptimize(buffer.data());
        }
        if (total != kEntrySize) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kEntrySize));
}
BENCHMARK(BM_PreadSameBytes)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
