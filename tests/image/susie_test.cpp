// Import plug-ins, with the test plug-ins built beside this program (see
// testspi/testfmt.c): scanning a folder, the version and entry-point checks,
// offering files and converting what the plug-in returns.
#include "image/DSusie.h"

#include "base/DDebug.h"
#include "dib_fixture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

using dibtest::Info;
using vosk::DDebug;
using vosk::DFile;
using vosk::DImage;

namespace fs = std::filesystem;

namespace {

#ifndef ORV_TEST_SPI_DIR
#error "ORV_TEST_SPI_DIR names the folder of the built test plug-ins"
#endif

const char* const kChildFileVar = "ORV_SUSIE_CHILD_FILE";

struct TestfmtRecord {
    int32_t isSupportedCalls;
    uint32_t headerSum[2];
    unsigned char header[2][4096];
    char name[2][256];
    int32_t pictureCalls;
    int32_t pictureLength;
    uint32_t pictureFlag;
    unsigned char pictureHead[16];
};

std::string g_log;

void Capture(const char* text) {
    g_log += text;
}

fs::path Built(const char* name) {
    return fs::path(ORV_TEST_SPI_DIR) / name;
}

class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/susie.XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp");
        path_ = buffer.data();
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& Path() const { return path_; }
    std::string Str() const { return path_.string(); }

private:
    fs::path path_;
};

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file of the test plug-in's format, after `lead` bytes of something else.
std::vector<uint8_t> Tfmt(const std::vector<uint8_t>& info, const std::vector<uint8_t>& bits,
                          size_t lead = 0, uint8_t leadByte = 0xEE) {
    std::vector<uint8_t> v(lead, leadByte);
    v.insert(v.end(), {'T', 'F', 'M', 'T'});
    dibtest::Put32(v, uint32_t(info.size()));
    dibtest::Put32(v, uint32_t(bits.size()));
    v.insert(v.end(), info.begin(), info.end());
    v.insert(v.end(), bits.begin(), bits.end());
    return v;
}

// The 2 x 2 8-bit palette picture: top row colours 0 and 1, bottom row 2 and 0.
std::vector<uint8_t> PalettePicture(size_t lead = 0) {
    return Tfmt(Info(2, 2, 8, 0, 3, {0xFF0000, 0x00FF00, 0x0000FF}), {2, 0, 0, 0, 0, 1, 0, 0},
                lead);
}

void ExpectPalettePicture(const DImage& image) {
    ASSERT_EQ(image.GetFormat(), BGR24);
    ASSERT_EQ(image.GetWidth(), 2u);
    ASSERT_EQ(image.GetHeight(), 2u);
    EXPECT_EQ(image.GetPitch(), 8u);
    const uint8_t* top = reinterpret_cast<const uint8_t*>(image.GetAddress(0, 0));
    const uint8_t* bottom = reinterpret_cast<const uint8_t*>(image.GetAddress(0, 1));
    const std::vector<uint8_t> wantTop = {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00};
    const std::vector<uint8_t> wantBottom = {0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF};
    EXPECT_EQ(std::vector<uint8_t>(top, top + 6), wantTop);
    EXPECT_EQ(std::vector<uint8_t>(bottom, bottom + 6), wantBottom);
}

class SusieTest : public testing::Test {
protected:
    void SetUp() override {
        _DSusieTerm();
        g_log.clear();
        DDebug::SetOutput(&Capture);
    }
    void TearDown() override {
        if (record_module_) dlclose(record_module_);
        _DSusieTerm();
        DDebug::SetOutput(nullptr);
    }

    // Copies a built plug-in into the folder under another name.
    void Install(const char* built, const std::string& as) {
        fs::copy_file(Built(built), dir_.Path() / as, fs::copy_options::overwrite_existing);
    }

    // The record of the plug-in loaded from the folder as `name`.
    TestfmtRecord* Record(const std::string& name) {
        const std::string path = (dir_.Path() / name).string();
        record_module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!record_module_) return nullptr;
        auto get =
            reinterpret_cast<TestfmtRecord* (*)()>(dlsym(record_module_, "TestfmtGetRecord"));
        auto reset = reinterpret_cast<void (*)()>(dlsym(record_module_, "TestfmtReset"));
        if (!get || !reset) return nullptr;
        reset();
        return get();
    }

    bool Loaded(const std::string& name) {
        const std::string path = (dir_.Path() / name).string();
        void* m = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (m) dlclose(m);
        return m != nullptr;
    }

    // Writes the bytes and offers the file to the plug-ins.
    bool Load(const std::vector<uint8_t>& bytes, DImage& image, std::string* name = nullptr) {
        const fs::path path = dir_.Path() / "picture.tfm";
        WriteFile(path, bytes);
        DFile file;
        if (!file.Open(path.c_str(), DFile::kOpenRead)) return false;
        if (name) *name = file.GetName();
        return _DSusieLoad(image, file);
    }

    TempDir dir_;
    void* record_module_ = nullptr;
};

