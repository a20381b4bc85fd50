// The position-keyed field readers against their limit, one read of the whole
// block followed by unscrambling and decoding it in memory; the container
// directory read against a parse of the same bytes already in memory; a
// container member read through lfmReadData against pread of the same stored
// bytes; and the unscrambling loop against memcpy of the same size.

#include "base/KPFile.h"
#include "base/lfmRead.h"
#include "base/lfmScramble.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kFields = 1u << 18;  // 1 MiB of u32 fields

std::string TempPath(const char* tag) {
    const char* t = std::getenv("TMPDIR");
    return std::string(t && *t ? t : "/tmp") + "/" + tag + "." + std::to_string(getpid());
}

void Put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
}

struct TempFile {
    std::string path;
    TempFile(const char* tag, const std::string& bytes) : path(TempPath(tag)) {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    ~TempFile() { unlink(path.c_str()); }
};

const TempFile& Fields() {
    static const TempFile file("lfm_fields", [] {
        std::string s;
        for (uint32_t i = 0; i < kFields; ++i) Put32(s, i * 2654435761u);
        for (size_t i = 0; i < s.size(); ++i) s[i] = char(uint8_t(s[i]) ^ uint8_t(i));
        return s;
    }());
    return file;
}

void BM_LfmReadU32Fields(benchmark::State& state) {
    vosk::DFile f;
    f.Open(Fields().path.c_str(), vosk::DFile::kOpenRead);
    for (auto _ : state) {
        f.Seek(0, vosk::DFile::kSeekBegin);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < kFields; ++i) sum += lfmReadU32(f);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFields * 4);
}
BENCHMARK(BM_LfmReadU32Fields)->Unit(benchmark::kMillisecond);

// The limit: the block read at once, then unscrambled and decoded.
void BM_BlockReadAndDecode(benchmark::State& state) {
    vosk::DFile f;
    f.Open(Fields().path.c_str(), vosk::DFile::kOpenRead);
    std::vector<uint8_t> block(kFields * 4);
    for (auto _ : state) {
        f.Seek(0, vosk::DFile::kSeekBegin);
        lfmReadData(block.data(), uint32_t(block.size()), f);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < kFields; ++i) {
            uint32_t v;
            std::memcpy(&v, &block[size_t(i) * 4], 4);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFields * 4);
}
BENCHMARK(BM_BlockReadAndDecode)->Unit(benchmark::kMillisecond);

constexpr uint32_t kMembers = 10000;

std::string Directory() {
    std::string dir = "KPF ";
    Put32(dir, kMembers);
    for (uint32_t i = 0; i < kMembers; ++i) {
        const std::string name = "shader/Member_" + std::to_string(i) + "_b2";
        Put32(dir, uint32_t(name.size()));
        dir += name;
        Put32(dir, 0);
        Put32(dir, 0);
    }
    return dir;
}

const TempFile& Container() {
    static const TempFile file("kpf_dir", Directory());
    return file;
}

void BM_KPFileOpen10kMembers(benchmark::State& state) {
    for (auto _ : state) {
        vosk::KPFile k;
        benchmark::DoNotOptimize(k.OpenPath(Container().path.c_str()));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kMembers);
}
BENCHMARK(BM_KPFileOpen10kMembers)->Unit(benchmark::kMillisecond);

