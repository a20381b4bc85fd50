#include "base/DFile.h"
#include "base/DFileMap.h"
#include "base/lfmScramble.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using vosk::DFile;
using vosk::DFileMap;

namespace {

std::vector<uint8_t> Noise(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t x = 2463534242u;
    for (uint8_t& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    return v;
}

struct TempFile {
    std::string path;
    explicit TempFile(const std::vector<uint8_t>& bytes) {
        const char* t = std::getenv("TMPDIR");
        static int serial = 0;
        path = std::string(t && *t ? t : "/tmp") + "/file_map." + std::to_string(getpid()) + "." +
               std::to_string(serial++);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        close(fd);
    }
    ~TempFile() { unlink(path.c_str()); }
    void Cut(off_t size) const { EXPECT_EQ(truncate(path.c_str(), size), 0); }
};

std::vector<uint8_t> Unscrambled(const std::vector<uint8_t>& stored, size_t from, size_t n,
                                 uint32_t key) {
    std::vector<uint8_t> out(n);
    lfmUnscrambleBytes(out.data(), stored.data() + from, n, key);
    return out;
}

// Large transforming reads give what a read followed by the transform gives,
// also after the file was cut under the mapping (in the middle of a page) or
// grew past it.
TEST(DFileTransformedRead, MatchesReadThenTransformWhenTheFileShrinksOrGrows) {
    std::vector<uint8_t> stored = Noise(256 * 1024);
    TempFile file(stored);
    DFile f, view;
    ASSERT_TRUE(f.Open(file.path.c_str(), DFile::kOpenRead));
    ASSERT_TRUE(view.OpenPart(f, 1000, DFile::kUnbounded));
    std::vector<uint8_t> got(128 * 1024);

    ASSERT_EQ(view.Read(got.data(), 128 * 1024, &lfmUnscramble), 128 * 1024);
    EXPECT_EQ(got, Unscrambled(stored, 1000, 128 * 1024, 0));

    const size_t cut = 100 * 1024 + 123;
    file.Cut(off_t(cut));
    ASSERT_TRUE(view.Seek(64 * 1024, DFile::kSeekBegin));
    const int32_t expected = int32_t(cut - 1000 - 64 * 1024);
    ASSERT_EQ(view.Read(got.data(), 128 * 1024, &lfmUnscramble), expected);
    got.resize(size_t(expected));
    EXPECT_EQ(got, Unscrambled(stored, 1000 + 64 * 1024, size_t(expected), 64 * 1024));
    got.resize(128 * 1024);
    EXPECT_EQ(view.Read(got.data(), 128 * 1024, &lfmUnscramble), 0);

    // Grown again, with other bytes: the new bytes are read.
    std::vector<uint8_t> more = Noise(512 * 1024);
    for (uint8_t& b : more) b ^= 0x3C;
    {
        const int fd = open(file.path.c_str(), O_WRONLY);
        ASSERT_EQ(pwrite(fd, more.data(), more.size(), 0), ssize_t(more.size()));
        close(fd);
    }
    ASSERT_TRUE(view.Seek(300 * 1024, DFile::kSeekBegin));
    ASSERT_EQ(view.Read(got.data(), 128 * 1024, &lfmUnscramble), 128 * 1024);
    EXPECT_EQ(got, Unscrambled(more, 1000 + 300 * 1024, 128 * 1024, 300 * 1024));
}

// A bounded view and a view of a stream keep their own rules under a transform.
TEST(DFileTransformedRead, KeepsTheViewRulesOfRead) {
    const std::vector<uint8_t> stored = Noise(300 * 1024);
    TempFile file(stored);
    DFile f, part;
    ASSERT_TRUE(f.Open(file.path.c_str(), DFile::kOpenRead));
    ASSERT_TRUE(part.OpenPart(f, 4096, 70000));
    std::vector<uint8_t> got(100000);
    ASSERT_TRUE(part.Seek(5, DFile::kSeekBegin));
    ASSERT_EQ(part.Read(got.data(), 100000, &lfmUnscramble), 70000 - 5);
    got.resize(70000 - 5);
    EXPECT_EQ(got, Unscrambled(stored, 4096 + 5, 70000 - 5, 5));
    EXPECT_EQ(part.Read(got.data(), 10, &lfmUnscramble), -1);
    part.SetThrow(true);
    EXPECT_THROW(part.Read(got.data(), 10, &lfmUnscramble), vosk::DExceptFile);
}

// A file that shrinks while a copy from its mapping runs: the copy stops at
// the missing page and the read reports that the mapping cannot serve it.
TEST(DFileMap, CopyThatMeetsATruncatedPageFailsInsteadOfKillingTheProcess) {
    const std::vector<uint8_t> stored = Noise(1 << 20);
    TempFile file(stored);
    const int fd = open(file.path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    DFileMap map;
    std::vector<uint8_t> got(1 << 20);
    auto plain = [](uint8_t* out, const uint8_t* in, size_t n, uint64_t, const void*) {
        std::memcpy(out, in, n);
    };
    ASSERT_EQ(map.Read(fd, got.data(), got.size(), 0, plain, nullptr), int64_t(got.size()));
    EXPECT_EQ(got, stored);

    auto cutThenCopy = [](uint8_t* out, const uint8_t* in, size_t n, uint64_t, const void* c) {
        const auto* t = static_cast<const TempFile*>(c);
        t->Cut(4096);
        std::memcpy(out, in, n);
    };
    EXPECT_EQ(map.Read(fd, got.data(), 512 * 1024, 256 * 1024, cutThenCopy, &file), -1);
    // The mapping still serves what is left.
    ASSERT_EQ(map.Read(fd, got.data(), 8192, 0, plain, nullptr), 4096);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 4096, stored.begin()));
    map.Unmap();
    close(fd);
}

// A fault outside a guarded copy still ends the process.
TEST(DFileMapDeathTest, OtherBusErrorsStillEndTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<uint8_t> stored = Noise(64 * 1024);
    TempFile file(stored);
    EXPECT_DEATH(
        {
            const int fd = open(file.path.c_str(), O_RDONLY);
            DFileMap map;
            std::vector<uint8_t> got(64 * 1024);
            auto plain = [](uint8_t* out, const uint8_t* in, size_t n, uint64_t, const void*) {
                std::memcpy(out, in, n);
            };
            map.Read(fd, got.data(), got.size(), 0, plain, nullptr);  // installs the handler
            auto* p = static_cast<volatile uint8_t*>(
                mmap(nullptr, 64 * 1024, PROT_READ, MAP_SHARED, fd, 0));
            file.Cut(0);
            std::fprintf(stderr, "%d\n", p[32 * 1024]);
        },
        "");
}

}  // namespace
