#include "platform/morPack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_test_util.h"
#include "platform/morFile.h"
#include "platform/morMessage.h"
#include "platform/morString.h"
#include "tools/formats/mafc.h"

namespace {

using filetest::pattern;
using filetest::readFile;
using filetest::readRest;
using filetest::u16;
using filetest::writeFile;
using toolfmt::MafcEntry;

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new filetest::PlatformEnvironment);

class MorPackTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = filetest::scratch(testing::UnitTest::GetInstance()->current_test_info()->name());
        descriptors_ = mor_detail::morFileOpenDescriptorCount();
    }
    void TearDown() override {
        mor_detail::morPackUnregisterAll();
        EXPECT_EQ(mor_detail::morFileOpenDescriptorCount(), descriptors_);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::u16string upath(const std::string& name) const { return u16(path(name)); }
    morResult registerArchive(const std::string& name, const std::vector<MafcEntry>& entries) {
        writeFile(path(name), toolfmt::MafcWrite(entries));
        return morFileRegisterPack(upath(name).c_str());
    }
    std::string dir_;
    uint32_t descriptors_ = 0;
};

// What mode 0 reads under a name; "<none>" when nothing opens.
std::string readEntry(const std::u16string& name, uint32_t mode = MOR_FILE_MODE_READ) {
    morFile* f = morFileOpen(mode, name.c_str(), 0);
    if (!f) return "<none>";
    std::string data = readRest(f);
    morFileClose(f);
    return data;
}

TEST_F(MorPackTest, AnEmptyArchiveRegistersAndHoldsNothing) {
    ASSERT_EQ(registerArchive("empty.dat", {}), MOR_OK);
    EXPECT_EQ(mor_detail::morPackCount(), 1u);
    EXPECT_EQ(readEntry(u"anything"), "<none>");
    EXPECT_EQ(morFileExists(u"anything"), MOR_ERR_NOT_FOUND);
}

TEST_F(MorPackTest, LooksNamesUpWithoutCase) {
    ASSERT_EQ(registerArchive("a.dat", {{u"Sys/Base.cnut", "base"},
                                        {u"empty", ""},
                                        {u"dup", "first"},
                                        {u"DUP", "second"},
                                        {u"Ｆｕｌｌ/Ａ.txt", "wide"},
                                        {u"ａ/ｂ", "wide-lower"}}),
              MOR_OK);
    struct Case {
        const char16_t* name;
        const char* expected;
    } cases[] = {
        {u"sys/base.cnut", "base"},
        {u"SYS/BASE.CNUT", "base"},
        {u"Sys/Base.cnut", "base"},
        {u"sys/base", "<none>"},
        {u"/sys/base.cnut", "<none>"},
        {u"empty", ""},
        {u"dup", "first"},
        {u"Dup", "first"},
        {u"ｆｕｌｌ/ａ.TXT", "wide"},
        {u"Ａ/Ｂ", "wide-lower"},
        {u"sys/", "<none>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readEntry(c.name), c.expected) << morUtf8From(c.name);
        EXPECT_EQ(morFileExists(c.name) == MOR_OK, std::string(c.expected) != "<none>")
            << morUtf8From(c.name);
    }
    // Mode 1 never looks in the packs.
    EXPECT_EQ(readEntry(u"sys/base.cnut", MOR_FILE_MODE_READ_DISK), "<none>");
}

// A large archive (its table far beyond 256 buckets): every name is found
// under any case, and of two entries with one name the first in the directory
// wins, as in a small one. Registering it again after unregistering reads the
// same.
TEST_F(MorPackTest, LargeArchivesKeepTheLookUpRules) {
    constexpr uint32_t kCount = 20000;
    std::vector<MafcEntry> entries;
    for (uint32_t i = 0; i < kCount; ++i) {
        // Every tenth name repeats an earlier one in another case.
        const uint32_t n = i % 10 == 9 ? i - 5 : i;
        char16_t name[64];
        morStringFormat(name, 64, i % 10 == 9 ? u"CHARA/M%05u.KZO" : u"Chara/m%05u.kzo", n);
        entries.push_back({name, std::to_string(i)});
    }
    writeFile(path("big.dat"), toolfmt::MafcWrite(entries));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(morFileRegisterPack(upath("big.dat").c_str()), MOR_OK);
        for (uint32_t i = 0; i < kCount; ++i) {
            if (i % 10 == 9) continue;
            char16_t name[64];
            morStringFormat(name, 64, i % 3 ? u"chara/M%05u.kzo" : u"CHARA/m%05u.KZO", i);
            ASSERT_EQ(readEntry(name), std::to_string(i)) << i;
        }
        EXPECT_EQ(readEntry(u"chara/m00009.kzo"), "<none>");
        mor_detail::morPackUnregisterAll();
        EXPECT_EQ(readEntry(u"chara/m00000.kzo"), "<none>");
    }
}

