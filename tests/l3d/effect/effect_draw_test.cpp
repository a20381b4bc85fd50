// What the drawing hands to the renderer: elements in draw-key order, the
// built-in shapes and models in view space, colours, and trails (sample
// counts, strip vertices and ends). No device is needed: the registration
// only copies the geometry.
#include "tests/l3d/effect/effect_test.h"

namespace {

// Adds a shared definition and an identity view to the base fixture. With that view, the
// view-space positions in an element equal world positions, so tests can compare them with the
// recipe's numbers directly.
class EffectDraw : public efxtest::Fixture {
protected:
    // Image 2 has blend 6, one past the last valid kind. It loads without complaint, because the
    // kind is checked only when the image is drawn.
    void SetUp() override {
        Fixture::SetUp();
        // Image 0: pivot (0.5, 0.5) over the rectangle (0.25, 0.5)-(0.75, 1),
        // half-grey; image 1 additive; a model of 300 vertices.
        std::string def =
            "texture 0\n"
            "image 0 0.25 0.5 0.75 1 0.5 0.5 0.5 1 1 1 0\n"
            "image 0 0 0 1 1 0 1 1 1 1 1 1\n"
            "image 0 0 0 1 1 0 1 1 1 1 1 6\n"
            "model\n";
        // Vertex i sits at x = i, so a position tells which vertex it came from. All share the
        // colour (1, 0.5, 1, 1) and the texture point (1, 0.5).
        for (int i = 0; i < 300; ++i)
            def += "vertex " + std::to_string(i) + " 0 0 1 0.5 1 1 1 0.5\n";
        def += "index 0 1 2 297 298 299\nend\n";
        Define(def);
        D3DXMatrixIdentity(&identity_);
        renderer_.SetViewProjection(identity_, identity_);
    }
    // Draw fills the entries from 0 again each time, so a reference taken here describes the
    // latest Draw only.
    const _L3D_EFFECT_ZSDPART& Entry(uint32_t i) { return manager_->GetZsdEntry(i); }
    static D3DXVECTOR3 At(const L3D_RENDERER_VERTEX& v) {
        return D3DXVECTOR3(v.position[0], v.position[1], v.position[2]);
    }
    LMat identity_;
};

// The part started first has draw key 2 and the second has key 1, so start order and key order
// disagree and only sorting by key gives the expected list.
TEST_F(EffectDraw, PartsBecomeElementsInDrawKeyOrder) {
    L3D_EFFECT_DATA* d = Load(
        "root 0\nevent 0 start 0\nevent 0 start 1\nevent 9 end\n"
        "part 0\nevent 0 image 0 -1 2\nevent 9 end\n"
        "part 0\nevent 0 image 1 -1 1\nevent 9 end\n");
    Play(d);
    manager_->Task();
    const uint32_t before = renderer_.RegisteredGroupCount();
    manager_->Draw();
    // The two elements are linked through next and registered together, so the count rises by one
    // and not by two.
    EXPECT_EQ(renderer_.RegisteredGroupCount(), before + 1);
    // Key 1 (image 1, additive: triangle order kept) first, then key 2.
    const L3D_RENDERER_ZSDREGIST_ELEMENT& first = Entry(0).element;
    EXPECT_EQ(first.next, &Entry(1).element);
    EXPECT_EQ(Entry(1).element.next, nullptr);
    // The additive element carries one flag bit more than the plain one: 3 against 1.
    EXPECT_EQ(first.flags, 3u);
    EXPECT_EQ(Entry(1).element.flags, 1u);
    // The user pointer is the texture's slot for the image's blend kind: image 1 has blend 1 and
    // gets slot 1, image 0 has blend 0 and gets slot 0.
    EXPECT_EQ(first.user, &manager_->GetTexture(0).slots[1]);
    EXPECT_EQ(Entry(1).element.user, &manager_->GetTexture(0).slots[0]);
    EXPECT_EQ(first.callback, &L3DEffectManager::_DrawZSDPart);
}

TEST_F(EffectDraw, PausedEffectsAreHiddenOnlyWithBitOne) {
    L3D_EFFECT_DATA* d = Load("root 0\nevent 0 image 0 -1 0\nevent 99 end\n");
    L3D_EFFECT_WORKROOT* root = Play(d);
    manager_->Task();
    // Modes 3 and 2 contain bit 1 and register nothing; modes 1 and 0 still draw. The pause count
    // is the same in every case and no Task runs in between, so the mode alone decides.
    const struct {
        uint32_t mode;
        uint32_t groups;
    } cases[] = {{3, 0}, {2, 0}, {1, 1}, {0, 1}};
    for (const auto& c : cases) {
        root->pauseMode = c.mode;
        root->pauseCount = 4;
        const uint32_t before = renderer_.RegisteredGroupCount();
        manager_->Draw();
        EXPECT_EQ(renderer_.RegisteredGroupCount() - before, c.groups) << "mode " << c.mode;
    }
}

// The centred pivot puts the corners 0.5 either side of the moved centre, x = 10. The colour goes
// below 0 and above 1 on purpose to reach both clamps.
TEST_F(EffectDraw, FlatSpritePivotTextureAndColour) {
    L3D_EFFECT_DATA* d = Load(
        "root 0\nevent 0 image 0 -1 0\nevent 0 colour 1 1.2 -0.3 1\n"
        "event 0 move 10 0 0\nevent 99 end\n");
    Play(d);
    manager_->Task();
    manager_->Draw();
    const L3D_RENDERER_ZSDREGIST_ELEMENT& e = Entry(0).element;
    ASSERT_EQ(e.vertexCount, 4u);
    ASSERT_EQ(e.indexCount, 6u);
    // Two triangles share the edge 1-2. The corners run top left, bottom left, top right, bottom
    // right.
    const uint16_t quad[6] = {0, 1, 2, 2, 1, 3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(e.indices[i], quad[i]);
    // Columns are x, y, u and v. v grows downwards: the upper corners at y = 0.5 take v0 = 0.5 and
    // the lower ones take v1 = 1.
    const float expect[4][4] = {{9.5f, 0.5f, 0.25f, 0.5f},
                                {9.5f, -0.5f, 0.25f, 1},
                                {10.5f, 0.5f, 0.75f, 0.5f},
                                {10.5f, -0.5f, 0.75f, 1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(e.vertices[i].position[0], expect[i][0]) << i;
        EXPECT_FLOAT_EQ(e.vertices[i].position[1], expect[i][1]) << i;
        EXPECT_FLOAT_EQ(e.vertices[i].u, expect[i][2]) << i;
        EXPECT_FLOAT_EQ(e.vertices[i].v, expect[i][3]) << i;
        // Image colour (0.5, 1, 1, 1) times (1, 1.2, -0.3, 1): 128, 255, 0, alpha 255.
        EXPECT_EQ(e.vertices[i].diffuse, 0xFF80FF00u);
    }
    // The vertices are already in view space, so the same array serves as the positions for
    // sorting.
    EXPECT_EQ(e.viewPositions, e.vertices);
}

// Values are clamped and then rounded to nearest: 0.5 x 255 = 127.5 gives 128, where cutting off
// would give 127, and 0.0019 x 255 = 0.48 gives 0.
TEST_F(EffectDraw, ColourBytes) {
    using l3deffect_detail::ColourByte;
    EXPECT_EQ(ColourByte(0.5f), 128u);
    EXPECT_EQ(ColourByte(1.2f), 255u);
    EXPECT_EQ(ColourByte(-0.3f), 0u);
    EXPECT_EQ(ColourByte(1.0f / 255.0f), 1u);
    EXPECT_EQ(ColourByte(0.0019f), 0u);
}

TEST_F(EffectDraw, BuiltInShapes) {
    struct Case {
        int32_t model;
        uint32_t vertices;
        uint32_t indices;
        uint32_t maxIndex;
    };
    // Model -3 has three planes of 9 points and 8 triangles each: 27 vertices and 72 indices. The
    // largest index is one less than the vertex count in every row, so the last vertex is used and
    // none beyond it.
    const Case cases[] = {{-1, 4, 6, 3}, {-2, 12, 24, 11}, {-3, 27, 72, 26}, {-4, 4, 6, 3}};
    // Each recipe needs its own number, because loading a number that is already taken is fatal.
    uint32_t nnid = 1;
    for (const Case& c : cases) {
        L3D_EFFECT_DATA* d = Load(
            "root 0\nevent 0 image 0 " + std::to_string(c.model) + " 0\nevent 99 end\n", nnid++);
        Play(d);
        manager_->Task();
        manager_->Draw();
        const L3D_RENDERER_ZSDREGIST_ELEMENT& e = Entry(0).element;
        EXPECT_EQ(e.vertexCount, c.vertices) << c.model;
        ASSERT_EQ(e.indexCount, c.indices) << c.model;
        uint32_t top = 0;
        for (uint32_t i = 0; i < e.indexCount; ++i) top = std::max<uint32_t>(top, e.indices[i]);
        EXPECT_EQ(top, c.maxIndex) << c.model;
        // Clears the shape just checked, so that entry 0 belongs to the next one.
        manager_->StopAllWork();
    }
}

// Each plane owns 9 consecutive vertices, so 8, 17 and 26 are the same point on the planes z = 0,
// x = 0 and y = 0.
TEST_F(EffectDraw, CrossedPlanesStandOnTheOtherAxes) {
    L3D_EFFECT_DATA* d = Load("root 0\nevent 0 image 0 -3 0\nevent 99 end\n");
    Play(d);
    manager_->Task();
    manager_->Draw();
    const L3D_RENDERER_VERTEX* v = Entry(0).element.vertices;
    // Point 8 of each plane is (1 - px, py - 1) = (0.5, -0.5).
    EXPECT_EQ(At(v[8]), D3DXVECTOR3(0.5f, -0.5f, 0));
    EXPECT_EQ(At(v[17]), D3DXVECTOR3(0, -0.5f, 0.5f));
    EXPECT_EQ(At(v[26]), D3DXVECTOR3(-0.5f, 0, 0.5f));
    // Point 3 takes the middle of the image rectangle in both directions: (0.25 + 0.75) / 2 = 0.5
    // and (0.5 + 1) / 2 = 0.75.
    EXPECT_FLOAT_EQ(v[3].u, 0.5f);   // um
    EXPECT_FLOAT_EQ(v[3].v, 0.75f);  // vm
}

TEST_F(EffectDraw, CameraFacingSpriteIgnoresTheViewRotation) {
    L3D_EFFECT_DATA* d = Load("root 0\nevent 0 image 0 -4 0\nevent 0 move 0 0 -5\nevent 99 end\n");
    Play(d);
    manager_->Task();
    // A camera turned a quarter about y.
    LMat view;
    D3DXMatrixRotationY(&view, 1.5707964f);
    // The view is set after Task and before Draw, so the facing has to be worked out while
    // drawing.
    renderer_.SetViewProjection(view, identity_);
    manager_->Draw();
    const L3D_RENDERER_VERTEX* v = Entry(0).element.vertices;
    // Every corner keeps the view depth of the part's centre.
    D3DXVECTOR3 centre;
    const D3DXVECTOR3 world(0, 0, -5);
    D3DXVec3TransformCoord(&centre, &world, &view);
    // The quarter turn brings the centre to about (-5, 0, 0), and the corners are offset from
    // there in view space. A sprite that turned with the view would have its width along z, and
    // its corners would differ in depth.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(v[i].position[2], centre.z, 1e-5) << i;
    EXPECT_NEAR(v[0].position[0], centre.x - 0.5f, 1e-5);
    EXPECT_NEAR(v[0].position[1], centre.y + 0.5f, 1e-5);
}

TEST_F(EffectDraw, ModelVerticesGrowTheEntryBuffer) {
    L3D_EFFECT_DATA* d = Load("root 0\nevent 0 image 0 0 0\nevent 0 move 0 1 0\nevent 99 end\n");
    Play(d);
    manager_->Task();
    manager_->Draw();
    const _L3D_EFFECT_ZSDPART& entry = Entry(0);
    // 300 vertices do not fit in 256, so the buffer ends at 512, the next power of two.
    EXPECT_EQ(entry.vertices.GetCapacity(), 512u);
    ASSERT_EQ(entry.element.vertexCount, 300u);
    EXPECT_EQ(entry.element.indexCount, 6u);
    // The indices are not copied: the entry points into the model's own array, so the model must
    // outlive the entry's use.
    EXPECT_EQ(entry.element.indices, manager_->GetModel(0).indices.get());
    const L3D_RENDERER_VERTEX& v = entry.element.vertices[299];
    EXPECT_EQ(At(v), D3DXVECTOR3(299, 1, 0));
    // Texture coordinates across the image's rectangle; vertex colour times
    // the final colour (0.5, 1, 1, 1) x (1, 0.5, 1, 1).
    EXPECT_FLOAT_EQ(v.u, 0.25f + 0.5f * 1.0f);
    EXPECT_FLOAT_EQ(v.v, 0.5f + 0.5f * 0.5f);
    EXPECT_EQ(v.diffuse, 0xFF8080FFu);
    // This counts the entries that are kept ready, not those drawn: one element was drawn, and
    // growing its vertex buffer added no entry.
    EXPECT_EQ(manager_->GetZsdEntryCount(), 64u);
}

TEST_F(EffectDraw, BadBlendKindIsFatal) {
    L3D_EFFECT_DATA* d = Load("root 0\nevent 0 image 2 -1 0\nevent 99 end\n");
    Play(d);
    manager_->Task();
    l3dtest::expectFatal([&] { manager_->Draw(); }, "[L3DEffectManager::Draw] 未対応のblend(6)");
}

// Trails: sample counts while recording and ageing, the strip's vertices
// and its ends.
class EffectTrail : public EffectDraw {
protected:
    // The trail gets the addresses of a_ and b_, so a test steers it by changing them between
    // calls. The fixture's own address is the key that ReleaseKey(this) later lets go.
    L3D_EFFECT_WORKROOT* PlayTrail(const char* recipe) {
        L3D_EFFECT_DATA* d = Load(recipe, nnid_++);
        efxtest::Fixture::PlayArgs a;
        a.trailA = &a_;
        a.trailB = &b_;
        a.key = this;
        return Play(d, 0, a);
    }
    uint32_t Samples(L3D_EFFECT_WORKROOT* root) { return root->rootPart.tracker->sampleCount; }
    D3DXVECTOR3 a_{0, 0, 0}, b_{0, 1, 0};
    uint32_t nnid_ = 1;
};

// The trail has length 10 and an interval of 1 frame. A new sample starts with life 10 and loses
// one per frame, and life 0 is still kept, which makes 11 samples.
TEST_F(EffectTrail, LengthBoundsTheSamplesAndReleaseAgesThemOut) {
    L3D_EFFECT_WORKROOT* root =
        PlayTrail("root 0\nevent 0 image 0 -5 0\nevent 0 trail 10 1\nevent 99 end\n");
    std::vector<uint32_t> counts;
    for (int i = 0; i < 14; ++i) {
        a_.x = float(i);
        manager_->Task();
        counts.push_back(Samples(root));
    }
    EXPECT_EQ(counts, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 11, 11, 11}));
    // The oldest sample is the one of 10 frames ago, with life 0.
    EXPECT_EQ(root->rootPart.tracker->samples[0].life, 0);
    // The newest of the 14 samples has x = 13, so the one ten frames older has x = 3.
    EXPECT_FLOAT_EQ(root->rootPart.tracker->samples[0].a.x, 3.0f);
    // After the release nothing new is recorded, so each frame takes one old sample away. The last
    // sample stays: the count stops at 1 and does not reach 0.
    manager_->ReleaseKey(this);
    counts.clear();
    for (int i = 0; i < 12; ++i) {
        manager_->Task();
        counts.push_back(Samples(root));
    }
    EXPECT_EQ(counts, (std::vector<uint32_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 1, 1}));
}

