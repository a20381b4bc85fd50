// Battle models and their geometries: loading a model with one NNID per directory, the
// animation entries and their default, animation switching with the owner keys released, frame
// queries, sharing, and the sound-effect group names.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/LFmMorva.h"
#include "base/DDebug.h"
#include "base/lfmMessage.h"
#include "base/lfmPack.h"
#include "battle/Da3dObject.h"
#include "battle/qzGeometry.h"
#include "l3d/model/L3DAnimInstance.h"
#include "tests/battle/battle_test_util.h"
#include "tools/formats/kzo.h"

namespace {

// Builds small kzo models in code, writes them to a directory of the running test, and loads them
// through a battle object to check the geometries, animation entries and handles that result. The
// fixture wires a renderer, a system, an engine and the object together. Its fake sound and effect
// sinks record released owner keys, and its hooks turn fatal messages into exceptions and gather
// debug text. Each loading test writes its model files before it asks the object for them, except
// the one about a missing model. The last test needs no fixture and checks only how sound-effect
// group names are packed into a buffer.
testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new battletest::PlatformEnvironment);

namespace kzo = toolfmt::kzo;
using battletest::U16;

// One part with one triangle, and the named animations (end frame 10, loop frame 3 each).
kzo::Model Model(const std::vector<std::string>& anims, uint32_t end = 10, uint32_t loop = 3) {
    kzo::Model m;
    m.name = "m";
    kzo::Part p;
    p.name = "p";
    kzo::Material mat;
    mat.name = "m";
    mat.texture = "skin";
    mat.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mat.normals = {{0, 0, 1}};
    // Each vertex picks one of the three positions by its first number. The other indices stay 0
    // because there is just one normal, one colour and one uv.
    mat.vertices = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}};
    mat.indices = {0, 1, 2};
    mat.primitiveCount = 1;
    p.materials.push_back(mat);
    p.colours = {0xFFFFFFFFu};
    p.uvs = {{0, 0}};
    // Runs once the part is complete and before the next line copies it into the model, since
    // later changes to p would not reach that copy.
    kzo::Precompile(p);
    m.parts = {p};
    m.groups = {{"g", {{1, 0, 0, {0, 0, 0}, {}}}}};
    for (const std::string& name : anims) {
        kzo::Anim a;
        a.name = name;
        a.endFrame = end;
        a.loopFrame = loop;
        a.group = 1;
        a.motions.push_back({1, 0, {}, {}});
        m.anims.push_back(a);
    }
    return m;
}

// Notes the order of released keys, so a test can compare them with the address of a model
// instance. Playing and unloading do nothing.
struct FakeSound : L3DObjectSoundSink {
    void Play(LSeManager::_GROUPINFO*, const L3D_MOTIONSTATE*, uint32_t, const void*) override {}
    void ReleaseKey(const void* key) override { released.push_back(key); }
    void UnloadGroup(LSeManager::_GROUPINFO*) override {}
    std::vector<const void*> released;
};

struct FakeEffects : L3DObjectEffectSink {
    void ReleaseKey(const void* key) override { released.push_back(key); }
    L3D_EFFECT_DATA* GetCommonData() override { return nullptr; }
    L3D_EFFECT_DATA* GetData(const L3D_RENDERER_NNID*) override { return nullptr; }
    std::vector<const void*> released;
};

