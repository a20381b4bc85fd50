#include "base/DString.h"

#include <cstring>
#include <new>
#include <string>

namespace vosk {

namespace {

char g_emptyText[1] = {0};

bool IsAsciiLetter(unsigned char c) {
    unsigned char l = c | 0x20;
    return l >= 'a' && l <= 'z';
}

// strlen that refuses texts whose length does not fit a 32-bit string.
uint32_t TextLength(const char* text) {
    size_t n = std::strlen(text);
    if (n >= DString::kMaxReserve) throw std::bad_alloc();
    return uint32_t(n);
}

}  // namespace

DString::DString(const DString& o) {
    Replace(0, o.length_, o.GetText());
}

DString::DString(DString&& o) noexcept
    : buffer_(std::move(o.buffer_)), capacity_(o.capacity_), length_(o.length_) {
    o.capacity_ = 0;
    o.length_ = 0;
}

DString::~DString() {
    capacity_ = 0;
    length_ = 0;
}

DString& DString::operator=(const DString& o) {
    if (this != &o) Replace(length_, o.length_, o.GetText());
    return *this;
}

DString& DString::operator=(DString&& o) noexcept {
    if (this != &o) {
        buffer_ = std::move(o.buffer_);
        capacity_ = o.capacity_;
        length_ = o.length_;
        o.capacity_ = 0;
        o.length_ = 0;
    }
    return *this;
}

void DString::Reserve(uint64_t n) {
    if (n > kMaxReserve) throw std::bad_alloc();
    uint32_t c = (uint32_t(n) + 31) & ~uint32_t(31);
    if (c <= capacity_) return;
    rcptr<char> fresh;
    fresh.Alloc(c);
    if (buffer_) std::memcpy(fresh.get(), buffer_.get(), length_);
    fresh[length_] = 0;
    buffer_ = std::move(fresh);
    capacity_ = c;
}

void DString::Assign(const char* text) {
    Replace(length_, text ? TextLength(text) : 0, text);
}

void DString::Replace(uint32_t old, uint64_t n, const char* text) {
    if (!text || n == 0) {
        length_ = 0;
        if (buffer_) buffer_[0] = 0;
        return;
    }
    if (old > length_) old = length_;
    // A text taken from this string's own buffer would be moved or freed under
    // us: work from a copy.
    std::string copy;
    if (buffer_ && text >= buffer_.get() && text < buffer_.get() + capacity_) {
        copy.assign(text, n);
        text = copy.data();
    }
    uint64_t newLength = uint64_t(length_) - old + n;
    if (old < n) Reserve(newLength + 1);
    char* b = buffer_.get();
    if (n != old) std::memmove(b + n, b + old, length_ - old);
    std::memcpy(b, text, n);
    length_ = uint32_t(newLength);
    b[length_] = 0;
}

void DString::Append(const char* text) {
    if (!text) return;
    uint32_t i = TextLength(text);
    rcptr<char> keep = buffer_;  // `text` may lie in the buffer that Reserve replaces
    Reserve(uint64_t(length_) + i + 1);
    std::memmove(buffer_.get() + length_, text, i);
    length_ += i;
    buffer_[length_] = 0;
}

rcptr<char> DString::GetBuffer() {
    if (buffer_) return buffer_;
    return rcptr<char>(g_emptyText);
}

void DString::UpdateLength() {
    if (!buffer_) return;
    length_ = uint32_t(strnlen(buffer_.get(), capacity_));
    if (length_ == capacity_) {
        length_ = capacity_ - 1;
        buffer_[length_] = 0;
    }
}

bool DString::operator==(const char* text) const {
    if (!text || !buffer_) return (!text || !*text) && length_ == 0;
    return _Compare(text, buffer_.get()) == 0;
}

int DString::_CompareN(const char* a, uint64_t n, const char* b) {
    if (!a) a = "";
    if (!b) b = "";
    for (uint64_t i = 0; i < n; ++i) {
        if (a[i] == 0) return b[i] == 0 ? 0 : 1;
        if (b[i] != a[i]) return 1;
    }
    return 0;
}

int DString::_Compare(const char* a, const char* b) {
    if (!a) a = "";
    if (!b) b = "";
    size_t la = std::strlen(a);
    if (la != std::strlen(b)) return 1;
    return _CompareN(a, la, b);
}

int DString::_CompareNoCaseN(uint64_t n, const char* a, const char* b) {
    if (!a) a = "";
    if (!b) b = "";
    uint64_t i = 0;
    while (i < n) {
        auto ca = static_cast<unsigned char>(a[i]);
        auto cb = static_cast<unsigned char>(b[i]);
        if (ca == 0) return cb == 0 ? 0 : 1;
        if (cb == 0) return 1;
        if (DmbIsLead(ca)) {
            if (ca != cb) return 1;
            // A pair cut by the end of the text ends both texts there.
            if (a[i + 1] == 0) return b[i + 1] == 0 ? 0 : 1;
            if (a[i + 1] != b[i + 1]) return 1;
            i += 2;
            continue;
        }
        if (DmbIsLead(cb)) return 1;
        if (ca != cb && !((ca ^ cb) == 0x20 && IsAsciiLetter(ca) && IsAsciiLetter(cb))) return 1;
        ++i;
    }
    return 0;
}

int DString::_CompareNoCase(const char* a, const char* b) {
    if (!a) a = "";
    if (!b) b = "";
    size_t la = std::strlen(a);
    if (la != std::strlen(b)) return 1;
    return _CompareNoCaseN(la, a, b);
}

char* DstrCopy(char* destination, const char* text) {
    if (!text) text = "";
    size_t n = std::strlen(text);
    std::memmove(destination, text, n + 1);
    return destination;
}

char* DstrCat(char* destination, const char* text) {
    if (!text) text = "";
    size_t at = std::strlen(destination);
    size_t n = std::strlen(text);
    std::memmove(destination + at, text, n + 1);
    return destination;
}

size_t DstrToCode16N(const char* text, char16_t* units, size_t n) {
    size_t count = 0;
    if (text) {
        size_t i = 0;
        while (i < n && text[i]) {
            auto b = static_cast<unsigned char>(text[i]);
            if (DmbIsLead(b) && i + 1 < n && text[i + 1]) {
                units[count++] = char16_t(b << 8 | static_cast<unsigned char>(text[i + 1]));
                i += 2;
            } else {
                units[count++] = char16_t(b);
                ++i;
            }
        }
    }
    units[count] = 0;
    return count;
}

size_t DstrToCode16(const char* text, char16_t* units) {
    return DstrToCode16N(text, units, text ? std::strlen(text) : 0);
}

size_t DstrFromCode16N(char* bytes, const char16_t* units, size_t n) {
    size_t k = 0;
    if (units) {
        for (size_t i = 0; i < n && units[i]; ++i) {
            char16_t u = units[i];
            if (u >= 256) bytes[k++] = char(u >> 8);
            bytes[k++] = char(u & 0xFF);
        }
    }
    bytes[k++] = 0;
    return k;
}

size_t DstrFromCode16(char* bytes, const char16_t* units) {
    return DstrFromCode16N(bytes, units, SIZE_MAX);
}

}  // namespace vosk
