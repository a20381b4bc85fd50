// The sound-effect manager over the sound manager on the capture device (a
// virtual clock: voices advance only when the test renders): groups and their
// reference counts, voice stealing, owner keys, and the per-frame task.
#include "sound/LSeManager.h"

#include "base/DExcept.h"
#include "base/DPath.h"
#include "base/lfmMessage.h"
#include "base/lfmPack.h"
#include "compat/dsound/dsound_capture.h"
#include "sound/DsndData.h"
#include "sound/DsndManager.h"
#include "tests/support/pack_fixtures.h"
#include "tools/formats/riff.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using vosk::DsndManager;
using vosk::rcptr;
using Group = LSeManager::_GROUPINFO;
using Inst = LSeManager::_INSTINFO;

namespace {

// A mono 16-bit WAVE of `frames` frames at the output rate.
std::string Wave(uint32_t frames) {
    std::vector<int16_t> s(frames, 1000);
    return toolfmt::WaveFile(toolfmt::WaveFormat(), toolfmt::Pcm16Bytes(s));
}

class SeManager : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = packfix::MakeTempDir("semgr");
        lfmReleasePacks();
        lfmSetApplicationDirectory(dir_.c_str());
        pack_ = lfmRegistPack("");
        lfmLogThreshold = 3;
        dsoundSelectBackend(DsoundBackend::Capture);
        manager_.New();
        ASSERT_TRUE(manager_->Create(nullptr));
        se_ = std::make_unique<LSeManager>(pack_);
        se_->SetSoundManager(manager_);
        se_->SetVelocityFactor(60.0f);
        log_.Take();
    }
    void TearDown() override {
        se_.reset();
        manager_->Release();
        manager_.Release();
        dsoundSelectBackend(DsoundBackend::Sdl);
        lfmLogThreshold = 2;
        lfmReleasePacks();
        lfmSetApplicationDirectory(nullptr);
    }

    void Put(const std::string& name, const std::string& bytes) {
        packfix::WriteFile(dir_ + "/" + name, bytes);
    }

    void Render(uint32_t frames) {
        std::vector<int16_t> out(size_t(frames) * 2);
        ASSERT_EQ(dsoundCaptureRender(manager_->GetDevice(), out.data(), frames), DS_OK);
    }

    uint32_t Active() { return dsoundActiveBufferCount(manager_->GetDevice()); }

    static uint32_t Playing(const LSeManager& se) {
        uint32_t n = 0;
        for (Inst* i = se.GetPlaying(); i; i = i->next) ++n;
        return n;
    }

    Inst& Instance(Group* g, uint32_t sound, uint32_t k) { return g->sounds[sound].instances[k]; }

    packfix::MessageCapture log_;
    std::string dir_;
    int32_t pack_ = -1;
    rcptr<DsndManager> manager_;
    std::unique_ptr<LSeManager> se_;
};

TEST_F(SeManager, LoadMakesOneVoicePerInstanceFromOneDecodedSound) {
    Put("se/p1/grp.prp",
        "@prop count=2\n@se0 name=../common/hit\n@se1 name=gone count=3\n"
        "@se3 name=hit count=0\n");
    Put("se/common/hit.wav", Wave(100));
    Group* g = se_->LoadGroup("se/p1/grp");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->refs, 1u);
    ASSERT_EQ(g->count, 4u);
    EXPECT_EQ(g->sounds[0].count, 2u);
    EXPECT_EQ(g->sounds[1].count, 0u);  // its file is missing
    EXPECT_EQ(g->sounds[2].count, 0u);  // no line, no name
    EXPECT_EQ(g->sounds[3].count, 0u);
    const std::string log = log_.Take();
    EXPECT_NE(
        log.find("[LSeManager::LoadGroup] load prop(max: 4, count: 2, flags: 0, pri: ffffffff)"),
        std::string::npos);
    EXPECT_NE(log.find("[LSeManager::LoadGroup] can't find se file"), std::string::npos);
    EXPECT_NE(log.find("se/p1/gone.wav"), std::string::npos);

    // One decoded sound: the upload voice stays in the cache, each instance
    // holds a duplicate of it.
    char shown[vosk::kDpathSize];
    lfmGetPackFileName(pack_, shown, "se/common/hit.wav");
    rcptr<vosk::DsndData> data = manager_->FindData(shown);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->GetList(vosk::DsndData::kLocSoftware).GetCount(), 3u);
    EXPECT_NE(Instance(g, 0, 0).voice.get(), Instance(g, 0, 1).voice.get());
    EXPECT_EQ(Instance(g, 0, 0).voice->GetOwner(), data.get());

    // Missing, silent and unknown sounds play nothing.
    for (uint32_t n : {1u, 2u, 3u, 4u, 1000u}) se_->Play(g, nullptr, n, nullptr);
    se_->Play(nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(se_->GetPlaying(), nullptr);
    EXPECT_EQ(g->refs, 1u);

    // The last reference releases the instances' voices; the upload voice
    // keeps the decoded sound for the next load.
    se_->UnloadGroup(g);
    EXPECT_EQ(se_->GetGroupCount(), 0u);
    EXPECT_NE(log_.Take().find("[LSeManager::UnloadGroup] unloaded"), std::string::npos);
    EXPECT_EQ(data->GetList(vosk::DsndData::kLocSoftware).GetCount(), 1u);
    EXPECT_TRUE(manager_->FindData(shown));
}

