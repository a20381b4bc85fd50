#pragma once

#include <cstdint>

namespace vosk {

// Double-byte character support for the library's narrow texts. Two modes:
// single-byte (no byte leads a pair), the mode at program entry, and code page
// 932, which the platform selects at its start-up for the rest of the run.
// The lead bytes of code page 932 are 0x81-0x9F and 0xE0-0xFC.

void DmbSetCodePage932(bool on);
bool DmbIsCodePage932();

// True when b is a lead byte of code page 932, whatever the mode.
constexpr bool DmbIsLead932(uint8_t b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// True when b starts a double-byte character in the current mode.
bool DmbIsLead(uint8_t b);

inline bool DmbIsLead(char c) {
    return DmbIsLead(static_cast<uint8_t>(c));
}

}  // namespace vosk
