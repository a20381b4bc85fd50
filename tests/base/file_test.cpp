#include "base/DFile.h"
#include "base/Dmb.h"
#include "base/LFmOverride.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

using vosk::DDataOverride;
using vosk::DExceptFile;
using vosk::DFile;
using vosk::rcptr;

namespace {

constexpr uint32_t kAll = DFile::kUnbounded;

static_assert(std::is_abstract_v<DDataOverride> && std::is_base_of_v<vosk::DObject, DDataOverride>);
static_assert(std::is_abstract_v<LFmOverride> && std::is_base_of_v<vosk::DObject, LFmOverride>);

std::string TempDir() {
    const char* t = std::getenv("TMPDIR");
    std::string dir = std::string(t && *t ? t : "/tmp") + "/dfile." + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    return dir;
}

// A file of n bytes whose byte i is i & 0xFF.
std::string MakeFile(const std::string& name, uint32_t n) {
    std::string path = TempDir() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    for (uint32_t i = 0; i < n; ++i) std::fputc(int(i & 0xFF), f);
    std::fclose(f);
    return path;
}

std::string ReadWhole(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "(missing)";
    int c;
    while ((c = std::fgetc(f)) != EOF) out += char(c);
    std::fclose(f);
    return out;
}

int OpenDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

// A stream over memory with failures switched on by the test.
struct MemoryStream : DDataOverride {
    std::vector<uint8_t> data;
    int64_t pos = 0;
    bool failSeek = false, failRead = false, overRead = false, failTell = false, failSize = false,
         failFlush = false;
    int* destroyed = nullptr;

