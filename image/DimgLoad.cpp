#include "image/DimgLoad.h"

#include "base/DDebug.h"
#include "image/DSusie.h"

#include <cstdio>

bool DimgLoad(vosk::DFile& file, vosk::DImage& image) {
    if (_DimgLoadBitmap(image, file) || _DimgLoadPng(file, image) || _DimgLoadJpeg(image, file) ||
        _DSusieLoad(image, file))
        return true;
    char line[vosk::DFile::kNameSize + 32];
    std::snprintf(line, sizeof(line), "[DimgLoad] \"%s\": Load Error\n", file.GetName());
    vosk::DDebug::Write(line);
    return false;
}
