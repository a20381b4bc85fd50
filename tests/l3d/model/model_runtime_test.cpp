#include "math/dhash.h"
#include "model_test_util.h"

#include <cstring>

namespace kzo = toolfmt::kzo;
using modeltest::ModelTest;
using vosk::rcptr;

namespace {

bool SameRuntime(const L3DPartData& a, const L3DPartData& b, std::string& why) {
    if (a.runtimeCount != b.runtimeCount) return why = "record count", false;
    for (uint32_t i = 0; i < a.runtimeCount; ++i) {
        const L3D_PARTDATA_RUNTIME& x = a.runtime.get()[i];
        const L3D_PARTDATA_RUNTIME& y = b.runtime.get()[i];
        why = "record " + std::to_string(i) + ": ";
        if (x.vertexCount != y.vertexCount || x.maxBlend != y.maxBlend ||
            x.indexBytes != y.indexBytes || x.primitiveType != y.primitiveType ||
            x.primitiveCount != y.primitiveCount || x.paletteCount != y.paletteCount)
            return why += "counts", false;
        if (x.vertexCount && std::memcmp(x.vertices.get(), y.vertices.get(),
                                         x.vertexCount * sizeof(L3D_RENDERER_VERTEX)))
            return why += "vertices", false;
        if (x.indexBytes && std::memcmp(x.indices.get(), y.indices.get(), x.indexBytes))
            return why += "indices", false;
        if (x.paletteCount && std::memcmp(x.palette.get(), y.palette.get(), x.paletteCount * 4))
            return why += "palette", false;
    }
    return true;
}

kzo::Model WithoutRuntime(kzo::Model m) {
    for (kzo::Part& p : m.parts) p.runtime.clear();
    return m;
}

// Both compile modes and the writer's own compilation give the same bytes.
TEST_F(ModelTest, CompileModesAgree) {
    for (kzo::Model (*gen)() : {kzo::GenerateFighter, kzo::GenerateStage, kzo::GenerateBullet}) {
        const kzo::Model model = gen();
        L3DObjectData pre, scan, indexed;
        LoadBytes(kzo::Write(model), pre);
        LoadBytes(kzo::Write(WithoutRuntime(model)), scan);
        LoadBytes(kzo::Write(WithoutRuntime(model)), indexed);
        auto p = pre.parts.begin();
        auto s = scan.parts.begin();
        auto x = indexed.parts.begin();
        for (; p != pre.parts.end(); ++p, ++s, ++x) {
            SCOPED_TRACE(model.name + " " + (*p)->name.GetText());
            ASSERT_TRUE((*s)->NeedsCompile());
            (*s)->CompileRuntime(false);
            (*x)->CompileRuntime(true);
            std::string why;
            EXPECT_TRUE(SameRuntime(**s, **x, why)) << why;
            EXPECT_TRUE(SameRuntime(**p, **s, why)) << why;
        }
    }
}

// One vertex per case; its weight-map entries on bones b0..b5 in order.
TEST_F(ModelTest, CompiledWeights) {
    struct Case {
        const char* name;
        std::vector<float> weights;  // one per bone, 0 = no entry
        std::vector<float> expectWeights;
        std::vector<uint8_t> expectBones;
        uint32_t maxBlend;
        bool blendWarning;
    };
    const Case cases[] = {
        {"no weights", {}, {1, 0, 0, 0}, {0, 0, 0, 0}, 0, false},
        {"normalised", {0.2f, 0.6f}, {0.25f, 0.75f, 0, 0}, {1, 2, 0, 0}, 2, false},
        {"threshold", {0.001f, 0.0011f}, {1, 0, 0, 0}, {1, 0, 0, 0}, 1, false},
        {"fifth overwrites fourth",
         {1, 1, 1, 1, 2},
         {0.2f, 0.2f, 0.2f, 0.4f},
         {1, 2, 3, 5},
         4,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kzo::Model m;
        kzo::Part p;
        p.name = "p";
        p.colours = {0xFF112233u};
        p.uvs = {{0.5f, 0.25f}};
        kzo::Material mat;
        mat.name = "m";
        mat.positions = {{1, 2, 3}};
        mat.normals = {{0, 1, 0}};
        mat.vertices = {{0, 0, 0, 0}};
        mat.indices = {0, 0, 0};
        mat.primitiveCount = 1;
        p.materials = {mat};
        for (uint32_t b = 0; b < 6; ++b) {
            const std::string name = "b" + std::to_string(b);
            p.bones.push_back({name, name, {}, {}, {}});
            if (b < c.weights.size() && c.weights[b] != 0)
                p.weightMaps.push_back({name, {{0, 0, {c.weights[b], 0, 0, 0, 0, 0}}}});
        }
        m.parts = {p};
        L3DObjectData d;
        LoadBytes(kzo::Write(m), d);
        ClearLog();
        auto part = d.parts.GetHead();
        part->CompileRuntime();
        const L3D_PARTDATA_RUNTIME& r = part->runtime.get()[0];
        const L3D_RENDERER_VERTEX& v = r.vertices.get()[0];
        for (int k = 0; k < 4; ++k) {
            EXPECT_FLOAT_EQ(v.weights[k], c.expectWeights[k]) << k;
            EXPECT_EQ(v.bones[k], c.expectBones[k]) << k;
        }
        EXPECT_EQ(r.maxBlend, c.maxBlend);
        EXPECT_EQ(v.diffuse, 0xFF112233u);
        EXPECT_FLOAT_EQ(v.u, 0.5f);
        EXPECT_FLOAT_EQ(v.position[2], 3);
        EXPECT_EQ(Log().find("最大頂点ブレンド数が多すぎます") != std::string::npos,
                  c.blendWarning);
    }
}

// Bone bytes hold slot + 1 up to 255: a 256th bone sets the warning and
// binds nothing instead of wrapping to the part's own matrix.
TEST_F(ModelTest, PaletteBeyondABoneByte) {
    for (uint32_t bones : {255u, 256u}) {
        kzo::Model m;
        kzo::Part p;
        p.name = "p";
        p.colours = {0};
        p.uvs = {{0, 0}};
        kzo::Material mat;
        mat.name = "m";
        mat.positions = {{0, 0, 0}};
        mat.normals = {{0, 1, 0}};
        for (uint32_t i = 0; i < bones; ++i) {
            const std::string name = "b" + std::to_string(i);
            mat.vertices.push_back({0, 0, 0, 0});
            p.bones.push_back({name, name, {}, {}, {}});
            p.weightMaps.push_back({name, {{0, i, {1, 0, 0, 0, 0, 0}}}});
        }
        p.materials = {mat};
        m.parts = {p};
        L3DObjectData d;
        LoadBytes(kzo::Write(m), d);
        ClearLog();
        auto part = d.parts.GetHead();
        part->CompileRuntime();
        const L3D_PARTDATA_RUNTIME& r = part->runtime.get()[0];
        EXPECT_EQ(r.paletteCount, bones);
        EXPECT_EQ(r.vertices.get()[254].bones[0], 255);
        EXPECT_EQ(Log().find("最大ボーン数が多すぎます") != std::string::npos, bones == 256);
        if (bones == 256) EXPECT_EQ(r.vertices.get()[255].bones[0], 0);
    }
}

TEST_F(ModelTest, PivotOfOldVersions) {
    kzo::Model m = kzo::GenerateBullet();
    m.version = 7;
    m.parts[0].materials[0].positions = {{-1, 0, 2}, {3, 4, 6}};
    for (auto& v : m.parts[0].materials[0].vertices) v[0] = 0;
    m.parts[0].materials[0].pivot = {9, 9, 9};
    m.parts[0].runtime.clear();
    L3DObjectData d;
    LoadBytes(kzo::Write(m), d);
    const L3D_PARTDATA_MAT& mat = d.parts.GetHead()->materials.get()[0];
    EXPECT_FLOAT_EQ(mat.pivot.x, 1);
    EXPECT_FLOAT_EQ(mat.pivot.y, 2);
    EXPECT_FLOAT_EQ(mat.pivot.z, 4);
    EXPECT_EQ(mat.flags & 2, 2u);
    m.version = 8;
    LoadBytes(kzo::Write(m), d);
    EXPECT_FLOAT_EQ(d.parts.GetHead()->materials.get()[0].pivot.x, 9);
}

// The generated fighter's collision spheres, as a new instance holds them at
// rest, hashed; the value changes only when the generator or the reader does.
TEST_F(ModelTest, FighterSphereHash) {
    L3DObjectData d;
    LoadBytes(kzo::Write(kzo::GenerateFighter()), d);
    dmath::StateHash h;
    for (const rcptr<L3DCollGroupData>& g : d.collGroups) {
        L3DCollGroupInstance inst;
        inst.Setup(nullptr, g);
        h.u32(g->type).u32(g->flags).u32(inst.flags).u32(inst.GetSphereCount());
        for (uint32_t i = 0; i < inst.GetSphereCount(); ++i) {
            const L3D_COLLINST_SPHERE& s = inst.GetSpheres().get()[i];
            h.f32(s.x).f32(s.y).f32(s.z).f32(s.radius);
            const L3D_PARTDATA_BONE* bone = s.data->bone.get();
            h.u32(bone ? uint32_t(std::strlen(bone->name)) : 0);
        }
    }
    EXPECT_EQ(h.value(), 0x9e27a0cd48e5b261ull) << std::hex << h.value();
}

}  // namespace
