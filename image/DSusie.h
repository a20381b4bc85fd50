#pragma once

#include "base/DFile.h"
#include "base/DList.h"
#include "image/DImage.h"
#include "image/DSusiePlugin.h"

// Import plug-ins: ELF shared objects named *.spi (any case) beside the
// executable, with the entry points of DSusiePlugin.h. Loaded once at start,
// in file-name order, and offered every file that no built-in reader takes.
// Main thread only; the list is not locked.

// One loaded plug-in.
struct _DSUSIEINFO {
    void* module = nullptr;
    DSusieIsSupported IsSupported = nullptr;
    DSusieGetPictureInfo GetPictureInfo = nullptr;
    DSusieGetPicture GetPicture = nullptr;
};

// Loads the plug-ins beside the executable (the directory of /proc/self/exe).
// One debug-log line per candidate that loads as a shared object.
void _DSusieInit();

// The same for the plug-ins in `directory`.
void _DSusieInit(const char* directory);

// Unloads every plug-in and empties the list.
void _DSusieTerm();

// Offers the whole file to the plug-ins in list order and converts the
// picture of the first that takes it into a BGR24 image (which must be
// empty). False when no plug-in takes the file or reading or decoding fails;
// nothing is logged. A DExceptFile of a file with its throw flag set passes
// through.
bool _DSusieLoad(vosk::DImage& image, vosk::DFile& file);

namespace dimg_detail {

// The loaded plug-ins, in load order.
const vosk::DList<_DSUSIEINFO>& DSusieGetList();

}  // namespace dimg_detail
