// orvtool kzo view: a model drawn headless into a PNG at an animation frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include "tools/formats/file_io.h"

namespace {

class KzoView : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        dir_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kzo_view";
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
    static uint32_t Be32(const std::string& s, size_t at) {
        return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
               uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
    }
    std::string dir_, tool_;
};

TEST_F(KzoView, WritesAPictureOfTheFrame) {
    ASSERT_EQ(Run("gen fighter m.kzo"), 0) << Read("err.txt");
    ASSERT_EQ(Run("view m.kzo rest.png"), 0) << Read("err.txt");
    ASSERT_EQ(Run("view m.kzo idle.png 30"), 0) << Read("err.txt");
    const std::string rest = Read("rest.png"), idle = Read("idle.png");
    ASSERT_GT(rest.size(), 24u);
    EXPECT_EQ(rest.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(rest.substr(12, 4), "IHDR");
    EXPECT_EQ(Be32(rest, 16), 640u);
    EXPECT_EQ(Be32(rest, 20), 480u);
    // The idle animation bends the spine by frame 30.
    EXPECT_NE(rest, idle);

    EXPECT_EQ(Run("view m.kzo x.png soon"), 2);
    EXPECT_EQ(Run("view missing.kzo x.png"), 1);
    EXPECT_NE(Read("err.txt").find("missing.kzo"), std::string::npos) << Read("err.txt");
}

}  // namespace
