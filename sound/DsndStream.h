// Music streams: a source list of parts played one after another, and a
// stream that plays it through one looping buffer of two seconds, refilled one
// second at a time by a thread of its own while the other second plays.
#pragma once

#include "base/DList.h"
#include "base/DObject.h"
#include "base/DThread.h"
#include "base/rcptr.h"
#include "sound/DWave.h"
#include "sound/DsndClock.h"

#include <cstdint>

namespace vosk {

class DFile;
class DsndManager;

// A linear volume (1.0 full) as an attenuation in hundredths of a decibel:
// 5.5 dB per halving, 0 at 1 and above, -10000 (silence) below 0.000001.
// NaN and negative infinity are silence, positive infinity full volume.
int32_t DsndLinearToAttenuation(float volume);

class DsndList : public DObject {
public:
    // Part flags.
    static constexpr uint32_t kEnterAtLoopStart = 1;

    struct _DATA {
        DWave wave;
        uint32_t flags = 0;
        // More passes after the current one; -1 (any negative) for ever.
        int32_t repeat = 0;
        // Seconds from the start of the part where a repetition begins.
        float loopStart = 0;
    };

    DsndList() = default;
    ~DsndList() override = default;
    DsndList(const DsndList&) = delete;
    DsndList& operator=(const DsndList&) = delete;

    // Opens a part on the whole of the open file and appends it. False when
    // the file is no readable source or its output format differs from the
    // first part's.
    bool Add(const DFile& file, int32_t repeat, float loopStart = 0, uint32_t flags = 0);
    // Rewinds every part and makes the first one current.
    void Rewind();
    // Moves on after the current part has ended; false when nothing is left.
    bool Next();

    uint32_t GetCount() const { return _parts.GetCount(); }
    rcptr<_DATA> GetFirst() const { return _parts.GetHead(); }
    // Empty once the list has been played through.
    const rcptr<_DATA>& GetCurrent() const { return _current; }

private:
    DList<_DATA> _parts;
    DList<_DATA>::Iterator _iterator;
    rcptr<_DATA> _current;
};

// The game thread calls every operation; the stream thread does the
// decoding and the buffer work. Each request gets its own reply: the caller
// waits for the thread to have handled that very request, or for the thread
// to have ended, and never longer than the wait limit (then it logs and goes
// on).
class DsndStream : public DObject {
public:
    // State bits.
    static constexpr uint32_t kRunning = 0x01;
    static constexpr uint32_t kQuitRequest = 0x02;
    static constexpr uint32_t kResumeRequest = 0x04;
    static constexpr uint32_t kPauseRequest = 0x08;
    static constexpr uint32_t kFadeRequest = 0x10;
    static constexpr uint32_t kFading = 0x20;
    static constexpr uint32_t kVolumeRequest = 0x40;
    static constexpr uint32_t kPaused = 0x80;

    static constexpr uint32_t kFadeStep = 50;            // milliseconds
    static constexpr uint32_t kDefaultWaitLimit = 5000;  // milliseconds

    DsndStream() = default;
    ~DsndStream() override;
    DsndStream(const DsndStream&) = delete;
    DsndStream& operator=(const DsndStream&) = delete;

    // Makes the buffer on the manager's device for the list's format. The
    // stream's time is the manager's stream clock (the system clock when the
    // manager has none).
    bool Open(DsndManager* manager, const rcptr<DsndList>& list);
    // Stops and releases everything; false when not open.
    bool Close();

    // Starts the thread unless one runs; returns once it plays (or failed).
    void Play();
    // Asks the thread to end and waits for it.
    void Stop();
    // Stops the buffer where it is, and plays on from there.
    void Pause();
    void Resume();
    // Linear volume, 1.0 full. Dropped when no thread runs or a volume request
    // is still pending. Cancels a fade.
    void SetVolume(float volume);
    // From the current volume to silence over the time; the stream plays on
    // silently. Dropped when no thread runs or a fade is pending or running.
    void FadeOut(uint32_t milliseconds);
    // From silence to the current volume over the time; dropped as FadeOut.
    void FadeIn(uint32_t milliseconds);

    bool IsOpen() const { return _manager != nullptr; }
    uint32_t GetState() const;
    float GetVolume() const;
    IDirectSoundBuffer* GetBuffer() const;
    const rcptr<DsndList>& GetSource() const { return _source; }

    // The stream's node in the manager's list (by the manager).
    void _SetListNode(const DList<DsndStream>::Iterator& node) { _node = node; }
    // How long a caller waits for the thread, in milliseconds.
    void _SetWaitLimit(uint32_t milliseconds) { _waitLimit = milliseconds; }
    // Tests: waits until the thread has ended or sleeps in its wait with
    // nothing signalled and no request pending. False after the wait limit.
    bool _WaitIdle() const;

    static uint32_t _ThreadEntry(void* voice);

private:
    struct _Voice;

    uint64_t _Post(uint32_t request);
    void _WaitReply(uint64_t sequence, const char* what);
    static void _ThreadMain(_Voice& v);
    static bool _Fill(_Voice& v);

    DsndManager* _manager = nullptr;
    rcptr<DsndList> _source;
    rcptr<_Voice> _voice;
    DThread _thread;
    DList<DsndStream>::Iterator _node;
    uint32_t _waitLimit = kDefaultWaitLimit;
};

}  // namespace vosk
