// The printf interpreter behind morStringFormat and the message functions.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/morString.h"

namespace {

constexpr uint32_t kMaxField = 1u << 24;
constexpr size_t kInitialScratch = 1025;

// Where formatted units go: a bounded buffer that keeps counting past its end,
// or a string without limit.
class Sink {
 public:
  Sink(char16_t* buffer, size_t limit) : buffer_(buffer), limit_(limit) {}
  explicit Sink(std::u16string* out) : out_(out) {}

  void put(char16_t c) {
    if (out_)
      out_->push_back(c);
    else if (total_ < limit_)
      buffer_[total_] = c;
    ++total_;
  }
  void put(const char16_t* s, size_t n) {
    if (out_) {
      out_->append(s, n);
    } else if (total_ < limit_) {
      const size_t room = limit_ - total_;
      std::memcpy(buffer_ + total_, s, (n < room ? n : room) * sizeof(char16_t));
    }
    total_ += n;
  }
  void fill(char16_t c, size_t n) {
    if (out_) {
      out_->append(n, c);
    } else if (total_ < limit_) {
      const size_t room = limit_ - total_;
      for (size_t i = 0, m = n < room ? n : room; i < m; ++i) buffer_[total_ + i] = c;
    }
    total_ += n;
  }
  void putAscii(const char* s) {
    for (; *s; ++s) put(static_cast<char16_t>(static_cast<uint8_t>(*s)));
  }
  size_t total() const { return total_; }

 private:
  char16_t* buffer_ = nullptr;
  size_t limit_ = 0;
  std::u16string* out_ = nullptr;
  size_t total_ = 0;
};

struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  uint32_t width = 0;
  bool hasPrecision = false;
  uint32_t precision = 0;
  uint32_t size = 0;  // 0 none, 8 hh, 16 h, 32 l/I32, 64 ll/j/z/t/I64
  char16_t conversion = 0;
};

void pad(Sink& sink, uint32_t width, size_t length) {
  if (width > length) sink.fill(u' ', width - length);
}

const char16_t* kMissing = u"(missing)";
const char16_t* kBad = u"(bad argument)";

void putUnits(Sink& sink, const Spec& spec, const char16_t* s, size_t n) {
  if (!spec.left) pad(sink, spec.width, n);
  sink.put(s, n);
  if (spec.left) pad(sink, spec.width, n);
}

void putString16(Sink& sink, const Spec& spec, const char16_t* s, uint32_t length) {
  size_t n;
  if (length != MOR_STRING_ALL) {
    n = length;
    if (spec.hasPrecision && spec.precision < n) n = spec.precision;
  } else {
    n = 0;
    const size_t max = spec.hasPrecision ? spec.precision : SIZE_MAX;
    while (n < max && s[n]) ++n;
  }
  // Never end inside a surrogate pair.
  if (spec.hasPrecision && n > 0 && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF &&
      (length == MOR_STRING_ALL ? s[n] != 0 : n < length) && s[n] >= 0xDC00 && s[n] <= 0xDFFF)
    --n;
  putUnits(sink, spec, s, n);
}

void putString8(Sink& sink, const Spec& spec, const char* text, uint32_t length) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  const size_t max = spec.hasPrecision ? spec.precision : SIZE_MAX;
  size_t n = 0;
  bool ascii = true;
  // Whole characters only: a double-byte character counts two bytes.
  while (n < max && (length == MOR_STRING_ALL ? s[n] != 0 : n < length)) {
    if (morCp932IsLead(s[n]) && (length == MOR_STRING_ALL ? s[n + 1] != 0 : n + 1 < length)) {
      if (n + 2 > max) break;
      ascii = false;
      n += 2;
    } else {
      if (s[n] >= 0x80) ascii = false;
      ++n;
    }
  }
  if (!spec.left) pad(sink, spec.width, n);
  char16_t chunk[64];
  size_t m = 0;
  for (size_t i = 0; i < n;) {
    if (ascii) {
      chunk[m] = s[i++];
    } else {
      i += morCp932DecodeChar(s + i, n - i, &chunk[m]);
    }
    if (++m == 64) {
      sink.put(chunk, m);
      m = 0;
    }
  }
  sink.put(chunk, m);
  if (spec.left) pad(sink, spec.width, n);
}

