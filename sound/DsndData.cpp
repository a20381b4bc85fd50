#include "sound/DsndData.h"

#include "base/DDebug.h"
#include "sound/DsndManager.h"

#include <cstring>

namespace vosk {

// ---- DsndData ----

DsndData::DsndData() {
    _name[0] = 0;
}

DsndData::~DsndData() {
    Release();
}

DList<DsndBuffer>& DsndData::GetList(uint32_t location) {
    if (location == kLocDefer) return _deferred;
    if (location == kLocHardware) return _hardware;
    return _software;
}

bool DsndData::HasVoices() const {
    return _hardware.GetCount() || _software.GetCount() || _deferred.GetCount();
}

bool DsndData::Load(const DFile& file, const char* name, DsndManager* manager) {
    if (_manager) return false;
    _manager = manager;
    std::strncpy(_name, name ? name : "", kNameSize - 1);
    _name[kNameSize - 1] = 0;
    if (_wave.Open(file)) return true;
    DDebug::Write("[DsndData] Can't read wave data \"");
    DDebug::Write(file.GetName());
    DDebug::Write("\"\r\n");
    Release();
    return false;
}

bool DsndData::Release() {
    if (!_manager) return false;
    DsndManager* manager = _manager;
    // The voices must not unlink this object on their own while it goes.
    _manager = nullptr;
    for (DList<DsndBuffer>* list : {&_hardware, &_software, &_deferred}) {
        for (auto it = list->Begin(); it != list->End();) {
            rcptr<DsndBuffer> voice = *it;
            ++it;
            if (voice) voice->Release();
        }
        list->RemoveAll();
    }
    _wave.Close();
    _name[0] = 0;
    manager->_RemoveData(this);  // may destroy this object: nothing follows
    return true;
}

rcptr<DsndBuffer> DsndData::_Duplicate(uint32_t location, uint32_t flags, uint32_t priority) {
    DList<DsndBuffer>& list = GetList(location);
    rcptr<DsndBuffer> first = list.GetHead();
    if (!first || first->_count == 0) return rcptr<DsndBuffer>();
    IDirectSoundBuffer* copy = nullptr;
    if (_manager->GetDevice()->DuplicateSoundBuffer(first->_voices[0], &copy) != DS_OK)
        return rcptr<DsndBuffer>();
    rcptr<DsndBuffer> voice;
    voice.New();
    if (!voice->Init(this, copy, flags, priority)) {
        copy->Release();
        return rcptr<DsndBuffer>();
    }
    voice->_node = list.Add(voice);
    voice->_location = location;
    return voice;
}

rcptr<DsndBuffer> DsndData::_New(uint32_t location, uint32_t flags, uint32_t priority) {
    WAVEFORMATEX format = _wave.outputFormat;
    DSBUFFERDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = ((flags & DsndBuffer::kFlag3D) ? DSBCAPS_CTRL3D : 0) | location |
                DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
    // Sizes and formats the device refuses (no data, too long, not playable
    // PCM) give no voice.
    d.dwBufferBytes = _wave.outputLength;
    d.lpwfxFormat = &format;
    if (flags & DsndBuffer::kFlag3D) d.guid3DAlgorithm = DS3DALG_HRTF_FULL;
    IDirectSoundBuffer* buffer = nullptr;
    if (_manager->GetDevice()->CreateSoundBuffer(&d, &buffer, nullptr) != DS_OK)
        return rcptr<DsndBuffer>();
    rcptr<DsndBuffer> voice;
    voice.New();
    if (!voice->Init(this, buffer, flags, priority)) {
        buffer->Release();
        return rcptr<DsndBuffer>();
    }
    DList<DsndBuffer>& list = GetList(location);
    voice->_node = list.Add(voice);
    voice->_location = location;
    _Upload(buffer);
    return voice;
}

void DsndData::_Upload(IDirectSoundBuffer* buffer) {
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (buffer->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER) != DS_OK) return;
    _wave.Rewind();
    _wave.BeginDecode();
    // What the source cannot deliver stays silent (a new buffer is silence).
    uint32_t done = 0;
    while (done < n1) {
        const int32_t got = _wave.Read(static_cast<uint8_t*>(p1) + done, int32_t(n1 - done));
        if (got <= 0) break;
        done += uint32_t(got);
    }
    _wave.EndDecode();
    buffer->Unlock(p1, n1, p2, n2);
}

rcptr<DsndBuffer> DsndData::CreateBuffer(uint32_t flags, uint32_t priority) {
    if (!_manager || !_manager->GetDevice()) return rcptr<DsndBuffer>();
    rcptr<DsndBuffer> v;
    const bool is3d = (flags & DsndBuffer::kFlag3D) != 0;
    const bool defer = (flags & DsndBuffer::kFlagDefer) != 0;
    if (is3d && defer) v = _Duplicate(kLocDefer, flags, priority);
    if (!v && is3d) v = _Duplicate(kLocHardware, flags, priority);
    if (!v) v = _Duplicate(kLocSoftware, flags, priority);
    if (!v && is3d && defer) v = _New(kLocDefer, flags, priority);
    if (!v && is3d) v = _New(kLocHardware, flags, priority);
    if (!v) v = _New(kLocSoftware, flags, priority);
    return v;
}

