// The vertex-stage interface that vertex shaders plug into: a hand-written
// stage bound as a vertex shader, its inputs found by usage, the shared
// constant block uploaded by range, and its fog factor blended by the pixel side.
#include "compat/d3d9/d3d9_device.h"
#include "compat/d3d9/d3d9_ffp.h"
#include "compat/d3d9/d3d9_vshader.h"
#include "tests/support/d3d9_test_device.h"

#include <cmath>
#include <memory>

using namespace d3d9test;

namespace {

std::shared_ptr<D3D9VertexStage> handWrittenStage() {
    auto stage = std::make_shared<D3D9VertexStage>();
    stage->key = "test: position scaled by c1, colour by c3, fog from c4";
    const auto text = [](bool flat) {
        std::string s = "#version 330 core\n";
        s += "layout(location = 0) in vec4 v0;\nlayout(location = 3) in vec4 v3;\n";
        s += "layout(std140) uniform D3D9Constants { vec4 c[256]; };\n";
        s += d3d9VaryingsGlsl(true, flat);
        s += d3d9VertexEpilogueGlsl();
        s +=
            "void main() {\n"
            "  d3d9Emit(vec4(v0.xy * c[1].xy + c[2].xy, 0.5, 1.0));\n"
            "  d3d9_D0 = clamp(v3 * c[3], 0.0, 1.0);\n"
            "  d3d9_D1 = vec4(0.0);\n"
            "  d3d9_T0 = vec4(0.0); d3d9_T1 = vec4(0.0); d3d9_T2 = vec4(0.0); d3d9_T3 = vec4(0.0);\n"
            "  d3d9_Fog = c[4].x;\n"
            "}\n";
        return s;
    };
    stage->glsl = text(false);
    stage->glslFlat = text(true);
    stage->inputs = {{D3DDECLUSAGE_POSITION, 0, 0}, {D3DDECLUSAGE_COLOR, 0, 3}};
    stage->usesConstants = true;
    return stage;
}

TEST(VertexStage, HandWrittenStageDrawsWithConstantsAndFog) {
    clearReports();
    Environment env;
    ASSERT_NE(env.d3d, nullptr);
    DeviceOptions o;
    o.format = D3DFMT_A8R8G8B8;
    IDirect3DDevice9* device = env.create(o);
    ASSERT_NE(device, nullptr);
    plainStates(device);
    auto* internal = dynamic_cast<D3D9Device*>(device);
    ASSERT_NE(internal, nullptr);
    auto* shader = new D3D9VertexShader(internal, {0xFFFE0101u, 0x0000FFFFu}, handWrittenStage());
    UINT size = 0;
    EXPECT_EQ(shader->GetFunction(nullptr, &size), D3D_OK);
    EXPECT_EQ(size, 8u);
    ASSERT_EQ(device->SetVertexShader(shader), D3D_OK);
    IDirect3DVertexShader9* bound = nullptr;
    device->GetVertexShader(&bound);
    EXPECT_EQ(bound, shader);
    bound->Release();

    struct V {
        float x, y, z;
        D3DCOLOR c;
    };
    // The quad covers the left half once c1 scales x by 0.5 and c2 moves it left.
    const V quad[4] = {{-1, 1, 0, 0xFFFFFFFFu},
                       {1, 1, 0, 0xFFFFFFFFu},
                       {-1, -1, 0, 0xFFFFFFFFu},
                       {1, -1, 0, 0xFFFFFFFFu}};
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    const float c1[4] = {0.5f, 1.0f, 0, 0}, c2[4] = {-0.5f, 0.0f, 0, 0},
                c3[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    const float c4[4] = {1.0f, 0, 0, 0};
    ASSERT_EQ(device->SetVertexShaderConstantF(1, c1, 1), D3D_OK);
    ASSERT_EQ(device->SetVertexShaderConstantF(2, c2, 1), D3D_OK);
    ASSERT_EQ(device->SetVertexShaderConstantF(3, c3, 1), D3D_OK);
    ASSERT_EQ(device->SetVertexShaderConstantF(4, c4, 1), D3D_OK);
    const auto draw = [&] {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        device->BeginScene();
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
        device->EndScene();
        return capture(device);
    };
    Image img = draw();
    EXPECT_LE(channelDistance(img.at(10, 20), 0xFFFF8000u), 1) << hex(img.at(10, 20));
    EXPECT_EQ(hex(img.at(40, 20)), hex(0xFF000000u));

    // Only the changed register range is uploaded, and it takes effect.
    const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    ASSERT_EQ(device->SetVertexShaderConstantF(3, blue, 1), D3D_OK);
    img = draw();
    EXPECT_EQ(hex(img.at(10, 20)), hex(0xFF0000FFu));
    EXPECT_EQ(device->SetVertexShaderConstantF(255, blue, 2), D3DERR_INVALIDCALL);

    // The stage's fog factor: 0.25 C + 0.75 F.
    const float quarter[4] = {0.25f, 0, 0, 0};
    device->SetVertexShaderConstantF(4, quarter, 1);
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device->SetRenderState(D3DRS_FOGCOLOR, 0xFFFF0000u);
    img = draw();
    const uint32_t expected = 0xFF000000u | static_cast<uint32_t>(std::lround(0.75 * 255)) << 16 |
                              static_cast<uint32_t>(std::lround(0.25 * 255));
    EXPECT_LE(channelDistance(img.at(10, 20), expected), 1)
        << hex(img.at(10, 20)) << " expected " << hex(expected);

    // Flat shading picks the stage's flat text.
    device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    img = draw();
    EXPECT_LE(channelDistance(img.at(10, 20), expected), 1);
    EXPECT_FALSE(reported("did not build"));

    device->SetVertexShader(nullptr);
    shader->Release();
    device->Release();
}

}  // namespace
