// UTF-8 <-> UTF-16 for the tools, through compat/utf.
#pragma once

#include <string>
#include <string_view>

namespace toolfmt {

// Decodes UTF-8; returns false on a malformed sequence.
bool Utf8ToUtf16(std::string_view in, std::u16string& out);
std::string Utf16ToUtf8(std::u16string_view in);

}  // namespace toolfmt