bool isInteger(const morFormatArg& a) {
  return a.kind == morFormatArg::kInt || a.kind == morFormatArg::kUInt ||
         a.kind == morFormatArg::kInt64 || a.kind == morFormatArg::kUInt64 ||
         a.kind == morFormatArg::kChar8 || a.kind == morFormatArg::kChar16;
}

// The argument's bits, sign-extended for signed kinds, and its natural width.
uint64_t integerBits(const morFormatArg& a, uint32_t* naturalWidth) {
  const bool wide = a.kind == morFormatArg::kInt64 || a.kind == morFormatArg::kUInt64;
  *naturalWidth = wide ? 64 : 32;
  if (a.kind == morFormatArg::kInt || a.kind == morFormatArg::kInt64 || a.kind == morFormatArg::kChar8)
    return static_cast<uint64_t>(a.i);
  return a.u;
}

// The digits of m, least significant first; constant divisors per base keep
// this free of division instructions.
size_t reverseDigits(uint64_t m, uint32_t base, bool upper, char16_t* digits) {
  size_t n = 0;
  if (base == 10) {
    if (m <= 0xFFFFFFFFu) {
      for (uint32_t v = static_cast<uint32_t>(m); v; v /= 10) digits[n++] = static_cast<char16_t>(u'0' + v % 10);
    } else {
      for (; m; m /= 10) digits[n++] = static_cast<char16_t>(u'0' + m % 10);
    }
  } else if (base == 16) {
    const char16_t* hex = upper ? u"0123456789ABCDEF" : u"0123456789abcdef";
    for (; m; m >>= 4) digits[n++] = hex[m & 15];
  } else {
    for (; m; m >>= 3) digits[n++] = static_cast<char16_t>(u'0' + (m & 7));
  }
  return n;
}

void putInteger(Sink& sink, const Spec& spec, const morFormatArg& a) {
  uint32_t natural;
  uint64_t bits = integerBits(a, &natural);
  uint32_t width = spec.size == 8 || spec.size == 16 ? spec.size : (spec.size > natural ? spec.size : natural);
  if (width < 64) bits &= (uint64_t(1) << width) - 1;
  const char16_t conv = spec.conversion;
  bool negative = false;
  uint64_t magnitude = bits;
  if (conv == u'd' || conv == u'i') {
    if (width < 64 && (bits >> (width - 1)) & 1) bits |= ~((uint64_t(1) << width) - 1);
    const int64_t v = static_cast<int64_t>(bits);
    negative = v < 0;
    magnitude = negative ? uint64_t(0) - bits : bits;
  }
  const uint32_t base = conv == u'o' ? 8 : (conv == u'x' || conv == u'X') ? 16 : 10;
  char16_t digits[24];  // in reverse order
  const size_t nd = reverseDigits(magnitude, base, conv == u'X', digits);
  const uint32_t precision = spec.hasPrecision ? spec.precision : 1;
  size_t zeros = precision > nd ? precision - nd : 0;
  char16_t prefix[3];
  size_t np = 0;
  if (negative)
    prefix[np++] = u'-';
  else if ((conv == u'd' || conv == u'i') && spec.plus)
    prefix[np++] = u'+';
  else if ((conv == u'd' || conv == u'i') && spec.space)
    prefix[np++] = u' ';
  if (spec.alt && base == 16 && magnitude != 0) {
    prefix[np++] = u'0';
    prefix[np++] = conv;
  }
  if (spec.alt && base == 8 && zeros == 0 && (nd == 0 || digits[nd - 1] != u'0')) zeros = 1;
  size_t length = np + zeros + nd;
  if (!spec.left && spec.zero && !spec.hasPrecision && spec.width > length) {
    zeros += spec.width - length;
    length = spec.width;
  }
  if (!spec.left) pad(sink, spec.width, length);
  sink.put(prefix, np);
  sink.fill(u'0', zeros);
  char16_t ordered[24];
  for (size_t i = 0; i < nd; ++i) ordered[i] = digits[nd - 1 - i];
  sink.put(ordered, nd);
  if (spec.left) pad(sink, spec.width, length);
}

