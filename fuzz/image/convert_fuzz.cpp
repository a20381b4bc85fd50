// The four conversion families (plain, keep-alpha, alpha from green, set
// alpha) on every format pair, odd sizes and pitches, top-down holders with
// guard bytes and bottom-up images, against the slow reference model of the
// tests. Input: family, destination and source format, sizes, pitch padding,
// layout bits, the four requested extents, fillAlpha and spare, then the
// bytes that fill both images.
#include "image/DimgAlphaGreen.h"
#include "image/DimgConvert.h"
#include "image/DimgKeepAlpha.h"
#include "image/DimgSetAlpha.h"
#include "image/DimgYCrCb.h"
#include "tests/support/blit_model.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

using blit_model::Family;
using vosk::DImage;
using vosk::DImageHolder;
using vosk::DImageReverse;
using vosk::rcptr;

namespace {

constexpr size_t kGuard = 16;

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t Next() { return at < size ? data[at++] : uint8_t(at++ * 37); }
};

// A holder over a block with guards around the rows, or a bottom-up image.
struct Image {
    std::unique_ptr<DImage> image;
    rcptr<char> block;
    char* first = nullptr;  // first watched byte
    size_t watched = 0;     // rows, plus the guards of a holder
    bool bottomUp = false;

    bool Make(uint32_t width, uint32_t height, uint32_t pad, int format, bool reverse,
              Bytes& fill) {
        const uint32_t pitch = width * uint32_t(blit_model::Bytes(format)) + pad;
        const size_t rows = size_t(height) * pitch;
        bottomUp = reverse;
        if (reverse) {
            auto r = std::make_unique<DImageReverse>();
            if (!r->Create(width, height, pitch, DImageFormat(format))) return false;
            first = r->GetBuffer();
            watched = rows;
            image = std::move(r);
        } else {
            block.Alloc(rows + 2 * kGuard);
            auto h = std::make_unique<DImageHolder>();
            if (!h->Attach(block + std::ptrdiff_t(kGuard), width, height, pitch,
                           DImageFormat(format)))
                return false;
            first = block.get();
            watched = rows + 2 * kGuard;
            image = std::move(h);
        }
        for (size_t i = 0; i < watched; ++i) first[i] = char(fill.Next());
        return true;
    }

    std::vector<uint8_t> Snapshot() const { return std::vector<uint8_t>(first, first + watched); }

    blit_model::Layout LayoutOf(std::vector<uint8_t>& snap) const {
        return {snap.data() + (bottomUp ? 0 : kGuard),
                image->GetWidth(),
                image->GetHeight(),
                image->GetPitch(),
                int(image->GetFormat()),
                bottomUp};
    }
};

using Dispatcher = void (*)(DImage&, DImage&, uint32_t, uint32_t, uint32_t, uint32_t, uint8_t,
                            uint8_t);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool tables = DimgInitYCrCbTables();
    if (!tables || size < 16) return 0;
    Bytes in{data, size};
    const Family family = Family(in.Next() % 4);
    const int d = in.Next() % 8, s = in.Next() % 8;
    const uint32_t dw = 1 + in.Next() % 40, dh = 1 + in.Next() % 12;
    const uint32_t sw = 1 + in.Next() % 40, sh = 1 + in.Next() % 12;
    const uint32_t dpad = in.Next() % 9, spad = in.Next() % 9;
    const uint8_t layout = in.Next();
    // Extents up to twice the image (beyond it is clipped), 0 included.
    const uint32_t ew = in.Next() % (2 * dw + 1), eh = in.Next() % (2 * dh + 1);
    const uint32_t fw = in.Next() % (2 * sw + 1), fh = in.Next() % (2 * sh + 1);
    const uint8_t fillAlpha = in.Next(), spare = in.Next();
    const bool sameSize = layout & 4;

    Image dst, src;
    if (!dst.Make(dw, dh, dpad, d, layout & 1, in) || !src.Make(sw, sh, spad, s, layout & 2, in))
        __builtin_trap();
    blit_model::Extents e{ew, eh, sameSize ? ew : fw, sameSize ? eh : fh};

    std::vector<uint8_t> want = dst.Snapshot();
    std::vector<uint8_t> srcBytes = src.Snapshot();
    blit_model::Run(family, dst.LayoutOf(want), src.LayoutOf(srcBytes), e, fillAlpha);

    static const Dispatcher kRun[4] = {&DimgConvert, &DimgConvertKeepAlpha, &DimgCopyAlphaFromGreen,
                                       &DimgConvertSetAlpha};
    kRun[int(family)](*dst.image, *src.image, e.dstW, e.dstH, e.srcW, e.srcH, fillAlpha, spare);
    if (dst.Snapshot() != want || src.Snapshot() != srcBytes) __builtin_trap();
    return 0;
}
