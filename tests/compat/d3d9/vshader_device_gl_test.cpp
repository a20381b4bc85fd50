// Vertex shaders through the device: creation, constants and the pixels a
// vs_1_1 program draws.
#include "tests/support/d3d9_test_device.h"

#include "tools/formats/vs_asm.h"

using namespace d3d9test;

namespace {

struct VShaderDevice : ::testing::Test {
    void SetUp() override {
        clearReports();
        ASSERT_NE(env.d3d, nullptr);
        DeviceOptions o;
        o.format = D3DFMT_A8R8G8B8;
        device = env.create(o);
        ASSERT_NE(device, nullptr);
        plainStates(device);
    }
    void TearDown() override {
        if (device) {
            device->SetVertexShader(nullptr);
            device->Release();
        }
        EXPECT_FALSE(reported("did not build"));
    }

    static std::vector<DWORD> assemble(const std::string& text) {
        std::vector<uint32_t> tokens;
        std::string error;
        EXPECT_TRUE(toolfmt::VsAssemble(text, tokens, error)) << error;
        return std::vector<DWORD>(tokens.begin(), tokens.end());
    }
    IDirect3DVertexShader9* create(const std::string& text) {
        const std::vector<DWORD> tokens = assemble(text);
        IDirect3DVertexShader9* shader = nullptr;
        EXPECT_EQ(device->CreateVertexShader(tokens.data(), &shader), D3D_OK) << text;
        return shader;
    }
    void clear() { device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0); }

    Environment env;
    IDirect3DDevice9* device = nullptr;
};

// m4x4 reads c0..c3 as the rows dotted with the input; this one swaps the axes
// (clip x from model y, clip y from model x) and works at w = 2 so the divide
// matters: ndc x = a*y + b, ndc y = c*x + d.
struct SwapMatrix {
    float a, b, c, d;
    void set(IDirect3DDevice9* device) const {
        const float m[16] = {0,     2 * a, 0, 2 * b,  //
                             2 * c, 0,     0, 2 * d,  //
                             0,     0,     0, 1,      //
                             0,     0,     0, 2};
        ASSERT_EQ(device->SetVertexShaderConstantF(0, m, 4), D3D_OK);
    }
    // Whether the centre of pixel (px, py) of a 64x48 target lies inside the
    // unit model square, computed as Direct3D maps clip space to pixels.
    bool covers(UINT px, UINT py) const {
        const float xa = (b + 1.0f) * 32.0f, xb = (a + b + 1.0f) * 32.0f;
        const float ya = (1.0f - d) * 24.0f, yb = (1.0f - (c + d)) * 24.0f;
        const float fx = static_cast<float>(px), fy = static_cast<float>(py);
        return fx >= std::min(xa, xb) && fx < std::max(xa, xb) && fy >= std::min(ya, yb) &&
               fy < std::max(ya, yb);
    }
};

struct PosVertex {
    float x, y, z;
};
constexpr PosVertex kUnitSquare[4] = {{0, 0, 0.5f}, {1, 0, 0.5f}, {0, 1, 0.5f}, {1, 1, 0.5f}};

// Compares every pixel with the CPU's coverage; returns the mismatches.
std::string compareSquare(const Image& img, const SwapMatrix& m, uint32_t inside,
                          uint32_t outside) {
    std::string wrong;
    int count = 0;
    for (UINT y = 0; y < img.height; ++y) {
        for (UINT x = 0; x < img.width; ++x) {
            const uint32_t want = m.covers(x, y) ? inside : outside;
            if (img.rgb(x, y) == want) continue;
            if (++count <= 5) {
                wrong += "(" + std::to_string(x) + "," + std::to_string(y) + ") " +
                         hex(img.rgb(x, y)) + " not " + hex(want) + "; ";
            }
        }
    }
    if (count > 5) wrong += std::to_string(count) + " pixels wrong";
    return wrong;
}

const char* const kConstantColour =
    "vs_1_1\n"
    "dcl_position v0\n"
    "m4x4 oPos, v0, c0\n"
    "mov oD0, c4\n";

