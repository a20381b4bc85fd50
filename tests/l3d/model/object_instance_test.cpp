// Object instances: creation on the generated fighter, SetAnim with and
// without restart, event sets through a fake handler, part groups, bounds,
// sound-effect groups, the renderer's list, create/destroy cycles and the
// fatal lookups.
#include "instance_fixture.h"
#include "math/dhash.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace insttest;

namespace {

rcptr<L3D_PARTINST_BONE> Bone(const rcptr<L3DPartInstance>& p, const char* name) {
    return p->GetBone(p->data->GetBoneDataFromName(name).get());
}

bool SameMatrix(const LMat& a, const LMat& b, float tolerance) {
    for (int i = 0; i < 16; ++i)
        if (std::fabs((&a._11)[i] - (&b._11)[i]) > tolerance) return false;
    return true;
}

}  // namespace

TEST_F(InstanceTest, FighterPlaysItsAnimations) {
    auto d = Load(kzo::GenerateFighter());
    auto o = Make(d);
    ASSERT_EQ(o->partInstances.GetCount(), 3u);
    EXPECT_EQ(o->partGroupInstances.GetCount(), 1u);
    EXPECT_EQ(o->collGroupInstances.GetCount(), 3u);
    auto body = Part(o, 0), face = Part(o, 1), weapon = Part(o, 2);
    EXPECT_EQ(body->paletteCount, 13u);
    EXPECT_EQ(body->rootBoneCount, 1u);
    EXPECT_EQ(face->mmapCount, 2u);

    auto idle = o->CreateAnim("default");
    EXPECT_EQ(o->CreateAnim("DEFAULT").get(), idle.get());
    EXPECT_EQ(o->animInstances.GetCount(), 1u);
    o->SetAnim(idle, true);
    EXPECT_EQ(o->currentPartGroup->data.get(), d->partGroups.GetHead().get());

    auto head = Bone(body, "head"), hand = Bone(body, "handR");
    float highest = -1e9f, lowest = 1e9f;
    for (int f = 0; f < 120; ++f) {
        o->ForwardAnimFrame();
        // The face hangs from the head bone and the weapon from the right hand.
        ASSERT_TRUE(SameMatrix(face->palette[0], head->node.world, 1e-5f)) << f;
        ASSERT_TRUE(SameMatrix(weapon->palette[0], hand->node.world, 1e-5f)) << f;
        highest = std::max(highest, head->node.motion.position.y);
        lowest = std::min(lowest, head->node.motion.position.y);
    }
    // The idle sways the spine: the head moves, and stays near its rest height.
    EXPECT_GT(highest - lowest, 0.005f);
    EXPECT_NEAR(lowest, 1.75f, 0.1f);

    // The punch hides the weapon for its first three frames.
    o->SetAnim(o->CreateAnim("punch"), true);
    for (uint32_t f = 0; f < 6; ++f) {
        o->ForwardAnimFrame();
        EXPECT_EQ(weapon->IsHidden(), f < 3) << f;
    }
    EXPECT_EQ(o->animInstances.GetCount(), 2u);
}

// Moving the object moves every node and the object-level spheres.
TEST_F(InstanceTest, ObjectTransformPlacesTheNodes) {
    auto o = Make(Load(kzo::GenerateFighter()));
    auto body = Part(o, 0);
    const float y0 = Bone(body, "head")->node.motion.position.y;
    o->motion.position = D3DXVECTOR3(3, 0, -2);
    o->ForwardAnimFrame();
    auto head = Bone(body, "head");
    EXPECT_NEAR(head->node.motion.position.x, 3.0f, 1e-5f);
    EXPECT_NEAR(head->node.motion.position.y, y0, 1e-5f);
    EXPECT_NEAR(head->node.motion.position.z, -2.0f, 1e-5f);
    EXPECT_NEAR(head->node.motion.velocity.x, 3.0f, 1e-5f);
    ASSERT_EQ(o->objectSphereCount, 1u);  // "move" is not bone-attached
    EXPECT_NEAR(o->objectSpheres[0]->x, 3.0f, 1e-5f);
    EXPECT_NEAR(o->objectSpheres[0]->y, 0.9f, 1e-5f);
    // Bone-attached spheres follow their node.
    EXPECT_EQ(head->node.sphereCount, 1u);
    EXPECT_NEAR(head->node.spheres[0]->x, 3.0f, 1e-5f);
    EXPECT_NEAR(head->node.spheres[0]->y, 1.8f, 1e-4f);
}

