#include "tools/formats/kzt.h"

#include "tools/formats/kpf.h"

#include <algorithm>
#include <cstring>

namespace toolfmt {

namespace {

uint16_t to565(const uint8_t* c) {
    return uint16_t(((c[0] >> 3) << 11) | ((c[1] >> 2) << 5) | (c[2] >> 3));
}

void from565(uint16_t v, uint8_t* c) {
    const uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
    c[0] = uint8_t((r << 3) | (r >> 2));
    c[1] = uint8_t((g << 2) | (g >> 4));
    c[2] = uint8_t((b << 3) | (b >> 2));
    c[3] = 255;
}

void put16(std::string& out, uint16_t v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char(v >> 8));
}

uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The 4 x 4 block at (bx, by), edge pixels repeated.
void block(const RgbaImage& image, uint32_t bx, uint32_t by, uint8_t out[16][4]) {
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
            const uint32_t sx = std::min(bx * 4 + x, image.width - 1);
            const uint32_t sy = std::min(by * 4 + y, image.height - 1);
            std::memcpy(out[y * 4 + x], image.at(sx, sy), 4);
        }
    }
}

void palette(uint16_t c0, uint16_t c1, bool fourColours, uint8_t p[4][4]) {
    from565(c0, p[0]);
    from565(c1, p[1]);
    for (int k = 0; k < 3; ++k) {
        if (fourColours) {
            p[2][k] = uint8_t((2 * p[0][k] + p[1][k]) / 3);
            p[3][k] = uint8_t((p[0][k] + 2 * p[1][k]) / 3);
        } else {
            p[2][k] = uint8_t((p[0][k] + p[1][k]) / 2);
            p[3][k] = 0;
        }
    }
    p[2][3] = 255;
    p[3][3] = fourColours ? 255 : 0;
}

void encodeColour(const uint8_t px[16][4], std::string& out) {
    uint8_t lo[3] = {255, 255, 255};
    uint8_t hi[3] = {0, 0, 0};
    for (int i = 0; i < 16; ++i) {
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], px[i][k]);
            hi[k] = std::max(hi[k], px[i][k]);
        }
    }
    uint16_t c0 = to565(hi);
    uint16_t c1 = to565(lo);
    if (c0 < c1) std::swap(c0, c1);
    uint32_t indices = 0;
    if (c0 != c1) {
        uint8_t p[4][4];
        palette(c0, c1, true, p);
        for (int i = 0; i < 16; ++i) {
            int best = 0;
            int bestD = 1 << 30;
            for (int j = 0; j < 4; ++j) {
                int d = 0;
                for (int k = 0; k < 3; ++k) {
                    const int e = int(px[i][k]) - int(p[j][k]);
                    d += e * e;
                }
                if (d < bestD) {
                    bestD = d;
                    best = j;
                }
            }
            indices |= uint32_t(best) << (2 * i);
        }
    }
    put16(out, c0);
    put16(out, c1);
    for (int s = 0; s < 32; s += 8) out.push_back(char((indices >> s) & 0xFF));
}

}  // namespace

std::string DxtEncode(const RgbaImage& image, bool dxt3) {
    std::string out;
    const uint32_t bw = (image.width + 3) / 4;
    const uint32_t bh = (image.height + 3) / 4;
    for (uint32_t by = 0; by < bh; ++by) {
        for (uint32_t bx = 0; bx < bw; ++bx) {
            uint8_t px[16][4];
            block(image, bx, by, px);
            if (dxt3) {
                for (int i = 0; i < 16; i += 2)
                    out.push_back(char((px[i][3] >> 4) | (px[i + 1][3] & 0xF0)));
            }
            encodeColour(px, out);
        }
    }
    return out;
}

