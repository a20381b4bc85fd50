// DirectSound-shaped sound buffers over the engine's own mixer.
//
// One device mixes every playing secondary buffer into 22050 Hz, 16-bit stereo
// and hands the result to a back-end: SDL2 audio for the game, or the capture
// back-end of dsound_capture.h, which renders on demand on a virtual clock. With
// no audio device, DirectSoundCreate fails (DSERR_NODRIVER) and the caller runs
// silent.
//
// Buffers hold PCM (1 or 2 channels, 8-bit unsigned or 16-bit signed, any rate
// from DSBFREQUENCY_MIN to DSBFREQUENCY_MAX) and are resampled to the output rate
// by linear interpolation on a 32.32 fixed-point phase, so the output is the same
// on every machine; a buffer at the output rate and full volume comes out bit for
// bit. Volume is in hundredths of a decibel (DSBVOLUME_MIN is silence), pan
// attenuates one side the same way. Duplicates share the sample memory.
//
// Software buffers only: DSBCAPS_LOCHARDWARE and DSBCAPS_LOCDEFER creation fails
// with DSERR_CONTROLUNAVAIL. A DSBCAPS_CTRL3D buffer offers an IDirectSound3DBuffer
// that records its settings; it mixes as a 2-D buffer.
//
// Position notifications: an event is signalled when the mixer first reads the
// sample frame that holds its offset (so an offset 0 fires as play starts there),
// DSBPN_OFFSETSTOP when the buffer stops. The mixer never calls into the event
// layer: it queues the handles without locks, and the back-end signals them
// outside the audio callback.
//
// Every object may be used from any thread; reference counts are atomic.
#pragma once

#include "compat/acm/acm.h"
#include "compat/win32/win32_types.h"

#include <cstdint>

// ---- results ----

#define DS_OK                    S_OK
#define DSERR_ALLOCATED          (static_cast<HRESULT>(0x8878000Au))
#define DSERR_CONTROLUNAVAIL     (static_cast<HRESULT>(0x8878001Eu))
#define DSERR_INVALIDPARAM       E_INVALIDARG
#define DSERR_INVALIDCALL        (static_cast<HRESULT>(0x88780032u))
#define DSERR_GENERIC            E_FAIL
#define DSERR_PRIOLEVELNEEDED    (static_cast<HRESULT>(0x88780046u))
#define DSERR_OUTOFMEMORY        E_OUTOFMEMORY
#define DSERR_BADFORMAT          (static_cast<HRESULT>(0x88780064u))
#define DSERR_UNSUPPORTED        E_NOTIMPL
#define DSERR_NODRIVER           (static_cast<HRESULT>(0x88780078u))
#define DSERR_ALREADYINITIALIZED (static_cast<HRESULT>(0x88780082u))
#define DSERR_NOAGGREGATION      (static_cast<HRESULT>(0x80040110u))
#define DSERR_BUFFERLOST         (static_cast<HRESULT>(0x88780096u))
#define DSERR_UNINITIALIZED      (static_cast<HRESULT>(0x887800AAu))
#define DSERR_NOINTERFACE        E_NOINTERFACE

// ---- cooperative levels ----

#define DSSCL_NORMAL       1u
#define DSSCL_PRIORITY     2u
#define DSSCL_EXCLUSIVE    3u
#define DSSCL_WRITEPRIMARY 4u

// ---- buffer capabilities ----

#define DSBCAPS_PRIMARYBUFFER       0x00000001u
#define DSBCAPS_STATIC              0x00000002u
#define DSBCAPS_LOCHARDWARE         0x00000004u
#define DSBCAPS_LOCSOFTWARE         0x00000008u
#define DSBCAPS_CTRL3D              0x00000010u
#define DSBCAPS_CTRLFREQUENCY       0x00000020u
#define DSBCAPS_CTRLPAN             0x00000040u
#define DSBCAPS_CTRLVOLUME          0x00000080u
#define DSBCAPS_CTRLPOSITIONNOTIFY  0x00000100u
#define DSBCAPS_CTRLFX              0x00000200u
#define DSBCAPS_STICKYFOCUS         0x00004000u
#define DSBCAPS_GLOBALFOCUS         0x00008000u
#define DSBCAPS_GETCURRENTPOSITION2 0x00010000u
#define DSBCAPS_MUTE3DATMAXDISTANCE 0x00020000u
#define DSBCAPS_LOCDEFER            0x00040000u

// ---- play, lock and status ----

