#include "base/lfmPack.h"

#include "base/DBuffer.h"
#include "base/DPath.h"
#include "base/DpathDisk.h"
#include "base/Dmb.h"
#include "base/lfmMessage.h"

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

using vosk::DFile;
using vosk::DString;
using vosk::kDpathSize;
using vosk::KPFile;
using vosk::rcptr;

namespace {

constexpr uint32_t kMaxLength = kDpathSize - 1;

// One registered pack.
struct _PACKINFO {
    DString name;
    rcptr<KPFile> file;  // empty for a folder or the application directory
};

struct Registry {
    std::mutex mutex;
    vosk::DBuffer<_PACKINFO, 32> table;
    uint32_t count = 0;
    rcptr<LFmOverride> override;
    std::string applicationDirectory;
};

// Never destroyed: packs may be asked for during static destruction.
Registry& GetRegistry() {
    static Registry* const registry = new Registry;
    return *registry;
}

// What one call needs of the registry, copied under its lock.
struct Pack {
    std::string name;
    rcptr<KPFile> file;
    rcptr<LFmOverride> override;
    std::string directory;  // the application directory
};

// The pack, or a fatal error with the caller's message for a bad number.
Pack GetPack(int32_t pack, const char* message) {
    Registry& r = GetRegistry();
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        if (uint32_t(pack) < r.count) {
            const _PACKINFO& info = r.table[uint32_t(pack)];
            return Pack{std::string(info.name.GetText(), info.name.GetLength()), info.file,
                        r.override, r.applicationDirectory};
        }
    }
    lfmError(message, pack);
}

void CopyCut(char* buffer, const char* text) {
    uint32_t i = 0;
    if (text)
        for (; i < kMaxLength && text[i]; ++i) buffer[i] = text[i];
    buffer[i] = 0;
}

// The folder of a pack on the disk: the application directory, then the pack
// name and '/' unless it is pack 0's empty name.
std::string FolderOf(const Pack& p) {
    std::string root = p.directory;
    if (!p.name.empty()) root += p.name + "/";
    return root;
}

// The name handed to the override and to lfmOpenFile for a member that is not
// in a container: "<pack>/<name>", or the name alone for pack 0.
void OverridePath(const Pack& p, const char* name, char* path) {
    vosk::DpathMake(p.name.c_str(), name, "", path);
}

// The member's file on the disk, found without ASCII case when its exact
// spelling is missing; false for a refused name or a missing file.
bool FindMemberOnDisk(const Pack& p, const char* name, char* found) {
    char joined[kDpathSize];
    if (!vosk::DpathJoinInside(FolderOf(p).c_str(), name, joined)) return false;
    return vosk::DpathFindFile(joined, uint32_t(p.directory.size()), found);
}

char* PackFileNameHook(int32_t pack, char* buffer, const char* name) {
    return lfmGetPackFileName(pack, buffer, name);
}

}  // namespace

void lfmSetApplicationDirectory(const char* directory) {
    std::string d = directory ? directory : "";
    if (!d.empty()) {
        char n[kDpathSize];
        CopyCut(n, d.c_str());
        vosk::DpathNormalize(n);
        d = n;
        if (d[0] != '/') {
            char cwd[4096];
            std::string narrow;
            if (::getcwd(cwd, sizeof(cwd)) && vosk::DpathFromSystem(cwd, narrow)) {
                if (narrow.empty() || narrow.back() != '/') narrow += '/';
                if (d.compare(0, 2, "./") == 0) d.erase(0, 2);
                d = narrow + d;
            }
        }
        if (d.back() != '/') d += '/';
    }
    Registry& r = GetRegistry();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.applicationDirectory = d;
}

const char* lfmGetApplicationDirectory() {
    // The text is read by callers after the lock is gone; keep a copy per
    // thread so a later change cannot free it under them.
    static thread_local std::string copy;
    Registry& r = GetRegistry();
    std::lock_guard<std::mutex> guard(r.mutex);
    copy = r.applicationDirectory;
    return copy.c_str();
}

uint32_t lfmGetPackCount() {
    Registry& r = GetRegistry();
    std::lock_guard<std::mutex> guard(r.mutex);
    return r.count;
}

int32_t lfmRegistPack(const char* name) {
    if (!name) name = "";
    lfmSetPackFileNameHook(&PackFileNameHook);
    Registry& r = GetRegistry();
    auto find = [&]() -> int32_t {
        for (uint32_t i = 0; i < r.count; ++i)
            if (DString::_CompareNoCase(r.table[i].name.GetText(), name) == 0) return int32_t(i);
        return -1;
    };

    rcptr<LFmOverride> override;
    std::string directory;
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        const int32_t known = find();
        if (known >= 0) return known;
        override = r.override;
        directory = r.applicationDirectory;
    }

    // The container is opened before the pack is entered, so a damaged one
    // registers nothing.
    rcptr<KPFile> file;
    if (!override && *name) {
        char path[kDpathSize], found[kDpathSize];
        vosk::DpathMake(directory.c_str(), name, "kpf", path);
        if (vosk::DpathFindFile(path, uint32_t(directory.size()), found)) {
            file.New();
            if (!file->OpenPath(found))
                lfmError("[lfmRegistPack] パックファイル\"%s\"が異常です",
                         static_cast<const char*>(found));
        }
    }

    std::lock_guard<std::mutex> guard(r.mutex);
    const int32_t known = find();
    if (known >= 0) return known;
    r.table.Reserve(r.count + 1);
    _PACKINFO& entry = r.table[r.count];
    entry.name = name;
    entry.file = file;
    return int32_t(r.count++);
}

