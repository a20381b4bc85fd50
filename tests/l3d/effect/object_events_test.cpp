// Run-time animation events of object instances, with the real event handler
// and effect manager: resolving, order, jumps, each kind, and the resident
// texture animations' sequences.
#include "l3d/effect/L3DObjectEvents.h"
#include "tests/l3d/effect/effect_test.h"
#include "tests/l3d/model/instance_fixture.h"

#include "base/DMathTable.h"

#include <cmath>

namespace {

namespace kzo = toolfmt::kzo;
using insttest::Key;
using insttest::OnePart;
using vosk::rcptr;

// Stands in for the sound system: it plays nothing and keeps each request in call order, so tests
// can check the chosen group, owner, sound and key.
struct RecordingSound : L3DObjectSoundSink {
    struct Played {
        LSeManager::_GROUPINFO* group;
        const L3D_MOTIONSTATE* owner;
        uint32_t sound;
        const void* key;
    };
    void Play(LSeManager::_GROUPINFO* g, const L3D_MOTIONSTATE* o, uint32_t s,
              const void* k) override {
        played.push_back({g, o, s, k});
    }
    void ReleaseKey(const void* key) override { released.push_back(key); }
    // Only the count drops and nothing is freed, which lets a test pass groups that live on its
    // stack.
    void UnloadGroup(LSeManager::_GROUPINFO* g) override { g->refs -= 1; }
    std::vector<Played> played;
    std::vector<const void*> released;
};

// Adds the effect manager, the real event handler and a recording sound sink to the instance
// fixture. They must be in place before an object is made, because events are resolved at
// creation.
class ObjectEvents : public insttest::InstanceTest {
protected:
    void SetUp() override {
        InstanceTest::SetUp();
        vosk::DmathInit();  // the sine table, built at start-up in the game
        dir_ = packfix::MakeTempDir("objev") + "/";
        lfmReleasePacks();
        lfmSetApplicationDirectory(dir_.c_str());
        pack_ = uint32_t(lfmRegistPack(""));
        effects_.New(&renderer, pack_);
        effects_->SetTextureLoader(
            [](rcptr<L3DTexture>& out, const char*, uint32_t, bool) { out = nullptr; });
        renderer.SetEffectManager(effects_);
        // The handler gets a plain pointer to the manager, so effects_ has to stay alive until
        // binding_ is released.
        binding_ = l3dInstallObjectEvents(&renderer, effects_.get(), nullptr);
        renderer.objectSound = &sound_;
        // SoundAlternativesAndGroups seeds a generator of its own with the same 5 to predict the
        // draw, so the two values must change together.
        renderer.GetRandom().SetSeed(5);
    }
    void TearDown() override {
        // Takes things down against the order of SetUp: the renderer lets go of the sink, then the
        // handler goes, and only then are both references to the manager dropped.
        renderer.objectSound = nullptr;
        binding_.Release();
        l3dSetObjectEventHandler(nullptr);
        renderer.SetEffectManager({});
        effects_.Release();
        lfmReleasePacks();
        lfmSetApplicationDirectory(nullptr);
        InstanceTest::TearDown();
    }
    // A failed ASSERT leaves only this function, before any file is written, and the calling test
    // runs on without effect data.
    void LoadEffects(const std::string& data) {
        toolfmt::EfsdFile d;
        toolfmt::EfdtFile e;
        std::string error;
        ASSERT_TRUE(toolfmt::EfsdParse(efxtest::DefaultDefinition(), d, error)) << error;
        ASSERT_TRUE(toolfmt::EfdtParse(data, e, error)) << error;
        packfix::WriteFile(dir_ + "def.dat", toolfmt::EfsdWrite(d));
        packfix::WriteFile(dir_ + "data.dat", toolfmt::EfdtWrite(e));
        effects_->SetProp(pack_, "def");
        effects_->LoadData(renderer.GetSystemNnid() + 1, pack_, "data");
    }
    // The types used in these tests are 0 for a texture set, 1 for a sound, 2 for an effect, 4 for
    // a collision switch, 5 for a jump and 6 for a resident texture animation. Type 3 also needs
    // effect data.
    static kzo::Event Event(uint32_t type, uint32_t frame) {
        kzo::Event e;
        e.type = type;
        e.frame = frame;
        return e;
    }
    static kzo::Event Sound(uint32_t frame, uint32_t number) {
        kzo::Event e = Event(1, frame);
        e.seNumber = number;
        return e;
    }
    // Empties the record as it reads it, so each call returns just the sounds played since the
    // call before.
    std::vector<uint32_t> Sounds() {
        std::vector<uint32_t> v;
        for (const auto& p : sound_.played) v.push_back(p.sound);
        sound_.played.clear();
        return v;
    }
    // The first vertex's texture coordinates of the part's material.
    static std::pair<float, float> Uv(const rcptr<L3DObjectInstance>& o) {
        const L3D_PARTINST_MAT& m = insttest::InstanceTest::Part(o)->materials[0];
        return {m.vertices.items[0].u, m.vertices.items[0].v};
    }

