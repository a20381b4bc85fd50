// Morph animation: key building, the timing of the Parts' example, groups
// that start late or stop, multi-frame crossing, keys on one frame, the
// touched-material marks and restoring the vertex copies.
#include "instance_fixture.h"

#include <cmath>

using namespace insttest;

namespace {

// Part "p" (one triangle) with morph maps 1..3 moving vertex 0 to y = 1, 2, 3
// (maps "A", "B", "C"), and animation "a" whose root motion has one morph
// group per entry of `groups` (frame, map number).
kzo::Model MorphModel(const std::vector<std::vector<kzo::Morph>>& groups, uint32_t E, uint32_t L) {
    kzo::Model m = OnePart({}, E, L);
    kzo::Part& p = m.parts[0];
    for (int i = 1; i <= 3; ++i)
        p.morphMaps.push_back(
            {std::string(1, char('A' + i - 1)), {{0, 0, {0, float(i), 0, 0, 0, 1}}}});
    for (size_t g = 0; g < groups.size(); ++g)
        m.anims[0].motions[0].morphGroups.push_back({"g" + std::to_string(g), groups[g]});
    return m;
}

float VertexY(const rcptr<L3DObjectInstance>& o) {
    return o->partInstances.GetHead()->materials[0].vertices.items[0].position[1];
}

}  // namespace

using MorphTest = InstanceTest;

// Keys A at 0, B at 10, C at 20 with loop 0 and end 30 build {A, 0}, {B, 9},
// {C, 9} and the wrap {B, 19} with loop key 2.
TEST_F(MorphTest, KeysOfTheExample) {
    auto o = Make(Load(MorphModel({{{0, 1}, {10, 2}, {20, 3}}}, 30, 0)));
    auto a = o->CreateAnim("a");
    ASSERT_EQ(a->recordCount, 1u);
    const L3D_ANIMINST_PART& r = a->records[0];
    EXPECT_EQ(r.segmentCount, 0u);
    ASSERT_EQ(r.morphGroupCount, 1u);
    const L3D_ANIMINST_MORPHGROUP& g = r.morphGroups[0];
    ASSERT_EQ(g.keyCount, 4u);
    auto p = Part(o);
    const L3D_PARTINST_MMAP* maps[] = {&p->mmaps[0], &p->mmaps[1], &p->mmaps[2], &p->mmaps[1]};
    const uint32_t durations[] = {0, 9, 9, 19};
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(g.keys[k].target.get(), maps[k]) << k;
        EXPECT_EQ(g.keys[k].duration, durations[k]) << k;
    }
    EXPECT_EQ(g.loopKey, 2u);
    ASSERT_EQ(r.touchedCount, 1u);
    EXPECT_EQ(r.touched[0], &p->materials[0]);
}

// The shape is A at frame 0, B at 10, C at 20, B again at 40, C at 50 ...,
// moving in equal steps in between.
TEST_F(MorphTest, TimingTable) {
    auto o = Make(Load(MorphModel({{{0, 1}, {10, 2}, {20, 3}}}, 30, 0)));
    o->SetAnim(o->CreateAnim("a"), true);
    auto expected = [](uint32_t f) -> float {
        if (f <= 10) return 1.0f + float(f) / 10.0f;
        if (f <= 20) return 2.0f + float(f - 10) / 10.0f;
        const uint32_t g = (f - 20) % 30;  // C -> B over 20, B -> C over 10
        if (g < 20) return 3.0f - float(g) / 20.0f;
        return 2.0f + float(g - 20) / 10.0f;
    };
    for (uint32_t f = 0; f < 120; ++f) {
        o->ForwardAnimFrame();
        EXPECT_NEAR(VertexY(o), expected(f), 1e-5f) << "frame " << f;
    }
    // Exact on the key frames.
    auto p = Part(o);
    o->SetAnim(o->CreateAnim("a"), true);
    for (uint32_t f = 0; f <= 50; ++f) {
        o->ForwardAnimFrame();
        if (f == 0 || f == 10 || f == 20 || f == 40 || f == 50) {
            EXPECT_EQ(VertexY(o), expected(f)) << f;
        }
    }
    EXPECT_EQ(p->materials[0].flags & 7u, 7u);
}

// A group whose first key is late starts from the rest shape; a group whose
// loop frame is at or after its last key stops on the last map.
TEST_F(MorphTest, LateStartAndStop) {
    auto o = Make(Load(MorphModel({{{5, 2}, {10, 3}}}, 20, 10)));
    auto a = o->CreateAnim("a");
    const L3D_ANIMINST_MORPHGROUP& g = a->records[0].morphGroups[0];
    ASSERT_EQ(g.keyCount, 3u);
    EXPECT_FALSE(g.keys[0].target);
    EXPECT_EQ(g.loopKey, 3u);
    o->SetAnim(a, true);
    const float rest = 0.0f;
    for (uint32_t f = 0; f < 30; ++f) {
        o->ForwardAnimFrame();
        float y;
        if (f <= 5)
            y = rest + 2.0f * float(f) / 5.0f;
        else if (f <= 10)
            y = 2.0f + float(f - 5) / 5.0f;
        else
            y = 3.0f;
        EXPECT_NEAR(VertexY(o), y, 1e-5f) << f;
    }
    EXPECT_EQ(g.currentKey, g.keyCount);
    // Finished: the copy is no longer drawn directly and gets uploaded.
    auto p = Part(o);
    EXPECT_EQ(p->materials[0].flags & (L3D_PARTINST_MAT::kDrawCopy | L3D_PARTINST_MAT::kDirty), 0u);
    EXPECT_NE(p->materials[0].flags & L3D_PARTINST_MAT::kMorphed, 0u);
}

