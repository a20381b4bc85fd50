#include "compat/win32/win32_profile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "compat/utf/utf.h"
#include "compat/win32/win32_sync.h"

#ifndef ERROR_PATH_NOT_FOUND
#define ERROR_PATH_NOT_FOUND 3u
#endif

namespace {

std::mutex g_mutex;

// ---- text ----

std::u16string fromUtf8(const std::string& s) {
    return utf8ToUtf16(s);
}

std::string toUtf8(const std::u16string& s) {
    return utf16ToUtf8(s);
}

char16_t fold(char16_t c) {
    return ((c >= u'A' && c <= u'Z') || (c >= 0xFF21 && c <= 0xFF3A))
               ? static_cast<char16_t>(c + 0x20)
               : c;
}

bool equalNoCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

std::u16string trim(const std::u16string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// ---- the document ----

struct Line {
    enum Kind { kOther, kSection, kKey };
    std::string raw;  // the bytes without the line end
    std::string end;  // "\r\n", "\n", or "" for a last line without one
    Kind kind = kOther;
    std::u16string name;
    std::u16string value;
};

struct Document {
    bool exists = false;
    bool mark = false;
    std::vector<Line> lines;
    std::string newline = "\r\n";
};

void classify(Line& line) {
    const std::u16string text = trim(fromUtf8(line.raw));
    line.kind = Line::kOther;
    if (text.empty() || text[0] == u';') return;
    if (text[0] == u'[') {
        const size_t close = text.find(u']');
        line.kind = Line::kSection;
        line.name =
            trim(text.substr(1, close == std::u16string::npos ? std::u16string::npos : close - 1));
        return;
    }
    const size_t eq = text.find(u'=');
    if (eq == std::u16string::npos) return;
    line.name = trim(text.substr(0, eq));
    if (line.name.empty()) return;
    line.kind = Line::kKey;
    std::u16string value = trim(text.substr(eq + 1));
    if (value.size() >= 2 && (value[0] == u'"' || value[0] == u'\'') && value.back() == value[0])
        value = value.substr(1, value.size() - 2);
    line.value = value;
}

enum class Loaded { kMissing, kRead, kRefused };

// Reads the file into the document. Only a regular file is read, and opening it
// never waits: a FIFO or a device in its place is refused, as is a file that
// cannot be read.
Loaded load(const std::string& path, Document& doc) {
    doc = Document();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? Loaded::kMissing : Loaded::kRefused;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Loaded::kRefused;
    }
    std::string content;
    char chunk[8192];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return Loaded::kRefused;
        }
        if (n == 0) break;
        content.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    doc.exists = true;
    size_t start = 0;
    if (content.size() >= 3 && content.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        doc.mark = true;
        start = 3;
    }
    bool styleSeen = false;
    while (start < content.size()) {
        const size_t lf = content.find('\n', start);
        Line line;
        if (lf == std::string::npos) {
            line.raw = content.substr(start);
            start = content.size();
        } else {
            size_t stop = lf;
            line.end = "\n";
            if (stop > start && content[stop - 1] == '\r') {
                --stop;
                line.end = "\r\n";
            }
            line.raw = content.substr(start, stop - start);
            start = lf + 1;
            if (!styleSeen) {
                doc.newline = line.end;
                styleSeen = true;
            }
        }
        classify(line);
        doc.lines.push_back(std::move(line));
    }
    return Loaded::kRead;
}

// Gives an unterminated last line an end before a line is added after it. A
// line whose text ends in CR takes CR LF, so that its own CR stays its text.
void endLastLine(Line& line, const std::string& newline) {
    if (!line.end.empty()) return;
    line.end = !line.raw.empty() && line.raw.back() == '\r' ? "\r\n" : newline;
}

