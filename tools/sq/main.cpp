// sq: the Squirrel 2.2 command. Runs a source (.nut) or compiled (.cnut) script, or compiles a
// source into a closure stream.
//   sq [-d] file [args]           run; the script's print goes to standard output
//   sq -c [-d] [-o out] file      compile only (default output "out.cnut")
// Options: -c compile only, -o output file, -d keep debug information (line instructions),
// -v version, -h help. Errors go to standard error and make the exit status non-zero; a run
// whose main function returns an integer exits with it.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "squirrel/sqobject.h"
#include "squirrel/squirrel.h"
#include "tools/formats/file_io.h"

namespace {

std::string Narrow(const SQChar* s) {
    return s ? Utf16ToUtf8(s, scstrlen(s)) : std::string();
}

std::string Format(const SQChar* fmt, va_list ap) {
    std::string out;
    for (const SQChar* p = fmt; *p; p++) {
        if (*p != '%') {
            // The literal run up to the next conversion, so that pairs stay whole.
            const SQChar* run = p;
            while (p[1] && p[1] != '%') p++;
            out += Utf16ToUtf8(run, (size_t)(p - run) + 1);
            continue;
        }
        p++;
        if (*p == 's') {
            const SQChar* s = va_arg(ap, const SQChar*);
            if (s) out += Narrow(s);
        } else if (*p == 'd') {
            out += std::to_string(va_arg(ap, int));
        } else if (*p == '%') {
            out += '%';
        } else if (*p == 0) {
            break;
        }
    }
    return out;
}

void PrintFunc(HSQUIRRELVM, const SQChar* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = Format(fmt, ap);
    va_end(ap);
    fwrite(s.data(), 1, s.size(), stdout);
}

SQInteger ErrorHandler(HSQUIRRELVM v) {
    const SQChar* msg = u"unknown error";
    if (sq_gettop(v) >= 2) {
        sq_tostring(v, 2);
        sq_getstring(v, -1, &msg);
    }
    fflush(stdout);
    fprintf(stderr, "error: %s\n", Narrow(msg).c_str());
    SQStackInfos si;
    for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); level++) {
        fprintf(stderr, "  at %s (%s:%d)\n", si.funcname ? Narrow(si.funcname).c_str() : "unknown",
                si.source ? Narrow(si.source).c_str() : "unknown", (int)si.line);
    }
    return 0;
}

void CompileError(HSQUIRRELVM, const SQChar* desc, const SQChar* source, SQInteger line,
                  SQInteger column) {
    fflush(stdout);
    fprintf(stderr, "%s:%d:%d: error: %s\n", Narrow(source).c_str(), (int)line, (int)column,
            Narrow(desc).c_str());
}

struct Buffer {
    const std::vector<unsigned char>* data;
    size_t pos;
};

SQInteger ReadBuffer(SQUserPointer up, SQUserPointer dst, SQInteger size) {
    Buffer* b = static_cast<Buffer*>(up);
    size_t left = b->data->size() - b->pos;
    size_t n = (size_t)size < left ? (size_t)size : left;
    memcpy(dst, b->data->data() + b->pos, n);
    b->pos += n;
    return (SQInteger)n;
}

// The stream is collected in memory and written once it is whole.
SQInteger WriteBuffer(SQUserPointer up, SQUserPointer src, SQInteger size) {
    static_cast<std::string*>(up)->append(static_cast<const char*>(src), (size_t)size);
    return size;
}

// Source text: UTF-16 with a byte-order mark, otherwise UTF-8 (with or without one).
std::u16string DecodeSource(const std::vector<unsigned char>& d) {
    if (d.size() >= 2 && ((d[0] == 0xFF && d[1] == 0xFE) || (d[0] == 0xFE && d[1] == 0xFF))) {
        bool le = d[0] == 0xFF;
        std::u16string s;
        for (size_t i = 2; i + 1 < d.size(); i += 2)
            s.push_back(le ? (char16_t)(d[i] | (d[i + 1] << 8))
                           : (char16_t)((d[i] << 8) | d[i + 1]));
        return s;
    }
    size_t start = (d.size() >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) ? 3 : 0;
    return Utf8ToUtf16(std::string(d.begin() + (std::ptrdiff_t)start, d.end()));
}

std::string LastError(HSQUIRRELVM v) {
    const SQChar* msg = u"unknown error";
    sq_getlasterror(v);
    sq_tostring(v, -1);
    sq_getstring(v, -1, &msg);
    std::string s = Narrow(msg);
    sq_pop(v, 2);
    return s;
}

int Usage(FILE* to, int rc) {
    fprintf(to,
            "usage: sq [options] file [args]\n"
            "  -c       compile only\n"
            "  -o file  output of -c (default out.cnut)\n"
            "  -d       keep debug information\n"
            "  -v       print the version\n"
            "  -h       print this help\n");
    return rc;
}

}  // namespace

