#include "base/KPFile.h"
#include "base/Dmb.h"
#include "tests/support/pack_fixtures.h"
#include "tools/formats/kpf.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using packfix::OpenMemory;
using packfix::PutU32;
using packfix::ReadAll;
using packfix::Record;
using vosk::DExceptFile;
using vosk::DFile;
using vosk::KPFile;

namespace {

std::string Container(const std::vector<toolfmt::KpfMember>& members) {
    return toolfmt::KpfWrite(members);
}

std::string Member(KPFile& k, const char* name) {
    DFile f;
    if (!k.OpenData(f, name)) return "(none)";
    return ReadAll(f);
}

TEST(KPFile, FindsMembersWithoutAsciiCaseAndReadsTheirBytes) {
    DFile src;
    ASSERT_TRUE(OpenMemory(
        src, Container({{"Tex/Title.PNG", "png bytes"}, {"spec", "KXRC"}, {"empty", ""}}),
        "sys/t.kzt"));
    KPFile k;
    ASSERT_TRUE(k.Open(src));
    EXPECT_EQ(k.GetCount(), 3u);
    for (const char* name : {"Tex/Title.PNG", "tex/title.png", "TEX/TITLE.PNG", "tEx/TiTlE.pNg"})
        EXPECT_EQ(Member(k, name), "png bytes") << name;
    EXPECT_EQ(Member(k, "SPEC"), "KXRC");
    EXPECT_EQ(Member(k, "empty"), "");
    for (const char* name : {"tex/title.pn", "tex/title.png ", "title.png", ""})
        EXPECT_EQ(k._Find(name), nullptr) << name;
    EXPECT_EQ(k._Find(nullptr), nullptr);

    DFile f;
    ASSERT_TRUE(k.OpenData(f, "Tex/Title.png"));
    EXPECT_STREQ(f.GetName(), "sys/t.kzt | tex/title.png");
    EXPECT_EQ(f.GetSize(), 9);
    // A destination that is open already is refused.
    EXPECT_FALSE(k.OpenData(f, "spec"));
}

TEST(KPFile, DoubleByteNamesMatchOnlyByteForByte) {
    vosk::DmbSetCodePage932(true);
    // 0x82 0x60 is full-width 'A'; its trail byte is not folded, nor is the
    // trail byte 'A' (0x41) of 0x83 0x41.
    const std::string fullA = "\x82\x60.bmp", kata = "\x83\x41x";
    DFile src;
    ASSERT_TRUE(OpenMemory(src, Container({{fullA, "1"}, {kata, "2"}})));
    KPFile k;
    ASSERT_TRUE(k.Open(src));
    EXPECT_EQ(Member(k, fullA.c_str()), "1");
    EXPECT_EQ(Member(k, "\x82\x60.BMP"), "1");
    EXPECT_EQ(k._Find("\x82\x80.bmp"), nullptr);
    EXPECT_EQ(Member(k, "\x83\x41X"), "2");
    EXPECT_EQ(k._Find("\x83\x61x"), nullptr);
    vosk::DmbSetCodePage932(false);
}

TEST(KPFile, EmptyContainerOpensAndFindsNothing) {
    DFile src;
    ASSERT_TRUE(OpenMemory(src, Container({})));
    KPFile k;
    ASSERT_TRUE(k.Open(src));
    EXPECT_TRUE(k.IsOpen());
    EXPECT_EQ(k._Find("a"), nullptr);
}

struct BadCase {
    const char* what;
    std::string bytes;
    bool readFailure;  // DExceptFile reaches a caller whose stream throws
};

std::vector<BadCase> BadContainers() {
    std::vector<BadCase> cases;
    auto add = [&](const char* what, std::string b, bool read) {
        cases.push_back({what, std::move(b), read});
    };

    add("bad magic", "KPF_" + std::string("\0\0\0\0", 4), false);
    add("lower-case magic", "kpf " + std::string("\0\0\0\0", 4), false);
    add("short header", "KPF \1\0", true);
    {
        std::string b = "KPF ";
        PutU32(b, 1);
        b += Record(std::string(264, 'n'), 0, 0);
        add("name of 264 bytes", b, true);
    }
    {
        std::string b = "KPF ";
        PutU32(b, 2);
        const uint32_t data = 8 + 2 * (12 + 7);
        b += Record("Foo.png", data, 1) + Record("foo.png", data + 1, 1) + "ab";
        add("duplicates differing only in case", b, false);
    }
    {
        std::string b = "KPF ";
        PutU32(b, 1);
        b += Record(std::string("a\0x", 3), 0, 1);
        add("NUL inside a name", b, false);
    }
    {
        std::string b = "KPF ";
        PutU32(b, 3);
        b += Record("a", 0, 1) + Record("b", 0, 1);
        add("count larger than the records", b, true);
    }
    {
        std::string b = "KPF ";
        PutU32(b, 0xFFFFFFFFu);
        b += Record("a", 0, 1);
        add("count near 2^32", b, true);
    }
    {
        std::string b = "KPF ";
        PutU32(b, 1);
        b += Record("abc", 0, 1).substr(0, 4 + 3 + 2);
        add("record cut inside its offset", b, true);
    }
    {
        std::string b = "KPF ";
        PutU32(b, 1);
        b += Record("abcdef", 0, 1).substr(0, 4 + 2);
        add("record cut inside its name", b, true);
    }
    return cases;
}

TEST(KPFile, BadContainersFailAndLeaveItClosed) {
    for (const BadCase& c : BadContainers()) {
        for (bool throwing : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (throwing ? " (throwing stream)" : ""));
            DFile src;
            ASSERT_TRUE(OpenMemory(src, c.bytes));
            src.SetThrow(throwing);
            KPFile k;
            bool thrown = false, result = true;
            try {
                result = k.Open(src);
            } catch (const DExceptFile&) {
                thrown = true;
            }
            EXPECT_EQ(thrown, throwing && c.readFailure);
            if (!thrown) {
                EXPECT_FALSE(result);
            }
            EXPECT_FALSE(k.IsOpen());
            EXPECT_EQ(k.GetCount(), 0u);
            EXPECT_EQ(k._Find("a"), nullptr);
            EXPECT_EQ(k._Find("foo.png"), nullptr);
            EXPECT_EQ(src.GetThrow(), throwing);
            // A closed container can be opened again on a good stream.
            DFile good;
            ASSERT_TRUE(OpenMemory(good, Container({{"a", "x"}})));
            EXPECT_TRUE(k.Open(good));
            EXPECT_EQ(Member(k, "A"), "x");
        }
    }
}