// The first section of the name: its header line and the line after its last.
bool findSection(const Document& doc, const std::u16string& name, size_t& begin, size_t& end) {
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        if (doc.lines[i].kind != Line::kSection || !equalNoCase(doc.lines[i].name, name)) continue;
        begin = i;
        end = i + 1;
        while (end < doc.lines.size() && doc.lines[end].kind != Line::kSection) ++end;
        return true;
    }
    return false;
}

bool findKey(const Document& doc, size_t begin, size_t end, const std::u16string& key, size_t& at) {
    for (size_t i = begin + 1; i < end; ++i) {
        if (doc.lines[i].kind == Line::kKey && equalNoCase(doc.lines[i].name, key)) {
            at = i;
            return true;
        }
    }
    return false;
}

void addUnique(std::vector<std::u16string>& names, const std::u16string& name) {
    for (const auto& n : names)
        if (equalNoCase(n, name)) return;
    names.push_back(name);
}

mode_t processUmask() {
    FILE* f = std::fopen("/proc/self/status", "re");
    mode_t mask = 022;
    if (!f) return mask;
    char line[256];
    while (std::fgets(line, sizeof(line), f)) {
        unsigned value = 0;
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
            mask = static_cast<mode_t>(value & 0777);
            break;
        }
    }
    std::fclose(f);
    return mask;
}

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

// Writes the document beside the file and renames it over the file (through a
// symbolic link to its target).
bool save(const std::string& path, const Document& doc) {
    std::string target = path;
    char resolved[PATH_MAX];
    struct stat st;
    const bool existed = ::stat(path.c_str(), &st) == 0;
    if (existed && ::realpath(path.c_str(), resolved)) target = resolved;
    std::string content = doc.mark ? "\xEF\xBB\xBF" : "";
    for (const Line& line : doc.lines) content += line.raw + line.end;
    std::string temp = target + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                         : ERROR_ACCESS_DENIED);
        return false;
    }
    const mode_t mode = existed ? (st.st_mode & 07777) : (0666 & ~processUmask());
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, content) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        SetLastError(ERROR_ACCESS_DENIED);
    }
    return ok;
}

bool hasLineBreak(const char16_t* s) {
    for (; s && *s; ++s)
        if (*s == u'\r' || *s == u'\n') return true;
    return false;
}

bool contains(const char16_t* s, char16_t c) {
    for (; s && *s; ++s)
        if (*s == c) return true;
    return false;
}

DWORD copyValue(const std::u16string& value, LPWSTR out, DWORD size) {
    if (!out || size == 0) return 0;
    const size_t n = value.size() < size ? value.size() : size - 1;
    std::memcpy(out, value.data(), n * sizeof(char16_t));
    out[n] = 0;
    return static_cast<DWORD>(n);
}

DWORD copyList(const std::vector<std::u16string>& names, LPWSTR out, DWORD size) {
    if (!out || size == 0) return 0;
    std::u16string list;
    for (const auto& n : names) {
        list += n;
        list += u'\0';
    }
    if (list.size() + 1 <= size) {
        std::memcpy(out, list.data(), list.size() * sizeof(char16_t));
        out[list.size()] = 0;
        if (list.empty() && size >= 2) out[1] = 0;
        return static_cast<DWORD>(list.size());
    }
    if (size < 2) {
        out[0] = 0;
        return 0;
    }
    std::memcpy(out, list.data(), (size - 2) * sizeof(char16_t));
    out[size - 2] = 0;
    out[size - 1] = 0;
    return size - 2;
}

std::u16string text(LPCWSTR s) {
    return s ? std::u16string(s) : std::u16string();
}

