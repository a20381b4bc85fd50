#include "base/DDebug.h"
#include "base/Dmb.h"
#include "base/lfmMessage.h"
#include "compat/win32/win32_messagebox.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using vosk::DDataOverride;
using vosk::DDebug;
using vosk::DFile;
using vosk::rcptr;

namespace {

struct Recorder : DDataOverride {
    std::string bytes;
    int32_t Write(const void* b, int32_t n) override {
        bytes.append(static_cast<const char*>(b), size_t(n));
        return n;
    }
    int32_t Read(void*, int32_t) override { return -1; }
    bool Seek(int32_t, int32_t) override { return true; }
    int32_t Tell() override { return 0; }
    int32_t Size() override { return -1; }
    bool Truncate() override { return false; }
    bool Flush() override { return true; }
};

struct Box {
    std::u16string caption, text;
    UINT type;
};

std::mutex g_boxMutex;
std::vector<Box> g_boxes;

int g_termCalls = 0;

class Lfm : public ::testing::Test {
protected:
    void SetUp() override {
        lfmTerm();
        lfmSetTermHook(nullptr);
        lfmMessageMode = LFM_MODE_SHOW;
        lfmLogThreshold = 2;
        rec_.New();
        ASSERT_TRUE(log_.OpenOverride("log", rec_));
        ASSERT_TRUE(DDebug::Open(log_));
        DDebug::SetEnabled(true);
        {
            std::lock_guard<std::mutex> g(g_boxMutex);
            g_boxes.clear();
        }
        win32SetMessageBoxSink(
            [](const std::u16string& caption, const std::u16string& text, UINT type) {
                std::lock_guard<std::mutex> g(g_boxMutex);
                g_boxes.push_back({caption, text, type});
                return int32_t(IDOK);
            });
    }
    void TearDown() override {
        win32SetMessageBoxSink(nullptr);
        DDebug::Close();
        lfmTerm();
        lfmMessageMode = LFM_MODE_SHOW;
        lfmLogThreshold = 2;
        vosk::DmbSetCodePage932(false);
    }

    static std::vector<std::u16string> Texts() {
        std::lock_guard<std::mutex> g(g_boxMutex);
        std::vector<std::u16string> t;
        for (const Box& b : g_boxes) t.push_back(b.text);
        return t;
    }
    static void ClearBoxes() {
        std::lock_guard<std::mutex> g(g_boxMutex);
        g_boxes.clear();
    }

    rcptr<Recorder> rec_;
    DFile log_;
};

using Boxes = std::vector<std::u16string>;

TEST_F(Lfm, ModeDecidesBetweenNowAndLater) {
    struct Case {
        uint32_t mode;
        Boxes now, later;
    };
    const Case cases[] = {
        {1, {u"w1", u"w2", u"w3"}, {}},
        {2, {}, {u"w1", u"w2", u"w3"}},
        {3, {u"w1", u"w2", u"w3"}, {u"w1", u"w2", u"w3"}},
        {0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ClearBoxes();
        lfmMessageMode = c.mode;
        lfmWarning("w%d", 1);
        lfmWarning("w%d", 2);
        lfmWarning("w%s", "3");
        EXPECT_EQ(Texts(), c.now);
        ClearBoxes();
        lfmShowDeferredWarnings();
        EXPECT_EQ(Texts(), c.later) << "in order of arrival";
        ClearBoxes();
        lfmShowDeferredWarnings();
        EXPECT_EQ(Texts(), Boxes{}) << "the queue is empty afterwards";
    }
    std::string logged;
    for (int i = 0; i < 4; ++i) logged += "w1\r\nw2\r\nw3\r\n";
    EXPECT_EQ(rec_->bytes, logged) << "every warning is logged whatever the mode";
}

TEST_F(Lfm, BoxesCarryTheCaptionIconAndUnicodeText) {
    vosk::DmbSetCodePage932(true);
    int owner = 0;
    lfmOwnerWindow = reinterpret_cast<HWND>(&owner);
    lfmWarning("[lfmTest] %s(%d)", "\x83\x70\x83\x62\x83\x4E", 7);  // "パック"
    lfmOwnerWindow = nullptr;
    std::lock_guard<std::mutex> g(g_boxMutex);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].caption, u"Code:VZ");
    EXPECT_EQ(g_boxes[0].text, u"[lfmTest] \u30D1\u30C3\u30AF(7)");
    EXPECT_EQ(g_boxes[0].type, UINT(MB_ICONWARNING));
}