// A name with a NUL inside its counted length would be found under its part
// before the NUL; the container is refused and the log says why.
TEST(KPFile, NamesWithANulByteAreRefusedWithAMessage) {
    packfix::MessageCapture capture;
    std::string b = "KPF ";
    PutU32(b, 2);
    b += Record("ok", 8 + 14 + 17, 1) + Record(std::string("sys\0x", 5), 8 + 14 + 17, 1) + "z";
    DFile src;
    ASSERT_TRUE(OpenMemory(src, b, "res/t.csa"));
    KPFile k;
    EXPECT_FALSE(k.Open(src));
    EXPECT_EQ(k._Find("sys"), nullptr);
    const std::string log = capture.Take();
    EXPECT_NE(log.find("\"res/t.csa\": the name of record 1 holds a NUL byte"), std::string::npos)
        << log;
}

TEST(KPFile, SecondOpenClosesAndFailsThirdOpensAgain) {
    DFile src;
    ASSERT_TRUE(OpenMemory(src, Container({{"m", "data"}})));
    KPFile k;
    ASSERT_TRUE(k.Open(src));
    EXPECT_FALSE(k.Open(src));
    EXPECT_FALSE(k.IsOpen());
    EXPECT_EQ(k._Find("m"), nullptr);
    ASSERT_TRUE(k.Open(src));
    EXPECT_EQ(Member(k, "m"), "data");
}

TEST(KPFile, MemberViewsOutliveTheContainerAndCarryTheSourceThrowFlag) {
    DFile src;
    ASSERT_TRUE(OpenMemory(src, Container({{"m", "0123456789"}})));
    src.SetThrow(true);
    DFile view;
    {
        KPFile k;
        ASSERT_TRUE(k.Open(src));
        EXPECT_TRUE(src.GetThrow());
        ASSERT_TRUE(k.OpenData(view, "m"));
        k.Close();
        EXPECT_FALSE(k.IsOpen());
    }
    src.Close();
    EXPECT_TRUE(view.GetThrow());
    char b[4];
    ASSERT_TRUE(view.Seek(6, DFile::kSeekBegin));
    EXPECT_EQ(view.Read(b, 4), 4);
    EXPECT_EQ(std::string(b, 4), "6789");
    // Reading at the end of the member throws, as its source did.
    EXPECT_THROW(view.Read(b, 1), DExceptFile);
}

