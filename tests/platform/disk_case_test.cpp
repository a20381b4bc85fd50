// The base library's resource lookup (vosk::DpathFindFile) and the platform's
// file layer (morFileExists, morFileOpen) find files on the disk through one
// case-insensitive walk; the same layouts and requests give both the same
// answers, except where their case rules differ (full-width letters fold only
// in the platform).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/DCodePage.h"
#include "base/DpathDisk.h"
#include "base/Dmb.h"
#include "file_test_util.h"
#include "platform/morFile.h"
#include "platform/morString.h"

namespace {

using filetest::readRest;
using filetest::u16;
using filetest::writeFile;

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new filetest::PlatformEnvironment);

// One layout entry, relative to the case's folder: "a/b" a file holding its own
// path, "a/b/" a directory, "a|" a FIFO, "a>b" a symbolic link to b.
void make(const std::string& root, const std::string& entry) {
    auto parents = [&](const std::string& rel) {
        for (size_t at = rel.find('/'); at != std::string::npos; at = rel.find('/', at + 1))
            ::mkdir((root + "/" + rel.substr(0, at)).c_str(), 0777);
    };
    const size_t arrow = entry.find('>');
    if (arrow != std::string::npos) {
        const std::string link = entry.substr(0, arrow);
        parents(link);
        ASSERT_EQ(::symlink(entry.substr(arrow + 1).c_str(), (root + "/" + link).c_str()), 0);
    } else if (entry.back() == '/') {
        parents(entry);
    } else if (entry.back() == '|') {
        const std::string fifo = entry.substr(0, entry.size() - 1);
        parents(fifo);
        ASSERT_EQ(::mkfifo((root + "/" + fifo).c_str(), 0666), 0);
    } else {
        parents(entry);
        writeFile(root + "/" + entry, entry);
    }
}

