// Animation instances: key baking, the cursor through the baked segments,
// multi-frame steps, one-segment records, the hidden bit and cubic keys.
#include "instance_fixture.h"

#include <cmath>

using namespace insttest;

namespace {

const L3D_ANIMINST_PART& RootRecord(const rcptr<L3DAnimInstance>& a) {
    return a->records[0];
}

// End value of segment i (linear): start + change.
float SegmentEndX(const L3D_ANIMINST_SEGMENT& s) {
    return s.position[0].x + s.position[1].x;
}

}  // namespace

// Keys at 0, 10, 20, 30 with end 40 and loop 10: the wrap goes from key 30
// to key 20 (reached at frame 50) and continues with segment 2.
TEST_F(InstanceTest, BakingWrapsFromTheLastKeyToTheFirstKeyAfterTheLoopFrame) {
    auto d = Load(OnePart({Key(0, 0), Key(10, 10), Key(20, 20), Key(30, 30)}, 40, 10));
    auto o = Make(d);
    auto a = o->CreateAnim("a");
    ASSERT_EQ(a->recordCount, 1u);
    const L3D_ANIMINST_PART& r = RootRecord(a);
    ASSERT_EQ(r.segmentCount, 4u);
    const uint32_t lengths[] = {10, 10, 10, 20};
    const float ends[] = {10, 20, 30, 20};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(r.segments[i].length, lengths[i]) << i;
        EXPECT_FLOAT_EQ(SegmentEndX(r.segments[i]), ends[i]) << i;
    }
    EXPECT_EQ(r.loopSegment, 2u);
}

