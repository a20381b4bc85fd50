#include "base/DDebug.h"

#include "base/DCodePage.h"
#include "base/Dmb.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace vosk {

namespace {

// Kept for the whole run (never destroyed), so writers during static
// destruction find it intact.
struct State {
    std::atomic<bool> enabled{false};
    std::atomic<DDebug::Output> output{nullptr};
    std::shared_mutex fileMutex;  // shared by writers, exclusive for Open and Close
    DFile file;
};

State& GetState() {
    static State* const state = new State;
    return *state;
}

bool StderrWanted() {
    static const bool wanted = [] {
        const char* v = std::getenv("ORV_DEBUG_OUTPUT");
        return v && *v && std::strcmp(v, "0") != 0;
    }();
    return wanted;
}

void DefaultOutput(const char* text) {
    if (!StderrWanted()) return;
    const std::string utf8 = DcpNarrowToUtf8(text, std::strlen(text));
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
}

}  // namespace

DDebug DDebug::s_instance;

DDebug::~DDebug() {
    Close();
}

void DDebug::SetOutput(Output output) {
    GetState().output.store(output, std::memory_order_release);
}

void DDebug::OutputDebugString(const char* text) {
    if (!text) return;
    Output o = GetState().output.load(std::memory_order_acquire);
    (o ? o : DefaultOutput)(text);
}

bool DDebug::Open(const DFile& source) {
    State& s = GetState();
    std::unique_lock<std::shared_mutex> guard(s.fileMutex);
    s.file.Close();
    return s.file.OpenPart(source, 0, DFile::kUnbounded);
}

void DDebug::Close() {
    State& s = GetState();
    std::unique_lock<std::shared_mutex> guard(s.fileMutex);
    s.enabled.store(false, std::memory_order_release);
    s.file.Close();
}

void DDebug::SetEnabled(bool on) {
    GetState().enabled.store(on, std::memory_order_release);
}

bool DDebug::IsEnabled() {
    return GetState().enabled.load(std::memory_order_acquire);
}

void DDebug::Write(const char* text) {
    OutputDebugString(text);
    State& s = GetState();
    if (!s.enabled.load(std::memory_order_acquire)) return;
    std::shared_lock<std::shared_mutex> guard(s.fileMutex);
    char piece[256];
    uint32_t fill = 0;
    if (text) {
        for (const char* p = text; *p;) {
            if (fill >= kPieceSize) {
                s.file.Write(piece, fill);
                fill = 0;
            }
            const char c = *p;
            if (DmbIsLead(c)) {
                // A lead byte keeps its trail byte; one cut off by the end of
                // the text stands alone.
                piece[fill++] = c;
                if (!p[1]) break;
                piece[fill++] = p[1];
                p += 2;
                continue;
            }
            ++p;
            if (c == '\r') continue;
            if (c == '\n') {
                piece[fill++] = '\r';
                piece[fill++] = '\n';
            } else {
                piece[fill++] = c;
            }
        }
    }
    if (fill) s.file.Write(piece, fill);
    s.file.Flush();
}

}  // namespace vosk
