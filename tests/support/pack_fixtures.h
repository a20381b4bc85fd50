// Fixtures shared by the container, pack and reader tests (and the fuzz
// targets): a memory stream, temporary folders, raw container bytes and a
// capture of the lfm messages.
#pragma once

#include "base/DDebug.h"
#include "base/DFile.h"
#include "base/lfmMessage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace packfix {

// A stream over bytes in memory. With knowsSize false its Size fails, as a
// pipe-like stream's would.
struct MemoryStream : vosk::DDataOverride {
    std::string bytes;
    int64_t pos = 0;
    bool knowsSize = true;

    explicit MemoryStream(std::string b = {}, bool sized = true)
        : bytes(std::move(b)), knowsSize(sized) {}

    int32_t Write(const void* b, int32_t n) override {
        if (n < 0) return -1;
        if (size_t(pos) + size_t(n) > bytes.size()) bytes.resize(size_t(pos) + size_t(n));
        std::memcpy(&bytes[size_t(pos)], b, size_t(n));
        pos += n;
        return n;
    }
    int32_t Read(void* b, int32_t n) override {
        if (n < 0) return -1;
        if (pos >= int64_t(bytes.size())) return 0;
        const int64_t k = std::min<int64_t>(n, int64_t(bytes.size()) - pos);
        std::memcpy(b, bytes.data() + pos, size_t(k));
        pos += k;
        return int32_t(k);
    }
    bool Seek(int32_t p, int32_t whence) override {
        int64_t to = whence == vosk::DFile::kSeekBegin     ? p
                     : whence == vosk::DFile::kSeekCurrent ? pos + p
                                                           : int64_t(bytes.size()) + p;
        if (to < 0) return false;
        pos = to;
        return true;
    }
    int32_t Tell() override { return int32_t(pos); }
    int32_t Size() override { return knowsSize ? int32_t(bytes.size()) : -1; }
    bool Truncate() override { return false; }
    bool Flush() override { return true; }
};

// Opens `file` on a memory stream holding `bytes`.
inline bool OpenMemory(vosk::DFile& file, const std::string& bytes, const char* name = "mem",
                       bool sized = true) {
    vosk::rcptr<vosk::DDataOverride> s;
    s = vosk::rcptr<MemoryStream>::Make(bytes, sized);
    return file.OpenOverride(name, s);
}

inline void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

// A directory record as stored.
inline std::string Record(const std::string& name, uint32_t offset, uint32_t size) {
    std::string r;
    PutU32(r, uint32_t(name.size()));
    r += name;
    PutU32(r, offset);
    PutU32(r, size);
    return r;
}

// A fresh folder under TMPDIR.
inline std::string MakeTempDir(const char* tag) {
    const char* t = std::getenv("TMPDIR");
    std::string base = std::string(t && *t ? t : "/tmp") + "/" + tag + ".XXXXXX";
    std::vector<char> b(base.begin(), base.end());
    b.push_back(0);
    if (!mkdtemp(b.data())) std::abort();
    return std::string(b.data());
}

// Writes a file, making the folders on its way.
inline void WriteFile(const std::string& path, const std::string& bytes) {
    for (size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline std::string ReadAll(vosk::DFile& f) {
    std::string out;
    char b[512];
    for (;;) {
        const int32_t n = f.Read(b, sizeof(b));
        if (n <= 0) break;
        out.append(b, size_t(n));
    }
    return out;
}

// Collects what the lfm messages write through DDebug's debugger output and
// keeps message boxes away (mode 0). Restores the defaults when destroyed.
class MessageCapture {
public:
    MessageCapture() {
        {
            std::lock_guard<std::mutex> g(Mutex());
            Text().clear();
        }
        lfmMessageMode = 0;
        vosk::DDebug::SetOutput([](const char* t) {
            std::lock_guard<std::mutex> g(Mutex());
            Text() += t;
        });
    }
    ~MessageCapture() {
        vosk::DDebug::SetOutput(nullptr);
        lfmMessageMode = LFM_MODE_SHOW;
    }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    std::string Take() {
        std::lock_guard<std::mutex> g(Mutex());
        std::string t = Text();
        Text().clear();
        return t;
    }

private:
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static std::string& Text() {
        static std::string t;
        return t;
    }
};

}  // namespace packfix
