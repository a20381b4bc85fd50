// Helpers shared by the runtime's tests: a VM with captured print output, stream loading
// from memory and the fixture folder.
#pragma once

#include <cstdarg>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "squirrel/sqobject.h"
#include "squirrel/sqvm.h"
#include "squirrel/squirrel.h"
#include "tests/support/sq_asm.h"

namespace sqtest {

inline std::string& Captured() {
    static thread_local std::string s;
    return s;
}

inline void CapturePrint(HSQUIRRELVM, const SQChar* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    for (const SQChar* p = fmt; *p; p++) {
        if (p[0] == '%' && p[1] == 's') {
            const SQChar* s = va_arg(ap, const SQChar*);
            Captured() += Utf16ToUtf8(s, scstrlen(s));
            p++;
        } else {
            const SQChar* run = p;  // up to the next "%s", so that pairs stay whole
            while (p[1] && !(p[1] == '%' && p[2] == 's')) p++;
            Captured() += Utf16ToUtf8(run, (size_t)(p - run) + 1);
        }
    }
    va_end(ap);
}

struct MemReader {
    const std::vector<uint8_t>* data;
    size_t pos = 0;
    static SQInteger Read(SQUserPointer up, SQUserPointer dst, SQInteger n) {
        MemReader* r = static_cast<MemReader*>(up);
        size_t left = r->data->size() - r->pos;
        size_t k = (size_t)n < left ? (size_t)n : left;
        if (k) memcpy(dst, r->data->data() + r->pos, k);
        r->pos += k;
        return (SQInteger)k;
    }
};

inline SQInteger WriteVec(SQUserPointer up, SQUserPointer src, SQInteger n) {
    auto* out = static_cast<std::vector<uint8_t>*>(up);
    const uint8_t* p = static_cast<const uint8_t*>(src);
    out->insert(out->end(), p, p + n);
    return n;
}

inline std::string ToUtf8(const SQChar* s) {
    return s ? Utf16ToUtf8(s, scstrlen(s)) : std::string();
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f),
                                std::istreambuf_iterator<char>());
}

inline std::string FixtureDir() {
    const char* src = getenv("ORV_SOURCE_DIR");
    return std::string(src ? src : ".") + "/tests/squirrel/golden/";
}

struct Vm {
    HSQUIRRELVM v;
    Vm() {
        v = sq_open(1024);
        sq_setprintfunc(v, CapturePrint);
        Captured().clear();
    }
    ~Vm() { sq_close(v); }
    Vm(const Vm&) = delete;
    Vm& operator=(const Vm&) = delete;

    std::string LastError() {
        sq_getlasterror(v);
        sq_tostring(v, -1);
        const SQChar* s = u"";
        sq_getstring(v, -1, &s);
        std::string r = ToUtf8(s);
        sq_pop(v, 2);
        return r;
    }
    // Loads a stream and leaves the closure on the stack.
    bool Load(const std::vector<uint8_t>& bytes, std::string* err = nullptr) {
        MemReader r{&bytes};
        if (SQ_FAILED(sq_readclosure(v, MemReader::Read, &r))) {
            if (err) *err = LastError();
            return false;
        }
        return true;
    }
    // Loads and runs a stream with the root table as 'this'; the stack is restored after.
    bool Run(const std::vector<uint8_t>& bytes, std::string* err = nullptr) {
        SQInteger top = sq_gettop(v);
        if (!Load(bytes, err)) return false;
        sq_pushroottable(v);
        bool ok = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse));
        if (!ok && err) *err = LastError();
        sq_settop(v, top);
        return ok;
    }
    bool Run(const sqasm::Fn& f, std::string* err = nullptr) {
        return Run(sqasm::Assemble(f), err);
    }
    // Calls root[name](args...) with 'this' = root; pushes nothing, returns the result's text.
    std::string Output() const { return Captured(); }
};

}  // namespace sqtest

namespace sqtest {
// Loads through the in-memory reader (counts checked against the bytes left) and pushes the
// closure; returns false with the error text otherwise.
inline bool LoadMem(HSQUIRRELVM v, const std::vector<uint8_t>& bytes, std::string* err) {
    SQMemoryReader r(bytes.data(), bytes.size());
    SQObjectPtr closure;
    if (!LoadClosureStream(v, r, closure)) {
        if (err)
            *err = Utf16ToUtf8(_stringval(v->_lasterror), (size_t)_string(v->_lasterror)->_len);
        return false;
    }
    sq_pushobject(v, closure);
    return true;
}
}  // namespace sqtest
