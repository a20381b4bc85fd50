// Sound-effect data and voices: a sound decoded once into a static buffer, and
// voices that are duplicates sharing its memory.
#pragma once

#include "base/DFile.h"
#include "base/DList.h"
#include "base/DObject.h"
#include "base/rcptr.h"
#include "compat/dsound/dsound.h"

#include "sound/DWave.h"

#include <cstdint>

namespace vosk {

class DsndManager;
class DsndBuffer;

class DsndData : public DObject {
public:
    static constexpr uint32_t kNameSize = 264;
    static constexpr uint32_t kLocHardware = DSBCAPS_LOCHARDWARE;
    static constexpr uint32_t kLocSoftware = DSBCAPS_LOCSOFTWARE;
    static constexpr uint32_t kLocDefer = DSBCAPS_LOCDEFER;

    DsndData();
    ~DsndData() override;
    DsndData(const DsndData&) = delete;
    DsndData& operator=(const DsndData&) = delete;

    // Stores the manager and the name (at most 263 bytes) and opens the wave on
    // the file. False when loaded already or the file is no readable source.
    bool Load(const DFile& file, const char* name, DsndManager* manager);
    // Releases every voice and the wave, and leaves the manager's cache.
    bool Release();
    // A new voice (flags bit 0 3-D, bit 1 deferred); empty on failure.
    rcptr<DsndBuffer> CreateBuffer(uint32_t flags, uint32_t priority);

    DsndManager* GetManager() const { return _manager; }
    const char* GetName() const { return _name; }
    DWave& GetWave() { return _wave; }
    // Voices per location (kLocHardware, kLocSoftware, kLocDefer).
    DList<DsndBuffer>& GetList(uint32_t location);
    bool HasVoices() const;

private:
    friend class DsndBuffer;

    rcptr<DsndBuffer> _Duplicate(uint32_t location, uint32_t flags, uint32_t priority);
    rcptr<DsndBuffer> _New(uint32_t location, uint32_t flags, uint32_t priority);
    void _Upload(IDirectSoundBuffer* buffer);

    DsndManager* _manager = nullptr;
    char _name[kNameSize];
    DWave _wave;
    DList<DsndBuffer> _hardware;
    DList<DsndBuffer> _software;
    DList<DsndBuffer> _deferred;
};

class DsndBuffer : public DObject {
public:
    static constexpr uint32_t kFlag3D = 0x1;
    static constexpr uint32_t kFlagDefer = 0x2;

    DsndBuffer() = default;
    ~DsndBuffer() override;
    DsndBuffer(const DsndBuffer&) = delete;
    DsndBuffer& operator=(const DsndBuffer&) = delete;

    // Takes over the device buffer's reference. False (the buffer is left to the
    // caller) when initialised already.
    bool Init(DsndData* data, IDirectSoundBuffer* buffer, uint32_t flags, uint32_t priority);
    // Releases the device buffers and leaves the owner's list; the owner leaves
    // the cache when this was its last voice. False when not initialised.
    bool Release();

    // The voice to (re)start: not looping, the first stopped one, else the one
    // with the largest play cursor.
    bool FindVoice(uint32_t* index) const;
    void Play(uint32_t index);
    // 3-D voices: every voice's position or velocity, z negated, deferred.
    void SetPosition(const DS3DVECTOR& v);
    void SetVelocity(const DS3DVECTOR& v);
    bool IsPlaying() const;

    DsndData* GetOwner() const { return _owner; }
    uint32_t GetVoiceCount() const { return _count; }
    IDirectSoundBuffer* GetVoice(uint32_t i) const { return _voices[i]; }
    IDirectSound3DBuffer* GetVoice3D(uint32_t i) const {
        return _voices3d ? _voices3d[i] : nullptr;
    }
    uint32_t& LoopWord(uint32_t i) { return _loop[i]; }
    uint32_t& StateWord(uint32_t i) { return _state[i]; }
    uint32_t GetFlags() const { return _flags; }
    uint32_t GetPriority() const { return _priority; }
    uint32_t GetLocation() const { return _location; }

private:
    friend class DsndData;

    void _Free();

    DsndData* _owner = nullptr;
    uint32_t _count = 0;
    rcptr<IDirectSoundBuffer*[]> _voices;
    rcptr<IDirectSound3DBuffer*[]> _voices3d;
    uint32_t _flags = 0;
    uint32_t _priority = 0;
    rcptr<uint32_t[]> _loop;
    rcptr<uint32_t[]> _state;
    DList<DsndBuffer>::Iterator _node;
    uint32_t _location = 0;
};

}  // namespace vosk
