#include "app/SystemParameters.h"

namespace {

void putU32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

struct Reader {
    const uint8_t* p;
    size_t left;
    bool u32(uint32_t& v) {
        if (left < 4) return false;
        v = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
        p += 4;
        left -= 4;
        return true;
    }
};

}  // namespace

std::vector<uint8_t> SystemEncodeParameters(const SystemParameters& parameters) {
    std::vector<uint8_t> out;
    putU32(out, static_cast<uint32_t>(parameters.ints.size()));
    for (int32_t v : parameters.ints) putU32(out, static_cast<uint32_t>(v));
    putU32(out, static_cast<uint32_t>(parameters.strings.size()));
    for (const std::u16string& s : parameters.strings) {
        // Up to the first terminator, as a C string would be counted.
        const size_t n = std::char_traits<char16_t>::length(s.c_str());
        putU32(out, static_cast<uint32_t>(n));
        for (size_t i = 0; i < n; ++i) {
            out.push_back(static_cast<uint8_t>(s[i] >> 8));
            out.push_back(static_cast<uint8_t>(s[i]));
        }
    }
    return out;
}

bool SystemDecodeParameters(const uint8_t* data, size_t size, SystemParameters& out,
                            const char** failedField) {
    Reader r{data, size};
    auto fail = [&](const char* field) {
        if (failedField) *failedField = field;
        return false;
    };
    SystemParameters result;
    uint32_t count = 0;
    if (!r.u32(count)) return fail("File::readU32");
    // Every count is checked against what is left before anything is allocated.
    if (count > r.left / 4) return fail("File::readI32");
    result.ints.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t v = 0;
        r.u32(v);
        result.ints[i] = static_cast<int32_t>(v);
    }
    if (!r.u32(count)) return fail("File::readU32");
    if (count > r.left / 4) return fail("File::readString");
    result.strings.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        if (!r.u32(length)) return fail("File::readString");
        if (length > r.left / 2) return fail("File::readString");
        std::u16string& s = result.strings[i];
        s.resize(length);
        for (uint32_t k = 0; k < length; ++k)
            s[k] = static_cast<char16_t>((uint32_t{r.p[2 * k]} << 8) | r.p[2 * k + 1]);
        r.p += 2 * size_t{length};
        r.left -= 2 * size_t{length};
    }
    out = std::move(result);
    return true;
}
