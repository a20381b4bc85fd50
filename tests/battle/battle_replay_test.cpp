// A recorded battle played back: the same hash log frame by frame, and playback refused when the
// battle's conditions differ from the recording's.
#include <gtest/gtest.h>

#include <vector>

#include "control/Controller.h"
#include "tests/battle/battle_test_util.h"

namespace {

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new battletest::PlatformEnvironment);

using battletest::Battle;
using battletest::OrderParam;
using battletest::U16;

uint32_t g_seed = 0;
uint32_t ClockSeed() {
    return g_seed;
}

struct HashLog {
    std::vector<uint64_t> hashes;
    static void Sink(void* user, uint32_t, uint64_t h) {
        static_cast<HashLog*>(user)->hashes.push_back(h);
    }
};

class BattleReplay : public ::testing::Test {
protected:
    void SetUp() override {
        morMessageSetFatal(&battletest::ThrowingHook);
        qz_detail::setSeedSource(&ClockSeed);
        path_ = battletest::UserData() + "/" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".rpl";
    }
    void TearDown() override {
        qz_detail::setFrameHashSink(nullptr, nullptr);
        qz_detail::setSeedSource(nullptr);
        morMessageSetFatal(nullptr);
    }

    // Both players on fake devices with different patterns; they walk by what they hold, so
    // their inputs move them, push them apart and clamp them to the stage.
    static void Steer(qz::Engine& e) {
        for (qz::Player* p : e.players) {
            if (!p) break;
            p->moveFlags = 1;
            p->cylinder.radius = 700;
            p->cylinder.top = 2048;
            const Controller* c = p->controller;
            const int32_t vx = (c->status[0] ? 300 : 0) - (c->status[1] ? 300 : 0);
            const int32_t vz = (c->status[2] ? 300 : 0) - (c->status[3] ? 300 : 0);
            p->velocity = p->targetVelocity = {vx, 0, vz};
            if (c->event[4] && p->index == 0) {
                e.quiescenceRequestPlayer = p->index;
                e.quiescenceRequestFrames = 3;
            }
        }
    }

    // Records a battle of `frames` frames ended by the system script; the hash log.
    std::vector<uint64_t> Record(const qz::EngineParam& base, int frames) {
        HashLog log;
        qz_detail::setFrameHashSink(&HashLog::Sink, &log);
        battletest::FakeInput in0, in1;
        in0.salt = 11;
        in1.salt = 12;
        {
            Battle b;
            b.system.devices[0] = morInputStateCreate(in0.Source(), 20, 10);
            b.system.devices[1] = morInputStateCreate(in1.Source(), 20, 10);
            qz::EngineParam p = base;
            p.controllers[0].device = &b.system.devices[0];
            p.controllers[1].device = &b.system.devices[1];
            p.inputHistorySave = U16("//<localappdata>/") + U16(Name());
            qz::Engine& e = b.Start(p);
            e.systemParameters[9].value = frames;
            while (!e.quit) {
                Steer(e);
                b.Frame();
            }
        }
        qz_detail::setFrameHashSink(nullptr, nullptr);
        return log.hashes;
    }

    std::vector<uint64_t> Play(const qz::EngineParam& base) {
        HashLog log;
        qz_detail::setFrameHashSink(&HashLog::Sink, &log);
        {
            Battle b;
            qz::EngineParam p = base;
            p.inputHistoryReplay = U16(path_);
            qz::Engine& e = b.Start(p);
            e.systemParameters[9].value = 0;
            while (!e.quit) {
                Steer(e);
                b.Frame();
                if (log.hashes.size() > 100000) break;
            }
        }
        qz_detail::setFrameHashSink(nullptr, nullptr);
        return log.hashes;
    }

    std::string Name() const { return path_.substr(path_.rfind('/') + 1); }

    std::string path_;
};

TEST_F(BattleReplay, PlaybackRepeatsTheHashLog) {
    g_seed = 31337;
    qz::EngineParam p = OrderParam(2);
    p.drawTargets[0] = true;
    const std::vector<uint64_t> recorded = Record(p, 1300);  // past two history chunks
    ASSERT_EQ(recorded.size(), 1300u);
    // Playback takes the seed from the file, whatever the clock says.
    g_seed = 1;
    // The system script ends the battle at the same frame: the replay's slot 9 is set to the
    // same limit.
    HashLog log;
    qz_detail::setFrameHashSink(&HashLog::Sink, &log);
    {
        Battle b;
        qz::EngineParam q = p;
        q.inputHistoryReplay = U16(path_);
        qz::Engine& e = b.Start(q);
        EXPECT_EQ(e.seed, 31337u);
        EXPECT_EQ(e.replayFile, nullptr);  // read completely at set-up
        EXPECT_EQ(e.players[0]->controller->getKind(), CONTROLLER_KIND_REPLAY);
        EXPECT_EQ(e.recordFile, nullptr);
        e.systemParameters[9].value = 1300;
        while (!e.quit) {
            Steer(e);
            b.Frame();
        }
    }
    qz_detail::setFrameHashSink(nullptr, nullptr);
    ASSERT_EQ(log.hashes.size(), recorded.size());
    for (size_t i = 0; i < recorded.size(); ++i)
        ASSERT_EQ(log.hashes[i], recorded[i]) << "first difference at frame " << i;
}

TEST_F(BattleReplay, PlayingPastTheRecordingEndsTheGame) {
    g_seed = 5;
    qz::EngineParam p = OrderParam(2);
    Record(p, 10);
    EXPECT_THROW(Play(p), battletest::Fatal);  // the replay's system script never ends it
}

TEST_F(BattleReplay, OtherConditionsAreRefused) {
    g_seed = 77;
    const qz::EngineParam p = OrderParam(2);
    Record(p, 5);
    struct Case {
        const char* what;
        void (*change)(qz::EngineParam&);
    };
    const Case cases[] = {
        {"one player", [](qz::EngineParam& q) { q.playerPresent[1] = false; }},
        {"other stage", [](qz::EngineParam& q) { q.stage += u"2"; }},
        {"a camera", [](qz::EngineParam& q) { q.drawTargets[1] = true; }},
        {"a brain",
         [](qz::EngineParam& q) { q.controllers[1].brain = U16(battletest::ScriptRoot("order")); }},
    };
    for (const Case& c : cases) {
        qz::EngineParam q = p;
        c.change(q);
        EXPECT_THROW(Play(q), battletest::Fatal) << c.what;
    }
}

}  // namespace
