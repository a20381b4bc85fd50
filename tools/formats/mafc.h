// "MAFC" pack archives: writer and reader for the tools and for test fixtures.
//
// Layout (after unscrambling; integers big-endian): "MAFC", u32 0, 8 reserved bytes,
// u32 entry count, then per entry {u32 name length in UTF-16 units, the units
// big-endian, u64 data size}, then the entries' data back to back in directory order.
// Every stored byte is XORed with the low 8 bits of its absolute file offset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace toolfmt {

struct MafcEntry {
    std::u16string name;  // '/'-separated path relative to the resource root
    std::string data;
};

// XORs every byte with the low 8 bits of (offset + its index).
void Scramble(std::string& bytes, uint64_t offset);

// The archive bytes, scrambled, entries in the order given.
std::string MafcWrite(const std::vector<MafcEntry>& entries);

// Like MafcWrite but with a caller-supplied raw header/directory, for damaged fixtures:
// `plain` is the unscrambled file content; the result is scrambled.
std::string MafcScrambleRaw(std::string plain);

// Parses a scrambled archive; false (and a reason) when damaged.
bool MafcRead(const std::string& file, std::vector<MafcEntry>& entries, std::string& error);

// Writes big-endian integers onto a byte string.
void PutU16BE(std::string& out, uint16_t v);
void PutU32BE(std::string& out, uint32_t v);
void PutU64BE(std::string& out, uint64_t v);

}  // namespace toolfmt
