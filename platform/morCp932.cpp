// CP932 conversions: ASCII, the half-width katakana and the single bytes that
// Windows maps but glibc does not are converted here; double-byte characters
// and the rest of the BMP go through glibc's "CP932" table. Decoding reads a
// table filled from iconv on first use, since it runs inside the formatter.
#include <errno.h>
#include <iconv.h>

#include <cstring>

#include "platform/morString.h"

namespace {

constexpr char16_t kReplacement = u'?';

// An encoding descriptor per thread (an iconv_t must not be shared between
// threads), opened on first use.
struct Converters {
  iconv_t encode = reinterpret_cast<iconv_t>(-1);  // UTF-16LE -> CP932
  ~Converters() {
    if (encode != reinterpret_cast<iconv_t>(-1)) iconv_close(encode);
  }
};

thread_local Converters t_converters;

iconv_t encoder() {
  if (t_converters.encode == reinterpret_cast<iconv_t>(-1))
    t_converters.encode = iconv_open("CP932", "UTF-16LE");
  return t_converters.encode;
}

inline bool isTrail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// Single bytes (anything but a lead byte); every one is assigned.
inline char16_t singleByte(uint8_t b) {
  if (b <= 0x80) return b;  // ASCII, and 0x80 is U+0080
  if (b == 0xA0) return 0xF8F0;
  if (b >= 0xA1 && b <= 0xDF) return static_cast<char16_t>(0xFF61 + (b - 0xA1));
  return static_cast<char16_t>(0xF8F1 + (b - 0xFD));  // 0xFD..0xFF
}

// Double-byte characters: 60 lead bytes by 189 trail bytes (0x40..0xFC), 0 where
// the pair is unassigned.
constexpr int kTrails = 0xFC - 0x40 + 1;
char16_t g_pairs[60][kTrails];

inline int leadRow(uint8_t lead) { return lead <= 0x9F ? lead - 0x81 : lead - 0xE0 + 31; }

void fillPairs() {
  std::memset(g_pairs, 0, sizeof(g_pairs));
  iconv_t cd = iconv_open("UTF-16LE", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return;
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (!morCp932IsLead(static_cast<uint8_t>(lead))) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      if (!isTrail(static_cast<uint8_t>(trail))) continue;
      char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      char16_t out[2] = {0, 0};
      char* inPtr = in;
      char* outPtr = reinterpret_cast<char*>(out);
      size_t inLeft = 2, outLeft = sizeof(out);
      if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) && inLeft == 0 &&
          outLeft == sizeof(out) - 2)
        g_pairs[leadRow(static_cast<uint8_t>(lead))][trail - 0x40] = out[0];
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
}

// Encodes BMP units (no surrogates, none of the locally mapped ones) through iconv.
void encodeUnits(const char16_t* units, size_t count, std::string& out) {
  iconv_t cd = encoder();
  size_t i = 0;
  while (i < count) {
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      out.append(count - i, '?');
      return;
    }
    char buffer[256];
    char* in = const_cast<char*>(reinterpret_cast<const char*>(units + i));
    size_t inLeft = 2 * (count - i);
    if (inLeft > 2 * 120) inLeft = 2 * 120;  // at most two bytes per unit
    const size_t inStart = inLeft;
    char* outPtr = buffer;
    size_t outLeft = sizeof(buffer);
    const size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, sizeof(buffer) - outLeft);
    i += (inStart - inLeft) / 2;
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      out += '?';
      ++i;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
}

}  // namespace

uint32_t morCp932DecodeChar(const uint8_t* bytes, size_t available, char16_t* unit) {
  if (available == 0) return 0;
  const uint8_t b = bytes[0];
  if (!morCp932IsLead(b)) {
    *unit = singleByte(b);
    return 1;
  }
  if (available < 2 || !isTrail(bytes[1])) {
    // The lead is lost; the next byte is read on its own.
    *unit = kReplacement;
    return 1;
  }
  static const bool filled = (fillPairs(), true);  // once, thread-safe
  (void)filled;
  const char16_t c = g_pairs[leadRow(b)][bytes[1] - 0x40];
  *unit = c ? c : kReplacement;
  return 2;
}

void morCp932ToUtf16(const char* text, size_t length, std::u16string& out) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  out.reserve(out.size() + length);
  for (size_t i = 0; i < length;) {
    char16_t c;
    i += morCp932DecodeChar(s + i, length - i, &c);
    out += c;
  }
}

void morUtf16ToCp932(const char16_t* text, size_t length, std::string& out) {
  out.reserve(out.size() + length);
  size_t i = 0;
  while (i < length) {
    const char16_t u = text[i];
    if (u < 0x80) {
      out += static_cast<char>(u);
      ++i;
      continue;
    }
    if (u == 0x0080 || u == 0xF8F0 || (u >= 0xF8F1 && u <= 0xF8F3) || (u >= 0xFF61 && u <= 0xFF9F)) {
      if (u == 0x0080)
        out += static_cast<char>(0x80);
      else if (u == 0xF8F0)
        out += static_cast<char>(0xA0);
      else if (u >= 0xFF61)
        out += static_cast<char>(0xA1 + (u - 0xFF61));
      else
        out += static_cast<char>(0xFD + (u - 0xF8F1));
      ++i;
      continue;
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      // CP932 has nothing outside the BMP: a pair, or an unpaired surrogate, is one '?'.
      const bool pair = u <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
      out += '?';
      i += pair ? 2 : 1;
      continue;
    }
    size_t j = i;
    while (j < length) {
      const char16_t v = text[j];
      if (v < 0x80 || v == 0x0080 || (v >= 0xD800 && v <= 0xDFFF) || (v >= 0xF8F0 && v <= 0xF8F3) ||
          (v >= 0xFF61 && v <= 0xFF9F))
        break;
      ++j;
    }
    encodeUnits(text + i, j - i, out);
    i = j;
  }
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
