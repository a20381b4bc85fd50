// The closure stream loader refuses malformed streams with an error (through both readers)
// and accepts the edge cases that are valid.
#include <gtest/gtest.h>

#include <functional>

#include "tests/squirrel/sq_test_util.h"

using namespace sqasm;

namespace {

// main: local a = "x"; return a;  with one nested function that returns its free variable.
Fn BaseProgram() {
    Fn f;
    f.stacksize = 4;
    f.Emit(LOAD, 1, f.K(u"x"));
    f.Emit(CLOSURE, 2, 0);
    f.Emit(RETURN, 1, 1);
    Fn inner;
    inner.name = Str(u"inner");
    inner.stacksize = 2;
    inner.outers.push_back(Outer{0, Int(1), Str(u"a")});
    inner.Emit(LOADFREEVAR, 1, 0);
    inner.Emit(RETURN, 1, 1);
    f.functions.push_back(inner);
    return f;
}

void SetU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}

// Offset of the eight counts of the main function (after head, char size, PART, two names,
// PART).
size_t CountsOffset(const Fn& f) {
    size_t off = 2 + 4 + 4 + 4;
    for (const Lit* l : {&f.source, &f.name})
        off += 4 + (l->type == T_STRING ? 4 + 2 * l->s.size() : 0);
    return off + 4;
}

struct BadCase {
    const char* what;
    std::function<std::vector<uint8_t>()> make;
    const char* message;  // expected part of the error
    // Only a reader that knows the bytes left can name the bad count; a callback reader
    // refuses at the first read past the end instead.
    bool needs_size = false;
};

std::vector<uint8_t> WithFn(const std::function<void(Fn&)>& edit) {
    Fn f = BaseProgram();
    edit(f);
    return Assemble(f);
}

std::vector<uint8_t> WithBytes(const std::function<void(std::vector<uint8_t>&, const Fn&)>& edit) {
    Fn f = BaseProgram();
    auto b = Assemble(f);
    edit(b, f);
    return b;
}