TEST_F(InstanceTest, BoundsPerTypeSlot) {
    auto o = Make(Load(kzo::GenerateFighter()));
    o->motion.position = D3DXVECTOR3(1, 0, 0);
    o->ForwardAnimFrame();
    // Slot 0: the one "move" sphere.
    EXPECT_NEAR(o->bounds[0].centre.x, 1.0f, 1e-5f);
    EXPECT_NEAR(o->bounds[0].centre.y, 0.9f, 1e-5f);
    EXPECT_NEAR(o->bounds[0].radius, 0.4f, 1e-5f);
    // Slot 3: four damage spheres from the legs (y 0.55 - 0.15) to the head
    // (y 1.8 + 0.18); every sphere inside.
    EXPECT_NEAR(o->bounds[3].centre.y, (0.4f + 1.98f) * 0.5f, 1e-4f);
    auto damage = *o->collGroupInstances.Begin().Next();
    for (uint32_t i = 0; i < damage->GetSphereCount(); ++i) {
        const L3D_COLLINST_SPHERE& s = damage->GetSpheres()[i];
        D3DXVECTOR3 d(s.x - o->bounds[3].centre.x, s.y - o->bounds[3].centre.y,
                      s.z - o->bounds[3].centre.z);
        EXPECT_LE(D3DXVec3Length(&d) + s.radius, o->bounds[3].radius + 1e-5f);
    }
    // Slot 4: the attack group starts inactive; slots 5 and 6 are empty.
    for (uint32_t k : {4u, 5u, 6u}) {
        EXPECT_EQ(o->bounds[k].radius, 0.0f) << k;
        EXPECT_EQ(o->bounds[k].centre.x, 0.0f) << k;
    }
    // Switched on, the attack sphere counts from the next frame on.
    auto attack = *o->collGroupInstances.Begin().Next().Next();
    attack->flags |= 1;
    o->ForwardAnimFrame();
    EXPECT_NEAR(o->bounds[4].radius, 0.12f, 1e-5f);
}

TEST_F(InstanceTest, ModelWithoutCollisionGroupsHasEmptyBounds) {
    auto o = Make(Load(OnePart({Key(0, 0)}, 10, 0)));
    o->motion.position = D3DXVECTOR3(5, 5, 5);
    o->ForwardAnimFrame();
    EXPECT_EQ(o->objectSphereCount, 0u);
    for (const L3D_OBJINST_BOUND& b : o->bounds) {
        EXPECT_EQ(b.radius, 0.0f);
        EXPECT_EQ(b.centre.x, 0.0f);
    }
}

// Versions 5 and 6 store no sphere radius: the loader gives 0, so the bound
// is the sphere's centre with radius 0.
TEST_F(InstanceTest, OldSpheresWithoutRadius) {
    kzo::Model m = OnePart({Key(0, 0)}, 10, 0);
    m.version = 6;
    m.collGroups.push_back({"move", "", 0, 1, {{1, 0, {0, 2, 0}, 0.7f}}});
    auto o = Make(Load(m));
    o->ForwardAnimFrame();
    EXPECT_EQ(o->bounds[0].radius, 0.0f);
    EXPECT_FLOAT_EQ(o->bounds[0].centre.y, 2.0f);
}

