#include "sound/DsndManager.h"

#include "base/DDebug.h"
#include "base/DString.h"
#include "sound/DsndClock.h"
#include "sound/DsndData.h"
#include "sound/DsndStream.h"

#include <cstring>

namespace vosk {

namespace {

// Logs the default driver (the entry without a GUID) and stops there.
BOOL CALLBACK EnumDriver(GUID* guid, LPCSTR description, LPCSTR module, LPVOID context) {
    if (static_cast<void*>(guid) != context) return TRUE;
    DDebug::Write("[Dsnd] device \"");
    if (description) DDebug::Write(description);
    DDebug::Write("\" driver \"");
    if (module) DDebug::Write(module);
    DDebug::Write("\"\n");
    return FALSE;
}

}  // namespace

DsndManager::~DsndManager() {
    Release();
}

bool DsndManager::Create(HWND window) {
    if (_device) return false;
    if (DirectSoundCreate(nullptr, &_device, nullptr) != DS_OK) {
        _device = nullptr;
        Release();
        return false;
    }
    DirectSoundEnumerateA(&EnumDriver, nullptr);
    if (_device->SetCooperativeLevel(window, DSSCL_PRIORITY) != DS_OK) {
        Release();
        return false;
    }
    if (!_primary) {
        DSBUFFERDESC d{};
        d.dwSize = sizeof d;
        d.dwFlags = DSBCAPS_PRIMARYBUFFER;
        if (_device->CreateSoundBuffer(&d, &_primary, nullptr) != DS_OK) {
            _primary = nullptr;
            Release();
            return false;
        }
    }
    const WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
    if (_primary->SetFormat(&format) != DS_OK) {
        Release();
        return false;
    }
    _flags = kFlagCreated;
    DDebug::Write("[Dsnd] Create mode");
    DDebug::Write("\n");
    return true;
}

bool DsndManager::Release() {
    if (!_device) return false;
    // Each stream stops its thread and leaves the list as it closes.
    while (_streams.GetCount() != 0) {
        rcptr<DsndStream> stream = _streams.GetHead();
        const uint32_t before = _streams.GetCount();
        if (stream) stream->Close();
        if (_streams.GetCount() == before) _streams.Remove(_streams.Begin());
    }
    _streams.RemoveAll();
    while (_data.GetCount() != 0) {
        rcptr<DsndData> data = _data.GetHead();
        const uint32_t before = _data.GetCount();
        data->Release();
        if (_data.GetCount() == before) _data.Remove(_data.Begin());  // not loaded: drop it
    }
    _data.RemoveAll();
    if (_listener) {
        _listener->Release();
        _listener = nullptr;
    }
    if (_primary) {
        _primary->Release();
        _primary = nullptr;
    }
    _device->Release();
    _device = nullptr;
    _flags &= ~(kFlag3D | kFlagDefer | kFlagCreated);
    return true;
}

rcptr<DsndData> DsndManager::FindData(const char* name) const {
    if (!name) return rcptr<DsndData>();
    const size_t length = std::strlen(name);
    for (auto it = _data.Begin(); it != _data.End(); ++it) {
        const rcptr<DsndData>& data = it.Value();
        if (!data) continue;
        const char* stored = data->GetName();
        if (std::strlen(stored) == length && DString::_CompareNoCaseN(length, stored, name) == 0)
            return data;
    }
    return rcptr<DsndData>();
}

rcptr<DsndBuffer> DsndManager::_CreateBuffer(const rcptr<DsndData>& data, uint32_t flags,
                                             uint32_t priority) {
    uint32_t effective = 0;
    if ((flags & kFlag3D) && (_flags & kFlag3D)) effective |= DsndBuffer::kFlag3D;
    if ((flags & kFlagDefer) && (_flags & kFlagDefer)) effective |= DsndBuffer::kFlagDefer;
    return data->CreateBuffer(effective, priority);
}

rcptr<DsndBuffer> DsndManager::CreateData(const char* name, uint32_t flags, uint32_t priority) {
    if (!_device) return rcptr<DsndBuffer>();
    rcptr<DsndData> data = FindData(name);
    if (!data) return rcptr<DsndBuffer>();
    return _CreateBuffer(data, flags, priority);
}

rcptr<DsndBuffer> DsndManager::CreateDataFromFile(const char* name, const DFile& file,
                                                  uint32_t flags, uint32_t priority) {
    if (!_device) return rcptr<DsndBuffer>();
    rcptr<DsndData> data = FindData(name);
    if (!data) {
        data.New();
        if (!data->Load(file, name, this)) return rcptr<DsndBuffer>();
        _data.Add(data);
    }
    return _CreateBuffer(data, flags, priority);
}

void DsndManager::_RemoveData(DsndData* data) {
    for (auto it = _data.Begin(); it != _data.End(); ++it) {
        if (it.Value().get() == data) {
            rcptr<DsndData> keep = *it;  // destroyed only after the list is consistent
            _data.Remove(it);
            return;
        }
    }
}

rcptr<DsndStream> DsndManager::CreateStream(const rcptr<DsndList>& list) {
    if (!_device) return rcptr<DsndStream>();
    auto stream = rcptr<DsndStream>::Make();
    if (!stream->Open(this, list)) return rcptr<DsndStream>();
    stream->_SetListNode(_streams.Add(stream));
    return stream;
}

rcptr<DsndStream> DsndManager::CreateStreamFromFile(const DFile& file) {
    auto list = rcptr<DsndList>::Make();
    list->Add(file, 0);
    return CreateStream(list);
}

void DsndManager::SetStreamClock(const rcptr<DsndClock>& clock) {
    _streamClock = clock;
}

void DsndManager::_RemoveStream(const DList<DsndStream>::Iterator& node) {
    _streams.Remove(node);
}

}  // namespace vosk
