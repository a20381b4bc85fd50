#include "base/DDebug.h"
#include "base/Dmb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using vosk::DDataOverride;
using vosk::DDebug;
using vosk::DFile;
using vosk::rcptr;

namespace {

// Records each write as one piece.
struct Recorder : DDataOverride {
    std::mutex m;
    std::vector<std::string> pieces;
    int flushes = 0;

    int32_t Write(const void* b, int32_t n) override {
        std::lock_guard<std::mutex> g(m);
        pieces.emplace_back(static_cast<const char*>(b), size_t(n));
        return n;
    }
    int32_t Read(void*, int32_t) override { return -1; }
    bool Seek(int32_t, int32_t) override { return true; }
    int32_t Tell() override { return 0; }
    int32_t Size() override { return -1; }
    bool Truncate() override { return false; }
    bool Flush() override {
        std::lock_guard<std::mutex> g(m);
        ++flushes;
        return true;
    }
    std::string All() {
        std::lock_guard<std::mutex> g(m);
        std::string s;
        for (const std::string& p : pieces) s += p;
        return s;
    }
};

// What the debugger output received; the writers of the threaded test reach it
// concurrently.
std::mutex g_debugMutex;
std::vector<std::string> g_debugOutput;

void RecordDebugOutput(const char* t) {
    std::lock_guard<std::mutex> g(g_debugMutex);
    g_debugOutput.emplace_back(t);
}

class Debug : public ::testing::Test {
protected:
    void SetUp() override {
        rec_.New();
        ASSERT_TRUE(log_.OpenOverride("log", rec_));
        ASSERT_TRUE(DDebug::Open(log_));
        DDebug::SetEnabled(true);
        {
            std::lock_guard<std::mutex> g(g_debugMutex);
            g_debugOutput.clear();
        }
        DDebug::SetOutput(RecordDebugOutput);
    }
    void TearDown() override {
        DDebug::Close();
        DDebug::SetOutput(nullptr);
        vosk::DmbSetCodePage932(false);
    }

    rcptr<Recorder> rec_;
    DFile log_;
};

std::vector<size_t> Sizes(const std::vector<std::string>& pieces) {
    std::vector<size_t> s;
    for (const std::string& p : pieces) s.push_back(p.size());
    return s;
}

TEST_F(Debug, PiecesAndLineEnds) {
    vosk::DmbSetCodePage932(true);
    const std::string a253(253, 'a'), a254(254, 'a');
    struct Case {
        std::string text;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {std::string(600, 'x'),
         {std::string(254, 'x'), std::string(254, 'x'), std::string(92, 'x')}},
        {"a\r\nb\n", {"a\r\nb\r\n"}},
        {"\r\r", {}},
        {"", {}},
        // A pair or a line end started below 254 bytes finishes in its piece.
        {a253 + "\x82\xA0" + "b", {a253 + "\x82\xA0", "b"}},
        {a254 + "\x82\xA0", {a254, "\x82\xA0"}},
        {a253 + "\n", {a253 + "\r\n"}},
        {a253 + "\x82\n", {a253 + "\x82\n"}},  // the byte after a lead byte is its trail
        {"ab\x82", {"ab\x82"}},                // a lead byte cut off by the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 10));
        rec_->pieces.clear();
        rec_->flushes = 0;
        DDebug::Write(c.text.c_str());
        EXPECT_EQ(rec_->pieces, c.pieces) << ::testing::PrintToString(Sizes(rec_->pieces));
        EXPECT_EQ(rec_->flushes, 1) << "one flush per text, also for an empty one";
    }
}

TEST_F(Debug, OutsideCodePage932EveryByteStandsAlone) {
    DDebug::Write((std::string(253, 'a') + "\x82\n").c_str());
    EXPECT_EQ(Sizes(rec_->pieces), (std::vector<size_t>{254, 2}));
}

TEST_F(Debug, DisabledWritesOnlyTheDebuggerOutput) {
    DDebug::Write("one");
    DDebug::SetEnabled(false);
    DDebug::Write("two");
    EXPECT_EQ(rec_->All(), "one");
    EXPECT_EQ(g_debugOutput, (std::vector<std::string>{"one", "two"}));
    DDebug::SetEnabled(true);
    DDebug::Close();
    EXPECT_FALSE(DDebug::IsEnabled()) << "closing disables";
    DDebug::Write("three");
    EXPECT_EQ(rec_->All(), "one");
}

TEST_F(Debug, WritersOnSeveralThreadsWhileTheFileChanges) {
    std::atomic<bool> stop{false};
    auto writer = [&] {
        for (int i = 0; i < 2000; ++i) DDebug::Write("line\n");
    };
    std::thread swapper([&] {
        // Reattaching while others write: each writer sees the old or the new
        // file, never one half closed.
        while (!stop.load()) {
            DDebug::Open(log_);
            DDebug::SetEnabled(true);
        }
    });
    std::thread a(writer), b(writer);
    a.join();
    b.join();
    stop = true;
    swapper.join();
    const std::string all = rec_->All();
    EXPECT_EQ(all.size(), 2u * 2000u * 6u);
    EXPECT_EQ(g_debugOutput.size(), 2u * 2000u) << "every text reaches the debugger output";
    for (const std::string& p : rec_->pieces) EXPECT_EQ(p, "line\r\n");
}

}  // namespace
