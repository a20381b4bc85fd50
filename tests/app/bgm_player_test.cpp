// The BGM player on the capture device: the track (intro and loop) as one
// stream, the three one-shot slots, mute, fades and the stop at an engine
// switch. Tracks are Ogg files in the game pack (the application directory).
#include "app/AppMain.h"
#include "app/BgmPlayer.h"
#include "app/System.h"
#include "tests/app/app_test_util.h"

#include "base/lfmMessage.h"
#include "base/lfmPack.h"
#include "compat/dsound/dsound_capture.h"
#include "sound/DsndClock.h"
#include "sound/DsndManager.h"
#include "tests/support/pack_fixtures.h"
#include "tests/support/vorbis_encode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using vosk::DsndStream;
using vosk::rcptr;

namespace {

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new apptest::PlatformEnvironment);

constexpr uint32_t kRate = 22050;

class Bgm : public ::testing::Test {
protected:
    void SetUp() override {
        morMessageSetFatal(&apptest::ThrowingHook);
        dir_ = packfix::MakeTempDir("bgm");
        lfmReleasePacks();
        lfmSetApplicationDirectory(dir_.c_str());
        AppSetPackNumber(lfmRegistPack(""));
        dsoundSelectBackend(DsoundBackend::Capture);
        ASSERT_TRUE(system_.sound.Create(nullptr));
        clock_ = rcptr<vosk::DsndCaptureClock>::Make(system_.sound.GetDevice());
        system_.sound.SetStreamClock(clock_);
        // Half a second each, of different pitches.
        Put("bgm/intro.ogg", soundtest::EncodeVorbis(2, kRate, kRate / 2, 440));
        Put("bgm/loop.ogg", soundtest::EncodeVorbis(2, kRate, kRate / 2, 660));
        Put("bgm/short.ogg", soundtest::EncodeVorbis(2, kRate, kRate / 10, 880));
        Put("bgm/long.ogg", soundtest::EncodeVorbis(2, kRate, kRate * 4, 330));
        Put("top.ogg", soundtest::EncodeVorbis(2, kRate, kRate / 10, 550));
    }
    void TearDown() override {
        delete system_.bgm;
        system_.bgm = nullptr;
        system_.sound.Release();
        clock_.Reset();
        dsoundSelectBackend(DsoundBackend::Sdl);
        lfmReleasePacks();
        lfmSetApplicationDirectory(nullptr);
        AppSetPackNumber(-1);
        morMessageSetFatal(nullptr);
    }

    void Put(const std::string& name, const std::string& bytes) {
        packfix::WriteFile(dir_ + "/" + name, bytes);
    }

    BgmPlayer& Player(bool mute = false) {
        system_.bgm = new BgmPlayer(&system_, mute);
        return *system_.bgm;
    }

    void Idle() {
        BgmPlayer* b = system_.bgm;
        if (b->stream) {
            EXPECT_TRUE(b->stream->_WaitIdle());
        }
        for (auto& s : b->sounds) {
            if (s) {
                EXPECT_TRUE(s->_WaitIdle());
            }
        }
    }

    // Renders `ms` milliseconds in 10 ms windows; the sum of the absolute
    // sample values of each window.
    std::vector<uint64_t> Render(uint32_t ms) {
        std::vector<uint64_t> energy;
        for (uint32_t t = 0; t < ms; t += 10) {
            Idle();
            std::vector<int16_t> out(size_t(kRate / 100) * 2);
            EXPECT_EQ(dsoundCaptureRender(system_.sound.GetDevice(), out.data(), kRate / 100),
                      DS_OK);
            clock_->Fire();
            Idle();
            uint64_t e = 0;
            for (int16_t v : out) e += uint64_t(v < 0 ? -int32_t(v) : v);
            energy.push_back(e);
        }
        return energy;
    }

    static bool Running(const rcptr<DsndStream>& s) {
        return s && (s->GetState() & DsndStream::kRunning) != 0;
    }

