// The sq command: runs a compiled stream, prints to standard output, and exits non-zero
// with the error on standard error for an uncaught error or a refused stream.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "tests/squirrel/sq_test_util.h"

namespace {

struct Result {
  int status;
  std::string out, err;
};

std::string Slurp(const std::string &path) {
  auto b = sqtest::ReadFile(path);
  return std::string(b.begin(), b.end());
}

Result RunSq(const std::string &args) {
  const char *bin = getenv("ORV_BINARY_DIR");
  const char *tmp = getenv("TMPDIR");
  std::string dir = tmp ? tmp : "/tmp";
  std::string out = dir + "/sq_out.txt", err = dir + "/sq_err.txt";
  std::string cmd = std::string(bin ? bin : ".") + "/tools/sq/sq " + args + " >" + out + " 2>" + err;
  int rc = system(cmd.c_str());
  return Result{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, Slurp(out), Slurp(err)};
}

std::string WriteTemp(const std::string &name, const std::vector<uint8_t> &bytes) {
  const char *tmp = getenv("TMPDIR");
  std::string path = std::string(tmp ? tmp : "/tmp") + "/" + name;
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
  return path;
}

TEST(SqTool, RunsAGoldenStream) {
  Result r = RunSq(sqtest::FixtureDir() + "coroutines.cnut");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Slurp(sqtest::FixtureDir() + "coroutines.expected"));
  EXPECT_EQ(r.err, "");
}

TEST(SqTool, UncaughtErrorsAndRefusedStreamsFail) {
  using namespace sqasm;
  Fn thrower;
  thrower.stacksize = 2;
  thrower.Emit(LOAD, 1, thrower.K(u"boom"));
  thrower.Emit(THROW, 1);
  auto good = sqtest::ReadFile(sqtest::FixtureDir() + "arith.cnut");
  std::vector<uint8_t> cut(good.begin(), good.begin() + 100);
  struct Case {
    std::string path;
    const char *stderr_part;
  } cases[] = {
      {WriteTemp("throws.cnut", Assemble(thrower)), "error: boom"},
      {WriteTemp("cut.cnut", cut), "cannot load"},
      {WriteTemp("source.nut", {'p', 'r', 'i', 'n', 't'}), "not a compiled stream"},
      {"/nonexistent/file.cnut", "cannot open"},
  };
  for (const Case &c : cases) {
    Result r = RunSq(c.path);
    EXPECT_NE(r.status, 0) << c.path;
    EXPECT_NE(r.err.find(c.stderr_part), std::string::npos) << c.path << ": " << r.err;
  }
}

TEST(SqTool, ExitsWithAnIntegerResult) {
  using namespace sqasm;
  Fn f;
  f.stacksize = 2;
  f.Emit(LOADINT, 1, 7);
  f.Emit(RETURN, 1, 1);
  Result r = RunSq(WriteTemp("seven.cnut", Assemble(f)) + " extra args ignored");
  EXPECT_EQ(r.status, 7);
}

}  // namespace
