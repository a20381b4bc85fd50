#include "tools/formats/text.h"

#include "compat/utf/utf.h"

namespace toolfmt {

bool Utf8ToUtf16(std::string_view in, std::u16string& out) {
    return utf8ToUtf16Exact(in, out);
}

std::string Utf16ToUtf8(std::u16string_view in) {
    return utf16ToUtf8(in);
}

}  // namespace toolfmt
