#include "platform/morInit.h"

#include "compat/d3d9/d3d9.h"

#include <errno.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "compat/win32/win32_profile.h"
#include "compat/win32/win32_time.h"
#include "platform/morFile.h"
#include "platform/morImage.h"
#include "platform/morInput.h"
#include "platform/morMessage.h"
#include "platform/morPath.h"
#include "platform/morString.h"
#include "platform/morThread.h"
#include "platform/morVideo.h"

namespace {

// What each start function has done so far; its stop function undoes only that.
// Start-up and shutdown run on the main thread alone.
struct BaseState {
    bool started = false;
    bool string = false;
    bool thread = false;
    bool image = false;
    bool hash = false;
    bool file = false;
    bool worker = false;
};

struct MswState {
    bool started = false;
    bool output = false;
    bool log = false;
    bool period = false;
    bool devices = false;
    bool video = false;
};

BaseState g_base;
MswState g_msw;
bool g_baseAtExit = false;
bool g_mswAtExit = false;
bool g_exiting = false;  // morTerm runs from the exit processing
IDirect3D9* g_direct3d = nullptr;
IDirectInput8W* g_input = nullptr;

std::u16string appFilePath(const char16_t* extension) {
    std::u16string path(MOR_FILE_LINE, u'\0');
    for (;;) {
        const uint32_t n =
            morMswMakeAppFilePath(path.data(), static_cast<uint32_t>(path.size()), extension);
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.assign(n + 1, u'\0');
    }
}

std::u16string systemPath(const std::u16string& path) {
    std::u16string system;
    if (!mor_detail::morPathSystem(path.c_str(), system)) system.clear();
    return system;
}

// A folder the Windows part needs, created with the application sub-directory;
// false with the reason when it cannot be.
bool makeFolder(const char16_t* folder, std::u16string& reason) {
    if (morFileCreateDirectory(folder) == MOR_OK) return true;
    const int error = errno;
    const std::u16string system = systemPath(folder);
    if (system.empty()) {
        reason = std::u16string(u"the folder \"") + folder +
                 u"\" has no place on this system (is HOME set?)";
    } else {
        reason = u"the folder \"" + system + u"\" cannot be created: " +
                 morUtf16FromUtf8(std::strerror(error));
    }
    return false;
}

// The threshold and the log file from the INI section "debug".
void openLog() {
    const std::u16string ini = systemPath(appFilePath(u"ini"));
    char16_t word[32];
    GetPrivateProfileStringW(u"debug", u"level", u"", word, 32, ini.c_str());
    morLogSetThreshold(morLogLevelFromWord(word, morLogGetThreshold()));
    if (GetPrivateProfileIntW(u"debug", u"file", 1, ini.c_str()) == 0) return;
    const std::u16string log = systemPath(appFilePath(u"log"));
    if (!log.empty())
        morLogOpen(morUtf8From(log).c_str());  // a log that cannot be opened stays off
    morLogSetFlush(GetPrivateProfileIntW(u"debug", u"fileFlush", 0, ini.c_str()) != 0);
}

// By the time exit runs its atexit handlers the main thread's thread-local
// objects are gone, the text scratch among them.
void termAtExit() {
    g_exiting = true;
    morTerm();
}

}  // namespace

// ---- the base ----

void morInit() {
    if (g_base.started) return;
    g_base = BaseState();
    g_base.started = true;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // Text conversions are the platform's own (UTF-8, CP932 tables), so any
    // locale with the C rules for numbers serves.
    if (!std::setlocale(LC_ALL, "C.UTF-8") && !std::setlocale(LC_ALL, "C"))
        morMessagePrint(MOR_LEVEL_ERROR, u"Error: Can't set up a base language.\n");
    mor_detail::morMessageInit();
    _morSystemInfoInit();
    morStringInit();
    g_base.string = true;
    _morThreadInit();
    g_base.thread = true;
    _morImageRegistryInit();
    g_base.image = true;
    _morHashInitPool();
    g_base.hash = true;
    g_base.file = true;  // morFileTerm copes with a file layer that did not start
    morFileInit();
    morWorkerInit();
    g_base.worker = true;
    if (!g_baseAtExit) {
        if (std::atexit(&termAtExit) != 0) {
            mor_detail::morMessageCantInitialize("morInit", MOR_REASON_ATEXIT);
            return;
        }
        g_baseAtExit = true;
    }
}

