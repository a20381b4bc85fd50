#include "base/KPFile.h"
#include "base/lfmRead.h"
#include "base/lfmScramble.h"
#include "tests/support/pack_fixtures.h"
#include "tools/formats/kpf.h"
#include "tools/formats/records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using packfix::MessageCapture;
using packfix::OpenMemory;
using vosk::DFile;
using vosk::DString;

namespace {

// The writer's bytes placed at offset `start` of a stream (padded before), and
// the stream positioned there.
void OpenAt(DFile& f, const toolfmt::RecordWriter& w, uint64_t start, const char* name = "rec") {
    ASSERT_TRUE(OpenMemory(f, std::string(size_t(start), '\xEE') + w.Bytes(), name));
    ASSERT_TRUE(f.Seek(int32_t(start), DFile::kSeekBegin));
}

TEST(LfmRead, KeyIsTheLowByteOfThePositionAcrossTheWrap) {
    // Stored bytes at positions 254, 255, 256, 257 combine with 254, 255, 0, 1.
    std::string bytes(254, '\0');
    const uint8_t plain[4] = {0x11, 0x22, 0x33, 0x44};
    const uint8_t keys[4] = {254, 255, 0, 1};
    for (int i = 0; i < 4; ++i) bytes.push_back(char(plain[i] ^ keys[i]));
    DFile f;
    ASSERT_TRUE(OpenMemory(f, bytes));
    ASSERT_TRUE(f.Seek(254, DFile::kSeekBegin));
    uint8_t got[4];
    lfmReadData(got, 4, f);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 4), std::vector<uint8_t>(plain, plain + 4));
    EXPECT_EQ(f.Tell(), 258);

    ASSERT_TRUE(f.Seek(254, DFile::kSeekBegin));
    EXPECT_EQ(lfmReadU32(f), 0x44332211u);
    ASSERT_TRUE(f.Seek(255, DFile::kSeekBegin));
    EXPECT_EQ(lfmReadU8(f), 0x22);
    EXPECT_EQ(lfmReadU8(f), 0x33);
}

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    return v;
}

// The vector form against the byte-wise one at every alignment of source and
// destination, every length through several vector widths and every key
// position (with positions near the 32-bit wrap), in place and copying. The
// bytes around the range must stay as they were.
TEST(LfmUnscramble, EqualsTheByteWiseFormAtEveryAlignmentLengthAndKey) {
    const std::vector<uint8_t> source = Noise(1400, 7);
    const std::vector<uint8_t> canvas = Noise(1400, 99);
    std::vector<uint8_t> fast(1400), slow(1400);
    auto check = [&](size_t from, size_t to, size_t n, uint32_t key, bool inPlace) {
        fast = canvas;
        slow = canvas;
        if (inPlace) {
            std::memcpy(fast.data() + to, source.data() + from, n);
            std::memcpy(slow.data() + to, source.data() + from, n);
            lfmUnscramble(fast.data() + to, fast.data() + to, n, key);
            lfmUnscrambleBytes(slow.data() + to, slow.data() + to, n, key);
        } else {
            lfmUnscramble(fast.data() + to, source.data() + from, n, key);
            lfmUnscrambleBytes(slow.data() + to, source.data() + from, n, key);
        }
        return fast == slow;
    };
    for (bool wide : {false, true}) {
        SCOPED_TRACE(lfmUnscrambleUseWide(wide) ? "32-byte form" : "SSE2 form");
        // Every length up to 300 at every alignment, with keys that land on and off
        // the vector boundaries.
        for (size_t align = 0; align < 32; ++align)
            for (size_t n = 0; n <= 300; ++n)
                for (uint32_t key : {0u, 1u, 15u, 16u, 200u, 255u, 0xFFFFFFF9u})
                    for (bool inPlace : {true, false})
                        ASSERT_TRUE(check(align, (align * 7) % 32 + 3, n, key, inPlace))
                            << "align " << align << " n " << n << " key " << key << " in place "
                            << inPlace;
        // Every key position for lengths around the loop edges.
        for (uint32_t key = 0; key < 512; ++key)
            for (size_t n : {1u, 7u, 8u, 9u, 63u, 64u, 65u, 127u, 129u, 255u, 256u, 257u, 512u,
                             700u, 1024u, 1311u})
                for (size_t align : {0u, 5u, 13u})
                    ASSERT_TRUE(check(align, 15 - align, n, key, (key & 1) != 0))
                        << "key " << key << " n " << n << " align " << align;
    }
    lfmUnscrambleUseWide(true);
}

