#pragma once

#include "base/DFile.h"
#include "base/DObject.h"

#include <cstdint>

namespace vosk {

// The library's one narrow log. Every text goes to the debugger output and,
// while enabled, to the log file, then the file is flushed. The file gets the
// text in pieces: a new piece starts once 254 bytes are filled, and a pair or
// a CR LF begun below that finishes in its piece, so double-byte characters
// are never split. CR is dropped and LF written as CR LF.
//
// Write may be called from any thread; pieces of two writers may interleave.
// Open and Close wait for writers in progress, so a writer never sees the file
// change under it.
class DDebug : public DObject {
public:
    static constexpr uint32_t kPieceSize = 254;

    static void Write(const char* text);

    // Closes the log file, then makes it a view of the whole of `source`.
    static bool Open(const DFile& source);
    // Closes the log file and clears the enabled flag.
    static void Close();

    static void SetEnabled(bool on);
    static bool IsEnabled();

    // Where the debugger output goes. Linux has no debugger channel: the
    // default writes the text to standard error (as UTF-8) when the
    // environment variable ORV_DEBUG_OUTPUT is set to anything but "" or "0",
    // and drops it otherwise. Null restores the default. Thread-safe.
    using Output = void (*)(const char* text);
    static void SetOutput(Output output);

    // The debugger output itself.
    static void OutputDebugString(const char* text);

    // The instance's destructor, run with the static destructors, closes the
    // file and clears the enabled flag; later writes reach only the debugger
    // output.
    ~DDebug() override;
    DDebug(const DDebug&) = delete;
    DDebug& operator=(const DDebug&) = delete;

private:
    DDebug() = default;
    static DDebug s_instance;
};

}  // namespace vosk
