// The image-handler registry and its PNG handler (over libpng).
#include "platform/morImage.h"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "platform/morContainer.h"
#include "platform/morFile.h"
#include "platform/morMessage.h"
#include "platform/morThread.h"

// ---- the registry ----

namespace {

struct Registry {
    morLock lock;
    morPool pool;  // handler records; morImageInit writes its one entry directly
    bool poolReady = false;
    morImageHandler png = {0, nullptr, nullptr};
    bool registered = false;
    bool atExit = false;
};

Registry g_registry;

}  // namespace

void _morImageRegistryInit() {
    morLockGuard guard(&g_registry.lock);
    if (g_registry.poolReady) return;
    morPoolInit(&g_registry.pool, sizeof(morImageHandler), 16, 128);
    g_registry.poolReady = true;
}

void mor_detail::morImageRegistryTerm() {
    morLockGuard guard(&g_registry.lock);
    if (!g_registry.poolReady) return;
    morPoolTerm(&g_registry.pool);
    g_registry.poolReady = false;
}

void morImageInit() {
    {
        morLockGuard guard(&g_registry.lock);
        if (g_registry.registered) return;
        g_registry.png = morImageHandler{MOR_IMAGE_TYPE_PNG, &mor_detail::morImagePngInfo,
                                         &mor_detail::morImagePngDecode};
        g_registry.registered = true;
        if (g_registry.atExit) return;
        g_registry.atExit = true;
    }
    if (std::atexit(&_morImageTerm) != 0)
        mor_detail::morMessageCantInitialize("morImageInit", MOR_REASON_ATEXIT);
}

void _morImageTerm() {
    morLockGuard guard(&g_registry.lock);
    if (!g_registry.registered) return;
    g_registry.png = morImageHandler{0, nullptr, nullptr};
    g_registry.registered = false;
}

bool morImageInitDone() {
    morLockGuard guard(&g_registry.lock);
    return g_registry.registered;
}

const morImageHandler* morImageFindHandler(uint32_t type) {
    morLockGuard guard(&g_registry.lock);
    return g_registry.registered && g_registry.png.type == type ? &g_registry.png : nullptr;
}

uint32_t morImageLayoutBytes(uint32_t layout) {
    switch (layout) {
        case MOR_IMAGE_LAYOUT_RGBA32: return 4;
        case MOR_IMAGE_LAYOUT_RGBA4444:
        case MOR_IMAGE_LAYOUT_RGB5A1:
        case MOR_IMAGE_LAYOUT_RGB565: return 2;
        default: return 0;
    }
}

// ---- the PNG handler ----
//
// libpng reports errors by longjmp. Every function below that sets a jump point
// holds only trivially destructible locals, and no C++ object with a destructor
// lives in any frame a jump can cross (the read callback leaves the file lock
// before it reports a short read).