    std::string dir_;
    rcptr<vosk::DsndCaptureClock> clock_;
    System system_;
};

TEST_F(Bgm, TheIntroPlaysOnceThenTheLoopForEver) {
    BgmPlayer& bgm = Player();
    bgm.play(u"intro", u"loop", u"bgm/", true);
    ASSERT_TRUE(bgm.stream);
    ASSERT_TRUE(bgm.source);
    ASSERT_EQ(bgm.source->GetCount(), 2u);
    EXPECT_EQ(bgm.source->GetFirst()->repeat, 0);
    const std::vector<uint64_t> e = Render(3000);
    // Three seconds on, well past intro and the first pass of the loop, it
    // still sounds.
    EXPECT_GT(e[50], 0u);
    EXPECT_GT(e.back(), 0u);
    EXPECT_TRUE(Running(bgm.stream));
}

TEST_F(Bgm, MissingPartsAreLeftOut) {
    struct Case {
        const char* what;
        const char16_t* intro;
        const char16_t* loop;
        bool forever;
        uint32_t parts;  // 0: silence
        int32_t firstRepeat;
    } cases[] = {
        {"both", u"intro", u"loop", true, 2, 0},
        {"intro missing", u"nothing", u"loop", true, 1, -1},
        {"intro missing, loop not for ever", u"nothing", u"loop", false, 1, 0},
        {"loop missing", u"intro", u"nothing", true, 1, 0},
        {"empty intro", u"", u"loop", true, 1, -1},
        {"both missing", u"nothing", u"", true, 0, 0},
    };
    BgmPlayer& bgm = Player();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bgm.play(u"loop", u"loop", u"bgm/", true);  // a track that plays before
        rcptr<DsndStream> before = bgm.stream;
        ASSERT_TRUE(Running(before));
        bgm.play(c.intro, c.loop, u"bgm/", c.forever);
        EXPECT_FALSE(before->IsOpen());  // the previous track is stopped
        if (c.parts == 0) {
            EXPECT_FALSE(bgm.stream);
            continue;
        }
        ASSERT_TRUE(bgm.stream);
        ASSERT_EQ(bgm.source->GetCount(), c.parts);
        // The first part's repeat: 0 for an intro, the loop's own otherwise.
        EXPECT_EQ(bgm.source->GetFirst()->repeat, c.firstRepeat);
    }
}

TEST_F(Bgm, MuteKeepsTheTrackSilentButOneShotSoundsPlay) {
    BgmPlayer& bgm = Player(true);
    bgm.play(u"intro", u"loop", u"bgm/", true);
    EXPECT_FALSE(bgm.stream);
    ASSERT_TRUE(bgm.source);
    EXPECT_EQ(bgm.source->GetCount(), 2u);  // prepared all the same
    bgm.playSound(u"bgm/", u"long");
    ASSERT_TRUE(Running(bgm.sounds[0]));
    const std::vector<uint64_t> e = Render(1500);
    EXPECT_GT(e.back(), 0u);
}

TEST_F(Bgm, AFourthOneShotWhileThreePlayDropsTheOldest) {
    BgmPlayer& bgm = Player();
    bgm.playSound(u"bgm/", u"long");
    bgm.playSound(u"bgm/", u"long");
    bgm.playSound(u"bgm/", u"long");
    rcptr<DsndStream> first = bgm.sounds[0], second = bgm.sounds[1], third = bgm.sounds[2];
    ASSERT_TRUE(Running(first) && Running(second) && Running(third));
    bgm.playSound(u"bgm/", u"long");
    EXPECT_FALSE(first->IsOpen());
    EXPECT_EQ(bgm.sounds[0].get(), second.get());
    EXPECT_EQ(bgm.sounds[1].get(), third.get());
    ASSERT_TRUE(bgm.sounds[2]);
    EXPECT_NE(bgm.sounds[2].get(), first.get());
    EXPECT_TRUE(Running(bgm.sounds[2]));
}

