#include "image/l3dTextureImage.h"

#include "base/DFile.h"
#include "base/lfmMessage.h"
#include "base/lfmPack.h"
#include "image/DimgAlphaGreen.h"
#include "image/DimgKeepAlpha.h"
#include "image/DimgLoad.h"
#include "image/DimgSetAlpha.h"

#include <cstddef>

void l3dLoadTextureImage(int32_t pack, const char* name, vosk::DImage& image, bool& hasAlpha) {
    vosk::DImage color;
    vosk::DImage alpha;
    char member[vosk::DFile::kNameSize];

    lfmSearchPackData(member, pack, name, kL3dTextureExtensions);
    {
        vosk::DFile file;
        lfmOpenPackData(pack, file, member);
        if (!DimgLoad(file, color))
            lfmErrorPackFile(name, "[l3dLoadTextureImage] カラー画像(%s)を読み込めません", pack);
    }

    // "<name>_a", cut to 263 bytes.
    char alphaName[vosk::DFile::kNameSize];
    size_t n = 0;
    for (; name[n] && n < sizeof(alphaName) - 1; ++n) alphaName[n] = name[n];
    for (const char* s = "_a"; *s && n < sizeof(alphaName) - 1; ++s) alphaName[n++] = *s;
    alphaName[n] = 0;
    hasAlpha = false;
    if (lfmSearchPackData(member, pack, alphaName, kL3dTextureExtensions)) {
        vosk::DFile file;
        lfmOpenPackData(pack, file, member);
        if (!DimgLoad(file, alpha))
            lfmErrorPackFile(alphaName, "[l3dLoadTextureImage] アルファ画像(%s)を読み込めません",
                             pack);
        hasAlpha = true;
        if (alpha.GetWidth() != color.GetWidth() || alpha.GetHeight() != color.GetHeight())
            lfmErrorPackFile(
                name, "[l3dLoadTextureImage] カラー画像とアルファ画像のサイズが違う(%s)", pack);
    }

    const uint32_t width = color.GetWidth();
    const uint32_t height = color.GetHeight();
    image.Release();
    image.Create(width, height, BGRA32);
    if (hasAlpha) {
        DimgConvertKeepAlpha(image, color, width, height, width, height, 0, 0);
        DimgCopyAlphaFromGreen(image, alpha, width, height, width, height, 0, 0);
    } else {
        DimgConvertSetAlpha(image, color, width, height, width, height, 255, 0);
    }
}
