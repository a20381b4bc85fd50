#include "image/DimgBmp.h"

#include "base/DDebug.h"
#include "image/DimgConvert.h"

#include <cstdio>
#include <cstring>
#include <vector>

using vosk::DDebug;
using vosk::DExceptFile;
using vosk::DFile;
using vosk::DImage;
using vosk::DImageReverse;

namespace {

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;

uint16_t Get16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

void ReadExact(DFile& file, void* buffer, uint32_t n) {
    if (file.Read(buffer, n) != int32_t(n)) throw DExceptFile();
}

void WriteExact(DFile& file, const void* buffer, uint32_t n) {
    if (file.Write(buffer, n) != int32_t(n)) throw DExceptFile();
}

// Reads n bytes; false when fewer arrive.
bool ReadAll(DFile& file, void* buffer, uint32_t n) {
    return file.Read(buffer, n) == int32_t(n);
}

}  // namespace

void _DimgReadFileHeader(DFile& file, DimgBitmapFileHeader& header) {
    uint8_t b[kDimgBitmapFileHeaderSize];
    ReadExact(file, b, sizeof(b));
    header.type[0] = b[0];
    header.type[1] = b[1];
    header.size = Get32(b + 2);
    header.reserved1 = Get16(b + 6);
    header.reserved2 = Get16(b + 8);
    header.offBits = Get32(b + 10);
}

void _DimgReadInfoHeader(DFile& file, DimgBitmapInfoHeader& header) {
    uint8_t b[kDimgBitmapInfoHeaderSize];
    ReadExact(file, b, sizeof(b));
    header.size = Get32(b);
    header.width = int32_t(Get32(b + 4));
    header.height = int32_t(Get32(b + 8));
    header.planes = Get16(b + 12);
    header.bitCount = Get16(b + 14);
    header.compression = Get32(b + 16);
    header.sizeImage = Get32(b + 20);
    header.xPelsPerMeter = int32_t(Get32(b + 24));
    header.yPelsPerMeter = int32_t(Get32(b + 28));
    header.clrUsed = Get32(b + 32);
    header.clrImportant = Get32(b + 36);
}

void _DimgWriteFileHeader(DFile& file, const DimgBitmapFileHeader& header) {
    uint8_t b[kDimgBitmapFileHeaderSize];
    b[0] = header.type[0];
    b[1] = header.type[1];
    Put32(b + 2, header.size);
    Put16(b + 6, header.reserved1);
    Put16(b + 8, header.reserved2);
    Put32(b + 10, header.offBits);
    WriteExact(file, b, sizeof(b));
}

void _DimgWriteInfoHeader(DFile& file, const DimgBitmapInfoHeader& header) {
    uint8_t b[kDimgBitmapInfoHeaderSize];
    Put32(b, header.size);
    Put32(b + 4, uint32_t(header.width));
    Put32(b + 8, uint32_t(header.height));
    Put16(b + 12, header.planes);
    Put16(b + 14, header.bitCount);
    Put32(b + 16, header.compression);
    Put32(b + 20, header.sizeImage);
    Put32(b + 24, uint32_t(header.xPelsPerMeter));
    Put32(b + 28, uint32_t(header.yPelsPerMeter));
    Put32(b + 32, header.clrUsed);
    Put32(b + 36, header.clrImportant);
    WriteExact(file, b, sizeof(b));
}

namespace {

// The palette and rows of an accepted header into the created image; false
// on a short read.
bool ReadBitmapPixels(DImage& image, DFile& file, const DimgBitmapFileHeader& fh,
                      const DimgBitmapInfoHeader& ih, uint32_t width, uint32_t height) {
    const uint32_t depth = ih.bitCount;
    const int64_t headerEnd = int64_t(kDimgBitmapFileHeaderSize) + ih.size;
    uint8_t palette[256][4] = {};
    if (depth == 8) {
        const uint32_t used = ih.clrUsed == 0 || ih.clrUsed > 256 ? 256 : ih.clrUsed;
        if (!ReadAll(file, palette, used * 4)) return false;
    } else if (depth == 32 && ih.compression == kBiBitfields &&
               ih.size == kDimgBitmapInfoHeaderSize) {
        uint8_t masks[12];
        if (!ReadAll(file, masks, sizeof(masks))) return false;
    }
    // A longer header describes its own data position.
    if (ih.size > kDimgBitmapInfoHeaderSize && int64_t(fh.offBits) >= headerEnd &&
        !file.Seek(int32_t(fh.offBits), DFile::kSeekBegin))
        return false;

    const uint32_t rowBytes = depth == 32   ? 4 * width
                              : depth == 24 ? (3 * width + 3) / 4 * 4
                                            : (width + 3) / 4 * 4;
    std::vector<uint8_t> row(rowBytes);
    const bool topDown = ih.height < 0;
    for (uint32_t r = 0; r < height; ++r) {
        if (!ReadAll(file, row.data(), rowBytes)) return false;
        auto* out =
            reinterpret_cast<uint8_t*>(image.GetAddress(0, int32_t(topDown ? r : height - 1 - r)));
        const uint8_t* in = row.data();
        if (depth == 32) {
            for (uint32_t x = 0; x < width; ++x, in += 4, out += 4) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
                out[3] = in[3];
            }
        } else if (depth == 24) {
            for (uint32_t x = 0; x < width; ++x, in += 3, out += 4) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
                out[3] = 255;
            }
        } else {
            for (uint32_t x = 0; x < width; ++x, ++in, out += 4) {
                const uint8_t* e = palette[*in];
                out[0] = e[2];
                out[1] = e[1];
                out[2] = e[0];
                out[3] = 255;
            }
        }
    }
    return true;
}

}  // namespace

