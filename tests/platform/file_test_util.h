// Helpers for the file-layer tests: a scratch folder under $TMPDIR, whole-file
// reads and writes, and the platform's start-up for the test program.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/morFile.h"
#include "platform/morInit.h"
#include "platform/morString.h"

namespace filetest {

inline std::string tempRoot() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// A fresh folder for one test.
inline std::string scratch(const std::string& name) {
    const std::string dir = tempRoot() + "/" + name;
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return dir;
}

inline std::u16string u16(const std::string& utf8) {
    return morUtf16FromUtf8(utf8);
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Bytes 0..n-1 of a fixed pseudo-random pattern.
inline std::string pattern(size_t n, uint32_t seed = 1) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 23);
    }
    return s;
}

// Reads everything that is left.
inline std::string readRest(morFile* f) {
    std::string out;
    char chunk[777];
    uint32_t got = 0;
    while (morFileRead(sizeof(chunk), chunk, f, &got) == MOR_OK && got > 0) out.append(chunk, got);
    return out;
}

// Starts the platform base once for the whole program.
class PlatformEnvironment : public testing::Environment {
public:
    void SetUp() override { morInit(); }
    void TearDown() override { morTerm(); }
};

}  // namespace filetest