// A length of 500 keeps age out of play, so the sample limit is what drops the old ones. 70 frames
// minus 64 leaves x = 6 as the oldest and x = 69 as the newest.
TEST_F(EffectTrail, SixtyFourSamplesAtMost) {
    L3D_EFFECT_WORKROOT* root =
        PlayTrail("root 0\nevent 0 image 0 -5 0\nevent 0 trail 500 1\nevent 999 end\n");
    for (int i = 0; i < 70; ++i) {
        a_.x = float(i);
        manager_->Task();
    }
    EXPECT_EQ(Samples(root), 64u);
    EXPECT_FLOAT_EQ(root->rootPart.tracker->samples[0].a.x, 6.0f);
    EXPECT_FLOAT_EQ(root->rootPart.tracker->samples[63].a.x, 69.0f);
    manager_->Draw();
    // The 64 samples and the live points make 65 pairs, so 130 vertices, and 64 segments of 6
    // indices, so 384.
    EXPECT_EQ(Entry(0).element.vertexCount, 130u);
    EXPECT_EQ(Entry(0).element.indexCount, 384u);
}

TEST_F(EffectTrail, IntervalSpacesTheSamples) {
    L3D_EFFECT_WORKROOT* root =
        PlayTrail("root 0\nevent 0 image 0 -5 0\nevent 0 trail 20 3\nevent 99 end\n");
    std::vector<uint32_t> counts;
    for (int i = 0; i < 8; ++i) {
        manager_->Task();
        counts.push_back(Samples(root));
    }
    // Samples are taken on the 1st, 4th and 7th Task; the calls between them leave the count
    // alone.
    EXPECT_EQ(counts, (std::vector<uint32_t>{1, 1, 1, 2, 2, 2, 3, 3}));
}

