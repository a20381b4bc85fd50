// The PNG handler's header and decode paths on arbitrary files and on generated
// files with bytes changed.
// Input: 'G', four parameter bytes (width, height, colour type and depth, bit 0
// interlace, bit 1 transparency chunk, bit 2 cut the file), the sample bytes,
// and after a '!' (offset low, offset high, XOR) triples applied to the file;
// any other first byte: the whole input is the file.
#include <png.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/morFile.h"
#include "platform/morImage.h"
#include "platform/morInit.h"
#include "platform/morMessage.h"
#include "platform/morString.h"
#include "tests/support/png_writer.h"

namespace {

constexpr uint64_t kMaxPixels = uint64_t(1) << 20;

int g_fd = -1;
std::u16string g_path;

void quiet(int32_t, const char16_t*) {}

void setUp() {
    morInit();
    morMessageSetOutput(&quiet);
    morImageInit();
    g_fd = memfd_create("png", 0);
    if (g_fd < 0) std::abort();
    g_path = morUtf16FromUtf8("/proc/self/fd/" + std::to_string(g_fd));
}

// Writes a small PNG; empty when libpng refuses the parameters.
std::string generate(const uint8_t* data, size_t size, std::vector<uint8_t>* edits) {
    static const int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_PALETTE,
                                 PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB_ALPHA};
    static const int kDepths[5][5] = {
        {1, 2, 4, 8, 16}, {8, 16, 8, 16, 8}, {1, 2, 4, 8, 8}, {8, 16, 8, 16, 8}, {8, 16, 8, 16, 8}};
    uint8_t p[4] = {};
    for (size_t i = 0; i < 4 && i < size; ++i) p[i] = data[i];
    const size_t used = size < 4 ? size : 4;
    const uint8_t* samples = data + used;
    size_t sampleCount = size - used;
    if (const void* bang = std::memchr(samples, '!', sampleCount)) {
        const size_t at = static_cast<const uint8_t*>(bang) - samples;
        edits->assign(samples + at + 1, samples + sampleCount);
        sampleCount = at;
    }
    const uint32_t width = 1 + p[0] % 24, height = 1 + p[1] % 24;
    const int t = p[2] % 5;
    const int type = kTypes[t], depth = kDepths[t][(p[2] / 5) % 5];
    pngfix::PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.colorType = type;
    spec.bitDepth = depth;
    spec.interlace = p[3] & 1;
    const size_t n = static_cast<size_t>(width) * height * pngfix::Channels(type);
    const uint32_t mask = (1u << depth) - 1;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t byte = sampleCount ? samples[i % sampleCount] : (i * 31) & 0xFF;
        spec.samples.push_back(static_cast<uint16_t>((depth == 16 ? byte * 257u : byte) & mask));
    }
    if (type == PNG_COLOR_TYPE_PALETTE)
        for (uint32_t i = 0; i < (1u << depth); ++i)
            spec.palette.push_back(png_color{png_byte(i), png_byte(255 - i), png_byte(i * 7)});
    if (p[3] & 2) {
        if (type == PNG_COLOR_TYPE_PALETTE)
            spec.trns = {0, 128, 255};
        else if (type == PNG_COLOR_TYPE_GRAY)
            spec.trns = {0};
        else if (type == PNG_COLOR_TYPE_RGB)
            spec.trns = {0, 0, 0};
    }
    std::string file;
    try {
        file = pngfix::WritePng(spec);
    } catch (const std::runtime_error&) {
        return std::string();
    }
    if ((p[3] & 4) && !file.empty()) file.resize(file.size() * (p[3] >> 3) / 32);
    return file;
}

void decodeAll(morFile* file, const morImageInfo& info) {
    if (static_cast<uint64_t>(info.width) * info.height > kMaxPixels) return;
    const uint32_t layouts[] = {MOR_IMAGE_LAYOUT_RGBA32, MOR_IMAGE_LAYOUT_RGBA4444,
                                MOR_IMAGE_LAYOUT_RGB5A1, MOR_IMAGE_LAYOUT_RGB565};
    for (uint32_t layout : layouts) {
        const uint32_t pitch = info.width * morImageLayoutBytes(layout);
        std::vector<uint8_t> out(static_cast<size_t>(pitch) * info.height + 1);
        const morResult r =
            mor_detail::morImagePngDecode(out.data(), layout, pitch, info.height, &info, 0, file);
        if (r != MOR_OK && r != MOR_ERR_NOT_FOUND) std::abort();
        // One byte short per row, and one row short, are refused before any write.
        if (pitch > 0 && mor_detail::morImagePngDecode(out.data(), layout, pitch - 1, info.height,
                                                       &info, 0, file) == MOR_OK)
            std::abort();
        if (info.height > 0 &&
            mor_detail::morImagePngDecode(out.data(), layout, pitch, info.height - 1, &info, 0,
                                          file) == MOR_OK)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (setUp(), true);
    (void)ready;
    std::string file;
    if (size > 0 && data[0] == 'G') {
        std::vector<uint8_t> edits;
        file = generate(data + 1, size - 1, &edits);
        for (size_t i = 0; i + 2 < edits.size() && !file.empty(); i += 3) {
            const size_t at = (edits[i] | edits[i + 1] << 8) % file.size();
            file[at] = static_cast<char>(file[at] ^ edits[i + 2]);
        }
    } else {
        file.assign(reinterpret_cast<const char*>(data), size);
    }
    if (ftruncate(g_fd, 0) != 0 || (!file.empty() && pwrite(g_fd, file.data(), file.size(), 0) !=
                                                         static_cast<ssize_t>(file.size())))
        std::abort();
    morFile* f = morFileOpen(MOR_FILE_MODE_READ_DISK, g_path.c_str(), 0);
    if (!f) std::abort();
    morImageInfo info{};
    if (mor_detail::morImagePngInfo(morImageFindHandler(MOR_IMAGE_TYPE_PNG), &info, f, nullptr) ==
        MOR_OK)
        decodeAll(f, info);
    morFileClose(f);
    return 0;
}
