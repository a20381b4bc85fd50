// Renderer creation from shader archives, whole and damaged, and shader
// selection against the constant budget.
#include "tests/l3d/render/render_test.h"

#include <cstring>

namespace {

using rendertest::RenderRig;

std::string PutU32(std::string s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (8 * i));
    return s;
}

TEST(RendererCreate, LoadsEveryVariantAndRegistersSystem) {
    RenderRig rig;
    rig.create();
    for (uint32_t s = 0; s < kL3dShaderCount; ++s)
        for (uint32_t b = 0; b < kL3dBoneVariants; ++b) {
            ASSERT_NE(rig.renderer->GetShader(s, b), nullptr) << s << " " << b;
            EXPECT_NE(rig.renderer->GetShader(s, b)->shader, nullptr);
        }
    EXPECT_EQ(rig.device->vshaders.size(), 50u);
    EXPECT_EQ(rig.renderer->GetSystemNnid(), 0u);
    EXPECT_STREQ(rig.renderer->GetResManager().GetNnidName(0), "system");
    EXPECT_EQ(rig.renderer->GetResManager().GetCount(), 1u);
    EXPECT_EQ(rig.renderer->frameRate, 60u);
    EXPECT_FALSE(rig.renderer->fog.enable);
}

TEST(RendererCreate, DamagedArchivesAreFatal) {
    const std::string full = rendertest::fullArchive();
    auto without = [](const char* name) {
        auto m = rendertest::archiveMembers();
        for (size_t i = 0; i < m.size(); ++i)
            if (m[i].name == name) m.erase(m.begin() + long(i));
        return toolfmt::CsaWrite(m);
    };
    auto shortMember = [](const char* name) {
        auto m = rendertest::archiveMembers();
        for (auto& x : m)
            if (x.name == name) x.data.resize(x.data.size() / 2);
        return toolfmt::CsaWrite(m);
    };
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"never drawn, still needed", without("linecolor_b4"),
         "[L3DRenderer::Create] レンダリングシェーダファイル\"linecolor\"が開けない"},
        {"first variant missing", without("normal_b0"),
         "レンダリングシェーダファイル\"normal\"が開けない"},
        {"no container", std::string(64, 'x'),
         "[L3DRenderer::Create] レンダリングシェーダファイルが開けない"},
        {"empty file", std::string(),
         "[L3DRenderer::Create] レンダリングシェーダファイルが開けない"},
        {"count larger than the records", PutU32(full, 4, 51),
         "[L3DRenderer::Create] レンダリングシェーダファイルが開けない"},
        {"count wraps", PutU32(full, 4, 0xFFFFFFFFu),
         "[L3DRenderer::Create] レンダリングシェーダファイルが開けない"},
        {"cut inside the directory", full.substr(0, 200),
         "[L3DRenderer::Create] レンダリングシェーダファイルが開けない"},
        {"cut inside the members", full.substr(0, full.size() - 500),
         "[L3DDevice::CreateVShader] 頂点シェーダを作成できませんでした"},
        {"member token stream cut", shortMember("texlight_b2"),
         "頂点シェーダを作成できませんでした(renderer.csa | texlight_b2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RenderRig rig;
        l3dtest::expectFatal([&] { rig.create(c.bytes); }, c.message);
    }
}

TEST(RendererShaders, VariantsBeyondTheConstantBudgetRunInSoftware) {
    D3D9CapsProfile profile;
    profile.vertexShaderConsts = 16;
    RenderRig rig(profile);
    rig.create();
    ASSERT_TRUE(rig.device->GetFlags() & L3D_CAPS_VSHADER);
    struct Case {
        uint32_t shader, bones;
        BOOL software;
    };
    // first palette register + 3 x bones against 16 registers.
    const Case cases[] = {{L3D_SHADER_NORMAL, 2, FALSE},   {L3D_SHADER_NORMAL, 3, TRUE},
                          {L3D_SHADER_NORMAL, 0, FALSE},   {L3D_SHADER_HIGHLIGHT, 2, FALSE},
                          {L3D_SHADER_HIGHLIGHT, 3, TRUE}, {L3D_SHADER_LINE, 3, FALSE},
                          {L3D_SHADER_NOLIGHT, 4, TRUE}};
    for (const Case& c : cases) {
        rig.renderer->_SetShader(c.shader, c.bones);
        EXPECT_EQ(rig.d3d()->GetSoftwareVertexProcessing(), c.software)
            << c.shader << " " << c.bones;
        IDirect3DVertexShader9* bound = nullptr;
        rig.d3d()->GetVertexShader(&bound);
        EXPECT_EQ(bound, rig.renderer->GetShader(c.shader, c.bones)->shader);
        if (bound) bound->Release();
    }
    // A material whose bone bytes reach 3 palette entries with 2 weights per
    // vertex: 8 + 3 x 3 registers do not fit in 16.
    rig.renderer->_SetShader(L3D_SHADER_NORMAL, 2, 3);
    EXPECT_EQ(rig.d3d()->GetSoftwareVertexProcessing(), TRUE);
    rig.renderer->_SetShader(L3D_SHADER_LINE, 2, 3);
    EXPECT_EQ(rig.d3d()->GetSoftwareVertexProcessing(), FALSE);
    l3dtest::expectFatal([&] { rig.renderer->_SetShader(0, 5); }, "サポートしていないボーン数(5)");
}

TEST(RendererSettings, FogColourIsClampedAndViewProjectionKept) {
    RenderRig rig;
    rig.create();
    L3DRenderer& r = *rig.renderer;
    r.SetFogColor(1.0f, 0.5f, 0.0f);
    EXPECT_EQ(r.fog.color, 0x00FF8000u);
    r.SetFogColor(2.0f, -1.0f, 0.2f);
    EXPECT_EQ(r.fog.color, 0x00FF0033u);
    LMat v, p;
    D3DXMatrixTranslation(&v, 1.0f, 2.0f, 3.0f);
    D3DXMatrixScaling(&p, 2.0f, 2.0f, 2.0f);
    r.derivedFlags = 7;
    r.SetViewProjection(v, p);
    EXPECT_EQ(r.derivedFlags, 0u);
    EXPECT_FLOAT_EQ(r.viewProjection._41, 2.0f);
    EXPECT_FLOAT_EQ(r.viewProjectionT._14, 2.0f);
    EXPECT_FLOAT_EQ(r.viewProjectionT._34, 6.0f);
}

}  // namespace

namespace {

// The archive the build packs into the system pack, made by orvtool and vsasm.
TEST(RendererCreate, LoadsTheArchiveOfTheBuild) {
    const char* bin = std::getenv("ORV_BINARY_DIR");
    ASSERT_NE(bin, nullptr);
    std::string bytes, error;
    ASSERT_TRUE(
        toolfmt::ReadFile(std::string(bin) + "/content/system/sys/renderer.csa", bytes, error))
        << error;
    RenderRig rig;
    rig.create(bytes);
    EXPECT_EQ(rig.device->vshaders.size(), 50u);
    std::vector<toolfmt::KpfMember> members;
    ASSERT_TRUE(toolfmt::CsaRead(bytes, members, error)) << error;
    EXPECT_EQ(members.size(), 50u);
    for (const auto& m : members) {
        const auto at = m.name.rfind("_b");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(m.data, toolfmt::VsTokensToBytes(rendertest::variantTokens(
                              m.name.substr(0, at), uint32_t(std::stoul(m.name.substr(at + 2))))))
            << m.name;
    }
}

}  // namespace
