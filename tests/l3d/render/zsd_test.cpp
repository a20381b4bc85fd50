// Z-sorted groups without a device: order, triangle sorting, merging, fog
// fields and recycling, seen through the callbacks.
#include "l3d/render/L3DRenderer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Call {
    void* user;
    std::vector<float> xs;  // u of every vertex
    std::vector<uint16_t> indices;
    L3DRendererFog fog;
};
std::vector<Call> g_calls;

void Record(L3DRenderer* r, const L3D_RENDERER_VERTEX* v, uint32_t nv, const uint16_t* idx,
            uint32_t ni, void* user) {
    Call c;
    c.user = user;
    for (uint32_t i = 0; i < nv; ++i) c.xs.push_back(v[i].u);
    c.indices.assign(idx, idx + ni);
    c.fog = r->fog;
    g_calls.push_back(c);
}

void Other(L3DRenderer* r, const L3D_RENDERER_VERTEX* v, uint32_t nv, const uint16_t* idx,
           uint32_t ni, void* user) {
    Record(r, v, nv, idx, ni, user);
}

// A triangle list whose vertex i has u = tag + i and view position z = depth[i / 3].
struct Mesh {
    std::vector<L3D_RENDERER_VERTEX> v;
    std::vector<uint16_t> idx;
    Mesh(float tag, std::vector<float> depths) {
        for (size_t t = 0; t < depths.size(); ++t)
            for (int k = 0; k < 3; ++k) {
                L3D_RENDERER_VERTEX x{};
                x.u = tag + float(v.size());
                x.position[2] = depths[t];
                idx.push_back(uint16_t(v.size()));
                v.push_back(x);
            }
    }
};

void Regist(L3DRenderer& r, float distance, const Mesh& m, L3D_RENDERER_ZSDFUNC f, void* user,
            uint32_t flags = 0) {
    const float point[3] = {0.0f, 0.0f, distance};
    r.RegistZSD(point, uint32_t(m.v.size()), m.v.data(), m.v.data(), m.idx.data(),
                uint32_t(m.idx.size()), f, user, flags);
}

int a, b, c;

TEST(Zsd, FarthestGroupFirstAndEqualDistancesInRegistrationOrder) {
    L3DRenderer r;
    g_calls.clear();
    const Mesh m(0, {1});
    Regist(r, 2.0f, m, &Record, &a);
    Regist(r, -5.0f, m, &Record, &b);  // behind: squared distance 25
    Regist(r, 2.0f, m, &Record, &c);
    Regist(r, 1.0f, m, &Record, &b);
    r.DrawZSD();
    ASSERT_EQ(g_calls.size(), 4u);
    EXPECT_EQ(g_calls[0].user, &b);
    EXPECT_EQ(g_calls[1].user, &a);
    EXPECT_EQ(g_calls[2].user, &c);
    EXPECT_EQ(g_calls[3].user, &b);
    EXPECT_EQ(r.RegisteredGroupCount(), 0u);
}

TEST(Zsd, TrianglesFarthestFirstUnlessKeepOrder) {
    L3DRenderer r;
    g_calls.clear();
    const Mesh m(0, {1.0f, 3.0f, -2.0f, 2.5f});
    Regist(r, 3.0f, m, &Record, &a);
    Regist(r, 1.0f, m, &Record, &b, L3D_ZSD_KEEPORDER);
    r.DrawZSD();
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].indices, (std::vector<uint16_t>{3, 4, 5, 9, 10, 11, 6, 7, 8, 0, 1, 2}));
    EXPECT_EQ(g_calls[1].indices, m.idx);
}

