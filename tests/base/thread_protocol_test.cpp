// The protocol a streaming sound source runs over DThread and three DEvents:
// start and wait for the acknowledgement, fill a block per notification,
// commands signalled and acknowledged, quit, then wait for the thread handle
// and close it. The thread writes its progress to DDebug.
#include "base/DDebug.h"
#include "base/DEvent.h"
#include "base/DFormat.h"
#include "base/DThread.h"
#include "compat/win32/win32_sync.h"
#include "tests/support/pack_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using vosk::DDebug;
using vosk::DEvent;
using vosk::DFile;
using vosk::DThread;

namespace {

class Stream {
public:
    enum Command : uint32_t { kNone, kPause, kResume, kQuit };

    explicit Stream(const char* tag) : tag_(tag) {}

    bool Play() {
        if (!notify_.GetHandle() && !(notify_.Create(false, false) &&
                                      command_.Create(false, false) && ack_.Create(false, false)))
            return false;
        if (!thread_.Start(&Stream::Proc, this)) return false;
        return ack_.Lock(INFINITE) == WAIT_OBJECT_0;
    }

    // Posts a command and waits until the thread has taken it.
    bool Post(Command c) {
        command_value_.store(c);
        return command_.Set() && ack_.Lock(INFINITE) == WAIT_OBJECT_0;
    }

    // Stands in for the sound device reaching a notification position.
    void Notify() { notify_.Set(); }

    // Quits, waits for the thread handle, reads the exit code, closes.
    uint32_t Stop() {
        Post(kQuit);
        EXPECT_EQ(WaitForSingleObject(thread_.GetHandle(), INFINITE), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(thread_.GetHandle(), &code));
        EXPECT_TRUE(thread_.Close());
        return code;
    }

    uint32_t Blocks() const { return blocks_.load(); }
    DThread& Thread() { return thread_; }

private:
    void Log(const char* what, uint32_t n) {
        char line[128];
        vosk::DstrFormat(line, sizeof(line), "[%s] %s %u\n", tag_, what, n);
        DDebug::Write(line);
    }

    static uint32_t Proc(void* argument) {
        auto* s = static_cast<Stream*>(argument);
        s->Log("start", 0);
        s->ack_.Set();
        const HANDLE waits[2] = {s->command_.GetHandle(), s->notify_.GetHandle()};
        bool paused = false;
        for (;;) {
            const DWORD r = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
            if (r == WAIT_OBJECT_0) {
                const uint32_t c = s->command_value_.exchange(kNone);
                s->Log("command", c);
                if (c == kQuit) {
                    s->ack_.Set();
                    return 1000 + s->blocks_.load();
                }
                paused = c == kPause ? true : c == kResume ? false : paused;
                s->ack_.Set();
            } else if (r == WAIT_OBJECT_0 + 1) {
                if (paused) {
                    s->Log("skip", s->skipped_.fetch_add(1) + 1);
                    continue;
                }
                const uint32_t n = s->blocks_.fetch_add(1) + 1;
                s->Log("block", n);
            } else {
                return 0xFFFFFFFFu;
            }
        }
    }

    const char* tag_;
    DThread thread_;
    DEvent notify_, command_, ack_;
    std::atomic<uint32_t> command_value_{kNone};
    std::atomic<uint32_t> blocks_{0};
    std::atomic<uint32_t> skipped_{0};

public:
    uint32_t Skipped() const { return skipped_.load(); }
};

// DDebug enabled on a memory stream for the test's lifetime.
class DebugLog {
public:
    DebugLog() {
        stream_ = vosk::rcptr<packfix::MemoryStream>::Make();
        vosk::rcptr<vosk::DDataOverride> s = stream_;
        file_.OpenOverride("log", s);
        DDebug::Open(file_);
        DDebug::SetEnabled(true);
    }
    ~DebugLog() { DDebug::Close(); }
    std::string Text() const { return stream_->bytes; }

private:
    vosk::rcptr<packfix::MemoryStream> stream_;
    DFile file_;
};

void WaitForBlocks(const Stream& s, uint32_t n) {
    while (s.Blocks() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(StreamThreadProtocol, StartCommandsNotificationsQuitAndJoin) {
    DebugLog log;
    Stream s("bgm");
    ASSERT_TRUE(s.Play());
    // Started: a second start is refused while the thread runs.
    EXPECT_FALSE(s.Thread().Start([](void*) -> uint32_t { return 0; }, nullptr));
    for (uint32_t i = 1; i <= 3; ++i) {
        s.Notify();
        WaitForBlocks(s, i);
    }
    ASSERT_TRUE(s.Post(Stream::kPause));
    s.Notify();  // skipped while paused
    while (s.Skipped() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(s.Post(Stream::kResume));
    EXPECT_EQ(s.Blocks(), 3u);
    s.Notify();
    WaitForBlocks(s, 4);
    EXPECT_EQ(s.Stop(), 1004u);
    EXPECT_FALSE(s.Thread().IsStarted());

    EXPECT_EQ(log.Text(),
              "[bgm] start 0\r\n"
              "[bgm] block 1\r\n[bgm] block 2\r\n[bgm] block 3\r\n"
              "[bgm] command 1\r\n[bgm] skip 1\r\n[bgm] command 2\r\n"
              "[bgm] block 4\r\n"
              "[bgm] command 3\r\n");

    // The same objects play again after a stop.
    ASSERT_TRUE(s.Play());
    EXPECT_EQ(s.Stop(), 1004u);
}

TEST(StreamThreadProtocol, TwoStreamsWriteWholeLinesToTheLog) {
    DebugLog log;
    Stream a("a"), b("b");
    ASSERT_TRUE(a.Play());
    ASSERT_TRUE(b.Play());
    constexpr uint32_t kBlocks = 200;
    for (uint32_t i = 1; i <= kBlocks; ++i) {
        a.Notify();
        b.Notify();
        WaitForBlocks(a, i);
        WaitForBlocks(b, i);
    }
    EXPECT_EQ(a.Stop(), 1000 + kBlocks);
    EXPECT_EQ(b.Stop(), 1000 + kBlocks);

    // Lines of the two threads may alternate but are never cut into each
    // other; each thread's lines keep their order.
    std::istringstream in(log.Text());
    std::string line;
    uint32_t next[2] = {1, 1};
    uint32_t lines = 0;
    while (std::getline(in, line)) {
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r') << line;
        line.pop_back();
        ++lines;
        const int who = line.compare(0, 4, "[a] ") == 0   ? 0
                        : line.compare(0, 4, "[b] ") == 0 ? 1
                                                          : -1;
        ASSERT_GE(who, 0) << line;
        const std::string rest = line.substr(4);
        if (rest.compare(0, 6, "block ") == 0) {
            EXPECT_EQ(rest, "block " + std::to_string(next[who])) << line;
            ++next[who];
        } else {
            EXPECT_TRUE(rest == "start 0" || rest == "command 3") << line;
        }
    }
    EXPECT_EQ(lines, 2 * (kBlocks + 2));
    EXPECT_EQ(next[0], kBlocks + 1);
    EXPECT_EQ(next[1], kBlocks + 1);
}

}  // namespace
