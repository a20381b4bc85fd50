// The sq command: runs a source or a compiled stream, prints to standard output, exits
// non-zero with the error on standard error for an uncaught error, a compile error or a
// refused stream, and compiles sources into streams with -c, -o and -d.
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

std::string Slurp(const std::string& path) {
    auto b = sqtest::ReadFile(path);
    return std::string(b.begin(), b.end());
}

Result RunSq(const std::string& args, const std::string& cwd = "") {
    const char* bin = getenv("ORV_BINARY_DIR");
    const char* tmp = getenv("TMPDIR");
    std::string dir = tmp ? tmp : "/tmp";
    std::string out = dir + "/sq_out.txt", err = dir + "/sq_err.txt";
    std::string cmd = (cwd.empty() ? "" : "cd " + cwd + " && ") + std::string(bin ? bin : ".") +
                      "/tools/sq/sq " + args + " >" + out + " 2>" + err;
    int rc = system(cmd.c_str());
    return Result{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, Slurp(out), Slurp(err)};
}

std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes);

std::string TempDir() {
    const char* tmp = getenv("TMPDIR");
    return tmp ? tmp : "/tmp";
}

std::string WriteTemp(const std::string& name, const std::string& text) {
    return WriteTemp(name, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes) {
    const char* tmp = getenv("TMPDIR");
    std::string path = std::string(tmp ? tmp : "/tmp") + "/" + name;
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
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
    std::vector<uint8_t> damaged = good;
    damaged[0] = 0;
    struct Case {
        std::string path;
        const char* stderr_part;
    } cases[] = {
        {WriteTemp("throws.cnut", Assemble(thrower)), "error: boom"},
        {WriteTemp("cut.cnut", cut), "cannot load"},
        {WriteTemp("bad.nut", std::string("local = 1")),
         "bad.nut:1:7: error: expected 'IDENTIFIER'"},
        {"/nonexistent/file.cnut", "cannot open"},
        {WriteTemp("suspends.nut", std::string("print(\"a\\n\"); suspend(5); print(\"b\\n\");")),
         "suspended at its top level"},
        // Neither a stream nor text: not run as the empty program before the first NUL.
        {WriteTemp("zeros.cnut", std::vector<uint8_t>(64, 0)),
         "neither a compiled stream nor source text"},
        {WriteTemp("damaged.cnut", damaged), "neither a compiled stream nor source text"},
        // Reached limits still reach the error handler.
        {WriteTemp("deep.nut", std::string("function f(n) { return 1 + f(n + 1); }\nf(0)")),
         "error: stack overflow"},
        {WriteTemp("threads.nut", std::string("function f() { newthread(f).call(); }\nf()")),
         "error: stack overflow"},
    };
    for (const Case& c : cases) {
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

TEST(SqTool, RunsSourcesAndExitsWithTheirResult) {
    Result r = RunSq(WriteTemp("hello.nut", "print(\"hi \" + (6 * 7) + \"\\n\");\nreturn 3;\n"));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "hi 42\n");
    EXPECT_EQ(r.err, "");
}

TEST(SqTool, CompilesTheGoldenSourcesIntoStreamsThatRun) {
    for (const char* name :
         {"arith", "classes", "closures", "control", "coroutines", "tables", "text"}) {
        SCOPED_TRACE(name);
        std::string out = TempDir() + "/" + name + ".cnut";
        Result c = RunSq("-c -o " + out + " " + sqtest::FixtureDir() + name + ".nut");
        ASSERT_EQ(c.status, 0) << c.err;
        EXPECT_EQ(c.out, "");
        auto bytes = sqtest::ReadFile(out);
        sqtest::Vm vm;
        std::string err;
        ASSERT_TRUE(sqtest::LoadMem(vm.v, bytes, &err)) << err;
        Result r = RunSq(out);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, Slurp(sqtest::FixtureDir() + name + ".expected"));
    }
}

int CountLineOps(SQFunctionProto* f) {
    int n = 0;
    for (SQInteger i = 0; i < f->NInstructions(); i++)
        n += f->_instructions[(size_t)i].op == _OP_LINE;
    for (auto& c : f->_functions) n += CountLineOps(_funcproto(c));
    return n;
}

TEST(SqTool, DebugInformationOnlyWithD) {
    std::string src = WriteTemp("dbg.nut", "local a = 1;\nfunction f() {\n  return a;\n}\n");
    for (bool debug : {false, true}) {
        std::string out = TempDir() + (debug ? "/dbg_on.cnut" : "/dbg_off.cnut");
        Result c = RunSq(std::string(debug ? "-d " : "") + "-c -o " + out + " " + src);
        ASSERT_EQ(c.status, 0) << c.err;
        sqtest::Vm vm;
        std::string err;
        ASSERT_TRUE(sqtest::LoadMem(vm.v, sqtest::ReadFile(out), &err)) << err;
        HSQOBJECT o;
        sq_getstackobj(vm.v, -1, &o);
        int n = CountLineOps(_funcproto(_closure(o)->_function));
        if (debug)
            EXPECT_EQ(n, 6);  // main: lines 1, 2 and its end; f: its body, line 3 and its end
        else
            EXPECT_EQ(n, 0);
    }
}

TEST(SqTool, CompileOnlyWritesOutCnutByDefault) {
    std::string dir = TempDir() + "/defaultout";
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    WriteTemp("defaultout/s.nut", "print(\"x\");");
    Result c = RunSq("-c s.nut", dir);
    ASSERT_EQ(c.status, 0) << c.err;
    Result r = RunSq(dir + "/out.cnut");
    EXPECT_EQ(r.out, "x");
}

TEST(SqTool, ReportsWhereARuntimeErrorHappened) {
    std::string path = WriteTemp("rt.nut", "function f(x) {\n  return x.missing;\n}\nf({});\n");
    Result r = RunSq(path);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("error: the index 'missing' does not exist"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("at f (" + path + ":2)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("at main (" + path + ":4)"), std::string::npos) << r.err;
}

TEST(SqTool, DecodesUtf8AndUtf16Sources) {
    const std::string body = "print(\"\xC3\xA9\" + \"\xC3\xA9\".len());";
    std::vector<uint8_t> bom8 = {0xEF, 0xBB, 0xBF};
    bom8.insert(bom8.end(), body.begin(), body.end());
    std::u16string wide = Utf8ToUtf16(body);
    std::vector<uint8_t> le = {0xFF, 0xFE}, be = {0xFE, 0xFF};
    for (char16_t c : wide) {
        le.push_back((uint8_t)(c & 0xFF));
        le.push_back((uint8_t)(c >> 8));
        be.push_back((uint8_t)(c >> 8));
        be.push_back((uint8_t)(c & 0xFF));
    }
    struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {{"plain8.nut", std::vector<uint8_t>(body.begin(), body.end())},
                 {"bom8.nut", bom8},
                 {"le16.nut", le},
                 {"be16.nut", be}};
    for (auto& c : cases) {
        Result r = RunSq(WriteTemp(c.name, c.bytes));
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.out,
                  "\xC3\xA9"
                  "1")
            << c.name;
    }
}

// Ill-formed UTF-8 in a source gives one U+FFFD per maximal bad subpart: an
// overlong '/' is no '/', an encoded surrogate no surrogate.
TEST(SqTool, IllFormedUtf8InASourceBecomesReplacementCharacters) {
    const std::string r = "\xEF\xBF\xBD";
    struct {
        std::string literal;
        std::string printed;
    } cases[] = {
        {"\xC0\xAF\x42", "3 " + r + r + "B"},
        {"\xED\xA0\x80\x43", "4 " + r + r + r + "C"},
        {"\xF0\x9F\x98", "1 " + r},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.printed);
        Result res = RunSq(WriteTemp(
            "bad8.nut", "local s = \"" + c.literal + "\";\nprint(\"\" + s.len() + \" \" + s);"));
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(res.out, c.printed);
    }
}

TEST(SqTool, Options) {
    struct {
        std::string args;
        int status;
        const char *out_part, *err_part;
    } cases[] = {
        {"-v", 0, "Squirrel 2.2", ""},
        {"-h", 0, "usage: sq", ""},
        {"", 1, "", "usage: sq"},
        {"-x file.nut", 1, "", "unknown option '-x'"},
        {"-c -o", 1, "", "-o needs a file name"},
        {"-c -o /nonexistent/dir/out.cnut " + WriteTemp("ok.nut", "print(1);"), 1, "",
         "cannot create"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = RunSq(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.out.find(c.out_part), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    }
}

}  // namespace