TEST_F(SusieTest, ScanLoadsOnlyImportPluginsWithAllEntryPoints) {
    Install("testfmt.spi", "testfmt.spi");
    Install("lowerver.spi", "Second.SPI");  // version text "00in", extension in capitals
    Install("badver.spi", "badver.spi");
    Install("noinfo.spi", "noinfo.spi");
    Install("nopicture.spi", "nopicture.spi");
    Install("testfmt.spi", "other.so");                 // not a plug-in name
    WriteFile(dir_.Path() / "notelf.spi", {'n', 'o'});  // does not load: skipped silently
    fs::create_directory(dir_.Path() / "sub.spi");      // a folder: skipped
    fs::create_directory(dir_.Path() / "sub.spi" / "x");

    _DSusieInit(dir_.Str().c_str());

    const std::string d = dir_.Str() + "/";
    const std::string want = "[_DSusieInit] \"" + d +
                             "Second.SPI\": loaded.\n"
                             "[_DSusieInit] \"" +
                             d +
                             "badver.spi\": version error.\n"
                             "[_DSusieInit] can't get \"GetPluginInfo\" in \"" +
                             d +
                             "noinfo.spi\"\n"
                             "[_DSusieInit] \"" +
                             d +
                             "nopicture.spi\": can't find functions.\n"
                             "[_DSusieInit] \"" +
                             d + "testfmt.spi\": loaded.\n";
    EXPECT_EQ(g_log, want);

    const auto& list = dimg_detail::DSusieGetList();
    ASSERT_EQ(list.GetCount(), 2u);
    for (auto it = list.Begin(); it != list.End(); ++it) {
        EXPECT_NE(it->module, nullptr);
        EXPECT_NE(it->IsSupported, nullptr);
        EXPECT_NE(it->GetPictureInfo, nullptr);
        EXPECT_NE(it->GetPicture, nullptr);
    }
    // Refused plug-ins were unloaded again; the accepted ones stay until Term.
    EXPECT_TRUE(Loaded("testfmt.spi"));
    EXPECT_TRUE(Loaded("Second.SPI"));
    EXPECT_FALSE(Loaded("badver.spi"));
    EXPECT_FALSE(Loaded("noinfo.spi"));
    EXPECT_FALSE(Loaded("nopicture.spi"));
    EXPECT_FALSE(Loaded("other.so"));

    _DSusieTerm();
    EXPECT_EQ(dimg_detail::DSusieGetList().GetCount(), 0u);
    EXPECT_FALSE(Loaded("testfmt.spi"));
    EXPECT_FALSE(Loaded("Second.SPI"));
}

TEST_F(SusieTest, MissingOrEmptyFolderLoadsNothing) {
    _DSusieInit((dir_.Str() + "/absent").c_str());
    _DSusieInit(dir_.Str().c_str());
    _DSusieInit(static_cast<const char*>(nullptr));
    EXPECT_EQ(dimg_detail::DSusieGetList().GetCount(), 0u);
    EXPECT_EQ(g_log, "");

    // With no plug-ins the file is not even read.
    WriteFile(dir_.Path() / "f", PalettePicture());
    DFile file;
    ASSERT_TRUE(file.Open((dir_.Path() / "f").c_str(), DFile::kOpenRead));
    char first[3];
    ASSERT_EQ(file.Read(first, 3), 3);
    DImage image;
    EXPECT_FALSE(_DSusieLoad(image, file));
    EXPECT_EQ(file.Tell(), 3);
}

TEST_F(SusieTest, PalettePictureBecomesBgr24) {
    Install("testfmt.spi", "testfmt.spi");
    _DSusieInit(dir_.Str().c_str());
    TestfmtRecord* rec = Record("testfmt.spi");
    ASSERT_NE(rec, nullptr);

    const std::vector<uint8_t> bytes = PalettePicture();
    DImage image;
    std::string name;
    ASSERT_TRUE(Load(bytes, image, &name));
    ExpectPalettePicture(image);

    EXPECT_EQ(rec->isSupportedCalls, 1);
    EXPECT_EQ(std::string(rec->name[0]), name);
    EXPECT_EQ(rec->pictureCalls, 1);
    EXPECT_EQ(rec->pictureFlag, 1u);
    EXPECT_EQ(rec->pictureLength, int32_t(bytes.size()));
    EXPECT_EQ(std::memcmp(rec->pictureHead, "TFMT", 4), 0);
}