TEST_F(SeManager, GroupsAreSharedByNameWithoutCaseAndReadAgainAfterTheLastUnload) {
    Put("se/grp.prp", "@se0 name=a count=1\n");
    Put("se/a.wav", Wave(50));
    Group* g = se_->LoadGroup("se/grp");
    EXPECT_EQ(se_->LoadGroup("SE/Grp"), g);
    EXPECT_EQ(g->refs, 2u);
    EXPECT_NE(log_.Take().find("[LSeManager::LoadGroup] found prop file \"SE/Grp\"/2"),
              std::string::npos);
    EXPECT_EQ(se_->GetGroupCount(), 1u);
    se_->UnloadGroup(g);
    EXPECT_EQ(g->refs, 1u);
    EXPECT_EQ(se_->GetGroupCount(), 1u);
    se_->UnloadGroup(g);
    EXPECT_EQ(se_->GetGroupCount(), 0u);
    // A later load reads the file again.
    Put("se/grp.prp", "@se0 name=a count=3\n");
    Group* again = se_->LoadGroup("se/grp");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->sounds[0].count, 3u);
    // A group pointer that is no longer loaded is passed over.
    se_->UnloadGroup(again);
    log_.Take();
    se_->UnloadGroup(again);
    EXPECT_NE(log_.Take().find("not loaded"), std::string::npos);
}

TEST_F(SeManager, AMissingGroupFileIsFatal) {
    EXPECT_THROW(se_->LoadGroup("no/such"), LExceptGame);
}

TEST_F(SeManager, TheOldestInstanceIsStolenWhenAllPlay) {
    Put("g.prp", "@se0 name=s count=3\n");
    Put("s.wav", Wave(4000));
    Group* g = se_->LoadGroup("g");
    // Which instance each play takes: the first idle one, then the oldest.
    const uint32_t expected[] = {0, 1, 2, 0, 1, 2, 0};
    for (uint32_t step = 0; step < 7; ++step) {
        SCOPED_TRACE(step);
        Render(10);
        se_->Play(g, nullptr, 0, nullptr);
        EXPECT_EQ(se_->GetPlaying(), &Instance(g, 0, expected[step]));
        EXPECT_EQ(Playing(*se_), std::min(step + 1, 3u));
        EXPECT_EQ(g->refs, 1u + std::min(step + 1, 3u));  // one per playing instance
    }
    // Ages: the last taken is 0, the others count the plays since theirs.
    EXPECT_EQ(Instance(g, 0, 0).age, 0u);
    EXPECT_EQ(Instance(g, 0, 1).age, 2u);
    EXPECT_EQ(Instance(g, 0, 2).age, 1u);
    EXPECT_EQ(Active(), 3u);
    // A stolen instance restarts from the beginning of the sound.
    DWORD play = 1;
    ASSERT_EQ(Instance(g, 0, 0).voice->GetVoice(0)->GetCurrentPosition(&play, nullptr), DS_OK);
    EXPECT_EQ(play, 0u);

    // An instance that ended is taken before the oldest playing one.
    Instance(g, 0, 2).voice->GetVoice(0)->Stop();
    se_->Task();
    EXPECT_EQ(Playing(*se_), 2u);
    se_->Play(g, nullptr, 0, nullptr);
    EXPECT_EQ(se_->GetPlaying(), &Instance(g, 0, 2));
    se_->UnloadGroup(g);  // the caller's reference: the playing ones keep it
    EXPECT_EQ(se_->GetGroupCount(), 1u);
}

