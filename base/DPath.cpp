#include "base/DPath.h"

#include "base/DCodePage.h"
#include "base/Dmb.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

namespace vosk {

namespace {

constexpr uint32_t kMaxLength = kDpathSize - 1;

// A path being built: at most 263 bytes, always NUL-terminated.
struct PathBuffer {
    char text[kDpathSize];
    uint32_t length = 0;

    PathBuffer() { text[0] = 0; }
    explicit PathBuffer(const char* s) { Set(s); }

    void Set(const char* s) {
        length = 0;
        Append(s);
    }
    void Append(const char* s) {
        if (s)
            for (; length < kMaxLength && *s; ++s) text[length++] = *s;
        text[length] = 0;
    }
    void Append(const char* s, uint32_t n) {
        for (uint32_t i = 0; i < n && length < kMaxLength; ++i) text[length++] = s[i];
        text[length] = 0;
    }
    void Put(char c) {
        if (length < kMaxLength) text[length++] = c;
        text[length] = 0;
    }
    bool Empty() const { return length == 0; }
};

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// The bytes of the character at s: 2 for a pair, 1 otherwise (also for a lead
// byte right before the NUL).
uint32_t CharLength(const char* s) {
    return DmbIsLead(s[0]) && s[1] ? 2 : 1;
}

void Output(char* to, const char* text) {
    if (!to) return;
    PathBuffer b(text);
    std::memcpy(to, b.text, b.length + 1);
}

void Output(char* to, const char* text, uint32_t n) {
    if (!to) return;
    PathBuffer b;
    b.Append(text, n);
    std::memcpy(to, b.text, b.length + 1);
}

bool HasDrive(const char* s) {
    return s[0] && s[1] == ':';
}

DString Cut(const char* a, const char* b = nullptr, const char* c = nullptr) {
    PathBuffer r;
    r.Append(a);
    r.Append(b);
    r.Append(c);
    return DString(r.text);
}

}  // namespace

void DpathSplit(const char* path, char* directory, char* name, char* extension) {
    PathBuffer work(path);
    PathBuffer dir, segment;
    for (uint32_t i = 0; i < work.length;) {
        const char* at = work.text + i;
        if (IsSeparator(*at)) {
            dir.Append(segment.text, segment.length);
            dir.Put('/');
            segment.Set(nullptr);
            ++i;
            continue;
        }
        uint32_t n = CharLength(at);
        segment.Append(at, n);
        i += n;
    }
    if (!dir.Empty() && dir.text[dir.length - 1] != '/' && dir.length < kMaxLength) dir.Put('/');

    // The last dot of the name starts the extension.
    int32_t dot = -1;
    for (uint32_t i = 0; i < segment.length;) {
        if (segment.text[i] == '.') dot = int32_t(i);
        i += CharLength(segment.text + i);
    }
    Output(directory, dir.text);
    if (dot < 0) {
        Output(name, segment.text);
        Output(extension, "");
    } else {
        Output(name, segment.text, uint32_t(dot));
        Output(extension, segment.text + dot + 1);
    }
}

void DpathSplitDrive(const char* path, char* drive, char* directory, char* name, char* extension) {
    char dir[kDpathSize];
    DpathSplit(path, dir, name, extension);
    if (HasDrive(dir)) {
        Output(drive, dir, 2);
        Output(directory, dir + 2);
    } else {
        Output(drive, "");
        Output(directory, dir);
    }
}

char* DpathNormalize(char* buffer) {
    if (!buffer) return buffer;
    for (char* p = buffer; *p;) {
        uint32_t n = CharLength(p);
        if (n == 1 && *p == '\\') *p = '/';
        p += n;
    }
    return buffer;
}

char* DpathMake(const char* directory, const char* name, const char* extension, char* result) {
    PathBuffer b(directory);
    if (!b.Empty()) {
        uint32_t last = 0;
        for (uint32_t i = 0; i < b.length; i += CharLength(b.text + i)) last = i;
        const bool separator = CharLength(b.text + last) == 1 && IsSeparator(b.text[last]);
        if (!separator && b.length < kMaxLength) b.Put('/');
    }
    if (name && *name) b.Append(name);
    if (extension && *extension) {
        if (b.length < kMaxLength) b.Put('.');
        b.Append(extension);
    }
    if (result) {
        std::memcpy(result, b.text, b.length + 1);
        DpathNormalize(result);
    }
    return result;
}

char* DpathAppend(const char* text, char* buffer) {
    if (!buffer) return buffer;
    PathBuffer b(text);
    b.Append(buffer);
    std::memcpy(buffer, b.text, b.length + 1);
    return buffer;
}

DString DpathResolve(const char* path, const DpathBase& base) {
    const char* p = path ? path : "";
    const char* d = base.text ? base.text : "";
    if (!*p) return Cut(d);
    if (!*d) return Cut(p);

    const bool pathDrive = HasDrive(p);
    const bool baseDrive = HasDrive(d);
    if (pathDrive && baseDrive && p[0] != d[0]) return Cut(p);
    char drive[3] = {0, 0, 0};
    if (pathDrive) {
        drive[0] = p[0], drive[1] = p[1];
        p += 2;
    }
    if (baseDrive) {
        drive[0] = d[0], drive[1] = d[1];
        d += 2;
    }
    if (IsSeparator(p[0]) || !IsSeparator(d[0])) return Cut(drive, p);

    // A relative path against an absolute base.
    char dir[kDpathSize], name[kDpathSize], extension[kDpathSize];
    DpathSplit(p, dir, name, extension);

    PathBuffer b(d);
    DpathNormalize(b.text);
    if (b.text[b.length - 1] != '/' && b.length < kMaxLength) b.Put('/');

    // Leading segments made only of dots: k dots climb k - 1 levels.
    uint32_t rest = 0, levels = 0;
    for (;;) {
        uint32_t k = 0;
        while (dir[rest + k] == '.') ++k;
        if (k == 0 || dir[rest + k] != '/') break;
        levels += k - 1;
        rest += k + 1;
    }

    // Each level cuts the base back to its previous '/' (a trail byte is never
    // '/', so the bytes can be searched backwards).
    for (uint32_t level = 0; level < levels; ++level) {
        int32_t j = int32_t(b.length) - 2;
        while (j >= 0 && b.text[j] != '/') --j;
        if (j < 0) return Cut(drive, "/", p);
        b.length = uint32_t(j) + 1;
        b.text[b.length] = 0;
    }

    b.Append(dir + rest);
    char result[kDpathSize];
    DpathMake(b.text, name, extension, result);
    DpathAppend(drive, result);
    return DString(result);
}

bool DpathIsFile(const char* path) {
    std::string sys;
    if (!path || !DcpToSystemPath(path, sys) || sys.empty()) return false;
    struct stat st;
    return ::stat(sys.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

rcptr<char> DpathSkipDrive(const rcptr<char>& path) {
    const char* s = path.get();
    std::ptrdiff_t n = 0;
    if (s)
        while (n < 2 && s[n]) ++n;
    return path + n;
}

}  // namespace vosk