// A read larger than the pieces it is taken in, at an odd start, on a disk file
// and on a stream.
TEST(LfmRead, LargeReadsUnscrambleEveryPiece) {
    const std::vector<uint8_t> stored = Noise(200000, 3);
    const uint32_t start = 13, n = 150001;
    std::vector<uint8_t> expected(n);
    lfmUnscrambleBytes(expected.data(), stored.data() + start, n, start);

    const char* tmp = std::getenv("TMPDIR");
    const std::string path =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/lfm_large." + std::to_string(getpid());
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(out);
    std::fwrite(stored.data(), 1, stored.size(), out);
    std::fclose(out);
    DFile disk;
    ASSERT_TRUE(disk.Open(path.c_str(), DFile::kOpenRead));
    DFile stream;
    ASSERT_TRUE(OpenMemory(stream, std::string(stored.begin(), stored.end())));
    for (DFile* f : {&disk, &stream}) {
        ASSERT_TRUE(f->Seek(int32_t(start), DFile::kSeekBegin));
        std::vector<uint8_t> got(n);
        lfmReadData(got.data(), n, *f);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(f->Tell(), int32_t(start + n));
    }
    disk.Close();
    std::remove(path.c_str());
}

TEST(LfmRead, EveryReaderAgreesWithTheWriterAtEveryStart) {
    for (uint64_t start : {0u, 1u, 250u, 253u, 254u, 255u, 256u, 511u, 70000u}) {
        SCOPED_TRACE(start);
        toolfmt::RecordWriter w(start);
        w.U32(0xDEADBEEFu);
        w.F32(-1.5f);
        w.U8(0x7F);
        w.PlainU32(0x01020304u);
        w.String("shader_b2");
        w.Raw(std::string("\x00\xFF\x10", 3));
        w.String("");
        w.U32(0);
        DFile f;
        OpenAt(f, w, start);
        EXPECT_EQ(lfmReadU32(f), 0xDEADBEEFu);
        EXPECT_EQ(lfmReadF32(f), -1.5f);
        EXPECT_EQ(lfmReadU8(f), 0x7F);
        EXPECT_EQ(lfmReadPlainU32(f), 0x01020304u);
        DString s;
        lfmReadString(f, s);
        EXPECT_STREQ(s.GetText(), "shader_b2");
        EXPECT_EQ(s.GetLength(), 9u);
        uint8_t raw[3];
        lfmReadData(raw, 3, f);
        EXPECT_EQ(raw[0], 0x00);
        EXPECT_EQ(raw[1], 0xFF);
        EXPECT_EQ(raw[2], 0x10);
        lfmReadString(f, s);
        EXPECT_EQ(s.GetLength(), 0u);
        EXPECT_EQ(lfmReadU32(f), 0u);
        EXPECT_EQ(f.Tell(), int32_t(start + w.Bytes().size()));
    }
}

TEST(LfmRead, MemberPositionsStartAtTheMember) {
    toolfmt::RecordWriter w(0);
    w.U32(0x12345678u);
    w.String("name");
    // Placed after a 31-byte member, so the member starts at an odd offset.
    const std::string container =
        toolfmt::KpfWrite({{"pad", std::string(31, 'p')}, {"obj.kzo", w.Bytes()}});
    DFile src;
    ASSERT_TRUE(OpenMemory(src, container));
    vosk::KPFile k;
    ASSERT_TRUE(k.Open(src));
    DFile m;
    ASSERT_TRUE(k.OpenData(m, "obj.kzo"));
    EXPECT_EQ(lfmReadU32(m), 0x12345678u);
    DString s;
    lfmReadString(m, s);
    EXPECT_STREQ(s.GetText(), "name");
}

