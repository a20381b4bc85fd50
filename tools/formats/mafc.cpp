#include "tools/formats/mafc.h"

namespace toolfmt {

void Scramble(std::string& bytes, uint64_t offset) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(static_cast<uint8_t>(bytes[i]) ^
                                     static_cast<uint8_t>((offset + i) & 0xFF));
    }
}

void PutU16BE(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xFF));
}

void PutU32BE(std::string& out, uint32_t v) {
    PutU16BE(out, static_cast<uint16_t>(v >> 16));
    PutU16BE(out, static_cast<uint16_t>(v & 0xFFFF));
}

void PutU64BE(std::string& out, uint64_t v) {
    PutU32BE(out, static_cast<uint32_t>(v >> 32));
    PutU32BE(out, static_cast<uint32_t>(v & 0xFFFFFFFFu));
}

std::string MafcWrite(const std::vector<MafcEntry>& entries) {
    std::string out = "MAFC";
    PutU32BE(out, 0);
    PutU64BE(out, 0);
    PutU32BE(out, static_cast<uint32_t>(entries.size()));
    for (const MafcEntry& e : entries) {
        PutU32BE(out, static_cast<uint32_t>(e.name.size()));
        for (char16_t c : e.name) PutU16BE(out, static_cast<uint16_t>(c));
        PutU64BE(out, e.data.size());
    }
    for (const MafcEntry& e : entries) out += e.data;
    Scramble(out, 0);
    return out;
}

std::string MafcScrambleRaw(std::string plain) {
    Scramble(plain, 0);
    return plain;
}

namespace {

struct Cursor {
    const std::string& s;
    uint64_t pos = 0;
    bool Take(uint64_t n, uint64_t& v) {
        if (n > s.size() || pos > s.size() - n) return false;
        v = 0;
        for (uint64_t i = 0; i < n; ++i) {
            v = (v << 8) | (static_cast<uint8_t>(s[pos]) ^ static_cast<uint8_t>(pos & 0xFF));
            ++pos;
        }
        return true;
    }
};

}  // namespace

bool MafcRead(const std::string& file, std::vector<MafcEntry>& entries, std::string& error) {
    entries.clear();
    Cursor c{file};
    uint64_t magic = 0, zero = 0, reserved = 0, count = 0;
    if (!c.Take(4, magic) || !c.Take(4, zero) || !c.Take(8, reserved) || !c.Take(4, count)) {
        error = "truncated header";
        return false;
    }
    if (magic != 0x4D414643u) {
        error = "not a MAFC archive";
        return false;
    }
    if (zero != 0) {
        error = "second header word is not 0";
        return false;
    }
    // Each directory entry takes at least 12 bytes.
    if (count > (file.size() - c.pos) / 12) {
        error = "entry count exceeds the file";
        return false;
    }
    std::vector<uint64_t> sizes;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t len = 0;
        if (!c.Take(4, len) || len > (file.size() - c.pos) / 2) {
            error = "truncated directory";
            return false;
        }
        MafcEntry e;
        for (uint64_t k = 0; k < len; ++k) {
            uint64_t u = 0;
            c.Take(2, u);
            e.name.push_back(static_cast<char16_t>(u));
        }
        uint64_t size = 0;
        if (!c.Take(8, size)) {
            error = "truncated directory";
            return false;
        }
        sizes.push_back(size);
        entries.push_back(std::move(e));
    }
    uint64_t pos = c.pos;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (sizes[i] > file.size() - pos) {
            error = "entry data exceeds the file";
            return false;
        }
        std::string data = file.substr(pos, sizes[i]);
        Scramble(data, pos);
        entries[i].data = std::move(data);
        pos += sizes[i];
    }
    return true;
}

}  // namespace toolfmt
