#include "base/DPath.h"
#include "base/Dmb.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using vosk::DpathBase;
using vosk::kDpathSize;
using vosk::rcptr;

namespace {

// The base directory is a type of its own: the texts cannot be swapped.
template <class A, class B>
concept Resolvable = requires(A a, B b) {
    vosk::DpathResolve(a, b);
};
static_assert(Resolvable<const char*, DpathBase>);
static_assert(Resolvable<rcptr<char>, DpathBase>);
static_assert(!Resolvable<DpathBase, const char*>);
static_assert(!Resolvable<const char*, const char*>);
static_assert(!Resolvable<DpathBase, rcptr<char>>);

// Code page 932 on for the test's duration when asked.
struct Mode {
    explicit Mode(bool cp932) { vosk::DmbSetCodePage932(cp932); }
    ~Mode() { vosk::DmbSetCodePage932(false); }
};

// A text in a heap block of exactly its size, so that reading past its NUL is
// caught by the address sanitizer.
struct Exact {
    explicit Exact(const std::string& s) : bytes(s.begin(), s.end()) { bytes.push_back(0); }
    const char* get() const { return bytes.data(); }
    std::vector<char> bytes;
};

const std::string k300(300, 'p');

struct SplitCase {
    bool cp932;
    std::string path, dir, name, ext;
};

TEST(Path, Split) {
    const SplitCase cases[] = {
        {false, "a\\b/c.d.e", "a/b/", "c.d", "e"},
        {false, "name", "", "name", ""},
        {false, ".hidden", "", "", "hidden"},
        {false, "dir/", "dir/", "", ""},
        {false, "a/b.", "a/", "b", ""},
        {false, "/x.y", "/", "x", "y"},
        {false, "", "", "", ""},
        {false, "a.b/c", "a.b/", "c", ""},
        // 0x95 0x5C is one character whose trail byte is '\'.
        {true, "d\\\x95\x5C.txt", "d/", "\x95\x5C", "txt"},
        {true, "\x95\x5C\\x.t", "\x95\x5C/", "x", "t"},
        {false, "d\\\x95\x5C.txt", "d/\x95/", "", "txt"},  // outside code page 932 it separates
        {true, "ab\x95", "", "ab\x95", ""},                // a lead byte right before the end
        {false, k300, "", k300.substr(0, 263), ""},
        {false, std::string(262, 'd') + "/name.e", std::string(262, 'd') + "/", "", ""},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 40));
        Mode mode(c.cp932);
        Exact path(c.path);
        char dir[kDpathSize], name[kDpathSize], ext[kDpathSize];
        vosk::DpathSplit(path.get(), dir, name, ext);
        EXPECT_EQ(dir, c.dir);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(ext, c.ext);
        // Any output may be left out.
        char only[kDpathSize];
        vosk::DpathSplit(path.get(), nullptr, nullptr, only);
        EXPECT_EQ(only, c.ext);
    }
}

TEST(Path, SplitDrive) {
    struct Case {
        std::string path, drive, dir, name, ext;
    };
    const Case cases[] = {
        {"C:\\x\\y.z", "C:", "/x/", "y", "z"},
        {"C:/y.z", "C:", "/", "y", "z"},
        {"x/y", "", "x/", "y", ""},
        {"y", "", "", "y", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char drive[kDpathSize], dir[kDpathSize], name[kDpathSize], ext[kDpathSize];
        vosk::DpathSplitDrive(c.path.c_str(), drive, dir, name, ext);
        EXPECT_EQ(drive, c.drive);
        EXPECT_EQ(dir, c.dir);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(ext, c.ext);
    }
}

TEST(Path, Make) {
    struct Case {
        bool cp932;
        const char* dir;
        const char* name;
        const char* ext;
        std::string result;
    };
    const std::string d262(262, 'd'), d263(263, 'd'), d260(260, 'd');
    const Case cases[] = {
        {false, "dir", "f", "txt", "dir/f.txt"},
        {false, "dir", "f", "", "dir/f"},
        {false, "dir\\", "f", "", "dir/f"},
        {false, "dir/", "f", "e", "dir/f.e"},
        {false, "", "f", "txt", "f.txt"},
        {false, "dir", "", "txt", "dir/.txt"},
        {false, "a\\b", "c", "d", "a/b/c.d"},
        {false, nullptr, "f", nullptr, "f"},
        {false, "", "", "", ""},
        {true, "d\x95\x5C", "f", "", "d\x95\x5C/f"},  // the trail '\' is no separator and stays
        {false, "d\x95\x5C", "f", "", "d\x95/f"},
        {false, d262.c_str(), "f", "txt", d262 + "/"},
        {false, d263.c_str(), "f", "txt", d263},
        {false, d260.c_str(), "b", "cd", d260 + "/b."},
        {false, k300.c_str(), "", "", k300.substr(0, 263)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dir ? c.dir : "(null)").substr(0, 20));
        Mode mode(c.cp932);
        char result[kDpathSize];
        std::memset(result, 'X', sizeof(result));
        EXPECT_EQ(vosk::DpathMake(c.dir, c.name, c.ext, result), result);
        EXPECT_EQ(result, c.result);
    }
    EXPECT_EQ(vosk::DpathMake("a", "b", "c", nullptr), nullptr) << "no output, no write";
}