TEST(LfmRead, StringStopsAtItsFirstNulAndLeavesTheRestOfTheBufferZero) {
    toolfmt::RecordWriter w;
    w.String(std::string("abc\0def", 7));
    DFile f;
    OpenAt(f, w, 0);
    DString s("previous text that is long enough");
    lfmReadString(f, s);
    EXPECT_EQ(s.GetLength(), 3u);
    EXPECT_STREQ(s.GetText(), "abc");
    EXPECT_EQ(std::memcmp(s.GetText(), "abc\0def", 8), 0);
    for (uint32_t i = 7; i < s.GetCapacity(); ++i) EXPECT_EQ(s.GetText()[i], 0) << i;
}

struct ShortCase {
    const char* what;
    std::string bytes;  // stored bytes from position 0
    void (*read)(DFile&);
};

TEST(LfmRead, ShortReadsEndTheGameNamingTheFile) {
    auto u32 = [](uint32_t v) {
        toolfmt::RecordWriter w;
        w.U32(v);
        return w.Bytes();
    };
    const std::vector<ShortCase> cases = {
        {"u32 of 3 bytes", "abc", [](DFile& f) { lfmReadU32(f); }},
        {"f32 of 0 bytes", "", [](DFile& f) { lfmReadF32(f); }},
        {"u8 at the end", "", [](DFile& f) { lfmReadU8(f); }},
        {"plain u32 of 2 bytes", "ab", [](DFile& f) { lfmReadPlainU32(f); }},
        {"raw block past the end", std::string(10, 'x'),
         [](DFile& f) {
             char b[11];
             lfmReadData(b, 11, f);
         }},
        {"string longer than the file", u32(5) + "abcd",
         [](DFile& f) {
             DString s;
             lfmReadString(f, s);
         }},
        {"string reference cut", u32(0x1010) + u32(0x1000),
         [](DFile& f) {
             L3D_STRREF r;
             lfmReadStringRef(r, f, "pool", 4);
         }},
    };
    MessageCapture messages;
    for (const ShortCase& c : cases) {
        SCOPED_TRACE(c.what);
        DFile f;
        ASSERT_TRUE(OpenMemory(f, c.bytes, "chara/main.kzo"));
        EXPECT_THROW(c.read(f), LExceptGame);
        EXPECT_EQ(messages.Take(), "ファイル \"chara/main.kzo\" を読み込めませんでした。\n");
    }
}

TEST(LfmRead, PositionOfAClosedFileIsFatal) {
    MessageCapture messages;
    DFile closed;
    uint8_t b[1];
    EXPECT_THROW(lfmReadData(b, 1, closed), LExceptGame);
    EXPECT_NE(messages.Take().find("の位置を取得できませんでした。"), std::string::npos);
}

TEST(LfmRead, HugeStringLengthsAreRefusedBeforeAnythingIsAllocated) {
    MessageCapture messages;
    for (uint32_t length :
         {0xFFFFFFFFu, 0xFFFFFFE0u, 0xFFFFFFE1u, 0x80000000u, 0x7FFFFFFFu, 101u}) {
        for (bool sized : {true, false}) {
            SCOPED_TRACE(std::to_string(length) + (sized ? " sized" : " unsized"));
            toolfmt::RecordWriter w;
            w.U32(length);
            w.Raw(std::string(100, 'z'));
            DFile f;
            ASSERT_TRUE(OpenMemory(f, w.Bytes(), "big", sized));
            DString s;
            EXPECT_THROW(lfmReadString(f, s), LExceptGame);
            // The string's buffer was never made (a stream of known size) or
            // made only after every byte had arrived (unknown size).
            EXPECT_EQ(s.GetCapacity(), 0u);
            EXPECT_NE(messages.Take().find("を読み込めませんでした"), std::string::npos);
        }
    }
    // Exactly what is left is accepted, whether the size is known or not.
    for (bool sized : {true, false}) {
        toolfmt::RecordWriter w;
        w.String(std::string(100000, 'q'));
        DFile f;
        ASSERT_TRUE(OpenMemory(f, w.Bytes(), "fits", sized));
        DString s;
        lfmReadString(f, s);
        EXPECT_EQ(s.GetLength(), 100000u);
        EXPECT_EQ(s.GetText()[99999], 'q');
    }
}

