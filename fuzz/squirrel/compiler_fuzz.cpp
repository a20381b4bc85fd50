// Fuzzes the compiler with arbitrary source text. The first byte picks the options (bit 0:
// debug information, bit 1: run the result; the digits '0'..'3' keep seeds printable); the
// rest is UTF-8 source. Whatever compiles
// must be written, accepted by the verifying loader and written back to the same bytes; a
// refused input must leave an error text. The result may then run under an instruction budget.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "squirrel/sqvm.h"

namespace {

void Discard(HSQUIRRELVM, const SQChar*, ...) {}

SQInteger Collect(SQUserPointer up, SQUserPointer src, SQInteger n) {
    auto* out = static_cast<std::vector<uint8_t>*>(up);
    out->insert(out->end(), static_cast<uint8_t*>(src), static_cast<uint8_t*>(src) + n);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 65536) return 0;
    const uint8_t flags = data[0];
    std::u16string src =
        Utf8ToUtf16(std::string(reinterpret_cast<const char*>(data + 1), size - 1));

    HSQUIRRELVM v = sq_open(1024);
    sq_setprintfunc(v, Discard);
    sq_enabledebuginfo(v, (flags & 1) ? SQTrue : SQFalse);
    if (SQ_FAILED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), u"fuzz.nut", SQFalse))) {
        if (sqtype(v->_lasterror) != OT_STRING || _string(v->_lasterror)->_len == 0) abort();
        sq_close(v);
        return 0;
    }
    std::vector<uint8_t> once, twice;
    // The compiler's literals are strings, integers and floats, so writing cannot fail.
    if (SQ_FAILED(sq_writeclosure(v, Collect, &once))) abort();
    {
        SQMemoryReader reader(once.data(), once.size());
        SQObjectPtr closure;  // released before the VM closes
        if (!LoadClosureStream(v, reader, closure)) abort();
        sq_pushobject(v, closure);
    }
    if (SQ_FAILED(sq_writeclosure(v, Collect, &twice))) abort();
    if (once != twice) abort();
    if (flags & 2) {
        v->_sharedstate->_opsbudget = 20000;
        sq_pushroottable(v);
        sq_call(v, 1, SQFalse, SQFalse);
        for (int i = 0; i < 4 && sq_getvmstate(v) == SQ_VMSTATE_SUSPENDED; i++)
            sq_wakeupvm(v, SQFalse, SQFalse, SQFalse);
        sq_collectgarbage(v);
    }
    sq_close(v);
    return 0;
}