void putCharacter(Sink& sink, const Spec& spec, const morFormatArg& a) {
  char16_t c;
  if (a.kind == morFormatArg::kChar8) {
    const uint8_t b = static_cast<uint8_t>(a.i);
    morCp932DecodeChar(&b, 1, &c);
  } else {
    uint32_t natural;
    const uint64_t v = integerBits(a, &natural);
    c = v <= 0xFFFF ? static_cast<char16_t>(v) : u'?';
  }
  putUnits(sink, spec, &c, 1);
}

void putPointer(Sink& sink, const Spec& spec, const void* p) {
  char16_t text[24];
  size_t n = 0;
  if (!p) {
    for (const char* s = "(nil)"; *s; ++s) text[n++] = static_cast<char16_t>(*s);
  } else {
    char16_t digits[16];
    size_t nd = 0;
    for (uintptr_t v = reinterpret_cast<uintptr_t>(p); v; v >>= 4) digits[nd++] = u"0123456789abcdef"[v & 15];
    text[n++] = u'0';
    text[n++] = u'x';
    while (nd) text[n++] = digits[--nd];
  }
  putUnits(sink, spec, text, n);
}

void putFloat(Sink& sink, const Spec& spec, double d) {
  char format[16];
  size_t f = 0;
  format[f++] = '%';
  if (spec.plus) format[f++] = '+';
  if (spec.space) format[f++] = ' ';
  if (spec.alt) format[f++] = '#';
  if (spec.hasPrecision) {
    format[f++] = '.';
    format[f++] = '*';
  }
  format[f++] = static_cast<char>(spec.conversion);
  format[f] = 0;
  char small[128];
  const int precision = static_cast<int>(spec.precision);
  int n = spec.hasPrecision ? std::snprintf(small, sizeof(small), format, precision, d)
                            : std::snprintf(small, sizeof(small), format, d);
  if (n < 0) return;
  std::string large;
  const char* text = small;
  if (static_cast<size_t>(n) >= sizeof(small)) {
    large.resize(static_cast<size_t>(n) + 1);
    n = spec.hasPrecision ? std::snprintf(large.data(), large.size(), format, precision, d)
                          : std::snprintf(large.data(), large.size(), format, d);
    if (n < 0) return;
    text = large.c_str();
  }
  const size_t length = static_cast<size_t>(n);
  const bool finite = d - d == 0;
  if (!spec.left && spec.zero && finite && spec.width > length) {
    // Zeros go after the sign and any "0x" prefix.
    size_t lead = (text[0] == '-' || text[0] == '+' || text[0] == ' ') ? 1 : 0;
    if ((spec.conversion == u'a' || spec.conversion == u'A') && text[lead] == '0' &&
        (text[lead + 1] == 'x' || text[lead + 1] == 'X'))
      lead += 2;
    for (size_t i = 0; i < lead; ++i) sink.put(static_cast<char16_t>(text[i]));
    sink.fill(u'0', spec.width - length);
    sink.putAscii(text + lead);
    return;
  }
  if (!spec.left) pad(sink, spec.width, length);
  sink.putAscii(text);
  if (spec.left) pad(sink, spec.width, length);
}