    explicit MemoryStream(uint32_t n = 120) {
        for (uint32_t i = 0; i < n; ++i) data.push_back(uint8_t(i));
    }
    ~MemoryStream() override {
        if (destroyed) ++*destroyed;
    }
    int32_t Write(const void* b, int32_t n) override {
        if (pos + n > int64_t(data.size())) data.resize(size_t(pos + n));
        std::memcpy(data.data() + pos, b, size_t(n));
        pos += n;
        return n;
    }
    int32_t Read(void* b, int32_t n) override {
        if (failRead) return -1;
        if (overRead) return n + 5;
        int64_t avail = pos >= int64_t(data.size()) ? 0 : int64_t(data.size()) - pos;
        int32_t r = int32_t(n < avail ? n : avail);
        std::memcpy(b, data.data() + pos, size_t(r));
        pos += r;
        return r;
    }
    bool Seek(int32_t p, int32_t whence) override {
        if (failSeek) return false;
        int64_t to = whence == 1   ? p
                     : whence == 2 ? pos + p
                     : whence == 4 ? int64_t(data.size()) + p
                                   : -1;
        if (to < 0) return false;
        pos = to;
        return true;
    }
    int32_t Tell() override { return failTell ? -1 : int32_t(pos); }
    int32_t Size() override { return failSize ? -1 : int32_t(data.size()); }
    bool Truncate() override {
        data.resize(size_t(pos));
        return true;
    }
    bool Flush() override { return !failFlush; }
};

rcptr<DDataOverride> NewStream(MemoryStream** out = nullptr, uint32_t n = 120) {
    rcptr<MemoryStream> s;
    s.New(n);
    if (out) *out = s.get();
    return s;
}

// ---- view sizes ----

enum Source { kFile, kBounded120, kStream };

// Opens the source kind: the 120-byte file, a 120-byte bounded view of a
// 200-byte file, or a 120-byte stream.
void OpenSource(DFile& f, DFile& holder, Source kind) {
    switch (kind) {
        case kFile: ASSERT_TRUE(f.Open(MakeFile("src120", 120).c_str(), DFile::kOpenRead)); break;
        case kBounded120:
            ASSERT_TRUE(holder.Open(MakeFile("src200", 200).c_str(), DFile::kOpenRead));
            ASSERT_TRUE(f.OpenPart(holder, 0, 120));
            break;
        case kStream: ASSERT_TRUE(f.OpenOverride("mem", NewStream())); break;
    }
}

TEST(File, ViewSizeFollowsItsSource) {
    struct Case {
        Source source;
        int64_t offset;
        uint32_t size;
        int32_t expectSize;
        int first;  // first byte read, -1 for none
    };
    const Case cases[] = {
        {kFile, 100, 50, 50, 100},        // an unbounded source keeps the asked size
        {kBounded120, 100, 50, 20, 100},  // a bounded one cuts it at its end
        {kBounded120, 0, kAll, 120, 0},
        {kBounded120, 20, 100, 100, 20},
        {kBounded120, 120, 5, 0, -1},   // at the end: empty
        {kBounded120, 130, 10, 0, -1},  // past the end: empty, never wrapped
        {kBounded120, 0x7FFFFFFF, kAll, 0, -1},
        {kFile, 0, kAll, 120, 0},
        {kFile, 200, kAll, 0, -1},  // past the data of an unbounded source
        {kStream, 10, kAll, 110, 10},
        {kStream, 10, 20, 20, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("source " + std::to_string(c.source) + " offset " + std::to_string(c.offset) +
                     " size " + std::to_string(c.size));
        DFile holder, src, view;
        OpenSource(src, holder, c.source);
        ASSERT_TRUE(view.OpenPart(src, c.offset, c.size));
        EXPECT_EQ(view.GetSize(), c.expectSize);
        uint8_t b = 0;
        int32_t r = view.Read(&b, 1);
        if (c.first < 0) {
            EXPECT_LE(r, 0);
        } else {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(b, c.first);
        }
    }
}

TEST(File, NegativeOffsetStartsAtSourcePosition) {
    DFile holder, src, view;
    OpenSource(src, holder, kBounded120);
    ASSERT_TRUE(src.Seek(30, DFile::kSeekBegin));
    ASSERT_TRUE(view.OpenPart(src, -1, 50));
    EXPECT_EQ(view.GetSize(), 50);
    uint8_t b = 0;
    EXPECT_EQ(view.Read(&b, 1), 1);
    EXPECT_EQ(b, 30);
    EXPECT_EQ(src.Tell(), 30) << "the source's position is its own";
}

TEST(File, ViewsOfViewsAddOffsets) {
    DFile src, a, b;
    ASSERT_TRUE(src.Open(MakeFile("nest", 120).c_str(), DFile::kOpenRead));
    ASSERT_TRUE(a.OpenPart(src, 10, 100));
    ASSERT_TRUE(b.OpenPart(a, 15, 200));
    EXPECT_EQ(b.GetSize(), 85);
    uint8_t byte = 0;
    ASSERT_EQ(b.Read(&byte, 1), 1);
    EXPECT_EQ(byte, 25);
}

// ---- seek and read rules, step by step ----

struct Step {
    enum Op { kRead, kSeek, kWrite } op;
    int32_t a, b;    // read/write: count; seek: distance, whence
    int32_t result;  // count, or 1/0 for a seek's true/false
    int32_t tell;    // position afterwards
    int first;       // first byte read, -1 when not checked
};

void RunSteps(DFile& f, const std::vector<Step>& steps) {
    int index = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        std::vector<uint8_t> buf(s.op == Step::kSeek ? 1 : size_t(s.a > 0 ? s.a : 1), 0xEE);
        if (s.op == Step::kRead) {
            int32_t r = f.Read(buf.data(), uint32_t(s.a));
            EXPECT_EQ(r, s.result) << "read " << s.a;
            if (s.first >= 0 && r > 0) {
                EXPECT_EQ(buf[0], s.first);
            }
        } else if (s.op == Step::kWrite) {
            EXPECT_EQ(f.Write(buf.data(), uint32_t(s.a)), s.result) << "write " << s.a;
        } else {
            EXPECT_EQ(f.Seek(s.a, s.b) ? 1 : 0, s.result) << "seek " << s.a << ", " << s.b;
        }
        EXPECT_EQ(f.Tell(), s.tell);
    }
}

using R = Step;

TEST(File, BoundedViewRules) {
    // A view at 100 of 50 bytes over a bounded 120-byte view: 20 bytes.
    DFile holder, src, v;
    OpenSource(src, holder, kBounded120);
    ASSERT_TRUE(v.OpenPart(src, 100, 50));
    RunSteps(v, {
                    {R::kRead, 30, 0, 20, 20, 100},  // cut at the view's end
                    {R::kRead, 1, 0, -1, 20, -1},    // at the end: -1
                    {R::kRead, 0, 0, -1, 20, -1},    // even for nothing
                    {R::kSeek, 0, 4, 1, 20, -1},     // to the end
                    {R::kSeek, -25, 4, 0, 0, -1},  // beyond the start from the end: reset to start
                    {R::kSeek, -20, 4, 1, 0, -1},
                    {R::kSeek, 10, 1, 1, 10, -1},
                    {R::kRead, 1, 0, 1, 11, 110},
                    {R::kSeek, 25, 1, 0, 20, -1},  // past the end: position at the end
                    {R::kSeek, 10, 1, 1, 10, -1},
                    {R::kSeek, -5, 2, 1, 5, -1},
                    {R::kSeek, -6, 2, 0, 0, -1},  // before the start: reset to start
                    {R::kSeek, 15, 2, 1, 15, -1},
                    {R::kSeek, 6, 2, 0, 20, -1},  // past the end
                    {R::kSeek, 5, 4, 0, 20, -1},  // a positive distance from the end
                    {R::kSeek, -1, 1, 0, 0, -1},  // a negative distance from the start
                    {R::kSeek, 7, 1, 1, 7, -1},
                    {R::kSeek, 0, 3, 0, 7, -1},  // unknown whence: nothing moves
                    {R::kSeek, 0, 0, 0, 7, -1},
                    {R::kSeek, 20, 1, 1, 20, -1},  // exactly the end is fine
                    {R::kRead, 4, 0, -1, 20, -1},
                });
}

TEST(File, UnboundedSourceRules) {
    // A 50-byte view at 100 of a 120-byte file keeps its size: the data ends
    // first, and reads there return 0 until the view's own end.
    DFile src, v;
    ASSERT_TRUE(src.Open(MakeFile("f120", 120).c_str(), DFile::kOpenRead));
    ASSERT_TRUE(v.OpenPart(src, 100, 50));
    RunSteps(v, {
                    {R::kRead, 30, 0, 20, 20, 100},
                    {R::kRead, 10, 0, 0, 20, -1},
                    {R::kSeek, 0, 4, 1, 50, -1},
                    {R::kRead, 1, 0, -1, 50, -1},
                });

    // The whole file, unbounded.
    RunSteps(
        src,
        {
            {R::kSeek, 0, 4, 1, 120, -1},
            {R::kSeek, -20, 4, 1, 100, -1},
            {R::kRead, 30, 0, 20, 120, 100},
            {R::kRead, 30, 0, 0, 120, -1},  // end of data: 0, not -1
            {R::kSeek, 5, 4, 0, 120, -1},   // at the end of the data
            {R::kSeek, 10, 1, 1, 10, -1},
            {R::kSeek, -121, 4, 0, 10, -1},  // before byte 0: the back-end refuses, nothing moves
            {R::kSeek, 200, 1, 1, 200, -1},  // an unbounded file seeks past its end
            {R::kRead, 1, 0, 0, 200, -1},
            {R::kSeek, -250, 2, 0, 0, -1},
            {R::kSeek, 0x7FFFFFFF, 1, 1, 0x7FFFFFFF, -1},
            {R::kSeek, 1, 2, 0, 0x7FFFFFFF, -1},  // the position stays a signed 32-bit value
            {R::kRead, 1, 0, -1, 0x7FFFFFFF, -1},
        });

    // An unbounded view at 100: a seek from the end to before its start
    // resets it to its start rather than giving a negative position.
    DFile tail;
    ASSERT_TRUE(tail.OpenPart(src, 100, kAll));
    RunSteps(tail, {
                       {R::kSeek, -10, 4, 1, 10, -1},
                       {R::kRead, 1, 0, 1, 11, 110},
                       {R::kSeek, -30, 4, 0, 0, -1},
                       {R::kRead, 1, 0, 1, 1, 100},
                   });
}

TEST(File, StreamRules) {
    DFile s, v;
    ASSERT_TRUE(s.OpenOverride("mem", NewStream()));
    ASSERT_TRUE(v.OpenPart(s, 100, kAll));
    RunSteps(v, {
                    {R::kSeek, 0, 4, 1, 20, -1},  // the stream's end, read back minus the offset
                    {R::kSeek, -5, 4, 1, 15, -1},
                    {R::kRead, 10, 0, 5, 20, 115},
                    {R::kRead, 10, 0, 0, 20, -1},
                    {R::kSeek, -40, 4, 0, 0, -1},
                    {R::kRead, 1, 0, 1, 1, 100},
                });
}

TEST(File, InterleavedViewsReadTheirOwnRanges) {
    for (Source kind : {kFile, kStream}) {
        DFile holder, src, a, b;
        OpenSource(src, holder, kind);
        ASSERT_TRUE(a.OpenPart(src, 0, 60));
        ASSERT_TRUE(b.OpenPart(src, 60, 60));
        for (int round = 0; round < 6; ++round) {
            uint8_t x[10], y[10];
            ASSERT_EQ(a.Read(x, 10), 10);
            ASSERT_EQ(src.Seek(5, DFile::kSeekBegin), true);  // moves the shared back-end
            ASSERT_EQ(b.Read(y, 10), 10);
            for (int i = 0; i < 10; ++i) {
                EXPECT_EQ(x[i], round * 10 + i);
                EXPECT_EQ(y[i], 60 + round * 10 + i);
            }
        }
        EXPECT_EQ(a.Read(nullptr, 1), -1);
        ASSERT_TRUE(a.Seek(10, DFile::kSeekBegin));
        uint8_t z;
        ASSERT_EQ(b.Seek(0, DFile::kSeekBegin), true);
        ASSERT_EQ(b.Read(&z, 1), 1);
        EXPECT_EQ(a.Tell(), 10) << "whatever the other view did";
        ASSERT_EQ(a.Read(&z, 1), 1);
        EXPECT_EQ(z, 10);
    }
}

TEST(File, WritesGoToTheViewsRange) {
    const std::string path = MakeFile("w", 16);
    DFile f, v;
    ASSERT_TRUE(f.Open(path.c_str(), DFile::kOpenRead | DFile::kOpenWrite));
    ASSERT_TRUE(v.OpenPart(f, 4, 4));
    RunSteps(v, {
                    {R::kWrite, 3, 0, 3, 3, -1},
                    {R::kWrite, 3, 0, 1, 4, -1},   // cut at the view's end
                    {R::kWrite, 1, 0, -1, 4, -1},  // at the end
                });
    f.Close();
    v.Close();
    std::string bytes = ReadWhole(path);
    ASSERT_EQ(bytes.size(), 16u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(uint8_t(bytes[size_t(i)]), (i >= 4 && i < 8) ? 0xEE : i) << i;
}

// ---- lifetime ----

TEST(File, BackEndLivesUntilTheLastViewCloses) {
    const std::string path = MakeFile("life", 120);
    const int before = OpenDescriptors();
    {
        DFile f, v;
        ASSERT_TRUE(f.Open(path.c_str(), DFile::kOpenRead));
        ASSERT_TRUE(v.OpenPart(f, 50, 10));
        EXPECT_EQ(OpenDescriptors(), before + 1);
        EXPECT_TRUE(f.Close());
        EXPECT_FALSE(f.Close()) << "nothing left to close";
        EXPECT_EQ(OpenDescriptors(), before + 1) << "the view still holds the file";
        uint8_t b;
        ASSERT_EQ(v.Read(&b, 1), 1);
        EXPECT_EQ(b, 50);
        EXPECT_TRUE(v.Close());
        EXPECT_EQ(OpenDescriptors(), before) << "closed by the last holder";
    }

    int destroyed = 0;
    MemoryStream* m;
    rcptr<DDataOverride> s = NewStream(&m);
    m->destroyed = &destroyed;
    {
        DFile f, v;
        ASSERT_TRUE(f.OpenOverride(nullptr, s));
        s.Release();
        v = f;
        f.Close();
        EXPECT_EQ(destroyed, 0);
        EXPECT_EQ(v.GetSize(), 120);
    }
    EXPECT_EQ(destroyed, 1) << "the stream goes with its last view";
}

TEST(File, AssignmentMakesAWholeView) {
    DFile holder, src;
    OpenSource(src, holder, kBounded120);
    ASSERT_TRUE(src.Seek(40, DFile::kSeekBegin));
    DFile a;
    a = src;
    EXPECT_EQ(a.Tell(), 0);
    EXPECT_EQ(a.GetSize(), 120);

    a = a;  // self-assignment keeps the file as it is
    ASSERT_TRUE(a.IsOpen());
    ASSERT_TRUE(a.Seek(7, DFile::kSeekBegin));
    a = *&a;
    EXPECT_EQ(a.Tell(), 7);

    DFile copy(a);
    EXPECT_EQ(copy.GetSize(), 120);
    DFile closed;
    a = closed;
    EXPECT_FALSE(a.IsOpen()) << "a view of a closed file is no file";
}

TEST(File, ClosedFileFailsSafely) {
    DFile f;
    uint8_t b = 0;
    EXPECT_EQ(f.Read(&b, 1), -1);
    EXPECT_EQ(f.Write(&b, 1), -1);
    EXPECT_FALSE(f.Seek(0, DFile::kSeekBegin));
    EXPECT_EQ(f.Tell(), -1);
    EXPECT_EQ(f.GetSize(), -1);
    EXPECT_FALSE(f.Flush());
    EXPECT_FALSE(f.SetThrow(true));
    EXPECT_FALSE(f.GetThrow()) << "a closed file cannot be made to throw";
    EXPECT_EQ(f.Read(&b, 1), -1) << "and so never throws";
    EXPECT_FALSE(f.Close());
    DFile v;
    EXPECT_FALSE(v.OpenPart(f, 0, kAll));
    EXPECT_FALSE(v.OpenPart(v, 0, kAll));

    // An open file refuses every open.
    DFile g;
    ASSERT_TRUE(g.OpenOverride("x", NewStream()));
    EXPECT_FALSE(g.OpenOverride("y", NewStream()));
    EXPECT_FALSE(g.Open(MakeFile("any", 1).c_str(), DFile::kOpenRead));
    EXPECT_FALSE(g.OpenPart(g, 0, kAll));
    EXPECT_STREQ(g.GetName(), "x");
    DFile h;
    EXPECT_FALSE(h.OpenOverride("z", rcptr<DDataOverride>()));
    EXPECT_FALSE(h.IsOpen());
}

// ---- the throw flag ----

TEST(File, ThrowFlagTurnsFailuresIntoExceptions) {
    struct Case {
        const char* what;
        std::function<bool(DFile&)> fails;  // true when the call reported failure
    };
    const Case cases[] = {
        {"read at the end",
         [](DFile& f) {
             uint8_t b;
             f.Seek(0, 4);
             return f.Read(&b, 1) < 0;
         }},
        {"write at the end",
         [](DFile& f) {
             uint8_t b = 0;
             f.Seek(0, 4);
             return f.Write(&b, 1) < 0;
         }},
        {"seek past the end", [](DFile& f) { return !f.Seek(11, 1); }},
        {"seek before the start", [](DFile& f) { return !f.Seek(-1, 2); }},
        {"unknown whence", [](DFile& f) { return !f.Seek(0, 8); }},
    };
    for (const Case& c : cases) {
        for (bool on : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (on ? " (throwing)" : ""));
            DFile src, v;
            ASSERT_TRUE(src.OpenOverride("mem", NewStream()));
            ASSERT_TRUE(v.OpenPart(src, 0, 10));
            EXPECT_FALSE(v.SetThrow(on));
            EXPECT_EQ(v.GetThrow(), on);
            if (on) {
                try {
                    c.fails(v);
                    ADD_FAILURE() << "no exception";
                } catch (const DExceptFile& e) {
                    EXPECT_STREQ(e.GetMessage(), "DExceptFile");
                }
                // The lock was released before the throw: the family still works.
                uint8_t b;
                EXPECT_TRUE(src.Seek(0, 1));
                EXPECT_EQ(src.Read(&b, 1), 1);
            } else {
                EXPECT_NO_THROW(EXPECT_TRUE(c.fails(v)));
            }
        }
    }
}

TEST(File, ThrowFlagIsCopiedByViewsAndClearedByOpenAndClose) {
    DFile src, v;
    ASSERT_TRUE(src.OpenOverride("mem", NewStream()));
    src.SetThrow(true);
    ASSERT_TRUE(v.OpenPart(src, 0, 5));
    EXPECT_TRUE(v.GetThrow());
    EXPECT_TRUE(v.SetThrow(false)) << "returns the previous value";
    EXPECT_TRUE(src.GetThrow()) << "each view has its own flag";
    src.Close();
    ASSERT_TRUE(src.OpenOverride("mem", NewStream()));
    EXPECT_FALSE(src.GetThrow());

    DFile missing;
    missing.SetThrow(true);
    EXPECT_NO_THROW(
        EXPECT_FALSE(missing.Open((TempDir() + "/no-such-file").c_str(), DFile::kOpenRead)));
}

// ---- a failing stream ----

TEST(File, FailingStreamIsReportedNotHidden) {
    struct Case {
        const char* what;
        std::function<void(MemoryStream&)> breakIt;
        std::function<bool(DFile&)> fails;
        int32_t tellAfter;
    };
    const Case cases[] = {
        {"seek before a read", [](MemoryStream& m) { m.failSeek = true; },
         [](DFile& f) {
             uint8_t b;
             return f.Read(&b, 1) == -1;
         },
         10},
        {"seek", [](MemoryStream& m) { m.failSeek = true; },
         [](DFile& f) { return !f.Seek(20, 1); }, 10},
        {"seek from the end", [](MemoryStream& m) { m.failSeek = true; },
         [](DFile& f) { return !f.Seek(-1, 4); }, 10},
        {"read", [](MemoryStream& m) { m.failRead = true; },
         [](DFile& f) {
             uint8_t b;
             return f.Read(&b, 1) == -1;
         },
         10},
        {"read claiming more than asked", [](MemoryStream& m) { m.overRead = true; },
         [](DFile& f) {
             uint8_t b[4];
             return f.Read(b, 4) == -1;
         },
         10},
        {"tell after seeking to the end", [](MemoryStream& m) { m.failTell = true; },
         [](DFile& f) { return !f.Seek(0, 4); }, 10},
        {"size", [](MemoryStream& m) { m.failSize = true; },
         [](DFile& f) { return f.GetSize() == -1; }, 10},
        {"flush", [](MemoryStream& m) { m.failFlush = true; }, [](DFile& f) { return !f.Flush(); },
         10},
    };
    for (const Case& c : cases) {
        for (bool on : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (on ? " (throwing)" : ""));
            MemoryStream* m;
            DFile f;
            ASSERT_TRUE(f.OpenOverride("mem", NewStream(&m)));
            ASSERT_TRUE(f.Seek(10, 1));
            c.breakIt(*m);
            f.SetThrow(on);
            if (on) {
                EXPECT_THROW(c.fails(f), DExceptFile);
            } else {
                EXPECT_TRUE(c.fails(f));
            }
            EXPECT_EQ(f.Tell(), c.tellAfter) << "a failed back-end call leaves the position";
        }
    }
}

