#include "base/DpathDisk.h"
#include "base/lfmPack.h"
#include "tests/support/pack_fixtures.h"
#include "tools/formats/kpf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using packfix::MessageCapture;
using packfix::ReadAll;
using packfix::WriteFile;
using vosk::DFile;
using vosk::rcptr;

namespace {

struct Call {
    std::string what, path;
    int32_t flags;
};

struct RecordingOverride : LFmOverride {
    std::vector<Call>* calls;
    std::vector<std::string> existing;
    explicit RecordingOverride(std::vector<Call>* c) : calls(c) {}

    bool IsExist(const char* name) override {
        calls->push_back({"exist", name, 0});
        for (const std::string& e : existing)
            if (e == name) return true;
        return false;
    }
    void OpenData(DFile& file, const char* path, int32_t flags) override {
        calls->push_back({"open", path, flags});
        packfix::OpenMemory(file, std::string("from override: ") + path, path);
    }
};

class LfmPack : public ::testing::Test {
protected:
    void SetUp() override {
        lfmReleasePacks();
        vosk::DpathForgetListings();
        app_ = packfix::MakeTempDir("lfmapp") + "/";
        lfmSetApplicationDirectory(app_.c_str());
    }
    void TearDown() override {
        lfmReleasePacks();
        lfmSetApplicationDirectory(nullptr);
    }

    // Pack 0 (the application directory), "res" as a container and "loose"
    // as a folder, with the same members in each.
    void MakeStandardPacks() {
        const std::vector<toolfmt::KpfMember> members = {
            {"title.png", "res title.png"}, {"title.jpg", "res title.jpg"}, {"bg", "res bg"},
            {"bg.bmp", "res bg.bmp"},       {"se/hit.wav", "res hit"},
        };
        WriteFile(app_ + "res.kpf", toolfmt::KpfWrite(members));
        for (const auto& m : members) {
            WriteFile(app_ + "loose/" + m.name, "loose " + m.name);
            WriteFile(app_ + m.name, "app " + m.name);
        }
        ASSERT_EQ(lfmRegistPack(""), 0);
        ASSERT_EQ(lfmRegistPack("res"), 1);
        ASSERT_EQ(lfmRegistPack("loose"), 2);
    }

    std::string Open(int32_t pack, const char* name) {
        DFile f;
        lfmOpenPackData(pack, f, name);
        return ReadAll(f);
    }

    std::string app_;
};

TEST_F(LfmPack, RegisteringANameAgainUnderAnyCaseReturnsItsNumber) {
    MakeStandardPacks();
    EXPECT_EQ(lfmRegistPack("RES"), 1);
    EXPECT_EQ(lfmRegistPack("Loose"), 2);
    EXPECT_EQ(lfmRegistPack(nullptr), 0);
    EXPECT_EQ(lfmGetPackCount(), 3u);
    EXPECT_EQ(lfmRegistPack("res2"), 3);
    EXPECT_EQ(lfmGetPackCount(), 4u);
}

TEST_F(LfmPack, EachKindOfPackOpensItsOwnMembers) {
    MakeStandardPacks();
    EXPECT_EQ(Open(0, "title.png"), "app title.png");
    EXPECT_EQ(Open(1, "TITLE.PNG"), "res title.png");
    EXPECT_EQ(Open(2, "se/hit.wav"), "loose se/hit.wav");
    EXPECT_TRUE(lfmIsPackDataExist(1, "Se/Hit.wav"));
    EXPECT_FALSE(lfmIsPackDataExist(1, "se/miss.wav"));
    EXPECT_TRUE(lfmIsPackDataExist(2, "se/hit.wav"));
    EXPECT_FALSE(lfmIsPackDataExist(2, "se"));
    EXPECT_FALSE(lfmIsPackDataExist(0, "loose"));
    // An open file is closed and reopened on the member.
    DFile f;
    lfmOpenPackData(1, f, "bg");
    lfmOpenPackData(2, f, "bg");
    EXPECT_EQ(ReadAll(f), "loose bg");
    EXPECT_STREQ(f.GetName(), (app_ + "loose/bg").c_str());
}

TEST_F(LfmPack, ExtensionSearchTriesTheNameThenTheListInOrder) {
    MakeStandardPacks();
    struct Case {
        const char* name;
        const char* list;
        bool found;
        const char* result;
    };
    const std::vector<Case> cases = {
        {"title", "kzi:png:jpg:jpeg:bmp", true, "title.png"},
        {"title", "kzi:jpg:png", true, "title.jpg"},
        {"bg", "kzi:png:jpg:jpeg:bmp", true, "bg"},
        {"bg", "", true, "bg"},
        {"se/hit", "mp3:wav", true, "se/hit.wav"},
        {"title", "::png", true, "title.png"},
        {"title", "kzi\njpg:png", false, "title"},
        {"title", "kzi\r:png", false, "title"},
        {"title", "kzi:bmp", false, "title"},
        {"none", "png:jpg", false, "none"},
        {"title", nullptr, false, "title"},
    };
    for (int32_t pack : {0, 1, 2}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(pack) + " " + c.name + " " + (c.list ? c.list : "(null)"));
            char buffer[264] = "junk";
            EXPECT_EQ(lfmSearchPackData(buffer, pack, c.name, c.list), c.found);
            EXPECT_STREQ(buffer, c.result);
        }
    }
    // The buffer may hold the name itself.
    char inPlace[264] = "title";
    EXPECT_TRUE(lfmSearchPackData(inPlace, 1, inPlace, "png"));
    EXPECT_STREQ(inPlace, "title.png");
}

