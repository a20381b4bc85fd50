#pragma once

#include "base/DFile.h"

#include <cstdint>

// DDataMorva: the base library's stream over a platform file, the back-end of
// the files that LFmMorva opens for the engine.

struct morFile;

// A base-library stream over one platform file (morFile.h); it owns the file
// and closes it when destroyed. Every operation holds the platform file lock
// around its platform call. Made by LFmMorva::OpenData.
class DDataMorva : public vosk::DDataOverride {
public:
    explicit DDataMorva(morFile* file) : file_(file) {}
    ~DDataMorva() override;
    DDataMorva(const DDataMorva&) = delete;
    DDataMorva& operator=(const DDataMorva&) = delete;

    // The count transferred, or -1 (also for a negative count).
    int32_t Write(const void* buffer, int32_t n) override;
    int32_t Read(void* buffer, int32_t n) override;
    // Whence 1 from the start, 4 from the end, anything else from the current
    // position; the position is sign-extended.
    bool Seek(int32_t position, int32_t whence) override;
    // The position, bytes still buffered for writing included; -1 when it
    // cannot be read or does not fit in 31 bits.
    int32_t Tell() override;
    // The size, or -1 when it cannot be read or does not fit in 31 bits.
    int32_t Size() override;
    bool Truncate() override;
    bool Flush() override;

    morFile* GetFile() const { return file_; }

private:
    morFile* file_;
};