TEST_F(Bgm, FinishedOneShotsLeaveTheirSlotsAndTheRestMoveDown) {
    BgmPlayer& bgm = Player();
    bgm.playSound(u"bgm/", u"short");
    bgm.playSound(u"bgm/", u"long");
    rcptr<DsndStream> shortOne = bgm.sounds[0], longOne = bgm.sounds[1];
    Render(2500);  // the short sound and its half second of silence are over
    ASSERT_FALSE(Running(shortOne));
    ASSERT_TRUE(Running(longOne));
    bgm.playSound(u"bgm/", u"short");
    EXPECT_FALSE(shortOne->IsOpen());
    EXPECT_EQ(bgm.sounds[0].get(), longOne.get());
    EXPECT_TRUE(Running(bgm.sounds[1]));
    EXPECT_FALSE(bgm.sounds[2]);
    // A name that is not in the pack takes no slot.
    bgm.playSound(u"bgm/", u"nothing");
    EXPECT_FALSE(bgm.sounds[2]);
}

TEST_F(Bgm, StopTrackKeepsTheOneShotsAndStopEndsEverything) {
    BgmPlayer& bgm = Player();
    bgm.play(u"", u"loop", u"bgm/", true);
    bgm.playSound(u"bgm/", u"long");
    rcptr<DsndStream> track = bgm.stream, sound = bgm.sounds[0];
    bgm.stopTrack();
    EXPECT_FALSE(bgm.stream);
    EXPECT_FALSE(bgm.source);
    EXPECT_FALSE(track->IsOpen());
    EXPECT_TRUE(Running(sound));
    bgm.play(u"", u"loop", u"bgm/", true);
    bgm.stop();
    EXPECT_FALSE(bgm.stream);
    EXPECT_FALSE(bgm.sounds[0]);
    EXPECT_FALSE(sound->IsOpen());
    EXPECT_EQ(system_.sound.GetStreamCount(), 0u);
}

TEST_F(Bgm, FadeOutSilencesTheTrackThatPlaysOn) {
    BgmPlayer& bgm = Player();
    bgm.fadeOut(100);  // no track: nothing
    bgm.play(u"", u"loop", u"bgm/", true);
    std::vector<uint64_t> e = Render(300);
    EXPECT_GT(e.back(), 0u);
    bgm.fadeOut(-5);  // negative as 1 ms
    e = Render(500);
    EXPECT_EQ(e.back(), 0u);
    EXPECT_TRUE(Running(bgm.stream));
}

TEST_F(Bgm, AnEngineSwitchStopsTheMusic) {
    BgmPlayer& bgm = Player();
    bgm.play(u"intro", u"loop", u"bgm/", true);
    bgm.playSound(u"bgm/", u"long");
    system_.resetRenderer();
    EXPECT_FALSE(bgm.stream);
    EXPECT_FALSE(bgm.source);
    EXPECT_FALSE(bgm.sounds[0]);
    EXPECT_EQ(system_.sound.GetStreamCount(), 0u);
}

TEST_F(Bgm, TrackNamesAreTakenAgainstTheDirectory) {
    BgmPlayer& bgm = Player();
    EXPECT_EQ(bgm.trackName(u"bgm/", u"loop"), "bgm/loop.ogg");
    EXPECT_EQ(bgm.trackName(u"bgm/", u"../top"), "top.ogg");
    EXPECT_EQ(bgm.trackName(u"bgm/", u"nothing"), "");
    EXPECT_EQ(bgm.trackName(u"bgm/", u""), "");
    // A name that does not fit in 128 characters names no file, even when
    // its first 127 would.
    EXPECT_EQ(bgm.trackName(u"bgm/", (u"loop.ogg" + std::u16string(130, u'x')).c_str()), "");
}

}  // namespace
