#include "platform/morPath.h"

#include <errno.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/morFile.h"
#include "platform/morMessage.h"
#include "platform/morString.h"

namespace {

// Guarded by the file lock.
std::u16string g_appDir;   // "" or a relative path ending in '/'
std::u16string g_exeDir;   // platform form, trailing '/'
std::u16string g_exeName;  // file name of the executable

const char16_t* orEmpty(const char16_t* s) {
    return s ? s : u"";
}

uint32_t clampLength(size_t n) {
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

uint32_t putBounded(const std::u16string& text, char16_t* out, uint32_t capacity) {
    if (out && capacity > 0) morStringCopy(text.c_str(), capacity, out);
    return clampLength(text.size());
}

bool startsWithNoCase(const char16_t* s, const char16_t* prefix) {
    for (; *prefix; ++s, ++prefix)
        if (!*s || morCharToLower(*s) != morCharToLower(*prefix)) return false;
    return true;
}

std::u16string envFolder(const char* name) {
    const char* v = std::getenv(name);
    if (!v || v[0] != '/') return std::u16string();
    return morUtf16FromUtf8(v);
}

std::u16string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return morUtf16FromUtf8(home);
    std::vector<char> buffer(16384);
    passwd record;
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return morUtf16FromUtf8(found->pw_dir);
    return std::u16string();
}

std::u16string xdgFolder(const char* variable, const char16_t* fallbackUnderHome) {
    std::u16string folder = envFolder(variable);
    if (!folder.empty()) return folder;
    folder = homeFolder();
    if (folder.empty()) return folder;
    if (folder.back() != u'/') folder += u'/';
    return folder + fallbackUnderHome;
}

// The folder of a macro (the text between '<' and '>'), without the application
// sub-directory; empty when it cannot be found. Caller holds the file lock.
std::u16string macroFolder(const char16_t* macro) {
    if (startsWithNoCase(macro, u"<tmp>")) {
        std::u16string tmp = envFolder("TMPDIR");
        return tmp.empty() ? std::u16string(u"/tmp") : tmp;
    }
    if (startsWithNoCase(macro, u"<localappdata>"))
        return xdgFolder("XDG_DATA_HOME", u".local/share");
    if (startsWithNoCase(macro, u"<userappdata>")) return xdgFolder("XDG_CONFIG_HOME", u".config");
    std::u16string exe;
    if (g_exeDir.empty() || !mor_detail::morPathSystem(g_exeDir.c_str(), exe))
        return std::u16string();
    return exe;
}

void appendConverted(std::u16string& out, const char16_t* p) {
    for (; *p; ++p) out += *p == u'\\' ? u'/' : *p;
}

std::vector<std::u16string> components(const char16_t* p) {
    std::vector<std::u16string> parts;
    std::u16string part;
    for (; *p; ++p) {
        if (*p == u'/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += *p;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

}  // namespace

// ---- conversions ----

bool mor_detail::morPathSystem(const char16_t* path, std::u16string& out) {
    out.clear();
    path = orEmpty(path);
    if (path[0] == u'/' && path[1] == u'/' && path[2] == u'<') {
        const char16_t* close = path + 3;
        while (*close && *close != u'>') ++close;
        if (!*close) return false;
        morFileLockGuard guard;
        std::u16string folder = macroFolder(path + 2);
        if (folder.empty()) return false;
        if (folder.size() > 1 && _morPathIsSeparator(folder.back())) folder.pop_back();
        if (folder == u"/") folder.clear();
        appendConverted(out, folder.c_str());
        if (!g_appDir.empty()) {
            out += u'/';
            appendConverted(out, g_appDir.substr(0, g_appDir.size() - 1).c_str());
        }
        const char16_t* rest = close + 1;
        out += u'/';
        if (*rest == u'/') ++rest;
        appendConverted(out, rest);
        return true;
    }
    if (path[0] == u'/' && path[1] == u'/') return false;  // a drive or a server
    appendConverted(out, path);
    return true;
}

uint32_t morPathToSystem(char16_t* out, uint32_t capacity, const char16_t* path) {
    std::u16string text;
    if (!mor_detail::morPathSystem(path, text)) text.clear();
    return putBounded(text, out, capacity);
}

uint32_t _morPathFromSystem(uint32_t capacity, char16_t* out, const char16_t* systemPath) {
    return putBounded(std::u16string(orEmpty(systemPath)), out, capacity);
}

// ---- arithmetic ----

std::u16string mor_detail::morPathAbsolute(const char16_t* base, const char16_t* path) {
    path = orEmpty(path);
    if (path[0] == u'/') return std::u16string(path);
    std::u16string baseText;
    if (base) {
        baseText = base;
    } else {
        morFileLockGuard guard;
        baseText = g_exeDir;
    }
    // The root of the base and what follows it.
    std::u16string root;
    const char16_t* b = baseText.c_str();
    if (b[0] == u'/' && b[1] == u'/') {
        const char16_t* end = b + 2;
        while (*end && *end != u'/') ++end;
        root.assign(b, end);
        root += u'/';
        b = *end ? end + 1 : end;
    } else if (b[0] == u'/') {
        root = u"/";
        b += 1;
    }
    std::vector<std::u16string> parts = components(b);
    size_t up = 0;
    for (;;) {
        if (path[0] == u'.' && path[1] == u'/') {
            path += 2;
        } else if (path[0] == u'.' && path[1] == u'.' && path[2] == u'/') {
            ++up;
            path += 3;
        } else if (path[0] == u'.' && path[1] == 0) {
            path += 1;
        } else if (path[0] == u'.' && path[1] == u'.' && path[2] == 0) {
            ++up;
            path += 2;
        } else {
            break;
        }
    }
    const size_t keep = up >= parts.size() ? 0 : parts.size() - up;
    std::u16string out = root;
    for (size_t i = 0; i < keep; ++i) {
        out += parts[i];
        out += u'/';
    }
    out += path;
    return out;
}

uint32_t morPathGetAbsolute(const char16_t* base, char16_t* out, uint32_t capacity,
                            const char16_t* path) {
    return putBounded(mor_detail::morPathAbsolute(base, path), out, capacity);
}

uint32_t morPathMake(const char16_t* directory, uint32_t capacity, char16_t* out,
                     const char16_t* name, const char16_t* extension) {
    std::u16string text = orEmpty(directory);
    if (!text.empty() && !_morPathIsSeparator(text.back())) text += u'/';
    text += orEmpty(name);
    extension = orEmpty(extension);
    if (*extension) {
        if (*extension != u'.') text += u'.';
        text += extension;
    }
    return putBounded(text, out, capacity);
}

uint32_t morPathGetDirectory(char16_t* out, uint32_t capacity, const char16_t* path) {
    path = orEmpty(path);
    const char16_t* last = morPathFindLastSeparator(path);
    return putBounded(last ? std::u16string(path, last + 1) : std::u16string(), out, capacity);
}

uint32_t morPathChangeExtension(uint32_t capacity, char16_t* out, const char16_t* path,
                                const char16_t* extension) {
    path = orEmpty(path);
    const char16_t* last = morPathFindLastSeparator(path);
    const char16_t* name = last ? last + 1 : path;
    const char16_t* dot = nullptr;
    for (const char16_t* p = name; *p; ++p)
        if (*p == u'.') dot = p;
    std::u16string text(path, dot ? dot : name + morStringLength(name));
    extension = orEmpty(extension);
    if (*extension == u'.') ++extension;
    if (*extension) {
        text += u'.';
        text += extension;
    }
    return putBounded(text, out, capacity);
}

bool mor_detail::morPathRelativeEscapes(const char16_t* path) {
    path = orEmpty(path);
    if (path[0] == u'/') return false;
    int64_t depth = 0;
    const char16_t* p = path;
    while (*p) {
        const char16_t* end = p;
        while (*end && !_morPathIsSeparator(*end)) ++end;
        const size_t n = static_cast<size_t>(end - p);
        if (n == 2 && p[0] == u'.' && p[1] == u'.') {
            if (--depth < 0) return true;
        } else if (n > 0 && !(n == 1 && p[0] == u'.')) {
            ++depth;
        }
        p = *end ? end + 1 : end;
    }
    return false;
}

// ---- application sub-directory and executable ----

morResult morPathSetAppDir(const char16_t* directory) {
    if (directory && *directory &&
        (_morPathIsSeparator(directory[0]) || mor_detail::morPathRelativeEscapes(directory))) {
        morMessagePrint(MOR_LEVEL_WARNING,
                        u"Warning: [%s] the application directory \"%ls\" is refused.",
                        "morPathSetAppDir", directory);
        return MOR_ERR_ARGUMENT;
    }
    std::u16string text = orEmpty(directory);
    for (char16_t& c : text)
        if (c == u'\\') c = u'/';
    if (!text.empty() && text.back() != u'/') text += u'/';
    morFileLockGuard guard;
    g_appDir = text;
    return MOR_OK;
}

std::u16string morPathGetAppDir() {
    morFileLockGuard guard;
    return g_appDir;
}

std::u16string morPathGetExecutableDirectory() {
    morFileLockGuard guard;
    return g_exeDir;
}

std::u16string morPathGetExecutableName() {
    morFileLockGuard guard;
    return g_exeName;
}

namespace {

bool isUtf8(std::string_view text) {
    return morUtf8From(morUtf16FromUtf8(text)) == text;
}

// The text with every byte that is no part of a valid UTF-8 character written
// as \xNN, for a message.
std::u16string shown(const std::string& bytes) {
    std::u16string out;
    for (size_t i = 0; i < bytes.size();) {
        const uint8_t b = static_cast<uint8_t>(bytes[i]);
        const size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        if (i + n <= bytes.size() && isUtf8(std::string_view(bytes).substr(i, n))) {
            out += morUtf16FromUtf8(std::string_view(bytes).substr(i, n));
            i += n;
            continue;
        }
        static const char16_t kHex[] = u"0123456789ABCDEF";
        out += u"\\x";
        out += kHex[b >> 4];
        out += kHex[b & 15];
        ++i;
    }
    return out;
}

}  // namespace

bool mor_detail::morPathInit(std::u16string* reason) {
    auto fail = [&](const std::u16string& why) {
        if (reason) *reason = why;
        return false;
    };
    std::string target(4096, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", target.data(), target.size());
        if (n < 0)
            return fail(u"the executable cannot be found through /proc/self/exe: " +
                        morUtf16FromUtf8(std::strerror(errno)));
        if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            break;
        }
        if (target.size() >= (1u << 20)) return fail(u"the executable's path is over 1 MiB long");
        target.resize(target.size() * 2);
    }
    // Platform paths are UTF-16: a path that is not UTF-8 has no platform form,
    // and every file beside the executable would be looked for elsewhere.
    if (!isUtf8(target))
        return fail(u"the executable's path \"" + shown(target) + u"\" is not valid UTF-8");
    const std::u16string system = morUtf16FromUtf8(target);
    std::u16string platform(system.size() + 1, u'\0');
    platform.resize(_morPathFromSystem(static_cast<uint32_t>(platform.size()), platform.data(),
                                       system.c_str()));
    const size_t slash = platform.rfind(u'/');
    if (slash == std::u16string::npos || slash + 1 >= platform.size())
        return fail(u"the executable's path \"" + platform + u"\" names no file in a folder");
    morFileLockGuard guard;
    g_exeDir = platform.substr(0, slash + 1);
    g_exeName = platform.substr(slash + 1);
    return true;
}

void mor_detail::morPathTerm() {
    morFileLockGuard guard;
    g_appDir.clear();
    g_exeDir.clear();
    g_exeName.clear();
}
