#include "tools/formats/replay.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "compat/utf/utf.h"

namespace toolfmt {

namespace {

void Put32(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

void PutText(std::string& out, const std::u16string& s) {
    Put32(out, static_cast<uint32_t>(s.size()));
    for (char16_t c : s) {
        out.push_back(static_cast<char>(c >> 8));
        out.push_back(static_cast<char>(c));
    }
}

uint32_t FloatBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

class Cursor {
public:
    explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
    size_t Offset() const { return at_; }
    size_t Left() const { return bytes_.size() - at_; }
    bool U32(uint32_t& v) {
        if (Left() < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(bytes_[at_ + i]);
        at_ += 4;
        return true;
    }
    bool U64(uint64_t& v) {
        uint32_t hi = 0, lo = 0;
        if (Left() < 8) return false;
        U32(hi);
        U32(lo);
        v = (uint64_t{hi} << 32) | lo;
        return true;
    }
    bool F32(float& f) {
        uint32_t b = 0;
        if (!U32(b)) return false;
        std::memcpy(&f, &b, 4);
        return true;
    }
    bool Text(std::u16string& s) {
        uint32_t n = 0;
        if (!U32(n) || n > Left() / 2) return false;
        s.clear();
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t hi = static_cast<uint8_t>(bytes_[at_ + 2 * i]);
            const uint8_t lo = static_cast<uint8_t>(bytes_[at_ + 2 * i + 1]);
            s.push_back(static_cast<char16_t>((hi << 8) | lo));
        }
        at_ += 2 * size_t{n};
        return true;
    }

private:
    std::string_view bytes_;
    size_t at_ = 0;
};

std::string At(size_t offset) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "offset %zu", offset);
    return buf;
}

bool ReadConditions(std::string_view block, ReplayConditions& out, std::string& why) {
    Cursor c(block);
    uint32_t format = 0, players = 0;
    if (!c.U32(format)) return why = "no format", false;
    if (format != 1) return why = "unknown format " + std::to_string(format), false;
    if (!c.Text(out.engineVersion) || !c.U32(out.seed) || !c.Text(out.system) ||
        !c.Text(out.stage) || !c.U32(players))
        return why = "cut short", false;
    if (players > 2) return why = std::to_string(players) + " players", false;
    out.players.resize(players);
    for (ReplayPlayerConditions& p : out.players) {
        uint32_t level = 0, camera = 0;
        if (!c.Text(p.dir) || !c.Text(p.brain) || !c.U32(level) || !c.U32(camera))
            return why = "cut short", false;
        if (camera > 1) return why = "camera flag " + std::to_string(camera), false;
        p.brainLevel = static_cast<int32_t>(level);
        p.camera = camera == 1;
    }
    if (c.Left() != 0) return why = std::to_string(c.Left()) + " bytes after the players", false;
    return true;
}

std::string Utf8(const std::u16string& s) {
    return utf16ToUtf8(s);
}

}  // namespace

std::string WriteReplay(const Replay& replay) {
    std::string out;
    Put32(out, replay.version);
    Put32(out, replay.seed);
    for (const ReplayTrack& t : replay.tracks) {
        Put32(out, t.kind);
        Put32(out, static_cast<uint32_t>(t.words.size()));
        for (size_t f = 0; f < t.words.size(); ++f) {
            Put32(out, static_cast<uint32_t>(t.words[f] >> 32));
            Put32(out, static_cast<uint32_t>(t.words[f]));
            if (t.kind != 2) continue;
            for (size_t b = 0; b < 16; ++b) {
                const size_t i = f * 16 + b;
                Put32(out, FloatBits(i < t.analog.size() ? t.analog[i] : 0.0f));
            }
        }
    }
    if (replay.hasConditions) {
        const ReplayConditions& c = replay.conditions;
        std::string block;
        Put32(block, 1);
        PutText(block, c.engineVersion);
        Put32(block, c.seed);
        PutText(block, c.system);
        PutText(block, c.stage);
        Put32(block, static_cast<uint32_t>(c.players.size()));
        for (const ReplayPlayerConditions& p : c.players) {
            PutText(block, p.dir);
            PutText(block, p.brain);
            Put32(block, static_cast<uint32_t>(p.brainLevel));
            Put32(block, p.camera ? 1 : 0);
        }
        Put32(out, kReplayConditionsMagic);
        Put32(out, static_cast<uint32_t>(block.size()));
        out += block;
    }
    return out;
}

