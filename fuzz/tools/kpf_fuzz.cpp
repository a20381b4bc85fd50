// The tools' KPF reader on arbitrary bytes: every record of the directory
// lies inside the file, the copying reader agrees with the directory, and the
// members write back into a container that reads as the same members.
#include "tools/formats/kpf.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 16) return 0;
    const std::string file(reinterpret_cast<const char*>(data), size);
    std::vector<toolfmt::KpfRecord> records;
    std::string error;
    if (!toolfmt::KpfReadDirectory(file, records, error)) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    uint64_t total = 0;
    for (const auto& r : records) {
        if (r.name.size() > 263 || r.offset > file.size() || r.size > file.size() - r.offset)
            __builtin_trap();
        total += r.size;
    }
    // Overlapping members copy the same bytes many times; keep that bounded.
    if (total > (uint64_t(16) << 20)) return 0;
    std::vector<toolfmt::KpfMember> members;
    if (!toolfmt::KpfRead(file, members, error) || members.size() != records.size())
        __builtin_trap();
    for (size_t i = 0; i < records.size(); ++i) {
        if (members[i].name != records[i].name ||
            members[i].data != toolfmt::KpfMemberBytes(file, records[i]))
            __builtin_trap();
    }
    std::vector<toolfmt::KpfMember> again;
    if (!toolfmt::KpfRead(toolfmt::KpfWrite(members), again, error) ||
        again.size() != members.size())
        __builtin_trap();
    for (size_t i = 0; i < members.size(); ++i) {
        if (again[i].name != members[i].name || again[i].data != members[i].data) __builtin_trap();
    }
    return 0;
}