// Without restart, nodes the new animation does not drive keep their old
// binding and cursor; with restart every node starts over.
TEST_F(InstanceTest, SetAnimWithAndWithoutRestart) {
    kzo::Model m = OnePart({Key(0, 0), Key(10, 10)}, 20, 0, true);
    m.anims[0].motions[1].keys = {Key(0, 0), Key(10, 5)};  // "a" drives the bone too
    kzo::Anim b = m.anims[0];
    b.name = "b";
    b.motions[0].keys = {Key(0, 100), Key(10, 200)};
    b.motions[1].keys.clear();  // "b" leaves the bone alone
    m.anims.push_back(b);
    auto o = Make(Load(m));
    auto a1 = o->CreateAnim("a"), a2 = o->CreateAnim("b");
    auto p = Part(o);
    L3D_PARTINST_NODE& bone = p->rootBones[0].node;

    o->SetAnim(a1, true);
    for (int f = 0; f < 4; ++f) o->ForwardAnimFrame();
    ASSERT_EQ(bone.binding, &a1->records[1]);
    EXPECT_EQ(bone.remaining, 6u);

    // Same animation, no restart: cursors continue.
    o->SetAnim(a1, false);
    o->ForwardAnimFrame();
    EXPECT_EQ(p->root.remaining, 5u);
    EXPECT_FLOAT_EQ(p->root.translation.x, 4.0f);
    // Same animation with restart: back to frame 0.
    o->SetAnim(a1, true);
    o->ForwardAnimFrame();
    EXPECT_EQ(p->root.remaining, 9u);
    EXPECT_FLOAT_EQ(p->root.translation.x, 0.0f);
    for (int f = 0; f < 3; ++f) o->ForwardAnimFrame();

    // Switch without restart: the root starts "b", the bone runs on in "a".
    o->SetAnim(a2, false);
    EXPECT_EQ(bone.binding, &a1->records[1]);
    o->ForwardAnimFrame();
    EXPECT_FLOAT_EQ(p->root.translation.x, 100.0f);
    EXPECT_EQ(bone.remaining, 5u);
    EXPECT_FLOAT_EQ(bone.translation.x, 2.0f);
    // With restart the bone is unbound and rests.
    o->SetAnim(a2, true);
    EXPECT_EQ(bone.binding, nullptr);
    o->ForwardAnimFrame();
    EXPECT_FLOAT_EQ(bone.translation.x, 0.0f);
    EXPECT_FLOAT_EQ(bone.local._41, 0.0f);

    // No animation: every node unbound, identity rest pose.
    o->SetAnim({}, true);
    o->ForwardAnimFrame();
    EXPECT_EQ(p->root.binding, nullptr);
    EXPECT_FLOAT_EQ(p->palette[0]._41, 0.0f);
}

// Event sets through a fake handler: the own set first, the animation's
// appended; frame numbering; creation runs frame 0 muted.
TEST_F(InstanceTest, EventSetsAndMutedCreation) {
    FakeEvents events;
    HandlerScope scope(&events);
    kzo::Model m = OnePart({Key(0, 0), Key(10, 10)}, 20, 0);
    kzo::Event ev;
    ev.type = 5;
    ev.frame = 3;
    m.events = {ev, ev};
    m.anims[0].events = {ev};
    auto o = Make(Load(m));
    ASSERT_EQ(events.created.size(), 1u);
    EXPECT_EQ(events.created[0].first, &o->ownEvents);
    EXPECT_FALSE(events.created[0].second);  // object events: no area list
    EXPECT_EQ(o->ownEvents.count, 2u);
    // Creation showed frame 0 with sound effects muted, then unmuted.
    ASSERT_EQ(events.steps.size(), 1u);
    EXPECT_EQ(events.steps[0].frame, 0);
    EXPECT_TRUE(events.steps[0].muted);
    EXPECT_EQ(o->flags & L3DObjectInstance::kMuted, 0u);
    EXPECT_EQ(events.residentCalls, 1);

    auto a = o->CreateAnim("a");
    ASSERT_EQ(events.created.size(), 2u);
    EXPECT_EQ(events.created[1].first, &a->eventSet);
    EXPECT_TRUE(events.created[1].second);

    o->SetAnim(a, true);
    ASSERT_EQ(o->activeEventSets.GetCount(), 2u);
    EXPECT_EQ(o->activeEventSets.Begin().Value().get(), &o->ownEvents);
    EXPECT_EQ(o->activeEventSets.Begin().Next().Value().get(), &a->eventSet);
    events.steps.clear();
    for (int k = 0; k < 3; ++k) o->ForwardAnimFrame();
    ASSERT_EQ(events.steps.size(), 6u);
    EXPECT_EQ(events.steps[4].set, &o->ownEvents);
    EXPECT_EQ(events.steps[4].frame, 2);
    EXPECT_EQ(events.steps[5].frame, 2);
    EXPECT_FALSE(events.steps[5].muted);

    // Without restart the own set runs on and the animation's set restarts.
    o->SetAnim(a, false);
    EXPECT_EQ(o->ownEvents.frame, 2);
    EXPECT_EQ(a->eventSet.frame, -1);
    // Reset rewinds both.
    o->ForwardAnimFrame();
    o->Reset();
    EXPECT_EQ(o->ownEvents.frame, -1);
    EXPECT_EQ(a->eventSet.frame, -1);
}

