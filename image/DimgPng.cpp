#include "image/DimgPng.h"

#include "base/DDebug.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>

using vosk::DDebug;
using vosk::DExceptFile;
using vosk::DFile;
using vosk::DImage;

namespace {

// What the read callbacks need. `pending` holds an exception that is not
// the reader's own; it is thrown again once libpng is cleaned up.
struct PngSource {
    DFile* file = nullptr;
    std::exception_ptr pending;
};

// The decoded layout, filled before any pixel memory is made.
struct PngLayout {
    uint32_t width;
    uint32_t height;
    uint32_t passes;
    size_t rowBytes;
    bool alpha;
};

// Largest single read handed to the file.
constexpr size_t kReadPiece = size_t(1) << 20;

// Reads n bytes at the file position; the position before the read goes to
// `at`. Null on success, else the libpng error text. Never throws.
const char* ReadBlock(PngSource& source, png_bytep data, size_t n, int32_t* at) {
    try {
        if (at) {
            *at = source.file->Tell();
            if (*at < 0) return "can't read data.";
        }
        while (n) {
            const size_t piece = n < kReadPiece ? n : kReadPiece;
            if (source.file->Read(data, uint32_t(piece)) != int32_t(piece))
                return "can't read data";
            data += piece;
            n -= piece;
        }
        return nullptr;
    } catch (const DExceptFile&) {
        return "can't read data";
    } catch (...) {
        source.pending = std::current_exception();
        return "can't read data";
    }
}

}  // namespace

// libpng's error and warning handler: one log line, then back to the frame
// that set the jump buffer. No C++ object lives in this frame.
static void _DimgPngError(png_structp png, png_const_charp message) {
    char line[320];
    std::snprintf(line, sizeof(line), "[Error] %s\n", message ? message : "");
    DDebug::Write(line);
    png_longjmp(png, 1);
}

static void _DimgPngRead(png_structp png, png_bytep data, size_t n) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    const char* failure = ReadBlock(*source, data, n, nullptr);
    if (failure) png_error(png, failure);
}

static void _DimgPngReadScrambled(png_structp png, png_bytep data, size_t n) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    int32_t at = 0;
    const char* failure = ReadBlock(*source, data, n, &at);
    if (failure) png_error(png, failure);
    const uint32_t base = uint32_t(at);
    for (size_t i = 0; i < n; ++i) data[i] = png_byte(data[i] ^ uint8_t(base + uint32_t(i)));
}

namespace {

// Reads the header chunks and requests the transformations. Holds no C++
// object: libpng's errors jump back here.
bool PngStart(png_structp png, png_infop info, PngLayout* layout) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, type = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &type, &interlace, nullptr, nullptr);
    if (!DimgFitsLoadLimit("_DimgLoadPng", width, height)) return false;

    bool alpha = false;
    if (depth == 16) {
        png_set_strip_16(png);
        png_set_swap(png);
    }
    if (depth < 8) {
        png_set_packing(png);
        png_set_packswap(png);
    }
    if (type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    else if (type == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (trns) {
        png_set_tRNS_to_alpha(png);
        alpha = true;
    }
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY_ALPHA || type == PNG_COLOR_TYPE_RGB_ALPHA || trns) {
        png_set_invert_alpha(png);
        alpha = true;
    }
    layout->passes = uint32_t(png_set_interlace_handling(png));
    png_read_update_info(png, info);
    layout->rowBytes = png_get_rowbytes(png, info);
    layout->width = width;
    layout->height = height;
    layout->alpha = alpha;
    // The transformations give 8-bit RGB or RGBA; anything else is refused.
    return png_get_bit_depth(png, info) == 8 && png_get_channels(png, info) == (alpha ? 4 : 3);
}

// Reads every pass straight into the image rows: libpng writes only the
// pixels of the current pass, so each row keeps what earlier passes gave it.
void PngReadPasses(png_structp png, DImage* image, uint32_t passes) {
    const uint32_t height = image->GetHeight();
    for (uint32_t pass = 0; pass < passes; ++pass) {
        char* row = image->GetTop();
        for (uint32_t y = 0; y < height; ++y) {
            png_read_row(png, reinterpret_cast<png_bytep>(row), nullptr);
            row = image->NextRow(row);
        }
        image->Unlock();
    }
}

// The pixel rows and the chunks after them; no C++ object lives here.
bool PngRows(png_structp png, DImage* image, uint32_t passes) {
    if (setjmp(png_jmpbuf(png))) return false;
    PngReadPasses(png, image, passes);
    png_read_end(png, nullptr);
    return true;
}

// Owns the libpng structures of one decode.
struct PngStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngStructs() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

}  // namespace

bool _DimgLoadPng(DFile& file, DImage& image) {
    uint8_t head[8];
    if (!file.Seek(0, DFile::kSeekBegin) || file.Read(head, 4) != 4) return false;
    png_rw_ptr read = _DimgPngRead;
    int signatureBytes = 4;
    if (png_sig_cmp(head, 0, 4) != 0) {
        if (std::memcmp(head, kDimgQviStored, 4) != 0 &&
            std::memcmp(head, kDimgQviScrambled, 4) != 0)
            return false;
        if (file.Read(head + 4, 4) != 4) return false;
        if (std::memcmp(head, kDimgQviStored, 8) == 0)
            read = _DimgPngRead;
        else if (std::memcmp(head, kDimgQviScrambled, 8) == 0)
            read = _DimgPngReadScrambled;
        else
            return false;
        signatureBytes = 8;
    }

    PngSource source;
    source.file = &file;
    bool ok = false;
    {
        PngStructs s;
        s.png =
            png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, _DimgPngError, _DimgPngError);
        if (!s.png) return false;
        s.info = png_create_info_struct(s.png);
        if (!s.info) return false;
        // Accept what older decoders accepted: streams whose zlib header
        // understates the window, and sRGB profiles the checks would flag.
        // Benign errors reach the warning handler, which fails the load too.
        png_set_option(s.png, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);
        png_set_option(s.png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
        png_set_benign_errors(s.png, 1);
        // Sizes the image could not hold fail in the header; PngStart refuses
        // those beyond the load limit.
        png_set_user_limits(s.png, DImage::kMaxSide, DImage::kMaxSide);
        png_set_read_fn(s.png, &source, read);
        png_set_sig_bytes(s.png, signatureBytes);

        PngLayout layout{};
        if (PngStart(s.png, s.info, &layout) &&
            image.Create(layout.width, layout.height, layout.alpha ? RGBA32 : RGB24)) {
            if (layout.rowBytes <= image.GetPitch() && PngRows(s.png, &image, layout.passes)) {
                ok = true;
            } else {
                image.Unlock();
                image.Release();
            }
        }
    }
    if (source.pending) {
        image.Release();
        std::rethrow_exception(source.pending);
    }
    return ok;
}
