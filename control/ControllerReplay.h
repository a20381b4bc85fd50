// Replayed input: one player's track of a replay file, played frame by frame.
//
// A track is big-endian u32 kind (1 the frame word only, 2 the word and 16
// f32 analogue values), u32 count and count frames (see Controller.h for the
// frame word). The reader checks the count against the bytes left in the file
// before it allocates anything.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "control/Controller.h"

struct ReplayBuffer {
    uint32_t kind = 0;
    uint32_t count = 0;
    std::vector<uint64_t> words;  // count frame words
    std::vector<float> analog;    // kind 2: 16 values a frame
    uint32_t next = 0;            // index of the next frame to play
};

class ControllerReplay : public Controller {
public:
    // Owned; a member, so that it is freed when a read failure ends the
    // constructor with an exception. Never recorded again: a replay
    // controller has no history.
    std::unique_ptr<ReplayBuffer> buffer;

    // Reads one track at the file's current position (the players' tracks in
    // player order, after the header). A failed read, a count larger than the
    // rest of the file holds, or an unknown kind is a level-0 message; when the
    // message returns, the track is empty.
    explicit ControllerReplay(morFile* file);
    ~ControllerReplay() override;

    void release() override;
    uint32_t getKind() const override { return CONTROLLER_KIND_REPLAY; }
    // Plays the next frame: the three button sets from the word, and for kind 2
    // the analogue values. Playing past the end is the level-0 message
    // "リプレイ異常"; when it returns, the state is left as it was.
    void refresh() override;
};
