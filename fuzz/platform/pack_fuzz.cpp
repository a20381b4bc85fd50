// Pack archive registration and entry reads on arbitrary archives.
//
// Input: either the plain (unscrambled) archive bytes, or, when the first byte is
// 'T', a text recipe that builds one, so that text seeds reach deep into the
// directory:
//   name=data            an entry (the name's bytes as UTF-16 units)
//   >name=data           an entry of an inner archive, stored as entry "inner.dat"
//   !count N             the entry count written in the header
//   !len I N / !size I N the name length / data size written for entry I
//   !cut N               the file cut to N bytes
// The target scrambles the bytes, registers them, reads every entry it can
// name, registers "inner.dat" as an archive of its own, and unregisters all.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/morFile.h"
#include "platform/morInit.h"
#include "platform/morPack.h"
#include "platform/morString.h"

namespace {

struct Entry {
    std::string name;
    std::string data;
};

struct Recipe {
    std::vector<Entry> entries;
    std::vector<Entry> inner;
    bool count = false;
    uint64_t countValue = 0;
    std::vector<std::pair<uint64_t, uint64_t>> lengths, sizes;
    bool cut = false;
    uint64_t cutAt = 0;
};

void put32(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
}

void put64(std::string& s, uint64_t v) {
    for (int i = 7; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
}

void scramble(std::string& s) {
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char>(s[i] ^ static_cast<char>(i & 0xFF));
}

std::string build(const std::vector<Entry>& entries, const Recipe* overrides) {
    std::string s = "MAFC";
    put32(s, 0);
    put64(s, 0);
    put32(s, overrides && overrides->count ? static_cast<uint32_t>(overrides->countValue)
                                           : static_cast<uint32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        uint64_t length = entries[i].name.size(), size = entries[i].data.size();
        if (overrides) {
            for (const auto& o : overrides->lengths)
                if (o.first == i) length = o.second;
            for (const auto& o : overrides->sizes)
                if (o.first == i) size = o.second;
        }
        put32(s, static_cast<uint32_t>(length));
        for (char c : entries[i].name) {
            s += '\0';
            s += c;
        }
        put64(s, size);
    }
    for (const Entry& e : entries) s += e.data;
    return s;
}

Recipe parse(const std::string& text) {
    Recipe r;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        if (line[0] == '!') {
            char* p = nullptr;
            const char* args = line.c_str() + 1;
            while (*args && *args != ' ') ++args;
            const uint64_t a = std::strtoull(args, &p, 0);
            const uint64_t b = p ? std::strtoull(p, nullptr, 0) : 0;
            if (line.compare(1, 5, "count") == 0) r.count = true, r.countValue = a;
            if (line.compare(1, 3, "len") == 0) r.lengths.emplace_back(a, b);
            if (line.compare(1, 4, "size") == 0) r.sizes.emplace_back(a, b);
            if (line.compare(1, 3, "cut") == 0) r.cut = true, r.cutAt = a;
            continue;
        }
        const bool inner = line[0] == '>';
        const std::string body = inner ? line.substr(1) : line;
        const size_t eq = body.find('=');
        Entry e{body.substr(0, eq), eq == std::string::npos ? std::string() : body.substr(eq + 1)};
        (inner ? r.inner : r.entries).push_back(e);
    }
    return r;
}

int g_fd = -1;
std::u16string g_path;
uint32_t g_descriptors = 0;

void setUp() {
    morInit();
    g_fd = memfd_create("pack", 0);
    if (g_fd < 0) std::abort();
    g_path = morUtf16FromUtf8("/proc/self/fd/" + std::to_string(g_fd));
    g_descriptors = mor_detail::morFileOpenDescriptorCount();
}

void readAll(const char16_t* name) {
    morFile* f = morFileOpen(MOR_FILE_MODE_READ, name, MOR_FILE_TEXT);
    if (!f) return;
    uint64_t size = 0;
    morFileGetSize(&size, f);
    char buffer[1500];
    uint32_t got = 0;
    uint64_t total = 0;
    while (morFileRead(sizeof(buffer), buffer, f, &got) == MOR_OK && got > 0) total += got;
    if (total != size) std::abort();
    morFileSeek64(0, f, 0);
    char16_t line[64];
    uint32_t count = 0;
    for (int i = 0; i < 4; ++i) morFileReadLine(&count, line, 64, f);
    morFileSeek64(2, f, -1);
    morFileClose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (setUp(), true);
    (void)ready;
    std::string plain(reinterpret_cast<const char*>(data), size);
    std::vector<std::u16string> names = {u"a", u"b", u"inner.dat", u"sys/base.cnut"};
    if (!plain.empty() && plain[0] == 'T') {
        Recipe r = parse(plain.substr(1));
        if (!r.inner.empty()) {
            std::string inner = build(r.inner, nullptr);
            scramble(inner);
            r.entries.push_back({"inner.dat", inner});
        }
        plain = build(r.entries, &r);
        if (r.cut && r.cutAt < plain.size()) plain.resize(r.cutAt);
        for (const Entry& e : r.entries) names.push_back(morUtf16FromUtf8(e.name));
        for (const Entry& e : r.inner) names.push_back(morUtf16FromUtf8(e.name));
    }
    scramble(plain);
    if (ftruncate(g_fd, 0) != 0 ||
        pwrite(g_fd, plain.data(), plain.size(), 0) != static_cast<ssize_t>(plain.size()))
        std::abort();
    if (morFileRegisterPack(g_path.c_str()) == MOR_OK) {
        for (const auto& n : names) readAll(n.c_str());
        if (morFileRegisterPack(u"inner.dat") == MOR_OK)
            for (const auto& n : names) readAll(n.c_str());
    }
    mor_detail::morPackUnregisterAll();
    if (mor_detail::morFileOpenDescriptorCount() != g_descriptors) std::abort();
    return 0;
}
