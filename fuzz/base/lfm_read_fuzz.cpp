// The position-keyed readers over arbitrary bytes, in an order the input
// chooses. Every failure must end in LExceptGame, never in a crash, a hang or
// an allocation the bytes cannot back.
//
// Input: a flag byte (bit 0 the stream hides its size, bit 1 the stream is a
// bounded view), a count byte n, n operation bytes, then the stream.
// Operation low 3 bits: 0 u32, 1 f32, 2 u8, 3 plain u32, 4 string (kept as
// the pool), 5 string reference into the pool, 6 a block of (op >> 3) bytes,
// 7 seek to (op >> 3) * 9.

#include "base/DExcept.h"
#include "base/lfmRead.h"
#include "tests/support/pack_fixtures.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using vosk::DFile;
using vosk::DString;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    lfmMessageMode = 0;
    const uint8_t flags = data[0];
    const size_t ops = data[1] < size - 2 ? data[1] : size - 2;
    const uint8_t* op = data + 2;
    const std::string bytes(reinterpret_cast<const char*>(data) + 2 + ops, size - 2 - ops);

    DFile whole, f;
    const bool sized = (flags & 1) == 0;
    if (flags & 2) {
        Check(packfix::OpenMemory(whole, "head" + bytes + "tail", "outer", sized));
        Check(f.OpenPart(whole, 4, uint32_t(bytes.size())));
    } else {
        Check(packfix::OpenMemory(f, bytes, "in", sized));
    }

    DString pool;
    try {
        for (size_t i = 0; i < ops; ++i) {
            const uint8_t o = op[i];
            switch (o & 7) {
                case 0: lfmReadU32(f); break;
                case 1: lfmReadF32(f); break;
                case 2: lfmReadU8(f); break;
                case 3: lfmReadPlainU32(f); break;
                case 4:
                    lfmReadString(f, pool);
                    Check(pool.GetLength() <= bytes.size());
                    Check(pool.GetCapacity() <= bytes.size() + 64);
                    break;
                case 5: {
                    L3D_STRREF r;
                    lfmReadStringRef(r, f, pool);
                    if (r.text) {
                        const char* begin = pool.GetText();
                        const uint32_t room = pool.GetCapacity() ? pool.GetCapacity() - 1 : 0;
                        Check(r.text >= begin && r.text + r.length <= begin + room);
                        volatile char sink = 0;
                        for (uint32_t k = 0; k < r.length; ++k) sink = char(sink ^ r.text[k]);
                    }
                    break;
                }
                case 6: {
                    char block[32];
                    lfmReadData(block, o >> 3, f);
                    break;
                }
                case 7: f.Seek(int32_t(o >> 3) * 9, DFile::kSeekBegin); break;
            }
        }
    } catch (const LExceptGame&) {}
    return 0;
}
