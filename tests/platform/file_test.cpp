/*
 * Exercises the morFile calls on real files in a scratch folder: buffered and scrambled reads,
 * writes, shared descriptors, name lookup, big-endian values and text lines. The read and write
 * scripts run beside a small in-memory model, a byte string and a position, and the handle has to
 * agree with it after each step. Expected scrambled data is made here by XORing each byte with the
 * low eight bits of its offset, so it doesn't depend on the code under test. The fixture compares
 * the count of open descriptors before and after a test, so handles must be closed before the test
 * ends. Process-wide settings, such as the descrambler width and the file size limit, are put back
 * by the test that changes them.
 */
#include "platform/morFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "file_test_util.h"
#include "platform/morFileInternal.h"
#include "platform/morPath.h"
#include "platform/morString.h"

namespace {

using filetest::pattern;
using filetest::readFile;
using filetest::readRest;
using filetest::u16;
using filetest::writeFile;

// Registration happens while globals are initialised, so the environment is in place before the
// first test starts. GoogleTest takes ownership of the object and deletes it, so nothing here may
// delete it through this pointer.
testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new filetest::PlatformEnvironment);

// Gives a test its own folder, paths inside it in UTF-8 and UTF-16, and short ways to open handles
// there. The open helpers return null when the open is refused, which several tests expect, and
// the caller closes what it gets.
class MorFileTest : public testing::Test {
protected:
    // The descriptor count is taken before the test body opens anything, so a difference found at
    // the end comes from the test itself. The scratch folder is asked for by the test's name
    // without the suite's name, so names should stay distinct.
    void SetUp() override {
        dir_ = filetest::scratch(testing::UnitTest::GetInstance()->current_test_info()->name());
        baseline_ = mor_detail::morFileOpenDescriptorCount();
    }
    // This also runs after a failed ASSERT has left the test body early. A handle that was open at
    // that moment is then reported here too, as a consequence of the first failure and not as a
    // second problem.
    void TearDown() override {
        EXPECT_EQ(mor_detail::morFileOpenDescriptorCount(), baseline_)
            << "a descriptor was left open";
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::u16string upath(const std::string& name) const { return u16(path(name)); }
    morFile* openRead(const std::string& name, uint32_t flags = 0) {
        return morFileOpen(MOR_FILE_MODE_READ, upath(name).c_str(), flags);
    }
    // With the default flag the file is created, or emptied if it exists. Pass 0 to open an
    // existing file and keep its bytes; a missing file then gives null.
    morFile* openWrite(const std::string& name, uint32_t flags = MOR_FILE_CREATE) {
        return morFileOpen(MOR_FILE_MODE_WRITE, upath(name).c_str(), flags);
    }
    std::string dir_;
    uint32_t baseline_ = 0;
};

// ---- reading: seeks, reads and buffer boundaries against a model ----

struct Step {
    char op;  // 'r' read n, 's' seek (origin, offset), 'p' expect the position
    // For 'r' the number of bytes to ask for. For 's' the origin: 0 is the start, 1 the current
    // position, 2 the end, and anything else is expected to be refused.
    int64_t a;
    int64_t b;
    // A read that comes up short at the end of the data is still MOR_OK; the model works out how
    // many bytes to expect. For a seek, any other value than MOR_OK means that the seek is
    // refused.
    morResult result;
};

// Steps run in order on one handle, so each starts from the position and the buffer state the
// earlier ones left. Inserting a step changes what the later ones exercise.
struct ReadScript {
    const char* name;
    std::vector<Step> steps;
};

// Plays a script on the handle and on the model side by side. The handle must be freshly opened,
// because the model starts at position 0. A failed ASSERT leaves only this function, so the caller
// still goes on to release the lock and close the handle.
void runScript(morFile* f, const std::string& content, const ReadScript& script) {
    uint64_t model = 0;
    for (size_t i = 0; i < script.steps.size(); ++i) {
        const Step& s = script.steps[i];
        SCOPED_TRACE(std::string(script.name) + " step " + std::to_string(i));
        if (s.op == 'r') {
            std::string buffer(static_cast<size_t>(s.a), '\0');
            uint32_t got = 0;
            ASSERT_EQ(morFileRead(static_cast<uint32_t>(s.a), buffer.data(), f, &got), s.result);
            // The subtraction can't wrap, because the model never passes the end: reads are
            // clipped here and seeks beyond the size are refused. With 5000 bytes of content, a
            // read of 100 at 4990 expects 10 bytes, and the next read expects 0.
            const uint64_t expected =
                std::min<uint64_t>(static_cast<uint64_t>(s.a), content.size() - model);
            ASSERT_EQ(got, expected);
            EXPECT_EQ(buffer.substr(0, got), content.substr(model, got));
            model += got;
        } else if (s.op == 's') {
            ASSERT_EQ(morFileSeek64(static_cast<uint32_t>(s.a), f, s.b), s.result);
            if (s.result == MOR_OK) {
                // The base is 0, the current position or the content's size, and the signed offset
                // is added to it. From 900, origin 1 with -800 gives 100; with 5000 bytes, origin
                // 2 with -4096 gives 904. The sum is signed so that backward offsets work.
                model = static_cast<uint64_t>((s.a == 0   ? 0
                                               : s.a == 1 ? static_cast<int64_t>(model)
                                                          : static_cast<int64_t>(content.size())) +
                                              s.b);
            } else {
                model = 0;  // a refused seek of a reader goes to the start
            }
        }
        // Starts at a value that a tell has to overwrite, so a call that reports success without
        // storing a position is noticed wherever the model isn't at 99 itself.
        uint64_t position = 99;
        ASSERT_EQ(morFileTell(&position, f), MOR_OK);
        ASSERT_EQ(position, model);
    }
}

// Runs short scripts around the 1024-byte buffer and both ends of a 5000-byte file, where an
// off-by-one in the buffer bookkeeping would show as wrong bytes or a wrong position.
TEST_F(MorFileTest, ReadsAndSeeksFollowTheModel) {
    const std::string content = pattern(5000);
    writeFile(path("data.bin"), content);
    // The first script stops at 1023, 1024, 1025 and 2049, so it ends one byte short of a buffer,
    // exactly on it and just past it. The refused seeks miss by one: 5001 in a file of 5000, and
    // 100 - 101 = -1. The reads after them must then deliver bytes from offset 0.
    const ReadScript scripts[] = {
        {"buffer boundary",
         {{'r', 1023, 0, MOR_OK},
          {'r', 1, 0, MOR_OK},
          {'r', 1, 0, MOR_OK},
          {'r', 1024, 0, MOR_OK}}},
        {"exactly one buffer",
         {{'r', 1024, 0, MOR_OK}, {'r', 1024, 0, MOR_OK}, {'r', 1, 0, MOR_OK}}},
        {"small then large", {{'r', 10, 0, MOR_OK}, {'r', 3000, 0, MOR_OK}, {'r', 10, 0, MOR_OK}}},
        {"past the end", {{'r', 4990, 0, MOR_OK}, {'r', 100, 0, MOR_OK}, {'r', 5, 0, MOR_OK}}},
        {"whole file at once", {{'r', 6000, 0, MOR_OK}, {'r', 1, 0, MOR_OK}}},
        {"forward within the buffer",
         {{'r', 10, 0, MOR_OK}, {'s', 1, 500, MOR_OK}, {'r', 600, 0, MOR_OK}}},
        {"backward within the buffer",
         {{'r', 900, 0, MOR_OK}, {'s', 1, -800, MOR_OK}, {'r', 50, 0, MOR_OK}}},
        {"seek to the size", {{'s', 0, 5000, MOR_OK}, {'r', 10, 0, MOR_OK}}},
        {"one past the size",
         {{'r', 100, 0, MOR_OK}, {'s', 0, 5001, MOR_ERR_IO}, {'r', 20, 0, MOR_OK}}},
        {"before the start",
         {{'r', 100, 0, MOR_OK}, {'s', 1, -101, MOR_ERR_IO}, {'r', 1, 0, MOR_OK}}},
        {"from the end",
         {{'s', 2, -1, MOR_OK},
          {'r', 4, 0, MOR_OK},
          {'s', 2, -4096, MOR_OK},
          {'r', 2000, 0, MOR_OK}}},
        {"from the end, too far",
         {{'r', 7, 0, MOR_OK}, {'s', 2, 1, MOR_ERR_IO}, {'r', 3, 0, MOR_OK}}},
        {"bad origin", {{'r', 7, 0, MOR_OK}, {'s', 3, 0, MOR_ERR_IO}}},
        {"zero-byte read", {{'r', 0, 0, MOR_OK}, {'r', 1, 0, MOR_OK}}},
    };
    // Each script gets a new handle, so no buffer content or position carries over from the one
    // before.
    for (const auto& script : scripts) {
        morFile* f = openRead("data.bin");
        ASSERT_NE(f, nullptr);
        uint64_t size = 0;
        ASSERT_EQ(morFileGetSize(&size, f), MOR_OK);
        EXPECT_EQ(size, content.size());
        runScript(f, content, script);
        EXPECT_EQ(morFileClose(f), MOR_OK);
    }
}

// Checks that the key follows the offset in the file and not the place in the buffer or in the
// request, for reads as well as for writes.
TEST_F(MorFileTest, ScrambledFilesDescrambleByOffset) {
    const std::string plain = pattern(3000, 7);
    std::string stored = plain;
    // The key byte is the low eight bits of the offset, so it repeats every 256 bytes: offsets 1,
    // 257 and 513 all use 1. XOR undoes itself, so the same loop would turn the stored bytes back
    // into plain ones.
    for (size_t i = 0; i < stored.size(); ++i)
        stored[i] = static_cast<char>(stored[i] ^ static_cast<char>(i & 0xFF));
    writeFile(path("s.bin"), stored);
    // In "odd start" the two-byte read at 0x1FF takes offsets 511 and 512, whose key bytes are
    // 0xFF and 0x00, so it crosses the key's wrap. In "small steps" the reads reach 3, 1024 and
    // 1025, and the last one is clipped from 5000 to the remaining 1975 bytes.
    const ReadScript scripts[] = {
        {"odd start", {{'s', 0, 0x1FF, MOR_OK}, {'r', 2, 0, MOR_OK}, {'r', 1500, 0, MOR_OK}}},
        {"small steps",
         {{'r', 3, 0, MOR_OK},
          {'r', 1021, 0, MOR_OK},
          {'r', 1, 0, MOR_OK},
          {'r', 5000, 0, MOR_OK}}},
        {"large unaligned", {{'s', 0, 77, MOR_OK}, {'r', 2900, 0, MOR_OK}}},
    };
    for (const auto& script : scripts) {
        morFile* f =
            morFileOpen(MOR_FILE_MODE_READ_DISK, upath("s.bin").c_str(), MOR_FILE_SCRAMBLED);
        ASSERT_NE(f, nullptr);
        runScript(f, plain, script);
        morFileClose(f);
    }
    // Written scrambled, stored as the same bytes.
    morFile* w = openWrite("w.bin", MOR_FILE_CREATE | MOR_FILE_SCRAMBLED);
    ASSERT_NE(w, nullptr);
    // The pieces are 1000 and 2000 bytes, so the second begins at key byte 1000 & 0xFF = 232. A
    // writer that restarted the key with each call would store different bytes from offset 1000
    // on.
    ASSERT_EQ(morFileWrite(plain.data(), w, 1000, nullptr), MOR_OK);
    ASSERT_EQ(morFileWrite(plain.data() + 1000, w, 2000, nullptr), MOR_OK);
    ASSERT_EQ(morFileClose(w), MOR_OK);
    EXPECT_EQ(readFile(path("w.bin")), stored);
}

// The vector forms (SSE2, and AVX2 where the processor has it) against the
// byte-wise rule at every alignment, every length through a few blocks and
// every key offset, with a plain key and with a key layered on another.
TEST_F(MorFileTest, DescramblerEqualsTheByteWiseRuleEverywhere) {
    morFileKey outer, plainKey, layered;
    mor_detail::morFileKeyLayer(&outer, nullptr, 0);
    mor_detail::morFileKeyLayer(&plainKey, nullptr, 0);
    mor_detail::morFileKeyLayer(&layered, &outer, 0x1FF);
    const std::string source = pattern(5000, 11);
    // The canvas is longer than the largest case, 31 + 600 or 6 + 5000 bytes, so there are filler
    // bytes behind the data in every run, and before it when the alignment isn't 0.
    std::vector<uint8_t> canvas(5200, 0xA5), fast, slow;
    // Compares whole canvases and not just the n bytes, so a vector form that writes before or
    // after its range fails as well. The slow copy is taken before the descrambler runs and then
    // gets the rule one byte at a time.
    auto check = [&](const morFileKey& key, size_t align, size_t n, uint64_t offset) {
        fast = canvas;
        std::memcpy(fast.data() + align, source.data(), n);
        slow = fast;
        mor_detail::morFileDescramble(fast.data() + align, n, offset, &key);
        for (size_t i = 0; i < n; ++i) slow[align + i] ^= key.bytes[(offset + i) & 0xFF];
        return fast == slow;
    };
    for (bool wide : {false, true}) {
        // The call does two things: it selects the wide or the narrow form for the loops below,
        // and its result supplies the label. The label therefore follows what the call returns,
        // not what was asked for.
        SCOPED_TRACE(mor_detail::morFileDescrambleWide(wide) ? "wide" : "narrow");
        for (const morFileKey* key : {&plainKey, &layered}) {
            // Lengths go 0, 1, 2 and so on to 80, then in steps of 37 up to 598, which covers each
            // tail length of small blocks without running all 600. The offset 0x100000001 lies
            // above 32 bits and starts at key byte 1.
            for (size_t align = 0; align < 32; ++align)
                for (size_t n = 0; n <= 600; n += (n < 80 ? 1 : 37))
                    for (uint64_t offset : {0ull, 1ull, 31ull, 200ull, 255ull, 0x100000001ull})
                        ASSERT_TRUE(check(*key, align, n, offset))
                            << "align " << align << " n " << n << " offset " << offset;
            // Here the start in the key takes all 256 values, with lengths on and just beside
            // whole key periods, such as 256 and 257. The alignment varies along with it, but only
            // from 0 to 6.
            for (uint64_t offset = 0; offset < 256; ++offset)
                for (size_t n : {1u, 33u, 256u, 257u, 1024u, 4096u, 5000u})
                    ASSERT_TRUE(check(*key, offset % 7, n, offset))
                        << "offset " << offset << " n " << n;
        }
    }
    // The choice of form outlives this test, so the wide form is requested again for the tests
    // that run later in the process.
    mor_detail::morFileDescrambleWide(true);
}

// Small reads of every size from the buffer, at every cursor position the
// sizes lead to, with and without the file lock held by the reader.
TEST_F(MorFileTest, SmallBufferedReadsOfEverySize) {
    const std::string content = pattern(20000, 3);
    writeFile(path("small.bin"), content);
    // The second pass calls morFileRead while this thread already holds the file lock. The read
    // must then neither block on that lock nor deliver anything different.
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "lock held" : "lock not held");
        morFile* f = openRead("small.bin");
        ASSERT_NE(f, nullptr);
        if (held) morFileLockEnter();
        size_t at = 0;
        for (uint32_t round = 0; at < content.size(); ++round) {
            // Sizes run from 0 to 70 and start over, and one such cycle moves 2485 bytes. Eight
            // cycles make 19880, and the sizes 0 to 15 add the last 120, so the loop ends exactly
            // at 20000. The zero-byte rounds don't advance, but the round counter does, so they
            // can't stall the loop.
            const uint32_t n = round % 71;
            std::string buffer(80, '#');
            uint32_t got = 99;
            ASSERT_EQ(morFileRead(n, buffer.data(), f, &got), MOR_OK);
            const size_t expected = std::min<size_t>(n, content.size() - at);
            ASSERT_EQ(got, expected) << "at " << at;
            ASSERT_EQ(buffer.substr(0, got), content.substr(at, got)) << "at " << at << " n " << n;
            // The buffer is 80 bytes and the largest read is 70, so at least ten '#' stay behind
            // the data. A copy that moves whole blocks past the requested length would overwrite
            // some of them.
            ASSERT_EQ(buffer.substr(got), std::string(80 - got, '#')) << "at " << at;
            at += got;
        }
        if (held) morFileLockLeave();
        morFileClose(f);
    }
}

