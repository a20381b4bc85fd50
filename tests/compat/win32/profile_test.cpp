#include "compat/win32/win32_profile.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compat/win32/win32_messagebox.h"
#include "compat/win32/win32_sync.h"

namespace {

std::string tempDir() {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/profile";
    std::string cmd = "rm -rf '" + path + "' && mkdir -p '" + path + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return path;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::u16string u16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

const char* const kFixture =
    "\xEF\xBB\xBF; a comment\r\n"
    "top=before any section\r\n"
    "[Config]\r\n"
    "default=1\r\n"
    "  videoWidth = 1024  \r\n"
    "videoGuid=\"a_b_c_d\"\r\n"
    "quoted='single'\r\n"
    "half=\"open\r\n"
    "empty=\r\n"
    "noequals\r\n"
    "DUP=first\r\n"
    "dup=second\r\n"
    "negative=-5\r\n"
    "plus=+7\r\n"
    "trailing=12abc\r\n"
    "letters=abc\r\n"
    "huge=99999999999\r\n"
    "; default=9\r\n"
    "[ debug ]\n"
    "level=debug\n"
    "[config]\n"
    "default=0\n"
    "later=only in the second\n"
    "[\xEF\xBC\xB7\xEF\xBD\x89\xEF\xBD\x84\xEF\xBD\x85]\n"
    "\xEF\xBC\xAB\xEF\xBD\x85\xEF\xBD\x99=\xE5\x85\xA8\xE8\xA7\x92\n";

class ProfileTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = tempDir();
        file_ = dir_ + "/game.ini";
        writeFile(file_, kFixture);
    }
    std::u16string get(const char16_t* section, const char16_t* key, const char16_t* def,
                       DWORD size = 64, DWORD* result = nullptr) {
        std::vector<char16_t> out(size + 1, u'#');
        const DWORD n =
            GetPrivateProfileStringW(section, key, def, out.data(), size, u16(file_).c_str());
        if (result) *result = n;
        return std::u16string(out.data(), n);
    }
    std::string dir_, file_;
};

TEST_F(ProfileTest, ReadsFollowWindowsRules) {
    struct Case {
        const char16_t* section;
        const char16_t* key;
        const char16_t* def;
        const char16_t* expected;
    } cases[] = {
        {u"Config", u"default", u"x", u"1"},
        {u"config", u"DEFAULT", u"x", u"1"},  // the first section of the name wins
        {u"Config", u"later", u"none", u"none"},
        {u"Config", u"videowidth", u"", u"1024"},
        {u"Config", u"videoGuid", u"", u"a_b_c_d"},
        {u"Config", u"quoted", u"", u"single"},
        {u"Config", u"half", u"", u"\"open"},
        {u"Config", u"empty", u"dflt", u""},  // present and empty is not missing
        {u"Config", u"missing", u"dflt", u"dflt"},
        {u"Config", u"missing", u"x \t ", u"x"},
        {u"Config", u"missing", nullptr, u""},
        {u"Config", u"noequals", u"dflt", u"dflt"},
        {u"Config", u"dup", u"", u"first"},
        {u"Config", u"top", u"dflt", u"dflt"},
        {u"debug", u"level", u"", u"debug"},
        {u"nosuch", u"level", u"dflt", u"dflt"},
        {u"ｗｉｄｅ", u"ｋｅｙ", u"", u"全角"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get(c.section, c.key, c.def), c.expected);
    }
}

TEST_F(ProfileTest, IllFormedUtf8ReadsAsReplacementCharacters) {
    writeFile(file_,
              "[A]\n"
              "overlong=\xC0\xAF\x42\n"
              "surrogate=\xED\xA0\x80\x43\n"
              "cut=\xE6\x97x\n"
              "k\xFF=v\n");
    const struct {
        const char16_t* key;
        const char16_t* expected;
    } cases[] = {
        {u"overlong", u"\uFFFD\uFFFDB"},
        {u"surrogate", u"\uFFFD\uFFFD\uFFFDC"},
        {u"cut", u"\uFFFDx"},
        {u"k\uFFFD", u"v"},
    };
    for (const auto& c : cases) EXPECT_EQ(get(u"A", c.key, u"dflt"), c.expected);
}

