// The sound manager, the sound-effect data cache and the voices, on the capture
// device.
#include "sound/DsndData.h"
#include "sound/DsndManager.h"

#include "base/DDebug.h"
#include "base/Dmb.h"
#include "compat/dsound/dsound_capture.h"
#include "tests/support/sound_test_util.h"
#include "tools/formats/riff.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

using vosk::DFile;
using vosk::DsndBuffer;
using vosk::DsndData;
using vosk::DsndManager;
using vosk::rcptr;

namespace {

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

// A mono 16-bit WAVE file at 22050 Hz whose samples are a ramp from `base`.
std::string Wave(int16_t base, uint32_t frames) {
    std::vector<int16_t> s(frames);
    for (uint32_t i = 0; i < frames; ++i) s[i] = int16_t(base + int32_t(i) * 7);
    toolfmt::WaveFormat f;
    return toolfmt::WaveFile(f, toolfmt::Pcm16Bytes(s));
}

class Dsnd : public ::testing::Test {
protected:
    void SetUp() override {
        vosk::DDebug::SetOutput(&Capture);
        TakeLog();
        dsoundSelectBackend(DsoundBackend::Capture);
        ASSERT_TRUE(manager_.Create(nullptr));
    }
    void TearDown() override {
        manager_.Release();
        dsoundSelectBackend(DsoundBackend::Sdl);
        vosk::DDebug::SetOutput(nullptr);
    }

    rcptr<DsndBuffer> Load(const char* name, const std::string& bytes, uint32_t flags = 0) {
        DFile file;
        EXPECT_TRUE(soundtest::OpenBytes(file, bytes, name));
        return manager_.CreateDataFromFile(name, file, flags, 0);
    }

    std::vector<int16_t> Render(uint32_t frames) {
        std::vector<int16_t> out(size_t(frames) * 2);
        EXPECT_EQ(dsoundCaptureRender(manager_.GetDevice(), out.data(), frames), DS_OK);
        return out;
    }

    static const void* Memory(const rcptr<DsndBuffer>& v) {
        void* p = nullptr;
        DWORD n = 0;
        if (v->GetVoice(0)->Lock(0, 0, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER) != DS_OK)
            return nullptr;
        v->GetVoice(0)->Unlock(p, n, nullptr, 0);
        return p;
    }

