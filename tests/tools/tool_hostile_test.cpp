// The built tools (orvtool, vsasm, sq) on hostile input: directories, full
// devices, unwritable and size-limited outputs, links out of the packed folder,
// bad arguments and containers whose members overlap. Every failure names
// what failed on standard error and exits non-zero.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "tools/formats/kpf.h"
#include "tools/formats/mafc.h"
#include "tools/formats/vs_asm.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // address-space limits do not work with the shadow memory
#else
constexpr bool kSanitized = false;
#endif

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

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

struct Result {
    int status;
    std::string out, err;
};

class ToolHostile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* tmp = std::getenv("TMPDIR");
        dir_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/tool_hostile";
        ASSERT_EQ(std::system(("rm -rf " + dir_ + " && mkdir -p " + dir_).c_str()), 0);
        const char* bin = std::getenv("ORV_BINARY_DIR");
        bin_ = std::string(bin ? bin : ".") + "/tools";
        const std::string d = dir_ + "/";
        ASSERT_EQ(mkdir((d + "adir").c_str(), 0755), 0);
        Put(d + "ok.vs", "vs_1_1\ndcl_position v0\nmov oPos, v0\n");
        std::vector<uint32_t> tokens;
        std::string error;
        ASSERT_TRUE(toolfmt::VsAssemble(Slurp(d + "ok.vs"), tokens, error)) << error;
        Put(d + "ok.tok", toolfmt::VsTokensToBytes(tokens));
        Put(d + "a.mafc", toolfmt::MafcWrite({{u"x.txt", "hello"}}));
        Put(d + "a.kpf", toolfmt::KpfWrite({{"x.txt", "hello"}}));
        Put(d + "ok.nut", "print(1);\n");
        // A source whose stream is larger than one 512-byte block.
        std::string big = "local t = [";
        for (int i = 0; i < 400; ++i) big += "\"s" + std::to_string(i) + "\", ";
        Put(d + "big.nut", big + "];\nprint(t.len());\n");
        Put(d + "grow.nut", "local s = \"x\";\nwhile (true) s = s + s;\n");
        Put(d + "secret.txt", "outside");
        // pack/: a file and a link to it inside the folder.
        ASSERT_EQ(mkdir((d + "pack").c_str(), 0755), 0);
        Put(d + "pack/f.txt", "inside");
        ASSERT_EQ(symlink("f.txt", (d + "pack/in.txt").c_str()), 0);
        // evil/: a link to a file beside the folder; evil2/: a link to its parent.
        ASSERT_EQ(mkdir((d + "evil").c_str(), 0755), 0);
        Put(d + "evil/g.txt", "g");
        ASSERT_EQ(symlink("../secret.txt", (d + "evil/host").c_str()), 0);
        ASSERT_EQ(mkdir((d + "evil2").c_str(), 0755), 0);
        ASSERT_EQ(symlink("..", (d + "evil2/up").c_str()), 0);
        // A container of 4000 records over the same 1 MiB: copying every member
        // would take 4 GiB.
        std::string kpf = "KPF ";
        toolfmt::PutU32LE(kpf, 4000);
        const uint32_t dirSize = 8 + 4000 * (12 + 5);
        for (int i = 0; i < 4000; ++i) {
            char name[8];
            std::snprintf(name, sizeof name, "m%04d", i);
            toolfmt::PutU32LE(kpf, 5);
            kpf += name;
            toolfmt::PutU32LE(kpf, dirSize);
            toolfmt::PutU32LE(kpf, 1u << 20);
        }
        kpf.append(size_t(1) << 20, 'z');
        Put(d + "overlap.kpf", kpf);
    }

    // Runs `command` in the fixture folder with the tools' folder as $T.
    static Result Run(const std::string& command) {
        const std::string out = dir_ + "/.out", err = dir_ + "/.err";
        const std::string cmd =
            "cd " + dir_ + " && T=" + bin_ + " && (" + command + ") >" + out + " 2>" + err;
        const int rc = std::system(cmd.c_str());
        return Result{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, Slurp(out), Slurp(err)};
    }

    static std::string dir_;
    static std::string bin_;
};

