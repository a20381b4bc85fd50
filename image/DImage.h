#pragma once

#include "base/DObject.h"
#include "base/rcptr.h"

#include <cstddef>
#include <cstdint>

// Images: the eight pixel formats, DImage (a rectangle of pixels over a
// counted buffer) with its bottom-up and borrowed-memory forms, and the size
// limit of the image readers.

// The pixel format of an image. 16-bit formats are little-endian words with
// their fields named from the top bit down; the byte formats store their
// channels in the order named. Codes above 7 are invalid.
enum DImageFormat : uint32_t {
    RGBA32 = 0,
    RGB24 = 1,
    BGRA32 = 2,
    BGR24 = 3,
    A1R5G5B5 = 4,
    A4R4G4B4 = 5,
    R5G6B5 = 6,
    YCrCb24 = 7,
};

constexpr uint32_t kDImageFormatCount = 8;

// Bits per pixel of a valid format.
constexpr uint32_t DimgBitsPerPixel(uint32_t format) {
    switch (format) {
        case RGBA32:
        case BGRA32: return 32;
        case A1R5G5B5:
        case A4R4G4B4:
        case R5G6B5: return 16;
        default: return 24;
    }
}

namespace vosk {

using ::DImageFormat;

// A rectangle of pixels in one format over a reference-counted byte buffer.
// Logical row 0 is at GetTop; rows are reached only through the row-stepping
// operations, so a subclass may lay its rows out in another order. Offsets are
// computed as ptrdiff_t, never as wrapped 32-bit values.
//
// Sizes are capped: a side of at most kMaxSide pixels and at most kMaxBytes of
// rows (height * pitch), so no size can wrap an allocation.
class DImage : public DObject {
public:
    static constexpr uint32_t kMaxSide = 32768;
    static constexpr uint64_t kMaxBytes = uint64_t(512) << 20;
    // The largest picture a reader decodes (BMP, PNG, JPEG and the bitmaps of
    // the Susie plug-ins): 8192 x 8192, the largest texture the 3D device
    // offers. A file declaring more is refused before any pixel memory is made
    // (see DimgFitsLoadLimit).
    static constexpr uint32_t kMaxLoadSide = 8192;
    // Alignment of row 0 of a created image.
    static constexpr uint32_t kAlign = 16;

    DImage() = default;
    ~DImage() override;

    // Images are values of one owner; a copy would share the pixels.
    DImage(const DImage&) = delete;
    DImage& operator=(const DImage&) = delete;

    // Makes the pixel memory (not cleared). Pitch 0 means the row size rounded
    // up to 4 bytes; a pitch below the row size fails. An image that already
    // has this height and pitch keeps its memory and takes the new width and
    // format; any other size needs Release first. A failure changes nothing.
    virtual bool Create(uint32_t width, uint32_t height, uint32_t pitch, DImageFormat format);
    virtual bool Create(uint32_t width, uint32_t height, DImageFormat format);

    // Drops the pixel memory and the sizes; the format stays. False when there
    // was no memory.
    virtual bool Release();

    virtual uint32_t GetWidth() const { return width_; }
    virtual uint32_t GetHeight() const { return height_; }
    virtual uint32_t GetPitch() const { return pitch_; }
    virtual uint32_t GetBitsPerPixel() const { return bitsPerPixel_; }
    virtual uint32_t GetBytesPerPixel() const { return bytesPerPixel_; }
    virtual DImageFormat GetFormat() const { return format_; }

    // Pixel (x, y) counted from a row-0 address.
    virtual char* GetOffset(char* address, int32_t x, int32_t y) const;
    virtual const char* GetOffset(const char* address, int32_t x, int32_t y) const;

    // Pixel (x, y) of the image.
    virtual char* GetAddress(int32_t x, int32_t y);
    virtual const char* GetAddress(int32_t x, int32_t y) const;

    // The row n logical rows after the row at `address`, and the next row.
    virtual char* AddRows(char* address, int32_t n) const;
    virtual char* NextRow(char* address) const;
    const char* AddRows(const char* address, int32_t n) const {
        return AddRows(const_cast<char*>(address), n);
    }
    const char* NextRow(const char* address) const { return NextRow(const_cast<char*>(address)); }

    virtual char* Lock() { return GetTop(); }
    virtual char* LockBuffer() { return GetBuffer(); }

    // Logical row 0.
    virtual char* GetTop();
    virtual const char* GetTop() const;
    // The start of the memory.
    virtual char* GetBuffer() { return pixels_.get(); }
    virtual const char* GetBuffer() const { return pixels_.get(); }

    virtual void Unlock() {}

    // The memory handle (shares its count with the allocation).
    const rcptr<char>& GetPixels() const { return pixels_; }

protected:
    // Validates a format and sizes and fills in the per-pixel sizes and the
    // pitch (0 becomes the rounded row size). False for an invalid request.
    static bool Layout(uint32_t width, uint32_t height, uint32_t& pitch, uint32_t format,
                       uint32_t& bitsPerPixel, uint32_t& bytesPerPixel, bool checkPitch);

    rcptr<char> pixels_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t pitch_ = 0;
    uint32_t bitsPerPixel_ = 0;
    uint32_t bytesPerPixel_ = 0;
    DImageFormat format_ = RGBA32;
};

// Rows stored bottom-up: logical row y is memory row height - 1 - y, as in a
// BMP file, so a blit into it produces file order.
class DImageReverse : public DImage {
public:
    DImageReverse() = default;

    char* GetOffset(char* address, int32_t x, int32_t y) const override;
    const char* GetOffset(const char* address, int32_t x, int32_t y) const override;
    char* GetAddress(int32_t x, int32_t y) override;
    const char* GetAddress(int32_t x, int32_t y) const override;
    char* AddRows(char* address, int32_t n) const override;
    char* NextRow(char* address) const override;
    using DImage::AddRows;
    using DImage::NextRow;
    char* GetTop() override;
    const char* GetTop() const override;
};

// An image over memory it did not allocate.
class DImageHolder : public DImage {
public:
    DImageHolder() = default;

    // Shares `buffer` (its count is added, the old memory released). Pitch 0
    // means the row size rounded up to 4 bytes; a given pitch is trusted, as
    // the memory belongs to the caller.
    bool Attach(const rcptr<char>& buffer, uint32_t width, uint32_t height, uint32_t pitch,
                DImageFormat format);

    // Attach over memory that no count owns and that is never freed here.
    bool AttachBits(void* bits, uint32_t pitch, DImageFormat format, uint32_t width,
                    uint32_t height);
};

}  // namespace vosk

// True when a picture of width x height is within DImage::kMaxLoadSide on both
// sides. Otherwise one line goes to the debug log, "[reader] picture of W x H
// exceeds the 8192 x 8192 limit", and the result is false.
bool DimgFitsLoadLimit(const char* reader, int64_t width, int64_t height);