bool DxtDecode(const std::string& data, uint32_t width, uint32_t height, bool dxt3,
               RgbaImage& out) {
    if (width == 0 || height == 0 || width > kKztMaxSide || height > kKztMaxSide) return false;
    const uint32_t bw = (width + 3) / 4;
    const uint32_t bh = (height + 3) / 4;
    const uint64_t need = uint64_t(bw) * bh * (dxt3 ? 16 : 8);
    if (data.size() < need) return false;
    out.width = width;
    out.height = height;
    out.pixels.assign(size_t(width) * height * 4, 0);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data());
    for (uint32_t by = 0; by < bh; ++by) {
        for (uint32_t bx = 0; bx < bw; ++bx) {
            const uint8_t* alpha = dxt3 ? p : nullptr;
            const uint8_t* c = dxt3 ? p + 8 : p;
            p += dxt3 ? 16 : 8;
            const uint16_t c0 = uint16_t(c[0] | c[1] << 8);
            const uint16_t c1 = uint16_t(c[2] | c[3] << 8);
            uint8_t pal[4][4];
            palette(c0, c1, dxt3 || c0 > c1, pal);
            const uint32_t indices = get32(c + 4);
            for (uint32_t i = 0; i < 16; ++i) {
                const uint32_t x = bx * 4 + i % 4;
                const uint32_t y = by * 4 + i / 4;
                if (x >= width || y >= height) continue;
                uint8_t* d = out.at(x, y);
                std::memcpy(d, pal[(indices >> (2 * i)) & 3], 4);
                if (alpha) {
                    const uint8_t nibble = (alpha[i / 2] >> ((i & 1) * 4)) & 0xF;
                    d[3] = uint8_t(nibble * 17);
                }
            }
        }
    }
    return true;
}

uint32_t KztLevelBytes(uint32_t side, bool dxt3) {
    const uint32_t n = side * side;
    return dxt3 ? n : n / 2;
}

uint32_t KztLevelCount(uint32_t side) {
    if (side < 8) return 1;
    uint32_t n = 1;
    for (uint32_t s = side / 2; s >= 4; s /= 2) ++n;
    return n;
}

RgbaImage HalveImage(const RgbaImage& image) {
    RgbaImage out;
    out.width = std::max(1u, image.width / 2);
    out.height = std::max(1u, image.height / 2);
    out.pixels.resize(size_t(out.width) * out.height * 4);
    for (uint32_t y = 0; y < out.height; ++y) {
        for (uint32_t x = 0; x < out.width; ++x) {
            const uint32_t x0 = std::min(2 * x, image.width - 1);
            const uint32_t x1 = std::min(2 * x + 1, image.width - 1);
            const uint32_t y0 = std::min(2 * y, image.height - 1);
            const uint32_t y1 = std::min(2 * y + 1, image.height - 1);
            for (int k = 0; k < 4; ++k) {
                out.at(x, y)[k] = uint8_t((image.at(x0, y0)[k] + image.at(x1, y0)[k] +
                                           image.at(x0, y1)[k] + image.at(x1, y1)[k]) /
                                          4);
            }
        }
    }
    return out;
}

std::string BmpWrite(const RgbaImage& image, bool withAlpha) {
    const uint32_t bpp = withAlpha ? 4 : 3;
    const uint32_t row = (image.width * bpp + 3) / 4 * 4;
    const uint32_t data = row * image.height;
    std::string out;
    out += "BM";
    PutU32LE(out, 54 + data);
    PutU32LE(out, 0);
    PutU32LE(out, 54);
    PutU32LE(out, 40);
    PutU32LE(out, image.width);
    PutU32LE(out, image.height);
    put16(out, 1);
    put16(out, uint16_t(bpp * 8));
    for (int i = 0; i < 6; ++i) PutU32LE(out, 0);
    for (uint32_t y = image.height; y-- > 0;) {
        std::string line;
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint8_t* p = image.at(x, y);
            line.push_back(char(p[2]));
            line.push_back(char(p[1]));
            line.push_back(char(p[0]));
            if (withAlpha) line.push_back(char(p[3]));
        }
        line.resize(row, '\0');
        out += line;
    }
    return out;
}