#define DSBPLAY_LOOPING              0x00000001u
#define DSBPLAY_LOCHARDWARE          0x00000002u
#define DSBPLAY_LOCSOFTWARE          0x00000004u
#define DSBPLAY_TERMINATEBY_TIME     0x00000008u
#define DSBPLAY_TERMINATEBY_DISTANCE 0x00000010u
#define DSBPLAY_TERMINATEBY_PRIORITY 0x00000020u

#define DSBLOCK_FROMWRITECURSOR 0x00000001u
#define DSBLOCK_ENTIREBUFFER    0x00000002u

#define DSBSTATUS_PLAYING     0x00000001u
#define DSBSTATUS_BUFFERLOST  0x00000002u
#define DSBSTATUS_LOOPING     0x00000004u
#define DSBSTATUS_LOCHARDWARE 0x00000008u
#define DSBSTATUS_LOCSOFTWARE 0x00000010u
#define DSBSTATUS_TERMINATED  0x00000020u

// ---- ranges ----

#define DSBVOLUME_MIN         (-10000)
#define DSBVOLUME_MAX         0
#define DSBPAN_LEFT           (-10000)
#define DSBPAN_CENTER         0
#define DSBPAN_RIGHT          10000
#define DSBFREQUENCY_ORIGINAL 0u
#define DSBFREQUENCY_MIN      100u
#define DSBFREQUENCY_MAX      200000u
#define DSBSIZE_MIN           4u
#define DSBSIZE_MAX           0x0FFFFFFFu
#define DSBPN_OFFSETSTOP      0xFFFFFFFFu

// ---- 3-D ----

#define DS3D_IMMEDIATE        0x00000000u
#define DS3D_DEFERRED         0x00000001u
#define DS3DMODE_NORMAL       0x00000000u
#define DS3DMODE_HEADRELATIVE 0x00000001u
#define DS3DMODE_DISABLE      0x00000002u

// ---- formats and descriptions ----

// WAVEFORMATEX (the packed 18-byte header) and the format tags come from the
// compression manager's header.
typedef const WAVEFORMATEX* LPCWAVEFORMATEX;

struct DSBUFFERDESC {
    DWORD dwSize;  // sizeof(DSBUFFERDESC)
    DWORD dwFlags;
    DWORD dwBufferBytes;  // 0 for the primary buffer
    DWORD dwReserved;
    LPWAVEFORMATEX lpwfxFormat;  // null for the primary buffer
    GUID guid3DAlgorithm;
};
typedef const DSBUFFERDESC* LPCDSBUFFERDESC;

struct DSBPOSITIONNOTIFY {
    DWORD dwOffset;  // a byte offset in the buffer, or DSBPN_OFFSETSTOP
    HANDLE hEventNotify;
};
typedef const DSBPOSITIONNOTIFY* LPCDSBPOSITIONNOTIFY;

struct DS3DVECTOR {
    float x;
    float y;
    float z;
};

// ---- GUIDs ----

extern const GUID IID_IDirectSound;
extern const GUID IID_IDirectSound8;
extern const GUID IID_IDirectSoundBuffer;
extern const GUID IID_IDirectSoundBuffer8;
extern const GUID IID_IDirectSoundNotify;
extern const GUID IID_IDirectSound3DBuffer;
extern const GUID DS3DALG_DEFAULT;
extern const GUID DS3DALG_NO_VIRTUALIZATION;
extern const GUID DS3DALG_HRTF_FULL;
extern const GUID DS3DALG_HRTF_LIGHT;

// ---- interfaces ----