const std::vector<BadCase>& BadCases() {
    static const std::vector<BadCase> cases = {
        {"literal index", [] { return WithFn([](Fn& f) { f.code[0].a1 = 7; }); }, "bad literal"},
        {"negative literal index", [] { return WithFn([](Fn& f) { f.code[0].a1 = -1; }); },
         "bad literal"},
        {"register past the stack", [] { return WithFn([](Fn& f) { f.code[0].a0 = 4; }); },
         "register"},
        {"jump past the end",
         [] {
             return WithFn([](Fn& f) { f.code.insert(f.code.begin(), Ins{100, JMP, 0, 0, 0}); });
         },
         "jump out of range"},
        {"jump before the start",
         [] { return WithFn([](Fn& f) {
                  f.code.insert(f.code.begin(), Ins{-2, JMP, 0, 0, 0});
              }); },
         "jump out of range"},
        {"handler out of range",
         [] {
             return WithFn([](Fn& f) {
                 f.code.insert(f.code.begin(), Ins{50, PUSHTRAP, 1, 0, 0});
             });
         },
         "handler out of range"},
        {"foreach past the stack",
         [] {
             return WithFn([](Fn& f) { f.code.insert(f.code.begin(), Ins{1, FOREACH, 1, 2, 0}); });
         },
         "register"},
        {"call arguments past the stack",
         [] { return WithFn([](Fn& f) {
                  f.code.insert(f.code.begin(), Ins{1, CALL, 1, 3, 2});
              }); },
         "call arguments"},
        {"unknown opcode", [] { return WithFn([](Fn& f) { f.code[0].op = 0x3D; }); },
         "unknown instruction"},
        {"arith operator",
         [] {
             return WithFn([](Fn& f) { f.code.insert(f.code.begin(), Ins{1, ARITH, 1, 1, '^'}); });
         },
         "arithmetic"},
        {"bitwise operator",
         [] { return WithFn([](Fn& f) {
                  f.code.insert(f.code.begin(), Ins{1, BITW, 1, 1, 1});
              }); },
         "bitwise"},
        {"comparison",
         [] { return WithFn([](Fn& f) {
                  f.code.insert(f.code.begin(), Ins{1, CMP, 1, 1, 1});
              }); },
         "comparison"},
        {"function index", [] { return WithFn([](Fn& f) { f.code[1].a1 = 1; }); },
         "function index"},
        {"free variable index", [] { return WithFn([](Fn& f) { f.functions[0].code[0].a1 = 1; }); },
         "free variable index"},
        {"free variable of a missing local",
         [] { return WithFn([](Fn& f) { f.functions[0].outers[0].src = Int(4); }); },
         "outside the stack"},
        {"free variable of a missing free variable",
         [] {
             return WithFn([](Fn& f) { f.functions[0].outers[0] = Outer{2, Int(0), Str(u"a")}; });
         },
         "missing free variable"},
        {"symbol free variable without a name",
         [] {
             return WithFn([](Fn& f) { f.functions[0].outers[0] = Outer{1, Int(0), Str(u"a")}; });
         },
         "free variable source"},
        {"free variable kind",
         [] { return WithFn([](Fn& f) { f.functions[0].outers[0].type = 3; }); },
         "free variable kind"},
        {"main with free variables",
         [] { return WithFn([](Fn& f) {
                  f.outers.push_back(Outer{0, Int(0), Str(u"z")});
              }); },
         "main function"},
        {"default value outside the stack",
         [] {
             return WithFn([](Fn& f) {
                 f.functions[0].params.push_back(u"p");
                 f.functions[0].defaults.push_back(9);
             });
         },
         "default value"},
        {"more defaults than parameters", [] { return WithFn([](Fn& f) {
                                                   f.defaults = {0, 1};
                                               }); },
         "default values"},
        {"stack size zero", [] { return WithFn([](Fn& f) { f.stacksize = 0; }); }, "stack size"},
        {"stack size too large", [] { return WithFn([](Fn& f) { f.stacksize = 300; }); },
         "stack size"},
        {"more parameters than stack",
         [] { return WithFn([](Fn& f) {
                  f.functions[0].params = {u"this", u"a", u"b"};
              }); },
         "parameters"},
        {"local outside the stack",
         [] { return WithFn([](Fn& f) {
                  f.locals.push_back(Local{u"l", 4, 0, 1});
              }); },
         "local variable"},
        {"table size hint",
         [] {
             return WithFn([](Fn& f) {
                 f.code.insert(f.code.begin(), Ins{1000, NEWTABLE, 1, 0, 0});
             });
         },
         "bad size"},
        {"loadnulls past the stack",
         [] {
             return WithFn([](Fn& f) {
                 f.code.insert(f.code.begin(), Ins{4, LOADNULLS, 1, 0, 0});
             });
         },
         "register"},
        {"attributes below register 0",
         [] {
             return WithFn([](Fn& f) { f.code.insert(f.code.begin(), Ins{1, NEWSLOTA, 1, 0, 2}); });
         },
         "register"},
        {"bad literal type",
         [] {
             return WithBytes([](std::vector<uint8_t>& b, const Fn& f) {
                 // The first literal's type becomes 'table'.
                 SetU32(b, CountsOffset(f) + 32 + 4, 0x0A000020);
             });
         },
         "cannot load an object"},
        {"oversized literal count",
         [] {
             return WithBytes([](std::vector<uint8_t>& b, const Fn& f) {
                 SetU32(b, CountsOffset(f), 0x10000000);
             });
         },
         "count", true},
        {"oversized instruction count",
         [] {
             return WithBytes([](std::vector<uint8_t>& b, const Fn& f) {
                 SetU32(b, CountsOffset(f) + 24, 0x7FFFFFFF);
             });
         },
         "count", true},
        {"negative function count",
         [] {
             return WithBytes([](std::vector<uint8_t>& b, const Fn& f) {
                 SetU32(b, CountsOffset(f) + 28, 0xFFFFFFFF);
             });
         },
         "negative"},
        {"oversized string length",
         [] {
             return WithBytes([](std::vector<uint8_t>& b, const Fn& f) {
                 SetU32(b, CountsOffset(f) + 32 + 8, 0x3FFFFFF0);
             });
         },
         "string", true},
        {"negative string length",
         [] {
             return WithBytes([](std::vector<uint8_t>& b, const Fn& f) {
                 SetU32(b, CountsOffset(f) + 32 + 8, 0x80000000);
             });
         },
         "string length"},
        {"bad stream tag",
         [] { return WithBytes([](std::vector<uint8_t>& b, const Fn&) { b[0] = 0xFB; }); },
         "invalid stream"},
        {"bad closure tag",
         [] { return WithBytes([](std::vector<uint8_t>& b, const Fn&) { b[2] = 'X'; }); },
         "corrupted"},
        {"four-byte characters",
         [] { return WithBytes([](std::vector<uint8_t>& b, const Fn&) { SetU32(b, 6, 4); }); },
         "character size"},
        {"bad part tag",
         [] {
             return WithBytes([](std::vector<uint8_t>& b, const Fn& f) {
                 SetU32(b, CountsOffset(f) - 4, 0x12345678);
             });
         },
         "corrupted"},
        {"bad tail",
         [] {
             return WithBytes([](std::vector<uint8_t>& b, const Fn&) { b[b.size() - 1] ^= 0xFF; });
         },
         "corrupted"},
    };
    return cases;
}

