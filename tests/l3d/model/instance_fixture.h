// Small models for the instance tests, a renderer without a device, and fake
// event handler and sinks that record what the instances ask of them.
#pragma once

#include "l3d/model/L3DObjectInstance.h"
#include "model_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace insttest {

namespace kzo = toolfmt::kzo;
using vosk::rcptr;

// One triangle material "m" with texture "t.png" on a part.
inline void AddTriangle(kzo::Part& part, float y = 0.0f) {
    kzo::Material mat;
    mat.name = "m";
    mat.texture = "t.png";
    mat.positions = {{0, y, 0}, {1, y, 0}, {0, y + 1, 0}};
    mat.normals = {{0, 0, 1}};
    mat.vertices = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}};
    mat.indices = {0, 1, 2};
    mat.primitiveCount = 1;
    part.materials.push_back(mat);
    if (part.colours.empty()) part.colours = {0xFFFFFFFFu};
    if (part.uvs.empty()) part.uvs = {{0, 0}};
}

inline kzo::Key Key(uint32_t frame, float x, uint32_t flags = 0) {
    kzo::Key k;
    k.frame = frame;
    k.flags = flags;
    k.position = {x, 0, 0};
    return k;
}

// Part "p" (a triangle, optionally one bone "b" at rest (0, 1, 0)), part group
// "g" with the part at `offset`, and animation "a" (end E, loop L) whose root
// motion has `keys`.
inline kzo::Model OnePart(const std::vector<kzo::Key>& keys, uint32_t E, uint32_t L,
                          bool withBone = false, kzo::Vec3 offset = {0, 0, 0}) {
    kzo::Model m;
    m.name = "one";
    kzo::Part p;
    p.name = "p";
    AddTriangle(p);
    if (withBone) p.bones = {{"b", "", {0, 1, 0}, {}, {}}};
    kzo::Precompile(p);
    m.parts = {p};
    m.groups = {{"g", {{1, 0, 0, offset, {}}}}};
    kzo::Anim a;
    a.name = "a";
    a.endFrame = E;
    a.loopFrame = L;
    a.group = 1;
    a.motions.push_back({1, 0, keys, {}});
    if (withBone) a.motions.push_back({1, 1, {}, {}});
    m.anims = {a};
    return m;
}

// Records the event work of the instances.
struct FakeEvents : L3DObjectEventHandler {
    struct Step {
        L3D_OBJINST_EVENTSET* set;
        int32_t frame;
        bool muted;
    };
    void CreateEvents(L3DObjectInstance&, L3D_OBJINST_EVENTSET& set,
                      const vosk::DList<L3D_OBJDATA_EVENT>& events,
                      const vosk::DList<L3D_OBJDATA_TEXAREA>* areas) override {
        set.count = events.GetCount();
        set.Rewind();
        created.push_back({&set, areas != nullptr});
    }
    void ForwardEventSet(L3DObjectInstance& o, L3D_OBJINST_EVENTSET& set) override {
        set.frame += 1;
        steps.push_back({&set, set.frame, (o.flags & L3DObjectInstance::kMuted) != 0});
    }
    void ForwardResident(L3DObjectInstance&) override { ++residentCalls; }

    std::vector<std::pair<L3D_OBJINST_EVENTSET*, bool>> created;
    std::vector<Step> steps;
    int residentCalls = 0;
};

struct FakeSound : L3DObjectSoundSink {
    void Play(LSeManager::_GROUPINFO*, const L3D_MOTIONSTATE*, uint32_t, const void*) override {}
    void ReleaseKey(const void* key) override { released.push_back(key); }
    void UnloadGroup(LSeManager::_GROUPINFO* g) override {
        unloaded.push_back(g);
        g->refs -= 1;
    }
    std::vector<const void*> released;
    std::vector<LSeManager::_GROUPINFO*> unloaded;
};

struct FakeEffects : L3DObjectEffectSink {
    void ReleaseKey(const void* key) override { released.push_back(key); }
    L3D_EFFECT_DATA* GetCommonData() override { return common; }
    L3D_EFFECT_DATA* GetData(const L3D_RENDERER_NNID* name) override {
        asked = name;
        return own;
    }
    std::vector<const void*> released;
    L3D_EFFECT_DATA* common = nullptr;
    L3D_EFFECT_DATA* own = nullptr;
    const L3D_RENDERER_NNID* asked = nullptr;
};

// Installs a handler for one scope.
struct HandlerScope {
    explicit HandlerScope(L3DObjectEventHandler* h) { l3dSetObjectEventHandler(h); }
    ~HandlerScope() { l3dSetObjectEventHandler(nullptr); }
};

class InstanceTest : public modeltest::ModelTest {
protected:
    rcptr<L3DObjectData> Load(const kzo::Model& m) {
        rcptr<L3DObjectData> d;
        d.New();
        LoadBytes(kzo::Write(m), *d);
        return d;
    }
    rcptr<L3DObjectInstance> Make(const rcptr<L3DObjectData>& d) {
        rcptr<L3DObjectInstance> o;
        renderer.CreateObjectInstance(o, d, params);
        return o;
    }
    static rcptr<L3DPartInstance> Part(const rcptr<L3DObjectInstance>& o, uint32_t n = 0) {
        auto it = o->partInstances.Begin();
        while (n--) ++it;
        return *it;
    }
    // Runs f, which must end the game with a message containing `fragment`.
    void ExpectFatal(const std::function<void()>& f, const std::string& fragment) {
        ClearLog();
        bool thrown = false;
        try {
            f();
        } catch (const LExceptGame&) {
            thrown = true;
        }
        EXPECT_TRUE(thrown) << fragment;
        EXPECT_NE(Log().find(fragment), std::string::npos) << Log();
    }

    L3DRenderer renderer;
    L3D_OBJINST_PARAM params;
};

}  // namespace insttest
