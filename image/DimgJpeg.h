#pragma once

#include "base/DFile.h"
#include "image/DImage.h"

// Decodes a JPEG file into `image` (which must be empty) as RGB24 with the
// float DCT. Every libjpeg error (including a file that is not a JPEG, an
// empty file and colour spaces libjpeg cannot turn into RGB, such as CMYK)
// gives false without a log line; warnings are ignored. Data that ends before
// the end-of-image marker decodes as if the marker followed. A DExceptFile of
// the file is a read failure; any other exception passes on once libjpeg is
// cleaned up. The image is left empty on failure.
bool _DimgLoadJpeg(vosk::DImage& image, vosk::DFile& file);