TEST(StreamLoader, RefusesMalformedStreams) {
    sqtest::Vm vm;
    for (const BadCase& c : BadCases()) {
        auto bytes = c.make();
        std::string err;
        EXPECT_FALSE(vm.Load(bytes, &err)) << c.what << ": accepted through the callback";
        EXPECT_FALSE(err.empty()) << c.what;
        if (!c.needs_size) {
            EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
        }
        err.clear();
        EXPECT_FALSE(sqtest::LoadMem(vm.v, bytes, &err)) << c.what << ": accepted from memory";
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
        EXPECT_EQ(sq_gettop(vm.v), 0) << c.what;
    }
}

TEST(StreamLoader, TheBaseProgramIsValid) {
    sqtest::Vm vm;
    std::string err;
    ASSERT_TRUE(vm.Load(Assemble(BaseProgram()), &err)) << err;
    sq_pushroottable(vm.v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(vm.v, 1, SQTrue, SQFalse)));
    const SQChar* s;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getstring(vm.v, -1, &s)));
    EXPECT_EQ(sqtest::ToUtf8(s), "x");
}

TEST(StreamLoader, AcceptsValidEdges) {
    struct Case {
        const char* what;
        std::function<void(Fn&)> edit;
    };
    const Case cases[] = {
        // A jump to just past the last instruction ends the function (returning null).
        {"jump to the end",
         [](Fn& f) {
             f.code.insert(f.code.begin(), Ins{3, JMP, 0, 0, 0});
         }},
        {"no return at the end", [](Fn& f) { f.code.pop_back(); }},
        {"full 255-slot frame",
         [](Fn& f) {
             f.stacksize = 256;
             f.code[0].a0 = 255;
         }},
        {"empty function", [](Fn& f) { f.code.clear(); }},
        {"table size equal to the code size",
         [](Fn& f) {
             f.code.insert(f.code.begin(), Ins{4, NEWTABLE, 3, 0, 0});
         }},
        {"functions nested 100 deep",
         [](Fn& f) {
             Fn* cur = &f.functions[0];
             for (int i = 0; i < 100; i++) {
                 Fn n;
                 n.stacksize = 1;
                 cur->functions.push_back(n);
                 cur = &cur->functions.back();
             }
         }},
    };
    sqtest::Vm vm;
    for (const Case& c : cases) {
        Fn f = BaseProgram();
        c.edit(f);
        auto bytes = Assemble(f);
        std::string err;
        ASSERT_TRUE(vm.Load(bytes, &err)) << c.what << ": " << err;
        sq_pushroottable(vm.v);
        EXPECT_TRUE(SQ_SUCCEEDED(sq_call(vm.v, 1, SQFalse, SQFalse)))
            << c.what << ": " << vm.LastError();
        sq_settop(vm.v, 0);
        // What was read writes back unchanged.
        ASSERT_TRUE(vm.Load(bytes, &err));
        std::vector<uint8_t> out;
        ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(vm.v, sqtest::WriteVec, &out)));
        EXPECT_EQ(out, bytes) << c.what;
        sq_settop(vm.v, 0);
    }
}

TEST(StreamLoader, RefusesFunctionsNestedTooDeeply) {
    Fn f = BaseProgram();
    Fn* cur = &f.functions[0];
    for (int i = 0; i < 400; i++) {
        Fn n;
        n.stacksize = 1;
        cur->functions.push_back(n);
        cur = &cur->functions.back();
    }
    sqtest::Vm vm;
    std::string err;
    EXPECT_FALSE(vm.Load(Assemble(f), &err));
    EXPECT_NE(err.find("nested too deeply"), std::string::npos) << err;
}

TEST(StreamLoader, ReadErrorsFromTheCallbackAreRefused) {
    // A reader that fails half way through.
    auto bytes = Assemble(BaseProgram());
    struct Half {
        const std::vector<uint8_t>* b;
        size_t pos;
        static SQInteger Read(SQUserPointer up, SQUserPointer dst, SQInteger n) {
            Half* h = static_cast<Half*>(up);
            if (h->pos + (size_t)n > h->b->size() / 2) return -1;
            memcpy(dst, h->b->data() + h->pos, (size_t)n);
            h->pos += (size_t)n;
            return n;
        }
    } half{&bytes, 0};
    sqtest::Vm vm;
    EXPECT_TRUE(SQ_FAILED(sq_readclosure(vm.v, Half::Read, &half)));
    EXPECT_EQ(vm.LastError(), "io error");
}

TEST(StreamLoader, WriterRefusesWhatAStreamCannotHold) {
    sqtest::Vm vm;
    sq_newtable(vm.v);
    std::vector<uint8_t> out;
    EXPECT_TRUE(SQ_FAILED(sq_writeclosure(vm.v, sqtest::WriteVec, &out)));
    EXPECT_TRUE(out.empty());
}

}  // namespace
