#include "compat/d3d9/d3d9_vshader.h"

#include "compat/d3d9/d3d9_device.h"
#include "compat/d3d9/d3d9_ffp.h"
#include "compat/d3d9/d3d9_vs_glsl.h"
#include "compat/d3d9/d3d9_vs_program.h"

#include <cstring>

static_assert(sizeof(DWORD) == sizeof(uint32_t), "shader tokens are 32-bit");

bool d3d9TranslateVertexShader(const DWORD* tokens, UINT dwordCount, D3D9VertexStage* stage,
                               std::string* error) {
    VsProgram program;
    if (!d3d9VsParse(reinterpret_cast<const uint32_t*>(tokens), dwordCount, program, *error))
        return false;

    // The program writes the device's varyings and hands its position to the
    // device's own fix-up, like the fixed-function vertex stage.
    VsGlslOptions options;
    options.colourOut[0] = "d3d9_D0";
    options.colourOut[1] = "d3d9_D1";
    options.fogOut = "d3d9_Fog";
    for (uint32_t i = 0; i < kVsTexCount; ++i) options.texOut[i] = "d3d9_T" + std::to_string(i);
    options.texOutputs = kD3D9TextureUnits;
    options.emitFunction = "d3d9Emit";
    options.prelude = d3d9VaryingsGlsl(true, false) + d3d9VertexEpilogueGlsl();
    stage->glsl = d3d9VsToGlsl(program, options);
    options.prelude = d3d9VaryingsGlsl(true, true) + d3d9VertexEpilogueGlsl();
    stage->glslFlat = d3d9VsToGlsl(program, options);

    stage->inputs.clear();
    for (const VsDecl& d : program.decls) stage->inputs.push_back({d.usage, d.usageIndex, d.reg});
    stage->usesConstants = program.usesConstants;
    // Equal token streams give equal texts; the stream itself is the key.
    stage->key.assign(reinterpret_cast<const char*>(tokens),
                      static_cast<size_t>(dwordCount) * sizeof(DWORD));
    return true;
}

D3D9VertexShader::D3D9VertexShader(D3D9Device* device, std::vector<DWORD> tokens,
                                   std::shared_ptr<const D3D9VertexStage> stage)
    : D3D9Counted(device, false), tokens_(std::move(tokens)), stage_(std::move(stage)) {}

HRESULT D3D9VertexShader::QueryInterface(REFIID, void** object) {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT D3D9VertexShader::GetDevice(IDirect3DDevice9** out) {
    if (!out) return D3DERR_INVALIDCALL;
    device()->AddRef();
    *out = device();
    return D3D_OK;
}

HRESULT D3D9VertexShader::GetFunction(void* data, UINT* sizeOfData) {
    if (!sizeOfData) return D3DERR_INVALIDCALL;
    const UINT bytes = static_cast<UINT>(tokens_.size() * sizeof(DWORD));
    if (!data) {
        *sizeOfData = bytes;
        return D3D_OK;
    }
    if (*sizeOfData < bytes) return D3DERR_MOREDATA;
    std::memcpy(data, tokens_.data(), bytes);
    *sizeOfData = bytes;
    return D3D_OK;
}
