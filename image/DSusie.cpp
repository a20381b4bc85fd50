#include "image/DSusie.h"

#include "base/DDebug.h"
#include "image/DimgDib.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using vosk::DDebug;
using vosk::DFile;
using vosk::DImage;
using vosk::DList;
using vosk::rcptr;

namespace {

// The plug-ins, in load order; destroyed with the static objects.
DList<_DSUSIEINFO> s_plugins;

constexpr uint32_t kHeaderBlock = 4096;
constexpr uint32_t kSecondOffset = 128;
constexpr int32_t kInfoBuffer = 256;

void Log(const std::string& text) {
    DDebug::Write(text.c_str());
}

bool EndsWithSpi(const char* name) {
    const size_t n = std::strlen(name);
    if (n < 4 || name[n - 4] != '.') return false;
    const char* e = name + n - 3;
    return (e[0] | 0x20) == 's' && (e[1] | 0x20) == 'p' && (e[2] | 0x20) == 'i';
}

// "00IN", letters compared without case.
bool IsImportVersion(const char* text) {
    static const char kVersion[] = "00IN";
    for (int i = 0; i < 4; ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c != kVersion[i]) return false;
    }
    return text[4] == 0;
}

std::string ModuleDirectory() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return std::string();
        if (size_t(n) < buffer.size()) {
            std::string path(buffer.data(), size_t(n));
            const size_t slash = path.rfind('/');
            return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        }
        buffer.resize(buffer.size() * 2);
    }
}

void* Symbol(void* module, const char* name) {
    return dlsym(module, name);
}

void LoadOne(const std::string& path) {
    // An absolute or relative path with a '/', so the loader never searches.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return;

    auto getInfo = reinterpret_cast<DSusieGetPluginInfo>(Symbol(module, "GetPluginInfo"));
    if (!getInfo) {
        Log("[_DSusieInit] can't get \"GetPluginInfo\" in \"" + path + "\"\n");
        dlclose(module);
        return;
    }
    char version[kInfoBuffer] = {};
    const int32_t got = getInfo(0, version, kInfoBuffer);
    version[kInfoBuffer - 1] = 0;
    if (got == 0 || !IsImportVersion(version)) {
        Log("[_DSusieInit] \"" + path + "\": version error.\n");
        dlclose(module);
        return;
    }

    rcptr<_DSUSIEINFO> info;
    info.New();
    info->module = module;
    info->IsSupported = reinterpret_cast<DSusieIsSupported>(Symbol(module, "IsSupported"));
    info->GetPictureInfo = reinterpret_cast<DSusieGetPictureInfo>(Symbol(module, "GetPictureInfo"));
    info->GetPicture = reinterpret_cast<DSusieGetPicture>(Symbol(module, "GetPicture"));
    if (!info->IsSupported || !info->GetPictureInfo || !info->GetPicture) {
        Log("[_DSusieInit] \"" + path + "\": can't find functions.\n");
        dlclose(module);
        return;
    }
    s_plugins.Add(info);
    Log("[_DSusieInit] \"" + path + "\": loaded.\n");
}

// Host side of the local-memory handles of DSusiePlugin.h.
struct LocalBlock {
    void* data = nullptr;
    uint64_t size = 0;
};

bool LocalLock(DSUSIE_HLOCAL handle, LocalBlock& block) {
    if (!handle) return false;
    const auto* h = static_cast<const DSusieLocalHeader*>(handle);
    if (h->magic != DSUSIE_LOCAL_MAGIC) return false;
    block.data = DSusieLocalPayload(handle);
    block.size = h->size;
    return true;
}

// Frees a handle made by DSusieLocalAlloc; anything else is left alone.
void LocalFree(DSUSIE_HLOCAL handle) {
    if (!handle) return;
    auto* h = static_cast<DSusieLocalHeader*>(handle);
    if (h->magic != DSUSIE_LOCAL_MAGIC) return;
    h->magic = 0;
    std::free(handle);
}

struct LocalPair {
    DSUSIE_HLOCAL info = nullptr;
    DSUSIE_HLOCAL bits = nullptr;
    ~LocalPair() {
        LocalFree(info);
        LocalFree(bits);
    }
};

}  // namespace

void _DSusieInit(const char* directory) {
    std::string dir = directory ? directory : "";
    if (dir.empty()) return;
    if (dir.back() != '/') dir += '/';

    DIR* d = opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        if (EndsWithSpi(e->d_name)) names.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());

    for (const std::string& name : names) {
        const std::string path = dir + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        LoadOne(path);
    }
}

void _DSusieInit() {
    const std::string dir = ModuleDirectory();
    if (!dir.empty()) _DSusieInit(dir.c_str());
}

void _DSusieTerm() {
    for (auto it = s_plugins.Begin(); it != s_plugins.End(); ++it) {
        if (it->module) dlclose(it->module);
        it->module = nullptr;
    }
    s_plugins.RemoveAll();
}

const DList<_DSUSIEINFO>& dimg_detail::DSusieGetList() {
    return s_plugins;
}

bool _DSusieLoad(DImage& image, DFile& file) {
    if (s_plugins.GetCount() == 0) return false;
    if (!file.Seek(0, DFile::kSeekBegin)) return false;
    const int32_t size = file.GetSize();
    if (size < 0) return false;

    // The file, then zeros: at least a whole header block, and a whole one
    // again from the second offset.
    const uint64_t fileSize = uint64_t(size);
    const uint64_t room = std::max<uint64_t>(fileSize, kHeaderBlock) + kSecondOffset;
    std::unique_ptr<char[]> data(new char[size_t(room)]());
    if (fileSize > 0 && file.Read(data.get(), uint32_t(fileSize)) != size) return false;

    const char* name = file.GetName();
    rcptr<_DSUSIEINFO> chosen;
    bool shifted = false;
    for (auto it = s_plugins.Begin(); it != s_plugins.End(); ++it) {
        if (it->IsSupported(name, data.get())) {
            chosen = *it;
            break;
        }
        if (it->IsSupported(name, data.get() + kSecondOffset)) {
            chosen = *it;
            shifted = true;
            break;
        }
    }
    if (!chosen) return false;

    const char* start = data.get();
    int32_t length = size;
    if (shifted && fileSize >= kSecondOffset) {
        start += kSecondOffset;
        length -= int32_t(kSecondOffset);
    }

    LocalPair handles;
    if (chosen->GetPicture(start, length, 1, &handles.info, &handles.bits, nullptr, 0) != 0)
        return false;

    LocalBlock info, bits;
    if (!LocalLock(handles.info, info) || !LocalLock(handles.bits, bits)) return false;
    return DimgDibToBgr24(image, info.data, size_t(info.size), bits.data, size_t(bits.size));
}
