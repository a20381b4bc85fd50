#include "platform/morPath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "file_test_util.h"
#include "platform/morString.h"

namespace {

using filetest::u16;

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new filetest::PlatformEnvironment);

std::u16string absolute(const char16_t* base, const char16_t* path) {
    char16_t out[256];
    const uint32_t n = morPathGetAbsolute(base, out, 256, path);
    EXPECT_EQ(n, morStringLength(out));
    return out;
}

std::u16string toSystem(const char16_t* path) {
    char16_t out[512];
    const uint32_t n = morPathToSystem(out, 512, path);
    EXPECT_EQ(n, morStringLength(out));
    return out;
}

struct AbsoluteCase {
    const char16_t* base;
    const char16_t* path;
    const char16_t* expected;
};

TEST(MorPathAbsolute, ResolvesAgainstTheBase) {
    const AbsoluteCase cases[] = {
        {u"//C:/Games/x/", u"../data/a", u"//C:/Games/data/a"},
        {u"//C:/Games/x/", u"../../../a", u"//C:/a"},
        {u"//C:/Games/x/", u"./a/b", u"//C:/Games/x/a/b"},
        {u"//C:/Games/x/", u"..", u"//C:/Games/"},
        {u"//C:/Games/x/", u".", u"//C:/Games/x/"},
        {u"//C:/Games/x/", u"././../a", u"//C:/Games/a"},
        {u"//C:/Games/x/", u".hidden", u"//C:/Games/x/.hidden"},
        {u"//C:/Games/x/", u"..x/y", u"//C:/Games/x/..x/y"},
        {u"//C:/Games/x/", u"a/../b", u"//C:/Games/x/a/../b"},  // not resolved inside the rest
        {u"//C:/Games/x/", u"/abs/path", u"/abs/path"},
        {u"//C:/Games/x/", u"//<tmp>/f", u"//<tmp>/f"},
        {u"//server/share/dir/", u"../f", u"//server/share/f"},
        {u"//<localappdata>/save/", u"../x.ini", u"//<localappdata>/x.ini"},
        {u"/opt/game/", u"data/a", u"/opt/game/data/a"},
        {u"/opt/game/", u"../../../../a", u"/a"},
        {u"sys/", u"other", u"sys/other"},
        {u"sys/sub/", u"../other", u"sys/other"},
        {u"sys/", u"../../other", u"other"},
        {u"", u"a", u"a"},
        {u"sys", u"x", u"sys/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(absolute(c.base, c.path), c.expected)
            << "base " << morUtf8From(c.base) << " path " << morUtf8From(c.path);
}

TEST(MorPathAbsolute, NullBaseIsTheExecutableDirectory) {
    const std::u16string exe = morPathGetExecutableDirectory();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.front(), u'/');
    EXPECT_EQ(exe.back(), u'/');
    EXPECT_EQ(absolute(nullptr, u"res.dat"), exe + u"res.dat");
    // The executable's own file is in that directory.
    EXPECT_EQ(morFileExists((exe + morPathGetExecutableName()).c_str()), MOR_OK);
}

TEST(MorPathAbsolute, CutsToTheCapacityAndReportsTheFullLength) {
    char16_t out[8];
    EXPECT_EQ(morPathGetAbsolute(u"//C:/Games/", out, 8, u"abcdef"), 17u);
    EXPECT_EQ(std::u16string(out), u"//C:/Ga");
    out[0] = u'x';
    EXPECT_EQ(morPathGetAbsolute(u"//C:/", out, 0, u"a"), 6u);
    EXPECT_EQ(out[0], u'x');  // capacity 0 writes nothing
}

class MorPathSystem : public testing::Test {
protected:
    void SetUp() override {
        root_ = filetest::scratch("pathsys");
        setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ + "/config/").c_str(), 1);
        setenv("TMPDIR", (root_ + "/tmp").c_str(), 1);
        savedHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    }
    void TearDown() override {
        morPathSetAppDir(nullptr);
        setenv("HOME", savedHome_.c_str(), 1);
        setenv("TMPDIR", root_.substr(0, root_.rfind('/')).c_str(), 1);
    }
    std::string root_;
    std::string savedHome_;
};

TEST_F(MorPathSystem, MapsTheFolderMacros) {
    const std::u16string r = u16(root_);
    struct Case {
        const char16_t* appDir;
        const char16_t* path;
        std::u16string expected;
    } cases[] = {
        {nullptr, u"//<localappdata>/x.ini", r + u"/data/x.ini"},
        {u"Game/", u"//<localappdata>/x.ini", r + u"/data/Game/x.ini"},
        {u"Game", u"//<LocalAppData>/x.ini", r + u"/data/Game/x.ini"},
        {u"Maker/Game/", u"//<userappdata>/a/b", r + u"/config/Maker/Game/a/b"},
        {u"Game/", u"//<tmp>/a\\b", r + u"/tmp/Game/a/b"},
        {nullptr, u"//<TMP>", r + u"/tmp/"},
        {nullptr, u"//<localappdata>/", r + u"/data/"},
        {nullptr, u"/abs/a\\b", u"/abs/a/b"},
        {nullptr, u"rel/x", u"rel/x"},
        {nullptr, u"//C:/Games/x", u""},        // drives have no Linux form
        {nullptr, u"//server/share/a/b", u""},  // nor network paths
        {nullptr, u"//<localappdata", u""},     // an unterminated macro
    };
    for (const auto& c : cases) {
        ASSERT_EQ(morPathSetAppDir(c.appDir), MOR_OK);
        EXPECT_EQ(toSystem(c.path), c.expected) << morUtf8From(c.path);
    }
}