bool ReadReplay(std::string_view bytes, Replay& out, std::string& error) {
    Cursor c(bytes);
    Replay r;
    if (!c.U32(r.version) || !c.U32(r.seed)) {
        error = "the header is cut at " + At(bytes.size());
        return false;
    }
    while (c.Left() > 0) {
        const size_t start = c.Offset();
        uint32_t kind = 0;
        if (!c.U32(kind)) {
            error = "track " + std::to_string(r.tracks.size()) + " is cut at " + At(start);
            return false;
        }
        if (kind == kReplayConditionsMagic) {
            uint32_t length = 0;
            if (!c.U32(length) || length > c.Left()) {
                error = "the conditions block at " + At(start) + " is cut";
                return false;
            }
            std::string why;
            if (!ReadConditions(bytes.substr(c.Offset(), length), r.conditions, why)) {
                error = "the conditions block at " + At(start) + " is damaged: " + why;
                return false;
            }
            if (r.conditions.players.size() != r.tracks.size()) {
                error = "the conditions block names " +
                        std::to_string(r.conditions.players.size()) + " players for " +
                        std::to_string(r.tracks.size()) + " tracks";
                return false;
            }
            if (length != c.Left()) {
                error = std::to_string(c.Left() - length) + " bytes after the conditions block";
                return false;
            }
            r.hasConditions = true;
            break;
        }
        const std::string name = "track " + std::to_string(r.tracks.size());
        if (kind != 1 && kind != 2) {
            error = name + " has the unknown kind " + std::to_string(kind) + " at " + At(start);
            return false;
        }
        uint32_t count = 0;
        if (!c.U32(count)) {
            error = name + " is cut at " + At(start + 4);
            return false;
        }
        const uint64_t frameBytes = kind == 2 ? 72 : 8;
        if (frameBytes * count > c.Left()) {
            error = name + " counts " + std::to_string(count) + " frames, the file holds " +
                    std::to_string(c.Left() / frameBytes);
            return false;
        }
        ReplayTrack t;
        t.kind = kind;
        t.words.resize(count);
        if (kind == 2) t.analog.resize(size_t{count} * 16);
        for (uint32_t f = 0; f < count; ++f) {
            c.U64(t.words[f]);
            if (kind == 2)
                for (size_t b = 0; b < 16; ++b) c.F32(t.analog[size_t{f} * 16 + b]);
        }
        r.tracks.push_back(std::move(t));
    }
    out = std::move(r);
    return true;
}

std::string DumpReplay(const Replay& replay) {
    std::string s;
    char line[256];
    std::snprintf(line, sizeof line, "version %" PRIu32 "\nseed %" PRIu32 "\n", replay.version,
                  replay.seed);
    s += line;
    if (replay.hasConditions) {
        const ReplayConditions& c = replay.conditions;
        s += "conditions\n";
        s += "  engine \"" + Utf8(c.engineVersion) + "\"\n";
        s += "  seed " + std::to_string(c.seed) + "\n";
        s += "  system \"" + Utf8(c.system) + "\"\n";
        s += "  stage \"" + Utf8(c.stage) + "\"\n";
        for (size_t i = 0; i < c.players.size(); ++i) {
            const ReplayPlayerConditions& p = c.players[i];
            s += "  player " + std::to_string(i) + " \"" + Utf8(p.dir) + "\"";
            if (!p.brain.empty())
                s += " brain \"" + Utf8(p.brain) + "\" level " + std::to_string(p.brainLevel);
            s += p.camera ? " camera\n" : "\n";
        }
    } else {
        s += "no conditions block\n";
    }
    for (size_t i = 0; i < replay.tracks.size(); ++i) {
        const ReplayTrack& t = replay.tracks[i];
        std::snprintf(line, sizeof line, "track %zu kind %" PRIu32 " frames %zu\n", i, t.kind,
                      t.words.size());
        s += line;
        // Frames: first index, the word as event/status/intr in hex, the
        // analogue values; a run of equal frames is one line with its length.
        auto same = [&](size_t a, size_t b) {
            if (t.words[a] != t.words[b]) return false;
            if (t.kind != 2) return true;
            return std::memcmp(&t.analog[a * 16], &t.analog[b * 16], 16 * sizeof(float)) == 0;
        };
        for (size_t f = 0; f < t.words.size();) {
            size_t end = f + 1;
            while (end < t.words.size() && same(f, end)) ++end;
            const uint64_t w = t.words[f];
            std::snprintf(line, sizeof line, "  %zu event %04x status %04x intr %04x", f,
                          static_cast<unsigned>(w & 0xFFFF),
                          static_cast<unsigned>((w >> 16) & 0xFFFF),
                          static_cast<unsigned>((w >> 32) & 0xFFFF));
            s += line;
            if (w >> 48) {
                std::snprintf(line, sizeof line, " high %04x", static_cast<unsigned>(w >> 48));
                s += line;
            }
            if (t.kind == 2) {
                s += " analog";
                for (size_t b = 0; b < 16; ++b) {
                    std::snprintf(line, sizeof line, " %g",
                                  static_cast<double>(t.analog[f * 16 + b]));
                    s += line;
                }
            }
            if (end - f > 1) s += " x" + std::to_string(end - f);
            s += "\n";
            f = end;
        }
    }
    return s;
}

}  // namespace toolfmt
