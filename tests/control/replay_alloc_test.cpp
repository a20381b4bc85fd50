// Counts in a replay track are checked against the rest of the file before
// anything is allocated for them. This program replaces the global operator
// new to see the largest request made while a track is read.
#include "control/ControllerReplay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "tests/control/control_test_util.h"

namespace {

std::atomic<bool> g_watch{false};
std::atomic<size_t> g_largest{0};

void* Allocate(size_t n) {
    if (g_watch.load(std::memory_order_relaxed)) {
        size_t seen = g_largest.load(std::memory_order_relaxed);
        while (n > seen && !g_largest.compare_exchange_weak(seen, n)) {}
    }
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t n) {
    return Allocate(n);
}
void* operator new[](size_t n) {
    return Allocate(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}

namespace {

using namespace ctrltest;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new PlatformEnvironment);

struct FileCloser {
    void operator()(morFile* f) const { morFileClose(f); }
};

TEST(ReplayCounts, CountsBeyondTheFileAreRefusedBeforeAllocation) {
    const std::string path = Scratch() + "/count.rep";
    struct Row {
        const char* name;
        uint32_t kind;
        uint32_t count;
        uint32_t framesPresent;  // whole frames in the file after the count
        uint32_t extra;          // and bytes of one more
        const char* tag;
    };
    const Row rows[] = {
        {"kind 1, all bits", 1, 0xFFFFFFFFu, 3, 0, "File::readU64"},
        {"kind 2, all bits", 2, 0xFFFFFFFFu, 3, 0, "File::readU64"},
        // count x 72 is 2^32 + 32: a 32-bit product would wrap to 32 bytes.
        {"kind 2, wrapping product", 2, 0x038E38E4u, 1, 0, "File::readU64"},
        {"kind 1, one past", 1, 1001, 1000, 5, "File::readU64"},
        {"kind 2, one past", 2, 101, 100, 0, "File::readU64"},
        {"kind 2, cut in the values", 2, 5000, 4, 20, "File::readF32"},
    };
    MessageCapture capture;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string bytes;
        PutU32(bytes, r.kind);
        PutU32(bytes, r.count);
        bytes.append(size_t{r.framesPresent} * (r.kind == 2 ? 72 : 8) + r.extra, '\0');
        WriteAll(path, bytes);
        std::unique_ptr<morFile, FileCloser> in(
            morFileOpen(MOR_FILE_MODE_READ_DISK, U16(path).c_str(), 0));
        ASSERT_NE(in, nullptr);
        capture.Clear();
        g_largest = 0;
        g_watch = true;
        bool failed = false;
        try {
            ControllerReplay replay(in.get());
        } catch (const Fatal&) {
            failed = true;
        }
        g_watch = false;
        EXPECT_TRUE(failed);
        EXPECT_EQ(capture.LastError(), FileError(r.tag));
        // Only the controller's own records, nothing sized by the count.
        EXPECT_LT(g_largest.load(), 4096u);
    }
}

// A count the file does hold is read, with memory in proportion to it.
TEST(ReplayCounts, CountsTheFileHoldsAreRead) {
    const std::string path = Scratch() + "/count.rep";
    std::string bytes;
    PutU32(bytes, 2);
    PutU32(bytes, 3000);
    bytes.append(3000 * 72, '\0');
    WriteAll(path, bytes);
    std::unique_ptr<morFile, FileCloser> in(
        morFileOpen(MOR_FILE_MODE_READ_DISK, U16(path).c_str(), 0));
    ASSERT_NE(in, nullptr);
    MessageCapture capture;
    g_largest = 0;
    g_watch = true;
    ControllerReplay replay(in.get());
    g_watch = false;
    EXPECT_TRUE(capture.All().empty());
    EXPECT_EQ(replay.buffer->count, 3000u);
    EXPECT_LE(g_largest.load(), size_t{3000} * 16 * sizeof(float));
}

}  // namespace