// The peer: the same directory parsed from memory into lower-cased names.
void BM_DirectoryParseInMemory(benchmark::State& state) {
    const std::string bytes = Directory();
    for (auto _ : state) {
        std::vector<std::string> names;
        size_t p = 8;
        for (uint32_t i = 0; i < kMembers; ++i) {
            uint32_t n;
            std::memcpy(&n, &bytes[p], 4);
            std::string name = bytes.substr(p + 4, n);
            for (char& c : name)
                if (c >= 'A' && c <= 'Z') c = char(c + 32);
            names.push_back(std::move(name));
            p += 12 + n;
        }
        benchmark::DoNotOptimize(names.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kMembers);
}
BENCHMARK(BM_DirectoryParseInMemory)->Unit(benchmark::kMillisecond);

// A container whose one member holds 64 MiB, 4 KiB into the file.
constexpr uint32_t kMemberSize = 64u << 20;
constexpr uint32_t kMemberOffset = 4096;

const TempFile& BigContainer() {
    static const TempFile file("kpf_big", [] {
        std::string s = "KPF ";
        Put32(s, 1);
        Put32(s, 7);
        s += "big.bin";
        Put32(s, kMemberOffset);
        Put32(s, kMemberSize);
        s.resize(kMemberOffset, '\0');
        s.resize(size_t(kMemberOffset) + kMemberSize);
        uint32_t x = 12345;
        for (size_t i = kMemberOffset; i < s.size(); ++i) {
            x = x * 1103515245u + 12345u;
            s[i] = char(x >> 24);
        }
        return s;
    }());
    return file;
}

// The whole member read in pieces of the given size through lfmReadData.
void BM_KpfMemberLfmReadData(benchmark::State& state) {
    const uint32_t piece = uint32_t(state.range(0));
    vosk::KPFile k;
    vosk::DFile member;
    if (!k.OpenPath(BigContainer().path.c_str()) || !k.OpenData(member, "big.bin")) {
        state.SkipWithError("no container");
        return;
    }
    std::vector<uint8_t> buffer(piece);
    for (auto _ : state) {
        member.Seek(0, vosk::DFile::kSeekBegin);
        for (uint32_t done = 0; done < kMemberSize; done += piece) {
            lfmReadData(buffer.data(), piece, member);
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kMemberSize);
}
BENCHMARK(BM_KpfMemberLfmReadData)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond);

// The former form of the reader, for the record: Read, then a byte-wise pass.
void BM_KpfMemberReadThenBytes(benchmark::State& state) {
    const uint32_t piece = uint32_t(state.range(0));
    vosk::KPFile k;
    vosk::DFile member;
    if (!k.OpenPath(BigContainer().path.c_str()) || !k.OpenData(member, "big.bin")) {
        state.SkipWithError("no container");
        return;
    }
    std::vector<uint8_t> buffer(piece);
    for (auto _ : state) {
        member.Seek(0, vosk::DFile::kSeekBegin);
        for (uint32_t done = 0; done < kMemberSize; done += piece) {
            if (member.Read(buffer.data(), piece) != int32_t(piece)) state.SkipWithError("short");
            lfmUnscrambleBytes(buffer.data(), buffer.data(), piece, done);
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kMemberSize);
}
BENCHMARK(BM_KpfMemberReadThenBytes)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond);

// The peer: pread of the same stored bytes in pieces of the same size.
void BM_KpfMemberPread(benchmark::State& state) {
    const uint32_t piece = uint32_t(state.range(0));
    const int fd = open(BigContainer().path.c_str(), O_RDONLY);
    std::vector<uint8_t> buffer(piece);
    for (auto _ : state) {
        for (uint32_t done = 0; done < kMemberSize; done += piece) {
            if (pread(fd, buffer.data(), piece, off_t(kMemberOffset) + done) != ssize_t(piece))
                state.SkipWithError("short read");
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * kMemberSize);
}
BENCHMARK(BM_KpfMemberPread)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond);

// The unscrambling loop in place, at an odd key position, against memcpy; both
// on 64-byte aligned buffers.
struct Aligned {
    uint8_t* p;
    explicit Aligned(size_t n) : p(static_cast<uint8_t*>(std::aligned_alloc(64, n))) {
        std::memset(p, 0x5A, n);
    }
    ~Aligned() { std::free(p); }
};

void BM_LfmUnscramble(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    Aligned buffer(n);
    for (auto _ : state) {
        lfmUnscramble(buffer.p, buffer.p, n, 77);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_LfmUnscramble)->Arg(1 << 10)->Arg(32 << 10)->Arg(1 << 20);

// The same with SSE2 only.
void BM_LfmUnscrambleSse2(benchmark::State& state) {
    lfmUnscrambleUseWide(false);
    BM_LfmUnscramble(state);
    lfmUnscrambleUseWide(true);
}
BENCHMARK(BM_LfmUnscrambleSse2)->Arg(1 << 10)->Arg(32 << 10)->Arg(1 << 20);

void BM_LfmUnscrambleMemcpy(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    Aligned from(n), to(n);
    for (auto _ : state) {
        std::memcpy(to.p, from.p, n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_LfmUnscrambleMemcpy)->Arg(1 << 10)->Arg(32 << 10)->Arg(1 << 20);

// The byte-at-a-time loop the reader used before, for the record.
void BM_LfmUnscrambleBytes(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    Aligned buffer(n);
    for (auto _ : state) {
        lfmUnscrambleBytes(buffer.p, buffer.p, n, 77);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_LfmUnscrambleBytes)->Arg(1 << 10)->Arg(32 << 10)->Arg(1 << 20);

}  // namespace
