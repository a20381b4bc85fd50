#include "base/lfmMessage.h"

#include "base/DCodePage.h"
#include "base/DDebug.h"
#include "base/DList.h"
#include "base/DSection.h"
#include "compat/win32/win32_messagebox.h"

#include <cstring>
#include <string>
#include <vector>

std::atomic<uint32_t> lfmMessageMode{LFM_MODE_SHOW};
std::atomic<uint32_t> lfmLogThreshold{2};
std::atomic<HWND> lfmOwnerWindow{nullptr};

namespace {

using vosk::DList;
using vosk::DSectionLock;
using vosk::rcptr;

// Never destroyed, so that messages during static destruction still work.
struct Unit {
    vosk::DSection lock;
    DList<char> deferred;
    uint32_t left = 0;  // warnings not queued because the queue was full
    std::atomic<LfmTermHook> term{nullptr};
    std::atomic<LfmPackFileNameHook> packFileName{nullptr};
};

Unit& GetUnit() {
    static Unit* const unit = new Unit;
    return *unit;
}

void ShowBox(const char* text) {
    const std::u16string t = vosk::DcpNarrowToUtf16(text);
    MessageBoxW(lfmOwnerWindow.load(std::memory_order_acquire), t.c_str(), u"Code:VZ",
                MB_ICONWARNING);
}

// Under the message lock.
void Queue(Unit& u, const char* text) {
    for (auto it = u.deferred.Begin(); !(it == u.deferred.End()); ++it)
        if (std::strcmp(it.Value().get(), text) == 0) return;
    if (u.deferred.GetCount() >= kLfmDeferredLimit) {
        if (u.left != 0xFFFFFFFFu) ++u.left;
        return;
    }
    const size_t n = std::strlen(text);
    rcptr<char> copy;
    copy.Alloc(n + 1);
    std::memcpy(copy.get(), text, n + 1);
    u.deferred.Add(copy);
}

}  // namespace

void lfmSetTermHook(LfmTermHook hook) {
    GetUnit().term.store(hook, std::memory_order_release);
}

void lfmSetPackFileNameHook(LfmPackFileNameHook hook) {
    GetUnit().packFileName.store(hook, std::memory_order_release);
}

void lfmFormat(char* buffer, const char* format, vosk::DFormatArgs args) {
    // The formats are UTF-8 source texts; the arguments and the result are
    // narrow texts of the current mode.
    std::string narrow;
    if (vosk::DcpLiteralToNarrow(format, narrow)) format = narrow.c_str();
    vosk::DstrFormatV(buffer, kLfmFormatSize, format, args);
}

void lfmPutLog(const char* text, int32_t level) {
    Unit& u = GetUnit();
    DSectionLock guard(u.lock);
    if (uint32_t(level) > lfmLogThreshold.load(std::memory_order_relaxed)) return;
    if (text) vosk::DDebug::Write(text);
    vosk::DDebug::Write("\n");
}

void lfmPutWarning(const char* text) {
    if (!text) text = "";
    Unit& u = GetUnit();
    DSectionLock guard(u.lock);
    lfmPutLog(text, 0);
    const uint32_t mode = lfmMessageMode.load(std::memory_order_relaxed);
    if (mode & LFM_MODE_SHOW) ShowBox(text);
    if (mode & LFM_MODE_QUEUE) Queue(u, text);
}

void lfmThrowExceptGame() {
    throw LExceptGame();
}

void lfmErrorV(const char* format, vosk::DFormatArgs args) {
    char buffer[kLfmFormatSize];
    lfmFormat(buffer, format, args);
    lfmPutWarning(buffer);
    lfmThrowExceptGame();
}

void lfmErrorPackFile(const char* name, const char* format, int32_t pack) {
    char buffer[264];
    LfmPackFileNameHook hook = GetUnit().packFileName.load(std::memory_order_acquire);
    if (hook) {
        hook(pack, buffer, name);
    } else {
        size_t i = 0;
        for (; name && name[i] && i < sizeof(buffer) - 1; ++i) buffer[i] = name[i];
        buffer[i] = 0;
    }
    lfmError(format, static_cast<const char*>(buffer));
}

void lfmShowDeferredWarnings() {
    // The queue is taken under the lock, and the boxes shown without it.
    Unit& u = GetUnit();
    std::vector<rcptr<char>> texts;
    uint32_t left;
    {
        DSectionLock guard(u.lock);
        for (auto it = u.deferred.Begin(); !(it == u.deferred.End()); ++it) texts.push_back(*it);
        u.deferred.RemoveAll();
        left = u.left;
        u.left = 0;
    }
    for (const rcptr<char>& t : texts) ShowBox(t.get());
    if (left) {
        char line[96];
        vosk::DstrFormat(line, sizeof(line), "(%u more warnings were not queued; see the log)",
                         left);
        ShowBox(line);
    }
}

void lfmTerm() {
    Unit& u = GetUnit();
    u.lock.Reset();
    u.deferred.RemoveAll();
    u.left = 0;
    if (LfmTermHook hook = u.term.load(std::memory_order_acquire)) hook();
}