struct RefCase {
    const char* what;
    uint32_t stored, base, length;
    bool valid;
    int64_t offset;  // into the pool, when valid and stored != 0
};

TEST(LfmRead, StringReferencesPointIntoTheirPoolOrEndTheGame) {
    const char pool[32] = "name\0part\0material";
    const std::vector<RefCase> cases = {
        {"documented case", 0x1010, 0x1000, 3, true, 16},
        {"first text", 0x4000, 0x4000, 4, true, 0},
        {"second text", 0x4005, 0x4000, 4, true, 5},
        {"ends at the pool's end", 0x4000 + 30, 0x4000, 2, true, 30},
        {"empty at the pool's end", 0x4000 + 32, 0x4000, 0, true, 32},
        {"null pointer, any base and length", 0, 0x4000, 0xFFFFFFFFu, true, -1},
        {"one byte past the end", 0x4000 + 31, 0x4000, 2, false, 0},
        {"starts past the end", 0x4000 + 33, 0x4000, 0, false, 0},
        {"pointer below the base", 0x3FFF, 0x4000, 1, false, 0},
        {"length near 2^32", 0x4001, 0x4000, 0xFFFFFFFFu, false, 0},
        {"offset and length wrapping 32 bits", 0x4000 + 0x10, 0x4000, 0xFFFFFFF8u, false, 0},
    };
    MessageCapture messages;
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.what);
        toolfmt::RecordWriter w(8);
        w.StringRef(c.stored, c.base, c.length);
        DFile f;
        OpenAt(f, w, 8, "anim.kzo");
        L3D_STRREF r{"stale", 5};
        if (!c.valid) {
            EXPECT_THROW(lfmReadStringRef(r, f, pool, sizeof(pool)), LExceptGame);
            EXPECT_EQ(messages.Take(),
                      "ファイル \"anim.kzo\" の文字列参照が文字列プールの外を指しています。\n");
            continue;
        }
        lfmReadStringRef(r, f, pool, sizeof(pool));
        if (c.offset < 0) {
            EXPECT_EQ(r.text, nullptr);
            EXPECT_EQ(r.length, 0u);
        } else {
            EXPECT_EQ(r.text, pool + c.offset);
            EXPECT_EQ(r.length, c.length);
        }
        EXPECT_EQ(f.Tell(), 20);
    }
}

TEST(LfmRead, StringPoolReadAsAStringServesReferencesPastItsFirstNul) {
    toolfmt::RecordWriter w;
    w.String(std::string("head\0tail", 9));
    w.StringRef(0x105, 0x100, 4);   // "tail", past the string's length
    w.StringRef(0x100, 0x100, 64);  // the pool's buffer is 32 bytes
    DFile f;
    OpenAt(f, w, 0);
    DString pool;
    lfmReadString(f, pool);
    ASSERT_EQ(pool.GetLength(), 4u);
    L3D_STRREF r;
    lfmReadStringRef(r, f, pool);
    EXPECT_EQ(std::string(r.text, r.length), "tail");
    MessageCapture messages;
    EXPECT_THROW(lfmReadStringRef(r, f, pool), LExceptGame);
    // An empty pool holds nothing but empty references.
    toolfmt::RecordWriter e;
    e.StringRef(0x10, 0x10, 0);
    e.StringRef(0x10, 0x10, 1);
    DFile g;
    OpenAt(g, e, 0);
    DString none;
    lfmReadStringRef(r, g, none);
    EXPECT_EQ(r.length, 0u);
    EXPECT_THROW(lfmReadStringRef(r, g, none), LExceptGame);
}

}  // namespace