// A step of several frames that crosses a key lands on that key's map first.
TEST_F(MorphTest, MultiFrameStepsCrossKeysExactly) {
    auto d = Load(MorphModel({{{0, 1}, {10, 2}, {20, 3}}}, 30, 0));
    for (uint32_t n : {2u, 11u, 15u, 21u, 47u}) {
        SCOPED_TRACE(n);
        auto single = Make(d), multi = Make(d);
        single->SetAnim(single->CreateAnim("a"), true);
        multi->SetAnim(multi->CreateAnim("a"), true);
        auto ps = Part(single), pm = Part(multi);
        LMat identity;
        D3DXMatrixIdentity(&identity);
        for (uint32_t i = 0; i < n; ++i)
            ps->_UpdateNode(ps->root, 1, identity, single->motion, nullptr, 0);
        pm->_UpdateNode(pm->root, n, identity, multi->motion, nullptr, 0);
        EXPECT_NEAR(VertexY(multi), VertexY(single), 1e-5f);
        const auto& gs = ps->root.binding->morphGroups[0];
        const auto& gm = pm->root.binding->morphGroups[0];
        EXPECT_EQ(gm.currentKey, gs.currentKey);
        EXPECT_EQ(gm.remaining, gs.remaining);
    }
}

// Two data keys on one frame would give a duration of -1 (about 2^32 frames
// in 32 bits, and a division by 0 when the +1 wraps). The duration is 0: the
// second map is set on the next frame, and nothing becomes NaN.
TEST_F(MorphTest, KeysOnOneFrame) {
    auto o = Make(Load(MorphModel({{{0, 1}, {10, 2}, {10, 3}}}, 30, 30)));
    auto a = o->CreateAnim("a");
    const L3D_ANIMINST_MORPHGROUP& g = a->records[0].morphGroups[0];
    ASSERT_EQ(g.keyCount, 3u);
    EXPECT_EQ(g.keys[2].duration, 0u);
    o->SetAnim(a, true);
    for (uint32_t f = 0; f < 15; ++f) {
        o->ForwardAnimFrame();
        const float y = VertexY(o);
        ASSERT_TRUE(std::isfinite(y)) << f;
        if (f == 10) {
            EXPECT_EQ(y, 2.0f);
        }
        if (f >= 11) {
            EXPECT_EQ(y, 3.0f) << f;
        }
    }
}

// Two groups on one material: one touched entry, both run.
TEST_F(MorphTest, TwoGroupsShareTheTouchedMaterial) {
    kzo::Model m = MorphModel({{{0, 1}, {10, 2}}, {{0, 3}}}, 20, 20);
    m.parts[0].morphMaps.push_back({"D", {{0, 1, {5, 5, 5, 0, 0, 1}}}});
    m.anims[0].motions[0].morphGroups[1].morphs = {{0, 4}};
    auto o = Make(Load(m));
    auto a = o->CreateAnim("a");
    const L3D_ANIMINST_PART& r = a->records[0];
    EXPECT_EQ(r.morphGroupCount, 2u);
    EXPECT_EQ(r.touchedCount, 1u);
    o->SetAnim(a, true);
    o->ForwardAnimFrame();
    auto p = Part(o);
    EXPECT_EQ(p->materials[0].vertices.items[1].position[0], 5.0f);
    EXPECT_EQ(VertexY(o), 1.0f);
}

// A motion without keys but with morphs binds its node: the node keeps the
// identity rest pose and only the morphs run. SetAnim restores the copies.
TEST_F(MorphTest, MorphOnlyRecordAndRestore) {
    auto o = Make(Load(MorphModel({{{0, 1}, {10, 2}}}, 20, 0)));
    auto a = o->CreateAnim("a");
    o->SetAnim(a, true);
    auto p = Part(o);
    EXPECT_EQ(p->root.binding, &a->records[0]);
    for (int f = 0; f < 5; ++f) o->ForwardAnimFrame();
    EXPECT_EQ(p->root.remaining, 0u);
    EXPECT_FLOAT_EQ(p->root.local._41, 0.0f);
    EXPECT_NEAR(VertexY(o), 1.4f, 1e-5f);
    // Restart: vertices back to the data, then key 0 again.
    o->SetAnim(a, true);
    EXPECT_EQ(VertexY(o), 0.0f);
    EXPECT_EQ(p->materials[0].flags & L3D_PARTINST_MAT::kMorphed, 0u);
    o->ForwardAnimFrame();
    EXPECT_EQ(VertexY(o), 1.0f);
    // Reset also restores and rewinds.
    for (int f = 0; f < 3; ++f) o->ForwardAnimFrame();
    o->Reset();
    EXPECT_EQ(VertexY(o), 0.0f);
    o->ForwardAnimFrame();
    EXPECT_EQ(VertexY(o), 1.0f);
}

TEST_F(MorphTest, MissingMorphMapIsFatal) {
    auto o = Make(Load(MorphModel({}, 20, 0)));
    auto other = Load(MorphModel({}, 20, 0));
    ExpectFatal([&] { Part(o)->GetMMap(other->parts.GetHead()->morphMaps.get()); },
                "[L3DPartInstance::GetMMap] 指定されたモーフマップがない");
}