std::string ToolHostile::dir_;
std::string ToolHostile::bin_;

// Each row: the command, its exit status, a fragment of its standard error,
// and what must hold afterwards.
struct Case {
    const char* command;
    int status;
    const char* err;
    std::function<void(const std::string& dir, const Result&)> after;
};

TEST_F(ToolHostile, FailuresNameWhatFailed) {
    auto gone = [](const char* name) {
        return [name](const std::string& d, const Result&) {
            EXPECT_FALSE(Exists(d + "/" + name)) << name;
        };
    };
    auto kept = [](const char* name) {
        return [name](const std::string& d, const Result&) {
            EXPECT_TRUE(Exists(d + "/" + name)) << name;
        };
    };
    const Case cases[] = {
        // Directories as input.
        {"$T/vsasm/vsasm adir out.tok", 1, "cannot read adir: Is a directory", gone("out.tok")},
        {"$T/vsasm/vsasm -d adir out.vs", 1, "cannot read adir: Is a directory", nullptr},
        {"$T/orvtool/orvtool scramble adir out.bin", 1, "cannot read adir: Is a directory",
         gone("out.bin")},
        {"$T/orvtool/orvtool mafc list adir", 1, "Is a directory", nullptr},
        {"$T/sq/sq adir", 1, "cannot read adir: Is a directory", nullptr},
        {"$T/sq/sq -c -o out.cnut adir", 1, "Is a directory", gone("out.cnut")},
        // Full devices, checked through the close.
        {"$T/vsasm/vsasm ok.vs /dev/full", 1, "cannot write /dev/full: No space left", nullptr},
        {"$T/vsasm/vsasm -d ok.tok /dev/full", 1, "cannot write /dev/full: No space", nullptr},
        {"$T/orvtool/orvtool mafc extract a.mafc x.txt /dev/full", 1, "cannot write /dev/full",
         nullptr},
        {"$T/orvtool/orvtool kpf extract a.kpf x.txt /dev/full", 1, "cannot write /dev/full",
         nullptr},
        {"$T/orvtool/orvtool scramble ok.vs /dev/full 3", 1, "cannot write /dev/full", nullptr},
        {"$T/sq/sq -c -o /dev/full ok.nut", 1, "cannot write /dev/full",
         [](const std::string&, const Result&) { EXPECT_TRUE(Exists("/dev/full")); }},
        // Outputs that cannot be made.
        {"$T/orvtool/orvtool mafc extract a.mafc x.txt adir", 1, "cannot create adir",
         kept("adir")},
        {"$T/orvtool/orvtool kpf extract a.kpf x.txt no/such/x", 1, "cannot create no/such/x",
         nullptr},
        {"$T/orvtool/orvtool scramble ok.vs adir", 1, "cannot create adir", nullptr},
        {"$T/vsasm/vsasm ok.vs adir", 1, "cannot create adir", nullptr},
        // A write cut short by the file size limit: a file this run made is
        // removed, one that existed before stays.
        {"trap '' XFSZ; ulimit -f 1; $T/sq/sq -c -o new.cnut big.nut", 1, "cannot write new.cnut",
         gone("new.cnut")},
        {"echo old > old.cnut; trap '' XFSZ; ulimit -f 1; $T/sq/sq -c -o old.cnut big.nut", 1,
         "cannot write old.cnut", kept("old.cnut")},
        {"trap '' XFSZ; ulimit -f 1; $T/orvtool/orvtool kpf extract overlap.kpf m0001 new.bin", 1,
         "cannot write new.bin: File too large", gone("new.bin")},
        // Offsets that are not numbers.
        {"$T/orvtool/orvtool scramble ok.vs out.bin 12x", 2, "bad offset '12x'", gone("out.bin")},
        {"$T/orvtool/orvtool scramble ok.vs out.bin -1", 2, "bad offset '-1'", nullptr},
        {"$T/orvtool/orvtool scramble ok.vs out.bin ''", 2, "bad offset ''", nullptr},
        {"$T/orvtool/orvtool scramble ok.vs out.bin 0x", 2, "bad offset '0x'", nullptr},
        {"$T/orvtool/orvtool scramble ok.vs out.bin 99999999999999999999", 2, "bad offset",
         nullptr},
        {"$T/orvtool/orvtool scramble ok.vs out.bin 0x10", 0, "",
         [](const std::string& d, const Result&) {
             std::string want = Slurp(d + "/ok.vs");
             toolfmt::Scramble(want, 16);
             EXPECT_EQ(Slurp(d + "/out.bin"), want);
         }},
        // Links that leave the packed folder are refused, with no archive left.
        {"$T/orvtool/orvtool mafc build evil evil.dat", 1, "the link evil/host leads outside evil",
         gone("evil.dat")},
        {"$T/orvtool/orvtool kpf build evil evil.kpf", 1, "leads outside", gone("evil.kpf")},
        {"$T/orvtool/orvtool kpf build evil2 e2.kpf", 1, "the link evil2/up leads outside",
         gone("e2.kpf")},
        {"$T/orvtool/orvtool mafc build secret.txt s.dat", 1, "secret.txt is not a folder",
         nullptr},
        // A link inside the folder is stored under its own name; the archive
        // being written inside the folder is not packed into itself.
        {"$T/orvtool/orvtool kpf build pack pack/self.kpf && $T/orvtool/orvtool kpf build pack "
         "pack/self.kpf && $T/orvtool/orvtool kpf list pack/self.kpf",
         0, "",
         [](const std::string&, const Result& r) {
             EXPECT_EQ(r.out, "           6  f.txt\n           6  in.txt\n");
         }},
        {"rm -f pack/self.kpf && $T/orvtool/orvtool mafc build pack pack/self.dat && $T/orvtool/orvtool mafc build pack "
         "pack/self.dat && $T/orvtool/orvtool mafc list pack/self.dat",
         0, "",
         [](const std::string&, const Result& r) {
             EXPECT_EQ(r.out, "           6  f.txt\n           6  in.txt\n");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Result r = Run(c.command);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        if (c.status != 0) {
            EXPECT_NE(r.err, "");
        }
        if (c.after) c.after(dir_, r);
    }
}

// Listing reads only the directory: members sharing one range cost nothing,
// even in an address space far smaller than their total size.
TEST_F(ToolHostile, ListingOverlappingMembersNeedsOnlyTheDirectory) {
    const std::string limit = kSanitized ? "" : "ulimit -v 262144; ";
    const Result r = Run(limit + "$T/orvtool/orvtool kpf list overlap.kpf");
    ASSERT_EQ(r.status, 0) << r.err;
    size_t lines = 0;
    for (char ch : r.out) lines += ch == '\n';
    EXPECT_EQ(lines, 4000u);
    EXPECT_EQ(r.out.substr(0, 20), "     1048576  m0000\n");
    const Result x = Run(limit + "$T/orvtool/orvtool kpf extract overlap.kpf m3999 m.bin");
    ASSERT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(Slurp(dir_ + "/m.bin"), std::string(size_t(1) << 20, 'z'));
}

// A script that runs out of memory ends with a message and exit status 1.
TEST_F(ToolHostile, SqOutOfMemoryIsAnError) {
    if (kSanitized) GTEST_SKIP() << "address-space limits conflict with the sanitizer";
    const Result r = Run("ulimit -v 1000000; $T/sq/sq grow.nut");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("sq: out of memory"), std::string::npos) << r.err;
}

}  // namespace
