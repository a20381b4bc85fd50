#include "compat/utf/utf.h"

namespace {

constexpr UtfStep kNothing{kUtfReplacement, 0, UtfStatus::kInvalid};

}  // namespace

UtfStep utf8DecodeStep(const uint8_t* bytes, size_t available) {
    if (available == 0) return kNothing;
    const uint8_t lead = bytes[0];
    if (lead < 0x80) return {lead, 1, UtfStatus::kOk};
    // Continuation bytes still to come, and the range the first of them must
    // lie in: the range excludes overlong forms, surrogates and values above
    // U+10FFFF, so every later byte only needs to be a continuation byte.
    uint32_t more;
    uint8_t low = 0x80, high = 0xBF;
    char32_t c;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2, c = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3, c = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {kUtfReplacement, 1, UtfStatus::kInvalid};
    }
    uint32_t i = 1;
    for (; i <= more; ++i) {
        if (i >= available) return {kUtfReplacement, i, UtfStatus::kTruncated};
        const uint8_t b = bytes[i];
        if (b < low || b > high) return {kUtfReplacement, i, UtfStatus::kInvalid};
        low = 0x80, high = 0xBF;
        c = (c << 6) | (b & 0x3F);
    }
    return {c, i, UtfStatus::kOk};
}

UtfStep utf16DecodeStep(const char16_t* units, size_t available) {
    if (available == 0) return kNothing;
    const char16_t u = units[0];
    if (!utfIsSurrogate(u)) return {u, 1, UtfStatus::kOk};
    if (u >= 0xDC00) return {kUtfReplacement, 1, UtfStatus::kInvalid};
    if (available < 2) return {kUtfReplacement, 1, UtfStatus::kTruncated};
    const char16_t v = units[1];
    if (v < 0xDC00 || v > 0xDFFF) return {kUtfReplacement, 1, UtfStatus::kInvalid};
    return {0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(v) - 0xDC00), 2, UtfStatus::kOk};
}

uint32_t utf8EncodeStep(char32_t c, uint8_t out[4]) {
    if (c < 0x80) {
        out[0] = uint8_t(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = uint8_t(0xC0 | (c >> 6));
        out[1] = uint8_t(0x80 | (c & 0x3F));
        return 2;
    }
    if (utfIsSurrogate(c) || c > kUtfMaximum) c = kUtfReplacement;
    if (c < 0x10000) {
        out[0] = uint8_t(0xE0 | (c >> 12));
        out[1] = uint8_t(0x80 | ((c >> 6) & 0x3F));
        out[2] = uint8_t(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = uint8_t(0xF0 | (c >> 18));
    out[1] = uint8_t(0x80 | ((c >> 12) & 0x3F));
    out[2] = uint8_t(0x80 | ((c >> 6) & 0x3F));
    out[3] = uint8_t(0x80 | (c & 0x3F));
    return 4;
}

uint32_t utf16EncodeStep(char32_t c, char16_t out[2]) {
    if (utfIsSurrogate(c) || c > kUtfMaximum) c = kUtfReplacement;
    if (c < 0x10000) {
        out[0] = char16_t(c);
        return 1;
    }
    c -= 0x10000;
    out[0] = char16_t(0xD800 + (c >> 10));
    out[1] = char16_t(0xDC00 + (c & 0x3FF));
    return 2;
}

void utf8ToUtf16Append(std::string_view text, std::u16string& out) {
    out.reserve(out.size() + text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t i = 0; i < text.size();) {
        const UtfStep step = utf8DecodeStep(s + i, text.size() - i);
        char16_t units[2];
        out.append(units, utf16EncodeStep(step.codePoint, units));
        i += step.length;
    }
}

void utf16ToUtf8Append(std::u16string_view text, std::string& out) {
    out.reserve(out.size() + text.size());
    for (size_t i = 0; i < text.size();) {
        const UtfStep step = utf16DecodeStep(text.data() + i, text.size() - i);
        uint8_t bytes[4];
        out.append(reinterpret_cast<const char*>(bytes), utf8EncodeStep(step.codePoint, bytes));
        i += step.length;
    }
}

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    utf8ToUtf16Append(text, out);
    return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    utf16ToUtf8Append(text, out);
    return out;
}

bool utf8IsValid(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t i = 0; i < text.size();) {
        const UtfStep step = utf8DecodeStep(s + i, text.size() - i);
        if (step.status != UtfStatus::kOk) return false;
        i += step.length;
    }
    return true;
}

bool utf16IsValid(std::u16string_view text) {
    for (size_t i = 0; i < text.size();) {
        const UtfStep step = utf16DecodeStep(text.data() + i, text.size() - i);
        if (step.status != UtfStatus::kOk) return false;
        i += step.length;
    }
    return true;
}

bool utf8ToUtf16Exact(std::string_view text, std::u16string& out) {
    out.clear();
    if (utf8IsValid(text)) {
        utf8ToUtf16Append(text, out);
        return true;
    }
    return false;
}