struct IDirectSoundBuffer : IUnknown {
    // Play cursor: the next byte the mixer reads. Write cursor: the first byte
    // that is safe to write, one back-end period of the buffer's rate ahead of
    // the play cursor while playing, equal to it while stopped.
    virtual HRESULT GetCurrentPosition(LPDWORD playCursor, LPDWORD writeCursor) = 0;
    virtual HRESULT GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) = 0;
    virtual HRESULT GetVolume(LPLONG volume) = 0;
    virtual HRESULT GetPan(LPLONG pan) = 0;
    virtual HRESULT GetFrequency(LPDWORD frequency) = 0;
    virtual HRESULT GetStatus(LPDWORD status) = 0;
    // Offsets and sizes in bytes; a range that runs past the end continues at 0
    // in the second pointer. The memory is the buffer's own: writes reach every
    // duplicate at once.
    virtual HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* first, LPDWORD firstBytes,
                         LPVOID* second, LPDWORD secondBytes, DWORD flags) = 0;
    // Starts or continues from the play cursor; a playing buffer only takes the
    // new looping flag.
    virtual HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
    virtual HRESULT SetCurrentPosition(DWORD position) = 0;
    // The primary buffer only.
    virtual HRESULT SetFormat(LPCWAVEFORMATEX format) = 0;
    virtual HRESULT SetVolume(LONG volume) = 0;
    virtual HRESULT SetPan(LONG pan) = 0;
    // DSBFREQUENCY_ORIGINAL restores the format's own rate.
    virtual HRESULT SetFrequency(DWORD frequency) = 0;
    // Keeps the play cursor where it is.
    virtual HRESULT Stop() = 0;
    virtual HRESULT Unlock(LPVOID first, DWORD firstBytes, LPVOID second, DWORD secondBytes) = 0;
    // Buffers are never lost here.
    virtual HRESULT Restore() = 0;
};
typedef IDirectSoundBuffer IDirectSoundBuffer8;
typedef IDirectSoundBuffer* LPDIRECTSOUNDBUFFER;
typedef IDirectSoundBuffer* LPDIRECTSOUNDBUFFER8;

struct IDirectSoundNotify : IUnknown {
    // Replaces the buffer's positions; refused (DSERR_INVALIDCALL) while it plays.
    // Offsets must lie inside the buffer or be DSBPN_OFFSETSTOP.
    virtual HRESULT SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) = 0;
};
typedef IDirectSoundNotify IDirectSoundNotify8;
typedef IDirectSoundNotify* LPDIRECTSOUNDNOTIFY;

// Records the settings; the mixer does not place sounds in space.
struct IDirectSound3DBuffer : IUnknown {
    virtual HRESULT GetPosition(DS3DVECTOR* position) = 0;
    virtual HRESULT GetVelocity(DS3DVECTOR* velocity) = 0;
    virtual HRESULT GetMode(LPDWORD mode) = 0;
    virtual HRESULT SetPosition(float x, float y, float z, DWORD apply) = 0;
    virtual HRESULT SetVelocity(float x, float y, float z, DWORD apply) = 0;
    virtual HRESULT SetConeAngles(DWORD inside, DWORD outside, DWORD apply) = 0;
    virtual HRESULT SetConeOrientation(float x, float y, float z, DWORD apply) = 0;
    virtual HRESULT SetConeOutsideVolume(LONG volume, DWORD apply) = 0;
    virtual HRESULT SetMinDistance(float distance, DWORD apply) = 0;
    virtual HRESULT SetMaxDistance(float distance, DWORD apply) = 0;
    virtual HRESULT SetMode(DWORD mode, DWORD apply) = 0;
};
typedef IDirectSound3DBuffer* LPDIRECTSOUND3DBUFFER;

struct IDirectSound : IUnknown {
    // A primary-buffer description returns the device's one primary buffer
    // (counted again). A secondary buffer needs a valid PCM format and a size in
    // DSBSIZE_MIN..DSBSIZE_MAX; it starts filled with silence.
    virtual HRESULT CreateSoundBuffer(LPCDSBUFFERDESC description, LPDIRECTSOUNDBUFFER* buffer,
                                      IUnknown* outer) = 0;
    // A new buffer on the same sample memory, stopped at 0, with the original's
    // format, flags, volume, pan, frequency and no notifications.
    virtual HRESULT DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER original,
                                         LPDIRECTSOUNDBUFFER* duplicate) = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;
};
typedef IDirectSound IDirectSound8;
typedef IDirectSound* LPDIRECTSOUND;
typedef IDirectSound* LPDIRECTSOUND8;

// Opens the device on the selected back-end (SDL audio unless a test chose the
// capture back-end). Only the default device (a null GUID) exists; aggregation is
// refused. DSERR_NODRIVER when no audio device can be opened.
HRESULT DirectSoundCreate(const GUID* device, LPDIRECTSOUND* out, IUnknown* outer);
HRESULT DirectSoundCreate8(const GUID* device, LPDIRECTSOUND8* out, IUnknown* outer);

// Enumeration: one entry, the default device (null GUID), described as
// "Primary Sound Driver" with the back-end's driver name as its module.
typedef BOOL(CALLBACK* LPDSENUMCALLBACKA)(GUID* guid, LPCSTR description, LPCSTR module,
                                          LPVOID context);
HRESULT DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context);
