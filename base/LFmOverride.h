#pragma once

#include "base/DFile.h"
#include "base/DObject.h"

#include <cstdint>

// The game's replacement for the library's file opening: once registered,
// every lfm existence test and open goes through it. Open flags are DFile's
// kOpenRead, kOpenWrite, kOpenAlways and kOpenNew.
class LFmOverride : public vosk::DObject {
public:
    // True when the named file exists.
    virtual bool IsExist(const char* name) = 0;
    // Opens the path into the closed file, normally through
    // DFile::OpenOverride. Reports its own failures; returns nothing.
    virtual void OpenData(vosk::DFile& file, const char* path, int32_t flags) = 0;
};
