#include "control/ReplayFile.h"

#include <string>
#include <vector>

#include "control/Controller.h"
#include "platform/morFile.h"
#include "platform/morMessage.h"

namespace control_detail {

namespace {

// The battle's set-up opens the file; its messages carry the set-up's tag.
constexpr const char* kSetupTag = "qz::Engine::setupResources";

void fileError(const char* tag) {
    morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] ファイル操作でエラーが発生しました。", tag);
}

void cannotOpen(const char16_t* path) {
    morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] \"%ls\"を開けません。", "File::create",
                    path ? path : u"");
}

std::u16string ascii(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// ---- the block's bytes ----

struct BlockWriter {
    std::vector<uint8_t> bytes;
    void u32(uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<uint8_t>(v >> s));
    }
    void text(const std::u16string& s) {
        u32(static_cast<uint32_t>(s.size()));
        for (char16_t c : s) {
            bytes.push_back(static_cast<uint8_t>(c >> 8));
            bytes.push_back(static_cast<uint8_t>(c));
        }
    }
};

struct BlockReader {
    const uint8_t* p;
    size_t left;
    bool u32(uint32_t& v) {
        if (left < 4) return false;
        v = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
        p += 4;
        left -= 4;
        return true;
    }
    bool text(std::u16string& s) {
        uint32_t n = 0;
        if (!u32(n) || n > left / 2) return false;
        s.resize(n);
        for (uint32_t i = 0; i < n; ++i)
            s[i] = static_cast<char16_t>((uint32_t{p[2 * i]} << 8) | p[2 * i + 1]);
        p += 2 * size_t{n};
        left -= 2 * size_t{n};
        return true;
    }
};

std::vector<uint8_t> encodeInfo(const ReplayInfo& info) {
    BlockWriter w;
    w.u32(REPLAY_INFO_FORMAT);
    w.text(info.engineVersion);
    w.u32(info.seed);
    w.text(info.system);
    w.text(info.stage);
    const uint32_t players = info.playerCount < 2 ? info.playerCount : 2;
    w.u32(players);
    for (uint32_t i = 0; i < players; ++i) {
        const ReplayPlayerInfo& p = info.players[i];
        w.text(p.dir);
        w.text(p.brain);
        w.u32(static_cast<uint32_t>(p.brainLevel));
        w.u32(p.camera ? 1 : 0);
    }
    return w.bytes;
}

bool decodeInfo(const uint8_t* data, size_t size, ReplayInfo& out, std::u16string& reason) {
    BlockReader r{data, size};
    ReplayInfo info;
    uint32_t format = 0;
    if (!r.u32(format)) return reason = u"no format", false;
    if (format != REPLAY_INFO_FORMAT)
        return reason = u"unknown format " + ascii(std::to_string(format)), false;
    uint32_t players = 0;
    if (!r.text(info.engineVersion) || !r.u32(info.seed) || !r.text(info.system) ||
        !r.text(info.stage) || !r.u32(players))
        return reason = u"cut short", false;
    if (players > 2) return reason = u"player count " + ascii(std::to_string(players)), false;
    info.playerCount = players;
    for (uint32_t i = 0; i < players; ++i) {
        ReplayPlayerInfo& p = info.players[i];
        uint32_t level = 0, camera = 0;
        if (!r.text(p.dir) || !r.text(p.brain) || !r.u32(level) || !r.u32(camera))
            return reason = u"cut short", false;
        if (camera > 1) return reason = u"camera flag " + ascii(std::to_string(camera)), false;
        p.brainLevel = static_cast<int32_t>(level);
        p.camera = camera != 0;
    }
    if (r.left != 0) return reason = u"bytes after the last player", false;
    out = std::move(info);
    return true;
}

// ---- walking the file ----

uint64_t bytesLeft(morFile* file) {
    uint64_t size = 0, at = 0;
    if (!morSucceeded(morFileGetSize(&size, file)) || !morSucceeded(morFileTell(&at, file)))
        return 0;
    return at < size ? size - at : 0;
}

ReplayInfoState walk(morFile* file, ReplayInfo& out, std::u16string& reason) {
    for (uint32_t tracks = 0;; ++tracks) {
        const uint64_t left = bytesLeft(file);
        uint32_t word = 0;
        if (left < 4 || !morSucceeded(morFileReadU32(&word, file))) return ReplayInfoState::Absent;
        if (word == INPUT_HISTORY_BUTTONS || word == INPUT_HISTORY_ANALOG) {
            uint32_t count = 0;
            if (!morSucceeded(morFileReadU32(&count, file))) return ReplayInfoState::Absent;
            const uint64_t frame = word == INPUT_HISTORY_ANALOG ? 8 + 4 * CONTROLLER_BUTTONS : 8;
            const uint64_t bytes = frame * count;
            if (bytes > left - 8) return ReplayInfoState::Absent;
            uint64_t at = 0;
            if (!morSucceeded(morFileTell(&at, file)) ||
                !morSucceeded(morFileSeek64(0, file, static_cast<int64_t>(at + bytes))))
                return ReplayInfoState::Absent;
            continue;
        }
        // Data after the tracks that is not the block is none of ours.
        if (word != REPLAY_INFO_MAGIC) return ReplayInfoState::Absent;
        uint32_t length = 0;
        if (!morSucceeded(morFileReadU32(&length, file)))
            return reason = u"cut short", ReplayInfoState::Damaged;
        if (length > REPLAY_INFO_LIMIT || length > left - 8)
            return reason = u"length " + ascii(std::to_string(length)), ReplayInfoState::Damaged;
        std::vector<uint8_t> block(length);
        uint32_t got = 0;
        if (length != 0 &&
            (!morSucceeded(morFileRead(length, block.data(), file, &got)) || got != length))
            return reason = u"cut short", ReplayInfoState::Damaged;
        ReplayInfo info;
        if (!decodeInfo(block.data(), block.size(), info, reason)) return ReplayInfoState::Damaged;
        if (info.playerCount != tracks)
            return reason = ascii(std::to_string(tracks) + " tracks for " +
                                  std::to_string(info.playerCount) + " players"),
                   ReplayInfoState::Damaged;
        out = std::move(info);
        return ReplayInfoState::Present;
    }
}

