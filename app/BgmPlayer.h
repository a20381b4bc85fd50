// The game's music: one background track (an optional intro, then an
// optional loop) streamed as one source list, and up to three one-shot music
// sounds beside it. Tracks are Ogg Vorbis files of the game's pack. Main
// thread only; each playing stream has its own thread in the sound manager.
#pragma once

#include <cstdint>
#include <string>

#include "base/rcptr.h"
#include "sound/DsndStream.h"

class System;

constexpr uint32_t BGM_SOUND_SLOTS = 3;

class BgmPlayer {
public:
    System* system = nullptr;
    bool mute = false;
    vosk::rcptr<vosk::DsndList> source;
    vosk::rcptr<vosk::DsndStream> stream;                   // null when no track plays
    vosk::rcptr<vosk::DsndStream> sounds[BGM_SOUND_SLOTS];  // oldest first
    // The pack every track is read from: the game's pack number at creation.
    int32_t pack = -1;

    BgmPlayer(System* system, bool mute);
    ~BgmPlayer();
    BgmPlayer(const BgmPlayer&) = delete;
    BgmPlayer& operator=(const BgmPlayer&) = delete;

    // Replaces the track; a part that is empty or not in the pack is left
    // out, and with neither part (or when muted) nothing plays.
    void play(const char16_t* intro, const char16_t* loop, const char16_t* dir, bool loopForever);
    // Starts a one-shot sound in the first free slot (the oldest is dropped
    // when all three play). Plays even when muted.
    void playSound(const char16_t* dir, const char16_t* name);
    // Stops and releases the track and every one-shot sound (engine switch).
    void stop();
    // Stops and releases the track only; the one-shot sounds play on.
    void stopTrack();
    // Fades the track out over the time (negative as 1 ms); nothing without
    // a track.
    void fadeOut(int32_t milliseconds);

    // The pack member name of a track: name + ".ogg" made absolute against
    // dir, in code page 932; empty when it does not fit or is not in the pack.
    std::string trackName(const char16_t* dir, const char16_t* name) const;
};
