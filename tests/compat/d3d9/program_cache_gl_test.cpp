// The program cache under state changes: every state draws with its own
// program however often the states change back and forth, equal vertex shaders
// share programs, and draws whose programs exist allocate nothing.
#include "tests/support/alloc_counter.h"
#include "tests/support/d3d9_test_device.h"

#include "tools/formats/vs_asm.h"

#include <functional>

using namespace d3d9test;

namespace {

constexpr D3DCOLOR kDiffuse = 0xFF4080C0u;
constexpr D3DCOLOR kFactor = 0xFF10E070u;
constexpr D3DCOLOR kTexel = 0xFF80FF40u;
constexpr D3DCOLOR kBackground = 0xFF000000u;

struct ClipVertex {
    float x, y, z;
    D3DCOLOR c;
};
// The whole target in clip space, as a strip.
constexpr ClipVertex kClipQuad[4] = {{-1, 1, 0.5f, kDiffuse},
                                     {1, 1, 0.5f, kDiffuse},
                                     {-1, -1, 0.5f, kDiffuse},
                                     {1, -1, 0.5f, kDiffuse}};

// One state of the table: what it sets over the base states and the colour
// the middle of the target gets.
struct Row {
    const char* name;
    std::function<void()> set;
    D3DCOLOR expected;
    bool clipSpace = false;  // drawn by a vertex shader from kClipQuad
};

struct ProgramCache : ::testing::Test {
    void SetUp() override {
        clearReports();
        ASSERT_NE(env.d3d, nullptr);
        DeviceOptions o;
        o.format = D3DFMT_A8R8G8B8;
        device = env.create(o);
        ASSERT_NE(device, nullptr);
        plainStates(device);
        ASSERT_EQ(
            device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
            D3D_OK);
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
        for (int y = 0; y < 2; ++y) {
            auto* row =
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch);
            row[0] = row[1] = kTexel;
        }
        texture->UnlockRect(0);
        // Colour from c4 and from c5; the third is the first again, made apart.
        const char* const red = "vs_1_1\ndcl_position v0\nmov oPos, v0\nmov oD0, c4\n";
        const char* const green = "vs_1_1\ndcl_position v0\nmov oPos, v0\nmov oD0, c5\n";
        shaders[0] = create(red);
        shaders[1] = create(green);
        shaders[2] = create(red);
        const float constants[8] = {1, 0, 0, 1, 0, 1, 0, 1};
        ASSERT_EQ(device->SetVertexShaderConstantF(4, constants, 2), D3D_OK);
        screenQuad(0, 0, 64, 48, kDiffuse, quad);
    }
    void TearDown() override {
        if (device) {
            device->SetVertexShader(nullptr);
            device->SetTexture(0, nullptr);
        }
        for (IDirect3DVertexShader9* s : shaders)
            if (s) s->Release();
        if (texture) texture->Release();
        if (device) device->Release();
        EXPECT_FALSE(reported("did not build"));
    }

    IDirect3DVertexShader9* create(const char* text) {
        std::vector<uint32_t> tokens;
        std::string error;
        EXPECT_TRUE(toolfmt::VsAssemble(text, tokens, error)) << error;
        const std::vector<DWORD> words(tokens.begin(), tokens.end());
        IDirect3DVertexShader9* shader = nullptr;
        EXPECT_EQ(device->CreateVertexShader(words.data(), &shader), D3D_OK) << text;
        return shader;
    }

