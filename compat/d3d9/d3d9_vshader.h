// Vertex shader objects and the vertex half of a GL program.
#pragma once

#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/d3d9_resource.h"

#include <memory>
#include <string>
#include <vector>

// The vertex half of a program: GLSL 330 text that declares its inputs with
// explicit locations, includes d3d9VaryingsGlsl(true, flat) and
// d3d9VertexEpilogueGlsl(), writes every varying and ends with d3d9Emit. A
// stage that reads shader constants declares
//   layout(std140) uniform D3D9Constants { vec4 c[256]; };
// which the device binds to its constant buffer.
struct D3D9VertexInput {
    uint8_t usage = 0;
    uint8_t usageIndex = 0;
    int32_t location = -1;
};
struct D3D9VertexStage {
    std::string key;       // equal keys give equal texts
    std::string glsl;      // with the colour varyings smooth
    std::string glslFlat;  // the same with flat colour varyings
    std::vector<D3D9VertexInput> inputs;
    bool usesConstants = false;
    uint32_t id = 0;  // the device's number for key (equal keys, equal numbers)
};

// Turns a vs_1_1 token stream of dwordCount DWORDs into a vertex stage. False,
// with the reason, when the stream is refused or cannot be translated.
bool d3d9TranslateVertexShader(const DWORD* tokens, UINT dwordCount, D3D9VertexStage* stage,
                               std::string* error);

class D3D9VertexShader final : public IDirect3DVertexShader9, public D3D9Counted {
public:
    D3D9VertexShader(D3D9Device* device, std::vector<DWORD> tokens,
                     std::shared_ptr<const D3D9VertexStage> stage);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override { return addPublic(); }
    ULONG Release() override { return releasePublic(); }
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    HRESULT GetFunction(void* data, UINT* sizeOfData) override;

    const D3D9VertexStage& stage() const { return *stage_; }

private:
    ~D3D9VertexShader() override = default;

    const std::vector<DWORD> tokens_;
    const std::shared_ptr<const D3D9VertexStage> stage_;
};