TEST_F(SeManager, TaskEndsInstancesOnTheVirtualClock) {
    Put("g.prp", "@se0 name=short\n@se1 name=long\n");
    Put("short.wav", Wave(441));  // 20 ms
    Put("long.wav", Wave(2205));  // 100 ms
    Group* g = se_->LoadGroup("g");
    se_->Play(g, nullptr, 0, nullptr);
    se_->Play(g, nullptr, 1, nullptr);
    EXPECT_EQ(g->refs, 3u);
    se_->Task();
    EXPECT_EQ(Playing(*se_), 2u);  // nothing has been rendered yet
    struct Step {
        uint32_t frames;
        uint32_t playing;
        uint32_t refs;
    };
    for (const Step s : {Step{300, 2, 3}, Step{200, 1, 2}, Step{1600, 1, 2}, Step{200, 0, 1}}) {
        SCOPED_TRACE(s.frames);
        Render(s.frames);
        se_->Task();
        EXPECT_EQ(Playing(*se_), s.playing);
        EXPECT_EQ(g->refs, s.refs);
    }
    EXPECT_EQ(Active(), 0u);
    EXPECT_EQ(Instance(g, 0, 0).flags, 0u);
}

TEST_F(SeManager, AVoiceThatCannotStartIsEndedByTheNextTask) {
    Put("g.prp", "@se0 name=s\n");
    Put("s.wav", Wave(1000));
    Group* g = se_->LoadGroup("g");
    Inst& inst = Instance(g, 0, 0);
    // A looping voice is never chosen, so this play starts nothing.
    inst.voice->GetVoice(0)->Play(0, 0, DSBPLAY_LOOPING);
    se_->Play(g, nullptr, 0, nullptr);
    EXPECT_EQ(Playing(*se_), 1u);
    EXPECT_EQ(inst.voice->StateWord(0), 0u);
    inst.voice->GetVoice(0)->Stop();
    se_->Task();
    EXPECT_EQ(Playing(*se_), 0u);
    EXPECT_EQ(g->refs, 1u);
}

// Callers that drop more references than they hold can make the last
// reference go while instances play: the group is removed with its instances
// stopped, and nothing touches the freed records (ASan watches).
TEST_F(SeManager, TheLastReferenceGoingWhileInstancesPlay) {
    Put("g.prp", "@se0 name=s count=2\n@se1 name=s\n");
    Put("s.wav", Wave(200));
    Group* g = se_->LoadGroup("g");
    se_->Play(g, nullptr, 0, nullptr);
    se_->Play(g, nullptr, 0, nullptr);
    se_->Play(g, nullptr, 1, nullptr);
    EXPECT_EQ(g->refs, 4u);
    for (int i = 0; i < 3; ++i) se_->UnloadGroup(g);  // one more than the caller held
    EXPECT_EQ(g->refs, 1u);
    EXPECT_EQ(Playing(*se_), 3u);
    Render(400);
    se_->Task();  // the first end drops the last reference and removes the group
    EXPECT_EQ(se_->GetGroupCount(), 0u);
    EXPECT_EQ(se_->GetPlaying(), nullptr);
    EXPECT_EQ(Active(), 0u);

    // The same through an unload while they play.
    Group* h = se_->LoadGroup("g");
    se_->Play(h, nullptr, 0, nullptr);
    se_->Play(h, nullptr, 1, nullptr);
    for (int i = 0; i < 3; ++i) se_->UnloadGroup(h);
    EXPECT_EQ(se_->GetGroupCount(), 0u);
    EXPECT_EQ(se_->GetPlaying(), nullptr);
    EXPECT_EQ(Active(), 0u);
    se_->Task();
}

L3D_MOTIONSTATE Motion(float x, float y, float z, float vx, float vy, float vz) {
    L3D_MOTIONSTATE m{};
    m.position = D3DXVECTOR3(x, y, z);
    m.velocity = D3DXVECTOR3(vx, vy, vz);
    return m;
}

