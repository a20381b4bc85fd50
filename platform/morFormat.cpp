// The UTF-16 front end of the printf interpreter, behind morStringFormat and
// the message functions.
#include <cstring>
#include <string>

#include "base/DFormatCore.h"
#include "platform/morString.h"

namespace {

using vosk::DFormatArg;
using vosk::dformat_core::Directive;

constexpr size_t kInitialScratch = 1025;

// Where formatted units go: a bounded buffer that keeps counting past its end,
// or a string without limit.
class Sink {
public:
    Sink(char16_t* buffer, size_t limit) : buffer_(buffer), limit_(limit) {}
    explicit Sink(std::u16string* out) : out_(out) {}

    void Put(char16_t c) {
        if (out_)
            out_->push_back(c);
        else if (total_ < limit_)
            buffer_[total_] = c;
        ++total_;
    }
    void Put(const char16_t* s, size_t n) {
        if (out_) {
            out_->append(s, n);
        } else if (total_ < limit_) {
            const size_t room = limit_ - total_;
            std::memcpy(buffer_ + total_, s, (n < room ? n : room) * sizeof(char16_t));
        }
        total_ += n;
    }
    void Fill(char16_t c, size_t n) {
        if (out_) {
            out_->append(n, c);
        } else if (total_ < limit_) {
            const size_t room = limit_ - total_;
            for (size_t i = 0, m = n < room ? n : room; i < m; ++i) buffer_[total_ + i] = c;
        }
        total_ += n;
    }
    size_t total() const { return total_; }

private:
    char16_t* buffer_ = nullptr;
    size_t limit_ = 0;
    std::u16string* out_ = nullptr;
    size_t total_ = 0;
};

void putString16(Sink& sink, const Directive& dir, const char16_t* s, uint32_t length) {
    size_t n;
    if (length != MOR_STRING_ALL) {
        n = length;
        if (dir.hasPrecision && dir.precision < n) n = dir.precision;
    } else {
        n = 0;
        const size_t max = dir.hasPrecision ? dir.precision : SIZE_MAX;
        while (n < max && s[n]) ++n;
    }
    // Never end inside a surrogate pair.
    if (dir.hasPrecision && n > 0 && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF &&
        (length == MOR_STRING_ALL ? s[n] != 0 : n < length) && s[n] >= 0xDC00 && s[n] <= 0xDFFF)
        --n;
    vosk::dformat_core::PutField(sink, dir, s, n);
}

// Widths and precisions count the CP932 bytes, never splitting a character.
void putString8(Sink& sink, const Directive& dir, const char* text, uint32_t length) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
    const size_t max = dir.hasPrecision ? dir.precision : SIZE_MAX;
    size_t n = 0;
    bool ascii = true;
    while (n < max && (length == MOR_STRING_ALL ? s[n] != 0 : n < length)) {
        if (morCp932IsLead(s[n]) && (length == MOR_STRING_ALL ? s[n + 1] != 0 : n + 1 < length)) {
            if (n + 2 > max) break;
            ascii = false;
            n += 2;
        } else {
            if (s[n] >= 0x80) ascii = false;
            ++n;
        }
    }
    if (!dir.left) vosk::dformat_core::Pad(sink, dir.width, n);
    char16_t chunk[64];
    size_t m = 0;
    for (size_t i = 0; i < n;) {
        if (ascii) {
            chunk[m] = s[i++];
        } else {
            i += morCp932DecodeChar(s + i, n - i, &chunk[m]);
        }
        if (++m == 64) {
            sink.Put(chunk, m);
            m = 0;
        }
    }
    sink.Put(chunk, m);
    if (dir.left) vosk::dformat_core::Pad(sink, dir.width, n);
}

// UTF-16 output: CP932 arguments decode, and widths and precisions count each
// argument's own units.
struct Utf16 {
    using Unit = char16_t;
    static constexpr bool kPercentAfterFields = true;
    static constexpr bool kStarChecksArgument = true;
    static constexpr bool kStarUInt64Signed = true;
    static constexpr bool kSizeL64 = true;
    static constexpr bool kSizeWI = true;
    static constexpr bool kUpperCS = true;
    static constexpr bool kNullHonoursPrecision = true;
    static constexpr bool kPointerLikeC = false;
    static constexpr bool kCLocale = false;

    static void PutText(Sink& sink, const Directive& dir, const DFormatArg& a) {
        if (a.kind == DFormatArg::kStr16)
            putString16(sink, dir, a.s16, a.length);
        else
            putString8(sink, dir, a.s, a.length);
    }

    // A char as a CP932 byte, any other integer as one unit ('?' above U+FFFF).
    static size_t Character(const DFormatArg& a, char16_t out[vosk::dformat_core::kCharacterRoom]) {
        if (a.kind == DFormatArg::kChar) {
            const uint8_t b = static_cast<uint8_t>(a.i);
            morCp932DecodeChar(&b, 1, &out[0]);
        } else {
            out[0] = a.u <= 0xFFFF ? static_cast<char16_t>(a.u) : u'?';
        }
        return 1;
    }
};

// The result is built in a per-thread scratch buffer and copied out, so that
// arguments may point into the destination; the buffer only grows, so the
// steady state allocates nothing.
thread_local std::u16string t_scratch;

}  // namespace

int32_t morStringFormatV(char16_t* destination, uint32_t capacity, const char16_t* format,
                         morFormatArgs args) {
    if (capacity == 0) return 0;
    if (t_scratch.size() < capacity) t_scratch.resize(capacity);
    Sink sink(t_scratch.data(), capacity - 1);
    vosk::dformat_core::Run<Utf16>(sink, format ? format : u"", args);
    const size_t total = sink.total();
    // A result that does not fit entirely is no result.
    if (total < capacity) {
        std::memcpy(destination, t_scratch.data(), total * sizeof(char16_t));
        destination[total] = 0;
    } else {
        destination[0] = 0;
    }
    return total > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(total);
}

void morStringFormatAppendV(std::u16string& out, const char16_t* format, morFormatArgs args) {
    std::u16string result;
    Sink sink(&result);
    vosk::dformat_core::Run<Utf16>(sink, format ? format : u"", args);
    out += result;
}

void morStringInit() {
    t_scratch.reserve(kInitialScratch);
}

void morStringTerm() {
    std::u16string().swap(t_scratch);
}
