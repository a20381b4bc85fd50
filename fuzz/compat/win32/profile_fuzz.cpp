// The INI store on arbitrary file text. Input: two bytes that pick the list
// buffer size and the value buffer size, then the file. The target lists the
// sections and their keys through buffers of that size (the results must stay
// inside them and be terminated), reads every value and integer, then writes
// a key of a section the file lacks and checks that it reads back and that
// every value read before is unchanged; removing the section restores them.
#include "compat/win32/win32_profile.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string g_dir;
std::string g_path;
std::u16string g_path16;

void SetUp() {
    // Writes sync the file; a memory file system keeps that cheap.
    const char* tmp = std::getenv("TMPDIR");
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : tmp && *tmp ? tmp : "/tmp";
    std::string dir = base + "/inifuzzXXXXXX";
    if (!mkdtemp(dir.data())) std::abort();
    g_dir = dir;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_dir, ec);
    });
    g_path = dir + "/test.ini";
    for (char c : g_path) g_path16.push_back(char16_t(uint8_t(c)));
}

// A NUL-separated list, ended by a second NUL, as names.
std::vector<std::u16string> Names(const std::u16string& buffer, DWORD n) {
    std::vector<std::u16string> out;
    std::u16string cur;
    for (DWORD i = 0; i < n; ++i) {
        if (buffer[i] == 0) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(buffer[i]);
        }
    }
    return out;
}

// Every (section, key) -> value the file gives through whole buffers.
using Snapshot = std::map<std::pair<std::u16string, std::u16string>, std::u16string>;

// Lists and values are no longer than the file, so `room` units hold them.
Snapshot Read(const char16_t* file, size_t room) {
    Snapshot s;
    std::u16string buffer(room, u'\0');
    const DWORD n =
        GetPrivateProfileStringW(nullptr, nullptr, u"", buffer.data(), DWORD(buffer.size()), file);
    for (const std::u16string& section : Names(buffer, n)) {
        std::u16string keys(room, u'\0');
        const DWORD k = GetPrivateProfileStringW(section.c_str(), nullptr, u"", keys.data(),
                                                 DWORD(keys.size()), file);
        for (const std::u16string& key : Names(keys, k)) {
            std::u16string value(room, u'\0');
            const DWORD v = GetPrivateProfileStringW(section.c_str(), key.c_str(), u"",
                                                     value.data(), DWORD(value.size()), file);
            s[{section, key}] = value.substr(0, v);
            (void)GetPrivateProfileIntW(section.c_str(), key.c_str(), 7, file);
        }
    }
    return s;
}

bool HasSection(const Snapshot& s, const std::u16string& name) {
    for (const auto& e : s) {
        if (e.first.first.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size(); ++i) {
            char16_t a = e.first.first[i], b = name[i];
            if (a >= u'A' && a <= u'Z') a = char16_t(a + 32);
            if (b >= u'A' && b <= u'Z') b = char16_t(b + 32);
            same = same && a == b;
        }
        if (same) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (SetUp(), true);
    (void)ready;
    if (size < 2 || size > 1 << 12) return 0;
    const DWORD listSize = data[0] % 64, valueSize = data[1] % 64;
    FILE* f = std::fopen(g_path.c_str(), "wb");
    if (!f) std::abort();
    if (size > 2 && std::fwrite(data + 2, 1, size - 2, f) != size - 2) std::abort();
    std::fclose(f);
    const char16_t* file = g_path16.c_str();

    // Small buffers: the result stays inside and is terminated.
    std::vector<char16_t> small(listSize + 1, u'\xAAAA');
    DWORD n = GetPrivateProfileStringW(nullptr, nullptr, u"", small.data(), listSize, file);
    if (small[listSize] != u'\xAAAA') __builtin_trap();
    if (listSize > 0 && (n >= listSize || small[n] != 0)) __builtin_trap();
    if (listSize == 0 && n != 0) __builtin_trap();

    const size_t room = size + 64;
    const Snapshot before = Read(file, room);
    for (const auto& e : before) {
        std::vector<char16_t> value(valueSize + 1, u'\xAAAA');
        n = GetPrivateProfileStringW(e.first.first.c_str(), e.first.second.c_str(), u"",
                                     value.data(), valueSize, file);
        if (value[valueSize] != u'\xAAAA') __builtin_trap();
        if (valueSize > 0 && (n >= valueSize || value[n] != 0)) __builtin_trap();
        if (valueSize > 0 && std::u16string(value.data(), n) != e.second.substr(0, n))
            __builtin_trap();
    }

    const std::u16string section = u"fuzz write section";
    if (HasSection(before, section)) return 0;
    if (!WritePrivateProfileStringW(section.c_str(), u"key", u"value 1", file)) return 0;
    std::u16string got(64, u'\0');
    n = GetPrivateProfileStringW(section.c_str(), u"key", u"", got.data(), 64, file);
    if (got.substr(0, n) != u"value 1") __builtin_trap();
    Snapshot after = Read(file, room);
    after.erase({section, u"key"});
    if (after != before) __builtin_trap();
    if (!WritePrivateProfileStringW(section.c_str(), nullptr, nullptr, file)) __builtin_trap();
    if (Read(file, room) != before) __builtin_trap();
    return 0;
}
