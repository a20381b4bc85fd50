#include "base/DpathDisk.h"

#include "base/DCodePage.h"
#include "base/DPath.h"
#include "base/Dmb.h"
#include "compat/disk/disk_resolve.h"
#include "compat/utf/utf.h"

#include <cstring>
#include <string>
#include <vector>

namespace vosk {

namespace {

constexpr uint32_t kMaxLength = kDpathSize - 1;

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

void Put(char* result, const std::string& text) {
    if (result) std::memcpy(result, text.c_str(), text.size() + 1);
}

bool IsDots(const char* s, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (s[i] != '.') return false;
    return n > 0;
}

// The base library's case rule on a system (UTF-8) name: ASCII letters only.
// Every byte of a UTF-8 multi-byte character is at least 0x80, so this folds
// exactly the letters that the narrow comparison folds.
void FoldAscii(std::string& name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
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
    const uint32_t length = uint32_t(std::strlen(p));
    if (keep > length) keep = length;
    // A trail byte is never '/', so the kept prefix ends between characters.
    while (keep > 0 && p[keep - 1] != '/') --keep;

    std::string sysKept, sysRest;
    const std::string kept(p, keep);
    if (!DcpToSystemPath(kept.c_str(), sysKept) || !DcpToSystemPath(p + keep, sysRest))
        return false;
    std::string found, narrow;
    if (!diskFindFile(sysKept + sysRest, sysKept.size(), &FoldAscii, found) ||
        !DpathFromSystem(found.c_str(), narrow) || narrow.size() > kMaxLength)
        return false;
    Put(result, narrow);
    return true;
}

void DpathForgetListings() {
    diskForgetListings();
}

}  // namespace vosk