    // The states the rows change, as Direct3D's defaults but for the alpha
    // argument; no texture and no shader.
    void base() {
        device->SetVertexShader(nullptr);
        device->SetTexture(0, nullptr);
        device->SetRenderState(D3DRS_TEXTUREFACTOR, kFactor);
        device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
        device->SetRenderState(D3DRS_ALPHAREF, 0);
        device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
        stage(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        // Alpha from the diffuse colour, so that only colour arguments read the texture.
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        stage(1, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_CURRENT);
        device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    void stage(DWORD s, DWORD op, DWORD arg1, DWORD arg2) {
        device->SetTextureStageState(s, D3DTSS_COLOROP, op);
        device->SetTextureStageState(s, D3DTSS_COLORARG1, arg1);
        device->SetTextureStageState(s, D3DTSS_COLORARG2, arg2);
    }

    std::vector<Row> rows() {
        return {
            {"the diffuse colour (stage 0 has no texture)", [] {}, kDiffuse},
            {"the texture factor",
             [this] { stage(0, D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_CURRENT); }, kFactor},
            {"the complemented texture factor",
             [this] {
                 stage(0, D3DTOP_SELECTARG1, D3DTA_TFACTOR | D3DTA_COMPLEMENT, D3DTA_CURRENT);
             },
             0xFFEF1F8Fu},
            {"the texture times the diffuse colour", [this] { device->SetTexture(0, texture); },
             0xFF208030u},
            {"the texture alone",
             [this] {
                 device->SetTexture(0, texture);
                 stage(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT);
             },
             kTexel},
            {"the factor plus the diffuse colour in a second stage",
             [this] {
                 stage(0, D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_CURRENT);
                 stage(1, D3DTOP_ADD, D3DTA_CURRENT, D3DTA_DIFFUSE);
             },
             0xFF50FFFFu},
            {"an alpha test that rejects",
             [this] {
                 device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
                 device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
                 device->SetRenderState(D3DRS_ALPHAREF, 0xFF);
             },
             kBackground},
            {"an alpha test that passes",
             [this] {
                 device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
                 device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_LESSEQUAL);
                 device->SetRenderState(D3DRS_ALPHAREF, 0xFF);
             },
             kDiffuse},
            {"the first vertex shader", [this] { device->SetVertexShader(shaders[0]); },
             0xFFFF0000u, true},
            {"the second vertex shader", [this] { device->SetVertexShader(shaders[1]); },
             0xFF00FF00u, true},
            {"the first vertex shader made again", [this] { device->SetVertexShader(shaders[2]); },
             0xFFFF0000u, true},
            {"the second vertex shader, flat",
             [this] {
                 device->SetVertexShader(shaders[1]);
                 device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
             },
             0xFF00FF00u, true},
            {"the second vertex shader through the texture factor",
             [this] {
                 device->SetVertexShader(shaders[1]);
                 stage(0, D3DTOP_MODULATE, D3DTA_TFACTOR, D3DTA_CURRENT);
             },
             0xFF00E000u, true},
        };
    }

    void draw(const Row& row) {
        base();
        row.set();
        device->BeginScene();
        if (row.clipSpace) {
            device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
            EXPECT_EQ(
                device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kClipQuad, sizeof(ClipVertex)),
                D3D_OK)
                << row.name;
        } else {
            device->SetFVF(kScreenFvf);
            EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ScreenVertex)),
                      D3D_OK)
                << row.name;
        }
        device->EndScene();
    }

    uint64_t programs() const { return d3d9GetDeviceStats(device).programsLinked; }

    Environment env;
    IDirect3DDevice9* device = nullptr;
    IDirect3DTexture9* texture = nullptr;
    IDirect3DVertexShader9* shaders[3] = {};
    ScreenVertex quad[4];
};

TEST_F(ProgramCache, EveryStateDrawsWithItsOwnProgram) {
    const std::vector<Row> table = rows();
    // Forwards, backwards and forwards again: from the second pass on every
    // program comes from the cache, reached from a different previous state.
    std::vector<size_t> order;
    for (size_t i = 0; i < table.size(); ++i) order.push_back(i);
    for (size_t i = table.size(); i-- > 0;) order.push_back(i);
    for (size_t i = 0; i < table.size(); ++i) order.push_back(i);
    uint64_t afterFirstPass = 0;
    for (size_t n = 0; n < order.size(); ++n) {
        if (n == table.size()) afterFirstPass = programs();
        const Row& row = table[order[n]];
        device->Clear(0, nullptr, D3DCLEAR_TARGET, kBackground, 1.0f, 0);
        draw(row);
        const Image img = capture(device);
        ASSERT_EQ(img.width, 64u);
        EXPECT_LE(channelDistance(img.rgb(32, 24), row.expected & 0xFFFFFFu), 2)
            << row.name << " (pass " << n / table.size() + 1 << "): " << hex(img.rgb(32, 24))
            << " for " << hex(row.expected & 0xFFFFFFu);
    }
    EXPECT_EQ(programs(), afterFirstPass);
    // A shader made again from the same tokens uses the first one's programs:
    // the two shaders give two vertex halves, the fixed-function path the rest.
    EXPECT_EQ(afterFirstPass, 8u + 4u);
}

TEST_F(ProgramCache, DrawsWithKnownProgramsAllocateNothing) {
    const std::vector<Row> table = rows();
    for (const Row& row : table) draw(row);
    device->Present(nullptr, nullptr, nullptr, nullptr);
    const uint64_t made = programs();

    uint64_t changing = 0;
    {
        alloc_test::CountAllocations count;
        for (int frame = 0; frame < 3; ++frame) {
            device->Clear(0, nullptr, D3DCLEAR_TARGET, kBackground, 1.0f, 0);
            for (const Row& row : table) draw(row);
            device->Present(nullptr, nullptr, nullptr, nullptr);
        }
        changing = count.count();
    }
    EXPECT_EQ(changing, 0u) << "draws that change between known states";
    EXPECT_EQ(programs(), made);

    // The same state again and again: after the first draw, nothing.
    for (const Row& row : table) {
        draw(row);
        alloc_test::CountAllocations count;
        device->BeginScene();
        for (int i = 0; i < 20; ++i) {
            if (row.clipSpace) {
                device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kClipQuad, sizeof(ClipVertex));
            } else {
                device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ScreenVertex));
            }
        }
        device->EndScene();
        EXPECT_EQ(count.count(), 0u) << row.name;
    }
}

}  // namespace
