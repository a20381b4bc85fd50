// The replay reader on arbitrary bytes: header, conditions block and two
// tracks, each track then played to its end and once past it. Every failure
// must be a level-0 message, never a crash or an allocation beyond the file.
// Whatever the tools' independent reader accepts, the engine must read the
// same way: the same frames bit for bit and the same conditions.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "control/ControllerReplay.h"
#include "control/ReplayFile.h"
#include "platform/morFile.h"
#include "platform/morInit.h"
#include "platform/morMessage.h"
#include "platform/morString.h"
#include "tools/formats/replay.h"

namespace {

struct Fatal {};

int g_fd = -1;
std::u16string g_path;

void quiet(int32_t, const char16_t*) {}
void throwing(int32_t level) {
    if (level == MOR_LEVEL_ERROR) throw Fatal{};
}

void setUp() {
    morInit();
    morMessageSetOutput(&quiet);
    morMessageSetFatal(&throwing);
    g_fd = memfd_create("replay", 0);
    if (g_fd < 0) std::abort();
    g_path = morUtf16FromUtf8("/proc/self/fd/" + std::to_string(g_fd));
}

struct FileCloser {
    void operator()(morFile* f) const { morFileClose(f); }
};

// Reads one track; null when the reader refused it.
std::unique_ptr<ControllerReplay> readTrack(morFile* file) {
    try {
        return std::make_unique<ControllerReplay>(file);
    } catch (const Fatal&) {
        return nullptr;
    }
}

bool samePlayer(const control_detail::ReplayPlayerInfo& a,
                const toolfmt::ReplayPlayerConditions& b) {
    return a.dir == b.dir && a.brain == b.brain && a.brainLevel == b.brainLevel &&
           a.camera == b.camera;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (setUp(), true);
    (void)ready;
    if (size > 1 << 20) return 0;
    if (ftruncate(g_fd, 0) != 0 ||
        (size && pwrite(g_fd, data, size, 0) != static_cast<ssize_t>(size)))
        std::abort();

    toolfmt::Replay expected;
    std::string error;
    const bool toolAccepts = toolfmt::ReadReplay(
        std::string_view(reinterpret_cast<const char*>(data), size), expected, error);

    // The file's own version, so the header passes whenever it is complete.
    uint32_t version = 0;
    for (size_t i = 0; i < 4 && i < size; ++i) version = (version << 8) | data[i];
    std::unique_ptr<morFile, FileCloser> file;
    uint32_t seed = 0;
    try {
        file.reset(control_detail::replayOpen(g_path.c_str(), version, &seed));
    } catch (const Fatal&) {
        if (toolAccepts || size >= 8) __builtin_trap();
        return 0;
    }
    if (!file || size < 8) __builtin_trap();

    control_detail::ReplayInfo info;
    std::u16string reason;
    const control_detail::ReplayInfoState state =
        control_detail::replayReadInfo(file.get(), info, &reason);
    if (toolAccepts && expected.hasConditions) {
        if (state != control_detail::ReplayInfoState::Present) __builtin_trap();
        const toolfmt::ReplayConditions& c = expected.conditions;
        if (info.engineVersion != c.engineVersion || info.seed != c.seed ||
            info.system != c.system || info.stage != c.stage ||
            info.playerCount != c.players.size())
            __builtin_trap();
        for (size_t i = 0; i < c.players.size(); ++i)
            if (!samePlayer(info.players[i], c.players[i])) __builtin_trap();
    }
    if (state == control_detail::ReplayInfoState::Damaged && reason.empty()) __builtin_trap();

    for (size_t t = 0; t < 2; ++t) {
        std::unique_ptr<ControllerReplay> track = readTrack(file.get());
        const bool toolHas = toolAccepts && t < expected.tracks.size();
        if (!track) {
            if (toolHas) __builtin_trap();
            break;
        }
        const ReplayBuffer& b = *track->buffer;
        if (b.words.size() != b.count) __builtin_trap();
        if (toolHas) {
            const toolfmt::ReplayTrack& e = expected.tracks[t];
            if (b.kind != e.kind || b.words != e.words || b.analog.size() != e.analog.size() ||
                (!e.analog.empty() &&
                 std::memcmp(b.analog.data(), e.analog.data(), e.analog.size() * 4) != 0))
                __builtin_trap();
        }
        for (uint32_t f = 0; f < b.count; ++f) {
            track->refresh();
            const uint64_t w = b.words[f] & 0xFFFF'FFFF'FFFFull;
            if (track->frameWord() != w) __builtin_trap();
        }
        bool refused = false;
        try {
            track->refresh();
        } catch (const Fatal&) {
            refused = true;
        }
        if (!refused) __builtin_trap();
    }
    return 0;
}
