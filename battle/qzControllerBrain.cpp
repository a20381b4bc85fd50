/*
 * Drives a player from a script that writes analogue values, which derive turns into button flags.
 * setup must run before the script can act; after that refresh steps it once per call and either
 * records the result or, with a playback track set, overwrites it with the recorded frame. The
 * previous values kept between calls are what make press edges detectable.
 */
#include "battle/qzControllerBrain.h"

#include <algorithm>

#include "battle/qzBrainApi.h"
#include "battle/qzEngine.h"
#include "control/ControllerReplay.h"
#include "platform/morMessage.h"
#include "script/Script.h"

namespace qz {

ControllerBrain::ControllerBrain(Engine* e, uint32_t historyKind, const char16_t* d, int32_t l,
                                 int32_t p)
    : Controller(historyKind), engine(e), dir(d), level(l), player(p) {}

ControllerBrain::~ControllerBrain() {
    ControllerBrain::release();
}

void ControllerBrain::release() {
    // engine also marks the object as not yet released, so a second call, such as the destructor's
    // after an explicit release, skips this part.
    if (engine) {
        delete script;
        script = nullptr;
        player = 2;
        level = 0;
        dir = nullptr;
        engine = nullptr;
    }
    playback_.reset();
    Controller::release();
}

void ControllerBrain::setup() {
    delete script;
    script = nullptr;
    // With the previous frame cleared, a button that is down in the first frame counts as newly
    // pressed.
    std::fill(std::begin(previousStatus), std::end(previousStatus), false);
    std::fill(std::begin(previousAnalog), std::end(previousAnalog), 0.0f);
    if (!engine || !dir) return;
    script = new Script(engine->scripts);
    brainRegistApi(script);
    script->runInDir(ScriptDir(dir), u"main", engine, this);
}

void ControllerBrain::derive() {
    for (uint32_t i = 0; i < CONTROLLER_BUTTONS; ++i) {
        // A value going from 0.3 to 0.6 sets status and event but not intr; going from 0 to 1 sets
        // all three.
        const bool pressed = analog[i] >= 0.5f;
        status[i] = pressed;
        event[i] = pressed && !previousStatus[i];
        // A full swing within one frame.
        intr[i] = previousAnalog[i] < 0.01f && analog[i] > 0.99f;
    }
    std::copy(std::begin(status), std::end(status), std::begin(previousStatus));
    std::copy(std::begin(analog), std::end(analog), std::begin(previousAnalog));
}

void ControllerBrain::refresh() {
    if (engine && engine->taskEnableLatch) {
        // Cleared before each step, so a button the script leaves unwritten counts as released.
        std::fill(std::begin(analog), std::end(analog), 0.0f);
        if (script) script->work();
        derive();
    }
    if (!playback_) {
        recordHistory();
        return;
    }
    // Playback: the recorded flags replace the computed ones (the analogue values of a
    // buttons-only track were never recorded, so the brain's own stay).
    const uint64_t computed = frameWord();
    // The computed word is taken before this point because the split overwrites the flags.
    // previousStatus keeps the brain's own values, so the next derive compares with what the
    // script produced, not with the track.
    playback_->refresh();
    ControllerSplitFrameWord(playback_->frameWord(), event, status, intr);
    if (playback_->buffer && playback_->buffer->kind == INPUT_HISTORY_ANALOG)
        std::copy(std::begin(playback_->analog), std::end(playback_->analog), std::begin(analog));
    // Each differing frame is counted, but only the first one prints a warning.
    if (frameWord() != computed && mismatches_++ == 0)
        morMessagePrint(MOR_LEVEL_WARNING,
                        u"Warning: [%s] ブレインの出力が記録と異なります(プレイヤー%d)",
                        "qz::ControllerBrain::refresh", player);
}

void ControllerBrain::setPlayback(std::unique_ptr<ControllerReplay> track) {
    playback_ = std::move(track);
    // A played-back battle is never recorded again.
    Controller::release();
}

}  // namespace qz