TEST_F(LfmPack, BadPackNumbersEndTheGameWithTheCallersMessage) {
    MakeStandardPacks();
    MessageCapture messages;
    for (int32_t pack : {3, 4, -1, INT32_MIN}) {
        SCOPED_TRACE(pack);
        const std::string n = std::to_string(pack);
        DFile f;
        char buffer[264];
        EXPECT_THROW(lfmIsPackDataExist(pack, "bg"), LExceptGame);
        EXPECT_EQ(messages.Take(), "[lfmIsPackDataExist] パック番号が異常(" + n + ")\n");
        EXPECT_THROW(lfmOpenPackData(pack, f, "bg"), LExceptGame);
        EXPECT_EQ(messages.Take(), "[lfmOpenPackData] パック番号が異常(" + n + ")\n");
        EXPECT_THROW(lfmGetPackFileName(pack, buffer, "bg"), LExceptGame);
        EXPECT_EQ(messages.Take(), "[lfmGetPackFileName] パック番号が異常(" + n + ")\n");
        EXPECT_THROW(lfmSearchPackData(buffer, pack, "bg", "png"), LExceptGame);
        EXPECT_EQ(messages.Take(), "[lfmIsPackDataExist] パック番号が異常(" + n + ")\n");
    }
}

TEST_F(LfmPack, MissingMembersAndFilesAreFatal) {
    MakeStandardPacks();
    MessageCapture messages;
    DFile f;
    EXPECT_THROW(lfmOpenPackData(1, f, "nope.png"), LExceptGame);
    EXPECT_EQ(messages.Take(),
              "[lfmOpenPackData] 指定パック\"res\"にファイル\"nope.png\"は存在しません\n");
    EXPECT_THROW(lfmOpenPackData(2, f, "nope.png"), LExceptGame);
    EXPECT_EQ(messages.Take(), "ファイル \"" + app_ + "loose/nope.png\" を開けませんでした。\n");
    EXPECT_FALSE(f.IsOpen());
}

TEST_F(LfmPack, DamagedContainerIsFatalAndRegistersNothing) {
    WriteFile(app_ + "bad.kpf", std::string("KPF \x05\0\0\0", 8));
    MessageCapture messages;
    ASSERT_EQ(lfmRegistPack(""), 0);
    EXPECT_THROW(lfmRegistPack("bad"), LExceptGame);
    EXPECT_EQ(messages.Take(), "[lfmRegistPack] パックファイル\"" + app_ + "bad.kpf\"が異常です\n");
    EXPECT_EQ(lfmGetPackCount(), 1u);
}

