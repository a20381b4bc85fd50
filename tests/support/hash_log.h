// Hash logs as the game writes them (one line "FRAME HASH" per battle frame: the decimal frame,
// then 16 lower-case hex digits): reading, comparing two logs frame by frame, and a digest of a
// whole file for pinning results across builds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace hashlog {

struct Line {
    uint32_t frame = 0;
    uint64_t hash = 0;
};

// The lines of a log; false with the line number and the reason at the first malformed line.
inline bool Parse(std::string_view text, std::vector<Line>& out, std::string& error) {
    out.clear();
    size_t at = 0;
    size_t number = 0;
    while (at < text.size()) {
        ++number;
        const size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            error = "line " + std::to_string(number) + " does not end in a newline";
            return false;
        }
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        const size_t space = line.find(' ');
        Line l;
        bool ok = space != std::string_view::npos && space > 0 && line.size() - space - 1 == 16;
        for (size_t i = 0; ok && i < space; ++i) {
            const char c = line[i];
            ok = c >= '0' && c <= '9';
            l.frame = l.frame * 10 + static_cast<uint32_t>(c - '0');
        }
        for (size_t i = space + 1; ok && i < line.size(); ++i) {
            const char c = line[i];
            const bool digit = c >= '0' && c <= '9';
            ok = digit || (c >= 'a' && c <= 'f');
            l.hash = (l.hash << 4) | static_cast<uint64_t>(digit ? c - '0' : c - 'a' + 10);
        }
        if (!ok) {
            error = "line " + std::to_string(number) + " is not \"FRAME HASH\": \"" +
                    std::string(line) + "\"";
            return false;
        }
        out.push_back(l);
    }
    return true;
}

// The first place two logs part: frame 0 when they are equal, else the frame of the first line
// that differs (or that one log has and the other lacks), with a sentence saying how.
struct Difference {
    uint32_t frame = 0;
    std::string what;
    bool same() const { return frame == 0 && what.empty(); }
};

inline Difference Compare(std::string_view expected, std::string_view actual) {
    std::vector<Line> a, b;
    std::string error;
    if (!Parse(expected, a, error)) return {0, "the expected log: " + error};
    if (!Parse(actual, b, error)) return {0, "the actual log: " + error};
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    char text[160];
    for (size_t i = 0; i < n; ++i) {
        if (a[i].frame != b[i].frame) {
            std::snprintf(text, sizeof(text), "line %zu is frame %u in one log and %u in the other",
                          i + 1, a[i].frame, b[i].frame);
            return {a[i].frame < b[i].frame ? a[i].frame : b[i].frame, text};
        }
        if (a[i].hash != b[i].hash) {
            std::snprintf(text, sizeof(text), "frame %u: expected %016llx, got %016llx", a[i].frame,
                          static_cast<unsigned long long>(a[i].hash),
                          static_cast<unsigned long long>(b[i].hash));
            return {a[i].frame, text};
        }
    }
    if (a.size() != b.size()) {
        const Line& next = a.size() > b.size() ? a[n] : b[n];
        std::snprintf(text, sizeof(text), "the expected log has %zu frames, the actual one %zu",
                      a.size(), b.size());
        return {next.frame, text};
    }
    return {};
}

// 64-bit FNV-1a over the bytes, as 16 lower-case hex digits.
inline std::string Digest(std::string_view bytes) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (const char c : bytes) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001B3ull;
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(h));
    return text;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace hashlog