std::u16string quoted(const std::u16string& s) {
    return u"\"" + s + u"\"";
}

std::u16string differ(const std::u16string& what, const std::u16string& recorded,
                      const std::u16string& current) {
    return what + u": " + recorded + u" in the replay, " + current + u" now";
}

}  // namespace

morFile* replayCreate(const char16_t* path, uint32_t version, uint32_t seed) {
    morFile* file = path ? morFileOpen(MOR_FILE_MODE_WRITE, path, MOR_FILE_CREATE) : nullptr;
    if (file == nullptr) {
        cannotOpen(path);
        return nullptr;
    }
    if (!morSucceeded(morFileWriteU32(version, file)) ||
        !morSucceeded(morFileWriteU32(seed, file))) {
        morFileClose(file);
        fileError("File::writeU32");
        return nullptr;
    }
    return file;
}

morFile* replayOpen(const char16_t* path, uint32_t gameVersion, uint32_t* seed) {
    morFile* file = path ? morFileOpen(MOR_FILE_MODE_READ_DISK, path, 0) : nullptr;
    if (file == nullptr) {
        cannotOpen(path);
        return nullptr;
    }
    // Closed before each message, which may end the game.
    uint32_t version = 0;
    if (!morSucceeded(morFileReadU32(&version, file))) {
        morFileClose(file);
        fileError("File::readU32");
        return nullptr;
    }
    if (version != gameVersion) {
        morFileClose(file);
        morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] リプレイデータのバージョンが異なります",
                        kSetupTag);
        return nullptr;
    }
    uint32_t value = 0;
    if (!morSucceeded(morFileReadU32(&value, file))) {
        morFileClose(file);
        fileError("File::readU32");
        return nullptr;
    }
    if (seed) *seed = value;
    return file;
}

bool replayWriteInfo(morFile* file, const ReplayInfo& info) {
    const std::vector<uint8_t> block = encodeInfo(info);
    morFileLockGuard lock;
    uint32_t written = 0;
    if (!morSucceeded(morFileWriteU32(REPLAY_INFO_MAGIC, file)) ||
        !morSucceeded(morFileWriteU32(static_cast<uint32_t>(block.size()), file)) ||
        !morSucceeded(
            morFileWrite(block.data(), file, static_cast<uint32_t>(block.size()), &written)) ||
        written != block.size()) {
        fileError("File::writeU32");
        return false;
    }
    return true;
}

ReplayInfoState replayReadInfo(morFile* file, ReplayInfo& out, std::u16string* reason) {
    if (file == nullptr) return ReplayInfoState::Absent;
    morFileLockGuard lock;
    uint64_t start = 0;
    if (!morSucceeded(morFileTell(&start, file))) return ReplayInfoState::Absent;
    std::u16string why;
    const ReplayInfoState state = walk(file, out, why);
    morFileSeek64(0, file, static_cast<int64_t>(start));
    if (reason) *reason = why;
    return state;
}

std::u16string replayInfoDifference(const ReplayInfo& recorded, const ReplayInfo& current) {
    auto num = [](int64_t v) { return ascii(std::to_string(v)); };
    if (recorded.engineVersion != current.engineVersion)
        return differ(u"engine", quoted(recorded.engineVersion), quoted(current.engineVersion));
    if (recorded.seed != current.seed)
        return differ(u"seed", num(recorded.seed), num(current.seed));
    if (recorded.system != current.system)
        return differ(u"system", quoted(recorded.system), quoted(current.system));
    if (recorded.stage != current.stage)
        return differ(u"stage", quoted(recorded.stage), quoted(current.stage));
    if (recorded.playerCount != current.playerCount)
        return differ(u"players", num(recorded.playerCount), num(current.playerCount));
    for (uint32_t i = 0; i < recorded.playerCount && i < 2; ++i) {
        const ReplayPlayerInfo& a = recorded.players[i];
        const ReplayPlayerInfo& b = current.players[i];
        const std::u16string who = u"player " + num(i) + u" ";
        if (a.dir != b.dir) return differ(who + u"directory", quoted(a.dir), quoted(b.dir));
        if (a.brain != b.brain) return differ(who + u"brain", quoted(a.brain), quoted(b.brain));
        if (a.brainLevel != b.brainLevel)
            return differ(who + u"brain level", num(a.brainLevel), num(b.brainLevel));
        if (a.camera != b.camera)
            return differ(who + u"camera", a.camera ? u"on" : u"off", b.camera ? u"on" : u"off");
    }
    return u"";
}

bool replayCheckInfo(morFile* file, const ReplayInfo& current) {
    ReplayInfo recorded;
    std::u16string reason;
    switch (replayReadInfo(file, recorded, &reason)) {
        case ReplayInfoState::Absent: return true;
        case ReplayInfoState::Damaged:
            morMessagePrint(MOR_LEVEL_ERROR,
                            u"Error: [%s] リプレイデータの対戦条件を読めません(%ls)", kSetupTag,
                            reason.c_str());
            return false;
        case ReplayInfoState::Present: break;
    }
    const std::u16string difference = replayInfoDifference(recorded, current);
    if (difference.empty()) return true;
    morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] リプレイデータの対戦条件が異なります(%ls)",
                    kSetupTag, difference.c_str());
    return false;
}

}  // namespace control_detail
