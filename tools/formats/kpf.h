// "KPF " containers: writer and reader for the tools and for test fixtures.
//
// Layout (little-endian u32): "KPF ", count, then per record {name length (0..263),
// name bytes (no terminator), member offset from the container start, member size}.
// Member data follows the directory here; the format itself allows it anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace toolfmt {

struct KpfMember {
    std::string name;  // bytes as stored (code page 932 allowed)
    std::string data;
};

std::string KpfWrite(const std::vector<KpfMember>& members);

// Parses a container whose members lie inside the file; false (and a reason) when damaged.
bool KpfRead(const std::string& file, std::vector<KpfMember>& members, std::string& error);

void PutU32LE(std::string& out, uint32_t v);

}  // namespace toolfmt