namespace {

constexpr const char* kInfoName = "_morImagePngInfo";
constexpr const char* kDecodeName = "_morImagePngDecode";

struct PngSource {
    morFile* file;
    char error[128];  // libpng's last error text
};

void pngRead(png_structp png, png_bytep out, size_t n) {
    PngSource* source = static_cast<PngSource*>(png_get_io_ptr(png));
    uint32_t got = 0;
    morResult result = MOR_ERR_IO;
    if (n <= 0xFFFFFFFFu) {
        morFileLockEnter();
        result = morFileRead(static_cast<uint32_t>(n), out, source->file, &got);
        morFileLockLeave();
    }
    if (result != MOR_OK || got != n) png_error(png, "can't read data");
}

void pngError(png_structp png, png_const_charp message) {
    PngSource* source = static_cast<PngSource*>(png_get_error_ptr(png));
    if (source) {
        std::strncpy(source->error, message ? message : "", sizeof(source->error) - 1);
        source->error[sizeof(source->error) - 1] = 0;
    }
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// Reads and checks the 8-byte signature at the start of the file.
bool readSignature(morFile* file) {
    morFileLockGuard guard;
    if (morFileSeek64(0, file, 0) != MOR_OK) return false;
    png_byte signature[8];
    uint32_t got = 0;
    if (morFileRead(8, signature, file, &got) != MOR_OK || got != 8) return false;
    return png_sig_cmp(signature, 0, 8) == 0;
}

struct Decoder {
    PngSource source;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool alpha = false;  // the file has an alpha channel or a transparency chunk
    int passes = 1;
};

bool decoderOpen(Decoder* d, morFile* file) {
    d->source.file = file;
    d->source.error[0] = 0;
    if (!readSignature(file)) return false;
    d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d->source, &pngError, &pngWarning);
    if (!d->png) return false;
    d->info = png_create_info_struct(d->png);
    if (!d->info) return false;
    png_set_read_fn(d->png, &d->source, &pngRead);
    png_set_sig_bytes(d->png, 8);
    return true;
}

void decoderClose(Decoder* d) {
    if (d->png) png_destroy_read_struct(&d->png, d->info ? &d->info : nullptr, nullptr);
    d->png = nullptr;
    d->info = nullptr;
}

// The header and the chunks before the image data.
bool readHeader(Decoder* d) {
    if (setjmp(png_jmpbuf(d->png))) return false;
    png_read_info(d->png, d->info);
    d->width = png_get_image_width(d->png, d->info);
    d->height = png_get_image_height(d->png, d->info);
    return true;
}

// Every colour type to 8-bit RGBA; images without alpha get an opaque one.
bool setTransforms(Decoder* d) {
    if (setjmp(png_jmpbuf(d->png))) return false;
    const png_byte type = png_get_color_type(d->png, d->info);
    const png_byte depth = png_get_bit_depth(d->png, d->info);
    const bool transparency = png_get_valid(d->png, d->info, PNG_INFO_tRNS) != 0;
    d->alpha = (type & PNG_COLOR_MASK_ALPHA) != 0 || transparency;
    if (depth == 16) png_set_strip_16(d->png);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(d->png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(d->png);
    if (transparency) png_set_tRNS_to_alpha(d->png);
    if ((type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(d->png);
    if (!d->alpha) png_set_filler(d->png, 0xFF, PNG_FILLER_AFTER);
    d->passes = png_set_interlace_handling(d->png);
    png_read_update_info(d->png, d->info);
    return png_get_rowbytes(d->png, d->info) == static_cast<size_t>(d->width) * 4;
}

// Rows of RGBA into `rows` (row y at rows + y * stride), all passes.
bool readRows(Decoder* d, png_bytep rows, size_t stride) {
    if (setjmp(png_jmpbuf(d->png))) return false;
    for (int pass = 0; pass < d->passes; ++pass)
        for (png_uint_32 y = 0; y < d->height; ++y)
            png_read_row(d->png, rows + y * stride, nullptr);
    return true;
}

inline void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// RGBA bytes to one of the 16-bit layouts.
void packRow(const uint8_t* rgba, uint8_t* out, uint32_t width, uint32_t layout, uint16_t mask) {
    for (uint32_t x = 0; x < width; ++x, rgba += 4, out += 2) {
        const uint32_t r = rgba[0], g = rgba[1], b = rgba[2], a = rgba[3];
        uint32_t v = 0;
        if (layout == MOR_IMAGE_LAYOUT_RGBA4444)
            v = (r >> 4) | (g >> 4) << 4 | (b >> 4) << 8 | (a >> 4) << 12;
        else if (layout == MOR_IMAGE_LAYOUT_RGB5A1)
            v = (r >> 3) | (g >> 3) << 5 | (b >> 3) << 10 | (a >> 7) << 15;
        else
            v = (r >> 3) | (g >> 2) << 5 | (b >> 3) << 11;
        put16(out, v & mask);
    }
}

// One row at a time through `row` into a 16-bit layout.
bool readRowsPacked(Decoder* d, png_bytep row, uint8_t* out, size_t pitch, uint32_t layout,
                    uint16_t mask) {
    if (setjmp(png_jmpbuf(d->png))) return false;
    for (png_uint_32 y = 0; y < d->height; ++y) {
        png_read_row(d->png, row, nullptr);
        packRow(row, out + y * pitch, d->width, layout, mask);
    }
    return true;
}

// libpng's reason, at the debug level: the result code is what callers act on.
void reportError(const Decoder& d, const char* name) {
    if (d.source.error[0])
        morMessagePrint(MOR_LEVEL_DEBUG, u"Debug: [%s] %s", name,
                        static_cast<const char*>(d.source.error));
}

}  // namespace

morResult mor_detail::morImagePngInfo(const morImageHandler* entry, morImageInfo* info,
                                      morFile* file, const char16_t* path) {
    (void)entry;
    if (!info || !file) return MOR_ERR_NOT_FOUND;
    Decoder d;
    bool ok = decoderOpen(&d, file) && readHeader(&d);
    if (!ok) reportError(d, kInfoName);
    const png_uint_32 width = d.width, height = d.height;
    decoderClose(&d);
    if (!ok) return MOR_ERR_NOT_FOUND;
    info->width = width;
    info->height = height;
    _morImageLoadCommonInfo(info, path);
    return MOR_OK;
}

morResult mor_detail::morImagePngDecode(void* destination, uint32_t layout, uint32_t pitch,
                                        uint32_t maxRows, const morImageInfo* info, uint32_t flag,
                                        morFile* file) {
    const uint32_t bytes = morImageLayoutBytes(layout);
    if (bytes == 0 || flag != 0 || !destination || !info || !file) return MOR_ERR_NOT_FOUND;
    Decoder d;
    if (!decoderOpen(&d, file) || !readHeader(&d) || !setTransforms(&d)) {
        reportError(d, kDecodeName);
        decoderClose(&d);
        return MOR_ERR_NOT_FOUND;
    }
    if (d.height > maxRows || static_cast<uint64_t>(d.width) * bytes > pitch) {
        decoderClose(&d);
        return MOR_ERR_CREATE;
    }
    // No alpha wanted from an image that has some: clear the alpha field. (For
    // RGB5A1 that is bit 15; bit 12 belongs to blue.)
    const bool clear = (info->flags & MOR_IMAGE_ALPHA) == 0 && d.alpha;
    uint8_t* out = static_cast<uint8_t*>(destination);
    const size_t rowBytes = static_cast<size_t>(d.width) * 4;
    bool ok = false;
    if (layout == MOR_IMAGE_LAYOUT_RGBA32) {
        ok = readRows(&d, out, pitch);
        if (ok && clear)
            for (png_uint_32 y = 0; y < d.height; ++y)
                for (png_uint_32 x = 0; x < d.width; ++x)
                    out[y * static_cast<size_t>(pitch) + static_cast<size_t>(x) * 4 + 3] = 0;
    } else {
        const uint16_t mask = !clear                                ? 0xFFFF
                              : layout == MOR_IMAGE_LAYOUT_RGBA4444 ? 0x0FFF
                              : layout == MOR_IMAGE_LAYOUT_RGB5A1   ? 0x7FFF
                                                                    : 0xFFFF;
        if (d.passes == 1) {
            uint8_t* row = static_cast<uint8_t*>(std::malloc(rowBytes ? rowBytes : 1));
            if (!row) {
                decoderClose(&d);
                return MOR_ERR_CREATE;
            }
            ok = readRowsPacked(&d, row, out, pitch, layout, mask);
            std::free(row);
        } else {
            // Interlaced passes fill the rows bit by bit: gather the whole image first.
            // It is twice the destination, which the caller has already committed.
            const uint64_t total = static_cast<uint64_t>(rowBytes) * d.height;
            uint8_t* image =
                total <= SIZE_MAX ? static_cast<uint8_t*>(std::malloc(total ? total : 1)) : nullptr;
            if (!image) {
                decoderClose(&d);
                return MOR_ERR_CREATE;
            }
            ok = readRows(&d, image, rowBytes);
            if (ok)
                for (png_uint_32 y = 0; y < d.height; ++y)
                    packRow(image + y * rowBytes, out + y * static_cast<size_t>(pitch), d.width,
                            layout, mask);
            std::free(image);
        }
    }
    if (!ok) reportError(d, kDecodeName);
    decoderClose(&d);
    return ok ? MOR_OK : MOR_ERR_NOT_FOUND;
}
