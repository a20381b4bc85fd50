// The sound-effect manager: groups of sounds loaded from "prp" files and shared
// by reference count, a fixed number of voices per sound (the oldest stolen
// when all sound), owner keys that detach or stop a caller's sounds, and a
// per-frame task. Main thread only.
#pragma once

#include "base/DBuffer.h"
#include "base/DList.h"
#include "base/DObject.h"
#include "base/rcptr.h"
#include "sound/L3DMotionState.h"
#include "sound/LSePrp.h"

#include <cstdint>

namespace vosk {
class DsndManager;
class DsndBuffer;
}  // namespace vosk

class LSeManager : public vosk::DObject {
public:
    struct _GROUPINFO;
    struct _SEINFO;
    struct _INSTINFO;

    static constexpr uint32_t kInstPlaying = 0x1;

    struct _INSTINFO {
        uint32_t flags = 0;
        _SEINFO* sound = nullptr;
        vosk::rcptr<vosk::DsndBuffer> voice;
        uint32_t age = 0;
        const L3D_MOTIONSTATE* owner = nullptr;
        D3DXVECTOR3 position{0, 0, 0};
        D3DXVECTOR3 velocity{0, 0, 0};
        _INSTINFO* prev = nullptr;  // playing list
        _INSTINFO* next = nullptr;
        int32_t key = -1;
        _INSTINFO* keyPrev = nullptr;  // key chain
        _INSTINFO* keyNext = nullptr;
    };

    struct _SEINFO {
        _GROUPINFO* group = nullptr;
        uint32_t flags = 0;
        int32_t priority = -1;
        uint32_t count = 0;
        vosk::rcptr<_INSTINFO[]> instances;
    };

    struct _GROUPINFO {
        int32_t pack = 0;
        char name[kLsePrpNameSize] = {};
        uint32_t refs = 0;
        uint32_t count = 0;
        vosk::rcptr<_SEINFO[]> sounds;
        vosk::DList<_GROUPINFO>::Iterator node;
    };

    struct _KEYINFO {
        const void* key = nullptr;
        _INSTINFO* first = nullptr;
    };

    // `pack` is the game's pack number: every group and sound file is read
    // from it.
    explicit LSeManager(int32_t pack);
    ~LSeManager() override;
    LSeManager(const LSeManager&) = delete;
    LSeManager& operator=(const LSeManager&) = delete;

    // Set by the renderer after construction. Without a sound manager, groups
    // load with silent sounds.
    void SetSoundManager(const vosk::rcptr<vosk::DsndManager>& manager) { _manager = manager; }
    void SetVelocityFactor(float factor) { _velocityFactor = factor; }
    float GetVelocityFactor() const { return _velocityFactor; }

    // The group `name` + ".prp" of the game's pack, loaded or shared (one more
    // reference). A missing or unreadable file is fatal (callers check first).
    _GROUPINFO* LoadGroup(const char* name);
    // Drops one reference; the last stops the group's sounds and removes it.
    // A group that is no longer loaded is passed over with a log line.
    void UnloadGroup(_GROUPINFO* group);
    // UnloadGroup for each non-null entry of a list of `count` groups.
    void UnloadGroupList(_GROUPINFO* const* groups, uint32_t count);

    // Plays one sound; group, owner and key may be null. An owner is followed
    // only while a key can detach it: a sound played without a key is placed
    // at its owner once and then moves on by its last velocity.
    void Play(_GROUPINFO* group, const L3D_MOTIONSTATE* owner, uint32_t sound, const void* key);
    // Detaches the sounds of `key` from their owner and stops those marked
    // "stop".
    void ReleaseKey(const void* key);
    // Once per frame: ends instances whose voice has finished, moves "slave"
    // sounds.
    void Task();
    // Stops one playing instance (nothing when it is idle).
    void _StopInstance(_INSTINFO* instance);
    // Stops every playing instance, releases the keys and every group.
    void Destroy();

    // Inspection.
    _INSTINFO* GetPlaying() const { return _playing; }
    uint32_t GetKeyCount() const { return _keyCount; }
    const _KEYINFO& GetKey(uint32_t i) const { return _keys[i]; }
    uint32_t GetGroupCount() const { return _groups.GetCount(); }
    _GROUPINFO* FindGroup(const char* name) const;

private:
    bool _IsLoaded(const _GROUPINFO* group) const;
    // Stops the instance without dropping its group reference.
    void _Halt(_INSTINFO* instance);
    void _Remove(_GROUPINFO* group);
    void _Place(_INSTINFO* instance);
    static vosk::rcptr<_INSTINFO> _Hold(_INSTINFO* instance);

    int32_t _pack;
    vosk::rcptr<vosk::DsndManager> _manager;
    float _velocityFactor = 1.0f;
    vosk::DList<_GROUPINFO> _groups;
    _INSTINFO* _playing = nullptr;
    uint32_t _keyCount = 0;
    vosk::DBuffer<_KEYINFO, 128> _keys;
};
