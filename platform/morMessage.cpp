#include "platform/morMessage.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "compat/utf/utf.h"
#include "compat/win32/win32_messagebox.h"
#include "compat/win32/win32_report.h"

namespace {

morLock g_messageLock;
std::atomic<morMessageOutputFunction> g_output{&_morMessageOutputDefault};
std::atomic<morMessageFatalFunction> g_fatal{&_morMessageFatalDefault};
std::atomic<bool> g_fatalPending{false};
std::atomic<HWND> g_boxOwner{nullptr};

// ---- log state; everything but the atomics is touched under the message lock ----

constexpr size_t kLogBuffer = 1024;

struct LogFile {
    int fd = -1;
    uint8_t buffer[kLogBuffer];
    size_t used = 0;
    uint64_t offset = 0;  // bytes written and buffered since the file was opened
};

LogFile g_log;
std::atomic<bool> g_logOpen{false};
std::atomic<int32_t> g_threshold{MOR_LEVEL_MESSAGE};
std::atomic<bool> g_logFlush{false};

constexpr const char16_t* kPrefixes[] = {u"[Err] ", u"[Warn] ", u"[Mes] ", u"[Info] ", u"[Debug] "};
constexpr const char16_t* kLevelWords[] = {u"error", u"warning", u"message", u"information",
                                           u"debug"};

bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool flushLog() {
    if (g_log.fd < 0 || g_log.used == 0) return true;
    const bool ok = writeAll(g_log.fd, g_log.buffer, g_log.used);
    g_log.used = 0;  // a failed write is dropped; the log goes on
    return ok;
}

bool putByte(uint8_t b) {
    bool ok = true;
    if (g_log.used == kLogBuffer) ok = flushLog();
    g_log.buffer[g_log.used++] = b;
    ++g_log.offset;
    return ok;
}

bool putCodePoint(char32_t c) {
    uint8_t bytes[4];
    const uint32_t n = utf8EncodeStep(c, bytes);
    bool ok = true;
    for (uint32_t i = 0; i < n; ++i) ok = putByte(bytes[i]) && ok;
    return ok;
}

// Text as UTF-8 with every line end (CR, LF, CRLF, LFCR) written as CRLF; the
// byte-order mark comes first in the file. Surrogate pairs are written as one
// 4-byte sequence (unpaired ones as U+FFFD), so the log is valid UTF-8.
bool writeLogText(const char16_t* text, size_t n) {
    if (g_log.fd < 0) return false;
    bool ok = true;
    static const uint8_t kBom[3] = {0xEF, 0xBB, 0xBF};
    while (g_log.offset < 3) ok = putByte(kBom[g_log.offset]) && ok;
    for (size_t i = 0; i < n && text[i]; ++i) {
        const char16_t u = text[i];
        if (u == u'\r' || u == u'\n') {
            ok = putByte('\r') && ok;
            ok = putByte('\n') && ok;
            if (i + 1 < n && (text[i + 1] == u'\r' || text[i + 1] == u'\n') && text[i + 1] != u)
                ++i;
        } else {
            const UtfStep step = utf16DecodeStep(text + i, n - i);
            ok = putCodePoint(step.codePoint) && ok;
            i += step.length - 1;
        }
    }
    return ok;
}

void runFatal(int32_t level) {
    if (level == MOR_LEVEL_ERROR && !morThreadIsMain()) {
        {
            morLockGuard guard(&g_messageLock);
            flushLog();
        }
        g_fatalPending.store(true, std::memory_order_release);
        if (morThreadIsPlatform()) throw morThreadAbort{};
        return;
    }
    g_fatal.load(std::memory_order_acquire)(level);
}

void reportFromWin32(int32_t level, const char16_t* text) {
    morMessagePrint(level, u"%ls", text);
}

}  // namespace

// ---- messages ----

void morMessageOutput(int32_t level, const char16_t* text) {
    {
        morLockGuard guard(&g_messageLock);
        g_output.load(std::memory_order_acquire)(level, text ? text : u"");
    }
    runFatal(level);
}

void morMessagePrintV(int32_t level, const char16_t* format, morFormatArgs args) {
    // The log output would drop this message: skip the formatting, not the hook.
    if (g_output.load(std::memory_order_acquire) == &_morMswMessageOutput &&
        level > MOR_LEVEL_WARNING &&
        (!g_logOpen.load(std::memory_order_acquire) ||
         level > g_threshold.load(std::memory_order_relaxed))) {
        runFatal(level);
        return;
    }
    char16_t buffer[MOR_MESSAGE_CAPACITY];
    morStringFormatV(buffer, MOR_MESSAGE_CAPACITY, format, args);
    {
        morLockGuard guard(&g_messageLock);
        g_output.load(std::memory_order_acquire)(level, buffer);
    }
    runFatal(level);
}

void morMessageSetOutput(morMessageOutputFunction output) {
    morLockGuard guard(&g_messageLock);
    g_output.store(output ? output : &_morMessageOutputDefault, std::memory_order_release);
}