uint32_t parseNumber(const char16_t*& p) {
  uint64_t v = 0;
  while (*p >= u'0' && *p <= u'9') {
    if (v < kMaxField) v = v * 10 + (*p - u'0');
    ++p;
  }
  return v > kMaxField ? kMaxField : static_cast<uint32_t>(v);
}

class Interpreter {
 public:
  Interpreter(Sink& sink, morFormatArgs args) : sink_(sink), args_(args) {}

  void run(const char16_t* format) {
    const char16_t* p = format;
    while (*p) {
      if (*p != u'%') {
        const char16_t* run = p;
        while (*p && *p != u'%') ++p;
        sink_.put(run, static_cast<size_t>(p - run));
        continue;
      }
      p = conversion(p);
    }
  }

 private:
  // Takes the next argument; null when none is left.
  const morFormatArg* next() { return next_ < args_.count ? &args_.items[next_++] : nullptr; }

  // Reads a '*' field: false (with a message printed) when it is unusable.
  bool starField(uint32_t& value, bool& negative) {
    const morFormatArg* a = next();
    if (!a) {
      sink_.put(kMissing, morStringLength(kMissing));
      return false;
    }
    if (!isInteger(*a)) {
      sink_.put(kBad, morStringLength(kBad));
      return false;
    }
    uint32_t natural;
    const uint64_t bits = integerBits(*a, &natural);
    int64_t v = static_cast<int64_t>(bits);
    if (natural == 32 && a->kind == morFormatArg::kUInt) v = static_cast<int64_t>(bits & 0xFFFFFFFFu);
    negative = v < 0;
    const uint64_t m = negative ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    value = m > kMaxField ? kMaxField : static_cast<uint32_t>(m);
    return true;
  }

