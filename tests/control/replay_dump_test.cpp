// orvtool replay dump on files the engine wrote, and its refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "control/Controller.h"
#include "control/ReplayFile.h"
#include "tests/control/control_test_util.h"

namespace {

using namespace ctrltest;
using namespace control_detail;

// Registered while static objects are initialised, so its set-up runs before the first test; gtest
// owns the object.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new PlatformEnvironment);

class ReplayDump : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = Scratch();
        const char* bin = std::getenv("ORV_BINARY_DIR");
        tool_ = std::string(bin ? bin : ".") + "/tools/orvtool/orvtool";
    }
    // Runs the tool from inside the scratch directory, so tests pass bare file names and the
    // messages show those same names. Each call overwrites out.txt and err.txt, so Out() and Err()
    // tell of the latest run. Returns the exit code, or -1 when the shell did not exit normally.
    int Run(const std::string& args) {
        const int rc = std::system(
            ("cd " + dir_ + " && " + tool_ + " replay " + args + " > out.txt 2> err.txt").c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    std::string Out() { return ReadAll(dir_ + "/out.txt"); }
    std::string Err() { return ReadAll(dir_ + "/err.txt"); }
    std::string dir_, tool_;
};

TEST_F(ReplayDump, ListsHeaderConditionsAndFoldedFrames) {
    ControllerNone p0(INPUT_HISTORY_BUTTONS), p1(INPUT_HISTORY_ANALOG);
    for (int f = 0; f < 700; ++f) {
        // Button 2 is bit 2, printed as 0004. Frames 0 to 99 fold into x100, frame 100 stands
        // alone because of its event bit, and frames 101 to 699 fold into x599: 100 + 1 + 599 =
        // 700.
        p0.status[2] = f >= 100;  // 100 frames idle, then held
        p0.event[2] = f == 100;
        p0.recordHistory();
    }
    p1.analog[15] = 0.25f;
    p1.intr[1] = true;
    p1.recordHistory();
    ReplayInfo info;
    info.seed = 77;
    info.system = u"system/";
    info.stage = u"stage/森/";
    info.playerCount = 2;
    info.players[0].dir = u"player/a/";
    info.players[1] = {u"player/b/", u"brain/hard/", 4, true};
    {
        morFile* out = replayCreate(U16(dir_ + "/r.rep").c_str(), 3, 77);
        ASSERT_NE(out, nullptr);
        // The order of writing numbers the tracks. The conditions go after the last track, though
        // the dump prints them first.
        ASSERT_TRUE(p0.writeHistory(out));
        ASSERT_TRUE(p1.writeHistory(out));
        ASSERT_TRUE(replayWriteInfo(out, info));
        ASSERT_EQ(morFileClose(out), MOR_OK);
    }
    ASSERT_EQ(Run("dump r.rep"), 0) << Err();
    const std::string expected =
        "version 3\n"
        "seed 77\n"
        "conditions\n"
        "  engine \"orvandel-engine 1\"\n"
        "  seed 77\n"
        "  system \"system/\"\n"
        "  stage \"stage/森/\"\n"
        "  player 0 \"player/a/\"\n"
        "  player 1 \"player/b/\" brain \"brain/hard/\" level 4 camera\n"
        "track 0 kind 1 frames 700\n"
        "  0 event 0000 status 0000 intr 0000 x100\n"
        "  100 event 0004 status 0004 intr 0000\n"
        "  101 event 0000 status 0004 intr 0000 x599\n"
        "track 1 kind 2 frames 1\n"
        "  0 event 0000 status 0000 intr 0002 analog 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0.25\n";
    EXPECT_EQ(Out(), expected);
}

TEST_F(ReplayDump, RefusesDamagedFilesWithTheReason) {
    std::string bytes;
    // Version 1, seed 2, then a track of kind 1 whose single 8-byte word is the one frame the
    // message counts.
    PutU32(bytes, 1);
    PutU32(bytes, 2);
    PutU32(bytes, 1);
    PutU32(bytes, 0x10000000u);  // far more frames than follow
    PutU64(bytes, 0);
    WriteAll(dir_ + "/bad.rep", bytes);
    EXPECT_EQ(Run("dump bad.rep"), 1);
    EXPECT_EQ(Err(), "orvtool: bad.rep: track 0 counts 268435456 frames, the file holds 1\n");
    EXPECT_EQ(Run("dump missing.rep"), 1);
    EXPECT_NE(Err().find("missing.rep"), std::string::npos);
    // A wrong subcommand exits with 2, a file that is refused with 1.
    EXPECT_EQ(Run("list bad.rep"), 2);
}

}  // namespace
