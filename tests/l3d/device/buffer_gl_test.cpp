// Vertex and index buffers and vertex shaders of the device, with a draw
// through a shader made by the assembler and loaded as a scrambled file.
#include "tests/support/d3d9_test_device.h"
#include "tests/support/l3d_test.h"
#include "tools/formats/vs_asm.h"

#include <cstring>

namespace {

using l3dtest::Rig;

std::string assembled(const std::string& text) {
    std::vector<uint32_t> tokens;
    std::string error;
    EXPECT_TRUE(toolfmt::VsAssemble(text, tokens, error)) << error;
    return toolfmt::VsTokensToBytes(tokens);
}

const char* const kPassThrough =
    "vs_1_1\n"
    "dcl_position v0\n"
    "dcl_color v1\n"
    "m4x4 oPos, v0, c0\n"
    "mov oD0, v1\n";

TEST(DeviceBuffers, UpdateCopiesAtMostTheBufferSize) {
    Rig rig;
    vosk::rcptr<L3DVBuffer> vb;
    rig.device->_CreateVBuffer(vb, 56);
    std::string data(56, 'a');
    data += "overflow";
    vb->Update(data.data(), uint32_t(data.size()));
    void* bits = nullptr;
    ASSERT_EQ(vb->buffer->Lock(0, 0, &bits, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(std::string(static_cast<const char*>(bits), 56), data.substr(0, 56));
    vb->buffer->Unlock();
    // Shorter data leaves the rest.
    vb->Update("xy", 2);
    ASSERT_EQ(vb->buffer->Lock(0, 0, &bits, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(std::string(static_cast<const char*>(bits), 56), "xy" + data.substr(2, 54));
    vb->buffer->Unlock();

    vosk::rcptr<L3DIBuffer> ib;
    const uint16_t idx[3] = {0, 1, 2};
    rig.device->CreateIBuffer(ib, idx, sizeof(idx));
    ASSERT_EQ(ib->buffer->Lock(0, 0, &bits, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(std::memcmp(bits, idx, sizeof(idx)), 0);
    ib->buffer->Unlock();
    EXPECT_EQ(rig.device->ibuffers.size(), 1u);
    ib = nullptr;
    EXPECT_TRUE(rig.device->ibuffers.empty());
}

TEST(DeviceBuffers, DrawThroughAnAssembledShader) {
    Rig rig;
    L3DDevice& dev = *rig.device;
    vosk::DFile file;
    ASSERT_TRUE(l3dtest::openMemory(file, l3dtest::scramble(assembled(kPassThrough)), "pass.vsh"));
    vosk::rcptr<L3DVShader> vs;
    dev.CreateVShader(vs, file);
    ASSERT_NE(vs->shader, nullptr);
    EXPECT_EQ(dev.vshaders.size(), 1u);

    // A quad over the left half of the target in clip space.
    L3D_RENDERER_VERTEX v[4] = {};
    const float xy[4][2] = {{-1, 1}, {0, 1}, {-1, -1}, {0, -1}};
    for (int i = 0; i < 4; ++i) {
        v[i].position[0] = xy[i][0];
        v[i].position[1] = xy[i][1];
        v[i].position[2] = 0.5f;
        v[i].diffuse = 0xFF30C050u;
    }
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    vosk::rcptr<L3DVBuffer> vb;
    dev.CreateVBuffer(vb, v, sizeof(v));
    vosk::rcptr<L3DIBuffer> ib;
    dev.CreateIBuffer(ib, indices, sizeof(indices));

    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    rig.d3d()->SetVertexShaderConstantF(0, identity, 4);
    rig.d3d()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    dev.SetStateDefault();
    dev.SetStateRender(D3DRS_CULLMODE, D3DCULL_NONE);
    dev.SetStateTexStage(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    dev.SetStateTexStage(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    dev.FlushState();
    dev.SetVertexShader(vs->shader);
    dev.SetStreamSource(vb->buffer, sizeof(L3D_RENDERER_VERTEX));
    dev.SetIndices(ib->buffer);
    rig.d3d()->BeginScene();
    EXPECT_EQ(rig.d3d()->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
    rig.d3d()->EndScene();
    const d3d9test::Image image = d3d9test::capture(rig.d3d());
    ASSERT_EQ(image.width, 64u);
    EXPECT_LE(d3d9test::channelDistance(image.rgb(10, 20), 0x30C050u), 2)
        << d3d9test::hex(image.at(10, 20));
    EXPECT_EQ(image.rgb(50, 20), 0u);
}

TEST(DeviceBuffers, BrokenShaderFilesAreFatal) {
    Rig rig;
    const std::string good = assembled(kPassThrough);
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"cut inside a token", good.substr(0, good.size() - 2)},
        {"cut before the end token", good.substr(0, good.size() - 4)},
        {"empty", ""},
        {"not a shader", std::string(16, '\x7f')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vosk::DFile file;
        ASSERT_TRUE(l3dtest::openMemory(file, l3dtest::scramble(c.bytes), "bad.vsh"));
        vosk::rcptr<L3DVShader> vs;
        l3dtest::expectFatal(
            [&] { rig.device->CreateVShader(vs, file); },
            "[L3DDevice::CreateVShader] 頂点シェーダを作成できませんでした(bad.vsh)");
        EXPECT_FALSE(vs);
    }
    EXPECT_TRUE(rig.device->vshaders.empty());
}

}  // namespace
