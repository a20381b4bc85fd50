// "QVI" wrapped PNG files: the 8-byte PNG signature replaced by a header of
// "QVI" and four variant bytes, the chunk stream unchanged (stored) or with
// every byte from offset 8 on XORed with the low 8 bits of its offset
// (scrambled).
#pragma once

#include <string>

namespace toolfmt {

enum class QviForm { kStored, kScrambled };

// Wraps a PNG file; false (and a reason) when `png` does not start with the
// PNG signature.
bool QviWrap(const std::string& png, QviForm form, std::string& out, std::string& error);

// The PNG inside a wrapped file (or a plain PNG unchanged); false when the
// header is neither.
bool QviUnwrap(const std::string& file, std::string& png, std::string& error);

}  // namespace toolfmt