// Restart releases the owner key from both managers; creation asks the effect
// sink for the common and the own data.
TEST_F(InstanceTest, SinksSeeKeysAndEffectData) {
    FakeSound sound;
    FakeEffects effects;
    int common = 0, own = 0;
    effects.common = reinterpret_cast<L3D_EFFECT_DATA*>(&common);
    effects.own = reinterpret_cast<L3D_EFFECT_DATA*>(&own);
    renderer.objectSound = &sound;
    renderer.objectEffects = &effects;
    L3D_RENDERER_NNID name{};
    params.resourceName = &name;
    auto o = Make(Load(OnePart({Key(0, 0)}, 10, 0)));
    EXPECT_EQ(o->commonEffectData, effects.common);
    EXPECT_EQ(o->ownEffectData, effects.own);
    EXPECT_EQ(effects.asked, &name);
    sound.released.clear();
    effects.released.clear();
    auto a = o->CreateAnim("a");
    o->SetAnim(a, false);
    EXPECT_TRUE(sound.released.empty());
    o->SetAnim(a, true);
    ASSERT_EQ(sound.released.size(), 1u);
    EXPECT_EQ(sound.released[0], o.get());
    EXPECT_EQ(effects.released.size(), 1u);

    // Groups: each held once, released on replacement and on destruction.
    LSeManager::_GROUPINFO g1, g2;
    g1.refs = g2.refs = 1;
    L3D_SEGROUPLIST list;
    list.count = 2;
    list.groups.Alloc(2);
    list.groups[0] = &g1;
    list.groups[1] = &g2;
    o->SetSeGroups(list);
    EXPECT_EQ(g1.refs, 2u);
    o->SetSeGroups(o->seGroups);  // its own list
    EXPECT_EQ(g1.refs, 2u);
    EXPECT_EQ(g2.refs, 2u);
    const void* key = o.get();
    sound.released.clear();
    o.Reset();
    EXPECT_EQ(g1.refs, 1u);
    EXPECT_EQ(g2.refs, 1u);
    ASSERT_FALSE(sound.released.empty());
    EXPECT_EQ(sound.released[0], key);
    EXPECT_EQ(effects.released.back(), key);
    renderer.objectSound = nullptr;
    renderer.objectEffects = nullptr;
}

// The resolver turns material texture names into textures (flag 1).
TEST_F(InstanceTest, TexturesComeFromTheResolver) {
    static std::vector<std::pair<std::string, uint32_t>> asked;
    asked.clear();
    params.resolver = [](rcptr<L3DTexture>& out, L3DObjectInstance*, const char* name,
                         uint32_t flag) {
        asked.emplace_back(name, flag);
        out.New();
        std::strncpy(out->name, name, sizeof out->name - 1);
    };
    auto o = Make(Load(OnePart({Key(0, 0)}, 10, 0)));
    auto p = Part(o);
    ASSERT_EQ(p->materialCount, 1u);
    const L3D_PARTINST_MAT& m = p->materials[0];
    ASSERT_TRUE(m.texture);
    EXPECT_STREQ(m.texture->name, "t.png");
    EXPECT_EQ(m.state, &m.ownState);
    // No option matches: the renderer's default option.
    EXPECT_EQ(m.ownState.Option(), &renderer.DefaultOption());
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0].second, 1u);
}