    std::string dir_;
    uint32_t pack_ = 0;
    rcptr<L3DEffectManager> effects_;
    rcptr<vosk::DObject> binding_;
    RecordingSound sound_;
};

// Steps an object through events given out of frame order. They must run by frame, keep data order
// within a frame, and make no sound during creation.
TEST_F(ObjectEvents, OrderJumpsAndMutedCreation) {
    kzo::Model m = OnePart({Key(0, 0)}, 100, 0);
    kzo::Event jump = Event(5, 30);
    jump.target = 0;
    // Frame 0 (muted at creation), two on frame 2 in data order, a jump with a
    // sound on its frame.
    m.events = {Sound(2, 21), Sound(0, 10), Sound(2, 22), jump, Sound(30, 30)};
    auto o = Make(Load(m));
    // The muted sound on frame 0 still counts as an event; it is heard later, when the jump
    // returns to frame 0.
    EXPECT_EQ(o->ownEvents.count, 5u);
    EXPECT_TRUE(Sounds().empty());
    o->ForwardAnimFrame();
    EXPECT_TRUE(Sounds().empty());
    o->ForwardAnimFrame();
    EXPECT_EQ(Sounds(), (std::vector<uint32_t>{21, 22}));
    // Runs frames 3 to 29, one short of the jump.
    for (int f = 3; f < 30; ++f) o->ForwardAnimFrame();
    EXPECT_TRUE(Sounds().empty());
    // Frame 30: its sound, then the jump to 0 whose events run in this call.
    o->ForwardAnimFrame();
    // Sound 30 plays although the jump comes before it in the data, so a jump takes effect after
    // the rest of its frame. Sound 10 follows because muting applies to creation only.
    EXPECT_EQ(Sounds(), (std::vector<uint32_t>{30, 10}));
    EXPECT_EQ(o->ownEvents.frame, 0);
    o->ForwardAnimFrame();
    EXPECT_EQ(o->ownEvents.frame, 1);
    EXPECT_EQ(sound_.played.size(), 0u);
}

// A jump from frame 3 to frame 3 would loop for ever if it were taken each time it is met. One
// call therefore takes it once: frame 3 plays sound 7, the jump runs the frame again for a second
// 7, and the call ends there.
TEST_F(ObjectEvents, JumpToItsOwnFrameIsTakenOncePerCall) {
    kzo::Model m = OnePart({Key(0, 0)}, 100, 0);
    kzo::Event jump = Event(5, 3);
    jump.target = 3;
    m.events = {jump, Sound(3, 7)};
    auto o = Make(Load(m));
    for (int f = 1; f < 3; ++f) o->ForwardAnimFrame();
    o->ForwardAnimFrame();
    EXPECT_EQ(Sounds(), (std::vector<uint32_t>{7, 7}));
    EXPECT_EQ(o->ownEvents.frame, 3);
    // The next call moves on to frame 4 and does not meet the jump again.
    o->ForwardAnimFrame();
    EXPECT_TRUE(Sounds().empty());
    EXPECT_EQ(o->ownEvents.frame, 4);
}

TEST_F(ObjectEvents, SoundAlternativesAndGroups) {
    kzo::Model m = OnePart({Key(0, 0)}, 100, 0, true);
    // Number 99 must never be heard, because a sound with alternatives draws one of those instead.
    kzo::Event s = Sound(1, 99);
    s.seAlternatives = {4, 5, 6};
    s.seGroup = 1;
    s.part = "p";
    s.bone = "b";
    kzo::Event plain = Sound(1, 3);
    // Neither reference resolves: group 7 lies outside the list of two and no part is called
    // "nothing". The sound still plays, with a null group and the object's own motion as owner.
    plain.seGroup = 7;
    plain.part = "nothing";
    m.events = {s, plain};
    auto o = Make(Load(m));
    LSeManager::_GROUPINFO g0, g1;
    // The object's release of its groups goes through UnloadGroup, which lowers these counts.
    g0.refs = g1.refs = 1;
    L3D_SEGROUPLIST list;
    list.count = 2;
    list.groups.Alloc(2);
    list.groups[0] = &g0;
    list.groups[1] = &g1;
    o->SetSeGroups(list);
    // Repeats the renderer's draw from the same seed. This holds only while nothing else draws
    // from the renderer's generator before the event runs.
    vosk::DRandom r;
    r.SetSeed(5);
    o->ForwardAnimFrame();
    ASSERT_EQ(sound_.played.size(), 2u);
    EXPECT_EQ(sound_.played[0].sound, uint32_t(4 + r.GetRange(2, 0)));
    EXPECT_EQ(sound_.played[0].group, &g1);
    EXPECT_EQ(sound_.played[0].key, o.get());
    EXPECT_EQ(sound_.played[0].owner, &insttest::InstanceTest::Part(o)->rootBones[0].node.motion);
    EXPECT_EQ(sound_.played[1].sound, 3u);
    EXPECT_EQ(sound_.played[1].group, nullptr);
    EXPECT_EQ(sound_.played[1].owner, &o->motion);
    // Locals are destroyed in reverse order, so g0 and g1 would go before o. Resetting it here
    // lets the object release its groups while they still exist.
    o.Reset();
}

TEST_F(ObjectEvents, EffectsPlayWithTheObjectAsKey) {
    // The two roots differ in their flags: 2 marks the effect to stop when its key is released, 0
    // lets it run on. Both last 50 frames, so neither ends by itself during the test.
    LoadEffects("root 2\nevent 0 image 0 -1 0\nevent 50 end\nroot 0\nevent 50 end\n");
    kzo::Model m = OnePart({Key(0, 0)}, 100, 0, true);
    kzo::Event e = Event(2, 1);
    e.effect = 0;
    e.part = "p";
    e.part2 = "p";
    e.bone2 = "b";
    e.life = 20;
    e.position = {1, 2, 3};
    kzo::Event other = Event(2, 1);
    other.effect = 1;
    m.events = {e, other};
    auto o = Make(Load(m));
    o->ForwardAnimFrame();
    ASSERT_EQ(effects_->GetActiveCount(), 2u);
    // The active list starts with the newest effect, so the one from the first event is second.
    const L3D_EFFECT_WORKROOT* first = effects_->GetActive()->next;
    EXPECT_EQ(first->dataRoot, &effects_->GetFirstData()->roots[0]);
    EXPECT_EQ(first->life, 20);
    // The trail point is the address of the bone's position and not a copy, so it follows the
    // bone. The event names no further part, which leaves trailB null.
    EXPECT_EQ(first->trailA, &insttest::InstanceTest::Part(o)->rootBones[0].node.motion.position);
    EXPECT_EQ(first->trailB, nullptr);
    EXPECT_FLOAT_EQ(first->playMatrix._41, 1.0f);
    ASSERT_EQ(effects_->GetKeyCount(), 1u);
    EXPECT_EQ(effects_->GetKey(0).key, o.get());
    // A restart releases the key: the effect marked stop-on-release goes.
    o->SetAnim(o->CreateAnim("a"), true);
    EXPECT_EQ(effects_->GetActiveCount(), 1u);
    // The remaining effect has flag 0, so destroying the object does not stop it either.
    o.Reset();
    EXPECT_EQ(effects_->GetActiveCount(), 1u);
}

// The check happens while the object is being made, long before frame 1 is reached. Loading the
// model alone succeeds, so only Make stands inside ExpectFatal.
TEST_F(ObjectEvents, MissingEffectDataIsFatal) {
    kzo::Model m = OnePart({Key(0, 0)}, 100, 0);
    m.events = {Event(3, 1)};
    const rcptr<L3DObjectData> data = Load(m);
    ExpectFatal([&] { Make(data); },
                "[L3DAnimInstance::__CreateEvents] エフェクトデータが存在しない");
    const uint32_t nnid = renderer.GetResManager().AddNnid("chara/x");
    // With a resource name set, the same message ends with that name in brackets.
    params.resourceName = &renderer.GetResManager().Record(nnid);
    ExpectFatal([&] { Make(data); },
                "[L3DAnimInstance::__CreateEvents] エフェクトデータが存在しない(chara/x)");
}

// A texture set moves coordinates from one named area to another, scaled by the ratio of their
// sizes: here 0.25 / 0.5 = 0.5. Area names match without regard to case, as "to" finds "TO".
TEST_F(ObjectEvents, TextureSetMapsAreas) {
    kzo::Model m = OnePart({Key(0, 0)}, 100, 0);
    m.parts[0].uvs = {{0.5f, 0.25f}};
    kzo::Precompile(m.parts[0]);
    m.texAreas = {{"from", "p", "m", "", 0.5f, 0.25f, 0.5f, 0.5f},
                  {"TO", "q", "", "", 0.0f, 0.5f, 0.25f, 0.25f},
                  {"lost", "none", "m", "", 0, 0, 1, 1}};
    kzo::Event set = Event(0, 1);
    set.name1 = "from";
    set.name2 = "to";
    // The area "lost" belongs to a part that the model does not have. Its event is left out at
    // creation without an error, so the count below is 1 and not 2.
    kzo::Event dropped = Event(0, 1);
    dropped.name1 = "lost";
    dropped.name2 = "to";
    m.events = {set, dropped};
    auto o = Make(Load(m));
    EXPECT_EQ(o->ownEvents.count, 1u);
    EXPECT_EQ(Uv(o), std::make_pair(0.5f, 0.25f));
    o->ForwardAnimFrame();
    // (0.5 - 0.5) x 0.5 + 0 and (0.25 - 0.25) x 0.5 + 0.5.
    EXPECT_EQ(Uv(o), std::make_pair(0.0f, 0.5f));
    const L3D_PARTINST_MAT& mat = insttest::InstanceTest::Part(o)->materials[0];
    // Texture coordinates changed (the upload at the frame's end took the copy).
    EXPECT_NE(mat.flags & L3D_PARTINST_MAT::kUvChanged, 0u);
    // No texture from the resolver: the material state's texture stays.
    EXPECT_EQ(mat.texture.get(), mat.state->texture[0].get());
}

// Mode 1 sets bit 0 of the group's flags, mode 2 clears it and mode 4 leaves it alone. The group
// "Body" is found as "body" and as "BODY".
TEST_F(ObjectEvents, CollisionSwitch) {
    kzo::Model m = OnePart({Key(0, 0)}, 100, 0);
    kzo::CollGroup g;
    g.name = "Body";
    g.flags = 0;
    m.collGroups = {g};
    kzo::Event on = Event(4, 1), off = Event(4, 2), neither = Event(4, 3);
    on.name1 = "body";
    on.mode = 1;
    off.name1 = "BODY";
    off.mode = 2;
    neither.name1 = "body";
    neither.mode = 4;
    m.events = {on, off, neither};
    auto o = Make(Load(m));
    L3DCollGroupInstance& c = **o->collGroupInstances.Begin();
    EXPECT_EQ(c.flags & 1u, 0u);
    o->ForwardAnimFrame();
    EXPECT_EQ(c.flags & 1u, 1u);
    o->ForwardAnimFrame();
    EXPECT_EQ(c.flags & 1u, 0u);
    o->ForwardAnimFrame();
    EXPECT_EQ(c.flags & 1u, 0u);
    // An unknown group name is fatal at creation, unlike an unknown part in a sound event, which
    // falls back to the object.
    m.events[0].name1 = "legs";
    const rcptr<L3DObjectData> bad = Load(m);
    ExpectFatal([&] { Make(bad); }, "[L3DAnimInstance::__CreateEvents] setcollのnameが異常");
}

// The resident texture animations, frame by frame from the creation on.
TEST_F(ObjectEvents, ResidentTextureAnimations) {
    // The lists u and v hold the expected coordinates of the first vertex, one entry per frame.
    // Entry 0 is the state straight after creation, and the length of u sets how many frames are
    // checked.
    struct Case {
        const char* what;
        std::function<void(kzo::Event&)> set;
        std::vector<float> u, v;
    };
    const Case cases[] = {
        {"scroll period 5, speed 0.1",
         [](kzo::Event& e) {
             // The period is trunc(0.45 / 0.1) + 1 = 5, so frame 4 shows 0.4 and frame 5 starts
             // again at 0.
             e.scrollOn = 1;
             e.speedU = 0.1f;
             e.boundU = 0.45f;
         },
         {0, 0.1f, 0.2f, 0.3f, 0.4f, 0, 0.1f},
         {0, 0, 0, 0, 0, 0, 0}},
        {"scroll speed 0",
         [](kzo::Event& e) {
             // A speed of 0 gives period 1 and must not lead to a division by zero.
             e.scrollOn = 1;
             e.speedU = 0;
             e.speedV = 0;
             e.boundU = 1;
         },
         {0, 0, 0, 0},
         {0, 0, 0, 0}},
        {"negative scroll",
         [](kzo::Event& e) {
             // The period is trunc(0.6 / 0.25) + 1 = 3: the offsets run 0, -0.25, -0.5 and then
             // return to 0.
             e.scrollOn = 1;
             e.speedV = -0.25f;
             e.boundV = 0.6f;
         },
         {0, 0, 0, 0, 0},
         {0, -0.25f, -0.5f, 0, -0.25f}},
        {"wave period 5",
         [](kzo::Event& e) {
             // U follows a sine and V a cosine. A period of 5 spreads one full turn over 4 steps,
             // a quarter turn each, so frame 4 ends the turn and frame 5 begins the next with the
             // same values.
             e.waveOn = 1;
             e.ampU = 1;
             e.ampV = 2;
             e.periodU = e.periodV = 5;
         },
         {0, 1, 0, -1, 0, 0, 1},
         {2, 0, -2, 0, 2, 2, 0}},
        {"wave periods 0 and 1",
         [](kzo::Event& e) {
             // With a period of 0 or 1 there is no step to divide the turn by, so the phase stays
             // 0: the sine gives 0 and the cosine gives the full amplitude, 0.5.
             e.waveOn = 1;
             e.ampU = 1;
             e.ampV = 0.5f;
             e.periodU = 0;
             e.periodV = 1;
         },
         {0, 0, 0},
         {0.5f, 0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kzo::Model m = OnePart({Key(0, 0)}, 100, 0);
        kzo::Event e = Event(6, 0);
        e.name1 = "p";
        e.name2 = "m";
        c.set(e);
        m.events = {e};
        auto o = Make(Load(m));
        ASSERT_EQ(o->resident.GetCount(), 1u);
        for (size_t f = 0; f < c.u.size(); ++f) {
            // Frame 0 is checked without a step, since creation already applies the animation.
            if (f) o->ForwardAnimFrame();
            const auto uv = Uv(o);
            EXPECT_NEAR(uv.first, c.u[f], 1e-5) << "frame " << f;
            EXPECT_NEAR(uv.second, c.v[f], 1e-5) << "frame " << f;
        }
        const L3D_PARTINST_MAT& mat = insttest::InstanceTest::Part(o)->materials[0];
        const uint32_t animated = L3D_PARTINST_MAT::kDrawCopy | L3D_PARTINST_MAT::kUvChanged |
                                  L3D_PARTINST_MAT::kUvAnimated;
        EXPECT_EQ(mat.flags & animated, animated);
    }
}

// With waveCentre set, the shift is multiplied by the vertex's height above centreU, so vertices
// on either side of the centre move in opposite directions.
TEST_F(ObjectEvents, WaveAboutTheCentreScalesWithHeight) {
    kzo::Model m = OnePart({Key(0, 0)}, 100, 0);
    kzo::Event e = Event(6, 0);
    e.name1 = "p";
    e.name2 = "m";
    e.waveOn = 1;
    e.waveCentre = 1;
    e.ampU = 1;
    e.periodU = 5;
    e.centreU = 0.5f;
    m.events = {e};
    auto o = Make(Load(m));
    o->ForwardAnimFrame();  // phase 1024: du = 1
    const L3D_PARTINST_MAT& mat = insttest::InstanceTest::Part(o)->materials[0];
    // The triangle's vertex 2 stands at y = 1, the others at y = 0.
    EXPECT_NEAR(mat.vertices.items[0].u, -0.5f, 1e-5);
    // At y = 1 the shift is 1 x (1 - 0.5) = 0.5, while at y = 0 it is 1 x (0 - 0.5) = -0.5.
    EXPECT_NEAR(mat.vertices.items[2].u, 0.5f, 1e-5);
}

// Checks the period by itself. The arguments are speed, bound, and the lowest and highest
// coordinate; a positive speed measures from the highest coordinate up to the bound.
TEST(ObjectEventsPieces, ScrollPeriods) {
    using l3devents_detail::ScrollPeriod;
    // 0.45 / 0.1 is 4.5, cut to 4, plus 1.
    EXPECT_EQ(ScrollPeriod(0.1f, 0.45f, 0, 0), 5u);
    EXPECT_EQ(ScrollPeriod(0.0f, 1.0f, 0, 0), 1u);
    // A negative speed measures from the bound down to the lowest coordinate.
    EXPECT_EQ(ScrollPeriod(-0.25f, 0.6f, 0, 0), 3u);
    // The coordinate 1 is already past the bound 0, so (0 - 1) / 0.5 = -2 and the sum is -1. As an
    // unsigned number that is the largest period there is.
    EXPECT_EQ(ScrollPeriod(0.5f, 0.0f, 0, 1), 0xFFFFFFFFu);  // trunc(-2) + 1
}

}  // namespace