bool BmpRead(const std::string& file, RgbaImage& out, std::string& error) {
    const auto* b = reinterpret_cast<const uint8_t*>(file.data());
    if (file.size() < 54 || b[0] != 'B' || b[1] != 'M') {
        error = "not a BMP file";
        return false;
    }
    const uint32_t offBits = get32(b + 10);
    const uint32_t headerSize = get32(b + 14);
    const int32_t width = int32_t(get32(b + 18));
    const int32_t height = int32_t(get32(b + 22));
    const uint32_t bpp = uint32_t(b[28] | b[29] << 8);
    const uint32_t compression = get32(b + 30);
    if (headerSize < 40 || (bpp != 24 && bpp != 32) || compression != 0) {
        error = "only uncompressed 24- and 32-bit BMP files are read";
        return false;
    }
    const uint32_t w = width > 0 ? uint32_t(width) : 0;
    const uint32_t h = height < 0 ? uint32_t(-int64_t(height)) : uint32_t(height);
    if (w == 0 || h == 0 || w > kKztMaxSide || h > kKztMaxSide) {
        error = "BMP size out of range";
        return false;
    }
    const uint64_t row = (uint64_t(w) * (bpp / 8) + 3) / 4 * 4;
    if (offBits > file.size() || file.size() - offBits < row * h) {
        error = "BMP rows cut short";
        return false;
    }
    out.width = w;
    out.height = h;
    out.pixels.assign(size_t(w) * h * 4, 0);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* in = b + offBits + row * (height < 0 ? y : h - 1 - y);
        for (uint32_t x = 0; x < w; ++x, in += bpp / 8) {
            uint8_t* p = out.at(x, y);
            p[0] = in[2];
            p[1] = in[1];
            p[2] = in[0];
            p[3] = bpp == 32 ? in[3] : 255;
        }
    }
    return true;
}

std::string KztWrite(const KztParts& parts) {
    std::vector<KpfMember> members;
    if (parts.hasSpec) {
        std::string spec = parts.magic;
        PutU32LE(spec, parts.size);
        members.push_back({"spec", spec});
    }
    if (parts.hasCompress) members.push_back({"compress", parts.compress});
    if (parts.hasRaw) members.push_back({"raw", parts.raw});
    return KpfWrite(members);
}

bool KztBuild(const RgbaImage& image, bool alpha, std::string& out, std::string& error) {
    const uint32_t side = image.width;
    if (image.width != image.height || side < 4 || (side & (side - 1)) != 0) {
        error = "a kzt texture is square with a power-of-two side of at least 4";
        return false;
    }
    KztParts parts;
    parts.magic = alpha ? "KXRA" : "KXRC";
    parts.size = side;
    parts.hasCompress = true;
    parts.hasRaw = true;
    RgbaImage level = image;
    const uint32_t levels = KztLevelCount(side);
    for (uint32_t i = 0; i < levels; ++i) {
        parts.compress += DxtEncode(level, alpha);
        if (i + 1 < levels) level = HalveImage(level);
    }
    RgbaImage inverted = image;
    for (size_t i = 3; i < inverted.pixels.size(); i += 4)
        inverted.pixels[i] = uint8_t(255 - inverted.pixels[i]);
    parts.raw = BmpWrite(inverted, alpha);
    out = KztWrite(parts);
    return true;
}

bool KztRead(const std::string& file, KztParts& parts, std::string& error) {
    std::vector<KpfMember> members;
    if (!KpfRead(file, members, error)) return false;
    parts = KztParts{};
    parts.hasSpec = false;
    for (const KpfMember& m : members) {
        std::string name = m.name;
        for (char& c : name) {
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        }
        if (name == "spec") {
            if (m.data.size() < 8) {
                error = "spec member shorter than 8 bytes";
                return false;
            }
            parts.hasSpec = true;
            parts.magic = m.data.substr(0, 4);
            parts.size = get32(reinterpret_cast<const uint8_t*>(m.data.data()) + 4);
        } else if (name == "compress") {
            parts.hasCompress = true;
            parts.compress = m.data;
        } else if (name == "raw") {
            parts.hasRaw = true;
            parts.raw = m.data;
        }
    }
    if (!parts.hasSpec) {
        error = "no spec member";
        return false;
    }
    if (parts.magic != "KXRC" && parts.magic != "KXRA") {
        error = "spec magic is neither KXRC nor KXRA";
        return false;
    }
    return true;
}

}  // namespace toolfmt