// An animation's material binding becomes the current state while it is
// current; a texture changed by an event is kept; no animation restores.
TEST_F(InstanceTest, MaterialBindingsFollowTheAnimation) {
    params.resolver = [](rcptr<L3DTexture>& out, L3DObjectInstance*, const char* name, uint32_t) {
        out.New();
        std::strncpy(out->name, name, sizeof out->name - 1);
    };
    auto o = Make(Load(kzo::GenerateFighter()));
    auto body = Part(o, 0);
    L3D_PARTINST_MAT& m = body->materials[0];
    auto damage = o->CreateAnim("damage");
    const L3D_ANIMINST_PART& r = damage->records[0];
    ASSERT_EQ(r.part.get(), body.get());
    ASSERT_GT(r.matBindCount, 0u);
    for (uint32_t i = 0; i < damage->recordCount; ++i) {
        if (damage->records[i].bone) {
            EXPECT_EQ(damage->records[i].matBindCount, 0u);
        }
    }
    o->SetAnim(damage, true);
    EXPECT_EQ(m.state, r.matBinds[0].statePointer);
    EXPECT_EQ(m.state->Option()->type, 4u);
    EXPECT_EQ(m.texture.get(), r.matBinds[0].state.texture[0].get());
    o->SetAnim({}, true);
    EXPECT_EQ(m.state, &m.ownState);
    EXPECT_EQ(m.texture.get(), m.ownState.texture[0].get());
    // A texture set by an event survives the switch.
    rcptr<L3DTexture> other;
    other.New();
    m.texture = other;
    o->SetAnim(damage, true);
    EXPECT_EQ(m.texture.get(), other.get());
    EXPECT_EQ(m.state, r.matBinds[0].statePointer);
}

// An animation without a part group (number 0) binds its parts with pivot 0
// and poses every part under the object.
TEST_F(InstanceTest, AnimationWithoutPartGroup) {
    kzo::Model m = OnePart({Key(0, 2), Key(10, 4)}, 10, 0, false, {9, 9, 9});
    m.anims[0].group = 0;
    auto o = Make(Load(m));
    auto a = o->CreateAnim("a");
    EXPECT_EQ(a->records[0].pivotSource, nullptr);
    o->SetAnim(a, true);
    EXPECT_FALSE(o->currentPartGroup);
    o->ForwardAnimFrame();
    auto p = Part(o);
    EXPECT_FLOAT_EQ(p->root.pivot.x, 0.0f);
    EXPECT_FLOAT_EQ(p->palette[0]._41, 2.0f);
}

// A part group whose every entry hangs from a part builds no data sets: no
// part is posed while it is current, and the parts keep their last pose.
TEST_F(InstanceTest, PartGroupWithoutRootEntryPosesNothing) {
    kzo::Model m = OnePart({Key(0, 2), Key(10, 4)}, 10, 0);
    kzo::Part q;
    q.name = "q";
    AddTriangle(q);
    kzo::Precompile(q);
    m.parts.push_back(q);
    m.groups[0].entries.push_back({2, 1, 0, {}, {}});
    m.groups.push_back({"hanging", {{2, 1, 0, {}, {}}}});
    m.anims[0].motions.push_back({2, 0, {}, {}});
    auto o = Make(Load(m));
    auto last = *o->partGroupInstances.Begin().Next();
    EXPECT_EQ(last->dataSets.GetCount(), 0u);
    auto first = *o->partGroupInstances.Begin();
    EXPECT_EQ(first->dataSets.GetCount(), 2u);
    o->SetAnim(o->CreateAnim("a"), true);
    o->ForwardAnimFrame();
    auto p = Part(o), pq = Part(o, 1);
    EXPECT_FLOAT_EQ(p->palette[0]._41, 2.0f);
    EXPECT_FLOAT_EQ(pq->palette[0]._41, 2.0f);  // q hangs from p's root
    // An animation's group names every part, so such a group only becomes
    // current by hand here.
    o->motion.position = D3DXVECTOR3(7, 0, 0);
    o->currentPartGroup = last;
    o->ForwardAnimFrame();
    EXPECT_FLOAT_EQ(p->palette[0]._41, 2.0f);
    EXPECT_FLOAT_EQ(pq->palette[0]._41, 2.0f);
}

