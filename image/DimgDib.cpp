#include "image/DimgDib.h"

#include "image/DSusiePlugin.h"

#include <cstring>
#include <vector>

namespace {

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t Le16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}

struct Bgr {
    uint8_t b, g, r;
};

inline void Put(uint8_t* out, uint32_t x, Bgr c) {
    uint8_t* p = out + 3 * size_t(x);
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
}

// One mask field, widened or narrowed to 8 bits: ((pixel & mask) >> right)
// << left, with the shifts worked out from the mask's lowest and highest set
// bits. A zero mask gives 0.
struct Field {
    uint32_t mask = 0;
    uint32_t right = 0;
    uint32_t left = 0;

    explicit Field(uint32_t m) : mask(m) {
        if (!m) return;
        const uint32_t shift = uint32_t(__builtin_ctz(m));
        const uint32_t width = 32 - uint32_t(__builtin_clz(m)) - shift;
        right = width >= 8 ? shift + width - 8 : shift;
        left = width >= 8 ? 0 : 8 - width;
    }

    uint8_t Get(uint32_t pixel) const { return uint8_t(((pixel & mask) >> right) << left); }
};

struct Header {
    uint32_t size;
    int32_t width;
    int32_t height;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t clrUsed;
};

}  // namespace

bool DimgDibToBgr24(vosk::DImage& image, const void* info, size_t infoSize, const void* bits,
                    size_t bitsSize) {
    if (!info || infoSize < DSUSIE_BI_SIZE) return false;
    const uint8_t* in = static_cast<const uint8_t*>(info);
    Header h;
    h.size = Le32(in + 0);
    h.width = int32_t(Le32(in + 4));
    h.height = int32_t(Le32(in + 8));
    h.bitCount = Le16(in + 14);
    h.compression = Le32(in + 16);
    h.clrUsed = Le32(in + 32);

    if (h.size < DSUSIE_BI_SIZE || h.size > infoSize) return false;
    if (h.width <= 0 || h.height == 0) return false;
    const bool topDown = h.height < 0;
    const uint64_t rows = topDown ? uint64_t(-int64_t(h.height)) : uint64_t(h.height);
    const uint32_t width = uint32_t(h.width);
    if (!DimgFitsLoadLimit("DimgDibToBgr24", width, int64_t(rows))) return false;

    const uint32_t bpp = h.bitCount;
    switch (bpp) {
        case 1:
        case 4:
        case 8:
        case 24:
            if (h.compression != DSUSIE_BI_RGB) return false;
            break;
        case 16:
        case 32:
            if (h.compression != DSUSIE_BI_RGB && h.compression != DSUSIE_BI_BITFIELDS)
                return false;
            break;
        default: return false;
    }

    // Colour table, or the masks.
    Bgr palette[256] = {};
    uint32_t masks[3] = {0, 0, 0};
    if (bpp <= 8) {
        const uint32_t most = 1u << bpp;
        uint32_t n = h.clrUsed == 0 || h.clrUsed > most ? most : h.clrUsed;
        const uint64_t room = (infoSize - h.size) / 4;
        if (n > room) n = uint32_t(room);
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* e = in + h.size + 4 * i;
            palette[i] = {e[0], e[1], e[2]};
        }
    } else if (h.compression == DSUSIE_BI_BITFIELDS) {
        if (infoSize < DSUSIE_BI_SIZE + 12) return false;
        masks[0] = Le32(in + 40);
        masks[1] = Le32(in + 44);
        masks[2] = Le32(in + 48);
    } else if (bpp == 16) {
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
    } else if (bpp == 32) {
        masks[0] = 0x00FF0000;
        masks[1] = 0x0000FF00;
        masks[2] = 0x000000FF;
    }
    const Field red(masks[0]), green(masks[1]), blue(masks[2]);

    const uint64_t stride = (uint64_t(bpp) * width + 31) / 32 * 4;
    const uint32_t pitch = uint32_t((3 * uint64_t(width) + 3) / 4 * 4);
    if (!image.Create(width, uint32_t(rows), pitch, BGR24)) return false;

    const uint8_t* source = static_cast<const uint8_t*>(bits);
    if (!source) bitsSize = 0;
    std::vector<uint8_t> partial;

    for (uint32_t y = 0; y < rows; ++y) {
        const uint64_t memoryRow = topDown ? y : rows - 1 - y;
        const uint64_t at = memoryRow * stride;
        const uint8_t* row;
        if (at + stride <= bitsSize) {
            row = source + at;
        } else {
            // A short bits block: the missing bytes are zero.
            partial.assign(size_t(stride), 0);
            if (at < bitsSize) std::memcpy(partial.data(), source + at, size_t(bitsSize - at));
            row = partial.data();
        }

        uint8_t* out = reinterpret_cast<uint8_t*>(image.GetAddress(0, int32_t(y)));
        switch (bpp) {
            case 1:
                for (uint32_t x = 0; x < width; ++x)
                    Put(out, x, palette[(row[x >> 3] >> (7 - (x & 7))) & 1]);
                break;
            case 4:
                for (uint32_t x = 0; x < width; ++x)
                    Put(out, x, palette[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF]);
                break;
            case 8:
                for (uint32_t x = 0; x < width; ++x) Put(out, x, palette[row[x]]);
                break;
            case 16:
                for (uint32_t x = 0; x < width; ++x) {
                    const uint32_t v = Le16(row + 2 * size_t(x));
                    Put(out, x, {blue.Get(v), green.Get(v), red.Get(v)});
                }
                break;
            case 24: std::memcpy(out, row, 3 * size_t(width)); break;
            default:
                for (uint32_t x = 0; x < width; ++x) {
                    const uint32_t v = Le32(row + 4 * size_t(x));
                    Put(out, x, {blue.Get(v), green.Get(v), red.Get(v)});
                }
                break;
        }
        out += 3 * size_t(width);
        std::memset(out, 0, pitch - 3 * size_t(width));
    }
    return true;
}
