// The command-line splitter on arbitrary text, in both double-byte modes.

#include "base/Dmb.h"
#include "main/DApplication.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    vosk::DmbSetCodePage932((data[0] & 1) != 0);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    vosk::DList<char> list;
    const int32_t count = vosk::DApplication::_ParseCommandLine(list, text.c_str());
    if (count < 0 || static_cast<uint32_t>(count) != list.GetCount()) std::abort();
    const size_t length = std::strlen(text.c_str());
    size_t total = 0;
    for (auto it = list.Begin(); !(it == list.End()); ++it) {
        const size_t n = std::strlen(it.Value().get());
        total += n;
    }
    // Every argument is made of bytes of the text, none twice.
    if (total > length) std::abort();
    vosk::DmbSetCodePage932(false);
    return 0;
}
