#pragma once

#include "base/DFile.h"

#include <cstdint>

// The stream behind the base library's narrow log: what DDebug writes goes
// to the platform log file. It has no state; reads find nothing.
class DDataMorvaLog : public vosk::DDataOverride {
public:
    static constexpr int32_t kWriteLimit = 768;

    // Takes at most kWriteLimit bytes, converts them from the narrow encoding
    // (code page 932 in the running game) to UTF-16 and appends them to the
    // platform log when one is open (the log threshold does not apply).
    // Returns n whatever happened.
    int32_t Write(const void* buffer, int32_t n) override;
    int32_t Read(void*, int32_t) override { return 0; }
    bool Seek(int32_t, int32_t) override { return true; }
    int32_t Tell() override { return 0; }
    int32_t Size() override { return 0; }
    bool Truncate() override { return true; }
    bool Flush() override { return true; }
};

// The one instance, and the game's log stream opened on it at start-up. Both
// live until the process ends.
DDataMorvaLog& AppLogStream();
vosk::DFile& AppLogFile();
