#include "tools/formats/kpf.h"

namespace toolfmt {

void PutU32LE(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string KpfWrite(const std::vector<KpfMember>& members) {
    std::string dir = "KPF ";
    PutU32LE(dir, static_cast<uint32_t>(members.size()));
    uint64_t dir_size = dir.size();
    for (const KpfMember& m : members) dir_size += 12 + m.name.size();
    uint64_t offset = dir_size;
    for (const KpfMember& m : members) {
        PutU32LE(dir, static_cast<uint32_t>(m.name.size()));
        dir += m.name;
        PutU32LE(dir, static_cast<uint32_t>(offset));
        PutU32LE(dir, static_cast<uint32_t>(m.data.size()));
        offset += m.data.size();
    }
    for (const KpfMember& m : members) dir += m.data;
    return dir;
}

namespace {

bool GetU32(std::string_view s, uint64_t& pos, uint32_t& v) {
    if (s.size() < 4 || pos > s.size() - 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<uint8_t>(s[pos + i])) << (8 * i);
    pos += 4;
    return true;
}

}  // namespace

bool KpfReadDirectory(std::string_view file, std::vector<KpfRecord>& records, std::string& error) {
    records.clear();
    if (file.size() < 8 || file.substr(0, 4) != "KPF ") {
        error = "not a KPF container";
        return false;
    }
    uint64_t pos = 4;
    uint32_t count = 0;
    GetU32(file, pos, count);
    // Each record takes at least 12 bytes.
    if (count > (file.size() - pos) / 12) {
        error = "record count exceeds the file";
        return false;
    }
    records.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t len = 0;
        KpfRecord r;
        if (!GetU32(file, pos, len) || len > 263 || len > file.size() - pos) {
            error = "bad record name";
            return false;
        }
        r.name = std::string(file.substr(pos, len));
        pos += len;
        if (!GetU32(file, pos, r.offset) || !GetU32(file, pos, r.size)) {
            error = "truncated record";
            return false;
        }
        if (r.offset > file.size() || r.size > file.size() - r.offset) {
            error = "member outside the file";
            return false;
        }
        records.push_back(std::move(r));
    }
    return true;
}

bool KpfRead(const std::string& file, std::vector<KpfMember>& members, std::string& error) {
    members.clear();
    std::vector<KpfRecord> records;
    if (!KpfReadDirectory(file, records, error)) return false;
    for (KpfRecord& r : records) {
        KpfMember m;
        m.data = std::string(KpfMemberBytes(file, r));
        m.name = std::move(r.name);
        members.push_back(std::move(m));
    }
    return true;
}

}  // namespace toolfmt