    DsndManager manager_;
};

TEST_F(Dsnd, CreateOpensTheDeviceOnceAtThePrimaryFormat) {
    EXPECT_EQ(TakeLog(),
              "[Dsnd] device \"Primary Sound Driver\" driver \"capture\"\n[Dsnd] Create mode\n");
    EXPECT_EQ(manager_.GetFlags(), DsndManager::kFlagCreated);
    IDirectSound* device = manager_.GetDevice();
    EXPECT_FALSE(manager_.Create(nullptr));
    EXPECT_EQ(manager_.GetDevice(), device);
    WAVEFORMATEX f{};
    ASSERT_EQ(manager_.GetPrimary()->GetFormat(&f, sizeof f, nullptr), DS_OK);
    EXPECT_EQ(f.nSamplesPerSec, 22050u);
    EXPECT_EQ(f.nChannels, 2u);
    EXPECT_EQ(f.wBitsPerSample, 16u);
    EXPECT_EQ(f.nBlockAlign, 4u);
    EXPECT_TRUE(manager_.Release());
    EXPECT_FALSE(manager_.Release());
    EXPECT_EQ(manager_.GetFlags(), 0u);
    EXPECT_TRUE(manager_.Create(nullptr));
}

TEST(DsndNoDevice, CreationFailsAndEveryVoiceIsEmpty) {
    dsoundSelectBackend(DsoundBackend::Sdl);
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    DsndManager m;
    EXPECT_FALSE(m.Create(nullptr));
    EXPECT_EQ(m.GetDevice(), nullptr);
    EXPECT_EQ(m.GetFlags(), 0u);
    DFile file;
    ASSERT_TRUE(soundtest::OpenBytes(file, Wave(0, 100)));
    EXPECT_FALSE(m.CreateDataFromFile("a.wav", file, 0, 0));
    EXPECT_FALSE(m.CreateData("a.wav", 0, 0));
    EXPECT_FALSE(m.Release());
}

TEST_F(Dsnd, CacheFindsNamesWithAsciiCaseFoldedAndDoubleBytesExact) {
    rcptr<DsndBuffer> a = Load("se/Hit.wav", Wave(100, 50));
    ASSERT_TRUE(a);
    // The second file is not read: the cached data serves it.
    rcptr<DsndBuffer> b = Load("SE/hIT.WAV", "not a wave at all");
    ASSERT_TRUE(b);
    EXPECT_EQ(a->GetOwner(), b->GetOwner());
    EXPECT_EQ(manager_.GetDataCount(), 1u);
    struct Case {
        const char* name;
        bool found;
    };
    vosk::DmbSetCodePage932(true);       // as the platform sets it at start-up
    const char kana[] = "\x83\x41.wav";  // a double-byte character whose trail byte is 'A'
    ASSERT_TRUE(Load(kana, Wave(0, 10)));
    for (const Case c : {Case{"se/hit.wav", true}, Case{"SE/HIT.WAV", true},
                         Case{"se/hit.wa", false}, Case{"se/hit.wavx", false}, Case{kana, true},
                         Case{"\x83\x61.wav", false}, Case{"", false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bool(manager_.FindData(c.name)), c.found);
    }
    EXPECT_FALSE(manager_.CreateData("never/loaded.wav", 0, 0));
    vosk::DmbSetCodePage932(false);
}

TEST_F(Dsnd, UnreadableFileLogsAndGivesNoVoice) {
    TakeLog();
    EXPECT_FALSE(Load("bad.wav", "RIFF....WAVE"));
    EXPECT_EQ(TakeLog(), "[DsndData] Can't read wave data \"bad.wav\"\r\n");
    EXPECT_FALSE(manager_.FindData("bad.wav"));
    // A WAVE with no sample bytes cannot make a device buffer either.
    EXPECT_FALSE(Load("empty.wav", Wave(0, 0)));
}

TEST_F(Dsnd, FirstVoiceIsUploadedFurtherVoicesShareItsMemory) {
    rcptr<DsndBuffer> first = Load("x.wav", Wave(-300, 400));
    ASSERT_TRUE(first);
    rcptr<DsndBuffer> second = manager_.CreateData("X.wav", 0, 0);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->GetLocation(), DsndData::kLocSoftware);
    EXPECT_EQ(second->GetLocation(), DsndData::kLocSoftware);
    EXPECT_EQ(first->GetOwner()->GetList(DsndData::kLocSoftware).GetCount(), 2u);
    EXPECT_EQ(Memory(first), Memory(second));
    // The duplicate plays the uploaded samples exactly.
    uint32_t index = 9;
    ASSERT_TRUE(second->FindVoice(&index));
    EXPECT_EQ(index, 0u);
    second->Play(index);
    EXPECT_EQ(second->StateWord(0), 3u);
    EXPECT_TRUE(second->IsPlaying());
    EXPECT_FALSE(first->IsPlaying());
    std::vector<int16_t> out = Render(410);
    for (uint32_t i = 0; i < 400; ++i) {
        ASSERT_EQ(out[2 * i], int16_t(-300 + int32_t(i) * 7)) << i;
        ASSERT_EQ(out[2 * i + 1], out[2 * i]) << i;
    }
    EXPECT_EQ(out[2 * 400], 0);
    EXPECT_FALSE(second->IsPlaying());
}

// The sound-effect manager's load: the voice that comes with the upload is
// dropped at once (its handle, not the voice), each instance gets a voice of
// its own, and instances release theirs when they go.
TEST_F(Dsnd, UploadVoiceHandleDroppedDataStaysCached) {
    Load("se/a.wav", Wave(1000, 300));  // handle dropped at once
    rcptr<DsndData> data = manager_.FindData("se/a.wav");
    ASSERT_TRUE(data);
    rcptr<DsndBuffer> one = manager_.CreateData("se/a.wav", 0, 0);
    rcptr<DsndBuffer> two = manager_.CreateData("se/a.wav", 0, 0);
    ASSERT_TRUE(one);
    ASSERT_TRUE(two);
    EXPECT_TRUE(manager_.FindData("se/a.wav"));
    EXPECT_EQ(data->GetList(DsndData::kLocSoftware).GetCount(), 3u);  // upload voice + two
    const void* upload = Memory(data->GetList(DsndData::kLocSoftware).GetHead());
    EXPECT_EQ(Memory(one), upload);
    EXPECT_EQ(Memory(two), upload);
    // Only playing voices are mixed.
    EXPECT_EQ(dsoundActiveBufferCount(manager_.GetDevice()), 0u);
    uint32_t index = 0;
    ASSERT_TRUE(one->FindVoice(&index));
    one->Play(index);
    EXPECT_EQ(dsoundActiveBufferCount(manager_.GetDevice()), 1u);
    Render(400);
    EXPECT_EQ(dsoundActiveBufferCount(manager_.GetDevice()), 0u);
    // Instance records die: their voices are released explicitly.
    EXPECT_TRUE(one->Release());
    EXPECT_TRUE(two->Release());
    EXPECT_FALSE(one->Release());
    EXPECT_EQ(one->GetVoiceCount(), 0u);
    EXPECT_FALSE(one->IsPlaying());
    EXPECT_TRUE(manager_.FindData("se/a.wav"));  // the upload voice keeps it
    EXPECT_EQ(data->GetList(DsndData::kLocSoftware).GetCount(), 1u);
    // Its last voice gone, the data leaves the cache.
    data->GetList(DsndData::kLocSoftware).GetHead()->Release();
    EXPECT_FALSE(manager_.FindData("se/a.wav"));
    EXPECT_EQ(manager_.GetDataCount(), 0u);
}

TEST_F(Dsnd, FindVoiceSkipsLoopingAndRestartsPlaying) {
    rcptr<DsndBuffer> v = Load("l.wav", Wave(0, 500));
    ASSERT_TRUE(v);
    uint32_t index = 7;
    ASSERT_TRUE(v->FindVoice(&index));
    v->Play(index);
    Render(100);
    ASSERT_TRUE(v->FindVoice(&index));  // the playing voice is the only candidate
    EXPECT_EQ(index, 0u);
    v->GetVoice(0)->Stop();
    v->LoopWord(0) = 1;
    v->Play(0);
    EXPECT_TRUE(v->IsPlaying());
    EXPECT_FALSE(v->FindVoice(&index));
    Render(2000);
    EXPECT_TRUE(v->IsPlaying());
    v->GetVoice(0)->Stop();
    EXPECT_FALSE(v->IsPlaying());
}

TEST_F(Dsnd, ThreeDimensionalVoicesOnlyWhenTheManagerAllowsThem) {
    rcptr<DsndBuffer> flat = Load("p.wav", Wave(0, 100), DsndBuffer::kFlag3D);
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->GetFlags(), 0u);
    EXPECT_EQ(flat->GetVoice3D(0), nullptr);
    flat->SetPosition({1, 2, 3});  // nothing to do on a 2-D voice
    // A manager that allows 3-D voices: hardware is refused, a software 3-D
    // buffer takes the voice, and positions reach it with z negated.
    manager_._SetFlagsForTest(DsndManager::kFlagCreated | DsndManager::kFlag3D);
    rcptr<DsndBuffer> v = manager_.CreateData("p.wav", DsndBuffer::kFlag3D, 0);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->GetFlags(), DsndBuffer::kFlag3D);
    EXPECT_EQ(v->GetLocation(), DsndData::kLocSoftware);
    ASSERT_NE(v->GetVoice3D(0), nullptr);
    v->SetPosition({1, 2, 3});
    v->SetVelocity({-4, 5, -6});
    DS3DVECTOR p{}, w{};
    ASSERT_EQ(v->GetVoice3D(0)->GetPosition(&p), DS_OK);
    ASSERT_EQ(v->GetVoice3D(0)->GetVelocity(&w), DS_OK);
    EXPECT_EQ(p.x, 1.0f);
    EXPECT_EQ(p.y, 2.0f);
    EXPECT_EQ(p.z, -3.0f);
    EXPECT_EQ(w.x, -4.0f);
    EXPECT_EQ(w.z, 6.0f);
    // A duplicate of the 2-D upload voice has no 3-D interface, so the voice is
    // a new software 3-D buffer with its own upload.
    EXPECT_NE(Memory(v), Memory(flat));
    EXPECT_EQ(v->GetOwner()->GetList(DsndData::kLocSoftware).GetCount(), 2u);
}

TEST_F(Dsnd, LongNamesAreCut) {
    const std::string name(300, 'n');
    ASSERT_TRUE(Load(name.c_str(), Wave(0, 10)));
    EXPECT_TRUE(manager_.FindData(name.substr(0, 263).c_str()));
    EXPECT_FALSE(manager_.FindData(name.c_str()));
}

TEST_F(Dsnd, ReleaseDropsEveryDataObjectAndVoice) {
    rcptr<DsndBuffer> a = Load("a.wav", Wave(0, 1000));
    rcptr<DsndBuffer> b = Load("b.wav", Wave(0, 1000));
    ASSERT_TRUE(a && b);
    a->Play(0);
    EXPECT_TRUE(manager_.Release());
    EXPECT_EQ(manager_.GetDataCount(), 0u);
    EXPECT_EQ(a->GetVoiceCount(), 0u);
    EXPECT_EQ(a->GetOwner(), nullptr);
    EXPECT_FALSE(a->IsPlaying());
    uint32_t index = 0;
    EXPECT_FALSE(b->FindVoice(&index));
    EXPECT_FALSE(manager_.CreateData("a.wav", 0, 0));
}

}  // namespace
