#include "fuzz/compat/acm/acm_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzCodec(WAVE_FORMAT_IMA_ADPCM, data, size);
    return 0;
}
