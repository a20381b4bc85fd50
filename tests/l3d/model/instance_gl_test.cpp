// Part instances on a device with hardware vertex shaders: their buffers,
// and the upload rules (a dirty copy is uploaded only on a frame it is not
// drawn from directly).
#include "instance_fixture.h"
#include "tests/l3d/render/render_test.h"

#include <cstring>

using namespace insttest;

namespace {

// The y of vertex 0 as the vertex buffer holds it.
float BufferY(const L3D_PARTINST_MAT& m) {
    void* bits = nullptr;
    EXPECT_EQ(m.vertexBuffer->buffer->Lock(0, 0, &bits, D3DLOCK_READONLY), D3D_OK);
    float y = 0.0f;
    std::memcpy(&y, static_cast<const char*>(bits) + 4, 4);
    m.vertexBuffer->buffer->Unlock();
    return y;
}

kzo::Model Morphing() {
    kzo::Model m = OnePart({}, 20, 10);
    m.parts[0].morphMaps.push_back({"A", {{0, 0, {0, 4, 0, 0, 0, 1}}}});
    // Rest at 0, map A reached at frame 4, then the group stops.
    m.anims[0].motions[0].morphGroups.push_back({"g", {{4, 1}}});
    return m;
}

}  // namespace

TEST_F(InstanceTest, UploadsWaitForAFrameWithoutTheDirectCopy) {
    rendertest::RenderRig rig;
    rig.create();
    ASSERT_TRUE(rig.device->GetFlags() & L3D_CAPS_VSHADER);
    rcptr<L3DObjectInstance> o;
    rig.renderer->CreateObjectInstance(o, Load(Morphing()), params);
    auto p = Part(o);
    const L3D_PARTINST_MAT& m = p->materials[0];
    ASSERT_TRUE(m.vertexBuffer);
    ASSERT_TRUE(m.indexBuffer);
    EXPECT_EQ(m.vertexBuffer->size, 3u * 56u);

    o->SetAnim(o->CreateAnim("a"), true);
    for (uint32_t f = 0; f <= 4; ++f) {
        o->ForwardAnimFrame();
        // Drawn from the copy: dirty, and the buffer keeps the rest shape.
        EXPECT_EQ(m.flags & 7u, 7u) << f;
        EXPECT_EQ(BufferY(m), 0.0f) << f;
    }
    EXPECT_EQ(m.vertices.items[0].position[1], 4.0f);
    // The group has finished: the first frame without the direct copy uploads.
    o->ForwardAnimFrame();
    EXPECT_EQ(m.flags & (L3D_PARTINST_MAT::kDrawCopy | L3D_PARTINST_MAT::kDirty), 0u);
    EXPECT_EQ(BufferY(m), 4.0f);

    // A restore marks the copy dirty; it is uploaded by the next frame.
    o->SetAnim({}, true);
    EXPECT_NE(m.flags & L3D_PARTINST_MAT::kDirty, 0u);
    EXPECT_EQ(BufferY(m), 4.0f);
    o->ForwardAnimFrame();
    EXPECT_EQ(BufferY(m), 0.0f);
    o.Reset();
}

// Without hardware vertex shaders a part has no buffers and is drawn from
// its copy; UploadVertices only clears the dirty bit.
TEST_F(InstanceTest, NoBuffersWithoutHardwareShaders) {
    auto o = Make(Load(Morphing()));
    auto p = Part(o);
    L3D_PARTINST_MAT& m = p->materials[0];
    EXPECT_FALSE(m.vertexBuffer);
    EXPECT_FALSE(m.indexBuffer);
    m.flags |= L3D_PARTINST_MAT::kDirty | L3D_PARTINST_MAT::kDrawCopy;
    p->UploadVertices();
    EXPECT_NE(m.flags & L3D_PARTINST_MAT::kDirty, 0u);
    m.flags &= ~L3D_PARTINST_MAT::kDrawCopy;
    p->UploadVertices();
    EXPECT_EQ(m.flags & L3D_PARTINST_MAT::kDirty, 0u);
}
