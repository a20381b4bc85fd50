// orvtool kzo commands end to end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include "tools/formats/file_io.h"
#include "tools/formats/kzo.h"

namespace {

class KzoTool : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        dir_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kzo_tool";
        ASSERT_EQ(std::system(("rm -rf " + dir_ + " && mkdir -p " + dir_).c_str()), 0);
        const char* bin = std::getenv("ORV_BINARY_DIR");
        tool_ = std::string(bin ? bin : ".") + "/tools/orvtool/orvtool";
    }
    int Run(const std::string& args) {
        const int rc = std::system(
            ("cd " + dir_ + " && " + tool_ + " kzo " + args + " > out.txt 2> err.txt").c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    std::string Read(const std::string& name) {
        std::string text, error;
        EXPECT_TRUE(toolfmt::ReadFile(dir_ + "/" + name, text, error)) << error;
        return text;
    }
    std::string dir_, tool_;
};

TEST_F(KzoTool, GenThenDump) {
    struct Case {
        const char* kind;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"fighter",
         {"object \"fighter\"", "bone 8 \"handR\"", "entry part weapon on body bone handR",
          "collision group \"attack\" type 4 flags 0x10000", "animation \"punch\"",
          "collision \"attack\" mode 1", "effect 1 life 20 at \"body\"/\"handR\""}},
        {"stage",
         {"object \"stage\"", "128 primitives", "material \"backdrop\"", "animation \"start\""}},
        {"scoretip", {"object \"scoretip\"", "part 1 \"gem\"", "animation \"normal\""}},
        {"bullet", {"object \"bullet\"", "part 2 \"needle\"", "collision group \"attack\" type 0"}},
        {"battle-stage", {"object \"stage\"", "material \"backdrop\"", "animation \"start\""}},
        // The battle's fighters: the moves the fighter scripts play, the punch's hit frames.
        {"battle-fighter",
         {"object \"fighter\"", "animation \"punch\" flags 0x0 end 20", "animation \"walk\"",
          "animation \"guard\"", "animation \"guardhit\"", "animation \"shoot\"",
          "animation \"down\" flags 0x0 end 16 loop 16", "event frame 5 type 4 collision"}},
        {"battle-fighter2",
         {"object \"fighter2\"", "animation \"punch\" flags 0x0 end 26",
          "event frame 8 type 4 collision \"attack\" mode 1",
          "event frame 13 type 4 collision \"attack\" mode 2", "animation \"down\""}},
        // The bullets: a hitting group and the four phase animations.
        {"battle-bullet",
         {"object \"bullet\"", "collision group \"attack\" type 4 flags 0x10001",
          "animation \"normal\" flags 0x1", "animation \"fadeout\"", "animation \"hit\"",
          "animation \"erase\""}},
        {"battle-bullet2", {"object \"bullet2\"", "collision group \"attack\" type 4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_EQ(Run(std::string("gen ") + c.kind + " m.kzo"), 0) << Read("err.txt");
        ASSERT_EQ(Run("dump m.kzo"), 0) << Read("err.txt");
        const std::string out = Read("out.txt");
        for (const std::string& line : c.lines)
            EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    EXPECT_EQ(Run("gen robot m.kzo"), 1);
}

// The stage's floor: a 256 x 256 PNG.
TEST_F(KzoTool, GenFloorTile) {
    ASSERT_EQ(Run("gen floor floor.png"), 0) << Read("err.txt");
    const std::string png = Read("floor.png");
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(png[at + i]);
        return v;
    };
    EXPECT_EQ(u32(16), 256u);  // IHDR width and height
    EXPECT_EQ(u32(20), 256u);
}

TEST_F(KzoTool, BuildFromRecipeAndRefuseDamage) {
    std::string error;
    ASSERT_TRUE(toolfmt::WriteFile(dir_ + "/r.txt",
                                   "name crate\npart box\nbox wood w.png 0 0 0 1 1 1\ngroup g\n"
                                   "entry box - - 0 0 0\nanim default 1 0 1\nrest\n",
                                   error));
    ASSERT_EQ(Run("build r.txt c.kzo"), 0) << Read("err.txt");
    ASSERT_EQ(Run("dump c.kzo"), 0);
    EXPECT_NE(Read("out.txt").find("motion box/-: 0 keys"), std::string::npos) << Read("out.txt");

    ASSERT_TRUE(toolfmt::WriteFile(dir_ + "/bad.txt", "part p\nbone b missing 0 0 0\n", error));
    EXPECT_EQ(Run("build bad.txt c.kzo"), 1);
    EXPECT_NE(Read("err.txt").find("line 2"), std::string::npos);

    // A truncated model is refused with the reader's message on standard error.
    std::string bytes = Read("c.kzo");
    ASSERT_TRUE(toolfmt::WriteFile(dir_ + "/cut.kzo", bytes.substr(0, bytes.size() / 2), error));
    EXPECT_EQ(Run("dump cut.kzo"), 1);
    EXPECT_NE(Read("err.txt").find("cut.kzo"), std::string::npos) << Read("err.txt");

    // A model of a version the reader does not know: the message reads as written.
    toolfmt::kzo::Model model = toolfmt::kzo::GenerateBullet();
    model.version = 14;
    ASSERT_TRUE(toolfmt::WriteFile(dir_ + "/v14.kzo", toolfmt::kzo::Write(model), error));
    EXPECT_EQ(Run("dump v14.kzo"), 1);
    EXPECT_NE(Read("err.txt").find("[L3DObjectData::Load] サポートしていないバージョン(14)\n"),
              std::string::npos)
        << Read("err.txt");
}

}  // namespace
