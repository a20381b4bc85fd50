#pragma once

#include "base/DFile.h"
#include "image/DImage.h"
#include "image/DimgBmp.h"
#include "image/DimgJpeg.h"
#include "image/DimgPng.h"

// Offers the file to the BMP, PNG and JPEG readers and the import plug-ins,
// in this order; the first that decodes it fills `image` (which must be
// empty). When none does, writes "[DimgLoad] "<name>": Load Error" to the
// debug log and returns false.
bool DimgLoad(vosk::DFile& file, vosk::DImage& image);
