// CP932 conversions over the base library's table; the platform's own rule is
// that an unassigned pair or a lost lead byte reads as '?'.
#include "base/DCodePage.h"
#include "platform/morString.h"

namespace {

constexpr char16_t kReplacement = u'?';

}  // namespace

uint32_t morCp932DecodeChar(const uint8_t* bytes, size_t available, char16_t* unit) {
    if (available == 0) return 0;
    const uint32_t used = vosk::DcpDecode932(bytes, available, unit);
    if (*unit == 0 && bytes[0] != 0) *unit = kReplacement;
    return used;
}

void morCp932ToUtf16(const char* text, size_t length, std::u16string& out) {
    vosk::DcpCp932ToUtf16(text, length, out, kReplacement);
}

void morUtf16ToCp932(const char16_t* text, size_t length, std::string& out) {
    vosk::DcpUtf16ToCp932(text, length, out);
}

std::u16string morCp932Decode(std::string_view text) {
    std::u16string out;
    morCp932ToUtf16(text.data(), text.size(), out);
    return out;
}

std::string morCp932Encode(std::u16string_view text) {
    std::string out;
    morUtf16ToCp932(text.data(), text.size(), out);
    return out;
}
