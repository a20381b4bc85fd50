// Registering a MAFC archive of N entries (reading its directory and building
// its look-up table) and dropping it again, against the floor they stand on:
// reading the same directory's bytes through the file layer (descrambled, in
// 4 KiB reads). The ratios to the floor staying flat from 20,000 to 200,000
// entries show that both grow linearly.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/morFile.h"
#include "platform/morInit.h"
#include "platform/morPack.h"
#include "platform/morString.h"
#include "tools/formats/mafc.h"

namespace {

struct Archive {
    std::string path;
    uint64_t directoryEnd = 0;
};

// One archive per entry count, written once; entries of one byte, named like
// the game's resources.
struct Archives {
    std::map<size_t, Archive> made;
    ~Archives() {
        for (const auto& [count, a] : made) std::remove(a.path.c_str());
    }
};

const Archive& archive(size_t count) {
    static Archives archives;
    std::map<size_t, Archive>& made = archives.made;
    auto it = made.find(count);
    if (it != made.end()) return it->second;
    morInit();
    std::vector<toolfmt::MafcEntry> entries;
    entries.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof(name), "Chara/Set%03zu/Motion%06zu.kzo", i % 997, i);
        entries.push_back({morUtf16FromUtf8(name), "x"});
    }
    const std::string bytes = toolfmt::MafcWrite(entries);
    const char* tmp = std::getenv("TMPDIR");
    Archive a;
    a.path = std::string(tmp && *tmp ? tmp : "/tmp") + "/orv_pack_register_" +
             std::to_string(count) + ".dat";
    a.directoryEnd = bytes.size() - count;
    FILE* f = std::fopen(a.path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
    return made.emplace(count, a).first->second;
}

void BM_RegisterPack(benchmark::State& state) {
    const Archive& a = archive(static_cast<size_t>(state.range(0)));
    const std::u16string path = morUtf16FromUtf8(a.path);
    for (auto _ : state) {
        if (morFileRegisterPack(path.c_str()) != MOR_OK) state.SkipWithError("refused");
        state.PauseTiming();
        mor_detail::morPackUnregisterAll();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Dropping the registered archive again (what shutdown does for every pack).
void BM_UnregisterPack(benchmark::State& state) {
    const Archive& a = archive(static_cast<size_t>(state.range(0)));
    const std::u16string path = morUtf16FromUtf8(a.path);
    for (auto _ : state) {
        state.PauseTiming();
        if (morFileRegisterPack(path.c_str()) != MOR_OK) state.SkipWithError("refused");
        state.ResumeTiming();
        mor_detail::morPackUnregisterAll();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_ReadDirectoryBytes(benchmark::State& state) {
    const Archive& a = archive(static_cast<size_t>(state.range(0)));
    const std::u16string path = morUtf16FromUtf8(a.path);
    std::vector<char> buffer(4096);
    for (auto _ : state) {
        morFile* f = morFileOpen(MOR_FILE_MODE_READ, path.c_str(), MOR_FILE_SCRAMBLED);
        uint64_t total = 0;
        uint32_t got = 0;
        while (total < a.directoryEnd &&
               morFileRead(static_cast<uint32_t>(buffer.size()), buffer.data(), f, &got) ==
                   MOR_OK &&
               got > 0) {
            total += got;
            benchmark::DoNotOptimize(buffer.data());
        }
        morFileClose(f);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_RegisterPack)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnregisterPack)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDirectoryBytes)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
