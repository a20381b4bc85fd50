#include "control/Controller.h"

#include <algorithm>
#include <limits>

#include "platform/morFile.h"
#include "platform/morInput.h"
#include "platform/morMessage.h"

uint64_t ControllerMakeFrameWord(const bool event[], const bool status[], const bool intr[]) {
    uint64_t word = 0;
    for (uint32_t i = 0; i < CONTROLLER_BUTTONS; ++i) {
        if (event[i]) word |= uint64_t{1} << i;
        if (status[i]) word |= uint64_t{1} << (16 + i);
        if (intr[i]) word |= uint64_t{1} << (32 + i);
    }
    return word;
}

void ControllerSplitFrameWord(uint64_t word, bool event[], bool status[], bool intr[]) {
    for (uint32_t i = 0; i < CONTROLLER_BUTTONS; ++i) {
        event[i] = ((word >> i) & 1) != 0;
        status[i] = ((word >> (16 + i)) & 1) != 0;
        intr[i] = ((word >> (32 + i)) & 1) != 0;
    }
}

uint64_t InputHistory::frameCount() const {
    return uint64_t{INPUT_HISTORY_CHUNK} * chunks.size() + (current ? currentCount : 0);
}

Controller::Controller(uint32_t historyKind) {
    if (historyKind == INPUT_HISTORY_BUTTONS || historyKind == INPUT_HISTORY_ANALOG) {
        history = new InputHistory;
        history->kind = historyKind;
    }
}

Controller::~Controller() {
    Controller::release();
}

void Controller::release() {
    delete history;
    history = nullptr;
}

void Controller::recordHistory() {
    InputHistory* h = history;
    if (h == nullptr) return;
    // A track counts its frames in 32 bits; a history that long stops growing.
    if (h->frameCount() >= std::numeric_limits<uint32_t>::max()) return;
    if (h->current && h->currentCount == INPUT_HISTORY_CHUNK) {
        h->chunks.push_back(std::move(h->current));
        h->currentCount = 0;
    }
    if (!h->current) {
        h->current = std::make_unique<InputHistoryChunk>();
        if (h->kind == INPUT_HISTORY_ANALOG)
            h->current->analog =
                std::make_unique<float[]>(INPUT_HISTORY_CHUNK * CONTROLLER_BUTTONS);
    }
    const uint32_t at = h->currentCount++;
    h->current->words[at] = frameWord();
    if (h->current->analog)
        std::copy(analog, analog + CONTROLLER_BUTTONS,
                  h->current->analog.get() + size_t{at} * CONTROLLER_BUTTONS);
}

namespace {

bool writeFailed(const char* tag) {
    morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] ファイル操作でエラーが発生しました。", tag);
    return false;
}

bool writeChunk(const InputHistoryChunk& chunk, uint32_t frames, bool withAnalog, morFile* file) {
    for (uint32_t f = 0; f < frames; ++f) {
        if (!morSucceeded(morFileWriteU64(chunk.words[f], file)))
            return writeFailed("File::writeU64");
        if (!withAnalog) continue;
        const float* values = chunk.analog.get() + size_t{f} * CONTROLLER_BUTTONS;
        for (uint32_t b = 0; b < CONTROLLER_BUTTONS; ++b)
            if (!morSucceeded(morFileWriteF32(values[b], file)))
                return writeFailed("File::writeF32");
    }
    return true;
}

}  // namespace

bool Controller::writeHistory(morFile* file) {
    const InputHistory* h = history;
    if (h == nullptr) return true;
    morFileLockGuard lock;
    if (!morSucceeded(morFileWriteU32(h->kind, file))) return writeFailed("File::writeU32");
    if (!morSucceeded(morFileWriteU32(static_cast<uint32_t>(h->frameCount()), file)))
        return writeFailed("File::writeU32");
    const bool withAnalog = h->kind == INPUT_HISTORY_ANALOG;
    for (const auto& chunk : h->chunks)
        if (!writeChunk(*chunk, INPUT_HISTORY_CHUNK, withAnalog, file)) return false;
    if (h->current && !writeChunk(*h->current, h->currentCount, withAnalog, file)) return false;
    return true;
}

void ControllerInput::refresh() {
    if (device != nullptr) {
        morInputStateUpdate(device);
        const morInputSource& source = device->source;
        const uint32_t count = std::min(device->buttonCount, CONTROLLER_BUTTONS);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t flags = device->flags[i];
            const bool isAnalog = source.isAnalog && source.isAnalog(source.user, i);
            event[i] = (flags & MOR_INPUT_PRESS) != 0;
            status[i] = (flags & MOR_INPUT_HELD) != 0;
            intr[i] = (flags & (isAnalog ? MOR_INPUT_FLICK : MOR_INPUT_DOUBLE)) != 0;
            analog[i] = device->values[i];
        }
    }
    recordHistory();
}