TEST_F(SeManager, KeyChainsHoldOnlySlaveAndStopSounds) {
    Put("g.prp",
        "@se0 name=s flags=\"3d slave\"\n@se1 name=s flags=stop count=2\n@se2 name=s flags=3d\n"
        "@se3 name=s\n");
    Put("s.wav", Wave(5000));
    Group* g = se_->LoadGroup("g");
    int keyA = 0, keyB = 0;
    L3D_MOTIONSTATE owner = Motion(1, 2, 3, 0.5f, 0, 0);
    struct Case {
        uint32_t sound;
        const void* key;
        uint32_t keys;  // key entries afterwards
        bool owned;     // the instance keeps its owner
    };
    const Case cases[] = {
        {2, &keyA, 0, false},  // neither slave nor stop: no chain, even with a key
        {3, &keyA, 0, false}, {0, nullptr, 0, false},  // no key: the owner is not kept
        {0, &keyA, 1, true},  {1, &keyA, 1, true},    {1, &keyB, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sound);
        se_->Play(g, &owner, c.sound, c.key);
        Inst* inst = se_->GetPlaying();
        EXPECT_EQ(se_->GetKeyCount(), c.keys);
        EXPECT_EQ(inst->owner != nullptr, c.owned);
        EXPECT_EQ(inst->key >= 0, c.owned);
    }
    // keyA's chain: the stop sound in front of the slave sound.
    ASSERT_EQ(se_->GetKey(0).key, &keyA);
    Inst* first = se_->GetKey(0).first;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, &Instance(g, 1, 0));
    EXPECT_EQ(first->keyNext, &Instance(g, 0, 0));

    // Releasing keyA stops its stop sound and detaches the slave sound, which
    // stays in the chain while it sounds.
    se_->ReleaseKey(&keyA);
    EXPECT_FALSE(Instance(g, 1, 0).flags & LSeManager::kInstPlaying);
    EXPECT_TRUE(Instance(g, 0, 0).flags & LSeManager::kInstPlaying);
    EXPECT_EQ(Instance(g, 0, 0).owner, nullptr);
    EXPECT_EQ(se_->GetKeyCount(), 2u);
    EXPECT_EQ(se_->GetKey(0).first, &Instance(g, 0, 0));
    se_->ReleaseKey(&keyB);
    EXPECT_EQ(se_->GetKeyCount(), 1u);
    se_->ReleaseKey(&keyB);  // an unknown key changes nothing
    se_->ReleaseKey(nullptr);
    EXPECT_EQ(se_->GetKeyCount(), 1u);
}

TEST_F(SeManager, EmptiedKeyEntriesAreFilledFromTheEnd) {
    Put("g.prp", "@se0 name=s flags=stop count=4\n");
    Put("s.wav", Wave(5000));
    Group* g = se_->LoadGroup("g");
    int keys[4];
    for (int& k : keys) se_->Play(g, nullptr, 0, &k);
    ASSERT_EQ(se_->GetKeyCount(), 4u);
    se_->ReleaseKey(&keys[1]);  // entry 1 goes; the last entry moves into it
    ASSERT_EQ(se_->GetKeyCount(), 3u);
    EXPECT_EQ(se_->GetKey(1).key, &keys[3]);
    EXPECT_EQ(se_->GetKey(1).first->key, 1);
    EXPECT_EQ(&Instance(g, 0, 3), se_->GetKey(1).first);
    se_->ReleaseKey(&keys[3]);
    se_->ReleaseKey(&keys[0]);
    ASSERT_EQ(se_->GetKeyCount(), 1u);
    EXPECT_EQ(se_->GetKey(0).key, &keys[2]);
    EXPECT_EQ(se_->GetKey(0).first->key, 0);
    EXPECT_EQ(Playing(*se_), 1u);
}

// Owners live on the heap and die before their sounds; ASan reports any read
// of a dead owner.
TEST_F(SeManager, OwnersDestroyedBeforeTheirSounds) {
    Put("g.prp", "@se0 name=s flags=\"3d slave\" count=2\n@se1 name=s flags=\"3d slave stop\"\n");
    Put("s.wav", Wave(5000));
    Group* g = se_->LoadGroup("g");
    auto owner = std::make_unique<L3D_MOTIONSTATE>(Motion(1, 2, 3, 0.5f, -1, 0));
    int key = 0;
    se_->Play(g, owner.get(), 0, &key);     // follows the owner
    se_->Play(g, owner.get(), 1, &key);     // stops with the key
    se_->Play(g, owner.get(), 0, nullptr);  // placed once, never followed
    Inst& keyed = Instance(g, 0, 0);
    Inst& loose = Instance(g, 0, 1);
    EXPECT_EQ(loose.owner, nullptr);
    EXPECT_EQ(loose.position.x, 1.0f);

    owner->position = D3DXVECTOR3(10, 20, 30);
    se_->Task();
    EXPECT_EQ(keyed.position.x, 10.0f);
    EXPECT_EQ(keyed.position.z, 30.0f);
    EXPECT_EQ(loose.position.x, 1.5f);  // moves on by its velocity

    se_->ReleaseKey(&key);
    owner.reset();
    EXPECT_FALSE(Instance(g, 1, 0).flags & LSeManager::kInstPlaying);
    for (int frame = 0; frame < 3; ++frame) se_->Task();
    EXPECT_EQ(keyed.position.x, 11.5f);  // its last velocity, three frames on
    EXPECT_EQ(keyed.position.y, 17.0f);
    EXPECT_EQ(loose.position.x, 3.0f);
}

