// The image-information text reader on arbitrary text.
// Input: the bytes of "img.mqt"; the first byte picks the image size from a
// small table (it is part of the text as well). The target checks the cell
// arithmetic the reader promises.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/morImage.h"
#include "platform/morInit.h"
#include "platform/morMessage.h"
#include "platform/morString.h"

namespace {

std::string g_dir;
std::string g_text;
std::u16string g_image;

void quiet(int32_t, const char16_t*) {}

void setUp() {
    morInit();
    morMessageSetOutput(&quiet);
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/mqtfuzzXXXXXX";
    if (!mkdtemp(dir.data())) std::abort();
    g_dir = dir;
    // The folder goes when the fuzzer exits.
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_dir, ec);
    });
    g_text = dir + "/img.mqt";
    g_image = morUtf16FromUtf8(dir + "/img.png");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (setUp(), true);
    (void)ready;
    FILE* f = std::fopen(g_text.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    static const uint32_t kSizes[][2] = {{256, 128}, {96, 32},         {90, 90},
                                         {0, 0},     {1, 0xFFFFFFFFu}, {7, 3}};
    const uint32_t* wh = kSizes[size ? data[0] % 6 : 0];
    morImageInfo info{};
    info.width = wh[0];
    info.height = wh[1];
    _morImageLoadCommonInfo(&info, g_image.c_str());
    if (info.cellsAcross == 0 || info.cellsDown == 0) std::abort();
    if (info.cellWidth != info.width / info.cellsAcross ||
        info.cellHeight != info.height / info.cellsDown)
        std::abort();
    if ((info.flags & ~15u) != 0 || info.blend > MOR_IMAGE_BLEND_RMUL || info.reserved != 1)
        std::abort();
    if (((info.flags & MOR_IMAGE_CELL_SQUARE) != 0) != (info.cellWidth == info.cellHeight))
        std::abort();
    return 0;
}