  const char16_t* conversion(const char16_t* start) {
    const char16_t* p = start + 1;
    Spec spec;
    for (;; ++p) {
      if (*p == u'-') spec.left = true;
      else if (*p == u'+') spec.plus = true;
      else if (*p == u' ') spec.space = true;
      else if (*p == u'#') spec.alt = true;
      else if (*p == u'0') spec.zero = true;
      else break;
    }
    if (*p == u'*') {
      ++p;
      bool negative = false;
      if (!starField(spec.width, negative)) return skipConversion(p);
      if (negative) spec.left = true;
    } else {
      spec.width = parseNumber(p);
    }
    if (*p == u'.') {
      ++p;
      spec.hasPrecision = true;
      if (*p == u'*') {
        ++p;
        bool negative = false;
        if (!starField(spec.precision, negative)) return skipConversion(p);
        if (negative) spec.hasPrecision = false;  // a negative precision is none
      } else {
        spec.precision = parseNumber(p);
      }
    }
    if (p[0] == u'h' && p[1] == u'h') {
      spec.size = 8, p += 2;
    } else if (p[0] == u'h') {
      spec.size = 16, ++p;
    } else if (p[0] == u'l' && p[1] == u'l') {
      spec.size = 64, p += 2;
    } else if (p[0] == u'l') {
      spec.size = 32, ++p;
    } else if (p[0] == u'j' || p[0] == u'z' || p[0] == u't' || p[0] == u'L' || p[0] == u'q') {
      spec.size = 64, ++p;
    } else if (p[0] == u'w') {
      ++p;
    } else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
      spec.size = 64, p += 3;
    } else if (p[0] == u'I' && p[1] == u'3' && p[2] == u'2') {
      spec.size = 32, p += 3;
    } else if (p[0] == u'I') {
      spec.size = 64, ++p;
    }
    spec.conversion = *p;
    switch (spec.conversion) {
      case u'%':
        sink_.put(u'%');
        return p + 1;
      case u'd': case u'i': case u'u': case u'x': case u'X': case u'o':
        withArgument([&](const morFormatArg& a) {
          if (!isInteger(a)) return false;
          putInteger(sink_, spec, a);
          return true;
        });
        return p + 1;
      case u'c': case u'C':
        withArgument([&](const morFormatArg& a) {
          if (!isInteger(a)) return false;
          putCharacter(sink_, spec, a);
          return true;
        });
        return p + 1;
      case u's': case u'S':
        withArgument([&](const morFormatArg& a) {
          if (a.kind == morFormatArg::kStr16) {
            if (a.s16)
              putString16(sink_, spec, a.s16, a.length);
            else
              putString16(sink_, spec, u"(null)", MOR_STRING_ALL);
            return true;
          }
          if (a.kind == morFormatArg::kStr8) {
            if (a.s8)
              putString8(sink_, spec, a.s8, a.length);
            else
              putString16(sink_, spec, u"(null)", MOR_STRING_ALL);
            return true;
          }
          return false;
        });
        return p + 1;
      case u'p':
        withArgument([&](const morFormatArg& a) {
          if (a.kind == morFormatArg::kPointer)
            putPointer(sink_, spec, a.p);
          else if (a.kind == morFormatArg::kStr8)
            putPointer(sink_, spec, a.s8);
          else if (a.kind == morFormatArg::kStr16)
            putPointer(sink_, spec, a.s16);
          else
            return false;
          return true;
        });
        return p + 1;
      case u'e': case u'E': case u'f': case u'F': case u'g': case u'G': case u'a': case u'A':
        withArgument([&](const morFormatArg& a) {
          if (a.kind != morFormatArg::kDouble) return false;
          putFloat(sink_, spec, a.d);
          return true;
        });
        return p + 1;
      default:
        // Unknown conversions ("%n" among them) and a '%' at the end stand as written.
        if (*p) ++p;
        sink_.put(start, static_cast<size_t>(p - start));
        return p;
    }
  }

  // After a failed '*' field: the rest of the conversion is consumed, and its
  // argument too, so that later conversions stay aligned.
  const char16_t* skipConversion(const char16_t* p) {
    static const char16_t kField[] = u"0123456789.*hljztqLwI";
    static const char16_t kConversions[] = u"diuxXocCsSpeEfFgGaA";
    while (*p && std::char_traits<char16_t>::find(kField, 21, *p)) ++p;
    if (*p && std::char_traits<char16_t>::find(kConversions, 19, *p)) {
      next();
      ++p;
    }
    return p;
  }

  template <typename F>
  void withArgument(F&& print) {
    const morFormatArg* a = next();
    if (!a)
      sink_.put(kMissing, morStringLength(kMissing));
    else if (!print(*a))
      sink_.put(kBad, morStringLength(kBad));
  }

  Sink& sink_;
  morFormatArgs args_;
  uint32_t next_ = 0;
};

// The result is built in a per-thread scratch buffer and copied out, so that
// arguments may point into the destination; the buffer only grows, so the
// steady state allocates nothing.
thread_local std::u16string t_scratch;

}  // namespace

int32_t morStringFormatV(char16_t* destination, uint32_t capacity, const char16_t* format,
                         morFormatArgs args) {
  if (capacity == 0) return 0;
  if (t_scratch.size() < capacity) t_scratch.resize(capacity);
  Sink sink(t_scratch.data(), capacity - 1);
  Interpreter(sink, args).run(format ? format : u"");
  const size_t total = sink.total();
  // A result that does not fit entirely is no result.
  if (total < capacity) {
    std::memcpy(destination, t_scratch.data(), total * sizeof(char16_t));
    destination[total] = 0;
  } else {
    destination[0] = 0;
  }
  return total > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(total);
}

void morStringFormatAppendV(std::u16string& out, const char16_t* format, morFormatArgs args) {
  std::u16string result;
  Sink sink(&result);
  Interpreter(sink, args).run(format ? format : u"");
  out += result;
}

void morStringInit() { t_scratch.reserve(kInitialScratch); }

void morStringTerm() {
  std::u16string().swap(t_scratch);
}