// Threads that read one file without holding the lock each get whole pieces:
// every byte of the file is delivered exactly once, each piece is a run of the
// file at one place, while another thread takes the lock for other calls.
TEST_F(MorFileTest, ConcurrentReadersWithoutTheLockShareTheFileExactly) {
    constexpr uint32_t kWords = 300000;  // 1.2 MB: several read-ahead blocks
    std::string content(size_t(kWords) * 4, '\0');
    // Word i of the file holds the number i, so any piece tells where in the file it came from,
    // and consecutive words must differ by exactly one.
    for (uint32_t i = 0; i < kWords; ++i) std::memcpy(&content[size_t(i) * 4], &i, 4);
    for (uint32_t flags : {0u, MOR_FILE_SCRAMBLED}) {
        SCOPED_TRACE(flags);
        std::string stored = content;
        if (flags)
            for (size_t i = 0; i < stored.size(); ++i)
                stored[i] = static_cast<char>(stored[i] ^ static_cast<char>(i & 0xFF));
        writeFile(path("words.bin"), stored);
        morFile* f = openRead("words.bin", flags);
        ASSERT_NE(f, nullptr);
        constexpr int kThreads = 3;
        // Each reader writes only to its own row and its own counter, so the tallies need no
        // locking. They are added up after the threads have been joined.
        std::vector<std::vector<uint8_t>> seen(kThreads, std::vector<uint8_t>(kWords, 0));
        std::vector<int> torn(kThreads, 0);
        std::atomic<bool> stop{false};
        // Keeps taking calls on the same handle and on the same path while the readers work, so
        // reads meet other activity from the first piece to the last.
        std::thread other([&] {
            uint64_t size = 0;
            while (!stop.load()) {
                morFileGetSize(&size, f);
                morFileExists(upath("words.bin").c_str());
            }
        });
        std::vector<std::thread> readers;
        for (int t = 0; t < kThreads; ++t) {
            readers.emplace_back([&, t] {
                uint32_t piece[16];
                uint32_t got = 0;
                for (uint32_t round = 0;; ++round) {
                    // 64 bytes mostly, sometimes a multiple of 4 that is not
                    const uint32_t n = round % 7 == 0 ? 4 * (1 + round % 13) : 64;
                    if (morFileRead(n, piece, f, &got) != MOR_OK || got == 0) break;
                    if (got % 4 != 0) ++torn[t];
                    for (uint32_t k = 0; k < got / 4; ++k) {
                        // The range check comes first because the value is used as an index below.
                        // The second half requires the words to run on from the first one; a piece
                        // put together from two places in the file fails it.
                        if (piece[k] >= kWords || (k > 0 && piece[k] != piece[0] + k)) {
                            ++torn[t];
                            break;
                        }
                        seen[t][piece[k]]++;
                    }
                }
            });
        }
        for (auto& r : readers) r.join();
        // The readers are joined before the flag is set, so the other thread is active for as long
        // as they are. It must be joined before the handle is closed, because it still uses it.
        stop = true;
        other.join();
        uint32_t missing = 0, twice = 0;
        // Adds up the deliveries of each word over all threads. A word with no delivery was
        // skipped between two readers, and one with more than one was handed out twice.
        for (uint32_t i = 0; i < kWords; ++i) {
            int times = 0;
            for (int t = 0; t < kThreads; ++t) times += seen[t][i];
            missing += times == 0;
            twice += times > 1;
        }
        for (int t = 0; t < kThreads; ++t) EXPECT_EQ(torn[t], 0) << "reader " << t;
        EXPECT_EQ(missing, 0u);
        EXPECT_EQ(twice, 0u);
        morFileClose(f);
    }
}

