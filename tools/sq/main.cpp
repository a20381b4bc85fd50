// sq: runs a compiled Squirrel 2.2 closure stream (sq file.cnut [args]).
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "squirrel/sqobject.h"
#include "squirrel/squirrel.h"

namespace {

std::string Narrow(const SQChar *s) { return Utf16ToUtf8(s, scstrlen(s)); }

std::string Format(const SQChar *fmt, va_list ap) {
  std::string out;
  for (const SQChar *p = fmt; *p; p++) {
    if (*p != '%') {
      SQChar c[1] = {*p};
      out += Utf16ToUtf8(c, 1);
      continue;
    }
    p++;
    if (*p == 's') {
      const SQChar *s = va_arg(ap, const SQChar *);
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

void PrintFunc(HSQUIRRELVM, const SQChar *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = Format(fmt, ap);
  va_end(ap);
  fwrite(s.data(), 1, s.size(), stdout);
}

SQInteger ErrorHandler(HSQUIRRELVM v) {
  const SQChar *msg = u"unknown error";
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

struct Buffer {
  const std::vector<unsigned char> *data;
  size_t pos;
};

SQInteger ReadBuffer(SQUserPointer up, SQUserPointer dst, SQInteger size) {
  Buffer *b = static_cast<Buffer *>(up);
  size_t left = b->data->size() - b->pos;
  size_t n = (size_t)size < left ? (size_t)size : left;
  memcpy(dst, b->data->data() + b->pos, n);
  b->pos += n;
  return (SQInteger)n;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argv[1][0] == '-') {
    fprintf(stderr, "usage: sq file.cnut [args]\n");
    return argc < 2 ? 1 : 1;
  }
  const char *path = argv[1];
  FILE *f = fopen(path, "rb");
  if (!f) {
    fprintf(stderr, "sq: cannot open '%s'\n", path);
    return 1;
  }
  std::vector<unsigned char> data;
  unsigned char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
  fclose(f);
  if (data.size() < 2 || data[0] != 0xFA || data[1] != 0xFA) {
    fprintf(stderr,
            "sq: '%s' is not a compiled stream; compiling source is not available yet\n", path);
    return 1;
  }

  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, PrintFunc);
  sq_newclosure(v, ErrorHandler, 0);
  sq_seterrorhandler(v);
  Buffer buf{&data, 0};
  int rc = 0;
  if (SQ_FAILED(sq_readclosure(v, ReadBuffer, &buf))) {
    const SQChar *msg = u"unknown error";
    sq_getlasterror(v);
    sq_tostring(v, -1);
    sq_getstring(v, -1, &msg);
    fprintf(stderr, "sq: cannot load '%s': %s\n", path, Narrow(msg).c_str());
    sq_close(v);
    return 1;
  }
  SQUnsignedInteger nparams = 0, nfree = 0;
  sq_getclosureinfo(v, -1, &nparams, &nfree);
  HSQOBJECT main;
  sq_getstackobj(v, -1, &main);
  bool varargs = _funcproto(_closure(main)->_function)->_varparams;
  sq_pushroottable(v);
  SQInteger callargs = 1;
  for (int i = 2; i < argc; i++) {
    if (!varargs && (SQUnsignedInteger)callargs >= nparams) break;
    std::u16string a = Utf8ToUtf16(argv[i]);
    sq_pushstring(v, a.c_str(), (SQInteger)a.size());
    callargs++;
  }
  if (SQ_SUCCEEDED(sq_call(v, callargs, SQTrue, SQTrue))) {
    SQInteger ret;
    if (sq_gettype(v, -1) == OT_INTEGER && SQ_SUCCEEDED(sq_getinteger(v, -1, &ret))) rc = (int)ret;
  } else {
    rc = 1;
  }
  fflush(stdout);
  sq_close(v);
  return rc;
}