// The renderer lists its live instances; destroying an instance removes it,
// and repeated cycles leave no references behind.
TEST_F(InstanceTest, CreateDestroyCycles) {
    auto d = Load(kzo::GenerateFighter());
    const int32_t dataRefs = d.UseCount();
    for (int cycle = 0; cycle < 20; ++cycle) {
        rcptr<L3DObjectInstance> a = Make(d), b = Make(d);
        EXPECT_EQ(renderer.GetObjectInstances().GetCount(), 2u);
        a->SetAnim(a->CreateAnim("punch"), true);
        b->SetAnim(b->CreateAnim("damage"), false);
        for (int f = 0; f < 5; ++f) {
            a->ForwardAnimFrame();
            b->ForwardAnimFrame();
        }
        // Rebuilding keeps the part instances.
        auto body = Part(a);
        a->Create(&renderer, d, params);
        EXPECT_EQ(Part(a).get(), body.get());
        a.Reset();
        EXPECT_EQ(renderer.GetObjectInstances().GetCount(), 1u);
        b.Reset();
        EXPECT_EQ(renderer.GetObjectInstances().GetCount(), 0u);
    }
    EXPECT_EQ(d.UseCount(), dataRefs);
}

// Rebuilding an instance on another model drops the parts that left it.
TEST_F(InstanceTest, RebuildOnOtherDataReplacesParts) {
    FakeSound sound;
    renderer.objectSound = &sound;
    auto o = Make(Load(kzo::GenerateFighter()));
    auto other = Load(OnePart({Key(0, 0)}, 10, 0));
    sound.released.clear();
    o->Create(&renderer, other, params);
    ASSERT_EQ(o->partInstances.GetCount(), 1u);
    EXPECT_EQ(Part(o)->data.get(), other->parts.GetHead().get());
    EXPECT_FALSE(sound.released.empty());
    renderer.objectSound = nullptr;
}

// A renderer that goes first unlinks the instances still alive.
TEST_F(InstanceTest, RendererDestroyDetachesInstances) {
    auto d = Load(OnePart({Key(0, 0)}, 10, 0));
    rcptr<L3DObjectInstance> o;
    {
        L3DRenderer r;
        r.CreateObjectInstance(o, d, params);
        EXPECT_EQ(o->GetRenderer(), &r);
    }
    EXPECT_EQ(o->GetRenderer(), nullptr);
    o->ForwardAnimFrame();
    o.Reset();
}

TEST_F(InstanceTest, FatalLookups) {
    auto fighter = Load(kzo::GenerateFighter());
    auto o = Make(fighter);
    auto body = Part(o);
    // A part of another model, even one with the same name.
    kzo::Model same = OnePart({Key(0, 0)}, 10, 0);
    same.parts[0].name = "body";
    auto stranger = Load(same);
    ExpectFatal(
        [&] { o->GetPartInstance(stranger->parts.GetHead().get()); },
        "[L3DObjectInstance::GetPartInstance] 指定されたパーツのインスタンスは存在しません");
    ExpectFatal([&] { body->GetMat("nothing"); },
                "[L3DPartInstance::GetMat] 指定されたマテリアルは見つかりません(nothing)");
    EXPECT_EQ(body->GetMat("SKIN").get(), &body->materials[0]);
    auto strangerBone = Load(OnePart({Key(0, 0)}, 10, 0, true));
    ExpectFatal([&] { body->GetBone(strangerBone->parts.GetHead()->rootBones.get()); },
                "[L3DPartInstance::GetBone] 指定されたボーンは見つかりません");
    ExpectFatal([&] { body->GetMMap(Part(o, 1)->data->morphMaps.get()); },
                "[L3DPartInstance::GetMMap] 指定されたモーフマップがない");
    ExpectFatal([&] { o->CreateAnim("kick"); },
                "[L3DObjectInstance::CreateAnim] 指定されたアニメーション\"kick\"が見つかりません");
    ExpectFatal([&] { o->CreateAnimByData(stranger->anims.GetHead()); },
                "[L3DObjectData::GetValidAnimData]");
    ExpectFatal(
        [&] {
            L3DAnimInstance a;
            a._Create(nullptr, fighter->anims.GetHead());
        },
        "[L3DAnimInstance::_Create] オブジェクトがない");
    ExpectFatal(
        [&] {
            L3DAnimInstance a;
            a._Create(o.get(), {});
        },
        "[L3DAnimInstance::_Create] データがない");
    ExpectFatal([&] { body->_calcInterpolatedKey(0, body->rootBones[0].node, 0.0f); },
                "[L3DPartInstance::_calcInterpolatedKey] モーションがない");
    auto a = o->CreateAnim("default");
    o->SetAnim(a, true);
    L3D_PARTINST_NODE& spine = Bone(body, "spine")->node;
    ASSERT_TRUE(spine.binding);
    ExpectFatal([&] { body->_calcInterpolatedKey(7, spine, 0.0f); },
                "[L3DPartInstance::_calcInterpolatedKey] モーションキーが異常(7/3)");
}

