#pragma once

// The lfm message unit: narrow log lines, warnings and fatal errors of the
// engine, written through DDebug.
//
// A warning is logged at level 0, then by the mode shown in a message box at
// once (flag 1), queued for lfmShowDeferredWarnings (flag 2), or both. The
// queue keeps each distinct text once, in order of first arrival, and at most
// kLfmDeferredLimit texts; warnings beyond that are still logged, and the
// boxes at the end report how many were left out. So a warning raised every
// frame costs one queue entry and one box.
//
// lfmError is a warning followed by LExceptGame. Every function but
// lfmShowDeferredWarnings holds the message lock while it works (a box shown
// at once is shown under it, so other reporting threads wait for the user).

#include "base/DExcept.h"
#include "base/DFormat.h"
#include "compat/win32/win32_types.h"

#include <atomic>
#include <cstdint>

// Mode flags.
constexpr uint32_t LFM_MODE_SHOW = 1;
constexpr uint32_t LFM_MODE_QUEUE = 2;

constexpr uint32_t kLfmFormatSize = 2072;
constexpr uint32_t kLfmDeferredLimit = 64;

// Set by the application: the mode (initially 1), the log threshold (a line
// is written when its level, compared unsigned, is at most this; initially 2)
// and the owner window of the boxes (initially null).
extern std::atomic<uint32_t> lfmMessageMode;
extern std::atomic<uint32_t> lfmLogThreshold;
extern std::atomic<HWND> lfmOwnerWindow;

// Writes the text and a line end when the level passes the threshold (a null
// text writes only the line end).
void lfmPutLog(const char* text, int32_t level);

// Logs at level 0, then shows and/or queues by the mode.
void lfmPutWarning(const char* text);

// Throws LExceptGame.
[[noreturn]] void lfmThrowExceptGame();

// One box per queued text, in order of arrival, then the queue is empty.
void lfmShowDeferredWarnings();

// Shuts the unit down: resets the message lock, empties the queue and runs
// the term hook (which the renderer sets to free its sort buffers).
void lfmTerm();
using LfmTermHook = void (*)();
void lfmSetTermHook(LfmTermHook hook);

// The display name of a pack member, from the pack registry. Until a registry
// sets it, lfmErrorPackFile quotes the member name alone.
using LfmPackFileNameHook = char* (*)(int32_t pack, char* buffer, const char* name);
void lfmSetPackFileNameHook(LfmPackFileNameHook hook);

// Formats into a buffer of kLfmFormatSize bytes (longer texts are cut).
void lfmFormat(char* buffer, const char* format, vosk::DFormatArgs args);

template <class... A>
void lfmLog(int32_t level, const char* format, const A&... args) {
    const vosk::DFormatArg items[sizeof...(A) ? sizeof...(A) : 1] = {
        vosk::dformat_detail::MakeArg(args)...};
    char buffer[kLfmFormatSize];
    lfmFormat(buffer, format, vosk::DFormatArgs{items, uint32_t(sizeof...(A))});
    lfmPutLog(buffer, level);
}

template <class... A>
void lfmWarning(const char* format, const A&... args) {
    const vosk::DFormatArg items[sizeof...(A) ? sizeof...(A) : 1] = {
        vosk::dformat_detail::MakeArg(args)...};
    char buffer[kLfmFormatSize];
    lfmFormat(buffer, format, vosk::DFormatArgs{items, uint32_t(sizeof...(A))});
    lfmPutWarning(buffer);
}

[[noreturn]] void lfmErrorV(const char* format, vosk::DFormatArgs args);

template <class... A>
[[noreturn]] void lfmError(const char* format, const A&... args) {
    const vosk::DFormatArg items[sizeof...(A) ? sizeof...(A) : 1] = {
        vosk::dformat_detail::MakeArg(args)...};
    lfmErrorV(format, vosk::DFormatArgs{items, uint32_t(sizeof...(A))});
}

// lfmError(format, display name of the pack member).
[[noreturn]] void lfmErrorPackFile(const char* name, const char* format, int32_t pack);