// What the plug-in is offered: the header block (4096 bytes, zero past the
// file), and again from byte 128 when it refused the first; an acceptance at
// 128 hands it the data without the first 128 bytes.
TEST_F(SusieTest, HeaderBlocksAndTheSecondOffer) {
    Install("testfmt.spi", "testfmt.spi");
    _DSusieInit(dir_.Str().c_str());
    TestfmtRecord* rec = Record("testfmt.spi");
    ASSERT_NE(rec, nullptr);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool loads;
        int offers;
        bool atSecond;
    };
    std::vector<uint8_t> padded = PalettePicture();
    padded.resize(100, 0x5A);  // a 100-byte file: the plug-in ignores the tail
    std::vector<uint8_t> longShifted = PalettePicture(128);
    longShifted.resize(4100,
                       0x77);  // the header block is the file; from 128 on, 3972 bytes are left
    std::vector<uint8_t> unknown(5000, 0x41);
    const Case cases[] = {
        {"100-byte file", padded, true, 1, false},
        {"accepted at 128", PalettePicture(128), true, 2, true},
        {"accepted at 128, file over 4096 bytes", longShifted, true, 2, true},
        {"refused twice", unknown, false, 2, false},
        {"empty file", {}, false, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(rec, 0, sizeof *rec);
        DImage image;
        EXPECT_EQ(Load(c.bytes, image), c.loads);
        ASSERT_EQ(rec->isSupportedCalls, c.offers);

        // Offer k saw the file from byte 128 k, then zeros, 4096 bytes in all.
        for (int k = 0; k < c.offers; ++k) {
            std::vector<uint8_t> want(4096, 0);
            const size_t from = 128 * size_t(k);
            for (size_t i = 0; i < 4096 && from + i < c.bytes.size(); ++i)
                want[i] = c.bytes[from + i];
            EXPECT_EQ(std::memcmp(rec->header[k], want.data(), 4096), 0) << "offer " << k;
        }
        if (!c.loads) {
            EXPECT_EQ(rec->pictureCalls, 0);
            EXPECT_EQ(image.GetBuffer(), nullptr);
            continue;
        }
        ExpectPalettePicture(image);
        EXPECT_EQ(rec->pictureLength, int32_t(c.bytes.size() - (c.atSecond ? 128 : 0)));
        EXPECT_EQ(std::memcmp(rec->pictureHead, "TFMT", 4), 0);
    }
}

TEST_F(SusieTest, FailedPicturesReturnFalse) {
    Install("testfmt.spi", "testfmt.spi");
    _DSusieInit(dir_.Str().c_str());
    TestfmtRecord* rec = Record("testfmt.spi");
    ASSERT_NE(rec, nullptr);

    std::vector<uint8_t> truncated = PalettePicture();
    truncated.resize(truncated.size() - 1);  // the plug-in reports broken data
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"plug-in error", truncated},
        {"unsupported DIB depth", Tfmt(Info(2, 2, 2, 0, 4, {}), {0, 0, 0, 0, 0, 0, 0, 0})},
        {"RLE DIB", Tfmt(Info(2, 2, 8, 1, 0, {}), {0, 0})},
        {"info handle shorter than a header", Tfmt({40, 0, 0, 0, 2, 0, 0, 0}, {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(rec, 0, sizeof *rec);
        DImage image;
        EXPECT_FALSE(Load(c.bytes, image));
        EXPECT_EQ(rec->pictureCalls, 1);
        EXPECT_EQ(image.GetBuffer(), nullptr);
    }
}

// The scan without a folder looks beside the running program: a copy of this
// test program in a folder of its own, with the plug-in beside it, loads a
// picture in a child process.
TEST(SusieBesideExecutable, LoadsPluginsFromTheProgramsFolder) {
    TempDir dir;
    const fs::path exe = dir.Path() / "susie_child";
    fs::copy_file("/proc/self/exe", exe);
    fs::permissions(exe, fs::perms::owner_all);
    fs::copy_file(Built("testfmt.spi"), dir.Path() / "TestFmt.Spi");
    const fs::path picture = dir.Path() / "p.tfm";
    WriteFile(picture, PalettePicture());

    const std::string filter = "--gtest_filter=SusieBesideExecutable.Child";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string(kChildFileVar) + "=" + picture.string());
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exeArg = exe.string();
    std::string filterArg = filter;
    char* argv[] = {exeArg.data(), filterArg.data(), nullptr};

    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exeArg.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SusieBesideExecutable, Child) {
    const char* file = std::getenv(kChildFileVar);
    if (!file) GTEST_SKIP() << "runs only as the child of LoadsPluginsFromTheProgramsFolder";
    g_log.clear();
    DDebug::SetOutput(&Capture);
    _DSusieInit();
    ASSERT_EQ(dimg_detail::DSusieGetList().GetCount(), 1u);
    EXPECT_NE(g_log.find("TestFmt.Spi\": loaded."), std::string::npos) << g_log;
    DFile f;
    ASSERT_TRUE(f.Open(file, DFile::kOpenRead));
    DImage image;
    ASSERT_TRUE(_DSusieLoad(image, f));
    ExpectPalettePicture(image);
    _DSusieTerm();
    DDebug::SetOutput(nullptr);
}

}  // namespace