TEST(KPFile, ContainerInsideABoundedViewIsReadRelativeToTheView) {
    const std::string inner = Container({{"a", "AAAA"}, {"b", "BB"}});
    const std::string outer = std::string(37, '#') + inner + std::string(5, '#');
    DFile whole;
    ASSERT_TRUE(OpenMemory(whole, outer, "res"));
    DFile part;
    ASSERT_TRUE(part.OpenPart(whole, 37, uint32_t(inner.size())));
    KPFile k;
    ASSERT_TRUE(k.Open(part));
    EXPECT_EQ(Member(k, "a"), "AAAA");
    EXPECT_EQ(Member(k, "b"), "BB");

    // A member reaching past the view is cut at the view's end: the bytes the
    // whole file has after it are never read.
    std::string cut = "KPF ";
    PutU32(cut, 1);
    cut += Record("a", 21, 10) + "xyz";
    const std::string outer2 = cut + std::string(20, '#');
    DFile whole2, part2;
    ASSERT_TRUE(OpenMemory(whole2, outer2));
    ASSERT_TRUE(part2.OpenPart(whole2, 0, uint32_t(cut.size())));
    KPFile k2;
    ASSERT_TRUE(k2.Open(part2));
    EXPECT_EQ(Member(k2, "a"), "xyz");
    // The same bytes without the bound: the member lies inside the file.
    k2.Close();
    DFile whole3;
    ASSERT_TRUE(OpenMemory(whole3, outer2));
    ASSERT_TRUE(k2.Open(whole3));
    EXPECT_EQ(Member(k2, "a"), "xyz#######");
}

// A member whose range passes the end of the container is cut to the end,
// empty when it starts past it; the others read as they are.
TEST(KPFile, MembersPassingTheEndAreCutToIt) {
    struct Case {
        const char* what;
        std::vector<std::string> records;  // directory of "KPF ", count, these
        std::string data;                  // after the directory
        std::vector<std::pair<const char*, std::string>> members;
    };
    // Two records of one-byte names: the data starts at 8 + 2 * 13.
    const uint32_t d = 8 + 2 * 13;
    const std::vector<Case> cases = {
        {"past the end",
         {Record("a", d, 10), Record("b", d, 1)},
         "xyz",
         {{"a", "xyz"}, {"b", "x"}}},
        {"starting at the end",
         {Record("a", d + 3, 5), Record("b", d + 1, 2)},
         "xyz",
         {{"a", ""}, {"b", "yz"}}},
        {"starting past the end",
         {Record("a", d + 100, 5), Record("b", d, 3)},
         "xyz",
         {{"a", ""}, {"b", "xyz"}}},
        {"offset wrapping past 32 bits",
         {Record("a", 0xFFFFFFF0u, 0x20), Record("b", 0, 4)},
         "",
         {{"a", ""}, {"b", "KPF "}}},
        {"size 2^32-1",
         {Record("a", d + 1, 0xFFFFFFFFu), Record("b", d, 0)},
         "xyz",
         {{"a", "yz"}, {"b", ""}}},
    };
    const std::string dir = packfix::MakeTempDir("kpfcut");
    for (const Case& c : cases) {
        std::string bytes = "KPF ";
        PutU32(bytes, uint32_t(c.records.size()));
        for (const std::string& r : c.records) bytes += r;
        bytes += c.data;
        packfix::WriteFile(dir + "/c.kpf", bytes);
        for (int source = 0; source < 3; ++source) {
            SCOPED_TRACE(std::string(c.what) + (source == 0   ? " (memory)"
                                                : source == 1 ? " (disk file)"
                                                              : " (view with bytes after it)"));
            DFile memory, whole;
            KPFile k;
            if (source == 0) {
                ASSERT_TRUE(OpenMemory(memory, bytes));
                ASSERT_TRUE(k.Open(memory));
            } else if (source == 1) {
                ASSERT_TRUE(k.OpenPath((dir + "/c.kpf").c_str()));
            } else {
                ASSERT_TRUE(OpenMemory(whole, bytes + std::string(64, '#')));
                DFile part;
                ASSERT_TRUE(part.OpenPart(whole, 0, uint32_t(bytes.size())));
                ASSERT_TRUE(k.Open(part));
            }
            for (const auto& [name, content] : c.members) {
                EXPECT_EQ(Member(k, name), content) << name;
                DFile f;
                ASSERT_TRUE(k.OpenData(f, name));
                EXPECT_EQ(f.GetSize(), int32_t(content.size())) << name;
            }
        }
    }
}