DWORD getString(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR out, DWORD size,
                LPCWSTR fileName) {
    Document doc;
    const Loaded loaded = fileName ? load(toUtf8(fileName), doc) : Loaded::kMissing;
    if (loaded != Loaded::kRead)
        SetLastError(loaded == Loaded::kRefused ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    if (!section) {
        std::vector<std::u16string> names;
        for (const Line& l : doc.lines)
            if (l.kind == Line::kSection) addUnique(names, l.name);
        return copyList(names, out, size);
    }
    size_t begin = 0, end = 0, at = 0;
    const bool haveSection = findSection(doc, trim(section), begin, end);
    if (!key) {
        std::vector<std::u16string> names;
        if (haveSection)
            for (size_t i = begin + 1; i < end; ++i)
                if (doc.lines[i].kind == Line::kKey) addUnique(names, doc.lines[i].name);
        return copyList(names, out, size);
    }
    if (haveSection && findKey(doc, begin, end, trim(key), at))
        return copyValue(doc.lines[at].value, out, size);
    std::u16string fallback = text(defaultValue);
    while (!fallback.empty() && isBlank(fallback.back())) fallback.pop_back();
    return copyValue(fallback, out, size);
}

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR out,
                               DWORD size, LPCWSTR fileName) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return getString(section, key, defaultValue, out, size, fileName);
}

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName) {
    if (!section || !key) return static_cast<UINT>(defaultValue);
    char16_t buffer[64];
    DWORD n;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        n = getString(section, key, u"", buffer, 64, fileName);
    }
    if (n == 0) return static_cast<UINT>(defaultValue);
    const char16_t* p = buffer;
    while (isBlank(*p)) ++p;
    bool negative = false;
    if (*p == u'-' || *p == u'+') negative = *p++ == u'-';
    int64_t value = 0;
    while (*p >= u'0' && *p <= u'9') {
        value = value * 10 + (*p++ - u'0');
        if (value > 0x80000000ll) value = 0x80000000ll;
    }
    if (negative) value = -value;
    if (value > 0x7FFFFFFFll) value = 0x7FFFFFFFll;
    return static_cast<UINT>(static_cast<int32_t>(value));
}

BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName) {
    if (!section) {
        if (!key && !value) return TRUE;
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!fileName || hasLineBreak(section) || contains(section, u']') || hasLineBreak(key) ||
        contains(key, u'=') || hasLineBreak(value)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    const std::string path = toUtf8(fileName);
    Document doc;
    // A file that is there but cannot be read is not replaced by one that holds
    // only this key.
    if (load(path, doc) == Loaded::kRefused) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    size_t begin = 0, end = 0, at = 0;
    const bool haveSection = findSection(doc, trim(section), begin, end);
    if (!key || !value) {
        if (!haveSection) return TRUE;
        if (!key) {
            doc.lines.erase(doc.lines.begin() + static_cast<ptrdiff_t>(begin),
                            doc.lines.begin() + static_cast<ptrdiff_t>(end));
        } else if (findKey(doc, begin, end, trim(key), at)) {
            doc.lines.erase(doc.lines.begin() + static_cast<ptrdiff_t>(at));
        } else {
            return TRUE;
        }
        return save(path, doc) ? TRUE : FALSE;
    }
    const std::u16string keyText = trim(key);
    const std::string lineText = toUtf8(keyText) + "=" + toUtf8(value);
    Line line;
    line.raw = lineText;
    line.end = doc.newline;
    classify(line);
    if (haveSection && findKey(doc, begin, end, keyText, at)) {
        line.raw = toUtf8(doc.lines[at].name) + "=" + toUtf8(value);
        line.end = doc.lines[at].end;
        classify(line);
        doc.lines[at] = line;
    } else if (haveSection) {
        size_t after = begin;
        for (size_t i = begin + 1; i < end; ++i)
            if (!trim(fromUtf8(doc.lines[i].raw)).empty()) after = i;
        endLastLine(doc.lines[after], doc.newline);
        doc.lines.insert(doc.lines.begin() + static_cast<ptrdiff_t>(after + 1), line);
    } else {
        if (!doc.lines.empty()) endLastLine(doc.lines.back(), doc.newline);
        Line header;
        header.raw = "[" + toUtf8(trim(section)) + "]";
        header.end = doc.newline;
        classify(header);
        doc.lines.push_back(header);
        doc.lines.push_back(line);
    }
    return save(path, doc) ? TRUE : FALSE;
}