TEST_F(LfmPack, DisplayNamesFollowThePackKind) {
    MakeStandardPacks();
    char buffer[264];
    EXPECT_STREQ(lfmGetPackFileName(0, buffer, "a/b.png"), (app_ + "a/b.png").c_str());
    EXPECT_STREQ(lfmGetPackFileName(1, buffer, "a/b.png"), "res/a/b.png");
    EXPECT_STREQ(lfmGetPackFileName(2, buffer, "a/b.png"), (app_ + "loose/a/b.png").c_str());
    const std::string longName(400, 'n');
    EXPECT_EQ(std::string(lfmGetPackFileName(1, buffer, longName.c_str())).size(), 263u);

    MessageCapture messages;
    EXPECT_THROW(
        lfmErrorPackFile("effect/effdef.dat", "[L3DEffectManager::SetProp] %s が読めない", 1),
        LExceptGame);
    EXPECT_EQ(messages.Take(), "[L3DEffectManager::SetProp] res/effect/effdef.dat が読めない\n");
}

TEST_F(LfmPack, OverrideTakesEveryTestAndOpenWithTheSamePath) {
    std::vector<Call> calls;
    ASSERT_EQ(lfmRegistPack(""), 0);
    auto o = rcptr<RecordingOverride>::Make(&calls);
    o->existing = {"chara/a.kzo", "grp/x.prp"};
    lfmRegistOverride(o);
    // A container on disk is not opened once the override is in place.
    WriteFile(app_ + "grp.kpf", "not a container");
    ASSERT_EQ(lfmRegistPack("grp"), 1);

    EXPECT_TRUE(lfmIsPackDataExist(0, "chara/a.kzo"));
    EXPECT_FALSE(lfmIsPackDataExist(0, "chara/b.kzo"));
    EXPECT_TRUE(lfmIsPackDataExist(1, "x.prp"));
    DFile f;
    lfmOpenPackData(0, f, "chara/a.kzo");
    EXPECT_EQ(ReadAll(f), "from override: chara/a.kzo");
    lfmOpenPackData(1, f, "x.prp");
    lfmOpenFile("<tmp>/shot0.bmp", f, DFile::kOpenWrite | DFile::kOpenAlways | DFile::kOpenNew);
    char buffer[264];
    EXPECT_TRUE(lfmSearchPackData(buffer, 1, "x", "se:prp"));

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"exist", "chara/a.kzo"}, {"exist", "chara/b.kzo"}, {"exist", "grp/x.prp"},
        {"open", "chara/a.kzo"},  {"open", "grp/x.prp"},    {"open", "<tmp>/shot0.bmp"},
        {"exist", "grp/x"},       {"exist", "grp/x.se"},    {"exist", "grp/x.prp"},
    };
    ASSERT_EQ(calls.size(), expected.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].what, expected[i].first) << i;
        EXPECT_EQ(calls[i].path, expected[i].second) << i;
    }
    EXPECT_EQ(calls[3].flags, DFile::kOpenRead);
    EXPECT_EQ(calls[5].flags, DFile::kOpenWrite | DFile::kOpenAlways | DFile::kOpenNew);

    MessageCapture messages;
    EXPECT_THROW(lfmRegistOverride(rcptr<RecordingOverride>::Make(&calls)), LExceptGame);
    EXPECT_EQ(messages.Take(), "[lfmRegistOverride] すでにoverrideされている\n");
    // An empty handle removes it; then the disk answers again.
    lfmRegistOverride(rcptr<LFmOverride>());
    EXPECT_FALSE(lfmIsPackDataExist(0, "chara/a.kzo"));
    lfmRegistOverride(o);
}

