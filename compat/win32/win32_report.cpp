#include "compat/win32/win32_report.h"

#include "compat/utf/utf.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace {

void reportToStderr(int32_t /*level*/, const char16_t* text) {
    std::string line = text ? utf16ToUtf8(text) : std::string();
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::atomic<Win32ReportHook> g_hook{&reportToStderr};

}  // namespace

void win32SetReportHook(Win32ReportHook hook) {
    g_hook.store(hook ? hook : &reportToStderr, std::memory_order_release);
}

Win32ReportHook win32GetReportHook() {
    return g_hook.load(std::memory_order_acquire);
}

void win32Report(int32_t level, const char16_t* text) {
    g_hook.load(std::memory_order_acquire)(level, text ? text : u"");
}

void win32ReportUtf8(int32_t level, std::string_view text) {
    const std::u16string wide = utf8ToUtf16(text);
    win32Report(level, wide.c_str());
}
