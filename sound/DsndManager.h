// The sound manager: the one DirectSound device, its primary buffer at 22050 Hz
// 16-bit stereo, the cache of sound-effect data and the list of streams.
#pragma once

#include "base/DList.h"
#include "base/DObject.h"
#include "base/rcptr.h"
#include "compat/dsound/dsound.h"

#include <cstdint>

namespace vosk {

class DFile;
class DsndClock;
class DsndData;
class DsndBuffer;
class DsndList;
class DsndStream;

class DsndManager : public DObject {
public:
    static constexpr uint32_t kFlag3D = 0x1;
    static constexpr uint32_t kFlagDefer = 0x2;
    static constexpr uint32_t kFlagCreated = 0x10000;
    static constexpr uint32_t kFlagStreamMute = 0x20000;

    DsndManager() = default;
    ~DsndManager() override;
    DsndManager(const DsndManager&) = delete;
    DsndManager& operator=(const DsndManager&) = delete;

    // Opens the device for the window. False when a device exists already or
    // any step fails; the game then runs silent.
    bool Create(HWND window);
    // Drops every stream, every sound-data object and the device. False when
    // there is no device.
    bool Release();

    // The cached sound-data object of that name (ASCII case folded, double-byte
    // characters exact), or empty.
    rcptr<DsndData> FindData(const char* name) const;
    // A new voice of cached data; empty without a device or such data. Flags:
    // bit 0 3-D, bit 1 deferred voice management, each kept only while the
    // manager allows it.
    rcptr<DsndBuffer> CreateData(const char* name, uint32_t flags, uint32_t priority);
    // As CreateData, loading the data from the open file first when no data of
    // that name is cached.
    rcptr<DsndBuffer> CreateDataFromFile(const char* name, const DFile& file, uint32_t flags,
                                         uint32_t priority);

    // A new stream on the list, listed here; empty without a device or when
    // the stream cannot be opened.
    rcptr<DsndStream> CreateStream(const rcptr<DsndList>& list);
    // A stream on a new list holding the open file as one part played once;
    // empty when the file is no readable sound source.
    rcptr<DsndStream> CreateStreamFromFile(const DFile& file);

    // The time of the streams opened from now on (the system clock when
    // empty); tests give the capture device's clock.
    void SetStreamClock(const rcptr<DsndClock>& clock);
    const rcptr<DsndClock>& GetStreamClock() const { return _streamClock; }

    uint32_t GetFlags() const { return _flags; }
    IDirectSound* GetDevice() const { return _device; }
    IDirectSoundBuffer* GetPrimary() const { return _primary; }
    // No operation acquires a listener; the slot stays empty.
    IUnknown* GetListener() const { return _listener; }
    uint32_t GetDataCount() const { return _data.GetCount(); }
    uint32_t GetStreamCount() const { return _streams.GetCount(); }

    // Unlinks a sound-data object from the cache (by the object itself).
    void _RemoveData(DsndData* data);
    // Unlinks a stream through the handle of its node (by the stream itself).
    void _RemoveStream(const DList<DsndStream>::Iterator& node);
    // Tests: sets the flags word (3-D and deferred voices are never allowed by
    // Create).
    void _SetFlagsForTest(uint32_t flags) { _flags = flags; }

private:
    rcptr<DsndBuffer> _CreateBuffer(const rcptr<DsndData>& data, uint32_t flags, uint32_t priority);

    uint32_t _flags = 0;
    IDirectSound* _device = nullptr;
    IDirectSoundBuffer* _primary = nullptr;
    IUnknown* _listener = nullptr;
    DList<DsndData> _data;
    DList<DsndStream> _streams;
    rcptr<DsndClock> _streamClock;
};

}  // namespace vosk
