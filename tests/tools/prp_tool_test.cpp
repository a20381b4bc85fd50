// orvtool prp check and wave tone, run as built: the listing of a group, the
// line numbers of its problems, and the exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void Put(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

struct Result {
    int status;
    std::string out, err;
};

class PrpTool : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        dir_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/prp_tool";
        ASSERT_EQ(std::system(("rm -rf " + dir_ + " && mkdir -p " + dir_ + "/se").c_str()), 0);
        const char* bin = std::getenv("ORV_BINARY_DIR");
        tool_ = std::string(bin ? bin : ".") + "/tools/orvtool/orvtool";
    }

    Result Run(const std::string& args) {
        const std::string out = dir_ + "/out.txt", err = dir_ + "/err.txt";
        const int rc = std::system((tool_ + " " + args + " >" + out + " 2>" + err).c_str());
        return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, Slurp(out), Slurp(err)};
    }

    std::string dir_, tool_;
};

TEST_F(PrpTool, ListsAGroupAndNamesTheLinesOfItsProblems) {
    ASSERT_EQ(Run("wave tone " + dir_ + "/se/hit.wav sine 880 20").status, 0);
    Put(dir_ + "/se/g.prp",
        "@prop count=2 flags=\"3d slave\"\r\n"
        "@se0 name=hit\r\n"
        "@se1 name=gone flags=stop count=500\r\n"
        "@se3 name=../../up\r\n");
    Result r = Run("prp check " + dir_ + "/se/g.prp --root " + dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("group \"se/g\": 4 sounds; defaults count 2, flags 3d slave"),
              std::string::npos)
        << r.out;
    EXPECT_NE(
        r.out.find("se0: line 2 name \"hit\" count 2 flags 3d slave priority -1 file se/hit.wav\n"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("se2: silent (no line)"), std::string::npos) << r.out;
    const std::string g = dir_ + "/se/g.prp:";
    EXPECT_NE(r.err.find(g + "3: count 500 cut to 64"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(g + "3: se1: sound file se/gone.wav is missing"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(g + "4: se3: sound file ../../up.wav lies outside the pack"),
              std::string::npos)
        << r.err;

    Put(dir_ + "/se/g.prp", "@se0 name=hit\n");
    r = Run("prp check " + dir_ + "/se/g.prp --root " + dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST_F(PrpTool, BadArgumentsAndUnreadableFiles) {
    for (const char* args : {"prp", "prp check", "prp list x", "wave tone a.wav sine 0 10",
                             "wave tone a.wav saw 440 10", "wave tone a.wav sine 440 0"}) {
        SCOPED_TRACE(args);
        const Result r = Run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err, "");
    }
    EXPECT_EQ(Run("prp check " + dir_ + "/none.prp").status, 2);
    EXPECT_EQ(Run("prp check /etc/hostname --root " + dir_).status, 2);  // outside the root
}

TEST_F(PrpTool, ToneIsAMonoWaveOfTheAskedLength) {
    ASSERT_EQ(Run("wave tone " + dir_ + "/t.wav noise 1000 100").status, 0);
    const std::string w = Slurp(dir_ + "/t.wav");
    ASSERT_EQ(w.size(), 46u + 2205u * 2u);  // an 18-byte "fmt " chunk
    EXPECT_EQ(w.substr(0, 4), "RIFF");
    EXPECT_EQ(w.substr(8, 4), "WAVE");
    // The same command writes the same bytes.
    ASSERT_EQ(Run("wave tone " + dir_ + "/u.wav noise 1000 100").status, 0);
    EXPECT_EQ(Slurp(dir_ + "/u.wav"), w);
}

}  // namespace