TEST_F(SeManager, ThreeDimensionalVoicesGetTheOwnersPlaceAndScaledVelocity) {
    manager_->_SetFlagsForTest(DsndManager::kFlagCreated | DsndManager::kFlag3D);
    Put("g.prp", "@se0 name=s flags=\"3d slave\"\n");
    Put("s.wav", Wave(5000));
    Group* g = se_->LoadGroup("g");
    L3D_MOTIONSTATE owner = Motion(1, 2, 3, 0.5f, 0, -0.25f);
    int key = 0;
    se_->Play(g, &owner, 0, &key);
    IDirectSound3DBuffer* b = Instance(g, 0, 0).voice->GetVoice3D(0);
    ASSERT_NE(b, nullptr);
    DS3DVECTOR p{}, v{};
    ASSERT_EQ(b->GetPosition(&p), DS_OK);
    ASSERT_EQ(b->GetVelocity(&v), DS_OK);
    EXPECT_EQ(p.x, 1.0f);
    EXPECT_EQ(p.z, -3.0f);
    EXPECT_EQ(v.x, 30.0f);
    EXPECT_EQ(v.z, 15.0f);
    owner.position = D3DXVECTOR3(4, 5, 6);
    se_->Task();
    ASSERT_EQ(b->GetPosition(&p), DS_OK);
    EXPECT_EQ(p.y, 5.0f);
    se_->ReleaseKey(&key);
}

TEST_F(SeManager, DestroyStopsEverythingAndLetsTheManagerGo) {
    Put("g.prp", "@se0 name=s flags=\"3d slave stop\" count=2\n");
    Put("s.wav", Wave(5000));
    Group* g = se_->LoadGroup("g");
    se_->LoadGroup("g");
    int key = 0;
    L3D_MOTIONSTATE owner{};
    se_->Play(g, &owner, 0, &key);
    se_->Play(g, &owner, 0, &key);
    EXPECT_EQ(Active(), 2u);
    se_->Destroy();
    EXPECT_EQ(Active(), 0u);
    EXPECT_EQ(se_->GetGroupCount(), 0u);
    EXPECT_EQ(se_->GetKeyCount(), 0u);
    EXPECT_EQ(manager_.UseCount(), 1);
}

TEST_F(SeManager, WithoutASoundManagerGroupsLoadSilent) {
    LSeManager silent(pack_);
    Put("g.prp", "@se0 name=s\n");
    Put("s.wav", Wave(100));
    Group* g = silent.LoadGroup("g");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->sounds[0].count, 0u);
    silent.Play(g, nullptr, 0, nullptr);
    EXPECT_EQ(silent.GetPlaying(), nullptr);
}

}  // namespace

namespace {

// The demo's group, as the build made it, loads with a voice for every sound.
TEST(SeManagerContent, TheDemoGroupLoadsEverySound) {
    const char* bin = std::getenv("ORV_BINARY_DIR");
    ASSERT_NE(bin, nullptr);
    packfix::MessageCapture log;
    lfmReleasePacks();
    lfmSetApplicationDirectory((std::string(bin) + "/content/system").c_str());
    const int32_t pack = lfmRegistPack("");
    dsoundSelectBackend(DsoundBackend::Capture);
    rcptr<DsndManager> manager;
    manager.New();
    ASSERT_TRUE(manager->Create(nullptr));
    {
        LSeManager se(pack);
        se.SetSoundManager(manager);
        Group* g = se.LoadGroup("se/system");
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(g->count, 6u);
        for (uint32_t i = 0; i < g->count; ++i) {
            SCOPED_TRACE(i);
            EXPECT_GT(g->sounds[i].count, 0u);
            for (uint32_t k = 0; k < g->sounds[i].count; ++k)
                EXPECT_TRUE(g->sounds[i].instances[k].voice);
        }
        se.Play(g, nullptr, 1, nullptr);
        EXPECT_EQ(dsoundActiveBufferCount(manager->GetDevice()), 1u);
    }
    manager->Release();
    dsoundSelectBackend(DsoundBackend::Sdl);
    lfmReleasePacks();
    lfmSetApplicationDirectory(nullptr);
}

}  // namespace