TEST_F(EffectTrail, RecordsOnlyWhileShowingTheTrailShape) {
    L3D_EFFECT_WORKROOT* root = PlayTrail(
        "root 0\nevent 0 image 0 -5 0\nevent 0 trail 10 1\nevent 3 image 0 -1 0\nevent 99 end\n");
    for (int i = 0; i < 3; ++i) manager_->Task();
    EXPECT_EQ(Samples(root), 3u);
    // The fourth Task reaches frame 3, where the image event replaces shape -5 with -1. The
    // samples are dropped at once and do not age out.
    manager_->Task();
    EXPECT_EQ(Samples(root), 0u);
}

TEST_F(EffectTrail, StripEnds) {
    L3D_EFFECT_WORKROOT* root =
        PlayTrail("root 0\nevent 0 image 0 -5 0\nevent 0 trail 4 1\nevent 99 end\n");
    manager_->Task();
    ASSERT_EQ(Samples(root), 1u);
    // One sample and live points: one segment from the sample to the
    // current points, which are drawn at u1.
    a_ = D3DXVECTOR3(2, 0, 0);
    b_ = D3DXVECTOR3(2, 1, 0);
    manager_->Draw();
    const L3D_RENDERER_ZSDREGIST_ELEMENT& e = Entry(0).element;
    ASSERT_EQ(e.vertexCount, 4u);
    ASSERT_EQ(e.indexCount, 6u);
    const uint16_t strip[6] = {0, 1, 2, 2, 1, 3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(e.indices[i], strip[i]);
    EXPECT_EQ(At(e.vertices[0]), D3DXVECTOR3(0, 0, 0));
    EXPECT_EQ(At(e.vertices[1]), D3DXVECTOR3(0, 1, 0));
    EXPECT_EQ(At(e.vertices[2]), D3DXVECTOR3(2, 0, 0));
    EXPECT_EQ(At(e.vertices[3]), D3DXVECTOR3(2, 1, 0));
    // Life 4 of length 4: u = u0 + (u1 - u0) x 1.
    EXPECT_FLOAT_EQ(e.vertices[0].u, 0.75f);
    // Across the strip, the a side takes v0 = 0.5 and the b side takes v1 = 1.
    EXPECT_FLOAT_EQ(e.vertices[0].v, 0.5f);
    EXPECT_FLOAT_EQ(e.vertices[1].v, 1.0f);
    EXPECT_FLOAT_EQ(e.vertices[2].u, 0.75f);
    // Without live points one sample draws nothing; two samples one segment.
    manager_->ReleaseKey(this);
    const uint32_t groups = renderer_.RegisteredGroupCount();
    manager_->Draw();
    EXPECT_EQ(renderer_.RegisteredGroupCount(), groups);
}

TEST_F(EffectTrail, SegmentsWithoutLivePoints) {
    L3D_EFFECT_WORKROOT* root =
        PlayTrail("root 0\nevent 0 image 0 -5 0\nevent 0 trail 8 1\nevent 99 end\n");
    for (int i = 0; i < 3; ++i) {
        a_.x = float(i);
        manager_->Task();
    }
    // Releasing does not age the samples by itself; that happens in Task, so all three are still
    // there to draw.
    manager_->ReleaseKey(this);
    ASSERT_EQ(Samples(root), 3u);
    manager_->Draw();
    const L3D_RENDERER_ZSDREGIST_ELEMENT& e = Entry(0).element;
    // Three samples make three pairs of vertices and two segments. With live points there would be
    // a fourth pair.
    EXPECT_EQ(e.vertexCount, 6u);
    EXPECT_EQ(e.indexCount, 12u);
    EXPECT_FLOAT_EQ(e.vertices[4].position[0], 2.0f);
    // Older samples have less life: u falls towards u0 along the strip.
    EXPECT_LT(e.vertices[0].u, e.vertices[4].u);
    // The oldest of the three samples has aged two frames, so its life is 6 of 8 and u = 0.25 +
    // 0.5 x 0.75 = 0.625. The newest still has life 8 and u = 0.75.
    EXPECT_FLOAT_EQ(e.vertices[0].u, 0.25f + 0.5f * 6.0f / 8.0f);
}

}  // namespace
