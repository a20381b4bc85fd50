// The parameter file's contents and its byte form: big-endian counts,
// integers and UTF-16 strings. No engine dependencies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The parameter file: big-endian counts, integers and UTF-16 strings. Decode
// checks every count against the bytes it holds; false on a short or damaged
// file (the error names the field that could not be read).
struct SystemParameters {
    std::vector<int32_t> ints;
    std::vector<std::u16string> strings;
};
std::vector<uint8_t> SystemEncodeParameters(const SystemParameters& parameters);
bool SystemDecodeParameters(const uint8_t* data, size_t size, SystemParameters& out,
                            const char** failedField);
