// The platform's one message function and the log.
//
// A message has a level (0 error, 1 warning, 2 message, 3 information, 4 debug)
// and a UTF-16 printf format. It is formatted into 1025 units, handed to the
// output function under the message lock, and then the fatal hook is called with
// the level after the lock has been released.
//
// Output functions: _morMessageOutputDefault (standard error) until the log
// output _morMswMessageOutput is installed; the log output writes "[Err] " ...
// "[Debug] " + text + CRLF as UTF-8 (byte-order mark first) when the level is at
// or below the threshold and a log file is open, and shows a message box for
// levels 0 and 1 (the prefix is its caption).
//
// Level 0 never returns to its caller on the main thread (the default hook exits
// with code 1; the game's hook throws). On any other thread the hook is not run
// there, since a throw would escape the thread and an exit would run the
// shutdown under the main thread's feet. Instead the error is recorded and the
// main thread runs the fatal hook at its next morMessageCheckFatal() (the main
// loop calls it every frame) or its next message, so the program shuts down in
// order:
// - on a thread started by morThreadCreate, the message call then ends the thread
//   by unwinding to its start (exit code MOR_THREAD_EXIT_FATAL);
// - on a thread the platform did not start, the call returns to its caller.
#pragma once

#include <cstdint>
#include <string>

#include "compat/win32/win32_types.h"
#include "platform/morResult.h"
#include "platform/morString.h"
#include "platform/morThread.h"

constexpr int32_t MOR_LEVEL_ERROR = 0;
constexpr int32_t MOR_LEVEL_WARNING = 1;
constexpr int32_t MOR_LEVEL_MESSAGE = 2;
constexpr int32_t MOR_LEVEL_INFORMATION = 3;
constexpr int32_t MOR_LEVEL_DEBUG = 4;

constexpr uint32_t MOR_MESSAGE_CAPACITY = 1025;

typedef void (*morMessageOutputFunction)(int32_t level, const char16_t* text);
typedef void (*morMessageFatalFunction)(int32_t level);

// Emits a ready text: the output function under the message lock, then the hook.
void morMessageOutput(int32_t level, const char16_t* text);
void morMessagePrintV(int32_t level, const char16_t* format, morFormatArgs args);

template <typename... A>
void morMessagePrint(int32_t level, const char16_t* format, const A&... args) {
    const morFormatArg items[sizeof...(A) ? sizeof...(A) : 1] = {mor_detail::makeArg(args)...};
    morMessagePrintV(level, format, morFormatArgs{items, static_cast<uint32_t>(sizeof...(A))});
}

// Install under the message lock; null installs the default.
void morMessageSetOutput(morMessageOutputFunction output);
void morMessageSetFatal(morMessageFatalFunction hook);
morMessageOutputFunction morMessageGetOutput();
morMessageFatalFunction morMessageGetFatal();
// The message lock, for writers that must not interleave with messages.
morLock* morMessageGetLock();

// The text as UTF-8 and a newline on standard error (Linux has no debugger
// channel to mirror it to). The level is ignored.
void _morMessageOutputDefault(int32_t level, const char16_t* text);
// exit(1) at level 0; nothing otherwise.
void _morMessageFatalDefault(int32_t level);
// The log output (see above).
void _morMswMessageOutput(int32_t level, const char16_t* text);

namespace mor_detail {

// A start-up failure: the level-0 message "Error: Can't initialized." with a
// second line "[module] reason" naming what failed.
void morMessageCantInitialize(const char* module, const std::u16string& reason);

}  // namespace mor_detail

// The reason when atexit refuses a stop function.
constexpr const char16_t* MOR_REASON_ATEXIT = u"the exit processing refused the stop function";

namespace mor_detail {

// The fatal out-of-memory message; never returns (aborts if the hook returns).
[[noreturn]] void morOutOfMemory();

}  // namespace mor_detail

// On the main thread: when another thread recorded a level-0 message, clears the
// record and calls the fatal hook with 0. Elsewhere, and with nothing recorded,
// it does nothing.
void morMessageCheckFatal();
bool morMessageFatalPending();

namespace mor_detail {

// Installs the default output and hook and routes compat/win32's reports into
// morMessagePrint; the term function removes that route.
void morMessageInit();
void morMessageTerm();

}  // namespace mor_detail

// ---- the log ----

// "[Err] ", "[Warn] ", "[Mes] ", "[Info] ", "[Debug] "; empty for other levels.
const char16_t* morMessagePrefix(int32_t level);
// "error", "warning", "message", "information", "debug" (any case) give 0..4;
// anything else gives the fallback.
int32_t morLogLevelFromWord(const char16_t* word, int32_t fallback);

// Opens (creates and truncates) the log file at a system path. MOR_OK, or
// MOR_ERR_IO when it cannot be opened (no log is open afterwards).
morResult morLogOpen(const char* path);
// Writes out the buffer and closes the log; nothing when none is open.
void morLogClose();
bool morLogIsOpen();
void morLogSetThreshold(int32_t level);
int32_t morLogGetThreshold();
// When set, the buffer is written out after every line.
void morLogSetFlush(bool flush);
// Writes out the log buffer: MOR_OK, or MOR_ERR_SHORT_WRITE.
morResult _morLogFlush();
// Appends at most n units of text (up to a NUL) to the log as UTF-8: CR, LF, CRLF
// and LFCR become CRLF; the byte-order mark is written first in the file. Takes
// the message lock. MOR_OK, or MOR_ERR_IO when no log is open or writing failed.
morResult morLogWriteText(const char16_t* text, uint32_t n);

// The owner window of the log's message boxes (null: none).
void morMessageSetBoxOwner(HWND owner);
HWND morMessageGetBoxOwner();