TEST_F(MorPackTest, EntriesReadLikeFiles) {
    const std::string big = pattern(5000, 9);
    ASSERT_EQ(registerArchive(
                  "e.dat", {{u"zero", ""}, {u"big", big}, {u"text", "\xEF\xBB\xBFline\r\nnext"}}),
              MOR_OK);
    const uint32_t descriptors = mor_detail::morFileOpenDescriptorCount();
    morFile* zero = morFileOpen(MOR_FILE_MODE_READ, u"zero", 0);
    morFile* a = morFileOpen(MOR_FILE_MODE_READ, u"big", 0);
    morFile* b = morFileOpen(MOR_FILE_MODE_READ, u"big", 0);
    ASSERT_TRUE(zero && a && b);
    EXPECT_EQ(mor_detail::morFileOpenDescriptorCount(),
              descriptors);  // entries share the archive's descriptor
    uint64_t size = 9;
    char byte = 0;
    uint32_t n = 9;
    EXPECT_EQ(morFileGetSize(&size, zero), MOR_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(morFileRead(1, &byte, zero, &n), MOR_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(morFileGetSize(&size, a), MOR_OK);
    EXPECT_EQ(size, big.size());
    // Reads stop at the entry's end; the end of the entry is where seeking to the end goes.
    std::string head(100, '\0');
    ASSERT_EQ(morFileRead(100, head.data(), a, &n), MOR_OK);
    EXPECT_EQ(head, big.substr(0, 100));
    EXPECT_EQ(readRest(b), big);
    ASSERT_EQ(morFileSeek64(2, a, -10), MOR_OK);
    EXPECT_EQ(readRest(a), big.substr(big.size() - 10));
    EXPECT_EQ(morFileSeek64(2, a, 1), MOR_ERR_IO);
    morFileClose(zero);
    morFileClose(a);
    morFileClose(b);
    // Text entries see their byte-order mark.
    morFile* t = morFileOpen(MOR_FILE_MODE_READ, u"text", MOR_FILE_TEXT);
    char16_t line[32];
    uint32_t count = 0;
    ASSERT_EQ(morFileReadLine(&count, line, 32, t), MOR_OK);
    EXPECT_EQ(std::u16string(line), u"line");
    ASSERT_EQ(morFileReadLine(&count, line, 32, t), MOR_OK);
    EXPECT_EQ(std::u16string(line), u"next");
    morFileClose(t);
    // The archive is open for reading while registered: it cannot be written.
    EXPECT_EQ(morFileOpen(MOR_FILE_MODE_WRITE, upath("e.dat").c_str(), MOR_FILE_CREATE), nullptr);
}

TEST_F(MorPackTest, TheKeyOfAnEntryFollowsItsAbsoluteOffset) {
    // Directory: 20 + (12 + 2*1) + (12 + 2*6) = 58 bytes; "p" fills up to 0x1FF.
    const std::string target = "\x11\x22\x33\x44";
    const std::vector<MafcEntry> entries = {{u"p", pattern(0x1FF - 58)}, {u"target", target}};
    ASSERT_EQ(registerArchive("odd.dat", entries), MOR_OK);
    const std::string stored = readFile(path("odd.dat"));
    ASSERT_EQ(stored.size(), 0x1FFu + 4);
    EXPECT_EQ(static_cast<uint8_t>(stored[0x1FF]), 0x11 ^ 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(stored[0x200]), 0x22 ^ 0x00);
    EXPECT_EQ(static_cast<uint8_t>(stored[0x201]), 0x33 ^ 0x01);
    EXPECT_EQ(readEntry(u"target"), target);
    // The magic as stored.
    EXPECT_EQ(stored.substr(0, 4), std::string("\x4D\x40\x44\x40", 4));
}

std::string header(uint32_t count, uint32_t magic = 0x4D414643u, uint32_t zero = 0) {
    std::string s;
    toolfmt::PutU32BE(s, magic);
    toolfmt::PutU32BE(s, zero);
    toolfmt::PutU64BE(s, 0);
    toolfmt::PutU32BE(s, count);
    return s;
}

// A directory entry; `length` replaces the name's own length when given.
std::string entry(const std::u16string& name, uint64_t size, int64_t length = -1) {
    std::string s;
    toolfmt::PutU32BE(
        s, length < 0 ? static_cast<uint32_t>(name.size()) : static_cast<uint32_t>(length));
    for (char16_t c : name) toolfmt::PutU16BE(s, c);
    toolfmt::PutU64BE(s, size);
    return s;
}

TEST_F(MorPackTest, DamagedArchivesAreRefused) {
    struct Case {
        const char* name;
        std::string plain;
        morResult expected;
    } cases[] = {
        {"valid control", header(1) + entry(u"a", 3) + "xyz", MOR_OK},
        {"empty file", "", MOR_ERR_IO},
        {"header cut", header(0).substr(0, 19), MOR_ERR_IO},
        {"wrong magic", header(0, 0x4D414644u), MOR_ERR_IO},
        {"second word not zero", header(0, 0x4D414643u, 1), MOR_ERR_IO},
        {"count without entries", header(1), MOR_ERR_IO},
        {"count near 2^32", header(0xFFFFFFFFu) + entry(u"a", 0), MOR_ERR_IO},
        {"count one too many", header(2) + entry(u"a", 0), MOR_ERR_IO},
        {"name length 2^32-1", header(1) + entry(u"a", 0, 0xFFFFFFFFu) + std::string(64, 'x'),
         MOR_ERR_IO},
        {"name length 2^31", header(1) + entry(u"", 0, 0x80000000u) + std::string(64, 'x'),
         MOR_ERR_IO},
        {"name past the end", header(1) + entry(u"abc", 0, 10), MOR_ERR_IO},
        {"name over the limit", header(1) + entry(std::u16string(MOR_PACK_NAME_MAX + 1, u'n'), 0),
         MOR_ERR_IO},
        {"name at the limit", header(1) + entry(std::u16string(MOR_PACK_NAME_MAX, u'n'), 0),
         MOR_OK},
        {"size cut", (header(1) + entry(u"a", 0)).substr(0, 30), MOR_ERR_IO},
        {"NUL inside a name", header(1) + entry(std::u16string(u"a\0b", 3), 1) + "x", MOR_ERR_IO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path("bad.dat"), toolfmt::MafcScrambleRaw(c.plain));
        const uint32_t before = mor_detail::morPackCount();
        EXPECT_EQ(morFileRegisterPack(upath("bad.dat").c_str()), c.expected);
        EXPECT_EQ(mor_detail::morPackCount(), before + (c.expected == MOR_OK ? 1 : 0));
        mor_detail::morPackUnregisterAll();
        EXPECT_EQ(mor_detail::morFileOpenDescriptorCount(), descriptors_);
    }
    EXPECT_EQ(morFileRegisterPack(upath("missing.dat").c_str()), MOR_ERR_NOT_FOUND);
    EXPECT_EQ(morFileRegisterPack(nullptr), MOR_ERR_NOT_FOUND);
    EXPECT_EQ(mor_detail::morPackCount(), 0u);
}

// A name with a NUL inside its counted length would be found under its part
// before the NUL: the archive is refused with a warning naming it.
TEST_F(MorPackTest, NamesWithANulAreRefusedWithAWarning) {
    static std::u16string g_messages;
    g_messages.clear();
    const morMessageOutputFunction before = morMessageGetOutput();
    morMessageSetOutput([](int32_t level, const char16_t* text) {
        g_messages += text;
        g_messages += u'|';
        EXPECT_EQ(level, MOR_LEVEL_WARNING);
    });
    writeFile(path("nul.dat"),
              toolfmt::MafcScrambleRaw(header(2) + entry(u"ok", 1) +
                                       entry(std::u16string(u"sys\0base.cnut", 13), 1) + "xy"));
    EXPECT_EQ(morFileRegisterPack(upath("nul.dat").c_str()), MOR_ERR_IO);
    morMessageSetOutput(before);
    EXPECT_EQ(mor_detail::morPackCount(), 0u);
    EXPECT_EQ(readEntry(u"sys"), "<none>");
    EXPECT_EQ(g_messages, u"Warning: [morFileRegisterPack] \"" + upath("nul.dat") +
                              u"\": the name of entry 1 holds a NUL character.|");
}

// Data shorter than the directory says: the archive registers, each entry holds
// the bytes that are there and reads of it come short, never past the archive,
// also when the archive is itself an entry followed by other bytes.
TEST_F(MorPackTest, ShortDataGivesShortReads) {
    struct Case {
        const char* name;
        std::string plain;
        std::vector<std::pair<const char16_t*, std::string>> entries;
    } cases[] = {
        {"data one byte short", header(1) + entry(u"a", 5) + "abcd", {{u"a", "abcd"}}},
        {"size 2^64-1", header(1) + entry(u"a", 0xFFFFFFFFFFFFFFFFull) + "data", {{u"a", "data"}}},
        {"sizes overflow together",
         header(2) + entry(u"a", 0x8000000000000000ull) + entry(u"b", 0x8000000000000000ull) + "z",
         {{u"a", "z"}, {u"b", ""}}},
        {"second entry past the end",
         header(3) + entry(u"a", 2) + entry(u"b", 3) + entry(u"c", 1) + "abcd",
         {{u"a", "ab"}, {u"b", "cd"}, {u"c", ""}}},
        {"no data at all", header(2) + entry(u"a", 7) + entry(u"b", 0), {{u"a", ""}, {u"b", ""}}},
    };
    for (const auto& c : cases) {
        for (bool nested : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (nested ? " (inside an archive)" : ""));
            const std::string stored = toolfmt::MafcScrambleRaw(c.plain);
            if (nested) {
                ASSERT_EQ(registerArchive("outer.dat", {{u"short.dat", stored},
                                                        {u"after", std::string(300, '#')}}),
                          MOR_OK);
                ASSERT_EQ(morFileRegisterPack(u"short.dat"), MOR_OK);
            } else {
                writeFile(path("short.dat"), stored);
                ASSERT_EQ(morFileRegisterPack(upath("short.dat").c_str()), MOR_OK);
            }
            for (const auto& [name, content] : c.entries) {
                SCOPED_TRACE(morUtf8From(name));
                morFile* f = morFileOpen(MOR_FILE_MODE_READ, name, 0);
                ASSERT_NE(f, nullptr);
                std::string buffer(64, '\0');
                uint32_t got = 99;
                EXPECT_EQ(morFileRead(64, buffer.data(), f, &got), MOR_OK);
                EXPECT_EQ(buffer.substr(0, got), content);
                uint64_t size = 99;
                EXPECT_EQ(morFileGetSize(&size, f), MOR_OK);
                EXPECT_EQ(size, content.size());
                morFileClose(f);
            }
            mor_detail::morPackUnregisterAll();
        }
    }
}

TEST_F(MorPackTest, ContinuationArchivesOverrideTheOnesBefore) {
    writeFile(path("res.dat"),
              toolfmt::MafcWrite({{u"a", "res"}, {u"b", "res"}, {u"only", "res"}}));
    writeFile(path("res0.dat"), toolfmt::MafcWrite({{u"a", "res0"}}));
    writeFile(path("res1.dat"), toolfmt::MafcWrite({{u"b", "res1"}, {u"c", "res1"}}));
    writeFile(path("res3.dat"),
              toolfmt::MafcWrite({{u"a", "res3"}}));  // after a gap: never reached
    // The game's loop: "%ls.dat", then "%ls%u.dat" for as long as they exist.
    const std::u16string group = upath("res");
    ASSERT_EQ(morFileExists((group + u".dat").c_str()), MOR_OK);
    ASSERT_EQ(morFileRegisterPack((group + u".dat").c_str()), MOR_OK);
    for (uint32_t i = 0;; ++i) {
        char16_t name[512];
        morStringFormat(name, 512, u"%ls%u.dat", group.c_str(), i);
        if (morFileExists(name) != MOR_OK) break;
        ASSERT_EQ(morFileRegisterPack(name), MOR_OK);
    }
    EXPECT_EQ(mor_detail::morPackCount(), 3u);
    EXPECT_EQ(readEntry(u"a"), "res0");
    EXPECT_EQ(readEntry(u"b"), "res1");
    EXPECT_EQ(readEntry(u"c"), "res1");
    EXPECT_EQ(readEntry(u"only"), "res");
}

TEST_F(MorPackTest, PacksComeBeforeTheDisk) {
    writeFile(path("over.txt"), "disk");
    writeFile(path("disk-only.txt"), "disk only");
    const std::u16string over = upath("over.txt");
    const std::u16string packOnly = upath("pack-only.txt");
    ASSERT_EQ(registerArchive("p.dat", {{over, "pack"}, {packOnly, "pack only"}}), MOR_OK);
    EXPECT_EQ(readEntry(over), "pack");
    EXPECT_EQ(readEntry(over, MOR_FILE_MODE_READ_DISK), "disk");
    EXPECT_EQ(readEntry(packOnly), "pack only");
    EXPECT_EQ(readEntry(packOnly, MOR_FILE_MODE_READ_DISK), "<none>");
    EXPECT_EQ(morFileExists(packOnly.c_str()), MOR_OK);
    EXPECT_EQ(readEntry(upath("disk-only.txt")), "disk only");
    // Writing goes to the disk whatever the packs hold.
    morFile* w = morFileOpen(MOR_FILE_MODE_WRITE, over.c_str(), MOR_FILE_CREATE);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(morFileWrite("new", w, 3, nullptr), MOR_OK);
    ASSERT_EQ(morFileClose(w), MOR_OK);
    EXPECT_EQ(readFile(path("over.txt")), "new");
    EXPECT_EQ(readEntry(over), "pack");
}

// An archive stored in an archive registers from there and its entries read
// through both scramblings, wherever the inner archive starts.
TEST_F(MorPackTest, AnArchiveInsideAnArchiveReadsCorrectly) {
    const std::string deep = pattern(3000, 5);
    const std::string inner = toolfmt::MafcWrite({{u"x", "inner-x"}, {u"Deep/Y.bin", deep}});
    for (size_t padding : {size_t(0), size_t(1), size_t(0x7F), size_t(0x100), size_t(0x1FF)}) {
        SCOPED_TRACE(padding);
        ASSERT_EQ(registerArchive("outer.dat", {{u"pad", std::string(padding, 'p')},
                                                {u"inner.dat", inner},
                                                {u"x", "outer-x"}}),
                  MOR_OK);
        EXPECT_EQ(readEntry(u"x"), "outer-x");
        // Read as an entry without scrambling of its own, the inner archive is its stored bytes.
        EXPECT_EQ(readEntry(u"inner.dat"), inner);
        ASSERT_EQ(morFileRegisterPack(u"inner.dat"), MOR_OK);
        EXPECT_EQ(readEntry(u"x"), "inner-x");  // the newer archive wins
        EXPECT_EQ(readEntry(u"deep/y.bin"), deep);
        morFile* f = morFileOpen(MOR_FILE_MODE_READ, u"deep/y.bin", 0);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(morFileSeek64(0, f, 1234), MOR_OK);
        EXPECT_EQ(readRest(f), deep.substr(1234));
        morFileClose(f);
        mor_detail::morPackUnregisterAll();
    }
    // Three levels deep.
    const std::string middle = toolfmt::MafcWrite({{u"q", "qq"}, {u"in.dat", inner}});
    ASSERT_EQ(registerArchive("outer.dat", {{u"pad", "abc"}, {u"mid.dat", middle}}), MOR_OK);
    ASSERT_EQ(morFileRegisterPack(u"mid.dat"), MOR_OK);
    ASSERT_EQ(morFileRegisterPack(u"in.dat"), MOR_OK);
    EXPECT_EQ(readEntry(u"deep/y.bin"), deep);
    EXPECT_EQ(readEntry(u"q"), "qq");
    // A damaged archive inside an archive is refused like any other.
    const std::string damaged = toolfmt::MafcScrambleRaw(header(5) + entry(u"a", 1));
    mor_detail::morPackUnregisterAll();
    ASSERT_EQ(registerArchive("outer.dat", {{u"bad.dat", damaged}}), MOR_OK);
    EXPECT_EQ(morFileRegisterPack(u"bad.dat"), MOR_ERR_IO);
    EXPECT_EQ(mor_detail::morPackCount(), 1u);
}

}  // namespace