// A reader that reads on in order refills a larger block at once; reads across
// its end, seeks inside and outside it, and the end of the data give the same
// bytes and positions as the plain buffer, scrambled or not.
TEST_F(MorFileTest, ReadingOnInOrderThroughTheReadAheadBlock) {
    constexpr int64_t kBlock = MOR_FILE_READ_AHEAD;
    // Two whole blocks and 3001 bytes more, so in-order reading crosses a block's end twice and
    // then meets a last block that isn't full.
    const std::string plain = pattern(static_cast<size_t>(2 * kBlock + 3001), 13);
    const int64_t size = static_cast<int64_t>(plain.size());
    std::string stored = plain;
    for (size_t i = 0; i < stored.size(); ++i)
        stored[i] = static_cast<char>(stored[i] ^ static_cast<char>(i & 0xFF));
    writeFile(path("plain.bin"), plain);
    writeFile(path("stored.bin"), stored);
    // Appends reads of n bytes until at least total bytes are asked for, so the count is rounded
    // up: 61-byte reads for 100 bytes would be two reads, 122 bytes. Reads past the end are fine,
    // since the model clips them.
    auto reads = [](std::vector<Step>& steps, int64_t n, int64_t total) {
        for (int64_t done = 0; done < total; done += n) steps.push_back({'r', n, 0, MOR_OK});
    };
    std::vector<ReadScript> scripts;
    {
        ReadScript s{"64-byte reads to the end and past it", {}};
        reads(s.steps, 64, size + 64);
        scripts.push_back(s);
    }
    {
        ReadScript s{"odd sizes across the block's end", {}};
        reads(s.steps, 61, kBlock + 2048);
        reads(s.steps, 1023, 8 * 1023);
        reads(s.steps, 3, 300);
        scripts.push_back(s);
    }
    {
        // The positions at first are 4096, back to 1096, on to 5096, forward to 25096 and on to
        // 27144. After the seek to 100 bytes before the end, the four 64-byte reads deliver 64,
        // 36, 0 and 0 bytes.
        ReadScript s{"seeks inside and outside the block", {}};
        reads(s.steps, 64, 4096);
        s.steps.push_back({'s', 1, -3000, MOR_OK});  // back inside the block
        reads(s.steps, 40, 4000);
        s.steps.push_back({'s', 1, 20000, MOR_OK});  // forward, inside
        reads(s.steps, 64, 2048);
        s.steps.push_back({'s', 0, kBlock + 5, MOR_OK});  // outside: a plain refill
        reads(s.steps, 64, 4096);
        s.steps.push_back({'s', 2, -100, MOR_OK});  // near the end
        reads(s.steps, 64, 256);
        s.steps.push_back({'s', 0, 1, MOR_OK});  // back to the start
        reads(s.steps, 50, kBlock + 1000);
        s.steps.push_back({'s', 0, size + 1, MOR_ERR_IO});  // refused: to the start
        reads(s.steps, 64, 2048);
        scripts.push_back(s);
    }
    {
        // The 5000-byte read starts at 2048 and ends at 7048, where small reads must go on without
        // a gap or a repeat. The larger read after them starts at 9096 and checks the same change
        // between the two ways of reading.
        ReadScript s{"small and direct reads mixed", {}};
        reads(s.steps, 64, 2048);
        s.steps.push_back({'r', 5000, 0, MOR_OK});
        reads(s.steps, 64, 2048);
        s.steps.push_back({'r', 70000, 0, MOR_OK});
        reads(s.steps, 64, 2048);
        scripts.push_back(s);
    }
    // Both files hold the same plain text once read, so the same scripts and the same expected
    // bytes serve for all four combinations of scrambling and lock.
    for (bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled ? "scrambled" : "plain");
        for (bool held : {false, true}) {
            SCOPED_TRACE(held ? "lock held" : "lock not held");
            for (const auto& script : scripts) {
                morFile* f = morFileOpen(MOR_FILE_MODE_READ_DISK,
                                         upath(scrambled ? "stored.bin" : "plain.bin").c_str(),
                                         scrambled ? MOR_FILE_SCRAMBLED : 0);
                ASSERT_NE(f, nullptr);
                if (held) morFileLockEnter();
                runScript(f, plain, script);
                // Reached even when a script step fails, because the failed ASSERT returns from
                // runScript only. Otherwise the lock would stay held for the tests that follow.
                if (held) morFileLockLeave();
                EXPECT_EQ(morFileClose(f), MOR_OK);
            }
        }
    }
}