TEST_F(VShaderDevice, MatrixAndColourConstantsPlaceAndPaintTheSquare) {
    IDirect3DVertexShader9* shader = create(kConstantColour);
    ASSERT_NE(shader, nullptr);
    ASSERT_EQ(device->SetVertexShader(shader), D3D_OK);
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZ), D3D_OK);
    // Edges half a pixel off the centres, so coverage has no ties.
    const SwapMatrix first{0.9375f, -0.671875f, -1.0f, 1.0f - 6.5f / 24.0f};
    first.set(device);
    const float colour[4] = {0.2f, 0.4f, 0.6f, 1.0f};
    ASSERT_EQ(device->SetVertexShaderConstantF(4, colour, 1), D3D_OK);

    auto draw = [&] {
        clear();
        device->BeginScene();
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kUnitSquare, sizeof(PosVertex)),
                  D3D_OK);
        device->EndScene();
        return capture(device);
    };
    Image img = draw();
    ASSERT_EQ(img.width, 64u);
    EXPECT_EQ(compareSquare(img, first, 0x336699u, 0), "");

    // Only the colour changes: the matrix uploaded before stays in place.
    const float second[4] = {0.8f, 0.6f, 0.4f, 1.0f};
    ASSERT_EQ(device->SetVertexShaderConstantF(4, second, 1), D3D_OK);
    img = draw();
    EXPECT_EQ(compareSquare(img, first, 0xCC9966u, 0), "");

    // Only the matrix changes, flipping both axes; the colour stays.
    const SwapMatrix moved{-0.5f, 0.5f - 3.0f / 64.0f, 0.75f, -0.5f + 1.0f / 48.0f};
    moved.set(device);
    img = draw();
    EXPECT_EQ(compareSquare(img, moved, 0xCC9966u, 0), "");

    // Constants written while the fixed-function path draws reach the shader later.
    ASSERT_EQ(device->SetVertexShader(nullptr), D3D_OK);
    EXPECT_EQ(fillRect(device, 0, 0, 4, 4, 0xFF00FF00u), D3D_OK);
    EXPECT_EQ(capture(device).rgb(1, 1), 0x00FF00u);
    ASSERT_EQ(device->SetVertexShaderConstantF(4, colour, 1), D3D_OK);
    first.set(device);
    ASSERT_EQ(device->SetVertexShader(shader), D3D_OK);
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZ), D3D_OK);
    img = draw();
    EXPECT_EQ(compareSquare(img, first, 0x336699u, 0), "");

    IDirect3DVertexShader9* current = nullptr;
    ASSERT_EQ(device->GetVertexShader(&current), D3D_OK);
    EXPECT_EQ(current, shader);
    current->Release();
    device->SetVertexShader(nullptr);
    shader->Release();
}

// Inputs sit at the v registers their declarations name, in any order, and
// D3DCOLOR data arrives as the colour it encodes, smooth or flat.
TEST_F(VShaderDevice, VertexColourReachesItsDeclaredRegister) {
    IDirect3DVertexShader9* shader = create(
        "vs_1_1\n"
        "dcl_color v3\n"
        "dcl_position v7\n"
        "m4x4 oPos, v7, c0\n"
        "mov oD0, v3\n");
    ASSERT_NE(shader, nullptr);
    ASSERT_EQ(device->SetVertexShader(shader), D3D_OK);
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE), D3D_OK);
    // Clip space straight through: model x to ndc x, model y to ndc y.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_EQ(device->SetVertexShaderConstantF(0, identity, 4), D3D_OK);

    struct ColourVertex {
        float x, y, z;
        D3DCOLOR c;
    };
    // Left and right halves of the target, one colour each.
    const D3DCOLOR left = 0xFF102030u, right = 0xFFC08040u;
    const ColourVertex halves[6] = {{-1, 1, 0.5f, left}, {0, 1, 0.5f, left},  {-1, -1, 0.5f, left},
                                    {0, 1, 0.5f, right}, {1, 1, 0.5f, right}, {1, -1, 0.5f, right}};
    clear();
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, halves, sizeof(ColourVertex)), D3D_OK);
    device->EndScene();
    Image img = capture(device);
    EXPECT_EQ(hex(img.rgb(2, 2)), hex(left & 0xFFFFFFu));
    EXPECT_EQ(hex(img.rgb(2, 30)), hex(left & 0xFFFFFFu));
    EXPECT_EQ(hex(img.rgb(60, 2)), hex(right & 0xFFFFFFu));
    EXPECT_EQ(hex(img.rgb(60, 30)), hex(right & 0xFFFFFFu));
    EXPECT_EQ(hex(img.rgb(40, 44)), hex(0));  // between the two triangles

    // Flat shading takes the first vertex's colour of each triangle.
    const ColourVertex mixed[3] = {
        {-1, 1, 0.5f, 0xFF336699u}, {3, 1, 0.5f, 0xFFFF0000u}, {-1, -3, 0.5f, 0xFF0000FFu}};
    for (DWORD mode : {D3DSHADE_FLAT, D3DSHADE_GOURAUD}) {
        device->SetRenderState(D3DRS_SHADEMODE, mode);
        clear();
        device->BeginScene();
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, mixed, sizeof(ColourVertex)),
                  D3D_OK);
        device->EndScene();
        img = capture(device);
        if (mode == D3DSHADE_FLAT) {
            EXPECT_EQ(hex(img.rgb(0, 0)), "00336699");
            EXPECT_EQ(hex(img.rgb(40, 30)), "00336699");
        } else {
            EXPECT_NE(hex(img.rgb(40, 30)), "00336699");
        }
    }
    device->SetVertexShader(nullptr);
    shader->Release();
}

