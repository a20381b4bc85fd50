#include "image/DImage.h"

#include "base/DDebug.h"

#include <cinttypes>
#include <cstdio>

namespace vosk {

DImage::~DImage() {
    // Not virtual dispatch: a subclass is already gone here.
    DImage::Release();
    pixels_.Release();
}

bool DImage::Layout(uint32_t width, uint32_t height, uint32_t& pitch, uint32_t format,
                    uint32_t& bitsPerPixel, uint32_t& bytesPerPixel, bool checkPitch) {
    if (width == 0 || height == 0 || format >= kDImageFormatCount) return false;
    const uint32_t bits = DimgBitsPerPixel(format);
    const uint32_t bytes = (bits + 7) / 8;
    const uint64_t row = uint64_t(bytes) * width;
    uint64_t p = pitch;
    if (p == 0) p = (row + 3) / 4 * 4;
    if (p > 0xFFFFFFFFu) return false;
    if (checkPitch && p < row) return false;
    pitch = uint32_t(p);
    bitsPerPixel = bits;
    bytesPerPixel = bytes;
    return true;
}

bool DImage::Create(uint32_t width, uint32_t height, uint32_t pitch, DImageFormat format) {
    uint32_t bits = 0;
    uint32_t bytes = 0;
    if (!Layout(width, height, pitch, format, bits, bytes, true)) return false;
    if (width > kMaxSide || height > kMaxSide || uint64_t(height) * pitch > kMaxBytes) return false;

    if (pixels_ && height == height_ && pitch == pitch_) {
        width_ = width;
        bitsPerPixel_ = bits;
        bytesPerPixel_ = bytes;
        format_ = format;
        return true;
    }
    if (pixels_) return false;

    // The extra block moves row 0 onto a 16-byte boundary; the image's handle
    // points inside the allocation and shares its count.
    rcptr<char> block;
    block.Alloc(uint64_t(height) * pitch + kAlign);
    const uintptr_t at = reinterpret_cast<uintptr_t>(block.get());
    const std::ptrdiff_t skip = std::ptrdiff_t(kAlign - at % kAlign);
    pixels_ = block + skip;

    width_ = width;
    height_ = height;
    pitch_ = pitch;
    bitsPerPixel_ = bits;
    bytesPerPixel_ = bytes;
    format_ = format;
    return true;
}

bool DImage::Create(uint32_t width, uint32_t height, DImageFormat format) {
    return Create(width, height, 0, format);
}

bool DImage::Release() {
    if (!pixels_) return false;
    pixels_.Release();
    width_ = 0;
    height_ = 0;
    pitch_ = 0;
    bitsPerPixel_ = 0;
    bytesPerPixel_ = 0;
    return true;
}

char* DImage::GetOffset(char* address, int32_t x, int32_t y) const {
    return address + std::ptrdiff_t(x) * bytesPerPixel_ +
           std::ptrdiff_t(y) * std::ptrdiff_t(GetPitch());
}

const char* DImage::GetOffset(const char* address, int32_t x, int32_t y) const {
    return GetOffset(const_cast<char*>(address), x, y);
}

char* DImage::GetAddress(int32_t x, int32_t y) {
    char* p = pixels_.get();
    if (!p) return nullptr;
    return p + std::ptrdiff_t(y) * std::ptrdiff_t(pitch_) + std::ptrdiff_t(x) * bytesPerPixel_;
}

const char* DImage::GetAddress(int32_t x, int32_t y) const {
    return const_cast<DImage*>(this)->DImage::GetAddress(x, y);
}

char* DImage::AddRows(char* address, int32_t n) const {
    return address + std::ptrdiff_t(n) * std::ptrdiff_t(GetPitch());
}

char* DImage::NextRow(char* address) const {
    return address + std::ptrdiff_t(GetPitch());
}

char* DImage::GetTop() {
    return pixels_.get();
}

const char* DImage::GetTop() const {
    return pixels_.get();
}

// Bottom-up rows.

char* DImageReverse::GetOffset(char* address, int32_t x, int32_t y) const {
    return address + std::ptrdiff_t(x) * bytesPerPixel_ -
           std::ptrdiff_t(y) * std::ptrdiff_t(GetPitch());
}

const char* DImageReverse::GetOffset(const char* address, int32_t x, int32_t y) const {
    return GetOffset(const_cast<char*>(address), x, y);
}

char* DImageReverse::GetAddress(int32_t x, int32_t y) {
    char* p = pixels_.get();
    if (!p) return nullptr;
    return p + (std::ptrdiff_t(height_) - 1 - y) * std::ptrdiff_t(pitch_) +
           std::ptrdiff_t(x) * bytesPerPixel_;
}

const char* DImageReverse::GetAddress(int32_t x, int32_t y) const {
    return const_cast<DImageReverse*>(this)->DImageReverse::GetAddress(x, y);
}

char* DImageReverse::AddRows(char* address, int32_t n) const {
    return address - std::ptrdiff_t(n) * std::ptrdiff_t(GetPitch());
}

char* DImageReverse::NextRow(char* address) const {
    return address - std::ptrdiff_t(GetPitch());
}

char* DImageReverse::GetTop() {
    char* p = pixels_.get();
    if (!p) return nullptr;
    return p + (std::ptrdiff_t(height_) - 1) * std::ptrdiff_t(pitch_);
}

const char* DImageReverse::GetTop() const {
    return const_cast<DImageReverse*>(this)->DImageReverse::GetTop();
}

// Holders.

bool DImageHolder::Attach(const rcptr<char>& buffer, uint32_t width, uint32_t height,
                          uint32_t pitch, DImageFormat format) {
    uint32_t bits = 0;
    uint32_t bytes = 0;
    if (!Layout(width, height, pitch, format, bits, bytes, false)) return false;
    pixels_ = buffer;
    width_ = width;
    height_ = height;
    pitch_ = pitch;
    bitsPerPixel_ = bits;
    bytesPerPixel_ = bytes;
    format_ = format;
    return true;
}

bool DImageHolder::AttachBits(void* bits, uint32_t pitch, DImageFormat format, uint32_t width,
                              uint32_t height) {
    return Attach(rcptr<char>::Unowned(static_cast<char*>(bits)), width, height, pitch, format);
}

}  // namespace vosk

bool DimgFitsLoadLimit(const char* reader, int64_t width, int64_t height) {
    const int64_t most = vosk::DImage::kMaxLoadSide;
    if (width <= most && height <= most) return true;
    char line[160];
    std::snprintf(line, sizeof line,
                  "[%s] picture of %" PRId64 " x %" PRId64 " exceeds the %" PRId64 " x %" PRId64
                  " limit\n",
                  reader, width, height, most, most);
    vosk::DDebug::Write(line);
    return false;
}