// Lines read on in order cross the read-ahead block's end, also where a line
// end or a multi-byte sequence is split by it.
TEST_F(MorFileTest, ReadLineAcrossTheReadAheadBlock) {
    std::string text;
    std::vector<std::u16string> lines;
    // Character and line end alternate with periods 2 and 3, so the pairing repeats every six
    // lines. The first lines are 9, 11 and 10 bytes long, and the growing numbers shift the
    // pattern further against the block's end.
    for (uint32_t i = 0; text.size() < 3 * MOR_FILE_READ_AHEAD; ++i) {
        const std::string n = std::to_string(i);
        // "line N", then a 3-byte sequence (U+3042) or a 2-byte one (U+00E9).
        text += "line " + n + (i % 2 ? "\xE3\x81\x82" : "\xC3\xA9") + (i % 3 ? "\r\n" : "\n");
        lines.push_back(u"line " + u16(n) + (i % 2 ? u"\u3042" : u"\u00E9"));
    }
    writeFile(path("lines.txt"), text);
    morFile* f = openRead("lines.txt", MOR_FILE_TEXT);
    ASSERT_NE(f, nullptr);
    char16_t line[64];
    for (size_t i = 0; i < lines.size(); ++i) {
        uint32_t count = 0;
        ASSERT_EQ(morFileReadLine(&count, line, 64, f), MOR_OK);
        ASSERT_EQ(std::u16string(line), lines[i]) << "line " << i;
        ASSERT_EQ(count, lines[i].size());
    }
    uint64_t position = 0;
    ASSERT_EQ(morFileTell(&position, f), MOR_OK);
    // The last line's end has to be consumed too, otherwise the position would stop one or two
    // bytes before the size.
    EXPECT_EQ(position, text.size());
    morFileClose(f);
}

// Large scrambled reads (served from the descriptor's mapping) give what the
// descriptor holds, also after the file was cut behind the reader's back.
TEST_F(MorFileTest, LargeScrambledReadsFollowTheFileWhenItShrinks) {
    const std::string plain = pattern(300 * 1024, 5);
    std::string stored = plain;
    for (size_t i = 0; i < stored.size(); ++i)
        stored[i] = static_cast<char>(stored[i] ^ static_cast<char>(i & 0xFF));
    writeFile(path("big.bin"), stored);
    morFile* f = morFileOpen(MOR_FILE_MODE_READ_DISK, upath("big.bin").c_str(), MOR_FILE_SCRAMBLED);
    ASSERT_NE(f, nullptr);
    std::string buffer(100 * 1024, '\0');
    uint32_t got = 0;
    // Starting at 77 puts the read off the key's 256-byte period and off any page boundary, so the
    // key has to be lined up by the file offset.
    ASSERT_EQ(morFileSeek64(0, f, 77), MOR_OK);
    ASSERT_EQ(morFileRead(100 * 1024, buffer.data(), f, &got), MOR_OK);
    ASSERT_EQ(got, 100u * 1024);
    EXPECT_TRUE(buffer == plain.substr(77, 100 * 1024));

    // The cut goes through the path and not through the handle, so the reader isn't told. Bytes
    // beyond the new end are no longer there to read, even if they were covered when the file was
    // opened.
    ASSERT_EQ(::truncate(path("big.bin").c_str(), 150 * 1024 + 5), 0);
    ASSERT_EQ(morFileSeek64(0, f, 120 * 1024), MOR_OK);
    ASSERT_EQ(morFileRead(100 * 1024, buffer.data(), f, &got), MOR_OK);
    // The new size is 153605 and the read starts at 122880, which leaves 30725 bytes, or 30 * 1024
    // + 5. A length based on the old size would promise the full 100 KB.
    ASSERT_EQ(got, 30u * 1024 + 5);
    EXPECT_TRUE(buffer.substr(0, got) == plain.substr(120 * 1024, got));
    morFileClose(f);
}

// ---- writing ----

struct WriteStep {
    char
        op;  // 'w' write n bytes of the source, 's' seek (origin, offset), 't' truncate, 'c' commit
    // The byte count for 'w' and the origin for 's', numbered as for readers; 't' and 'c' use
    // neither number.
    int64_t a;
    int64_t b;
    morResult result;
};

