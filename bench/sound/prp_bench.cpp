// Reading a group file of N sounds on N lines: the parser (one walk finds every
// sound's line) against a peer that looks for each sound's line from the
// start of the text, as a per-sound search does (N walks).
#include "base/DString.h"
#include "sound/LSePrp.h"
#include "sound/l3dText.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Sounds listed last to first, each with a name and two more items.
std::string Group(uint32_t n) {
    std::string text = "@prop count=2 priority=1\r\n";
    for (uint32_t i = n; i-- > 0;)
        text += "@se" + std::to_string(i) + " name=\"se/s" + std::to_string(i) +
                "\" count=3 flags=\"3d stop\"\r\n";
    return text;
}

void BM_PrpParse(benchmark::State& state) {
    const std::string text = Group(uint32_t(state.range(0)));
    for (auto _ : state) {
        LSePrpGroup g;
        LSeParseGroup(text.c_str(), g);
        benchmark::DoNotOptimize(g.sounds.get());
    }
}

// The peer: for each sound, the first line whose first token is "@se<i>".
void BM_PrpPerSoundSearch(benchmark::State& state) {
    const uint32_t n = uint32_t(state.range(0));
    const std::string text = Group(n);
    char token[1024];
    char wanted[32];
    for (auto _ : state) {
        uint32_t found = 0;
        for (uint32_t i = 0; i < n; ++i) {
            std::snprintf(wanted, sizeof wanted, "@se%u", i);
            const size_t length = std::strlen(wanted);
            for (const char* p = text.c_str(); *p;) {
                while (*p == '\r' || *p == '\n') ++p;
                l3dTextGetToken(p, token, sizeof token);
                if (std::strlen(token) == length &&
                    vosk::DString::_CompareNoCaseN(length, token, wanted) == 0) {
                    ++found;
                    break;
                }
                l3dTextSkipLine(p);
            }
        }
        benchmark::DoNotOptimize(found);
    }
}

BENCHMARK(BM_PrpParse)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrpPerSoundSearch)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