void lfmRegistOverride(const rcptr<LFmOverride>& override) {
    Registry& r = GetRegistry();
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        if (!(r.override && override)) {
            r.override = override;
            return;
        }
    }
    lfmError("[lfmRegistOverride] すでにoverrideされている");
}

void lfmReleasePacks() {
    Registry& r = GetRegistry();
    vosk::DBuffer<_PACKINFO, 32> table;
    rcptr<LFmOverride> override;
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        table = r.table;  // released below, outside the lock
        r.table.FreeData();
        r.count = 0;
        override = std::move(r.override);
    }
}

char* lfmGetPackFileName(int32_t pack, char* buffer, const char* name) {
    const Pack p = GetPack(pack, "[lfmGetPackFileName] パック番号が異常(%d)");
    char path[kDpathSize];
    if (p.file || p.override) {
        OverridePath(p, name, path);
    } else if (!vosk::DpathJoinInside(FolderOf(p).c_str(), name, path)) {
        vosk::DpathMake(FolderOf(p).c_str(), name, "", path);
    }
    CopyCut(buffer, path);
    return buffer;
}

bool lfmIsPackDataExist(int32_t pack, const char* name) {
    const Pack p = GetPack(pack, "[lfmIsPackDataExist] パック番号が異常(%d)");
    if (!name) return false;
    if (p.override) {
        char path[kDpathSize];
        OverridePath(p, name, path);
        return p.override->IsExist(path);
    }
    if (p.file) return p.file->_Find(name) != nullptr;
    char found[kDpathSize];
    return FindMemberOnDisk(p, name, found);
}

bool lfmSearchPackData(char* buffer, int32_t pack, const char* name, const char* extensions) {
    char base[kDpathSize];
    CopyCut(base, name);
    if (lfmIsPackDataExist(pack, base)) {
        CopyCut(buffer, base);
        return true;
    }
    const char* e = extensions ? extensions : "";
    for (;;) {
        char entry[kDpathSize];
        uint32_t n = 0;
        while (*e && *e != ':' && *e != '\r' && *e != '\n') {
            const uint32_t w = vosk::DmbIsLead(*e) && e[1] ? 2 : 1;
            if (n + w <= kMaxLength) {
                std::memcpy(entry + n, e, w);
                n += w;
            }
            e += w;
        }
        entry[n] = 0;
        if (n) {
            char candidate[kDpathSize];
            vosk::DpathMake("", base, entry, candidate);
            if (lfmIsPackDataExist(pack, candidate)) {
                CopyCut(buffer, candidate);
                return true;
            }
        }
        if (*e != ':') break;
        ++e;
    }
    CopyCut(buffer, base);
    return false;
}

void lfmOpenPackData(int32_t pack, DFile& file, const char* name) {
    const Pack p = GetPack(pack, "[lfmOpenPackData] パック番号が異常(%d)");
    if (!name) name = "";
    file.Close();
    if (!p.override && p.file) {
        if (!p.file->OpenData(file, name))
            lfmError("[lfmOpenPackData] 指定パック\"%s\"にファイル\"%s\"は存在しません", p.name,
                     name);
        return;
    }
    char path[kDpathSize];
    if (p.override) {
        OverridePath(p, name, path);
    } else if (!vosk::DpathJoinInside(p.name.c_str(), name, path)) {
        lfmError("[lfmOpenPackData] 指定パック\"%s\"の外を指すファイル名\"%s\"は開けません", p.name,
                 name);
    }
    lfmOpenFile(path, file, DFile::kOpenRead);
}

void lfmOpenFile(const char* path, DFile& file, int32_t flags) {
    Registry& r = GetRegistry();
    rcptr<LFmOverride> override;
    std::string directory;
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        override = r.override;
        directory = r.applicationDirectory;
    }
    if (!path) path = "";
    file.Close();
    if (override) {
        override->OpenData(file, path, flags);
        return;
    }
    const DString resolved = vosk::DpathResolve(path, vosk::DpathBase(directory.c_str()));
    char full[kDpathSize];
    CopyCut(full, resolved.GetText());

    const char* target = full;
    char found[kDpathSize];
    const bool readOnly = (flags & DFile::kOpenRead) &&
                          !(flags & (DFile::kOpenWrite | DFile::kOpenAlways | DFile::kOpenNew));
    if (readOnly) {
        const bool inside =
            !directory.empty() && std::strncmp(full, directory.c_str(), directory.size()) == 0;
        if (vosk::DpathFindFile(full, inside ? uint32_t(directory.size()) : 0, found))
            target = found;
    }
    if (!file.Open(target, flags))
        lfmError("ファイル \"%s\" を開けませんでした。", static_cast<const char*>(full));
}
