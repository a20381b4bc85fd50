#include "control/ControllerReplay.h"

#include <algorithm>
#include <cstring>

#include "platform/morFile.h"
#include "platform/morMessage.h"

namespace {

constexpr uint32_t kAnalogBytes = 4 * CONTROLLER_BUTTONS;

void readFailed(const char* tag) {
    morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] ファイル操作でエラーが発生しました。", tag);
}

uint64_t bigEndian64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

float bigEndianF32(const uint8_t* p) {
    const uint32_t bits =
        (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// The reader that fails first when a track's frames end after `available`
// bytes: a frame's word, or one of its analogue values.
const char* cutTag(uint32_t kind, uint64_t available) {
    if (kind != INPUT_HISTORY_ANALOG) return "File::readU64";
    return available % (8 + kAnalogBytes) < 8 ? "File::readU64" : "File::readF32";
}

// The bytes left between the position and the end of the file; 0 when either
// cannot be had.
uint64_t bytesLeft(morFile* file) {
    uint64_t size = 0, at = 0;
    if (!morSucceeded(morFileGetSize(&size, file)) || !morSucceeded(morFileTell(&at, file)))
        return 0;
    return at < size ? size - at : 0;
}

}  // namespace

ControllerReplay::ControllerReplay(morFile* file)
    : Controller(0), buffer(std::make_unique<ReplayBuffer>()) {
    morFileLockGuard lock;
    uint32_t kind = 0, count = 0;
    if (file == nullptr || !morSucceeded(morFileReadU32(&kind, file)) ||
        !morSucceeded(morFileReadU32(&count, file))) {
        readFailed("File::readU32");
        return;
    }
    if (kind != INPUT_HISTORY_BUTTONS && kind != INPUT_HISTORY_ANALOG) {
        morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] 不明なリプレイ種別です(%u)",
                        "ControllerReplay::ControllerReplay", kind);
        return;
    }
    const uint64_t frameBytes = kind == INPUT_HISTORY_ANALOG ? 8 + kAnalogBytes : 8;
    const uint64_t trackBytes = frameBytes * count;
    // Nothing is allocated for frames the file does not hold; the message is
    // the one the first read past the end would give.
    const uint64_t left = bytesLeft(file);
    if (trackBytes > left) {
        readFailed(cutTag(kind, left));
        return;
    }
    std::vector<uint64_t> words(count);
    std::vector<float> analog(kind == INPUT_HISTORY_ANALOG ? size_t{count} * CONTROLLER_BUTTONS
                                                           : 0);
    // Read in blocks of whole frames.
    constexpr uint32_t kBlockFrames = 1024;
    std::vector<uint8_t> block(static_cast<size_t>(frameBytes) * std::min(count, kBlockFrames));
    for (uint32_t done = 0; done < count;) {
        const uint32_t frames = std::min(count - done, kBlockFrames);
        const uint32_t want = static_cast<uint32_t>(frameBytes * frames);
        uint32_t got = 0;
        if (!morSucceeded(morFileRead(want, block.data(), file, &got)) || got != want) {
            readFailed(cutTag(kind, frameBytes * done + got));
            return;
        }
        for (uint32_t f = 0; f < frames; ++f) {
            const uint8_t* p = block.data() + frameBytes * f;
            words[done + f] = bigEndian64(p);
            if (kind != INPUT_HISTORY_ANALOG) continue;
            float* values = analog.data() + size_t{done + f} * CONTROLLER_BUTTONS;
            for (uint32_t b = 0; b < CONTROLLER_BUTTONS; ++b)
                values[b] = bigEndianF32(p + 8 + 4 * b);
        }
        done += frames;
    }
    buffer->kind = kind;
    buffer->count = count;
    buffer->words = std::move(words);
    buffer->analog = std::move(analog);
}

ControllerReplay::~ControllerReplay() {
    ControllerReplay::release();
}

void ControllerReplay::release() {
    buffer.reset();
    Controller::release();
}

void ControllerReplay::refresh() {
    ReplayBuffer* b = buffer.get();
    if (b == nullptr || b->next >= b->count) {
        morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] リプレイ異常", "ControllerReplay::refresh");
        return;
    }
    const uint32_t at = b->next++;
    ControllerSplitFrameWord(b->words[at], event, status, intr);
    if (b->kind == INPUT_HISTORY_ANALOG)
        std::copy_n(b->analog.data() + size_t{at} * CONTROLLER_BUTTONS, CONTROLLER_BUTTONS, analog);
}