TEST_F(ProfileTest, CutsToTheBufferAsWindowsDoes) {
    DWORD n = 0;
    EXPECT_EQ(get(u"Config", u"videoGuid", u"", 4, &n), u"a_b");
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(get(u"Config", u"videoGuid", u"", 8, &n), u"a_b_c_d");
    EXPECT_EQ(n, 7u);
    char16_t untouched = u'#';
    EXPECT_EQ(
        GetPrivateProfileStringW(u"Config", u"default", u"", &untouched, 0, u16(file_).c_str()),
        0u);
    EXPECT_EQ(untouched, u'#');

    // Lists: each name terminated, a second NUL at the end.
    std::u16string sections = get(nullptr, nullptr, u"", 64, &n);
    EXPECT_EQ(sections, std::u16string(u"Config\0debug\0Ｗｉｄｅ\0", 18));
    std::u16string keys = get(u"CONFIG", nullptr, u"", 256, &n);
    EXPECT_EQ(
        keys,
        std::u16string(u"default\0videoWidth\0videoGuid\0quoted\0half\0empty\0DUP\0negative\0plus\0"
                       u"trailing\0letters\0huge\0",
                       87));
    char16_t small[8];
    n = GetPrivateProfileStringW(nullptr, nullptr, u"", small, 8, u16(file_).c_str());
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(std::u16string(small, 8), std::u16string(u"Config\0\0", 8));
    EXPECT_EQ(get(u"nosuch", nullptr, u"dflt", 64, &n), u"");
}

TEST_F(ProfileTest, ReadsIntegers) {
    struct Case {
        const char16_t* key;
        INT def;
        UINT expected;
    } cases[] = {
        {u"default", 5, 1},
        {u"videoWidth", 0, 1024},
        {u"empty", 42, 42},
        {u"missing", 12345, 12345},
        {u"negative", 0, 0xFFFFFFFBu},
        {u"plus", 0, 7},
        {u"trailing", 0, 12},
        {u"letters", 9, 0},
        {u"huge", 0, 0x7FFFFFFFu},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetPrivateProfileIntW(u"Config", c.key, c.def, u16(file_).c_str()), c.expected)
            << std::string(c.key, c.key + std::char_traits<char16_t>::length(c.key));
}

// Reads of a file that gives nothing: the defaults, and the error code.
void expectDefaults(const std::u16string& name, DWORD error) {
    char16_t out[16];
    SetLastError(0);
    EXPECT_EQ(GetPrivateProfileStringW(u"a", u"b", u"dflt", out, 16, name.c_str()), 4u);
    EXPECT_EQ(std::u16string(out), u"dflt");
    EXPECT_EQ(GetLastError(), error);
    EXPECT_EQ(GetPrivateProfileIntW(u"a", u"b", 77, name.c_str()), 77u);
}

TEST_F(ProfileTest, AMissingFileGivesTheDefault) {
    expectDefaults(u16(dir_ + "/none.ini"), ERROR_FILE_NOT_FOUND);
}

// Only a regular file is read: whatever else stands under the name gives the
// defaults at once (a FIFO without a writer would block an open for reading
// for ever), and no write replaces it.
TEST_F(ProfileTest, WhatIsNoRegularFileGivesTheDefaults) {
    struct Case {
        const char* what;
        std::string path;
        mode_t type;  // S_IFIFO, S_IFDIR, S_IFCHR or S_IFREG (unreadable)
    };
    std::vector<Case> cases = {
        {"FIFO", dir_ + "/fifo.ini", S_IFIFO},
        {"link to a FIFO", dir_ + "/fifo-link.ini", S_IFIFO},
        {"directory", dir_ + "/dir.ini", S_IFDIR},
        {"device", dir_ + "/null.ini", S_IFCHR},
    };
    ASSERT_EQ(::mkfifo(cases[0].path.c_str(), 0666), 0);
    ASSERT_EQ(::symlink(cases[0].path.c_str(), cases[1].path.c_str()), 0);
    ASSERT_EQ(::mkdir(cases[2].path.c_str(), 0777), 0);
    ASSERT_EQ(::symlink("/dev/null", cases[3].path.c_str()), 0);
    if (::geteuid() != 0) {  // root reads any file
        writeFile(dir_ + "/locked.ini", "[a]\nb=secret\n");
        ASSERT_EQ(::chmod((dir_ + "/locked.ini").c_str(), 0), 0);
        cases.push_back({"unreadable file", dir_ + "/locked.ini", S_IFREG});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string name = u16(c.path);
        expectDefaults(name, ERROR_ACCESS_DENIED);
        SetLastError(0);
        EXPECT_EQ(WritePrivateProfileStringW(u"a", u"b", u"c", name.c_str()), FALSE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        struct stat st;
        ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    }
}

TEST_F(ProfileTest, WritesChangeOnlyTheirLine) {
    struct Case {
        const char* name;
        const char* before;  // null: no file
        const char16_t* section;
        const char16_t* key;
        const char16_t* value;
        const char* after;
    } cases[] = {
        {"new file", nullptr, u"Config", u"default", u"1", "[Config]\r\ndefault=1\r\n"},
        {"replace, keeping comments and style", "; c\n[Config]\nvideoNo=0\nother=x\n", u"config",
         u"VIDEONO", u"3", "; c\n[Config]\nvideoNo=3\nother=x\n"},
        {"new key after the section's last line", "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n", u"a", u"z",
         u"3", "[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=2\r\n"},
        {"new key at an unterminated end", "[A]\nx=1", u"A", u"y", u"2", "[A]\nx=1\ny=2\n"},
        {"new section", "[A]\nx=1\n", u"B", u"k", u"v", "[A]\nx=1\n[B]\nk=v\n"},
        {"new section at an unterminated end", "[A]\nx=1", u"B", u"k", u"v",
         "[A]\nx=1\n[B]\nk=v\n"},
        {"new section after a last line ending in CR", "[A]\nx=1\r", u"B", u"k", u"v",
         "[A]\nx=1\r\r\n[B]\nk=v\n"},
        {"new key after a last line ending in CR", "[A]\nx=1\r", u"A", u"k", u"v",
         "[A]\nx=1\r\r\nk=v\n"},
        {"first of two sections", "[A]\nx=1\n[a]\nx=2\n", u"A", u"x", u"9", "[A]\nx=9\n[a]\nx=2\n"},
        {"value with blanks", "[A]\n", u"A", u"k", u" v w ", "[A]\nk= v w \n"},
        {"delete a key", "[A]\nx=1\ny=2\n", u"A", u"x", nullptr, "[A]\ny=2\n"},
        {"delete a section", "[A]\nx=1\n;c\n[B]\ny=2\n", u"A", nullptr, nullptr, "[B]\ny=2\n"},
        {"delete what is not there", "[A]\nx=1\n", u"Z", u"x", nullptr, "[A]\nx=1\n"},
        {"byte-order mark kept", "\xEF\xBB\xBF[A]\r\nx=1\r\n", u"A", u"x", u"2",
         "\xEF\xBB\xBF[A]\r\nx=2\r\n"},
        {"UTF-8 text", "[A]\n", u"A", u"name", u"日本", "[A]\nname=\xE6\x97\xA5\xE6\x9C\xAC\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_ + "/w.ini";
        ::unlink(path.c_str());
        if (c.before) writeFile(path, c.before);
        EXPECT_EQ(WritePrivateProfileStringW(c.section, c.key, c.value, u16(path).c_str()), TRUE);
        EXPECT_EQ(readFile(path), c.after);
    }
    // Nothing but the files themselves is left in the folder.
    auto names = listDir(dir_);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"game.ini", "w.ini"}));
}