// Dates every directory of the layout ten seconds back, so that their listings
// count as settled and the second look-up of a request comes from the cache.
void settle(const std::string& dir) {
    const std::string cmd = "find '" + dir + "' -type d -exec touch -d '-10 seconds' {} +";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

struct Case {
    const char* what;
    std::vector<const char*> layout;
    const char* request;
    const char* platform;  // the file found (its path is its content), null: none
    const char* base;      // the same for the base library
};

const char* const kSame = "=";

const std::vector<Case> kCases = {
    {"exact spelling", {"Data/x.txt"}, "Data/x.txt", "Data/x.txt", kSame},
    {"folded components", {"Data/Sub/File.TXT"}, "data/SUB/file.txt", "Data/Sub/File.TXT", kSame},
    {"a variant without the file is passed over",
     {"DATA/", "Data/x.txt"},
     "data/x.txt",
     "Data/x.txt",
     kSame},
    {"the exact folder without the file is passed over",
     {"data/", "Data/x.txt"},
     "data/x.txt",
     "Data/x.txt",
     kSame},
    {"the exact spelling wins", {"Data/x.txt", "data/x.txt"}, "data/x.txt", "data/x.txt", kSame},
    {"variants in byte order", {"Data/x.txt", "DATA/x.txt"}, "data/x.txt", "DATA/x.txt", kSame},
    {"variants in byte order, last component",
     {"Img.png", "IMG.png", "img.PNG"},
     "img.png",
     "IMG.png",
     kSame},
    {"a folder is not the file", {"X.TXT/", "x.Txt"}, "x.txt", "x.Txt", kSame},
    {"an exact folder is not the file", {"x.txt/", "X.txt"}, "x.txt", "X.txt", kSame},
    {"a file is not a folder", {"data", "DATA/x"}, "data/x", "DATA/x", kSame},
    {"a FIFO is not a file", {"x.txt|", "X.TXT"}, "x.txt", "X.TXT", kSame},
    {"only a FIFO", {"X.txt|"}, "x.txt", nullptr, nullptr},
    {"missing file", {"Data/x.txt"}, "data/y.txt", nullptr, nullptr},
    {"a folder only", {"Data/Sub/"}, "data/sub", nullptr, nullptr},
    {"empty and dot components", {"Data/x.txt"}, "data//./X.txt", "Data/x.txt", kSame},
    {"dot-dot is taken as written", {"A/", "b/C.txt"}, "a/../B/c.txt", "b/C.txt", kSame},
    {"dot-dot below a file", {"a", "b/c"}, "a/../b/c", nullptr, nullptr},
    {"a linked folder", {"Real/x.txt", "Link>Real"}, "link/X.TXT", "Real/x.txt", kSame},
    {"a linked file", {"Real/x.txt", "Alias>Real/x.txt"}, "ALIAS", "Real/x.txt", kSame},
    {"a dangling link", {"Gone>nowhere", "gone/"}, "GONE", nullptr, nullptr},
    // "Ａ.txt" asked as "ａ.TXT" and as "Ａ.TXT".
    {"full-width letters, folded",
     {"\xEF\xBC\xA1.txt"},
     "\xEF\xBD\x81.TXT",
     "\xEF\xBC\xA1.txt",
     nullptr},
    {"full-width letters, ASCII folded",
     {"\xEF\xBC\xA1.txt"},
     "\xEF\xBC\xA1.TXT",
     "\xEF\xBC\xA1.txt",
     kSame},
    // "テスト" in a folder whose name differs in case.
    {"Japanese names",
     {"Chara/\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.KZO"},
     "chara/\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.kzo",
     "Chara/\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.KZO",
     kSame},
};

class DiskCase : public testing::Test {
protected:
    void SetUp() override { vosk::DmbSetCodePage932(true); }
    void TearDown() override { vosk::DmbSetCodePage932(false); }

    // What the platform finds for an absolute UTF-8 path: the content of the file
    // morFileOpen opens, checked against morFileExists; "(none)" when neither.
    static std::string platformFinds(const std::string& path) {
        const std::u16string p = u16(path);
        const bool exists = morFileExists(p.c_str()) == MOR_OK;
        morFile* f = morFileOpen(MOR_FILE_MODE_READ, p.c_str(), 0);
        EXPECT_EQ(exists, f != nullptr) << "morFileExists and morFileOpen disagree";
        if (!f) return "(none)";
        const std::string content = readRest(f);
        morFileClose(f);
        return content;
    }

    // What the base library finds, relative to root; the request and the
    // answer are narrow (code page 932) texts.
    static std::string baseFinds(const std::string& root, const std::string& request) {
        std::string narrow;
        EXPECT_TRUE(vosk::DpathFromSystem((root + "/" + request).c_str(), narrow));
        char out[264] = "junk";
        if (!vosk::DpathFindFile(narrow.c_str(), uint32_t(root.size() + 1), out)) {
            EXPECT_STREQ(out, "");
            return "(none)";
        }
        std::string system;
        EXPECT_TRUE(vosk::DcpToSystemPath(out, system));
        // The path as found names the file the platform would open.
        std::string content = filetest::readFile(system);
        return content.empty() ? "(unreadable) " + system : content;
    }
};

TEST_F(DiskCase, BothLayersFindTheSameFile) {
    for (size_t i = 0; i < kCases.size(); ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.what);
        const std::string root = filetest::scratch("disk_case_" + std::to_string(i));
        for (const char* entry : c.layout) make(root, entry);
        const std::string platform = c.platform ? c.platform : "(none)";
        const char* base = c.base == kSame ? c.platform : c.base;
        const std::string baseWanted = base ? base : "(none)";
        for (int pass = 0; pass < 3; ++pass) {
            SCOPED_TRACE(pass == 0 ? "fresh listings" : pass == 1 ? "settled" : "cached");
            if (pass == 1) settle(root);
            EXPECT_EQ(platformFinds(root + "/" + c.request), platform);
            EXPECT_EQ(baseFinds(root, c.request), baseWanted);
        }
    }
}

// With the old file gone and a new variant in its place, both layers follow the
// disk, whatever they cached.
TEST_F(DiskCase, BothLayersFollowChanges) {
    const std::string root = filetest::scratch("disk_case_changes");
    make(root, "Data/One.txt");
    settle(root);
    EXPECT_EQ(platformFinds(root + "/data/one.txt"), "Data/One.txt");
    EXPECT_EQ(baseFinds(root, "data/one.txt"), "Data/One.txt");
    ASSERT_EQ(::unlink((root + "/Data/One.txt").c_str()), 0);
    writeFile(root + "/Data/ONE.txt", "Data/ONE.txt");
    EXPECT_EQ(platformFinds(root + "/data/one.txt"), "Data/ONE.txt");
    EXPECT_EQ(baseFinds(root, "data/one.txt"), "Data/ONE.txt");
    settle(root);
    ASSERT_EQ(::unlink((root + "/Data/ONE.txt").c_str()), 0);
    EXPECT_EQ(platformFinds(root + "/data/one.txt"), "(none)");
    EXPECT_EQ(baseFinds(root, "data/one.txt"), "(none)");
}

}  // namespace