TEST(Path, NormalizeAndAppend) {
    struct Case {
        bool cp932;
        std::string in, out;
    };
    const Case cases[] = {
        {false, "a\\b\\c", "a/b/c"},          {true, "\x95\x5C\\x", "\x95\x5C/x"},
        {false, "\x95\x5C\\x", "\x95//x"},    {true, "ab\x95", "ab\x95"},
        {true, "\\\x81\x5C\\", "/\x81\x5C/"},
    };
    for (const Case& c : cases) {
        Mode mode(c.cp932);
        Exact text(c.in);
        vosk::DpathNormalize(text.bytes.data());
        EXPECT_EQ(std::string(text.get()), c.out);
    }

    char buffer[kDpathSize];
    std::strcpy(buffer, "/x/y");
    EXPECT_STREQ(vosk::DpathAppend("C:", buffer), "C:/x/y");
    std::strcpy(buffer, std::string(260, 'b').c_str());
    vosk::DpathAppend("0123456789", buffer);
    EXPECT_EQ(std::string(buffer), "0123456789" + std::string(253, 'b'));
    std::strcpy(buffer, "keep");
    vosk::DpathAppend(nullptr, buffer);
    EXPECT_STREQ(buffer, "keep");
}

TEST(Path, Resolve) {
    struct Case {
        bool cp932;
        const char* base;
        std::string path;
        std::string result;
    };
    const char* game = "C:/game/data/";
    const Case cases[] = {
        {false, game, "../x/y.png", "C:/game/x/y.png"},
        {false, game, "./y.png", "C:/game/data/y.png"},
        {false, game, "..a/y.png", "C:/game/data/..a/y.png"},  // only dot segments climb
        {false, game, "/y.png", "C:/y.png"},
        {false, game, "D:y.png", "D:y.png"},  // another drive: unchanged
        {false, game, "c:y.png", "c:y.png"},  // drive letters compare exactly
        {false, game, "C:x\\y.png", "C:/game/data/x/y.png"},
        {false, game, "y.png", "C:/game/data/y.png"},
        {false, game, "../../y", "C:/y"},
        {false, game, ".../y", "C:/y"},  // three dots climb two levels
        {false, game, "./.././z", "C:/game/z"},
        {false, game, "../../../y", "C:/../../../y"},    // above the root: left as it is
        {false, game, "a/../b", "C:/game/data/a/../b"},  // dots inside stay
        {false, "C:\\game\\data", "../x", "C:/game/x"},
        {false, "/srv/", "x\\y.z", "/srv/x/y.z"},
        {false, "/", "../x", "/../x"},
        {false, "relative/dir/", "x", "x"},  // no absolute base: the path
        {false, "", "x/y", "x/y"},
        {false, "/base/", "", "/base/"},
        {true, "/\x95\x5C/", "../x", "/x"},
        {true, "/a\x95\x5C", "x", "/a\x95\x5C/x"},  // a trail '\' ends no directory
        {false, "/b/", k300, ("/b/" + k300).substr(0, 263)},
        {false, "/b/", "/" + k300, ("/" + k300).substr(0, 263)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.path.substr(0, 30));
        Mode mode(c.cp932);
        Exact path(c.path);
        vosk::DString r = vosk::DpathResolve(path.get(), DpathBase(c.base));
        EXPECT_EQ(std::string(r.GetText()), c.result);
    }
    EXPECT_STREQ(vosk::DpathResolve(static_cast<const char*>(nullptr), DpathBase("/b/")).GetText(),
                 "/b/");
    EXPECT_STREQ(vosk::DpathResolve("x", DpathBase(static_cast<const char*>(nullptr))).GetText(),
                 "x");
}

TEST(Path, IsFile) {
    const char* t = std::getenv("TMPDIR");
    const std::string dir = std::string(t && *t ? t : "/tmp");
    const std::string file = dir + "/isfile." + std::to_string(getpid());
    FILE* f = std::fopen(file.c_str(), "wb");
    std::fclose(f);
    EXPECT_TRUE(vosk::DpathIsFile(file.c_str()));
    EXPECT_FALSE(vosk::DpathIsFile(dir.c_str())) << "a directory";
    EXPECT_FALSE(vosk::DpathIsFile((file + ".missing").c_str()));
    EXPECT_FALSE(vosk::DpathIsFile(""));
    std::string back = file;
    back[back.rfind('/')] = '\\';
    EXPECT_TRUE(vosk::DpathIsFile(back.c_str())) << "'\\' separates";
    unlink(file.c_str());
}

TEST(Path, SkipDriveStopsAtTheEnd) {
    struct Case {
        std::string text, rest;
    };
    const Case cases[] = {{"C:/x", "/x"}, {"ab", ""}, {"C", ""}, {"", ""}};
    for (const Case& c : cases) {
        rcptr<char> text;
        text.Alloc(c.text.size() + 1);
        std::memcpy(text.get(), c.text.c_str(), c.text.size() + 1);
        rcptr<char> rest = vosk::DpathSkipDrive(text);
        EXPECT_EQ(std::string(rest.get()), c.rest);
        EXPECT_EQ(text.UseCount(), 2) << "the result shares the text";
    }
    EXPECT_EQ(vosk::DpathSkipDrive(rcptr<char>()).get(), nullptr);
}

}  // namespace