TEST(KPFile, OpenPathReadsADiskFile) {
    const std::string dir = packfix::MakeTempDir("kpf");
    packfix::WriteFile(dir + "/r.csa", Container({{"basic_b0", "shader"}}));
    KPFile k;
    EXPECT_FALSE(k.OpenPath((dir + "/missing.csa").c_str()));
    EXPECT_FALSE(k.OpenPath(dir.c_str()));
    ASSERT_TRUE(k.OpenPath((dir + "/r.csa").c_str()));
    EXPECT_EQ(Member(k, "BASIC_B0"), "shader");
    DFile f;
    ASSERT_TRUE(k.OpenData(f, "basic_b0"));
    EXPECT_EQ(std::string(f.GetName()), dir + "/r.csa | basic_b0");
}

TEST(KPFile, AddRefusesPresentNamesAndClosedContainers) {
    DFile src, extra;
    ASSERT_TRUE(OpenMemory(src, Container({{"a", "1"}})));
    ASSERT_TRUE(OpenMemory(extra, "more"));
    KPFile k;
    EXPECT_FALSE(k._Add("b", extra));
    ASSERT_TRUE(k.Open(src));
    EXPECT_FALSE(k._Add("A", extra));
    EXPECT_TRUE(k._Add("B", extra));
    EXPECT_EQ(Member(k, "b"), "more");
    EXPECT_FALSE(k._OpenInfo(extra, k._Find("b")));  // destination open
}

// Many members on a stream that does not know its size (the index grows as
// records come): each is found under any ASCII case and reads its own bytes,
// names that differ by one byte stay apart, and a duplicate late in the
// directory still refuses the container.
TEST(KPFile, LargeDirectoriesOnUnsizedStreamsFindEveryMember) {
    std::vector<toolfmt::KpfMember> members;
    for (int i = 0; i < 1500; ++i)
        members.push_back(
            {"Dir/Member_" + std::to_string(i) + (i % 2 ? ".PNG" : ".png"), std::to_string(i * 7)});
    DFile src;
    ASSERT_TRUE(OpenMemory(src, Container(members), "big.kpf", false));
    KPFile k;
    ASSERT_TRUE(k.Open(src));
    EXPECT_EQ(k.GetCount(), 1500u);
    for (int i = 0; i < 1500; ++i) {
        const std::string upper = "DIR/MEMBER_" + std::to_string(i) + ".png";
        ASSERT_EQ(Member(k, upper.c_str()), std::to_string(i * 7)) << upper;
    }
    for (const char* name : {"dir/member_1500.png", "dir/member_1.pn", "dir/member_.png"})
        EXPECT_EQ(k._Find(name), nullptr) << name;
    DFile view;
    ASSERT_TRUE(k.OpenData(view, "Dir/Member_77.PNG"));
    EXPECT_STREQ(view.GetName(), "big.kpf | dir/member_77.png");

    members.push_back({"DIR/MEMBER_3.PNG", "again"});
    DFile dup;
    ASSERT_TRUE(OpenMemory(dup, Container(members), "dup.kpf", false));
    KPFile d;
    EXPECT_FALSE(d.Open(dup));
    EXPECT_EQ(d._Find("dir/member_3.png"), nullptr);
}

TEST(KPFile, NamesAreCutAt263Bytes) {
    char out[KPFile::kMaxName + 1];
    const std::string longName(300, 'X');
    EXPECT_EQ(KPFile::LowerName(longName.c_str(), out), 263u);
    EXPECT_EQ(std::string(out), std::string(263, 'x'));
    vosk::DmbSetCodePage932(true);
    // A pair that would straddle the cut is left out whole.
    const std::string pairs = std::string(262, 'a') + "\x82\x60";
    EXPECT_EQ(KPFile::LowerName(pairs.c_str(), out), 262u);
    vosk::DmbSetCodePage932(false);
}

TEST(KPFile, MembersReadOnSeveralThreads) {
    std::vector<toolfmt::KpfMember> members;
    for (int i = 0; i < 8; ++i)
        members.push_back({"m" + std::to_string(i), std::string(5000, char('a' + i))});
    DFile src;
    ASSERT_TRUE(OpenMemory(src, Container(members)));
    KPFile k;
    ASSERT_TRUE(k.Open(src));
    std::vector<std::thread> threads;
    std::vector<int> ok(8, 0);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round) {
                DFile f;
                const std::string name = "M" + std::to_string(i);
                if (!k.OpenData(f, name.c_str())) return;
                if (ReadAll(f) != std::string(5000, char('a' + i))) return;
            }
            ok[size_t(i)] = 1;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(ok, std::vector<int>(8, 1));
}

}  // namespace