// ---- DsndBuffer ----

DsndBuffer::~DsndBuffer() {
    Release();
}

bool DsndBuffer::Init(DsndData* data, IDirectSoundBuffer* buffer, uint32_t flags,
                      uint32_t priority) {
    if (_owner) return false;
    _owner = data;
    _count = 1;
    _voices.Alloc(_count);
    _voices[0] = buffer;
    _flags = flags;
    _state.Alloc(_count);
    _loop.Alloc(_count);
    for (uint32_t i = 0; i < _count; ++i) _state[i] = _loop[i] = 0;
    if (flags & kFlag3D) {
        _voices3d.Alloc(_count);
        for (uint32_t i = 0; i < _count; ++i) _voices3d[i] = nullptr;
        for (uint32_t i = 0; i < _count; ++i) {
            void* p = nullptr;
            if (_voices[i]->QueryInterface(IID_IDirectSound3DBuffer, &p) != S_OK) {
                _voices[0] = nullptr;  // the caller keeps the device buffer
                _Free();
                _owner = nullptr;
                return false;
            }
            IDirectSound3DBuffer* b = static_cast<IDirectSound3DBuffer*>(p);
            _voices3d[i] = b;
            b->SetPosition(0, 0, 0, DS3D_DEFERRED);
            b->SetVelocity(0, 0, 0, DS3D_DEFERRED);
            b->SetConeAngles(360, 360, DS3D_DEFERRED);
            b->SetConeOutsideVolume(0, DS3D_DEFERRED);
            b->SetConeOrientation(1, 0, 0, DS3D_DEFERRED);
            b->SetMinDistance(1.0f, DS3D_DEFERRED);
            b->SetMaxDistance(1e9f, DS3D_DEFERRED);
            b->SetMode(DS3DMODE_NORMAL, DS3D_DEFERRED);
        }
    }
    _priority = priority;
    return true;
}

void DsndBuffer::_Free() {
    if (_voices3d) {
        for (uint32_t i = 0; i < _count; ++i)
            if (_voices3d[i]) _voices3d[i]->Release();
        _voices3d.Release();
    }
    if (_voices) {
        for (uint32_t i = 0; i < _count; ++i)
            if (_voices[i]) _voices[i]->Release();
        _voices.Release();
    }
    _loop.Release();
    _state.Release();
    _count = 0;
}

bool DsndBuffer::Release() {
    if (!_owner) return false;
    DsndData* owner = _owner;
    _owner = nullptr;
    // The list may hold the last reference to this voice: keep it until the end.
    rcptr<DsndBuffer> self = _node.Get();
    if (_node.GetNode()) owner->GetList(_location).Remove(_node);
    _node = DList<DsndBuffer>::Iterator();
    _Free();
    // The owner leaves the cache with its last voice (while it is not being
    // released itself, which it then does on its own).
    if (!owner->HasVoices() && owner->GetManager()) owner->GetManager()->_RemoveData(owner);
    return true;
}

bool DsndBuffer::FindVoice(uint32_t* index) const {
    bool found = false;
    DWORD best = 0;
    for (uint32_t i = 0; i < _count; ++i) {
        DWORD status = 0;
        if (_voices[i]->GetStatus(&status) != DS_OK) continue;
        if (status & DSBSTATUS_LOOPING) continue;
        if (!(status & DSBSTATUS_PLAYING)) {
            *index = i;
            return true;
        }
        DWORD play = 0;
        if (_voices[i]->GetCurrentPosition(&play, nullptr) != DS_OK) continue;
        if (!found || play > best) {
            found = true;
            best = play;
            *index = i;
        }
    }
    return found;
}

void DsndBuffer::Play(uint32_t index) {
    if (index >= _count) return;
    const DWORD loop = _loop[index] & 1;
    if (_flags & kFlagDefer)
        _voices[index]->Play(0, _priority,
                             DSBPLAY_TERMINATEBY_TIME | DSBPLAY_TERMINATEBY_PRIORITY | loop);
    else
        _voices[index]->Play(0, 0, loop);
    _state[index] = 3;
}

void DsndBuffer::SetPosition(const DS3DVECTOR& v) {
    if (!_voices3d) return;
    for (uint32_t i = 0; i < _count; ++i) _voices3d[i]->SetPosition(v.x, v.y, -v.z, DS3D_DEFERRED);
}

void DsndBuffer::SetVelocity(const DS3DVECTOR& v) {
    if (!_voices3d) return;
    for (uint32_t i = 0; i < _count; ++i) _voices3d[i]->SetVelocity(v.x, v.y, -v.z, DS3D_DEFERRED);
}

bool DsndBuffer::IsPlaying() const {
    for (uint32_t i = 0; i < _count; ++i) {
        DWORD status = 0;
        if (_voices[i]->GetStatus(&status) != DS_OK) continue;
        if (status & (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING)) return true;
    }
    return false;
}

}  // namespace vosk
