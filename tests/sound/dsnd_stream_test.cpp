// Streams on the capture device and its virtual clock: exact output, source
// lists, the timeline of volume and fades, looping, failing sources and the
// requests between the game thread and the stream thread.
#include "sound/DsndClock.h"
#include "sound/DsndManager.h"
#include "sound/DsndStream.h"

#include "base/DDebug.h"
#include "compat/dsound/dsound_capture.h"
#include "compat/win32/win32_sync.h"
#include "tests/support/sound_test_util.h"
#include "tests/support/vorbis_encode.h"
#include "tools/formats/riff.h"

#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using vosk::DFile;
using vosk::DsndCaptureClock;
using vosk::DsndLinearToAttenuation;
using vosk::DsndList;
using vosk::DsndManager;
using vosk::DsndStream;
using vosk::rcptr;

namespace {

constexpr uint32_t kRate = 22050;

std::mutex g_logLock;
std::string g_log;

void Capture(const char* text) {
    std::lock_guard<std::mutex> g(g_logLock);
    g_log += text;
}

std::string TakeLog() {
    std::lock_guard<std::mutex> g(g_logLock);
    std::string s;
    s.swap(g_log);
    return s;
}

// Stereo 16-bit frames, interleaved.
using Frames = std::vector<int16_t>;

// A stereo tone whose period is `period` frames; the right channel is inverted.
Frames Tone(uint32_t frames, uint32_t period, double amplitude = 0.5) {
    Frames s(size_t(frames) * 2);
    for (uint32_t i = 0; i < frames; ++i) {
        const double v = amplitude * std::sin(2 * M_PI * double(i % period) / period);
        s[2 * i] = int16_t(std::lround(32767 * v));
        s[2 * i + 1] = int16_t(-s[2 * i]);
    }
    return s;
}

// Stereo frames that differ from one another: frame i holds (i, -i) wrapped.
Frames Ramp(uint32_t frames, int base = 1) {
    Frames s(size_t(frames) * 2);
    for (uint32_t i = 0; i < frames; ++i) {
        s[2 * i] = int16_t((base + int32_t(i) * 3) % 30000);
        s[2 * i + 1] = int16_t(-s[2 * i]);
    }
    return s;
}

std::string Wave(const Frames& s, uint16_t channels = 2) {
    toolfmt::WaveFormat f;
    f.channels = channels;
    return toolfmt::WaveFile(f, toolfmt::Pcm16Bytes(s));
}

std::string Wave8(const std::vector<uint8_t>& s) {
    toolfmt::WaveFormat f;
    f.channels = 2;
    f.bits = 8;
    return toolfmt::WaveFile(f, std::string(s.begin(), s.end()));
}

// A file whose reads past byte `limit` fail, or wait until released and fail.
class TroubledStream : public soundtest::MemoryStream {
public:
    TroubledStream(std::string bytes, int32_t limit, bool block)
        : MemoryStream(std::move(bytes)), limit_(limit), block_(block) {}
    int32_t Read(void* buffer, int32_t n) override {
        if (Tell() + n > limit_) {
            if (block_) {
                std::unique_lock<std::mutex> g(lock_);
                blocked_ = true;
                changed_.notify_all();
                changed_.wait(g, [&] { return released_; });
            }
            return -1;
        }
        return MemoryStream::Read(buffer, n);
    }
    void WaitBlocked() {
        std::unique_lock<std::mutex> g(lock_);
        changed_.wait(g, [&] { return blocked_; });
    }
    void Release() {
        std::lock_guard<std::mutex> g(lock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    const int32_t limit_;
    const bool block_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool blocked_ = false;
    bool released_ = false;
};

// libvorbisfile's own decode of an Ogg file in memory, 16-bit little-endian.
Frames VorbisDecode(const std::string& ogg) {
    OggVorbis_File vf;
    struct Source {
        const std::string* s;
        size_t pos;
    } src{&ogg, 0};
    ov_callbacks cb{};
    cb.read_func = [](void* p, size_t size, size_t n, void* d) -> size_t {
        auto* s = static_cast<Source*>(d);
        const size_t k = std::min(size * n, s->s->size() - s->pos);
        std::memcpy(p, s->s->data() + s->pos, k);
        s->pos += k;
        return k / size;
    };
    EXPECT_EQ(ov_open_callbacks(&src, &vf, nullptr, 0, cb), 0);
    Frames out;
    char buf[4096];
    int bitstream = 0;
    for (;;) {
        const long r = ov_read(&vf, buf, sizeof buf, 0, 2, 1, &bitstream);
        if (r <= 0) break;
        const size_t at = out.size();
        out.resize(at + size_t(r) / 2);
        std::memcpy(out.data() + at, buf, size_t(r));
    }
    ov_clear(&vf);
    return out;
}

class Stream : public ::testing::Test {
protected:
    void SetUp() override {
        vosk::DDebug::SetOutput(&Capture);
        dsoundSelectBackend(DsoundBackend::Capture);
        ASSERT_TRUE(manager_.Create(nullptr));
        clock_ = rcptr<DsndCaptureClock>::Make(manager_.GetDevice());
        manager_.SetStreamClock(clock_);
        TakeLog();
    }
    void TearDown() override {
        manager_.Release();
        clock_.Reset();
        dsoundSelectBackend(DsoundBackend::Sdl);
        vosk::DDebug::SetOutput(nullptr);
    }

    rcptr<DsndList> List(const std::vector<std::pair<std::string, int32_t>>& parts) {
        auto list = rcptr<DsndList>::Make();
        for (const auto& [bytes, repeat] : parts) {
            DFile file;
            EXPECT_TRUE(soundtest::OpenBytes(file, bytes));
            EXPECT_TRUE(list->Add(file, repeat));
        }
        return list;
    }

    rcptr<DsndStream> Make(const std::vector<std::pair<std::string, int32_t>>& parts) {
        rcptr<DsndStream> s = manager_.CreateStream(List(parts));
        EXPECT_TRUE(s);
        return s;
    }

    static uint64_t FrameAt(uint64_t ms) { return (ms * kRate + 999) / 1000; }
    uint64_t NowMs() const { return dsoundCaptureClock(manager_.GetDevice()) * 1000 / kRate; }

    // Renders the next `ms` milliseconds in windows of 10 ms (ending on whole
    // milliseconds); before and after each one the stream thread finishes its
    // work, and after each one the due timers fire.
    Frames Run(const rcptr<DsndStream>& s, uint32_t ms, uint32_t window = 10) {
        Frames out;
        const uint64_t t0 = NowMs();
        for (uint32_t t = 0; t < ms; t += window) {
            // Time goes on only while the thread has nothing left to do.
            if (s) {
                EXPECT_TRUE(s->_WaitIdle());
            }
            const uint64_t from = dsoundCaptureClock(manager_.GetDevice());
            const uint64_t to = FrameAt(t0 + std::min(t + window, ms));
            const size_t at = out.size();
            out.resize(at + size_t(to - from) * 2);
            EXPECT_EQ(
                dsoundCaptureRender(manager_.GetDevice(), out.data() + at, uint32_t(to - from)),
                DS_OK);
            clock_->Fire();
            if (s) {
                EXPECT_TRUE(s->_WaitIdle());
            }
        }
        return out;
    }

    DsndManager manager_;
    rcptr<DsndCaptureClock> clock_;
};

TEST(Attenuation, LinearVolumesToHundredthsOfADecibel) {
    struct Case {
        float volume;
        int32_t expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    for (const Case c : {Case{1, 0}, Case{0.5f, -550}, Case{0.25f, -1100}, Case{2, 0},
                         Case{0, -10000}, Case{1e-7f, -10000}, Case{-1, -10000}, Case{0.1f, -1827},
                         Case{std::nanf(""), -10000}, Case{inf, 0}, Case{-inf, -10000}}) {
        SCOPED_TRACE(c.volume);
        EXPECT_EQ(DsndLinearToAttenuation(c.volume), c.expected);
    }
}

// The first notification comes as the mixer reads the first frame after Play
// and writes the second half at once, a second ahead; from there the output is
// the source exactly, and the stream stops itself once the last sound and a
// half of silence after it have played.
TEST_F(Stream, PlaysTheSourceExactlyAndEndsByItself) {
    const Frames src = Ramp(kRate * 5 / 2);
    rcptr<DsndStream> s = Make({{Wave(src), 0}});
    s->Play();
    EXPECT_EQ(s->GetState(), DsndStream::kRunning);
    ASSERT_TRUE(s->_WaitIdle());
    IDirectSoundBuffer* b = s->GetBuffer();
    auto secondHalf = [&] {
        void* p = nullptr;
        DWORD n = 0;
        EXPECT_EQ(b->Lock(0, 0, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
        Frames h(kRate * 2);
        std::memcpy(h.data(), static_cast<char*>(p) + n / 2, n / 2);
        b->Unlock(p, n, nullptr, 0);
        return h;
    };
    EXPECT_EQ(secondHalf(), Frames(kRate * 2, 0));  // not written before the first notification
    Frames out(2);
    ASSERT_EQ(dsoundCaptureRender(manager_.GetDevice(), out.data(), 1), DS_OK);
    ASSERT_TRUE(s->_WaitIdle());
    EXPECT_EQ(secondHalf(), Frames(src.begin() + kRate * 2, src.begin() + kRate * 4));

    Frames rest = Run(s, 999);
    out.insert(out.end(), rest.begin(), rest.end());
    s->Play();  // already playing: nothing restarts
    rest = Run(s, 2991);
    out.insert(out.end(), rest.begin(), rest.end());
    ASSERT_GE(out.size(), src.size());
    for (size_t i = 0; i < src.size(); ++i) ASSERT_EQ(out[i], src[i]) << i;
    // Silence to the end of the third second; the thread ended at the
    // notification there and the buffer no longer plays.
    for (size_t i = src.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(s->GetState(), 0u);
    EXPECT_EQ(dsoundActiveBufferCount(manager_.GetDevice()), 0u);
    EXPECT_EQ(TakeLog(), "");
}

// Short sources are padded with the format's silence and end after two more
// notifications; requests to the ended stream return at once and do nothing.
TEST_F(Stream, ShortSourcesPadWithSilenceAndEndAfterOneSecond) {
    struct Case {
        std::string file;
        uint32_t frames;
    };
    std::vector<uint8_t> bytes8(size_t(kRate) * 2 * 2 / 5);
    for (size_t i = 0; i < bytes8.size(); ++i) bytes8[i] = uint8_t(0x90 + i % 7);
    for (const Case& c :
         {Case{Wave(Ramp(kRate * 2 / 5)), kRate * 2 / 5}, Case{Wave8(bytes8), kRate * 2 / 5}}) {
        rcptr<DsndStream> s = Make({{c.file, 0}});
        s->Play();
        const Frames out = Run(s, 1500);
        EXPECT_NE(out[2 * (c.frames - 1)], 0);
        for (size_t i = size_t(c.frames) * 2; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
        EXPECT_EQ(s->GetState(), 0u);
        DWORD status = 1;
        s->GetBuffer()->GetStatus(&status);
        EXPECT_EQ(status, 0u);
        s->SetVolume(0.5f);
        s->FadeOut(100);
        s->Pause();
        s->Stop();
        LONG volume = 1;
        s->GetBuffer()->GetVolume(&volume);
        EXPECT_EQ(volume, 0);
        EXPECT_EQ(s->GetState(), 0u);
    }
}

// Intro once, then the loop for ever, joined sample for sample; a part with a
// repeat count plays that many more times, and the count is used up.
TEST_F(Stream, ListsJoinPartsWithoutAGap) {
    const Frames intro = Ramp(kRate * 13 / 10, 5);
    const Frames loop = Ramp(kRate * 7 / 10, 20001);
    rcptr<DsndStream> s = Make({{Wave(intro), 0}, {Wave(loop), -1}});
    s->Play();
    const Frames out = Run(s, 6000);
    Frames want = intro;
    while (want.size() < out.size()) want.insert(want.end(), loop.begin(), loop.end());
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], want[i]) << i;
    s->Stop();
    EXPECT_EQ(s->GetState(), 0u);

    const Frames part = Ramp(kRate / 2, 7);
    rcptr<DsndStream> r = Make({{Wave(part), 2}});
    for (uint32_t passes : {3u, 1u}) {
        SCOPED_TRACE(passes);
        r->Play();
        const Frames got = Run(r, 4000);
        size_t sound = 0;
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i] != 0) sound = i + 1;
        EXPECT_EQ((sound + part.size() - 1) / part.size(), passes) << sound;
        for (size_t i = 0; i < part.size() * passes; ++i)
            ASSERT_EQ(got[i], part[i % part.size()]) << i;
        EXPECT_EQ(r->GetState(), 0u);
    }
}

TEST_F(Stream, ListsRefuseAnotherFormatAndUnreadableFiles) {
    auto list = rcptr<DsndList>::Make();
    DFile a, b, c;
    ASSERT_TRUE(soundtest::OpenBytes(a, Wave(Ramp(100))));
    ASSERT_TRUE(soundtest::OpenBytes(b, Wave(Frames(100, 3), 1)));
    ASSERT_TRUE(soundtest::OpenBytes(c, "not a sound"));
    EXPECT_TRUE(list->Add(a, 0));
    EXPECT_FALSE(list->Add(b, 0));
    EXPECT_FALSE(list->Add(c, 0));
    EXPECT_EQ(list->GetCount(), 1u);
    EXPECT_FALSE(manager_.CreateStreamFromFile(c));
    EXPECT_FALSE(manager_.CreateStream(rcptr<DsndList>::Make()));
    EXPECT_EQ(manager_.GetStreamCount(), 0u);
    rcptr<DsndStream> s = manager_.CreateStreamFromFile(a);
    ASSERT_TRUE(s);
    EXPECT_EQ(manager_.GetStreamCount(), 1u);
}

// A part with a loop start repeats from there; with the entry flag it starts
// there too.
TEST_F(Stream, RepetitionsBeginAtTheLoopStart) {
    const Frames src = Ramp(kRate / 2, 9);
    const uint32_t skip = kRate / 10;  // 0.1 s
    for (uint32_t flags : {0u, uint32_t(DsndList::kEnterAtLoopStart)}) {
        SCOPED_TRACE(flags);
        auto list = rcptr<DsndList>::Make();
        DFile file;
        ASSERT_TRUE(soundtest::OpenBytes(file, Wave(src)));
        ASSERT_TRUE(list->Add(file, 1, 0.1f, flags));
        rcptr<DsndStream> s = manager_.CreateStream(list);
        s->Play();
        const Frames out = Run(s, 2000);
        Frames want(src.begin() + (flags ? skip * 2 : 0), src.end());
        want.insert(want.end(), src.begin() + skip * 2, src.end());
        for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(out[i], want[i]) << i;
        EXPECT_EQ(out[want.size()], 0);
    }
}

// Start, fade in over 500 ms, pause, resume, fade out, stop: the energy of
// every 10 ms window follows the volume the stream was asked for, stepped
// every 50 ms.
TEST_F(Stream, TimelineOfFadesPauseAndStop) {
    const Frames src = Tone(kRate, 20);  // a whole number of periods: it loops cleanly
    rcptr<DsndStream> s = Make({{Wave(src), -1}});
    struct Step {
        uint32_t at;  // ms from the start
        char what;    // P play+fade in, p pause, r resume, o fade out, v volume, s stop
        uint32_t arg;
    };
    const Step steps[] = {{0, 'P', 500},    {700, 'p', 0},    {900, 'r', 0}, {1100, 'v', 50},
                          {1300, 'o', 400}, {1800, 'v', 100}, {2000, 's', 0}};
    // The expected linear level at each window start.
    auto level = [&](uint32_t t) -> double {
        auto step = [](uint32_t e) { return e / DsndStream::kFadeStep * DsndStream::kFadeStep; };
        if (t < 500) return step(t) / 500.0;
        if (t < 700) return 1;
        if (t < 900) return 0;  // paused
        if (t < 1100) return 1;
        if (t < 1300) return 0.5;
        if (t < 1700) return 0.5 * (1 - step(t - 1300) / 400.0);
        if (t < 1800) return 0;
        if (t < 2000) return 1;
        return 0;
    };
    const double full = 0.5 * 0.5 * 32767.0 * 32767.0 / 2;
    Frames out;
    size_t next = 0;
    for (uint32_t t = 0; t < 2200; t += 10) {
        while (next < std::size(steps) && steps[next].at == t) {
            const Step& st = steps[next++];
            switch (st.what) {
                case 'P':
                    s->Play();
                    s->FadeIn(st.arg);
                    break;
                case 'p': s->Pause(); break;
                case 'r': s->Resume(); break;
                case 'v': s->SetVolume(st.arg / 100.0f); break;
                case 'o': s->FadeOut(st.arg); break;
                case 's': s->Stop(); break;
            }
        }
        const Frames w = Run(s, 10);
        const double want = std::pow(10.0, DsndLinearToAttenuation(float(level(t))) / 1000.0);
        double e = 0;
        for (size_t i = 0; i < w.size(); i += 2) e += double(w[i]) * w[i];
        e /= double(w.size() / 2);
        SCOPED_TRACE(t);
        if (want < 1e-9) {
            EXPECT_EQ(e, 0);
        } else {
            const double db = 10 * std::log10(e / (full * want));
            EXPECT_NEAR(db, 0, 0.3);
        }
        out.insert(out.end(), w.begin(), w.end());
    }
    EXPECT_EQ(s->GetState(), 0u);
    EXPECT_EQ(TakeLog(), "");
}

// A fade runs on the stream's clock: at 0 the level is full, from the end on
// it is silent while the stream plays on; a second fade meanwhile is ignored,
// a volume request cancels the fade.
TEST_F(Stream, FadeOutStepsAlongTheAttenuationAndEndsSilent) {
    rcptr<DsndStream> s = Make({{Wave(Tone(kRate, 20)), -1}});
    s->Play();
    s->FadeOut(1000);
    IDirectSoundBuffer* b = s->GetBuffer();
    for (uint32_t t = 0; t <= 1200; t += 50) {
        SCOPED_TRACE(t);
        LONG volume = 1;
        b->GetVolume(&volume);
        const int32_t want =
            t >= 1000 ? -10000 : DsndLinearToAttenuation(1.0f - float(t) / 1000.0f);
        EXPECT_EQ(volume, want);
        if (t == 300) s->FadeOut(100);  // ignored
        Run(s, 50);
    }
    EXPECT_EQ(s->GetState(), DsndStream::kRunning);
    s->FadeOut(200);
    Run(s, 100);
    s->SetVolume(0.25f);
    LONG volume = 1;
    b->GetVolume(&volume);
    EXPECT_EQ(volume, -1100);
    Run(s, 200);
    b->GetVolume(&volume);
    EXPECT_EQ(volume, -1100);
    EXPECT_EQ(s->GetState(), DsndStream::kRunning);
}

// A fade asked for while paused starts when playing resumes.
TEST_F(Stream, FadeDuringPauseStartsOnResume) {
    rcptr<DsndStream> s = Make({{Wave(Tone(kRate, 20)), -1}});
    s->Play();
    s->Pause();
    Run(s, 100);
    s->FadeOut(200);
    const Frames paused = Run(s, 100);
    EXPECT_EQ(paused, Frames(paused.size(), 0));
    s->Resume();
    Run(s, 100);
    LONG volume = 1;
    s->GetBuffer()->GetVolume(&volume);
    EXPECT_EQ(volume, DsndLinearToAttenuation(0.5f));
    Run(s, 100);
    s->GetBuffer()->GetVolume(&volume);
    EXPECT_EQ(volume, DSBVOLUME_MIN);
}

// A short Ogg loop played for ever: the output is libvorbisfile's decode of
// the loop repeated sample for sample, and no seam jumps further than the
// tone itself does.
TEST_F(Stream, OggLoopIsGapless) {
    const uint32_t frames = kRate / 2;  // 220 periods of 441 Hz
    const std::string ogg = soundtest::EncodeVorbis(2, kRate, frames, 441);
    const Frames decoded = VorbisDecode(ogg);
    ASSERT_EQ(decoded.size(), size_t(frames) * 2);
    rcptr<DsndStream> s = Make({{ogg, -1}});
    s->Play();
    const Frames out = Run(s, 3000);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], decoded[i % decoded.size()]) << i;
    int maxStep = 0;
    for (size_t i = 2 * 100; i + 2 < decoded.size() - 200; ++i)
        maxStep = std::max(maxStep, std::abs(decoded[i + 2] - decoded[i]));
    for (size_t seam = decoded.size(); seam + 2 < out.size(); seam += decoded.size()) {
        for (size_t c = 0; c < 2; ++c) {
            const int jump = std::abs(out[seam + c] - out[seam - 2 + c]);
            EXPECT_LE(jump, maxStep * 3 / 2 + 64) << seam;
        }
    }
    s->Stop();
}

// A source whose reads fail from 1.5 s on: everything before plays, the
// stream stops by itself with one line in the log, and the game goes on.
TEST_F(Stream, SourceFailingMidPlayStopsCleanly) {
    const Frames src = Ramp(kRate * 4);
    const std::string file = Wave(src);
    const int32_t header = int32_t(file.size() - src.size() * 2);
    for (int32_t repeat : {0, -1}) {
        SCOPED_TRACE(repeat);
        DFile f;
        ASSERT_TRUE(f.OpenOverride(
            "bad.wav",
            rcptr<TroubledStream>::Make(file, header + int32_t(kRate * 4 * 3 / 2), false)));
        auto list = rcptr<DsndList>::Make();
        ASSERT_TRUE(list->Add(f, repeat));
        rcptr<DsndStream> s = manager_.CreateStream(list);
        s->Play();
        const Frames out = Run(s, 4000);
        // Every read is 2 s of data at most; what came before the failure plays.
        for (size_t i = 0; i < size_t(kRate) * 2; ++i) ASSERT_EQ(out[i], src[i]) << i;
        EXPECT_EQ(out[out.size() - 1], 0);
        EXPECT_EQ(s->GetState(), 0u);
        EXPECT_EQ(TakeLog(), "[DsndStream] the stream source cannot be read; the stream stops\n");
    }
    rcptr<DsndStream> good = Make({{Wave(Ramp(kRate)), 0}});
    good->Play();
    EXPECT_EQ(Run(good, 20)[20], Ramp(kRate)[20]);
}

// A part that gives no sound and repeats for ever ends the list instead of
// spinning.
TEST_F(Stream, EmptyPartRepeatingForEverEnds) {
    rcptr<DsndStream> s = Make({{Wave(Ramp(kRate / 4)), 0}, {Wave(Frames()), -1}});
    s->Play();
    Run(s, 2000);
    EXPECT_EQ(s->GetState(), 0u);
}

// Each request waits for its own reply: after Play returns the buffer plays,
// after SetVolume returns the buffer has that volume, however often the
// stream was started and stopped and however it ended before.
TEST_F(Stream, StartAndStopAThousandTimes) {
    rcptr<DsndStream> s = Make({{Wave(Ramp(kRate / 5)), 0}});
    IDirectSoundBuffer* b = s->GetBuffer();
    const uint32_t live = win32LiveObjectCount();
    for (int i = 0; i < 1000; ++i) {
        s->Play();
        ASSERT_EQ(s->GetState() & DsndStream::kRunning, DsndStream::kRunning) << i;
        DWORD status = 0;
        b->GetStatus(&status);
        ASSERT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING) << i;
        const float v = float(1 + i % 9) / 10.0f;
        s->SetVolume(v);
        LONG volume = 1;
        b->GetVolume(&volume);
        ASSERT_EQ(volume, DsndLinearToAttenuation(v)) << i;
        if (i % 3 == 0) s->FadeOut(1000);
        if (i % 100 == 0) {
            Run(s, 1500);  // ends by itself now and then
            ASSERT_EQ(s->GetState(), 0u) << i;
        }
        s->Stop();
        ASSERT_EQ(s->GetState(), 0u) << i;
        ASSERT_EQ(dsoundActiveBufferCount(manager_.GetDevice()), 0u) << i;
    }
    s->Play();
    EXPECT_TRUE(s->Close());
    EXPECT_FALSE(s->Close());
    EXPECT_EQ(manager_.GetStreamCount(), 0u);
    EXPECT_LT(win32LiveObjectCount(), live);  // the thread and the stream's handles are gone
    EXPECT_EQ(TakeLog(), "");
}

// A thread stuck in its source: Stop gives up after the wait limit with a
// line in the log; the thread ends once the read returns and frees what it
// held.
TEST_F(Stream, StopOfAStuckThreadIsBounded) {
    const Frames src = Ramp(kRate * 4);
    const std::string file = Wave(src);
    const int32_t header = int32_t(file.size() - src.size() * 2);
    auto source = rcptr<TroubledStream>::Make(file, header + int32_t(kRate * 4 * 5 / 2), true);
    const uint32_t live = win32LiveObjectCount();
    {
        DFile f;
        ASSERT_TRUE(f.OpenOverride("stuck.wav", source));
        auto list = rcptr<DsndList>::Make();
        ASSERT_TRUE(list->Add(f, 0));
        rcptr<DsndStream> s = manager_.CreateStream(list);
        s->_SetWaitLimit(50);
        s->Play();
        Frames out(2);
        dsoundCaptureRender(manager_.GetDevice(), out.data(), 1);  // asks for the third second
        source->WaitBlocked();
        s->SetVolume(0.5f);
        s->Stop();
        EXPECT_EQ(TakeLog(),
                  "[DsndStream] the stream thread did not answer SetVolume\n"
                  "[DsndStream] the stream thread did not stop in time\n");
        EXPECT_TRUE(s->Close());
    }
    manager_.Release();
    source->Release();
    for (int i = 0; i < 1000 && win32LiveObjectCount() > live; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_LE(win32LiveObjectCount(), live);
}

TEST_F(Stream, ReleaseClosesEveryStream) {
    rcptr<DsndStream> a = Make({{Wave(Ramp(kRate)), -1}});
    rcptr<DsndStream> b = Make({{Wave(Ramp(kRate)), 0}});
    a->Play();
    EXPECT_EQ(manager_.GetStreamCount(), 2u);
    EXPECT_TRUE(manager_.Release());
    EXPECT_FALSE(a->IsOpen());
    EXPECT_FALSE(b->IsOpen());
    EXPECT_EQ(a->GetState(), 0u);
    a->Play();
    a->SetVolume(1);
    EXPECT_EQ(a->GetState(), 0u);
    EXPECT_FALSE(manager_.CreateStream(List({{Wave(Ramp(10)), 0}})));
}

// The streams-muted flag: the thread fills the buffer but does not play it.
TEST_F(Stream, MutedManagerFillsWithoutPlaying) {
    manager_._SetFlagsForTest(DsndManager::kFlagCreated | DsndManager::kFlagStreamMute);
    rcptr<DsndStream> s = Make({{Wave(Ramp(kRate)), -1}});
    s->Play();
    EXPECT_EQ(s->GetState(), DsndStream::kRunning);
    EXPECT_EQ(dsoundActiveBufferCount(manager_.GetDevice()), 0u);
    s->Stop();
}

// End to end through SDL's disk driver: an Ogg file streamed in real time
// comes out as libvorbisfile decodes it.
TEST(StreamSdl, OggThroughTheDiskDriver) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp ? tmp : "/tmp") + "/dsnd-stream-disk.raw";
    std::remove(path.c_str());
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    dsoundSelectBackend(DsoundBackend::Sdl);
    const std::string ogg = soundtest::EncodeVorbis(2, kRate, kRate * 3 / 2, 330);
    const Frames decoded = VorbisDecode(ogg);
    {
        DsndManager m;
        ASSERT_TRUE(m.Create(nullptr));
        DFile file;
        ASSERT_TRUE(soundtest::OpenBytes(file, ogg, "bgm.ogg"));
        rcptr<DsndStream> s = m.CreateStreamFromFile(file);
        ASSERT_TRUE(s);
        s->Play();
        for (int i = 0; i < 2000 && s->GetState() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(s->GetState(), 0u);
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(f);
    Frames out;
    int16_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 2, 4096, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    std::remove(path.c_str());
    size_t first = 0;
    while (first < out.size() && out[first] == 0) ++first;
    first &= ~size_t(1);
    ASSERT_GE(out.size(), first + decoded.size());
    size_t lead = 0;
    while (decoded[lead] == 0) ++lead;  // the decode may itself start with zeros
    lead &= ~size_t(1);
    ASSERT_GE(first, lead);
    const size_t start = first - lead;
    for (size_t i = 0; i < decoded.size(); ++i) ASSERT_EQ(out[start + i], decoded[i]) << i;
}

}  // namespace
