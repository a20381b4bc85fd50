#include "base/DpathDisk.h"

#include "base/DCodePage.h"
#include "base/DPath.h"
#include "base/DString.h"
#include "base/Dmb.h"
#include "compat/utf/utf.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vosk {

namespace {

constexpr uint32_t kMaxLength = kDpathSize - 1;
constexpr size_t kMaxListings = 256;

enum Kind { kNone, kFile, kDirectory };

Kind KindOf(const std::string& narrow) {
    std::string sys;
    if (!DcpToSystemPath(narrow.empty() ? "." : narrow.c_str(), sys) || sys.empty()) return kNone;
    struct stat st;
    if (::stat(sys.c_str(), &st) != 0) return kNone;
    if (S_ISREG(st.st_mode)) return kFile;
    return S_ISDIR(st.st_mode) ? kDirectory : kNone;
}

}  // namespace

bool DpathFromSystem(const char* entry, std::string& narrow) {
    if (!entry) return false;
    if (DmbIsCodePage932()) {
        std::u16string wide;
        if (!utf8ToUtf16Exact(entry, wide)) return false;
        narrow = DcpUtf16ToNarrow(wide.data(), wide.size());
    } else {
        narrow = entry;
    }
    std::string back;
    return narrow.find('\0') == std::string::npos && DcpToSystemPath(narrow.c_str(), back) &&
           back == entry;
}

namespace {

// A listing is reused while its directory keeps the identity and the
// modification time it had when the listing was read. Directory times come
// from a coarse clock, so a change made right after the listing may keep the
// time; a listing read less than kSettled seconds after the directory's last
// change is therefore not reused.
constexpr int64_t kSettled = 2;

struct Listing {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    bool reusable = false;
    std::vector<std::string> names;  // narrow
};

struct Cache {
    std::mutex mutex;
    std::unordered_map<std::string, Listing> listings;
};

Cache& GetCache() {
    static Cache* const cache = new Cache;  // never destroyed
    return *cache;
}

bool ReadListing(const std::string& sysDir, Listing& listing) {
    DIR* d = ::opendir(sysDir.c_str());
    if (!d) return false;
    listing.names.clear();
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        std::string narrow;
        if (DpathFromSystem(e->d_name, narrow)) listing.names.push_back(std::move(narrow));
    }
    ::closedir(d);
    std::sort(listing.names.begin(), listing.names.end());
    return true;
}

// Entries of `directory` (narrow, empty for the working directory) equal to
// `component` without ASCII case, smallest first.
std::vector<std::string> Matches(const std::string& directory, const std::string& component) {
    std::string sysDir;
    if (!DcpToSystemPath(directory.empty() ? "." : directory.c_str(), sysDir) || sysDir.empty())
        return {};
    struct stat st;
    if (::stat(sysDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};

    Cache& cache = GetCache();
    std::lock_guard<std::mutex> guard(cache.mutex);
    auto it = cache.listings.find(sysDir);
    const bool fresh = it != cache.listings.end() && it->second.reusable &&
                       it->second.device == st.st_dev && it->second.inode == st.st_ino &&
                       it->second.seconds == st.st_mtim.tv_sec &&
                       it->second.nanoseconds == st.st_mtim.tv_nsec;
    if (!fresh) {
        if (cache.listings.size() >= kMaxListings) cache.listings.clear();
        Listing l;
        l.device = st.st_dev;
        l.inode = st.st_ino;
        l.seconds = st.st_mtim.tv_sec;
        l.nanoseconds = st.st_mtim.tv_nsec;
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        l.reusable = now.tv_sec - st.st_mtim.tv_sec >= kSettled;
        if (!ReadListing(sysDir, l)) return {};
        it = cache.listings.insert_or_assign(sysDir, std::move(l)).first;
    }
    std::vector<std::string> out;
    for (const std::string& name : it->second.names)
        if (DString::_CompareNoCase(name.c_str(), component.c_str()) == 0) out.push_back(name);
    return out;
}

void Put(char* result, const std::string& text) {
    if (result) std::memcpy(result, text.c_str(), text.size() + 1);
}

bool IsDots(const char* s, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (s[i] != '.') return false;
    return n > 0;
}

// Resolves components[i..] below `current` (empty or ending in '/'): the
// exact spelling first, then the case-insensitive matches in order, each
// followed as far as it leads.
bool Resolve(const std::string& current, const std::vector<std::string>& components, size_t i,
             std::string& found) {
    const bool last = i + 1 == components.size();
    const Kind want = last ? kFile : kDirectory;
    const std::string& c = components[i];
    auto follow = [&](const std::string& name) {
        std::string next = current + name;
        if (next.size() > kMaxLength) return false;
        if (last) {
            found = next;
            return true;
        }
        return Resolve(next + '/', components, i + 1, found);
    };
    if (c == "..") return !last && follow(c);
    if (KindOf(current + c) == want && follow(c)) return true;
    for (const std::string& m : Matches(current, c))
        if (m != c && KindOf(current + m) == want && follow(m)) return true;
    return false;
}

}  // namespace

bool DpathJoinInside(const char* root, const char* name, char* result) {
    if (result) result[0] = 0;
    if (!name || !*name || std::strlen(name) > kMaxLength) return false;
    char n[kDpathSize];
    std::strcpy(n, name);
    DpathNormalize(n);
    if (n[0] == '/' || (n[0] && n[1] == ':')) return false;

    std::vector<std::string> segments;
    for (const char* p = n; *p;) {
        const char* end = std::strchr(p, '/');
        const uint32_t len = uint32_t(end ? end - p : std::strlen(p));
        if (len > 0 && !(len == 1 && p[0] == '.')) {
            if (len >= 2 && IsDots(p, len)) {
                for (uint32_t k = 1; k < len; ++k) {
                    if (segments.empty()) return false;
                    segments.pop_back();
                }
            } else {
                segments.emplace_back(p, len);
            }
        }
        p += len;
        if (*p == '/') ++p;
    }
    if (segments.empty()) return false;

    std::string out = root ? root : "";
    if (!out.empty()) {
        // A trail byte is never '/', so the last byte tells.
        const char last = out.back();
        if (last != '/' && last != '\\') out += '/';
    }
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i) out += '/';
        out += segments[i];
    }
    if (out.size() > kMaxLength) return false;
    Put(result, out);
    return true;
}

bool DpathFindFile(const char* path, uint32_t keep, char* result) {
    if (result) result[0] = 0;
    if (!path || !*path || std::strlen(path) > kMaxLength) return false;
    char p[kDpathSize];
    std::strcpy(p, path);
    DpathNormalize(p);
    if (KindOf(p) == kFile) {
        Put(result, p);
        return true;
    }

    const uint32_t length = uint32_t(std::strlen(p));
    if (keep > length) keep = length;
    while (keep > 0 && p[keep - 1] != '/') --keep;
    if (keep == 0 && p[0] == '/') keep = 1;

    std::vector<std::string> components;
    for (const char* s = p + keep; *s;) {
        const char* end = std::strchr(s, '/');
        const size_t len = end ? size_t(end - s) : std::strlen(s);
        if (len && !(len == 1 && *s == '.')) components.emplace_back(s, len);
        s += len;
        if (*s == '/') ++s;
    }
    if (components.empty()) return false;

    std::string found;
    if (!Resolve(std::string(p, keep), components, 0, found)) return false;
    Put(result, found);
    return true;
}

void DpathForgetListings() {
    Cache& cache = GetCache();
    std::lock_guard<std::mutex> guard(cache.mutex);
    cache.listings.clear();
}

}  // namespace vosk