class BattleGeometry : public ::testing::Test {
protected:
    void SetUp() override {
        lfmMessageMode = 0;
        // The hook has no captures, so it reaches the text through the static log() instead of a
        // fixture member.
        vosk::DDebug::SetOutput([](const char* text) {
            if (text) log() += text;
        });
        // The text is static and outlives each fixture object, so it is emptied here to keep an
        // earlier test's messages out of this one's checks.
        log().clear();
        // A fatal message throws battletest::Fatal, which lets a test expect a failed load with
        // EXPECT_THROW.
        morMessageSetFatal(&battletest::ThrowingHook);
        override_.New();
        lfmRegistOverride(vosk::rcptr<LFmOverride>(override_));
        qz_detail::setResourcePack(lfmRegistPack(""));
        // The test's own name is part of the path, so tests that both write fighter/a.kzo do not
        // overwrite each other's models.
        root_ = battletest::UserData() + "/models/" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        std::filesystem::create_directories(root_ + "fighter");
        renderer_.objectSound = &sound_;
        renderer_.objectEffects = &effects_;
        system_.scripts = new ScriptList();
        system_.renderer = &renderer_;
        ::Engine::init(&system_, &engine_);
        // Models are later named relative to this directory and without extension: loading "body"
        // reads fighter/body.kzo.
        object_.setup(&engine_, D3DXQUATERNION(0, 0, 0, 1), {0, 0, 0},
                      U16(root_ + "fighter/").c_str(), 0);
    }
    void TearDown() override {
        // Geometries go first, while the renderer, the sinks and the message hooks they were
        // loaded with are still in place.
        object_.clearGeometries();
        system_.renderer = nullptr;
        qz_detail::setResourcePack(-1);
        lfmRegistOverride(vosk::rcptr<LFmOverride>());
        morMessageSetFatal(nullptr);
        vosk::DDebug::SetOutput(nullptr);
        lfmMessageMode = LFM_MODE_SHOW;
    }
    static std::string& log() {
        static std::string text;
        return text;
    }
    void Write(const std::string& name, const kzo::Model& m) {
        std::ofstream out(root_ + name, std::ios::binary | std::ios::trunc);
        const std::string bytes = kzo::Write(m);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // A null entry and a placeholder entry without an animation both read as "(none)", so a failed
    // lookup shows up as a text mismatch and not as a null access.
    static std::string Name(const qz::AnimationEntry* e) {
        return e && e->animation ? e->animation->data->name.GetText() : "(none)";
    }

    // Members are destroyed in reverse order: object_ goes before the engine, system and renderer
    // it was set up with. Keep that order when adding members.
    vosk::rcptr<LFmMorva> override_;
    std::string root_;
    L3DRenderer renderer_;
    FakeSound sound_;
    FakeEffects effects_;
    System system_;
    qz::Engine engine_;
    qz::Object object_;
};

TEST_F(BattleGeometry, EditorAnimationIsLeftOutAndAPlaceholderIsTheDefault) {
    Write("fighter/body.kzo", Model({"__vzor_for_edit_view_anim__", "walk"}));
    qz::Geometry* g = object_.loadGeometry(u"body");
    ASSERT_NE(g, nullptr);
    // Two animations were written and two entries exist: the editor one is dropped, and a
    // placeholder is appended because no animation is called "default".
    ASSERT_EQ(g->animations.size(), 2u);
    EXPECT_EQ(Name(g->animations[0].get()), "walk");
    EXPECT_EQ(g->defaultAnimation(), g->animations[1].get());
    EXPECT_FALSE(g->defaultAnimation()->animation);
    EXPECT_EQ(g->defaultAnimation()->lastFrame(), 0);
    EXPECT_EQ(g->defaultAnimation()->loopFrame(), 0);
    EXPECT_EQ(Name(g->findAnimation(u"WALK")), "walk");
    // An unknown name yields the default entry and not null, so callers get an entry even for
    // "run", which this model lacks.
    EXPECT_EQ(g->findAnimation(u"run"), g->defaultAnimation());
    EXPECT_TRUE(object_.holds(g));
    EXPECT_TRUE(object_.holds(g->defaultAnimation()));
}

TEST_F(BattleGeometry, DefaultIsFoundWithoutRegardToCase) {
    Write("fighter/body.kzo", Model({"Default", "run", "DEFAULT"}));
    qz::Geometry* g = object_.loadGeometry(u"body");
    // No placeholder is added here, as the model has defaults of its own: three animations give
    // three entries.
    ASSERT_EQ(g->animations.size(), 3u);
    EXPECT_EQ(g->defaultAnimation(), g->animations[2].get());  // the later "default" wins
    EXPECT_EQ(Name(g->findAnimation(u"default")), "Default");  // the first match by name
}

TEST_F(BattleGeometry, FrameQueries) {
    struct Case {
        uint32_t end, loop;
        int32_t last, loopFrame;
    };
    // The expected loop frame is the stored one plus 1, held to the end frame. With end 10, 3
    // gives 4 and 9 gives 10, while 10 would give 11 and stays at 10. 0xFFFFFFFF wraps round to 0.
    const Case cases[] = {
        {10, 3, 10, 4}, {10, 9, 10, 10}, {10, 10, 10, 10}, {5, 0xFFFFFFFFu, 5, 0}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "fighter/f" + std::to_string(n++);
        Write(name + ".kzo", Model({"a"}, c.end, c.loop));
        // Skips the 8 characters of "fighter/", as the object adds its directory itself:
        // "fighter/f0" becomes "f0".
        qz::Geometry* g = object_.loadGeometry(U16(name.substr(8)).c_str());
        const qz::AnimationEntry* e = g->findAnimation(u"a");
        EXPECT_EQ(e->lastFrame(), c.last) << c.end << " " << c.loop;
        EXPECT_EQ(e->loopFrame(), c.loopFrame) << c.end << " " << c.loop;
    }
}

TEST_F(BattleGeometry, OneNnidPerModelDirectory) {
    Write("fighter/a.kzo", Model({"default"}));
    Write("fighter/b.kzo", Model({"default"}));
    const uint32_t before = renderer_.GetResManager().GetCount();
    qz::Geometry* a = object_.loadGeometry(u"a");
    qz::Geometry* b = object_.loadGeometry(u"b");
    // Two models from one directory add a single resource entry; the second load reuses the name
    // the first one registered.
    EXPECT_EQ(renderer_.GetResManager().GetCount(), before + 1);
    ASSERT_NE(a->model.instance->parameters.resourceName, nullptr);
    EXPECT_EQ(a->model.instance->parameters.resourceName,
              b->model.instance->parameters.resourceName);
    EXPECT_EQ(a->model.instance->parameters.resolver, &resolveModelTexture);
    EXPECT_NE(a->model.data, b->model.data);
}

TEST_F(BattleGeometry, AMissingTextureIsLoggedAndTheModelStillLoads) {
    Write("fighter/a.kzo", Model({"default"}));
    qz::Geometry* g = object_.loadGeometry(u"a");
    ASSERT_TRUE(g->model.instance);
    // No texture file is written, so the material's "skin" cannot be found. The log shows it was
    // looked up under the model's directory.
    EXPECT_NE(log().find("fighter/skin"), std::string::npos) << log();
}

TEST_F(BattleGeometry, AMissingModelIsFatal) {
    std::vector<std::u16string> seen;
    // The output hook cannot capture, so it reaches the local vector through this static pointer.
    // The hook is removed before the vector goes out of scope.
    static std::vector<std::u16string>* sink = nullptr;
    sink = &seen;
    morMessageSetOutput([](int32_t, const char16_t* text) { sink->push_back(text); });
    EXPECT_THROW(object_.loadGeometry(u"nothing"), battletest::Fatal);
    morMessageSetOutput(nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find(u"[Da3dObject::load]  Object Data \""), std::u16string::npos);
    EXPECT_NE(seen[0].find(u"nothing.kzo\" isn't exist."), std::u16string::npos);
    // The failed load leaves no half-built geometry in the object's list.
    EXPECT_TRUE(object_.geometries.empty());
}

TEST_F(BattleGeometry, SharingGivesAnIndependentInstanceOverTheSameData) {
    Write("fighter/a.kzo", Model({"default", "walk"}));
    qz::Geometry* a = object_.loadGeometry(u"a");
    qz::Geometry* b = object_.shareGeometry(*a);
    EXPECT_EQ(a->model.data, b->model.data);
    EXPECT_NE(a->model.instance, b->model.instance);
    EXPECT_EQ(b->model.instance->parameters.resourceName,
              a->model.instance->parameters.resourceName);
    ASSERT_EQ(b->animations.size(), 2u);
    EXPECT_EQ(b->animations[0]->geometry, b);
    // Animation instances of its own, over the same animation data.
    EXPECT_NE(b->animations[0]->animation, a->animations[0]->animation);
    EXPECT_EQ(b->animations[0]->animation->data, a->animations[0]->animation->data);
    // The shared animation must drive b's own instance; bound to a's, it would move the wrong
    // model.
    EXPECT_EQ(b->animations[0]->animation->object, b->model.instance.get());
    // The data outlives the source's handles.
    vosk::rcptr<L3DObjectData> data = a->model.data;
    a->model.instance.Release();
    a->model.data.Release();
    EXPECT_TRUE(b->model.data);
    EXPECT_EQ(b->model.data, data);
}

TEST_F(BattleGeometry, SwitchingAnimationReleasesTheOwnerKeys) {
    Write("fighter/a.kzo", Model({"default", "walk"}));
    qz::Geometry* g = object_.loadGeometry(u"a");
    // The owner key is the address of the model instance, and both sinks are expected to receive
    // that same pointer.
    const void* key = g->model.instance.get();
    effects_.released.clear();
    sound_.released.clear();
    object_.releaseAnimationKeys();  // nothing current: nothing released
    EXPECT_TRUE(effects_.released.empty());
    EXPECT_TRUE(sound_.released.empty());
    object_.setAnimation(g->findAnimation(u"walk"));
    EXPECT_EQ(object_.currentGeometry, g);
    EXPECT_EQ(Name(object_.currentAnimation), "walk");
    effects_.released.clear();
    sound_.released.clear();
    object_.releaseAnimationKeys();
    EXPECT_EQ(effects_.released, (std::vector<const void*>{key}));
    EXPECT_EQ(sound_.released, (std::vector<const void*>{key}));
    // Switching to the animation already current releases its keys before it restarts.
    effects_.released.clear();
    sound_.released.clear();
    object_.setAnimation(g->findAnimation(u"walk"));
    ASSERT_FALSE(effects_.released.empty());
    // Only the first release is compared, so the restart may release further keys without failing
    // the test.
    EXPECT_EQ(effects_.released.front(), key);
    ASSERT_FALSE(sound_.released.empty());
    EXPECT_EQ(sound_.released.front(), key);
    EXPECT_EQ(Name(object_.currentAnimation), "walk");
    object_.setAnimation(g->defaultAnimation());
    EXPECT_EQ(Name(object_.currentAnimation), "default");
}

TEST(SeGroupNames, NamesAndCapacity) {
    qz::Engine e;
    System system;
    system.scripts = new ScriptList();
    ::Engine::init(&system, &e);
    e.seDir = u"se/";
    char16_t out[512];
    auto list = [&](uint32_t capacity, const char16_t* first, const char16_t* second,
                    bool withStage) {
        // The filler makes a place that is counted but not written show up as '#' in the
        // comparison.
        std::fill(std::begin(out), std::end(out), u'#');
        const uint32_t n = makeSeGroupNames(first, &e, out, capacity, second, withStage);
        // Built from the count because the list contains NULs; a plain C string would end at the
        // first name.
        return std::u16string(out, n);
    };
    using namespace std::string_literals;
    // The last directory name of the stage path, "arena", becomes the suffix, with or without a
    // trailing slash. Each name ends in a NUL and one more NUL closes the list.
    EXPECT_EQ(list(256, u"stage/arena/", nullptr, false), u"se/systemCommon\0se/systemarena\0\0"s);
    EXPECT_EQ(list(512, u"stage/arena", u"chara/ken/", false),
              u"se/systemCommon\0se/systemarena\0se/playerkenCommon\0se/playerkenarena\0"
              u"se/playerkenVoice\0\0"s);
    EXPECT_EQ(list(384, u"arena/", nullptr, true),
              u"se/systemCommon\0se/systemarena\0se/stagearena\0\0"s);
    // Characters and name ends go in while more than one place is left, the final NUL in the
    // last place.
    EXPECT_EQ(list(5, u"a/", nullptr, false), u"se/s\0"s);
    EXPECT_EQ(list(1, u"a/", nullptr, false), u"\0"s);
    EXPECT_EQ(list(0, u"a/", nullptr, false), u""s);
}

}  // namespace