// Writes scripts through one handle while a string plays the file. The size is compared after each
// seek, the bytes after each commit, and the whole file once more after the close.
TEST_F(MorFileTest, WritesFollowTheModel) {
    const std::string source = pattern(9000, 3);
    // "overwrite after a seek" changes bytes 100 to 149, returns to the end at 2000 and finishes
    // with 2010 bytes. "truncate" cuts 3000 bytes to 1000 and ends with 1005. In the refused
    // seeks, 501 is one past the 500 bytes written and 500 - 501 = -1 lies before the start.
    struct Script {
        const char* name;
        std::vector<WriteStep> steps;
    } scripts[] = {
        {"sizes around the buffer",
         {{'w', 1, 0, MOR_OK},
          {'w', 1023, 0, MOR_OK},
          {'w', 1024, 0, MOR_OK},
          {'w', 1025, 0, MOR_OK},
          {'w', 3000, 0, MOR_OK}}},
        {"overwrite after a seek",
         {{'w', 2000, 0, MOR_OK},
          {'s', 0, 100, MOR_OK},
          {'w', 50, 0, MOR_OK},
          {'s', 2, 0, MOR_OK},
          {'w', 10, 0, MOR_OK}}},
        {"refused seek keeps the position",
         {{'w', 500, 0, MOR_OK},
          {'s', 0, 501, MOR_ERR_IO},
          {'s', 1, -501, MOR_ERR_IO},
          {'w', 20, 0, MOR_OK}}},
        {"truncate",
         {{'w', 3000, 0, MOR_OK},
          {'s', 0, 1000, MOR_OK},
          {'t', 0, 0, MOR_OK},
          {'w', 5, 0, MOR_OK}}},
        {"commit", {{'w', 10, 0, MOR_OK}, {'c', 0, 0, MOR_OK}, {'w', 10, 0, MOR_OK}}},
    };
    for (const auto& script : scripts) {
        SCOPED_TRACE(script.name);
        // All scripts use the same name, and the create flag empties what the previous one left.
        morFile* f = openWrite("out.bin");
        ASSERT_NE(f, nullptr);
        std::string model;
        uint64_t position = 0;
        // Moves on with each write whatever the file position is, so bytes written over others
        // come from a different part of the source and an overwrite that didn't happen is visible.
        size_t next = 0;  // next source byte
        for (const WriteStep& s : script.steps) {
            if (s.op == 'w') {
                uint32_t written = 0;
                ASSERT_EQ(
                    morFileWrite(source.data() + next, f, static_cast<uint32_t>(s.a), &written),
                    s.result);
                EXPECT_EQ(written, s.a);
                const std::string bytes = source.substr(next, static_cast<size_t>(s.a));
                next += bytes.size();
                // Grows the model only when the write reaches past its end. A write in the middle
                // replaces bytes and leaves the tail as it was.
                if (model.size() < position + bytes.size()) model.resize(position + bytes.size());
                model.replace(position, bytes.size(), bytes);
                position += bytes.size();
            } else if (s.op == 's') {
                ASSERT_EQ(morFileSeek64(static_cast<uint32_t>(s.a), f, s.b), s.result);
                // Unlike a reader, which goes to the start, a writer stays where it was when a
                // seek is refused, so the model's position is left alone.
                if (s.result == MOR_OK)
                    position =
                        static_cast<uint64_t>((s.a == 0   ? 0
                                               : s.a == 1 ? static_cast<int64_t>(position)
                                                          : static_cast<int64_t>(model.size())) +
                                              s.b);
                uint64_t size = 0;
                ASSERT_EQ(morFileGetSize(&size, f), MOR_OK);  // a seek wrote the buffer out
                // Checked after refused seeks as well: with 500 bytes written and a seek to 501
                // turned down, the size must already be 500.
                EXPECT_EQ(size, model.size());
            } else if (s.op == 't') {
                ASSERT_EQ(morFileTruncate(f), s.result);
                model.resize(position);
            } else if (s.op == 'c') {
                ASSERT_EQ(morFileCommit(f), s.result);
                // Read through the path while the writer is still open, so the commit itself must
                // have brought the buffered bytes to the file, not the later close.
                EXPECT_EQ(readFile(path("out.bin")), model);
            }
            uint64_t tell = 0;
            ASSERT_EQ(morFileTell(&tell, f), MOR_OK);
            ASSERT_EQ(tell, position);
        }
        ASSERT_EQ(morFileClose(f), MOR_OK);
        EXPECT_EQ(readFile(path("out.bin")), model);
    }
}

// Without the create flag a write replaces bytes in place: "ab" over ten digits leaves the other
// eight. With the flag, opening and closing is enough to empty the file, even if nothing is
// written.
TEST_F(MorFileTest, WritingWithoutCreateNeedsAnExistingFileAndKeepsItsTail) {
    EXPECT_EQ(openWrite("missing.bin", 0), nullptr);
    writeFile(path("keep.bin"), "0123456789");
    morFile* f = openWrite("keep.bin", 0);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(morFileWrite("ab", f, 2, nullptr), MOR_OK);
    ASSERT_EQ(morFileClose(f), MOR_OK);
    EXPECT_EQ(readFile(path("keep.bin")), "ab23456789");
    f = openWrite("keep.bin", MOR_FILE_CREATE);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(morFileClose(f), MOR_OK);
    EXPECT_EQ(readFile(path("keep.bin")), "");
}

// Calls that don't fit the mode must fail without disturbing the handle: after the three refused
// calls the reader still delivers its content from the first byte.
TEST_F(MorFileTest, ModesAreChecked) {
    writeFile(path("r.bin"), "abc");
    morFile* r = openRead("r.bin");
    ASSERT_NE(r, nullptr);
    // Preset to 7 so that the check below proves that a refused write stores 0 as its count and
    // doesn't just leave the variable alone.
    uint32_t n = 7;
    EXPECT_EQ(morFileWrite("x", r, 1, &n), MOR_ERR_IO);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(morFileTruncate(r), MOR_ERR_IO);
    EXPECT_EQ(morFileCommit(r), MOR_ERR_SHORT_WRITE);
    EXPECT_EQ(readRest(r), "abc");
    morFileClose(r);
    morFile* w = openWrite("w.bin");
    ASSERT_NE(w, nullptr);
    char c;
    EXPECT_EQ(morFileRead(1, &c, w, &n), MOR_ERR_IO);
    morFileClose(w);
    EXPECT_EQ(morFileOpen(7, upath("r.bin").c_str(), 0), nullptr);
    EXPECT_EQ(morFileOpen(MOR_FILE_MODE_READ, nullptr, 0), nullptr);
    EXPECT_EQ(openRead(""), nullptr);  // a directory
    EXPECT_EQ(morFileOpen(MOR_FILE_MODE_READ_DISK, u16(dir_).c_str(), 0), nullptr);
    EXPECT_EQ(morFileOpen(MOR_FILE_MODE_WRITE, u16(dir_).c_str(), MOR_FILE_CREATE), nullptr);
}

