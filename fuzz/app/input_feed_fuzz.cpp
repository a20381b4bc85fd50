// The recorded-keyboard parser on arbitrary text: an accepted file has rising
// frames and sorted keys inside the key state, a refused one names its line,
// and a feed made from it plays any number of frames.

#include "app/DebugRun.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<app_detail::InputFeedStep> steps;
    std::u16string error;
    if (!app_detail::inputFeedParse(text, steps, error)) {
        if (error.compare(0, 5, u"line ") != 0) std::abort();
        return 0;
    }
    for (size_t i = 0; i < steps.size(); ++i) {
        if (i > 0 && steps[i].frame <= steps[i - 1].frame) std::abort();
        for (size_t k = 0; k < steps[i].keys.size(); ++k) {
            if (steps[i].keys[k] == 0) std::abort();
            if (k > 0 && steps[i].keys[k] <= steps[i].keys[k - 1]) std::abort();
        }
    }
    uint32_t keys[MOR_INPUT_BUTTONS];
    for (uint32_t i = 0; i < MOR_INPUT_BUTTONS; ++i) keys[i] = i * 17 + 1;
    app_detail::InputFeed feed(std::move(steps), keys);
    morInputSource s = feed.source();
    for (int f = 0; f < 64; ++f) {
        s.update(s.user);
        for (uint32_t b = 0; b < MOR_INPUT_BUTTONS; ++b) {
            const float v = s.getValue(s.user, b);
            if (v != 0.0f && v != 1.0f) std::abort();
        }
    }
    return 0;
}