// The library's own formats are source texts; in code page 932 mode they are
// written out in that code page, next to arguments already in it.
TEST_F(Lfm, SourceFormatsFollowTheNarrowMode) {
    const char* const kPack = "\x83\x70\x83\x62\x83\x4E";  // "パック" in code page 932
    struct Case {
        bool cp932;
        const char* format;
        std::u16string box;
        std::string logged;
    };
    const Case cases[] = {
        {true, "[t] %s が異常です", u"[t] \u30D1\u30C3\u30AF \u304C\u7570\u5E38\u3067\u3059",
         std::string("[t] ") + kPack + " \x82\xAA\x88\xD9\x8F\xED\x82\xC5\x82\xB7\r\n"},
        // A format that is not UTF-8 is taken to be narrow already.
        {true, "[t] %s \x88\xD9", u"[t] \u30D1\u30C3\u30AF \u7570",
         std::string("[t] ") + kPack + " \x88\xD9\r\n"},
        // The single-byte mode is UTF-8 throughout.
        {false, "[t] %s が", u"[t] \u30D1 \u304C", "[t] \xE3\x83\x91 \xE3\x81\x8C\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        vosk::DmbSetCodePage932(c.cp932);
        ClearBoxes();
        rec_->bytes.clear();
        lfmWarning(c.format, c.cp932 ? kPack : "\xE3\x83\x91");
        EXPECT_EQ(Texts(), Boxes{c.box});
        EXPECT_EQ(rec_->bytes, c.logged);
    }
}

TEST_F(Lfm, ThresholdFiltersLogLines) {
    struct Case {
        uint32_t threshold;
        int32_t level;
        bool written;
    };
    const Case cases[] = {
        {0, 2, false},           {0, 0, true}, {2, 2, true}, {2, 3, false}, {4, 4, true},
        {4, -1, false},  // compared unsigned: a negative level is never below the threshold
        {0xFFFFFFFFu, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.threshold) + " / " + std::to_string(c.level));
        rec_->bytes.clear();
        lfmLogThreshold = c.threshold;
        lfmLog(c.level, "line %u", 5u);
        EXPECT_EQ(rec_->bytes, c.written ? "line 5\r\n" : "");
    }
    // Warnings are level 0: logged even at threshold 0.
    lfmLogThreshold = 0;
    lfmMessageMode = 0;
    rec_->bytes.clear();
    lfmWarning("warned");
    EXPECT_EQ(rec_->bytes, "warned\r\n");
    rec_->bytes.clear();
    lfmPutLog(nullptr, 0);
    EXPECT_EQ(rec_->bytes, "\r\n") << "a null text writes the line end";
}

TEST_F(Lfm, ErrorLogsShowsAndThrows) {
    const std::string expansion(3000, 'e');
    EXPECT_THROW(lfmError("%s", expansion.c_str()), LExceptGame);
    const std::string first = expansion.substr(0, kLfmFormatSize - 1);
    EXPECT_EQ(rec_->bytes, first + "\r\n");
    EXPECT_EQ(Texts(), Boxes{std::u16string(first.begin(), first.end())});

    lfmMessageMode = LFM_MODE_QUEUE;
    ClearBoxes();
    EXPECT_THROW(lfmError("fatal %d", 1), LExceptGame);
    EXPECT_EQ(Texts(), Boxes{});
    lfmShowDeferredWarnings();
    EXPECT_EQ(Texts(), Boxes{u"fatal 1"}) << "shown at the end like any warning";
    EXPECT_THROW(lfmThrowExceptGame(), LExceptGame);
}

TEST_F(Lfm, ErrorPackFileQuotesTheMember) {
    EXPECT_THROW(lfmErrorPackFile("a/b.kzo", "cannot read \"%s\"", 3), LExceptGame);
    lfmSetPackFileNameHook([](int32_t pack, char* buffer, const char* name) {
        vosk::DstrFormat(buffer, 264, "pack%d/%s", pack, name);
        return buffer;
    });
    EXPECT_THROW(lfmErrorPackFile("a/b.kzo", "cannot read \"%s\"", 3), LExceptGame);
    lfmSetPackFileNameHook(nullptr);
    EXPECT_EQ(Texts(), (Boxes{u"cannot read \"a/b.kzo\"", u"cannot read \"pack3/a/b.kzo\""}));
}

TEST_F(Lfm, DeferredQueueIsBounded) {
    lfmMessageMode = LFM_MODE_QUEUE;
    // The same warning every frame: queued once.
    for (int frame = 0; frame < 5000; ++frame) lfmWarning("[Frame] too many vertices (%d)", 9);
    lfmShowDeferredWarnings();
    EXPECT_EQ(Texts(), Boxes{u"[Frame] too many vertices (9)"});

    // Distinct warnings: the first ones, then one box with the count left out.
    ClearBoxes();
    const uint32_t total = kLfmDeferredLimit + 36;
    for (uint32_t i = 0; i < total; ++i) lfmWarning("w%u", i);
    lfmShowDeferredWarnings();
    Boxes texts = Texts();
    ASSERT_EQ(texts.size(), kLfmDeferredLimit + 1);
    EXPECT_EQ(texts[0], u"w0");
    EXPECT_EQ(texts[kLfmDeferredLimit - 1], u"w63");
    EXPECT_NE(texts.back().find(u"36 more"), std::u16string::npos);
    const std::string log = rec_->bytes;
    EXPECT_NE(log.find("w99\r\n"), std::string::npos) << "what is not queued is still logged";
    ClearBoxes();
    lfmShowDeferredWarnings();
    EXPECT_EQ(Texts(), Boxes{});
}

TEST_F(Lfm, TermEmptiesTheQueueAndRunsTheHook) {
    lfmMessageMode = LFM_MODE_QUEUE;
    lfmWarning("dropped");
    g_termCalls = 0;
    lfmSetTermHook([] { ++g_termCalls; });
    lfmTerm();
    EXPECT_EQ(g_termCalls, 1);
    lfmShowDeferredWarnings();
    EXPECT_EQ(Texts(), Boxes{});
    lfmWarning("after");
    lfmShowDeferredWarnings();
    EXPECT_EQ(Texts(), Boxes{u"after"}) << "the unit works again after a term";
}

}  // namespace
