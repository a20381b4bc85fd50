// Any bytes as an MPEG audio stream: start, then decode frame by frame until the decoder stops.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "sound/mpeg/mp3dec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so any read past the input is caught.
    std::vector<uint8_t> in(data, data + size);
    static auto d = std::make_unique<mpeg::Mp3Decoder>();
    *d = mpeg::Mp3Decoder{};
    mpeg::Mp3DecoderInit(*d);
    mpeg::Mp3Header h;
    if (size >= 4 && mpeg::Mp3ParseFirstFrame(in.data(), in.size(), h, *d, 0))
        d->freqLimit = h.sampleRate;
    if (!mpeg::Mp3DecoderStart(in.data(), *d, in.size())) return 0;
    std::vector<uint8_t> out(static_cast<size_t>(d->pcmBytes));
    size_t at = 0;
    for (int frames = 0; frames < 64 && at < in.size(); ++frames) {
        mpeg::Mp3DecodeRequest q{in.data() + at, in.size() - at, out.data()};
        if (!mpeg::Mp3DecodeFrame(*d, q)) break;
        if (q.consumed <= 0 || static_cast<size_t>(q.written) != out.size()) __builtin_trap();
        at += static_cast<size_t>(q.consumed);
    }
    return 0;
}
