// Position notifications at exact sample positions, and the stop notification.
#include "tests/compat/dsound/dsound_fixture.h"

#include "compat/win32/win32_sync.h"

using namespace dstest;

namespace {

class Notify : public CaptureDevice {
protected:
    void TearDown() override {
        CaptureDevice::TearDown();
        for (HANDLE e : events_) CloseHandle(e);
    }

    HANDLE Event() {
        HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        events_.push_back(e);
        return e;
    }

    IDirectSoundNotify* NotifyOf(IDirectSoundBuffer* b) {
        void* p = nullptr;
        EXPECT_EQ(b->QueryInterface(IID_IDirectSoundNotify, &p), S_OK);
        return static_cast<IDirectSoundNotify*>(p);
    }

    // Renders `total` frames in pieces of `piece` and returns every record.
    std::vector<DsoundNotifyRecord> Run(uint32_t total, uint32_t piece) {
        std::vector<DsoundNotifyRecord> all;
        for (uint32_t done = 0; done < total; done += piece) {
            Render(std::min(piece, total - done));
            for (const DsoundNotifyRecord& r : dsoundCaptureTakeNotifications(ds_))
                all.push_back(r);
        }
        return all;
    }

    std::vector<HANDLE> events_;
};

struct Expect {
    int event;  // index into the events made by the test
    uint64_t frame;
};

void Check(const std::vector<DsoundNotifyRecord>& got, const std::vector<HANDLE>& events,
           const std::vector<Expect>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].event, events[want[i].event]) << "record " << i;
        EXPECT_EQ(got[i].frame, want[i].frame) << "record " << i;
    }
}

// A looping stream-style buffer with notifications at 0 and at the half: each
// fires when the mixer first reads the frame that holds it, whatever the sizes
// of the rendered pieces.
TEST_F(Notify, HalvesOfALoopingBufferAtOutputRate) {
    const WAVEFORMATEX f = Format(kRate, 2, 16);
    IDirectSoundBuffer* b =
        Make(f, std::vector<uint8_t>(4000, 0), DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRLPOSITIONNOTIFY);
    IDirectSoundNotify* n = NotifyOf(b);
    HANDLE start = Event(), half = Event();
    const DSBPOSITIONNOTIFY points[2] = {{0, start}, {2000, half}};
    ASSERT_EQ(n->SetNotificationPositions(2, points), DS_OK);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_EQ(n->SetNotificationPositions(2, points), DSERR_INVALIDCALL);  // not while playing
    for (uint32_t piece : {1u, 123u, 1000u, 2500u}) {
        SCOPED_TRACE(piece);
        ASSERT_EQ(b->Stop(), DS_OK);
        ASSERT_EQ(b->SetCurrentPosition(0), DS_OK);
        dsoundCaptureTakeNotifications(ds_);
        const uint64_t t0 = dsoundCaptureClock(ds_);
        ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        std::vector<DsoundNotifyRecord> got = Run(2500, piece);
        Check(got, events_,
              {{0, t0}, {1, t0 + 500}, {0, t0 + 1000}, {1, t0 + 1500}, {0, t0 + 2000}});
    }
    // The events themselves were signalled.
    EXPECT_EQ(WaitForSingleObject(start, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(half, 0), WAIT_OBJECT_0);
    EXPECT_EQ(dsoundDroppedNotifications(ds_), 0u);
    n->Release();
}

// Resampled: a buffer at 11025 Hz reaches its frame k at output frame 2k; one
// at 44100 Hz at output frame k/2, even when that frame is skipped.
TEST_F(Notify, PositionsFollowTheResampledCursor) {
    struct Case {
        uint32_t rate;
        DWORD offset;  // bytes, mono 16-bit
        uint64_t frame;
    };
    for (const Case c : {Case{11025, 600, 600}, Case{44100, 600, 150}, Case{44100, 602, 151},
                         Case{44100, 3998, 1000}}) {
        SCOPED_TRACE(c.rate);
        SCOPED_TRACE(c.offset);
        const WAVEFORMATEX f = Format(c.rate, 1, 16);
        IDirectSoundBuffer* b = Make(f, std::vector<uint8_t>(4000, 0),
                                     DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRLPOSITIONNOTIFY);
        IDirectSoundNotify* n = NotifyOf(b);
        HANDLE e = Event();
        const DSBPOSITIONNOTIFY point{c.offset, e};
        ASSERT_EQ(n->SetNotificationPositions(1, &point), DS_OK);
        n->Release();
        dsoundCaptureTakeNotifications(ds_);
        const uint64_t t0 = dsoundCaptureClock(ds_);
        ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
        std::vector<DsoundNotifyRecord> got = Run(1200, 77);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].event, e);
        EXPECT_EQ(got[0].frame - t0, c.frame);
        ASSERT_EQ(b->Stop(), DS_OK);
    }
}

TEST_F(Notify, StopNotificationAtTheEndAndOnStop) {
    const WAVEFORMATEX f = Format(kRate, 1, 8);
    IDirectSoundBuffer* b =
        Make(f, std::vector<uint8_t>(300, 0x80), DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRLPOSITIONNOTIFY);
    IDirectSoundNotify* n = NotifyOf(b);
    HANDLE stop = Event(), last = Event();
    const DSBPOSITIONNOTIFY points[2] = {{DSBPN_OFFSETSTOP, stop}, {299, last}};
    ASSERT_EQ(n->SetNotificationPositions(2, points), DS_OK);
    n->Release();
    const uint64_t t0 = dsoundCaptureClock(ds_);
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    std::vector<DsoundNotifyRecord> got = Run(400, 64);
    Check(got, events_, {{1, t0 + 299}, {0, t0 + 300}});
    DWORD play = 1;
    ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), DS_OK);
    EXPECT_EQ(play, 0u);  // a buffer that played to its end is back at 0
    EXPECT_EQ(dsoundActiveBufferCount(ds_), 0u);
    // Stop of a playing buffer signals the stop event at once.
    ASSERT_EQ(WaitForSingleObject(stop, 0), WAIT_OBJECT_0);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    Render(10);
    EXPECT_EQ(WaitForSingleObject(stop, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_EQ(b->Stop(), DS_OK);
    EXPECT_EQ(WaitForSingleObject(stop, 0), WAIT_OBJECT_0);
}

TEST_F(Notify, OnlyNotifyBuffersOfferTheInterfaceAndOffsetsAreChecked) {
    const WAVEFORMATEX f = Format(kRate, 2, 16);
    IDirectSoundBuffer* plain = Make(f, std::vector<uint8_t>(400, 0));
    void* p = nullptr;
    EXPECT_EQ(plain->QueryInterface(IID_IDirectSoundNotify, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    IDirectSoundBuffer* b =
        Make(f, std::vector<uint8_t>(400, 0), DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRLPOSITIONNOTIFY);
    IDirectSoundNotify* n = NotifyOf(b);
    const DSBPOSITIONNOTIFY outside{400, Event()};
    EXPECT_EQ(n->SetNotificationPositions(1, &outside), DSERR_INVALIDPARAM);
    EXPECT_EQ(n->SetNotificationPositions(1, nullptr), DSERR_INVALIDPARAM);
    EXPECT_EQ(n->SetNotificationPositions(0, nullptr), DS_OK);
    n->Release();
}

}  // namespace