static int Run(int argc, char** argv) {
    bool compile_only = false, debuginfo = false;
    const char* output = "out.cnut";
    int argi = 1;
    for (; argi < argc && argv[argi][0] == '-' && argv[argi][1] != 0; argi++) {
        const char* opt = argv[argi];
        if (strcmp(opt, "-c") == 0) {
            compile_only = true;
        } else if (strcmp(opt, "-d") == 0) {
            debuginfo = true;
        } else if (strcmp(opt, "-o") == 0) {
            if (++argi >= argc) {
                fprintf(stderr, "sq: -o needs a file name\n");
                return Usage(stderr, 1);
            }
            output = argv[argi];
        } else if (strcmp(opt, "-v") == 0) {
            printf("Squirrel 2.2.2 stable\n");
            return 0;
        } else if (strcmp(opt, "-h") == 0) {
            return Usage(stdout, 0);
        } else {
            fprintf(stderr, "sq: unknown option '%s'\n", opt);
            return Usage(stderr, 1);
        }
    }
    if (argi >= argc) return Usage(stderr, 1);
    const char* path = argv[argi++];
    std::vector<unsigned char> data;
    {
        std::string bytes, error;
        if (!toolfmt::ReadFile(path, bytes, error)) {
            fprintf(stderr, "sq: %s\n", error.c_str());
            return 1;
        }
        data.assign(bytes.begin(), bytes.end());
    }

    HSQUIRRELVM v = sq_open(1024);
    sq_setprintfunc(v, PrintFunc);
    sq_setcompilererrorhandler(v, CompileError);
    sq_enabledebuginfo(v, debuginfo ? SQTrue : SQFalse);
    sq_newclosure(v, ErrorHandler, 0);
    sq_seterrorhandler(v);

    if (data.size() >= 2 && data[0] == 0xFA && data[1] == 0xFA) {
        Buffer buf{&data, 0};
        if (SQ_FAILED(sq_readclosure(v, ReadBuffer, &buf))) {
            fprintf(stderr, "sq: cannot load '%s': %s\n", path, LastError(v).c_str());
            sq_close(v);
            return 1;
        }
    } else {
        std::u16string src = DecodeSource(data);
        // Text never holds a NUL; a file with one (a damaged stream, zeros) is refused, not
        // run as the empty program before it.
        if (src.find(u'\0') != std::u16string::npos) {
            fprintf(stderr, "sq: cannot load '%s': neither a compiled stream nor source text\n",
                    path);
            sq_close(v);
            return 1;
        }
        std::u16string name = Utf8ToUtf16(path);
        // The hook has printed the position and description.
        if (SQ_FAILED(
                sq_compilebuffer(v, src.c_str(), (SQInteger)src.size(), name.c_str(), SQTrue))) {
            sq_close(v);
            return 1;
        }
    }

    int rc = 0;
    if (compile_only) {
        // Nothing is written unless the whole stream was made; a failed write
        // removes only a file this run created.
        std::string stream, error;
        if (SQ_FAILED(sq_writeclosure(v, WriteBuffer, &stream))) {
            fprintf(stderr, "sq: cannot write '%s': %s\n", output, LastError(v).c_str());
            rc = 1;
        } else if (!toolfmt::WriteFile(output, stream, error)) {
            fprintf(stderr, "sq: %s\n", error.c_str());
            rc = 1;
        }
        sq_close(v);
        return rc;
    }

    SQUnsignedInteger nparams = 0, nfree = 0;
    sq_getclosureinfo(v, -1, &nparams, &nfree);
    HSQOBJECT main;
    sq_getstackobj(v, -1, &main);
    bool varargs = _funcproto(_closure(main)->_function)->_varparams;
    sq_pushroottable(v);
    SQInteger callargs = 1;
    for (; argi < argc; argi++) {
        if (!varargs && (SQUnsignedInteger)callargs >= nparams) break;
        std::u16string a = Utf8ToUtf16(argv[argi]);
        sq_pushstring(v, a.c_str(), (SQInteger)a.size());
        callargs++;
    }
    if (SQ_FAILED(sq_call(v, callargs, SQTrue, SQTrue))) {
        rc = 1;
    } else if (sq_getvmstate(v) == SQ_VMSTATE_SUSPENDED) {
        // Nothing here resumes a suspended top level.
        fprintf(stderr, "sq: '%s' suspended at its top level\n", path);
        rc = 1;
    } else {
        SQInteger ret;
        if (sq_gettype(v, -1) == OT_INTEGER && SQ_SUCCEEDED(sq_getinteger(v, -1, &ret)))
            rc = (int)ret;
    }
    fflush(stdout);
    sq_close(v);
    return rc;
}

int main(int argc, char** argv) {
    // The VM's allocations throw when memory runs out; the run ends with a
    // message instead of an abort. The VM is not closed: the failure may have
    // left it half-changed.
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {}
    fflush(stdout);
    fprintf(stderr, "sq: out of memory\n");
    return 1;
}