// An animation must have a motion for every part root and bone.
TEST_F(InstanceTest, MissingMotionIsFatal) {
    kzo::Model m = OnePart({Key(0, 0)}, 10, 0, true);
    m.anims[0].motions.pop_back();
    auto o = Make(Load(m));
    ExpectFatal([&] { o->CreateAnim("a"); }, "[L3DAnimData::GetMotion] 指定されたモーションは無い");
}

TEST_F(InstanceTest, TextureWavePhase) {
    // Period 5: one turn of the table over four frames, wrapping to 0.
    const uint32_t expected[] = {0, 1024, 2048, 3072, 0};
    for (uint32_t c = 0; c < 5; ++c) EXPECT_EQ(l3dTexWavePhase(c, 5), expected[c]) << c;
    for (uint32_t period : {0u, 1u}) EXPECT_EQ(l3dTexWavePhase(0, period), 0u);
    EXPECT_EQ(l3dTexWavePhase(1, 3), 2048u);
    EXPECT_EQ(l3dTexWavePhase(2, 3), 0u);
}

namespace {

// 600 frames of the fighter: idle while walking and turning, a punch without
// restart, a damage with restart, the idle again; every sphere centre and
// bound hashed each frame.
uint64_t PlaySphereHash(L3DObjectInstance& o) {
    dmath::StateHash h;
    auto idle = o.CreateAnim("default"), punch = o.CreateAnim("punch"),
         damage = o.CreateAnim("damage");
    o.motion.position = o.motion.previousPosition = D3DXVECTOR3(0, 0, 0);
    o.SetAnim(idle, true);
    for (uint32_t f = 0; f < 600; ++f) {
        if (f == 200) o.SetAnim(punch, false);
        if (f == 300) o.SetAnim(damage, true);
        if (f == 400) o.SetAnim(idle, false);
        o.motion.previousPosition = o.motion.position;
        o.motion.position.x += 0.01f;
        D3DXVECTOR3 up(0, 1, 0);
        D3DXQuaternionRotationAxis(&o.motion.rotation, &up, float(f) * 0.01f);
        o.ForwardAnimFrame();
        for (const rcptr<L3DCollGroupInstance>& g : o.collGroupInstances)
            for (uint32_t i = 0; i < g->GetSphereCount(); ++i)
                h.f32(g->GetSpheres()[i].x).f32(g->GetSpheres()[i].y).f32(g->GetSpheres()[i].z);
        for (const L3D_OBJINST_BOUND& b : o.bounds)
            h.f32(b.centre.x).f32(b.centre.y).f32(b.centre.z).f32(b.radius);
    }
    return h.value();
}

}  // namespace

// The same inputs give the same bits whatever ran before; replays and
// network play rely on it. The value changes when the animation math, the
// generator or the reader does.
TEST_F(InstanceTest, AnimatedSphereHash) {
    auto d = Load(kzo::GenerateFighter());
    auto a = Make(d);
    const uint64_t first = PlaySphereHash(*a);
    auto b = Make(d);
    EXPECT_EQ(PlaySphereHash(*b), first);
    EXPECT_EQ(PlaySphereHash(*a), first);  // replayed on the used instance
    EXPECT_EQ(first, 0xdb7ea1dd02286683ull) << std::hex << first;
}
