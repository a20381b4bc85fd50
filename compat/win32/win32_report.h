// How this layer reports problems: through a hook the platform installs, so that
// the compat code never calls upward. Levels are the platform's message levels:
// 0 error, 1 warning, 2 message, 3 information, 4 debug.
#pragma once

#include <cstdint>
#include <string_view>

typedef void (*Win32ReportHook)(int32_t level, const char16_t* text);

// Installs the hook; null restores the default, which writes the text as UTF-8
// and a newline to standard error. The hook may be called from any thread, but
// never while this layer holds one of its own locks. Thread-safe.
void win32SetReportHook(Win32ReportHook hook);
Win32ReportHook win32GetReportHook();

// Passes a text to the current hook.
void win32Report(int32_t level, const char16_t* text);
// The same for a UTF-8 text (the compat layers' own messages, SDL's errors):
// converted to UTF-16, ill-formed bytes as U+FFFD.
void win32ReportUtf8(int32_t level, std::string_view text);
