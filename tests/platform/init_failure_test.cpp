// Start-up failures end the process with "Error: Can't initialized." and a
// second line naming the module and the reason. Each case runs this program
// again in a child process (the message is fatal), in the failing situation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/morInit.h"

namespace {

std::string tempRoot() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

std::string selfPath() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

struct Child {
    int status = -1;
    std::string err;
};

// Runs `program` (this test program or a copy of it) on the child test below,
// with the environment settings given, and collects its standard error.
Child runChild(const std::string& program, const std::string& settings) {
    const std::string err = tempRoot() + "/init_failure_child.err";
    const std::string cmd = settings + " '" + program +
                            "' --gtest_filter=InitFailureChild.Run >/dev/null 2>'" + err + "'";
    Child c;
    c.status = std::system(cmd.c_str());
    std::ifstream in(err, std::ios::binary);
    c.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return c;
}

TEST(InitFailure, AnExecutablePathThatIsNotUtf8IsTheReason) {
    const std::string dir = tempRoot() +
                            "/game\xFF\xFE"
                            "dir";
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    const std::string copy = dir + "/fight";
    std::filesystem::copy_file(selfPath(), copy);
    const Child c = runChild(copy, "ORV_INIT_CHILD=base");
    ASSERT_TRUE(WIFEXITED(c.status)) << c.err;
    EXPECT_EQ(WEXITSTATUS(c.status), 1) << c.err;
    EXPECT_NE(c.err.find("Error: Can't initialized.\n[morFileInit] the executable's path \"" +
                         tempRoot() + "/game\\xFF\\xFEdir/fight\" is not valid UTF-8\n"),
              std::string::npos)
        << c.err;
    std::filesystem::remove_all(dir);
}

TEST(InitFailure, AFolderThatCannotBeCreatedIsTheReason) {
    const std::string file = tempRoot() + "/init_failure_plain_file";
    std::ofstream(file) << "x";
    const Child c = runChild(selfPath(), "ORV_INIT_CHILD=msw XDG_DATA_HOME='" + file + "/data'");
    ASSERT_TRUE(WIFEXITED(c.status)) << c.err;
    EXPECT_EQ(WEXITSTATUS(c.status), 1) << c.err;
    EXPECT_NE(c.err.find("Error: Can't initialized.\n[morMswInit] the folder \"" + file +
                         "/data/\" cannot be created: Not a directory\n"),
              std::string::npos)
        << c.err;
}

// The child: starts the platform as ORV_INIT_CHILD says; the start must end the
// process before the test does.
TEST(InitFailureChild, Run) {
    const char* mode = std::getenv("ORV_INIT_CHILD");
    if (!mode) GTEST_SKIP() << "runs only in the child processes of the tests above";
    morInit();
    if (std::string(mode) == "msw") morMswInit();
    std::_Exit(3);
}

}  // namespace
