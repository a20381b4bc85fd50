#include "base/DpathDisk.h"
#include "base/Dmb.h"
#include "tests/support/pack_fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vosk::DpathFindFile;
using vosk::DpathJoinInside;

namespace {

TEST(DpathJoinInside, FoldsDotsAndRefusesWhatLeavesTheRoot) {
    struct Case {
        const char* root;
        const char* name;
        const char* result;  // null: refused
    };
    const std::vector<Case> cases = {
        {"/app/", "a/b.png", "/app/a/b.png"},
        {"/app", "a/b.png", "/app/a/b.png"},
        {"", "a/b.png", "a/b.png"},
        {"res", "a\\b.png", "res/a/b.png"},
        {"/app/", "./a//b/./c", "/app/a/b/c"},
        {"/app/", "a/../b", "/app/b"},
        {"/app/", "a/b/.../c", "/app/c"},
        {"/app/", "a/", "/app/a"},
        {"/app/", "..a/b", "/app/..a/b"},
        {"/app/", "a../b", "/app/a../b"},
        {"/app/", "..", nullptr},
        {"/app/", "../x", nullptr},
        {"/app/", "a/../../x", nullptr},
        {"/app/", "a/...", nullptr},
        {"/app/", "/x", nullptr},
        {"/app/", "\\x", nullptr},
        {"/app/", "C:x", nullptr},
        {"/app/", "", nullptr},
        {"/app/", nullptr, nullptr},
        {"/app/", ".", nullptr},
        {"/app/", "./", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " + " + (c.name ? c.name : "(null)"));
        char out[264] = "junk";
        EXPECT_EQ(DpathJoinInside(c.root, c.name, out), c.result != nullptr);
        EXPECT_STREQ(out, c.result ? c.result : "");
    }
    // Results past 263 bytes are refused rather than cut.
    char out[264];
    const std::string name(255, 'n');
    EXPECT_TRUE(DpathJoinInside("/abcdef", name.c_str(), out));
    EXPECT_EQ(std::string(out).size(), 263u);
    EXPECT_FALSE(DpathJoinInside("/abcdefg", name.c_str(), out));
}

TEST(DpathJoinInside, TrailBytesEqualToBackslashDoNotSeparate) {
    vosk::DmbSetCodePage932(true);
    // 0x95 0x5C is one character whose trail byte is '\'.
    char out[264];
    EXPECT_TRUE(DpathJoinInside("r", "\x95\x5C/x", out));
    EXPECT_STREQ(out, "r/\x95\x5C/x");
    vosk::DmbSetCodePage932(false);
}

class DpathFind : public ::testing::Test {
protected:
    void SetUp() override {
        vosk::DpathForgetListings();
        root_ = packfix::MakeTempDir("dpath") + "/";
    }
    std::string Find(const std::string& rel, uint32_t keep) {
        char out[264] = "junk";
        const bool ok = DpathFindFile((root_ + rel).c_str(), keep, out);
        EXPECT_EQ(ok, out[0] != 0);
        if (!ok) return "(none)";
        const std::string s = out;
        return s.compare(0, root_.size(), root_) == 0 ? s.substr(root_.size()) : "(outside) " + s;
    }
    std::string root_;
};

TEST_F(DpathFind, MatchesMissingComponentsWithoutAsciiCase) {
    packfix::WriteFile(root_ + "Chara/Player1/Main.KZO", "x");
    packfix::WriteFile(root_ + "chara/other.txt", "y");
    packfix::WriteFile(root_ + "File", "z");
    const uint32_t keep = uint32_t(root_.size());
    EXPECT_EQ(Find("Chara/Player1/Main.KZO", keep), "Chara/Player1/Main.KZO");
    EXPECT_EQ(Find("chara/player1/main.kzo", keep), "Chara/Player1/Main.KZO");
    EXPECT_EQ(Find("CHARA/OTHER.TXT", keep), "chara/other.txt");
    EXPECT_EQ(Find("file", keep), "File");
    EXPECT_EQ(Find("chara/player1/main.kz", keep), "(none)");
    EXPECT_EQ(Find("chara/player1", keep), "(none)");  // a directory is no file
    EXPECT_EQ(Find("file/x", keep), "(none)");         // nor is a file a directory
    EXPECT_EQ(Find("chara//player1/./main.kzo", keep), "Chara/Player1/Main.KZO");
}

TEST_F(DpathFind, KeptPrefixIsNotMatched) {
    packfix::WriteFile(root_ + "Pack/a.txt", "x");
    // With the pack folder inside the kept prefix, its case must be exact.
    const uint32_t withPack = uint32_t(root_.size() + 5);
    EXPECT_EQ(Find("pack/a.txt", withPack), "(none)");
    EXPECT_EQ(Find("Pack/A.TXT", withPack), "Pack/a.txt");
    // A prefix ending inside a component is taken back to its last '/'.
    EXPECT_EQ(Find("pack/A.TXT", uint32_t(root_.size() + 2)), "Pack/a.txt");
}

TEST_F(DpathFind, SeveralMatchesTakeTheSmallestOfTheRightKind) {
    packfix::WriteFile(root_ + "dup/x", "1");
    packfix::WriteFile(root_ + "DUP/x", "2");
    packfix::WriteFile(root_ + "Dup", "file, not a folder");
    packfix::WriteFile(root_ + "Img.PNG", "3");
    packfix::WriteFile(root_ + "img.png", "4");
    const uint32_t keep = uint32_t(root_.size());
    EXPECT_EQ(Find("dUp/x", keep), "DUP/x");
    EXPECT_EQ(Find("dup/x", keep), "dup/x");  // the exact name wins
    EXPECT_EQ(Find("IMG.png", keep), "Img.PNG");
}

TEST_F(DpathFind, ChangedFoldersAreListedAgain) {
    packfix::WriteFile(root_ + "d/One.txt", "1");
    const uint32_t keep = uint32_t(root_.size());
    EXPECT_EQ(Find("d/one.txt", keep), "d/One.txt");
    EXPECT_EQ(Find("d/two.txt", keep), "(none)");
    packfix::WriteFile(root_ + "d/TWO.txt", "2");
    EXPECT_EQ(Find("d/two.txt", keep), "d/TWO.txt");
    ASSERT_EQ(std::rename((root_ + "d/One.txt").c_str(), (root_ + "d/oNE.txt").c_str()), 0);
    EXPECT_EQ(Find("d/ONE.txt", keep), "d/oNE.txt");
}

TEST_F(DpathFind, CodePage932NamesOnDiskAreMatched) {
    vosk::DmbSetCodePage932(true);
    // "テスト" is 83 65 83 58 83 67 in code page 932; the file is stored in
    // UTF-8 with an upper-case extension.
    packfix::WriteFile(root_ + "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.PNG", "t");
    char out[264];
    const std::string wanted = root_ + "\x83\x65\x83\x58\x83\x67.png";
    ASSERT_TRUE(DpathFindFile(wanted.c_str(), uint32_t(root_.size()), out));
    EXPECT_EQ(std::string(out), root_ + "\x83\x65\x83\x58\x83\x67.PNG");
    vosk::DpathForgetListings();
    vosk::DmbSetCodePage932(false);
}

// A system name with ill-formed UTF-8 has no narrow spelling: it is refused,
// not read with replacement characters that would name another file.
TEST(DpathFromSystem, RefusesIllFormedUtf8) {
    struct Case {
        const char* system;
        bool ok;
        std::string narrow;
    };
    const Case cases[] = {
        {"plain.txt", true, "plain.txt"}, {"\xE3\x83\x86x", true, "\x83\x65x"},
        {"\xC0\xAF\x42", false, ""},      // overlong '/'
        {"\xED\xA0\x80\x43", false, ""},  // an encoded surrogate
        {"cut\xE3\x83", false, ""},
    };
    vosk::DmbSetCodePage932(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.system);
        std::string narrow;
        EXPECT_EQ(vosk::DpathFromSystem(c.system, narrow), c.ok);
        if (c.ok) {
            EXPECT_EQ(narrow, c.narrow);
        }
    }
    vosk::DmbSetCodePage932(false);
}

}  // namespace
