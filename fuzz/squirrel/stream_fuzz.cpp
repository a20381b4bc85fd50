// Fuzzes the closure stream loader and, for accepted streams, the interpreter.
// An input starting with the stream tag (FA FA) is a stream. Any other input picks one of
// the built-in reference streams by its first byte and applies the rest as edits: each
// group of three bytes (position low, position high, value) overwrites one byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "golden_streams.h"
#include "squirrel/sqvm.h"

namespace {

void Discard(HSQUIRRELVM, const SQChar*, ...) {}

struct Reader {
    const std::vector<uint8_t>* b;
    size_t pos;
    static SQInteger Read(SQUserPointer up, SQUserPointer dst, SQInteger n) {
        Reader* r = static_cast<Reader*>(up);
        size_t left = r->b->size() - r->pos;
        size_t k = (size_t)n < left ? (size_t)n : left;
        memcpy(dst, r->b->data() + r->pos, k);
        r->pos += k;
        return (SQInteger)k;
    }
};

SQInteger Collect(SQUserPointer up, SQUserPointer src, SQInteger n) {
    auto* out = static_cast<std::vector<uint8_t>*>(up);
    out->insert(out->end(), static_cast<uint8_t*>(src), static_cast<uint8_t*>(src) + n);
    return n;
}

std::vector<uint8_t> Build(const uint8_t* data, size_t size) {
    if (size >= 2 && data[0] == 0xFA && data[1] == 0xFA)
        return std::vector<uint8_t>(data, data + size);
    const size_t nseeds = sizeof kSeeds / sizeof kSeeds[0];
    const auto& seed = kSeeds[size ? data[0] % nseeds : 0];
    std::vector<uint8_t> b(seed.data, seed.data + seed.size);
    for (size_t i = 1; i + 2 < size; i += 3)
        b[(data[i] | (data[i + 1] << 8)) % b.size()] = data[i + 2];
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes = Build(data, size);
    HSQUIRRELVM v = sq_open(1024);
    sq_setprintfunc(v, Discard);

    // Both readers must agree on what they accept.
    SQMemoryReader mem(bytes.data(), bytes.size());
    bool mem_ok;
    {
        SQObjectPtr closure;
        mem_ok = LoadClosureStream(v, mem, closure);
    }
    Reader r{&bytes, 0};
    bool cb_ok = SQ_SUCCEEDED(sq_readclosure(v, Reader::Read, &r));
    if (mem_ok != cb_ok) abort();
    if (cb_ok) {
        // What is written back loads again and writes the same bytes.
        std::vector<uint8_t> once, twice;
        if (SQ_FAILED(sq_writeclosure(v, Collect, &once))) abort();
        Reader r2{&once, 0};
        if (SQ_FAILED(sq_readclosure(v, Reader::Read, &r2))) abort();
        if (SQ_FAILED(sq_writeclosure(v, Collect, &twice))) abort();
        if (once != twice) abort();
        sq_pop(v, 1);
        // Run it under an instruction budget; errors are fine, crashes and hangs are not.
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