// ---- opening files on disk ----

TEST(File, OpenFlagsMapToCreationRules) {
    struct Case {
        int32_t flags;
        bool exists;
        bool opens;
        int32_t sizeAfter;  // -1: file absent afterwards
        bool reads, writes;
    };
    const Case cases[] = {
        {1, false, false, -1, false, false},
        {1, true, true, 5, true, false},
        {2, false, false, -1, false, false},  // open existing only
        {2, true, true, 5, false, true},
        {3, true, true, 5, true, true},
        {2 | 4, false, true, 0, false, true},  // open or create
        {2 | 4, true, true, 5, false, true},
        {2 | 4 | 8, true, true, 0, false, true},  // create or truncate
        {3 | 4 | 8, false, true, 0, true, true},
        {2 | 8, true, false, 5, false, false},  // create, must not exist
        {2 | 8, false, true, 0, false, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags) + (c.exists ? " existing" : " missing"));
        const std::string path = TempDir() + "/open" + std::to_string(index++);
        unlink(path.c_str());
        if (c.exists) MakeFile(path.substr(path.rfind('/') + 1), 5);
        DFile f;
        f.SetThrow(true);
        EXPECT_EQ(f.Open(path.c_str(), c.flags), c.opens);
        EXPECT_FALSE(f.GetThrow()) << "the flag is off after Open";
        if (c.opens) {
            EXPECT_EQ(f.GetSize(), c.sizeAfter);
            EXPECT_STREQ(f.GetName(), path.c_str());
            uint8_t b = 0x41;
            f.Seek(0, 1);
            EXPECT_EQ(f.Write(&b, 1) == 1, c.writes);
            f.Seek(0, 1);
            EXPECT_EQ(f.Read(&b, 1) == 1, c.reads);
        }
        f.Close();
        struct stat st;
        if (c.sizeAfter < 0)
            EXPECT_NE(stat(path.c_str(), &st), 0);
        else
            EXPECT_EQ(stat(path.c_str(), &st), 0);
    }

    DFile dir;
    EXPECT_FALSE(dir.Open(TempDir().c_str(), DFile::kOpenRead)) << "a directory is no stream";
    EXPECT_FALSE(dir.Open("", DFile::kOpenRead));
    EXPECT_FALSE(dir.Open(static_cast<const char*>(nullptr), DFile::kOpenRead));
}