TEST_F(InstanceTest, BakingCases) {
    struct Case {
        const char* name;
        std::vector<kzo::Key> keys;
        uint32_t E, L;
        std::vector<uint32_t> lengths;
        uint32_t loop;
        float firstStart;
    };
    const Case cases[] = {
        // An implicit rest key at frame 0 adds a segment.
        {"first key at 5", {Key(5, 4), Key(10, 8)}, 10, 0, {5, 5, 5}, 1, 0.0f},
        // Two keys on one frame: length E - frame.
        {"equal frames", {Key(0, 0), Key(10, 1), Key(10, 2)}, 15, 0, {10, 5, 15}, 1, 0.0f},
        // ... or 1 when that is 0 as well.
        {"equal frames at the end",
         {Key(0, 0), Key(10, 1), Key(10, 2)},
         10,
         0,
         {10, 1, 10},
         1,
         0.0f},
        // Loop frame beyond the last key: the pose holds, loop = last segment.
        {"loop after the last key", {Key(0, 0), Key(10, 1)}, 20, 15, {10, 70}, 1, 0.0f},
        // One key: one segment towards the wrap copy.
        {"one key", {Key(0, 3)}, 10, 0, {70}, 0, 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = Make(Load(OnePart(c.keys, c.E, c.L)));
        const L3D_ANIMINST_PART& r = RootRecord(o->CreateAnim("a"));
        ASSERT_EQ(r.segmentCount, c.lengths.size());
        for (uint32_t i = 0; i < r.segmentCount; ++i)
            EXPECT_EQ(r.segments[i].length, c.lengths[i]) << i;
        EXPECT_EQ(r.loopSegment, c.loop);
        EXPECT_FLOAT_EQ(r.segments[0].position[0].x, c.firstStart);
    }
}

TEST_F(InstanceTest, ImplicitKeyIsTheRestPose) {
    kzo::Key k = Key(5, 4);
    k.scale = {2, 2, 2};
    auto o = Make(Load(OnePart({k}, 10, 0)));
    const L3D_ANIMINST_PART& r = RootRecord(o->CreateAnim("a"));
    ASSERT_EQ(r.segmentCount, 2u);
    const L3D_ANIMINST_SEGMENT& s = r.segments[0];
    EXPECT_EQ(s.flags, 0u);
    EXPECT_FLOAT_EQ(s.position[0].x, 0.0f);
    EXPECT_FLOAT_EQ(s.position[1].x, 4.0f);
    EXPECT_FLOAT_EQ(s.scale[0].y, 1.0f);
    EXPECT_FLOAT_EQ(s.scale[1].y, 1.0f);
    EXPECT_FLOAT_EQ(s.rotation[0].w, 1.0f);
}

// The positions of a segment include the pivot; the node's translation and
// the world matrix's translation do not, for an unrotated key.
TEST_F(InstanceTest, PivotIsInTheSegmentsAndOutOfTheTranslation) {
    auto o = Make(Load(OnePart({Key(0, 1), Key(10, 2)}, 10, 0, false, {5, 6, 7})));
    auto a = o->CreateAnim("a");
    const L3D_ANIMINST_PART& r = RootRecord(a);
    EXPECT_FLOAT_EQ(r.segments[0].position[0].x, 6.0f);
    EXPECT_FLOAT_EQ(r.segments[0].position[0].y, 6.0f);
    EXPECT_FLOAT_EQ(r.base._41, -5.0f);
    o->SetAnim(a, true);
    o->ForwardAnimFrame();
    auto p = Part(o);
    EXPECT_FLOAT_EQ(p->root.pivot.z, 7.0f);
    EXPECT_FLOAT_EQ(p->root.translation.x, 1.0f);
    EXPECT_FLOAT_EQ(p->palette[0]._41, 1.0f);
    EXPECT_FLOAT_EQ(p->palette[0]._42, 0.0f);
}

// Frame-by-frame cursor: a segment of length 10 shows t = 0, 0.1 ... 0.9,
// then t = 0 of the next; t = 1 is never evaluated.
TEST_F(InstanceTest, CursorTable) {
    auto o = Make(Load(OnePart({Key(0, 0), Key(10, 10), Key(20, 20), Key(30, 30)}, 40, 10)));
    auto a = o->CreateAnim("a");
    o->SetAnim(a, true);
    auto p = Part(o);
    // The pose at frame f of the first pass and of the loop after it.
    auto expected = [](uint32_t f, uint32_t& segment, uint32_t& remaining) {
        float x;
        if (f < 30) {
            segment = f / 10;
            remaining = 9 - f % 10;
            x = float(f);
        } else {
            const uint32_t g = (f - 30) % 30;  // 30 frames per loop: 20 back, 10 up
            if (g < 20) {
                segment = 3;
                remaining = 19 - g;
                x = 30.0f - float(g) * 0.5f;
            } else {
                segment = 2;
                remaining = 9 - (g - 20);
                x = 20.0f + float(g - 20);
            }
        }
        return x;
    };
    for (uint32_t f = 0; f < 100; ++f) {
        o->ForwardAnimFrame();
        uint32_t segment, remaining;
        const float x = expected(f, segment, remaining);
        EXPECT_EQ(p->root.segment, segment) << "frame " << f;
        EXPECT_EQ(p->root.remaining, remaining) << "frame " << f;
        EXPECT_NEAR(p->root.translation.x, x, 1e-4f) << "frame " << f;
    }
}

// One step of n frames gives the cursor and pose of n one-frame steps,
// through several segments and the wrap to the loop segment.
TEST_F(InstanceTest, MultiFrameStepsMatchSingleSteps) {
    auto d = Load(OnePart({Key(0, 0), Key(10, 10), Key(20, 20), Key(30, 30)}, 40, 10));
    for (uint32_t n : {1u, 9u, 10u, 11u, 31u, 65u, 200u}) {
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
        EXPECT_EQ(pm->root.segment, ps->root.segment);
        EXPECT_EQ(pm->root.remaining, ps->root.remaining);
        EXPECT_NEAR(pm->root.translation.x, ps->root.translation.x, 1e-4f);
    }
    // 65 frames from the rewind land on frame 64: segment 3 of the second
    // pass, t = 0.2.
    auto o = Make(d);
    o->SetAnim(o->CreateAnim("a"), true);
    auto p = Part(o);
    LMat identity;
    D3DXMatrixIdentity(&identity);
    p->_UpdateNode(p->root, 65, identity, o->motion, nullptr, 0);
    EXPECT_EQ(p->root.segment, 3u);
    EXPECT_EQ(p->root.remaining, 15u);
    EXPECT_NEAR(p->root.translation.x, 28.0f, 1e-4f);
}

// A record with one segment keeps the pose of that segment at t = 0.
TEST_F(InstanceTest, OneSegmentRecordHoldsItsPose) {
    auto o = Make(Load(OnePart({Key(0, 3)}, 10, 0, true)));
    auto a = o->CreateAnim("a");
    o->SetAnim(a, true);
    auto p = Part(o);
    EXPECT_EQ(p->root.binding, &a->records[0]);
    for (int f = 0; f < 200; ++f) {
        o->ForwardAnimFrame();
        ASSERT_FLOAT_EQ(p->root.translation.x, 3.0f) << f;
        ASSERT_EQ(p->root.remaining, 70u);
    }
    // The unbound bone still got its identity rest pose and follows the root.
    EXPECT_EQ(p->rootBones[0].node.binding, nullptr);
    EXPECT_FLOAT_EQ(p->rootBones[0].node.local._41, 0.0f);
    EXPECT_FLOAT_EQ(p->palette[1]._41, 3.0f);
}

// The hidden bit of a key hides the part on the root node and never reaches
// a bone node's segment flags.
TEST_F(InstanceTest, HiddenBitOnRootAndBone) {
    kzo::Model m = OnePart({Key(0, 0, 1), Key(5, 0, 0)}, 10, 0, true);
    m.anims[0].motions[1].keys = {Key(0, 0, 1), Key(5, 0, 0)};
    auto o = Make(Load(m));
    o->SetAnim(o->CreateAnim("a"), true);
    auto p = Part(o);
    for (uint32_t f = 0; f < 10; ++f) {
        o->ForwardAnimFrame();
        EXPECT_EQ(p->IsHidden(), f < 5) << f;
        EXPECT_EQ(p->root.segmentFlags & 1u, f < 5 ? 1u : 0u) << f;
        EXPECT_EQ(p->rootBones[0].node.segmentFlags & 1u, 0u) << f;
    }
    // Hidden only on the bone: the part shows.
    m = OnePart({Key(0, 0), Key(5, 0)}, 10, 0, true);
    m.anims[0].motions[1].keys = {Key(0, 0, 1), Key(5, 0, 0)};
    o = Make(Load(m));
    o->SetAnim(o->CreateAnim("a"), true);
    o->ForwardAnimFrame();
    EXPECT_FALSE(Part(o)->IsHidden());
}

TEST_F(InstanceTest, CubicCoefficients) {
    float c[4];
    // Evenly spaced points on a line: the cubic is the line itself.
    l3dCalcCubicCoef(10, 10, 0.0f, 1.0f, 2.0f, 3.0f, 10, c);
    EXPECT_FLOAT_EQ(c[0], 0.0f);
    EXPECT_FLOAT_EQ(c[1], 0.0f);
    EXPECT_FLOAT_EQ(c[2], 1.0f);
    EXPECT_FLOAT_EQ(c[3], 1.0f);
    // No previous gap: the start slope is the segment's own; no next gap:
    // the end slope is 0.
    l3dCalcCubicCoef(0, 10, 5.0f, 1.0f, 3.0f, 9.0f, 0, c);
    const float m0 = 2.0f, m1 = 0.0f;
    EXPECT_FLOAT_EQ(c[0], 2.0f * 1.0f - 2.0f * 3.0f + m1 + m0);
    EXPECT_FLOAT_EQ(c[1], 3.0f * 3.0f - 3.0f * 1.0f - 2.0f * m0 - m1);
    EXPECT_FLOAT_EQ(c[2], m0);
    // Uneven gaps weight the tangent by the neighbouring gap.
    l3dCalcCubicCoef(5, 10, 0.0f, 1.0f, 3.0f, 4.0f, 20, c);
    EXPECT_FLOAT_EQ(c[2], (5.0f * 2.0f + 10.0f * 1.0f) / 15.0f);
}

// A cubic segment passes through both keys at t = 0 and (nearly) t = 1.
TEST_F(InstanceTest, CubicSegmentsInterpolateThroughTheKeys) {
    auto o = Make(Load(OnePart({Key(0, 0, 2), Key(10, 10, 2), Key(20, 0, 2)}, 20, 0)));
    auto a = o->CreateAnim("a");
    o->SetAnim(a, true);
    auto p = Part(o);
    std::vector<float> xs;
    for (int f = 0; f <= 20; ++f) {
        o->ForwardAnimFrame();
        xs.push_back(p->root.translation.x);
    }
    EXPECT_FLOAT_EQ(xs[0], 0.0f);
    EXPECT_NEAR(xs[10], 10.0f, 1e-4f);
    EXPECT_NEAR(xs[20], 0.0f, 1e-4f);
    // A smooth peak at key 10: both neighbours just below it (segment 0
    // starts with its own slope, so they differ).
    EXPECT_NEAR(xs[9], 9.81f, 1e-4f);
    EXPECT_NEAR(xs[11], 9.72f, 1e-4f);
}

// A rotation key turns the part about its pivot.
TEST_F(InstanceTest, RotationTurnsAboutThePivot) {
    kzo::Key k0 = Key(0, 0), k1 = Key(10, 0);
    const float h = std::sqrt(0.5f);
    k0.rotation = {0, 0, h, h};  // 90 degrees about z
    k1.rotation = {0, 0, h, h};
    auto o = Make(Load(OnePart({k0, k1}, 10, 0, false, {1, 0, 0})));
    o->SetAnim(o->CreateAnim("a"), true);
    o->ForwardAnimFrame();
    auto p = Part(o);
    D3DXVECTOR3 pivot(1, 0, 0), point(2, 0, 0), out;
    D3DXVec3TransformCoord(&out, &pivot, &p->palette[0]);
    EXPECT_NEAR(out.x, 1.0f, 1e-5f);
    EXPECT_NEAR(out.y, 0.0f, 1e-5f);
    D3DXVec3TransformCoord(&out, &point, &p->palette[0]);
    EXPECT_NEAR(out.x, 1.0f, 1e-5f);
    EXPECT_NEAR(out.y, 1.0f, 1e-5f);
    // The node's motion state is the pivot in world space.
    EXPECT_NEAR(p->root.motion.position.x, 1.0f, 1e-5f);
    EXPECT_NEAR(p->root.motion.rotation.z, h, 1e-5f);
}
