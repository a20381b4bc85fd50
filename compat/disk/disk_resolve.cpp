#include "compat/disk/disk_resolve.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr size_t kMaxListings = 256;
constexpr int64_t kSettled = 2;  // seconds

enum Kind { kNone, kFile, kDirectory };

Kind kindOf(const std::string& path) {
    struct stat st;
    if (::stat(path.empty() ? "." : path.c_str(), &st) != 0) return kNone;
    if (S_ISREG(st.st_mode)) return kFile;
    return S_ISDIR(st.st_mode) ? kDirectory : kNone;
}

struct Folded {
    DiskFold fold;
    // (folded name, index into the names), by folded name, then by index.
    std::vector<std::pair<std::string, uint32_t>> index;
};

struct Listing {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    bool reusable = false;
    std::vector<std::string> names;  // by bytes
    std::vector<Folded> folds;       // made on first use of each fold
};

struct Cache {
    std::mutex mutex;
    std::unordered_map<std::string, Listing> listings;
};

Cache& cache() {
    static Cache* const c = new Cache;  // never destroyed: used from exit handlers
    return *c;
}

bool sameStamp(const Listing& l, const struct stat& st) {
    return l.device == st.st_dev && l.inode == st.st_ino &&
           l.modified.tv_sec == st.st_mtim.tv_sec && l.modified.tv_nsec == st.st_mtim.tv_nsec;
}

bool readListing(const std::string& dir, const struct stat& st, Listing& out) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    out = Listing();
    out.device = st.st_dev;
    out.inode = st.st_ino;
    out.modified = st.st_mtim;
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    out.reusable = now.tv_sec - st.st_mtim.tv_sec >= kSettled;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        out.names.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(out.names.begin(), out.names.end());
    return true;
}

const Folded& foldedIndex(Listing& l, DiskFold fold) {
    for (const Folded& f : l.folds)
        if (f.fold == fold) return f;
    Folded f{fold, {}};
    f.index.reserve(l.names.size());
    for (uint32_t i = 0; i < l.names.size(); ++i) {
        std::string name = l.names[i];
        fold(name);
        f.index.emplace_back(std::move(name), i);
    }
    std::sort(f.index.begin(), f.index.end());
    l.folds.push_back(std::move(f));
    return l.folds.back();
}

// The entries of `dir` ("" for the working directory) other than `name` whose
// fold equals the fold of `name`, smallest first.
std::vector<std::string> variants(const std::string& dir, const std::string& name, DiskFold fold) {
    const std::string key = dir.empty() ? std::string(".") : dir;
    struct stat st;
    if (::stat(key.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    std::string folded = name;
    fold(folded);

    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.mutex);
    auto it = c.listings.find(key);
    if (it == c.listings.end() || !it->second.reusable || !sameStamp(it->second, st)) {
        Listing fresh;
        if (!readListing(key, st, fresh)) return {};
        if (it == c.listings.end() && c.listings.size() >= kMaxListings) c.listings.clear();
        it = c.listings.insert_or_assign(key, std::move(fresh)).first;
    }
    Listing& listing = it->second;
    const Folded& f = foldedIndex(listing, fold);
    auto at = std::lower_bound(f.index.begin(), f.index.end(), std::make_pair(folded, uint32_t(0)));
    std::vector<std::string> out;
    for (; at != f.index.end() && at->first == folded; ++at) {
        const std::string& entry = listing.names[at->second];
        if (entry != name) out.push_back(entry);
    }
    return out;
}

struct Walk {
    const std::vector<std::string>& parts;
    DiskFold fold;
    std::string& found;

    // Resolves parts[i..] below `current` (empty or ending in '/').
    bool from(const std::string& current, size_t i) {
        const bool last = i + 1 == parts.size();
        const Kind want = last ? kFile : kDirectory;
        const std::string& part = parts[i];
        auto follow = [&](const std::string& name) {
            std::string next = current + name;
            if (last) {
                found = std::move(next);
                return true;
            }
            return from(next + '/', i + 1);
        };
        if (part == "..") return !last && follow(part);
        if (kindOf(current + part) == want && follow(part)) return true;
        for (const std::string& v : variants(current, part, fold))
            if (kindOf(current + v) == want && follow(v)) return true;
        return false;
    }
};

}  // namespace

bool diskFindFile(const std::string& path, size_t keep, DiskFold fold, std::string& found) {
    found.clear();
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    if (kindOf(path) == kFile) {
        found = path;
        return true;
    }
    if (!fold) return false;
    keep = std::min(keep, path.size());
    while (keep > 0 && path[keep - 1] != '/') --keep;
    if (keep == 0 && path[0] == '/') keep = 1;

    std::vector<std::string> parts;
    for (size_t at = keep; at < path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        if (end > at && !(end - at == 1 && path[at] == '.'))
            parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    if (parts.empty()) return false;
    std::string result;
    Walk walk{parts, fold, result};
    if (!walk.from(path.substr(0, keep), 0)) return false;
    found = std::move(result);
    return true;
}

void diskForgetListings() {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.mutex);
    c.listings.clear();
}
