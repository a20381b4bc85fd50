#include "tools/formats/qvi.h"

#include <cstdint>

namespace toolfmt {

namespace {

const char kPngSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
const char kStored[8] = {'Q', 'V', 'I', '\x88', '\x99', '\xAA', '\xBB', '\xCC'};
const char kScrambled[8] = {'Q', 'V', 'I', '\xCC', '\xBB', '\xAA', '\x99', '\x88'};

void Scramble(std::string& bytes) {
    for (size_t i = 8; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(uint8_t(bytes[i]) ^ uint8_t(i & 0xFF));
}

}  // namespace

bool QviWrap(const std::string& png, QviForm form, std::string& out, std::string& error) {
    if (png.size() < 8 || png.compare(0, 8, kPngSignature, 8) != 0) {
        error = "not a PNG file";
        return false;
    }
    out.assign(form == QviForm::kStored ? kStored : kScrambled, 8);
    out.append(png, 8, std::string::npos);
    if (form == QviForm::kScrambled) Scramble(out);
    return true;
}

bool QviUnwrap(const std::string& file, std::string& png, std::string& error) {
    if (file.size() >= 8 && file.compare(0, 8, kPngSignature, 8) == 0) {
        png = file;
        return true;
    }
    const bool stored = file.size() >= 8 && file.compare(0, 8, kStored, 8) == 0;
    const bool scrambled = file.size() >= 8 && file.compare(0, 8, kScrambled, 8) == 0;
    if (!stored && !scrambled) {
        error = "not a wrapped PNG file";
        return false;
    }
    png = file;
    if (scrambled) Scramble(png);
    png.replace(0, 8, kPngSignature, 8);
    return true;
}

}  // namespace toolfmt
