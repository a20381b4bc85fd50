// A 64 MiB scrambled pack entry read through the file layer (descrambled on the
// way), against a plain pread of the same stored bytes from the same archive.
// Both read from the page cache in chunks of the size given. Also: a scrambled
// disk file read the same way; 64-byte reads through the file buffer against
// pread in 1 KiB pieces (the buffer's refill size); and the descrambler
// against memcpy of the same size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/morFile.h"
#include "platform/morFileInternal.h"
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

// A 64 MiB disk file stored scrambled (and the same bytes read plainly).
struct DiskFile {
    std::string path;
    int fd = -1;
    DiskFile() {
        fixture();  // the platform is started
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp && *tmp ? tmp : "/tmp") + "/orv_file_bench_disk.dat";
        std::string data(kEntrySize, '\0');
        uint32_t x = 777;
        for (char& c : data) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
        fd = ::open(path.c_str(), O_RDONLY);
    }
    ~DiskFile() {
        ::close(fd);
        ::unlink(path.c_str());
    }
};

DiskFile& disk() {
    static DiskFile d;
    return d;
}

void readWhole(benchmark::State& state, uint32_t flags, size_t chunk) {
    const std::u16string name = morUtf16FromUtf8(disk().path);
    std::vector<char> buffer(chunk);
    for (auto _ : state) {
        morFile* f = morFileOpen(MOR_FILE_MODE_READ_DISK, name.c_str(), flags);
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

void BM_MorFileReadScrambledDisk(benchmark::State& state) {
    readWhole(state, MOR_FILE_SCRAMBLED, static_cast<size_t>(state.range(0)));
}
BENCHMARK(BM_MorFileReadScrambledDisk)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond);

void BM_PreadDisk(benchmark::State& state) {
    const size_t chunk = static_cast<size_t>(state.range(0));
    std::vector<char> buffer(chunk);
    const int fd = disk().fd;
    for (auto _ : state) {
        size_t total = 0;
        while (total < kEntrySize) {
            const ssize_t n = ::pread(fd, buffer.data(), std::min(chunk, kEntrySize - total),
                                      static_cast<off_t>(total));
            if (n <= 0) break;
            total += static_cast<size_t>(n);
            benchmark::DoNotOptimize(buffer.data());
        }
        if (total != kEntrySize) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kEntrySize));
}
BENCHMARK(BM_PreadDisk)->Arg(64 << 10)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

// 4 MiB of a disk file in 64-byte reads through the file buffer (plain, then
// scrambled), against pread of the same bytes in 1 KiB pieces.
constexpr size_t kSmallTotal = 4u << 20;

// Argument 0: the flags (0 or scrambled); argument 1: 1 when the reader holds
// the file lock around its reads, as the layer's callers do.
void BM_MorFileRead64Bytes(benchmark::State& state) {
    const std::u16string name = morUtf16FromUtf8(disk().path);
    const uint32_t flags = static_cast<uint32_t>(state.range(0));
    const bool held = state.range(1) != 0;
    char buffer[64];
    for (auto _ : state) {
        morFile* f = morFileOpen(MOR_FILE_MODE_READ_DISK, name.c_str(), flags);
        if (held) morFileLockEnter();
        uint32_t got = 0;
        for (size_t total = 0; total < kSmallTotal; total += 64) {
            morFileRead(64, buffer, f, &got);
            benchmark::DoNotOptimize(buffer);
        }
        if (held) morFileLockLeave();
        morFileClose(f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kSmallTotal));
}
BENCHMARK(BM_MorFileRead64Bytes)
    ->Args({0, 1})
    ->Args({MOR_FILE_SCRAMBLED, 1})
    ->Args({0, 0})
    ->Args({MOR_FILE_SCRAMBLED, 0});

void BM_Pread1KiBPieces(benchmark::State& state) {
    const int fd = disk().fd;
    char buffer[1024];
    for (auto _ : state) {
        for (size_t total = 0; total < kSmallTotal; total += 1024) {
            if (::pread(fd, buffer, 1024, static_cast<off_t>(total)) != 1024)
                state.SkipWithError("short read");
            benchmark::DoNotOptimize(buffer);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kSmallTotal));
}
BENCHMARK(BM_Pread1KiBPieces);

// The descrambler in place at the buffer's refill size and larger, at an odd
// key offset, against memcpy.
// Both work on 64-byte aligned buffers, as the file buffer is.
struct Aligned {
    uint8_t* p;
    explicit Aligned(size_t n) : p(static_cast<uint8_t*>(std::aligned_alloc(64, n))) {
        std::memset(p, 0x5A, n);
    }
    ~Aligned() { std::free(p); }
};

void BM_Descramble(benchmark::State& state) {
    morFileKey key;
    mor_detail::morFileKeyLayer(&key, nullptr, 0);
    const size_t n = static_cast<size_t>(state.range(0));
    Aligned buffer(n);
    for (auto _ : state) {
        mor_detail::morFileDescramble(buffer.p, n, 77, &key);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Descramble)->Arg(1 << 10)->Arg(64 << 10);

void BM_DescrambleMemcpy(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    Aligned from(n), to(n);
    for (auto _ : state) {
        std::memcpy(to.p, from.p, n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DescrambleMemcpy)->Arg(1 << 10)->Arg(64 << 10);

}  // namespace
