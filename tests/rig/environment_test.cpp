// The one test environment: offscreen video, dummy audio, private XDG folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

TEST(TestEnvironment, DriversAndFolders) {
    EXPECT_EQ(Env("SDL_VIDEODRIVER"), "offscreen");
    EXPECT_EQ(Env("SDL_AUDIODRIVER"), "dummy");
    EXPECT_EQ(Env("LP_NUM_THREADS"), "2");
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "TMPDIR"}) {
        std::string dir = Env(name);
        ASSERT_FALSE(dir.empty()) << name;
        EXPECT_NE(dir.find("orvtest."), std::string::npos) << name << " is not private: " << dir;
        struct stat st {};
        ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
    }
}

}  // namespace
