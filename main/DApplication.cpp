#include "main/DApplication.h"

#include "base/DPath.h"
#include "base/DpathDisk.h"
#include "base/Dmb.h"
#include "base/lfmPack.h"
#include "compat/win32/win32_sync.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct NameRegistry {
    std::mutex mutex;
    std::vector<std::string> classes;
    std::vector<std::string> messages;
};

NameRegistry& GetNames() {
    static NameRegistry* names = new NameRegistry;  // outlives every static destructor
    return *names;
}

bool SameNoCase(const std::string& a, const char* b) {
    return vosk::DString::_CompareNoCase(a.c_str(), b) == 0;
}

vosk::rcptr<char> CopyText(const char* text, size_t n) {
    vosk::rcptr<char> out;
    out.Alloc(n + 1);
    if (n) std::memcpy(out.get(), text, n);
    out.get()[n] = 0;
    return out;
}

std::atomic<vosk::DApplication*> g_published{nullptr};

constexpr const char* kBasicClass = "QNF Basic Window Class";
constexpr const char* kSplitterClass = "QNF Splitter Window Class";

// A registration that failed for another reason than an existing class.
bool RegisterFrameClass(const char* name) {
    if (DappRegisterClass(name) != 0) return true;
    return GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

uint16_t DappRegisterClass(const char* className) {
    if (!className || !*className) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    NameRegistry& r = GetNames();
    std::lock_guard<std::mutex> guard(r.mutex);
    for (const std::string& name : r.classes) {
        if (SameNoCase(name, className)) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    if (r.classes.size() >= 0x3FFF) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    r.classes.emplace_back(className);
    return static_cast<uint16_t>(0xC000 + r.classes.size() - 1);
}

uint32_t DappRegisterWindowMessage(const char* name) {
    if (!name || !*name) return 0;
    NameRegistry& r = GetNames();
    std::lock_guard<std::mutex> guard(r.mutex);
    for (size_t i = 0; i < r.messages.size(); ++i) {
        if (SameNoCase(r.messages[i], name)) return static_cast<uint32_t>(0xC000 + i);
    }
    if (r.messages.size() >= 0x3FFF) return 0;
    r.messages.emplace_back(name);
    return static_cast<uint32_t>(0xC000 + r.messages.size() - 1);
}

namespace vosk {

DApplication::DApplication() = default;

DApplication::~DApplication() {
    // CoUninitialize: nothing to undo on Linux.
    if (g_published.load() == this) Publish(nullptr);
}

bool DApplication::Init(void* instance, int32_t showCommand, const char* commandLine) {
    char target[kModulePathSize];
    const ssize_t n = ::readlink("/proc/self/exe", target, sizeof(target));
    if (n <= 0 || static_cast<size_t>(n) >= sizeof(target)) return false;
    target[n] = 0;
    std::string narrow;
    if (!DpathFromSystem(target, narrow) || narrow.size() >= kModulePathSize) return false;
    return InitWithModulePath(instance, showCommand, commandLine, narrow.c_str());
}

bool DApplication::InitWithModulePath(void* instance, int32_t showCommand, const char* commandLine,
                                      const char* modulePath) {
    instance_ = instance;
    showCommand_ = showCommand;
    if (commandLine) _ParseCommandLine(arguments_, commandLine);
    if (!modulePath || std::strlen(modulePath) >= kModulePathSize) return false;
    _SplitModulePath(modulePath, moduleName_, moduleDirectory_);
    company_ = "Quellmoor";
    mode_ = kMode;
    if (!RegisterFrameClass(kBasicClass) || !RegisterFrameClass(kSplitterClass)) return false;
    wheelMessage_ = DappRegisterWindowMessage("MSWHEEL_ROLLMSG");
    // InitCommonControls and CoInitialize: nothing to do on Linux.
    return true;
}

void DApplication::AddArgument(const char* text) {
    if (!text) text = "";
    arguments_.Add(CopyText(text, std::strlen(text)));
}

int32_t DApplication::_ParseCommandLine(DList<char>& list, const char* text) {
    if (!text) return 0;
    std::vector<char> buffer(std::strlen(text) + 1);
    int32_t count = 0;
    const char* p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        size_t length = 0;
        bool quoted = false;
        while (*p) {
            if (!quoted && (*p == ' ' || *p == '\t')) break;
            if (*p == '"') {
                if (p[1] == '"') {
                    buffer[length++] = '"';
                    p += 2;
                } else {
                    quoted = !quoted;
                    ++p;
                }
                continue;
            }
            if (DmbIsLead(*p) && p[1]) buffer[length++] = *p++;
            buffer[length++] = *p++;
        }
        list.Add(CopyText(buffer.data(), length));
        ++count;
    }
    return count;
}

void DApplication::_SplitModulePath(const char* path, DString& name, DString& directory) {
    char drive[kDpathSize];
    char dir[kDpathSize];
    char base[kDpathSize];
    char extension[kDpathSize];
    DpathSplitDrive(path, drive, dir, base, extension);
    name = base;
    directory = drive;
    directory += dir;
}

void DApplication::Publish(DApplication* application) {
    g_published.store(application);
    lfmSetApplicationDirectory(application ? application->moduleDirectory_.GetText() : "");
}

DApplication* DApplication::GetPublished() {
    return g_published.load();
}

}  // namespace vosk
