// The container reader over arbitrary bytes, then every member it lists
// opened and read to its end.
//
// Input: a flag byte, then either the container's bytes or, with flag bit 3, a
// text that describes one: lines "name=data" or "name@offset+size=data"
// (offset and size decimal, taking the place of the member's true range).
// Flags: bit 0 the source throws, bit 1 code page 932 mode, bit 2 the source
// is a bounded view inside a larger stream, bit 4 the stream hides its size.

#include "base/DExcept.h"
#include "base/Dmb.h"
#include "base/KPFile.h"
#include "tests/support/pack_fixtures.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using vosk::DFile;
using vosk::KPFile;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

struct Described {
    std::string name, data;
    bool fixed = false;
    uint32_t offset = 0, size = 0;
};

std::string FromText(const std::string& text) {
    std::vector<Described> members;
    size_t at = 0;
    while (at < text.size() && members.size() < 64) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t eq = line.find('=');
        Described d;
        std::string head = eq == std::string::npos ? line : line.substr(0, eq);
        d.data = eq == std::string::npos ? "" : line.substr(eq + 1);
        const size_t amp = head.find('@');
        if (amp != std::string::npos) {
            d.fixed = true;
            d.offset = uint32_t(std::strtoul(head.c_str() + amp + 1, nullptr, 10));
            const size_t plus = head.find('+', amp);
            if (plus != std::string::npos)
                d.size = uint32_t(std::strtoul(head.c_str() + plus + 1, nullptr, 10));
            head.resize(amp);
        }
        d.name = head;
        members.push_back(d);
    }
    std::string dir = "KPF ";
    packfix::PutU32(dir, uint32_t(members.size()));
    uint64_t offset = 8;
    for (const Described& d : members) offset += 12 + d.name.size();
    std::string data;
    for (const Described& d : members) {
        const uint32_t o = d.fixed ? d.offset : uint32_t(offset + data.size());
        const uint32_t s = d.fixed ? d.size : uint32_t(d.data.size());
        dir += packfix::Record(d.name, o, s);
        data += d.data;
    }
    return dir + data;
}

// The names of the records, read as the format lays them out.
std::vector<std::string> Names(const std::string& b) {
    std::vector<std::string> names;
    if (b.size() < 8) return names;
    auto u32 = [&](size_t p) {
        return uint32_t(uint8_t(b[p])) | uint32_t(uint8_t(b[p + 1])) << 8 |
               uint32_t(uint8_t(b[p + 2])) << 16 | uint32_t(uint8_t(b[p + 3])) << 24;
    };
    const uint32_t count = u32(4);
    size_t p = 8;
    for (uint32_t i = 0; i < count && names.size() < 64 && p + 4 <= b.size(); ++i) {
        const uint32_t n = u32(p);
        p += 4;
        if (n > b.size() - p) break;
        names.emplace_back(b.substr(p, n));
        p += n + 8;
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    lfmMessageMode = 0;
    const uint8_t flags = data[0];
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (flags & 8) bytes = FromText(bytes);
    vosk::DmbSetCodePage932((flags & 2) != 0);

    DFile whole, src;
    const bool sized = (flags & 16) == 0;
    if (flags & 4) {
        Check(packfix::OpenMemory(whole, "prefix" + bytes + "suffix!", "outer", sized));
        Check(src.OpenPart(whole, 6, uint32_t(bytes.size())));
    } else {
        Check(packfix::OpenMemory(src, bytes, "in", sized));
    }
    src.SetThrow((flags & 1) != 0);

    KPFile k;
    bool opened = false;
    try {
        opened = k.Open(src);
    } catch (const vosk::DExceptFile&) {
        Check(flags & 1);  // only a throwing source passes it on
    }
    Check(opened == k.IsOpen());
    Check(src.GetThrow() == ((flags & 1) != 0));
    if (!opened) {
        Check(k.GetCount() == 0);
        return 0;
    }
    for (const std::string& name : Names(bytes)) {
        DFile m;
        KPFile::KPFileINFO* info = k._Find(name.c_str());
        if (!k.OpenData(m, name.c_str())) {
            Check(!info);
            continue;
        }
        Check(info);
        // With the size known every member lies inside the container (one
        // passing its end is cut); without it a member reads no further than
        // the bytes there are.
        int32_t n = -1;
        try {
            n = m.GetSize();
        } catch (const vosk::DExceptFile&) {}
        if (sized) Check(n >= 0 && uint32_t(n) <= bytes.size());
        std::string got;
        try {
            got = packfix::ReadAll(m);
        } catch (const vosk::DExceptFile&) {}
        Check(got.size() <= bytes.size());
        if (n >= 0) Check(got.size() <= uint32_t(n));
    }
    return 0;
}