TEST_F(MorPathSystem, AnyOtherMacroIsTheExecutableDirectory) {
    std::u16string exe = morPathGetExecutableDirectory();
    exe.pop_back();
    EXPECT_EQ(toSystem(u"//<game>/data/a"), exe + u"/data/a");
    morPathSetAppDir(u"sub");
    EXPECT_EQ(toSystem(u"//<game>/a"), exe + u"/sub/a");
}

TEST_F(MorPathSystem, UnsetOrRelativeVariablesFallBack) {
    setenv("HOME", (root_ + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", "relative/dir", 1);
    unsetenv("XDG_CONFIG_HOME");
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(toSystem(u"//<localappdata>/a"), u16(root_) + u"/home/.local/share/a");
    EXPECT_EQ(toSystem(u"//<userappdata>/a"), u16(root_) + u"/home/.config/a");
    EXPECT_EQ(toSystem(u"//<tmp>/a"), u"/tmp/a");
}

TEST_F(MorPathSystem, RefusesAnApplicationDirectoryThatLeavesItsFolder) {
    ASSERT_EQ(morPathSetAppDir(u"Good/"), MOR_OK);
    const char16_t* refused[] = {u"/etc", u"\\etc", u"..", u"../x", u"a/../..", u"a\\..\\..\\b"};
    for (const char16_t* dir : refused) {
        EXPECT_EQ(morPathSetAppDir(dir), MOR_ERR_ARGUMENT) << morUtf8From(dir);
        EXPECT_EQ(morPathGetAppDir(), u"Good/");
    }
    EXPECT_EQ(morPathSetAppDir(u"a/../b"), MOR_OK);
    EXPECT_EQ(morPathSetAppDir(u""), MOR_OK);
    EXPECT_EQ(morPathGetAppDir(), u"");
}

TEST(MorPathEscape, FindsRelativePathsThatClimbOut) {
    struct Case {
        const char16_t* path;
        bool escapes;
    } cases[] = {
        {u"a/b", false},          {u"../a", true},         {u"..", true},
        {u"a/..", false},         {u"a/../..", true},      {u"a/./../b", false},
        {u"./../a", true},        {u"a\\..\\..\\b", true}, {u"/abs/../../x", false},
        {u"//<tmp>/../x", false}, {u"..x/y", false},       {u"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mor_detail::morPathRelativeEscapes(c.path), c.escapes) << morUtf8From(c.path);
}

TEST(MorPathMake, JoinsTheParts) {
    struct Case {
        const char16_t* dir;
        const char16_t* name;
        const char16_t* ext;
        const char16_t* expected;
    } cases[] = {
        {u"dir", u"a", u"txt", u"dir/a.txt"},
        {u"dir/", u"a", u".txt", u"dir/a.txt"},
        {u"dir\\", u"a", u"txt", u"dir\\a.txt"},
        {nullptr, u"sys/base", u"cnut", u"sys/base.cnut"},
        {u"", u"a", nullptr, u"a"},
        {u"d", nullptr, u"x", u"d/.x"},
        {nullptr, nullptr, nullptr, u""},
    };
    for (const auto& c : cases) {
        char16_t out[64];
        EXPECT_EQ(morPathMake(c.dir, 64, out, c.name, c.ext), morStringLength(c.expected));
        EXPECT_EQ(std::u16string(out), c.expected);
    }
    char16_t small[5];
    EXPECT_EQ(morPathMake(u"dir", 5, small, u"name", u"ext"), 12u);
    EXPECT_EQ(std::u16string(small), u"dir/");
}

TEST(MorPathChangeExtension, ReplacesTheLastExtensionOfTheName) {
    struct Case {
        const char16_t* path;
        const char16_t* ext;
        const char16_t* expected;
    } cases[] = {
        {u"dir/a.b.c", u"txt", u"dir/a.b.txt"},
        {u"dir/a", u".txt", u"dir/a.txt"},
        {u"dir.x/a", u"ini", u"dir.x/a.ini"},
        {u"fight.exe", u"ini", u"fight.ini"},
        {u"fight", u"log", u"fight.log"},
        {u"a.b", u"", u"a"},
        {u"a.b", nullptr, u"a"},
        {u"d\\n.e", u"f", u"d\\n.f"},
    };
    for (const auto& c : cases) {
        char16_t out[64];
        EXPECT_EQ(morPathChangeExtension(64, out, c.path, c.ext), morStringLength(c.expected));
        EXPECT_EQ(std::u16string(out), c.expected);
    }
}

TEST(MorPathGetDirectory, KeepsUpToTheLastSeparator) {
    struct Case {
        const char16_t* path;
        const char16_t* expected;
    } cases[] = {
        {u"sys/base.cnut", u"sys/"}, {u"a/b/c", u"a/b/"}, {u"name", u""},
        {u"dir/", u"dir/"},          {u"a\\b", u"a\\"},
    };
    for (const auto& c : cases) {
        char16_t out[64];
        EXPECT_EQ(morPathGetDirectory(out, 64, c.path), morStringLength(c.expected));
        EXPECT_EQ(std::u16string(out), c.expected);
    }
    char16_t small[3];
    EXPECT_EQ(morPathGetDirectory(small, 3, u"abcd/e"), 5u);
    EXPECT_EQ(std::u16string(small), u"ab");
}

}  // namespace
