// "KPF " containers: writer and reader for the tools and for test fixtures.
//
// Layout (little-endian u32): "KPF ", count, then per record {name length (0..263),
// name bytes (no terminator), member offset from the container start, member size}.
// Member data follows the directory here; the format itself allows it anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace toolfmt {

struct KpfMember {
    std::string name;  // bytes as stored (code page 932 allowed)
    std::string data;
};

std::string KpfWrite(const std::vector<KpfMember>& members);

// One directory record: the member's name and its byte range in the container.
struct KpfRecord {
    std::string name;
    uint32_t offset = 0;
    uint32_t size = 0;
};

// Parses the directory of a container whose members lie inside the file,
// without copying any member; false (and a reason) when damaged. Records may
// share or overlap their ranges.
bool KpfReadDirectory(std::string_view file, std::vector<KpfRecord>& records, std::string& error);

// The bytes of one record (inside `file`, as KpfReadDirectory checked).
inline std::string_view KpfMemberBytes(std::string_view file, const KpfRecord& r) {
    return file.substr(r.offset, r.size);
}

// Parses a container and copies every member; false (and a reason) when damaged.
bool KpfRead(const std::string& file, std::vector<KpfMember>& members, std::string& error);

void PutU32LE(std::string& out, uint32_t v);

}  // namespace toolfmt