void morMessageSetFatal(morMessageFatalFunction hook) {
    morLockGuard guard(&g_messageLock);
    g_fatal.store(hook ? hook : &_morMessageFatalDefault, std::memory_order_release);
}

morMessageOutputFunction morMessageGetOutput() {
    return g_output.load(std::memory_order_acquire);
}
morMessageFatalFunction morMessageGetFatal() {
    return g_fatal.load(std::memory_order_acquire);
}
morLock* morMessageGetLock() {
    return &g_messageLock;
}

void mor_detail::morMessageCantInitialize(const char* module, const std::u16string& reason) {
    morMessagePrint(MOR_LEVEL_ERROR, u"Error: Can't initialized.\n[%s] %ls", module,
                    reason.c_str());
}

void _morMessageOutputDefault(int32_t, const char16_t* text) {
    std::string line;
    morUtf16ToUtf8(text, morStringLength(text), line);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void _morMessageFatalDefault(int32_t level) {
    if (level == MOR_LEVEL_ERROR) std::exit(1);
}

void _morMswMessageOutput(int32_t level, const char16_t* text) {
    const char16_t* prefix = morMessagePrefix(level);
    if (g_log.fd >= 0 && g_threshold.load(std::memory_order_relaxed) >= level) {
        // Written in three pieces: no line end or surrogate pair spans two of them.
        writeLogText(prefix, morStringLength(prefix));
        writeLogText(text, morStringLength(text));
        writeLogText(u"\r\n", 2);
        if (g_logFlush.load(std::memory_order_relaxed)) flushLog();
    }
    if (level <= MOR_LEVEL_WARNING)
        MessageBoxW(g_boxOwner.load(std::memory_order_acquire), text, prefix, MB_OK);
}

void mor_detail::morOutOfMemory() {
    morMessageOutput(MOR_LEVEL_ERROR, u"Error: Out of memory.");
    // Only a hook that returns, or a thread the platform did not start, gets here:
    // there is no memory to go on with.
    std::abort();
}

void morMessageCheckFatal() {
    if (!morThreadIsMain()) return;
    if (g_fatalPending.exchange(false, std::memory_order_acq_rel))
        g_fatal.load(std::memory_order_acquire)(MOR_LEVEL_ERROR);
}

bool morMessageFatalPending() {
    return g_fatalPending.load(std::memory_order_acquire);
}

void mor_detail::morMessageInit() {
    morLockGuard guard(&g_messageLock);
    g_output.store(&_morMessageOutputDefault, std::memory_order_release);
    g_fatal.store(&_morMessageFatalDefault, std::memory_order_release);
    g_fatalPending.store(false, std::memory_order_release);
    win32SetReportHook(&reportFromWin32);
}

void mor_detail::morMessageTerm() {
    if (win32GetReportHook() == &reportFromWin32) win32SetReportHook(nullptr);
}

// ---- the log ----

const char16_t* morMessagePrefix(int32_t level) {
    return level >= 0 && level <= MOR_LEVEL_DEBUG ? kPrefixes[level] : u"";
}

int32_t morLogLevelFromWord(const char16_t* word, int32_t fallback) {
    if (!word) return fallback;
    for (int32_t i = 0; i <= MOR_LEVEL_DEBUG; ++i)
        if (morStringEqualNoCase(word, kLevelWords[i])) return i;
    return fallback;
}

morResult morLogOpen(const char* path) {
    morLockGuard guard(&g_messageLock);
    morLogClose();
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return MOR_ERR_IO;
    g_log.fd = fd;
    g_log.used = 0;
    g_log.offset = 0;
    g_logOpen.store(true, std::memory_order_release);
    return MOR_OK;
}

void morLogClose() {
    morLockGuard guard(&g_messageLock);
    if (g_log.fd < 0) return;
    flushLog();
    ::close(g_log.fd);
    g_log.fd = -1;
    g_logOpen.store(false, std::memory_order_release);
}

bool morLogIsOpen() {
    return g_logOpen.load(std::memory_order_acquire);
}

void morLogSetThreshold(int32_t level) {
    g_threshold.store(level, std::memory_order_relaxed);
}
int32_t morLogGetThreshold() {
    return g_threshold.load(std::memory_order_relaxed);
}
void morLogSetFlush(bool flush) {
    g_logFlush.store(flush, std::memory_order_relaxed);
}

morResult _morLogFlush() {
    morLockGuard guard(&g_messageLock);
    return flushLog() ? MOR_OK : MOR_ERR_SHORT_WRITE;
}

morResult morLogWriteText(const char16_t* text, uint32_t n) {
    morLockGuard guard(&g_messageLock);
    if (g_log.fd < 0) return MOR_ERR_IO;
    bool ok = writeLogText(text, n);
    if (g_logFlush.load(std::memory_order_relaxed)) ok = flushLog() && ok;
    return ok ? MOR_OK : MOR_ERR_IO;
}

void morMessageSetBoxOwner(HWND owner) {
    g_boxOwner.store(owner, std::memory_order_release);
}
HWND morMessageGetBoxOwner() {
    return g_boxOwner.load(std::memory_order_acquire);
}
