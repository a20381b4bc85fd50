// Path helpers: bounds, termination and separators of every output.
//
// Input: a flag byte (bit 0: code page 932 mode), a split byte, then the bytes
// of a path and a base directory.

#include "base/DPath.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using vosk::kDpathSize;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// An output buffer with a guard byte after it.
struct Output {
    char bytes[kDpathSize + 1];
    Output() { std::memset(bytes, 0x5A, sizeof(bytes)); }
    char* get() { return bytes; }
    void Verify() const {
        Check(bytes[kDpathSize] == 0x5A);
        Check(std::memchr(bytes, 0, kDpathSize) != nullptr);
    }
};

// No '\' outside a pair.
bool Normalized(const char* s) {
    for (size_t i = 0; s[i];) {
        if (vosk::DmbIsLead(s[i]) && s[i + 1]) {
            i += 2;
            continue;
        }
        if (s[i] == '\\') return false;
        ++i;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    vosk::DmbSetCodePage932(data[0] & 1);
    const size_t rest = size - 2;
    const size_t split = rest ? data[1] % (rest + 1) : 0;
    // Each text in a block of exactly its size, so a read past its end is caught.
    std::vector<char> path(data + 2, data + 2 + split), base(data + 2 + split, data + size);
    path.push_back(0);
    base.push_back(0);

    Output dir, name, ext, drive, made;
    vosk::DpathSplit(path.data(), dir.get(), name.get(), ext.get());
    dir.Verify(), name.Verify(), ext.Verify();
    Check(Normalized(dir.get()));
    Check(!*dir.get() || dir.get()[std::strlen(dir.get()) - 1] == '/');
    vosk::DpathSplitDrive(path.data(), drive.get(), dir.get(), name.get(), ext.get());
    drive.Verify(), dir.Verify();
    Check(std::strlen(drive.get()) == 0 || std::strlen(drive.get()) == 2);

    vosk::DpathMake(base.data(), name.get(), ext.get(), made.get());
    made.Verify();
    Check(Normalized(made.get()));

    vosk::DString resolved = vosk::DpathResolve(path.data(), vosk::DpathBase(base.data()));
    Check(resolved.GetLength() < kDpathSize);

    std::string work(path.data());
    work.resize(kDpathSize - 1 < work.size() ? kDpathSize - 1 : work.size());
    std::vector<char> inPlace(work.begin(), work.end());
    inPlace.push_back(0);
    vosk::DpathNormalize(inPlace.data());
    Check(Normalized(inPlace.data()));
    Check(std::strlen(inPlace.data()) == work.size());

    Output appended;
    std::memcpy(appended.get(), made.get(), std::strlen(made.get()) + 1);
    vosk::DpathAppend(base.data(), appended.get());
    appended.Verify();

    vosk::rcptr<char> text;
    text.Alloc(path.size());
    std::memcpy(text.get(), path.data(), path.size());
    vosk::rcptr<char> skipped = vosk::DpathSkipDrive(text);
    Check(skipped.get() >= text.get() && skipped.get() <= text.get() + path.size() - 1);
    return 0;
}
