// CPU skinning of positions into view space: rigid, one unweighted influence,
// weighted blends of two to four, and the refused inputs.
#include "compat/d3dx9/d3dx9_math.h"
#include "l3d/render/L3DRenderer.h"
#include "tests/support/l3d_test.h"

#include <cmath>

namespace {

LMat Translation(float x, float y, float z) {
    LMat m;
    D3DXMatrixTranslation(&m, x, y, z);
    return m;
}

LMat RotationZ(float a) {
    LMat m;
    D3DXMatrixRotationZ(&m, a);
    return m;
}

L3D_RENDERER_VERTEX Vertex(float x, float y, float z, std::initializer_list<uint8_t> bones,
                           std::initializer_list<float> weights) {
    L3D_RENDERER_VERTEX v{};
    v.position[0] = x;
    v.position[1] = y;
    v.position[2] = z;
    int i = 0;
    for (uint8_t b : bones) v.bones[i++] = b;
    i = 0;
    for (float w : weights) v.weights[i++] = w;
    return v;
}

D3DXVECTOR3 Apply(const LMat& m, const L3D_RENDERER_VERTEX& v) {
    const D3DXVECTOR3 p(v.position[0], v.position[1], v.position[2]);
    D3DXVECTOR3 out;
    D3DXVec3TransformCoord(&out, &p, &m);
    return out;
}

struct Scene {
    // Pose matrices: entry 0 the part's own, 1-3 its bones.
    LMat poses[4];
    // The material's bone list: palette indices 3 and 1 (bone bytes 1 and 2).
    uint32_t boneList[2] = {3, 1};
    LMat view;
    Scene() {
        poses[0] = Translation(0, 0, -1);
        poses[1] = RotationZ(1.5707964f);
        LMat r = RotationZ(0.5f), t = Translation(2, 0, 0);
        D3DXMatrixMultiply(&poses[2], &r, &t);
        poses[3] = Translation(0, 3, 0);
        view = Translation(0.5f, 0, -4);
    }
    // The view-space matrix a bone byte selects.
    LMat byByte(uint8_t b) const {
        const LMat& pose = b == 0 ? poses[0] : poses[boneList[b - 1]];
        LMat m;
        D3DXMatrixMultiply(&m, &pose, &view);
        return m;
    }
};

void ExpectNear(const float* got, const D3DXVECTOR3& want) {
    EXPECT_NEAR(got[0], want.x, 1e-5f);
    EXPECT_NEAR(got[1], want.y, 1e-5f);
    EXPECT_NEAR(got[2], want.z, 1e-5f);
}

TEST(VertexPoses, BlendsEachInfluenceThroughTheBoneList) {
    L3DRenderer r;
    const Scene s;
    const L3D_RENDERER_VERTEX v[] = {
        Vertex(1, 2, 3, {2, 0, 0, 0}, {0.25f, 0.75f}),
        Vertex(-1, 0.5f, 2, {1, 2, 0, 0}, {0.3f, 0.7f}),
        Vertex(0.2f, -0.4f, 1, {0, 1, 2, 1}, {0.1f, 0.2f, 0.3f, 0.4f}),
    };
    for (uint32_t blend = 0; blend <= 4; ++blend) {
        SCOPED_TRACE(blend);
        ASSERT_EQ(r.ProcessVertexPoses(v, 3, blend, s.boneList, 2, s.poses, 4, s.view), 3u);
        for (uint32_t k = 0; k < 3; ++k) {
            D3DXVECTOR3 want(0, 0, 0);
            if (blend == 0) {
                want = Apply(s.byByte(0), v[k]);
            } else if (blend == 1) {
                // One influence is taken whole, whatever its weight says.
                want = Apply(s.byByte(v[k].bones[0]), v[k]);
            } else {
                for (uint32_t i = 0; i < blend; ++i)
                    want += Apply(s.byByte(v[k].bones[i]), v[k]) * v[k].weights[i];
            }
            SCOPED_TRACE(k);
            ExpectNear(r.GetPoseVertices()[k].position, want);
        }
    }
    // Only positions are written: a second call over fewer vertices leaves the
    // rest of the buffer as it was.
    const D3DXVECTOR3 third(r.GetPoseVertices()[2].position[0], r.GetPoseVertices()[2].position[1],
                            r.GetPoseVertices()[2].position[2]);
    ASSERT_EQ(r.ProcessVertexPoses(v, 1, 0, s.boneList, 2, s.poses, 4, s.view), 1u);
    ExpectNear(r.GetPoseVertices()[2].position, third);
}

TEST(VertexPoses, RefusedInputsAreFatal) {
    l3dtest::LogScope log;
    L3DRenderer r;
    const Scene s;
    const L3D_RENDERER_VERTEX v[] = {Vertex(0, 0, 0, {3, 0, 0, 0}, {1})};
    l3dtest::expectFatal([&] { r.ProcessVertexPoses(v, 1, 0, s.boneList, 2, s.poses, 0, s.view); },
                         "[L3DRenderer::ProcessVertexPoses] matcountが0");
    l3dtest::expectFatal([&] { r.ProcessVertexPoses(v, 1, 5, s.boneList, 2, s.poses, 4, s.view); },
                         "[L3DRenderer::ProcessVertexPoses] サポートしていないボーン数(5)");
    // A bone byte past the material's list, and a list entry past the poses.
    l3dtest::expectFatal([&] { r.ProcessVertexPoses(v, 1, 1, s.boneList, 2, s.poses, 4, s.view); },
                         "[L3DRenderer::ProcessVertexPoses]");
    const uint32_t far[1] = {4};
    l3dtest::expectFatal([&] { r.ProcessVertexPoses(v, 1, 0, far, 1, s.poses, 4, s.view); },
                         "[L3DRenderer::ProcessVertexPoses]");
}

}  // namespace