// A write that the file system refuses is reported by the write, and again by
// commit and close; it is never lost silently.
TEST_F(MorFileTest, FailedWritesAreReportedAtClose) {
    struct sigaction ignore {
    }, previous{};
    // By default SIGXFSZ ends the process when a write passes the file size limit. Ignored, it
    // lets the write fail with an error instead, which is what the calls below have to report.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so an unprivileged process
    // can raise the soft one again at the end.
    small.rlim_cur = 1500;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    const std::string data = pattern(1000);
    // The second buffer fills past the limit: that write fails.
    morFile* f = openWrite("big.bin");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(morFileWrite(data.data(), f, 1000, nullptr), MOR_OK);
    EXPECT_EQ(morFileWrite(data.data(), f, 1000, nullptr),
              MOR_OK);  // 1024 written out, the rest buffered
    // After two writes 1024 bytes are in the file and 976 in the buffer. This one fills the
    // buffer, but the bytes 1024 to 2047 don't fit under the limit of 1500.
    EXPECT_EQ(morFileWrite(data.data(), f, 1000, nullptr), MOR_ERR_IO);
    EXPECT_EQ(morFileCommit(f), MOR_ERR_SHORT_WRITE);
    // A close that reports an error must still give up its descriptor, since TearDown compares the
    // count here as well.
    EXPECT_NE(morFileClose(f), MOR_OK);

    // Only the final write-out at close fails: close says so.
    f = openWrite("tail.bin");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(morFileWrite(data.data(), f, 1000, nullptr), MOR_OK);
    EXPECT_EQ(morFileWrite(data.data(), f, 600, nullptr), MOR_OK);  // 1024 out, 576 buffered
    // The 576 buffered bytes would bring the file to 1600, which is 100 over the limit. Both
    // writes had returned MOR_OK, so close is the only call left that can tell the caller.
    EXPECT_NE(morFileClose(f), MOR_OK);

    // The limit goes back before the signal handling does; the other way round, a write in between
    // could meet the small limit with the default action in force.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
}

// ---- one descriptor per file ----

