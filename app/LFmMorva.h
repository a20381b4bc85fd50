#pragma once

#include "base/LFmOverride.h"

#include <cstdint>
#include <string>

// The game's LFmOverride: every lfm existence test and open goes to the
// platform file layer (packs first for reading). Narrow names are converted
// to UTF-16 (at most 263 units; a longer name names no file) with every '\'
// made '/'.
class LFmMorva : public LFmOverride {
public:
    static constexpr uint32_t kPathSize = 264;

    bool IsExist(const char* name) override;

    // Flags (DFile's): read (1) opens in platform mode 0, anything else in
    // write mode 2; always|new (4|8) creates or truncates, neither opens an
    // existing file, exactly one of them is refused. Every failure is an lfm
    // error (LExceptGame): a refused flag, a file that does not open, or a
    // destination that does not take the stream.
    void OpenData(vosk::DFile& file, const char* path, int32_t flags) override;

    // The platform spelling of a narrow name; false when it is longer than
    // kPathSize - 1 units.
    static bool _ToPlatformPath(const char* name, std::u16string& out);
};
