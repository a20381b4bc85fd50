#include "compat/disk/disk_resolve.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

namespace {

void lower(std::string& s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
}

// Digits count as equal to each other: a fold no caller uses, to tell folds apart.
void digits(std::string& s) {
    for (char& c : s)
        if (c >= '0' && c <= '9') c = '#';
}

class DiskResolve : public testing::Test {
protected:
    void SetUp() override {
        diskForgetListings();
        const char* tmp = std::getenv("TMPDIR");
        root_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/disk_resolve_XXXXXX";
        ASSERT_NE(::mkdtemp(root_.data()), nullptr);
    }
    void TearDown() override {
        const std::string cmd = "rm -rf '" + root_ + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    void file(const std::string& rel) {
        for (size_t at = rel.find('/'); at != std::string::npos; at = rel.find('/', at + 1))
            ::mkdir((root_ + "/" + rel.substr(0, at)).c_str(), 0777);
        std::ofstream(root_ + "/" + rel) << rel;
    }
    // Sets a directory's modification time `age` seconds back (0: to `keep`).
    void date(const std::string& rel, time_t age, const timespec* keep = nullptr) {
        timespec times[2];
        ::clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= age;
        if (keep) times[0] = *keep;
        times[1] = times[0];
        ASSERT_EQ(::utimensat(AT_FDCWD, (root_ + "/" + rel).c_str(), times, 0), 0);
    }
    timespec modified(const std::string& rel) {
        struct stat st;
        EXPECT_EQ(::stat((root_ + "/" + rel).c_str(), &st), 0);
        return st.st_mtim;
    }
    // The path found below the root, or "(none)".
    std::string find(const std::string& rel, DiskFold fold = &lower) {
        std::string found = "junk";
        if (!diskFindFile(root_ + "/" + rel, root_.size() + 1, fold, found)) {
            EXPECT_EQ(found, "");
            return "(none)";
        }
        return found.compare(0, root_.size() + 1, root_ + "/") == 0 ? found.substr(root_.size() + 1)
                                                                    : "(outside) " + found;
    }
    std::string root_;
};

TEST_F(DiskResolve, TheFoldDecidesWhatMatches) {
    file("Set1/Take2.bin");
    date("Set1", 10);
    date(".", 10);
    // One cached listing serves both folds, each with its own answer.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(find("set1/take2.bin"), "Set1/Take2.bin");
        EXPECT_EQ(find("set1/take2.bin", &digits), "(none)");
        EXPECT_EQ(find("Set7/Take9.bin", &digits), "Set1/Take2.bin");
        EXPECT_EQ(find("Set7/Take9.bin"), "(none)");
    }
}

TEST_F(DiskResolve, RefusesWhatNamesNoPath) {
    file("a");
    std::string found = "junk";
    EXPECT_FALSE(diskFindFile("", 0, &lower, found));
    EXPECT_EQ(found, "");
    EXPECT_FALSE(diskFindFile(root_ + std::string("/A\0b", 4), 0, &lower, found));
    EXPECT_FALSE(diskFindFile(root_ + "/A", 0, nullptr, found));  // no fold: exact only
    EXPECT_TRUE(diskFindFile(root_ + "/a", 0, nullptr, found));
    EXPECT_FALSE(diskFindFile(root_ + "/", 0, &lower, found));
    EXPECT_FALSE(diskFindFile(root_, 0, &lower, found));  // a directory
}

TEST_F(DiskResolve, KeptPrefixIsTakenAsWritten) {
    file("Pack/a.txt");
    std::string found;
    const std::string path = root_ + "/pack/A.TXT";
    EXPECT_FALSE(diskFindFile(path, root_.size() + 6, &lower, found));
    EXPECT_TRUE(diskFindFile(path, root_.size() + 1, &lower, found));
    EXPECT_EQ(found, root_ + "/Pack/a.txt");
    // A prefix that ends inside a component keeps only the components before.
    EXPECT_TRUE(diskFindFile(path, root_.size() + 3, &lower, found));
    EXPECT_EQ(found, root_ + "/Pack/a.txt");
    // Beyond the path, and from the root of the disk.
    EXPECT_FALSE(diskFindFile(path, 10000, &lower, found));
    EXPECT_TRUE(diskFindFile(path, 0, &lower, found));
}

// Each change of a cached directory is seen, whether its listing was settled or
// young when it was read.
TEST_F(DiskResolve, ListingsFollowTheDisk) {
    file("d/One.txt");
    for (time_t age : {time_t(0), time_t(10)}) {
        SCOPED_TRACE(age ? "settled listing" : "young listing");
        diskForgetListings();
        date("d", age);
        EXPECT_EQ(find("d/ONE.TXT"), "d/One.txt");
        EXPECT_EQ(find("d/two.txt"), "(none)");
        file("d/TWO.txt");
        EXPECT_EQ(find("d/two.txt"), "d/TWO.txt");
        date("d", age);
        ASSERT_EQ(std::rename((root_ + "/d/One.txt").c_str(), (root_ + "/d/oNE.txt").c_str()), 0);
        EXPECT_EQ(find("d/ONE.TXT"), "d/oNE.txt");
        ASSERT_EQ(std::rename((root_ + "/d/oNE.txt").c_str(), (root_ + "/d/One.txt").c_str()), 0);
        ASSERT_EQ(::unlink((root_ + "/d/TWO.txt").c_str()), 0);
        EXPECT_EQ(find("d/two.txt"), "(none)");
    }
}

// A change within the clock's granularity leaves the modification time as it
// was; a listing read right after the previous change must not hide it.
TEST_F(DiskResolve, ChangeWithinTheSameTimeIsSeen) {
    file("d/a");
    date("d", 0);
    const timespec stamp = modified("d");
    EXPECT_EQ(find("d/B"), "(none)");
    file("d/b");
    date("d", 0, &stamp);
    EXPECT_EQ(find("d/B"), "d/b");
}

// A directory replaced by another one with the same time is listed again.
TEST_F(DiskResolve, ReplacedDirectoryIsListedAgain) {
    file("d/Old.txt");
    file("e/New.txt");
    date("d", 10);
    const timespec stamp = modified("d");
    EXPECT_EQ(find("d/old.txt"), "d/Old.txt");
    ASSERT_EQ(std::system(("rm -rf '" + root_ + "/d'").c_str()), 0);
    ASSERT_EQ(std::rename((root_ + "/e").c_str(), (root_ + "/d").c_str()), 0);
    date("d", 0, &stamp);
    EXPECT_EQ(find("d/old.txt"), "(none)");
    EXPECT_EQ(find("d/new.txt"), "d/New.txt");
}

// More directories than the cache holds: every look-up still answers right.
TEST_F(DiskResolve, ManyDirectories) {
    for (int i = 0; i < 300; ++i) file("d" + std::to_string(i) + "/File" + std::to_string(i));
    for (int i = 0; i < 300; ++i) date("d" + std::to_string(i), 10);
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 300; ++i) {
            const std::string n = std::to_string(i);
            ASSERT_EQ(find("d" + n + "/FILE" + n), "d" + n + "/File" + n);
            ASSERT_EQ(find("d" + n + "/FILE"), "(none)");
        }
    }
}

// A relative path is walked from the working directory.
TEST_F(DiskResolve, RelativePaths) {
    file("Sub/Data.bin");
    char* cwd = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(root_.c_str()), 0);
    std::string found;
    EXPECT_TRUE(diskFindFile("sub/DATA.BIN", 0, &lower, found));
    EXPECT_EQ(found, "Sub/Data.bin");
    EXPECT_TRUE(diskFindFile("./sub/../SUB/data.bin", 0, &lower, found));
    EXPECT_EQ(found, "Sub/../Sub/Data.bin");
    EXPECT_EQ(::chdir(cwd), 0);
    std::free(cwd);
}

}  // namespace