TEST_F(MorFileTest, ReadersShareADescriptorAndAWriterIsAlone) {
    const std::string content = pattern(4000);
    writeFile(path("shared.bin"), content);
    // Taken again here, so that the checks within the test can count exact differences: one
    // descriptor for two readers, none after both are closed.
    const uint32_t before = mor_detail::morFileOpenDescriptorCount();
    morFile* a = openRead("shared.bin");
    morFile* b = morFileOpen(MOR_FILE_MODE_READ_DISK, upath("shared.bin").c_str(), 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(mor_detail::morFileOpenDescriptorCount(), before + 1);
    // Positions are independent.
    char x[1500], y[10];
    uint32_t n = 0;
    // Reader a goes past one buffer to 1500 while b stays at 0. If the two shared the descriptor's
    // own file position, b's read or a's next one would come from the wrong place.
    ASSERT_EQ(morFileRead(1500, x, a, &n), MOR_OK);
    ASSERT_EQ(morFileRead(10, y, b, &n), MOR_OK);
    EXPECT_EQ(std::string(y, 10), content.substr(0, 10));
    ASSERT_EQ(morFileRead(10, y, a, &n), MOR_OK);
    EXPECT_EQ(std::string(y, 10), content.substr(1500, 10));
    // Writing meanwhile fails, under any spelling of the same file.
    ASSERT_EQ(::symlink(path("shared.bin").c_str(), path("link.bin").c_str()), 0);
    ASSERT_EQ(::link(path("shared.bin").c_str(), path("hard.bin").c_str()), 0);
    ASSERT_EQ(::mkdir(path("sub").c_str(), 0777), 0);
    for (const char* spelling :
         {"shared.bin", "sub/../shared.bin", "./shared.bin", "link.bin", "hard.bin"}) {
        // This spelling of the open carries the create flag, so the refusal must come before
        // anything is emptied; the content check after the loop depends on that.
        EXPECT_EQ(openWrite(spelling), nullptr) << spelling;
        EXPECT_EQ(openWrite(spelling, 0), nullptr) << spelling;
    }
    EXPECT_EQ(readFile(path("shared.bin")), content);  // nothing was truncated
    morFileClose(a);
    EXPECT_EQ(openWrite("shared.bin", 0), nullptr);  // b still reads it
    morFileClose(b);
    EXPECT_EQ(mor_detail::morFileOpenDescriptorCount(), before);

    // A writer has the file to itself: readers and a second writer are refused.
    morFile* w = openWrite("shared.bin", 0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(openRead("shared.bin"), nullptr);
    EXPECT_EQ(openRead("LINK.BIN"), nullptr);  // found by case, still the same file
    EXPECT_EQ(openWrite("hard.bin", 0), nullptr);
    morFileClose(w);
    // Once the writer is closed, the file is open to readers again, here under another of its
    // names.
    morFile* again = openRead("link.bin");
    EXPECT_NE(again, nullptr);
    morFileClose(again);
}

// ---- the case-insensitive fallback ----

TEST_F(MorFileTest, DiskReadsFallBackToACaseInsensitiveMatch) {
    ASSERT_EQ(::mkdir(path("Data").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(path("Data/Sub").c_str(), 0777), 0);
    writeFile(path("Data/Sub/File.TXT"), "found");
    // A longer name that begins with the same letters. Together with the "file.tx" case it shows
    // that whole names are compared, not beginnings.
    writeFile(path("Data/Sub/file.txt2"), "other");
    struct Case {
        const char* spelling;
        bool found;
    } cases[] = {
        {"Data/Sub/File.TXT", true}, {"data/sub/file.txt", true}, {"DATA/SUB/FILE.TXT", true},
        {"data/Sub/fILE.txt", true}, {"data/sub/file.tx", false}, {"data/file.txt", false},
    };
    for (const auto& c : cases) {
        morFile* f = morFileOpen(MOR_FILE_MODE_READ_DISK, upath(c.spelling).c_str(), 0);
        EXPECT_EQ(f != nullptr, c.found) << c.spelling;
        if (f) {
            EXPECT_EQ(readRest(f), "found");
            morFileClose(f);
        }
        // The existence check must give the same answer as an open, including the match by case.
        EXPECT_EQ(morFileExists(upath(c.spelling).c_str()) == MOR_OK, c.found) << c.spelling;
    }
    // A file added after the listing was read is still found.
    writeFile(path("Data/Sub/Late.Bin"), "late");
    // The loop above has already looked up names in this folder, so an answer taken from an
    // earlier listing would miss the new file. This open also uses the other read mode, which
    // falls back in the same way.
    morFile* f = openRead("data/sub/late.bin");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(readRest(f), "late");
    morFileClose(f);
    // The exact name wins over a case variant.
    writeFile(path("Data/Sub/file.txt"), "exact");
    f = openRead("Data/Sub/file.txt");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(readRest(f), "exact");
    morFileClose(f);
    // Writers use the name as given.
    morFile* w = openWrite("data/new.bin");
    EXPECT_EQ(w, nullptr);  // there is no folder "data"
}

// Folding is of A-Z and full-width Ａ-Ｚ only; names that are not UTF-8 on the
// disk match nothing but themselves.
TEST_F(MorFileTest, CaseInsensitiveMatchFoldsOnlyLetters) {
    ASSERT_EQ(::mkdir(path("Fold").c_str(), 0777), 0);
    writeFile(path("Fold/\xEF\xBC\xA1x.bin"), "wide");  // "Ａx.bin"
    writeFile(path("Fold/\xFF.bin"), "raw");            // not UTF-8
    writeFile(path("Fold/\xC3\x89.bin"), "accent");     // "É.bin": not folded
    struct Case {
        const char16_t* name;
        const char* content;  // null: not found
    } cases[] = {
        {u"fold/\uFF41X.BIN", "wide"}, {u"FOLD/\uFF21x.bin", "wide"},
        {u"fold/ax.bin", nullptr},     {u"fold/\uFFFD.bin", nullptr},
        {u"fold/\u00E9.bin", nullptr}, {u"fold/\u00C9.BIN", "accent"},
    };
    for (const auto& c : cases) {
        const std::u16string p = u16(dir_) + u"/" + c.name;
        morFile* f = morFileOpen(MOR_FILE_MODE_READ_DISK, p.c_str(), 0);
        EXPECT_EQ(f != nullptr, c.content != nullptr) << morUtf8From(c.name);
        if (f) {
            EXPECT_EQ(readRest(f), c.content);
            morFileClose(f);
        }
    }
}

TEST_F(MorFileTest, RelativePathsStayInTheExecutableDirectory) {
    // What counts is the depth along the way, not how the path begins: "a/../../x" goes down one
    // and up two, ending above the directory. The last entry does the same with backslashes, which
    // count as separators too.
    const char16_t* refused[] = {u"../x", u"..", u"a/../../x", u"sub\\..\\..\\x"};
    for (const char16_t* p : refused) {
        EXPECT_EQ(morFileOpen(MOR_FILE_MODE_READ, p, 0), nullptr) << morUtf8From(p);
        EXPECT_EQ(morFileOpen(MOR_FILE_MODE_WRITE, p, MOR_FILE_CREATE), nullptr) << morUtf8From(p);
        EXPECT_EQ(morFileExists(p), MOR_ERR_NOT_FOUND);
        EXPECT_EQ(morFileCreateDirectory(p), MOR_ERR_MODE);
    }
    // The executable itself, relative to its directory.
    EXPECT_EQ(morFileExists(morPathGetExecutableName().c_str()), MOR_OK);
}

TEST_F(MorFileTest, ExistsAndCreateDirectory) {
    writeFile(path("f"), "x");
    EXPECT_EQ(morFileExists(upath("f").c_str()), MOR_OK);
    // A separator at the end asks for a folder, so the name of a plain file with one behind it
    // isn't found, with either kind of slash.
    EXPECT_EQ(morFileExists((upath("f") + u"/").c_str()), MOR_ERR_NOT_FOUND);
    EXPECT_EQ(morFileExists((upath("f") + u"\\").c_str()), MOR_ERR_NOT_FOUND);
    EXPECT_EQ(morFileExists(u16(dir_).c_str()), MOR_ERR_NOT_FOUND);  // a folder is not a file
    EXPECT_EQ(morFileExists(upath("none").c_str()), MOR_ERR_NOT_FOUND);
    // Neither "a" nor "a/b" exists yet, so the missing parents have to be made as well, and the
    // separator at the end does no harm.
    EXPECT_EQ(morFileCreateDirectory(upath("a/b/c/").c_str()), MOR_OK);
    EXPECT_TRUE(filetest::fileExists(path("a/b/c")));
    EXPECT_EQ(morFileCreateDirectory(upath("a/b").c_str()), MOR_OK);          // already there
    EXPECT_EQ(morFileCreateDirectory(upath("f/sub").c_str()), MOR_ERR_MODE);  // under a file
}

// ---- big-endian values ----

TEST_F(MorFileTest, BigEndianValuesRoundTrip) {
    morFile* w = openWrite("be.bin");
    ASSERT_NE(w, nullptr);
    const char16_t text[] = u"日本語ab";
    ASSERT_EQ(morFileWriteU32(0x01020304u, w), MOR_OK);
    ASSERT_EQ(morFileWriteU64(0x1122334455667788ull, w), MOR_OK);
    ASSERT_EQ(morFileWriteF32(-1.5f, w), MOR_OK);
    // The array call writes no length of its own. The caller stores the 5 in front and, when
    // reading, passes the value it got back.
    ASSERT_EQ(morFileWriteU32(5, w), MOR_OK);
    ASSERT_EQ(morFileWriteU16Array(w, 5, text), MOR_OK);
    ASSERT_EQ(morFileClose(w), MOR_OK);
    // The float -1.5 is 0xBFC00000, giving BF C0 00 00. The lengths 20 and 10 are given because
    // the data holds zero bytes, at which a plain literal would end. Each character takes two
    // bytes, high one first: U+65E5 becomes 65 E5.
    const std::string expected =
        std::string(
            "\x01\x02\x03\x04\x11\x22\x33\x44\x55\x66\x77\x88\xBF\xC0\x00\x00\x00\x00\x00\x05",
            20) +
        std::string("\x65\xE5\x67\x2C\x8A\x9E\x00\x61\x00\x62", 10);
    EXPECT_EQ(readFile(path("be.bin")), expected);

    morFile* r = openRead("be.bin");
    ASSERT_NE(r, nullptr);
    uint32_t u32 = 0, length = 0;
    uint64_t u64 = 0;
    float f32 = 0;
    char16_t back[6] = {};
    EXPECT_EQ(morFileReadU32(&u32, r), MOR_OK);
    EXPECT_EQ(morFileReadU64(&u64, r), MOR_OK);
    EXPECT_EQ(morFileReadF32(&f32, r), MOR_OK);
    EXPECT_EQ(morFileReadU32(&length, r), MOR_OK);
    EXPECT_EQ(morFileReadU16Array(r, length, back), MOR_OK);
    EXPECT_EQ(u32, 0x01020304u);
    EXPECT_EQ(u64, 0x1122334455667788ull);
    EXPECT_EQ(f32, -1.5f);
    EXPECT_EQ(std::u16string(back, 5), std::u16string(text, 5));
    // Nothing left: every reader fails on a short transfer.
    EXPECT_EQ(morFileReadU32(&u32, r), MOR_ERR_IO);
    morFileClose(r);

    // Three bytes are fewer than the 4, 8 and 4 that the calls below need. The seeks between them
    // go back to the start, so each call meets a partial value and not simply the end of the file.
    writeFile(path("short.bin"), std::string("\x00\x00\x01", 3));
    r = openRead("short.bin");
    EXPECT_EQ(morFileReadU32(&u32, r), MOR_ERR_IO);
    EXPECT_EQ(morFileSeek64(0, r, 0), MOR_OK);
    EXPECT_EQ(morFileReadU64(&u64, r), MOR_ERR_IO);
    EXPECT_EQ(morFileSeek64(0, r, 0), MOR_OK);
    EXPECT_EQ(morFileReadU16Array(r, 2, back), MOR_ERR_IO);
    morFileClose(r);
}

// ---- text ----

std::vector<std::u16string> readLines(morFile* f, uint32_t capacity = MOR_FILE_LINE,
                                      std::vector<uint32_t>* counts = nullptr) {
    std::vector<std::u16string> lines;
    std::vector<char16_t> buffer(capacity + 1, u'#');
    // The limit turns a reader that never reaches the end into a failed comparison and not an
    // endless loop. Files read this way must have fewer than 100 lines.
    for (int guard = 0; guard < 100; ++guard) {
        uint32_t count = 0;
        EXPECT_EQ(morFileReadLine(&count, buffer.data(), capacity, f), MOR_OK);
        uint64_t position = 0, size = 0;
        morFileTell(&position, f);
        morFileGetSize(&size, f);
        if (count == 0 && position >= size && buffer[0] == 0) break;
        lines.emplace_back(buffer.data());
        if (counts) counts->push_back(count);
    }
    return lines;
}

TEST_F(MorFileTest, ReadLineSplitsOnEveryLineEnd) {
    // CR LF and LF CR are one line end, while the same character twice is two, with an empty line
    // between. Bad input is replaced, not refused: the overlong form and the encoded surrogate
    // give one U+FFFD per byte, the sequence cut by "x" gives one for both bytes, and a 4-byte
    // character becomes a single "?".
    struct Case {
        const char* name;
        // Some letters after an escape are written as \x42 and \x43, because a hex escape takes in
        // all hex digits that follow and a plain B or C would become part of it.
        std::string bytes;
        std::vector<std::u16string> lines;
    } cases[] = {
        {"lf", "a\nb\n", {u"a", u"b"}},
        {"cr", "a\rb", {u"a", u"b"}},
        {"crlf", "a\r\nb\r\n", {u"a", u"b"}},
        {"lfcr", "a\n\rb", {u"a", u"b"}},
        {"empty lines", "a\n\nb\r\n\r\nc", {u"a", u"", u"b", u"", u"c"}},
        {"crcr is two ends", "a\r\rb", {u"a", u"", u"b"}},
        {"utf-8", "\xE6\x97\xA5\xE6\x9C\xAC\n\xC3\xA9", {u"日本", u"é"}},
        {"bom at the start", "\xEF\xBB\xBFx=1\n\xEF\xBB\xBFy", {u"x=1", u"\uFEFFy"}},
        {"truncated sequence at the end", "ab\xE6\x97", {u"ab"}},
        {"overlong form", "a\xC0\xAF\x42\nz", {u"a\uFFFD\uFFFDB", u"z"}},
        {"encoded surrogate", "\xED\xA0\x80\x43\n", {u"\uFFFD\uFFFD\uFFFDC"}},
        {"cut by ascii", "\xE6\x97x\n", {u"\uFFFDx"}},
        {"4-byte character", "\xF0\x9F\x98\x80!", {u"?!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path("t.txt"), c.bytes);
        morFile* f = openRead("t.txt", MOR_FILE_TEXT);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(readLines(f), c.lines);
        morFileClose(f);
    }
    // Without the text flag the mark is an ordinary character.
    writeFile(path("t.txt"), "\xEF\xBB\xBFz");
    morFile* f = openRead("t.txt");
    EXPECT_EQ(readLines(f), std::vector<std::u16string>{u"\uFEFFz"});
    morFileClose(f);
}

TEST_F(MorFileTest, ReadLineCutsToTheCapacityAndCountsEverything) {
    std::string longLine(3000, 'q');
    writeFile(path("long.txt"), longLine + "\nend\n");
    morFile* f = openRead("long.txt", MOR_FILE_TEXT);
    std::vector<uint32_t> counts;
    const auto lines = readLines(f, MOR_FILE_LINE, &counts);
    ASSERT_EQ(lines.size(), 2u);
    // The line keeps 1023 units, which leaves one place of the buffer for the terminating zero.
    // The count still gives all 3000, so a caller can see that the line was cut.
    EXPECT_EQ(lines[0], std::u16string(1023, u'q'));
    EXPECT_EQ(counts[0], 3000u);
    // The unread rest of the long line has to be skipped, otherwise the second line would begin
    // with more of the letter q.
    EXPECT_EQ(lines[1], u"end");
    morFileClose(f);
    f = openRead("long.txt");
    // Room for four units gives three letters and the zero, while the count stays that of the
    // whole line.
    char16_t tiny[4];
    uint32_t count = 0;
    EXPECT_EQ(morFileReadLine(&count, tiny, 4, f), MOR_OK);
    EXPECT_EQ(std::u16string(tiny), u"qqq");
    EXPECT_EQ(count, 3000u);
    morFileClose(f);
}

TEST_F(MorFileTest, WriteTextMarksTheStartAndWritesCrlf) {
    struct Case {
        const char16_t* text;
        uint32_t n;
        std::string expected;
        // Counts UTF-16 units taken from the text, not bytes written. The first case has 11 units,
        // and its two-unit line ends count in full; the smiley with "!" takes 3 units for 5 bytes.
        uint32_t consumed;
    } cases[] = {
        {u"a\rb\nc\r\nd\n\re", MOR_STRING_ALL, "a\r\nb\r\nc\r\nd\r\ne", 11},
        {u"\n\n", MOR_STRING_ALL, "\r\n\r\n", 2},
        {u"日本", MOR_STRING_ALL, "\xE6\x97\xA5\xE6\x9C\xAC", 2},
        {u"abc", 2, "ab", 2},
        {u"x\r\ny", 2, "x\r\n", 2},
        // a pair is one 4-byte sequence, an unpaired surrogate U+FFFD
        {u"\U0001F600!", MOR_STRING_ALL, "\xF0\x9F\x98\x80!", 3},
        {u"\U0001F600", 1, "\xEF\xBF\xBD", 1},
        {u"\xDE00\xD83D", MOR_STRING_ALL, "\xEF\xBF\xBD\xEF\xBF\xBD", 2},
    };
    for (const auto& c : cases) {
        morFile* f = openWrite("w.txt");
        ASSERT_NE(f, nullptr);
        uint32_t consumed = 0;
        ASSERT_EQ(morFileWriteText(c.text, f, &consumed, c.n), MOR_OK);
        EXPECT_EQ(consumed, c.consumed);
        ASSERT_EQ(morFileClose(f), MOR_OK);
        // The handle is opened without the text flag, and the three bytes of the mark are still
        // expected in front. They aren't part of the consumed count.
        EXPECT_EQ(readFile(path("w.txt")), "\xEF\xBB\xBF" + c.expected) << morUtf8From(c.text);
    }
    // The mark only at the start of the file.
    morFile* f = openWrite("two.txt");
    ASSERT_EQ(morFileWriteText(u"one\n", f, nullptr, MOR_STRING_ALL), MOR_OK);
    ASSERT_EQ(morFileWriteText(u"two\n", f, nullptr, MOR_STRING_ALL), MOR_OK);
    morFileClose(f);
    EXPECT_EQ(readFile(path("two.txt")), "\xEF\xBB\xBFone\r\ntwo\r\n");
    // Written back, read back.
    f = openRead("two.txt", MOR_FILE_TEXT);
    EXPECT_EQ(readLines(f), (std::vector<std::u16string>{u"one", u"two"}));
    morFileClose(f);
    // A file that already starts with bytes gets only the missing part of the mark.
    writeFile(path("part.txt"), "\xEF");
    f = openWrite("part.txt", 0);
    // At position 1 the first byte of the mark, 0xEF, is already in the file, so only 0xBB and
    // 0xBF are added before the "z". The file is opened without the create flag, since emptying it
    // would remove that byte.
    ASSERT_EQ(morFileSeek64(0, f, 1), MOR_OK);
    ASSERT_EQ(morFileWriteText(u"z", f, nullptr, MOR_STRING_ALL), MOR_OK);
    morFileClose(f);
    EXPECT_EQ(readFile(path("part.txt")), "\xEF\xBB\xBFz");
}

}  // namespace