TEST_F(ProfileTest, WrittenValuesReadBack) {
    const std::u16string file = u16(file_);
    ASSERT_TRUE(WritePrivateProfileStringW(u"Config", u"videoGuid", u"1f_2e_3d_4c", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(u"Config", u"inputPad0Button3", u"29", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(u"New", u"k", u"  spaced  ", file.c_str()));
    EXPECT_EQ(get(u"Config", u"videoGuid", u""), u"1f_2e_3d_4c");
    EXPECT_EQ(GetPrivateProfileIntW(u"config", u"inputpad0button3", 0, file.c_str()), 29u);
    EXPECT_EQ(get(u"new", u"K", u""), u"spaced");
    EXPECT_EQ(get(u"debug", u"level", u""), u"debug");  // the rest is as it was
    EXPECT_EQ(readFile(file_).substr(0, 3), "\xEF\xBB\xBF");
}

TEST_F(ProfileTest, RefusesTextThatWouldBreakTheFile) {
    const std::string before = readFile(file_);
    const std::u16string file = u16(file_);
    struct Case {
        const char16_t* section;
        const char16_t* key;
        const char16_t* value;
    } cases[] = {
        {u"Config", u"k", u"a\nb"}, {u"Config", u"k", u"a\rb"}, {u"Config", u"a=b", u"v"},
        {u"Con]fig", u"k", u"v"},   {u"Con\nfig", u"k", u"v"},  {u"Config", u"k\n", u"v"},
        {nullptr, u"k", u"v"},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(WritePrivateProfileStringW(c.section, c.key, c.value, file.c_str()), FALSE);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(readFile(file_), before);
    EXPECT_EQ(WritePrivateProfileStringW(nullptr, nullptr, nullptr, file.c_str()), TRUE);
}

TEST_F(ProfileTest, WritesKeepPermissionsAndLinks) {
    ASSERT_EQ(::chmod(file_.c_str(), 0640), 0);
    const std::string link = dir_ + "/link.ini";
    ASSERT_EQ(::symlink(file_.c_str(), link.c_str()), 0);
    ASSERT_TRUE(WritePrivateProfileStringW(u"debug", u"file", u"0", u16(link).c_str()));
    struct stat st;
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(get(u"debug", u"file", u""), u"0");
    // A folder that does not exist cannot take the file.
    SetLastError(0);
    EXPECT_EQ(WritePrivateProfileStringW(u"a", u"b", u"c", u16(dir_ + "/no/such.ini").c_str()),
              FALSE);
    EXPECT_NE(GetLastError(), 0u);
}

}  // namespace