TEST(Zsd, ConsecutiveElementsOfOneCallbackAreMerged) {
    L3DRenderer r;
    g_calls.clear();
    const Mesh far(100, {1, 2}), near(200, {1});
    Regist(r, 5.0f, far, &Record, &a);
    Regist(r, 4.0f, near, &Record, &a);
    Regist(r, 3.0f, near, &Other, &a);   // other callback: a new batch
    Regist(r, 2.0f, near, &Record, &b);  // other user data: a new batch
    r.DrawZSD();
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[0].xs, (std::vector<float>{100, 101, 102, 103, 104, 105, 200, 201, 202}));
    EXPECT_EQ(g_calls[0].indices, (std::vector<uint16_t>{3, 4, 5, 0, 1, 2, 6, 7, 8}));
    EXPECT_EQ(g_calls[1].indices, (std::vector<uint16_t>{0, 1, 2}));
    EXPECT_EQ(g_calls[2].user, &b);
}

TEST(Zsd, ElementsOfOneGroupMergeAndChainsKeepTheirOrder) {
    L3DRenderer r;
    g_calls.clear();
    const Mesh m1(10, {1}), m2(20, {1});
    L3D_RENDERER_ZSDREGIST_ELEMENT e2;
    e2.vertexCount = 3;
    e2.vertices = m2.v.data();
    e2.indexCount = 3;
    e2.indices = m2.idx.data();
    e2.callback = &Record;
    e2.user = &a;
    L3D_RENDERER_ZSDREGIST_ELEMENT e1 = e2;
    e1.vertices = m1.v.data();
    e1.indices = m1.idx.data();
    e1.next = &e2;
    L3D_RENDERER_ZSDREGIST g;
    g.z = 1.0f;
    g.elements = &e1;
    r.RegistZSDGroup(g);
    r.DrawZSD();
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].xs, (std::vector<float>{10, 11, 12, 20, 21, 22}));
    EXPECT_EQ(g_calls[0].indices, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
}

TEST(Zsd, CallbacksSeeTheFogOfTheirFirstGroup) {
    L3DRenderer r;
    g_calls.clear();
    const Mesh m(0, {1});
    r.fog = {true, 0x123456u, 0.5f, 1.0f};
    Regist(r, 3.0f, m, &Record, &a);
    r.fog = {false, 0x654321u, 0.25f, 2.0f};
    Regist(r, 2.0f, m, &Record, &a);  // merged: keeps the first group's fog
    Regist(r, 1.0f, m, &Record, &b);
    r.fog = {true, 0x777777u, 9.0f, 9.0f};
    r.DrawZSD();
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_TRUE(g_calls[0].fog.enable);
    EXPECT_EQ(g_calls[0].fog.color, 0x123456u);
    EXPECT_FALSE(g_calls[1].fog.enable);
    EXPECT_EQ(g_calls[1].fog.color, 0x654321u);
    EXPECT_EQ(r.fog.color, 0x777777u);
    EXPECT_EQ(r.fog.scale, 9.0f);
}

TEST(Zsd, EmptyFramesCallNothingAndPoolsAreRecycled) {
    L3DRenderer r;
    g_calls.clear();
    r.DrawZSD();
    EXPECT_TRUE(g_calls.empty());
    const Mesh m(0, {1});
    for (int frame = 0; frame < 3; ++frame) {
        for (int i = 0; i < 600; ++i) Regist(r, float(i), m, &Record, &a + (i % 2));
        EXPECT_EQ(r.RegisteredGroupCount(), 600u);
        r.DrawZSD();
    }
    EXPECT_EQ(g_calls.size(), 1800u);
    EXPECT_EQ(g_calls[0].user, &a + 1);  // 599 is the farthest
}

TEST(Zsd, MergedBatchesStayAddressableBy16BitIndices) {
    L3DRenderer r;
    g_calls.clear();
    std::vector<L3D_RENDERER_VERTEX> v(40000);
    const uint16_t idx[3] = {39997, 39998, 39999};
    const float p[3] = {0, 0, 1};
    for (int i = 0; i < 2; ++i)
        r.RegistZSD(p, 40000, v.data(), v.data(), idx, 3, &Record, &a, L3D_ZSD_KEEPORDER);
    r.DrawZSD();
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1].indices, (std::vector<uint16_t>{39997, 39998, 39999}));
}

}  // namespace
