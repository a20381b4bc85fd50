// One codec through the stream functions: the input's first bytes choose the
// format fields and the codec data, the rest is the stored data.
#pragma once

#include "compat/acm/acm.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

inline void FuzzCodec(uint16_t tag, const uint8_t* data, size_t size) {
    if (size < 6) return;
    const uint16_t channels = uint16_t(1 + (data[0] & 1));
    const uint16_t align = uint16_t(data[1] | data[2] << 8);
    const uint16_t bits = data[3];
    const uint8_t extraSize = data[4];
    const uint8_t flags = data[5];
    data += 6;
    size -= 6;
    if (extraSize > size) return;
    std::vector<uint8_t> format(sizeof(WAVEFORMATEX) + extraSize);
    WAVEFORMATEX f{tag, channels, 22050, 0, align, bits, extraSize};
    std::memcpy(format.data(), &f, sizeof f);
    std::memcpy(format.data() + sizeof f, data, extraSize);
    data += extraSize;
    size -= extraSize;
    auto* src = reinterpret_cast<WAVEFORMATEX*>(format.data());

    WAVEFORMATEX dst{};
    dst.wFormatTag = WAVE_FORMAT_PCM;
    if (acmFormatSuggest(nullptr, src, &dst, sizeof dst, ACM_FORMATSUGGESTF_WFORMATTAG)) return;
    if (flags & 1) {
        // Another output layout.
        dst.nChannels = uint16_t(3 - dst.nChannels);
        dst.wBitsPerSample = 8;
        dst.nBlockAlign = dst.nChannels;
        dst.nAvgBytesPerSec = dst.nSamplesPerSec * dst.nBlockAlign;
    }
    HACMSTREAM h = nullptr;
    if (acmStreamOpen(&h, nullptr, src, &dst, nullptr, 0, 0, 0)) return;
    uint32_t out = 0;
    acmStreamSize(h, uint32_t(size), &out, ACM_STREAMSIZEF_DESTINATION);
    if (acmStreamSize(h, uint32_t(size), &out, ACM_STREAMSIZEF_SOURCE) == 0 && out < (64u << 20)) {
        // An exact destination, or one cut short.
        if (flags & 2) out = out / 2 + 1;
        std::vector<uint8_t> in(data, data + size);
        std::vector<uint8_t> dest(out);
        ACMSTREAMHEADER hdr{};
        hdr.cbStruct = sizeof hdr;
        hdr.pbSrc = in.data();
        hdr.cbSrcLength = uint32_t(in.size());
        hdr.pbDst = dest.data();
        hdr.cbDstLength = out;
        if (acmStreamPrepareHeader(h, &hdr, 0) == 0) {
            acmStreamConvert(h, &hdr, (flags & 4) ? ACM_STREAMCONVERTF_BLOCKALIGN : 0);
            if (hdr.cbDstLengthUsed > out || hdr.cbSrcLengthUsed > in.size()) __builtin_trap();
            acmStreamUnprepareHeader(h, &hdr, 0);
        }
    }
    acmStreamClose(h, 0);
}
