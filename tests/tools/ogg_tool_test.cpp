// orvtool ogg build: recipes to Ogg Vorbis, read back through the engine's own
// decoder (orvtool sound info), and the recipes it refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>

#include "tools/formats/file_io.h"

namespace {

class OggTool : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        dir_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/ogg_tool";
        ASSERT_EQ(std::system(("rm -rf " + dir_ + " && mkdir -p " + dir_).c_str()), 0);
        const char* bin = std::getenv("ORV_BINARY_DIR");
        tool_ = std::string(bin ? bin : ".") + "/tools/orvtool/orvtool";
    }
    int Run(const std::string& args) {
        const int rc = std::system(
            ("cd " + dir_ + " && " + tool_ + " " + args + " > out.txt 2> err.txt").c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ + "/" + name) << text;
    }
    std::string Read(const std::string& name) {
        std::string text, error;
        EXPECT_TRUE(toolfmt::ReadFile(dir_ + "/" + name, text, error)) << error;
        return text;
    }
    std::string dir_, tool_;
};

// At 120 beats a minute a beat is half a second: 1.5 beats at 22050 Hz are
// 16537 stereo frames of 4 bytes.
TEST_F(OggTool, BuildsStereoMusicOfTheRecipesLength) {
    Write("r.txt", "# a test\ntempo 120\nvolume 0.5\nC4+E4+G4 1  # a chord\n- 0.5\n");
    ASSERT_EQ(Run("ogg build r.txt m.ogg"), 0) << Read("err.txt");
    ASSERT_EQ(Run("sound info m.ogg"), 0) << Read("err.txt");
    const std::string info = Read("out.txt");
    EXPECT_NE(info.find("kind: Ogg Vorbis"), std::string::npos) << info;
    EXPECT_NE(info.find("2 channels, 22050 Hz, 16 bits"), std::string::npos) << info;
    EXPECT_NE(info.find("length: 66148 bytes"), std::string::npos) << info;
}

TEST_F(OggTool, RefusesBadRecipesNamingTheLine) {
    struct Case {
        const char* recipe;
        const char* message;
    } cases[] = {
        {"H4 1\n", "r.txt:1: bad note"},
        {"C4 1\nC9 1\n", "r.txt:2: bad note"},
        {"C4+ 1\n", "r.txt:1: bad note"},
        {"C4++E4 1\n", "r.txt:1: bad note"},
        {"C4 0\n", "r.txt:1: beats outside"},
        {"C4 1 2\n", "r.txt:1: expected two words"},
        {"tempo 1000\nC4 1\n", "r.txt:1: tempo outside"},
        {"rate 100\nC4 1\n", "r.txt:1: rate outside"},
        {"volume 2\n", "r.txt:1: volume outside"},
        {"tempo 20\nC4 64\nC4 64\nC4 64\nC4 64\nC4 64\n", "r.txt:5: longer than ten minutes"},
        {"# only a comment\n", "r.txt: no notes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recipe);
        Write("r.txt", c.recipe);
        EXPECT_EQ(Run("ogg build r.txt m.ogg"), 1);
        EXPECT_NE(Read("err.txt").find(c.message), std::string::npos) << Read("err.txt");
    }
    EXPECT_EQ(Run("ogg build"), 2);
}

}  // namespace