TEST(File, NamesAreCutAndCopied) {
    DFile a, b, c, v;
    ASSERT_TRUE(a.OpenOverride(static_cast<const char*>(nullptr), NewStream()));
    EXPECT_STREQ(a.GetName(), "(override)");
    ASSERT_TRUE(b.OpenOverride("", NewStream()));
    EXPECT_STREQ(b.GetName(), "");
    const std::string longName(300, 'n');
    ASSERT_TRUE(c.OpenOverride(longName.c_str(), NewStream()));
    EXPECT_EQ(std::string(c.GetName()), longName.substr(0, 263));
    ASSERT_TRUE(v.OpenPart(c, 3, 4));
    EXPECT_EQ(std::string(v.GetName()), longName.substr(0, 263));
    v.SetName("member");
    EXPECT_STREQ(v.GetName(), "member");
    v.SetName(nullptr);
    EXPECT_STREQ(v.GetName(), "");
}

TEST(File, NarrowNamesReachTheSystemAsUtf8) {
    vosk::DmbSetCodePage932(true);
    const std::string dir = TempDir();
    // "表" is 0x95 0x5C: its trail byte is '\', which must not split the name;
    // the real separator '\' becomes '/'.
    const std::string narrow = dir + "\\\x95\x5C.txt";
    DFile f;
    ASSERT_TRUE(f.Open(narrow.c_str(), DFile::kOpenWrite | DFile::kOpenAlways));
    EXPECT_EQ(f.Write("ok", 2), 2);
    f.Close();
    EXPECT_EQ(ReadWhole(dir + "/\xE8\xA1\xA8.txt"), "ok");
    EXPECT_STREQ(f.GetName(), narrow.c_str());

    // A pair with no Unicode equivalent would name some other file.
    DFile g;
    EXPECT_FALSE(g.Open((dir + "/\x85\x40.txt").c_str(), DFile::kOpenWrite | DFile::kOpenAlways));

    // Outside code page 932 the bytes are the system's own.
    vosk::DmbSetCodePage932(false);
    DFile h;
    ASSERT_TRUE(h.Open((dir + "/\xE8\xA1\xA8.txt").c_str(), DFile::kOpenRead));
    EXPECT_EQ(h.GetSize(), 2);
}

// ---- threads ----

TEST(File, ViewsOnDifferentThreads) {
    DFile src;
    ASSERT_TRUE(src.OpenOverride("mem", NewStream(nullptr, 4096)));
    std::atomic<int> bad{0};
    auto reader = [&](uint32_t start) {
        for (int round = 0; round < 200; ++round) {
            DFile v;
            if (!v.OpenPart(src, start, 512)) {
                ++bad;
                continue;
            }
            for (uint32_t i = 0; i < 512; i += 64) {
                uint8_t buf[64];
                if (v.Read(buf, 64) != 64) {
                    ++bad;
                    break;
                }
                for (uint32_t k = 0; k < 64; ++k)
                    if (buf[k] != uint8_t(start + i + k)) ++bad;
            }
            // Views close on their own threads while others open and read.
        }
    };
    std::thread t1(reader, 0), t2(reader, 1024), t3(reader, 3000);
    t1.join();
    t2.join();
    t3.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
