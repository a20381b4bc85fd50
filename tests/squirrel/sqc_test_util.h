// Helpers for the compiler's tests: compile source text, run it from source and from its
// written stream (reloaded through the verifying loader in a fresh VM), capture what it prints.
#pragma once

#include <string>
#include <vector>

#include "tests/squirrel/sq_test_util.h"

namespace sqctest {

struct CompileErrorInfo {
    int calls = 0;
    std::string message, source;
    SQInteger line = 0, column = 0;
};

inline CompileErrorInfo& LastCompileError() {
    static thread_local CompileErrorInfo info;
    return info;
}

inline void RecordCompileError(HSQUIRRELVM, const SQChar* desc, const SQChar* source,
                               SQInteger line, SQInteger column) {
    CompileErrorInfo& i = LastCompileError();
    i.calls++;
    i.message = sqtest::ToUtf8(desc);
    i.source = sqtest::ToUtf8(source);
    i.line = line;
    i.column = column;
}

// Compiles UTF-8 source and leaves the closure on the stack; false with the error text.
inline bool Compile(HSQUIRRELVM v, const std::string& src, std::string* err,
                    const SQChar* name = u"test.nut", bool raiseerror = true) {
    std::u16string wide = Utf8ToUtf16(src);
    if (SQ_FAILED(sq_compilebuffer(v, wide.data(), (SQInteger)wide.size(), name,
                                   raiseerror ? SQTrue : SQFalse))) {
        sq_getlasterror(v);
        const SQChar* s = u"";
        sq_getstring(v, -1, &s);
        if (err) *err = sqtest::ToUtf8(s);
        sq_pop(v, 1);
        return false;
    }
    return true;
}

// Calls the closure on top with the root table as 'this'; pops it. Output so far is in
// sqtest::Captured(); on an uncaught error "error: <message>" is appended to it.
inline bool CallTop(HSQUIRRELVM v) {
    sq_pushroottable(v);
    bool ok = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse));
    if (!ok) {
        sq_getlasterror(v);
        sq_tostring(v, -1);
        const SQChar* s = u"";
        sq_getstring(v, -1, &s);
        sqtest::Captured() += "error: " + sqtest::ToUtf8(s);
        sq_pop(v, 2);
    }
    sq_pop(v, 1);
    return ok;
}

// Runs source in a fresh VM; returns what it printed (a compile error gives "compile: <msg>").
inline std::string RunSource(const std::string& src, bool debuginfo = false) {
    sqtest::Vm vm;
    sq_enabledebuginfo(vm.v, debuginfo ? SQTrue : SQFalse);
    std::string err;
    if (!Compile(vm.v, src, &err)) return "compile: " + err;
    CallTop(vm.v);
    return vm.Output();
}

// Compiles in one VM and returns the written stream (empty on failure).
inline std::vector<uint8_t> CompileToStream(const std::string& src, bool debuginfo = false,
                                            std::string* err = nullptr,
                                            const SQChar* name = u"test.nut") {
    sqtest::Vm vm;
    sq_enabledebuginfo(vm.v, debuginfo ? SQTrue : SQFalse);
    std::vector<uint8_t> out;
    if (!Compile(vm.v, src, err, name)) return out;
    if (SQ_FAILED(sq_writeclosure(vm.v, sqtest::WriteVec, &out))) {
        if (err) *err = vm.LastError();
        out.clear();
    }
    return out;
}

// Loads a stream through the verifying loader in a fresh VM and runs it.
inline std::string RunStream(const std::vector<uint8_t>& bytes) {
    sqtest::Vm vm;
    std::string err;
    if (!sqtest::LoadMem(vm.v, bytes, &err)) return "load: " + err;
    CallTop(vm.v);
    return vm.Output();
}

}  // namespace sqctest
