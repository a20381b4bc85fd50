#include "image/DimgJpeg.h"

#include <cstdio>
// libjpeg's headers need FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <exception>

using vosk::DExceptFile;
using vosk::DFile;
using vosk::DImage;

namespace {

constexpr size_t kJpegBufferSize = 4096;

struct _DimgJpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

struct _DimgJpegSource {
    jpeg_source_mgr pub;
    DFile* file;
    bool startOfFile;
    std::exception_ptr* pending;
    JOCTET buffer[kJpegBufferSize];
};

// Runs `step` on the file, turning an exception into false. A foreign one is
// kept for the caller to throw again.
template <class F>
bool FileStep(_DimgJpegSource* source, F step) {
    try {
        return step();
    } catch (const DExceptFile&) {
        return false;
    } catch (...) {
        *source->pending = std::current_exception();
        return false;
    }
}

}  // namespace

// The error handler jumps back to the decoding frame; no C++ object lives
// between the two.
static void _DimgJpegErrorExit(j_common_ptr cinfo) {
    auto* error = reinterpret_cast<_DimgJpegError*>(cinfo->err);
    longjmp(error->jump, 1);
}

namespace {

void DimgJpegOutputMessage(j_common_ptr) {}

}  // namespace

static void _DimgJpegInitSource(j_decompress_ptr cinfo) {
    auto* source = reinterpret_cast<_DimgJpegSource*>(cinfo->src);
    source->startOfFile = true;
    if (!FileStep(source, [source] { return source->file->Seek(0, DFile::kSeekBegin); }))
        ERREXIT(cinfo, JERR_FILE_READ);
}

static boolean _DimgJpegFillInput(j_decompress_ptr cinfo) {
    auto* source = reinterpret_cast<_DimgJpegSource*>(cinfo->src);
    int32_t n = 0;
    bool thrown = false;
    const bool read = FileStep(source, [source, &n, &thrown] {
        thrown = true;
        n = source->file->Read(source->buffer, kJpegBufferSize);
        thrown = false;
        return true;
    });
    if (!read && thrown) ERREXIT(cinfo, JERR_FILE_READ);
    if (n <= 0) {
        if (source->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        source->buffer[0] = JOCTET(0xFF);
        source->buffer[1] = JOCTET(JPEG_EOI);
        n = 2;
    }
    source->pub.next_input_byte = source->buffer;
    source->pub.bytes_in_buffer = size_t(n);
    source->startOfFile = false;
    return TRUE;
}

// `long` is libjpeg's type for this callback.
static void _DimgJpegSkipInput(j_decompress_ptr cinfo, long n) {
    auto* source = reinterpret_cast<_DimgJpegSource*>(cinfo->src);
    if (n <= 0) return;
    const uint64_t want = uint64_t(n);
    if (want > source->pub.bytes_in_buffer) {
        const uint64_t forward = want - source->pub.bytes_in_buffer;
        if (forward > uint64_t(INT32_MAX) || !FileStep(source, [source, forward] {
                return source->file->Seek(int32_t(forward), DFile::kSeekCurrent);
            }))
            ERREXIT(cinfo, JERR_FILE_READ);
        source->pub.next_input_byte = nullptr;
        source->pub.bytes_in_buffer = 0;
    } else {
        source->pub.next_input_byte += want;
        source->pub.bytes_in_buffer -= size_t(want);
    }
}

namespace {

void DimgJpegTermSource(j_decompress_ptr) {}

// Reads the scanlines straight into the image rows.
void JpegReadRows(jpeg_decompress_struct* cinfo, DImage* image) {
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row =
            reinterpret_cast<JSAMPROW>(image->GetAddress(0, int32_t(cinfo->output_scanline)));
        jpeg_read_scanlines(cinfo, &row, 1);
    }
}

// The whole decode. libjpeg's errors jump back here, so this frame holds no
// C++ object; `created` tells the caller to release the image on failure.
bool JpegDecode(jpeg_decompress_struct* cinfo, _DimgJpegError* error, DImage* image,
                bool* created) {
    if (setjmp(error->jump)) return false;
    jpeg_read_header(cinfo, TRUE);
    // Sizes beyond the load limit are refused before libjpeg allocates its
    // own buffers for them.
    if (cinfo->image_width == 0 || cinfo->image_height == 0 ||
        !DimgFitsLoadLimit("_DimgLoadJpeg", cinfo->image_width, cinfo->image_height))
        return false;
    cinfo->out_color_space = JCS_RGB;
    cinfo->dct_method = JDCT_FLOAT;
    jpeg_start_decompress(cinfo);
    if (cinfo->output_components != 3) return false;
    if (!image->Create(cinfo->output_width, cinfo->output_height, RGB24)) return false;
    *created = true;
    image->GetTop();
    JpegReadRows(cinfo, image);
    image->Unlock();
    jpeg_finish_decompress(cinfo);
    return true;
}

// Makes the decompressor; its errors jump back here.
bool JpegCreate(jpeg_decompress_struct* cinfo, _DimgJpegError* error) {
    if (setjmp(error->jump)) return false;
    jpeg_create_decompress(cinfo);
    return true;
}

// Owns the decompressor of one decode.
struct JpegDecompressor {
    jpeg_decompress_struct cinfo{};
    bool made = false;
    ~JpegDecompressor() {
        if (made) jpeg_destroy_decompress(&cinfo);
    }
};

}  // namespace

bool _DimgLoadJpeg(DImage& image, DFile& file) {
    std::exception_ptr pending;
    bool ok = false;
    bool created = false;
    {
        _DimgJpegError error{};
        _DimgJpegSource source{};
        JpegDecompressor d;
        d.cinfo.err = jpeg_std_error(&error.pub);
        error.pub.error_exit = _DimgJpegErrorExit;
        error.pub.output_message = DimgJpegOutputMessage;
        d.made = JpegCreate(&d.cinfo, &error);
        if (d.made) {
            source.pub.init_source = _DimgJpegInitSource;
            source.pub.fill_input_buffer = _DimgJpegFillInput;
            source.pub.skip_input_data = _DimgJpegSkipInput;
            source.pub.resync_to_restart = jpeg_resync_to_restart;
            source.pub.term_source = DimgJpegTermSource;
            source.pub.bytes_in_buffer = 0;
            source.pub.next_input_byte = nullptr;
            source.file = &file;
            source.startOfFile = true;
            source.pending = &pending;
            d.cinfo.src = &source.pub;
            ok = JpegDecode(&d.cinfo, &error, &image, &created);
        }
    }
    if (!ok && created) {
        image.Unlock();
        image.Release();
    }
    if (pending) std::rethrow_exception(pending);
    return ok;
}