TEST_F(LfmPack, NamesOutsideTheirPackAreRefused) {
    MakeStandardPacks();
    // Files that the refused names would reach.
    WriteFile(app_ + "secret", "outside loose");
    const std::string above = app_ + "../above.txt";
    WriteFile(above, "outside the application");
    MessageCapture messages;
    struct Case {
        int32_t pack;
        std::string name;
    };
    const std::vector<Case> refused = {
        {2, "../secret"},
        {2, "se/../../secret"},
        {2, "..\\secret"},
        {2, ".../loose/bg"},
        {0, "../above.txt"},
        {0, "/etc/passwd"},
        {0, "\\etc\\passwd"},
        {2, app_ + "secret"},
        {0, "C:/above.txt"},
        {0, "./../above.txt"},
        {0, ""},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(std::to_string(c.pack) + " " + c.name);
        EXPECT_FALSE(lfmIsPackDataExist(c.pack, c.name.c_str()));
        DFile f;
        EXPECT_THROW(lfmOpenPackData(c.pack, f, c.name.c_str()), LExceptGame);
        EXPECT_FALSE(f.IsOpen());
        messages.Take();
    }
    // Climbing that stays inside the pack is fine.
    EXPECT_TRUE(lfmIsPackDataExist(2, "se/../bg"));
    EXPECT_EQ(Open(2, "se/./../bg"), "loose bg");
    EXPECT_EQ(Open(0, "loose/../bg"), "app bg");
    EXPECT_EQ(Open(0, "loose//se/hit.wav"), "loose se/hit.wav");
}

TEST_F(LfmPack, DiskNamesAreFoundWithoutAsciiCase) {
    WriteFile(app_ + "Loose/Chara/Main.KZO", "main");
    WriteFile(app_ + "Sys/Base.cnut", "base");
    ASSERT_EQ(lfmRegistPack(""), 0);
    ASSERT_EQ(lfmRegistPack("loose"), 1);
    EXPECT_TRUE(lfmIsPackDataExist(1, "chara/main.kzo"));
    EXPECT_EQ(Open(1, "CHARA/main.kzo"), "main");
    EXPECT_TRUE(lfmIsPackDataExist(0, "sys/base.cnut"));
    EXPECT_EQ(Open(0, "sys/base.cnut"), "base");
    char buffer[264];
    EXPECT_TRUE(lfmSearchPackData(buffer, 0, "sys/base", "nut:cnut"));
    EXPECT_STREQ(buffer, "sys/base.cnut");
    DFile f;
    lfmOpenFile("SYS/BASE.CNUT", f, DFile::kOpenRead);
    EXPECT_EQ(ReadAll(f), "base");

    // A file added later in a folder listed already is found too.
    WriteFile(app_ + "Sys/Config.cnut", "config");
    EXPECT_EQ(Open(0, "sys/config.cnut"), "config");
    // A write open takes the name as given: it makes a new file beside the
    // one that a read would find.
    lfmOpenFile("Sys/BASE.cnut", f, DFile::kOpenWrite | DFile::kOpenAlways | DFile::kOpenNew);
    EXPECT_EQ(f.Write("w", 1), 1);
    f.Close();
    EXPECT_EQ(Open(0, "Sys/Base.cnut"), "base");
    EXPECT_EQ(Open(0, "Sys/BASE.cnut"), "w");
}

TEST_F(LfmPack, ContainerFileIsFoundWithoutAsciiCase) {
    WriteFile(app_ + "ResL.KPF", toolfmt::KpfWrite({{"x", "from resl"}}));
    ASSERT_EQ(lfmRegistPack(""), 0);
    ASSERT_EQ(lfmRegistPack("resl"), 1);
    EXPECT_EQ(Open(1, "X"), "from resl");
    char buffer[264];
    EXPECT_STREQ(lfmGetPackFileName(1, buffer, "x"), "resl/x");
}

TEST_F(LfmPack, RelativeApplicationDirectoryIsTakenFromTheWorkingDirectory) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(app_.c_str()), 0);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof(here)), nullptr);
    WriteFile(app_ + "data/f.txt", "f");
    lfmSetApplicationDirectory("./data");
    EXPECT_EQ(std::string(lfmGetApplicationDirectory()), std::string(here) + "/data/");
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_EQ(lfmRegistPack(""), 0);
    EXPECT_EQ(Open(0, "F.TXT"), "f");
}

}  // namespace
