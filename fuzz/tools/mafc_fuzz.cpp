// The tools' MAFC reader on arbitrary bytes (input bit 0 of the first byte
// set: scrambled first, so plain directories reach the reader). An archive it
// reads must write back into one that reads as the same entries; the
// scrambling undoes itself.
#include "tools/formats/mafc.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1u << 16) return 0;
    std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string original = file;
    toolfmt::Scramble(file, data[0]);
    toolfmt::Scramble(file, data[0]);
    if (file != original) __builtin_trap();
    if (data[0] & 1) file = toolfmt::MafcScrambleRaw(file);
    std::vector<toolfmt::MafcEntry> entries;
    std::string error;
    if (!toolfmt::MafcRead(file, entries, error)) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    uint64_t total = 0;
    for (const auto& e : entries) total += e.data.size() + 2 * e.name.size();
    if (total > file.size()) __builtin_trap();
    std::vector<toolfmt::MafcEntry> again;
    if (!toolfmt::MafcRead(toolfmt::MafcWrite(entries), again, error)) __builtin_trap();
    if (again.size() != entries.size()) __builtin_trap();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (again[i].name != entries[i].name || again[i].data != entries[i].data) __builtin_trap();
    }
    return 0;
}
