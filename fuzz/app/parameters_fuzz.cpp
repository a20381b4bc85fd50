// The parameter-file decoder on arbitrary bytes: a file it accepts encodes
// back to the same bytes, unless a string holds a NUL unit (strings are saved
// up to their terminator).

#include "app/SystemParameters.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SystemParameters parameters;
    const char* field = nullptr;
    if (!SystemDecodeParameters(data, size, parameters, &field)) {
        if (field == nullptr) std::abort();
        return 0;
    }
    for (const std::u16string& s : parameters.strings)
        if (s.find(u'\0') != std::u16string::npos) return 0;
    const std::vector<uint8_t> again = SystemEncodeParameters(parameters);
    // Trailing bytes are not part of the file's contents.
    if (again.size() > size || std::memcmp(again.data(), data, again.size()) != 0) std::abort();
    return 0;
}