void morTerm() {
    if (!g_base.started) return;
    const BaseState done = g_base;
    g_base = BaseState();
    if (done.worker) {
        morWorkerStop();
        morWorkerTerm();
    }
    if (done.file) morFileTerm();
    if (done.hash) mor_detail::morHashTermPool();
    if (done.image) mor_detail::morImageRegistryTerm();
    if (done.thread) mor_detail::morThreadTerm();
    if (done.string && !g_exiting) morStringTerm();
}

bool morInitDone() {
    return g_base.started;
}

// ---- the rest ----

void morMswInit() {
    if (g_msw.started) return;
    g_msw = MswState();
    g_msw.started = true;
    std::u16string reason;
    if (!makeFolder(u"//<localappdata>/", reason) || !makeFolder(u"//<userappdata>/", reason)) {
        mor_detail::morMessageCantInitialize("morMswInit", reason);
        return;
    }
    morMessageSetOutput(&_morMswMessageOutput);
    g_msw.output = true;
    g_msw.log = true;
    openLog();
    // The configuration dialog's widgets and window classes are
    // set up by their own modules.
    timeBeginPeriod(1);
    g_msw.period = true;
    g_msw.devices = true;
    g_direct3d = mor_detail::morMswDirect3DCreate();
    g_input = mor_detail::morMswDirectInputCreate();
    mor_detail::morMswVideoInit();
    g_msw.video = true;
    if (!g_mswAtExit) {
        if (std::atexit(&morMswTerm) != 0) {
            mor_detail::morMessageCantInitialize("morMswInit", MOR_REASON_ATEXIT);
            return;
        }
        g_mswAtExit = true;
    }
}

void morMswTerm() {
    if (!g_msw.started) return;
    const MswState done = g_msw;
    g_msw = MswState();
    if (done.output) morMessageSetOutput(nullptr);
    if (done.log) morLogClose();
    morMessageSetBoxOwner(nullptr);
    if (done.video) mor_detail::morMswVideoTerm();
    if (done.devices) {
        mor_detail::morMswDirectInputRelease(g_input);
        g_input = nullptr;
        mor_detail::morMswDirect3DRelease(g_direct3d);
        g_direct3d = nullptr;
    }
    if (done.period) timeEndPeriod(1);
}

bool morMswInitDone() {
    return g_msw.started;
}

uint32_t morMswMakeAppFilePath(char16_t* out, uint32_t capacity, const char16_t* extension) {
    const std::u16string name = morPathGetExecutableName();
    std::u16string changed(name.size() + morStringLength(extension ? extension : u"") + 2, u'\0');
    changed.resize(morPathChangeExtension(static_cast<uint32_t>(changed.size()), changed.data(),
                                          name.c_str(), extension));
    const std::u16string path = u"//<localappdata>/" + changed;
    if (out && capacity > 0) morStringCopy(path.c_str(), capacity, out);
    return static_cast<uint32_t>(path.size());
}

uint32_t _morMswGetIniPath(char16_t* out, uint32_t capacity) {
    const std::u16string system = systemPath(appFilePath(u"ini"));
    if (out && capacity > 0) morStringCopy(system.c_str(), capacity, out);
    return static_cast<uint32_t>(system.size());
}

IDirect3D9* morMswGetDirect3D() {
    return g_direct3d;
}
IDirectInput8W* morMswGetDirectInput() {
    return g_input;
}

// Direct3D 9 is present when its layer can start (SDL video and a GL 3.3 core context).
IDirect3D9* mor_detail::morMswDirect3DCreate() {
    return Direct3DCreate9(D3D_SDK_VERSION);
}
void mor_detail::morMswDirect3DRelease(IDirect3D9* direct3d) {
    if (direct3d) direct3d->Release();
}
// DirectInput 8 is present when its layer starts (SDL's joystick subsystem).
IDirectInput8W* mor_detail::morMswDirectInputCreate() {
    return morInputDirectInputCreate();
}
void mor_detail::morMswDirectInputRelease(IDirectInput8W* input) {
    morInputDirectInputRelease(input);
}
