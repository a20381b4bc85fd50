#pragma once

#include "base/DObject.h"
#include "base/Dmb.h"
#include "base/rcptr.h"

#include <cstddef>
#include <cstdint>

namespace vosk {

// A growable narrow text (code page 932 bytes, double-byte characters allowed)
// over a reference-counted buffer whose capacity is 0 or a multiple of 32.
// GetBuffer shares the buffer; assignment between strings copies bytes, so two
// strings never share a buffer. Lengths and capacities are 32-bit: a request
// that does not fit fails as out of memory.
class DString : public DObject {
public:
    // The largest capacity request whose rounding to 32 still fits in 32 bits.
    static constexpr uint64_t kMaxReserve = 0xFFFFFFE0u;

    DString() = default;
    DString(const char* text) { Assign(text); }
    explicit DString(const rcptr<char>& text) { Assign(text.get()); }
    DString(const DString& o);
    DString(DString&& o) noexcept;
    ~DString() override;

    DString& operator=(const DString& o);
    DString& operator=(DString&& o) noexcept;
    DString& operator=(const char* text) {
        Assign(text);
        return *this;
    }

    // Grows the capacity to n rounded up to 32; never shrinks. Holders of the
    // old buffer keep the old bytes.
    void Reserve(uint64_t n);

    // The whole content becomes `text` (null or empty: length 0, buffer kept).
    void Assign(const char* text);
    void Assign(const rcptr<char>& text) { Assign(text.get()); }

    // Replaces the first `old` bytes with the first n bytes of `text`.
    void Replace(uint32_t old, uint64_t n, const char* text);

    void Append(const char* text);
    DString& operator+=(const rcptr<char>& text) {
        Append(text.get());
        return *this;
    }
    DString& operator+=(const char* text) {
        Append(text);
        return *this;
    }

    // A handle sharing the buffer; an unowned empty text when there is none.
    rcptr<char> GetBuffer();

    // Takes the length from the buffer after a caller wrote into it; a text
    // that fills the whole capacity is cut to keep its terminating NUL.
    void UpdateLength();

    // The text; never null.
    const char* GetText() const { return buffer_ ? buffer_.get() : ""; }
    uint32_t GetLength() const { return length_; }
    uint32_t GetCapacity() const { return capacity_; }

    // Equal to a null text exactly when empty.
    bool operator==(const char* text) const;
    bool operator==(const DString& o) const { return *this == o.GetText(); }

    // Compares: 0 for equal, 1 for different; a null text reads as empty.
    // The no-case forms fold only ASCII letters and take a double-byte
    // character (lead and trail byte) as one unit compared exactly.
    static int _CompareN(const char* a, uint64_t n, const char* b);
    static int _Compare(const char* a, const char* b);
    static int _CompareNoCaseN(uint64_t n, const char* a, const char* b);
    static int _CompareNoCase(const char* a, const char* b);

private:
    rcptr<char> buffer_;
    uint32_t capacity_ = 0;
    uint32_t length_ = 0;
};

// An unowned handle to a text that outlives it (a literal); never written.
inline rcptr<char> DstrLiteral(const char* text) {
    return rcptr<char>(const_cast<char*>(text));
}

// Copies `text` and its NUL into a buffer the caller sized (null: empty text).
char* DstrCopy(char* destination, const char* text);
// Appends `text` and a NUL at the end of the text in `destination`.
char* DstrCat(char* destination, const char* text);

// 16-bit code units of a narrow text: a single byte b becomes b, a double-byte
// character (lead, trail) becomes lead << 8 | trail. They are not Unicode.
// A lead byte whose trail would be the NUL or lie past n stands alone.

// Converts at most n bytes of `text`, stopping at its NUL, into `units`
// (room for n + 1), writes a 0 unit after the last and returns the unit count.
size_t DstrToCode16N(const char* text, char16_t* units, size_t n);
size_t DstrToCode16(const char* text, char16_t* units);

// Converts at most n units, stopping at a 0 unit, into `bytes` (room for
// 2n + 1), writes a NUL and returns the byte count including the NUL.
size_t DstrFromCode16N(char* bytes, const char16_t* units, size_t n);
size_t DstrFromCode16(char* bytes, const char16_t* units);

}  // namespace vosk
