#include "base/DFormat.h"

#include "base/DCodePage.h"
#include "base/DFormatCore.h"
#include "base/Dmb.h"

#include <cstring>
#include <string>

namespace vosk {

namespace {

using dformat_core::Directive;

// Output cut at capacity - 1 bytes.
struct CutSink {
    char* d;
    uint32_t cap;
    uint32_t len = 0;

    size_t Room(size_t n) const {
        const size_t room = cap ? cap - 1 - len : 0;
        return n < room ? n : room;
    }
    void Put(const char* s, size_t n) {
        n = Room(n);
        std::memcpy(d + len, s, n);
        len += uint32_t(n);
    }
    void Put(char c) { Put(&c, 1); }
    void Fill(char c, size_t n) {
        n = Room(n);
        std::memset(d + len, c, n);
        len += uint32_t(n);
    }
};

// The bytes of a text up to `limit`, never ending inside a pair.
size_t CutText(const char* s, size_t length, size_t limit) {
    size_t i = 0;
    while (i < length && i < limit) {
        const size_t n = (DmbIsLead(s[i]) && i + 1 < length) ? 2 : 1;
        if (i + n > limit) break;
        i += n;
    }
    return i;
}

// Narrow output: UTF-16 arguments convert to the narrow encoding first, and
// widths and precisions count the converted bytes.
struct Narrow {
    using Unit = char;
    static constexpr bool kPercentAfterFields = false;
    static constexpr bool kStarChecksArgument = false;
    static constexpr bool kStarUInt64Signed = false;
    static constexpr bool kSizeL64 = false;
    static constexpr bool kSizeWI = false;
    static constexpr bool kUpperCS = false;
    static constexpr bool kNullHonoursPrecision = false;
    static constexpr bool kPointerLikeC = true;
    static constexpr bool kCLocale = true;

    template <class Sink>
    static void PutText(Sink& out, const Directive& sp, const DFormatArg& a) {
        const size_t limit = sp.hasPrecision ? sp.precision : ~size_t(0);
        if (a.kind == DFormatArg::kStr) {
            size_t n;
            if (a.length != DFormatArg::kWhole)
                n = a.length;
            else if (sp.hasPrecision)
                n = strnlen(a.s, limit + 1);  // a pair may reach one byte past the limit
            else
                n = std::strlen(a.s);
            dformat_core::PutField(out, sp, a.s, CutText(a.s, n, limit));
            return;
        }
        size_t n = 0;
        if (a.length != DFormatArg::kWhole)
            n = a.length;
        else
            while (a.s16[n]) ++n;
        const std::string s = DcpUtf16ToNarrow(a.s16, n);
        dformat_core::PutField(out, sp, s.data(), CutText(s.data(), s.size(), limit));
    }

    // A char16_t in the narrow encoding, any other integer as its low byte.
    static size_t Character(const DFormatArg& a, char out[dformat_core::kCharacterRoom]) {
        if (a.kind != DFormatArg::kChar16) {
            out[0] = char(a.u & 0xFF);
            return 1;
        }
        const char16_t unit = char16_t(a.u);
        const std::string s = DcpUtf16ToNarrow(&unit, 1);
        const size_t n =
            s.size() < dformat_core::kCharacterRoom ? s.size() : dformat_core::kCharacterRoom;
        std::memcpy(out, s.data(), n);
        return n;
    }
};

}  // namespace

uint32_t DstrFormatV(char* destination, uint32_t capacity, const char* format, DFormatArgs args) {
    CutSink out{destination, capacity};
    dformat_core::Run<Narrow>(out, format ? format : "", args);
    if (capacity) destination[out.len] = 0;
    return out.len;
}

}  // namespace vosk