// The stream's end is found by walking its instructions: the end token's bits
// inside a comment or a DEF value do not cut it short, and the DEF value wins
// over the constant the application set.
TEST_F(VShaderDevice, EndTokenBitsInsideTheStreamAreKept) {
    std::vector<DWORD> tokens = assemble(
        "vs_1_1\n"
        "dcl_position v0\n"
        "def c5, 0x0000ffff, 0.4, 0.6, 1.0\n"
        "m4x4 oPos, v0, c0\n"
        "mov oD0, c5\n");
    ASSERT_GT(tokens.size(), 2u);
    const DWORD comment[3] = {0x0002FFFEu, 0x0000FFFFu, 0x0000FFFFu};
    tokens.insert(tokens.begin() + 1, comment, comment + 3);
    IDirect3DVertexShader9* shader = nullptr;
    ASSERT_EQ(device->CreateVertexShader(tokens.data(), &shader), D3D_OK);
    ASSERT_NE(shader, nullptr);

    UINT size = 0;
    ASSERT_EQ(shader->GetFunction(nullptr, &size), D3D_OK);
    EXPECT_EQ(size, tokens.size() * sizeof(DWORD));
    std::vector<DWORD> back(tokens.size());
    ASSERT_EQ(shader->GetFunction(back.data(), &size), D3D_OK);
    EXPECT_EQ(back, tokens);

    ASSERT_EQ(device->SetVertexShader(shader), D3D_OK);
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZ), D3D_OK);
    const SwapMatrix m{0.9375f, -0.671875f, -1.0f, 1.0f - 6.5f / 24.0f};
    m.set(device);
    const float white[4] = {1, 1, 1, 1};
    ASSERT_EQ(device->SetVertexShaderConstantF(5, white, 1), D3D_OK);
    clear();
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kUnitSquare, sizeof(PosVertex)),
              D3D_OK);
    device->EndScene();
    // 0x0000FFFF is a denormal: red is 0.
    EXPECT_EQ(compareSquare(capture(device), m, 0x006699u, 0), "");
    device->SetVertexShader(nullptr);
    shader->Release();
}

TEST_F(VShaderDevice, RefusedStreamsFailCreation) {
    const std::vector<DWORD> good = assemble(kConstantColour);
    struct Case {
        const char* name;
        std::vector<DWORD> tokens;
        UINT sized;  // 0: through CreateVertexShader
    };
    const std::vector<DWORD> noPos = assemble("vs_1_1\nmov oD0, c4\n");
    std::vector<DWORD> badVersion = good;
    badVersion[0] = 0xFFFE0200u;
    std::vector<DWORD> noEnd = good;
    noEnd.back() = 18;  // an opcode vs_1_x lacks where the end was
    const Case cases[] = {
        {"no oPos", noPos, 0},
        {"no oPos, sized", noPos, static_cast<UINT>(noPos.size())},
        {"pixel shader version", badVersion, 0},
        {"cut before the end", good, static_cast<UINT>(good.size() - 1)},
        {"no end token", noEnd, 0},
    };
    for (const Case& c : cases) {
        clearReports();
        IDirect3DVertexShader9* shader = reinterpret_cast<IDirect3DVertexShader9*>(1);
        const HRESULT hr = c.sized
                               ? device->CreateVertexShaderSized(c.tokens.data(), c.sized, &shader)
                               : device->CreateVertexShader(c.tokens.data(), &shader);
        EXPECT_EQ(hr, D3DERR_INVALIDCALL) << c.name;
        EXPECT_EQ(shader, nullptr) << c.name;
        EXPECT_TRUE(reported("CreateVertexShader")) << c.name;
    }
    IDirect3DVertexShader9* shader = nullptr;
    ASSERT_EQ(device->CreateVertexShaderSized(good.data(), static_cast<UINT>(good.size()), &shader),
              D3D_OK);
    shader->Release();
}

TEST_F(VShaderDevice, ConstantRangesAreChecked) {
    D3DCAPS9 caps{};
    ASSERT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
    ASSERT_EQ(caps.MaxVertexShaderConst, 256u);
    std::vector<float> ones(257 * 4, 1.0f);
    struct Case {
        UINT start, count;
        HRESULT result;
    };
    const Case cases[] = {
        {0, 256, D3D_OK},
        {252, 4, D3D_OK},
        {256, 0, D3D_OK},
        {255, 2, D3DERR_INVALIDCALL},
        {0, 257, D3DERR_INVALIDCALL},
        {256, 1, D3DERR_INVALIDCALL},
        {0xFFFFFFFFu, 2, D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(device->SetVertexShaderConstantF(c.start, ones.data(), c.count), c.result)
            << c.start << "+" << c.count;
    }
    EXPECT_EQ(device->SetVertexShaderConstantF(0, nullptr, 1), D3DERR_INVALIDCALL);

    // A refused write leaves the registers as they were.
    const float value[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(device->SetVertexShaderConstantF(254, value, 2), D3D_OK);
    std::vector<float> junk(8, -1.0f);
    EXPECT_EQ(device->SetVertexShaderConstantF(254, junk.data(), 3), D3DERR_INVALIDCALL);
    float got[8] = {};
    ASSERT_EQ(device->GetVertexShaderConstantF(254, got, 2), D3D_OK);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], value[i]) << i;
    EXPECT_EQ(device->GetVertexShaderConstantF(255, got, 2), D3DERR_INVALIDCALL);
}

}  // namespace
