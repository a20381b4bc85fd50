// Code page 932 on arbitrary bytes: the character decoder and the text
// decoder agree, decoding what the encoder writes for a decoded text gives
// that text again, and the system-path conversion of the text (cut at its
// first NUL) either refuses it or gives a path without a '\', in both
// narrow modes.
#include "base/DCodePage.h"
#include "base/Dmb.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    std::u16string whole;
    vosk::DcpCp932ToUtf16(text, size, whole, u'?');

    std::u16string stepped;
    for (size_t at = 0; at < size;) {
        char16_t unit = 0xFFFF;
        const uint32_t used = vosk::DcpDecode932(data + at, size - at, &unit);
        if (used == 0 || used > 2 || used > size - at) __builtin_trap();
        const bool nul = used == 1 && data[at] == 0;
        stepped.push_back(unit == 0 && !nul ? u'?' : unit);
        at += used;
    }
    if (stepped != whole) __builtin_trap();

    std::string encoded;
    vosk::DcpUtf16ToCp932(whole.data(), whole.size(), encoded);
    std::u16string again;
    vosk::DcpCp932ToUtf16(encoded.data(), encoded.size(), again, u'?');
    if (again != whole) __builtin_trap();

    // Both narrow modes: code page 932 and UTF-8.
    const std::string cut(text, strnlen(text, size));
    for (bool cp932 : {true, false}) {
        vosk::DmbSetCodePage932(cp932);
        std::string path;
        if (vosk::DcpToSystemPath(cut.c_str(), path) && path.find('\\') != std::string::npos)
            __builtin_trap();
        (void)vosk::DcpNarrowToUtf16(text, size);
        (void)vosk::DcpNarrowToUtf8(text, size);
    }
    return 0;
}
