#include <png.h>

#include <cstdio>
#include <cstring>

#include "tools/formats/kpf.h"
#include "tools/formats/kzt.h"
#include "tools/orvtool/commands.h"

namespace {

// A PNG in memory as RGBA pixels; `alpha` tells whether the file has alpha.
bool DecodePng(const std::string& data, toolfmt::RgbaImage& out, bool& alpha, std::string& error) {
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
        error = image.message;
        return false;
    }
    alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    if (image.width == 0 || image.height == 0 || image.width > toolfmt::kKztMaxSide ||
        image.height > toolfmt::kKztMaxSide) {
        png_image_free(&image);
        error = "picture size out of range";
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    out.width = image.width;
    out.height = image.height;
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        error = image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

bool EncodePng(const toolfmt::RgbaImage& in, std::string& out, std::string& error) {
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = in.width;
    image.height = in.height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, in.pixels.data(), 0, nullptr)) {
        error = image.message;
        return false;
    }
    out.resize(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, in.pixels.data(), 0, nullptr)) {
        error = image.message;
        return false;
    }
    out.resize(size);
    return true;
}

// Level 0 of a texture: the compressed level when present, else the raw
// member with its stored alpha turned back (BMP) or as stored (PNG).
bool ViewImage(const toolfmt::KztParts& parts, toolfmt::RgbaImage& out, std::string& error) {
    const bool alpha = parts.magic == "KXRA";
    if (parts.hasCompress) {
        if (!toolfmt::DxtDecode(parts.compress, parts.size, parts.size, alpha, out)) {
            error = "compress member shorter than its first level";
            return false;
        }
        return true;
    }
    if (!parts.hasRaw) {
        error = "neither a compress nor a raw member";
        return false;
    }
    if (parts.raw.compare(0, 2, "BM") == 0) {
        if (!toolfmt::BmpRead(parts.raw, out, error)) return false;
        for (size_t i = 3; i < out.pixels.size(); i += 4)
            out.pixels[i] = uint8_t(255 - out.pixels[i]);
        if (!alpha) {
            for (size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
        }
        return true;
    }
    bool hasAlpha = false;
    return DecodePng(parts.raw, out, hasAlpha, error);
}

}  // namespace

int KztCommand(const std::vector<std::string>& args) {
    const std::string sub = args.empty() ? "" : args[0];
    const bool ok = (sub == "build" && args.size() == 3) || (sub == "list" && args.size() == 2) ||
                    (sub == "extract" && args.size() == 4) || (sub == "view" && args.size() == 3);
    if (!ok) {
        std::fputs(
            "usage: orvtool kzt build <in.png> <out.kzt> | list <in.kzt> | extract <in.kzt> "
            "<member> <out> | view <in.kzt> <out.png>\n",
            stderr);
        return 2;
    }
    std::string in;
    std::string error;
    if (!ReadWholeFile(args[1], in)) return 1;
    if (sub == "build") {
        toolfmt::RgbaImage image;
        bool alpha = false;
        std::string out;
        if (!DecodePng(in, image, alpha, error) || !toolfmt::KztBuild(image, alpha, out, error)) {
            std::fprintf(stderr, "orvtool: %s: %s\n", args[1].c_str(), error.c_str());
            return 1;
        }
        return WriteWholeFile(args[2], out) ? 0 : 1;
    }
    toolfmt::KztParts parts;
    if (!toolfmt::KztRead(in, parts, error)) {
        std::fprintf(stderr, "orvtool: %s: %s\n", args[1].c_str(), error.c_str());
        return 1;
    }
    if (sub == "list") {
        const bool alpha = parts.magic == "KXRA";
        std::printf("spec %s %u\n", parts.magic.c_str(), parts.size);
        if (parts.hasCompress) {
            std::printf("compress %zu bytes (%s)\n", parts.compress.size(),
                        alpha ? "DXT3" : "DXT1");
        }
        if (parts.hasRaw) std::printf("raw %zu bytes\n", parts.raw.size());
        return 0;
    }
    if (sub == "extract") {
        std::vector<toolfmt::KpfMember> members;
        toolfmt::KpfRead(in, members, error);
        for (const toolfmt::KpfMember& m : members) {
            std::string name = m.name;
            for (char& c : name) {
                if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            }
            std::string want = args[2];
            for (char& c : want) {
                if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            }
            if (name == want) return WriteWholeFile(args[3], m.data) ? 0 : 1;
        }
        std::fprintf(stderr, "orvtool: %s: no member \"%s\"\n", args[1].c_str(), args[2].c_str());
        return 1;
    }
    toolfmt::RgbaImage image;
    std::string png;
    if (!ViewImage(parts, image, error) || !EncodePng(image, png, error)) {
        std::fprintf(stderr, "orvtool: %s: %s\n", args[1].c_str(), error.c_str());
        return 1;
    }
    return WriteWholeFile(args[2], png) ? 0 : 1;
}