bool _DimgLoadBitmap(DImage& image, DFile& file) {
    DimgBitmapFileHeader fh;
    DimgBitmapInfoHeader ih;
    try {
        if (!file.Seek(0, DFile::kSeekBegin)) return false;
        _DimgReadFileHeader(file, fh);
        _DimgReadInfoHeader(file, ih);
    } catch (const DExceptFile&) {
        return false;
    }
    if (fh.type[0] != 'B' || fh.type[1] != 'M') return false;
    if (ih.compression != kBiRgb && ih.compression != kBiBitfields) return false;
    if (ih.bitCount != 8 && ih.bitCount != 24 && ih.bitCount != 32) return false;
    // The fields read are those of a 40-byte header; shorter ones differ.
    if (ih.size < kDimgBitmapInfoHeaderSize ||
        ih.size > uint32_t(INT32_MAX) - kDimgBitmapFileHeaderSize)
        return false;
    const int64_t height64 = ih.height < 0 ? -int64_t(ih.height) : int64_t(ih.height);
    if (ih.width <= 0 || height64 == 0) return false;
    if (!DimgFitsLoadLimit("_DimgLoadBitmap", ih.width, height64)) return false;
    const uint32_t width = uint32_t(ih.width);
    const uint32_t height = uint32_t(height64);

    if (!file.Seek(int32_t(kDimgBitmapFileHeaderSize + ih.size), DFile::kSeekBegin)) return false;
    if (!image.Create(width, height, RGBA32)) return false;
    image.GetTop();
    bool ok;
    try {
        ok = ReadBitmapPixels(image, file, fh, ih, width, height);
    } catch (...) {
        image.Unlock();
        image.Release();
        throw;
    }
    image.Unlock();
    if (!ok) image.Release();
    return ok;
}

bool DimgWriteBitmap(DFile& file, DImage& image) {
    const bool wasThrowing = file.GetThrow();
    try {
        file.SetThrow(true);
        if (!file.Seek(0, DFile::kSeekBegin)) throw DExceptFile();
        DimgBitmapFileHeader fh{{'B', 'M'}, 0, 0, 0, 0};
        const uint32_t width = image.GetWidth();
        const uint32_t height = image.GetHeight();
        DimgBitmapInfoHeader ih{
            kDimgBitmapInfoHeaderSize, int32_t(width), int32_t(height), 1, 24, 0, 0, 0, 0, 0, 0};
        _DimgWriteFileHeader(file, fh);
        _DimgWriteInfoHeader(file, ih);

        DImageReverse reverse;
        if (!reverse.Create(width, height, BGR24)) throw DExceptFile();
        DimgConvert(reverse, image, width, height, width, height, 0, 0);

        const int32_t dataOffset = file.Tell();
        // Only 3 * width bytes of each row are copied; the padding stays zero.
        const uint32_t pitch = (reverse.GetPitch() + 3) / 4 * 4;
        std::vector<char> row(pitch, 0);
        const char* memory = reverse.GetBuffer();
        for (uint32_t y = 0; y < height; ++y, memory += reverse.GetPitch()) {
            std::memcpy(row.data(), memory, size_t(3) * width);
            WriteExact(file, row.data(), pitch);
        }

        fh.size = uint32_t(file.GetSize());
        fh.offBits = uint32_t(dataOffset);
        if (!file.Seek(0, DFile::kSeekBegin)) throw DExceptFile();
        _DimgWriteFileHeader(file, fh);
    } catch (const DExceptFile&) {
        file.SetThrow(wasThrowing);
        if (wasThrowing) throw;
        char line[DFile::kNameSize + 48];
        std::snprintf(line, sizeof(line), "[DimgWriteBitmap] \"%s\": Write Error\n",
                      file.GetName());
        DDebug::Write(line);
        return false;
    }
    file.SetThrow(wasThrowing);
    return true;
}
